// GS vertical-blank sync and callback: registration, the dispatcher the
// vertical-blank worker calls every tick (its arguments, its one stack, its
// capped lines and limits), the field parity of sceGsSyncV, and a throwing
// callback under the real worker, which keeps ticking.
//
// Most tests drive the dispatcher themselves. They mark the worker as running
// so that a registration does not start the real one behind their back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sdk/ps2_gs.h"

namespace {

namespace st = ps2_stubs;
namespace ks = ps2_syscalls;
using namespace std::chrono_literals;

constexpr std::uint32_t kCallback = 0x0020'0000;
constexpr std::uint32_t kSecond = 0x0020'0100;
constexpr std::uint32_t kMissing = 0x0020'0200;
constexpr std::uint32_t kWanderer = 0x0020'0300;
constexpr std::uint32_t kLooper = 0x0020'0400;
constexpr std::uint32_t kThrower = 0x0020'0500;
constexpr std::uint32_t kStopper = 0x0020'0600;
constexpr std::uint32_t kOddThrower = 0x0020'0700;
constexpr std::uint32_t kNowhere = 0x0030'0000;
constexpr std::uint32_t kGp = 0x0018'7FF0;

std::uint32_t reg(const R5900Context& ctx, int n) { return getRegU32(&ctx, n); }

void setReg(R5900Context& ctx, int n, std::uint32_t value) {
    ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

struct CallbackRun {
    std::uint32_t entry;
    std::uint64_t a0;  // all 64 bits
    std::uint32_t a1, v0, gp, sp, ra;
    std::uint32_t lockDepth;
};
std::vector<CallbackRun> g_runs;
std::atomic<int> g_throws{0};

void record(R5900Context* ctx, PS2Runtime* runtime, std::uint32_t entry) {
    g_runs.push_back({entry, static_cast<std::uint64_t>(_mm_cvtsi128_si64(ctx->r[4])), reg(*ctx, 5), reg(*ctx, 2),
                      reg(*ctx, 28), reg(*ctx, 29), reg(*ctx, 31), runtime->guestExecutionDepth()});
}

// A well-behaved callback: records its registers and returns.
void callbackFn(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    record(ctx, runtime, kCallback);
    ctx->pc = reg(*ctx, 31);
}

// Jumps on into another function, which returns.
void jumpsOnFn(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    record(ctx, runtime, kCallback);
    ctx->pc = kSecond;
}
void secondFn(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    record(ctx, runtime, kSecond);
    ctx->pc = reg(*ctx, 31);
}

void wandererFn(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kNowhere; }

int g_loops = 0;
void looperFn(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++g_loops;
    ctx->pc = kLooper;  // never returns
}

void throwerFn(std::uint8_t*, R5900Context*, PS2Runtime*) {
    ++g_throws;
    throw std::runtime_error("callback broke");
}

void oddThrowerFn(std::uint8_t*, R5900Context*, PS2Runtime*) { throw 42; }

void stopperFn(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    record(ctx, runtime, kStopper);
    runtime->requestStop();
    ctx->pc = kSecond;  // would run next, but the stop comes first
}

class GsSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("gs-sync-test", true));
        rdram = runtime.memory().getRDRAM();
        ks::notifyRuntimeStop();
        ks::interrupt_state::g_irq_worker_running.store(true);  // no real worker
        st::resetGsSyncVCallbackState();
        st::g_gparam = {1, 2, 1, 3};
        g_runs.clear();
        g_loops = 0;
        for (auto [address, fn] : {std::pair{kCallback, &callbackFn}, std::pair{kSecond, &secondFn},
                                   std::pair{kWanderer, &wandererFn}, std::pair{kLooper, &looperFn},
                                   std::pair{kThrower, &throwerFn}, std::pair{kStopper, &stopperFn},
                                   std::pair{kOddThrower, &oddThrowerFn}}) {
            runtime.registerFunction(address, fn);
        }
    }
    void TearDown() override {
        st::resetGsSyncVCallbackState();
        ks::interrupt_state::g_irq_worker_running.store(false);
        ks::notifyRuntimeStop();
    }

    // sceGsSyncVCallback as guest code calls it; returns v0.
    std::uint32_t registerCallback(std::uint32_t func, std::uint32_t gp = kGp) {
        R5900Context call;
        setReg(call, 4, func);
        setReg(call, 28, gp);
        st::sceGsSyncVCallback(rdram, &call, &runtime);
        return reg(call, 2);
    }

    // What the vertical-blank worker does at a tick.
    void tick(std::uint64_t t) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        st::dispatchGsSyncVCallback(rdram, &runtime, t);
    }

    // The next 16-byte stack the runtime would hand out.
    std::uint32_t probeStack() { return runtime.reserveAsyncCallbackStack(16, 16); }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
};

// With nothing registered a tick reserves no stack, looks nothing up and says
// nothing.
TEST_F(GsSyncTest, NothingRegisteredCostsNothing) {
    const std::uint32_t first = probeStack();
    testing::internal::CaptureStderr();
    for (std::uint64_t t = 1; t <= 5; ++t) {
        tick(t);
    }
    st::dispatchGsSyncVCallback(nullptr, &runtime, 6);
    st::dispatchGsSyncVCallback(rdram, nullptr, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(probeStack(), first - 16);
    EXPECT_TRUE(g_runs.empty());
}

TEST_F(GsSyncTest, RegistrationAnswersThePreviousFunction) {
    EXPECT_EQ(registerCallback(kCallback), 0u);
    EXPECT_EQ(registerCallback(kSecond), kCallback);
    EXPECT_EQ(registerCallback(0), kSecond);
    tick(1);
    EXPECT_TRUE(g_runs.empty());  // unregistered: nothing runs
    EXPECT_EQ(registerCallback(kCallback), 0u);
    tick(2);
    EXPECT_EQ(g_runs.size(), 1u);
}

// Once per tick, on a fresh context: a0 = the tick's low 32 bits sign-extended,
// gp from the registration, ra = 0, and the same sp every tick, 16 bytes below
// the top of a 16 KiB block reserved at the first run.
TEST_F(GsSyncTest, RunsOncePerTickWithItsArgumentsOnOneStack) {
    ASSERT_EQ(registerCallback(kCallback), 0u);
    const std::uint64_t ticks[] = {1, 2, 0x8000'0005ull, 0x1'0000'0003ull};
    for (std::uint64_t t : ticks) {
        tick(t);
    }
    const std::uint32_t after = probeStack();
    ASSERT_EQ(g_runs.size(), 4u);
    const std::uint64_t expectedA0[] = {1, 2, 0xFFFF'FFFF'8000'0005ull, 3};
    for (std::size_t i = 0; i < g_runs.size(); ++i) {
        SCOPED_TRACE(i);
        const CallbackRun& run = g_runs[i];
        EXPECT_EQ(run.entry, kCallback);
        EXPECT_EQ(run.a0, expectedA0[i]);
        EXPECT_EQ(run.a1, 0u);
        EXPECT_EQ(run.v0, 0u);
        EXPECT_EQ(run.gp, kGp);
        EXPECT_EQ(run.ra, 0u);
        EXPECT_EQ(run.sp, g_runs[0].sp);
        EXPECT_GE(run.lockDepth, 1u);
    }
    EXPECT_EQ(g_runs[0].sp % 16, 0u);
    EXPECT_EQ(g_runs[0].sp, after + 0x4000);  // its block lies right above the probe's

    // Tick 0 stands for the current tick.
    {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_vsync_flag_mutex);
        ks::interrupt_state::g_vsync_tick_counter = 41;
    }
    tick(0);
    ASSERT_EQ(g_runs.size(), 5u);
    EXPECT_EQ(g_runs[4].a0, 41u);

    // Unregistering and registering again keeps the stack; a run reset forgets
    // it, and the next registration's first run reserves a new one.
    registerCallback(0);
    registerCallback(kCallback, 0x0019'0000);
    tick(9);
    ASSERT_EQ(g_runs.size(), 6u);
    EXPECT_EQ(g_runs[5].sp, g_runs[0].sp);
    EXPECT_EQ(g_runs[5].gp, 0x0019'0000u);
    st::resetGsSyncVCallbackState();
    tick(10);
    EXPECT_EQ(g_runs.size(), 6u);
    registerCallback(kCallback);
    tick(11);
    ASSERT_EQ(g_runs.size(), 7u);
    EXPECT_EQ(g_runs[6].sp, after - 16);  // a new block, right below the probe's
}

// A callback that jumps into another translated function continues there.
TEST_F(GsSyncTest, CallbackMayContinueInAnotherFunction) {
    runtime.registerFunction(kCallback, &jumpsOnFn);
    registerCallback(kCallback);
    tick(1);
    tick(2);
    ASSERT_EQ(g_runs.size(), 4u);
    EXPECT_EQ(g_runs[0].entry, kCallback);
    EXPECT_EQ(g_runs[1].entry, kSecond);
    EXPECT_EQ(g_runs[3].entry, kSecond);
    EXPECT_EQ(g_runs[3].a0, 2u);
}

// An address without a translated function: the line on each of the first 32
// ticks, then nothing; the function is tried again every tick.
TEST_F(GsSyncTest, MissingCallbackIsReportedOnTheFirst32Ticks) {
    registerCallback(kMissing);
    const std::uint32_t first = probeStack();
    testing::internal::CaptureStderr();
    for (std::uint64_t t = 1; t <= 40; ++t) {
        tick(t);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "[sceGsSyncVCallback:missing] "), 32u);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "[sceGsSyncVCallback:missing] cb=0x200200 gp=0x187ff0 tick=0x1\n");
    EXPECT_NE(err.find("tick=0x20\n"), std::string::npos);
    EXPECT_EQ(err.find("tick=0x21\n"), std::string::npos);
    EXPECT_EQ(probeStack(), first - 16);  // no stack for a missing function
}

// A callback that wanders off translated code ends the tick with a line, at
// most 16 lines a run.
TEST_F(GsSyncTest, BadAddressEndsTheTickWithACappedLine) {
    registerCallback(kWanderer);
    testing::internal::CaptureStderr();
    for (std::uint64_t t = 1; t <= 20; ++t) {
        tick(t);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "[sceGsSyncVCallback:bad-pc] "), 16u);
    const std::string firstLine = err.substr(0, err.find('\n'));
    EXPECT_EQ(firstLine.rfind("[sceGsSyncVCallback:bad-pc] pc=0x300000 ra=0x0 sp=0x", 0), 0u) << firstLine;
    EXPECT_NE(firstLine.find(" gp=0x187ff0"), std::string::npos);

    // The count belongs to the run: after a run reset the lines come again.
    st::resetGsSyncVCallbackState();
    registerCallback(kWanderer);
    testing::internal::CaptureStderr();
    tick(21);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "[sceGsSyncVCallback:bad-pc] "), 1u);
}

// A callback that never returns is cut off after 1,024 calls a tick, and says
// so once.
TEST_F(GsSyncTest, EndlessCallbackIsCutOffAtItsCallLimit) {
    registerCallback(kLooper);
    testing::internal::CaptureStderr();
    tick(1);
    EXPECT_EQ(g_loops, 1024);
    tick(2);
    EXPECT_EQ(g_loops, 2048);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[sceGsSyncVCallback:limit] cb=0x200400 calls=1024 pc=0x200400 tick=0x1\n");
}

// A stop request during the callback ends the dispatch once the running
// function returns.
TEST_F(GsSyncTest, StopRequestEndsTheDispatch) {
    registerCallback(kStopper);
    ks::interrupt_state::g_irq_worker_running.store(false);  // nothing to wait for at the stop
    tick(1);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].entry, kStopper);
    EXPECT_TRUE(runtime.isStopRequested());
}

// Exceptions that are not std::exception are not the dispatcher's to handle.
TEST_F(GsSyncTest, ForeignExceptionsPassOnToTheWorker) {
    registerCallback(kOddThrower);
    EXPECT_THROW(tick(1), int);
}

TEST_F(GsSyncTest, FieldParityCountsFromTheBaseTick) {
    {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_vsync_flag_mutex);
        ks::interrupt_state::g_vsync_tick_counter = 100;
    }
    st::resetGsSyncVState();
    const struct {
        std::uint64_t tick;
        int field;
    } cases[] = {{99, 0}, {100, 0}, {101, 0}, {102, 1}, {103, 0}, {104, 1}, {1101, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(st::getGsSyncVFieldForTick(c.tick), c.field) << c.tick;
    }
    // The callback reset also makes the current tick the base.
    {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_vsync_flag_mutex);
        ks::interrupt_state::g_vsync_tick_counter = 7;
    }
    st::resetGsSyncVCallbackState();
    EXPECT_EQ(st::getGsSyncVFieldForTick(8), 0);
    EXPECT_EQ(st::getGsSyncVFieldForTick(9), 1);
}

// sceGsSyncV waits for exactly one tick, made here once the waiting thread has
// given the guest execution lock up: interlaced, the waits ending at b + 1,
// b + 2, b + 3 answer 0, 1, 0; not interlaced, always 1.
TEST_F(GsSyncTest, SyncVAnswersTheFieldOfTheTickItWaitedFor) {
    {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_vsync_flag_mutex);
        ks::interrupt_state::g_vsync_tick_counter = 500;
    }
    st::resetGsSyncVState();
    auto syncOnce = [&] {
        std::atomic<bool> holding{false};
        std::uint32_t answer = 0xFFFF;
        std::thread guest([&] {
            PS2Runtime::GuestExecutionScope scope(&runtime);
            holding = true;
            R5900Context call;
            st::sceGsSyncV(rdram, &call, &runtime);
            answer = reg(call, 2);
        });
        while (!holding) {
            std::this_thread::sleep_for(1ms);
        }
        {
            PS2Runtime::GuestExecutionScope scope(&runtime);  // only once the guest waits
        }
        ks::signalVSyncFlag(rdram);
        guest.join();
        return answer;
    };
    EXPECT_EQ(syncOnce(), 0u);
    EXPECT_EQ(syncOnce(), 1u);
    EXPECT_EQ(syncOnce(), 0u);
    st::g_gparam[0] = 0;
    EXPECT_EQ(syncOnce(), 1u);
    EXPECT_EQ(syncOnce(), 1u);
    EXPECT_EQ(ks::GetCurrentVSyncTick(), 505u);
}

// Under the real vertical-blank worker a throwing callback prints its line 8
// times in all, and the worker keeps ticking and calling it.
TEST_F(GsSyncTest, ThrowingCallbackUnderTheRealWorker) {
    ks::interrupt_state::g_irq_worker_running.store(false);
    g_throws = 0;
    testing::internal::CaptureStderr();
    registerCallback(kThrower);  // starts the worker
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (g_throws.load() < 12 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ks::stopInterruptWorker();
    while (ks::interrupt_state::g_irq_worker_running.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(ks::interrupt_state::g_irq_worker_running.load());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(g_throws.load(), 12);
    EXPECT_GE(ks::GetCurrentVSyncTick(), 12u);
    EXPECT_EQ(countOf(err, "[sceGsSyncVCallback] callback exception: callback broke\n"), 8u);
    EXPECT_EQ(countOf(err, "\n"), 8u);
}

}  // namespace
