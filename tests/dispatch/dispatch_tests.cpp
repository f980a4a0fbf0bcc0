// The function table, the dispatch history, the default function's recovery
// and the dispatch loop. Every case runs on a fresh host thread, so its
// thread-local history and recovery counters start empty.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_history.h"
#include "ps2_runtime.h"
#include "ps2_syscalls.h"

namespace {

using vantorra::dispatch::ipuCompletionPending;

// Joins before returning, so the body may capture locals by reference and its results can be read
// afterwards. A failed ASSERT in the body leaves only the body; the calling test goes on.
void onFreshThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

// Standard error of the body, split into lines.
std::vector<std::string> stderrLinesOf(const std::function<void()>& body) {
    // The capture takes the whole process's standard error, and only one can be active at a time,
    // so a body must not call this helper again.
    testing::internal::CaptureStderr();
    body();
    std::istringstream text(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test that does not scan the rest.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// Stores the value as a 32-bit result sits in a 128-bit register: sign-extended to 64 bits, with
// the upper half zero. For example 0x80000000 becomes 0xFFFFFFFF80000000 in the lower half.
void setReg(R5900Context& ctx, int index, std::uint32_t value) {
    ctx.r[index] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// The address is used directly as an offset into RDRAM without masking, so it must lie inside it.
void store32(PS2Runtime& runtime, std::uint32_t address, std::uint32_t value) {
    std::memcpy(runtime.memory().getRDRAM() + address, &value, 4);
}

// Test functions only record that they ran; the dispatch-loop cases steer
// them through these.
struct Probe {
    // The pc at the entry of each recording function, in call order.
    std::vector<std::uint32_t> calls;
    // Filled by the dispatch hook in one test and by the completion handlers in another;
    // hookDepths grows in step with it.
    std::vector<std::uint32_t> hookPcs;
    std::vector<std::uint32_t> hookDepths;
    std::uint32_t nextPc = 0;
};
// Global because guest functions are plain function pointers and cannot carry state of their own.
// SetUp resets it for each test.
Probe g_probe;

// Must be given a nextPc first: the value left by the reset is 0, which would end the loop.
void recordAndJump(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_probe.calls.push_back(ctx->pc);
    ctx->pc = g_probe.nextPc;
}
// A pc of 0 is what makes the dispatch loop return.
void recordAndEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_probe.calls.push_back(ctx->pc);
    ctx->pc = 0;
}
// Leaves pc alone, so it would not end a loop. The tests use it only to make an address count as
// registered.
void otherFunction(std::uint8_t*, R5900Context*, PS2Runtime*) {}
// A completion handler: records its entry and the lock depth it runs at.
void recordHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    g_probe.hookPcs.push_back(ctx->pc);
    g_probe.hookDepths.push_back(runtime->guestExecutionDepth());
    // Returns through register 31, as a guest function does, so that whoever called the handler
    // gets control back.
    ctx->pc = getRegU32(ctx, 31);
}

class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        // The two pointers below are borrowed from this runtime. The context belongs to the
        // runtime and not to a thread, so registers set on one fresh thread are still set on the
        // next one in the same test.
        ASSERT_TRUE(runtime.initialize("dispatch tests", true));
        ctx = &runtime.mainContext();
        rdram = runtime.memory().getRDRAM();
        g_probe = Probe{};
    }

    // Calls the default function for a bad pc on the current thread.
    std::vector<std::string> callDefault(std::uint32_t pc) {
        ctx->pc = pc;
        // Calls the function directly and not through lookupFunction, so the bad pc does not enter
        // the history and no "not found" warning is printed. That is why the reports below can
        // show an empty trace.
        return stderrLinesOf([&] { PS2Runtime::defaultFunction()(rdram, ctx, &runtime); });
    }

    PS2Runtime runtime;
    R5900Context* ctx = nullptr;
    std::uint8_t* rdram = nullptr;
};

// ---- table and lookup -------------------------------------------------------

TEST_F(DispatchTest, RegisteredFunctionIsFoundAndReplaced) {
    runtime.registerFunction(0x100000, &recordAndEnd);
    EXPECT_TRUE(runtime.hasFunction(0x100000));
    EXPECT_FALSE(runtime.hasFunction(0x100004));
    EXPECT_EQ(runtime.lookupFunction(0x100000), &recordAndEnd);
    runtime.registerFunction(0x100000, &otherFunction);
    EXPECT_EQ(runtime.lookupFunction(0x100000), &otherFunction);
    // The second registration replaced the entry and did not add one.
    EXPECT_EQ(runtime.functionCount(), 1u);
}

// A null function must not become a null lookup result.
TEST_F(DispatchTest, NullRegistrationIsNotStored) {
    runtime.registerFunction(0x100000, nullptr);
    EXPECT_FALSE(runtime.hasFunction(0x100000));
    // The lookup warns about the missing address; capturing the output here only keeps it out of
    // the test log.
    stderrLinesOf([&] { EXPECT_EQ(runtime.lookupFunction(0x100000), PS2Runtime::defaultFunction()); });
}

TEST_F(DispatchTest, TableHoldsManyEntriesAcrossGrowth) {
    // Word-aligned addresses, including ones sharing low bits and the
    // extremes of the address space.
    std::vector<std::uint32_t> addresses;
    // Steps of 12 bytes give word-aligned addresses from 0x100000 to 0x1B27D0, so the three added
    // below are not repeats and the count can be compared with the list's length.
    for (std::uint32_t i = 0; i < 60925; ++i) {
        addresses.push_back(0x100000 + i * 12);
    }
    // Zero has to work as an ordinary key, so the table may not confuse it with an empty place.
    addresses.push_back(0);
    addresses.push_back(0xFFFF'FFFCu);
    addresses.push_back(0x8000'0000u);
    for (std::uint32_t address : addresses) {
        runtime.registerFunction(address, &otherFunction);
    }
    EXPECT_EQ(runtime.functionCount(), addresses.size());
    for (std::uint32_t address : addresses) {
        ASSERT_TRUE(runtime.hasFunction(address)) << std::hex << address;
        // All the keys are multiples of 4, so address + 2 is absent for each of them. Even
        // 0xFFFFFFFC + 2 does not wrap.
        ASSERT_FALSE(runtime.hasFunction(address + 2)) << std::hex << address;
    }
}

TEST_F(DispatchTest, UnknownAddressWarnsAndGivesTheDefaultFunction) {
    onFreshThread([&] {
        GuestFunction found = nullptr;
        const auto lines = stderrLinesOf([&] { found = runtime.lookupFunction(0x123450); });
        EXPECT_EQ(found, PS2Runtime::defaultFunction());
        EXPECT_EQ(lines, (std::vector<std::string>{"Warning: Function at address 0x123450 not found"}));
    });
}

TEST_F(DispatchTest, HistoryFormatsEmptyPartialAndWrapped) {
    runtime.registerFunction(0x100000, &otherFunction);
    onFreshThread([&] {
        EXPECT_EQ(formatDispatchHistory(), "(empty)");
        runtime.lookupFunction(0x100000);
        EXPECT_EQ(formatDispatchHistory(), "0x100000");
        // An address that is not found enters the history too, as the next check shows.
        stderrLinesOf([&] { runtime.lookupFunction(0xabc); });
        EXPECT_EQ(formatDispatchHistory(), "0x100000 -> 0xabc");
    });
    onFreshThread([&] {
        stderrLinesOf([&] {
            // The history keeps 64 entries. After 70 lookups the first six are gone and 7 to 70
            // remain, oldest first.
            for (std::uint32_t i = 1; i <= 70; ++i) {
                runtime.lookupFunction(i);
            }
        });
        std::string expected;
        for (std::uint32_t i = 7; i <= 70; ++i) {
            expected += (i == 7 ? "" : " -> ") + vantorra::hex(i);
        }
        EXPECT_EQ(formatDispatchHistory(), expected);
    });
}

// ---- default function ---------------------------------------------------------

TEST_F(DispatchTest, RegisteredReturnAddressIsTakenWithoutScanning) {
    runtime.registerFunction(0x200000, &otherFunction);
    runtime.registerFunction(0x300000, &otherFunction);
    onFreshThread([&] {
        setReg(*ctx, 31, 0x200000);
        setReg(*ctx, 29, 0x1000);
        store32(runtime, 0x1000, 0x300000);  // would win a stack scan
        const auto lines = callDefault(0x123450);
        EXPECT_EQ(ctx->pc, 0x200000u);
        EXPECT_FALSE(runtime.isStopRequested());
        ASSERT_EQ(lines.size(), 2u);
        // Compared as a prefix, since the stack dump goes on after these two words. The next check
        // looks for the word at +3c, the sixteenth from the stack pointer.
        EXPECT_EQ(lines[0].rfind("[dispatch:first-bad-pc] bad=0x123450 ra=0x200000 sp=0x1000 gp=0x0 v0=0x0 "
                                 "v1=0x0 a0=0x0 a1=0x0 trace=(empty) [stack] +0=0x300000 +4=0x0",
                                 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find(" +3c=0x0"), std::string::npos);
        // The fallback equals ra: the registered return address was taken although the stack also
        // held a registered address.
        EXPECT_EQ(lines[1], "[dispatch:recover-pc] bad=0x123450 ra=0x200000 fallback=0x200000 sp=0x1000");
    });
}

// The first pass reads 64-bit slots, so a value at sp+8 beats one at sp+4.
TEST_F(DispatchTest, StackScanPrefersEightByteSlots) {
    runtime.registerFunction(0x200000, &otherFunction);
    runtime.registerFunction(0x300000, &otherFunction);
    runtime.registerFunction(0x80000, &otherFunction);
    onFreshThread([&] {
        // This return address is not registered, so recovery has to go on to the stack.
        setReg(*ctx, 31, 0x999990);
        setReg(*ctx, 29, 0x2000);
        store32(runtime, 0x2000, 0x80000);  // registered but below 0x100000
        store32(runtime, 0x2004, 0x200000);
        store32(runtime, 0x2008, 0x300000);
        // The first pass sees 0x80000 at +0, which is registered but too low, and then 0x300000 at
        // +8, which it takes. The value at +4 would be reached only by the second pass.
        callDefault(0x123450);
        EXPECT_EQ(ctx->pc, 0x300000u);
    });
}

TEST_F(DispatchTest, StackScanSecondPassFindsOddWords) {
    runtime.registerFunction(0x200000, &otherFunction);
    onFreshThread([&] {
        setReg(*ctx, 29, 0x2000);
        // 0x1FC is a multiple of 4 but not of 8, so only the pass over single words can find it.
        // The word ends 512 bytes above the stack pointer, so the scan has to reach at least that
        // far.
        store32(runtime, 0x2000 + 0x1FC, 0x200000);
        callDefault(0x123450);
        EXPECT_EQ(ctx->pc, 0x200000u);
    });
}

TEST_F(DispatchTest, HistoryScanTakesTheSecondMostRecentRegisteredAddress) {
    // The last of these is registered but lies below 0x100000, so it must not count as a candidate
    // in the history either.
    for (std::uint32_t a : {0x100000u, 0x200000u, 0x300000u, 0x80000u}) {
        runtime.registerFunction(a, &otherFunction);
    }
    onFreshThread([&] {
        setReg(*ctx, 29, 0x4000);  // the stack holds nothing registered
        for (std::uint32_t a : {0x100000u, 0x200000u, 0x300000u, 0x80000u}) {
            runtime.lookupFunction(a);
        }
        stderrLinesOf([&] { runtime.lookupFunction(0x123450); });
        callDefault(0x123450);
        // Going back from the newest entry, 0x123450 is unknown and 0x80000 too low. 0x300000 is
        // then the most recent candidate and 0x200000 the second, which is taken.
        EXPECT_EQ(ctx->pc, 0x200000u);
    });
    onFreshThread([&] {
        // With a single candidate in the history there is no second one, and that candidate is
        // used.
        runtime.lookupFunction(0x300000);
        callDefault(0x123450);
        EXPECT_EQ(ctx->pc, 0x300000u);
    });
}

TEST_F(DispatchTest, NoCandidateGivesTheFatalReportAndStops) {
    onFreshThread([&] {
        // Neither the return address, the stack nor the empty history offers a registered address,
        // so every source of a repair fails.
        setReg(*ctx, 31, 0x40);
        setReg(*ctx, 29, 0x5000);
        setReg(*ctx, 28, 0x6000);
        setReg(*ctx, 4, 0x7);
        const auto lines = callDefault(0x123450);
        // A failed recovery leaves pc at the bad address.
        EXPECT_EQ(ctx->pc, 0x123450u);
        EXPECT_TRUE(runtime.isStopRequested());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("[dispatch:first-bad-pc] bad=0x123450", 0), 0u);
        EXPECT_EQ(lines[1].rfind("Error: Called unimplemented function at address 0x123450 ra=0x40 sp=0x5000 "
                                 "gp=0x6000 a0=0x7 hostTid=",
                                 0),
                  0u)
            << lines[1];
        EXPECT_NE(lines[1].find(" pcTrace=(empty)"), std::string::npos);
    });
}

// Without a context there is nothing to repair, so neither the first-bad-pc line nor a recovery
// line appears, and the report shows the registers as zero.
TEST_F(DispatchTest, NullContextGoesStraightToTheFatalReport) {
    const auto lines =
        stderrLinesOf([&] { PS2Runtime::defaultFunction()(rdram, nullptr, &runtime); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error: Called unimplemented function at address 0x0 ra=0x0 sp=0x0", 0), 0u);
    EXPECT_TRUE(runtime.isStopRequested());
    // With all three arguments null the call only has to return; there is no runtime to stop and
    // no result to check.
    stderrLinesOf([&] { PS2Runtime::defaultFunction()(nullptr, nullptr, nullptr); });
}

// Recovery lines stop after 256 repairs; repairs themselves stop after 8192.
TEST_F(DispatchTest, RecoveryIsCappedPerThread) {
    runtime.registerFunction(0x200000, &otherFunction);
    onFreshThread([&] {
        setReg(*ctx, 31, 0x200000);
        std::vector<std::string> lines = stderrLinesOf([&] {
            for (int i = 0; i < 8192; ++i) {
                // Must be set again in each round, because the repair before it replaced pc with
                // 0x200000.
                ctx->pc = 0x123450;
                PS2Runtime::defaultFunction()(rdram, ctx, &runtime);
                ASSERT_EQ(ctx->pc, 0x200000u);
            }
        });
        EXPECT_EQ(linesStartingWith(lines, "[dispatch:first-bad-pc]").size(), 1u);
        // The first 256 of the 8192 repairs are logged; the other 7936 still happen, but silently.
        EXPECT_EQ(linesStartingWith(lines, "[dispatch:recover-pc]").size(), 256u);
        EXPECT_FALSE(runtime.isStopRequested());

        // Repair number 8193 is refused although ra still holds a good address. The first-bad-pc
        // line was already given on this thread, so the fatal report is the only output.
        lines = callDefault(0x123450);
        EXPECT_EQ(ctx->pc, 0x123450u);
        EXPECT_TRUE(runtime.isStopRequested());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Error: Called unimplemented function", 0), 0u);
    });
}

// Reaching the default function with a registered pc resets the thread's
// repair budget (and reports), so a later bad pc is repaired and logged anew.
TEST_F(DispatchTest, KnownPcResetsTheRecoveryState) {
    runtime.registerFunction(0x200000, &otherFunction);
    onFreshThread([&] {
        setReg(*ctx, 31, 0x200000);
        callDefault(0x123450);
        // 0x200000 is registered, so this is not a bad pc to repair: the function reports the
        // error and stops the runtime. The same call clears the thread's recovery state.
        auto lines = callDefault(0x200000);
        EXPECT_TRUE(runtime.isStopRequested());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Error: Called unimplemented function at address 0x200000", 0), 0u);
        // The stop request is still set here, but it does not keep the default function from
        // repairing. The first-bad-pc line showing up again proves the reset.
        lines = callDefault(0x123450);
        EXPECT_EQ(linesStartingWith(lines, "[dispatch:first-bad-pc]").size(), 1u);
        EXPECT_EQ(ctx->pc, 0x200000u);
    });
}

// ---- dispatch loop --------------------------------------------------------------

TEST_F(DispatchTest, LoopRunsUntilPcZeroAndReportsIt) {
    runtime.registerFunction(0x100000, &recordAndJump);
    runtime.registerFunction(0x100100, &recordAndEnd);
    g_probe.nextPc = 0x100100;
    onFreshThread([&] {
        ctx->pc = 0x100000;
        setReg(*ctx, 31, 0x100abc);
        setReg(*ctx, 29, 0x1ff0000);
        setReg(*ctx, 28, 0x3000);
        const auto lines = stderrLinesOf([&] { runtime.dispatchLoop(rdram, ctx); });
        EXPECT_EQ(g_probe.calls, (std::vector<std::uint32_t>{0x100000, 0x100100}));
        // "from" names the function that set pc to 0, not the zero itself, and the trace ends with
        // that same address.
        EXPECT_EQ(linesStartingWith(lines, "[dispatch:pc-zero]"),
                  (std::vector<std::string>{"[dispatch:pc-zero] from=0x100100 fromRa=0x100abc ra=0x100abc "
                                            "sp=0x1ff0000 gp=0x3000 trace=0x100000 -> 0x100100"}));
        // The samples are taken at a dispatch, so they keep the last pc that was dispatched and do
        // not become 0.
        EXPECT_EQ(runtime.sampledPc().load(), 0x100100u);
        EXPECT_EQ(runtime.sampledSp().load(), 0x1ff0000u);
        // The depth is counted per thread, so it has to be read on the thread that ran the loop.
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    });
}

TEST_F(DispatchTest, HookRunsUnderTheLockWithThePc) {
    runtime.registerFunction(0x100000, &recordAndEnd);
    runtime.setDispatchHook([this](std::uint32_t pc) {
        g_probe.hookPcs.push_back(pc);
        g_probe.hookDepths.push_back(runtime.guestExecutionDepth());
    });
    onFreshThread([&] {
        ctx->pc = 0x100000;
        stderrLinesOf([&] { runtime.dispatchLoop(rdram, ctx); });
        EXPECT_EQ(g_probe.hookPcs, (std::vector<std::uint32_t>{0x100000}));
        // Exactly one level: the loop's own, already taken when the hook runs.
        EXPECT_EQ(g_probe.hookDepths, (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(g_probe.calls.size(), 1u);
    });
}

// The stop is noticed between the hook and the call. pc still names the function that was not run,
// and the lock is given back on this way out too.
TEST_F(DispatchTest, StopRequestedInTheHookPreventsTheCall) {
    runtime.registerFunction(0x100000, &recordAndEnd);
    runtime.setDispatchHook([this](std::uint32_t) { runtime.requestStop(); });
    onFreshThread([&] {
        ctx->pc = 0x100000;
        runtime.dispatchLoop(rdram, ctx);
        EXPECT_TRUE(g_probe.calls.empty());
        EXPECT_EQ(ctx->pc, 0x100000u);
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    });
}

TEST_F(DispatchTest, StoppedRuntimeDispatchesNothing) {
    runtime.registerFunction(0x100000, &recordAndEnd);
    runtime.requestStop();
    ctx->pc = 0x100000;
    runtime.dispatchLoop(rdram, ctx);
    EXPECT_TRUE(g_probe.calls.empty());
}

// The hook throws while the loop holds the lock. If that level were not given back, other threads
// asking for the lock would wait without end.
TEST_F(DispatchTest, ExceptionLeavesTheLoopWithTheLockReleased) {
    runtime.registerFunction(0x100000, &recordAndEnd);
    runtime.setDispatchHook([](std::uint32_t) { throw std::runtime_error("hook failed"); });
    onFreshThread([&] {
        ctx->pc = 0x100000;
        EXPECT_THROW(runtime.dispatchLoop(rdram, ctx), std::runtime_error);
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    });
}

// An address without a translation is repaired by the default function and
// the loop goes on at the candidate.
TEST_F(DispatchTest, LoopContinuesAtTheRecoveredPc) {
    runtime.registerFunction(0x100000, &recordAndJump);
    runtime.registerFunction(0x100200, &recordAndEnd);
    g_probe.nextPc = 0x100104;  // not registered
    onFreshThread([&] {
        ctx->pc = 0x100000;
        setReg(*ctx, 31, 0x100200);
        const auto lines = stderrLinesOf([&] { runtime.dispatchLoop(rdram, ctx); });
        // The first function jumps to 0x100104, the lookup gives the default function, and that
        // sets pc to ra. The loop then dispatches 0x100200 as usual, and the repair itself leaves
        // no entry in calls.
        EXPECT_EQ(g_probe.calls, (std::vector<std::uint32_t>{0x100000, 0x100200}));
        EXPECT_EQ(linesStartingWith(lines, "Warning: Function at address 0x100104 not found").size(), 1u);
        EXPECT_EQ(linesStartingWith(lines, "[dispatch:recover-pc] bad=0x100104").size(), 1u);
    });
}

// Channels 3 and 4 count only when both their status and mask bits are set.
TEST(IpuCompletion, PendingNeedsStatusAndMask) {
    struct Case {
        std::uint32_t dstat;
        std::uint32_t pending;
    };
    // The status bits are the low half and the mask bits the same positions 16 higher; only 0x08
    // and 0x10 can come out. For 0x00180008 the status is 0x08 and the mask 0x18, so 0x08 is
    // pending.
    const Case cases[] = {
        {0x0000'0000, 0x00},
        {0x0000'0008, 0x00},  // channel 3 done but masked
        {0x0008'0000, 0x00},  // mask alone
        {0x0008'0008, 0x08},
        {0x0010'0010, 0x10},
        {0x0018'0018, 0x18},
        {0x0018'0008, 0x08},
        {0x03FF'03FF, 0x18},  // other channels never count
        {0x0004'0004, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipuCompletionPending(c.dstat), c.pending) << std::hex << c.dstat;
    }
}

// The loop reads D_STAT after the function, writes the pending bits back
// (which clears them) and runs the guest's completion handlers of channel 3
// only: channel 4 is unmasked but has not finished. Needs the register file
// to consult its hooks.
TEST_F(DispatchTest, LoopServesPendingIpuChannelsAfterTheCall) {
    // Both channels are unmasked in the upper half, but only channel 3 has its status bit set in
    // the lower half.
    std::uint32_t dstat = 0x0018'0008;
    std::vector<std::uint32_t> writes;
    runtime.memory().setEeMmioHooks(
        [&](std::uint32_t address, std::uint32_t) -> std::optional<std::uint32_t> {
            if (address == 0x1000'E010) {
                return dstat;
            }
            return std::nullopt;
        },
        [&](std::uint32_t address, std::uint32_t value) {
            if (address != 0x1000'E010) {
                return false;
            }
            writes.push_back(value);
            // Models the register's write-one-to-clear status: writing 0x08 turns 0x00180008 into
            // 0x00180000. The upper half is left as it is.
            dstat &= ~(value & 0x3FF);
            return true;
        });
    bool hooked = false;
    // Reads the register once to learn whether the read hook is consulted. Without it the loop
    // would not see this dstat, and the checks below would mean nothing.
    stderrLinesOf([&] { hooked = runtime.memory().readIORegister(0x1000'E010) == dstat; });
    if (!hooked) {
        GTEST_SKIP() << "the I/O register file does not consult its hooks yet";
    }

    // Completion handlers for both IPU channels, registered through the
    // kernel call the guest uses (a0 channel, a1 handler, a2 position, a3 arg).
    runtime.registerFunction(0x100000, &recordAndEnd);
    runtime.registerFunction(0x100800, &recordHandler);
    runtime.registerFunction(0x100900, &recordHandler);
    // A context of its own for the kernel calls, so their arguments and results do not disturb the
    // main context that the loop runs with.
    R5900Context call{};
    std::vector<std::int32_t> ids;
    for (const auto& [channel, handler] : {std::pair{3u, 0x100800u}, std::pair{4u, 0x100900u}}) {
        setReg(call, 4, channel);
        setReg(call, 5, handler);
        setReg(call, 6, 0);
        setReg(call, 7, 0);
        setReg(call, 29, 0x1F0'0000);
        ps2_syscalls::AddDmacHandler(rdram, &call, &runtime);
        // Register 2 holds the call's result, the handler's id, which is needed to remove it
        // again.
        ids.push_back(static_cast<std::int32_t>(getRegU32(&call, 2)));
    }
    onFreshThread([&] {
        ctx->pc = 0x100000;
        stderrLinesOf([&] { runtime.dispatchLoop(rdram, ctx); });
    });
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The ids were stored in registration order, so index 0 belongs to channel 3 and index 1
        // to channel 4.
        setReg(call, 4, 3 + static_cast<std::uint32_t>(i));
        setReg(call, 5, static_cast<std::uint32_t>(ids[i]));
        // Removal comes before the checks, so a failing ASSERT below cannot leave the handlers
        // registered.
        ps2_syscalls::RemoveDmacHandler(rdram, &call, &runtime);
    }

    // One write, holding only the pending bit: channel 4's bit must not be written, since it was
    // not pending.
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{0x08}));
    EXPECT_EQ(dstat, 0x0018'0000u);
    EXPECT_EQ(g_probe.calls, (std::vector<std::uint32_t>{0x100000}));
    // No dispatch hook is set in this test, so the entry comes from a completion handler. It is
    // there although the only dispatched function had already set pc to 0: the check after the
    // call still ran.
    ASSERT_EQ(g_probe.hookPcs, (std::vector<std::uint32_t>{0x100800}));
    // At least one level and not exactly one, since running a handler may take the lock again on
    // top of the loop's level.
    EXPECT_GE(g_probe.hookDepths.at(0), 1u);
}

}  // namespace
