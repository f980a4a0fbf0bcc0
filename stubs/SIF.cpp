// The host side of SIF.
#include "ps2_stubs.h"

#include "capped_log.h"

namespace ps2_stubs {

void resetSifState() {}

// Not built yet: reports itself and answers -1.
void sceSifStopDma(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifStopDma");
    setReturnS32(ctx, -1);
}

// Not built yet: reports itself and answers -1.
void sceSifDmaStat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifDmaStat");
    setReturnS32(ctx, -1);
}

// Not built yet: reports itself and answers -1.
void sceSifSetDma(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifSetDma");
    setReturnS32(ctx, -1);
}

// Not built yet: reports itself and answers -1.
void sceSifSetDChain(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifSetDChain");
    setReturnS32(ctx, -1);
}

// Not built yet: reports itself and answers -1.
void sceSifSetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifSetReg");
    setReturnS32(ctx, -1);
}

// Not built yet: reports itself and answers -1.
void sceSifGetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::sceSifGetReg");
    setReturnS32(ctx, -1);
}

}  // namespace ps2_stubs
