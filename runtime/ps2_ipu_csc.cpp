// Colour conversion of one macroblock (see ps2_ipu_intra.h): 16x16 Y with
// 8x8 Cb and Cr to 16x16 RGBA32, in integer arithmetic, with the TH0/TH1
// alpha thresholds. The row form works on 16 pixels in 16-bit lanes and
// computes exactly what the per-pixel form computes.
#include "ps2_ipu_intra.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace ps2_ipu {
namespace {

// The reference form. Factors are in 1/64 steps and results carry one extra bit, which f rounds
// away. Y = 235 with neutral chroma gives 219 * 149 >> 6 = 509, and f makes that 255; Y = 16 or
// less gives 0.
void convertScalar(const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0, std::uint32_t th1) {
    const std::uint8_t* y = in;
    const std::uint8_t* cbPlane = in + 256;
    const std::uint8_t* crPlane = in + 320;
    const auto f = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp((v + 1) >> 1, 0, 255)); };
    for (std::uint32_t r = 0; r < 16; ++r) {
        for (std::uint32_t c = 0; c < 16; ++c) {
            const std::int32_t luma = (std::max(0, y[16 * r + c] - 16) * 149) >> 6;
            // Dividing row and column by two makes one chroma sample serve a 2x2 square of pixels.
            // 128 is the neutral value, so the differences run from -128 to 127.
            const std::int32_t cb = cbPlane[8 * (r / 2) + c / 2] - 128;
            const std::int32_t cr = crPlane[8 * (r / 2) + c / 2] - 128;
            const std::uint8_t red = f(luma + ((cr * 204) >> 6));
            const std::uint8_t green = f(luma + ((cr * -104) >> 6) + ((cb * -50) >> 6));
            const std::uint8_t blue = f(luma + ((cb * 258) >> 6));
            // Both thresholds are compared with the largest of the three finished components,
            // after rounding and clamping.
            const std::uint8_t brightest = std::max({red, green, blue});
            std::uint8_t* pixel = out + 4 * (16 * r + c);
            // A pixel below th0 becomes fully zero, alpha included, and th1 is not looked at. With
            // th0 at 0 no pixel can take this branch.
            if (brightest < th0) {
                std::memset(pixel, 0, 4);
                continue;
            }
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = brightest < th1 ? 0x40 : 0x80;
        }
    }
}

// Bytes of 0xFF where v < threshold, for any 32-bit threshold.
__m128i lessThan(__m128i v, std::uint32_t threshold) {
    // Zero needs its own answer: threshold - 1 would wrap to 255 and mark every byte.
    if (threshold == 0) {
        return _mm_setzero_si128();
    }
    // A byte is always below such a threshold, while the cast further down would keep just its low
    // eight bits.
    if (threshold > 255) {
        return _mm_set1_epi8(-1);
    }
    // There is no unsigned byte less-than in SSE, so it is built from max and equality: the
    // maximum equals the limit exactly when v is not above it. For threshold 5 the limit is 4; v =
    // 4 gives 4 and matches, v = 5 gives 5 and does not.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold - 1));  // v <= threshold - 1
    return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
}

// In 16-bit lanes: (Y - 16) clamped at 0 is at most 239 and times 149 fits
// 16 bits unsigned, so the logical shift gives the same luma; the chroma
// products fit 16 bits signed and shift arithmetically as the 32-bit ones
// do, with (cb * 258) >> 6 taken as the equal (cb * 129) >> 5; every sum
// stays within 16 bits, and the saturating pack is the clamp to 0..255.
void convertSse41(const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0, std::uint32_t th1) {
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
    const __m128i k149 = _mm_set1_epi16(149), k204 = _mm_set1_epi16(204), kM104 = _mm_set1_epi16(-104);
    const __m128i kM50 = _mm_set1_epi16(-50), k129 = _mm_set1_epi16(129);
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t r = 0; r < 16; ++r) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * r));
        const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 256 + 8 * (r / 2)));
        const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 320 + 8 * (r / 2)));
        // Interleaving a register with itself doubles each byte, a b c becoming a a b b c c, which
        // stretches 8 chroma samples over 16 pixels.
        const __m128i cbx = _mm_unpacklo_epi8(cb8, cb8), crx = _mm_unpacklo_epi8(cr8, cr8);
        __m128i red[2], green[2], blue[2];
        // Sixteen pixels need two registers of 16-bit lanes: h = 0 takes pixels 0-7 of the row, h
        // = 1 pixels 8-15.
        for (int h = 0; h < 2; ++h) {
            const __m128i yy = h == 0 ? _mm_unpacklo_epi8(y, zero) : _mm_unpackhi_epi8(y, zero);
            const __m128i cb = _mm_sub_epi16(h == 0 ? _mm_unpacklo_epi8(cbx, zero) : _mm_unpackhi_epi8(cbx, zero), k128);
            const __m128i cr = _mm_sub_epi16(h == 0 ? _mm_unpacklo_epi8(crx, zero) : _mm_unpackhi_epi8(crx, zero), k128);
            // The clamp has to come before the multiply: a negative lane would turn into a large
            // value under the logical shift. That shift must be logical because 239 * 149 = 35611
            // has the top bit of the lane set.
            const __m128i luma = _mm_srli_epi16(_mm_mullo_epi16(_mm_max_epi16(_mm_sub_epi16(yy, k16), zero), k149), 6);
            // This shift is arithmetic, unlike the one for luma, because the sum with chroma can
            // be negative and the pack below needs the sign to clamp it to 0.
            const auto f = [&](__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, one), 1); };
            red[h] = f(_mm_add_epi16(luma, _mm_srai_epi16(_mm_mullo_epi16(cr, k204), 6)));
            green[h] = f(_mm_add_epi16(_mm_add_epi16(luma, _mm_srai_epi16(_mm_mullo_epi16(cr, kM104), 6)),
                                       _mm_srai_epi16(_mm_mullo_epi16(cb, kM50), 6)));
            blue[h] = f(_mm_add_epi16(luma, _mm_srai_epi16(_mm_mullo_epi16(cb, k129), 5)));
        }
        const __m128i r8 = _mm_packus_epi16(red[0], red[1]);
        const __m128i g8 = _mm_packus_epi16(green[0], green[1]);
        const __m128i b8 = _mm_packus_epi16(blue[0], blue[1]);
        const __m128i brightest = _mm_max_epu8(_mm_max_epu8(r8, g8), b8);
        const __m128i dark = lessThan(brightest, th0);
        // Lanes with a set mask take the second operand, so pixels below th1 get alpha 0x40 and
        // the others 0x80.
        const __m128i a8 = _mm_blendv_epi8(_mm_set1_epi8(static_cast<char>(0x80)), _mm_set1_epi8(0x40),
                                           lessThan(brightest, th1));
        // Two rounds of interleaving build the pixels: bytes first into R G and B A pairs, then
        // the 16-bit pairs into R G B A.
        const __m128i rg[2] = {_mm_unpacklo_epi8(r8, g8), _mm_unpackhi_epi8(r8, g8)};
        const __m128i ba[2] = {_mm_unpacklo_epi8(b8, a8), _mm_unpackhi_epi8(b8, a8)};
        // The one-byte mask of a pixel is doubled here and again in the loop, so it covers all
        // four bytes and the pixel is cleared as a whole.
        const __m128i dd[2] = {_mm_unpacklo_epi8(dark, dark), _mm_unpackhi_epi8(dark, dark)};
        for (int q = 0; q < 4; ++q) {
            const __m128i pixels = q % 2 == 0 ? _mm_unpacklo_epi16(rg[q / 2], ba[q / 2])
                                              : _mm_unpackhi_epi16(rg[q / 2], ba[q / 2]);
            const __m128i mask = q % 2 == 0 ? _mm_unpacklo_epi16(dd[q / 2], dd[q / 2])
                                            : _mm_unpackhi_epi16(dd[q / 2], dd[q / 2]);
            // Each q is four pixels, 16 bytes. Row 1 with q = 2 starts at 4 * (16 + 8) = 96.
            // andnot keeps the pixel where the mask is zero.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * (16 * r + 4 * q)), _mm_andnot_si128(mask, pixels));
        }
    }
}

// Bytes of 0xFF where v < threshold, as lessThan does, 32 lanes wide.
__attribute__((target("avx2"))) __m256i lessThanAvx2(__m256i v, std::uint32_t threshold) {
    if (threshold == 0) {
        return _mm256_setzero_si256();
    }
    if (threshold > 255) {
        return _mm256_set1_epi8(-1);
    }
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, limit), limit);
}

// (v + 1) >> 1 in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i halveRounding(__m256i v, __m256i one) {
    return _mm256_srai_epi16(_mm256_add_epi16(v, one), 1);
}

// 32 bytes, saturated: row a's 16 pixels, then row b's.
__attribute__((target("avx2"))) inline __m256i rowPairBytes(__m256i a, __m256i b) {
    // The pack works inside each 128-bit half and leaves the quarters as a low, b low, a high, b
    // high. 0xD8 picks quarters 0, 2, 1, 3, which puts both halves of row a in front of row b.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// The SSE4.1 form's arithmetic on two rows at once (the pair that shares one
// chroma row, whose terms are computed once for both), one row of 16 pixels
// per 16-bit register.
__attribute__((target("avx2"))) void convertAvx2(const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0,
                                                 std::uint32_t th1) {
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
    const __m256i k149 = _mm256_set1_epi16(149), k204 = _mm256_set1_epi16(204), kM104 = _mm256_set1_epi16(-104);
    const __m256i kM50 = _mm256_set1_epi16(-50), k129 = _mm256_set1_epi16(129);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaLow = _mm256_set1_epi8(0x40), alphaHigh = _mm256_set1_epi8(static_cast<char>(0x80));
    for (std::uint32_t r = 0; r < 16; r += 2) {
        // r is even here, so 4 * r equals the 8 * (r / 2) of the one-row form: rows 6 and 7 both
        // read chroma row 3 at offset 24.
        const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 256 + 4 * r));
        const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 320 + 4 * r));
        // The widening runs over the full register in pixel order, so no split into low and high
        // halves is needed as in the SSE form.
        const __m256i cb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)), k128);
        const __m256i cr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), k128);
        const __m256i redChroma = _mm256_srai_epi16(_mm256_mullo_epi16(cr, k204), 6);
        const __m256i greenChroma = _mm256_add_epi16(_mm256_srai_epi16(_mm256_mullo_epi16(cr, kM104), 6),
                                                     _mm256_srai_epi16(_mm256_mullo_epi16(cb, kM50), 6));
        const __m256i blueChroma = _mm256_srai_epi16(_mm256_mullo_epi16(cb, k129), 5);
        __m256i red[2], green[2], blue[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i yy =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (r + h))));
            const __m256i luma =
                _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_max_epi16(_mm256_sub_epi16(yy, k16), zero), k149), 6);
            red[h] = halveRounding(_mm256_add_epi16(luma, redChroma), one);
            green[h] = halveRounding(_mm256_add_epi16(luma, greenChroma), one);
            blue[h] = halveRounding(_mm256_add_epi16(luma, blueChroma), one);
        }
        const __m256i r8 = rowPairBytes(red[0], red[1]);
        const __m256i g8 = rowPairBytes(green[0], green[1]);
        const __m256i b8 = rowPairBytes(blue[0], blue[1]);
        const __m256i brightest = _mm256_max_epu8(_mm256_max_epu8(r8, g8), b8);
        const __m256i dark = lessThanAvx2(brightest, th0);
        const __m256i a8 = _mm256_blendv_epi8(alphaHigh, alphaLow, lessThanAvx2(brightest, th1));
        // Per 128-bit lane (lane 0 row r, lane 1 row r + 1): pixels 0-3,
        // 4-7, 8-11 and 12-15 of the row.
        const __m256i rgLow = _mm256_unpacklo_epi8(r8, g8), rgHigh = _mm256_unpackhi_epi8(r8, g8);
        const __m256i baLow = _mm256_unpacklo_epi8(b8, a8), baHigh = _mm256_unpackhi_epi8(b8, a8);
        const __m256i dLow = _mm256_unpacklo_epi8(dark, dark), dHigh = _mm256_unpackhi_epi8(dark, dark);
        const __m256i p[4] = {
            _mm256_andnot_si256(_mm256_unpacklo_epi16(dLow, dLow), _mm256_unpacklo_epi16(rgLow, baLow)),
            _mm256_andnot_si256(_mm256_unpackhi_epi16(dLow, dLow), _mm256_unpackhi_epi16(rgLow, baLow)),
            _mm256_andnot_si256(_mm256_unpacklo_epi16(dHigh, dHigh), _mm256_unpacklo_epi16(rgHigh, baHigh)),
            _mm256_andnot_si256(_mm256_unpackhi_epi16(dHigh, dHigh), _mm256_unpackhi_epi16(rgHigh, baHigh)),
        };
        std::uint8_t* row0 = out + 64 * r;
        std::uint8_t* row1 = row0 + 64;
        // Rows are 64 bytes apart and each store is 32 bytes: q = 0 fills pixels 0-7 and q = 2
        // pixels 8-15 of both rows.
        for (int q = 0; q < 4; q += 2) {
            // 0x20 joins the low halves of two registers, which belong to row r, and 0x31 the high
            // halves, which belong to row r + 1. Each result is eight neighbouring pixels.
            const __m256i first = _mm256_permute2x128_si256(p[q], p[q + 1], 0x20);
            const __m256i second = _mm256_permute2x128_si256(p[q], p[q + 1], 0x31);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row0 + 16 * q), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row1 + 16 * q), second);
        }
    }
}

// The processor is asked once and the answer kept, as the selection below may be checked for each
// macroblock.
bool hostRunsAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

// Only a request for AVX2 can be changed, to the SSE4.1 form; the other two pass as they are.
CscPath supportedCsc(CscPath path) { return path == CscPath::Avx2 && !hostRunsAvx2() ? CscPath::Sse41 : path; }

// Returns the one stored choice by reference, so useCscPath can replace it. Until then it is the
// AVX2 form where the host has it and SSE4.1 elsewhere.
CscPath& selectedCsc() {
    static CscPath path = supportedCsc(CscPath::Avx2);
    return path;
}

}  // namespace

CscPath activeCscPath() { return selectedCsc(); }
void useCscPath(CscPath path) { selectedCsc() = supportedCsc(path); }

void convertMacroblockWith(CscPath path, const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0,
                           std::uint32_t th1) {
    // The path is checked again because a caller may name AVX2 directly; running it on a host
    // without AVX2 would be an illegal instruction.
    switch (supportedCsc(path)) {
        case CscPath::Scalar: convertScalar(in, out, th0, th1); break;
        case CscPath::Sse41: convertSse41(in, out, th0, th1); break;
        case CscPath::Avx2: convertAvx2(in, out, th0, th1); break;
    }
}

void convertMacroblock(const std::uint8_t* in, std::uint8_t* out, std::uint32_t th0, std::uint32_t th1) {
    convertMacroblockWith(selectedCsc(), in, out, th0, th1);
}

}  // namespace ps2_ipu
