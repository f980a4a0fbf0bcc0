// System-call dispatch: the number table, guest-installed handlers and their
// guest mirror, running guest code from the host, and the unhandled report.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kernel_test_support.h"

using namespace kernel_test;
using ps2_syscalls::dispatchNumericSyscall;

namespace {

// The expected log lines below spell these addresses out as 0x200000 and 0x300000, so changing a
// value here means changing those strings too. kNoFunction must stay unregistered, because two
// tests depend on the lookup failing there.
constexpr std::uint32_t kHandler = 0x0020'0000;
constexpr std::uint32_t kHandlerB = 0x0020'0100;
constexpr std::uint32_t kNoFunction = 0x0030'0000;

int g_handlerRuns = 0;
// outerHandler and innerHandler overwrite these on each run, so a test that needs an earlier value
// has to copy it before invoking again.
std::uint32_t g_seenSp = 0;
std::uint32_t g_nestedSp = 0;

// Goes through system call 116 with the number in a0 and the handler in a1, on a context of its
// own so the registers a test has prepared stay as they are. A failed ASSERT_TRUE leaves this
// helper but not the calling test.
void installOverride(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t number, std::uint32_t handler) {
    R5900Context call;
    setReg(call, 4, number);
    setReg(call, 5, handler);
    ASSERT_TRUE(dispatchNumericSyscall(116, rdram, &call, runtime));
}

// A guest handler: v0 := a0 + a1, clobbers temporaries, returns through ra.
void addingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++g_handlerRuns;
    setReg(*ctx, 2, reg(*ctx, 4) + reg(*ctx, 5));
    // A temporary, a saved register and the stack pointer all differ on return. If dispatch handed
    // the handler's registers back to the caller, the register comparison in
    // GuestHandlerRunsFirstAndLeavesCallerRegisters would show it.
    setReg(*ctx, 8, 0xDEAD'BEEF);
    setReg(*ctx, 16, 0x1234'5678);
    setReg(*ctx, 29, reg(*ctx, 29) - 64);
    guestReturn(ctx);
}

// A guest handler for number 127 that makes the same system call again.
void reenteringHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Counted before the nested call, so a dispatch that entered the handler again would push the
    // count past 1. The nested call passes the handler's own context, which is why the re-entry
    // report shows the handler's pc and ra.
    ++g_handlerRuns;
    EXPECT_TRUE(dispatchNumericSyscall(127, rdram, ctx, runtime));
    guestReturn(ctx);
}

// Two functions that jump to each other forever.
void pingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kHandlerB; }
// Together with pingHandler this moves pc between 0x200000 and 0x200100 on every step, so a check
// for an unchanged pc cannot trip and the total step limit has to end the run.
void pongHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kHandler; }
// A function that never moves the program counter.
void stuckHandler(std::uint8_t*, R5900Context*, PS2Runtime*) {}

// Guest handlers that record which of them ran.
std::string g_ran;
// Appending rather than assigning makes a second run visible: two candidates tried for one call
// would leave two letters.
void recordA(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { g_ran += 'A'; guestReturn(ctx); }
void recordB(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { g_ran += 'B'; guestReturn(ctx); }
void recordC(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { g_ran += 'C'; guestReturn(ctx); }

// Records its stack, then runs a nested guest function from host code.
void outerHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The stack pointer is read before the nested call so that it shows the stack this invocation
    // was given on entry.
    g_seenSp = reg(*ctx, 29);
    EXPECT_TRUE(ps2_syscalls::rpcInvokeFunction(rdram, ctx, runtime, kHandlerB, 0, 0, 0, 0));
    guestReturn(ctx);
}
void innerHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_nestedSp = reg(*ctx, 29);
    guestReturn(ctx);
}

class SyscallDispatchTest : public KernelTest {
protected:
    // The counter is a file-level global and outlives a single test, so it is cleared here; tests
    // can then compare it with an exact count.
    void SetUp() override {
        KernelTest::SetUp();
        g_handlerRuns = 0;
    }
};

}  // namespace

TEST_F(SyscallDispatchTest, TableCoversOnlyItsNumbers) {
    struct Case {
        std::int32_t number;
        bool handled;
    };
    const Case cases[] = {
        {255, false},   // past the table's top
        {256, false},   // ditto
        {-256, false},  // below its bottom
        {3, false},     // inside, without an entry
        {117, false},   // ditto
        {116, true},    // SetSyscall
        {127, true},    // GetMemorySize
        {-255, true},   // iCancelAlarm, the lowest slot
        {254, true},    // CancelAlarm, the highest slot
    };
    for (const Case& c : cases) {
        R5900Context call;
        // The cast passes negative numbers as guest registers hold them: -255 becomes 0xFFFFFF01,
        // and dispatch has to take that as a negative number, not as a huge one past the top.
        EXPECT_EQ(dispatchNumericSyscall(static_cast<std::uint32_t>(c.number), rdram, &call, &runtime), c.handled)
            << "number " << c.number;
    }
}

// The core offers the encoded number, then v1, then v0 when it differs.
TEST_F(SyscallDispatchTest, CandidateOrderEncodedThenV1ThenV0) {
    runtime.registerFunction(kHandler, &recordA);
    runtime.registerFunction(kHandler + 0x10, &recordB);
    runtime.registerFunction(kHandler + 0x20, &recordC);
    // Each candidate position gets a number with its own handler, so the letter recorded tells
    // which position won. Number 0x03 gets none and has no table entry either, so it serves as the
    // candidate that names nothing.
    installOverride(rdram, &runtime, 0x0A, kHandler);
    installOverride(rdram, &runtime, 0x0B, kHandler + 0x10);
    installOverride(rdram, &runtime, 0x0C, kHandler + 0x20);
    struct Case {
        std::uint32_t encoded, v1, v0;
        char ran;
    };
    const Case cases[] = {
        {0x0A, 0x0B, 0x0C, 'A'},  // the encoded number wins
        {0, 0x0B, 0x0C, 'B'},     // then v1
        {0, 0x03, 0x0C, 'C'},     // v1 names nothing: v0
        {0x03, 0x03, 0x0C, 'C'},  // the encoded number names nothing either
    };
    for (const Case& c : cases) {
        g_ran.clear();
        // Both registers are loaded again each round because a handled call writes its result to
        // v0, which would otherwise become a candidate in the next case.
        setReg(ctx, 3, c.v1);
        setReg(ctx, 2, c.v0);
        testing::internal::CaptureStderr();
        runtime.handleSyscall(rdram, &ctx, c.encoded);
        const std::string err = testing::internal::GetCapturedStderr();
        // The capture has already ended here, so skipping does not leave stderr redirected for
        // later tests.
        if (err.find("PS2Runtime::handleSyscall is not built yet") != std::string::npos) {
            GTEST_SKIP() << "the system-call entry of the core is not built yet";
        }
        EXPECT_EQ(g_ran, std::string(1, c.ran)) << "encoded " << c.encoded << " v1 " << c.v1;
    }
}

TEST_F(SyscallDispatchTest, UnknownNumberReportsAndCountsAtItsCaps) {
    setReg(ctx, 2, 0);
    setReg(ctx, 3, 7);
    setReg(ctx, 4, 0x11);
    ctx.pc = 0x0012'3450;
    testing::internal::CaptureStderr();
    // With 0 encoded and 0 in v0, the 7 in v1 is the number the report must choose and count.
    ps2_syscalls::TODO(rdram, &ctx, &runtime, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Syscall TODO] encoded=0x0 v1=0x7 v0=0x0 a0=0x11 a1=0x0 a2=0x0 a3=0x0 pc=0x123450\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Warning: Unimplemented PS2 syscall called. PC=0x123450, RA=0x0, Encoded=0x0, v0=0x0, "
                       "v1=0x7, Chosen=0x7\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  Args: $a0=0x11, $a1=0x0, $a2=0x0, $a3=0x0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  -> Unknown syscallId=0x7 hits=1\n"), std::string::npos) << err;
    EXPECT_EQ(reg(ctx, 2), 0u);

    // Hits 2..4999 print no count line; the 5000th does.
    testing::internal::CaptureStderr();
    for (int i = 2; i <= 5000; ++i) {
        setReg(ctx, 2, 0);
        ps2_syscalls::TODO(rdram, &ctx, &runtime, 0);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "-> Unknown syscallId"), 1u);
    EXPECT_NE(err.find("  -> Unknown syscallId=0x7 hits=5000\n"), std::string::npos);
    // The loop makes calls 2 to 5000, which is 4999 calls, and each prints its report line; the
    // thinning applies to the count line alone.
    EXPECT_EQ(countOccurrences(err, "[Syscall TODO]"), 4999u);
}

TEST_F(SyscallDispatchTest, UnhandledExitEndsTheCallingThread) {
    setReg(ctx, 2, 0x55);
    testing::internal::CaptureStderr();
    // EXPECT_THROW catches the exception, so the test goes on to end the capture and to look at
    // the thread record, where the terminate flag must already be set.
    EXPECT_THROW(ps2_syscalls::TODO(rdram, &ctx, &runtime, 4), ThreadExitException);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  -> Syscall is Exit(), calling ExitThread stub.\n"), std::string::npos);
    // The Exit path leaves out the hit counter that unknown numbers go through.
    EXPECT_EQ(err.find("hits="), std::string::npos);
    EXPECT_EQ(reg(ctx, 2), 0x55u);  // untouched
    auto record = ps2_syscalls::lookupThreadInfo(1);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->terminate.load());
}

// A number's mirror word lies at 0x11F80 + 4 * number. For -67 that is 0x11F80 - 0x10C = 0x11E74.
// The cases sit on both sides of the range 0 to 0x80000: 112671 lands on 0x7FFFC, while 112672
// would land on 0x80000 and gets no word.
TEST_F(SyscallDispatchTest, SetSyscallMirrorsIntoGuestWords) {
    struct Case {
        std::int32_t number;
        bool mirrored;
        std::uint32_t address;
    };
    const Case cases[] = {
        {64, true, 0x12080},      // 0x11F80 + 0x100
        {-67, true, 0x11E74},     // negative numbers lie below the base
        {112671, true, 0x7FFFC},  // the last word that ends at 0x80000
        {-18400, true, 0x0},      // the first word at guest address 0
        {112672, false, 0},       // installed, no mirror word
        {-18401, false, 0},       // ditto, below address 0
    };
    for (const Case& c : cases) {
        // Handler addresses start at 0x400000 and so are never 0, which would erase the entry
        // instead of installing it. Number 64 gives 0x400100.
        const std::uint32_t handler = 0x0040'0000 + static_cast<std::uint32_t>(c.number & 0xFFFF) * 4;
        // Unsigned arithmetic wraps here: -18401 gives 0xFFFFFFFC, which the 0x2000000 bound keeps
        // out of the guest memory accesses. For 112672 the result is 0x80000, where a marker word
        // is planted to show that nothing gets written.
        const std::uint32_t outside = 0x11F80u + 4u * static_cast<std::uint32_t>(c.number);
        if (!c.mirrored && outside < 0x2000000) {
            writeWord(rdram, outside, 0xAAAA'AAAA);
        }
        R5900Context call;
        // A nonzero v0 beforehand makes the later check for 0 prove that the call stored its
        // result.
        setReg(call, 2, 0x99);
        setReg(call, 4, static_cast<std::uint32_t>(c.number));
        setReg(call, 5, handler);
        ASSERT_TRUE(dispatchNumericSyscall(116, rdram, &call, &runtime));
        EXPECT_EQ(reg(call, 2), 0u);
        {
            // The block releases the mutex before the next round dispatches again. Keys are the
            // unsigned form of the number, so -67 is found under 0xFFFFFFBD.
            std::lock_guard<std::mutex> lock(ps2_syscalls::g_syscall_override_mutex);
            EXPECT_EQ(ps2_syscalls::g_syscall_overrides.at(static_cast<std::uint32_t>(c.number)), handler);
        }
        if (c.mirrored) {
            EXPECT_EQ(readWord(rdram, c.address), handler) << "number " << c.number;
        } else if (outside < 0x2000000) {
            EXPECT_EQ(readWord(rdram, outside), 0xAAAA'AAAAu) << "number " << c.number;
        }
    }

    // Erasing removes the entry and zeroes the word.
    R5900Context erase;
    setReg(erase, 4, 64);
    setReg(erase, 5, 0);
    ASSERT_TRUE(dispatchNumericSyscall(116, rdram, &erase, &runtime));
    EXPECT_EQ(readWord(rdram, 0x12080), 0u);
    std::lock_guard<std::mutex> lock(ps2_syscalls::g_syscall_override_mutex);
    EXPECT_EQ(ps2_syscalls::g_syscall_overrides.count(64), 0u);
    EXPECT_EQ(ps2_syscalls::g_syscall_mirror_addrs.count(0x12080), 0u);
}

TEST_F(SyscallDispatchTest, RunStartSeedsProbeWordsAndRemirrors) {
    installOverride(rdram, &runtime, 64, 0x0040'0000);
    // Zeroing both words first means the values read later must come from the initialization.
    writeWord(rdram, 0x2F0, 0);
    writeWord(rdram, 0x2F8, 0);
    writeWord(rdram, 0x12080, 0x5555'5555);  // guest scribbled over the mirror
    writeWord(rdram, 0x12090, 0x6666'6666);  // a word never mirrored
    ps2_syscalls::initializeGuestKernelState(rdram);
    EXPECT_EQ(readWord(rdram, 0x2F0), 0x8001u);
    EXPECT_EQ(readWord(rdram, 0x2F8), 0x1F80u);
    EXPECT_EQ(readWord(rdram, 0x12080), 0x0040'0000u);
    // This word would belong to number 68, which has no handler. Its survival shows that a run
    // start touches the words it mirrored and does not sweep the whole table.
    EXPECT_EQ(readWord(rdram, 0x12090), 0x6666'6666u);

    // A stop forgets the handler; the next run start clears its word.
    ps2_syscalls::notifyRuntimeStop();
    // The stop itself leaves guest memory alone. The mirrored address therefore has to outlast the
    // handler entry, or the next run start could not find the word to clear.
    EXPECT_EQ(readWord(rdram, 0x12080), 0x0040'0000u);
    ps2_syscalls::initializeGuestKernelState(rdram);
    EXPECT_EQ(readWord(rdram, 0x12080), 0u);
    EXPECT_EQ(readWord(rdram, 0x2F0), 0x8001u);
    ps2_syscalls::initializeGuestKernelState(nullptr);  // harmless
}

TEST_F(SyscallDispatchTest, GuestHandlerRunsFirstAndLeavesCallerRegisters) {
    runtime.registerFunction(kHandler, &addingHandler);
    installOverride(rdram, &runtime, 127, kHandler);
    setReg(ctx, 4, 40);
    setReg(ctx, 5, 2);
    setReg(ctx, 8, 0x0808);
    setReg(ctx, 16, 0x1616);
    setReg(ctx, 31, 0x0010'0040);
    // Fills all 128 bits with distinct digits, so a save and restore that kept just the low half
    // of a register would fail the 16-byte comparison.
    ctx.r[9] = _mm_set_epi64x(0x1111'2222'3333'4444, 0x5555'6666'7777'8888);
    const R5900Context before = ctx;

    ASSERT_TRUE(dispatchNumericSyscall(127, rdram, &ctx, &runtime));
    EXPECT_EQ(g_handlerRuns, 1);
    EXPECT_EQ(reg(ctx, 2), 42u);
    for (int n = 0; n < 32; ++n) {
        // Register 2 is the one allowed to change: it carries the handler's result, 40 + 2 = 42.
        if (n == 2) {
            continue;
        }
        EXPECT_EQ(std::memcmp(&ctx.r[n], &before.r[n], 16), 0) << "register " << n;
    }
    EXPECT_EQ(ctx.pc, before.pc);
}

TEST_F(SyscallDispatchTest, ReentryOfItsOwnNumberReachesTheTable) {
    runtime.registerFunction(kHandler, &reenteringHandler);
    installOverride(rdram, &runtime, 127, kHandler);
    ctx.pc = 0x0010'0200;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dispatchNumericSyscall(127, rdram, &ctx, &runtime));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_handlerRuns, 1);
    // The pc and ra are those of the handler's context, not the 0x100200 set above; 0xfff000 is
    // the return address the invocation gave it.
    EXPECT_NE(err.find("[SyscallOverride:reentrant] syscall=0x7f handler=0x200000 pc=0x200000 ra=0xfff000\n"),
              std::string::npos)
        << err;
}

TEST_F(SyscallDispatchTest, HandlerWithoutTranslationFallsBackToTheTable) {
    installOverride(rdram, &runtime, 127, kNoFunction);
    ctx.pc = 0x0010'0300;
    setReg(ctx, 31, 0x0010'0400);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dispatchNumericSyscall(127, rdram, &ctx, &runtime));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SyscallOverride:fallback] syscall=0x7f handler=0x300000 pc=0x100300 ra=0x100400\n"),
              std::string::npos)
        << err;
    // With no function at the address nothing was started, so the fallback line stands alone and
    // shows the caller's own pc and ra.
    EXPECT_EQ(err.find("invoke-failed"), std::string::npos);
}

TEST_F(SyscallDispatchTest, RunawayHandlersStopAtTheirLimits) {
    struct Case {
        GuestFunction first;
        const char* expected;
    };
    // Ping and pong alternate, so after an even 32768 steps pc is back at 0x200000. The stuck
    // handler is given up on at step 8193, one past 8192, long before the total limit.
    const Case cases[] = {
        {&pingHandler, "[SyscallOverride:invoke-failed] func=0x200000 exitPc=0x200000 ra=0xfff000 steps=32768 "
                       "reason=step-limit\n"},
        {&stuckHandler, "[SyscallOverride:invoke-failed] func=0x200000 exitPc=0x200000 ra=0xfff000 steps=8193 "
                        "reason=same-pc-limit\n"},
    };
    runtime.registerFunction(kHandlerB, &pongHandler);
    for (const Case& c : cases) {
        // Registers a different function at the same address each round, so both cases share one
        // override address and the same expected func value.
        runtime.registerFunction(kHandler, c.first);
        installOverride(rdram, &runtime, 127, kHandler);
        testing::internal::CaptureStderr();
        // Still true after a failed handler, because the table's own entry for 127 answers the
        // call.
        EXPECT_TRUE(dispatchNumericSyscall(127, rdram, &ctx, &runtime));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_NE(err.find("[SyscallOverride:fallback] syscall=0x7f"), std::string::npos);
    }
}

TEST_F(SyscallDispatchTest, InvokeReasonNames) {
    using R = ps2_syscalls::RpcInvokeExitReason;
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(R::Returned), "returned");
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(R::NullPc), "null-pc");
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(R::MissingFunction), "missing-function");
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(R::StepLimit), "step-limit");
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(R::SamePcLimit), "same-pc-limit");
    // A value outside the named reasons must still yield a printable string.
    EXPECT_STREQ(ps2_syscalls::rpcInvokeExitReasonName(static_cast<R>(9)), "unknown");
}

// A guest function invoked from host code while another invocation runs on
// the same host thread must not be given the stack the outer one is using.
TEST_F(SyscallDispatchTest, NestedInvocationGetsItsOwnStack) {
    if (!heapAvailable()) {
        GTEST_SKIP() << "the guest heap is not built yet";
    }
    runtime.registerFunction(kHandler, &outerHandler);
    runtime.registerFunction(kHandlerB, &innerHandler);
    // A fresh host thread: its invocation stacks come from this runtime's heap.
    std::uint32_t firstOuter = 0;
    std::uint32_t laterOuter = 0;
    std::thread([&] {
        EXPECT_TRUE(ps2_syscalls::rpcInvokeFunction(rdram, &ctx, &runtime, kHandler, 0, 0, 0, 0));
        // Copied at once, since the second invocation overwrites the global. The join below makes
        // both copies visible to the main thread.
        firstOuter = g_seenSp;
        EXPECT_TRUE(ps2_syscalls::rpcInvokeFunction(rdram, &ctx, &runtime, kHandler, 0, 0, 0, 0));
        laterOuter = g_seenSp;
    }).join();
    ASSERT_NE(firstOuter, 0u);
    ASSERT_NE(g_nestedSp, 0u);
    // Subtracts the smaller from the larger because the values are unsigned and either stack may
    // lie higher in the heap.
    const std::uint32_t distance = firstOuter > g_nestedSp ? firstOuter - g_nestedSp : g_nestedSp - firstOuter;
    EXPECT_GE(distance, ps2_syscalls::kRpcStackSize);
    EXPECT_EQ(laterOuter, firstOuter);  // a later outer call reuses the first stack
}

TEST_F(SyscallDispatchTest, InvocationRefusesWhatCannotRun) {
    // The 77 shows that a refused invocation leaves the caller's result variable unwritten.
    std::uint32_t result = 77;
    EXPECT_FALSE(ps2_syscalls::rpcInvokeFunction(rdram, &ctx, &runtime, 0, 0, 0, 0, 0, &result));
    EXPECT_FALSE(ps2_syscalls::rpcInvokeFunction(rdram, &ctx, &runtime, kNoFunction, 0, 0, 0, 0, &result));
    EXPECT_FALSE(ps2_syscalls::rpcInvokeFunction(rdram, nullptr, &runtime, kHandler, 0, 0, 0, 0, &result));
    EXPECT_EQ(result, 77u);
}

TEST_F(SyscallDispatchTest, SetRegU32SignExtendsAndKeepsTheUpperHalf) {
    // The first argument is the upper half. The value written next has bit 31 set, so the lower
    // half must become 0xFFFFFFFF80000001 while the upper half stays.
    ctx.r[5] = _mm_set_epi64x(0x0123'4567'89AB'CDEF, 0);
    ps2_syscalls::setRegU32(&ctx, 5, 0x8000'0001);
    std::uint64_t lanes[2];
    std::memcpy(lanes, &ctx.r[5], 16);
    EXPECT_EQ(lanes[0], 0xFFFF'FFFF'8000'0001ull);
    EXPECT_EQ(lanes[1], 0x0123'4567'89AB'CDEFull);
    const R5900Context before = ctx;
    // Register 0 reads as zero on this processor, 32 and -1 lie outside the register file, and the
    // last call has no context; each write must be dropped without touching a neighbouring field.
    ps2_syscalls::setRegU32(&ctx, 0, 1);
    ps2_syscalls::setRegU32(&ctx, 32, 1);
    ps2_syscalls::setRegU32(&ctx, -1, 1);
    ps2_syscalls::setRegU32(nullptr, 3, 1);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
}
