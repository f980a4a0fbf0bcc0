// Where the runtime meets the sound side: the dispatch hook applies one
// queued sound-RAM write per 16.667 ms service, and the sound library's remote
// call reaches the runtime's own audio backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio_test_support.h"
#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "host_platform.h"
#include "ps2_runtime.h"
#include "ps2_spu2.h"
#include "ps2_stubs.h"

namespace {

using namespace std::chrono_literals;
using Clock = vantorra::DispatchHookState::Clock;

TEST(SoundRuntimeWiring, DispatchHookAppliesOneQueuedWritePerService) {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->initialize("test", true));
    zarn::vu::EeVif1 vif1(runtime->memory(), nullptr);
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState state;
    Clock::time_point now = Clock::time_point{} + 1h;
    state.nextService = now;
    vantorra::DispatchHook hook(*runtime, vif1, settings, state, [&] { return now; }, [] { return 0u; });

    ps2_stubs::resetAudioStubState();
    ps2_stubs::initializePalOzmSpu2();
    const std::array<std::uint8_t, 2> a{0xA1, 0xA2}, b{0xB1, 0xB2};
    ASSERT_TRUE(ps2_stubs::queuePalOzmSpu2Transfer(0x1000, a));
    ASSERT_TRUE(ps2_stubs::queuePalOzmSpu2Transfer(0x2000, b));
    std::array<std::uint8_t, 2> got{};

    hook(0x100000);  // first service is due at once
    EXPECT_EQ(ps2_stubs::palOzmSpu2State().transferCount, 1u);
    ASSERT_TRUE(ps2_stubs::readPalOzmSpu2Ram(0x1000, got));
    EXPECT_EQ(got, a);
    for (int i = 0; i < 3; ++i) {  // 15 ms later: not due yet
        now += 5ms;
        hook(0x100004);
    }
    EXPECT_EQ(ps2_stubs::palOzmSpu2State().transferCount, 1u);
    now += 2ms;
    hook(0x100008);
    EXPECT_EQ(ps2_stubs::palOzmSpu2State().transferCount, 2u);
    ASSERT_TRUE(ps2_stubs::readPalOzmSpu2Ram(0x2000, got));
    EXPECT_EQ(got, b);
    ps2_stubs::resetAudioStubState();
}

TEST(SoundRuntimeWiring, LibSdRemoteCallPlaysThroughTheRuntimesBackend) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    vantorra::host::initAudioDevice();
    if (!vantorra::host::isAudioDeviceReady()) {
        ::unsetenv("SDL_AUDIODRIVER");
        GTEST_SKIP() << "SDL's dummy audio driver did not open";
    }
    {
        auto runtime = std::make_unique<PS2Runtime>();
        PS2AudioBackend& backend = runtime->audioBackend();
        backend.setAudioReady(true);
        const auto file = audio_test::makeVag(audio_test::flatBlocks(400, 3), 400 * 16, 8000);
        backend.onVagTransferFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), 0x0012'0000);
        std::vector<std::uint8_t> data(28, 0);
        const std::uint32_t address = 0x2012'0000;  // any view of the same RAM
        std::memcpy(&data[12], &address, 4);
        // 0x2012'0000 is above the candidate range, so the last sample plays.
        ps2_iop_audio::handleLibSdRpc(runtime.get(), 0x80000701, 0x8010, data.data(), 28, nullptr, 0);
        EXPECT_EQ(backend.trackedSoundAddresses(), (std::vector<std::uint32_t>{0x0012'0000}));
    }  // the runtime stops its sounds, then closes the device
    EXPECT_FALSE(vantorra::host::isAudioDeviceReady());
    ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
