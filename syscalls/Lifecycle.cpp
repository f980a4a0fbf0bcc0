// Kernel lifecycle: the per-run reset, the stop notice and the host threads
// that run guest threads.
#include "ps2_syscalls.h"

#include "capped_log.h"

std::atomic<std::int32_t> g_activeThreads{0};

namespace ps2_syscalls {

void initializeGuestKernelState(std::uint8_t*) {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "ps2_syscalls::initializeGuestKernelState");
}

namespace {
std::atomic<std::uint64_t> g_stopNotices{0};
}

// No kernel objects exist yet, so there is nothing to wake or forget.
void notifyRuntimeStop() { g_stopNotices.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t runtimeStopNoticeCount() { return g_stopNotices.load(std::memory_order_relaxed); }
void joinAllGuestHostThreads() {}
void detachAllGuestHostThreads() {}

}  // namespace ps2_syscalls
