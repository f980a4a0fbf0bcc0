// The Deci2 debug channel: there is no debugger host behind the system, so
// every call reports itself as unimplemented by name.
#include "ps2_system.h"

#include "ps2_stubs.h"

namespace ps2_stubs {

// No channel state is recorded here, so the other handlers in this group have no open handle to
// look up and work the same whether or not this ran first.
void sceDeci2Open(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2Open", rdram, ctx, runtime);
}

void sceDeci2Close(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The literal must match the enclosing function, since it is the name the report carries.
    TODO_NAMED("sceDeci2Close", rdram, ctx, runtime);
}

void sceDeci2Poll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2Poll", rdram, ctx, runtime);
}

void sceDeci2ReqSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2ReqSend", rdram, ctx, runtime);
}

void sceDeci2ExLock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // No lock is taken or counted, so nesting and order against sceDeci2ExUnLock have no effect
    // here.
    TODO_NAMED("sceDeci2ExLock", rdram, ctx, runtime);
}

void sceDeci2ExUnLock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2ExUnLock", rdram, ctx, runtime);
}

void sceDeci2ExSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2ExSend", rdram, ctx, runtime);
}

void sceDeci2ExRecv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2ExRecv", rdram, ctx, runtime);
}

void sceDeci2ExReqSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDeci2ExReqSend", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
