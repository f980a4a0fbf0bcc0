// The trace switches of the dispatch path are read once per process, so each
// case runs in a child process of its own (a re-executed test binary) that
// sets the switch before the first lookup and exits 0 when all checks hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_history.h"
#include "ps2_runtime.h"

namespace {

void guestStub(std::uint8_t*, R5900Context*, PS2Runtime*) {}

// GetCapturedStderr ends the capture, so each CaptureStderr call pairs with exactly one call of
// this helper. The newline of each line is dropped, which lets the callers compare whole strings.
std::vector<std::string> capturedLines() {
    std::istringstream text(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The 32-bit value is sign-extended into the low 64 bits and the upper 64 are cleared, so
// 0x80000000 becomes 0xFFFFFFFF80000000.
void setReg(R5900Context& ctx, int index, std::uint32_t value) {
    ctx.r[index] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

class TraceTest : public testing::Test {
protected:
    // The threadsafe style re-executes the binary for a death test, so a switch that a child sets
    // with setenv does not reach the parent process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Lookups 1 to 2048 are each reported, then the 32768th, 65536th, ... up to
// the 0x200000th, and nothing after that.
int lookupTraceChild() {
    ::setenv("ZARN_TRACE_DISPATCH", "", 1);
    PS2Runtime runtime;
    runtime.registerFunction(0x100000, &guestStub);
    testing::internal::CaptureStderr();
    // The extra 40000 lookups reach past 0x200000 + 32768, the next multiple that would be
    // reported if the cap did not hold.
    for (std::uint32_t i = 0; i < 0x200000 + 40000; ++i) {
        runtime.lookupFunction(0x100000);
    }
    const std::vector<std::string> lines = capturedLines();
    std::vector<std::string> expected;
    for (std::uint64_t n = 1; n <= 0x200000; ++n) {
        if (n <= 2048 || n % 32768 == 0) {
            expected.push_back("[dispatch:probe] #" + std::to_string(n) + " pc=0x100000");
        }
    }
    // 0x200000 / 32768 gives 64 later samples. The first of them, 32768, lies above 2048, so the
    // two ranges share no number and the total is 2048 + 64.
    return lines == expected && expected.size() == 2048 + 64 ? 0 : 1;
}

TEST_F(TraceTest, LookupTraceIsCappedPerThread) {
    EXPECT_EXIT(std::exit(lookupTraceChild()), testing::ExitedWithCode(0), "");
}

int objectCallChild() {
    ::setenv("ZARN_TRACE_OBJECT_CALLS", "1", 1);
    PS2Runtime runtime;
    // Exit code 2 tells a failed setup from a failed check, which exits with 1.
    if (!runtime.initialize("trace tests", true)) {
        return 2;
    }
    std::uint8_t* ram = runtime.memory().getRDRAM();
    const std::uint32_t words[3] = {0x11, 0x22, 0x33};
    // The three words land at 0x5090, 0x5094 and 0x5098, so the expected slot, 0x5094, holds the
    // middle one and the neighbours must print as 0x11 and 0x33.
    std::memcpy(ram + 0x5000 + 0x94 - 4, words, sizeof(words));
    runtime.registerFunction(0x2067E0, &guestStub);  // so recovery takes ra
    R5900Context& ctx = runtime.mainContext();
    // The expected site is ra minus 8: 0x2067E0 - 8 = 0x2067D8, the jump that sits before its
    // delay slot.
    setReg(ctx, 31, 0x2067E0);
    setReg(ctx, 3, 0x5000);
    setReg(ctx, 4, 0x77);
    testing::internal::CaptureStderr();
    // Thirteen calls against a limit of twelve show that the last one is not reported. The pc is
    // set again on each round so that every sample names the same target.
    for (int i = 0; i < 13; ++i) {
        ctx.pc = 0x444440;
        PS2Runtime::defaultFunction()(ram, &ctx, &runtime);
    }
    std::vector<std::string> probes;
    for (const std::string& line : capturedLines()) {
        // Other lines on stderr are passed over, because the count below concerns probe lines
        // alone.
        if (line.rfind("[probe:", 0) == 0) {
            probes.push_back(line);
        }
    }
    const std::string expected =
        "[probe:object-call] site=0x2067d8 target=0x444440 table=0x5000 slot=0x5094 a0=0x77 "
        "adjacent=0x11/0x22/0x33";
    return probes.size() == 12 && probes.front() == expected && probes.back() == expected ? 0 : 1;
}

TEST_F(TraceTest, ObjectCallProbeWritesTwelveSamples) {
    EXPECT_EXIT(std::exit(objectCallChild()), testing::ExitedWithCode(0), "");
}

int resourceCallChild() {
    ::setenv("ZARN_TRACE_OBJECT_CALLS", "1", 1);
    PS2Runtime runtime;
    if (!runtime.initialize("trace tests", true)) {
        return 2;
    }
    std::uint8_t* ram = runtime.memory().getRDRAM();
    const std::uint32_t objectTable = 0xAB, tableSlot = 0xCD;
    // The probe must read offset 40 from the object in r16 and offset 20 from the table in r3,
    // that is 0x6028 and 0x7014.
    std::memcpy(ram + 0x6000 + 40, &objectTable, 4);
    std::memcpy(ram + 0x7000 + 20, &tableSlot, 4);
    runtime.registerFunction(0x35D528, &guestStub);
    R5900Context& ctx = runtime.mainContext();
    setReg(ctx, 31, 0x35D528);
    setReg(ctx, 16, 0x6000);
    setReg(ctx, 3, 0x7000);
    setReg(ctx, 29, 0x1FF000);
    setReg(ctx, 4, 1);
    setReg(ctx, 5, 2);
    ctx.pc = 0x444440;
    testing::internal::CaptureStderr();
    PS2Runtime::defaultFunction()(ram, &ctx, &runtime);
    const std::vector<std::string> lines = capturedLines();
    const std::string expected =
        "[probe:resource-call] object=0x6000 table=0x7000 target=0x444440 sp=0x1ff000 a0=0x1 a1=0x2 "
        "object_table=0xab table_slot=0xcd";
    // The probe has to be the first line written, before whatever else the default function
    // reports, and the call must still end with pc at ra.
    return !lines.empty() && lines[0] == expected && ctx.pc == 0x35D528 ? 0 : 1;
}

TEST_F(TraceTest, ResourceCallProbeReadsTheObjectAndTable) {
    EXPECT_EXIT(std::exit(resourceCallChild()), testing::ExitedWithCode(0), "");
}

// Without the switch the probes stay silent.
TEST(TraceOff, ProbesAreSilentWithoutTheSwitch) {
    // This test runs in the parent process without a child of its own, so a switch inherited from
    // the environment would already count and the silence could not be tested.
    if (std::getenv("ZARN_TRACE_OBJECT_CALLS") != nullptr) {
        GTEST_SKIP() << "the switch is set in this environment";
    }
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.initialize("trace tests", true));
    runtime.registerFunction(0x2067E0, &guestStub);
    R5900Context& ctx = runtime.mainContext();
    // The return address is the one that produces an object-call probe above, so the missing
    // switch is what keeps this call silent.
    setReg(ctx, 31, 0x2067E0);
    ctx.pc = 0x444440;
    testing::internal::CaptureStderr();
    PS2Runtime::defaultFunction()(runtime.memory().getRDRAM(), &ctx, &runtime);
    for (const std::string& line : capturedLines()) {
        EXPECT_NE(line.rfind("[probe:", 0), 0u) << line;
    }
}

}  // namespace
