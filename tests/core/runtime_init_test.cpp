// Runtime initialisation: headless binding of the owned subsystems, the
// windowed start-up under SDL's dummy driver and under a real X server, and
// the stop flag.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "host_platform.h"
#include "ps2_runtime.h"
#include "ps2_syscalls.h"
#include "xvfb.h"

namespace {

namespace host = vantorra::host;

// Whole PS2Runtime objects are started and then examined from outside, through their subsystems'
// pointers and counters and the window and audio state in host. That state is queried without a
// runtime, so windowed tests destroy theirs before they end. SDL's drivers are chosen through
// environment variables, which must be set before initialize; ScopedEnv does this and puts the old
// values back. The dummy driver and Xvfb tests share their checks in expectGameWindow.
TEST(RuntimeInitTest, HeadlessBindsSubsystemsWithoutWindowOrAudio) {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->initialize("Krellmaw - Zarn of Oskel", true));
    EXPECT_FALSE(host::isWindowReady());
    EXPECT_FALSE(host::isAudioDeviceReady());
    EXPECT_FALSE(runtime->audioBackend().isAudioReady());

    PS2Memory& memory = runtime->memory();
    // Equal pointers mean that the subsystems work on the same storage, not on copies that could
    // drift apart.
    EXPECT_EQ(runtime->gs().vram(), memory.getGSVRAM());
    EXPECT_EQ(runtime->gs().vramSize(), 0x400000u);
    EXPECT_EQ(runtime->gs().privRegs(), &memory.gs());
    EXPECT_EQ(memory.gifArbiter(), &runtime->gifArbiter());
    EXPECT_TRUE(memory.hasVu1Callbacks());
    EXPECT_EQ(runtime->iop().rdram(), memory.getRDRAM());
    EXPECT_EQ(memory.rdramSize(), 0x2000000u);

    // Unchanged buffers: nothing is bound or reset again.
    const auto gsInits = runtime->gs().initCount();
    const auto vuResets = runtime->vu1Interpreter().resetCount();
    EXPECT_TRUE(runtime->syncCoreSubsystems());
    EXPECT_EQ(runtime->gs().initCount(), gsInits);
    EXPECT_EQ(runtime->vu1Interpreter().resetCount(), vuResets);
}

TEST(RuntimeInitTest, BindingNeedsInitialisedMemory) {
    auto runtime = std::make_unique<PS2Runtime>();
    EXPECT_FALSE(runtime->syncCoreSubsystems());
    EXPECT_EQ(runtime->gs().vram(), nullptr);
}

TEST(RuntimeInitTest, EveryStopRequestReachesTheKernel) {
    auto runtime = std::make_unique<PS2Runtime>();
    // The count may already include notices from earlier tests, so only the difference is checked.
    // It must be 2: the second request is passed on although the flag is already set.
    const auto before = ps2_syscalls::runtimeStopNoticeCount();
    EXPECT_FALSE(runtime->isStopRequested());
    runtime->requestStop();
    runtime->requestStop();
    EXPECT_TRUE(runtime->isStopRequested());
    EXPECT_EQ(ps2_syscalls::runtimeStopNoticeCount() - before, 2u);
}

// Sets a variable for one scope. The name is kept as a bare pointer and must outlive the object,
// as string literals do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            // The text is copied because the setenv call below may invalidate the pointer that
            // getenv returned.
            m_old = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist, which differs from one that held an
        // empty string.
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

void expectGameWindow() {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->initialize("Krellmaw - Zarn of Oskel", false));
    ASSERT_TRUE(host::isWindowReady());
    EXPECT_EQ(host::screenWidth(), 640);
    EXPECT_EQ(host::screenHeight(), 448);
    EXPECT_EQ(host::windowTitle(), "Krellmaw - Zarn of Oskel");
    EXPECT_TRUE(host::windowResizable());
    // Comparing the two states, instead of requiring true, lets the test pass where no audio
    // device opens.
    EXPECT_EQ(runtime->audioBackend().isAudioReady(), host::isAudioDeviceReady());
    // Destroying the runtime must close both window and audio device, which the next two checks
    // confirm.
    runtime.reset();
    EXPECT_FALSE(host::isWindowReady());
    EXPECT_FALSE(host::isAudioDeviceReady());
}

TEST(RuntimeWindowTest, OpensTheGameWindowUnderTheDummyDriver) {
    ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    expectGameWindow();
}

// A window that cannot open makes initialize fail without a line of ours.
TEST(RuntimeWindowTest, WindowThatCannotOpenFailsSilently) {
    ScopedEnv video("SDL_VIDEODRIVER", "no-such-driver");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    auto runtime = std::make_unique<PS2Runtime>();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime->initialize("Krellmaw - Zarn of Oskel", false));
    // The runtime goes away while stderr is still captured, so its teardown has to be silent too.
    runtime.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A real X server: the window must be a real, resizable 640x448 window.
TEST(RuntimeWindowTest, OpensTheGameWindowUnderXvfb) {
    if (!vantorra::test::Xvfb::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // Declared first and therefore destroyed last: the server outlives the window and the
    // variables that point to it.
    vantorra::test::Xvfb xvfb;
    ASSERT_NE(xvfb.display(), "") << "Xvfb did not start";
    ScopedEnv dpy("DISPLAY", xvfb.display().c_str());
    ScopedEnv video("SDL_VIDEODRIVER", "x11");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    expectGameWindow();
}

}  // namespace
