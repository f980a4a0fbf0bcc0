// One-shot playback through the host layer with SDL's dummy audio driver (the
// bookkeeping: at most four sounds, the oldest goes first, a sample over five
// seconds plays alone, a playing sample is not restarted, which sample a
// sound command picks) and with the disk driver, whose captured output must
// hold the sample's energy when and for as long as it should.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio_test_support.h"
#include "host_platform.h"
#include "ps2_audio_backend.h"

namespace {

using namespace audio_test;
namespace host = vantorra::host;
using Addresses = std::vector<std::uint32_t>;

// Blocks at 5600 Hz, 28 samples each: 1000 blocks are exactly five seconds.
constexpr std::uint32_t kRate = 5600;
constexpr std::size_t kFourSeconds = 800;
constexpr std::size_t kFiveSeconds = 1000;

class AudioDevice : public testing::Test {
protected:
    void openDevice(const char* driver) {
        ::setenv("SDL_AUDIODRIVER", driver, 1);
        host::initAudioDevice();
        if (!host::isAudioDeviceReady()) {
            GTEST_SKIP() << "SDL's " << driver << " audio driver did not open";
        }
        backend = std::make_unique<PS2AudioBackend>();
        backend->setAudioReady(true);
    }
    void TearDown() override {
        if (backend) {
            backend->stopAll();
            backend.reset();
        }
        host::closeAudioDevice();
        ::unsetenv("SDL_AUDIODRIVER");
    }
    void storeBlocks(std::uint32_t address, std::size_t blocks, std::uint32_t rate = kRate) {
        const auto file = makeVag(flatBlocks(blocks, 3), static_cast<std::uint32_t>(blocks * 16), rate);
        backend->onVagTransferFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), address);
    }
    std::unique_ptr<PS2AudioBackend> backend;
};

class DummyPlayback : public AudioDevice {
protected:
    void SetUp() override { openDevice("dummy"); }
};

TEST_F(DummyPlayback, FifthSoundPushesOutTheOldest) {
    for (std::uint32_t i = 1; i <= 5; ++i) {
        storeBlocks(0x10'0000 * i, kFourSeconds);
    }
    for (std::uint32_t i = 1; i <= 4; ++i) {
        backend->play(0x10'0000 * i, 1.0f, 1.0f, 0);
    }
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x10'0000, 0x20'0000, 0x30'0000, 0x40'0000}));
    EXPECT_EQ(backend->playingSoundCount(), 4u);
    backend->play(0x50'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x20'0000, 0x30'0000, 0x40'0000, 0x50'0000}));
    EXPECT_EQ(backend->playingSoundCount(), 4u);
}

TEST_F(DummyPlayback, APlayingSampleIsNotRestarted) {
    storeBlocks(0x10'0000, kFourSeconds);
    storeBlocks(0x20'0000, kFourSeconds);
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    backend->play(0x20'0000, 1.0f, 1.0f, 0);
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x10'0000, 0x20'0000}));
}

TEST_F(DummyPlayback, SamplesOverFiveSecondsPlayAlone) {
    storeBlocks(0x10'0000, kFourSeconds);
    storeBlocks(0x20'0000, kFourSeconds);
    storeBlocks(0x30'0000, kFiveSeconds);      // exactly five seconds: shares
    storeBlocks(0x40'0000, kFiveSeconds + 1);  // longer: stops the others
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    backend->play(0x20'0000, 1.0f, 1.0f, 0);
    backend->play(0x30'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x10'0000, 0x20'0000, 0x30'0000}));
    backend->play(0x40'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x40'0000}));
    EXPECT_EQ(backend->playingSoundCount(), 1u);
}

TEST_F(DummyPlayback, FinishedSoundsArePrunedAtTheNextStart) {
    storeBlocks(0x10'0000, 10);  // 50 ms
    storeBlocks(0x20'0000, kFourSeconds);
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (backend->playingSoundCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(backend->playingSoundCount(), 0u) << "the dummy driver consumes sound";
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x10'0000}));
    backend->play(0x20'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x20'0000}));
    // An ended sample plays again.
    backend->play(0x10'0000, 1.0f, 1.0f, 0);
    EXPECT_EQ(backend->trackedSoundAddresses(), (Addresses{0x20'0000, 0x10'0000}));
}

// Sound-command data: voice words at 0 and 4, the pitch word at 8, address
// candidates at 12..24.
std::vector<std::uint8_t> command(std::uint32_t w0, std::uint32_t w1, std::uint16_t pitch,
                                  std::vector<std::uint32_t> addresses, std::size_t size = 28) {
    std::vector<std::uint8_t> d(std::max<std::size_t>(size, 28), 0);
    std::memcpy(&d[0], &w0, 4);
    std::memcpy(&d[4], &w1, 4);
    std::memcpy(&d[8], &pitch, 2);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::memcpy(&d[12 + 4 * i], &addresses[i], 4);
    }
    d.resize(size);
    return d;
}

TEST_F(DummyPlayback, SoundCommandPicksTheSample) {
    // Recent list: 0x110000 (voice 0) .. 0x160000 (voice 5); the last stored
    // is 0x160000.
    for (std::uint32_t v = 0; v < 6; ++v) {
        storeBlocks(0x11'0000 + v * 0x1'0000, kFourSeconds);
    }
    const std::uint32_t notStored = 0x5000;
    struct Case {
        const char* what;
        std::uint32_t server;
        std::uint32_t cmd;
        std::vector<std::uint8_t> data;
        Addresses played;
    };
    const Case cases[] = {
        {"word 1 is the voice", 0x80000701, 0x8010, command(5, 3, 4096, {notStored}), {0x14'0000}},
        {"word 1 = 30 and word 0 = 5 selects voice 5", 0x80000701, 0x8010, command(5, 30, 4096, {notStored}), {0x16'0000}},
        {"both 30 select no voice: the last sample", 0x80000701, 0x8010, command(30, 30, 4096, {notStored}), {0x16'0000}},
        {"voice 2 when no voice word fits, not stored address", 0x80000701, 0x8123, command(2, 24, 0, {notStored}), {0x13'0000}},
        {"a stored address wins over the voice", 0x80000701, 0x8010, command(0, 0, 4096, {0x12'0000}), {0x12'0000}},
        {"the first word in range", 0x80000701, 0x8010, command(30, 30, 4096, {0xFFF, 0x200'0000, 0x15'0000, 0x11'0000}), {0x15'0000}},
        {"all words below 0x1000: the last sample", 0x80000701, 0x8010, command(30, 30, 4096, {1, 2, 3, 0xFFF}), {0x16'0000}},
        {"20 bytes hold words 3 and 4", 0x80000701, 0x8010, command(30, 30, 4096, {0x900, 0x13'0000}, 20), {0x13'0000}},
        {"20 bytes do not hold word 5", 0x80000701, 0x8010, command(30, 30, 4096, {0x900, 0x900, 0x14'0000}, 20), {0x16'0000}},
        {"19 bytes are ignored", 0x80000701, 0x8010, command(0, 0, 4096, {0x12'0000}, 19), {}},
        {"another server is ignored", 0x80000702, 0x8010, command(0, 0, 4096, {0x12'0000}), {}},
        {"another command is ignored", 0x80000701, 0x8020, command(0, 0, 4096, {0x12'0000}), {}},
        {"0x81FF plays", 0x80000701, 0x81FF, command(0, 0, 4096, {0x12'0000}), {0x12'0000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend->stopAll();
        backend->onSoundCommand(c.server, c.cmd, c.data.data(), static_cast<std::uint32_t>(c.data.size()), nullptr, 0);
        EXPECT_EQ(backend->trackedSoundAddresses(), c.played);
    }
    // Without a runtime the library's remote call goes nowhere.
    backend->stopAll();
    const auto data = command(0, 0, 4096, {0x12'0000});
    ps2_iop_audio::handleLibSdRpc(nullptr, 0x80000701, 0x8010, data.data(), 28, nullptr, 0);
    EXPECT_TRUE(backend->trackedSoundAddresses().empty());
}

// ---- disk driver -------------------------------------------------------------

class DiskPlayback : public AudioDevice {
protected:
    void SetUp() override {
        dir = scratchDir("disk-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        capture = dir / "out.raw";
        ::setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        openDevice("disk");
    }
    void TearDown() override {
        AudioDevice::TearDown();
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
    std::uintmax_t captured() const {
        std::error_code ec;
        const auto n = fs::file_size(capture, ec);
        return ec ? 0 : n;
    }
    fs::path dir;
    fs::path capture;
};

// A square wave of `blocks` blocks at `rate`: full-scale steps every block.
std::vector<std::uint8_t> squareVag(std::size_t blocks, std::uint32_t rate) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < blocks; ++i) {
        b.push_back(0x01);  // filter 0, shift 1: nibble 7 -> 14336, -8 -> -16384
        b.push_back(0);
        b.insert(b.end(), 14, (i & 1) != 0 ? 0x88 : 0x77);
    }
    return makeVag(b, static_cast<std::uint32_t>(b.size()), rate);
}

struct Energy {
    std::size_t first = 0;  // frame of the first loud sample
    std::size_t last = 0;
    bool found = false;
};

Energy findEnergy(const std::vector<std::uint8_t>& raw, int threshold) {
    Energy e;
    const std::size_t frames = raw.size() / 4;
    for (std::size_t f = 0; f < frames; ++f) {
        std::int16_t left;
        std::memcpy(&left, &raw[f * 4], 2);
        if (std::abs(int(left)) > threshold) {
            if (!e.found) {
                e.first = f;
                e.found = true;
            }
            e.last = f;
        }
    }
    return e;
}

// Plays a 24 kHz square wave through the sound command's pitch word and
// checks, in the device's 48 kHz stereo capture, where its energy starts
// (between the capture's length just before the call and just after it, with
// room for one device buffer and the file's write buffer) and how long it
// lasts (the sample's length at the device rate, divided by the pitch); a
// volume of one half halves its peak.
TEST_F(DiskPlayback, CaptureHoldsTheSampleAtTheRightTime) {
    struct Case {
        std::uint16_t pitchWord;  // through the sound command when nonzero
        double pitch;
        float volume;             // through play() directly
    };
    const Case cases[] = {{4096, 1.0, 1.0f}, {2048, 2.0, 1.0f}, {0, 1.0, 0.5f}};
    int fullPeak = 0;
    constexpr std::size_t kBlocks = 250;  // 7000 samples, 0.29 s at 24 kHz
    const auto file = squareVag(kBlocks, 24000);
    std::size_t i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        const std::uint32_t address = 0x10'0000 + static_cast<std::uint32_t>(i++) * 0x10'0000;
        backend->onVagTransferFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), address);
        // Let the device run for a while first, so the sound does not start at 0.
        const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::uintmax_t startAt = captured() + 64 * 1024;
        while (captured() < startAt && std::chrono::steady_clock::now() < warm) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(captured(), startAt) << "the disk driver writes its capture";
        const std::uintmax_t before = captured();
        if (c.pitchWord != 0) {
            const auto data = command(30, 30, c.pitchWord, {address});
            backend->onSoundCommand(0x80000701, 0x8010, data.data(), 28, nullptr, 0);
        } else {
            backend->play(address, static_cast<float>(c.pitch), c.volume, 0xFFFF'FFFF);
        }
        const std::uintmax_t after = captured();
        ASSERT_EQ(backend->trackedSoundAddresses(), (Addresses{address}));
        const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (backend->playingSoundCount() != 0 && std::chrono::steady_clock::now() < done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(backend->playingSoundCount(), 0u);
        const std::uintmax_t end = captured() + 32 * 1024;
        while (captured() < end && std::chrono::steady_clock::now() < done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        const std::vector<std::uint8_t> raw = readBytes(capture);
        std::vector<std::uint8_t> fromBefore(raw.begin() + static_cast<std::ptrdiff_t>(std::min<std::uintmax_t>(before, raw.size())), raw.end());
        const Energy e = findEnergy(fromBefore, 2000);
        ASSERT_TRUE(e.found) << "no loud frame after the call";
        const std::size_t onset = before / 4 + e.first;
        const std::size_t slackFrames = 1024 + 8192 / 4 + 256;
        EXPECT_GE(onset, before / 4);
        EXPECT_LE(onset, after / 4 + slackFrames) << "sound started " << (onset - after / 4) << " frames after the call";
        const double expectedFrames = kBlocks * 28.0 * 2.0 / c.pitch;
        const double lasted = double(e.last - e.first + 1);
        EXPECT_NEAR(lasted, expectedFrames, expectedFrames * 0.02 + 64) << "lasted " << lasted << " frames";
        int peak = 0;
        for (std::size_t f = e.first; f <= e.last; ++f) {
            std::int16_t left;
            std::memcpy(&left, &fromBefore[f * 4], 2);
            peak = std::max(peak, std::abs(int(left)));
        }
        if (c.volume == 1.0f && c.pitch == 1.0) {
            fullPeak = peak;
            EXPECT_GT(peak, 12000) << "the square wave's steps reach +-14336..16384";
        } else if (c.volume != 1.0f) {
            EXPECT_NEAR(peak, fullPeak * c.volume, fullPeak * 0.05) << "volume scales the samples";
        }
        // Nothing loud before the call in the whole capture.
        std::vector<std::uint8_t> beforeCall(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min<std::uintmax_t>(before, raw.size())));
        if (i == 1) {
            EXPECT_FALSE(findEnergy(beforeCall, 4000).found);
        }
    }
}

}  // namespace
