// The unimplemented-call reporter: per-name counts, the exact lines, and one
// suppression notice however many threads race on a name.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ps2_stubs.h"

namespace {

// Counts live for the whole process, so every test uses names of its own.
struct CallResult {
    bool threw = false;
    std::string message;
    std::string err;
};

// Runs one call with stderr captured and turns either outcome, return or throw, into a value the
// tests can compare. Capture is process-wide and gtest allows one at a time, so this helper can't
// be used from several threads at once.
CallResult report(const char* name, R5900Context& ctx) {
    CallResult result;
    testing::internal::CaptureStderr();
    try {
        ps2_stubs::TODO_NAMED(name, nullptr, &ctx, nullptr);
    } catch (const std::runtime_error& e) {
        result.threw = true;
        result.message = e.what();
    }
    // Sits after the catch, so the capture ends on the throwing path as well as the returning one.
    // The next report() could not start a capture otherwise.
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// Fills the upper 64 bits with a 0x5555 marker, so a later check that a register's upper half is
// zero proves that the call cleared it.
void setReg(R5900Context& ctx, int n, std::uint64_t value) { ctx.r[n] = _mm_set_epi64x(0x5555, static_cast<long long>(value)); }

std::uint64_t regLow64(const R5900Context& ctx, int n) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(ctx.r[n])); }

TEST(UnimplementedReporter, WarnsAndThrowsEightTimesThenAnnouncesOnceThenAnswersMinusOne) {
    R5900Context ctx{};
    ctx.pc = 0x0010'0000;
    setReg(ctx, 31, 0x0012'34A0);
    setReg(ctx, 2, 0xFFFF'FFFF'0000'0ABCull);  // only the low word is shown
    setReg(ctx, 4, 0);
    setReg(ctx, 5, 0xDEAD'BEEF);
    setReg(ctx, 6, 7);
    // Bit 31 is set here to show that arguments print as unsigned 32-bit words: 0x80000000, with
    // no sign extension.
    setReg(ctx, 7, 0x8000'0000);
    const std::string lines =
        "Warning: Unimplemented PS2 stub called. name=sceTestA PC=0x100000, RA=0x1234a0, Stub# guess (from $v0)=0xabc\n"
        "  Args: $a0=0x0, $a1=0xdeadbeef, $a2=0x7, $a3=0x80000000\n";
    for (int call = 1; call <= 8; ++call) {
        const CallResult r = report("sceTestA", ctx);
        ASSERT_TRUE(r.threw) << "call " << call;
        EXPECT_EQ(r.message, "Unimplemented PS2 stub called: sceTestA");
        EXPECT_EQ(r.err, lines) << "call " << call;
        // v0 also feeds the "Stub# guess" text, so if a throwing call changed it, the next round
        // would no longer print 0xabc.
        EXPECT_EQ(regLow64(ctx, 2), 0xFFFF'FFFF'0000'0ABCull) << "v0 is left alone while throwing";
    }
    const CallResult ninth = report("sceTestA", ctx);
    EXPECT_FALSE(ninth.threw);
    // Exact equality also proves that the ninth call prints the notice in place of the two warning
    // lines, not after them.
    EXPECT_EQ(ninth.err, "Warning: Further calls to PS2 stub 'sceTestA' are suppressed after 8 warnings\n");
    EXPECT_EQ(regLow64(ctx, 2), ~0ull);
    EXPECT_EQ(_mm_extract_epi64(ctx.r[2], 1), 0) << "the upper half of v0 is cleared";
    for (int call = 10; call <= 12; ++call) {
        // Overwrites the -1 left by the previous call, so the check below passes only if this call
        // writes v0 again.
        setReg(ctx, 2, 5);
        const CallResult r = report("sceTestA", ctx);
        EXPECT_FALSE(r.threw);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(regLow64(ctx, 2), ~0ull);
    }
}

TEST(UnimplementedReporter, NamesCountApartAndSameNamesShareOneCount) {
    R5900Context ctx{};
    // Two handlers passing "sceTestB" share a count; "sceTestC" has its own.
    const std::string b1 = "sceTestB";
    // Equal text in a second string object, hence at another address. A count keyed on the pointer
    // would reach only 4 for each string and the ninth call would still throw.
    const std::string b2 = "sceTestB";
    // Four rounds of two calls use up all eight warnings of the shared count.
    for (int call = 0; call < 4; ++call) {
        EXPECT_TRUE(report(b1.c_str(), ctx).threw);
        EXPECT_TRUE(report(b2.c_str(), ctx).threw);
    }
    EXPECT_TRUE(report("sceTestC", ctx).threw) << "a fresh name starts at its own first call";
    const CallResult ninthB = report(b2.c_str(), ctx);
    EXPECT_FALSE(ninthB.threw);
    EXPECT_NE(ninthB.err.find("'sceTestB' are suppressed"), std::string::npos);
    // The second call for this name still throws, although the other name is already suppressed.
    EXPECT_TRUE(report("sceTestC", ctx).threw);
}

// A null name and TODO both report as "unknown", on one count. This is the
// only test that uses "unknown".
TEST(UnimplementedReporter, NullNameAndTodoShareUnknown) {
    R5900Context ctx{};
    int thrown = 0;
    std::string err;
    // Ten calls split five and five between the two entry points. Separate counts would never
    // reach eight, so all ten would throw; one shared count gives eight throws, one notice and one
    // silent call.
    for (int call = 0; call < 10; ++call) {
        testing::internal::CaptureStderr();
        try {
            if (call % 2 == 0) {
                ps2_stubs::TODO(nullptr, &ctx, nullptr);
            } else {
                ps2_stubs::TODO_NAMED(nullptr, nullptr, &ctx, nullptr);
            }
        } catch (const std::runtime_error& e) {
            ++thrown;
            EXPECT_STREQ(e.what(), "Unimplemented PS2 stub called: unknown");
        }
        err += testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(thrown, 8);
    EXPECT_NE(err.find("name=unknown PC=0x0, RA=0x0"), std::string::npos);
    EXPECT_NE(err.find("Warning: Further calls to PS2 stub 'unknown' are suppressed after 8 warnings\n"), std::string::npos);
}

// Eight threads call one name many times at once: exactly eight calls throw,
// exactly one prints the notice, every other call answers -1.
TEST(UnimplementedReporter, EightThreadsOnOneNameGiveOneSuppressionLine) {
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 16;
    std::atomic<int> thrown{0};
    std::atomic<int> quiet{0};
    // Holds the threads at a spin loop until all have been created, so that their calls overlap
    // instead of running one thread after another.
    std::atomic<bool> go{false};
    // One capture spans the whole race: it starts before any thread exists and is read only after
    // every join.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // A context per thread keeps the -1 answers in v0 from racing with each other.
            R5900Context ctx{};
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int call = 0; call < kCallsEach; ++call) {
                try {
                    ps2_stubs::TODO_NAMED("sceTestRace", nullptr, &ctx, nullptr);
                    if (regLow64(ctx, 2) == ~0ull) {
                        ++quiet;
                    }
                } catch (const std::runtime_error&) {
                    ++thrown;
                }
            }
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown.load(), 8);
    // 8 threads times 16 calls is 128, less the 8 that throw, leaves 120 quiet answers.
    EXPECT_EQ(quiet.load(), kThreads * kCallsEach - 8);
    std::size_t notices = 0;
    std::size_t warnings = 0;
    std::size_t argLines = 0;
    // Each pass searches from the last match; the ++at steps past its first character, so the same
    // match isn't counted twice.
    for (std::size_t at = 0; (at = err.find("suppressed after 8 warnings\n", at)) != std::string::npos; ++at) {
        ++notices;
    }
    for (std::size_t at = 0; (at = err.find("Warning: Unimplemented PS2 stub called. name=sceTestRace PC=", at)) != std::string::npos; ++at) {
        ++warnings;
    }
    // The pattern runs across the line break, so output from another thread between the two lines
    // would lose a match. v0 still reads 0 in every warning: a thread's context gets -1 only after
    // the eight throws are used up.
    for (std::size_t at = 0; (at = err.find("Stub# guess (from $v0)=0x0\n  Args: $a0=0x0", at)) != std::string::npos; ++at) {
        ++argLines;
    }
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(warnings, 8u);
    EXPECT_EQ(argLines, 8u) << "each warning's two lines stay together";
}

}  // namespace
