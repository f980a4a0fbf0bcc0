// Frame exports named by the hook (before a press, at checkpoints, on new
// vertical-blank ticks) and the trace wrappers' promise to leave the context
// exactly as the wrapped function leaves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "probe_settings.h"
#include "ps2_runtime.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test fills in settings and state, calls run, then looks for the image files in a private
// folder. The hook reads its clock and its vertical-blank tick from the fixture, so exports fall
// on the same dispatches in every run.
class ProbeExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime->initialize("probe", true));
        // Show read circuit 1: a 640x448 PSMCT32 frame at base 0.
        runtime->memory().gs().pmode = 0x1;
        // The buffer width field starts at bit 9 and counts units of 64 pixels: 0x1400 >> 9 is 10,
        // so 640 pixels. The base and format bits are zero.
        runtime->memory().gs().dispfb1 = 0x1400;
        vif1 = std::make_unique<zarn::vu::EeVif1>(runtime->memory(), nullptr);
        // The process id keeps test processes that run side by side out of each other's folders.
        dir = fs::temp_directory_path() / ("vantorra-exports-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // This path is also the pattern for the exports made during a run, which put a tag before
        // the extension, as in shot.dispatch-100.ppm.
        settings.framePath = dir / "shot.ppm";
        state.probe = true;
        // The first service is due at once, on the first hook call.
        state.nextService = now;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Ten calls of 1667 us make about one 60 Hz frame, so a service falls on roughly every tenth
    // dispatch. The tick rises after each 25th call: the hook first sees tick 1 on call 26.
    void run(std::uint32_t count) {
        // The lambdas read the members afresh on each use, so the changes made in the loop reach
        // the hook. Progress is kept in state, not in the hook.
        vantorra::DispatchHook hook(*runtime, *vif1, settings, state, [this] { return now; }, [this] { return tick; });
        testing::internal::CaptureStdout();
        for (std::uint32_t i = 0; i < count && !runtime->isStopRequested(); ++i) {
            hook(0x100000);
            now += 1667us;
            if (i % 25 == 24) {
                ++tick;
            }
        }
        out = testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    std::unique_ptr<zarn::vu::EeVif1> vif1;
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState state;
    fs::path dir;
    std::string out;
    vantorra::DispatchHookState::Clock::time_point now{};
    std::uint64_t tick = 0;
};

TEST_F(ProbeExportTest, ExportNamesFollowTheSchedule) {
    settings.schedule = {{20, 0xFFF7}};
    state.dispatchLimit = 300;
    // 300 calls raise the tick far more than twice, so it is this budget that stops the captures
    // after vblank-2.
    state.vblankCapturesRemaining = 2;
    // Checkpoints are due at 100, 200 and 300, but the one that falls on the dispatch limit is not
    // exported.
    settings.frameStride = 100;
    run(300);
    // Without padStepsGiven the image before the press has this fixed name; the next test sets the
    // flag and gets numbered names.
    EXPECT_TRUE(fs::exists(dir / "shot.before-start.ppm")) << out;
    EXPECT_TRUE(fs::exists(dir / "shot.dispatch-100.ppm"));
    EXPECT_TRUE(fs::exists(dir / "shot.dispatch-200.ppm"));
    EXPECT_FALSE(fs::exists(dir / "shot.dispatch-300.ppm"));
    EXPECT_TRUE(fs::exists(dir / "shot.vblank-1.ppm")) << out;
    EXPECT_TRUE(fs::exists(dir / "shot.vblank-2.ppm"));
    EXPECT_FALSE(fs::exists(dir / "shot.vblank-3.ppm"));
    EXPECT_EQ(state.vblankCapturesRemaining, 0u);
    EXPECT_NE(out.find("[probe:frame] 640x448 display_fbp=0x0 source_fbp=0x0 preferred_source=0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[probe:vblank] tick=1 dispatch="), std::string::npos);
    EXPECT_FALSE(state.probeFailure);
    // Zero needs the limit reached, the press made and no failed export. The summary also writes
    // the final image, under the plain name checked next.
    EXPECT_EQ(vantorra::printProbeSummary(*runtime, settings, state), 0);
    EXPECT_TRUE(fs::exists(dir / "shot.ppm"));
}

TEST_F(ProbeExportTest, PadStepsNameTheBeforeInputExport) {
    // The steps are far enough apart for the first press to be released before the second is due,
    // so neither name is shifted by a wait.
    settings.schedule = {{10, 0xFFF7}, {200, 0xBFFF}};
    settings.padStepsGiven = true;
    state.dispatchLimit = 300;
    run(300);
    EXPECT_TRUE(fs::exists(dir / "shot.before-input-10.ppm")) << out;
    EXPECT_TRUE(fs::exists(dir / "shot.before-input-200.ppm")) << out;
}

TEST_F(ProbeExportTest, FailedExportDuringTheRunFailsTheProbe) {
    // The folder is never created, so the exports cannot open their file.
    settings.framePath = dir / "missing" / "shot.ppm";
    settings.frameStride = 10;
    state.dispatchLimit = 30;
    testing::internal::CaptureStderr();
    run(30);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not export the GS frame at dispatch 10\n"), std::string::npos) << err;
    // The failure stays in state after the run, where the caller can still see it.
    EXPECT_TRUE(state.probeFailure);
}

// --- trace wrappers -----------------------------------------------------------

// Stand-ins for the game's functions: each returns to ra with a result.
void fakeReadResourceWord(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // 0x40 is the count that the trace line prints as 64.
    setReturnU32(ctx, 0x40);
    // Both 64-bit halves are set, so a wrapper that saved or restored only part of the register
    // would fail the comparison.
    ctx->r[7] = _mm_set_epi64x(0x77, 0x99);
    ctx->pc = getRegU32(ctx, 31);
}
void fakeSelectFrame(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The mask is little-endian: 0xF7 then 0xFF reads as 0xfff7 in the trace line.
    rdram[0x4DA4C0 + 2] = 0xF7;
    rdram[0x4DA4C0 + 3] = 0xFF;
    // The returned address has its top bit set, while the expected line shows packet=0x4da4c0: the
    // wrapper has to drop that bit before it prints or reads.
    setReturnU32(ctx, 0x804DA4C0);
    ctx->pc = getRegU32(ctx, 31);
}

TEST_F(ProbeExportTest, WrappersPrintAndLeaveTheContextAsTheFunctionDoes) {
    // Both functions must be registered before the settings are applied, because a wrapper goes
    // only around a function that is already there.
    runtime->registerFunction(0x35BE08, &fakeReadResourceWord);
    runtime->registerFunction(0x3D3C78, &fakeSelectFrame);
    const std::map<std::string, std::string> env = {{"ZARN_TRACE_PAL_RESOURCE_LOOP", ""},
                                                     {"ZARN_TRACE_PAL_PAD_READ", "1"},
                                                     {"ZARN_TRACE_PAL_MC_INFO", "1"}};
    vantorra::ProbeSettings s;
    // The variables come from a lookup function, so the test does not touch the real environment.
    ASSERT_EQ(vantorra::applyProbeLoadSettings(*runtime, s,
                                               [&](const char* name) -> std::optional<std::string> {
                                                   auto it = env.find(name);
                                                   return it == env.end() ? std::nullopt
                                                                          : std::optional<std::string>(it->second);
                                               }),
              0);
    // Unregistered functions get no wrapper.
    EXPECT_FALSE(runtime->hasFunction(0x3CCF50));
    EXPECT_FALSE(runtime->hasFunction(0x351CB0));
    // The test did not register this address, 0x3C past the second function; applying the settings
    // did.
    EXPECT_TRUE(runtime->hasFunction(0x3D3CB4));

    // Both contexts of a pair start out equal. The values in registers 31, 29 and 4 reappear in
    // the trace lines as caller, sp and stream.
    auto ctxFor = [](std::uint32_t pc) {
        auto ctx = std::make_unique<R5900Context>();
        ctx->pc = pc;
        ctx->r[31] = _mm_set_epi64x(0, 0x351CA4);
        ctx->r[29] = _mm_set_epi64x(0, 0x1000);
        ctx->r[4] = _mm_set_epi64x(0, 0x2000);
        return ctx;
    };
    std::uint8_t* rdram = runtime->memory().getRDRAM();
    auto wrapped = ctxFor(0x35BE08);
    auto plain = ctxFor(0x35BE08);
    testing::internal::CaptureStderr();
    runtime->lookupFunction(0x35BE08)(rdram, wrapped.get(), runtime.get());
    fakeReadResourceWord(rdram, plain.get(), runtime.get());
    auto padWrapped = ctxFor(0x3D3C78);
    auto padPlain = ctxFor(0x3D3C78);
    runtime->lookupFunction(0x3D3C78)(rdram, padWrapped.get(), runtime.get());
    // The fake gives the same result each time, so two wrapped calls can be compared with one
    // plain call.
    runtime->lookupFunction(0x3D3C78)(rdram, padWrapped.get(), runtime.get());  // same mask: no line
    fakeSelectFrame(rdram, padPlain.get(), runtime.get());
    const std::string err = testing::internal::GetCapturedStderr();

    // Comparing the whole structure catches a change to any register, not only those the fakes
    // write.
    EXPECT_EQ(std::memcmp(wrapped.get(), plain.get(), sizeof(R5900Context)), 0);
    EXPECT_EQ(std::memcmp(padWrapped.get(), padPlain.get(), sizeof(R5900Context)), 0);
    EXPECT_NE(err.find("[probe:resource-count] count=64 stream=0x2000 sp=0x1000 previous_slot=0x0\n"),
              std::string::npos)
        << err;
    // Equal first and last positions mean at most one such line; the next check proves there is
    // one.
    EXPECT_EQ(err.find("[probe:pad-sampled]"), err.rfind("[probe:pad-sampled]")) << err;
    EXPECT_NE(err.find("[probe:pad-sampled] mask=0xfff7 caller=0x351ca4 packet=0x4da4c0\n"), std::string::npos) << err;
}

}  // namespace
