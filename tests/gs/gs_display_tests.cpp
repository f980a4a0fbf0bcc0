// The display latch: which picture the privileged display registers select,
// its size, field repeat, the two-circuit merge, 16-bit conversion, the
// black-frame fallback and the preferred source; and the exported P6 picture
// against an independently written one (ImageMagick's compare).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gs_display.h"
#include "probe_settings.h"
#include "gs_test_util.h"

namespace {

using gstest::GsFixture;

// The test picture: a colour that no two nearby pixels share.
std::uint32_t patternColour(std::uint32_t x, std::uint32_t y) {
    // Alpha is 0x40, never 255, so a copy that passed memory's alpha through would be noticed.
    // Pixel (0, 0) is 0x40000201: red 1, green 2, blue 0.
    return (x * 3 + 1) % 256 | ((y * 5 + 2) % 256) << 8 | ((x ^ y) % 256) << 16 | 0x40u << 24;
}

// Drawing helpers plus latch(). They are public because the set-up lambdas of the table reach the
// fixture through a plain reference.
class GsDisplayTest : public GsFixture {
public:
    GS& model() { return gs; }
    std::uint32_t memSize() const { return static_cast<std::uint32_t>(vram.size()); }

    void drawPattern32(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // writePixel takes a block base, while display registers count pages of 32 blocks,
                // hence fbp * 32.
                GSPixel::writePixel(vram.data(), memSize(), fbp * 32, fbw, GSPsm::PSMCT32, x, y, patternColour(x, y));
            }
        }
    }
    // As drawPattern32, for the 16-bit formats, with f supplying the raw value of each pixel,
    // alpha bit included.
    void fill16(std::uint32_t fbp, std::uint32_t fbw, std::uint8_t psm, std::uint32_t w, std::uint32_t h,
                const std::function<std::uint16_t(std::uint32_t, std::uint32_t)>& f) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                GSPixel::writePixel(vram.data(), memSize(), fbp * 32, fbw, psm, x, y, f(x, y));
            }
        }
    }
    void fill32(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                GSPixel::writePixel(vram.data(), memSize(), fbp * 32, fbw, GSPsm::PSMCT32, x, y, colour);
            }
        }
    }

    // Everything one copy returns. pixel() reads four bytes with red lowest and does not check its
    // range, so x and y must lie inside a picture that was latched.
    struct Latched {
        bool ok = false;
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0, height = 0, displayFbp = 0, sourceFbp = 0;
        bool preferred = false;
        std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
            return GSPixel::loadLE(rgba.data() + (y * width + x) * 4, 4);
        }
    };
    // Latches for the tick, then copies out. Only the copy reports whether there was a picture, so
    // ok is its return value.
    Latched latch(std::uint64_t tick = 0) {
        gs.latchHostPresentationFrameAtTick(tick);
        Latched l;
        l.ok = gs.copyLatchedHostPresentationFrame(l.rgba, l.width, l.height, &l.displayFbp, &l.sourceFbp,
                                                   &l.preferred);
        return l;
    }
};

// DW and DH are stored as size minus one and MAGH as magnification minus one. DW counts magnified
// units: display(1279, 239, 1) means 1280 / 2 = 640 pixels by 240 lines.
constexpr std::uint64_t display(std::uint32_t dw, std::uint32_t dh, std::uint32_t magh = 0) {
    return static_cast<std::uint64_t>(dw) << 32 | static_cast<std::uint64_t>(dh) << 44 |
           static_cast<std::uint64_t>(magh) << 23;
}
// FBP counts pages and FBW units of 64 pixels, so dispfb(0, 10, 0) is 0x1400, a 640-wide PSMCT32
// frame at the start of memory. DBX and DBY sit in the upper word, which is why they are widened
// before the shift.
constexpr std::uint64_t dispfb(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t dbx = 0,
                               std::uint32_t dby = 0) {
    return fbp | fbw << 9 | psm << 15 | static_cast<std::uint64_t>(dbx) << 32 | static_cast<std::uint64_t>(dby) << 43;
}
// MMOD picks the blend factor, circuit 1's own alpha (0) or the fixed ALP (1); SLBG picks what
// lies beneath, circuit 2 (0) or the background colour (1). Bit 6, AMOD, stays 0.
constexpr std::uint64_t pmode(bool en1, bool en2, bool mmod, bool slbg, std::uint32_t alp) {
    return (en1 ? 1u : 0u) | (en2 ? 2u : 0u) | (mmod ? 1u << 5 : 0u) | (slbg ? 1u << 7 : 0u) | alp << 8;
}
// The colour as the copy returns it: the same red, green and blue with alpha forced to 255, so
// 0x40000201 becomes 0xFF000201.
constexpr std::uint32_t opaque(std::uint32_t c) { return (c & 0xFF'FFFF) | 0xFF00'0000u; }

// One row per display set-up: registers and memory, the tick, and what the
// copy must return.
struct LatchCase {
    const char* what;
    // Runs after the fixture has been set up again, so a row states only what differs from that.
    std::function<void(GsDisplayTest&, GSRegisters&)> setup;
    std::uint64_t tick;
    // When false, the copy must report failure with a size of 0x0 and an empty picture.
    bool valid;
    std::uint32_t width, height;
    // (x, y, expected RGBA) probes of the copied picture.
    std::vector<std::array<std::uint32_t, 3>> probes;
};

// Rows are independent of each other, so one can be added or moved freely. A frame of 640x448 in
// 32 bits covers 10 x 14 = 140 pages, which is why rows needing a second buffer put it at page
// 150.
TEST_F(GsDisplayTest, LatchTable) {
    const std::uint32_t bg = 0x00'30'20'10;  // BGCOLOR R 0x10, G 0x20, B 0x30
    const std::vector<LatchCase> cases = {
        {"reset state: PMODE 0 latches nothing", [](GsDisplayTest&, GSRegisters&) {}, 0, false, 0, 0, {}},
        {"PSMCT32 frame at FBP 0", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = pmode(true, false, false, false, 0);
         }, 0, true, 640, 448,
         {{{0, 0, opaque(patternColour(0, 0))}}, {{639, 447, opaque(patternColour(639, 447))}},
          {{100, 37, opaque(patternColour(100, 37))}}}},
        {"DW 1279 with MAGH 1 is 640 wide", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 240);
             r.pmode = 1;
             r.display1 = display(1279, 239, 1);
         }, 0, true, 640, 240, {}},
        {"DW 2559 with MAGH 3 is 640 wide", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 224);
             r.pmode = 1;
             // 2560 units at a magnification of 4 give 640 pixels.
             r.display1 = display(2559, 223, 3);
         }, 0, true, 640, 224, {}},
        {"DW 39 gives 640x448 whatever DH", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = 1;
             // Taken literally this would be 40 pixels by 301 lines; a width that small is
             // replaced by the full 640x448, and DH is ignored with it.
             r.display1 = display(39, 300);
         }, 0, true, 640, 448, {}},
        {"DH 1023 is capped at 512", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 512);
             r.pmode = 1;
             // DH asks for 1024 lines. The pattern is drawn 512 lines high so that the capped
             // picture lies wholly inside it.
             r.display1 = display(639, 1023);
         }, 0, true, 640, 512, {}},
        {"320x240 read from DBX 8, DBY 4 of a 512-wide frame", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(2, 8, 512, 300);
             r.pmode = 1;
             // The read origin is added to each pixel: output (0, 0) comes from (8, 4) and output
             // (319, 239) from (327, 243), inside the 512x300 pattern.
             r.dispfb1 = dispfb(2, 8, 0, 8, 4);
             r.display1 = display(319, 239);
         }, 0, true, 320, 240, {{{0, 0, opaque(patternColour(8, 4))}}, {{319, 239, opaque(patternColour(327, 243))}}}},
        {"interlaced frame mode, even tick repeats even rows", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = 1;
             // Bit 0 is interlace and bit 1, FFMD, stays clear. On an even tick rows 0 and 1 both
             // show row 0, and rows 2 and 3 both show row 2.
             r.smode2 = 1;
         }, 4, true, 640, 448,
         {{{5, 0, opaque(patternColour(5, 0))}}, {{5, 1, opaque(patternColour(5, 0))}},
          {{5, 2, opaque(patternColour(5, 2))}}, {{5, 3, opaque(patternColour(5, 2))}}}},
        {"interlaced frame mode, odd tick repeats odd rows", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = 1;
             // On an odd tick each pair shows its lower row, so row 0 comes from row 1 and row 2
             // from row 3. Row 447 is already odd and shows itself, which keeps the read inside
             // the frame.
             r.smode2 = 1;
         }, 7, true, 640, 448,
         {{{5, 0, opaque(patternColour(5, 1))}}, {{5, 1, opaque(patternColour(5, 1))}},
          {{5, 2, opaque(patternColour(5, 3))}}, {{5, 447, opaque(patternColour(5, 447))}}}},
        {"interlaced field mode (FFMD 1) repeats nothing", [](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = 1;
             // Interlace and FFMD both set. The tick is odd, so if rows were repeated here, row 0
             // would show row 1.
             r.smode2 = 3;
         }, 1, true, 640, 448, {{{5, 0, opaque(patternColour(5, 0))}}, {{5, 1, opaque(patternColour(5, 1))}}}},
        {"two circuits, SLBG 1, MMOD 1, ALP 0: background only", [bg](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             // The fixed factor 0 gives circuit 1 no weight, and with SLBG set the background
             // takes the place of circuit 2.
             r.pmode = pmode(true, true, true, true, 0);
             r.dispfb2 = dispfb(0, 10, 0);
             r.bgcolor = bg;
         }, 0, true, 640, 448, {{{0, 0, opaque(bg)}}, {{639, 447, opaque(bg)}}}},
        {"two circuits, SLBG 1, MMOD 1, ALP 255: circuit 1 over its area", [bg](GsDisplayTest& t, GSRegisters& r) {
             t.drawPattern32(0, 10, 640, 448);
             r.pmode = pmode(true, true, true, true, 255);
             // Circuit 1 covers only 320x224 of the merged picture. The probes sit on both sides
             // of its edge: (319, 223) is its last pixel, while (320, 0) and (0, 224) are the
             // first ones outside it.
             r.display1 = display(319, 223);
             r.dispfb2 = dispfb(0, 10, 0);
             r.bgcolor = bg;
         }, 0, true, 640, 448,
         {{{0, 0, opaque(patternColour(0, 0))}}, {{319, 223, opaque(patternColour(319, 223))}},
          {{320, 0, opaque(bg)}}, {{0, 224, opaque(bg)}}}},
        {"two circuits, MMOD 1, ALP 128: halfway blend over circuit 2", [](GsDisplayTest& t, GSRegisters& r) {
             auto& d = t;
             d.fill32(0, 10, 640, 448, 0x00FF'C864);  // circuit 1: (100, 200, 255)
             d.fill32(150, 10, 640, 448, 0x0000'0000);
             // Over black, each channel is c * 128 / 255 rounded down: 100 gives 50 (0x32), 200
             // gives 100 (0x64) and 255 gives 128 (0x80).
             r.pmode = pmode(true, true, true, false, 128);
             r.dispfb2 = dispfb(150, 10, 0);
         }, 0, true, 640, 448, {{{10, 10, 0xFF80'6432u}}}},
        {"two circuits, MMOD 0: circuit-1 alpha 0x80 replaces", [](GsDisplayTest& t, GSRegisters& r) {
             auto& d = t;
             // A pixel alpha of 0x80 counts as full weight, so circuit 1 comes through unblended.
             // ALP is 0 here, so using it by mistake would show circuit 2.
             d.fill32(0, 10, 640, 448, 0x8011'2233u);
             d.fill32(150, 10, 640, 448, 0x00AA'BBCCu);
             r.pmode = pmode(true, true, false, false, 0);
             r.dispfb2 = dispfb(150, 10, 0);
         }, 0, true, 640, 448, {{{10, 10, 0xFF11'2233u}}}},
        {"16-bit frame: 0x7FFF is white", [](GsDisplayTest& t, GSRegisters& r) {
             t.fill16(0, 10, GSPsm::PSMCT16, 640, 448,
                                                    [](std::uint32_t x, std::uint32_t) {
                                                        // 0x0421 has 1 in each 5-bit channel and must become
                                                        // 8, while 31 must become 255. Shifting left by 3
                                                        // alone would pass the first and give 248 for the
                                                        // second.
                                                        return static_cast<std::uint16_t>(x < 320 ? 0x7FFF : 0x0421);
                                                    });
             r.pmode = 1;
             r.dispfb1 = dispfb(0, 10, GSPsm::PSMCT16);
         }, 0, true, 640, 448, {{{0, 0, 0xFFFF'FFFFu}}, {{320, 0, 0xFF08'0808u}}}},
        {"16-bit circuit 1 in MMOD 0: alpha bit decides", [bg](GsDisplayTest& t, GSRegisters& r) {
             t.fill16(0, 10, GSPsm::PSMCT16S, 640, 448,
                                                    [](std::uint32_t x, std::uint32_t) {
                                                        // Both values are full blue; only bit 15, the alpha
                                                        // bit, differs. Clear, it lets the background
                                                        // through; set, it shows circuit 1.
                                                        return static_cast<std::uint16_t>(x < 320 ? 0x7C00 : 0xFC00);
                                                    });
             r.pmode = pmode(true, true, false, true, 0);
             r.dispfb1 = dispfb(0, 10, GSPsm::PSMCT16S);
             r.dispfb2 = dispfb(0, 10, GSPsm::PSMCT16S);
             r.bgcolor = bg;
         }, 0, true, 640, 448, {{{0, 0, opaque(bg)}}, {{320, 0, 0xFFFF'0000u}}}},
        {"black frame at FBP 0 falls back to context 1's frame", [](GsDisplayTest& t, GSRegisters& r) {
             auto& d = t;
             d.drawPattern32(150, 10, 640, 448);
             // contexts[0] is drawing context 1. Its frame at page 150 holds the pattern, while
             // the displayed page 0 is left black.
             d.model().contexts[0].frame = GSFrameReg{150, 10, 0, 0};
             r.pmode = 1;
         }, 0, true, 640, 448, {{{3, 4, opaque(patternColour(3, 4))}}}},
        {"frame format without display conversion latches nothing", [](GsDisplayTest&, GSRegisters& r) {
             r.pmode = 1;
             r.dispfb1 = dispfb(0, 10, GSPsm::PSMT8);
         }, 0, false, 0, 0, {}},
        {"frame past the end of memory latches nothing", [](GsDisplayTest&, GSRegisters& r) {
             r.pmode = 1;
             // Page 500 leaves 12 of the 512 pages in 4 MiB, far fewer than the 140 a 640x448
             // frame needs. The latch must refuse it and not read past the end.
             r.dispfb1 = dispfb(500, 10, 0);
         }, 0, false, 0, 0, {}},
    };
    for (const LatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // GoogleTest calls SetUp once for the whole test, so it is repeated here to keep
        // registers, memory and a latched picture from carrying over into the next row.
        SetUp();
        c.setup(*this, regs);
        const Latched l = latch(c.tick);
        EXPECT_EQ(l.ok, c.valid);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        if (!l.ok) {
            EXPECT_TRUE(l.rgba.empty());
            continue;
        }
        // Asserted, because the alpha loop and pixel() index the buffer on the strength of this
        // size.
        ASSERT_EQ(l.rgba.size(), std::size_t{l.width} * l.height * 4);
        bool allOpaque = true;
        // The alpha bytes are folded into one flag so that a fault gives a single failure and not
        // one for each pixel.
        for (std::size_t i = 3; i < l.rgba.size(); i += 4) {
            allOpaque = allOpaque && l.rgba[i] == 255;
        }
        EXPECT_TRUE(allOpaque);
        for (const auto& p : c.probes) {
            EXPECT_EQ(l.pixel(p[0], p[1]), p[2]) << "at " << p[0] << "," << p[1];
        }
    }
}

// Continues one set-up through three latches: the fallback, then a preferred source for the
// displayed frame, then the same source with both circuits on.
TEST_F(GsDisplayTest, FallbackReportsItsSourceAndPreferredSourceWinsInSingleCircuit) {
    drawPattern32(150, 10, 640, 448);
    gs.contexts[0].frame = GSFrameReg{150, 10, 0, 0};
    regs.pmode = 1;
    Latched l = latch();
    // The two bases are reported apart: page 0 is what the registers select, page 150 is where the
    // pixels came from.
    EXPECT_EQ(l.displayFbp, 0u);
    EXPECT_EQ(l.sourceFbp, 150u);
    EXPECT_FALSE(l.preferred);

    // A preferred source (a block base) for the displayed FBP 0.
    drawPattern32(0, 10, 640, 448);
    fill32(300, 10, 640, 448, 0x0012'3456);
    // This base is in blocks, not pages: 300 * 32 = 9600. It comes back unconverted below, both as
    // sourceFbp and from getPreferredDisplaySource, so do not compare it with page numbers.
    gs.preferredSource = GSPreferredSource{GSFrameReg{300 * 32, 10, 0, 0}, 0, true};
    l = latch();
    EXPECT_TRUE(l.preferred);
    EXPECT_EQ(l.sourceFbp, 9600u);
    EXPECT_EQ(l.pixel(7, 7), 0xFF12'3456u);
    GSFrameReg source;
    // Starts at 1 so that the expected 0 proves the call wrote it.
    std::uint32_t target = 1;
    EXPECT_TRUE(gs.getPreferredDisplaySource(source, target));
    EXPECT_EQ(source.fbp, 9600u);
    EXPECT_EQ(target, 0u);

    // Not in two-circuit mode.
    regs.pmode = pmode(true, true, true, true, 255);
    l = latch();
    EXPECT_FALSE(l.preferred);
    EXPECT_EQ(l.pixel(7, 7), opaque(patternColour(7, 7)));
}

// The trailing pointers may be left out of a copy; after a reset the copy must fail and clear what
// it was given.
TEST_F(GsDisplayTest, CopyWithoutOptionalOutputsAndAfterReset) {
    drawPattern32(0, 10, 640, 448);
    regs.pmode = 1;
    gs.latchHostPresentationFrameAtTick(0);
    std::vector<std::uint8_t> out;
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(gs.copyLatchedHostPresentationFrame(out, w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 448u);
    EXPECT_EQ(out.size(), 640u * 448 * 4);
    gs.reset();
    // Non-zero starting values, along with the size and pixels left from the first copy, show that
    // a failing copy overwrites each output and does not leave stale ones.
    std::uint32_t d = 9, s = 9;
    bool p = true;
    EXPECT_FALSE(gs.copyLatchedHostPresentationFrame(out, w, h, &d, &s, &p));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w + h + d + s, 0u);
    EXPECT_FALSE(p);
}

TEST(GsDisplayDecode, RegisterFields) {
    // The low byte 0xE3 sets bits 0, 1, 5, 6 and 7, one for each flag checked below; the byte
    // above it is ALP.
    const GSPmode p = decodePmode(0xAB'E3);
    EXPECT_TRUE(p.en1);
    EXPECT_TRUE(p.en2);
    EXPECT_TRUE(p.mmod);
    EXPECT_TRUE(p.amod);
    EXPECT_TRUE(p.slbg);
    EXPECT_EQ(p.alp, 0xAB);
    const GSFrameReg f = decodeDisplayFrame(dispfb(3, 10, GSPsm::PSMCT16S, 17, 29));
    // The read origin 17, 29 must not leak into the frame fields; it has a decoder of its own.
    EXPECT_EQ(f, (GSFrameReg{3, 10, GSPsm::PSMCT16S, 0}));
    const GSDisplayReadOrigin o = decodeDisplayReadOrigin(dispfb(3, 10, 0, 17, 29));
    EXPECT_EQ(o.dbx, 17u);
    EXPECT_EQ(o.dby, 29u);
    EXPECT_FALSE(hasDisplaySetup(0, GSFrameReg{}));
    // A non-zero MAGH alone already counts as a display set-up, even with a zero size and frame.
    EXPECT_TRUE(hasDisplaySetup(display(0, 0, 1), GSFrameReg{}));
    // The sum is divided by 255 and truncated: (200 * 128 + 100 * 127) / 255 = 150.2, giving 150.
    EXPECT_EQ(blendPresentationChannel(200, 100, 128), 150);
    EXPECT_EQ(blendPresentationChannel(0, 255, 1), 254);
    // 254 / 255 is just under 1 and drops to 0; rounding to nearest would give 1.
    EXPECT_EQ(blendPresentationChannel(1, 0, 254), 0);  // truncation towards zero
}

// Takes the first three bytes of each RGBA pixel, as P6 has no alpha. It shares no code with the
// probe's export, which makes it an independent reference. The stream closes on return, so the
// file is complete when the path is used.
std::string writeP6(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                    std::uint32_t h) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        out.write(reinterpret_cast<const char*>(rgba.data() + i * 4), 3);
    }
    return path.string();
}

// Asks the shell whether the tool can be found. The name goes into the command unquoted, so pass
// plain command names only.
bool haveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The whole road: a 640x448 PSMCT32 picture uploaded through GIF IMAGE
// packets, latched and exported by the probe's frame export, equals a P6
// written straight from the picture.
TEST_F(GsDisplayTest, ExportedFrameEqualsTheExpectedPicture) {
    std::vector<std::uint8_t> image(640 * 448 * 4);
    std::vector<std::uint8_t> expected(640 * 448 * 4);
    for (std::uint32_t y = 0; y < 448; ++y) {
        for (std::uint32_t x = 0; x < 640; ++x) {
            const std::uint32_t c = patternColour(x, y);
            std::memcpy(image.data() + (y * 640 + x) * 4, &c, 4);
            // The uploaded image keeps alpha 0x40 while the expected picture has 255, as the latch
            // forces it.
            const std::uint32_t e = opaque(c);
            std::memcpy(expected.data() + (y * 640 + x) * 4, &e, 4);
        }
    }
    setupTransfer(0, 0, 0, 0, 10, GSPsm::PSMCT32, 0, 0, 0, 0, 640, 448, 0, 0);
    sendImage(image, 0x4000);
    regs.pmode = 1;
    const Latched l = latch();
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.width, 640u);
    ASSERT_EQ(l.height, 448u);
    // Checks every byte of the picture before the tool is looked for, so upload and latch are
    // covered even where ImageMagick is absent and the rest is skipped.
    EXPECT_EQ(l.rgba, expected);

    if (!haveTool("compare")) {
        GTEST_SKIP() << "ImageMagick compare is not installed";
    }
    // The seed and the fixture's address make it unlikely that two runs share a folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vantorra_gs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    // The probe's own export latches again and writes the P6 file.
    const std::string actualPath = (dir / "actual.ppm").string();
    ::testing::internal::CaptureStdout();
    const bool exported = vantorra::exportProbeFrame(gs, actualPath);
    const std::string line = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(exported);
    // Searching backwards from position 0 makes this a prefix test; text after the listed fields
    // is allowed.
    EXPECT_EQ(line.rfind("[probe:frame] 640x448 display_fbp=0x0 source_fbp=0x0 preferred_source=0", 0), 0u) << line;
    const std::string expectedPath = writeP6(dir / "expected.ppm", expected, 640, 448);
    const std::string metricPath = (dir / "metric.txt").string();
    // AE counts the pixels that differ. compare prints the count to stderr, hence the redirect
    // into the metric file, and `null:` discards the difference image.
    const std::string cmd = "compare -metric AE '" + expectedPath + "' '" + actualPath + "' null: 2>'" + metricPath + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream metric(metricPath);
    std::string value;
    // Reads the first word only, so anything printed after the count does not matter.
    metric >> value;
    // compare exits with 0 only for matching images, so a missing file or a failed run is caught
    // here as well.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(value, "0");
    std::filesystem::remove_all(dir);
}

}  // namespace
