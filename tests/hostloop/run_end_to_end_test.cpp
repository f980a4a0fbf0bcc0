// Whole runs of the entry program: the bundled guest headless and in a real
// window, and the shutdown paths of a GameThread that hangs or throws.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "run_process.h"
#include "xvfb.h"

namespace {

using vantorra::test::runProcess;

const std::string kDemo = std::string(VANTORRA_SOURCE_DIR) + "/guest/demo/demo.elf";

// The bundled demo animates until it is asked to stop; a termination signal
// reaches the window as a close request, and the run still ends with 0.
TEST(RunEndToEndTest, BundledGuestRunsUntilAskedToStopAndExitsZero) {
    const auto result = runProcess("timeout --preserve-status -s TERM 2 " + std::string(VANTORRA_EXE) + " " + kDemo,
                                   "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("[bootstrap] first EE dispatch 0x100000\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[bootstrap] first GS write observed by EE PC 0x"), std::string::npos) << result.out;
}

TEST(RunEndToEndTest, ProbeOfAGuestThatEndsEarlyExitsOne) {
    // The scripted entry returns to address 0 on its first dispatch.
    const auto result = runProcess(std::string(VANTORRA_SCRIPTED_EXE) + " --probe=50 " + kDemo);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("[bootstrap] EE dispatch boundary calls: 1\n"), std::string::npos) << result.out;
}

TEST(RunEndToEndTest, ProbeRunsExactlyTheDispatchLimit) {
    const auto result = runProcess(std::string(VANTORRA_SCRIPTED_EXE) + " --probe=5 " + kDemo,
                                   "VANTORRA_TEST_GUEST=spin");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NE(result.out.find("[bootstrap] dispatch " + std::to_string(i) + " PC 0x100000\n"), std::string::npos)
            << result.out;
    }
    EXPECT_NE(result.out.find("[bootstrap] EE dispatch boundary calls: 5\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[probe:pcm] transferred_blocks=0\n"), std::string::npos) << result.out;
}

// A GameThread that never comes back is detached after about two seconds and
// the process still ends on its own, with the run's exit code.
TEST(RunEndToEndTest, HungGameThreadIsDetachedAndTheProcessEnds) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = runProcess(std::string(VANTORRA_SCRIPTED_EXE) + " " + kDemo,
                                   "VANTORRA_TEST_GUEST=hang SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("[run] game thread did not stop within timeout; detaching\n"), std::string::npos)
        << result.err;
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 15.0);
}

TEST(RunEndToEndTest, ExceptionInTheGameThreadIsReported) {
    const auto result = runProcess(std::string(VANTORRA_SCRIPTED_EXE) + " " + kDemo,
                                   "VANTORRA_TEST_GUEST=throw SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Error during program execution at EE PC 0x100000 RA 0x100abc: guest fault for the test\n"),
              std::string::npos)
        << result.err;
}

// The GameThread rewrites the display registers (GsSetCrt and guest stores)
// while the present loop latches them in a real window, for a few seconds.
// The run ends cleanly; under ThreadSanitizer it also reports no race.
TEST(RunEndToEndTest, DisplayRegisterWritesAndTheWindowLatchDoNotRace) {
    std::unique_ptr<vantorra::test::Xvfb> xvfb;
    std::string env = "VANTORRA_TEST_GUEST=display SDL_AUDIODRIVER=dummy";
    if (vantorra::test::Xvfb::available()) {
        xvfb = std::make_unique<vantorra::test::Xvfb>("1024x768x24");
        ASSERT_NE(xvfb->display(), "") << "Xvfb did not start";
        env += " DISPLAY=" + xvfb->display() + " SDL_VIDEODRIVER=x11";
    } else {
        env += " SDL_VIDEODRIVER=dummy";
    }
    const auto result =
        runProcess("timeout --preserve-status -s TERM 3 " + std::string(VANTORRA_SCRIPTED_EXE) + " " + kDemo, env);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("ThreadSanitizer"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("[bootstrap] first GS write observed by EE PC 0x"), std::string::npos) << result.out;
}

// In a real X window, before the GS has latched anything, the window shows
// the magenta fill.
TEST(RunEndToEndTest, RealWindowShowsMagentaWhileNothingIsLatched) {
    if (!vantorra::test::Xvfb::available() || std::system("command -v import >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Xvfb or ImageMagick missing";
    }
    vantorra::test::Xvfb xvfb("1024x768x24");
    ASSERT_NE(xvfb.display(), "") << "Xvfb did not start";
    const std::string& display = xvfb.display();
    const pid_t game = ::fork();
    if (game == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("VANTORRA_TEST_GUEST", "spin", 1);
        ::execl(VANTORRA_SCRIPTED_EXE, VANTORRA_SCRIPTED_EXE, kDemo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The window takes a while to map on a loaded machine: look again until
    // the fill shows or the time is up.
    const auto shot = std::filesystem::temp_directory_path() / ("vantorra-shot-" + std::to_string(::getpid()) + ".png");
    const auto isMagenta = [](const std::string& pixel) { return pixel == "srgb(255,0,255)" || pixel == "magenta"; };
    vantorra::test::ProcessResult grab;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        grab = runProcess("import -display " + display + " -window root " + shot.string() + " && convert " +
                          shot.string() + " -format '%[pixel:p{512,384}]' info:");
    } while (!(grab.exitCode == 0 && isMagenta(grab.out)) && std::chrono::steady_clock::now() < deadline);
    ::kill(game, SIGTERM);
    ::waitpid(game, nullptr, 0);
    // The bundled guest in the same real window runs until it is asked to
    // stop, then ends with 0.
    const auto windowed = runProcess("timeout --preserve-status -s TERM 2 " + std::string(VANTORRA_EXE) + " " + kDemo,
                                     "DISPLAY=" + display + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(windowed.exitCode, 0) << windowed.err;
    EXPECT_NE(windowed.out.find("[bootstrap] first EE dispatch 0x100000\n"), std::string::npos) << windowed.out;
    std::filesystem::remove(shot);
    ASSERT_EQ(grab.exitCode, 0) << grab.err;
    EXPECT_TRUE(isMagenta(grab.out)) << grab.out;
}

}  // namespace
