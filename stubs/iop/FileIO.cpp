// The file calls of the guest's libraries, as the I/O processor's file
// service answers them: each forwards to the kernel's file layer
// (syscalls/FileIO.cpp), which owns paths and descriptors. The host FILEIO
// server reaches the same layer through sceOpen, sceRead, sceLseek and
// sceClose. Status queries report a zeroed record; the file-system lock
// calls are not implemented.
#include <cstring>

#include "ps2_kernel.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

namespace {

constexpr std::uint32_t kStatRecordSize = 128;
constexpr std::uint32_t kIoctlCommandStatus = 1;

}  // namespace

void open(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void sceOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void read(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void sceRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void write(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void sceWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::fioWrite(rdram, ctx, runtime);
}
void lseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }
void sceLseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::fioLseek(rdram, ctx, runtime);
}
void close(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void sceClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::fioClose(rdram, ctx, runtime);
}

// The descriptor or path in a0 is not looked at.
void fstat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::uint8_t* record = ps2_syscalls::guestSpan(rdram, getRegU32(ctx, 5), kStatRecordSize);
    if (record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    std::memset(record, 0, kStatRecordSize);
    setReturnS32(ctx, 0);
}

void stat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { fstat(rdram, ctx, runtime); }

void sceIoctl(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t command = getRegU32(ctx, 5);
    const std::uint32_t argument = getRegU32(ctx, 6);
    if (command == kIoctlCommandStatus && argument != 0 && !ps2_syscalls::writeGuestU32(rdram, argument, 0)) {
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void sceFsInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceFsReset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void cvFsSetDefDev(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceFsDbChk(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceFsDbChk", rdram, ctx, runtime);
}
void sceFsIntrSigSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceFsIntrSigSema", rdram, ctx, runtime);
}
void sceFsSemExit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceFsSemExit", rdram, ctx, runtime);
}
void sceFsSemInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceFsSemInit", rdram, ctx, runtime);
}
void sceFsSigSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceFsSigSema", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
