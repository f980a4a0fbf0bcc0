// The input snapshot: the window's thread samples the keyboard and the first
// gamepad each time it handles the window's events, and any other thread (the
// GameThread's pad publication) reads the copy instead of the window
// library's state, which belongs to the window's thread.
#include "host_platform.h"

#include <mutex>

namespace vantorra::host {
namespace {

std::mutex g_inputMutex;
InputSnapshot g_input;

}  // namespace

void sampleInput() {
    InputSnapshot s;
    for (int k = 0; k < kKeyCount; ++k) {
        if (isKeyDown(static_cast<Key>(k))) {
            s.keys |= std::uint64_t{1} << k;
        }
    }
    s.gamepad = isGamepadAvailable(0);
    if (s.gamepad) {
        for (int b = 0; b < kGamepadButtonCount; ++b) {
            if (isGamepadButtonDown(0, static_cast<GamepadButton>(b))) {
                s.buttons |= 1u << b;
            }
        }
        for (int a = 0; a < 4; ++a) {
            s.axes[a] = gamepadAxis(0, static_cast<GamepadAxis>(a));
        }
    }
    std::lock_guard<std::mutex> lock(g_inputMutex);
    g_input = s;
}

InputSnapshot inputSnapshot() {
    std::lock_guard<std::mutex> lock(g_inputMutex);
    return g_input;
}

}  // namespace vantorra::host
