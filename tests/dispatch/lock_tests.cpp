// The guest execution lock: levels per thread, release and reacquire, the
// scopes, and the preemption check's two thresholds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ps2_runtime.h"

namespace {

using namespace std::chrono_literals;

// True when another thread can take and give back the lock within a few
// seconds (the lock is free, or freed meanwhile).
bool otherThreadCanEnter(PS2Runtime& runtime) {
    std::packaged_task<void()> task([&runtime] {
        runtime.enterGuestExecution();
        runtime.leaveGuestExecution();
    });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool entered = done.wait_for(5s) == std::future_status::ready;
    if (!entered) {
        // Let the blocked thread through before joining it.
        while (runtime.releaseGuestExecution() != 0) {
        }
    }
    thread.join();
    return entered;
}

// Runs the body on a new host thread, whose thread-local lock state starts
// empty, and waits for it.
template <typename Body>
void onFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

// A thread that blocks in enter until released; waits until it is counted.
class BlockedWaiter {
public:
    explicit BlockedWaiter(PS2Runtime& runtime) : m_runtime(runtime) {
        m_thread = std::thread([this] {
            m_runtime.enterGuestExecution();
            m_runtime.leaveGuestExecution();
        });
        while (m_runtime.guestExecutionWaiters() == 0) {
            std::this_thread::yield();
        }
    }
    void join() { m_thread.join(); }

private:
    PS2Runtime& m_runtime;
    std::thread m_thread;
};

TEST(GuestExecutionLock, ReleaseAllGivesEveryLevelAndReacquireRestoresThem) {
    PS2Runtime runtime;
    runtime.enterGuestExecution();
    runtime.enterGuestExecution();
    EXPECT_EQ(runtime.guestExecutionDepth(), 2u);

    EXPECT_EQ(runtime.releaseGuestExecution(), 2u);
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));

    runtime.reacquireGuestExecution(2);
    EXPECT_EQ(runtime.guestExecutionDepth(), 2u);
    runtime.leaveGuestExecution();
    EXPECT_EQ(runtime.guestExecutionDepth(), 1u);
    runtime.leaveGuestExecution();
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));
}

TEST(GuestExecutionLock, HeldLockBlocksOtherThreadsAndCountsThem) {
    PS2Runtime runtime;
    runtime.enterGuestExecution();
    EXPECT_EQ(runtime.guestExecutionWaiters(), 0u);
    BlockedWaiter waiter(runtime);
    EXPECT_EQ(runtime.guestExecutionWaiters(), 1u);
    runtime.leaveGuestExecution();
    waiter.join();
    EXPECT_EQ(runtime.guestExecutionWaiters(), 0u);
}

// Leaving or releasing without holding anything must not unlock a mutex this
// thread does not own.
TEST(GuestExecutionLock, LeavingWithoutHoldingIsHarmless) {
    PS2Runtime runtime;
    runtime.leaveGuestExecution();
    EXPECT_EQ(runtime.releaseGuestExecution(), 0u);
    runtime.reacquireGuestExecution(0);
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));
}

TEST(GuestExecutionLock, DepthsAreKeptPerRuntime) {
    PS2Runtime first;
    PS2Runtime second;
    first.enterGuestExecution();
    second.enterGuestExecution();
    second.enterGuestExecution();
    EXPECT_EQ(first.guestExecutionDepth(), 1u);
    EXPECT_EQ(second.releaseGuestExecution(), 2u);
    EXPECT_EQ(first.guestExecutionDepth(), 1u);
    first.leaveGuestExecution();
}

// Dropping the oldest of several held runtimes must not disturb the depths of the others.
TEST(GuestExecutionLock, LeavingOneRuntimeKeepsTheOthersDepths) {
    PS2Runtime first;
    PS2Runtime second;
    PS2Runtime third;
    first.enterGuestExecution();
    second.enterGuestExecution();
    second.enterGuestExecution();
    third.enterGuestExecution();
    first.leaveGuestExecution();
    EXPECT_EQ(first.guestExecutionDepth(), 0u);
    EXPECT_EQ(second.guestExecutionDepth(), 2u);
    EXPECT_EQ(third.guestExecutionDepth(), 1u);
    EXPECT_EQ(third.releaseGuestExecution(), 1u);
    EXPECT_EQ(second.guestExecutionDepth(), 2u);
    second.reacquireGuestExecution(0);
    second.leaveGuestExecution();
    second.leaveGuestExecution();
    EXPECT_EQ(second.guestExecutionDepth(), 0u);
    second.leaveGuestExecution();  // holds nothing now: harmless
    EXPECT_EQ(second.guestExecutionDepth(), 0u);
}

// A thread holding many runtimes at once (more than the short list keeps
// inline): every depth stays its own through leaves in a mixed order, and
// every lock is free again at the end.
TEST(GuestExecutionLock, ManyHeldRuntimesKeepTheirDepths) {
    onFreshThread([] {
        constexpr std::uint32_t kCount = 20;
        std::vector<std::unique_ptr<PS2Runtime>> runtimes;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            runtimes.push_back(std::make_unique<PS2Runtime>());
            for (std::uint32_t level = 0; level <= i % 3; ++level) {
                runtimes[i]->enterGuestExecution();
            }
        }
        // Odd ones first, from the front, then the even ones from the back.
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = 1; i < kCount; i += 2) {
            order.push_back(i);
        }
        for (std::uint32_t i = kCount; i-- > 0;) {
            if (i % 2 == 0) {
                order.push_back(i);
            }
        }
        std::vector<bool> released(kCount, false);
        for (const std::uint32_t i : order) {
            if (i % 4 == 1) {
                EXPECT_EQ(runtimes[i]->releaseGuestExecution(), i % 3 + 1) << i;
            } else {
                for (std::uint32_t level = 0; level <= i % 3; ++level) {
                    runtimes[i]->leaveGuestExecution();
                }
            }
            released[i] = true;
            for (std::uint32_t j = 0; j < kCount; ++j) {
                EXPECT_EQ(runtimes[j]->guestExecutionDepth(), released[j] ? 0u : j % 3 + 1) << i << " " << j;
            }
        }
        for (const auto& runtime : runtimes) {
            EXPECT_TRUE(otherThreadCanEnter(*runtime));
        }
    });
}

TEST(GuestExecutionScopes, ScopeEntersAndLeaves) {
    PS2Runtime runtime;
    {
        PS2Runtime::GuestExecutionScope outer(&runtime);
        PS2Runtime::GuestExecutionScope inner(&runtime);
        EXPECT_EQ(runtime.guestExecutionDepth(), 2u);
    }
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));
}

TEST(GuestExecutionScopes, ScopeLeavesWhenAnExceptionPasses) {
    PS2Runtime runtime;
    try {
        PS2Runtime::GuestExecutionScope scope(&runtime);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
}

TEST(GuestExecutionScopes, NullRuntimeScopesDoNothing) {
    { PS2Runtime::GuestExecutionScope scope(nullptr); }
    { PS2Runtime::GuestExecutionReleaseScope scope(nullptr); }
    SUCCEED();
}

TEST(GuestExecutionScopes, ReleaseScopeDropsEveryLevelForItsLifetime) {
    PS2Runtime runtime;
    runtime.enterGuestExecution();
    runtime.enterGuestExecution();
    {
        PS2Runtime::GuestExecutionReleaseScope release(&runtime);
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
        EXPECT_TRUE(otherThreadCanEnter(runtime));
    }
    EXPECT_EQ(runtime.guestExecutionDepth(), 2u);
    runtime.leaveGuestExecution();
    runtime.leaveGuestExecution();
}

TEST(GuestExecutionScopes, ReleaseScopeOnAThreadHoldingNothingTakesNothing) {
    PS2Runtime runtime;
    { PS2Runtime::GuestExecutionReleaseScope release(&runtime); }
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));
}

// The back-edges (1-based) at which the check answered true among `calls`.
std::vector<int> preemptingCalls(PS2Runtime& runtime, int calls) {
    std::vector<int> hits;
    for (int i = 1; i <= calls; ++i) {
        if (runtime.shouldPreemptGuestExecution()) {
            hits.push_back(i);
        }
    }
    return hits;
}

TEST(Preemption, EveryHundredthBackEdgeWithoutWaiters) {
    PS2Runtime runtime;
    onFreshThread([&] { EXPECT_EQ(preemptingCalls(runtime, 300), (std::vector<int>{100, 200, 300})); });
}

TEST(Preemption, EverySixtyFourthBackEdgeWhileAThreadWaits) {
    PS2Runtime runtime;
    runtime.enterGuestExecution();
    BlockedWaiter waiter(runtime);
    onFreshThread([&] { EXPECT_EQ(preemptingCalls(runtime, 200), (std::vector<int>{64, 128, 192})); });
    runtime.leaveGuestExecution();
    waiter.join();
}

// A waiter that shows up after the 70th back-edge makes the 71st answer yes.
TEST(Preemption, WaiterAppearingPastSixtyFourPreemptsAtOnce) {
    PS2Runtime runtime;
    onFreshThread([&] {
        EXPECT_TRUE(preemptingCalls(runtime, 70).empty());
        runtime.enterGuestExecution();
        BlockedWaiter waiter(runtime);
        EXPECT_TRUE(runtime.shouldPreemptGuestExecution());
        runtime.leaveGuestExecution();
        waiter.join();
    });
}

// Waiters come and go together: the period is 64 while any of them waits and
// 100 again once the last has had the lock.
TEST(Preemption, PeriodFollowsTheWaiterCountAcrossSeveralWaiters) {
    PS2Runtime runtime;
    runtime.enterGuestExecution();
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            runtime.enterGuestExecution();
            runtime.leaveGuestExecution();
        });
    }
    while (runtime.guestExecutionWaiters() != 3) {
        std::this_thread::yield();
    }
    onFreshThread([&] { EXPECT_EQ(preemptingCalls(runtime, 130), (std::vector<int>{64, 128})); });
    runtime.leaveGuestExecution();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(runtime.guestExecutionWaiters(), 0u);
    onFreshThread([&] { EXPECT_EQ(preemptingCalls(runtime, 200), (std::vector<int>{100, 200})); });
}

TEST(Preemption, BackEdgeCountersArePerThread) {
    PS2Runtime runtime;
    onFreshThread([&] {
        EXPECT_TRUE(preemptingCalls(runtime, 99).empty());
        onFreshThread([&] { EXPECT_TRUE(preemptingCalls(runtime, 99).empty()); });
        EXPECT_TRUE(runtime.shouldPreemptGuestExecution());
    });
}

// The dispatch loop between two dispatches: it may keep its level while no
// other thread asks for the lock, but a thread that asks gets it at the next
// dispatch boundary, the loop runs nothing while that thread holds it, and the
// loop goes on afterwards. Every dispatch runs with exactly the loop's level.
std::atomic<std::uint64_t> g_loopCalls{0};
std::atomic<std::uint32_t> g_depthFaults{0};
std::atomic<bool> g_loopStop{false};

// Alternates between two addresses (no repeated pc, so the loop never yields)
// and ends the run when asked.
void countingDispatch(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    g_loopCalls.fetch_add(1, std::memory_order_relaxed);
    if (runtime->guestExecutionDepth() != 1) {
        g_depthFaults.fetch_add(1, std::memory_order_relaxed);
    }
    ctx->pc = ctx->pc == 0x100000 ? 0x100010 : 0x100000;
    if (g_loopStop.load(std::memory_order_relaxed)) {
        runtime->requestStop();
    }
}

template <typename Pred>
bool waitUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(DispatchLoopLock, AContenderGetsTheLockAtTheNextBoundaryAndTheLoopGoesOn) {
    PS2Runtime runtime;
    runtime.registerFunction(0x100000, &countingDispatch);
    runtime.registerFunction(0x100010, &countingDispatch);
    g_loopCalls = 0;
    g_depthFaults = 0;
    g_loopStop = false;
    R5900Context ctx{};
    ctx.pc = 0x100000;
    std::uint32_t depthAfter = 99;
    std::thread loop([&] {
        runtime.dispatchLoop(nullptr, &ctx);
        depthAfter = runtime.guestExecutionDepth();
    });
    ASSERT_TRUE(waitUntil([] { return g_loopCalls.load() > 1000; }));

    for (int round = 0; round < 3; ++round) {
        std::packaged_task<void()> task([&runtime] {
            runtime.enterGuestExecution();
            const std::uint64_t before = g_loopCalls.load();
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(g_loopCalls.load(), before) << "the loop dispatched while another thread held the lock";
            runtime.leaveGuestExecution();
        });
        std::future<void> done = task.get_future();
        std::thread contender(std::move(task));
        const bool entered = done.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(entered) << "the loop kept the lock from a thread asking for it";
        if (!entered) {
            g_loopStop = true;
        }
        contender.join();
        const std::uint64_t after = g_loopCalls.load();
        EXPECT_TRUE(waitUntil([after] { return g_loopCalls.load() > after + 100; }));
    }
    EXPECT_EQ(runtime.guestExecutionContenders(), 0u);

    g_loopStop = true;
    loop.join();
    EXPECT_EQ(depthAfter, 0u);
    EXPECT_EQ(g_depthFaults.load(), 0u);
    EXPECT_TRUE(otherThreadCanEnter(runtime));
}

}  // namespace
