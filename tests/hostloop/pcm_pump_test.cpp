// The PCM pump: planar blocks become interleaved stereo, the headless pump
// pulls on its timer, and a real (disk) audio device receives gap-free 48 kHz
// stereo that sox reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "host_platform.h"
#include "host_present.h"
#include "pcm_pump.h"
#include "run_process.h"

namespace {

using namespace std::chrono_literals;

// Block n: left sample i = n*256+i, right sample = -(n*256+i).
void fillTestBlock(std::uint8_t* block, std::uint32_t n) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        const auto left = static_cast<std::int16_t>(n * 256 + i);
        const auto right = static_cast<std::int16_t>(-left);
        block[i * 2] = static_cast<std::uint8_t>(left & 0xFF);
        block[i * 2 + 1] = static_cast<std::uint8_t>((left >> 8) & 0xFF);
        block[512 + i * 2] = static_cast<std::uint8_t>(right & 0xFF);
        block[512 + i * 2 + 1] = static_cast<std::uint8_t>((right >> 8) & 0xFF);
    }
}

TEST(PcmPumpTest, InterleavesPlanarBlocks) {
    std::vector<std::uint8_t> block(1024);
    fillTestBlock(block.data(), 1);
    std::vector<std::int16_t> stream(2048, 0x7777);
    vantorra::interleavePcmBlock(block.data(), stream.data(), 256);
    EXPECT_EQ(stream[511], 0x7777);  // frames before the fill are untouched
    EXPECT_EQ(stream[512], 256);
    EXPECT_EQ(stream[513], -256);
    EXPECT_EQ(stream[1022], 511);
    EXPECT_EQ(stream[1023], -511);
    EXPECT_EQ(stream[1024], 0x7777);
}

// Without a device one block is pulled per 5,333 us: at most about 75 in
// 400 ms.
TEST(PcmPumpTest, HeadlessPumpPullsOnItsTimer) {
    std::atomic<int> pulls{0};
    vantorra::PcmPump pump(
        [&](std::uint8_t* block) {
            fillTestBlock(block, static_cast<std::uint32_t>(pulls++));
            return true;
        },
        [] { return false; }, false, false);
    std::jthread thread([&](std::stop_token stop) { pump.run(stop); });
    std::this_thread::sleep_for(400ms);
    thread.request_stop();
    thread.join();
    EXPECT_EQ(pump.transferredBlocks(), static_cast<std::uint64_t>(pulls.load()));
    EXPECT_GE(pulls.load(), 10);  // a loaded machine may sleep longer, never shorter
    EXPECT_LE(pulls.load(), 80);
}

TEST(PcmPumpTest, RuntimeStopEndsThePump) {
    std::atomic<bool> stopped{false};
    vantorra::PcmPump pump([](std::uint8_t*) { return false; }, [&] { return stopped.load(); }, false, false);
    std::thread thread([&] { pump.run(std::stop_token{}); });
    std::this_thread::sleep_for(20ms);
    stopped = true;
    thread.join();
    EXPECT_EQ(pump.transferredBlocks(), 0u);
}

// SDL's disk driver writes what the device plays to a file: it must be the
// blocks in order, left and right in place, without gaps between updates.
// The device runs in real time, so a heavily loaded machine can starve the
// pump; the capture is tried up to three times.
bool captureThroughDiskDevice(std::string& failure);

TEST(PcmPumpTest, DiskAudioDeviceReceivesTheStream) {
    std::string failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (captureThroughDiskDevice(failure)) {
            return;
        }
        if (failure == "skip") {
            GTEST_SKIP() << "SDL disk audio driver unavailable";
        }
    }
    FAIL() << failure;
}

bool captureThroughDiskDevice(std::string& failure) {
    const auto dir = std::filesystem::temp_directory_path() / ("vantorra-pcm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto raw = dir / "out.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    vantorra::host::initAudioDevice();
    ::unsetenv("SDL_AUDIODRIVER");
    if (!vantorra::host::isAudioDeviceReady()) {
        failure = "skip";
        return false;
    }
    constexpr std::uint32_t kBlocks = 32;
    std::atomic<std::uint32_t> next{0};
    vantorra::PcmPump pump(
        [&](std::uint8_t* block) {
            const std::uint32_t n = next.load();
            if (n >= kBlocks) {
                return false;
            }
            fillTestBlock(block, n);
            next = n + 1;
            return true;
        },
        [] { return false; }, true, false);
    std::jthread thread([&](std::stop_token stop) { pump.run(stop); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(raw) || std::filesystem::file_size(raw) < kBlocks * 1024 + 8192)) {
        std::this_thread::sleep_for(10ms);
    }
    thread.request_stop();
    thread.join();
    vantorra::host::closeAudioDevice();

    std::vector<char> bytes;
    {
        std::ifstream again(raw, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    }
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    // Find the first frame of block 0 (silence may precede it) and check
    // every frame after it.
    std::size_t start = 0;
    while (start + 1 < pcm.size() && !(pcm[start] == 0 && pcm[start + 2] == 1 && pcm[start + 3] == -1)) {
        start += 2;
    }
    std::filesystem::remove(raw);
    if (start + kBlocks * 512 >= pcm.size()) {
        failure = "stream too short";
        return false;
    }
    for (std::uint32_t f = 0; f < kBlocks * 256; ++f) {
        if (pcm[start + f * 2] != static_cast<std::int16_t>(f) ||
            pcm[start + f * 2 + 1] != static_cast<std::int16_t>(-static_cast<std::int16_t>(f))) {
            failure = "frame " + std::to_string(f) + " is out of place";
            return false;
        }
    }
    // Write the verified stream again for sox.
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(bytes.data() + start * 2, static_cast<std::streamsize>(kBlocks * 1024));
    }

    // sox reads the same bytes as 48 kHz signed 16-bit stereo.
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        const auto wav = dir / "out.wav";
        const auto conv = vantorra::test::runProcess("sox -t raw -r 48000 -e signed -b 16 -c 2 " + raw.string() +
                                                     " " + wav.string() + " && soxi -r " + wav.string() + " && soxi -c " + wav.string() + " && soxi -b " + wav.string());
        EXPECT_EQ(conv.exitCode, 0) << conv.err;
        EXPECT_EQ(conv.out, "48000\n2\n16\n");
    }
    std::filesystem::remove_all(dir);
    return true;
}

}  // namespace
