// The pad model: port records, the probe harness's override, sampling, the
// SIO2 poll, the pad frames and the pad library's calls. See pad.h for the
// byte layouts.
#include "pad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "capped_log.h"
#include "host_platform.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sif.h"

namespace ps2_stubs {

// Guards g_padPorts and g_sio2Started. Functions ending in Locked that touch the port records
// expect the caller to hold it, and std::mutex is not recursive, so code inside such a section
// must not call a helper that locks it again.
std::mutex g_padStateMutex;
std::array<PadPortState, 2> g_padPorts{};
bool g_sio2Started = false;
// Guards the override flag and state as a pair, so a sampler cannot see the flag set with a
// half-written state.
std::mutex g_padOverrideMutex;
bool g_padOverrideEnabled = false;
PadInputState g_padOverrideState{};
// The slot index encodes the port: publishPadFramesLocked takes index / 4 as the port and fills in
// pad data only where index % 4 is 0. It reads this table and g_padDmaFrame under
// g_sifCmdStateMutex when called through publishSifPadFrames, not under g_padStateMutex.
std::array<PadRpcSlot, kPadRpcSlotCount> g_padDmaAreas{};
std::uint32_t g_padDmaFrame = 0;

namespace {

namespace button = pad_button;
using vantorra::host::GamepadAxis;
using vantorra::host::GamepadButton;
using vantorra::host::Key;

// Counts calls to scePadGetFrameCount and is separate from g_padDmaFrame, which numbers the
// published frames.
std::atomic<std::uint32_t> g_padFrameCount{0};
vantorra::CappedLine g_padReadLog(48);

// The record of a port and slot, or null: ports 0 and 1 have slot 0 only.
PadPortState* portRecordLocked(std::uint32_t port, std::uint32_t slot) {
    // The arguments are unsigned, so a negative port or slot from the guest becomes a huge number
    // and fails these tests. The pointer leads into g_padPorts, so use it only while the lock is
    // held.
    return port < g_padPorts.size() && slot == 0 ? &g_padPorts[port] : nullptr;
}

// Registers 4 to 7 hold the first four integer arguments in the MIPS calling convention. Handlers
// that need a signed value cast the result.
std::uint32_t arg(const R5900Context* ctx, int reg) { return getRegU32(ctx, reg); }

// ---- the fallback maps (sampling without a runtime) ----------------------------------------

// -1 -> 0, 0 -> 128, 1 -> 255: (v + 1) * 127.5 rounded, halves away from zero.
std::uint8_t axisToByte(float v) {
    // Without the clamp an overshoot would wrap in the byte cast: 1.5 would give 319, stored as
    // 63, instead of 255.
    const float clamped = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround((clamped + 1.0f) * 127.5f));
}

struct FallbackButton {
    GamepadButton button;
    std::uint16_t bit;
};
// Each host button clears one guest bit. The triggers count as plain buttons here, with no analog
// travel.
constexpr FallbackButton kFallbackGamepad[] = {
    {GamepadButton::DpadUp, button::kUp},         {GamepadButton::DpadDown, button::kDown},
    {GamepadButton::DpadLeft, button::kLeft},     {GamepadButton::DpadRight, button::kRight},
    {GamepadButton::South, button::kCross},       {GamepadButton::East, button::kCircle},
    {GamepadButton::West, button::kSquare},       {GamepadButton::North, button::kTriangle},
    {GamepadButton::LeftShoulder, button::kL1},   {GamepadButton::RightShoulder, button::kR1},
    {GamepadButton::LeftTrigger, button::kL2},    {GamepadButton::RightTrigger, button::kR2},
    {GamepadButton::Start, button::kStart},       {GamepadButton::Back, button::kSelect},
    {GamepadButton::LeftStick, button::kL3},      {GamepadButton::RightStick, button::kR3},
};

struct FallbackKey {
    Key key;
    std::uint16_t bit;
};
// W, A, S and D are absent because applyFallbackMaps turns them into the left stick.
constexpr FallbackKey kFallbackKeyboard[] = {
    {Key::Up, button::kUp},         {Key::Down, button::kDown},          {Key::Left, button::kLeft},
    {Key::Right, button::kRight},   {Key::Z, button::kSquare},           {Key::X, button::kCross},
    {Key::C, button::kCircle},      {Key::V, button::kTriangle},         {Key::Q, button::kL1},
    {Key::E, button::kR1},          {Key::One, button::kL2},             {Key::Three, button::kR2},
    {Key::Enter, button::kStart},   {Key::RightShift, button::kSelect},  {Key::LeftControl, button::kL3},
    {Key::RightControl, button::kR3},
};

// Merges gamepad and keyboard into one sample. Buttons are active low, so each source only clears
// bits and a button counts as pressed when either device holds it.
void applyFallbackMaps(PadInputState& sample, bool analog) {
    // One snapshot serves the whole function, so both maps and the stick keys see the same
    // instant.
    const vantorra::host::InputSnapshot input = vantorra::host::inputSnapshot();
    if (input.gamepad) {
        for (const FallbackButton& b : kFallbackGamepad) {
            if (input.buttonDown(b.button)) {
                // The complement is computed as an int, and the cast brings it back to the 16 bits
                // of the button word.
                sample.buttons &= static_cast<std::uint16_t>(~b.bit);
            }
        }
        // Without a gamepad the axes keep the values the caller's sample came with.
        sample.leftX = axisToByte(input.axes[static_cast<int>(GamepadAxis::LeftX)]);
        sample.leftY = axisToByte(input.axes[static_cast<int>(GamepadAxis::LeftY)]);
        sample.rightX = axisToByte(input.axes[static_cast<int>(GamepadAxis::RightX)]);
        sample.rightY = axisToByte(input.axes[static_cast<int>(GamepadAxis::RightY)]);
    }
    for (const FallbackKey& k : kFallbackKeyboard) {
        if (input.keyDown(k.key)) {
            sample.buttons &= static_cast<std::uint16_t>(~k.bit);
        }
    }
    if (analog) {
        // Opposite keys cancel: A and D together give 0, the same as neither.
        const int x = (input.keyDown(Key::D) ? 1 : 0) - (input.keyDown(Key::A) ? 1 : 0);
        const int y = (input.keyDown(Key::S) ? 1 : 0) - (input.keyDown(Key::W) ? 1 : 0);
        // Runs after the gamepad axes so that held keys win. Both axes are then replaced: D alone
        // gives leftX 255 and leftY 128, whatever the gamepad's vertical position. With no net
        // direction the gamepad values stay.
        if (x != 0 || y != 0) {
            sample.leftX = axisToByte(static_cast<float>(x));
            sample.leftY = axisToByte(static_cast<float>(y));
        }
    }
}

// Writes `text` zero-padded to 32 bytes; 0, or -1 when the buffer does not
// resolve.
std::int32_t writeStatusText(std::uint8_t* rdram, std::uint32_t address, const char* text) {
    std::uint8_t* out = ps2_syscalls::guestSpan(rdram, address, kPadStatusBytes);
    if (out == nullptr) {
        return -1;
    }
    std::memset(out, 0, kPadStatusBytes);
    // Copies at most 31 bytes into the zeroed buffer, so the text always ends in a null byte.
    std::memcpy(out, text, std::min<std::size_t>(std::strlen(text), kPadStatusBytes - 1));
    return 0;
}

// Runs `change` on the record of an open port under the pad lock; the
// handler's v0 is `whenOpen` or `otherwise`.
template <class Change>
void onOpenPort(R5900Context* ctx, std::int32_t whenOpen, std::int32_t otherwise, Change change) {
    // The lock is held while `change` runs, so `change` must not call anything that takes
    // g_padStateMutex. A bad port or slot and a closed port both end in `otherwise`.
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    if (port != nullptr && port->open) {
        change(*port);
        setReturnS32(ctx, whenOpen);
    } else {
        setReturnS32(ctx, otherwise);
    }
}

// Takes the lock itself, so callers must not hold it. The answer is a snapshot: another thread may
// close the port straight after.
bool portOpen(R5900Context* ctx) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    const PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    return port != nullptr && port->open;
}

}  // namespace

// ---- state ---------------------------------------------------------------------------------

void resetPadStateLocked() { g_padPorts.fill(PadPortState{}); }

// Forgetting the areas stops publishing until one is set again. The counter restarts too, so the
// next published frame is number 1.
void resetPadRpcSlotsLocked() {
    g_padDmaAreas.fill(PadRpcSlot{});
    g_padDmaFrame = 0;
}

void resetPadCountersForTests() {
    g_padFrameCount.store(0);
    g_padReadLog.reset();
}

void setSio2Started(bool started) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    // Only a real change discards the port records, in either direction. Repeating the current
    // state leaves open ports open.
    if (g_sio2Started != started) {
        g_sio2Started = started;
        resetPadStateLocked();
    }
}

void setPadOverrideState(std::uint16_t buttons, std::uint8_t leftX, std::uint8_t leftY, std::uint8_t rightX,
                         std::uint8_t rightY) {
    std::lock_guard<std::mutex> lock(g_padOverrideMutex);
    g_padOverrideEnabled = true;
    // The parameters come left stick first, but the state is built right stick first, in the order
    // of the pad's reply bytes. Keep this order, or the sticks trade places. `buttons` is active
    // low like any other sample.
    g_padOverrideState = PadInputState{buttons, rightX, rightY, leftX, leftY};
}

void clearPadOverrideState() {
    std::lock_guard<std::mutex> lock(g_padOverrideMutex);
    g_padOverrideEnabled = false;
    g_padOverrideState = PadInputState{};
}

// ---- sampling and the SIO2 poll ----------------------------------------------------------------

PadInputState samplePadInput(int port, int slot, PS2Runtime* runtime, bool analog) {
    // Tries three sources in turn: the override, the runtime's pad backend, then the host fallback
    // maps. The first that applies decides the whole sample; they are never mixed.
    PadInputState sample;
    {
        std::lock_guard<std::mutex> lock(g_padOverrideMutex);
        // The override ignores port and slot, so every caller gets the same state while it is
        // enabled.
        if (g_padOverrideEnabled) {
            return g_padOverrideState;
        }
    }
    // Having a runtime rules out the fallback maps. If the backend cannot read the pad, the
    // default sample is returned, and `analog` has no effect on this path.
    if (runtime != nullptr) {
        std::uint8_t reply[PSPadBackend::kReplyBytes];
        if (runtime->padBackend().readState(port, slot, reply, sizeof(reply))) {
            // The button word arrives low byte first: 0xFE then 0xFF gives 0xFFFE, which is bit 0
            // pressed.
            sample.buttons = static_cast<std::uint16_t>(reply[2] | reply[3] << 8);
            sample.rightX = reply[4];
            sample.rightY = reply[5];
            sample.leftX = reply[6];
            sample.leftY = reply[7];
        }
        return sample;
    }
    applyFallbackMaps(sample, analog);
    return sample;
}

bool sio2PollPad(PS2Runtime* runtime, std::uint32_t port, std::span<const std::uint8_t> command,
                 std::span<std::uint8_t> reply) {
    // Answers only a 0x01 0x42 poll on port 0, with at least nine bytes on both sides. When the
    // function returns false, the reply has not been touched.
    if (port != 0 || command.size() < 9 || command[0] != 0x01 || command[1] != 0x42 || reply.size() < 9) {
        return false;
    }
    {
        // The scope ends before sampling, so the pad lock is not held while the backend or host
        // input is read.
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        if (!g_sio2Started) {
            return false;
        }
    }
    // Passing true lets the fallback's stick keys act, which suits the 0x73 id sent below.
    const PadInputState in = samplePadInput(0, 0, runtime, true);
    // A reply longer than nine bytes keeps 0xFF in its tail.
    std::fill(reply.begin(), reply.end(), 0xFF);
    const std::uint8_t head[9] = {0xFF,   0x73, 0x5A,       static_cast<std::uint8_t>(in.buttons & 0xFF),
                                  static_cast<std::uint8_t>(in.buttons >> 8), in.rightX, in.rightY, in.leftX,
                                  in.leftY};
    std::copy(std::begin(head), std::end(head), reply.begin());
    return true;
}

// ---- the pad frames --------------------------------------------------------------------------

void publishPadFramesLocked(std::uint8_t* rdram, PS2Runtime& runtime) {
    // With no area set, the counter does not advance either.
    if (std::none_of(g_padDmaAreas.begin(), g_padDmaAreas.end(), [](const PadRpcSlot& s) { return s.dmaArea != 0; })) {
        return;
    }
    // One number serves every slot in this pass, and it advances even if some areas do not
    // resolve.
    const std::uint32_t counter = ++g_padDmaFrame;
    for (std::size_t index = 0; index < g_padDmaAreas.size(); ++index) {
        const PadRpcSlot& slot = g_padDmaAreas[index];
        if (slot.dmaArea == 0) {
            continue;
        }
        std::uint8_t* area = rpcEeRange(rdram, &runtime, slot.dmaArea, kPadDmaAreaBytes);
        if (area == nullptr) {
            continue;
        }
        // Starts from zeros, so a slot whose poll fails, or whose index is not a multiple of 4,
        // still publishes a frame that holds nothing but the counter.
        std::uint8_t frame[kPadFrameBytes] = {};
        if (index % 4 == 0) {
            static constexpr std::uint8_t kPoll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
            std::uint8_t reply[9];
            // Index 0 polls port 0 and index 4 polls port 1. sio2PollPad refuses every port but 0,
            // so only index 0 can reach the block below.
            if (sio2PollPad(&runtime, static_cast<std::uint32_t>(index / 4), kPoll, reply)) {
                // The poll always answers 0x73. A slot with mode 0 must report 0x41 instead, and
                // the same id goes into byte 101.
                const std::uint8_t kind = slot.mode != 0 ? reply[1] : 0x41;
                frame[1] = kind;
                // Drops the reply's three header bytes, putting the two button bytes in frame[2]
                // and frame[3] and the four stick bytes in frame[4] to frame[7], as
                // readPadPortData lays them out.
                std::memcpy(frame + 2, reply + 3, 6);
                std::copy(slot.actuatorAlign.begin(), slot.actuatorAlign.end(), frame + 40);
                frame[80] = 4;
                frame[82] = 7;
                frame[96] = slot.mode != 0 ? 8 : 4;
                frame[100] = 2;
                frame[101] = kind;
                frame[102] = 3;
                frame[103] = 1;
                frame[104] = 2;
                frame[105] = slot.mode;
                frame[106] = 2;
                frame[109] = slot.mode;
                frame[110] = slot.modeLock;
                frame[112] = kPadStateStable;
            }
        }
        for (int i = 0; i < 4; ++i) {
            // Stores the counter low byte first: 0x0102 becomes 02 01 00 00 in bytes 88 to 91.
            frame[88 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        // The area holds two frames, written in turn: odd counters go to the second half, even
        // ones to the first. The previous frame therefore stays whole while the new one is copied
        // in.
        std::memcpy(area + (counter & 1) * kPadFrameBytes, frame, kPadFrameBytes);
    }
}

void publishSifPadFrames(PS2Runtime& runtime) {
    // This lock is taken before the pad state and override locks that the poll uses. Code holding
    // either of those must not call this function, or two threads could deadlock.
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    publishPadFramesLocked(runtime.memory().getRDRAM(), runtime);
}

// ---- the pad library status ------------------------------------------------------------------

bool readPadPortData(int port, int slot, PS2Runtime* runtime, std::uint8_t* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    // A private copy lets the lock go before sampling, and the mode, mask and press setting used
    // below all come from the same moment.
    PadPortState record;
    {
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        const PadPortState* p = portRecordLocked(static_cast<std::uint32_t>(port), static_cast<std::uint32_t>(slot));
        if (p == nullptr || !p->open) {
            return false;
        }
        record = *p;
    }
    const PadInputState in = samplePadInput(port, slot, runtime, record.analog);
    // Clears all 32 bytes first; byte 0 and the bytes after the pressures, from 20 on, stay zero.
    std::memset(buffer, 0, kPadStatusBytes);
    buffer[1] = record.analog ? 0x73 : 0x41;
    buffer[2] = static_cast<std::uint8_t>(in.buttons & 0xFF);
    buffer[3] = static_cast<std::uint8_t>(in.buttons >> 8);
    buffer[4] = in.rightX;
    buffer[5] = in.rightY;
    buffer[6] = in.leftX;
    buffer[7] = in.leftY;
    // Pressure bytes follow this order, not the order of the button bits: right lands in
    // buffer[8], cross in buffer[14] and R2 in buffer[19].
    static constexpr std::uint16_t kPressureOrder[12] = {
        button::kRight,    button::kLeft,   button::kUp,    button::kDown, button::kTriangle, button::kCircle,
        button::kCross,    button::kSquare, button::kL1,    button::kL2,   button::kR1,       button::kR2,
    };
    for (int i = 0; i < 12; ++i) {
        const std::uint16_t bit = kPressureOrder[i];
        const bool pressed = (in.buttons & bit) == 0;
        // Pressure is all or nothing. 0xFF needs press mode on, the button's bit in the mask and
        // the button held. The mask does not hide the button from the digital bytes above.
        buffer[8 + i] = record.pressMode && (record.buttonMask & bit) != 0 && pressed ? 0xFF : 0;
    }
    return true;
}

// ---- the pad library's calls -------------------------------------------------------------------

void scePadInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Closes both ports by resetting their records. The SIO2 started flag and the RPC slots are
    // left alone.
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    resetPadStateLocked();
    setReturnS32(ctx, 1);
}

void scePadInit2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { scePadInit(rdram, ctx, runtime); }

// Ending does the same work as initialising: all records return to their defaults and v0 is 1.
void scePadEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { scePadInit(rdram, ctx, runtime); }

void scePadPortOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t area = arg(ctx, 6);
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    // A zero area is allowed and means there is no buffer to clear. A nonzero one must resolve for
    // the full 32 bytes.
    std::uint8_t* bytes = area != 0 ? ps2_syscalls::guestSpan(rdram, area, kPadStatusBytes) : nullptr;
    // Both checks come before the record is written, so a failed open leaves the port as it was. A
    // successful one replaces the whole record, even if the port was already open.
    if (port == nullptr || (area != 0 && bytes == nullptr)) {
        setReturnS32(ctx, 0);
        return;
    }
    *port = PadPortState{true, true, false, 0xFFFF, area, 0};
    if (bytes != nullptr) {
        std::memset(bytes, 0, kPadStatusBytes);
    }
    setReturnS32(ctx, 1);
}

void scePadPortClose(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    if (port == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // The analog setting, button mask and DMA address survive, so scePadGetButtonMask and
    // scePadGetDmaStr still report them after a close. Closing a valid port that is not open also
    // returns 1.
    port->open = false;
    port->pressMode = false;
    port->reqState = 0;
    setReturnS32(ctx, 1);
}

void scePadRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int port = static_cast<int>(arg(ctx, 4));
    const int slot = static_cast<int>(arg(ctx, 5));
    // The lock is not held here because readPadPortData takes it. An unresolved buffer, a bad port
    // and a closed port all return 0.
    std::uint8_t* buffer = ps2_syscalls::guestSpan(rdram, arg(ctx, 6), kPadStatusBytes);
    if (buffer == nullptr || !readPadPortData(port, slot, runtime, buffer)) {
        setReturnS32(ctx, 0);
        return;
    }
    // This second snapshot serves only the log line. It is taken after the sample, so it can
    // differ from what the guest received.
    const vantorra::host::InputSnapshot input = vantorra::host::inputSnapshot();
    const bool enter = input.keyDown(Key::Enter);
    const bool gamepadStart = input.gamepad && input.buttonDown(GamepadButton::Start);
    // Logs when the guest sees any button held, or when the host holds a start input that may not
    // have reached the guest. Idle reads do not use up the capped log.
    if (buffer[2] != 0xFF || buffer[3] != 0xFF || enter || gamepadStart) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "[padread] port=%d slot=%d data2=0x%02x data3=0x%02x guestButtons=0x%04x enter=%d "
                      "gamepadStart=%d",
                      port, slot, buffer[2], buffer[3], ((buffer[2] ^ 0xFF) << 8) | (buffer[3] ^ 0xFF),
                      enter ? 1 : 0, gamepadStart ? 1 : 0);
        vantorra::writeCapped(g_padReadLog, stdout, line);
    }
    setReturnS32(ctx, 1);
}

void scePadGetState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // An open port is stable at once; no searching state is ever reported.
    setReturnS32(ctx, portOpen(ctx) ? static_cast<std::int32_t>(kPadStateStable) : 0);
}

void scePadGetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    const PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    // Does not require an open port. A close sets this value to 0, so a closed port reads as
    // complete.
    setReturnU32(ctx, port != nullptr ? port->reqState : 0);
}

void scePadSetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t state = arg(ctx, 6);
    // Any nonzero state is stored as 1. The call returns 1 even when the port is closed and
    // nothing is stored.
    onOpenPort(ctx, 1, 1, [state](PadPortState& p) { p.reqState = state != 0 ? 1 : 0; });
}

void scePadGetButtonMask(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    const PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    // A bad port or slot reports the full mask. A closed port still reports its stored one.
    setReturnU32(ctx, port != nullptr ? port->buttonMask : 0xFFFF);
}

void scePadSetButtonInfo(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint16_t mask = static_cast<std::uint16_t>(arg(ctx, 6) & 0xFFFF);
    onOpenPort(ctx, 1, 1, [mask](PadPortState& p) {
        p.buttonMask = mask;
        // Requests finish within the call, so the state goes straight to 0, which
        // scePadReqIntToStr names COMPLETE. The other mode calls do the same.
        p.reqState = 0;
    });
}

void scePadSetMainMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const bool analog = arg(ctx, 6) != 0;
    onOpenPort(ctx, 1, 0, [analog](PadPortState& p) {
        // Decides the id byte in readPadPortData and the mode in scePadInfoMode. The published
        // frames follow the RPC slot's own mode instead.
        p.analog = analog;
        p.reqState = 0;
    });
}

void scePadEnterPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    onOpenPort(ctx, 1, 0, [](PadPortState& p) {
        // Lets readPadPortData fill the pressure bytes, still limited by the button mask.
        p.pressMode = true;
        p.reqState = 0;
    });
}

void scePadExitPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    onOpenPort(ctx, 1, 0, [](PadPortState& p) {
        p.pressMode = false;
        p.reqState = 0;
    });
}

// Tells whether press mode is available, not whether it is on: any open port answers 1.
void scePadInfoPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, portOpen(ctx) ? 1 : 0); }

void scePadInfoMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    bool open = false;
    bool analog = false;
    {
        // Reads both flags under one lock, so they belong to the same moment.
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        const PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
        open = port != nullptr && port->open;
        analog = open && port->analog;
    }
    const std::uint32_t term = arg(ctx, 6);
    const std::int32_t index = static_cast<std::int32_t>(arg(ctx, 7));
    const std::int32_t mode = analog ? 7 : 4;
    std::int32_t v0 = 0;
    if (open) {
        if (term == 1 || term == 2) {
            v0 = mode;
        } else if (term == 4) {
            // Term 4 acts as a table with one entry: index -1 returns 1, index 0 returns the
            // current mode (7 analog, 4 digital) and other indexes return 0.
            v0 = index == -1 ? 1 : index == 0 ? mode : 0;
        }
    }
    setReturnS32(ctx, v0);
}

void scePadInfoAct(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t actuator = static_cast<std::int32_t>(arg(ctx, 6));
    std::int32_t v0 = 0;
    if (portOpen(ctx)) {
        // On an open port a negative index returns 2, matching the two valid actuators 0 and 1,
        // which return 1. Index 2 and above return 0.
        v0 = actuator < 0 ? 2 : actuator <= 1 ? 1 : 0;
    }
    setReturnS32(ctx, v0);
}

void scePadInfoComb(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void scePadGetDmaStr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    const PadPortState* port = portRecordLocked(arg(ctx, 4), arg(ctx, 5));
    // For a bad port or slot the caller's third argument is handed back unchanged.
    setReturnU32(ctx, port != nullptr ? port->dmaAddress : arg(ctx, 6));
}

void scePadGetFrameCount(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Returns the value before the increment, so the first call after a reset gives 0. Relaxed
    // order is enough because no other data depends on the counter.
    setReturnU32(ctx, g_padFrameCount.fetch_add(1, std::memory_order_relaxed));
}

void scePadGetModVersion(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x200); }
// The two ports and single slot match what portRecordLocked accepts, so change them together.
void scePadGetPortMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 2); }
void scePadGetSlotMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetActAlign(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetActDirect(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetVrefParam(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetWarningLevel(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void scePadReqIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The number comes in the first argument and the buffer in the second. v0 is -1 if the buffer
    // does not resolve.
    setReturnS32(ctx, writeStatusText(rdram, arg(ctx, 5), arg(ctx, 4) != 0 ? "BUSY" : "COMPLETE"));
}

void scePadStateIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t state = arg(ctx, 4);
    // Numbers other than 6, 1 and 0 are still written out, as UNKNOWN, and do not count as a
    // failure.
    const char* text = state == 6 ? "STABLE" : state == 1 ? "FINDPAD" : state == 0 ? "DISCONNECTED" : "UNKNOWN";
    setReturnS32(ctx, writeStatusText(rdram, arg(ctx, 5), text));
}

void PadSyncCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

}  // namespace ps2_stubs
