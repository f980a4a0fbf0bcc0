// ps2_stubs: the host side of the I/O processor's services and the SDK call
// replacements, as far as the runtime core calls them.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

void resetSifState();
void resetAudioStubState();
void resetGsSyncVCallbackState();
void resetMpegStubState();

bool pullPalOzmPcmBlock(PS2Runtime& runtime, std::uint32_t stackTop, std::uint32_t pcmBufferAddr,
                        std::uint8_t* block1024);
void publishSifPadFrames(PS2Runtime& runtime);
bool servicePalOzmSpu2Transfer();

// The GS library's vertical-blank callback: runs the guest's registered
// callback once for the tick (0: the current tick); the caller holds the guest
// execution lock.
void dispatchGsSyncVCallback(std::uint8_t* rdram, PS2Runtime* runtime, std::uint64_t tick);

// SIF DMA and register system calls (guest-call handlers).
void sceSifStopDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifDmaStat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetReg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetReg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The unimplemented-call reporter. Every handler that stands for a guest
// function the system does not implement calls TODO_NAMED with its own name:
// the first eight calls of a name print a two-line warning on standard error
// and throw std::runtime_error, the ninth prints a suppression notice, and from
// the ninth on v0 becomes -1. A null name, and TODO, report as "unknown".
void TODO_NAMED(const char* name, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The probe harness's forced pad input (note: the left stick comes first
// here); cleared, the pad reads the host again.
void setPadOverrideState(std::uint16_t buttons, std::uint8_t leftX, std::uint8_t leftY, std::uint8_t rightX,
                         std::uint8_t rightY);
void clearPadOverrideState();

}  // namespace ps2_stubs

// The per-game override rules applied at every executable load.
#include "sdk/ps2_game_overrides.h"

namespace ps2_stubs {

// File calls (guest-call handlers bound by name): the POSIX-style and the
// SDK-style names forward to the kernel's file layer.
void open(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void read(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void write(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void lseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceLseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void close(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fstat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void stat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIoctl(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cvFsSetDefDev(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsDbChk(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsIntrSigSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsSemExit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsSemInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsSigSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
