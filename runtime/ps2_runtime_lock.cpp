// The guest execution lock. Not built yet: a plain recursive lock without the
// waiter count or depth bookkeeping.
#include "ps2_runtime.h"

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

void PS2Runtime::enterGuestExecution() { m_guestExecutionMutex.lock(); }
void PS2Runtime::leaveGuestExecution() { m_guestExecutionMutex.unlock(); }
std::uint32_t PS2Runtime::releaseGuestExecution() { return 0; }
void PS2Runtime::reacquireGuestExecution(std::uint32_t) {}
bool PS2Runtime::shouldPreemptGuestExecution() { return false; }
