// The guest execution lock: one recursive mutex per runtime that every thread
// running translated code or touching guest memory and devices holds while it
// does so. Beside the mutex the runtime counts the threads blocked taking it,
// and each thread keeps its own depth per runtime, so that a thread about to
// block can drop every level it holds (GuestExecutionReleaseScope) and take the
// same number back afterwards. Translated code gives the lock up voluntarily:
// at each loop back-edge it asks shouldPreemptGuestExecution and, on a yes,
// returns to its dispatcher, which releases the lock between two dispatches.
#include "ps2_runtime.h"

#include <unordered_map>

namespace {

// Levels of each runtime's lock this thread holds; an entry exists only while
// its depth is above 0.
thread_local std::unordered_map<const PS2Runtime*, std::uint32_t> g_guestExecutionDepths;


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

void PS2Runtime::enterGuestExecution() {
    m_guestExecutionWaiters.fetch_add(1, std::memory_order_acq_rel);
    m_guestExecutionMutex.lock();
    m_guestExecutionWaiters.fetch_sub(1, std::memory_order_acq_rel);
    ++g_guestExecutionDepths[this];
}

void PS2Runtime::leaveGuestExecution() {
    const auto it = g_guestExecutionDepths.find(this);
    if (it == g_guestExecutionDepths.end() || it->second == 0) {
        return;
    }
    --it->second;
    m_guestExecutionMutex.unlock();
    if (it->second == 0) {
        g_guestExecutionDepths.erase(it);
    }
}

std::uint32_t PS2Runtime::releaseGuestExecution() {
    const auto it = g_guestExecutionDepths.find(this);
    if (it == g_guestExecutionDepths.end() || it->second == 0) {
        return 0;
    }
    const std::uint32_t levels = it->second;
    for (std::uint32_t i = 0; i < levels; ++i) {
        m_guestExecutionMutex.unlock();
    }
    g_guestExecutionDepths.erase(it);
    return levels;
}

void PS2Runtime::reacquireGuestExecution(std::uint32_t levels) {
    for (std::uint32_t i = 0; i < levels; ++i) {
        enterGuestExecution();
    }
}

std::uint32_t PS2Runtime::guestExecutionDepth() const {
    const auto it = g_guestExecutionDepths.find(this);
    return it == g_guestExecutionDepths.end() ? 0 : it->second;
}

