// Interrupt and DMA-completion handlers: registration order, masks, D_STAT,
// exceptions, nested dispatch stacks; and the vertical-blank worker's
// period, flag words, catch-up and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"

using namespace kernel_test;
namespace ks = ps2_syscalls;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHandlerA = 0x0020'0000;
constexpr std::uint32_t kHandlerB = 0x0020'0100;
constexpr std::uint32_t kHandlerC = 0x0020'0200;
constexpr std::uint32_t kHandlerD = 0x0020'0300;
constexpr std::uint32_t kDStat = 0x1000'E010;

std::string g_ran;
std::vector<std::uint32_t> g_args;  // a0, a1, gp, sp, ra of the last run
int g_throwing = 0;

template <char Letter>
void recordingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_ran += Letter;
    g_args = {reg(*ctx, 4), reg(*ctx, 5), reg(*ctx, 28), reg(*ctx, 29), reg(*ctx, 31)};
    ctx->pc = reg(*ctx, 31);
}

void throwingHandler(std::uint8_t*, R5900Context*, PS2Runtime*) {
    ++g_throwing;
    throw std::runtime_error("boom");
}

void exitingHandler(std::uint8_t*, R5900Context*, PS2Runtime*) { throw ThreadExitException(); }

std::vector<Clock::time_point> g_blankStarts;
std::vector<Clock::time_point> g_blankEnds;
std::vector<std::pair<bool, std::uint64_t>> g_fields;

void blankStartHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    g_blankStarts.push_back(Clock::now());
    g_fields.emplace_back(runtime->memory().gsVblankField(), ks::GetCurrentVSyncTick());
    ctx->pc = reg(*ctx, 31);
}

void blankEndHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_blankEnds.push_back(Clock::now());
    ctx->pc = reg(*ctx, 31);
}


// Runs a system call by number, as guest code would.
std::int32_t syscall(PS2Runtime& runtime, std::uint8_t* rdram, std::int32_t number, std::uint32_t a0 = 0,
                     std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0, std::uint32_t gp = 0,
                     std::uint32_t sp = 0x1FF'0000) {
    R5900Context call;
    setReg(call, 4, a0);
    setReg(call, 5, a1);
    setReg(call, 6, a2);
    setReg(call, 7, a3);
    setReg(call, 28, gp);
    setReg(call, 29, sp);
    EXPECT_TRUE(ks::dispatchNumericSyscall(static_cast<std::uint32_t>(number), rdram, &call, &runtime));
    return static_cast<std::int32_t>(reg(call, 2));
}

class KernelInterruptTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_ran.clear();
        g_args.clear();
        g_throwing = 0;
        g_blankStarts.clear();
        g_blankEnds.clear();
        g_fields.clear();
        runtime.registerFunction(kHandlerA, &recordingHandler<'A'>);
        runtime.registerFunction(kHandlerB, &recordingHandler<'B'>);
        runtime.registerFunction(kHandlerC, &recordingHandler<'C'>);
        runtime.registerFunction(kHandlerD, &recordingHandler<'D'>);
    }

    void dispatchIntc(std::uint32_t cause) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        ks::dispatchIntcHandlersForCause(rdram, &runtime, cause);
    }
    void dispatchDmac(std::uint32_t channel) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        ks::dispatchDmacHandlersForCause(rdram, &runtime, channel);
    }
    ks::IrqHandlerInfo intcRecord(std::int32_t id) {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_irq_handler_mutex);
        return ks::g_intcHandlers.at(id);
    }
};

}  // namespace

TEST_F(KernelInterruptTest, HeadAndTailRegistrationsSetIdsOrdersAndRunOrder) {
    // tail A, head B, tail C, head D on one cause
    EXPECT_EQ(syscall(runtime, rdram, 16, 9, kHandlerA, 1, 0xA0, 0x1234), 1);
    EXPECT_EQ(syscall(runtime, rdram, 16, 9, kHandlerB, 0, 0xB0), 2);
    EXPECT_EQ(syscall(runtime, rdram, 16, 9, kHandlerC, 7, 0xC0), 3);
    EXPECT_EQ(syscall(runtime, rdram, 16, 9, kHandlerD, 0, 0xD0), 4);
    const std::int32_t orders[] = {1001, -1, 1002, -2};
    for (std::int32_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(intcRecord(id).order, orders[id - 1]) << "id " << id;
    }
    EXPECT_EQ(intcRecord(1).gp, 0x1234u);
    dispatchIntc(9);
    EXPECT_EQ(g_ran, "DBAC");
    // The last one run (C) saw cause, argument, its gp, a stack, ra = 0.
    ASSERT_EQ(g_args.size(), 5u);
    EXPECT_EQ(g_args[0], 9u);
    EXPECT_EQ(g_args[1], 0xC0u);
    EXPECT_NE(g_args[3], 0u);
    EXPECT_EQ(g_args[4], 0u);

    // DMAC ids and orders count on their own.
    EXPECT_EQ(syscall(runtime, rdram, 18, 5, kHandlerA, 0, 0), 1);
    {
        std::lock_guard<std::mutex> lock(ks::interrupt_state::g_irq_handler_mutex);
        EXPECT_EQ(ks::g_dmacHandlers.at(1).order, -1);
    }

    // After a stop ids start again at 1, orders go on.
    ks::notifyRuntimeStop();
    EXPECT_EQ(syscall(runtime, rdram, 16, 9, kHandlerA, 0, 0), 1);
    EXPECT_EQ(intcRecord(1).order, -3);
}

TEST_F(KernelInterruptTest, MasksRemovalAndPerHandlerEnable) {
    const std::int32_t a = syscall(runtime, rdram, 16, 9, kHandlerA, 1, 0);
    const std::int32_t b = syscall(runtime, rdram, 16, 9, kHandlerB, 1, 0);
    syscall(runtime, rdram, 16, 8, kHandlerC, 1, 0);
    struct Step {
        std::int32_t number;
        std::uint32_t a0, a1;
        std::uint32_t cause;  // dispatched afterwards
        const char* ran;
    };
    const Step steps[] = {
        {21, 9, 0, 9, ""},     // DisableIntc(9): cause 9 stops
        {21, 9, 0, 8, "C"},    // the other cause goes on
        {20, 40, 0, 8, "C"},   // EnableIntc(40) changes nothing
        {20, 9, 0, 9, "AB"},   // EnableIntc(9)
        {93, 0, static_cast<std::uint32_t>(a), 9, "B"},  // DisableIntcHandler, cause not examined
        {92, 77, static_cast<std::uint32_t>(a), 9, "AB"},  // EnableIntcHandler
        {17, 8, static_cast<std::uint32_t>(b), 9, "AB"},   // RemoveIntcHandler with another cause: kept
        {17, 9, static_cast<std::uint32_t>(b), 9, "A"},    // removed
        {17, 9, 0, 9, "A"},                                 // id 0: nothing
        {-27, 9, 0, 9, ""},    // iDisableIntc
        {-26, 9, 0, 9, "A"},   // iEnableIntc
    };
    for (const Step& s : steps) {
        EXPECT_EQ(syscall(runtime, rdram, s.number, s.a0, s.a1), 0) << "number " << s.number;
        g_ran.clear();
        dispatchIntc(s.cause);
        EXPECT_EQ(g_ran, s.ran) << "after number " << s.number;
    }
    // A cause of 32 or more is never masked.
    syscall(runtime, rdram, 16, 40, kHandlerD, 1, 0);
    syscall(runtime, rdram, 21, 40);
    g_ran.clear();
    dispatchIntc(40);
    EXPECT_EQ(g_ran, "D");
}

TEST_F(KernelInterruptTest, DmacMasksAndDStat) {
    // Whether the register file keeps D_STAT's mask bits yet.
    runtime.memory().write32(kDStat, 1u << 20);
    const bool dstatModelled = (runtime.memory().read32(kDStat) & (1u << 20)) != 0;
    if (dstatModelled) {
        runtime.memory().write32(kDStat, 1u << 20);
    }
    struct Step {
        std::int32_t number;
        std::uint32_t channel;
        std::uint32_t dmacMask;  // expected kernel mask afterwards
        std::uint32_t dstat;     // expected D_STAT mask bits 16..25 afterwards
    };
    const Step steps[] = {
        {22, 5, 0xFFFF'FFFFu, 1u << 21},                  // EnableDmac(5): mask bit set
        {23, 5, ~(1u << 5), 0},                            // DisableDmac(5): both clear
        {23, 5, ~(1u << 5), 0},                            // again: stays clear
        {-28, 5, 0xFFFF'FFFFu, 1u << 21},                  // iEnableDmac(5)
        {22, 12, 0xFFFF'FFFFu, 1u << 21},                  // channel 12: kernel mask only
        {-29, 3, ~(1u << 3), 1u << 21},                    // iDisableDmac(3): was clear in D_STAT
        {22, 3, 0xFFFF'FFFFu, (1u << 21) | (1u << 19)},    // EnableDmac(3)
    };
    for (const Step& s : steps) {
        EXPECT_EQ(syscall(runtime, rdram, s.number, s.channel), 0);
        {
            std::lock_guard<std::mutex> lock(ks::interrupt_state::g_irq_handler_mutex);
            EXPECT_EQ(ks::interrupt_state::g_enabled_dmac_mask, s.dmacMask) << "number " << s.number;
        }
        if (dstatModelled) {
            EXPECT_EQ(runtime.memory().read32(kDStat) & 0x03FF'0000u, s.dstat) << "number " << s.number;
        }
    }
    // Masked channels run no handlers; unmasked ones do.
    syscall(runtime, rdram, 18, 3, kHandlerA, 1, 0x33);
    syscall(runtime, rdram, 23, 3);
    dispatchDmac(3);
    EXPECT_EQ(g_ran, "");
    syscall(runtime, rdram, 22, 3);
    dispatchDmac(3);
    EXPECT_EQ(g_ran, "A");
    if (!dstatModelled) {
        GTEST_SKIP() << "D_STAT of the register file is not built yet; kernel masks checked";
    }
}

TEST_F(KernelInterruptTest, ThrowingHandlersAreReportedAndTheOthersRun) {
    constexpr std::uint32_t kThrower = 0x0020'0400;
    constexpr std::uint32_t kExiter = 0x0020'0500;
    runtime.registerFunction(kThrower, &throwingHandler);
    runtime.registerFunction(kExiter, &exitingHandler);
    syscall(runtime, rdram, 16, 9, kThrower, 1, 0);
    syscall(runtime, rdram, 16, 9, kExiter, 1, 0);
    syscall(runtime, rdram, 16, 9, kHandlerA, 1, 0);
    syscall(runtime, rdram, 16, 9, 0x0030'0000, 1, 0);  // no translated function: skipped
    syscall(runtime, rdram, 16, 9, 0, 1, 0);            // address 0: stored, never run
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        dispatchIntc(9);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_throwing, 10);
    EXPECT_EQ(g_ran, std::string(10, 'A'));
    EXPECT_EQ(countOccurrences(err, "[INTC] handler 0x200400 threw exception: boom\n"), 8u) << err;
    EXPECT_EQ(countOccurrences(err, "\n"), 8u) << err;

    // DMAC handlers have their own label and counter.
    syscall(runtime, rdram, 18, 6, kThrower, 1, 0);
    testing::internal::CaptureStderr();
    dispatchDmac(6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DMAC] handler 0x200400 threw exception: boom\n");
}

namespace {

std::uint32_t g_outerSp = 0;
std::uint32_t g_innerSp = 0;
std::uint32_t g_laterOuterSp = 0;

void outerDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    (g_outerSp == 0 ? g_outerSp : g_laterOuterSp) = reg(*ctx, 29);
    // A kernel call of this handler completes a SIF DMA: channel 5 now.
    ks::dispatchDmacHandlersForCause(rdram, runtime, 5);
    ctx->pc = reg(*ctx, 31);
}

void innerDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_innerSp = reg(*ctx, 29);
    ctx->pc = reg(*ctx, 31);
}

}  // namespace

// A DMA-completion dispatch nested inside a running handler on the same host
// thread must not reuse the stack that handler runs on.
TEST_F(KernelInterruptTest, NestedDmacDispatchGetsItsOwnStack) {
    runtime.registerFunction(0x0020'0600, &outerDmacHandler);
    runtime.registerFunction(0x0020'0700, &innerDmacHandler);
    syscall(runtime, rdram, 18, 3, 0x0020'0600, 1, 0);
    syscall(runtime, rdram, 18, 5, 0x0020'0700, 1, 0);
    // A fresh host thread: its handler stacks belong to this runtime.
    std::thread([&] {
        dispatchDmac(3);
        dispatchDmac(3);
    }).join();
    ASSERT_NE(g_outerSp, 0u);
    ASSERT_NE(g_innerSp, 0u);
    const std::uint32_t distance = g_outerSp > g_innerSp ? g_outerSp - g_innerSp : g_innerSp - g_outerSp;
    EXPECT_GE(distance, 0x4000u);
    EXPECT_EQ(g_laterOuterSp, g_outerSp);  // reserved once per depth, then reused
}

TEST_F(KernelInterruptTest, StartupWordsOfSetVSyncFlag) {
    constexpr std::uint32_t kFlag = 0x0010'0000;
    constexpr std::uint32_t kTick = 0x0010'0008;
    writeWord(rdram, kFlag, 0xFFFF'FFFF);
    writeWord(rdram, kTick, 0xFFFF'FFFF);
    writeWord(rdram, kTick + 4, 0xFFFF'FFFF);
    writeWord(rdram, 0, 0x5A5A'5A5A);
    EXPECT_EQ(syscall(runtime, rdram, 115, kFlag, kTick), 0);
    EXPECT_EQ(readWord(rdram, kFlag), 0u);
    EXPECT_EQ(readWord(rdram, kTick), 0u);
    EXPECT_EQ(readWord(rdram, kTick + 4), 0u);
    EXPECT_EQ(syscall(runtime, rdram, 115, 0, 0), 0);
    EXPECT_EQ(readWord(rdram, 0), 0x5A5A'5A5Au);  // address 0 untouched
    EXPECT_EQ(ks::guestVblankPeriod(), 16'667u);
    ks::SetGuestCrtMode(2);
    EXPECT_EQ(ks::guestVblankPeriod(), 16'667u);
    ks::SetGuestCrtMode(3);
    EXPECT_EQ(ks::guestVblankPeriod(), 20'000u);
    ks::SetGuestCrtMode(0);
}


// One measured second per CRT mode: the tick rate, the guest's flag words,
// the GS field bit and the gap between the two interrupt causes.
TEST_F(KernelInterruptTest, WorkerTicksAtTheGuestVideoRate) {
    constexpr std::uint32_t kFlag = 0x0010'0000;
    constexpr std::uint32_t kTick = 0x0010'0008;
    runtime.registerFunction(0x0020'0800, &blankStartHandler);
    runtime.registerFunction(0x0020'0900, &blankEndHandler);
    syscall(runtime, rdram, 16, 2, 0x0020'0800, 1, 0);
    syscall(runtime, rdram, 16, 3, 0x0020'0900, 1, 0);
    syscall(runtime, rdram, 115, kFlag, kTick);

    struct Case {
        std::uint32_t mode;
        double periodUs;
    };
    for (const Case c : {Case{0, 16'667.0}, Case{3, 20'000.0}}) {
        ks::SetGuestCrtMode(c.mode);
        ks::WaitForNextVSyncTick(rdram, &runtime);  // the new period applies from here on
        const std::uint64_t first = ks::WaitForNextVSyncTick(rdram, &runtime);
        const Clock::time_point begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::uint64_t last = ks::WaitForNextVSyncTick(rdram, &runtime);
        const double elapsedUs =
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
        const double expected = elapsedUs / c.periodUs;
        // A wrong period is ten ticks off over this second; a loaded machine
        // may wake the last wait a few ticks late.
        EXPECT_NEAR(static_cast<double>(last - first), expected, 5.0) << "CRT mode " << c.mode;

        PS2Runtime::GuestExecutionScope guest(&runtime);
        EXPECT_EQ(readWord(rdram, kFlag), 1u);
        std::uint64_t tickWord = readWord(rdram, kTick) | (std::uint64_t{readWord(rdram, kTick + 4)} << 32);
        EXPECT_EQ(tickWord, ks::GetCurrentVSyncTick());
        writeWord(rdram, kFlag, 0);
    }
    ks::SetGuestCrtMode(0);
    ks::stopInterruptWorker();

    PS2Runtime::GuestExecutionScope guest(&runtime);
    ASSERT_GT(g_blankEnds.size(), 50u);
    const std::size_t pairs = std::min(g_blankStarts.size(), g_blankEnds.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        EXPECT_GE(g_blankEnds[i] - g_blankStarts[i], std::chrono::microseconds(500)) << "tick " << i;
    }
    for (const auto& [field, tick] : g_fields) {
        EXPECT_EQ(field, (tick & 1) != 0) << "tick " << tick;
    }
}

// While another thread holds the guest lock the worker cannot run handlers;
// afterwards it catches up at four ticks a pass without dropping any.
TEST_F(KernelInterruptTest, WorkerCatchesUpAfterTheGuestLockWasHeld) {
    runtime.registerFunction(0x0020'0800, &blankStartHandler);
    syscall(runtime, rdram, 16, 2, 0x0020'0800, 1, 0);
    ks::WaitForNextVSyncTick(rdram, &runtime);
    const std::uint64_t before = ks::WaitForNextVSyncTick(rdram, &runtime);
    const Clock::time_point begin = Clock::now();
    {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::uint64_t after = ks::WaitForNextVSyncTick(rdram, &runtime);
    const double elapsedUs = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    const double expected = elapsedUs / 16'667.0;
    // A late wake-up of this thread on a loaded machine only adds to the
    // elapsed time; dropping the ticks the stall covered would lose six.
    EXPECT_LE(static_cast<double>(after - before), expected + 2.0);
    EXPECT_GE(static_cast<double>(after - before), expected - 4.0);
    ks::stopInterruptWorker();
    PS2Runtime::GuestExecutionScope guest(&runtime);
    EXPECT_EQ(g_blankStarts.size(), g_fields.size());
    // Every tick's handlers ran, the stalled ones included.
    EXPECT_GE(g_fields.size() + 1, static_cast<std::size_t>(after));
}

// With cause 2 masked its handlers stay quiet while the ticks, the flag and
// tick words and the cause 3 handlers go on.
TEST_F(KernelInterruptTest, MaskedCauseStopsOnlyItsHandlers) {
    constexpr std::uint32_t kFlag = 0x0010'0000;
    constexpr std::uint32_t kTick = 0x0010'0008;
    runtime.registerFunction(0x0020'0800, &blankStartHandler);
    runtime.registerFunction(0x0020'0900, &blankEndHandler);
    syscall(runtime, rdram, 16, 2, 0x0020'0800, 1, 0);
    syscall(runtime, rdram, 16, 3, 0x0020'0900, 1, 0);
    syscall(runtime, rdram, 21, 2);
    syscall(runtime, rdram, 115, kFlag, kTick);
    std::uint64_t tick = 0;
    for (int i = 0; i < 5; ++i) {
        tick = ks::WaitForNextVSyncTick(rdram, &runtime);
    }
    ks::stopInterruptWorker();
    PS2Runtime::GuestExecutionScope guest(&runtime);
    EXPECT_TRUE(g_blankStarts.empty());
    EXPECT_GE(g_blankEnds.size(), 4u);
    EXPECT_EQ(readWord(rdram, kFlag), 1u);
    EXPECT_EQ(readWord(rdram, kTick), static_cast<std::uint32_t>(ks::GetCurrentVSyncTick()));
    EXPECT_GE(ks::GetCurrentVSyncTick(), tick);
}

TEST_F(KernelInterruptTest, WaitAndStopOfTheWorker) {
    const std::uint64_t start = ks::GetCurrentVSyncTick();
    const std::uint64_t next = ks::WaitForNextVSyncTick(rdram, &runtime);
    EXPECT_EQ(next, start + 1);  // the worker is fresh: the count is exact
    EXPECT_EQ(ks::WaitVSyncTick(rdram, &runtime), next + 1);

    const Clock::time_point stopBegin = Clock::now();
    ks::stopInterruptWorker();
    EXPECT_LT(Clock::now() - stopBegin, std::chrono::milliseconds(500));
    EXPECT_FALSE(ks::interrupt_state::g_irq_worker_running.load());

    // A waiter blocked when the runtime stops comes back at once.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        ks::WaitForNextVSyncTick(rdram, &runtime);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runtime.requestStop();
    waiter.join();
    EXPECT_TRUE(returned.load());
    // After the stop a wait returns without a tick (the count stays 0); the
    // time bound only catches a wait that blocks.
    const Clock::time_point afterStop = Clock::now();
    ks::WaitForNextVSyncTick(rdram, &runtime);
    EXPECT_LT(Clock::now() - afterStop, std::chrono::milliseconds(500));
    EXPECT_EQ(ks::GetCurrentVSyncTick(), 0u);
}
