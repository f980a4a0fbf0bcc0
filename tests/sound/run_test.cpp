// Whole runs of our guest sound server: in process through PS2Runtime::run
// (the PCM pump, the GameThread, a guest thread asking over SIF, the alarm
// and vertical-blank workers, all at once; the ThreadSanitizer build runs
// it), and as the Vantorra executable in a window with SDL's disk audio
// driver, whose capture must hold the two tones, each on its own channel,
// without gaps.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "run_process.h"
#include "sound_test_support.h"
#include "sanitized_build.h"

namespace {

using namespace sound_test;
using namespace std::chrono_literals;

using vantorra::test::kSanitized;

TEST(SoundRunTest, PumpGameThreadAndAGuestSifThreadRunTogether) {
    ASSERT_TRUE(kSerialTrace);
    const fs::path top = fs::temp_directory_path() / ("vantorra_sound_run_" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top);
    writeSoundModules(top);
    fs::copy_file(kElfPath, top / "sound_server.elf");
    const PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    std::string out, err;
    {
        PS2Runtime runtime;
        ASSERT_TRUE(runtime.initialize("sound-run", true));
        ASSERT_TRUE(runtime.loadELF((top / "sound_server.elf").string()));
        runtime.configureIoPathsFromElf((top / "sound_server.elf").string());
        sound_server::registerAllFunctions(runtime);
        const xlat::ElfImage image = xlat::readElf(kElfPath);
        // Half a second of sound is plenty here.
        const std::uint32_t target = 94;
        std::memcpy(runtime.memory().getRDRAM() + image.findSymbol("sound_blocks_target")->value, &target, 4);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        runtime.run();
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    PS2Runtime::setIoPaths(saved);
    std::error_code ec;
    fs::remove_all(top, ec);
    EXPECT_NE(err.find("sound_server start=0x00000000 stream=0x20000000 active=0x00000001 after_release=0x00000000 "
                       "userdata=0x00005eed worker_ok=0x00000001\n"),
              std::string::npos)
        << err;
    // Headless, the pump pulls on its own clock and drops the blocks.
    const auto at = out.find("[probe:pcm] transferred_blocks=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::stoul(out.substr(at + 31)), 94u) << out;
}

std::map<std::string, double> readReport(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
        }
    }
    return values;
}

struct DiskRun {
    std::map<std::string, double> report;
    std::string text;
    double seconds = 0;
};

// One run of the guest program in a dummy window with the disk audio driver.
DiskRun runWithDiskAudio(const fs::path& top) {
    const fs::path capture = top / "capture.raw";
    fs::remove(capture);
    const auto began = std::chrono::steady_clock::now();
    const auto run = vantorra::test::runProcess(
        "timeout -s KILL 120 " + std::string(VANTORRA_SOUND_EXE) + " " +
            vantorra::test::shellQuote((top / "sound_server.elf").string()),
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + vantorra::test::shellQuote(capture.string()) +
            " ZARN_TRACE_SERIAL=1");
    DiskRun result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("sound_server start=0x00000000 stream=0x20000000"), std::string::npos) << run.err;
    const auto report = vantorra::test::runProcess("python3 " + std::string(VANTORRA_SOUND_TOOLS) +
                                                   "/tone_report.py " + vantorra::test::shellQuote(capture.string()));
    EXPECT_EQ(report.exitCode, 0) << report.err;
    result.report = readReport(report.out);
    result.text = report.out;
    return result;
}

TEST(SoundRunTest, DiskAudioCaptureHoldsOneToneOnEachChannelWithoutGaps) {
    const fs::path top = fs::temp_directory_path() / ("vantorra_sound_disk_" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top);
    writeSoundModules(top);
    fs::copy_file(kElfPath, top / "sound_server.elf");
    // The disk driver takes 48,000 frames a second from the stream; a run
    // whose capture has no gap shows that the pump kept up with about 188
    // blocks a second. A machine too busy to schedule the pump in time for
    // one update gets two more tries; the sanitizer builds run too slowly
    // for that promise at all.
    DiskRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = runWithDiskAudio(top);
        if (run.report["gaps"] == 0 || kSanitized) {
            break;
        }
    }
    std::error_code ec;
    fs::remove_all(top, ec);
    std::map<std::string, double>& r = run.report;
    const std::string& text = run.text;
    if (!kSanitized) {
        EXPECT_EQ(r["gaps"], 0) << text;
        EXPECT_EQ(r["measured_frames"], r["tone_frames"]) << text;
    }
    // The guest stops after 376 pulled blocks (2 s). When the run ends, up
    // to three of them still wait in the pump's buffer and two 1,024-frame
    // updates (eight blocks) in the stream's queue, which is dropped.
    EXPECT_GE(r["tone_frames"], 365 * 256 - 1) << text;
    EXPECT_LE(r["tone_frames"], 376 * 256 + 2) << text;
    EXPECT_GT(r["left_1000"], 1000 * r["left_2000"]) << text;
    EXPECT_GT(r["right_2000"], 1000 * r["right_1000"]) << text;
    // A sine of amplitude 12000 has power 12000^2 / 4 in this measure.
    EXPECT_NEAR(r["left_1000"], 3.6e7, 3.6e6) << text;
    EXPECT_NEAR(r["right_2000"], 3.6e7, 3.6e6) << text;
    EXPECT_GE(run.seconds, r["span_frames"] / 48000.0 * 0.9) << "the capture was paced at 48 kHz";
}

}  // namespace
