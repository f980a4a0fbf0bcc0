// System entries with fixed answers: interrupt-mask and cache calls, the VIF0
// and VU0 device resets (VU0 macro mode keeps no device state to reset),
// getpid, and exit, which asks the runtime to stop. The link and PTM set-up
// calls are not implemented and report themselves by name.
#include "ps2_system.h"

#include "guest_pointers.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

void builtin_set_imask(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceIDC(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSDC(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void getpid(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceDevVif0Reset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceDevVu0Reset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void exit(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr) {
        runtime->requestStop();
    }
    setReturnS32(ctx, 0);
}

void sceSetBrokenLink(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceSetBrokenLink", rdram, ctx, runtime);
}

void sceSetPtm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceSetPtm", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
