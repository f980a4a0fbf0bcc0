// Font library: host forms of the guest's sceeFont... calls. A font is a
// 4-bit texture with a table of 256 glyph records and, optionally, a kerning
// table; LoadFont copies the tables into the guest heap and uploads the
// texture into GS local memory, Init uploads the 16-entry alpha-ramp palette.
// GenerateString and the two printf front ends turn a string into a GS
// packet of textured sprites in a guest buffer, which the guest sends itself.
//
// The library keeps its state where the guest program it serves keeps it:
// eight settings words at fixed negative offsets from the guest's gp, and a
// table of font slots at kFontBase.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

namespace font {

// Font slot table: kFontEntrySz bytes per slot.
//   0 glyph block address (0 = free)   4 0   8 texture block (TBP0)
//   12 TBW   16 log2 width (TW)   20 log2 height (TH)   24 vertical base
//   28 space advance (1/16 pixel)   32 1 = no kerning table
inline constexpr std::uint32_t kFontBase = 0x0017'6148;
inline constexpr std::uint32_t kFontEntrySz = 36;
namespace slot {
inline constexpr std::uint32_t kGlyphs = 0, kZero = 4, kTbp0 = 8, kTbw = 12, kTw = 16, kTh = 20, kBase = 24,
                               kSpaceAdvance = 28, kNoKerning = 32;
}  // namespace slot

// Settings words, as offsets from gp.
inline constexpr std::int32_t kGpPaletteBlock = -0x7B64;
inline constexpr std::int32_t kGpScreenWidth = -0x7B60;
inline constexpr std::int32_t kGpScreenHeight = -0x7B5C;
inline constexpr std::int32_t kGpVerticalShift = -0x7C98;
inline constexpr std::int32_t kGpColour = -0x7B4C;
inline constexpr std::int32_t kGpScaleX = -0x7B54;
inline constexpr std::int32_t kGpScaleY = -0x7B50;
inline constexpr std::int32_t kGpCurrentFont = -0x7B58;

// Font file: 0 s32 width, 4 s32 height, 8 u32 vertical base (bit 30: no
// kerning table), 12 s32 image size, 16 image (4-bit indices), then the glyph
// table, then the kerning table.
inline constexpr std::uint32_t kHeaderBytes = 16;
inline constexpr std::uint32_t kNoKerningBit = 1u << 30;
// 256 glyph records of 32 bytes and 16 bytes more.
inline constexpr std::uint32_t kGlyphTableBytes = 8208;
inline constexpr std::uint32_t kGlyphRecordBytes = 32;
// 224 x 224 signed bytes for the pairs of codes 0x20-0xFF.
inline constexpr std::uint32_t kKerningBytes = 0xC400;
inline constexpr std::uint32_t kKerningStride = 224;
// Where the glyph block keeps the address of its kerning copy.
inline constexpr std::uint32_t kGlyphKerningPointer = 0x2000;

// Glyph record offsets: U0 V0 U1 V1 (u16), X0 Y0 X1 Y1 (s16, 1/16 pixel),
// advance (s16, 1/16 pixel).
namespace glyph {
inline constexpr std::uint32_t kU0 = 0, kV0 = 2, kU1 = 4, kV1 = 6, kX0 = 8, kY0 = 10, kX1 = 12, kY1 = 14,
                               kAdvance = 24;
}  // namespace glyph

// The palette: entry 0 clear, entry i grey 0x80 with alpha (i * 128) / 15.
constexpr std::uint32_t paletteEntry(std::uint32_t i) {
    return i == 0 ? 0u : ((i * 128u) / 15u) << 24 | 0x80'8080u;
}

}  // namespace font

void sceeFontInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontLoadFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontGenerateString(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontPrintfAt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontPrintfAt2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontSetColour(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontSetMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontSetFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceeFontSetScale(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
