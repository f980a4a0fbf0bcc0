// Probe settings: every validation rule with its exact message, read in the
// fixed order from an injected environment.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "probe_settings.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace {

using Env = std::map<std::string, std::string>;

// Stands in for the process environment, so a test can set exactly the variables of one case and
// nothing from the host leaks in.
vantorra::EnvReader readerOf(const Env& env) {
    // The map is captured by value: several callers pass a temporary that is gone by the end of
    // the call expression, and a reference would dangle if the reader were kept longer.
    return [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        // An absent name and a name set to the empty string are different answers. The empty
        // PAD_STEPS and TRACE_OZM_WAIT cases below depend on this.
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// The messages are compared with the whole captured stderr, trailing newline included, so a
// reworded text, a second message or a missing newline fails the test.
constexpr const char* kStart = "Invalid Start-button probe threshold\n";
constexpr const char* kMask = "ZARN_PROBE_PAD_MASK needs an active-low 16-bit hexadecimal mask and ZARN_PROBE_START_AT\n";
// Expected when the steps value is empty or a start is given as well. A value that is present
// alone but does not parse gets kSteps instead.
constexpr const char* kStepsCombo = "ZARN_PROBE_PAD_STEPS needs dispatch:mask pairs and replaces ZARN_PROBE_START_AT\n";
constexpr const char* kSteps = "Invalid probe pad schedule. Use increasing dispatches and active-low hexadecimal masks.\n";
constexpr const char* kStride = "ZARN_PROBE_FRAME_STRIDE needs a positive dispatch interval and ZARN_PROBE_FRAME\n";
// The room for a hold is the limit less the last scheduled dispatch, and the hold must stay below
// it: 1000 - 900 = 100, so 99 passes and 100 is refused.
constexpr const char* kHold = "ZARN_PROBE_PAD_HOLD_DISPATCHES needs a positive duration within the probe limit\n";
constexpr const char* kVblank = "ZARN_PROBE_VBLANK_FRAMES needs a positive count, a pad input and ZARN_PROBE_FRAME\n";
constexpr const char* kWatch =
    "ZARN_PROBE_WATCH_ADDRESS needs a hexadecimal EE RAM address and cannot be combined with ZARN_TRACE_BOOT_STACK\n";

// One environment and its expected outcome. The limit is the probe's dispatch limit, which start,
// step and hold values are checked against.
struct RunCase {
    const char* why;
    Env env;
    std::uint32_t limit;
    const char* message;  // nullptr: accepted
};

// Rows come in pairs around a boundary where there is one. With a limit of 5000 a start of 4999 is
// accepted and 5000 refused. A mask of FFFF has no bit clear, so as an active-low mask it presses
// nothing and is refused, while fffe clears one bit and also shows that lower case is read.
TEST(ProbeSettingsTest, RunSettingsValidateInOrder) {
    const RunCase cases[] = {
        {"start below the limit", {{"ZARN_PROBE_START_AT", "4999"}}, 5000, nullptr},
        {"start at the limit", {{"ZARN_PROBE_START_AT", "5000"}}, 5000, kStart},
        {"start zero", {{"ZARN_PROBE_START_AT", "0"}}, 5000, kStart},
        {"start with letters", {{"ZARN_PROBE_START_AT", "12a"}}, 5000, kStart},
        {"mask without start", {{"ZARN_PROBE_PAD_MASK", "FFF7"}}, 5000, kMask},
        {"mask with 0x", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_PAD_MASK", "0xFFF7"}}, 5000, kMask},
        {"mask FFFF", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_PAD_MASK", "FFFF"}}, 5000, kMask},
        {"mask FFFE", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_PAD_MASK", "fffe"}}, 5000, nullptr},
        {"steps empty", {{"ZARN_PROBE_PAD_STEPS", ""}}, 5000, kStepsCombo},
        {"steps with start", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_PAD_STEPS", "100:FFF7"}}, 5000, kStepsCombo},
        {"steps not increasing", {{"ZARN_PROBE_PAD_STEPS", "100:FFF7,100:FFBF"}}, 5000, kSteps},
        {"steps trailing comma", {{"ZARN_PROBE_PAD_STEPS", "100:FFF7,"}}, 5000, kSteps},
        {"steps no colon", {{"ZARN_PROBE_PAD_STEPS", "100"}}, 5000, kSteps},
        {"steps mask FFFF", {{"ZARN_PROBE_PAD_STEPS", "100:FFFF"}}, 5000, kSteps},
        {"steps at the limit", {{"ZARN_PROBE_PAD_STEPS", "100:FFF7,5000:FFBF"}}, 5000, kSteps},
        {"steps dispatch zero", {{"ZARN_PROBE_PAD_STEPS", "0:FFF7"}}, 5000, kSteps},
        {"two steps", {{"ZARN_PROBE_PAD_STEPS", "100:FFF7,200:FFBF"}}, 5000, nullptr},
        {"stride without frame", {{"ZARN_PROBE_FRAME_STRIDE", "100"}}, 5000, kStride},
        {"stride zero", {{"ZARN_PROBE_FRAME", "f.ppm"}, {"ZARN_PROBE_FRAME_STRIDE", "0"}}, 5000, kStride},
        {"empty frame is absent", {{"ZARN_PROBE_FRAME", ""}, {"ZARN_PROBE_FRAME_STRIDE", "5"}}, 5000, kStride},
        {"hold without schedule", {{"ZARN_PROBE_PAD_HOLD_DISPATCHES", "5"}}, 5000, kHold},
        {"hold not below limit - last", {{"ZARN_PROBE_PAD_STEPS", "900:FFF7"}, {"ZARN_PROBE_PAD_HOLD_DISPATCHES", "100"}}, 1000, kHold},
        {"hold 99", {{"ZARN_PROBE_PAD_STEPS", "900:FFF7"}, {"ZARN_PROBE_PAD_HOLD_DISPATCHES", "99"}}, 1000, nullptr},
        {"vblank without frame", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_VBLANK_FRAMES", "3"}}, 5000, kVblank},
        {"vblank without input", {{"ZARN_PROBE_FRAME", "f.ppm"}, {"ZARN_PROBE_VBLANK_FRAMES", "3"}}, 5000, kVblank},
        {"vblank ok", {{"ZARN_PROBE_START_AT", "10"}, {"ZARN_PROBE_FRAME", "f.ppm"}, {"ZARN_PROBE_VBLANK_FRAMES", "3"}}, 5000, nullptr},
        // The first invalid setting wins: the start is checked before the stride.
        {"first error wins", {{"ZARN_PROBE_START_AT", "0"}, {"ZARN_PROBE_FRAME_STRIDE", "x"}}, 5000, kStart},
    };
    for (const RunCase& c : cases) {
        // Fresh settings for each row, so a schedule or frame path read for one row cannot satisfy
        // a rule in the next.
        vantorra::ProbeSettings settings;
        // GoogleTest permits one stderr capture at a time, so each start needs its
        // GetCapturedStderr before the next row begins.
        testing::internal::CaptureStderr();
        const int code = vantorra::readProbeRunSettings(settings, c.limit, readerOf(c.env));
        const std::string err = testing::internal::GetCapturedStderr();
        // The message decides the expected code too: 2 with a message, 0 without.
        EXPECT_EQ(code, c.message ? 2 : 0) << c.why;
        // An accepted environment must print nothing. The null check also keeps a null pointer
        // from being compared as a string.
        EXPECT_EQ(err, c.message ? c.message : "") << c.why;
    }
}

// Checks the values stored after a successful read, which the table above leaves out.
TEST(ProbeSettingsTest, ScheduleAndDefaultsAreKept) {
    vantorra::ProbeSettings settings;
    ASSERT_EQ(vantorra::readProbeRunSettings(settings, 5000,
                                             readerOf({{"ZARN_PROBE_PAD_STEPS", "100:FFF7,200:ffbf"},
                                                       {"ZARN_TRACE_OZM_WAIT", ""},
                                                       {"ZARN_PROBE_FRAME", "out/frame.ppm"}})),
              0);
    // ASSERT, because the lines below index the schedule and would read past its end if a step
    // were missing.
    ASSERT_EQ(settings.schedule.size(), 2u);
    EXPECT_EQ(settings.schedule[1].dispatch, 200u);
    EXPECT_EQ(settings.schedule[1].mask, 0xFFBFu);
    EXPECT_TRUE(settings.padStepsGiven);
    EXPECT_TRUE(settings.traceOzmWait);  // presence, even empty
    ASSERT_TRUE(settings.framePath);

    // A lone start becomes a schedule of one entry. Without a mask setting it gets 0xFFF7, in
    // which only bit 3 is clear.
    vantorra::ProbeSettings start;
    ASSERT_EQ(vantorra::readProbeRunSettings(start, 5000, readerOf({{"ZARN_PROBE_START_AT", "7"}})), 0);
    ASSERT_EQ(start.schedule.size(), 1u);
    EXPECT_EQ(start.schedule[0].mask, 0xFFF7u);  // the default mask
}

// The address may carry 0x, 0X or no prefix, in either letter case, but needs digits after the
// prefix. 1FFFE00 is accepted and 1FFFE01 refused. ZARN_TRACE_BOOT_STACK counts by presence, even
// when empty: alone it selects 0x1FFFE00, and beside an explicit address it is an error.
TEST(ProbeSettingsTest, WatchAddressRules) {
    struct Case {
        Env env;
        bool accepted;
        // Compared only for accepted rows; the 0 in refused rows is a filler.
        std::uint32_t address;
    };
    const Case cases[] = {
        {{{"ZARN_PROBE_WATCH_ADDRESS", "0x1FFFE00"}}, true, 0x1FFFE00},
        {{{"ZARN_PROBE_WATCH_ADDRESS", "1fffe00"}}, true, 0x1FFFE00},
        {{{"ZARN_PROBE_WATCH_ADDRESS", "0X100"}}, true, 0x100},
        {{{"ZARN_PROBE_WATCH_ADDRESS", "1FFFE01"}}, false, 0},
        {{{"ZARN_PROBE_WATCH_ADDRESS", "0x"}}, false, 0},
        {{{"ZARN_PROBE_WATCH_ADDRESS", "100"}, {"ZARN_TRACE_BOOT_STACK", "1"}}, false, 0},
        {{{"ZARN_TRACE_BOOT_STACK", ""}}, true, 0x1FFFE00},
    };
    auto runtime = std::make_unique<PS2Runtime>();
    // The watch address is global to the process, so it is put back after the loop for tests that
    // run later. The loop uses EXPECT throughout, since a failed ASSERT would return before the
    // restore.
    const std::uint32_t saved = g_ps2PathWatchAddr;
    for (const Case& c : cases) {
        vantorra::ProbeSettings settings;
        // Starts each row from an address that no row expects. The first two rows both expect
        // 0x1FFFE00, so without this the second would pass on the value the first left behind.
        ps2SetPathWatchAddr(0x1EFFFA0);
        testing::internal::CaptureStderr();
        const int code = vantorra::applyProbeLoadSettings(*runtime, settings, readerOf(c.env));
        const std::string err = testing::internal::GetCapturedStderr();
        // The map is ordered by name, so for the row with two variables this prints the watch
        // address, 100, and not the boot stack value.
        EXPECT_EQ(code, c.accepted ? 0 : 2) << c.env.begin()->second;
        EXPECT_EQ(err, c.accepted ? "" : kWatch);
        if (c.accepted) {
            EXPECT_EQ(g_ps2PathWatchAddr, c.address);
        }
    }
    ps2SetPathWatchAddr(saved);
}

TEST(ProbeSettingsTest, FrameNamesReplaceTheLastExtension) {
    EXPECT_EQ(vantorra::probeFrameName("out/frame.ppm", ".dispatch-1000.ppm"),
              std::filesystem::path("out/frame.dispatch-1000.ppm"));
    EXPECT_EQ(vantorra::probeFrameName("out/frame", ".before-start.ppm"),
              std::filesystem::path("out/frame.before-start.ppm"));
    EXPECT_EQ(vantorra::probeFrameName("a.b.ppm", ".vblank-3.ppm"), std::filesystem::path("a.b.vblank-3.ppm"));
}

}  // namespace
