// Pads: the host pad state, the scripted override and the guest's pad areas.
#include "ps2_stubs.h"

#include <mutex>

#include "capped_log.h"

namespace ps2_stubs {
namespace {

struct PadOverride {
    std::mutex mutex;
    bool active = false;
    std::uint16_t buttons = 0xFFFF;
    std::uint8_t sticks[4] = {128, 128, 128, 128};
};

PadOverride& padOverride() {
    static PadOverride state;
    return state;
}

}  // namespace

// No guest pad area can be registered yet.
void publishSifPadFrames(PS2Runtime&) {}

void setPadOverrideState(std::uint16_t buttons, std::uint8_t rx, std::uint8_t ry, std::uint8_t lx, std::uint8_t ly) {
    PadOverride& pad = padOverride();
    std::lock_guard<std::mutex> lock(pad.mutex);
    pad.active = true;
    pad.buttons = buttons;
    pad.sticks[0] = rx;
    pad.sticks[1] = ry;
    pad.sticks[2] = lx;
    pad.sticks[3] = ly;
}

void clearPadOverrideState() {
    PadOverride& pad = padOverride();
    std::lock_guard<std::mutex> lock(pad.mutex);
    pad.active = false;
    pad.buttons = 0xFFFF;
    for (std::uint8_t& stick : pad.sticks) {
        stick = 128;
    }
}

}  // namespace ps2_stubs

namespace ps2_stubs {

// The pad model's SIO2 switch and library start are not built yet.
void setSio2Started(bool started) {
    if (started) {
        static vantorra::CappedLine cap(4);
        vantorra::reportNotBuilt(cap, "ps2_stubs::setSio2Started");
    }
}

void scePadInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "ps2_stubs::scePadInit");
    setReturnS32(ctx, -1);
}

}  // namespace ps2_stubs
