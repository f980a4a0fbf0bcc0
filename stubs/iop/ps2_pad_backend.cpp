// The pad backend's maps from host keys and gamepad buttons to pad buttons.
#include "ps2_pad_backend.h"

#include <array>
#include <cstring>

#include "host_platform.h"
#include "pad.h"

namespace {

using vantorra::host::GamepadAxis;
using vantorra::host::GamepadButton;
using vantorra::host::Key;
namespace button = ps2_stubs::pad_button;

// One row ties a key to one pad bit, and rows are independent: readState visits every row and
// clears the bit of each held key. A key may therefore drive several bits, and several keys one
// bit; Up and W held together simply clear the same bit twice.
struct KeyBinding {
    Key key;
    std::uint16_t bit;
};

// Enter presses Cross and Start together; Escape is also the window's exit
// key. L3 and R3 have no key.
constexpr std::array<KeyBinding, 21> kKeyboardMap{{
    {Key::Up, button::kUp},           {Key::W, button::kUp},
    {Key::Down, button::kDown},       {Key::S, button::kDown},
    {Key::Left, button::kLeft},       {Key::A, button::kLeft},
    {Key::Right, button::kRight},     {Key::D, button::kRight},
    {Key::Enter, button::kCross},     {Key::Space, button::kCross},
    {Key::Escape, button::kCircle},   {Key::Keypad0, button::kSquare},
    {Key::Z, button::kSquare},        {Key::Keypad1, button::kTriangle},
    {Key::X, button::kTriangle},      {Key::Q, button::kL1},
    {Key::E, button::kR1},            {Key::LeftShift, button::kL2},
    {Key::RightShift, button::kR2},   {Key::Enter, button::kStart},
    {Key::Tab, button::kSelect},
}};

// bit is a mask with the button's bit set, although the reply is active-low; readState does the
// inversion, so a new row needs no inverted value.
struct ButtonBinding {
    GamepadButton button;
    std::uint16_t bit;
};

// Each pad button has exactly one row here, L3 and R3 included. The triggers go through buttonDown
// like the rest, so they reach the reply as pressed or released, without a depth.
constexpr std::array<ButtonBinding, 16> kGamepadMap{{
    {GamepadButton::DpadUp, button::kUp},
    {GamepadButton::DpadDown, button::kDown},
    {GamepadButton::DpadLeft, button::kLeft},
    {GamepadButton::DpadRight, button::kRight},
    {GamepadButton::South, button::kCross},
    {GamepadButton::East, button::kCircle},
    {GamepadButton::West, button::kSquare},
    {GamepadButton::North, button::kTriangle},
    {GamepadButton::LeftShoulder, button::kL1},
    {GamepadButton::RightShoulder, button::kR1},
    {GamepadButton::LeftTrigger, button::kL2},
    {GamepadButton::RightTrigger, button::kR2},
    {GamepadButton::Start, button::kStart},
    {GamepadButton::Back, button::kSelect},
    {GamepadButton::LeftStick, button::kL3},
    {GamepadButton::RightStick, button::kR3},
}};

// -1.0 -> 1, 0 -> 128, 1.0 -> 255 (truncated toward zero, low 8 bits).
std::uint8_t stickByte(float axis) { return static_cast<std::uint8_t>(static_cast<int>(axis * 127.0f + 128.0f)); }

}  // namespace

bool PSPadBackend::readState(int, int, std::uint8_t* buffer, std::uint64_t size) const {
    if (buffer == nullptr || size < kReplyBytes) {
        return false;
    }
    // Clears exactly 32 bytes even when the buffer is larger. Only bytes 0 to 7 are written
    // afterwards, so the zeros of bytes 8 to 31 come from here.
    std::memset(buffer, 0, kReplyBytes);
    buffer[0] = 1;
    buffer[1] = 0x73;
    // All ones means nothing is pressed, and each held button clears its bit. A held row with bit
    // 0x0008 would turn 0xFFFF into 0xFFF7, stored below as 0xF7 and then 0xFF.
    std::uint16_t buttons = 0xFFFF;
    // The centre value 0x80 is what stickByte gives for an axis at 0, so keyboard play and a
    // gamepad at rest report the same sticks.
    std::uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // rightX, rightY, leftX, leftY
    // One local copy serves the whole reply, so buttons and sticks come from the same moment even
    // if a newer snapshot is taken meanwhile.
    const vantorra::host::InputSnapshot input = vantorra::host::inputSnapshot();
    if (input.gamepad) {
        for (const ButtonBinding& b : kGamepadMap) {
            if (input.buttonDown(b.button)) {
                buttons &= static_cast<std::uint16_t>(~b.bit);
            }
        }
        // The right stick comes first, as the reply's bytes 4 and 5. An axis at 0.5 gives 191.5,
        // stored as 191; one at -0.5 gives 64.5, stored as 64.
        sticks[0] = stickByte(input.axes[static_cast<int>(GamepadAxis::RightX)]);
        sticks[1] = stickByte(input.axes[static_cast<int>(GamepadAxis::RightY)]);
        sticks[2] = stickByte(input.axes[static_cast<int>(GamepadAxis::LeftX)]);
        sticks[3] = stickByte(input.axes[static_cast<int>(GamepadAxis::LeftY)]);
    } else {
        for (const KeyBinding& k : kKeyboardMap) {
            if (input.keyDown(k.key)) {
                buttons &= static_cast<std::uint16_t>(~k.bit);
            }
        }
    }
    buffer[2] = static_cast<std::uint8_t>(buttons & 0xFF);
    buffer[3] = static_cast<std::uint8_t>(buttons >> 8);
    std::memcpy(buffer + 4, sticks, 4);
    return true;
}
