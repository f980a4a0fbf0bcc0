// The dispatch hook with an injected clock: milestone lines, scripted pad
// presses and their release, the dispatch limit, frame exports and the
// summary's exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capped_log.h"
#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "ps2_runtime.h"
#include "run_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = vantorra::DispatchHookState::Clock;

class DispatchHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->initialize("test", true));
        vif1 = std::make_unique<zarn::vu::EeVif1>(runtime->memory(), nullptr);
        state.probe = true;
        state.nextService = now;
    }
    void TearDown() override {
        if (!exportDir.empty()) {
            std::filesystem::remove_all(exportDir);
        }
    }

    // A fresh folder for frame exports, removed after the test.
    std::filesystem::path makeExportDir(const std::string& name) {
        exportDir = std::filesystem::temp_directory_path() / ("vantorra-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(exportDir);
        return exportDir;
    }

    // Runs `count` hook calls, advancing the injected clock by `step` each.
    std::string run(std::uint32_t count, std::chrono::microseconds step) {
        vantorra::DispatchHook hook(*runtime, *vif1, settings, state, [this] { return now; },
                                    [this] { return tick; });
        testing::internal::CaptureStdout();
        for (std::uint32_t i = 0; i < count && !runtime->isStopRequested(); ++i) {
            hook(0x100000 + i * 4);
            now += step;
        }
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::unique_ptr<zarn::vu::EeVif1> vif1;
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState state;
    std::filesystem::path exportDir;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::uint64_t tick = 0;
};

TEST_F(DispatchHookTest, ProbeLimitStopsAndPrintsMilestones) {
    state.dispatchLimit = 2;
    const std::string out = run(10, 1ms);
    EXPECT_TRUE(runtime->isStopRequested());
    EXPECT_EQ(state.dispatchCount, 2u);
    EXPECT_NE(out.find("[bootstrap] first EE dispatch 0x100000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[bootstrap] dispatch 1 PC 0x100000\n"), std::string::npos);
    EXPECT_NE(out.find("[bootstrap] dispatch 2 PC 0x100004\n"), std::string::npos);
}

// A service every 10 dispatches: the press due at 95 starts at the first
// service at or after it (100) and is released seven services later.
TEST_F(DispatchHookTest, PressStartsAtFirstServiceAndSpansEightServices) {
    state.dispatchLimit = 1000;
    settings.schedule = {{95, 0xFFF7}, {120, 0xFFBF}};
    const std::string out = run(400, 1667us);
    EXPECT_NE(out.find("[probe:pad] mask=0xfff7 pressed at dispatch 100\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[probe:pad] mask=0xfff7 released at dispatch 170\n"), std::string::npos) << out;
    // The second step was due at 120 but waits for the release.
    EXPECT_NE(out.find("[probe:pad] mask=0xffbf pressed at dispatch 180\n"), std::string::npos) << out;
    EXPECT_EQ(state.nextStep, 2u);
    EXPECT_EQ(vantorra::printProbeSummary(*runtime, settings, state), 1);  // below the limit
}

TEST_F(DispatchHookTest, HoldDispatchesKeepThePressDown) {
    state.dispatchLimit = 10000;
    settings.schedule = {{10, 0xFFF7}};
    settings.holdDispatches = 500;
    const std::string out = run(1000, 1667us);
    EXPECT_NE(out.find("pressed at dispatch 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("released at dispatch 510\n"), std::string::npos) << out;
}

TEST_F(DispatchHookTest, UnreachedPressFailsTheProbe) {
    state.dispatchLimit = 50;
    settings.schedule = {{40, 0xFFF7}};
    run(100, 1us);  // one service only: the first
    testing::internal::CaptureStdout();
    const int code = vantorra::printProbeSummary(*runtime, settings, state);
    const std::string summary = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_NE(summary.find("[bootstrap] EE dispatch boundary calls: 50\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("[bootstrap] GS register writes: 0 PMODE=0x0"), std::string::npos) << summary;
}

// While dispatches are short the clock is read every 16th dispatch only, and
// a due service still starts within 0.1 ms; once dispatches are long it is
// read at every one again.
TEST_F(DispatchHookTest, ClockIsReadSparselyOnShortDispatchesAndServiceStaysOnTime) {
    state.probe = false;
    std::uint64_t reads = 0;
    std::vector<Clock::time_point> services;
    vantorra::DispatchHook hook(*runtime, *vif1, settings, state, [&] {
        ++reads;
        return now;
    });
    Clock::time_point due = state.nextService;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 40000; ++i) {  // 1 us a dispatch: 40 ms
        hook(0x100000);
        if (state.nextService != due) {
            services.push_back(now);
            EXPECT_GE(now, due);
            EXPECT_LE(now - due, 100us) << "service " << services.size();
            due = state.nextService;
        }
        now += 1us;
    }
    const std::uint64_t shortReads = reads;
    EXPECT_EQ(services.size(), 3u);  // at 0, 16.667 and 33.334 ms
    EXPECT_LT(shortReads, 40000u / 8);
    EXPECT_GT(shortReads, 40000u / 32);
    for (int i = 0; i < 100; ++i) {  // 200 us a dispatch
        hook(0x100000);
        now += 200us;
    }
    EXPECT_GE(reads - shortReads, 95u);
    testing::internal::GetCapturedStdout();
}

// The summary's hash is FNV-1a over every little-endian 64-bit word of RAM,
// zero blocks included, whatever shortcut computes it.
TEST_F(DispatchHookTest, SummaryHashIsFnvOverEveryWord) {
    PS2Memory& memory = runtime->memory();
    memory.write32(0x100000, 0xDEADBEEF);
    memory.write32(0x100FFC, 0x01020304);  // last word of a block
    memory.write32(0x1234568, 0x55);
    memory.write32(static_cast<std::uint32_t>(memory.rdramSize() - 4), 0x80000001u);
    memory.getGSVRAM()[12345] = 0x7F;
    const auto fnv = [](const std::uint8_t* bytes, std::uint64_t size) {
        std::uint64_t h = 0xCBF29CE484222325u;
        for (std::uint64_t i = 0; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            for (int b = 7; b >= 0; --b) {
                word = (word << 8) | bytes[i + b];
            }
            h = (h ^ word) * 0x100000001B3u;
        }
        return h;
    };
    const std::string expected = "[probe:hash] rdram=" + vantorra::hex(fnv(memory.getRDRAM(), memory.rdramSize())) +
                                 " gs=" + vantorra::hex(fnv(memory.getGSVRAM(), PS2Memory::kGsVramSize)) + "\n";
    testing::internal::CaptureStdout();
    vantorra::printProbeSummary(*runtime, settings, state);
    const std::string summary = testing::internal::GetCapturedStdout();
    EXPECT_NE(summary.find(expected), std::string::npos) << summary << expected;
}

TEST_F(DispatchHookTest, FrameExportWritesAPlainPpm) {
    const auto dir = makeExportDir("frame");
    const auto path = dir / "frame.ppm";
    runtime->memory().gs().pmode = 0x1;  // read circuit 1 shows the 640x448 frame at base 0
    testing::internal::CaptureStdout();
    const bool ok = vantorra::exportProbeFrame(runtime->gs(), path);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.rfind("[probe:frame] 640x448 display_fbp=0x", 0), 0u) << out;
    const std::string bytes = vantorra::test::readWholeFile(path);
    ASSERT_EQ(bytes.size(), 15u + 860160u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n640 448\n255\n");
    if (std::system("command -v pamfile >/dev/null 2>&1") == 0) {
        const auto info = vantorra::test::runProcess("pamfile " + path.string());
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_NE(info.out.find("PPM raw, 640 by 448  maxval 255"), std::string::npos) << info.out;
    }
    // An export into a folder that does not exist fails, and so does the
    // probe that wanted it.
    settings.framePath = dir / "missing" / "frame.ppm";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vantorra::printProbeSummary(*runtime, settings, state), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not export the GS probe frame\n");
}

TEST_F(DispatchHookTest, CheckpointExportsBelowTheLimitOnly) {
    settings.framePath = makeExportDir("ckpt") / "f.ppm";
    settings.frameStride = 1000;
    state.dispatchLimit = 3000;
    const std::string out = run(3000, 1ms);
    EXPECT_NE(out.find("[probe:checkpoint] dispatch=1000 pc=0x100f9c\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[probe:checkpoint] dispatch=2000"), std::string::npos);
    EXPECT_EQ(out.find("[probe:checkpoint] dispatch=3000"), std::string::npos);
}

// Short dispatches (1 us each, the clock read every 16th) leave most hook
// calls with nothing to do; the counted lines, the milestone of a watched pc,
// the first GS write, the checkpoints and the limit still fall on exactly
// their dispatches.
TEST_F(DispatchHookTest, QuietDispatchesStillMeetEveryCountedLineAndMilestone) {
    settings.framePath = makeExportDir("quiet") / "f.ppm";
    settings.frameStride = 3000;
    state.dispatchLimit = 9100;
    vantorra::DispatchHook hook(*runtime, *vif1, settings, state, [this] { return now; }, [this] { return tick; });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::uint32_t calls = 0;
    for (; calls < 20000 && !runtime->isStopRequested(); ++calls) {
        if (calls == 7000) {
            runtime->memory().write32(0x1200'0000, 1);  // PMODE
        }
        hook(calls == 5000 ? 0x3B3118 : 0x100000 + (calls % 64) * 4);
        now += 1us;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 9100u);
    EXPECT_EQ(state.dispatchCount, 9100u);
    std::vector<std::uint32_t> counted;
    for (std::size_t at = out.find("[bootstrap] dispatch "); at != std::string::npos;
         at = out.find("[bootstrap] dispatch ", at + 1)) {
        counted.push_back(static_cast<std::uint32_t>(std::stoul(out.substr(at + 21))));
    }
    EXPECT_EQ(counted, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 4096, 8192})) << out;
    EXPECT_NE(out.find("[probe:checkpoint] dispatch=3000 pc="), std::string::npos) << out;
    EXPECT_NE(out.find("[probe:checkpoint] dispatch=6000 pc="), std::string::npos) << out;
    EXPECT_NE(out.find("[probe:checkpoint] dispatch=9000 pc="), std::string::npos) << out;
    EXPECT_NE(out.find("[bootstrap] first GS write observed by EE PC 0x100060\n"), std::string::npos) << out;
    EXPECT_NE(err.find("[bootstrap:timer0]"), std::string::npos) << err;
}

// Diagnostic reads at a guest-chosen address never throw into the run: an
// unaligned packet pointer is reported and read as zero.
TEST_F(DispatchHookTest, TraceReadsAtBadAddressesAreReportedNotRaised) {
    settings.traceOzmWait = true;
    state.dispatchLimit = 100;
    runtime->memory().write32(0x4CBFC0, 0x00100001);
    vantorra::DispatchHook hook(*runtime, *vif1, settings, state, [this] { return now; }, [this] { return tick; });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(hook(0x2B8DD0));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[probe:trace-read] address=0x100011"), std::string::npos) << err;
    EXPECT_NE(err.find("[bootstrap:ozm-wait] packet=0x100001 flags=0x0 operation=0x0\n"), std::string::npos) << err;
}

}  // namespace
