// The guest execution lock: one mutex per runtime, recursive for each thread,
// that every thread running translated code or touching guest memory and
// devices holds while it does so. Beside the mutex the runtime counts the threads blocked taking it,
// and each thread keeps its own depth per runtime, so that a thread about to
// block can drop every level it holds (GuestExecutionReleaseScope) and take the
// same number back afterwards. Translated code gives the lock up voluntarily:
// at each loop back-edge it asks shouldPreemptGuestExecution and, on a yes,
// returns to its dispatcher, which between two dispatches gives the lock to
// any thread that asks for it.
#include "ps2_runtime.h"

#include <vector>

#include "spin_wait.h"

namespace {

// Levels of each runtime's lock this thread holds; an entry exists only while
// its depth is above 0. Every dispatch enters and leaves once, and a thread
// holds at most a runtime or two, so the map is a short flat list searched
// from the front. Its first entries are a plain thread-local array (no
// initialisation check on each access, no allocation); only a thread holding
// more runtimes at once than that goes on into a vector.
struct DepthEntry {
    const PS2Runtime* runtime;
    std::uint32_t depth;
};
constexpr std::uint32_t kInlineDepths = 8;
struct InlineDepths {
    DepthEntry entries[kInlineDepths];
    std::uint32_t count;
};
thread_local InlineDepths g_inlineDepths;
thread_local std::vector<DepthEntry> g_moreDepths;

DepthEntry* findDepth(const PS2Runtime* runtime) {
    InlineDepths& list = g_inlineDepths;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        if (list.entries[i].runtime == runtime) {
            return &list.entries[i];
        }
    }
    if (list.count == kInlineDepths) [[unlikely]] {
        for (DepthEntry& entry : g_moreDepths) {
            if (entry.runtime == runtime) {
                return &entry;
            }
        }
    }
    return nullptr;
}

void addDepth(const PS2Runtime* runtime, std::uint32_t depth) {
    InlineDepths& list = g_inlineDepths;
    if (list.count < kInlineDepths) [[likely]] {
        list.entries[list.count++] = {runtime, depth};
    } else {
        g_moreDepths.push_back({runtime, depth});
    }
}

// Removes an entry whose depth reached 0 (order does not matter).
void eraseDepth(DepthEntry* entry) {
    InlineDepths& list = g_inlineDepths;
    const bool inline_ = entry >= list.entries && entry < list.entries + kInlineDepths;
    if (!inline_ || (list.count == kInlineDepths && !g_moreDepths.empty())) {
        *entry = g_moreDepths.back();
        g_moreDepths.pop_back();
        return;
    }
    *entry = list.entries[--list.count];
}

}  // namespace

PS2Runtime::GuestExecutionScope::GuestExecutionScope(PS2Runtime* runtime) : m_runtime(runtime) {
    if (m_runtime != nullptr) {
        m_runtime->enterGuestExecution();
    }
}

PS2Runtime::GuestExecutionScope::~GuestExecutionScope() {
    if (m_runtime != nullptr) {
        m_runtime->leaveGuestExecution();
    }
}

PS2Runtime::GuestExecutionReleaseScope::GuestExecutionReleaseScope(PS2Runtime* runtime) : m_runtime(runtime) {
    if (m_runtime != nullptr) {
        m_levels = m_runtime->releaseGuestExecution();
    }
}

PS2Runtime::GuestExecutionReleaseScope::~GuestExecutionReleaseScope() {
    if (m_runtime != nullptr && m_levels != 0) {
        m_runtime->reacquireGuestExecution(m_levels);
    }
}

// The mutex itself is taken once per thread, when its depth leaves 0, and
// given back when the depth returns to 0; the levels in between are the
// depth count alone.
void PS2Runtime::lockGuestExecutionMutex() {
    // Only a thread that has to block counts as a waiter: a free lock is taken
    // without touching the count. A held lock is asked for again for a few
    // microseconds first: a thread handing the lock over (a semaphore signal
    // followed by a wait) gives it back within that time, and taking it then
    // saves a sleep and a wake-up.
    static vantorra::SpinGate gate;  // every runtime's lock alike
    if (m_guestExecutionMutex.try_lock()) [[likely]] {
        return;
    }
    // A contender from here on: a dispatch loop holding the lock between
    // dispatches gives it back at its next dispatch boundary.
    m_guestExecutionContenders.fetch_add(1, std::memory_order_acq_rel);
    if (!vantorra::spinWait(gate, [this] { return m_guestExecutionMutex.try_lock(); })) {
        addWaiter(1);
        m_guestExecutionMutex.lock();
        addWaiter(-1);
    }
    m_guestExecutionContenders.fetch_sub(1, std::memory_order_acq_rel);
}

void PS2Runtime::addWaiter(std::int32_t delta) {
    std::uint64_t word = m_guestExecutionWaiters.load(std::memory_order_relaxed);
    while (!m_guestExecutionWaiters.compare_exchange_weak(
        word, waiterWord(waiterCount(word) + static_cast<std::uint32_t>(delta)), std::memory_order_acq_rel,
        std::memory_order_relaxed)) {
    }
}

void PS2Runtime::enterGuestExecution() {
    if (DepthEntry* entry = findDepth(this)) {
        ++entry->depth;
        return;
    }
    lockGuestExecutionMutex();
    addDepth(this, 1);
}

void PS2Runtime::leaveGuestExecution() {
    DepthEntry* entry = findDepth(this);
    if (entry == nullptr) {
        return;
    }
    if (--entry->depth == 0) {
        eraseDepth(entry);
        m_guestExecutionMutex.unlock();
    }
}

std::uint32_t PS2Runtime::releaseGuestExecution() {
    DepthEntry* entry = findDepth(this);
    if (entry == nullptr) {
        return 0;
    }
    const std::uint32_t levels = entry->depth;
    eraseDepth(entry);
    m_guestExecutionMutex.unlock();
    return levels;
}

void PS2Runtime::reacquireGuestExecution(std::uint32_t levels) {
    if (levels == 0) {
        return;
    }
    if (DepthEntry* entry = findDepth(this)) {
        entry->depth += levels;
        return;
    }
    lockGuestExecutionMutex();
    addDepth(this, levels);
}

std::uint32_t PS2Runtime::guestExecutionDepth() const {
    const DepthEntry* entry = findDepth(this);
    return entry == nullptr ? 0 : entry->depth;
}

