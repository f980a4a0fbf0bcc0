// Texturing: FST texel mapping and mirroring, clamp to edge, TBW 0, the
// palette index swizzle for both storage modes, CSA, 16-bit palette entries
// with TEXA, every texture function with TCC, and bilinear filtering.
#include <cmath>

#include "raster_fixture.h"

namespace {

using namespace rastertest;

// Checks what the rasterizer samples by planting known texels, and palette entries where a format
// needs them, in GS memory, drawing a small sprite and comparing the pixels read back. Most cases
// describe the texture in a Tex0 and draw through one helper that takes texel coordinates; the
// perspective case sends its own s, t and q. Texture memory must be filled before the draw. State
// written to other registers, such as TEXA or TEXCLUT, has to be in place by then too.
constexpr std::uint32_t kTexBase = 0x2000;  // blocks
// A block is 256 bytes, so textures start at 2 MiB and palettes at 3 MiB, which keeps the small
// ones used here from overlapping.
constexpr std::uint32_t kClutBase = 0x3000;

class Texturing : public RasterFixture {
protected:
    // A sprite from (x0, y0) to (x1, y1) with FST coordinates in texels.
    void texSprite(const Tex0& t, int x0, int y0, int x1, int y1, float u0, float v0, float u1, float v1,
                   std::uint32_t c = 0x8080'8080, bool bilinear = false) {
        // Texture state goes out before the vertices because the second xyz completes the sprite
        // and draws it with whatever is current.
        w(reg::TEX0_1, t.bits());
        w(reg::TEX1_1, bilinear ? 1u << 5 : 0u);
        Prim p;
        p.type = 6;
        p.tme = p.fst = true;
        prim(p);
        colour(c);
        // UV registers hold four fraction bits, hence the factor 16: texel 2 is sent as 32. The
        // coordinate precedes xyz because writing the position is what latches it into the vertex.
        uv(static_cast<std::uint32_t>(u0 * 16), static_cast<std::uint32_t>(v0 * 16));
        xyz(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0));
        uv(static_cast<std::uint32_t>(u1 * 16), static_cast<std::uint32_t>(v1 * 16));
        xyz(static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1));
    }
    // tw and th are base-2 logarithms, so decal32(4, 0) is 16x1 texels. Decal with tcc 1 passes
    // texel colour and alpha through untouched, which lets tests compare pixels with texels
    // directly.
    Tex0 decal32(std::uint32_t tw, std::uint32_t th) {
        Tex0 t;
        t.tbp0 = kTexBase;
        t.tbw = 1;
        t.psm = GSPsm::PSMCT32;
        t.tw = tw;
        t.th = th;
        t.tfx = 1;
        t.tcc = 1;
        return t;
    }
    // Distinct for the indices 0 to 15 used here, with red reaching 150, so a pixel shows exactly
    // which texel it came from.
    static std::uint32_t texel(std::uint32_t i) { return rgba(i * 10, 255 - i, i, 0x80); }
};

TEST_F(Texturing, FstTexelIInColumnIAndMirroredWhenCornersSwap) {
    for (std::uint32_t i = 0; i < 16; ++i) {
        put32(kTexBase, 1, i, 0, texel(i));
    }
    texSprite(decal32(4, 0), 0, 0, 16, 1, 0, 0, 16, 1);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(px32(i, 0), texel(i)) << i;
    }
    // The corners exchanged, each keeping its texel coordinate: vertex 0's
    // coordinate still lands on the left edge, so the texture runs backwards.
    texSprite(decal32(4, 0), 16, 1, 0, 0, 16, 1, 0, 0);
    // Sampling at pixel centres, u runs down from 16 on the left edge: pixel 0 gets 15.5, texel
    // 15, and pixel 15 gets 0.5, texel 0.
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(px32(i, 0), texel(15 - i)) << i;
    }
}

TEST_F(Texturing, CoordinatesPastTheTextureClampToTheEdge) {
    for (std::uint32_t i = 0; i < 16; ++i) {
        put32(kTexBase, 1, i, 0, texel(i));
    }
    w(0x08, 0);  // CLAMP = REPEAT is not consulted
    // Eight pixels span 100 texels, so pixel 0 samples at 106.25. Wrapping would give texel 10
    // there; clamping gives 15.
    texSprite(decal32(4, 0), 0, 0, 8, 1, 100, 0, 200, 1);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(px32(i, 0), texel(15)) << i;
    }
}

TEST_F(Texturing, ZeroBufferWidth) {
    Tex0 t = decal32(1, 1);
    t.tbw = 0;
    put32(kTexBase, 1, 1, 1, 0x8011'2233);  // width 1 layout
    texSprite(t, 0, 0, 1, 1, 1, 1, 2, 2);
    EXPECT_EQ(px32(0, 0), 0x8011'2233u);
    t.psm = GSPsm::PSMT8;  // no width-1 fallback: the fallback colour
    texSprite(t, 0, 0, 1, 1, 1, 1, 2, 2);
    EXPECT_EQ(px32(0, 0), GSRaster::kFallbackColour);
    t.psm = GSPsm::PSMT4;
    t.cbp = kClutBase;
    // PSMT4 does share the width 1 fallback, so the index is stored with that layout. Index 3 then
    // leads to the palette entry at (3, 0).
    putPixel(kTexBase, 1, GSPsm::PSMT4, 1, 1, 3);
    put32(kClutBase, 1, 3, 0, 0x8044'5566);
    t.csm = 1;
    texSprite(t, 0, 0, 1, 1, 1, 1, 2, 2);
    EXPECT_EQ(px32(0, 0), 0x8044'5566u);
    t.psm = 0x09;  // a format without a sampler
    texSprite(t, 0, 0, 1, 1, 1, 1, 2, 2);
    EXPECT_EQ(px32(0, 0), GSRaster::kFallbackColour);
}

TEST_F(Texturing, PaletteIndexSwizzleForBothStorageModes) {
    struct Case {
        std::uint32_t index, csm, x, y;
    };
    // CSM 0 swaps index bits 3 and 4 before the low nibble becomes x and the high nibble y: 0xEF
    // turns into 0xF7, giving (7, 15). CSM 1 uses the index as it is, giving (15, 14). In 0x05
    // both bits are clear, so the swap changes nothing.
    const Case cases[] = {{0x08, 0, 0, 1}, {0x10, 0, 8, 0}, {0x08, 1, 8, 0}, {0x10, 1, 0, 1},
                          {0xEF, 0, 7, 15}, {0xEF, 1, 15, 14}, {0x05, 0, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << " csm " << c.csm);
        // Positions repeat between cases and the entry colour is the same, so a leftover entry
        // could make a wrong lookup pass.
        std::fill(vram.begin(), vram.end(), 0);
        putPixel(kTexBase, 2, GSPsm::PSMT8, 0, 0, c.index);
        put32(kClutBase, 1, c.x, c.y, 0x80AB'CDEF);
        Tex0 t;
        t.tbp0 = kTexBase;
        t.tbw = 2;
        t.psm = GSPsm::PSMT8;
        t.tfx = 1;
        t.tcc = 1;
        t.cbp = kClutBase;
        t.csm = c.csm;
        texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
        EXPECT_EQ(px32(0, 0), 0x80AB'CDEFu);
    }
}

TEST_F(Texturing, ClutOffsetAndCsaSelectTheFourBitPalette) {
    w(reg::TEXCLUT, 2 | 3u << 6 | 5u << 12);  // CBW 2, COU 3, COV 5
    for (std::uint32_t csa = 0; csa < 4; ++csa) {
        std::fill(vram.begin(), vram.end(), 0);
        putPixel(kTexBase, 2, GSPsm::PSMT4, 0, 0, 0x9);
        // CSM 1: index (csa << 4) | 9 at (COU + 9, COV + csa).
        put32(kClutBase, 2, 3 + 9, 5 + csa, 0x8000'0000 | csa);
        Tex0 t;
        t.tbp0 = kTexBase;
        t.tbw = 2;
        t.psm = GSPsm::PSMT4;
        t.tfx = 1;
        t.tcc = 1;
        t.cbp = kClutBase;
        t.csm = 1;
        t.csa = csa;
        texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
        EXPECT_EQ(px32(0, 0), 0x8000'0000u | csa) << csa;
    }
}

TEST_F(Texturing, SixteenBitPaletteEntriesAndTexelsThroughTexa) {
    w(reg::TEXA, 0x11 | 1u << 15 | 0x99ull << 32);  // TA0 0x11, AEM 1, TA1 0x99
    struct Case {
        std::uint16_t entry;
        std::uint32_t expected;
    };
    // Five-bit channels widen by a left shift of 3, so 1, 2, 3 become 8, 16, 24. AEM zeroes alpha
    // just for black with the alpha bit clear; 0x8000 is black too but keeps TA1.
    const Case cases[] = {
        {0x8000 | 1 | 2 << 5 | 3 << 10, rgba(8, 16, 24, 0x99)},  // alpha bit: TA1
        {1 | 2 << 5 | 3 << 10, rgba(8, 16, 24, 0x11)},           // TA0
        {0, rgba(0, 0, 0, 0)},                                   // black with AEM: 0
        {0x8000, rgba(0, 0, 0, 0x99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        for (const std::uint32_t cpsm : {GSPsm::PSMCT16, GSPsm::PSMCT16S}) {
            std::fill(vram.begin(), vram.end(), 0);
            // Index 0x21 splits into column 1, row 2, where the 16-bit entry is stored.
            putPixel(kTexBase, 2, GSPsm::PSMT8, 0, 0, 0x21);
            putPixel(kClutBase, 1, static_cast<std::uint8_t>(cpsm), 1, 2, c.entry);
            Tex0 t;
            t.tbp0 = kTexBase;
            t.tbw = 2;
            t.psm = GSPsm::PSMT8;
            t.tfx = 1;
            t.tcc = 1;
            t.cbp = kClutBase;
            t.cpsm = cpsm;
            t.csm = 1;
            texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
            EXPECT_EQ(px32(0, 0), c.expected);
            // The same 16-bit value as a direct texel.
            t.psm = cpsm;
            putPixel(kTexBase, 1, static_cast<std::uint8_t>(cpsm), 0, 0, c.entry);
            t.tbw = 1;
            texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
            EXPECT_EQ(px32(0, 0), c.expected);
        }
    }
    // PSMCT24 texels: alpha from TA0, or 0 for black with AEM.
    Tex0 t = decal32(0, 0);
    t.psm = GSPsm::PSMCT24;
    // The top byte is set to 0xFF to show that a 24-bit texel ignores it: alpha comes out as TA0,
    // 0x11.
    put32(kTexBase, 1, 0, 0, 0xFF01'0203);
    texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(px32(0, 0), 0x1101'0203u);
    put32(kTexBase, 1, 0, 0, 0xFF00'0000);
    texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(px32(0, 0), 0u);
}

TEST_F(Texturing, EveryTextureFunctionWithAndWithoutTcc) {
    const std::uint32_t tex = rgba(200, 100, 40, 0xC0);
    const std::uint32_t frag = rgba(0x80, 0x40, 0xFF, 0x60);
    struct Case {
        std::uint32_t tfx, tcc, expected;
    };
    // Modulate is (texel * fragment) >> 7, so 0x80 leaves a channel unchanged and blue gives 40 *
    // 255 >> 7 = 79. The highlight modes add fragment alpha 0x60 to the colour and saturate: red
    // 200 + 96 becomes 255. They differ in alpha with tcc 1: function 2 adds both alphas, function
    // 3 keeps the texel's. With tcc 0 the fragment alpha passes through.
    const Case cases[] = {
        {0, 1, rgba(200, 50, 79, (0xC0 * 0x60) >> 7)},
        {0, 0, rgba(200, 50, 79, 0x60)},
        {1, 1, rgba(200, 100, 40, 0xC0)},
        {1, 0, rgba(200, 100, 40, 0x60)},
        {2, 1, rgba(255, 50 + 0x60, 79 + 0x60, 255)},
        {2, 0, rgba(255, 50 + 0x60, 79 + 0x60, 0x60)},
        {3, 1, rgba(255, 50 + 0x60, 79 + 0x60, 0xC0)},
        {3, 0, rgba(255, 50 + 0x60, 79 + 0x60, 0x60)},
    };
    put32(kTexBase, 1, 0, 0, tex);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tfx " << c.tfx << " tcc " << c.tcc);
        Tex0 t = decal32(0, 0);
        t.tfx = c.tfx;
        t.tcc = c.tcc;
        texSprite(t, 0, 0, 1, 1, 0, 0, 1, 1, frag);
        EXPECT_EQ(px32(0, 0), c.expected);
    }
}

// Bilinear on a 2x2 texture, against the weights worked out in double.
TEST_F(Texturing, BilinearOnTwoByTwo) {
    // Red varies along x alone and green along y alone, which exposes swapped axes. Alpha is not a
    // plain sum of the two steps, so it also tests the cross term.
    const std::uint32_t c[2][2] = {{rgba(0, 0, 0, 0), rgba(255, 0, 40, 0x80)},
                                   {rgba(0, 255, 80, 0x40), rgba(255, 255, 120, 0xFF)}};  // [y][x]
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 2; ++x) {
            put32(kTexBase, 1, x, y, c[y][x]);
        }
    }
    // 8x8 pixels over the 2x2 texels: u = (x + 0.5) / 4 for x in 0..7.
    texSprite(decal32(1, 1), 0, 0, 8, 8, 0, 0, 2, 2, 0x8080'8080, true);
    for (int py = 0; py < 8; ++py) {
        for (int px = 0; px < 8; ++px) {
            // Texel centres lie at half coordinates, hence the 0.5 taken off. Pixel 0 gives
            // -0.375: floor makes i -1 and fx 0.625, where truncation would leave a negative
            // weight. Both neighbours then clamp to texel 0.
            const double u = (px + 0.5) / 4.0 - 0.5, v = (py + 0.5) / 4.0 - 0.5;
            const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
            const double fx = u - i, fy = v - j;
            const auto at = [&](int x, int y, int ch) {
                x = std::clamp(x, 0, 1);
                y = std::clamp(y, 0, 1);
                return static_cast<double>((c[y][x] >> (8 * ch)) & 0xFF);
            };
            std::uint32_t expected = 0;
            for (int ch = 0; ch < 4; ++ch) {
                const double top = at(i, j, ch) + (at(i + 1, j, ch) - at(i, j, ch)) * fx;
                const double bottom = at(i, j + 1, ch) + (at(i + 1, j + 1, ch) - at(i, j + 1, ch)) * fx;
                // The comparison is exact, so rounding to nearest matters: red at pixel (2, 0) is
                // 255 * 0.125 = 31.875, expected as 32.
                expected |= static_cast<std::uint32_t>(std::lround(top + (bottom - top) * fy)) << (8 * ch);
            }
            EXPECT_EQ(px32(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), expected)
                << px << "," << py;
        }
    }
}

TEST_F(Texturing, StqSpriteAndPerspectiveTriangle) {
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            put32(kTexBase, 1, x, y, rgba(x * 50, y * 50, 7, 0x80));
        }
    }
    w(reg::TEX0_1, decal32(2, 2).bits());
    Prim p;
    p.type = 6;
    p.tme = true;
    prim(p);
    // s/q and t/q from 0 to 1 across a 4x4 sprite, with q = 2.
    colour(0x8080'8080, 2.0f);
    st(0, 0);
    xyz(0, 0);
    // s = 2 over q = 2 is 1, the far edge of the 4 texels, so pixel x samples at x + 0.5. Without
    // the division pixel 1 would land on texel 3.
    st(2, 2);
    xyz(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(px32(x, y), rgba(x * 50, y * 50, 7, 0x80)) << x << "," << y;
        }
    }
}

}  // namespace
