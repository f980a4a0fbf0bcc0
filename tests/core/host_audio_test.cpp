// The host layer's one-shot sounds: in-memory WAV data, converted to the
// device's format, played to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host_platform.h"

namespace {

// A mono 22,050 Hz 16-bit WAV of `frames` samples.
std::vector<std::uint8_t> makeWav(std::uint32_t frames) {
    // WAV numbers are little-endian, so the low byte goes first: 22050 is 0x5622 and is stored as
    // 22 56 00 00.
    auto put32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto put16 = [](std::vector<std::uint8_t>& v, std::uint16_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    std::vector<std::uint8_t> wav;
    const std::uint32_t dataBytes = frames * 2;
    for (char c : std::string("RIFF")) wav.push_back(static_cast<std::uint8_t>(c));
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data header make 36. With 2205 frames the data takes 4410 bytes and this field
    // holds 4446.
    put32(wav, 36 + dataBytes);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, 22050);
    put32(wav, 22050 * 2);
    put16(wav, 2);
    put16(wav, 16);
    for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
    put32(wav, dataBytes);
    // The ramp wraps at 16 bits and so forms a sawtooth: frame 218 gives 65400, frame 219 gives
    // 65700 - 65536 = 164.
    for (std::uint32_t i = 0; i < frames; ++i) put16(wav, static_cast<std::uint16_t>(i * 300));
    return wav;
}

TEST(HostAudioTest, OneShotSoundPlaysToItsEnd) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    vantorra::host::initAudioDevice();
    ::unsetenv("SDL_AUDIODRIVER");
    if (!vantorra::host::isAudioDeviceReady()) {
        GTEST_SKIP() << "no dummy audio driver";
    }
    const auto wav = makeWav(2205);  // 0.1 s
    const vantorra::host::Sound sound = vantorra::host::loadSoundFromWav(wav);
    ASSERT_NE(sound.id, 0);
    vantorra::host::playSound(sound);
    EXPECT_TRUE(vantorra::host::isSoundPlaying(sound));
    // The sound lasts 0.1 s, so three seconds leave ample room, and one that never ends fails the
    // check below instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (vantorra::host::isSoundPlaying(sound) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(vantorra::host::isSoundPlaying(sound));

    // Broken data gives no sound; stopping one that plays ends it.
    const std::vector<std::uint8_t> junk(64, 0x55);
    EXPECT_EQ(vantorra::host::loadSoundFromWav(junk).id, 0);
    // The same handle is played again after reaching its end, so a finished sound must stay usable
    // until it is unloaded.
    vantorra::host::playSound(sound);
    vantorra::host::stopSound(sound);
    EXPECT_FALSE(vantorra::host::isSoundPlaying(sound));
    // The sound is released while its device is still open.
    vantorra::host::unloadSound(sound);
    vantorra::host::closeAudioDevice();
    EXPECT_FALSE(vantorra::host::isAudioDeviceReady());
}

}  // namespace
