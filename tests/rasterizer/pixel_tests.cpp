// The pixel pipeline: alpha test and every AFAIL mode, blending with PABE
// and FIX, FBA on each frame format, the write mask, the 16-bit encoding,
// and the preferred display source of the feedback sprite.
#include "raster_fixture.h"

namespace {

using namespace rastertest;

class Pixels : public RasterFixture {
protected:
    // One point at (1, 1) over a stored pixel.
    void point(std::uint32_t c) {
        Prim p;
        p.type = 0;
        prim(p);
        colour(c);
        xyz(1, 1);
    }
    // ABE puts the ALPHA_1 equation and PABE in play; with the plain point above the colour
    // reaches the frame unblended.
    void pointBlended(std::uint32_t c) {
        Prim p;
        p.type = 0;
        p.abe = true;
        prim(p);
        colour(c);
        xyz(1, 1);
    }
};

TEST_F(Pixels, AlphaTestEveryMethod) {
    struct Case {
        int atst;
        bool lt, eq, gt;  // passes for A below, equal to and above AREF
    };
    // Rows follow ATST 0 to 7: NEVER, ALWAYS, LESS, LEQUAL, EQUAL, GEQUAL, GREATER, NOTEQUAL. The
    // flags are compared with A one below, at and one above AREF, so an off-by-one or a swapped
    // bound shows up.
    const Case cases[] = {{0, false, false, false}, {1, true, true, true},   {2, true, false, false},
                          {3, true, true, false},   {4, false, true, false}, {5, false, true, true},
                          {6, false, false, true},  {7, true, false, true}};
    for (const Case& c : cases) {
        const bool expected[3] = {c.lt, c.eq, c.gt};
        const std::uint32_t alphas[3] = {0x3F, 0x40, 0x41};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "atst " << c.atst << " a " << alphas[k]);
            // A passing point overwrites the pixel, so it is restored here; otherwise a later
            // failing case would be compared with the previous colour.
            put32(0, 10, 1, 1, 0x1122'3344);
            // ATE is bit 0, ATST bits 1 to 3, AREF bits 4 to 11. AFAIL stays 0, so a failing point
            // leaves the stored pixel untouched.
            w(reg::TEST_1, 1 | static_cast<std::uint64_t>(c.atst) << 1 | 0x40u << 4);
            point(rgba(1, 2, 3, alphas[k]));
            EXPECT_EQ(px32(1, 1), expected[k] ? rgba(1, 2, 3, alphas[k]) : 0x1122'3344u);
        }
    }
    // ATE 0: the method is not consulted.
    w(reg::TEST_1, 0);
    // ATST is 0 here as well, which would be NEVER with the test on. A stored 9, 9, 9, 9 therefore
    // shows that ATE alone switches the test.
    point(rgba(9, 9, 9, 9));
    EXPECT_EQ(px32(1, 1), rgba(9, 9, 9, 9));
}

TEST_F(Pixels, EveryAlphaFailMode) {
    struct Case {
        int afail;
        std::uint32_t frame32;
        std::uint16_t frame16;
    };
    const std::uint32_t stored = 0xAA22'3344;
    const std::uint16_t stored16 = 0x8000 | 0x1234;
    const std::uint32_t src = rgba(0x80, 0x40, 0x20, 0x10);
    const std::uint16_t src16 = GSRaster::encodePSMCT16(0x80, 0x40, 0x20, 0x10);
    // AFAIL 0 and 2 both leave the frame alone, 1 stores the whole pixel, 3 stores the colour but
    // keeps the stored alpha. For 3 the 32-bit result is 0xAA204080: the top byte comes from
    // 0xAA223344 and the rest from the source. In 16 bits the source alpha 0x10 encodes as a clear
    // bit 15, so the set bit must come from the stored pixel.
    const Case cases[] = {
        {0, stored, stored16},
        {1, src, src16},
        {2, stored, stored16},
        {3, (src & 0x00FF'FFFF) | (stored & 0xFF00'0000), static_cast<std::uint16_t>((src16 & 0x7FFF) | 0x8000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afail);
        w(reg::TEST_1, 1 | 0u << 1 | static_cast<std::uint64_t>(c.afail) << 12);  // NEVER
        frame(0, 10, GSPsm::PSMCT32);
        put32(0, 10, 1, 1, stored);
        point(src);
        EXPECT_EQ(px32(1, 1), c.frame32);
        // Both formats use the same frame base, so the 16-bit pixel is planted after the 32-bit
        // result has been read.
        frame(0, 10, GSPsm::PSMCT16);
        putPixel(0, 10, GSPsm::PSMCT16, 1, 1, stored16);
        point(src);
        EXPECT_EQ(px16(1, 1), c.frame16);
    }
}

TEST_F(Pixels, BlendEquationTable) {
    const std::uint32_t dst = rgba(100, 200, 50, 0x40);
    const std::uint32_t src = rgba(200, 40, 10, 0x60);
    struct Case {
        std::uint64_t alpha;
        std::uint32_t expected;
    };
    // Packs the two-bit selectors A, B, C, D from bit 0 up and FIX from bit 32. For A, B and D, 0
    // is the source, 1 the destination, 2 zero; for C, 0 is As, 1 is Ad, and 2 or 3 is FIX.
    const auto sel = [](int a, int b, int c, int d, std::uint64_t fix = 0) {
        return static_cast<std::uint64_t>(a | b << 2 | c << 4 | d << 6) | fix << 32;
    };
    // Traced for red, green, blue: the first row gives 100+75=175, 200-120=80, 50-30=20. The
    // second gives 300 clamped to 255, 240, 60. The third gives -50 clamped to 0, 80, 20. The last
    // gives 0, 180, 45. Alpha is not blended, so 0x60 comes through from the source.
    const Case cases[] = {
        // (Cs - Cd) * As >> 7 + Cd: the usual transparency.
        {sel(0, 1, 0, 1), rgba(100 + ((100 * 0x60) >> 7), 200 + ((-160 * 0x60) >> 7), 50 + ((-40 * 0x60) >> 7), 0x60)},
        // (Cs - 0) * FIX >> 7 + Cd: additive, clamped at 255.
        {sel(0, 2, 2, 1, 0x80), rgba(255, 240, 60, 0x60)},
        // (Cd - Cs) * Ad >> 7 + 0, negative products clamp at 0.
        {sel(1, 0, 1, 2), rgba(0, (160 * 0x40) >> 7, (40 * 0x40) >> 7, 0x60)},
        // (0 - Cs) * FIX >> 7 + Cd: subtractive with an arithmetic shift.
        {sel(2, 0, 3, 1, 0x40), rgba(0, 200 - 20, 50 - 5, 0x60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.alpha);
        // The blended result would be the next case's destination, so the original is put back
        // first.
        put32(0, 10, 1, 1, dst);
        w(reg::ALPHA_1, c.alpha);
        pointBlended(src);
        EXPECT_EQ(px32(1, 1), c.expected);
    }
}

TEST_F(Pixels, PabeSkipsBlendingBelowOne) {
    // FIX 0x40 is one half, so over black a blended 200 becomes 100 while a skipped blend keeps
    // 200. The two points sit on either side of alpha 0x80, the value from which PABE lets
    // blending happen.
    w(reg::ALPHA_1, 0 | 1 << 2 | 2 << 4 | 1 << 6 | 0x40ull << 32);  // (Cs - Cd) * 0x40 >> 7 + Cd
    w(reg::PABE, 1);
    put32(0, 10, 1, 1, rgba(0, 0, 0, 0));
    pointBlended(rgba(200, 100, 50, 0x7F));
    EXPECT_EQ(px32(1, 1), rgba(200, 100, 50, 0x7F));
    // Clears the unblended pixel left by the first point, which would otherwise be mixed into the
    // second.
    put32(0, 10, 1, 1, rgba(0, 0, 0, 0));
    pointBlended(rgba(200, 100, 50, 0x80));
    EXPECT_EQ(px32(1, 1), rgba(100, 50, 25, 0x80));
}

TEST_F(Pixels, BlendReadsA16BitDestinationDecoded) {
    frame(0, 10, GSPsm::PSMCT16);
    w(reg::ALPHA_1, 0 | 1 << 2 | 1 << 4 | 1 << 6);  // Cv from the destination's alpha bit (0x80)
    // Bit 15 must decode to an alpha of 0x80, that is 1.0. Red 10 decodes to 80, and (0 - 80) *
    // 0x80 >> 7 + 80 is 0. If the bit were read as 0 or 1, the old colour would remain.
    putPixel(0, 10, GSPsm::PSMCT16, 1, 1, 0x8000 | 10 | 20 << 5 | 30 << 10);
    pointBlended(rgba(0, 0, 0, 0x80));
    // (Cs - Cd) * 0x80 >> 7 + Cd = Cs.
    EXPECT_EQ(px16(1, 1), 0x8000);
}

TEST_F(Pixels, FbaOnEachFrameFormat) {
    // Source alpha 0x10 has bit 7 clear and is below the 16-bit threshold of 0x40, so a set alpha
    // bit in the results can come from FBA alone.
    w(reg::FBA_1, 1);
    frame(0, 10, GSPsm::PSMCT32);
    point(rgba(1, 2, 3, 0x10));
    EXPECT_EQ(px32(1, 1), rgba(1, 2, 3, 0x90));
    frame(0, 10, GSPsm::PSMCT24);  // not applied; all four bytes stored
    point(rgba(1, 2, 3, 0x10));
    EXPECT_EQ(px32(1, 1), rgba(1, 2, 3, 0x10));
    frame(0, 10, GSPsm::PSMCT16);
    point(rgba(8, 16, 24, 0x10));
    EXPECT_EQ(px16(1, 1), 0x8000 | 1 | 2 << 5 | 3 << 10);
    frame(0, 10, GSPsm::PSMCT16S);
    point(rgba(8, 16, 24, 0x10));
    EXPECT_EQ(px16(1, 1, GSPsm::PSMCT16S), 0x8000 | 1 | 2 << 5 | 3 << 10);
}

TEST_F(Pixels, SixteenBitAlphaBitFromA40) {
    frame(0, 10, GSPsm::PSMCT16);
    // Channels lose their low three bits without rounding: 0x07 becomes 0 and 0x80 becomes 0x10.
    // Alpha sets bit 15 from 0x40 up, half of the 0x80 that the bit decodes to.
    point(rgba(0xFF, 0x07, 0x80, 0x40));
    EXPECT_EQ(px16(1, 1), 0x8000 | 0x1F | 0 << 5 | 0x10 << 10);
    point(rgba(0xFF, 0x07, 0x80, 0x3F));
    EXPECT_EQ(px16(1, 1), 0x1F | 0x10 << 10);
}

TEST_F(Pixels, FrameMaskKeepsStoredBits) {
    // A set mask bit keeps the stored bit. Byte 0x12 and the nibble 7 survive, the rest comes from
    // 0xAABBCCDD, giving 0x12BBCC7D.
    frame(0, 10, GSPsm::PSMCT32, 0xFF00'00F0);
    put32(0, 10, 1, 1, 0x1234'5678);
    point(0xAABB'CCDD);
    EXPECT_EQ(px32(1, 1), 0x12BB'CC7Du);
    // Mask 0x801F protects bit 15 and red in the encoded pixel. Green and blue become 31, so the
    // result is 0xFFF5 although the source alpha is 0.
    frame(0, 10, GSPsm::PSMCT16, 0xFFFF'801F);  // only the low 16 bits count
    putPixel(0, 10, GSPsm::PSMCT16, 1, 1, 0x8015);
    point(rgba(0xF8, 0xF8, 0xF8, 0));
    EXPECT_EQ(px16(1, 1), 0x8015 | (0x7FE0 & 0x7FFF));
}

TEST_F(Pixels, FramesInOtherFormatsAreNotDrawn) {
    frame(0, 10, GSPsm::PSMZ32);
    point(0xFFFF'FFFF);
    sprite(0, 0, 8, 8, 0xFFFF'FFFF);
    // SetUp zeroed the memory, so an empty list against background 0 means that neither draw
    // touched these pixels.
    EXPECT_TRUE(covered(0, 16, 16).empty());
}

TEST_F(Pixels, PixelsPastLocalMemoryAreSkipped) {
    frame(511, 10, GSPsm::PSMCT32);  // the last page; rows past 31 fall outside
    // A page is 64 by 32 pixels and the frame is 10 pages wide, so rows 32 to 63 would land in
    // page 521 of a memory that has 512. The checks read the first and last pixel of the page that
    // does fit.
    sprite(0, 0, 64, 64, 0x8012'3456);
    EXPECT_EQ(px32(0, 0, 511, 10), 0x8012'3456u);
    EXPECT_EQ(px32(63, 31, 511, 10), 0x8012'3456u);
}

class Feedback : public RasterFixture {
protected:
    // Draws a 640 by 448 blended sprite textured from another frame, the shape that the preferred
    // source detection looks for. The parameters vary the blend weight, the target page and the
    // context.
    void feedbackSprite(std::uint32_t fix, std::uint32_t fbp, bool ctxt = true) {
        const int ctx = ctxt ? 1 : 0;
        frame(fbp, 10, GSPsm::PSMCT32, 0, ctx);
        // SetUp prepares context index 0 only, so the scissor has to be set for whichever context
        // this draw uses.
        scissor(0, 639, 0, 447, ctx);
        Tex0 t;
        t.tbp0 = 0x1180;
        t.tbw = 10;
        t.psm = GSPsm::PSMCT32;
        t.tw = 10;
        t.th = 9;
        w(static_cast<std::uint8_t>(reg::TEX0_1 + ctx), t.bits());
        // 0x64 selects (Cs - Cd) * FIX >> 7 + Cd.
        w(static_cast<std::uint8_t>(reg::ALPHA_1 + ctx), 0x64 | static_cast<std::uint64_t>(fix) << 32);
        Prim p;
        p.type = 6;
        p.tme = p.abe = p.fst = true;
        p.ctxt = ctxt;
        prim(p);
        colour(0x8080'8080);
        uv(0, 0);
        xyz(0, 0);
        // UV counts in sixteenths of a texel, hence the 16; the 1024 by 512 texture holds the full
        // range.
        uv(640 * 16, 448 * 16);
        xyz(640, 448);
    }
};

TEST_F(Feedback, FullScreenFeedbackSpriteSetsThePreferredSource) {
    for (const std::uint32_t fix : {0x60u, 0x80u}) {
        // Reset per weight, so that the second pass cannot succeed on what the first one recorded.
        gs.preferredSource = GSPreferredSource{};
        feedbackSprite(fix, 0x46);
        ASSERT_TRUE(gs.preferredSource.valid) << fix;
        // The source's first field carries the texture base 0x1180 in blocks as written to TEX0,
        // whereas targetFbp is a page number as written to FRAME.
        EXPECT_EQ(gs.preferredSource.source, (GSFrameReg{0x1180, 10, GSPsm::PSMCT32, 0}));
        EXPECT_EQ(gs.preferredSource.targetFbp, 0x46u);
    }
    gs.preferredSource = GSPreferredSource{};
    feedbackSprite(0x70, 0x46);
    EXPECT_FALSE(gs.preferredSource.valid);
    // With ctxt false the draw goes through context index 0, which the register names number as 1.
    feedbackSprite(0x80, 0x46, false);  // context 1 does not count
    EXPECT_FALSE(gs.preferredSource.valid);
}

TEST_F(Feedback, LaterDrawIntoThatFrameClearsIt) {
    feedbackSprite(0x80, 0x46);
    ASSERT_TRUE(gs.preferredSource.valid);
    // The feedback sprite ran in context index 1; the later draws leave ctxt clear, so it is index
    // 0 whose frame has to change.
    frame(0x10, 10, GSPsm::PSMCT32, 0, 0);  // another frame leaves it
    sprite(0, 0, 4, 4, 0x8000'0000);
    EXPECT_TRUE(gs.preferredSource.valid);
    frame(0x46, 10, GSPsm::PSMCT32, 0, 0);
    Prim p;
    p.type = 3;
    prim(p);
    xyz(0, 0);
    xyz(4, 0);
    // The third vertex completes the triangle, and that draw into page 0x46 drops the source. It
    // uses a different primitive and context from the sprite that set it.
    xyz(0, 4);
    EXPECT_FALSE(gs.preferredSource.valid);
}

}  // namespace
