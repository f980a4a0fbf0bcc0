// GS local memory layouts: where a pixel of each pixel storage mode (PSM) lives
// in the 4 MiB local memory. Pages are 8 KiB, blocks 256 bytes, columns 64
// bytes; inside a page the blocks and the pixels of a block are interleaved by
// the tables below. Frame base pointers count pages, texture, CLUT and
// transfer base pointers count blocks; buffer widths count 64 pixels.
//
// Everything here is pure: the GS's transfers, clears and display latch, and
// the rasterizer, all address pixels through these functions and the
// bounds-checked pixel helpers at the end, so every path agrees on where a
// pixel is stored.
//
// PSMT8H, PSMT4HL and PSMT4HH textures live in the top byte (or its low or
// high nibble) of a PSMCT32 pixel, so they are addressed through the PSMCT32
// layout; this lets them share pages with a 24-bit frame as they do on the
// console.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace GSPsm {
inline constexpr std::uint8_t PSMCT32 = 0x00;
inline constexpr std::uint8_t PSMCT24 = 0x01;
inline constexpr std::uint8_t PSMCT16 = 0x02;
inline constexpr std::uint8_t PSMCT16S = 0x0A;
inline constexpr std::uint8_t PSMT8 = 0x13;
inline constexpr std::uint8_t PSMT4 = 0x14;
inline constexpr std::uint8_t PSMT8H = 0x1B;
inline constexpr std::uint8_t PSMT4HL = 0x24;
inline constexpr std::uint8_t PSMT4HH = 0x2C;
inline constexpr std::uint8_t PSMZ32 = 0x30;
inline constexpr std::uint8_t PSMZ24 = 0x31;
inline constexpr std::uint8_t PSMZ16 = 0x32;
inline constexpr std::uint8_t PSMZ16S = 0x3A;
}  // namespace GSPsm

namespace GSLayout {
inline constexpr std::uint32_t kPageBytes = 8192;
inline constexpr std::uint32_t kBlockBytes = 256;
inline constexpr std::uint32_t kColumnBytes = 64;
inline constexpr std::uint32_t kBlocksPerPage = 32;
inline constexpr std::uint32_t kLocalMemoryBytes = 0x40'0000;

// A buffer width of 0 is taken as 1 by every address function.
constexpr std::uint32_t widthOrOne(std::uint32_t bw) { return bw == 0 ? 1 : bw; }
}  // namespace GSLayout

namespace GSPSMCT32 {
// Block arrangement of a 64x32 page: 8x8-pixel blocks, row = (y/8)%4, column = (x/8)%8.
inline constexpr std::uint8_t blockTable32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};

// Word index of a pixel inside its 8x8 block.
inline constexpr auto columnTable32 = [] {
    std::array<std::array<std::uint8_t, 8>, 8> t{};
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            t[y][x] = static_cast<std::uint8_t>((y / 2) * 16 + (y % 2) * 2 + (x / 2) * 4 + (x % 2));
        }
    }
    return t;
}();

constexpr std::uint32_t addrPSMCT32(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    bw = GSLayout::widthOrOne(bw);
    const std::uint32_t page = bp / 32 + (y / 32) * bw + x / 64;
    const std::uint32_t block = (bp % 32) + blockTable32[(y / 8) % 4][(x / 8) % 8];
    return page * 8192 + (block / 32) * 8192 + (block % 32) * 256 + columnTable32[y % 8][x % 8] * 4u;
}
}  // namespace GSPSMCT32

namespace GSPSMCT16 {
// Block arrangements of a 64x64 page of 16x8-pixel blocks, row = (y/8)%8, column = (x/16)%4.
inline constexpr std::uint8_t blockTable16[8][4] = {
    {0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};
inline constexpr std::uint8_t blockTable16S[8][4] = {
    {0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27},
    {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31},
};
inline constexpr std::uint8_t blockTableZ16[8][4] = {
    {24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
    {8, 10, 0, 2}, {9, 11, 1, 3}, {12, 14, 4, 6}, {13, 15, 5, 7},
};
inline constexpr std::uint8_t blockTableZ16S[8][4] = {
    {24, 26, 8, 10}, {25, 27, 9, 11}, {16, 18, 0, 2}, {17, 19, 1, 3},
    {28, 30, 12, 14}, {29, 31, 13, 15}, {20, 22, 4, 6}, {21, 23, 5, 7},
};

// Halfword index of a pixel inside one 16x2 column strip.
inline constexpr auto columnTable16 = [] {
    std::array<std::array<std::uint8_t, 16>, 2> t{};
    for (unsigned y = 0; y < 2; ++y) {
        for (unsigned x = 0; x < 16; ++x) {
            t[y][x] = static_cast<std::uint8_t>(((x / 2) % 4) * 8 + y * 4 + (x % 2) * 2 + x / 8);
        }
    }
    return t;
}();

using BlockTable = std::uint8_t[8][4];

constexpr std::uint32_t addrPSMCT16Like(const BlockTable& table, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                                        std::uint32_t y) {
    bw = GSLayout::widthOrOne(bw);
    const std::uint32_t page = bp / 32 + (y / 64) * bw + x / 64;
    const std::uint32_t block = (bp % 32) + table[(y / 8) % 8][(x / 16) % 4];
    return page * 8192 + (block / 32) * 8192 + (block % 32) * 256 + ((y / 2) % 4) * 64 +
           columnTable16[y % 2][x % 16] * 2u;
}

constexpr std::uint32_t addrPSMCT16(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMCT16Like(blockTable16, bp, bw, x, y);
}
constexpr std::uint32_t addrPSMCT16S(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMCT16Like(blockTable16S, bp, bw, x, y);
}
constexpr std::uint32_t addrPSMZ16(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMCT16Like(blockTableZ16, bp, bw, x, y);
}
constexpr std::uint32_t addrPSMZ16S(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMCT16Like(blockTableZ16S, bp, bw, x, y);
}
}  // namespace GSPSMCT16

// The 16-bit address for one of the four 16-bit codes, 0 for any other code.
constexpr std::uint32_t addrPSMCT16Family(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x,
                                          std::uint32_t y) {
    switch (psm) {
        case GSPsm::PSMCT16: return GSPSMCT16::addrPSMCT16(bp, bw, x, y);
        case GSPsm::PSMCT16S: return GSPSMCT16::addrPSMCT16S(bp, bw, x, y);
        case GSPsm::PSMZ16: return GSPSMCT16::addrPSMZ16(bp, bw, x, y);
        case GSPsm::PSMZ16S: return GSPSMCT16::addrPSMZ16S(bp, bw, x, y);
        default: return 0;
    }
}

namespace GSPSMT8 {
// 128x64 page of 16x16-pixel blocks, row = (y/16)%4, column = (x/16)%8.
inline constexpr std::uint8_t blockTable8[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};

// Byte index of a pixel inside its 16x16 block.
inline constexpr auto columnTable8 = [] {
    constexpr std::uint8_t top[8][16] = {
        {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
        {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
        {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
        {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
        {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
        {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
        {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
        {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127},
    };
    std::array<std::array<std::uint8_t, 16>, 16> t{};
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x) {
            t[y][x] = static_cast<std::uint8_t>(top[y % 8][x] + (y >= 8 ? 128 : 0));
        }
    }
    return t;
}();

constexpr std::uint32_t addrPSMT8(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t w = GSLayout::widthOrOne(bw / 2);
    const std::uint32_t page = bp / 32 + (y / 64) * w + x / 128;
    const std::uint32_t block = (bp % 32) + blockTable8[(y / 16) % 4][(x / 16) % 8];
    return page * 8192 + (block / 32) * 8192 + (block % 32) * 256 + columnTable8[y % 16][x % 16];
}
}  // namespace GSPSMT8

namespace GSPSMT4 {
// 128x128 page of 32x16-pixel blocks, row = (y/16)%8, column = (x/32)%4.
inline constexpr std::uint8_t blockTable4[8][4] = {
    {0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};

// Nibble index of a pixel inside its 32x16 block.
inline constexpr auto columnTable4 = [] {
    constexpr std::uint16_t top[8][32] = {
        {0, 8, 32, 40, 64, 72, 96, 104, 2, 10, 34, 42, 66, 74, 98, 106,
         4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
        {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
         20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
        {65, 73, 97, 105, 1, 9, 33, 41, 67, 75, 99, 107, 3, 11, 35, 43,
         69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
        {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
         85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
        {192, 200, 224, 232, 128, 136, 160, 168, 194, 202, 226, 234, 130, 138, 162, 170,
         196, 204, 228, 236, 132, 140, 164, 172, 198, 206, 230, 238, 134, 142, 166, 174},
        {208, 216, 240, 248, 144, 152, 176, 184, 210, 218, 242, 250, 146, 154, 178, 186,
         212, 220, 244, 252, 148, 156, 180, 188, 214, 222, 246, 254, 150, 158, 182, 190},
        {129, 137, 161, 169, 193, 201, 225, 233, 131, 139, 163, 171, 195, 203, 227, 235,
         133, 141, 165, 173, 197, 205, 229, 237, 135, 143, 167, 175, 199, 207, 231, 239},
        {145, 153, 177, 185, 209, 217, 241, 249, 147, 155, 179, 187, 211, 219, 243, 251,
         149, 157, 181, 189, 213, 221, 245, 253, 151, 159, 183, 191, 215, 223, 247, 255},
    };
    std::array<std::array<std::uint16_t, 32>, 16> t{};
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 32; ++x) {
            t[y][x] = static_cast<std::uint16_t>(top[y % 8][x] + (y >= 8 ? 256 : 0));
        }
    }
    return t;
}();

// A nibble address: the pixel is the low nibble of byte nibble/2 when even,
// the high nibble when odd.
constexpr std::uint32_t addrPSMT4(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t w = GSLayout::widthOrOne(bw / 2);
    const std::uint32_t page = bp / 32 + (y / 128) * w + x / 128;
    const std::uint32_t block = (bp % 32) + blockTable4[(y / 16) % 8][(x / 32) % 4];
    return page * 16384 + (block / 32) * 16384 + (block % 32) * 512 + columnTable4[y % 16][x % 32];
}
}  // namespace GSPSMT4

// The formats kept in the top byte of a PSMCT32 pixel.
namespace GSPSMT8H {
constexpr std::uint32_t addrPSMT8H(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return GSPSMCT32::addrPSMCT32(bp, bw, x, y) + 3;
}
// Nibble addresses, in the same sense as addrPSMT4.
constexpr std::uint32_t addrPSMT4HL(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMT8H(bp, bw, x, y) * 2;
}
constexpr std::uint32_t addrPSMT4HH(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
    return addrPSMT8H(bp, bw, x, y) * 2 + 1;
}
}  // namespace GSPSMT8H

namespace GSInternal {
constexpr std::uint32_t framePageBaseToBlock(std::uint32_t fbp) { return fbp * 32; }

constexpr std::uint32_t bitsPerPixel(std::uint8_t psm) {
    switch (psm) {
        case GSPsm::PSMCT16:
        case GSPsm::PSMCT16S:
        case GSPsm::PSMZ16:
        case GSPsm::PSMZ16S: return 16;
        case GSPsm::PSMT8:
        case GSPsm::PSMT8H: return 8;
        case GSPsm::PSMT4:
        case GSPsm::PSMT4HL:
        case GSPsm::PSMT4HH: return 4;
        default: return 32;
    }
}

constexpr std::uint32_t fbStride(std::uint32_t fbw, std::uint8_t psm) { return fbw * 64 * (bitsPerPixel(psm) / 8); }

constexpr std::uint8_t clampU8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace GSInternal

// R, G, B in the top five bits of each channel, the alpha bit from A >= 0x40.
constexpr std::uint16_t encodeFramePixelPSMCT16(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<std::uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 0x40 ? 0x8000 : 0));
}

// Pixel access by format, bounds-checked against the memory size. A pixel is
// an element of the format: a 32-bit word, the low 24 bits of one, a halfword,
// a byte or a nibble, returned in the low bits of the result.
namespace GSPixel {

// How a format's pixels are stored.
enum class Element : std::uint8_t {
    Word32,     // PSMCT32, PSMZ32
    Word24,     // PSMCT24, PSMZ24: low three bytes of a 32-bit word
    Half16,     // the four 16-bit formats
    Byte8,      // PSMT8
    TopByte8,   // PSMT8H: byte 3 of a 32-bit word
    Nibble4,    // PSMT4
    TopNibble4, // PSMT4HL, PSMT4HH: a nibble of byte 3 of a 32-bit word
    None,       // no layout: transfers fall back to row-linear bytes
};

constexpr Element elementOf(std::uint8_t psm) {
    switch (psm) {
        case GSPsm::PSMCT32:
        case GSPsm::PSMZ32: return Element::Word32;
        case GSPsm::PSMCT24:
        case GSPsm::PSMZ24: return Element::Word24;
        case GSPsm::PSMCT16:
        case GSPsm::PSMCT16S:
        case GSPsm::PSMZ16:
        case GSPsm::PSMZ16S: return Element::Half16;
        case GSPsm::PSMT8: return Element::Byte8;
        case GSPsm::PSMT8H: return Element::TopByte8;
        case GSPsm::PSMT4: return Element::Nibble4;
        case GSPsm::PSMT4HL:
        case GSPsm::PSMT4HH: return Element::TopNibble4;
        default: return Element::None;
    }
}

constexpr bool hasLayout(std::uint8_t psm) { return elementOf(psm) != Element::None; }
constexpr bool isFourBit(std::uint8_t psm) {
    return elementOf(psm) == Element::Nibble4 || elementOf(psm) == Element::TopNibble4;
}

// Nibble address of a 4-bit format's pixel.
constexpr std::uint32_t nibbleAddress(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x,
                                      std::uint32_t y) {
    switch (psm) {
        case GSPsm::PSMT4HL: return GSPSMT8H::addrPSMT4HL(bp, bw, x, y);
        case GSPsm::PSMT4HH: return GSPSMT8H::addrPSMT4HH(bp, bw, x, y);
        default: return GSPSMT4::addrPSMT4(bp, bw, x, y);
    }
}

// Byte address of a whole-byte format's pixel (the first of its bytes).
constexpr std::uint32_t byteAddress(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x,
                                    std::uint32_t y) {
    switch (elementOf(psm)) {
        case Element::Word32:
        case Element::Word24: return GSPSMCT32::addrPSMCT32(bp, bw, x, y);
        case Element::Half16: return addrPSMCT16Family(bp, bw, psm, x, y);
        case Element::Byte8: return GSPSMT8::addrPSMT8(bp, bw, x, y);
        case Element::TopByte8: return GSPSMT8H::addrPSMT8H(bp, bw, x, y);
        default: return 0;
    }
}

constexpr std::uint32_t elementBytes(Element e) {
    switch (e) {
        case Element::Word32: return 4;
        case Element::Word24: return 3;
        case Element::Half16: return 2;
        case Element::Byte8:
        case Element::TopByte8: return 1;
        default: return 0;
    }
}

inline bool fits(std::uint32_t size, std::uint32_t address, std::uint32_t bytes) {
    return address < size && bytes <= size - address;
}

inline std::uint32_t loadLE(const std::uint8_t* p, std::uint32_t bytes) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

inline void storeLE(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline std::uint8_t readNibble(const std::uint8_t* vram, std::uint32_t size, std::uint32_t nibble) {
    const std::uint32_t byte = nibble / 2;
    if (byte >= size) {
        return 0;
    }
    return (nibble & 1) ? static_cast<std::uint8_t>(vram[byte] >> 4) : static_cast<std::uint8_t>(vram[byte] & 0xF);
}

inline void writeNibble(std::uint8_t* vram, std::uint32_t size, std::uint32_t nibble, std::uint8_t value) {
    const std::uint32_t byte = nibble / 2;
    if (byte >= size) {
        return;
    }
    if (nibble & 1) {
        vram[byte] = static_cast<std::uint8_t>((vram[byte] & 0x0F) | ((value & 0xF) << 4));
    } else {
        vram[byte] = static_cast<std::uint8_t>((vram[byte] & 0xF0) | (value & 0xF));
    }
}

// Address of a pixel in its format's unit: nibbles for the 4-bit formats,
// bytes (the first of the pixel's bytes) for the others.
constexpr std::uint32_t pixelAddress(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x,
                                     std::uint32_t y) {
    return isFourBit(psm) ? nibbleAddress(bp, bw, psm, x, y) : byteAddress(bp, bw, psm, x, y);
}

// Every layout repeats across a row page by page: the pixel pageWidth
// columns to the right lies one page, pageUnits address units, further on.
constexpr std::uint32_t pageWidth(std::uint8_t psm) {
    return elementOf(psm) == Element::Byte8 || elementOf(psm) == Element::Nibble4 ? 128 : 64;
}
constexpr std::uint32_t pageUnits(std::uint8_t psm) { return isFourBit(psm) ? 2 * 8192 : 8192; }

// The pixel of element kind e at a pixelAddress; 0 outside memory or without a layout.
inline std::uint32_t readAt(const std::uint8_t* vram, std::uint32_t size, Element e, std::uint32_t address) {
    if (e == Element::Nibble4 || e == Element::TopNibble4) {
        return readNibble(vram, size, address);
    }
    const std::uint32_t bytes = elementBytes(e);
    if (bytes == 0 || !fits(size, address, bytes)) {
        return 0;
    }
    return loadLE(vram + address, bytes);
}

// Stores the pixel of element kind e at a pixelAddress; the other bits of a
// shared word or byte stay. Skipped outside memory or without a layout.
inline void writeAt(std::uint8_t* vram, std::uint32_t size, Element e, std::uint32_t address, std::uint32_t value) {
    if (e == Element::Nibble4 || e == Element::TopNibble4) {
        writeNibble(vram, size, address, static_cast<std::uint8_t>(value));
        return;
    }
    const std::uint32_t bytes = elementBytes(e);
    if (bytes == 0 || !fits(size, address, bytes)) {
        return;
    }
    storeLE(vram + address, bytes, value);
}

// One pixel of a format with a layout; 0 outside memory or without a layout.
inline std::uint32_t readPixel(const std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw,
                               std::uint8_t psm, std::uint32_t x, std::uint32_t y) {
    const Element e = elementOf(psm);
    return e == Element::None ? 0 : readAt(vram, size, e, pixelAddress(bp, bw, psm, x, y));
}

// Stores one pixel of a format with a layout; the other bits of a shared word
// or byte stay. Skipped outside memory or without a layout.
inline void writePixel(std::uint8_t* vram, std::uint32_t size, std::uint32_t bp, std::uint32_t bw, std::uint8_t psm,
                       std::uint32_t x, std::uint32_t y, std::uint32_t value) {
    const Element e = elementOf(psm);
    if (e != Element::None) {
        writeAt(vram, size, e, pixelAddress(bp, bw, psm, x, y), value);
    }
}

}  // namespace GSPixel
