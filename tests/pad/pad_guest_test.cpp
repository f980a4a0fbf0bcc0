// Our guest C program guest/corpus/pad_read.c, translated, run under the
// dispatch hook with a scripted ZARN_PROBE_PAD_STEPS schedule: it loads the
// pad modules, opens a pad area through the pad server and polls the frames
// the hook publishes every 1/60 s (an injected clock makes that every 17
// dispatches). The button words it records follow the schedule: each press
// shows from the publication of the service that started it, for the eight
// services the press lasts, then the pad reads released again.
#include <cstdio>
#include <map>
#include <memory>

#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "pad.h"
#include "probe_settings.h"
#include "sif_test_support.h"
#include "translator_elf.h"

namespace pad_read {
void registerAllFunctions(PS2Runtime&);
}

namespace {

using namespace sif_test;
using namespace std::chrono_literals;

const bool kSerialTrace = (::setenv("ZARN_TRACE_SERIAL", "1", 1), true);

class PadGuestTest : public SifTest {};

TEST_F(PadGuestTest, ScriptedPadStepsChangeWhatTheGuestReadsAtTheirDispatches) {
    ASSERT_TRUE(kSerialTrace);
    ASSERT_EQ(makeIopFile("irx '" + (disc / "SIO2MAN.IRX").string() + "' 0502 sio2man"), 0);
    ASSERT_EQ(makeIopFile("irx '" + (disc / "PADMAN.IRX").string() + "' 0304 padman"), 0);

    constexpr std::uint32_t kLimit = 3'000'000;
    const std::map<std::string, std::string> env = {{"ZARN_PROBE_PAD_STEPS", "3000:FFF7,9000:BFFF"}};
    vantorra::ProbeSettings settings;
    ASSERT_EQ(vantorra::readProbeRunSettings(settings, kLimit,
                                             [&](const char* name) -> std::optional<std::string> {
                                                 auto it = env.find(name);
                                                 return it == env.end() ? std::nullopt
                                                                        : std::optional<std::string>(it->second);
                                             }),
              0);
    ASSERT_EQ(settings.schedule.size(), 2u);

    auto vif1 = std::make_unique<zarn::vu::EeVif1>(runtime.memory(), nullptr);
    vantorra::DispatchHookState state;
    state.probe = true;
    state.dispatchLimit = kLimit;
    auto now = vantorra::DispatchHookState::Clock::time_point{} + 1h;
    state.nextService = now;
    // Every dispatch moves the clock by 1 ms.
    runtime.setDispatchHook(vantorra::DispatchHook(
        runtime, *vif1, settings, state, [&now] { return now += 1ms; }, [] { return std::uint64_t{0}; }));

    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/pad_read.elf");
    pad_read::registerAllFunctions(runtime);
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    R5900Context ctx;
    ctx.pc = image.entry;
    ctx.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    runtime.dispatchLoop(rdram, &ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    runtime.setDispatchHook({});
    ps2_stubs::clearPadOverrideState();

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* results = image.findSymbol("results");
    ASSERT_NE(exitCode, nullptr);
    ASSERT_NE(results, nullptr);
    auto result = [&](std::uint32_t i) { return guest.word((results->value & 0x1FF'FFFFu) + 4 * i); };
    ASSERT_EQ(guest.word(exitCode->value & 0x1FF'FFFFu), 0u) << err << out;
    ASSERT_EQ(result(0), 5u);

    // Released, Start, released, Cross, released.
    const std::uint32_t buttons[5] = {0xFFFF, 0xFFF7, 0xFFFF, 0xBFFF, 0xFFFF};
    std::uint32_t frame[5];
    for (std::uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(result(1 + 2 * k), buttons[k]) << "change " << k;
        frame[k] = result(2 + 2 * k);
    }
    EXPECT_EQ(frame[0], 1u) << "the area holds frame 1 as soon as the slot opens";
    EXPECT_EQ(frame[2] - frame[1], 8u) << "a press lasts eight publications";
    EXPECT_EQ(frame[4] - frame[3], 8u);

    // The presses began at the first service at or after their dispatches,
    // and the frames the guest saw them in are those services' publications:
    // one service every 17 dispatches, frame 1 from the open.
    std::uint32_t pressed[2] = {};
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("[probe:pad] mask=0xfff7 pressed at dispatch "),
                          "[probe:pad] mask=0xfff7 pressed at dispatch %u", &pressed[0]),
              1)
        << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("[probe:pad] mask=0xbfff pressed at dispatch "),
                          "[probe:pad] mask=0xbfff pressed at dispatch %u", &pressed[1]),
              1)
        << out;
    EXPECT_GE(pressed[0], 3000u);
    EXPECT_LT(pressed[0], 3000u + 17);
    EXPECT_GE(pressed[1], 9000u);
    EXPECT_LT(pressed[1], 9000u + 17);
    // The frames in between are the services between the two presses.
    EXPECT_NEAR(frame[3] - frame[1], (pressed[1] - pressed[0]) / 17.0, 2.0) << out;
    EXPECT_NE(err.find("pad_read buttons=0000fff7 frame="), std::string::npos) << err;
}

}  // namespace
