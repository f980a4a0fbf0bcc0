// The SDK's TTY output: scePrintf formats with the guest printf engine and
// writes the text, cut at 2,048 characters, to the host's standard output.
#include <cstdio>
#include <string>

#include "ps2_libc.h"
#include "ps2_printf.h"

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

}  // namespace ps2_stubs
