// The pad backend: the host's keyboard and first gamepad as one console pad.
// It reads the host layer's input snapshot, which the window's thread takes
// each time it handles the window's events, so the thread that publishes pad
// frames never touches the window library. Without a window no snapshot is
// taken and the pad reads as released (the probe harness forces its input).
//
// Reply of readState, 32 bytes:
//   0 1   1 0x73   2..3 buttons (active-low, low byte first)
//   4..7 rightX, rightY, leftX, leftY   8..31 0
#pragma once

#include <cstdint>

class PSPadBackend {
public:
    static constexpr std::uint64_t kReplyBytes = 32;

    // With gamepad 0 attached only the gamepad is read (buttons, sticks and
    // the triggers as L2/R2); otherwise only the keyboard (sticks centred).
    // False, writing nothing, for a null buffer or one shorter than 32 bytes.
    // Port and slot are not used: the host has one pad.
    bool readState(int port, int slot, std::uint8_t* buffer, std::uint64_t size) const;
};
