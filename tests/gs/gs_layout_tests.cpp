// The local-memory address functions: fixed examples, the tables' listed rows,
// and for every format that one page-sized rectangle fills its page exactly
// once (so the layout is a bijection and no two pixels share storage).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gs_local_memory.h"

namespace {

TEST(GsLayout, Psmct32AddressExamples) {
    EXPECT_EQ(GSPSMCT32::addrPSMCT32(0, 10, 0, 0), 0u);
    EXPECT_EQ(GSPSMCT32::addrPSMCT32(0, 10, 1, 0), 4u);
    EXPECT_EQ(GSPSMCT32::addrPSMCT32(0, 10, 8, 0), 256u);
    EXPECT_EQ(GSPSMCT32::addrPSMCT32(0, 10, 64, 0), 8192u);
    EXPECT_EQ(GSPSMCT32::addrPSMCT32(0, 10, 0, 32), 81920u);
}

TEST(GsLayout, TablesMatchTheirListedRows) {
    const std::uint8_t row0[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    const std::uint8_t row1[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(GSPSMCT32::columnTable32[0][x], row0[x]);
        EXPECT_EQ(GSPSMCT32::columnTable32[1][x], row1[x]);
    }
    const std::uint8_t c16r0[16] = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
    const std::uint8_t c16r1[16] = {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31};
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(GSPSMCT16::columnTable16[0][x], c16r0[x]);
        EXPECT_EQ(GSPSMCT16::columnTable16[1][x], c16r1[x]);
    }
    // Rows 8-15 repeat rows 0-7 one half-block further on.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(GSPSMT8::columnTable8[y + 8][x], GSPSMT8::columnTable8[y][x] + 128);
        }
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(GSPSMT4::columnTable4[y + 8][x], GSPSMT4::columnTable4[y][x] + 256);
        }
    }
    EXPECT_EQ(GSPSMT8::columnTable8[2][4], 1);
    EXPECT_EQ(GSPSMT4::columnTable4[2][4], 1);
    EXPECT_EQ(GSPSMT4::columnTable4[7][31], 255);
}

TEST(GsLayout, Psmt4TreatsWidthOneAsTwo) {
    for (std::uint32_t y : {0u, 127u, 128u, 300u}) {
        for (std::uint32_t x : {0u, 31u, 127u, 128u, 200u}) {
            EXPECT_EQ(GSPSMT4::addrPSMT4(0, 1, x, y), GSPSMT4::addrPSMT4(0, 2, x, y));
            EXPECT_EQ(GSPSMT8::addrPSMT8(0, 0, x, y), GSPSMT8::addrPSMT8(0, 2, x, y));
        }
    }
}

TEST(GsLayout, SixteenBitFamilyPicksByCode) {
    EXPECT_EQ(addrPSMCT16Family(0, 1, GSPsm::PSMCT16, 16, 0), GSPSMCT16::addrPSMCT16(0, 1, 16, 0));
    EXPECT_EQ(addrPSMCT16Family(0, 1, GSPsm::PSMCT16S, 16, 8), GSPSMCT16::addrPSMCT16S(0, 1, 16, 8));
    EXPECT_EQ(addrPSMCT16Family(0, 1, GSPsm::PSMZ16, 16, 8), GSPSMCT16::addrPSMZ16(0, 1, 16, 8));
    EXPECT_EQ(addrPSMCT16Family(0, 1, GSPsm::PSMZ16S, 16, 8), GSPSMCT16::addrPSMZ16S(0, 1, 16, 8));
    EXPECT_EQ(addrPSMCT16Family(0, 1, GSPsm::PSMCT32, 16, 8), 0u);
    // Block 1 of the 16-bit layout sits below block 0 (rows 8-15).
    EXPECT_EQ(GSPSMCT16::addrPSMCT16(0, 1, 0, 8), 256u);
    EXPECT_EQ(GSPSMCT16::addrPSMCT16S(0, 1, 32, 0), 16u * 256);
}

struct PageCase {
    const char* name;
    std::uint32_t pageWidth, pageHeight;
    std::uint32_t unitsPerPage;   // bytes, or nibbles for the 4-bit formats
    std::uint32_t unitsPerPixel;  // units one pixel occupies
    std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> address;
    std::uint32_t stride;     // unit distance between a pixel's units
    std::uint32_t unitScale;  // units per byte of page (2 for nibbles)
};

// Every pixel of one page-sized rectangle, placed at page 3 of a buffer two
// pages wide, lands in page 3 and covers each of its units exactly once;
// the top-byte formats cover every fourth byte (or nibble pair) once.
TEST(GsLayout, EveryFormatCoversItsPageExactlyOnce) {
    const std::vector<PageCase> cases = {
        {"PSMCT32", 64, 32, 8192, 4, GSPSMCT32::addrPSMCT32, 1, 1},
        {"PSMCT16", 64, 64, 8192, 2, GSPSMCT16::addrPSMCT16, 1, 1},
        {"PSMCT16S", 64, 64, 8192, 2, GSPSMCT16::addrPSMCT16S, 1, 1},
        {"PSMZ16", 64, 64, 8192, 2, GSPSMCT16::addrPSMZ16, 1, 1},
        {"PSMZ16S", 64, 64, 8192, 2, GSPSMCT16::addrPSMZ16S, 1, 1},
        {"PSMT8", 128, 64, 8192, 1, GSPSMT8::addrPSMT8, 1, 1},
        {"PSMT4", 128, 128, 16384, 1, GSPSMT4::addrPSMT4, 1, 2},
        {"PSMT8H", 64, 32, 2048, 1, GSPSMT8H::addrPSMT8H, 1, 1},
        {"PSMT4HL", 64, 32, 2048, 1, GSPSMT8H::addrPSMT4HL, 1, 2},
        {"PSMT4HH", 64, 32, 2048, 1, GSPSMT8H::addrPSMT4HH, 1, 2},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffer width 2 (128 pixels; PSMT8/4 use width/2 = 1 page across), rectangle at page 3.
        const std::uint32_t bw = (c.pageWidth == 128) ? 2 : 2;
        const std::uint32_t pagesAcross = (c.pageWidth == 128) ? 1 : 2;
        const std::uint32_t x0 = (3 % pagesAcross) * c.pageWidth;
        const std::uint32_t y0 = (3 / pagesAcross) * c.pageHeight;
        const std::uint32_t pageUnits = 8192 * c.unitScale;
        const std::uint32_t pageStart = 3 * pageUnits;
        std::vector<int> hits(pageUnits, 0);
        int outside = 0;
        for (std::uint32_t y = 0; y < c.pageHeight; ++y) {
            for (std::uint32_t x = 0; x < c.pageWidth; ++x) {
                const std::uint32_t a = c.address(0, bw, x0 + x, y0 + y);
                for (std::uint32_t k = 0; k < c.unitsPerPixel; ++k) {
                    const std::uint32_t unit = a + k;
                    if (unit < pageStart || unit >= pageStart + pageUnits) {
                        ++outside;
                    } else {
                        ++hits[unit - pageStart];
                    }
                }
            }
        }
        EXPECT_EQ(outside, 0);
        std::uint32_t once = 0, twice = 0;
        for (int h : hits) {
            once += h == 1;
            twice += h > 1;
        }
        EXPECT_EQ(once, c.unitsPerPage);
        EXPECT_EQ(twice, 0u);
    }
}

// The top-byte formats are exactly byte 3 (or its nibbles) of the PSMCT32 pixel.
TEST(GsLayout, TopByteFormatsShareThePsmct32Pixel) {
    for (std::uint32_t y : {0u, 5u, 33u}) {
        for (std::uint32_t x : {0u, 9u, 70u}) {
            const std::uint32_t w = GSPSMCT32::addrPSMCT32(64, 3, x, y);
            EXPECT_EQ(GSPSMT8H::addrPSMT8H(64, 3, x, y), w + 3);
            EXPECT_EQ(GSPSMT8H::addrPSMT4HL(64, 3, x, y), (w + 3) * 2);
            EXPECT_EQ(GSPSMT8H::addrPSMT4HH(64, 3, x, y), (w + 3) * 2 + 1);
        }
    }
}

TEST(GsLayout, HelperValues) {
    EXPECT_EQ(encodeFramePixelPSMCT16(0xFF, 0xFF, 0xFF, 0x40), 0xFFFF);
    EXPECT_EQ(encodeFramePixelPSMCT16(0xFF, 0xFF, 0xFF, 0x3F), 0x7FFF);
    EXPECT_EQ(GSInternal::framePageBaseToBlock(3), 96u);
    EXPECT_EQ(GSInternal::fbStride(10, GSPsm::PSMCT32), 2560u);
    EXPECT_EQ(GSInternal::fbStride(10, GSPsm::PSMCT16S), 1280u);
    EXPECT_EQ(GSInternal::fbStride(10, GSPsm::PSMT4), 0u);
    EXPECT_EQ(GSInternal::bitsPerPixel(0x3F), 32u);
    EXPECT_EQ(GSInternal::clampU8(-3), 0);
    EXPECT_EQ(GSInternal::clampU8(300), 255);
}

// Across a row every layout repeats page by page, which the row-wise copies
// rely on: pageWidth columns further lie pageUnits further, for any base,
// width and row.
TEST(GsLayout, RowsRepeatPageByPage) {
    const std::uint8_t formats[] = {GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16, GSPsm::PSMCT16S, GSPsm::PSMZ32,
                                    GSPsm::PSMZ24,  GSPsm::PSMZ16,  GSPsm::PSMZ16S, GSPsm::PSMT8,    GSPsm::PSMT4,
                                    GSPsm::PSMT8H,  GSPsm::PSMT4HL, GSPsm::PSMT4HH};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (const std::uint8_t psm : formats) {
        SCOPED_TRACE("psm " + std::to_string(psm));
        const std::uint32_t pw = GSPixel::pageWidth(psm);
        int bad = 0;
        for (int i = 0; i < 2000; ++i) {
            const std::uint32_t bp = next(16384), bw = next(64), x = next(4096), y = next(4096);
            const std::uint32_t want = GSPixel::pixelAddress(bp, bw, psm, x, y);
            const std::uint32_t got = GSPixel::pixelAddress(bp, bw, psm, x % pw, y) + (x / pw) * GSPixel::pageUnits(psm);
            bad += want != got;
        }
        EXPECT_EQ(bad, 0);
    }
}

}  // namespace
