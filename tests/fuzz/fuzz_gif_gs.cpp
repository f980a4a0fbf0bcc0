// GIF packets straight into the GS: tags of every format, register writes,
// image transfers and drawing. The first byte chooses what is read back
// afterwards: the display latch when its low nibble is 1 (the latch composes
// a whole picture, so it is not run for every input), a local-to-host read
// when bit 1 is set.
//
// The harness keeps the pixel work of one input small, so a run spends its
// time on parsing and on the rasterizer's set-up and edges rather than on
// filling: before each primitive is drawn, its context's scissor is cut to at
// most 32x32 pixels from its own corner (anywhere in the 2048x2048 space), and
// the display the latch composes is 64x64.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> vram(0x40'0000, 0);
    static GSRegisters regs{};
    static GS gs;
    static const bool ready = [] {
        gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
        gs.setPrimitiveObserver([](const GS&) {
            constexpr std::uint16_t kMaxSpan = 31;
            GSScissor& s = gs.activeContext().scissor;
            s.scax1 = std::min<std::uint16_t>(s.scax1, s.scax0 + kMaxSpan);
            s.scay1 = std::min<std::uint16_t>(s.scay1, s.scay0 + kMaxSpan);
        });
        return true;
    }();
    static_cast<void>(ready);

    vantorra::fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    gs.reset();
    regs = GSRegisters{};
    regs.dispfb1 = regs.dispfb2 = 0x1400;
    regs.display1 = regs.display2 = 0x0003'F03F'0000'0000ull;  // 64x64, no magnification
    regs.pmode = 1;
    gs.processGIFPacket(in.data(), static_cast<std::uint32_t>(in.size()));
    if ((flags & 0x0F) == 1) {
        gs.latchHostPresentationFrameAtTick(flags >> 7);
        std::vector<std::uint8_t> picture;
        std::uint32_t w = 0, h = 0;
        gs.copyLatchedHostPresentationFrame(picture, w, h);
    }
    if ((flags & 2) != 0) {
        std::uint8_t out[4096];
        for (int i = 0; i < 4 && gs.consumeLocalToHostBytes(out, sizeof out) != 0; ++i) {
        }
    }
    return 0;
}
