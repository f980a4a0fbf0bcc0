// The SDK's TTY output: scePrintf formats with the guest printf engine and
// writes the text, cut at 2,048 characters, to the host's standard output.
// The TTY device entries (set-up, handler, raw reads and writes) are not
// implemented and report themselves by name.
#include <cstdio>
#include <string>

#include "ps2_libc.h"
#include "ps2_printf.h"
#include "ps2_stubs.h"
#include "ps2_system.h"

namespace ps2_stubs {

namespace {

constexpr std::uint64_t kFormatLimit = 1024;
constexpr std::size_t kTextLimit = 2048;

}  // namespace

// v0 keeps its value: the SDK call answers nothing.
void scePrintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t formatAddress = getRegU32(ctx, 4);
    if (formatAddress == 0) {
        return;
    }
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatLimit);
    std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 1);
    if (text.size() > kTextLimit) {
        text.resize(kTextLimit);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void sceResetttyinit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceResetttyinit", rdram, ctx, runtime);
}

void sceTtyInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceTtyInit", rdram, ctx, runtime);
}

void sceTtyHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceTtyHandler", rdram, ctx, runtime);
}

void sceTtyRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceTtyRead", rdram, ctx, runtime);
}

void sceTtyWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceTtyWrite", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
