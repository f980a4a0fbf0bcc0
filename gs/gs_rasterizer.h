// GSRasterizer: draws the GS's primitives into local memory in software. It
// holds no state: GS::vertexKick hands it the GS each time a drawing kick
// completes a primitive, and it reads the primitive from vertex slots 0-2 and
// the drawing registers of the active context, addressing pixels through the
// layouts of gs_local_memory.h.
//
// Every pixel goes through one pipeline: scissor, alpha test, blend, FBA,
// write mask and store, in the frame's pixel layout. Textures are sampled
// with clamp to edge, nearest or bilinear, from PSMCT32/24/16/16S and from
// PSMT8/PSMT4 through a palette read out of local memory. The inner loops are
// specialised on a few state bits but compute exactly what the per-pixel
// operations below compute.
#pragma once

#include <cstdint>

class GS;

class GSRasterizer {
public:
    // Draws the primitive that GS::prim.type and vertex slots 0-2 describe.
    void drawPrimitive(GS* gs);

    void drawLine(GS* gs);
    void drawTriangle(GS* gs);
    void drawSprite(GS* gs);

    // Scissor, alpha test, blend, FBA, mask and store of one pixel.
    void writePixel(GS* gs, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

    // The packed RGBA texel of the active TEX0 after filtering and TEXA.
    std::uint32_t sampleTexture(GS* gs, float s, float t, float q, std::uint16_t u, std::uint16_t v);

    // A palette entry after TEXA.
    std::uint32_t lookupCLUT(GS* gs, std::uint8_t index, std::uint32_t cbp, std::uint8_t cpsm, std::uint8_t csm,
                             std::uint8_t csa, std::uint8_t texturePsm);

    // Texel reads at (x, y) of a texture at a block base and buffer width;
    // the fallback colour (index 0 for PSMT4) outside local memory.
    std::uint32_t readTexelPSMCT32(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x, std::uint32_t y);
    std::uint32_t readTexelPSMCT16(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x, std::uint32_t y);
    std::uint8_t readTexelPSMT4(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x, std::uint32_t y);
};

namespace GSRaster {
// The instruction set of the inner loops: SSE4.1, the build's baseline,
// AVX2, or AVX-512 (F, BW, DQ and VL) where the host has them; the best the
// host has is the default. Every level draws the same bytes; useSimd lets
// tests run each in turn and falls back to the best level the host has at or
// below the one asked for.
enum class Simd : std::uint8_t { Sse41, Avx2, Avx512 };
Simd hostSimd();
Simd activeSimd();
void useSimd(Simd level);

// What a texel that cannot be read, or a format without a sampler, shows.
inline constexpr std::uint32_t kFallbackColour = 0xFFFF'00FFu;

// 16-bit pixels: five bits per channel widened by a shift of 3, the alpha bit
// read as 0x80; written with the alpha bit set from A >= 0x40.
constexpr std::uint32_t decodePSMCT16(std::uint16_t p) {
    return (static_cast<std::uint32_t>(p & 0x1F) << 3) | (static_cast<std::uint32_t>((p >> 5) & 0x1F) << 11) |
           (static_cast<std::uint32_t>((p >> 10) & 0x1F) << 19) | ((p & 0x8000) ? 0x8000'0000u : 0u);
}
constexpr std::uint16_t encodePSMCT16(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<std::uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 0x40 ? 0x8000 : 0));
}
}  // namespace GSRaster
