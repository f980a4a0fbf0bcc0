// The software rasterizer: coverage of points, lines, triangles and sprites,
// texture sampling and the pixel pipeline into local memory.
//
// Each primitive first gathers what it needs out of the GS into a PixelPipe
// (frame, scissor, alpha test, blend, FBA) and, when textured, a TextureUnit
// (texture, palette, TEXA, filter). The per-pixel work is the same for every
// primitive; sprites and triangles hoist what only depends on the column or
// the row (the column part of the frame address, a column's texel
// coordinates) out of their inner loops, which changes no result because each
// hoisted value is computed by the same expression the per-pixel path uses.
// A palette is decoded once per primitive unless the primitive's frame could
// overlap it, in which case every lookup reads local memory again. A decoded
// palette, and a textured triangle's decoded tile of texels, are kept for
// the next primitive with a copy of the bytes they were read from, and
// reused only while those bytes are unchanged.
#include "gs_rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

// GCC 12 reads the undefined start values of the AVX-512 intrinsics
// (_mm512_undefined_*) as uninitialised uses once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "gs.h"
#include "gs_local_memory.h"

// The small per-pixel kernels below must be inlined into the row loops.
#if defined(__GNUC__)
#define VANTORRA_PIXEL_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define VANTORRA_PIXEL_INLINE __forceinline
#else
#define VANTORRA_PIXEL_INLINE inline
#endif

// The instruction sets of the AVX-512 paths.
#define VANTORRA_AVX512 "avx512f,avx512bw,avx512dq,avx512vl"

namespace {

using GSInternal::clampInt;
using GSInternal::clampU8;
using GSRaster::decodePSMCT16;
using GSRaster::encodePSMCT16;
using GSRaster::kFallbackColour;

// ---------------------------------------------------------------------------
// Small numeric helpers shared by every path.

// Float to int, truncating towards zero; values outside +-2^30 (and NaN)
// saturate so that no conversion is undefined.
inline int truncToInt(float v) {
    if (!(v > -1073741824.0f)) {
        return v != v ? 0 : -1073741824;
    }
    if (v > 1073741824.0f) {
        return 1073741824;
    }
    return static_cast<int>(v);
}

inline int floorToInt(float v) { return truncToInt(std::floor(v)); }
inline int ceilToInt(float v) { return truncToInt(std::ceil(v)); }

// Rounding halves away from zero, exactly as std::lround does, without the
// library call; saturating like truncToInt.
inline int roundToInt(float v) {
    if (!(v > -1073741824.0f) || v > 1073741824.0f) {
        return truncToInt(v);
    }
    const float t = std::trunc(v);
    const float diff = v - t;  // exact: |v| < 2^30 and t is v without its fraction
    int r = static_cast<int>(t);
    if (diff >= 0.5f) {
        ++r;
    } else if (diff <= -0.5f) {
        --r;
    }
    return r;
}

// Q guard: q itself unless it is too close to zero to divide by.
inline float fabsQ(float q) { return std::fabs(q) > 1e-8f ? q : 1.0f; }

constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
constexpr std::uint32_t chan(std::uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

inline bool fitsIn(std::uint32_t size, std::uint32_t address, std::uint32_t bytes) {
    return address < size && bytes <= size - address;
}

// ---------------------------------------------------------------------------
// Alpha test, texture function, TEXA and palette index.

bool passesAlphaTest(std::uint64_t test, std::uint8_t a) {
    if ((test & 1) == 0) {
        return true;
    }
    const std::uint8_t ref = static_cast<std::uint8_t>((test >> 4) & 0xFF);
    switch ((test >> 1) & 7) {
        case 0: return false;
        case 1: return true;
        case 2: return a < ref;
        case 3: return a <= ref;
        case 4: return a == ref;
        case 5: return a >= ref;
        case 6: return a > ref;
        default: return a != ref;
    }
}

struct AlphaOutcome {
    bool write = true;
    bool keepDestinationAlpha = false;
};

AlphaOutcome classifyAlphaTest(std::uint64_t test, std::uint8_t a) {
    if (passesAlphaTest(test, a)) {
        return {true, false};
    }
    switch ((test >> 12) & 3) {
        case 1: return {true, false};   // FB_ONLY
        case 3: return {true, true};    // RGB_ONLY
        default: return {false, false}; // KEEP, ZB_ONLY
    }
}

template <int Tfx, bool Tcc>
VANTORRA_PIXEL_INLINE std::uint32_t combineFixed(std::uint32_t fragment, std::uint32_t texel) {
    const std::uint32_t af = chan(fragment, 3);
    const std::uint32_t at = chan(texel, 3);
    if constexpr (Tfx == 1) {  // DECAL
        return (texel & 0x00FF'FFFFu) | (Tcc ? at : af) << 24;
    } else {
        // (Ct * Cf) >> 7 for the colour channels; both factors fit 16 bits, so
        // one multiply-add per lane gives the exact product.
        const __m128i ct = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(texel)));
        const __m128i cf = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(fragment)));
        __m128i rgb = _mm_srai_epi32(_mm_madd_epi16(ct, cf), 7);
        if constexpr (Tfx != 0) {  // HIGHLIGHT, HIGHLIGHT2
            rgb = _mm_add_epi32(rgb, _mm_set1_epi32(static_cast<int>(af)));
        }
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(rgb, rgb), _mm_setzero_si128());
        std::uint32_t a = af;
        if constexpr (Tcc) {
            if constexpr (Tfx == 0) {
                a = clampU8(static_cast<int>((at * af) >> 7));
            } else if constexpr (Tfx == 2) {
                a = clampU8(static_cast<int>(at + af));
            } else {
                a = at;
            }
        }
        return (static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)) & 0x00FF'FFFFu) | a << 24;
    }
}

inline std::uint32_t combineTexture(const GSTex0Reg& tex0, std::uint32_t fragment, std::uint32_t texel) {
    const bool tcc = tex0.tcc != 0;
    switch (tex0.tfx) {
        case 0: return tcc ? combineFixed<0, true>(fragment, texel) : combineFixed<0, false>(fragment, texel);
        case 1: return tcc ? combineFixed<1, true>(fragment, texel) : combineFixed<1, false>(fragment, texel);
        case 2: return tcc ? combineFixed<2, true>(fragment, texel) : combineFixed<2, false>(fragment, texel);
        default: return tcc ? combineFixed<3, true>(fragment, texel) : combineFixed<3, false>(fragment, texel);
    }
}

std::uint32_t applyTexa(const GSTexaReg& texa, std::uint8_t psm, std::uint32_t rgba) {
    const auto alphaOf24 = [&](std::uint32_t c) -> std::uint32_t {
        return (texa.aem && (c & 0x00FF'FFFFu) == 0) ? 0u : texa.ta0;
    };
    switch (psm) {
        case GSPsm::PSMCT24: return (rgba & 0x00FF'FFFFu) | alphaOf24(rgba) << 24;
        case GSPsm::PSMCT16:
        case GSPsm::PSMCT16S: {
            const std::uint32_t a = (rgba & 0x8000'0000u) ? texa.ta1 : alphaOf24(rgba);
            return (rgba & 0x00FF'FFFFu) | a << 24;
        }
        default: return rgba;
    }
}

// Exchanges bits 3 and 4 of a palette index, keeping bits 0-2 and 5-7.
constexpr std::uint32_t swizzleClutIndexCSM1(std::uint32_t index) {
    return (index & 0xE7) | ((index & 0x08) << 1) | ((index & 0x10) >> 1);
}

std::uint32_t resolveClutIndex(std::uint32_t index, std::uint8_t csm, std::uint8_t csa, std::uint8_t texturePsm) {
    if (texturePsm == GSPsm::PSMT4) {
        index = (static_cast<std::uint32_t>(csa) << 4) | (index & 0xF);
    }
    if ((texturePsm == GSPsm::PSMT4 || texturePsm == GSPsm::PSMT8) && csm == 0) {
        index = swizzleClutIndexCSM1(index);
    }
    return index;
}

inline std::uint8_t lerpChannel(int c00, int c10, int c01, int c11, float fx, float fy) {
    const float top = static_cast<float>(c00) + static_cast<float>(c10 - c00) * fx;
    const float bottom = static_cast<float>(c01) + static_cast<float>(c11 - c01) * fx;
    return clampU8(roundToInt(top + (bottom - top) * fy));
}

// A texel's four channels as float lanes.
VANTORRA_PIXEL_INLINE __m128 texelLanes(std::uint32_t c) {
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(c))));
}

// The four channels of a bilinear sample at once: the same float operations
// per lane as lerpChannel, rounding halves away from zero, then clamped.
VANTORRA_PIXEL_INLINE std::uint32_t lerpVertical(__m128 top, __m128 bottom, __m128 vfy) {
    const __m128 v = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), vfy));
    const __m128 t = _mm_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128 diff = _mm_sub_ps(v, t);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 up = _mm_and_ps(_mm_cmpge_ps(diff, _mm_set1_ps(0.5f)), one);
    const __m128 down = _mm_and_ps(_mm_cmple_ps(diff, _mm_set1_ps(-0.5f)), one);
    const __m128i r = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(t, up), down));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
}

// The horizontal step of a bilinear sample: c0 + (c1 - c0) * fx per lane.
VANTORRA_PIXEL_INLINE __m128 lerpHorizontal(__m128 c0, __m128 c1, __m128 vfx) {
    return _mm_add_ps(c0, _mm_mul_ps(_mm_sub_ps(c1, c0), vfx));
}

VANTORRA_PIXEL_INLINE std::uint32_t lerpLanes(__m128 a00, __m128 a10, __m128 a01, __m128 a11, __m128 vfx, __m128 vfy) {
    return lerpVertical(lerpHorizontal(a00, a10, vfx), lerpHorizontal(a01, a11, vfx), vfy);
}

VANTORRA_PIXEL_INLINE std::uint32_t lerpTexels(std::uint32_t c00, std::uint32_t c10, std::uint32_t c01, std::uint32_t c11, float fx,
                                float fy) {
    return lerpLanes(texelLanes(c00), texelLanes(c10), texelLanes(c01), texelLanes(c11), _mm_set1_ps(fx),
                     _mm_set1_ps(fy));
}

// combineFixed on four packed texels at once, in 16-bit lanes: each product
// of two 8-bit channels fits 16 bits unsigned, so the low half of the
// multiply shifted by 7 is exact, and the saturating pack clamps as
// clampU8 does.
template <int Tfx, bool Tcc>
VANTORRA_PIXEL_INLINE __m128i combineFixed4(__m128i fragment, __m128i texel) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (Tfx == 1) {
        const __m128i alpha = Tcc ? texel : fragment;
        return _mm_blendv_epi8(texel, alpha, _mm_set1_epi32(static_cast<int>(0xFF00'0000u)));
    } else {
        const __m128i f16 = _mm_unpacklo_epi8(fragment, zero);  // the fragment is the same in every pixel
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(texel, zero), f16), 7);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(texel, zero), f16), 7);
        if constexpr (Tfx != 0) {
            const __m128i af = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f16, 0xFF), 0xFF);
            lo = _mm_add_epi16(lo, af);
            hi = _mm_add_epi16(hi, af);
        }
        const __m128i rgb = _mm_packus_epi16(lo, hi);
        __m128i alpha;
        if constexpr (!Tcc) {
            alpha = fragment;
        } else if constexpr (Tfx == 0) {
            return rgb;
        } else if constexpr (Tfx == 2) {
            alpha = _mm_adds_epu8(texel, fragment);
        } else {
            alpha = texel;
        }
        return _mm_blendv_epi8(rgb, alpha, _mm_set1_epi32(static_cast<int>(0xFF00'0000u)));
    }
}

// combineFixed over a row of texels, in place.
template <int Tfx, bool Tcc>
void combineRow(std::uint32_t fragment, std::uint32_t* texels, std::size_t n) {
    const __m128i f = _mm_set1_epi32(static_cast<int>(fragment));
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + k), combineFixed4<Tfx, Tcc>(f, t));
    }
    for (; k < n; ++k) {
        texels[k] = combineFixed<Tfx, Tcc>(fragment, texels[k]);
    }
}

// combineFixed4 on eight texels in AVX2: the same 16-bit lane steps in each
// 128-bit half.
template <int Tfx, bool Tcc>
__attribute__((target("avx2"))) VANTORRA_PIXEL_INLINE __m256i combineFixed8(__m256i fragment, __m256i texel) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF00'0000u));
    if constexpr (Tfx == 1) {
        return _mm256_blendv_epi8(texel, Tcc ? texel : fragment, alphaBytes);
    } else {
        const __m256i f16 = _mm256_unpacklo_epi8(fragment, zero);  // the fragment is the same in every pixel
        __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(texel, zero), f16), 7);
        __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(texel, zero), f16), 7);
        if constexpr (Tfx != 0) {
            const __m256i af = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(f16, 0xFF), 0xFF);
            lo = _mm256_add_epi16(lo, af);
            hi = _mm256_add_epi16(hi, af);
        }
        const __m256i rgb = _mm256_packus_epi16(lo, hi);
        if constexpr (Tcc && Tfx == 0) {
            return rgb;
        } else {
            const __m256i alpha = !Tcc ? fragment : Tfx == 2 ? _mm256_adds_epu8(texel, fragment) : texel;
            return _mm256_blendv_epi8(rgb, alpha, alphaBytes);
        }
    }
}

// combineRow with eight texels a step in AVX2.
template <int Tfx, bool Tcc>
__attribute__((target("avx2"))) void combineRowAvx2(std::uint32_t fragment, std::uint32_t* texels, std::size_t n) {
    const __m256i f = _mm256_set1_epi32(static_cast<int>(fragment));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i texel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(texels + k), combineFixed8<Tfx, Tcc>(f, texel));
    }
    combineRow<Tfx, Tcc>(fragment, texels + k, n - k);
}

// combineRow with sixteen texels a step in AVX-512: the 16-bit lane steps of
// combineFixed4 in each 128-bit quarter.
template <int Tfx, bool Tcc>
__attribute__((target(VANTORRA_AVX512))) void combineRowAvx512(std::uint32_t fragment, std::uint32_t* texels,
                                                               std::size_t n) {
    const __m512i f = _mm512_set1_epi32(static_cast<int>(fragment));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i f16 = _mm512_unpacklo_epi8(f, zero);
    const __m512i af = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(f16, 0xFF), 0xFF);
    constexpr __mmask64 kAlpha = 0x8888'8888'8888'8888ull;
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512i texel = _mm512_loadu_si512(texels + k);
        __m512i value;
        if constexpr (Tfx == 1) {
            value = _mm512_mask_blend_epi8(kAlpha, texel, Tcc ? texel : f);
        } else {
            __m512i lo = _mm512_srli_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(texel, zero), f16), 7);
            __m512i hi = _mm512_srli_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(texel, zero), f16), 7);
            if constexpr (Tfx != 0) {
                lo = _mm512_add_epi16(lo, af);
                hi = _mm512_add_epi16(hi, af);
            }
            const __m512i rgb = _mm512_packus_epi16(lo, hi);
            if constexpr (Tcc && Tfx == 0) {
                value = rgb;
            } else {
                const __m512i alpha = !Tcc ? f : Tfx == 2 ? _mm512_adds_epu8(texel, f) : texel;
                value = _mm512_mask_blend_epi8(kAlpha, rgb, alpha);
            }
        }
        _mm512_storeu_si512(texels + k, value);
    }
    combineRow<Tfx, Tcc>(fragment, texels + k, n - k);
}

bool tex1UsesLinearFilter(std::uint64_t tex1) {
    const std::uint32_t mmag = (tex1 >> 5) & 1;
    const std::uint32_t mmin = (tex1 >> 6) & 7;
    return mmag == 1 || mmin == 1 || mmin >= 4;
}

// ---------------------------------------------------------------------------
// Palette reads.

std::uint32_t readClutEntry(const std::uint8_t* vram, std::uint32_t size, const GSTexaReg& texa,
                            const GSTexclut& texclut, std::uint32_t index, std::uint32_t cbp, std::uint8_t cpsm,
                            std::uint8_t csm, std::uint8_t csa, std::uint8_t texturePsm) {
    index = resolveClutIndex(index, csm, csa, texturePsm);
    const std::uint32_t x = texclut.cou + (index & 0xF);
    const std::uint32_t y = texclut.cov + (index >> 4);
    const std::uint32_t width = GSLayout::widthOrOne(texclut.cbw);
    std::uint32_t entry = kFallbackColour;
    if (cpsm == GSPsm::PSMCT32 || cpsm == GSPsm::PSMCT24) {
        const std::uint32_t address = GSPSMCT32::addrPSMCT32(cbp, width, x, y);
        if (fitsIn(size, address, 4)) {
            entry = load32(vram + address);
        }
    } else if (cpsm == GSPsm::PSMCT16 || cpsm == GSPsm::PSMCT16S) {
        const std::uint32_t address = addrPSMCT16Family(cbp, width, cpsm, x, y);
        if (fitsIn(size, address, 2)) {
            entry = decodePSMCT16(load16(vram + address));
        }
    }
    return applyTexa(texa, cpsm, entry);
}

// ---------------------------------------------------------------------------
// Frame target and pixel pipeline.

struct PixelPipe {
    std::uint8_t* vram = nullptr;
    std::uint32_t size = 0;
    std::uint32_t base = 0;   // blocks
    std::uint32_t width = 1;  // 64-pixel units, never 0
    std::uint8_t psm = 0;
    std::uint32_t bytes = 0;  // 4, 2, or 0 for a frame format that is not drawn
    std::uint32_t fbmsk = 0;
    int scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
    std::uint64_t test = 0;
    bool ate = false;
    bool abe = false;
    bool pabe = false;
    std::uint32_t selA = 0, selB = 0, selC = 0, selD = 0, fix = 0;
    bool fba = false;  // FBA bit 0 on a frame other than PSMCT24
    // The blend selectors as lane masks: [0] takes the source, [1] the destination.
    __m128i maskA[2], maskB[2], maskD[2];
    std::uint32_t cvMask[2] = {0, 0};
    std::uint32_t cvFix = 0;
    bool srcOverDst = false;  // (Cs - Cd) * As + Cd: the lane steps need no selector masks
    // Blending as srcOverDst with no PABE, FBA or frame mask: the group
    // kernels' Plain form, which tests none of them.
    bool plainBlend = false;

    bool inScissor(int x, int y) const { return x >= scax0 && x <= scax1 && y >= scay0 && y <= scay1; }

    std::uint32_t address(std::uint32_t x, std::uint32_t y) const {
        return bytes == 4 ? GSPSMCT32::addrPSMCT32(base, width, x, y) : addrPSMCT16Family(base, width, psm, x, y);
    }
};

PixelPipe makePipe(GS& gs, bool abe) {
    const GSContext& c = gs.activeContext();
    PixelPipe p;
    p.vram = gs.vram();
    p.size = gs.vramSize();
    p.base = GSInternal::framePageBaseToBlock(c.frame.fbp);
    p.width = GSLayout::widthOrOne(c.frame.fbw);
    p.psm = c.frame.psm;
    switch (c.frame.psm) {
        case GSPsm::PSMCT32:
        case GSPsm::PSMCT24: p.bytes = 4; break;
        case GSPsm::PSMCT16:
        case GSPsm::PSMCT16S: p.bytes = 2; break;
        default: p.bytes = 0; break;
    }
    p.fbmsk = p.bytes == 2 ? (c.frame.fbmsk & 0xFFFF) : c.frame.fbmsk;
    p.scax0 = c.scissor.scax0;
    p.scax1 = c.scissor.scax1;
    p.scay0 = c.scissor.scay0;
    p.scay1 = c.scissor.scay1;
    p.test = c.test;
    p.ate = (c.test & 1) != 0;
    p.abe = abe;
    p.pabe = gs.pabe;
    p.selA = c.alpha & 3;
    p.selB = (c.alpha >> 2) & 3;
    p.selC = (c.alpha >> 4) & 3;
    p.selD = (c.alpha >> 6) & 3;
    p.fix = (c.alpha >> 32) & 0xFF;
    p.fba = (c.fba & 1) != 0 && c.frame.psm != GSPsm::PSMCT24;
    const auto masks = [](std::uint32_t sel, __m128i (&m)[2]) {
        m[0] = sel == 0 ? _mm_set1_epi32(-1) : _mm_setzero_si128();
        m[1] = sel == 1 ? _mm_set1_epi32(-1) : _mm_setzero_si128();
    };
    masks(p.selA, p.maskA);
    masks(p.selB, p.maskB);
    masks(p.selD, p.maskD);
    p.cvMask[0] = p.selC == 0 ? 0xFFu : 0u;
    p.cvMask[1] = p.selC == 1 ? 0xFFu : 0u;
    p.cvFix = p.selC >= 2 ? p.fix : 0u;
    p.srcOverDst = p.selA == 0 && p.selB == 1 && p.selC == 0 && p.selD == 1;
    p.plainBlend = p.abe && p.srcOverDst && !p.pabe && !p.fba && p.fbmsk == 0;
    return p;
}

// ((A - B) * Cv >> 7) + D on R, G and B in 32-bit lanes, clamped; the
// source alpha is kept. Each selector is a pair of lane masks taking the
// source, the destination or neither.
VANTORRA_PIXEL_INLINE std::uint32_t blend(const PixelPipe& p, std::uint32_t src, std::uint32_t dst) {
    const __m128i s = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(src)));
    const __m128i d = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(dst)));
    const auto pickLanes = [&](const __m128i (&m)[2]) {
        return _mm_or_si128(_mm_and_si128(s, m[0]), _mm_and_si128(d, m[1]));
    };
    const std::uint32_t cv = (chan(src, 3) & p.cvMask[0]) | (chan(dst, 3) & p.cvMask[1]) | p.cvFix;
    const __m128i diff = _mm_sub_epi32(pickLanes(p.maskA), pickLanes(p.maskB));
    // |A - B| and Cv fit 16 bits: one exact multiply-add per lane.
    const __m128i sum = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(diff, _mm_set1_epi32(static_cast<int>(cv))), 7),
                                      pickLanes(p.maskD));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
    return (static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)) & 0x00FF'FFFFu) | (src & 0xFF00'0000u);
}

// blend on four pixels at once, in 16-bit lanes. (A - B) * Cv is at most
// 255 * 255 in size, so its bits 7-22, taken from the low and high halves of
// the 16-bit product, are the shifted value exactly; the saturating pack
// clamps as the 32-bit lanes of blend do.
template <bool Plain = false>
VANTORRA_PIXEL_INLINE __m128i blend4(const PixelPipe& p, __m128i src, __m128i dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mA0 = p.maskA[0], mA1 = p.maskA[1], mB0 = p.maskB[0], mB1 = p.maskB[1];
    const __m128i mD0 = p.maskD[0], mD1 = p.maskD[1];
    const __m128i cv0 = _mm_set1_epi16(static_cast<short>(p.cvMask[0]));
    const __m128i cv1 = _mm_set1_epi16(static_cast<short>(p.cvMask[1]));
    const __m128i cvF = _mm_set1_epi16(static_cast<short>(p.cvFix));
    const auto half = [&](__m128i s, __m128i d) {
        const auto pick = [&](__m128i m0, __m128i m1) { return _mm_or_si128(_mm_and_si128(s, m0), _mm_and_si128(d, m1)); };
        const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        if (Plain || p.srcOverDst) {  // the picks below when they take Cs, Cd, As and Cd
            const __m128i diff = _mm_sub_epi16(s, d);
            const __m128i shifted = _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(diff, sa), 7),
                                                 _mm_slli_epi16(_mm_mulhi_epi16(diff, sa), 9));
            return _mm_add_epi16(shifted, d);
        }
        const __m128i da = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, 0xFF), 0xFF);
        const __m128i cv = _mm_or_si128(_mm_or_si128(_mm_and_si128(sa, cv0), _mm_and_si128(da, cv1)), cvF);
        const __m128i diff = _mm_sub_epi16(pick(mA0, mA1), pick(mB0, mB1));
        const __m128i lo = _mm_mullo_epi16(diff, cv);
        const __m128i hi = _mm_mulhi_epi16(diff, cv);
        const __m128i shifted = _mm_or_si128(_mm_srli_epi16(lo, 7), _mm_slli_epi16(hi, 9));
        return _mm_add_epi16(shifted, pick(mD0, mD1));
    };
    const __m128i lo = half(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
    return _mm_blendv_epi8(_mm_packus_epi16(lo, hi), src, _mm_set1_epi32(static_cast<int>(0xFF00'0000u)));
}

// Four blended 32-bit pixels with no alpha test and no bounds check: the
// same steps as shadePixel<4, false, true, false>.
// When the four pixels are two pairs of neighbouring words (as PSMCT32
// columns store an even pixel and the next one), each pair moves as one
// 64-bit word.
// Only the lanes set in `live` change (pairs are written back whole).
// Plain: p.plainBlend holds. Paired: the pixels are known to be two pairs
// (at[1] and at[3] are then not read).
template <bool Plain = false, bool Paired = false>
VANTORRA_PIXEL_INLINE void shadeQuad32(const PixelPipe& p, std::uint8_t* const (&at)[4], __m128i rgba,
                                       unsigned live = 0xF) {
    const bool pairs = Paired || (at[1] == at[0] + 4 && at[3] == at[2] + 4);
    const __m128i stored =
        pairs ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])))
              : _mm_setr_epi32(static_cast<int>(load32(at[0])), static_cast<int>(load32(at[1])),
                               static_cast<int>(load32(at[2])), static_cast<int>(load32(at[3])));
    __m128i value = rgba;
    if (Plain || p.abe) {
        const __m128i blended = blend4<Plain>(p, rgba, stored);
        // PABE: a source alpha below 0x80 (bit 31 clear) skips the blend.
        value = !Plain && p.pabe ? _mm_blendv_epi8(rgba, blended, _mm_srai_epi32(rgba, 31)) : blended;
    }
    if (!Plain && p.fba) {
        value = _mm_or_si128(value, _mm_set1_epi32(static_cast<int>(0x8000'0000u)));
    }
    if (!Plain && p.fbmsk != 0) {
        const __m128i m = _mm_set1_epi32(static_cast<int>(p.fbmsk));
        value = _mm_or_si128(_mm_andnot_si128(m, value), _mm_and_si128(stored, m));
    }
    if (pairs) {
        // The lanes outside `live` get the words read from them back, so
        // that each pair still moves as one word.
        if (live != 0xF) {
            const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
            value = _mm_blendv_epi8(stored, value,
                                    _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(live)), bit), bit));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0]), value);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2]), _mm_unpackhi_epi64(value, value));
        return;
    }
    if (live == 0xF) {
        store32(at[0], static_cast<std::uint32_t>(_mm_cvtsi128_si32(value)));
        store32(at[1], static_cast<std::uint32_t>(_mm_extract_epi32(value, 1)));
        store32(at[2], static_cast<std::uint32_t>(_mm_extract_epi32(value, 2)));
        store32(at[3], static_cast<std::uint32_t>(_mm_extract_epi32(value, 3)));
        return;
    }
    alignas(16) std::uint32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), value);
    for (unsigned rest = live; rest != 0; rest &= rest - 1) {
        const int l = __builtin_ctz(rest);
        store32(at[l], out[l]);
    }
}

// Everything after the scissor for a pixel whose address is known: alpha
// test, bounds, blend, FBA, mask and store. Bytes is the frame's pixel size.
template <std::uint32_t Bytes, bool Ate = true, bool Abe = true, bool Checked = true>
VANTORRA_PIXEL_INLINE void shadePixel(const PixelPipe& p, std::uint32_t address, std::uint32_t rgba) {
    AlphaOutcome outcome;
    if (Ate && p.ate) {
        outcome = classifyAlphaTest(p.test, static_cast<std::uint8_t>(rgba >> 24));
        if (!outcome.write) {
            return;
        }
    }
    if (Checked && !fitsIn(p.size, address, Bytes)) {
        return;
    }
    std::uint8_t* at = p.vram + address;
    if constexpr (Bytes == 4) {
        const std::uint32_t stored = load32(at);
        if (Abe && p.abe && !(p.pabe && (rgba >> 24) < 0x80)) {
            rgba = blend(p, rgba, stored);
        }
        if (p.fba && !outcome.keepDestinationAlpha) {
            rgba |= 0x8000'0000u;
        }
        std::uint32_t value = rgba;
        if (p.fbmsk != 0) {
            value = (value & ~p.fbmsk) | (stored & p.fbmsk);
        }
        if (outcome.keepDestinationAlpha) {
            value = (value & 0x00FF'FFFFu) | (stored & 0xFF00'0000u);
        }
        store32(at, value);
    } else {
        const std::uint16_t stored = load16(at);
        if (Abe && p.abe && !(p.pabe && (rgba >> 24) < 0x80)) {
            rgba = blend(p, rgba, decodePSMCT16(stored));
        }
        if (p.fba && !outcome.keepDestinationAlpha) {
            rgba |= 0x8000'0000u;
        }
        std::uint32_t value = encodePSMCT16(static_cast<std::uint8_t>(chan(rgba, 0)), static_cast<std::uint8_t>(chan(rgba, 1)),
                                            static_cast<std::uint8_t>(chan(rgba, 2)), static_cast<std::uint8_t>(chan(rgba, 3)));
        if (p.fbmsk != 0) {
            value = (value & ~p.fbmsk) | (stored & p.fbmsk);
        }
        if (outcome.keepDestinationAlpha) {
            value = (value & 0x7FFF) | (stored & 0x8000);
        }
        store16(at, static_cast<std::uint16_t>(value));
    }
}

inline void plot(const PixelPipe& p, int x, int y, std::uint32_t rgba) {
    if (p.bytes == 0 || !p.inScissor(x, y)) {
        return;
    }
    const std::uint32_t address = p.address(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    if (p.bytes == 4) {
        shadePixel<4>(p, address, rgba);
    } else {
        shadePixel<2>(p, address, rgba);
    }
}

// One row of pixels at rowBase + column[k]: colours[k], or `constant` when
// colours is null. Specialised on the pixel size, whether the alpha test and
// blending can act, and whether bounds need checking.
template <std::uint32_t Bytes, bool Ate, bool Abe, bool Checked>
void shadeRow(const PixelPipe& p, std::uint32_t rowBase, const std::uint32_t* column, std::size_t n,
              const std::uint32_t* colours, std::uint32_t constant) {
    if constexpr (Bytes == 4 && !Ate && !Abe && !Checked) {
        // A plain fill: every pixel stores the same word.
        if (colours == nullptr && p.fbmsk == 0) {
            const std::uint32_t value = p.fba ? (constant | 0x8000'0000u) : constant;
            std::uint8_t* const base = p.vram + rowBase;
            // Unrolled, so the loop's speed does not hang on where it lands.
#pragma GCC unroll 8
            for (std::size_t k = 0; k < n; ++k) {
                store32(base + column[k], value);
            }
            return;
        }
    }
    std::size_t k = 0;
    if constexpr (Bytes == 4 && !Ate && Abe && !Checked) {
        // Four pixels at a time. The four addresses of a group are distinct
        // (distinct columns of one row), so reading all four before storing
        // any gives what pixel-by-pixel order gives.
        if (colours != nullptr) {
            std::uint8_t* const base = p.vram + rowBase;
            for (; k + 4 <= n; k += 4) {
                std::uint8_t* const at[4] = {base + column[k], base + column[k + 1], base + column[k + 2],
                                             base + column[k + 3]};
                shadeQuad32(p, at, _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + k)));
            }
        }
    }
    for (; k < n; ++k) {
        shadePixel<Bytes, Ate, Abe, Checked>(p, rowBase + column[k], colours ? colours[k] : constant);
    }
}

using RowShader = void (*)(const PixelPipe&, std::uint32_t, const std::uint32_t*, std::size_t, const std::uint32_t*,
                           std::uint32_t);

// blend4 on eight pixels in AVX2: the same 16-bit lane steps in each
// 128-bit half. (Lambdas are not compiled for AVX2, so the steps are
// functions of their own.)
__attribute__((target("avx2"))) inline __m256i pick8(__m256i s, __m256i d, const __m128i (&m)[2]) {
    return _mm256_or_si256(_mm256_and_si256(s, _mm256_broadcastsi128_si256(m[0])),
                           _mm256_and_si256(d, _mm256_broadcastsi128_si256(m[1])));
}

template <bool Plain>
__attribute__((target("avx2"))) inline __m256i blendHalf8(const PixelPipe& p, __m256i s, __m256i d) {
    if (Plain || p.srcOverDst) {
        const __m256i sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
        const __m256i diff = _mm256_sub_epi16(s, d);
        const __m256i shifted = _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(diff, sa), 7),
                                                _mm256_slli_epi16(_mm256_mulhi_epi16(diff, sa), 9));
        return _mm256_add_epi16(shifted, d);
    }
    const __m256i cv0 = _mm256_set1_epi16(static_cast<short>(p.cvMask[0]));
    const __m256i cv1 = _mm256_set1_epi16(static_cast<short>(p.cvMask[1]));
    const __m256i cvF = _mm256_set1_epi16(static_cast<short>(p.cvFix));
    const __m256i sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m256i da = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(d, 0xFF), 0xFF);
    const __m256i cv = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(sa, cv0), _mm256_and_si256(da, cv1)), cvF);
    const __m256i diff = _mm256_sub_epi16(pick8(s, d, p.maskA), pick8(s, d, p.maskB));
    const __m256i lo = _mm256_mullo_epi16(diff, cv);
    const __m256i hi = _mm256_mulhi_epi16(diff, cv);
    const __m256i shifted = _mm256_or_si256(_mm256_srli_epi16(lo, 7), _mm256_slli_epi16(hi, 9));
    return _mm256_add_epi16(shifted, pick8(s, d, p.maskD));
}

template <bool Plain = false>
__attribute__((target("avx2"))) inline __m256i blend8(const PixelPipe& p, __m256i src, __m256i dst) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = blendHalf8<Plain>(p, _mm256_unpacklo_epi8(src, zero), _mm256_unpacklo_epi8(dst, zero));
    const __m256i hi = blendHalf8<Plain>(p, _mm256_unpackhi_epi8(src, zero), _mm256_unpackhi_epi8(dst, zero));
    return _mm256_blendv_epi8(_mm256_packus_epi16(lo, hi), src, _mm256_set1_epi32(static_cast<int>(0xFF00'0000u)));
}

// The value stored for eight blended pixels: rgba blended over stored, the
// PABE choice, FBA and the frame mask (Plain: p.plainBlend holds).
template <bool Plain = false>
__attribute__((target("avx2"))) inline __m256i blendStore8(const PixelPipe& p, __m256i rgba, __m256i stored,
                                                           __m256i fbmsk) {
    const __m256i blended = blend8<Plain>(p, rgba, stored);
    __m256i value = !Plain && p.pabe ? _mm256_blendv_epi8(rgba, blended, _mm256_srai_epi32(rgba, 31)) : blended;
    if (!Plain && p.fba) {
        value = _mm256_or_si256(value, _mm256_set1_epi32(static_cast<int>(0x8000'0000u)));
    }
    if (!Plain && p.fbmsk != 0) {
        value = _mm256_or_si256(_mm256_andnot_si256(fbmsk, value), _mm256_and_si256(stored, fbmsk));
    }
    return value;
}

// The lanes whose bits are set in `live`, as a lane mask.
__attribute__((target("avx2"))) inline __m256i liveLanes8(unsigned live) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(live)), bit), bit);
}

// Eight blended 32-bit pixels at base + column[0..7], with no alpha test and
// no bounds check: the same steps as shadeQuad32, four neighbouring pairs
// moving as 64-bit words where the columns pair up. All eight frame words
// are read and written; the lanes outside `live` get the words read from
// them back.
template <bool Plain = false>
__attribute__((target("avx2"))) inline void blendGroup8(const PixelPipe& p, std::uint8_t* base,
                                                        const std::uint32_t* column, __m256i rgba,
                                                        unsigned live = 0xFF) {
    std::uint8_t* at[8];
    for (int l = 0; l < 8; ++l) {
        at[l] = base + column[l];
    }
    const bool pairs = at[1] == at[0] + 4 && at[3] == at[2] + 4 && at[5] == at[4] + 4 && at[7] == at[6] + 4;
    __m256i stored;
    if (pairs) {
        const __m128i q0 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])));
        const __m128i q1 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[4])),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[6])));
        stored = _mm256_inserti128_si256(_mm256_castsi128_si256(q0), q1, 1);
    } else {
        stored = _mm256_setr_epi32(static_cast<int>(load32(at[0])), static_cast<int>(load32(at[1])),
                                   static_cast<int>(load32(at[2])), static_cast<int>(load32(at[3])),
                                   static_cast<int>(load32(at[4])), static_cast<int>(load32(at[5])),
                                   static_cast<int>(load32(at[6])), static_cast<int>(load32(at[7])));
    }
    __m256i value = blendStore8<Plain>(p, rgba, stored, _mm256_set1_epi32(static_cast<int>(p.fbmsk)));
    if (live != 0xFF) {
        value = _mm256_blendv_epi8(stored, value, liveLanes8(live));
    }
    const __m128i v0 = _mm256_castsi256_si128(value), v1 = _mm256_extracti128_si256(value, 1);
    if (pairs) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0]), v0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2]), _mm_unpackhi_epi64(v0, v0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[4]), v1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[6]), _mm_unpackhi_epi64(v1, v1));
    } else {
        store32(at[0], static_cast<std::uint32_t>(_mm_cvtsi128_si32(v0)));
        store32(at[1], static_cast<std::uint32_t>(_mm_extract_epi32(v0, 1)));
        store32(at[2], static_cast<std::uint32_t>(_mm_extract_epi32(v0, 2)));
        store32(at[3], static_cast<std::uint32_t>(_mm_extract_epi32(v0, 3)));
        store32(at[4], static_cast<std::uint32_t>(_mm_cvtsi128_si32(v1)));
        store32(at[5], static_cast<std::uint32_t>(_mm_extract_epi32(v1, 1)));
        store32(at[6], static_cast<std::uint32_t>(_mm_extract_epi32(v1, 2)));
        store32(at[7], static_cast<std::uint32_t>(_mm_extract_epi32(v1, 3)));
    }
}

// blendGroup8 where the columns are known to pair up. Lanes outside `live`
// are stored with the words just read from them, so that every pair moves
// as one word.
template <bool Plain = false>
__attribute__((target("avx2"))) inline void blendPairs8(const PixelPipe& p, std::uint8_t* base,
                                                        const std::uint32_t* column, __m256i rgba, unsigned live) {
    std::uint8_t* const at[4] = {base + column[0], base + column[2], base + column[4], base + column[6]};
    const __m128i q0 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[1])));
    const __m128i q1 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[3])));
    const __m256i stored = _mm256_inserti128_si256(_mm256_castsi128_si256(q0), q1, 1);
    __m256i value = blendStore8<Plain>(p, rgba, stored, _mm256_set1_epi32(static_cast<int>(p.fbmsk)));
    if (live != 0xFF) {
        value = _mm256_blendv_epi8(stored, value, liveLanes8(live));
    }
    const __m128i v0 = _mm256_castsi256_si128(value), v1 = _mm256_extracti128_si256(value, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0]), v0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[1]), _mm_unpackhi_epi64(v0, v0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2]), v1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[3]), _mm_unpackhi_epi64(v1, v1));
}

// blendGroup8 on the lanes set in `live` only: the other lanes are zero,
// never read or stored.
__attribute__((target("avx2"))) inline void blendLanes8(const PixelPipe& p, std::uint8_t* base,
                                                        const std::uint32_t* column, unsigned live, __m256i rgba) {
    alignas(32) std::uint32_t dst[8] = {}, out[8];
    for (unsigned rest = live; rest != 0; rest &= rest - 1) {
        const int l = __builtin_ctz(rest);
        dst[l] = load32(base + column[l]);
    }
    const __m256i lanes = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(live)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
        _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128));
    const __m256i value = blendStore8(p, _mm256_and_si256(rgba, lanes),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(dst)),
                                      _mm256_set1_epi32(static_cast<int>(p.fbmsk)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), value);
    for (unsigned rest = live; rest != 0; rest &= rest - 1) {
        const int l = __builtin_ctz(rest);
        store32(base + column[l], out[l]);
    }
}

// shadeRow<4, false, true, false> with eight pixels a step in AVX2; the last
// one to seven pixels as one group.
__attribute__((target("avx2"))) void shadeRowBlend32Avx2(const PixelPipe& p, std::uint32_t rowBase,
                                                         const std::uint32_t* column, std::size_t n,
                                                         const std::uint32_t* colours, std::uint32_t constant) {
    if (colours == nullptr) {
        shadeRow<4, false, true, false>(p, rowBase, column, n, colours, constant);
        return;
    }
    std::uint8_t* const base = p.vram + rowBase;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        blendGroup8(p, base, column + k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + k)));
    }
    if (k < n) {
        alignas(32) std::uint32_t src[8] = {};
        std::memcpy(src, colours + k, (n - k) * 4);
        blendLanes8(p, base, column + k, (1u << (n - k)) - 1, _mm256_load_si256(reinterpret_cast<const __m256i*>(src)));
    }
}

// blend8 on sixteen pixels in AVX-512: the same 16-bit lane steps in each
// 128-bit quarter.
__attribute__((target(VANTORRA_AVX512))) inline __m512i pick16(__m512i s, __m512i d, const __m128i (&m)[2]) {
    return _mm512_or_si512(_mm512_and_si512(s, _mm512_broadcast_i32x4(m[0])),
                           _mm512_and_si512(d, _mm512_broadcast_i32x4(m[1])));
}

__attribute__((target(VANTORRA_AVX512))) inline __m512i blendHalf16(const PixelPipe& p, __m512i s, __m512i d) {
    const __m512i cv0 = _mm512_set1_epi16(static_cast<short>(p.cvMask[0]));
    const __m512i cv1 = _mm512_set1_epi16(static_cast<short>(p.cvMask[1]));
    const __m512i cvF = _mm512_set1_epi16(static_cast<short>(p.cvFix));
    const __m512i sa = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m512i da = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(d, 0xFF), 0xFF);
    const __m512i cv = _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(sa, cv0), _mm512_and_si512(da, cv1)), cvF);
    const __m512i diff = _mm512_sub_epi16(pick16(s, d, p.maskA), pick16(s, d, p.maskB));
    const __m512i lo = _mm512_mullo_epi16(diff, cv);
    const __m512i hi = _mm512_mulhi_epi16(diff, cv);
    const __m512i shifted = _mm512_or_si512(_mm512_srli_epi16(lo, 7), _mm512_slli_epi16(hi, 9));
    return _mm512_add_epi16(shifted, pick16(s, d, p.maskD));
}

// blendStore8 on sixteen pixels.
__attribute__((target(VANTORRA_AVX512))) inline __m512i blendStore16(const PixelPipe& p, __m512i rgba, __m512i stored) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = blendHalf16(p, _mm512_unpacklo_epi8(rgba, zero), _mm512_unpacklo_epi8(stored, zero));
    const __m512i hi = blendHalf16(p, _mm512_unpackhi_epi8(rgba, zero), _mm512_unpackhi_epi8(stored, zero));
    // The source alpha byte of every pixel is kept.
    const __m512i blended = _mm512_mask_blend_epi8(0x8888'8888'8888'8888ull, _mm512_packus_epi16(lo, hi), rgba);
    // PABE: a source alpha below 0x80 (bit 31 clear) skips the blend.
    __m512i value = p.pabe ? _mm512_mask_blend_epi32(_mm512_movepi32_mask(rgba), rgba, blended) : blended;
    if (p.fba) {
        value = _mm512_or_si512(value, _mm512_set1_epi32(static_cast<int>(0x8000'0000u)));
    }
    if (p.fbmsk != 0) {
        const __m512i m = _mm512_set1_epi32(static_cast<int>(p.fbmsk));
        value = _mm512_or_si512(_mm512_andnot_si512(m, value), _mm512_and_si512(stored, m));
    }
    return value;
}

// shadeRow<4, false, true, false> with sixteen pixels a step in AVX-512: the
// sixteen frame words are read first (distinct columns of one row, so
// reading all before storing any changes nothing), as eight neighbouring
// pairs where the columns pair up, as PSMCT32 columns do, else gathered. The last one to
// fifteen pixels are one masked group, the unused lanes never read or stored.
__attribute__((target(VANTORRA_AVX512))) void shadeRowBlend32Avx512(const PixelPipe& p, std::uint32_t rowBase,
                                                                   const std::uint32_t* column, std::size_t n,
                                                                   const std::uint32_t* colours,
                                                                   std::uint32_t constant) {
    if (colours == nullptr) {
        shadeRow<4, false, true, false>(p, rowBase, column, n, colours, constant);
        return;
    }
    std::uint8_t* const base = p.vram + rowBase;
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const std::uint32_t* c = column + k;
        bool pairs = true;
        for (int l = 0; l < 16; l += 2) {
            pairs = pairs && c[l + 1] == c[l] + 4;
        }
        __m512i stored;
        if (pairs) {
            const auto quad = [&](int l) {
                return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + c[l])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + c[l + 2])));
            };
            stored = _mm512_zextsi128_si512(quad(0));
            stored = _mm512_inserti32x4(stored, quad(4), 1);
            stored = _mm512_inserti32x4(stored, quad(8), 2);
            stored = _mm512_inserti32x4(stored, quad(12), 3);
        } else {
            stored = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, _mm512_loadu_si512(c), base, 1);
        }
        const __m512i rgba = _mm512_loadu_si512(colours + k);
        alignas(64) std::uint32_t out[16];
        _mm512_store_si512(out, blendStore16(p, rgba, stored));
        if (pairs) {
            for (int l = 0; l < 16; l += 2) {
                std::memcpy(base + c[l], out + l, 8);
            }
        } else {
            for (int l = 0; l < 16; ++l) {
                store32(base + c[l], out[l]);
            }
        }
    }
    if (k < n) {
        const std::size_t m = n - k;
        const __mmask16 lanes = static_cast<__mmask16>((1u << m) - 1);
        const __m512i offsets = _mm512_maskz_loadu_epi32(lanes, column + k);
        const __m512i stored = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, offsets, base, 1);
        const __m512i rgba = _mm512_maskz_loadu_epi32(lanes, colours + k);
        alignas(64) std::uint32_t out[16];
        _mm512_store_si512(out, blendStore16(p, rgba, stored));
        for (std::size_t l = 0; l < m; ++l) {
            store32(base + column[k + l], out[l]);
        }
    }
}

template <std::uint32_t Bytes>
RowShader pickRowShaderFor(bool ate, bool abe, bool checked) {
    const int key = (ate ? 4 : 0) | (abe ? 2 : 0) | (checked ? 1 : 0);
    switch (key) {
        case 0: return shadeRow<Bytes, false, false, false>;
        case 1: return shadeRow<Bytes, false, false, true>;
        case 2: return shadeRow<Bytes, false, true, false>;
        case 3: return shadeRow<Bytes, false, true, true>;
        case 4: return shadeRow<Bytes, true, false, false>;
        case 5: return shadeRow<Bytes, true, false, true>;
        case 6: return shadeRow<Bytes, true, true, false>;
        default: return shadeRow<Bytes, true, true, true>;
    }
}

// Column offsets of a frame row: the layouts split into a part that depends
// only on y and one that depends only on x, so address(x, y) equals
// rowBase(y) + column[x] in 32-bit arithmetic.
struct FrameRows {
    std::vector<std::uint32_t> column;
    int left = 0;
    std::uint32_t origin = 0;  // address(0, 0) with base 0

    // Whether the columns from `k` on, taken two at a time, are neighbouring
    // 32-bit words (a last single column aside).
    bool pairsFrom(std::size_t k) const {
        for (; k + 1 < column.size(); k += 2) {
            if (column[k + 1] != column[k] + 4) {
                return false;
            }
        }
        return true;
    }

    void build(const PixelPipe& p, int l, int r) {
        left = l;
        column.resize(static_cast<std::size_t>(r - l + 1));
        const PixelPipe zero = [&] {
            PixelPipe z = p;
            z.base = 0;
            return z;
        }();
        origin = zero.address(0, 0);
        thread_local KeptOffsets keptRows;
        if (keptRows.startFor(FrameLayout::of(p, p.base))) {
            keptRows.offset.assign(kScissorRows, kUnknownRow);
        }
        keptRowBases = keptRows.offset.data();
        // The offsets of every column a scissor allows, kept for the frame
        // layout they were computed for (the base is not part of them):
        // primitives after the first copy theirs from it.
        thread_local KeptOffsets keptColumns;
        if (l >= 0 && r < kScissorColumns) {
            if (keptColumns.startFor(FrameLayout::of(p, 0))) {
                keptColumns.offset.resize(kScissorColumns);
                for (int x = 0; x < kScissorColumns; ++x) {
                    keptColumns.offset[static_cast<std::size_t>(x)] = zero.address(static_cast<std::uint32_t>(x), 0);
                }
            }
            std::memcpy(column.data(), keptColumns.offset.data() + l, column.size() * sizeof(std::uint32_t));
            return;
        }
        for (int x = l; x <= r; ++x) {
            column[static_cast<std::size_t>(x - l)] = zero.address(static_cast<std::uint32_t>(x), 0);
        }
    }
    static constexpr int kScissorColumns = 2048;  // SCAX0 and SCAX1 are 11-bit
    static constexpr int kScissorRows = 2048;     // SCAY0 and SCAY1 likewise

    // The address of row y's column 0 less `origin`, for the PixelPipe
    // build() was given. Rows a scissor allows are kept for the frame (its
    // layout and base) they were computed for, each computed when first
    // asked for, so that later primitives find theirs with a load.
    std::uint32_t rowBase(const PixelPipe& p, int y) const {
        if (y < 0 || y >= kScissorRows) {
            return p.address(0, static_cast<std::uint32_t>(y)) - origin;
        }
        std::uint32_t& kept = keptRowBases[static_cast<std::size_t>(y)];
        if (kept == kUnknownRow) {
            kept = p.address(0, static_cast<std::uint32_t>(y)) - origin;
        }
        return kept;
    }

private:
    static constexpr std::uint32_t kUnknownRow = 0xFFFF'FFFFu;  // no row base reaches it
    std::uint32_t* keptRowBases = nullptr;

    // What a kept table of offsets depends on: the frame's layout, and for
    // the row bases its base.
    struct FrameLayout {
        std::uint32_t bytes = 0, width = 0, base = 0;
        std::uint8_t psm = 0;
        static FrameLayout of(const PixelPipe& p, std::uint32_t base) { return {p.bytes, p.width, base, p.psm}; }
        bool operator==(const FrameLayout&) const = default;
    };
    // A table of offsets kept from one primitive to the next.
    struct KeptOffsets {
        FrameLayout layout;
        std::vector<std::uint32_t> offset;
        // True when the table is to be (re)filled for `l`, by the caller.
        bool startFor(const FrameLayout& l) {
            if (!offset.empty() && layout == l) {
                return false;
            }
            layout = l;
            return true;
        }
    };
};

// ---------------------------------------------------------------------------
// Texture unit.

// One axis of a sample: the texel column (row) and, for bilinear, the next
// one and the fraction between them, all clamped to the texture.
struct Axis {
    int i0 = 0, i1 = 0;
    float f = 0;
};

struct TextureUnit {
    const std::uint8_t* vram = nullptr;
    std::uint32_t size = 0;
    GSTex0Reg tex0;
    GSTexaReg texa;
    GSTexclut texclut;
    int tws = 1, ths = 1;
    float twsf = 1, thsf = 1;
    bool linear = false;
    std::uint32_t width = 1;  // TBW or 1
    bool paletted = false;
    bool paletteCached = false;
    std::uint32_t palette[256];  // read only once paletteCached is set; left unset until then

    Axis axis(float u, int size) const {
        Axis a;
        if (!linear) {
            a.i0 = clampInt(truncToInt(u), 0, size - 1);
            return a;
        }
        const float up = u - 0.5f;
        const float fl = std::floor(up);
        const int i = truncToInt(fl);
        a.f = up - fl;
        a.i0 = clampInt(i, 0, size - 1);
        a.i1 = clampInt(i > 1073741823 ? i : i + 1, 0, size - 1);
        return a;
    }

    std::uint32_t clut(std::uint32_t index) const {
        if (paletteCached) {
            return palette[index & (tex0.psm == GSPsm::PSMT4 ? 0xF : 0xFF)];
        }
        return readClutEntry(vram, size, texa, texclut, index, tex0.cbp, tex0.cpsm, tex0.csm, tex0.csa, tex0.psm);
    }

    // The texel at clamped (x, y), TEXA or the palette applied.
    std::uint32_t fetch(std::uint32_t x, std::uint32_t y) const {
        switch (tex0.psm) {
            case GSPsm::PSMCT32:
            case GSPsm::PSMCT24: {
                const std::uint32_t address = GSPSMCT32::addrPSMCT32(tex0.tbp0, width, x, y);
                const std::uint32_t c = fitsIn(size, address, 4) ? load32(vram + address) : kFallbackColour;
                return applyTexa(texa, tex0.psm, c);
            }
            case GSPsm::PSMCT16:
            case GSPsm::PSMCT16S: {
                const std::uint32_t address = addrPSMCT16Family(tex0.tbp0, width, tex0.psm, x, y);
                const std::uint32_t c =
                    fitsIn(size, address, 2) ? decodePSMCT16(load16(vram + address)) : kFallbackColour;
                return applyTexa(texa, tex0.psm, c);
            }
            case GSPsm::PSMT4: {
                const std::uint32_t nibble = GSPSMT4::addrPSMT4(tex0.tbp0, width, x, y);
                return clut(GSPixel::readNibble(vram, size, nibble));
            }
            case GSPsm::PSMT8: {
                if (tex0.tbw == 0) {
                    return kFallbackColour;
                }
                const std::uint32_t address = GSPSMT8::addrPSMT8(tex0.tbp0, tex0.tbw, x, y);
                return address < size ? clut(vram[address]) : kFallbackColour;
            }
            default: return kFallbackColour;
        }
    }

    std::uint32_t filter(const Axis& ax, const Axis& ay) const {
        if (!linear) {
            return fetch(static_cast<std::uint32_t>(ax.i0), static_cast<std::uint32_t>(ay.i0));
        }
        const std::uint32_t x0 = static_cast<std::uint32_t>(ax.i0), x1 = static_cast<std::uint32_t>(ax.i1);
        const std::uint32_t y0 = static_cast<std::uint32_t>(ay.i0), y1 = static_cast<std::uint32_t>(ay.i1);
        return lerpTexels(fetch(x0, y0), fetch(x1, y0), fetch(x0, y1), fetch(x1, y1), ax.f, ay.f);
    }

    float texelU(bool fst, float s, float q, std::uint16_t u) const {
        return fst ? static_cast<float>(u) / 16.0f : s / fabsQ(q) * twsf;
    }
    float texelV(bool fst, float t, float q, std::uint16_t v) const {
        return fst ? static_cast<float>(v) / 16.0f : t / fabsQ(q) * thsf;
    }

    std::uint32_t sample(bool fst, float s, float t, float q, std::uint16_t u, std::uint16_t v) const {
        return filter(axis(texelU(fst, s, q, u), tws), axis(texelV(fst, t, q, v), ths));
    }
};

void initTexture(TextureUnit& tu, GS& gs) {
    const GSContext& c = gs.activeContext();
    tu.vram = gs.vram();
    tu.size = gs.vramSize();
    tu.tex0 = c.tex0;
    tu.texa = gs.texa;
    tu.texclut = gs.texclut;
    tu.tws = 1 << std::min<int>(c.tex0.tw, 30);
    tu.ths = 1 << std::min<int>(c.tex0.th, 30);
    tu.twsf = static_cast<float>(tu.tws);
    tu.thsf = static_cast<float>(tu.ths);
    tu.linear = tex1UsesLinearFilter(c.tex1);
    tu.width = GSLayout::widthOrOne(c.tex0.tbw);
    tu.paletted = c.tex0.psm == GSPsm::PSMT4 || c.tex0.psm == GSPsm::PSMT8;
    tu.paletteCached = false;
}

// A conservative byte range [lo, hi) that a frame rectangle's pixels lie in.
struct ByteRange {
    std::uint64_t lo = 0, hi = 0;
    bool contains(std::uint64_t a, std::uint64_t bytes) const { return a + bytes > lo && a < hi; }
};

ByteRange frameRange(const PixelPipe& p, int left, int top, int right, int bottom) {
    const std::uint32_t pageW = 64;
    const std::uint32_t pageH = p.bytes == 4 ? 32 : 64;
    const std::uint64_t first = p.base / 32 + (static_cast<std::uint32_t>(top) / pageH) * p.width +
                                static_cast<std::uint32_t>(left) / pageW;
    const std::uint64_t last = p.base / 32 + (static_cast<std::uint32_t>(bottom) / pageH) * p.width +
                               static_cast<std::uint32_t>(right) / pageW;
    return {first * 8192, (last + 2) * 8192};
}

// A conservative byte range that a texture's texels lie in.
ByteRange textureRange(const TextureUnit& tu) {
    std::uint32_t pageW = 64, pageH = 32, width = tu.width;
    switch (tu.tex0.psm) {
        case GSPsm::PSMCT16:
        case GSPsm::PSMCT16S: pageH = 64; break;
        case GSPsm::PSMT8:
            pageW = 128;
            pageH = 64;
            width = GSLayout::widthOrOne(tu.tex0.tbw / 2u);
            break;
        case GSPsm::PSMT4:
            pageW = 128;
            pageH = 128;
            width = GSLayout::widthOrOne(tu.tex0.tbw / 2u);
            break;
        default: break;
    }
    const std::uint64_t first = tu.tex0.tbp0 / 32;
    const std::uint64_t last = first + (static_cast<std::uint64_t>(tu.ths - 1) / pageH) * width +
                               static_cast<std::uint64_t>(tu.tws - 1) / pageW;
    return {first * 8192, (last + 2) * 8192};
}

RowShader pickRowShader(const PixelPipe& p, bool checked) {
    if (p.bytes == 4 && !p.ate && p.abe && !checked && GSRaster::activeSimd() == GSRaster::Simd::Avx512) {
        return shadeRowBlend32Avx512;
    }
    if (p.bytes == 4 && !p.ate && p.abe && !checked && GSRaster::activeSimd() >= GSRaster::Simd::Avx2) {
        return shadeRowBlend32Avx2;
    }
    return p.bytes == 4 ? pickRowShaderFor<4>(p.ate, p.abe, checked) : pickRowShaderFor<2>(p.ate, p.abe, checked);
}

// The bilinear steps of a sprite row in lanes. Each texel or half-filtered
// texel is four float channels in a row; the lanes take the float steps of
// lerpHorizontal and lerpVertical in the same order, a texel per 128 bits.

// out[k] = lerpHorizontal(lanes[index0[k]], lanes[index1[k]], columns[k].f)
// for every column.
void horizontalLanes(const float* lanes, const std::uint32_t* index0, const std::uint32_t* index1, const Axis* columns,
                     float* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const __m128 v = lerpHorizontal(_mm_loadu_ps(lanes + 4 * index0[k]), _mm_loadu_ps(lanes + 4 * index1[k]),
                                        _mm_set1_ps(columns[k].f));
        _mm_storeu_ps(out + 4 * k, v);
    }
}

// The texels lanes[index[0..3]] in one register.
__attribute__((target(VANTORRA_AVX512))) inline __m512 fourTexelLanes(const float* lanes, const std::uint32_t* index) {
    __m512 v = _mm512_zextps128_ps512(_mm_loadu_ps(lanes + 4 * index[0]));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(lanes + 4 * index[1]), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(lanes + 4 * index[2]), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(lanes + 4 * index[3]), 3);
}

// Four columns a step in AVX-512.
__attribute__((target(VANTORRA_AVX512))) void horizontalLanesAvx512(const float* lanes, const std::uint32_t* index0,
                                                                    const std::uint32_t* index1, const Axis* columns,
                                                                    float* out, std::size_t n) {
    std::size_t k = 0;
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    for (; k + 4 <= n; k += 4) {
        const __m512 c0 = fourTexelLanes(lanes, index0 + k);
        const __m512 c1 = fourTexelLanes(lanes, index1 + k);
        const __m128 f4 = _mm_setr_ps(columns[k].f, columns[k + 1].f, columns[k + 2].f, columns[k + 3].f);
        const __m512 vfx = _mm512_permutexvar_ps(spread, _mm512_zextps128_ps512(f4));
        _mm512_storeu_ps(out + 4 * k, _mm512_add_ps(c0, _mm512_mul_ps(_mm512_sub_ps(c1, c0), vfx)));
    }
    horizontalLanes(lanes, index0 + k, index1 + k, columns + k, out + 4 * k, n - k);
}

// out[k] = lerpVertical(top[k], bottom[k], fy) for every column.
void verticalLanes(const float* top, const float* bottom, float fy, std::uint32_t* out, std::size_t n) {
    const __m128 vfy = _mm_set1_ps(fy);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = lerpVertical(_mm_loadu_ps(top + 4 * k), _mm_loadu_ps(bottom + 4 * k), vfy);
    }
}

// lerpVertical on two texels in AVX2, before the packs.
__attribute__((target("avx2"))) inline __m256i verticalPair(const float* top, const float* bottom, __m256 vfy) {
    const __m256 t = _mm256_loadu_ps(top);
    const __m256 v = _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(bottom), t), vfy));
    const __m256 tr = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 diff = _mm256_sub_ps(v, tr);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(diff, _mm256_set1_ps(0.5f), _CMP_GE_OQ), one);
    const __m256 down = _mm256_and_ps(_mm256_cmp_ps(diff, _mm256_set1_ps(-0.5f), _CMP_LE_OQ), one);
    return _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(tr, up), down));
}

// Four columns a step in AVX2, two texels per register; the packs work
// within 128-bit halves, so the four words are put back in order after.
__attribute__((target("avx2"))) void verticalLanesAvx2(const float* top, const float* bottom, float fy,
                                                       std::uint32_t* out, std::size_t n) {
    const __m256 vfy = _mm256_set1_ps(fy);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i a = verticalPair(top + 4 * k, bottom + 4 * k, vfy);
        const __m256i b = verticalPair(top + 4 * k + 8, bottom + 4 * k + 8, vfy);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order)));
    }
    verticalLanes(top + 4 * k, bottom + 4 * k, fy, out + k, n - k);
}

// Four columns a step in AVX-512: the rounding's +1 and -1 as masked steps
// (adding or taking 0 changes no value the conversion sees), the clamp of
// the saturating packs as a maximum with 0 and an unsigned saturating
// narrowing.
__attribute__((target(VANTORRA_AVX512))) void verticalLanesAvx512(const float* top, const float* bottom, float fy,
                                                                  std::uint32_t* out, std::size_t n) {
    const __m512 vfy = _mm512_set1_ps(fy);
    const __m512 one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f), minusHalf = _mm512_set1_ps(-0.5f);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m512 t = _mm512_loadu_ps(top + 4 * k);
        const __m512 b = _mm512_loadu_ps(bottom + 4 * k);
        const __m512 v = _mm512_add_ps(t, _mm512_mul_ps(_mm512_sub_ps(b, t), vfy));
        const __m512 tr = _mm512_mask_roundscale_ps(v, 0xFFFF, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512 diff = _mm512_sub_ps(v, tr);
        const __mmask16 up = _mm512_cmp_ps_mask(diff, half, _CMP_GE_OQ);
        const __mmask16 down = _mm512_cmp_ps_mask(diff, minusHalf, _CMP_LE_OQ);
        const __m512 raised = _mm512_mask_add_ps(tr, up, tr, one);
        const __m512 rounded = _mm512_mask_sub_ps(raised, down, raised, one);
        const __m512i r = _mm512_max_epi32(_mm512_cvttps_epi32(rounded), _mm512_setzero_si512());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm512_cvtusepi32_epi8(r));
    }
    verticalLanes(top + 4 * k, bottom + 4 * k, fy, out + k, n - k);
}

// The same bilinear steps in fixed point, for fractions that are sixteenths
// (FST coordinates). There every float step above is exact: the horizontal
// step is H/16 with H = c0 * (16 - kx) + c1 * kx (0..4080), the vertical one
// W/256 with W = 16 * H0 + (H1 - H0) * ky (0..65280), and rounding halves
// away from zero is (W + 128) >> 8. So 16-bit lanes give the same bytes.
// A column's weights are the byte pair (16 - kx, kx) for each channel.

// The byte shuffle that interleaves, by channel, the two texels of each
// texel pair (a 64-bit word), to meet weights (16 - kx, kx): two pairs in 128
// bits, four in 256.
alignas(32) constexpr std::uint8_t kInterleavePairs[32] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                                           0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
inline __m128i interleavePairs() { return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleavePairs)); }
__attribute__((target("avx2"))) inline __m256i interleavePairs8() {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleavePairs));
}

// The texel pairs of columns k and k + 1, as they lie in the line.
VANTORRA_PIXEL_INLINE __m128i twoPairs(const std::uint32_t* line, const std::uint32_t* pair, std::size_t k) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + pair[k])),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + pair[k + 1])));
}

// out[k] = H for each channel of column k, from the texel pair at
// line[pair[k]], line[pair[k] + 1]; two columns a step.
void horizontalFixed(const std::uint32_t* line, const std::uint32_t* pair, const std::uint64_t* weights,
                     std::uint64_t* out, std::size_t n) {
    const __m128i order = interleavePairs();
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128i texels = twoPairs(line, pair, k);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_maddubs_epi16(_mm_shuffle_epi8(texels, order), w));
    }
    for (; k < n; ++k) {
        const __m128i texels = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + pair[k]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(texels, order),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k))));
    }
}

// Four columns a step in AVX2.
__attribute__((target("avx2"))) void horizontalFixedAvx2(const std::uint32_t* line, const std::uint32_t* pair,
                                                         const std::uint64_t* weights, std::uint64_t* out,
                                                         std::size_t n) {
    const __m256i order = interleavePairs8();
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i texels = _mm256_inserti128_si256(_mm256_castsi128_si256(twoPairs(line, pair, k)),
                                                       twoPairs(line, pair, k + 2), 1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(texels, order), w));
    }
    horizontalFixed(line, pair + k, weights + k, out + k, n - k);
}

// The vertical step and the rounding on 16-bit lanes (any number of columns
// a register holds).
VANTORRA_PIXEL_INLINE __m128i verticalFixed4(__m128i top, __m128i bottom, __m128i ky) {
    const __m128i w = _mm_add_epi16(_mm_slli_epi16(top, 4), _mm_mullo_epi16(_mm_sub_epi16(bottom, top), ky));
    return _mm_srli_epi16(_mm_add_epi16(w, _mm_set1_epi16(128)), 8);
}

// out[k] = the filtered texel of column k between texel rows top and bottom,
// put through the texture function.
template <int Tfx, bool Tcc>
void verticalFixed(const std::uint64_t* top, const std::uint64_t* bottom, int ky, std::uint32_t fragment,
                   std::uint32_t* out, std::size_t n) {
    const __m128i vky = _mm_set1_epi16(static_cast<short>(ky));
    const __m128i f = _mm_set1_epi32(static_cast<int>(fragment));
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i a = verticalFixed4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k)), vky);
        const __m128i b = verticalFixed4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k + 2)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k + 2)), vky);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), combineFixed4<Tfx, Tcc>(f, _mm_packus_epi16(a, b)));
    }
    for (; k < n; ++k) {
        const __m128i a = verticalFixed4(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + k)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + k)), vky);
        out[k] = combineFixed<Tfx, Tcc>(fragment, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a))));
    }
}

// Four columns of verticalFixed4 in AVX2.
__attribute__((target("avx2"))) VANTORRA_PIXEL_INLINE __m256i verticalFixed8(const std::uint64_t* top,
                                                                          const std::uint64_t* bottom, __m256i ky) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i w = _mm256_add_epi16(_mm256_slli_epi16(t, 4), _mm256_mullo_epi16(_mm256_sub_epi16(b, t), ky));
    return _mm256_srli_epi16(_mm256_add_epi16(w, _mm256_set1_epi16(128)), 8);
}

// Eight columns a step in AVX2.
template <int Tfx, bool Tcc>
__attribute__((target("avx2"))) void verticalFixedAvx2(const std::uint64_t* top, const std::uint64_t* bottom, int ky,
                                                       std::uint32_t fragment, std::uint32_t* out, std::size_t n) {
    const __m256i vky = _mm256_set1_epi16(static_cast<short>(ky));
    const __m256i f = _mm256_set1_epi32(static_cast<int>(fragment));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // The pack works within 128-bit halves: columns 0-1, 4-5, 2-3, 6-7.
        const __m256i low = verticalFixed8(top + k, bottom + k, vky);
        const __m256i high = verticalFixed8(top + k + 4, bottom + k + 4, vky);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), combineFixed8<Tfx, Tcc>(f, bytes));
    }
    verticalFixed<Tfx, Tcc>(top + k, bottom + k, ky, fragment, out + k, n - k);
}

// A sprite's texels by column: the layouts split into a row part and a
// column part (plus, for PSMT8 and PSMT4, the in-block byte or nibble
// table), so each texel costs one add and one read. The T8 parameter is 0
// for PSMCT32/24, 1 for PSMT8 and 2 for PSMT4, the palette formats served
// with a decoded palette; other formats go through TextureUnit::fetch.
struct SpriteTexels {
    bool usable = false;
    std::vector<std::uint32_t> part0, part1;
    std::vector<std::uint8_t> low0, low1;

    bool prepare(const TextureUnit& tu, const std::vector<Axis>& columns) {
        const std::uint8_t psm = tu.tex0.psm;
        const bool t8 = psm == GSPsm::PSMT8 && tu.paletteCached && tu.tex0.tbw != 0;
        const bool t4 = psm == GSPsm::PSMT4 && tu.paletteCached;
        const bool c32 = psm == GSPsm::PSMCT32 || psm == GSPsm::PSMCT24;
        if (!t8 && !t4 && !c32) {
            return false;
        }
        part0.resize(columns.size());
        part1.resize(columns.size());
        low0.resize(columns.size());
        low1.resize(columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const std::uint32_t x0 = static_cast<std::uint32_t>(columns[k].i0);
            const std::uint32_t x1 = static_cast<std::uint32_t>(columns[k].i1);
            if (t8) {
                part0[k] = GSPSMT8::addrPSMT8(0, tu.tex0.tbw, x0 & ~15u, 0);
                part1[k] = GSPSMT8::addrPSMT8(0, tu.tex0.tbw, x1 & ~15u, 0);
                low0[k] = static_cast<std::uint8_t>(x0 & 15);
                low1[k] = static_cast<std::uint8_t>(x1 & 15);
            } else if (t4) {
                part0[k] = GSPSMT4::addrPSMT4(0, tu.width, x0 & ~31u, 0);
                part1[k] = GSPSMT4::addrPSMT4(0, tu.width, x1 & ~31u, 0);
                low0[k] = static_cast<std::uint8_t>(x0 & 31);
                low1[k] = static_cast<std::uint8_t>(x1 & 31);
            } else {
                part0[k] = GSPSMCT32::addrPSMCT32(0, tu.width, x0, 0);
                part1[k] = GSPSMCT32::addrPSMCT32(0, tu.width, x1, 0);
            }
        }
        // When the sprite magnifies, a row's texels are decoded once per
        // texel column into a small line and the pixels read them from there.
        int lo = columns.empty() ? 0 : columns[0].i0, hi = lo;
        for (const Axis& a : columns) {
            lo = std::min({lo, a.i0, tu.linear ? a.i1 : a.i0});
            hi = std::max({hi, a.i0, tu.linear ? a.i1 : a.i0});
        }
        lineSpan = static_cast<std::size_t>(hi - lo + 1);
        lined = !columns.empty() && lineSpan <= columns.size();
        if (lined) {
            linePart.resize(lineSpan);
            lineLow.resize(lineSpan);
            line0.resize(lineSpan);
            line1.resize(lineSpan);
            lanes0.resize(lineSpan);
            lanes1.resize(lineSpan);
            index0.resize(columns.size());
            index1.resize(columns.size());
            for (std::size_t i = 0; i < lineSpan; ++i) {
                const std::uint32_t x = static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(i);
                linePart[i] = t8   ? GSPSMT8::addrPSMT8(0, tu.tex0.tbw, x & ~15u, 0)
                              : t4 ? GSPSMT4::addrPSMT4(0, tu.width, x & ~31u, 0)
                                   : GSPSMCT32::addrPSMCT32(0, tu.width, x, 0);
                lineLow[i] = static_cast<std::uint8_t>(x & (t4 ? 31 : 15));
            }
            for (std::size_t k = 0; k < columns.size(); ++k) {
                index0[k] = static_cast<std::uint32_t>(columns[k].i0 - lo);
                index1[k] = static_cast<std::uint32_t>((tu.linear ? columns[k].i1 : columns[k].i0) - lo);
            }
            // Fractions in sixteenths (FST coordinates) filter in fixed point.
            fixedColumns = tu.linear;
            columnWeights.resize(fixedColumns ? columns.size() : 0);
            for (std::size_t k = 0; k < columns.size() && fixedColumns; ++k) {
                const float kx = columns[k].f * 16.0f;
                fixedColumns = kx == std::floor(kx);
                const std::uint64_t pair = static_cast<std::uint64_t>(16 - static_cast<int>(kx)) |
                                           static_cast<std::uint64_t>(static_cast<int>(kx)) << 8;
                columnWeights[k] = pair * 0x0001'0001'0001'0001ull;
            }
            if (fixedColumns) {
                preparePairs();
            }
        }
        usable = true;
        return true;
    }

    // The fixed-point steps read each column's two texels as one word pair
    // of the line: at index0 where index1 is the next texel; the other
    // columns' pairs (a clamped or wrapped edge) are copied past the line's
    // end for each texel row.
    struct CopiedPair {
        std::uint32_t at, first, second;
    };
    std::vector<std::uint32_t> pairStart;
    std::vector<CopiedPair> copiedPairs;
    mutable std::vector<std::uint32_t> pairLine;
    void preparePairs() {
        pairStart.resize(index0.size());
        copiedPairs.clear();
        for (std::size_t k = 0; k < index0.size(); ++k) {
            if (index1[k] == index0[k] + 1) {
                pairStart[k] = index0[k];
                continue;
            }
            if (copiedPairs.empty() || copiedPairs.back().first != index0[k] ||
                copiedPairs.back().second != index1[k]) {
                const auto at = static_cast<std::uint32_t>(lineSpan + 2 * copiedPairs.size());
                copiedPairs.push_back({at, index0[k], index1[k]});
            }
            pairStart[k] = copiedPairs.back().at;
        }
        pairLine.resize(lineSpan + 2 * copiedPairs.size());
    }

    bool lined = false;
    std::size_t lineSpan = 0;
    std::vector<std::uint32_t> linePart;
    std::vector<std::uint8_t> lineLow;
    std::vector<std::uint32_t> index0, index1;
    mutable std::vector<std::uint32_t> line0, line1;
    struct TexelLanes {
        __m128 v;
    };
    mutable std::vector<TexelLanes> lanes0, lanes1;


    struct Row {
        std::uint32_t base = 0;
        const std::uint8_t* table = nullptr;
        const std::uint16_t* table4 = nullptr;
    };
    static Row rowOf(const TextureUnit& tu, int y) {
        const std::uint32_t uy = static_cast<std::uint32_t>(y);
        if (tu.tex0.psm == GSPsm::PSMT8) {
            return {GSPSMT8::addrPSMT8(tu.tex0.tbp0, tu.tex0.tbw, 0, uy & ~15u), GSPSMT8::columnTable8[uy & 15].data()};
        }
        if (tu.tex0.psm == GSPsm::PSMT4) {
            return {GSPSMT4::addrPSMT4(tu.tex0.tbp0, tu.width, 0, uy & ~15u), nullptr,
                    GSPSMT4::columnTable4[uy & 15].data()};
        }
        return {GSPSMCT32::addrPSMCT32(tu.tex0.tbp0, tu.width, 0, uy) - GSPSMCT32::addrPSMCT32(0, tu.width, 0, 0),
                nullptr};
    }

    template <int T8>
    static std::uint32_t texel(const TextureUnit& tu, const Row& row, std::uint32_t part, std::uint8_t low) {
        if constexpr (T8 == 1) {
            const std::uint32_t address = row.base + part + row.table[low];
            return address < tu.size ? tu.palette[tu.vram[address]] : kFallbackColour;
        } else if constexpr (T8 == 2) {
            // A nibble address; outside local memory the index is 0.
            const std::uint32_t nibble = row.base + part + row.table4[low];
            return tu.palette[GSPixel::readNibble(tu.vram, tu.size, nibble)];
        } else {
            const std::uint32_t address = row.base + part;
            return applyTexa(tu.texa, tu.tex0.psm, fitsIn(tu.size, address, 4) ? load32(tu.vram + address)
                                                                                : kFallbackColour);
        }
    }

    template <int T8>
    void fillLine(const TextureUnit& tu, const Row& r, std::vector<std::uint32_t>& line) const {
        for (std::size_t i = 0; i < lineSpan; ++i) {
            line[i] = texel<T8>(tu, r, linePart[i], lineLow[i]);
        }
    }

    // Which of two slots holds a filtered texel row: the slot of row `index`,
    // or the one to fill with it (never `keep`), marked as holding it from
    // now on; `filled` says which.
    struct RowSlots {
        int held[2] = {-1, -1};
        int next = 0;
        int take(int index, int keep, bool& filled) {
            for (int s = 0; s < 2; ++s) {
                if (held[s] == index) {
                    filled = true;
                    return s;
                }
            }
            int slot = next;
            if (slot == keep) {
                slot ^= 1;
            }
            next = slot ^ 1;
            held[slot] = index;
            filled = false;
            return slot;
        }
    };

    // Texel row `index` (read through r) filtered horizontally for every
    // column, in one of two slots, never `keep`; returns the slot.
    mutable std::vector<TexelLanes> horizontal[2];
    mutable RowSlots horizontalSlots;
    template <int T8>
    int horizontalRow(const TextureUnit& tu, const std::vector<Axis>& columns, const Row& r, int index,
                      int keep) const {
        bool filled = false;
        const int slot = horizontalSlots.take(index, keep, filled);
        if (filled) {
            return slot;
        }
        fillLanes<T8>(tu, r, lanes0);
        horizontal[slot].resize(columns.size());
        const float* l = reinterpret_cast<const float*>(lanes0.data());
        float* h = reinterpret_cast<float*>(horizontal[slot].data());
        if (GSRaster::activeSimd() == GSRaster::Simd::Avx512) {
            horizontalLanesAvx512(l, index0.data(), index1.data(), columns.data(), h, columns.size());
        } else {
            horizontalLanes(l, index0.data(), index1.data(), columns.data(), h, columns.size());
        }
        return slot;
    }

    // The same in fixed point (horizontalFixed), with the columns' weights.
    bool fixedColumns = false;
    std::vector<std::uint64_t> columnWeights;
    mutable std::vector<std::uint64_t> horizontalFixedRows[2];
    mutable RowSlots horizontalFixedSlots;
    template <int T8>
    int horizontalRowFixed(const TextureUnit& tu, const std::vector<Axis>& columns, const Row& r, int index,
                           int keep) const {
        bool filled = false;
        const int slot = horizontalFixedSlots.take(index, keep, filled);
        if (!filled) {
            fillLine<T8>(tu, r, pairLine);
            for (const CopiedPair& c : copiedPairs) {
                pairLine[c.at] = pairLine[c.first];
                pairLine[c.at + 1] = pairLine[c.second];
            }
            horizontalFixedRows[slot].resize(columns.size());
            if (GSRaster::activeSimd() == GSRaster::Simd::Avx2) {
                horizontalFixedAvx2(pairLine.data(), pairStart.data(), columnWeights.data(),
                                    horizontalFixedRows[slot].data(), columns.size());
            } else {
                horizontalFixed(pairLine.data(), pairStart.data(), columnWeights.data(),
                                horizontalFixedRows[slot].data(), columns.size());
            }
        }
        return slot;
    }

    template <int T8>
    void fillLanes(const TextureUnit& tu, const Row& r, std::vector<TexelLanes>& lanes) const {
        for (std::size_t i = 0; i < lineSpan; ++i) {
            lanes[i].v = texelLanes(texel<T8>(tu, r, linePart[i], lineLow[i]));
        }
    }

    // A row's texels, filtered, then put through the texture function four
    // pixels at a time.
    template <int T8, bool Linear, int Tfx, bool Tcc>
    void rowColours(const TextureUnit& tu, const std::vector<Axis>& columns, const Axis& ay, std::uint32_t fragment,
                    std::uint32_t* out) const {
        const Row r0 = rowOf(tu, ay.i0);
        const Row r1 = Linear ? rowOf(tu, ay.i1) : r0;
        if (lined) {
            if constexpr (Linear) {
                // The horizontal steps of a texel row are the same for every
                // pixel row that reads it: kept for the last two texel rows.
                // AVX-512 keeps the float steps, four texels a step.
                const float ky = ay.f * 16.0f;
                if (fixedColumns && ky == std::floor(ky) && GSRaster::activeSimd() != GSRaster::Simd::Avx512) {
                    const int slot0 = horizontalRowFixed<T8>(tu, columns, r0, ay.i0, -1);
                    const int slot1 = horizontalRowFixed<T8>(tu, columns, r1, ay.i1, slot0);
                    const std::uint64_t* top = horizontalFixedRows[slot0].data();
                    const std::uint64_t* bottom = horizontalFixedRows[slot1].data();
                    if (GSRaster::activeSimd() == GSRaster::Simd::Avx2) {
                        verticalFixedAvx2<Tfx, Tcc>(top, bottom, static_cast<int>(ky), fragment, out, columns.size());
                    } else {
                        verticalFixed<Tfx, Tcc>(top, bottom, static_cast<int>(ky), fragment, out, columns.size());
                    }
                    return;
                }
                const int slot0 = horizontalRow<T8>(tu, columns, r0, ay.i0, -1);
                const int slot1 = horizontalRow<T8>(tu, columns, r1, ay.i1, slot0);
                const float* top = reinterpret_cast<const float*>(horizontal[slot0].data());
                const float* bottom = reinterpret_cast<const float*>(horizontal[slot1].data());
                if (GSRaster::activeSimd() == GSRaster::Simd::Avx512) {
                    verticalLanesAvx512(top, bottom, ay.f, out, columns.size());
                } else if (GSRaster::activeSimd() == GSRaster::Simd::Avx2) {
                    verticalLanesAvx2(top, bottom, ay.f, out, columns.size());
                } else {
                    verticalLanes(top, bottom, ay.f, out, columns.size());
                }
            } else {
                fillLine<T8>(tu, r0, line0);
                const std::uint32_t* l0 = line0.data();
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    out[k] = l0[index0[k]];
                }
            }
        } else {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if constexpr (Linear) {
                    out[k] = lerpTexels(texel<T8>(tu, r0, part0[k], low0[k]), texel<T8>(tu, r0, part1[k], low1[k]),
                                        texel<T8>(tu, r1, part0[k], low0[k]), texel<T8>(tu, r1, part1[k], low1[k]),
                                        columns[k].f, ay.f);
                } else {
                    out[k] = texel<T8>(tu, r0, part0[k], low0[k]);
                }
            }
        }
        combine<Tfx, Tcc>(fragment, out, columns.size());
    }

    // The texture function over a row of filtered texels.
    template <int Tfx, bool Tcc>
    static void combine(std::uint32_t fragment, std::uint32_t* out, std::size_t n) {
        if (GSRaster::activeSimd() == GSRaster::Simd::Avx512) {
            combineRowAvx512<Tfx, Tcc>(fragment, out, n);
        } else if (GSRaster::activeSimd() == GSRaster::Simd::Avx2) {
            combineRowAvx2<Tfx, Tcc>(fragment, out, n);
        } else {
            combineRow<Tfx, Tcc>(fragment, out, n);
        }
    }

    template <int T8, bool Linear>
    void rowFor(const TextureUnit& tu, const std::vector<Axis>& columns, const Axis& ay, std::uint32_t fragment,
                std::uint32_t* out) const {
        const bool tcc = tu.tex0.tcc != 0;
        switch (tu.tex0.tfx) {
            case 0:
                tcc ? rowColours<T8, Linear, 0, true>(tu, columns, ay, fragment, out)
                    : rowColours<T8, Linear, 0, false>(tu, columns, ay, fragment, out);
                break;
            case 1:
                tcc ? rowColours<T8, Linear, 1, true>(tu, columns, ay, fragment, out)
                    : rowColours<T8, Linear, 1, false>(tu, columns, ay, fragment, out);
                break;
            case 2:
                tcc ? rowColours<T8, Linear, 2, true>(tu, columns, ay, fragment, out)
                    : rowColours<T8, Linear, 2, false>(tu, columns, ay, fragment, out);
                break;
            default:
                tcc ? rowColours<T8, Linear, 3, true>(tu, columns, ay, fragment, out)
                    : rowColours<T8, Linear, 3, false>(tu, columns, ay, fragment, out);
                break;
        }
    }

    void row(const TextureUnit& tu, const std::vector<Axis>& columns, const Axis& ay, std::uint32_t fragment,
             std::uint32_t* out) const {
        if (tu.tex0.psm == GSPsm::PSMT8) {
            tu.linear ? rowFor<1, true>(tu, columns, ay, fragment, out) : rowFor<1, false>(tu, columns, ay, fragment, out);
        } else if (tu.tex0.psm == GSPsm::PSMT4) {
            tu.linear ? rowFor<2, true>(tu, columns, ay, fragment, out) : rowFor<2, false>(tu, columns, ay, fragment, out);
        } else {
            tu.linear ? rowFor<0, true>(tu, columns, ay, fragment, out) : rowFor<0, false>(tu, columns, ay, fragment, out);
        }
    }
};

// Decodes the palette once when nothing this primitive writes can reach it.
// The entries' addresses come from the row and column split of the palette's
// layout (address(x, y) = rowPart(y) + columnPart(x) in 32-bit arithmetic),
// and each entry is read as readClutEntry reads it.
void cachePalette(TextureUnit& tu, const PixelPipe& p, const ByteRange& written) {
    if (!tu.paletted) {
        return;
    }
    const int count = tu.tex0.psm == GSPsm::PSMT4 ? 16 : 256;
    const std::uint8_t cpsm = tu.tex0.cpsm;
    const bool is16 = cpsm == GSPsm::PSMCT16 || cpsm == GSPsm::PSMCT16S;
    const bool is32 = cpsm == GSPsm::PSMCT32 || cpsm == GSPsm::PSMCT24;
    const std::uint32_t entryBytes = is16 ? 2 : 4;
    // The entries' addresses depend only on the palette's registers: kept
    // from one primitive to the next.
    struct Addresses {
        bool valid = false;
        std::uint32_t cbp = 0, cbw = 0, cou = 0, cov = 0;
        std::uint8_t cpsm = 0, csm = 0, csa = 0, psm = 0;
        std::uint32_t lo = 0, hi = 0;  // the least and greatest address
        std::uint32_t at[256] = {};
        std::uint64_t generation = 0;  // counts the rebuilds
    };
    thread_local Addresses cache;
    const GSTex0Reg& t = tu.tex0;
    const GSTexclut& tc = tu.texclut;
    if (!cache.valid || cache.cbp != t.cbp || cache.cbw != tc.cbw || cache.cou != tc.cou || cache.cov != tc.cov ||
        cache.cpsm != cpsm || cache.csm != t.csm || cache.csa != t.csa || cache.psm != t.psm) {
        const std::uint32_t width = GSLayout::widthOrOne(tc.cbw);
        const auto addressOf = [&](std::uint32_t base, std::uint32_t x, std::uint32_t y) {
            return is16 ? addrPSMCT16Family(base, width, cpsm, x, y) : GSPSMCT32::addrPSMCT32(base, width, x, y);
        };
        std::uint32_t columnPart[16], rowPart[32];
        const std::uint32_t origin = addressOf(0, 0, 0);
        for (std::uint32_t j = 0; j < 16; ++j) {
            columnPart[j] = addressOf(0, tc.cou + j, 0);
        }
        for (std::uint32_t r = 0; r < 32; ++r) {
            rowPart[r] = addressOf(t.cbp, 0, tc.cov + r) - origin;
        }
        cache.lo = 0xFFFF'FFFFu;
        cache.hi = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint32_t index = resolveClutIndex(static_cast<std::uint32_t>(i), t.csm, t.csa, t.psm);
            cache.at[i] = rowPart[index >> 4] + columnPart[index & 0xF];
            cache.lo = std::min(cache.lo, cache.at[i]);
            cache.hi = std::max(cache.hi, cache.at[i]);
        }
        cache.valid = true;
        ++cache.generation;
        cache.cbp = t.cbp;
        cache.cbw = tc.cbw;
        cache.cou = tc.cou;
        cache.cov = tc.cov;
        cache.cpsm = cpsm;
        cache.csm = t.csm;
        cache.csa = t.csa;
        cache.psm = t.psm;
    }
    const std::uint32_t* const address = cache.at;
    // Entries between lo and hi: when the frame's range misses that span,
    // it misses every entry.
    const bool mayOverlap = p.bytes != 0 && written.contains(cache.lo, cache.hi - cache.lo + entryBytes);
    if (mayOverlap) {
        for (int i = 0; i < count; ++i) {
            if (written.contains(address[i], entryBytes)) {
                return;
            }
        }
    }
    if (cpsm == GSPsm::PSMCT32 && cache.hi <= tu.size - std::min<std::uint32_t>(tu.size, 4) && tu.size >= 4) {
        // The entries read last time are kept with a copy of the bytes
        // between the least and the greatest address: while the addresses
        // and those bytes are unchanged, so are the entries.
        struct Kept {
            std::uint64_t generation = 0;  // 0: nothing kept
            std::uint32_t span = 0;
            std::uint8_t bytes[4096];
            std::uint32_t palette[256];
        };
        thread_local Kept kept;
        const std::uint32_t span = cache.hi + 4 - cache.lo;
        const std::uint8_t* const from = tu.vram + cache.lo;
        if (kept.generation == cache.generation && kept.span == span && std::memcmp(kept.bytes, from, span) == 0) {
            std::memcpy(tu.palette, kept.palette, static_cast<std::size_t>(count) * 4);
            tu.paletteCached = true;
            return;
        }
        for (int i = 0; i < count; ++i) {
            tu.palette[i] = load32(tu.vram + address[i]);
        }
        kept.generation = 0;
        if (span <= sizeof kept.bytes) {
            std::memcpy(kept.bytes, from, span);
            std::memcpy(kept.palette, tu.palette, static_cast<std::size_t>(count) * 4);
            kept.span = span;
            kept.generation = cache.generation;
        }
        tu.paletteCached = true;
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::uint32_t entry = kFallbackColour;
        if (is32) {
            if (fitsIn(tu.size, address[i], 4)) {
                entry = load32(tu.vram + address[i]);
            }
        } else if (is16) {
            if (fitsIn(tu.size, address[i], 2)) {
                entry = decodePSMCT16(load16(tu.vram + address[i]));
            }
        }
        tu.palette[i] = applyTexa(tu.texa, cpsm, entry);
    }
    tu.paletteCached = true;
}

inline std::uint32_t vertexColour(const GSVertex& v) { return pack(v.r, v.g, v.b, v.a); }

// What an untextured triangle needs per pixel.
struct TriangleSetup {
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    float x2 = 0, y2 = 0, dx21 = 0, dx02 = 0;
    float slope0 = 0, slope1 = 0;  // y1 - y2 and y2 - y0: the x factors of the edge terms
    float sign = 1, inv = 1;
    const float* ex0 = nullptr;  // padded to a multiple of kSpanLanes
    const float* ex1 = nullptr;
    float c[3][4] = {};  // vertex colours, R G B A
    std::uint32_t flat = 0;
    std::uint32_t* colours = nullptr;  // one row, padded like ex0
    std::uint8_t* covered = nullptr;   // a bit per pixel, set where it is inside
    // Every group of kSpanLanes columns from minX is four neighbouring
    // pairs of 32-bit frame words (PSMCT32 from an even minX).
    bool pairedGroups = false;
};

// The widest span step; every per-row buffer is padded to a multiple of it.
constexpr std::size_t kSpanLanes = 8;

// Lane vectors of four (SSE4.1) or eight (AVX2) pixels.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using U8 = std::uint32_t __attribute__((vector_size(32)));
template <int Lanes>
struct Lanes_;
template <>
struct Lanes_<4> {
    using F = F4;
    using I = I4;
    using U = U4;
};
template <>
struct Lanes_<8> {
    using F = F8;
    using I = I8;
    using U = U8;
};
// The bilinear filter and the texture function of a group of textured
// pixels in 16-bit lanes, four pixels per 128 bits: each pixel's four
// channels as four words, pixels 0-1 in the low register and 2-3 in the high
// one (per 128-bit half in AVX2, where the halves hold pixels 0-3 and 4-7).
//
// With FST coordinates the sample point is u / 16, so the filter's fractions
// are kx / 16 and ky / 16 with kx, ky in 0..15, and every float step of
// lerpTexels is exact: the horizontal steps give multiples of 1/16 below
// 256, the vertical one multiples of 1/256. The float value is therefore
// N / 256 with N = 16 * top + ky * (bottom - top), top = (16 - kx) * c00 +
// kx * c10 (bottom likewise), and rounding halves up (N is never negative)
// is (N + 128) >> 8. N is at most 255 * 256, so the 16-bit products and sums
// taken modulo 2^16 give it exactly.
//
// The texture function is combineFixed4 with a fragment per pixel.
struct FilterBaseline {
    static __m128i bits(const Lanes_<4>::U& v) {
        __m128i r;
        std::memcpy(&r, &v, 16);
        return r;
    }
    static __m128i bits(const Lanes_<4>::I& v) {
        __m128i r;
        std::memcpy(&r, &v, 16);
        return r;
    }
    static __m128i vertical(__m128i top, __m128i bottom, __m128i ky) {
        const __m128i n = _mm_add_epi16(_mm_slli_epi16(top, 4), _mm_mullo_epi16(_mm_sub_epi16(bottom, top), ky));
        return _mm_srli_epi16(_mm_add_epi16(n, _mm_set1_epi16(128)), 8);
    }
    static void bilinearFixed(const Lanes_<4>::U& t00, const Lanes_<4>::U& t10, const Lanes_<4>::U& t01,
                              const Lanes_<4>::U& t11, const Lanes_<4>::I& kx, const Lanes_<4>::I& ky,
                              Lanes_<4>::I& lo, Lanes_<4>::I& hi) {
        const __m128i x = bits(kx), y = bits(ky);
        // (16 - kx, kx) as a pair of signed bytes, once per channel.
        const __m128i wx = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(16), x), _mm_slli_epi32(x, 8));
        const __m128i wx2 = _mm_or_si128(wx, _mm_slli_epi32(wx, 16));
        const __m128i wxLo = _mm_unpacklo_epi32(wx2, wx2), wxHi = _mm_unpackhi_epi32(wx2, wx2);
        const __m128i y2 = _mm_or_si128(y, _mm_slli_epi32(y, 16));
        const __m128i yLo = _mm_unpacklo_epi32(y2, y2), yHi = _mm_unpackhi_epi32(y2, y2);
        const __m128i a00 = bits(t00), a10 = bits(t10), a01 = bits(t01), a11 = bits(t11);
        const __m128i topLo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a00, a10), wxLo);
        const __m128i topHi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a00, a10), wxHi);
        const __m128i bottomLo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a01, a11), wxLo);
        const __m128i bottomHi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a01, a11), wxHi);
        const __m128i l = vertical(topLo, bottomLo, yLo), h = vertical(topHi, bottomHi, yHi);
        std::memcpy(&lo, &l, 16);
        std::memcpy(&hi, &h, 16);
    }
    // bilinearFixed on texels read from a decoded tile: each lane reads the
    // pair tile[i], tile[i + 1] of its upper (i00) and lower (i01) texel row
    // as one 64-bit word. Where the neighbour is clamped onto the same texel
    // (`same`), the fraction is taken as 0, which gives 16 * c00 as
    // (16 - kx) * c00 + kx * c00 does.
    static void tileBilinearFixed(const std::uint32_t* tile, const Lanes_<4>::I& i00, const Lanes_<4>::I& i01,
                                  const Lanes_<4>::I& same, const Lanes_<4>::I& kx, const Lanes_<4>::I& ky,
                                  Lanes_<4>::I& lo, Lanes_<4>::I& hi) {
        const __m128i x = _mm_andnot_si128(bits(same), bits(kx)), y = bits(ky);
        const __m128i wx = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(16), x), _mm_slli_epi32(x, 8));
        const __m128i wx2 = _mm_or_si128(wx, _mm_slli_epi32(wx, 16));
        const __m128i wxLo = _mm_unpacklo_epi32(wx2, wx2), wxHi = _mm_unpackhi_epi32(wx2, wx2);
        const __m128i y2 = _mm_or_si128(y, _mm_slli_epi32(y, 16));
        const __m128i yLo = _mm_unpacklo_epi32(y2, y2), yHi = _mm_unpackhi_epi32(y2, y2);
        const auto pair = [&](std::int32_t i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + i)); };
        const __m128i spread = interleavePairs();
        const auto rows = [&](const Lanes_<4>::I& i, __m128i& l, __m128i& h) {
            l = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi64(pair(i[0]), pair(i[1])), spread), wxLo);
            h = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi64(pair(i[2]), pair(i[3])), spread), wxHi);
        };
        __m128i topLo, topHi, bottomLo, bottomHi;
        rows(i00, topLo, topHi);
        rows(i01, bottomLo, bottomHi);
        const __m128i l = vertical(topLo, bottomLo, yLo), h = vertical(topHi, bottomHi, yHi);
        std::memcpy(&lo, &l, 16);
        std::memcpy(&hi, &h, 16);
    }
    // The FST filter indices of axisFixed<true> for four lanes: the index
    // clamped to 0..maxIndex and its neighbour clamped to maxIndex.
    static void clampIndices(const Lanes_<4>::I& i, std::int32_t maxIndex, Lanes_<4>::I& i0, Lanes_<4>::I& i1) {
        const __m128i m = _mm_set1_epi32(maxIndex), v = bits(i);
        const __m128i a = _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), m);
        const __m128i b = _mm_min_epi32(_mm_add_epi32(v, _mm_set1_epi32(1)), m);
        std::memcpy(&i0, &a, 16);
        std::memcpy(&i1, &b, 16);
    }
    // Whether every lane reads texel row iv (the unclamped index) of lane 0
    // and its texel columns ix0 and ix1 lie within four of `base`, the lower
    // of lane 0's and the last lane's ix0, with ix1 below `right` where the
    // lane is covered; d0 and d1 are the columns from `base`.
    static bool window(const Lanes_<4>::I& ix0, const Lanes_<4>::I& ix1, const Lanes_<4>::I& iv,
                       const Lanes_<4>::I& uncovered, std::int32_t right, std::int32_t& base, Lanes_<4>::I& d0,
                       Lanes_<4>::I& d1) {
        const __m128i a = bits(ix0), b = bits(ix1), v = bits(iv);
        const __m128i start = _mm_shuffle_epi32(_mm_min_epi32(a, _mm_shuffle_epi32(a, 0xFF)), 0);
        base = _mm_cvtsi128_si32(start);
        const __m128i e0 = _mm_sub_epi32(a, start), e1 = _mm_sub_epi32(b, start);
        const __m128i near = _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(e0, e1), _mm_set1_epi32(~3)), _mm_setzero_si128());
        const __m128i row = _mm_cmpeq_epi32(v, _mm_shuffle_epi32(v, 0));
        const __m128i inside = _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(right), b), bits(uncovered));
        std::memcpy(&d0, &e0, 16);
        std::memcpy(&d1, &e1, 16);
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(_mm_and_si128(near, row), inside))) == 0xF;
    }
    // row[d] for each lane, d in 0..3: four texels read at once and moved
    // into the lanes.
    static void windowTexels(const std::uint32_t* row, const Lanes_<4>::I& d, Lanes_<4>::U& out) {
        const __m128i bytes = _mm_add_epi32(_mm_mullo_epi32(bits(d), _mm_set1_epi32(0x0404'0404)),
                                            _mm_set1_epi32(0x0302'0100));
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), bytes);
        std::memcpy(&out, &v, 16);
    }
    // Channel `c` (0 red .. 3 alpha) of each lane's texel.
    static void channelOf(const Lanes_<4>::U& t, int c, Lanes_<4>::I& out) {
        const __m128i pick =
            _mm_add_epi32(_mm_setr_epi32(static_cast<int>(0x8080'8000u), static_cast<int>(0x8080'8004u),
                                         static_cast<int>(0x8080'8008u), static_cast<int>(0x8080'800Cu)),
                          _mm_set1_epi32(c));
        const __m128i v = _mm_shuffle_epi8(bits(t), pick);
        std::memcpy(&out, &v, 16);
    }
    // Four channel lanes (each a value per pixel) packed into the pixels'
    // bytes, each clamped to 0..255, and unpacked as unpackTexels does.
    static void packChannels(const Lanes_<4>::I& r, const Lanes_<4>::I& g, const Lanes_<4>::I& b,
                             const Lanes_<4>::I& a, Lanes_<4>::I& lo, Lanes_<4>::I& hi) {
        const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(bits(r), bits(g)), _mm_packs_epi32(bits(b), bits(a)));
        const __m128i texel =
            _mm_shuffle_epi8(planes, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        const __m128i l = _mm_unpacklo_epi8(texel, _mm_setzero_si128());
        const __m128i h = _mm_unpackhi_epi8(texel, _mm_setzero_si128());
        std::memcpy(&lo, &l, 16);
        std::memcpy(&hi, &h, 16);
    }
    static void unpackTexels(const Lanes_<4>::U& t, Lanes_<4>::I& lo, Lanes_<4>::I& hi) {
        const __m128i l = _mm_unpacklo_epi8(bits(t), _mm_setzero_si128());
        const __m128i h = _mm_unpackhi_epi8(bits(t), _mm_setzero_si128());
        std::memcpy(&lo, &l, 16);
        std::memcpy(&hi, &h, 16);
    }
    // The texels of unpackTexels' lanes packed back into bytes: MODULATE
    // with the texel's alpha by a fragment of 0x80 in every channel.
    static void packTexels(const Lanes_<4>::I& lo, const Lanes_<4>::I& hi, Lanes_<4>::U& out) {
        const __m128i value = _mm_packus_epi16(bits(lo), bits(hi));
        std::memcpy(&out, &value, 16);
    }
    static void textureFunction(const Lanes_<4>::I& lo, const Lanes_<4>::I& hi, const Lanes_<4>::U& fragment, int tfx,
                                bool tcc, Lanes_<4>::U& out) {
        const __m128i f = bits(fragment), tl = bits(lo), th = bits(hi);
        const __m128i texel = _mm_packus_epi16(tl, th);
        const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF00'0000u));
        __m128i value;
        if (tfx == 1) {
            value = _mm_blendv_epi8(texel, tcc ? texel : f, alphaBytes);
        } else {
            const __m128i fl = _mm_unpacklo_epi8(f, _mm_setzero_si128()), fh = _mm_unpackhi_epi8(f, _mm_setzero_si128());
            __m128i rl = _mm_srli_epi16(_mm_mullo_epi16(tl, fl), 7), rh = _mm_srli_epi16(_mm_mullo_epi16(th, fh), 7);
            if (tfx != 0) {
                rl = _mm_add_epi16(rl, _mm_shufflehi_epi16(_mm_shufflelo_epi16(fl, 0xFF), 0xFF));
                rh = _mm_add_epi16(rh, _mm_shufflehi_epi16(_mm_shufflelo_epi16(fh, 0xFF), 0xFF));
            }
            const __m128i rgb = _mm_packus_epi16(rl, rh);
            if (tcc && tfx == 0) {
                value = rgb;
            } else {
                const __m128i alpha = !tcc ? f : tfx == 2 ? _mm_adds_epu8(texel, f) : texel;
                value = _mm_blendv_epi8(rgb, alpha, alphaBytes);
            }
        }
        std::memcpy(&out, &value, 16);
    }
};

struct FilterAvx2 {
    __attribute__((target("avx2"))) static __m256i bits(const Lanes_<8>::U& v) {
        __m256i r;
        std::memcpy(&r, &v, 32);
        return r;
    }
    __attribute__((target("avx2"))) static __m256i bits(const Lanes_<8>::I& v) {
        __m256i r;
        std::memcpy(&r, &v, 32);
        return r;
    }
    __attribute__((target("avx2"))) static __m256i vertical(__m256i top, __m256i bottom, __m256i ky) {
        const __m256i n =
            _mm256_add_epi16(_mm256_slli_epi16(top, 4), _mm256_mullo_epi16(_mm256_sub_epi16(bottom, top), ky));
        return _mm256_srli_epi16(_mm256_add_epi16(n, _mm256_set1_epi16(128)), 8);
    }
    __attribute__((target("avx2"))) static void bilinearFixed(const Lanes_<8>::U& t00, const Lanes_<8>::U& t10,
                                                              const Lanes_<8>::U& t01, const Lanes_<8>::U& t11,
                                                              const Lanes_<8>::I& kx, const Lanes_<8>::I& ky,
                                                              Lanes_<8>::I& lo, Lanes_<8>::I& hi) {
        const __m256i x = bits(kx), y = bits(ky);
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(16), x), _mm256_slli_epi32(x, 8));
        const __m256i wx2 = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
        const __m256i wxLo = _mm256_unpacklo_epi32(wx2, wx2), wxHi = _mm256_unpackhi_epi32(wx2, wx2);
        const __m256i y2 = _mm256_or_si256(y, _mm256_slli_epi32(y, 16));
        const __m256i yLo = _mm256_unpacklo_epi32(y2, y2), yHi = _mm256_unpackhi_epi32(y2, y2);
        const __m256i a00 = bits(t00), a10 = bits(t10), a01 = bits(t01), a11 = bits(t11);
        const __m256i topLo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a00, a10), wxLo);
        const __m256i topHi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a00, a10), wxHi);
        const __m256i bottomLo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a01, a11), wxLo);
        const __m256i bottomHi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a01, a11), wxHi);
        const __m256i l = vertical(topLo, bottomLo, yLo), h = vertical(topHi, bottomHi, yHi);
        std::memcpy(&lo, &l, 32);
        std::memcpy(&hi, &h, 32);
    }
    // Four texel pairs of one texel row, gathered as 64-bit words, filtered
    // horizontally: pixels 0-1 in the low half, 2-3 in the high half.
    __attribute__((target("avx2"))) static __m256i tileRow4(const std::uint32_t* tile, __m128i index, __m256i wx) {
        const __m256i spread = interleavePairs8();
        const __m256i pairs = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(tile), index, 4);
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, spread), wx);
    }
    // FilterBaseline::tileBilinearFixed on eight lanes: each texel row of
    // four lanes is one 64-bit gather.
    __attribute__((target("avx2"))) static void tileBilinearFixed(const std::uint32_t* tile, const Lanes_<8>::I& i00,
                                                                  const Lanes_<8>::I& i01, const Lanes_<8>::I& same,
                                                                  const Lanes_<8>::I& kx, const Lanes_<8>::I& ky,
                                                                  Lanes_<8>::I& lo, Lanes_<8>::I& hi) {
        const __m256i x = _mm256_andnot_si256(bits(same), bits(kx)), y = bits(ky);
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(16), x), _mm256_slli_epi32(x, 8));
        const __m256i wx2 = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
        const __m256i y2 = _mm256_or_si256(y, _mm256_slli_epi32(y, 16));
        const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
        const __m256i wxA = _mm256_permutevar8x32_epi32(wx2, first), wxB = _mm256_permutevar8x32_epi32(wx2, second);
        const __m256i yA = _mm256_permutevar8x32_epi32(y2, first), yB = _mm256_permutevar8x32_epi32(y2, second);
        const __m256i a = bits(i00), b = bits(i01);
        const __m256i topA = tileRow4(tile, _mm256_castsi256_si128(a), wxA);
        const __m256i topB = tileRow4(tile, _mm256_extracti128_si256(a, 1), wxB);
        const __m256i bottomA = tileRow4(tile, _mm256_castsi256_si128(b), wxA);
        const __m256i bottomB = tileRow4(tile, _mm256_extracti128_si256(b, 1), wxB);
        // Pixels 0-3 and 4-7, put back into the halves unpackTexels uses.
        const __m256i ra = vertical(topA, bottomA, yA), rb = vertical(topB, bottomB, yB);
        const __m256i l = _mm256_permute2x128_si256(ra, rb, 0x20), h = _mm256_permute2x128_si256(ra, rb, 0x31);
        std::memcpy(&lo, &l, 32);
        std::memcpy(&hi, &h, 32);
    }
    // FilterBaseline::clampIndices and FilterBaseline::window on eight lanes.
    __attribute__((target("avx2"))) static void clampIndices(const Lanes_<8>::I& i, std::int32_t maxIndex,
                                                             Lanes_<8>::I& i0, Lanes_<8>::I& i1) {
        const __m256i m = _mm256_set1_epi32(maxIndex), v = bits(i);
        const __m256i a = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), m);
        const __m256i b = _mm256_min_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1)), m);
        std::memcpy(&i0, &a, 32);
        std::memcpy(&i1, &b, 32);
    }
    __attribute__((target("avx2"))) static bool window(const Lanes_<8>::I& ix0, const Lanes_<8>::I& ix1,
                                                       const Lanes_<8>::I& iv, const Lanes_<8>::I& uncovered,
                                                       std::int32_t right, std::int32_t& base, Lanes_<8>::I& d0,
                                                       Lanes_<8>::I& d1) {
        const __m256i a = bits(ix0), b = bits(ix1), v = bits(iv);
        const __m128i last = _mm_shuffle_epi32(_mm256_extracti128_si256(a, 1), 0xFF);
        const __m128i lowest = _mm_min_epi32(_mm256_castsi256_si128(a), last);
        base = _mm_cvtsi128_si32(lowest);
        const __m256i start = _mm256_broadcastd_epi32(lowest);
        const __m256i e0 = _mm256_sub_epi32(a, start), e1 = _mm256_sub_epi32(b, start);
        const __m256i near = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_or_si256(e0, e1), _mm256_set1_epi32(~7)),
                                                _mm256_setzero_si256());
        const __m256i row = _mm256_cmpeq_epi32(v, _mm256_broadcastd_epi32(_mm256_castsi256_si128(v)));
        const __m256i inside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(right), b), bits(uncovered));
        std::memcpy(&d0, &e0, 32);
        std::memcpy(&d1, &e1, 32);
        return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_and_si256(near, row), inside))) == 0xFF;
    }
    // row[d] for each lane, d in 0..7.
    __attribute__((target("avx2"))) static void windowTexels(const std::uint32_t* row, const Lanes_<8>::I& d,
                                                             Lanes_<8>::U& out) {
        const __m256i v =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), bits(d));
        std::memcpy(&out, &v, 32);
    }
    __attribute__((target("avx2"))) static void channelOf(const Lanes_<8>::U& t, int c, Lanes_<8>::I& out) {
        const __m256i pick = _mm256_add_epi32(
            _mm256_setr_epi32(static_cast<int>(0x8080'8000u), static_cast<int>(0x8080'8004u),
                              static_cast<int>(0x8080'8008u), static_cast<int>(0x8080'800Cu),
                              static_cast<int>(0x8080'8000u), static_cast<int>(0x8080'8004u),
                              static_cast<int>(0x8080'8008u), static_cast<int>(0x8080'800Cu)),
            _mm256_set1_epi32(c));
        const __m256i v = _mm256_shuffle_epi8(bits(t), pick);
        std::memcpy(&out, &v, 32);
    }
    __attribute__((target("avx2"))) static void packChannels(const Lanes_<8>::I& r, const Lanes_<8>::I& g,
                                                             const Lanes_<8>::I& b, const Lanes_<8>::I& a,
                                                             Lanes_<8>::I& lo, Lanes_<8>::I& hi) {
        const __m256i planes = _mm256_packus_epi16(_mm256_packs_epi32(bits(r), bits(g)),
                                                   _mm256_packs_epi32(bits(b), bits(a)));
        const __m256i texel = _mm256_shuffle_epi8(
            planes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2,
                                     6, 10, 14, 3, 7, 11, 15));
        const __m256i l = _mm256_unpacklo_epi8(texel, _mm256_setzero_si256());
        const __m256i h = _mm256_unpackhi_epi8(texel, _mm256_setzero_si256());
        std::memcpy(&lo, &l, 32);
        std::memcpy(&hi, &h, 32);
    }
    __attribute__((target("avx2"))) static void unpackTexels(const Lanes_<8>::U& t, Lanes_<8>::I& lo,
                                                             Lanes_<8>::I& hi) {
        const __m256i l = _mm256_unpacklo_epi8(bits(t), _mm256_setzero_si256());
        const __m256i h = _mm256_unpackhi_epi8(bits(t), _mm256_setzero_si256());
        std::memcpy(&lo, &l, 32);
        std::memcpy(&hi, &h, 32);
    }
    __attribute__((target("avx2"))) static void packTexels(const Lanes_<8>::I& lo, const Lanes_<8>::I& hi,
                                                           Lanes_<8>::U& out) {
        const __m256i value = _mm256_packus_epi16(bits(lo), bits(hi));
        std::memcpy(&out, &value, 32);
    }
    __attribute__((target("avx2"))) static void textureFunction(const Lanes_<8>::I& lo, const Lanes_<8>::I& hi,
                                                                const Lanes_<8>::U& fragment, int tfx, bool tcc,
                                                                Lanes_<8>::U& out) {
        const __m256i f = bits(fragment), tl = bits(lo), th = bits(hi);
        const __m256i texel = _mm256_packus_epi16(tl, th);
        const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF00'0000u));
        __m256i value;
        if (tfx == 1) {
            value = _mm256_blendv_epi8(texel, tcc ? texel : f, alphaBytes);
        } else {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i fl = _mm256_unpacklo_epi8(f, zero), fh = _mm256_unpackhi_epi8(f, zero);
            __m256i rl = _mm256_srli_epi16(_mm256_mullo_epi16(tl, fl), 7);
            __m256i rh = _mm256_srli_epi16(_mm256_mullo_epi16(th, fh), 7);
            if (tfx != 0) {
                rl = _mm256_add_epi16(rl, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(fl, 0xFF), 0xFF));
                rh = _mm256_add_epi16(rh, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(fh, 0xFF), 0xFF));
            }
            const __m256i rgb = _mm256_packus_epi16(rl, rh);
            if (tcc && tfx == 0) {
                value = rgb;
            } else {
                const __m256i alpha = !tcc ? f : tfx == 2 ? _mm256_adds_epu8(texel, f) : texel;
                value = _mm256_blendv_epi8(rgb, alpha, alphaBytes);
            }
        }
        std::memcpy(&out, &value, 32);
    }
};

// The coverage bits of an outside mask, in each instruction set.
struct MaskBaseline {
    static constexpr int kLanes = 4;
    using Filter = FilterBaseline;
    // The pixels of a group that `live` selects, blended into a 32-bit frame
    // with no alpha test and no bounds check, as shadeRow<4, false, true,
    // false> draws them. A whole group (every lane a column of the row) is
    // read in full and stored where live.
    // `paired`: the group's columns are known to pair up. Plain: p.plainBlend
    // holds.
    template <bool Plain = false>
    static void blendGroup(const PixelPipe& p, std::uint32_t rowBase, const std::uint32_t* column, unsigned live,
                           bool whole, bool paired, const Lanes_<4>::U& colours) {
        std::uint8_t* const base = p.vram + rowBase;
        if (whole && paired) {
            std::uint8_t* const at[4] = {base + column[0], nullptr, base + column[2], nullptr};
            shadeQuad32<Plain, true>(p, at, Filter::bits(colours), live);
            return;
        }
        if (whole) {
            std::uint8_t* const at[4] = {base + column[0], base + column[1], base + column[2], base + column[3]};
            shadeQuad32<Plain>(p, at, Filter::bits(colours), live);
            return;
        }
        for (unsigned rest = live; rest != 0; rest &= rest - 1) {
            const int l = __builtin_ctz(rest);
            shadePixel<4, false, true, false>(p, rowBase + column[l], colours[l]);
        }
    }
    static int bits(const Lanes_<4>::I& m) {
        __m128 v;
        std::memcpy(&v, &m, 16);
        return _mm_movemask_ps(v);
    }
    // Rounding of every lane, down (0) or towards zero (1); the result goes
    // out through a reference, so no caller returns a 256-bit vector.
    static void round(const Lanes_<4>::F& f, Lanes_<4>::F& r, std::integral_constant<int, 0>) {
        __m128 v;
        std::memcpy(&v, &f, 16);
        v = _mm_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        std::memcpy(&r, &v, 16);
    }
    static void round(const Lanes_<4>::F& f, Lanes_<4>::F& r, std::integral_constant<int, 1>) {
        __m128 v;
        std::memcpy(&v, &f, 16);
        v = _mm_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        std::memcpy(&r, &v, 16);
    }
};
struct MaskAvx2 {
    static constexpr int kLanes = 8;
    using Filter = FilterAvx2;
    template <bool Plain = false>
    __attribute__((target("avx2"))) static void blendGroup(const PixelPipe& p, std::uint32_t rowBase,
                                                           const std::uint32_t* column, unsigned live, bool whole,
                                                           bool paired, const Lanes_<8>::U& colours) {
        if (whole && paired) {
            blendPairs8<Plain>(p, p.vram + rowBase, column, Filter::bits(colours), live);
        } else if (whole) {
            blendGroup8<Plain>(p, p.vram + rowBase, column, Filter::bits(colours), live);
        } else {
            blendLanes8(p, p.vram + rowBase, column, live, Filter::bits(colours));
        }
    }
    __attribute__((target("avx2"))) static int bits(const Lanes_<8>::I& m) {
        __m256 v;
        std::memcpy(&v, &m, 32);
        return _mm256_movemask_ps(v);
    }
    __attribute__((target("avx2"))) static void round(const Lanes_<8>::F& f, Lanes_<8>::F& r,
                                                      std::integral_constant<int, 0>) {
        __m256 v;
        std::memcpy(&v, &f, 32);
        v = _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        std::memcpy(&r, &v, 32);
    }
    __attribute__((target("avx2"))) static void round(const Lanes_<8>::F& f, Lanes_<8>::F& r,
                                                      std::integral_constant<int, 1>) {
        __m256 v;
        std::memcpy(&v, &f, 32);
        v = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        std::memcpy(&r, &v, 32);
    }
};

// The first k in [0, n) where a predicate that is false, then true across
// the range holds (n when it never does), searched outwards from a hint.
template <class Pred>
std::size_t firstTrue(const Pred& pred, std::size_t n, std::size_t hint) {
    std::size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
    if (hint < n) {
        if (pred(hint)) {
            hi = hint;
            for (std::size_t step = 1; hi > 0; step *= 2) {
                const std::size_t c = hi > step ? hi - step : 0;
                if (!pred(c)) {
                    lo = c + 1;
                    break;
                }
                hi = c;
            }
        } else {
            lo = hint + 1;
            for (std::size_t step = 1; lo < n; step *= 2) {
                const std::size_t c = std::min(n - 1, lo - 1 + step);
                if (pred(c)) {
                    hi = c;
                    break;
                }
                lo = c + 1;
            }
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Which way a weight runs across a row: +1 never decreasing, -1 never
// increasing, 0 constant.
inline int direction(float slope) { return slope > 0 ? 1 : (slope < 0 ? -1 : 0); }

// Every float step of a weight is monotonic in its operand, so w0 and w1
// each run one way across a row (the x term times a constant slope, plus the
// row term, times sign and 1/area), and so does w2 = 1 - w0 - w1 when w0 and
// w1 run the same way or one is constant. The pixels where such a weight
// passes form one interval, found exactly with the scalar form of the lane
// expressions; only the groups that meet all of them are computed. A row
// whose end weights are not finite is computed whole.
struct RowScan {
    int d0 = 0, d1 = 0, d2 = 0;
    bool w2Monotonic = false;
    // Where each weight's search starts in the next row, and its boundary
    // in the last row: the start is where the boundary would be if it moved
    // as far again. Any start gives the same boundary.
    std::size_t hint[3] = {0, 0, 0};
    std::size_t last[3] = {0, 0, 0};

    // Whether w0 and w1 are finite over the whole bounding box: each is
    // monotonic in x and in y, so it lies between its values at the corners.
    bool finiteEverywhere = false;

    explicit RowScan(const TriangleSetup& t)
        : d0(direction(t.slope0 * t.sign)), d1(direction(t.slope1 * t.sign)) {
        w2Monotonic = d0 == 0 || d1 == 0 || d0 == d1;
        d2 = w2Monotonic ? -(d0 != 0 ? d0 : d1) : 0;
        const std::size_t last = static_cast<std::size_t>(t.maxX - t.minX);
        finiteEverywhere = true;
        for (const int y : {t.minY, t.maxY}) {
            const float py = static_cast<float>(y) + 0.5f;
            const float ey0 = t.dx21 * (py - t.y2);
            const float ey1 = t.dx02 * (py - t.y2);
            for (const std::size_t k : {std::size_t{0}, last}) {
                finiteEverywhere = finiteEverywhere && std::isfinite((t.ex0[k] + ey0) * t.sign * t.inv) &&
                                   std::isfinite((t.ex1[k] + ey1) * t.sign * t.inv);
            }
        }
    }

    // Narrows [from, to) of a row of n pixels with row terms ey0 and ey1;
    // false when no pixel of the row can pass.
    // (e * sign) * inv is e * (sign * inv): sign is +1 or -1, so both round
    // the same product.
    bool span(const TriangleSetup& t, std::size_t n, float ey0, float ey1, std::size_t& from, std::size_t& to) {
        const float* const ex0 = t.ex0;
        const float* const ex1 = t.ex1;
        const float scale = t.sign * t.inv;
        const auto w0At = [&](std::size_t k) { return (ex0[k] + ey0) * scale; };
        const auto w1At = [&](std::size_t k) { return (ex1[k] + ey1) * scale; };
        const auto pass0 = [&](std::size_t k) { return !(w0At(k) < -0.0001f); };
        const auto pass1 = [&](std::size_t k) { return !(w1At(k) < -0.0001f); };
        const auto pass2 = [&](std::size_t k) { return !(1.0f - w0At(k) - w1At(k) < -0.0001f); };
        const auto narrow = [&](const auto& passes, int d, std::size_t& h, std::size_t& l) {
            if (from >= to) {
                return;
            }
            if (d == 0) {
                if (!passes(0)) {
                    to = 0;
                }
                return;
            }
            std::size_t found;
            if (d > 0) {
                found = firstTrue(passes, n, h);
                from = std::max(from, found);
            } else {
                found = firstTrue([&](std::size_t k) { return !passes(k); }, n, h);
                to = std::min(to, found);
            }
            // found + (found - l), modulo 2^64: past the row when the
            // boundary moved left further than it lies from column 0.
            h = std::min(2 * found - l, n - 1);
            l = found;
        };
        if (finiteEverywhere || (std::isfinite(w0At(0)) && std::isfinite(w0At(n - 1)) &&
                                 std::isfinite(w1At(0)) && std::isfinite(w1At(n - 1)))) {
            narrow(pass0, d0, hint[0], last[0]);
            narrow(pass1, d1, hint[1], last[1]);
            if (w2Monotonic) {
                narrow(pass2, d2, hint[2], last[2]);
            }
            if (from >= to) {
                return false;
            }
        }
        return true;
    }
};

// Eight unblended 32-bit pixels of a row at base + column[0..7], whose
// columns are four neighbouring pairs, each pair stored as one 64-bit word:
// the lanes set in `live` take colours[0..7] | fbaBit, the others the words
// just read from them (all eight are columns of the row, so reading them
// first changes nothing).
// (c0: the colours of lanes 0-3, c1 those of lanes 4-7.)
VANTORRA_PIXEL_INLINE void storePairs8(std::uint8_t* base, const std::uint32_t* column, __m128i c0, __m128i c1,
                                       unsigned live, std::uint32_t fbaBit) {
    double* const at[4] = {reinterpret_cast<double*>(base + column[0]), reinterpret_cast<double*>(base + column[2]),
                           reinterpret_cast<double*>(base + column[4]), reinterpret_cast<double*>(base + column[6])};
    const __m128i fba = _mm_set1_epi32(static_cast<int>(fbaBit));
    __m128i v0 = _mm_or_si128(c0, fba);
    __m128i v1 = _mm_or_si128(c1, fba);
    if (live != 0xFF) {
        const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
        const auto keep = [&](unsigned lanes) {
            return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(lanes)), bit), bit);
        };
        const auto stored = [](double* lo, double* hi) { return _mm_castpd_si128(_mm_loadh_pd(_mm_load_sd(lo), hi)); };
        v0 = _mm_blendv_epi8(stored(at[0], at[1]), v0, keep(live & 0xF));
        v1 = _mm_blendv_epi8(stored(at[2], at[3]), v1, keep(live >> 4));
    }
    _mm_store_sd(at[0], _mm_castsi128_pd(v0));
    _mm_storeh_pd(at[1], _mm_castsi128_pd(v0));
    _mm_store_sd(at[2], _mm_castsi128_pd(v1));
    _mm_storeh_pd(at[3], _mm_castsi128_pd(v1));
}

// Rows of an untextured triangle, specialised like the sprite rows. Each
// row's weights, coverage and Gouraud colour are computed eight pixels per
// step; each lane takes the same float operations in the same order as the
// per-pixel expressions (w0 = (ex0 + ey0) * sign * inv, w2 = 1 - w0 - w1, the
// colour w0 * c0 + w1 * c1 + w2 * c2 truncated), so every value is the same
// float. A NaN weight compares false and is inside, as in the scalar test.
// Weights inside are at most 1.0002, so the truncation cannot overflow, and
// the clamp to 0..255 is the saturating pack of the scalar path. The covered
// pixels then go through the pixel pipeline from left to right.
template <std::uint32_t Bytes, bool Ate, bool Abe, bool Checked, bool Iip, class Mask>
inline void triangleRowsBody(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    constexpr std::size_t kLanes = Mask::kLanes;
    const F sign = t.sign - F{}, inv = t.inv - F{};
    const F eps = -0.0001f - F{};
    const F c00 = t.c[0][0] - F{}, c01 = t.c[0][1] - F{}, c02 = t.c[0][2] - F{}, c03 = t.c[0][3] - F{};
    const F c10 = t.c[1][0] - F{}, c11 = t.c[1][1] - F{}, c12 = t.c[1][2] - F{}, c13 = t.c[1][3] - F{};
    const F c20 = t.c[2][0] - F{}, c21 = t.c[2][1] - F{}, c22 = t.c[2][2] - F{}, c23 = t.c[2][3] - F{};
    const U flat = t.flat - U{};
    const std::size_t n = static_cast<std::size_t>(t.maxX - t.minX + 1);
    const std::uint32_t* column = rows.column.data();
    // Unblended 32-bit rows with no alpha test, bounds check or frame mask
    // store their pixels as they go, a whole group of eight at a time where
    // its columns pair up (AVX2), and otherwise after the row's coverage.
    constexpr bool kPlainStores = Bytes == 4 && !Ate && !Abe && !Checked;
    const bool plainStores = kPlainStores && p.fbmsk == 0;
    const bool direct = kLanes == kSpanLanes && plainStores && t.pairedGroups;
    const std::uint32_t fbaBit = p.fba ? 0x8000'0000u : 0u;
    // Rows of at most two groups take both: finding their span would cost
    // more than the coverage of the groups it could leave out.
    const bool narrowed = n > 2 * kSpanLanes;
    RowScan scan(t);
    for (int y = t.minY; y <= t.maxY; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float ey0 = t.dx21 * (py - t.y2);
        const float ey1 = t.dx02 * (py - t.y2);
        std::size_t from = 0, to = n;
        if (narrowed && !scan.span(t, n, ey0, ey1, from, to)) {
            continue;
        }
        const std::size_t first = from / kSpanLanes * kSpanLanes;
        const F e0 = ey0 - F{};
        const F e1 = ey1 - F{};
        const std::uint32_t rowBase = rows.rowBase(p, y);
        std::uint8_t* const base = p.vram + rowBase;
        std::size_t stored = first;  // the groups before it are in the frame
        for (std::size_t k = first; k < to; k += kLanes) {
            F a, b;
            std::memcpy(&a, t.ex0 + k, sizeof a);
            std::memcpy(&b, t.ex1 + k, sizeof b);
            const F w0 = (a + e0) * sign * inv;
            const F w1 = (b + e1) * sign * inv;
            const F w2 = 1.0f - w0 - w1;
            const I outside = (w0 < eps) | (w1 < eps) | (w2 < eps);
            const int bits = ~Mask::bits(outside) & ((1 << kLanes) - 1);
            std::uint8_t& group = t.covered[k / kSpanLanes];
            group = static_cast<std::uint8_t>(kLanes == kSpanLanes || k % kSpanLanes == 0
                                                  ? bits
                                                  : group | bits << (k % kSpanLanes));
            const bool storeNow = direct && k + kLanes <= n;
            if (storeNow) {
                stored = k + kLanes;
            }
            if (bits == 0) {
                continue;  // its colours are never read
            }
            U colour = flat;
            if constexpr (Iip) {
                const F fr = w0 * c00 + w1 * c10 + w2 * c20;
                I r = __builtin_convertvector(fr, I);
                const F fg = w0 * c01 + w1 * c11 + w2 * c21;
                I g = __builtin_convertvector(fg, I);
                const F fbl = w0 * c02 + w1 * c12 + w2 * c22;
                I bl = __builtin_convertvector(fbl, I);
                const F fal = w0 * c03 + w1 * c13 + w2 * c23;
                I al = __builtin_convertvector(fal, I);
                r = r < 0 ? 0 : (r > 255 ? 255 : r);
                g = g < 0 ? 0 : (g > 255 ? 255 : g);
                bl = bl < 0 ? 0 : (bl > 255 ? 255 : bl);
                al = al < 0 ? 0 : (al > 255 ? 255 : al);
                colour = reinterpret_cast<U&>(r) | reinterpret_cast<U&>(g) << 8 | reinterpret_cast<U&>(bl) << 16 |
                         reinterpret_cast<U&>(al) << 24;
            }
            if constexpr (kLanes == kSpanLanes) {
                if (storeNow) {
                    __m128i halves[2];
                    static_assert(sizeof halves == sizeof colour);
                    std::memcpy(halves, &colour, sizeof halves);
                    storePairs8(base, column + k, halves[0], halves[1], static_cast<unsigned>(bits), fbaBit);
                    continue;
                }
            }
            std::memcpy(t.colours + k, &colour, sizeof colour);
        }
        const auto inside = [&](std::size_t k) { return (t.covered[k / kSpanLanes] >> (k % kSpanLanes) & 1) != 0; };
        if constexpr (kPlainStores) {
            if (plainStores) {
                for (std::size_t g = stored; g < to; g += kSpanLanes) {
                    const std::uint32_t bits = t.covered[g / kSpanLanes];
                    if (bits == 0) {
                        continue;
                    }
                    if (t.pairedGroups && g + kSpanLanes <= n) {
                        const auto* const c = reinterpret_cast<const __m128i*>(t.colours + g);
                        storePairs8(base, column + g, _mm_loadu_si128(c), _mm_loadu_si128(c + 1), bits, fbaBit);
                    } else if (bits == 0xFF && g + kSpanLanes <= n) {
                        for (std::size_t k = g; k < g + kSpanLanes; ++k) {
                            store32(base + column[k], t.colours[k] | fbaBit);
                        }
                    } else {
                        // The covered pixels of a partial group, lowest first.
                        for (std::uint32_t rest = bits; rest != 0; rest &= rest - 1) {
                            const std::size_t k = g + static_cast<std::size_t>(__builtin_ctz(rest));
                            if (k < n) {
                                store32(base + column[k], t.colours[k] | fbaBit);
                            }
                        }
                    }
                }
                continue;
            }
        }
        std::size_t k = first;
        while (k < to) {
            while (k < to && !inside(k)) {
                ++k;
            }
            const std::size_t run = k;
            while (k < to && inside(k)) {
                ++k;
            }
            if (k > run) {
                shadeRow<Bytes, Ate, Abe, Checked>(p, rowBase, column + run, k - run, t.colours + run, 0);
            }
        }
    }
}

template <std::uint32_t Bytes, bool Ate, bool Abe, bool Checked, bool Iip>
__attribute__((flatten)) void triangleRows(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t) {
    triangleRowsBody<Bytes, Ate, Abe, Checked, Iip, MaskBaseline>(p, rows, t);
}

template <std::uint32_t Bytes, bool Ate, bool Abe, bool Checked, bool Iip>
__attribute__((target("avx2"), flatten)) void triangleRowsAvx2(const PixelPipe& p, const FrameRows& rows,
                                                      const TriangleSetup& t) {
    triangleRowsBody<Bytes, Ate, Abe, Checked, Iip, MaskAvx2>(p, rows, t);
}

// Per-thread row buffers of the triangle path.
struct TriangleScratch {
    FrameRows rows;
    std::vector<float> ex0, ex1;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> covered;
    std::vector<std::uint8_t> inside;
    // n, a multiple of kSpanLanes, pixels and one more group of padding
    // (the edge terms two, for their padding's fixed-size clear).
    void reserve(std::size_t n) {
        if (ex0.size() < n + 2 * kSpanLanes) {
            ex0.resize(n + 2 * kSpanLanes);
            ex1.resize(n + 2 * kSpanLanes);
            colours.resize(n + kSpanLanes);
            covered.resize(n / kSpanLanes + 1);
            inside.resize(n + kSpanLanes);
        }
    }
};

using TriangleKernel = void (*)(const PixelPipe&, const FrameRows&, const TriangleSetup&);

template <std::uint32_t Bytes, bool Iip>
TriangleKernel pickTriangleKernelAvx2(bool ate, bool abe, bool checked) {
    const int key = (ate ? 4 : 0) | (abe ? 2 : 0) | (checked ? 1 : 0);
    switch (key) {
        case 0: return triangleRowsAvx2<Bytes, false, false, false, Iip>;
        case 1: return triangleRowsAvx2<Bytes, false, false, true, Iip>;
        case 2: return triangleRowsAvx2<Bytes, false, true, false, Iip>;
        case 3: return triangleRowsAvx2<Bytes, false, true, true, Iip>;
        case 4: return triangleRowsAvx2<Bytes, true, false, false, Iip>;
        case 5: return triangleRowsAvx2<Bytes, true, false, true, Iip>;
        case 6: return triangleRowsAvx2<Bytes, true, true, false, Iip>;
        default: return triangleRowsAvx2<Bytes, true, true, true, Iip>;
    }
}

template <std::uint32_t Bytes, bool Iip>
TriangleKernel pickTriangleKernelFor(bool ate, bool abe, bool checked) {
    if (GSRaster::activeSimd() >= GSRaster::Simd::Avx2) {
        return pickTriangleKernelAvx2<Bytes, Iip>(ate, abe, checked);
    }
    const int key = (ate ? 4 : 0) | (abe ? 2 : 0) | (checked ? 1 : 0);
    switch (key) {
        case 0: return triangleRows<Bytes, false, false, false, Iip>;
        case 1: return triangleRows<Bytes, false, false, true, Iip>;
        case 2: return triangleRows<Bytes, false, true, false, Iip>;
        case 3: return triangleRows<Bytes, false, true, true, Iip>;
        case 4: return triangleRows<Bytes, true, false, false, Iip>;
        case 5: return triangleRows<Bytes, true, false, true, Iip>;
        case 6: return triangleRows<Bytes, true, true, false, Iip>;
        default: return triangleRows<Bytes, true, true, true, Iip>;
    }
}

TriangleKernel pickTriangleKernel(const PixelPipe& p, bool iip, bool checked) {
    if (p.bytes == 4) {
        return iip ? pickTriangleKernelFor<4, true>(p.ate, p.abe, checked)
                   : pickTriangleKernelFor<4, false>(p.ate, p.abe, checked);
    }
    return iip ? pickTriangleKernelFor<2, true>(p.ate, p.abe, checked)
               : pickTriangleKernelFor<2, false>(p.ate, p.abe, checked);
}

// ---------------------------------------------------------------------------
// Textured triangles.

// A texture's texel addresses split by row and column, as the sprite rows
// split them: for PSMT8 and PSMT4 a part per 16-row band and one per 16- or
// 32-texel column of blocks, plus the in-block table; for PSMCT32/24 a part
// per row and one per column. They depend only on the texture's format,
// base, width and size, so they are kept from one primitive to the next.
struct TexelTables {
    std::uint8_t psm = 0xFF;
    std::uint32_t tbp0 = 0, tbw = 0;
    int tws = 0, ths = 0;
    std::vector<std::uint32_t> row, col;

    void build(const TextureUnit& tu) {
        if (psm == tu.tex0.psm && tbp0 == tu.tex0.tbp0 && tbw == tu.tex0.tbw && tws == tu.tws && ths == tu.ths) {
            return;
        }
        psm = tu.tex0.psm;
        tbp0 = tu.tex0.tbp0;
        tbw = tu.tex0.tbw;
        tws = tu.tws;
        ths = tu.ths;
        const std::uint32_t w = static_cast<std::uint32_t>(tws), h = static_cast<std::uint32_t>(ths);
        if (psm == GSPsm::PSMT8) {
            row.resize(h / 16 + 1);
            col.resize(w / 16 + 1);
            for (std::uint32_t i = 0; i < row.size(); ++i) {
                row[i] = GSPSMT8::addrPSMT8(tbp0, tbw, 0, i * 16);
            }
            for (std::uint32_t i = 0; i < col.size(); ++i) {
                col[i] = GSPSMT8::addrPSMT8(0, tbw, i * 16, 0);
            }
        } else if (psm == GSPsm::PSMT4) {
            row.resize(h / 16 + 1);
            col.resize(w / 32 + 1);
            for (std::uint32_t i = 0; i < row.size(); ++i) {
                row[i] = GSPSMT4::addrPSMT4(tbp0, tu.width, 0, i * 16);
            }
            for (std::uint32_t i = 0; i < col.size(); ++i) {
                col[i] = GSPSMT4::addrPSMT4(0, tu.width, i * 32, 0);
            }
        } else {
            row.resize(h);
            col.resize(w);
            const std::uint32_t origin = GSPSMCT32::addrPSMCT32(0, tu.width, 0, 0);
            for (std::uint32_t i = 0; i < h; ++i) {
                row[i] = GSPSMCT32::addrPSMCT32(tbp0, tu.width, 0, i) - origin;
            }
            for (std::uint32_t i = 0; i < w; ++i) {
                col[i] = GSPSMCT32::addrPSMCT32(0, tu.width, i, 0);
            }
        }
    }
};

// The texel at clamped (x, y), as TextureUnit::fetch reads it: T8 is 1 for
// PSMT8 and 2 for PSMT4 through the decoded palette, 0 for PSMCT32/24.
template <int T8>
VANTORRA_PIXEL_INLINE std::uint32_t tableTexel(const TextureUnit& tu, const TexelTables& tb, std::uint32_t x,
                                               std::uint32_t y) {
    if constexpr (T8 == 1) {
        const std::uint32_t address = tb.row[y >> 4] + tb.col[x >> 4] + GSPSMT8::columnTable8[y & 15][x & 15];
        return address < tu.size ? tu.palette[tu.vram[address]] : kFallbackColour;
    } else if constexpr (T8 == 2) {
        const std::uint32_t nibble = tb.row[y >> 4] + tb.col[x >> 5] + GSPSMT4::columnTable4[y & 15][x & 31];
        return tu.palette[GSPixel::readNibble(tu.vram, tu.size, nibble)];
    } else {
        const std::uint32_t address = tb.row[y] + tb.col[x];
        const std::uint32_t c = fitsIn(tu.size, address, 4) ? load32(tu.vram + address) : kFallbackColour;
        return tu.tex0.psm == GSPsm::PSMCT24 ? applyTexa(tu.texa, GSPsm::PSMCT24, c) : c;
    }
}

// The in-block tables of PSMT8 and PSMT4 as 32-bit entries, for gathers.
struct InBlockTables {
    alignas(32) std::int32_t t8[256];
    alignas(32) std::int32_t t4[512];
    InBlockTables() {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                t8[y * 16 + x] = GSPSMT8::columnTable8[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            }
            for (int x = 0; x < 32; ++x) {
                t4[y * 32 + x] = GSPSMT4::columnTable4[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            }
        }
    }
};
const InBlockTables kInBlock;

// tableTexel for eight lanes with AVX2 gathers. A byte read takes the 32-bit
// word at its address, so lanes within three bytes of the end of local
// memory are read one at a time instead.
template <int T8>
__attribute__((target("avx2"))) inline void gatherTexels8(const TextureUnit& tu, const TexelTables& tb,
                                                          const std::int32_t* xs, const std::int32_t* ys,
                                                          std::uint32_t* out) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(ys));
    const int* rows = reinterpret_cast<const int*>(tb.row.data());
    const int* cols = reinterpret_cast<const int*>(tb.col.data());
    __m256i address;
    if constexpr (T8 == 1) {
        address = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_i32gather_epi32(rows, _mm256_srli_epi32(y, 4), 4),
                             _mm256_i32gather_epi32(cols, _mm256_srli_epi32(x, 4), 4)),
            _mm256_i32gather_epi32(kInBlock.t8,
                                   _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(y, _mm256_set1_epi32(15)), 4),
                                                   _mm256_and_si256(x, _mm256_set1_epi32(15))),
                                   4));
    } else if constexpr (T8 == 2) {
        address = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_i32gather_epi32(rows, _mm256_srli_epi32(y, 4), 4),
                             _mm256_i32gather_epi32(cols, _mm256_srli_epi32(x, 5), 4)),
            _mm256_i32gather_epi32(kInBlock.t4,
                                   _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(y, _mm256_set1_epi32(15)), 5),
                                                   _mm256_and_si256(x, _mm256_set1_epi32(31))),
                                   4));
    } else {
        address = _mm256_add_epi32(_mm256_i32gather_epi32(rows, y, 4), _mm256_i32gather_epi32(cols, x, 4));
    }
    const __m256i byteAddress = T8 == 2 ? _mm256_srli_epi32(address, 1) : address;
    // Lanes whose word lies inside local memory: byteAddress <= size - 4.
    const std::uint32_t last = tu.size >= 4 ? tu.size - 4 : 0;
    const __m256i whole =
        tu.size >= 4 ? _mm256_cmpeq_epi32(_mm256_min_epu32(byteAddress, _mm256_set1_epi32(static_cast<int>(last))),
                                          byteAddress)
                     : _mm256_setzero_si256();
    const int* vram = reinterpret_cast<const int*>(tu.vram);
    const __m256i fallback = _mm256_set1_epi32(static_cast<int>(kFallbackColour));
    if constexpr (T8 == 0) {
        __m256i c = _mm256_mask_i32gather_epi32(fallback, vram, byteAddress, whole, 1);
        if (tu.tex0.psm == GSPsm::PSMCT24) {
            const __m256i rgb = _mm256_and_si256(c, _mm256_set1_epi32(0x00FF'FFFF));
            __m256i alpha = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(tu.texa.ta0) << 24));
            if (tu.texa.aem) {
                alpha = _mm256_andnot_si256(_mm256_cmpeq_epi32(rgb, _mm256_setzero_si256()), alpha);
            }
            c = _mm256_or_si256(rgb, alpha);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c);
    } else {
        const __m256i word = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), vram, byteAddress, whole, 1);
        __m256i index = _mm256_and_si256(word, _mm256_set1_epi32(0xFF));
        if constexpr (T8 == 2) {
            const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(address, _mm256_set1_epi32(1)), 2);
            index = _mm256_and_si256(_mm256_srlv_epi32(index, shift), _mm256_set1_epi32(0xF));
        }
        __m256i c = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tu.palette), index, 4);
        if constexpr (T8 == 1) {
            c = _mm256_blendv_epi8(fallback, c, whole);  // outside local memory (or near its end, redone below)
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c);
    }
    const int wholeBits = _mm256_movemask_ps(_mm256_castsi256_ps(whole));
    if (wholeBits != 0xFF) {
        for (int l = 0; l < 8; ++l) {
            if ((wholeBits >> l & 1) == 0) {
                out[l] = tableTexel<T8>(tu, tb, static_cast<std::uint32_t>(xs[l]), static_cast<std::uint32_t>(ys[l]));
            }
        }
    }
}

// What a textured triangle needs beyond TriangleSetup.
struct TexturedSetup {
    const TextureUnit* tu = nullptr;
    const TexelTables* tables = nullptr;
    bool fst = false, iip = false, tcc = false;
    int tfx = 0;
    float u[3] = {}, v[3] = {}, s[3] = {}, t[3] = {}, q[3] = {};
    // The texels of a box [x0, x0 + w) x [y0, y0 + h) that the triangle is
    // expected to read, decoded row by row; null when not worth it. A group
    // of pixels reading outside it fetches its texels directly.
    std::uint8_t* inside = nullptr;  // a coverage byte per pixel of a row, padded like TriangleSetup::ex0
    // Blended into a 32-bit frame with no alpha test and no bounds check:
    // each group is shaded as soon as its colours are known (Mask::blendGroup).
    bool blendGroups = false;
    // Every even frame column's pixel and the next one are neighbouring words.
    bool pairedColumns = false;
    const std::uint32_t* tile = nullptr;
    int tileX = 0, tileY = 0, tileW = 0, tileH = 0;
};

// Where a texel row of a PSMT8 or PSMT4 block lies in the block: the row's
// 16 (PSMT8) or 32 (PSMT4) texels are all in one of the block's four 64-byte
// columns, and a PSMT4 row's are all low or all high nibbles, so the row's
// index bytes are picked out of the column's four 16-byte parts with byte
// shuffles.
struct BlockRowShuffles {
    bool oneColumn = true;  // the layout is as described (checked below)
    std::uint8_t column8[16] = {}, column4[16] = {};  // per row: its column's first byte in the block
    std::uint8_t shift4[16] = {};                     // per row: 4 where its nibbles are the high ones, else 0
    // Per row, column part and texel: the texel's byte within the part, or
    // 0x80 (a zero shuffled in) where it lies in another part. PSMT4 rows
    // are split into their texels 0-15 and 16-31.
    alignas(16) std::uint8_t t8[16][4][16] = {};
    alignas(16) std::uint8_t t4[16][2][4][16] = {};
};

constexpr BlockRowShuffles makeBlockRowShuffles() {
    BlockRowShuffles s;
    for (std::size_t r = 0; r < 16; ++r) {
        s.column8[r] = static_cast<std::uint8_t>(GSPSMT8::columnTable8[r][0] & ~63u);
        for (std::size_t x = 0; x < 16; ++x) {
            const unsigned b = GSPSMT8::columnTable8[r][x];
            s.oneColumn = s.oneColumn && (b & ~63u) == s.column8[r];
            for (unsigned part = 0; part < 4; ++part) {
                s.t8[r][part][x] = static_cast<std::uint8_t>((b >> 4 & 3) == part ? b & 15 : 0x80);
            }
        }
        const unsigned first = GSPSMT4::columnTable4[r][0];
        s.column4[r] = static_cast<std::uint8_t>(first / 2 & ~63u);
        s.shift4[r] = static_cast<std::uint8_t>(first % 2 * 4);
        for (std::size_t x = 0; x < 32; ++x) {
            const unsigned n = GSPSMT4::columnTable4[r][x], b = n / 2;
            s.oneColumn = s.oneColumn && (b & ~63u) == s.column4[r] && n % 2 * 4 == s.shift4[r];
            for (unsigned part = 0; part < 4; ++part) {
                s.t4[r][x / 16][part][x % 16] = static_cast<std::uint8_t>((b >> 4 & 3) == part ? b & 15 : 0x80);
            }
        }
    }
    return s;
}

constexpr BlockRowShuffles kBlockRowShuffles = makeBlockRowShuffles();
static_assert(kBlockRowShuffles.oneColumn);

// A 64-byte column of a block, in its four 16-byte parts.
struct ColumnParts {
    __m128i p0, p1, p2, p3;
};

VANTORRA_PIXEL_INLINE ColumnParts loadColumn(const std::uint8_t* column) {
    const auto* c = reinterpret_cast<const __m128i*>(column);
    return {_mm_loadu_si128(c), _mm_loadu_si128(c + 1), _mm_loadu_si128(c + 2), _mm_loadu_si128(c + 3)};
}

// The 16 index bytes that a row's shuffles pick out of a column.
VANTORRA_PIXEL_INLINE __m128i columnBytes(const ColumnParts& c, const std::uint8_t (&shuffle)[4][16]) {
    const auto* m = reinterpret_cast<const __m128i*>(shuffle);
    const __m128i b01 = _mm_or_si128(_mm_shuffle_epi8(c.p0, m[0]), _mm_shuffle_epi8(c.p1, m[1]));
    const __m128i b23 = _mm_or_si128(_mm_shuffle_epi8(c.p2, m[2]), _mm_shuffle_epi8(c.p3, m[3]));
    return _mm_or_si128(b01, b23);
}

// The palette indices of texel row ty of a PSMT8 (T8 == 1) or PSMT4 box
// whose blocks all lie inside local memory, block after block from the
// first block's first column: blockPart holds the blocks' column parts and
// index room for 16 (PSMT8) or 32 (PSMT4) bytes a block.
template <int T8>
VANTORRA_PIXEL_INLINE void blockRowIndices(const TextureUnit& tu, std::uint32_t rowPart, std::uint32_t ty,
                                           const std::uint32_t* blockPart, int blocks, std::uint8_t* index) {
    const std::size_t r = ty & 15;
    if constexpr (T8 == 1) {
        const std::uint8_t* const base = tu.vram + kBlockRowShuffles.column8[r];
        const auto& shuffle = kBlockRowShuffles.t8[r];
        for (int b = 0; b < blocks; ++b) {
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 16 * b),
                            columnBytes(loadColumn(base + (rowPart + blockPart[b])), shuffle));
        }
    } else {
        // The blocks' first nibbles are even (a block is 512 nibbles).
        const std::uint8_t* const base = tu.vram + kBlockRowShuffles.column4[r];
        const auto& shuffle = kBlockRowShuffles.t4[r];
        const __m128i shift = _mm_cvtsi32_si128(kBlockRowShuffles.shift4[r]);
        const __m128i nibble = _mm_set1_epi8(0x0F);
        for (int b = 0; b < blocks; ++b) {
            const ColumnParts c = loadColumn(base + (rowPart + blockPart[b]) / 2);
            const __m128i lo = columnBytes(c, shuffle[0]), hi = columnBytes(c, shuffle[1]);
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 32 * b),
                            _mm_and_si128(_mm_srl_epi16(lo, shift), nibble));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 32 * b + 16),
                            _mm_and_si128(_mm_srl_epi16(hi, shift), nibble));
        }
    }
}

// The palette lookups of a row of w texels: out[x] = palette[index[x]].
// They are stored in groups of four, the last group's colours past the row
// too: those land in the next row, decoded after it, or in the tile's
// padding past its last row. The index bytes past the row are read for
// them (the caller's buffer holds them). (A gather of eight texels at AVX2
// measured slower than these loads.)
inline void paletteRow(const std::uint32_t* palette, const std::uint8_t* index, int w, std::uint32_t* out) {
    for (int x = 0; x < w; x += 4) {
        __m128i c = _mm_cvtsi32_si128(static_cast<int>(palette[index[x]]));
        c = _mm_insert_epi32(c, static_cast<int>(palette[index[x + 1]]), 1);
        c = _mm_insert_epi32(c, static_cast<int>(palette[index[x + 2]]), 2);
        c = _mm_insert_epi32(c, static_cast<int>(palette[index[x + 3]]), 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), c);
    }
}

// A PSMT4 palette's 16 colours split into their bytes: byte k of colour i
// is byte i of bytes[k], so a byte shuffle by the indices looks it up.
inline void splitPalette4(const std::uint32_t* palette, __m128i (&bytes)[4]) {
    const __m128i byChannel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i q[4];  // the channel bytes of colours 4i to 4i + 3, a 32-bit word a channel
    for (int i = 0; i < 4; ++i) {
        q[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(palette + 4 * i)), byChannel);
    }
    const __m128i q01lo = _mm_unpacklo_epi32(q[0], q[1]), q23lo = _mm_unpacklo_epi32(q[2], q[3]);
    const __m128i q01hi = _mm_unpackhi_epi32(q[0], q[1]), q23hi = _mm_unpackhi_epi32(q[2], q[3]);
    bytes[0] = _mm_unpacklo_epi64(q01lo, q23lo);
    bytes[1] = _mm_unpackhi_epi64(q01lo, q23lo);
    bytes[2] = _mm_unpacklo_epi64(q01hi, q23hi);
    bytes[3] = _mm_unpackhi_epi64(q01hi, q23hi);
}

// paletteRow for PSMT4 indices through the split palette, 16 texels at a
// time; of the last 16, the groups of four that start inside the row are
// stored.
inline void paletteRow4(const __m128i (&bytes)[4], const std::uint8_t* index, int w, std::uint32_t* out) {
    for (int x = 0; x < w; x += 16) {
        const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + x));
        const __m128i c0 = _mm_shuffle_epi8(bytes[0], i), c1 = _mm_shuffle_epi8(bytes[1], i);
        const __m128i c2 = _mm_shuffle_epi8(bytes[2], i), c3 = _mm_shuffle_epi8(bytes[3], i);
        const __m128i lo01 = _mm_unpacklo_epi8(c0, c1), lo23 = _mm_unpacklo_epi8(c2, c3);
        auto* const o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(lo01, lo23));
        if (x + 4 < w) {
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo01, lo23));
        }
        if (x + 8 < w) {
            const __m128i hi01 = _mm_unpackhi_epi8(c0, c1), hi23 = _mm_unpackhi_epi8(c2, c3);
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi01, hi23));
            if (x + 12 < w) {
                _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi01, hi23));
            }
        }
    }
}

// Decodes the texels of a box of the texture into a row-major tile. For
// PSMT8 and PSMT4 a texel row whose blocks all lie inside local memory
// (its greatest address does) is read a block row at a time, its index
// bytes shuffled out of the blocks' columns and then looked up in the
// palette; the other rows are read with a check per texel. The lookups
// store up to 3 texels past the box's last one, into the tile's padding.
template <int T8>
void decodeTile(const TextureUnit& tu, const TexelTables& tb, int x0, int y0, int w, int h, std::uint32_t* tile) {
    static_assert(kSpanLanes >= 3, "the tile's padding takes the last row's lookups past its end");
    if constexpr (T8 == 0) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                tile[y * w + x] =
                    tableTexel<T8>(tu, tb, static_cast<std::uint32_t>(x0 + x), static_cast<std::uint32_t>(y0 + y));
            }
        }
    } else {
        constexpr int kLowBits = T8 == 1 ? 4 : 5;
        constexpr std::uint32_t kLowMask = (1u << kLowBits) - 1;
        // The greatest in-block offset, in bytes (PSMT8) or nibbles (PSMT4).
        constexpr std::uint64_t kInBlockMax = T8 == 1 ? 255 : 511;
        const std::uint64_t limit = T8 == 1 ? tu.size : 2ull * tu.size;
        // A box is at most 1024 texels wide: 65 blocks of 16 or 33 of 32.
        std::uint32_t blockPart[1024 / 16 + 1];
        alignas(16) std::uint8_t index[1024 + 64];
        const int firstBlock = x0 >> kLowBits;
        const int blocks = ((x0 + w - 1) >> kLowBits) - firstBlock + 1;
        std::uint32_t columnMax = 0;
        for (int b = 0; b < blocks; ++b) {
            blockPart[b] = tb.col[static_cast<std::size_t>(firstBlock + b)];
            columnMax = std::max(columnMax, blockPart[b]);
        }
        // The rows' lookups read up to 15 index bytes past the box's last
        // texel; those past the last block are zeros.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index + blocks * (1 << kLowBits)), _mm_setzero_si128());
        const std::uint8_t* const first = index + (x0 & static_cast<int>(kLowMask));
        __m128i split[4];
        if constexpr (T8 == 2) {
            splitPalette4(tu.palette, split);
        }
        for (int y = 0; y < h; ++y) {
            const std::uint32_t ty = static_cast<std::uint32_t>(y0 + y);
            const std::uint32_t rowPart = tb.row[ty >> 4];
            std::uint32_t* const out = tile + y * w;
            if (std::uint64_t{rowPart} + columnMax + kInBlockMax < limit) {
                blockRowIndices<T8>(tu, rowPart, ty, blockPart, blocks, index);
                if constexpr (T8 == 1) {
                    paletteRow(tu.palette, first, w, out);
                } else {
                    paletteRow4(split, first, w, out);
                }
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const std::uint32_t tx = static_cast<std::uint32_t>(x0 + x);
                if constexpr (T8 == 1) {
                    const std::uint32_t address =
                        rowPart + tb.col[tx >> kLowBits] + GSPSMT8::columnTable8[ty & 15][tx & kLowMask];
                    out[x] = address < tu.size ? tu.palette[tu.vram[address]] : kFallbackColour;
                } else {
                    const std::uint32_t nibble =
                        rowPart + tb.col[tx >> kLowBits] + GSPSMT4::columnTable4[ty & 15][tx & kLowMask];
                    out[x] = tu.palette[GSPixel::readNibble(tu.vram, tu.size, nibble)];
                }
            }
        }
    }
}

// The last decoded tile, kept from one triangle to the next (the two
// triangles of a strip's cell read the same box). A tile is a function of the
// texture's registers, the decoded palette (or TEXA for PSMCT24) and the bytes
// of the blocks its texels lie in; a copy of those blocks is kept with it, and
// a box inside the kept one is served from it while all of them are
// unchanged. Tiles whose blocks reach past local memory are not kept.
struct KeptTile {
    static constexpr std::size_t kMaxBlocks = 64;
    bool valid = false;
    int t8 = 0;
    GSTex0Reg tex0;
    GSTexaReg texa;
    int tws = 0, ths = 0;
    std::uint32_t size = 0;
    std::uint32_t palette[256] = {};
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint32_t> tile;
    std::vector<std::uint32_t> blocks;  // byte addresses of 256-byte blocks
    std::vector<std::uint8_t> bytes;    // their contents, block after block

    // The blocks the texels of a box lie in; false when there are too many
    // or one reaches past local memory.
    static bool blocksOf(const TextureUnit& tu, const TexelTables& tb, int t8, int x0, int y0, int w, int h,
                         std::vector<std::uint32_t>& out) {
        out.clear();
        const int shiftX = t8 == 1 ? 4 : t8 == 2 ? 5 : 3, shiftY = t8 == 0 ? 3 : 4;
        for (int by = y0 >> shiftY; by <= (y0 + h - 1) >> shiftY; ++by) {
            for (int bx = x0 >> shiftX; bx <= (x0 + w - 1) >> shiftX; ++bx) {
                // The block's first address (bytes, or nibbles for PSMT4);
                // the texel addresses add at most its size minus one to it,
                // with no 32-bit wrap when the sum stays below 2^32.
                const std::uint64_t first =
                    t8 == 0 ? std::uint64_t{tb.row[static_cast<std::size_t>(by) << 3]} +
                                  tb.col[static_cast<std::size_t>(bx) << 3]
                            : std::uint64_t{tb.row[static_cast<std::size_t>(by)]} + tb.col[static_cast<std::size_t>(bx)];
                const std::uint64_t last = first + (t8 == 2 ? 511 : 255);
                const std::uint64_t base = t8 == 2 ? first / 2 : first;
                if (last > 0xFFFF'FFFFu || base + 256 > tu.size || out.size() == kMaxBlocks) {
                    return false;
                }
                out.push_back(static_cast<std::uint32_t>(base));
            }
        }
        return true;
    }

    bool serves(const TextureUnit& tu, int kind, int bx0, int by0, int bw, int bh) const {
        if (!valid || kind != t8 || size != tu.size || bx0 < x0 || by0 < y0 || bx0 + bw > x0 + w || by0 + bh > y0 + h ||
            tws != tu.tws || ths != tu.ths || tex0.psm != tu.tex0.psm || tex0.tbp0 != tu.tex0.tbp0 ||
            tex0.tbw != tu.tex0.tbw) {
            return false;
        }
        if (kind == 0 && tu.tex0.psm == GSPsm::PSMCT24 &&
            (texa.ta0 != tu.texa.ta0 || texa.aem != tu.texa.aem)) {
            return false;
        }
        if (kind != 0 && std::memcmp(palette, tu.palette, (kind == 2 ? 16 : 256) * 4) != 0) {
            return false;
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (std::memcmp(bytes.data() + 256 * b, tu.vram + blocks[b], 256) != 0) {
                return false;
            }
        }
        return true;
    }

    // Decodes a box into the tile and keeps it when its blocks allow.
    void decode(const TextureUnit& tu, const TexelTables& tb, int kind, int bx0, int by0, int bw, int bh) {
        const std::size_t texels = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
        if (tile.size() < texels + kSpanLanes) {
            tile.resize(texels + kSpanLanes);  // padding for the pair and window reads, and decodeTile's stores
        }
        switch (kind) {
            case 0: decodeTile<0>(tu, tb, bx0, by0, bw, bh, tile.data()); break;
            case 1: decodeTile<1>(tu, tb, bx0, by0, bw, bh, tile.data()); break;
            default: decodeTile<2>(tu, tb, bx0, by0, bw, bh, tile.data()); break;
        }
        x0 = bx0;
        y0 = by0;
        w = bw;
        h = bh;
        valid = blocksOf(tu, tb, kind, bx0, by0, bw, bh, blocks);
        if (!valid) {
            return;
        }
        t8 = kind;
        size = tu.size;
        tex0 = tu.tex0;
        texa = tu.texa;
        tws = tu.tws;
        ths = tu.ths;
        if (kind != 0) {
            std::memcpy(palette, tu.palette, (kind == 2 ? 16 : 256) * 4);
        }
        bytes.resize(256 * blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            std::memcpy(bytes.data() + 256 * b, tu.vram + blocks[b], 256);
        }
    }
};

// The texel pairs tile[left] and tile[right] of eight lanes, where right is
// left or left + 1 (the filter's neighbour, or the same texel where it is
// clamped): each pair is one 64-bit gather element (the tile holds one
// texel of padding), the right texel replaced by the left where the two
// indices are equal.
__attribute__((target("avx2"))) inline void gatherTilePairs8(const std::uint32_t* tile, const std::int32_t* left,
                                                             const std::int32_t* right, std::uint32_t* outLeft,
                                                             std::uint32_t* outRight) {
    const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(left));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(right));
    const auto* base = reinterpret_cast<const long long*>(tile);
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(l), 4));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(l, 1), 4));
    const __m256i lefts =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
    const __m256i rights =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outLeft), lefts);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRight),
                        _mm256_blendv_epi8(rights, lefts, _mm256_cmpeq_epi32(l, r)));
}

// Reads tile[index] for eight lanes.
__attribute__((target("avx2"))) inline void gatherTile8(const std::uint32_t* tile, const std::int32_t* index,
                                                        std::uint32_t* out) {
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(tile), i, 4));
}

// TextureUnit::axis in lanes. Truncation saturates and reads NaN as 0 in the
// scalar form; clamping the float to just outside the texture first (NaN
// replaced by 0) gives the same clamped indices. The fraction keeps the
// unclamped floor, as the scalar form does.
template <bool Linear, class Mask, class F, class I>
VANTORRA_PIXEL_INLINE void axisLanes(const F& c, float size, int maxIndex, I& i0, I& i1, F& f) {
    if constexpr (Linear) {
        const F up = c - 0.5f;
        F fl;
        Mask::round(up, fl, std::integral_constant<int, 0>{});
        f = up - fl;
        F b = fl == fl ? fl : F{};
        b = b < -2.0f ? -2.0f + F{} : b;
        b = b > size ? size + F{} : b;
        const I i = __builtin_convertvector(b, I);
        const I j = i + 1;
        i0 = i < 0 ? I{} : (i > maxIndex ? maxIndex + I{} : i);
        i1 = j < 0 ? I{} : (j > maxIndex ? maxIndex + I{} : j);
    } else {
        F b = c == c ? c : F{};
        b = b < -1.0f ? -1.0f + F{} : b;
        b = b > size ? size + F{} : b;
        const I i = __builtin_convertvector(b, I);
        i0 = i < 0 ? I{} : (i > maxIndex ? maxIndex + I{} : i);
        i1 = i0;
    }
}

// TextureUnit::axis in lanes for FST coordinates (iu, the 16-bit fixed-point
// coordinate): the sample point u / 16 - 1/2 floored is (iu - 8) >> 4, its
// fraction (iu - 8) & 15 sixteenths, exactly the float steps' values; the
// nearest texel is iu >> 4. The index is at least -1, so its neighbour
// needs no lower clamp.
template <bool Linear, class I>
VANTORRA_PIXEL_INLINE void axisFixed(const I& iu, int maxIndex, I& i0, I& i1, I& k) {
    if constexpr (Linear) {
        const I d = iu - 8;
        const I i = d >> 4;
        const I j = i + 1;
        k = d & 15;
        i0 = i < 0 ? I{} : (i > maxIndex ? maxIndex + I{} : i);
        i1 = j > maxIndex ? maxIndex + I{} : j;
    } else {
        const I i = iu >> 4;
        i0 = i > maxIndex ? maxIndex + I{} : i;
        i1 = i0;
    }
}

// The coverage bytes (0 or 1, lowest lane first) of a group's lane bits.
constexpr std::array<std::uint64_t, 256> kLaneBytes = [] {
    std::array<std::uint64_t, 256> bytes{};
    for (std::size_t bits = 0; bits < bytes.size(); ++bits) {
        for (std::size_t l = 0; l < 8; ++l) {
            bytes[bits] |= static_cast<std::uint64_t>(bits >> l & 1) << (8 * l);
        }
    }
    return bytes;
}();

// The first index from k on whose coverage byte differs from `covered`
// (at least `to`, possibly past it). Reads eight bytes a step: the buffer
// holds a group of padding past the row and k < to whenever a word is read.
inline std::size_t nextCoverage(const std::uint8_t* inside, std::size_t k, std::size_t to, bool covered) {
    const std::uint64_t flip = covered ? 0x0101'0101'0101'0101ull : 0;
    for (; k < to; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, inside + k, sizeof word);
        word ^= flip;
        if (word != 0) {
            return k + static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
        }
    }
    return k;
}

// A group's Gouraud colour from its weights: each channel interpolated,
// truncated and clamped to 0..255, packed as RGBA bytes.
template <class I, class F>
VANTORRA_PIXEL_INLINE void gouraudFragment(const TriangleSetup& t, const F& w0, const F& w1, const F& w2, I& out) {
    I channel[4];
    for (int c = 0; c < 4; ++c) {
        const I v = __builtin_convertvector(w0 * t.c[0][c] + w1 * t.c[1][c] + w2 * t.c[2][c], I);
        channel[c] = v < 0 ? I{} : (v > 255 ? 255 + I{} : v);
    }
    out = channel[0] | channel[1] << 8 | channel[2] << 16 | channel[3] << 24;
}

// A triangle's vertex coordinates in every lane, and the texture's size.
template <class F>
struct VertexLanes {
    F u[3], v[3], s[3], t[3], q[3];
    F twsf, thsf;
};

template <class F>
VANTORRA_PIXEL_INLINE VertexLanes<F> vertexLanes(const TexturedSetup& x) {
    const auto lanes = [](const float (&c)[3], F (&out)[3]) {
        out[0] = c[0] - F{};
        out[1] = c[1] - F{};
        out[2] = c[2] - F{};
    };
    VertexLanes<F> c;
    lanes(x.u, c.u);
    lanes(x.v, c.v);
    lanes(x.s, c.s);
    lanes(x.t, c.t);
    lanes(x.q, c.q);
    c.twsf = x.tu->twsf - F{};
    c.thsf = x.tu->thsf - F{};
    return c;
}

// A group's FST coordinates from its weights: U and V interpolated, as
// 16-bit fixed-point texel coordinates (1/16 texel).
template <class Mask>
VANTORRA_PIXEL_INLINE void fstCoordinates(const typename Lanes_<Mask::kLanes>::F& w0,
                                          const typename Lanes_<Mask::kLanes>::F& w1,
                                          const typename Lanes_<Mask::kLanes>::F& w2,
                                          const VertexLanes<typename Lanes_<Mask::kLanes>::F>& c,
                                          typename Lanes_<Mask::kLanes>::I& iu, typename Lanes_<Mask::kLanes>::I& iv) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    const F fu = w0 * c.u[0] + w1 * c.u[1] + w2 * c.u[2];
    const F fv = w0 * c.v[0] + w1 * c.v[1] + w2 * c.v[2];
    iu = __builtin_convertvector(fu, I) & 0xFFFF;
    iv = __builtin_convertvector(fv, I) & 0xFFFF;
}

// A group's S/T/Q texel coordinates from its weights: S, T and Q
// interpolated, then as TextureUnit::texelU and texelV form them, divided by
// Q (by 1 where |Q| is at most 1e-8) and scaled to texels.
template <class Mask>
VANTORRA_PIXEL_INLINE void perspectiveTexels(const typename Lanes_<Mask::kLanes>::F& w0,
                                             const typename Lanes_<Mask::kLanes>::F& w1,
                                             const typename Lanes_<Mask::kLanes>::F& w2,
                                             const VertexLanes<typename Lanes_<Mask::kLanes>::F>& c,
                                             typename Lanes_<Mask::kLanes>::F& cu,
                                             typename Lanes_<Mask::kLanes>::F& cv) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    const F s = w0 * c.s[0] + w1 * c.s[1] + w2 * c.s[2];
    const F t = w0 * c.t[0] + w1 * c.t[1] + w2 * c.t[2];
    const F q = w0 * c.q[0] + w1 * c.q[1] + w2 * c.q[2];
    I magnitude;
    std::memcpy(&magnitude, &q, sizeof magnitude);
    magnitude &= 0x7FFF'FFFF;
    F absQ;
    std::memcpy(&absQ, &magnitude, sizeof absQ);
    const F qq = absQ > 1e-8f ? q : 1.0f - F{};
    cu = s / qq * c.twsf;
    cv = t / qq * c.thsf;
}

// The four texels of each lane's bilinear sample from the tile, at indices
// a00 (upper left), a10, a01 and a11: each texel row's pair as one 64-bit
// gather with AVX2.
template <class Mask>
VANTORRA_PIXEL_INLINE void tileTexels(const std::uint32_t* tile, const typename Lanes_<Mask::kLanes>::I& a00,
                                      const typename Lanes_<Mask::kLanes>::I& a10,
                                      const typename Lanes_<Mask::kLanes>::I& a01,
                                      const typename Lanes_<Mask::kLanes>::I& a11,
                                      typename Lanes_<Mask::kLanes>::U& t00, typename Lanes_<Mask::kLanes>::U& t10,
                                      typename Lanes_<Mask::kLanes>::U& t01, typename Lanes_<Mask::kLanes>::U& t11) {
    constexpr std::size_t kLanes = Mask::kLanes;
    alignas(32) std::int32_t i00[kLanes], i10[kLanes], i01[kLanes], i11[kLanes];
    alignas(32) std::uint32_t l00[kLanes], l10[kLanes], l01[kLanes], l11[kLanes];
    std::memcpy(i00, &a00, sizeof i00);
    std::memcpy(i10, &a10, sizeof i10);
    std::memcpy(i01, &a01, sizeof i01);
    std::memcpy(i11, &a11, sizeof i11);
    if constexpr (kLanes == 8) {
        gatherTilePairs8(tile, i00, i10, l00, l10);
        gatherTilePairs8(tile, i01, i11, l01, l11);
    } else {
        for (std::size_t l = 0; l < kLanes; ++l) {
            l00[l] = tile[i00[l]];
            l10[l] = tile[i10[l]];
            l01[l] = tile[i01[l]];
            l11[l] = tile[i11[l]];
        }
    }
    std::memcpy(&t00, l00, sizeof t00);
    std::memcpy(&t10, l10, sizeof t10);
    std::memcpy(&t01, l01, sizeof t01);
    std::memcpy(&t11, l11, sizeof t11);
}

// The four texels of each lane's bilinear sample at clamped texture
// coordinates, through the address tables.
template <int T8, class Mask>
VANTORRA_PIXEL_INLINE void tableTexels(const TextureUnit& tu, const TexelTables& tables,
                                       const typename Lanes_<Mask::kLanes>::I& ix0,
                                       const typename Lanes_<Mask::kLanes>::I& ix1,
                                       const typename Lanes_<Mask::kLanes>::I& iy0,
                                       const typename Lanes_<Mask::kLanes>::I& iy1,
                                       typename Lanes_<Mask::kLanes>::U& t00, typename Lanes_<Mask::kLanes>::U& t10,
                                       typename Lanes_<Mask::kLanes>::U& t01, typename Lanes_<Mask::kLanes>::U& t11) {
    constexpr std::size_t kLanes = Mask::kLanes;
    alignas(32) std::int32_t lx0[kLanes], lx1[kLanes], ly0[kLanes], ly1[kLanes];
    alignas(32) std::uint32_t l00[kLanes], l10[kLanes], l01[kLanes], l11[kLanes];
    std::memcpy(lx0, &ix0, sizeof lx0);
    std::memcpy(lx1, &ix1, sizeof lx1);
    std::memcpy(ly0, &iy0, sizeof ly0);
    std::memcpy(ly1, &iy1, sizeof ly1);
    if constexpr (kLanes == 8) {
        gatherTexels8<T8>(tu, tables, lx0, ly0, l00);
        gatherTexels8<T8>(tu, tables, lx1, ly0, l10);
        gatherTexels8<T8>(tu, tables, lx0, ly1, l01);
        gatherTexels8<T8>(tu, tables, lx1, ly1, l11);
    } else {
        for (std::size_t l = 0; l < kLanes; ++l) {
            const auto xa = static_cast<std::uint32_t>(lx0[l]), xb = static_cast<std::uint32_t>(lx1[l]);
            const auto ya = static_cast<std::uint32_t>(ly0[l]), yb = static_cast<std::uint32_t>(ly1[l]);
            l00[l] = tableTexel<T8>(tu, tables, xa, ya);
            l10[l] = tableTexel<T8>(tu, tables, xb, ya);
            l01[l] = tableTexel<T8>(tu, tables, xa, yb);
            l11[l] = tableTexel<T8>(tu, tables, xb, yb);
        }
    }
    std::memcpy(&t00, l00, sizeof t00);
    std::memcpy(&t10, l10, sizeof t10);
    std::memcpy(&t01, l01, sizeof t01);
    std::memcpy(&t11, l11, sizeof t11);
}

// The bilinear sample of lerpTexels on a group's texels with float
// fractions, into the 16-bit lanes of Mask::Filter: per channel the same
// horizontal steps and vertical step, rounding halves away from zero and the
// clamp to 0..255. The rounding is truncation plus one where the part
// truncated is at least 1/2: for a value of at least 0 that is rounding
// halves away from zero; a negative one gives at most 0 either way, which
// the clamp takes to 0. The saturating packs are the clamp; a NaN converts
// to INT_MIN and packs to 0, as lerpTexels gives it. (Results go out
// through references: a lambda is not compiled for AVX2 on its own, so it
// returns no 256-bit vector.)
template <class Mask>
VANTORRA_PIXEL_INLINE void floatBilinear(const typename Lanes_<Mask::kLanes>::U& t00,
                                         const typename Lanes_<Mask::kLanes>::U& t10,
                                         const typename Lanes_<Mask::kLanes>::U& t01,
                                         const typename Lanes_<Mask::kLanes>::U& t11,
                                         const typename Lanes_<Mask::kLanes>::F& fx,
                                         const typename Lanes_<Mask::kLanes>::F& fy,
                                         typename Lanes_<Mask::kLanes>::I& lo, typename Lanes_<Mask::kLanes>::I& hi) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    const auto channel = [&](int c, I& out) {
        const auto lanes = [&](const U& texel, F& f) {
            I byte;
            Mask::Filter::channelOf(texel, c, byte);
            f = __builtin_convertvector(byte, F);
        };
        F a00, a10, a01, a11;
        lanes(t00, a00);
        lanes(t10, a10);
        lanes(t01, a01);
        lanes(t11, a11);
        const F top = a00 + (a10 - a00) * fx;
        const F bottom = a01 + (a11 - a01) * fx;
        const F vv = top + (bottom - top) * fy;
        const I whole = __builtin_convertvector(vv, I);
        const I half = (vv - __builtin_convertvector(whole, F)) >= 0.5f;
        out = whole - half;
    };
    I r, g, b, a;
    channel(0, r);
    channel(1, g);
    channel(2, b);
    channel(3, a);
    Mask::Filter::packChannels(r, g, b, a, lo, hi);
}

// Rows of a textured triangle. Coverage, the Gouraud colour, the texture
// coordinates (UV, or S/Q and T/Q per pixel), the filter and the texture
// function are all computed a group of lanes at a time, each lane taking the
// float and integer steps of the per-pixel path (TextureUnit::sample,
// lerpTexels, combineFixed) in the same order, or, for the FST bilinear
// filter, integer steps that give the same values (Mask::Filter); the
// texels are read from the decoded tile or through the split address tables
// and the decoded palette. The covered pixels then go through the pixel
// pipeline from left to right, or, blended into a 32-bit frame, a group at
// a time as soon as its colours are known. Only used when the texture and
// the palette lie outside what the triangle can write, so reading a row's
// texels before its pixels are stored changes nothing.
template <int T8, bool Linear, class Mask>
inline void texturedRowsBody(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                             const TexturedSetup& x, RowShader shade) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    constexpr std::size_t kLanes = Mask::kLanes;
    const TextureUnit& tu = *x.tu;
    const TexelTables& tables = *x.tables;
    const F sign = t.sign - F{}, inv = t.inv - F{};
    const F eps = -0.0001f - F{};
    const VertexLanes<F> c = vertexLanes<F>(x);
    const I flatFragment = static_cast<std::int32_t>(t.flat) + I{};
    const std::size_t n = static_cast<std::size_t>(t.maxX - t.minX + 1);
    const std::uint32_t* column = rows.column.data();
    RowScan scan(t);
    for (int y = t.minY; y <= t.maxY; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float ey0 = t.dx21 * (py - t.y2);
        const float ey1 = t.dx02 * (py - t.y2);
        std::size_t from = 0, to = n;
        if (!scan.span(t, n, ey0, ey1, from, to)) {
            continue;
        }
        // Groups start at the first pixel that can pass (the buffers hold a
        // group of padding past the row), with a coverage byte per pixel;
        // blended groups start a pixel earlier where that puts them on an
        // even column, so that PSMCT32 pixel pairs move as one word.
        const std::size_t first =
            x.blendGroups && from > 0 ? from - (static_cast<std::size_t>(t.minX) + from) % 2 : from;
        const F e0 = ey0 - F{};
        const F e1 = ey1 - F{};
        const std::uint32_t rowBase = rows.rowBase(p, y);
        for (std::size_t k = first; k < to; k += kLanes) {
            F a, b;
            std::memcpy(&a, t.ex0 + k, sizeof a);
            std::memcpy(&b, t.ex1 + k, sizeof b);
            const F w0 = (a + e0) * sign * inv;
            const F w1 = (b + e1) * sign * inv;
            const F w2 = 1.0f - w0 - w1;
            const I outside = (w0 < eps) | (w1 < eps) | (w2 < eps);
            const int bits = ~Mask::bits(outside) & ((1 << kLanes) - 1);
            if (!x.blendGroups) {
                std::memcpy(x.inside + k, &kLaneBytes[bits], kLanes);
            }
            if (bits == 0) {
                continue;
            }
            I fragment = flatFragment;
            if (x.iip) {
                gouraudFragment(t, w0, w1, w2, fragment);
            }
            I ix0, ix1, iy0, iy1;
            I kx{}, ky{};
            F fx{}, fy{};
            if (x.fst) {
                I iu, iv;
                fstCoordinates<Mask>(w0, w1, w2, c, iu, iv);
                axisFixed<Linear>(iu, tu.tws - 1, ix0, ix1, kx);
                axisFixed<Linear>(iv, tu.ths - 1, iy0, iy1, ky);
            } else {
                F cu, cv;
                perspectiveTexels<Mask>(w0, w1, w2, c, cu, cv);
                axisLanes<Linear, Mask>(cu, tu.twsf, tu.tws - 1, ix0, ix1, fx);
                axisLanes<Linear, Mask>(cv, tu.thsf, tu.ths - 1, iy0, iy1, fy);
            }
            alignas(32) std::uint32_t l00[kLanes], l10[kLanes], l01[kLanes], l11[kLanes];
            U t00, t10, t01, t11;
            I lo, hi;  // the filtered texels' channels in 16-bit lanes (Mask::Filter)
            bool fetched = false, filtered = false;
            bool loaded = false;  // t00..t11 hold the texels already
            if (x.tile != nullptr) {
                const I rx0 = ix0 - x.tileX, rx1 = ix1 - x.tileX, ry0 = iy0 - x.tileY, ry1 = iy1 - x.tileY;
                const I off = ~outside & ((rx0 < 0) | (ry0 < 0) | (rx1 >= x.tileW) | (ry1 >= x.tileH));
                if (Linear && x.fst && Mask::bits(off) == 0) {
                    const I a00 = outside ? I{} : ry0 * x.tileW + rx0;
                    const I a01 = outside ? I{} : ry1 * x.tileW + rx0;
                    Mask::Filter::tileBilinearFixed(x.tile, a00, a01, rx1 == rx0, kx, ky, lo, hi);
                    filtered = true;
                } else if (Mask::bits(off) == 0) {
                    const I r0 = ry0 * x.tileW, r1 = ry1 * x.tileW;
                    const I a00 = outside ? I{} : r0 + rx0;
                    if constexpr (Linear) {
                        tileTexels<Mask>(x.tile, a00, outside ? I{} : r0 + rx1, outside ? I{} : r1 + rx0,
                                         outside ? I{} : r1 + rx1, t00, t10, t01, t11);
                        loaded = true;
                    } else {
                        alignas(32) std::int32_t i00[kLanes];
                        std::memcpy(i00, &a00, sizeof i00);
                        if constexpr (kLanes == 8) {
                            gatherTile8(x.tile, i00, l00);
                        } else {
                            for (std::size_t l = 0; l < kLanes; ++l) {
                                l00[l] = x.tile[i00[l]];
                            }
                        }
                        fetched = true;
                    }
                }
            }
            if (fetched || filtered || loaded) {
            } else if constexpr (Linear) {
                tableTexels<T8, Mask>(tu, tables, ix0, ix1, iy0, iy1, t00, t10, t01, t11);
                loaded = true;
            } else {
                alignas(32) std::int32_t lx0[kLanes], ly0[kLanes];
                std::memcpy(lx0, &ix0, sizeof lx0);
                std::memcpy(ly0, &iy0, sizeof ly0);
                if constexpr (kLanes == 8) {
                    gatherTexels8<T8>(tu, tables, lx0, ly0, l00);
                } else {
                    for (std::size_t l = 0; l < kLanes; ++l) {
                        l00[l] = tableTexel<T8>(tu, tables, static_cast<std::uint32_t>(lx0[l]),
                                                static_cast<std::uint32_t>(ly0[l]));
                    }
                }
            }
            if (!filtered && !loaded) {
                std::memcpy(&t00, l00, sizeof t00);
                if constexpr (Linear) {
                    std::memcpy(&t10, l10, sizeof t10);
                    std::memcpy(&t01, l01, sizeof t01);
                    std::memcpy(&t11, l11, sizeof t11);
                }
            }
            if (filtered) {
            } else if constexpr (!Linear) {
                Mask::Filter::unpackTexels(t00, lo, hi);
            } else if (x.fst) {
                Mask::Filter::bilinearFixed(t00, t10, t01, t11, kx, ky, lo, hi);
            } else {
                floatBilinear<Mask>(t00, t10, t01, t11, fx, fy, lo, hi);
            }
            U packed;
            Mask::Filter::textureFunction(lo, hi, reinterpret_cast<const U&>(fragment), x.tfx, x.tcc, packed);
            if (x.blendGroups) {
                const unsigned live =
                    static_cast<unsigned>(bits) & (to - k >= kLanes ? (1u << kLanes) - 1 : (1u << (to - k)) - 1);
                Mask::blendGroup(p, rowBase, column + k, live, k + kLanes <= n,
                                 x.pairedColumns && (static_cast<std::size_t>(t.minX) + k) % 2 == 0, packed);
                continue;
            }
            std::memcpy(t.colours + k, &packed, sizeof packed);
        }
        if (x.blendGroups) {
            continue;
        }
        std::size_t k = first;
        while (k < to) {
            k = std::min(nextCoverage(x.inside, k, to, false), to);
            const std::size_t run = k;
            k = std::min(nextCoverage(x.inside, k, to, true), to);
            if (k > run) {
                shade(p, rowBase, column + run, k - run, t.colours + run, 0);
            }
        }
    }
}

// FST bilinear rows from a decoded tile, blended into a 32-bit frame, in
// passes over a batch of groups (up to kBatchGroups, from as many rows as
// fill it) instead of one group at a time: a group's steps form one long
// chain and a row holds only a few groups, so one pass per step lets the
// steps of neighbouring groups overlap, and each pass's loop keeps its
// constants in registers:
//   queue        each covered group's FST coordinates (and Gouraud colour)
//                from the weights its coverage was found with, as
//                texturedRowsBody forms them (groupCoordinates);
//   texels       the filter's indices, the texels, the filter and the
//                texture function (texelPass);
//   blend        Mask::blendGroup into the frame.
// Rows are narrowed by RowScan and their groups' coverage found as in
// texturedRowsBody. Groups start at the first pixel that can pass (a pixel
// earlier where that puts them on an even column); a group that would run
// past the row's last column is moved left to end on it (or one column
// further, onto an even column, where its lanes still reach the last pixel
// that can pass), the pixels left of where it would have started being the
// previous group's (or uncovered) and so not among its live ones; all of its
// lanes are then columns of the row, which the blend takes as a whole
// group. The texture does not overlap what the triangle writes, so every
// texel read may come before every pixel stored.
constexpr std::size_t kBatchGroups = 64;

template <class Mask>
struct GroupBatch {
    static constexpr std::size_t kLanes = Mask::kLanes;
    std::size_t count = 0;
    alignas(32) std::int32_t iu[kBatchGroups][kLanes];
    alignas(32) std::int32_t iv[kBatchGroups][kLanes];
    alignas(32) float cu[kBatchGroups][kLanes];  // S/T/Q: the texel coordinates
    alignas(32) float cv[kBatchGroups][kLanes];
    alignas(32) std::int32_t fragment[kBatchGroups][kLanes];
    alignas(32) std::uint32_t colours[kBatchGroups][kLanes];
    std::uint32_t rowBase[kBatchGroups];
    std::uint32_t column[kBatchGroups];  // the group's first pixel, from the row's left
    std::uint32_t live[kBatchGroups];    // its covered pixels, a bit per lane
};

// The coverage bits of the group at k of a row with row terms e0 and e1,
// and its weights w0, w1 and w2.
// `scale` is sign * inv: sign is +1 or -1, so (e * sign) * inv and
// e * (sign * inv) round the same product and are the same float.
template <class Mask, class F, class I>
VANTORRA_PIXEL_INLINE unsigned groupCoverage(const TriangleSetup& t, std::size_t k, const F& e0, const F& e1,
                                             const F& scale, const F& eps, F& w0, F& w1, F& w2) {
    F a, b;
    std::memcpy(&a, t.ex0 + k, sizeof a);
    std::memcpy(&b, t.ex1 + k, sizeof b);
    w0 = (a + e0) * scale;
    w1 = (b + e1) * scale;
    w2 = 1.0f - w0 - w1;
    const I outside = (w0 < eps) | (w1 < eps) | (w2 < eps);
    return static_cast<unsigned>(~Mask::bits(outside)) & ((1u << Mask::kLanes) - 1);
}

// A queued group's texel coordinates (and Gouraud colour) from its weights,
// as texturedRowsBody forms them: FST ones as the 16-bit fixed-point U and V
// (iu, iv), S/T/Q ones divided by Q and scaled to texels (cu, cv).
template <class Mask, bool Fst, class F>
VANTORRA_PIXEL_INLINE void groupCoordinates(const TriangleSetup& t, const TexturedSetup& x, const F& w0, const F& w1,
                                            const F& w2, const VertexLanes<F>& c, GroupBatch<Mask>& batch,
                                            std::size_t g) {
    using I = typename Lanes_<Mask::kLanes>::I;
    if constexpr (Fst) {
        I iu, iv;
        fstCoordinates<Mask>(w0, w1, w2, c, iu, iv);
        std::memcpy(batch.iu[g], &iu, sizeof iu);
        std::memcpy(batch.iv[g], &iv, sizeof iv);
    } else {
        F cu, cv;
        perspectiveTexels<Mask>(w0, w1, w2, c, cu, cv);
        std::memcpy(batch.cu[g], &cu, sizeof cu);
        std::memcpy(batch.cv[g], &cv, sizeof cv);
    }
    if (x.iip) {
        I fragment;
        gouraudFragment(t, w0, w1, w2, fragment);
        std::memcpy(batch.fragment[g], &fragment, sizeof fragment);
    }
}

// The texel pass of flushGroupBatch: each group's filter indices, its
// texels (two window reads, four tile gathers, or the address tables), the
// filter and the texture function.
// For each set of a group's covered lanes, a lane mask of the others.
template <std::size_t Lanes>
constexpr std::array<std::array<std::int32_t, Lanes>, 1u << Lanes> kUncoveredLanes = [] {
    std::array<std::array<std::int32_t, Lanes>, 1u << Lanes> masks{};
    for (std::size_t live = 0; live < masks.size(); ++live) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            masks[live][l] = (live >> l & 1) != 0 ? 0 : -1;
        }
    }
    return masks;
}();

// The texture function of a batch, where texelPass holds it constant.
enum class BatchFunction {
    Any,       // x.tfx and x.tcc
    Modulate,  // MODULATE with the texel's alpha (TFX 0, TCC 1), the usual one
    Texel,     // the same by a flat 0x80 in every channel: t * 0x80 >> 7 is t
};

// A group's unclamped filter indices and its fractions as axisFixed<true>
// forms them on both axes, and the lane mask of its uncovered lanes.
template <class Mask>
struct GroupTexels {
    using I = typename Lanes_<Mask::kLanes>::I;
    I iu0, iv0, kx, ky;
    I uncovered;
};

template <class Mask>
VANTORRA_PIXEL_INLINE void groupTexels(const GroupBatch<Mask>& batch, std::size_t g, GroupTexels<Mask>& out) {
    using I = typename Lanes_<Mask::kLanes>::I;
    I iu, iv;
    std::memcpy(&iu, batch.iu[g], sizeof iu);
    std::memcpy(&iv, batch.iv[g], sizeof iv);
    const I du = iu - 8, dv = iv - 8;
    out.iu0 = du >> 4;
    out.iv0 = dv >> 4;
    out.kx = du & 15;
    out.ky = dv & 15;
    std::memcpy(&out.uncovered, kUncoveredLanes<Mask::kLanes>[batch.live[g]].data(), sizeof out.uncovered);
}

// The texture function on a group's filtered texels, into batch.colours.
template <class Mask, bool Iip, BatchFunction Function>
VANTORRA_PIXEL_INLINE void groupColours(GroupBatch<Mask>& batch, std::size_t g,
                                        const typename Lanes_<Mask::kLanes>::I& lo,
                                        const typename Lanes_<Mask::kLanes>::I& hi, std::uint32_t flat, int tfx,
                                        bool tcc) {
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    U packed;
    if constexpr (Function == BatchFunction::Texel) {
        Mask::Filter::packTexels(lo, hi, packed);
    } else {
        I fragment = static_cast<std::int32_t>(flat) + I{};
        if constexpr (Iip) {
            std::memcpy(&fragment, batch.fragment[g], sizeof fragment);
        }
        Mask::Filter::textureFunction(lo, hi, reinterpret_cast<const U&>(fragment), tfx, tcc, packed);
    }
    std::memcpy(batch.colours[g], &packed, sizeof packed);
}

// Groups whose lanes all read the same two texel rows (the same unclamped
// row index) within a window of kLanes texels (Mask::Filter::window) take
// their texels from two reads of the tile moved into the lanes; the others
// are listed in `deferred` and done after, by texelPassDeferred, so that
// this loop keeps only what the window reads need live. Every lane's
// columns lie at or right of the window's start, so the window starts
// inside the tile when that texel does; the covered lanes' right texels
// must lie inside it too. (The tile holds kSpanLanes texels of padding for
// the reads past its end.)
template <int T8, class Mask, bool Iip, BatchFunction Function>
VANTORRA_PIXEL_INLINE std::size_t texelPassWindows(const TriangleSetup& t, const TexturedSetup& x,
                                                   GroupBatch<Mask>& batch, std::size_t count,
                                                   std::uint8_t* deferred) {
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    // Everything the loop reads besides the batch, held apart from it (the
    // batch's stores could otherwise alias it).
    const std::uint32_t* const tile = x.tile;
    const std::int32_t tileW = x.tileW, tileH = x.tileH;
    const std::int32_t tileLeft = x.tileX, tileTop = x.tileY;
    const std::int32_t right = tileLeft + tileW;  // the first texture column past the tile
    const std::uint32_t pairRows = static_cast<std::uint32_t>(tileH - 1);  // tile rows with one below them
    constexpr bool kModulate = Function != BatchFunction::Any;
    const int tfx = kModulate ? 0 : x.tfx;
    const bool tcc = kModulate || x.tcc;
    const std::uint32_t flat = t.flat;
    std::size_t deferredCount = 0;
    for (std::size_t g = 0; g < count; ++g) {
        GroupTexels<Mask> e;
        groupTexels(batch, g, e);
        // The window takes the unclamped columns: where it fits, every
        // lane's lies at or right of base >= tileLeft >= 0, and each covered
        // lane's next one left of right <= tws, so clamping would change
        // none of the covered lanes' columns.
        std::int32_t base;
        I d0, d1;
        const bool fits = Mask::Filter::window(e.iu0, e.iu0 + 1, e.iv0, e.uncovered, right, base, d0, d1);
        // Lane 0's texel row and the next, both rows of the tile: the tile
        // lies inside the texture, so neither is clamped (rows that are go
        // to the deferred groups).
        const std::uint32_t top = static_cast<std::uint32_t>(e.iv0[0] - tileTop);
        if (!(fits && base >= tileLeft && top < pairRows)) {
            deferred[deferredCount++] = static_cast<std::uint8_t>(g);
            continue;
        }
        U t00, t10, t01, t11;
        const std::uint32_t* const upper = tile + static_cast<std::int32_t>(top) * tileW + (base - tileLeft);
        const std::uint32_t* const lower = upper + tileW;
        Mask::Filter::windowTexels(upper, d0, t00);
        Mask::Filter::windowTexels(upper, d1, t10);
        Mask::Filter::windowTexels(lower, d0, t01);
        Mask::Filter::windowTexels(lower, d1, t11);
        I lo, hi;
        Mask::Filter::bilinearFixed(t00, t10, t01, t11, e.kx, e.ky, lo, hi);
        groupColours<Mask, Iip, Function>(batch, g, lo, hi, flat, tfx, tcc);
    }
    return deferredCount;
}

// The groups texelPassWindows left: four tile gathers where every covered
// lane's texels lie in the tile, else the address tables.
template <int T8, class Mask, bool Iip, BatchFunction Function>
inline void texelPassDeferred(const TriangleSetup& t, const TexturedSetup& x, GroupBatch<Mask>& batch,
                              const std::uint8_t* deferred, std::size_t deferredCount) {
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    const TextureUnit& tu = *x.tu;
    const std::uint32_t* const tile = x.tile;
    const std::int32_t tileW = x.tileW, tileH = x.tileH;
    const I tileX = x.tileX + I{}, tileY = x.tileY + I{}, width = tileW + I{};
    const std::int32_t maxU = tu.tws - 1, maxV = tu.ths - 1;
    constexpr bool kModulate = Function != BatchFunction::Any;
    const int tfx = kModulate ? 0 : x.tfx;
    const bool tcc = kModulate || x.tcc;
    for (std::size_t d = 0; d < deferredCount; ++d) {
        const std::size_t g = deferred[d];
        GroupTexels<Mask> e;
        groupTexels(batch, g, e);
        I ix0, ix1, iy0, iy1;
        Mask::Filter::clampIndices(e.iu0, maxU, ix0, ix1);
        Mask::Filter::clampIndices(e.iv0, maxV, iy0, iy1);
        const I rx0 = ix0 - tileX, rx1 = ix1 - tileX, ry0 = iy0 - tileY, ry1 = iy1 - tileY;
        I lo, hi;
        if (Mask::bits(~e.uncovered & ((rx0 < 0) | (ry0 < 0) | (rx1 >= width) | (ry1 >= tileH))) == 0) {
            const I a00 = (ry0 * tileW + rx0) & ~e.uncovered;
            const I a01 = (ry1 * tileW + rx0) & ~e.uncovered;
            Mask::Filter::tileBilinearFixed(tile, a00, a01, rx1 == rx0, e.kx, e.ky, lo, hi);
        } else {
            U t00, t10, t01, t11;
            tableTexels<T8, Mask>(tu, *x.tables, ix0, ix1, iy0, iy1, t00, t10, t01, t11);
            Mask::Filter::bilinearFixed(t00, t10, t01, t11, e.kx, e.ky, lo, hi);
        }
        groupColours<Mask, Iip, Function>(batch, g, lo, hi, t.flat, tfx, tcc);
    }
}

// The texel pass for S/T/Q coordinates: each group's filter indices and
// fractions as axisLanes forms them, its texels from the tile where every
// covered lane's lie in it (window reads where the lanes share two texel
// rows, else tileTexels) and else through the address tables, the float
// filter and the texture function.
template <int T8, class Mask, bool Iip, BatchFunction Function>
VANTORRA_PIXEL_INLINE void texelPassStq(const TriangleSetup& t, const TexturedSetup& x, GroupBatch<Mask>& batch,
                                        std::size_t count) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    using U = typename Lanes_<Mask::kLanes>::U;
    constexpr std::size_t kLanes = Mask::kLanes;
    const TextureUnit& tu = *x.tu;
    const std::uint32_t* const tile = x.tile;
    const std::int32_t tileW = x.tileW, tileH = x.tileH;
    const I tileX = x.tileX + I{}, tileY = x.tileY + I{}, width = tileW + I{};
    const std::int32_t maxU = tu.tws - 1, maxV = tu.ths - 1;
    const float twsf = tu.twsf, thsf = tu.thsf;
    constexpr bool kModulate = Function != BatchFunction::Any;
    const int tfx = kModulate ? 0 : x.tfx;
    const bool tcc = kModulate || x.tcc;
    for (std::size_t g = 0; g < count; ++g) {
        F cu, cv;
        std::memcpy(&cu, batch.cu[g], sizeof cu);
        std::memcpy(&cv, batch.cv[g], sizeof cv);
        I ix0, ix1, iy0, iy1;
        F fx, fy;
        axisLanes<true, Mask>(cu, twsf, maxU, ix0, ix1, fx);
        axisLanes<true, Mask>(cv, thsf, maxV, iy0, iy1, fy);
        I uncovered;
        std::memcpy(&uncovered, kUncoveredLanes<kLanes>[batch.live[g]].data(), sizeof uncovered);
        const I rx0 = ix0 - tileX, rx1 = ix1 - tileX, ry0 = iy0 - tileY, ry1 = iy1 - tileY;
        U t00, t10, t01, t11;
        // Where every lane reads lane 0's two texel rows (both tile rows)
        // within a window of kLanes texels starting inside the tile, with
        // each covered lane's right texel inside it too, two reads of each
        // row moved into the lanes take the texels.
        std::int32_t base;
        I d0, d1;
        if (Mask::Filter::window(rx0, rx1, ry0 | ry1 << 16, uncovered, tileW, base, d0, d1) && base >= 0 &&
            ry0[0] >= 0 && ry1[0] < tileH) {
            const std::uint32_t* const upper = tile + ry0[0] * tileW + base;
            const std::uint32_t* const lower = tile + ry1[0] * tileW + base;
            Mask::Filter::windowTexels(upper, d0, t00);
            Mask::Filter::windowTexels(upper, d1, t10);
            Mask::Filter::windowTexels(lower, d0, t01);
            Mask::Filter::windowTexels(lower, d1, t11);
        } else if (Mask::bits(~uncovered & ((rx0 < 0) | (ry0 < 0) | (rx1 >= width) | (ry1 >= tileH))) == 0) {
            const I r0 = ry0 * tileW, r1 = ry1 * tileW;
            tileTexels<Mask>(tile, (r0 + rx0) & ~uncovered, (r0 + rx1) & ~uncovered, (r1 + rx0) & ~uncovered,
                             (r1 + rx1) & ~uncovered, t00, t10, t01, t11);
        } else {
            tableTexels<T8, Mask>(tu, *x.tables, ix0, ix1, iy0, iy1, t00, t10, t01, t11);
        }
        I lo, hi;
        floatBilinear<Mask>(t00, t10, t01, t11, fx, fy, lo, hi);
        groupColours<Mask, Iip, Function>(batch, g, lo, hi, t.flat, tfx, tcc);
    }
}

template <int T8, class Mask, bool Fst, bool Iip, BatchFunction Function>
VANTORRA_PIXEL_INLINE void texelPass(const TriangleSetup& t, const TexturedSetup& x, GroupBatch<Mask>& batch,
                                     std::size_t count) {
    if constexpr (!Fst) {
        texelPassStq<T8, Mask, Iip, Function>(t, x, batch, count);
        return;
    }
    std::uint8_t deferred[kBatchGroups];
    const std::size_t deferredCount = texelPassWindows<T8, Mask, Iip, Function>(t, x, batch, count, deferred);
    if (deferredCount != 0) {
        texelPassDeferred<T8, Mask, Iip, Function>(t, x, batch, deferred, deferredCount);
    }
}

// The blend pass of flushGroupBatch (Plain: p.plainBlend holds).
template <class Mask, bool Plain>
VANTORRA_PIXEL_INLINE void blendPass(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                                     const TexturedSetup& x, const GroupBatch<Mask>& batch, std::size_t count) {
    using U = typename Lanes_<Mask::kLanes>::U;
    constexpr std::size_t kLanes = Mask::kLanes;
    const std::size_t n = static_cast<std::size_t>(t.maxX - t.minX + 1);
    const std::uint32_t* const column = rows.column.data();
    const bool pairedColumns = x.pairedColumns;
    const std::size_t minX = static_cast<std::size_t>(t.minX);
    for (std::size_t g = 0; g < count; ++g) {
        const std::size_t k = batch.column[g];
        U packed;
        std::memcpy(&packed, batch.colours[g], sizeof packed);
        Mask::template blendGroup<Plain>(p, batch.rowBase[g], column + k, batch.live[g], k + kLanes <= n,
                                         pairedColumns && (minX + k) % 2 == 0, packed);
    }
}

template <int T8, class Mask, bool Fst>
void flushGroupBatch(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t, const TexturedSetup& x,
                     GroupBatch<Mask>& batch) {
    const std::size_t count = batch.count;
    batch.count = 0;
    const bool modulate = x.tfx == 0 && x.tcc;
    if (x.iip) {
        if (modulate) {
            texelPass<T8, Mask, Fst, true, BatchFunction::Modulate>(t, x, batch, count);
        } else {
            texelPass<T8, Mask, Fst, true, BatchFunction::Any>(t, x, batch, count);
        }
    } else if (modulate && t.flat == 0x8080'8080u) {
        texelPass<T8, Mask, Fst, false, BatchFunction::Texel>(t, x, batch, count);
    } else if (modulate) {
        texelPass<T8, Mask, Fst, false, BatchFunction::Modulate>(t, x, batch, count);
    } else {
        texelPass<T8, Mask, Fst, false, BatchFunction::Any>(t, x, batch, count);
    }
    if (p.plainBlend) {
        blendPass<Mask, true>(p, rows, t, x, batch, count);
    } else {
        blendPass<Mask, false>(p, rows, t, x, batch, count);
    }
}

// Queues the group at `at` of a row, with its covered lanes among `lanes`,
// flushing the batch first when it is full.
template <int T8, class Mask, bool Fst, class F, class I>
VANTORRA_PIXEL_INLINE void queueGroup(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                                      const TexturedSetup& x, GroupBatch<Mask>& batch, std::size_t at,
                                      unsigned lanes, std::uint32_t rowBase, const F& e0, const F& e1, const F& scale,
                                      const F& eps, const VertexLanes<F>& c) {
    F w0, w1, w2;
    const unsigned live = groupCoverage<Mask, F, I>(t, at, e0, e1, scale, eps, w0, w1, w2) & lanes;
    if (live == 0) {
        return;
    }
    if (batch.count == kBatchGroups) {
        flushGroupBatch<T8, Mask, Fst>(p, rows, t, x, batch);
    }
    const std::size_t g = batch.count++;
    batch.rowBase[g] = rowBase;
    batch.column[g] = static_cast<std::uint32_t>(at);
    batch.live[g] = live;
    groupCoordinates<Mask, Fst>(t, x, w0, w1, w2, c, batch, g);
}

template <int T8, class Mask, bool Fst>
inline void batchedRowsBody(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                            const TexturedSetup& x) {
    using F = typename Lanes_<Mask::kLanes>::F;
    using I = typename Lanes_<Mask::kLanes>::I;
    constexpr std::size_t kLanes = Mask::kLanes;
    const F scale = t.sign * t.inv - F{};  // as in groupCoverage
    const F eps = -0.0001f - F{};
    const std::size_t n = static_cast<std::size_t>(t.maxX - t.minX + 1);
    const VertexLanes<F> c = vertexLanes<F>(x);
    GroupBatch<Mask> batch;
    RowScan scan(t);
    for (int y = t.minY; y <= t.maxY; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float ey0 = t.dx21 * (py - t.y2);
        const float ey1 = t.dx02 * (py - t.y2);
        std::size_t from = 0, to = n;
        if (!scan.span(t, n, ey0, ey1, from, to)) {
            continue;
        }
        const F e0 = ey0 - F{};
        const F e1 = ey1 - F{};
        const std::size_t first = from > 0 ? from - (static_cast<std::size_t>(t.minX) + from) % 2 : from;
        const std::uint32_t rowBase = rows.rowBase(p, y);
        // Groups that end at or before `to` take every lane the coverage
        // passes; the last one, if any, is cut at `to`.
        std::size_t k = first;
        for (; k + kLanes <= to; k += kLanes) {
            queueGroup<T8, Mask, Fst, F, I>(p, rows, t, x, batch, k, (1u << kLanes) - 1, rowBase, e0, e1, scale, eps, c);
        }
        if (k < to) {
            // A group past the row's end ends on its last column instead, or
            // on the one before where that puts it on an even column and its
            // lanes still reach `to`.
            std::size_t at = k + kLanes > n && n >= kLanes ? n - kLanes : k;
            if (at != k && (static_cast<std::size_t>(t.minX) + at) % 2 != 0 && at > 0 && at - 1 + kLanes >= to) {
                --at;
            }
            const unsigned ends = to - at >= kLanes ? (1u << kLanes) - 1 : (1u << (to - at)) - 1;
            queueGroup<T8, Mask, Fst, F, I>(p, rows, t, x, batch, at, ends & ~((1u << (k - at)) - 1), rowBase, e0,
                                            e1, scale, eps, c);
        }
    }
    flushGroupBatch<T8, Mask, Fst>(p, rows, t, x, batch);
}

// Whether batchedRowsBody draws a bilinear triangle.
inline bool batchedRows(const TexturedSetup& x) { return x.tile != nullptr && x.blendGroups; }

// The batched rows of each kind are functions of their own, each compiled
// whole (flatten), so that one kind's loops do not share a function, and its
// register allocation, with the other's.
template <int T8, bool Fst>
__attribute__((flatten, noinline)) void batchedRows(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                                                    const TexturedSetup& x) {
    batchedRowsBody<T8, MaskBaseline, Fst>(p, rows, t, x);
}

template <int T8, bool Fst>
__attribute__((target("avx2"), flatten, noinline)) void batchedRowsAvx2(const PixelPipe& p, const FrameRows& rows,
                                                                        const TriangleSetup& t,
                                                                        const TexturedSetup& x) {
    batchedRowsBody<T8, MaskAvx2, Fst>(p, rows, t, x);
}

template <int T8, bool Linear>
__attribute__((flatten)) void texturedRows(const PixelPipe& p, const FrameRows& rows, const TriangleSetup& t,
                                           const TexturedSetup& x, RowShader shade) {
    if (Linear && batchedRows(x)) {
        if (x.fst) {
            batchedRows<T8, true>(p, rows, t, x);
        } else {
            batchedRows<T8, false>(p, rows, t, x);
        }
        return;
    }
    texturedRowsBody<T8, Linear, MaskBaseline>(p, rows, t, x, shade);
}

template <int T8, bool Linear>
__attribute__((target("avx2"), flatten)) void texturedRowsAvx2(const PixelPipe& p, const FrameRows& rows,
                                                               const TriangleSetup& t, const TexturedSetup& x,
                                                               RowShader shade) {
    if (Linear && batchedRows(x)) {
        if (x.fst) {
            batchedRowsAvx2<T8, true>(p, rows, t, x);
        } else {
            batchedRowsAvx2<T8, false>(p, rows, t, x);
        }
        return;
    }
    texturedRowsBody<T8, Linear, MaskAvx2>(p, rows, t, x, shade);
}

using TexturedKernel = void (*)(const PixelPipe&, const FrameRows&, const TriangleSetup&, const TexturedSetup&,
                                RowShader);

TexturedKernel pickTexturedKernel(int t8, bool linear) {
    const bool avx2 = GSRaster::activeSimd() >= GSRaster::Simd::Avx2;
    const int key = t8 * 2 + (linear ? 1 : 0);
    switch (key) {
        case 0: return avx2 ? texturedRowsAvx2<0, false> : texturedRows<0, false>;
        case 1: return avx2 ? texturedRowsAvx2<0, true> : texturedRows<0, true>;
        case 2: return avx2 ? texturedRowsAvx2<1, false> : texturedRows<1, false>;
        case 3: return avx2 ? texturedRowsAvx2<1, true> : texturedRows<1, true>;
        case 4: return avx2 ? texturedRowsAvx2<2, false> : texturedRows<2, false>;
        default: return avx2 ? texturedRowsAvx2<2, true> : texturedRows<2, true>;
    }
}


}  // namespace

namespace GSRaster {
namespace {
Simd hostBest() {
    __builtin_cpu_init();  // safe to call early, from static initialisers too
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
        return Simd::Avx512;
    }
    return __builtin_cpu_supports("avx2") ? Simd::Avx2 : Simd::Sse41;
}
Simd& selected() {
    static Simd level = hostBest();
    return level;
}
}  // namespace

Simd hostSimd() {
    static const Simd best = hostBest();
    return best;
}
Simd activeSimd() { return selected(); }
void useSimd(Simd level) { selected() = std::min(level, hostSimd()); }
}  // namespace GSRaster

// ---------------------------------------------------------------------------
// Public operations.

void GSRasterizer::drawPrimitive(GS* gs) {
    GSContext& c = gs->activeContext();
    if (gs->preferredSource.valid && c.frame.fbp == gs->preferredSource.targetFbp) {
        gs->preferredSource.valid = false;
    }
    switch (gs->prim.type) {
        case 0: {
            const GSVertex& v = gs->vertexQueue[0];
            const int ox = c.xyoffset.ofx >> 4, oy = c.xyoffset.ofy >> 4;
            writePixel(gs, truncToInt(v.x) - ox, truncToInt(v.y) - oy, v.r, v.g, v.b, v.a);
            break;
        }
        case 1:
        case 2: drawLine(gs); break;
        case 3:
        case 4:
        case 5: drawTriangle(gs); break;
        case 6: drawSprite(gs); break;
        default: break;
    }
}

void GSRasterizer::writePixel(GS* gs, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const PixelPipe p = makePipe(*gs, gs->prim.abe);
    plot(p, x, y, pack(r, g, b, a));
}

void GSRasterizer::drawLine(GS* gs) {
    const GSContext& c = gs->activeContext();
    const PixelPipe p = makePipe(*gs, gs->prim.abe);
    const int ox = c.xyoffset.ofx >> 4, oy = c.xyoffset.ofy >> 4;
    const GSVertex& v0 = gs->vertexQueue[0];
    const GSVertex& v1 = gs->vertexQueue[1];
    const int x0 = truncToInt(v0.x) - ox, y0 = truncToInt(v0.y) - oy;
    const int x1 = truncToInt(v1.x) - ox, y1 = truncToInt(v1.y) - oy;
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max(1, std::max(dx, -dy));
    const std::uint32_t c0 = vertexColour(v0), c1 = vertexColour(v1);
    int x = x0, y = y0, err = dx + dy;
    for (int i = 0;; ++i) {
        std::uint32_t colour = c1;
        if (gs->prim.iip) {
            colour = 0;
            for (int k = 0; k < 4; ++k) {
                const int a = static_cast<int>(chan(c0, k)), b = static_cast<int>(chan(c1, k));
                // c0 + (c1 - c0) * i / n, never negative, truncated.
                const long long num = static_cast<long long>(a) * n + static_cast<long long>(b - a) * i;
                colour |= static_cast<std::uint32_t>(clampU8(static_cast<int>(num / n))) << (8 * k);
            }
        }
        plot(p, x, y, colour);
        if (x == x1 && y == y1) {
            break;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void GSRasterizer::drawTriangle(GS* gs) {
    const GSContext& c = gs->activeContext();
    const PixelPipe p = makePipe(*gs, gs->prim.abe);
    if (p.bytes == 0) {
        return;
    }
    const float ox = static_cast<float>(c.xyoffset.ofx >> 4), oy = static_cast<float>(c.xyoffset.ofy >> 4);
    const GSVertex& v0 = gs->vertexQueue[0];
    const GSVertex& v1 = gs->vertexQueue[1];
    const GSVertex& v2 = gs->vertexQueue[2];
    const float x0 = v0.x - ox, y0 = v0.y - oy, x1 = v1.x - ox, y1 = v1.y - oy, x2 = v2.x - ox, y2 = v2.y - oy;
    const int minX = clampInt(floorToInt(std::min({x0, x1, x2})), p.scax0, p.scax1);
    const int maxX = clampInt(ceilToInt(std::max({x0, x1, x2})), p.scax0, p.scax1);
    const int minY = clampInt(floorToInt(std::min({y0, y1, y2})), p.scay0, p.scay1);
    const int maxY = clampInt(ceilToInt(std::max({y0, y1, y2})), p.scay0, p.scay1);
    const float area = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
    if (std::fabs(area) < 0.001f || minX > maxX || minY > maxY) {
        return;
    }
    const float sign = area < 0 ? -1.0f : 1.0f;
    const float inv = 1.0f / std::fabs(area);

    const bool iip = gs->prim.iip;
    const bool tme = gs->prim.tme;
    const bool fst = gs->prim.fst;
    TextureUnit tu;
    if (tme) {
        initTexture(tu, *gs);
        cachePalette(tu, p, frameRange(p, minX, minY, maxX, maxY));
    }
    const GSVertex* vs[3] = {&v0, &v1, &v2};
    const float q0 = fabsQ(v0.q), q1 = fabsQ(v1.q), q2 = fabsQ(v2.q);
    const std::uint32_t flat = vertexColour(v2);

    // Row buffers kept between primitives, so that small triangles allocate nothing.
    thread_local TriangleScratch scratch;
    FrameRows& rows = scratch.rows;
    rows.build(p, minX, maxX);
    const std::size_t columns = static_cast<std::size_t>(maxX - minX + 1);
    const std::size_t padded = (columns + kSpanLanes - 1) / kSpanLanes * kSpanLanes;
    scratch.reserve(padded);
    // The x terms of the two edge functions, one per column.
    float* const ex0 = scratch.ex0.data();
    float* const ex1 = scratch.ex1.data();
    for (int x = minX; x <= maxX; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        ex0[static_cast<std::size_t>(x - minX)] = (y1 - y2) * (px - x2);
        ex1[static_cast<std::size_t>(x - minX)] = (y2 - y0) * (px - x2);
    }
    // Zeros from the last column to the padding's end, at most
    // 2 * kSpanLanes - 1 of them: a fixed count the compiler stores inline.
    std::memset(ex0 + columns, 0, 2 * kSpanLanes * sizeof(float));
    std::memset(ex1 + columns, 0, 2 * kSpanLanes * sizeof(float));
    const ByteRange written = frameRange(p, minX, minY, maxX, maxY);
    // The span path for textured triangles: PSMT8/PSMT4 through a decoded
    // palette and PSMCT32/24, up to 1024 texels a side, with a texture the
    // triangle cannot overwrite.
    int t8 = -1;
    if (tme && tu.tex0.tw <= 10 && tu.tex0.th <= 10) {
        const ByteRange texture = textureRange(tu);
        if (!(texture.lo < written.hi && written.lo < texture.hi)) {
            if (tu.tex0.psm == GSPsm::PSMT8 && tu.paletteCached && tu.tex0.tbw != 0) {
                t8 = 1;
            } else if (tu.tex0.psm == GSPsm::PSMT4 && tu.paletteCached) {
                t8 = 2;
            } else if (tu.tex0.psm == GSPsm::PSMCT32 || tu.tex0.psm == GSPsm::PSMCT24) {
                t8 = 0;
            }
        }
    }
    if (!tme || t8 >= 0) {
        TriangleSetup setup;
        setup.minX = minX;
        setup.maxX = maxX;
        setup.minY = minY;
        setup.maxY = maxY;
        setup.x2 = x2;
        setup.y2 = y2;
        setup.dx21 = x2 - x1;
        setup.dx02 = x0 - x2;
        setup.slope0 = y1 - y2;
        setup.slope1 = y2 - y0;
        setup.sign = sign;
        setup.inv = inv;
        setup.ex0 = ex0;
        setup.ex1 = ex1;
        for (int i = 0; i < 3; ++i) {
            setup.c[i][0] = static_cast<float>(vs[i]->r);
            setup.c[i][1] = static_cast<float>(vs[i]->g);
            setup.c[i][2] = static_cast<float>(vs[i]->b);
            setup.c[i][3] = static_cast<float>(vs[i]->a);
        }
        setup.flat = flat;
        setup.colours = scratch.colours.data();
        setup.covered = scratch.covered.data();
        // Columns from the first even one pair up: the textured rows' groups
        // start on even columns, the untextured rows' on minX.
        const bool pairedColumns = p.bytes == 4 && rows.pairsFrom((minX & 1) != 0 ? 1 : 0);
        setup.pairedGroups = pairedColumns && (minX & 1) == 0;
        const bool checked = written.hi > p.size;
        if (!tme) {
            pickTriangleKernel(p, iip, checked)(p, rows, setup);
            return;
        }
        thread_local TexelTables tables;
        tables.build(tu);
        TexturedSetup textured;
        textured.tu = &tu;
        textured.tables = &tables;
        textured.fst = fst;
        textured.iip = iip;
        textured.tcc = tu.tex0.tcc != 0;
        textured.tfx = tu.tex0.tfx;
        textured.inside = scratch.inside.data();
        const float qs[3] = {q0, q1, q2};
        for (int i = 0; i < 3; ++i) {
            textured.u[i] = static_cast<float>(vs[i]->u);
            textured.v[i] = static_cast<float>(vs[i]->v);
            textured.s[i] = vs[i]->s;
            textured.t[i] = vs[i]->t;
            textured.q[i] = qs[i];
        }
        // The box of texels the vertices map to, widened for the filter's
        // neighbour and the weights' tolerance. Between the vertices the
        // coordinates stay inside it (for S/T/Q when every Q has one sign);
        // it is decoded when it holds no more texels than the triangle's
        // bounding box holds pixels.
        float lo[2] = {0, 0}, hi[2] = {0, 0};
        bool boxed = true;
        for (int i = 0; i < 3; ++i) {
            float cu = 0, cv = 0;
            if (fst) {
                cu = static_cast<float>(vs[i]->u) / 16.0f;
                cv = static_cast<float>(vs[i]->v) / 16.0f;
            } else {
                boxed = boxed && std::fabs(qs[i]) > 1e-8f && (qs[i] > 0) == (qs[0] > 0);
                cu = vs[i]->s / qs[i] * tu.twsf;
                cv = vs[i]->t / qs[i] * tu.thsf;
            }
            boxed = boxed && std::isfinite(cu) && std::isfinite(cv);
            lo[0] = i == 0 ? cu : std::min(lo[0], cu);
            hi[0] = i == 0 ? cu : std::max(hi[0], cu);
            lo[1] = i == 0 ? cv : std::min(lo[1], cv);
            hi[1] = i == 0 ? cv : std::max(hi[1], cv);
        }
        if (boxed) {
            // FST coordinates reach at most 1/16 below the box (truncated to
            // sixteenths) and a small part of its size past it (the weights'
            // tolerance); the filter reads floor(u - 1/2) and the next texel.
            int b[4] = {floorToInt(lo[0]) - 2, ceilToInt(hi[0]) + 2, floorToInt(lo[1]) - 2, ceilToInt(hi[1]) + 2};
            if (fst) {
                for (int a = 0; a < 2; ++a) {
                    const float margin = 0.001f * (hi[a] - lo[a]) + 0.125f;
                    b[2 * a] = floorToInt(lo[a] - 0.5f - margin);
                    b[2 * a + 1] = floorToInt(hi[a] - 0.5f + margin) + 1;
                }
            }
            const int bx0 = clampInt(b[0], 0, tu.tws - 1);
            const int bx1 = clampInt(b[1], 0, tu.tws - 1);
            const int by0 = clampInt(b[2], 0, tu.ths - 1);
            const int by1 = clampInt(b[3], 0, tu.ths - 1);
            const long long texels = static_cast<long long>(bx1 - bx0 + 1) * (by1 - by0 + 1);
            if (texels <= static_cast<long long>(columns) * (maxY - minY + 1)) {
                thread_local KeptTile kept;
                const int w = bx1 - bx0 + 1, h = by1 - by0 + 1;
                if (!kept.serves(tu, t8, bx0, by0, w, h)) {
                    kept.decode(tu, tables, t8, bx0, by0, w, h);
                }
                textured.tile = kept.tile.data();
                textured.tileX = kept.x0;
                textured.tileY = kept.y0;
                textured.tileW = kept.w;
                textured.tileH = kept.h;
            }
        }
        textured.blendGroups = p.bytes == 4 && !p.ate && p.abe && !checked;
        textured.pairedColumns = pairedColumns;
        pickTexturedKernel(t8, tu.linear)(p, rows, setup, textured, pickRowShader(p, checked));
        return;
    }
    for (int y = minY; y <= maxY; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float ey0 = (x2 - x1) * (py - y2);
        const float ey1 = (x0 - x2) * (py - y2);
        const std::uint32_t rowBase = rows.rowBase(p, y);
        for (int x = minX; x <= maxX; ++x) {
            const std::size_t k = static_cast<std::size_t>(x - minX);
            const float w0 = (ex0[k] + ey0) * sign * inv;
            const float w1 = (ex1[k] + ey1) * sign * inv;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < -0.0001f || w1 < -0.0001f || w2 < -0.0001f) {
                continue;
            }
            std::uint32_t colour = flat;
            if (iip) {
                colour = pack(clampU8(truncToInt(w0 * v0.r + w1 * v1.r + w2 * v2.r)),
                              clampU8(truncToInt(w0 * v0.g + w1 * v1.g + w2 * v2.g)),
                              clampU8(truncToInt(w0 * v0.b + w1 * v1.b + w2 * v2.b)),
                              clampU8(truncToInt(w0 * v0.a + w1 * v1.a + w2 * v2.a)));
            }
            if (tme) {
                std::uint32_t texel;
                if (fst) {
                    const int u = truncToInt(w0 * v0.u + w1 * v1.u + w2 * v2.u);
                    const int v = truncToInt(w0 * v0.v + w1 * v1.v + w2 * v2.v);
                    texel = tu.sample(true, 0, 0, 1, static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(v));
                } else {
                    // Perspective-correct: S, T and Q interpolated, divided per pixel.
                    const float s = w0 * v0.s + w1 * v1.s + w2 * v2.s;
                    const float t = w0 * v0.t + w1 * v1.t + w2 * v2.t;
                    const float q = w0 * q0 + w1 * q1 + w2 * q2;
                    texel = tu.sample(false, s, t, q, 0, 0);
                }
                colour = combineTexture(tu.tex0, colour, texel);
            }
            const std::uint32_t address = rowBase + rows.column[k];
            if (p.bytes == 4) {
                shadePixel<4>(p, address, colour);
            } else {
                shadePixel<2>(p, address, colour);
            }
        }
    }
}

void GSRasterizer::drawSprite(GS* gs) {
    GSContext& c = gs->activeContext();
    const PixelPipe p = makePipe(*gs, gs->prim.abe);
    const int ox = c.xyoffset.ofx >> 4, oy = c.xyoffset.ofy >> 4;
    const GSVertex& v0 = gs->vertexQueue[0];
    const GSVertex& v1 = gs->vertexQueue[1];
    int x0 = truncToInt(v0.x) - ox, y0 = truncToInt(v0.y) - oy;
    int x1 = truncToInt(v1.x) - ox, y1 = truncToInt(v1.y) - oy;
    if (x0 > x1) {
        std::swap(x0, x1);
    }
    if (y0 > y1) {
        std::swap(y0, y1);
    }
    const int width = std::max(1, x1 - x0), height = std::max(1, y1 - y0);
    const int left = x0, top = y0, right = x0 + width - 1, bottom = y0 + height - 1;
    if (right < p.scax0 || left > p.scax1 || bottom < p.scay0 || top > p.scay1) {
        return;
    }
    const GSPrimReg& prim = gs->prim;
    if (prim.tme && prim.abe && prim.fst && prim.ctxt && c.frame.fbp != c.tex0.tbp0 && (c.alpha & 0xFF) == 0x64 &&
        (((c.alpha >> 32) & 0xFF) == 0x60 || ((c.alpha >> 32) & 0xFF) == 0x80) && left <= 0 && top <= 0 &&
        right >= 639 && bottom >= 447) {
        gs->preferredSource.source = GSFrameReg{c.tex0.tbp0, c.tex0.tbw, c.tex0.psm, 0};
        gs->preferredSource.targetFbp = c.frame.fbp;
        gs->preferredSource.valid = true;
    }
    if (p.bytes == 0) {
        return;
    }
    const int cl = std::max(left, p.scax0), cr = std::min(right, p.scax1);
    const int ct = std::max(top, p.scay0), cb = std::min(bottom, p.scay1);
    if (cl > cr || ct > cb) {
        return;
    }
    const std::uint32_t colour = vertexColour(v1);

    FrameRows rows;
    rows.build(p, cl, cr);
    const std::size_t columns = static_cast<std::size_t>(cr - cl + 1);
    const ByteRange written = frameRange(p, cl, ct, cr, cb);
    const RowShader shade = pickRowShader(p, written.hi > p.size);

    if (!prim.tme) {
        for (int y = ct; y <= cb; ++y) {
            shade(p, rows.rowBase(p, y), rows.column.data(), columns, nullptr, colour);
        }
        return;
    }

    TextureUnit tu;
    initTexture(tu, *gs);
    cachePalette(tu, p, written);
    float u[2], v[2];
    const GSVertex* vs[2] = {&v0, &v1};
    for (int k = 0; k < 2; ++k) {
        if (prim.fst) {
            u[k] = static_cast<float>(vs[k]->u >> 4);
            v[k] = static_cast<float>(vs[k]->v >> 4);
        } else {
            u[k] = vs[k]->s / fabsQ(vs[k]->q) * tu.twsf;
            v[k] = vs[k]->t / fabsQ(vs[k]->q) * tu.thsf;
        }
    }
    // A column's (row's) sampler coordinate, as the sampler would form it.
    const auto axisAt = [&](int i, int origin, int extent, const float* coord, int size, bool horizontal) {
        const float t = coord[0] + (coord[1] - coord[0]) * (static_cast<float>(i - origin) + 0.5f) /
                                       static_cast<float>(extent);
        float texel;
        if (prim.fst) {
            const int fixed = clampInt(roundToInt(16.0f * t), 0, 0xFFFF);
            texel = static_cast<float>(static_cast<std::uint16_t>(fixed)) / 16.0f;
        } else {
            texel = horizontal ? (t / tu.twsf) / 1.0f * tu.twsf : (t / tu.thsf) / 1.0f * tu.thsf;
        }
        return tu.axis(texel, size);
    };
    std::vector<Axis> colAxis(columns);
    for (int x = cl; x <= cr; ++x) {
        colAxis[static_cast<std::size_t>(x - cl)] = axisAt(x, left, width, u, tu.tws, true);
    }
    const ByteRange texture = textureRange(tu);
    if ((texture.lo < written.hi && written.lo < texture.hi) || (tu.paletted && !tu.paletteCached)) {
        // The sprite may read what it writes (its texels, or the palette it
        // reads from local memory): texel and pixel in strict turn.
        for (int y = ct; y <= cb; ++y) {
            const Axis ay = axisAt(y, top, height, v, tu.ths, false);
            const std::uint32_t rowBase = rows.rowBase(p, y);
            for (std::size_t k = 0; k < columns; ++k) {
                const std::uint32_t outK = combineTexture(tu.tex0, colour, tu.filter(colAxis[k], ay));
                shade(p, rowBase, rows.column.data() + k, 1, &outK, 0);
            }
        }
        return;
    }
    SpriteTexels texels;
    const bool fast = texels.prepare(tu, colAxis);
    std::vector<std::uint32_t> out(columns);
    for (int y = ct; y <= cb; ++y) {
        const Axis ay = axisAt(y, top, height, v, tu.ths, false);
        if (fast) {
            texels.row(tu, colAxis, ay, colour, out.data());
        } else {
            for (std::size_t k = 0; k < columns; ++k) {
                out[k] = combineTexture(tu.tex0, colour, tu.filter(colAxis[k], ay));
            }
        }
        shade(p, rows.rowBase(p, y), rows.column.data(), columns, out.data(), 0);
    }
}

std::uint32_t GSRasterizer::sampleTexture(GS* gs, float s, float t, float q, std::uint16_t u, std::uint16_t v) {
    TextureUnit tu;
    initTexture(tu, *gs);
    return tu.sample(gs->prim.fst, s, t, q, u, v);
}

std::uint32_t GSRasterizer::lookupCLUT(GS* gs, std::uint8_t index, std::uint32_t cbp, std::uint8_t cpsm,
                                       std::uint8_t csm, std::uint8_t csa, std::uint8_t texturePsm) {
    return readClutEntry(gs->vram(), gs->vramSize(), gs->texa, gs->texclut, index, cbp, cpsm, csm, csa, texturePsm);
}

std::uint32_t GSRasterizer::readTexelPSMCT32(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x,
                                             std::uint32_t y) {
    const std::uint32_t address = GSPSMCT32::addrPSMCT32(base, GSLayout::widthOrOne(width), x, y);
    return fitsIn(gs->vramSize(), address, 4) ? load32(gs->vram() + address) : kFallbackColour;
}

std::uint32_t GSRasterizer::readTexelPSMCT16(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x,
                                             std::uint32_t y) {
    const std::uint8_t psm = gs->activeContext().tex0.psm == GSPsm::PSMCT16S ? GSPsm::PSMCT16S : GSPsm::PSMCT16;
    const std::uint32_t address = addrPSMCT16Family(base, GSLayout::widthOrOne(width), psm, x, y);
    return fitsIn(gs->vramSize(), address, 2) ? decodePSMCT16(load16(gs->vram() + address)) : kFallbackColour;
}

std::uint8_t GSRasterizer::readTexelPSMT4(GS* gs, std::uint32_t base, std::uint32_t width, std::uint32_t x,
                                          std::uint32_t y) {
    return GSPixel::readNibble(gs->vram(), gs->vramSize(),
                               GSPSMT4::addrPSMT4(base, GSLayout::widthOrOne(width), x, y));
}
