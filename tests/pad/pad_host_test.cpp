// The pad backend over the host layer, with real input:
//  - the first gamepad as SDL's virtual joystick (a game controller with
//    every button and axis), each button of the map, the sticks at -1, 0 and
//    +1, and the trigger threshold;
//  - the keyboard in a real X window on Xvfb, each key of the map pressed
//    with xdotool, and Escape also closing the window.
// The window's thread (here the test's) samples the input when it handles
// the window's events; the backend reads that snapshot.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host_platform.h"
#include "pad.h"
#include "ps2_pad_backend.h"
#include "xvfb.h"

namespace {

namespace host = vantorra::host;
namespace button = ps2_stubs::pad_button;
using Clock = std::chrono::steady_clock;

struct Reply {
    std::uint16_t buttons = 0;
    std::uint8_t rightX = 0, rightY = 0, leftX = 0, leftY = 0;
};

Reply readBackend() {
    std::uint8_t bytes[32];
    EXPECT_TRUE(PSPadBackend{}.readState(0, 0, bytes, sizeof(bytes)));
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0x73);
    return Reply{static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8), bytes[4], bytes[5], bytes[6], bytes[7]};
}

// Handles the window's events until the backend's reply satisfies `done`
// (up to 10 s); the last reply.
template <class Pred>
Reply pumpUntil(Pred done) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    Reply r;
    do {
        host::windowShouldClose();
        r = readBackend();
        if (done(r)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < end);
    return r;
}

// ---- gamepad --------------------------------------------------------------------------------

class VirtualGamepadTest : public ::testing::Test {
public:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The dummy window never has keyboard focus, and SDL drops gamepad
        // input of an application in the background unless told otherwise.
        ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        host::initWindow(64, 64, "pad-gamepad");
        ASSERT_TRUE(host::isWindowReady());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_EQ(index, 0) << "the virtual joystick must be the first gamepad";
        joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        // Triggers at rest; sticks centred.
        setAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        setAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        ASSERT_TRUE(pumpUntil([](const Reply&) { return host::inputSnapshot().gamepad; }).buttons == 0xFFFF);
    }
    void TearDown() override {
        if (joystick != nullptr) {
            SDL_JoystickClose(joystick);
            SDL_JoystickDetachVirtual(0);
        }
        host::closeWindow();
    }
    void setButton(SDL_GameControllerButton b, bool down) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0), 0) << SDL_GetError();
    }
    void setAxis(SDL_GameControllerAxis a, Sint16 value) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, a, value), 0) << SDL_GetError();
    }
    SDL_Joystick* joystick = nullptr;
};

TEST_F(VirtualGamepadTest, EveryButtonOfTheMapClearsItsBit) {
    const struct {
        SDL_GameControllerButton sdl;
        std::uint16_t bit;
        const char* name;
    } rows[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, button::kUp, "d-pad up"},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, button::kDown, "d-pad down"},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, button::kLeft, "d-pad left"},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, button::kRight, "d-pad right"},
        {SDL_CONTROLLER_BUTTON_A, button::kCross, "south"},
        {SDL_CONTROLLER_BUTTON_B, button::kCircle, "east"},
        {SDL_CONTROLLER_BUTTON_X, button::kSquare, "west"},
        {SDL_CONTROLLER_BUTTON_Y, button::kTriangle, "north"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, button::kL1, "left shoulder"},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, button::kR1, "right shoulder"},
        {SDL_CONTROLLER_BUTTON_START, button::kStart, "start"},
        {SDL_CONTROLLER_BUTTON_BACK, button::kSelect, "back"},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, button::kL3, "left stick"},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, button::kR3, "right stick"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        setButton(r.sdl, true);
        const std::uint16_t expected = static_cast<std::uint16_t>(0xFFFF & ~r.bit);
        EXPECT_EQ(pumpUntil([](const Reply& x) { return x.buttons != 0xFFFF; }).buttons, expected);
        setButton(r.sdl, false);
        EXPECT_EQ(pumpUntil([](const Reply& x) { return x.buttons == 0xFFFF; }).buttons, 0xFFFF);
    }
    // Buttons outside the map (the guide button) press nothing.
    setButton(SDL_CONTROLLER_BUTTON_GUIDE, true);
    setButton(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(pumpUntil([](const Reply& x) { return x.buttons != 0xFFFF; }).buttons, 0xFFFF & ~button::kCross);
}

// Stick bytes are axis * 127 + 128, truncated: -1 -> 1, 0 -> 128, +1 -> 255.
TEST_F(VirtualGamepadTest, SticksScaleToBytes) {
    const struct {
        Sint16 raw;
        std::uint8_t byte;
    } rows[] = {{-32768, 1}, {-32767, 1}, {0, 128}, {32767, 255}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw);
        for (SDL_GameControllerAxis a : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                                         SDL_CONTROLLER_AXIS_RIGHTY}) {
            setAxis(a, r.raw);
        }
        const Reply x = pumpUntil([&](const Reply& y) { return y.leftX == r.byte && y.rightY == r.byte; });
        EXPECT_EQ(x.leftX, r.byte);
        EXPECT_EQ(x.leftY, r.byte);
        EXPECT_EQ(x.rightX, r.byte);
        EXPECT_EQ(x.rightY, r.byte);
        EXPECT_EQ(x.buttons, 0xFFFF) << "sticks press no button";
    }
    // Each axis lands in its own byte.
    setAxis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    setAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    setAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    setAxis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    const Reply x = pumpUntil([](const Reply& y) { return y.leftX == 1 && y.rightX == 255; });
    EXPECT_EQ(x.leftX, 1);
    EXPECT_EQ(x.leftY, 128);
    EXPECT_EQ(x.rightX, 255);
    EXPECT_EQ(x.rightY, 1);
    // Sampling without a runtime takes the fallback maps, whose scaling
    // rounds (v + 1) * 127.5: -1 -> 0, 0 -> 128, +1 -> 255.
    ps2_stubs::clearPadOverrideState();
    const ps2_stubs::PadInputState fallback = ps2_stubs::samplePadInput(0, 0, nullptr, true);
    EXPECT_EQ(fallback.leftX, 0);
    EXPECT_EQ(fallback.leftY, 128);
    EXPECT_EQ(fallback.rightX, 255);
    EXPECT_EQ(fallback.rightY, 0);
    EXPECT_EQ(fallback.buttons, 0xFFFF);
}

// A trigger counts as L2/R2 once it is past half of its travel.
TEST_F(VirtualGamepadTest, TriggersPressL2AndR2PastHalfTravel) {
    const struct {
        SDL_GameControllerAxis axis;
        std::uint16_t bit;
    } triggers[] = {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, button::kL2}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, button::kR2}};
    for (const auto& t : triggers) {
        SCOPED_TRACE(t.bit);
        // The virtual axis spans -32768..32767 for the trigger's travel, so
        // 0 is half-way; +-1000 is about 1.5 % of the travel either side.
        const struct {
            Sint16 raw;
            bool pressed;
        } steps[] = {{-32768, false}, {-1000, false}, {1000, true}, {32767, true}, {0, false}};
        for (const auto& s : steps) {
            SCOPED_TRACE(s.raw);
            setAxis(t.axis, s.raw);
            const Reply r = pumpUntil([&](const Reply& y) { return ((y.buttons & t.bit) == 0) == s.pressed; });
            EXPECT_EQ(r.buttons, s.pressed ? static_cast<std::uint16_t>(0xFFFF & ~t.bit) : 0xFFFF);
        }
    }
}

// The publishing thread never touches SDL: it reads the snapshot that the
// window's thread (here the test's main thread) takes while it handles the
// window's events. Run under ThreadSanitizer too.
TEST_F(VirtualGamepadTest, AnotherThreadReadsTheSnapshotWhileTheWindowThreadSamples) {
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!seen.load() && Clock::now() < end) {
            std::uint8_t bytes[32];
            if (PSPadBackend{}.readState(0, 0, bytes, sizeof(bytes)) && (bytes[3] & 0x40) == 0) {
                seen.store(true);
            }
        }
    });
    setButton(SDL_CONTROLLER_BUTTON_A, true);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!seen.load() && Clock::now() < end) {
        host::windowShouldClose();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_TRUE(seen.load()) << "the reader thread never saw Cross";
}

// ---- keyboard -------------------------------------------------------------------------------

std::string runOn(const std::string& display, const std::string& command) {
    const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(full.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof(buf), p) != nullptr) {
            out += buf;
        }
        ::pclose(p);
    }
    return out;
}

class KeyboardWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!vantorra::test::Xvfb::available() || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "Xvfb or xdotool missing";
        }
        xvfb = std::make_unique<vantorra::test::Xvfb>("640x480x24");
        ASSERT_NE(xvfb->display(), "") << "Xvfb did not start";
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        host::initWindow(320, 240, "pad-keyboard-window");
        ASSERT_TRUE(host::isWindowReady());
        std::string id;
        for (int i = 0; i < 1500 && id.empty(); ++i) {
            host::windowShouldClose();
            id = runOn(xvfb->display(), "xdotool search --name pad-keyboard-window");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(id, "") << "the window did not appear";
        id = id.substr(0, id.find('\n'));
        runOn(xvfb->display(), "xdotool windowfocus --sync " + id);
        host::windowShouldClose();
    }
    void TearDown() override {
        if (host::isWindowReady()) {
            host::closeWindow();
        }
        xvfb.reset();
    }
    void xdotool(const std::string& args) { runOn(xvfb->display(), "xdotool " + args); }
    std::unique_ptr<vantorra::test::Xvfb> xvfb;
};

// Every key of the map, held alone: its bits clear; released, they come back.
// The sticks stay centred. Escape (Circle) comes last: it also closes the window.
TEST_F(KeyboardWindowTest, EveryKeyOfTheMapClearsItsBitAndEscapeClosesTheWindow) {
    const struct {
        const char* key;  // xdotool's key name or X key code
        std::uint16_t bits;
    } rows[] = {
        {"Up", button::kUp},
        {"w", button::kUp},
        {"Down", button::kDown},
        {"s", button::kDown},
        {"Left", button::kLeft},
        {"a", button::kLeft},
        {"Right", button::kRight},
        {"d", button::kRight},
        {"Return", button::kCross | button::kStart},
        {"space", button::kCross},
        {"KP_0", button::kSquare},
        {"z", button::kSquare},
        {"KP_1", button::kTriangle},
        {"x", button::kTriangle},
        {"q", button::kL1},
        {"e", button::kR1},
        // The shift keys by X key code: xdotool sends Shift_R by name with
        // Shift_L held as its modifier.
        {"50", button::kL2},
        {"62", button::kR2},
        {"Tab", button::kSelect},
        {"Escape", button::kCircle},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_FALSE(host::windowShouldClose());
        xdotool(std::string("keydown ") + r.key);
        const std::uint16_t expected = static_cast<std::uint16_t>(0xFFFF & ~r.bits);
        const Reply held = pumpUntil([&](const Reply& x) { return x.buttons == expected; });
        EXPECT_EQ(held.buttons, expected);
        EXPECT_EQ(held.leftX, 0x80);
        EXPECT_EQ(held.leftY, 0x80);
        xdotool(std::string("keyup ") + r.key);
        EXPECT_EQ(pumpUntil([](const Reply& x) { return x.buttons == 0xFFFF; }).buttons, 0xFFFF);
    }
    EXPECT_TRUE(host::windowShouldClose()) << "Escape is the window's exit key";
}

}  // namespace
