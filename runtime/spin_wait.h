// A short bounded spin before a blocking wait. Handing a semaphore or the
// guest execution lock from one guest thread to another costs a wake-up of a
// sleeping thread each time; when the thread that ends the wait is running
// on another core, asking again for a few microseconds is much cheaper than
// sleeping. Where spinning does not pay (one core, or the other thread not
// running), the spins run out, and the gate stops them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vantorra {

// Tells the core this thread is spinning (a pause hint; nothing elsewhere).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Whether spinning has been paying off at one kind of wait. A spin that ends
// with its condition met earns a credit, one that runs out costs several;
// with no credit left, only one wait in kProbePeriod spins, so the gate
// notices when spinning pays again. The counts are a heuristic: their updates
// may race with each other, harmlessly.
class SpinGate {
public:
    bool admits() {
        if (m_credit.load(std::memory_order_relaxed) > 0) {
            return true;
        }
        return m_refused.fetch_add(1, std::memory_order_relaxed) % kProbePeriod == 0;
    }
    void record(bool paidOff) {
        const int credit = m_credit.load(std::memory_order_relaxed);
        m_credit.store(paidOff ? std::min(credit + 1, kMaxCredit) : std::max(credit - kMissCost, 0),
                       std::memory_order_relaxed);
    }

private:
    static constexpr int kMaxCredit = 16;
    static constexpr int kMissCost = 4;
    static constexpr unsigned kProbePeriod = 64;
    std::atomic<int> m_credit{kMaxCredit};
    std::atomic<unsigned> m_refused{0};
};

// A spin asks between pause hints for kSpinPauseTime, then between giving
// the core to another ready thread (on a single core the thread that ends
// the wait runs only then) until kSpinBudget. A spin that ends later than
// kSpinPaidOff (this thread was kept off the core) counts as a miss.
constexpr std::chrono::nanoseconds kSpinPauseTime = std::chrono::microseconds(2);
constexpr std::chrono::nanoseconds kSpinBudget = std::chrono::microseconds(6);
constexpr std::chrono::nanoseconds kSpinPaidOff = std::chrono::microseconds(20);

// Asks `done` until it answers true or the budget has passed, if the gate
// admits a spin; true when `done` answered true. `done` must be cheap and
// must not block.
template <class Done>
bool spinWait(SpinGate& gate, Done done) {
    if (!gate.admits()) {
        return false;
    }
    constexpr int kAsksPerClockRead = 8;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < kAsksPerClockRead; ++i) {
            if (done()) {
                gate.record(std::chrono::steady_clock::now() - start <= kSpinPaidOff);
                return true;
            }
            cpuRelax();
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= kSpinBudget) {
            const bool met = done();
            gate.record(met && elapsed <= kSpinPaidOff);
            return met;
        }
        if (elapsed >= kSpinPauseTime) {
            std::this_thread::yield();
        }
    }
}

}  // namespace vantorra
