// The short spin before a blocking wait: it ends as soon as the condition is
// met, and its gate stops spins that keep running out (a single core, where
// the other thread cannot run meanwhile) apart from a probe now and then,
// and lets them again once a probe pays off.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "spin_wait.h"

namespace {

TEST(SpinWaitTest, EndsWhenAnotherThreadMeetsTheCondition) {
    vantorra::SpinGate gate;
    EXPECT_TRUE(vantorra::spinWait(gate, [] { return true; }));

    std::atomic<bool> flag{false};
    std::thread other([&] { flag.store(true, std::memory_order_release); });
    // One spin may run out before the other thread runs on a loaded machine;
    // the flag is seen by one of them.
    bool seen = false;
    for (int i = 0; i < 100'000 && !seen; ++i) {
        seen = vantorra::spinWait(gate, [&] { return flag.load(std::memory_order_acquire); });
    }
    other.join();
    EXPECT_TRUE(seen);
}

TEST(SpinWaitTest, GateStopsSpinsThatRunOutAndReopensWhenOnePaysOff) {
    vantorra::SpinGate gate;
    int asked = 0;
    int admitted = 0;
    auto never = [&] {
        ++asked;
        return false;
    };
    constexpr int kCalls = 64 * 20;
    for (int i = 0; i < kCalls; ++i) {
        const int before = asked;
        EXPECT_FALSE(vantorra::spinWait(gate, never));
        admitted += asked != before ? 1 : 0;
    }
    // Full credit lasts four misses; after that one call in 64 probes.
    EXPECT_GE(admitted, 4 + kCalls / 64 - 1);
    EXPECT_LE(admitted, 4 + kCalls / 64 + 1);

    // A probe that pays off opens the gate for the next waits.
    int tries = 0;
    bool probed = false;
    while (!probed && tries++ < 64) {
        probed = vantorra::spinWait(gate, [] { return true; });
    }
    ASSERT_TRUE(probed);
    const int before = asked;
    EXPECT_FALSE(vantorra::spinWait(gate, never));
    EXPECT_NE(asked, before);
}

}  // namespace
