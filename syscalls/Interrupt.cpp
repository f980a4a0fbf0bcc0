// Interrupt and DMA-completion handlers and the vertical-blank worker.
#include "ps2_syscalls.h"

#include "capped_log.h"

namespace ps2_syscalls {

// No handler can be registered yet, so none runs.
void dispatchDmacHandlersForCause(std::uint8_t*, PS2Runtime*, std::uint32_t) {}
void dispatchIntcHandlersForCause(std::uint8_t*, PS2Runtime*, std::uint32_t) {}

void EnsureVSyncWorkerRunning(std::uint8_t*, PS2Runtime*) {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "ps2_syscalls::EnsureVSyncWorkerRunning");
}

std::uint64_t GetCurrentVSyncTick() { return 0; }

void SetGuestCrtMode(std::uint32_t) {}

}  // namespace ps2_syscalls
