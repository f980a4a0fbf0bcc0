// The function table and the dispatch loop. Not built yet beyond the table.
#include "ps2_runtime.h"

#include "capped_log.h"

namespace {
void notBuiltDefaultFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "the default function at " + vantorra::hex(ctx->pc));
    runtime->requestStop();
}
}  // namespace

void PS2Runtime::registerFunction(std::uint32_t address, GuestFunction function) {
    m_functionTable[address] = function;
}

bool PS2Runtime::hasFunction(std::uint32_t address) const { return m_functionTable.count(address) != 0; }

GuestFunction PS2Runtime::lookupFunction(std::uint32_t address) {
    auto it = m_functionTable.find(address);
    return it != m_functionTable.end() ? it->second : &notBuiltDefaultFunction;
}

void PS2Runtime::setDispatchHook(DispatchHook hook) { m_dispatchHook = std::move(hook); }

void PS2Runtime::dispatchLoop(std::uint8_t*, R5900Context*) {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "PS2Runtime::dispatchLoop");
}
