// The remote-procedure-call library's packet calls: not implemented; each
// reports itself by name (the client calls themselves are the kernel's).
#include "ps2_system.h"

#include "ps2_stubs.h"

namespace ps2_stubs {

void sceRpcFreePacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceRpcFreePacket", rdram, ctx, runtime);
}

void sceRpcGetFPacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceRpcGetFPacket", rdram, ctx, runtime);
}

void sceRpcGetFPacket2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceRpcGetFPacket2", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
