// VU float rules, shared by every VU model here: inputs clamp (no infinities,
// NaNs or denormals reach the host arithmetic), results clamp and build the
// MAC flags, and the integer conversions, CLIP judgement and MAX/MINI compare
// work on raw bits. Host single precision does the arithmetic itself.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include <smmintrin.h>

namespace zarn::vu {

inline constexpr std::uint32_t kFloatMax = 0x7F7F'FFFFu;
inline constexpr std::uint32_t kOne = 0x3F80'0000u;

// MAC flag groups; within each, bit 3 is field x and bit 0 field w.
inline constexpr std::uint16_t kMacZero = 0x0001;
inline constexpr std::uint16_t kMacSign = 0x0010;
inline constexpr std::uint16_t kMacUnder = 0x0100;
inline constexpr std::uint16_t kMacOver = 0x1000;

// A raw field as an arithmetic input: exponent 0 becomes a zero of the same
// sign, exponent 255 the largest finite value of the same sign.
inline float operand(std::uint32_t bits) {
    const std::uint32_t exponent = bits & 0x7F80'0000u;
    if (exponent == 0) {
        bits &= 0x8000'0000u;
    } else if (exponent == 0x7F80'0000u) {
        bits = (bits & 0x8000'0000u) | kFloatMax;
    }
    return std::bit_cast<float>(bits);
}

// A result for field i (0 x .. 3 w): its flags go into `mac`, and underflow
// and overflow become a signed zero or the signed largest value.
inline std::uint32_t result_bits(float value, int field, std::uint16_t& mac) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int s = 3 - field;
    const std::uint32_t sign = bits & 0x8000'0000u;
    const std::uint32_t magnitude = bits & 0x7FFF'FFFFu;
    if (sign != 0) {
        mac |= static_cast<std::uint16_t>(kMacSign << s);
    }
    if (magnitude == 0) {
        mac |= static_cast<std::uint16_t>(kMacZero << s);
        return bits;
    }
    if (magnitude < 0x0080'0000u) {
        mac |= static_cast<std::uint16_t>((kMacZero | kMacUnder) << s);
        return sign;
    }
    if (magnitude >= 0x7F80'0000u) {
        mac |= static_cast<std::uint16_t>(kMacOver << s);
        return sign | kFloatMax;
    }
    return bits;
}

// FTOI0 (scale16 false) and FTOI4: truncation toward zero, saturating at
// 2^31 in magnitude, infinities and NaNs by their sign.
inline std::uint32_t float_to_integer(std::uint32_t bits, bool scale16) {
    if (scale16 && (bits & 0x7F80'0000u) != 0x7F80'0000u) {
        bits = std::bit_cast<std::uint32_t>(std::bit_cast<float>(bits) * 16.0f);
    }
    if ((bits & 0x7F80'0000u) >= 0x4F00'0000u) {
        return (bits & 0x8000'0000u) != 0 ? 0x8000'0000u : 0x7FFF'FFFFu;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::bit_cast<float>(bits)));
}

// ITOF0: a signed integer as a float.
inline std::uint32_t integer_to_float(std::uint32_t bits) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int32_t>(bits)));
}

// One CLIP judgement of (x, y, z) against |w|, pushed onto the 24-bit history
// (newest in bits 0-5: +x, -x, +y, -y, +z, -z). Raw-bit compares, so only a
// magnitude of the right sign counts.
inline std::uint32_t clip_flags(const std::uint32_t* fs, std::uint32_t w, std::uint32_t old) {
    std::uint32_t limit = w & 0x7FFF'FFFFu;
    if ((w & 0x7F80'0000u) == 0) {
        limit = 0x007F'FFFFu;
    }
    const auto wl = static_cast<std::int32_t>(limit);
    std::uint32_t result = (old << 6) & 0xFF'FFFFu;
    for (int j = 0; j < 3; ++j) {
        if (static_cast<std::int32_t>(fs[j]) > wl) {
            result |= 1u << (2 * j);
        }
        if (static_cast<std::int32_t>(fs[j] ^ 0x8000'0000u) > wl) {
            result |= 1u << (2 * j + 1);
        }
    }
    return result;
}

// MAX (maximum true) and MINI on raw bits compared as signed integers, the
// compare reversed when both are negative; ties give fs.
inline std::uint32_t select_extreme(std::uint32_t fs, std::uint32_t other, bool maximum) {
    const auto a = static_cast<std::int32_t>(fs);
    const auto b = static_cast<std::int32_t>(other);
    if (a < 0 && b < 0) {
        maximum = !maximum;
    }
    if (maximum) {
        return a >= b ? fs : other;
    }
    return a > b ? other : fs;
}

// ---- Four-field arithmetic -------------------------------------------------
//
// fs[i] (op) b[i] for the fields the dest mask selects (bit 3 x .. bit 0 w),
// into `out` (unselected fields keep their value) with the MAC flags of the
// selected fields. MultiplyAdd is acc + fs × b, rounded after each step. The
// SSE form is the one the executors run; the scalar form is its reference.

enum class Arithmetic : std::uint8_t { Add, Subtract, Multiply, MultiplyAdd };

using Fields = std::array<std::uint32_t, 4>;

inline void arithmetic_scalar(Arithmetic op, const Fields& fs, const Fields& b, const Fields& acc, std::uint32_t dest,
                              Fields& out, std::uint16_t& mac) {
    mac = 0;
    for (int i = 0; i < 4; ++i) {
        if (((dest >> (3 - i)) & 1) == 0) {
            continue;
        }
        const float x = operand(fs[i]);
        const float y = operand(b[i]);
        float r = 0.0f;
        switch (op) {
            case Arithmetic::Add: r = x + y; break;
            case Arithmetic::Subtract: r = x - y; break;
            case Arithmetic::Multiply: r = x * y; break;
            case Arithmetic::MultiplyAdd: {
                const float product = x * y;
                r = operand(acc[i]) + product;
                break;
            }
        }
        out[i] = result_bits(r, i, mac);
    }
}

namespace detail {

// Lane masks per dest mask (lane 0 = x = dest bit 3).
struct alignas(16) LaneMask {
    std::int32_t lane[4];
};
inline constexpr std::array<LaneMask, 16> kDestLanes = [] {
    std::array<LaneMask, 16> t{};
    for (int d = 0; d < 16; ++d) {
        t[d] = LaneMask{{(d & 8) ? -1 : 0, (d & 4) ? -1 : 0, (d & 2) ? -1 : 0, (d & 1) ? -1 : 0}};
    }
    return t;
}();

inline __m128i dest_lanes(std::uint32_t dest) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kDestLanes[dest & 15].lane));
}

// Four lane masks (zero, sign, underflow, overflow) as the 16 MAC bits: the
// lanes packed to bytes, each group reversed so x lands in its bit 3.
inline std::uint32_t mac_bits(__m128i zero, __m128i sign, __m128i under, __m128i over) {
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(zero, sign), _mm_packs_epi32(under, over));
    const __m128i reversed = _mm_shuffle_epi8(bytes, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(reversed));
}

inline __m128 operand4(__m128i bits) {
    const __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7F80'0000));
    const __m128i sign = _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(0x8000'0000u)));
    __m128i r = _mm_blendv_epi8(bits, sign, _mm_cmpeq_epi32(exponent, _mm_setzero_si128()));
    r = _mm_blendv_epi8(r, _mm_or_si128(sign, _mm_set1_epi32(static_cast<int>(kFloatMax))),
                        _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7F80'0000)));
    return _mm_castsi128_ps(r);
}

}  // namespace detail

// The SSE form on registers: the result of the selected fields blended over
// `old`, and the MAC flags in `mac`.
inline __m128i arithmetic4(Arithmetic op, __m128i fs, __m128i b, __m128i acc, std::uint32_t dest, __m128i old,
                           std::uint16_t& mac) {
    const __m128 x = detail::operand4(fs);
    const __m128 y = detail::operand4(b);
    __m128 r;
    switch (op) {
        case Arithmetic::Add: r = _mm_add_ps(x, y); break;
        case Arithmetic::Subtract: r = _mm_sub_ps(x, y); break;
        case Arithmetic::Multiply: r = _mm_mul_ps(x, y); break;
        default: r = _mm_add_ps(detail::operand4(acc), _mm_mul_ps(x, y)); break;
    }
    const __m128i bits = _mm_castps_si128(r);
    const __m128i sign = _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(0x8000'0000u)));
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFF'FFFF));
    const __m128i zero = _mm_cmpeq_epi32(magnitude, _mm_setzero_si128());
    const __m128i under = _mm_andnot_si128(zero, _mm_cmpgt_epi32(_mm_set1_epi32(0x0080'0000), magnitude));
    const __m128i over = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(kFloatMax)));
    __m128i result = _mm_blendv_epi8(bits, sign, under);
    result = _mm_blendv_epi8(result, _mm_or_si128(sign, _mm_set1_epi32(static_cast<int>(kFloatMax))), over);
    const std::uint32_t flags =
        detail::mac_bits(_mm_or_si128(zero, under), _mm_srai_epi32(bits, 31), under, over);
    mac = static_cast<std::uint16_t>(flags & ((dest & 15) * 0x1111u));
    return _mm_blendv_epi8(old, result, detail::dest_lanes(dest));
}

// FTOI0 / FTOI4 on four fields (the SSE form of float_to_integer).
inline __m128i float_to_integer4(__m128i bits, bool scale16) {
    const __m128i exp_mask = _mm_set1_epi32(0x7F80'0000);
    if (scale16) {
        const __m128i finite = _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, exp_mask), exp_mask),
                                             _mm_set1_epi32(-1));
        const __m128i scaled = _mm_castps_si128(_mm_mul_ps(_mm_castsi128_ps(bits), _mm_set1_ps(16.0f)));
        bits = _mm_blendv_epi8(bits, scaled, finite);
    }
    // Exponent 0x9E or more (as a signed compare on the exponent field alone).
    const __m128i big = _mm_cmpgt_epi32(_mm_and_si128(bits, exp_mask), _mm_set1_epi32(0x4EFF'FFFF));
    const __m128i saturated =
        _mm_xor_si128(_mm_set1_epi32(0x7FFF'FFFF), _mm_srai_epi32(bits, 31));  // 0x7FFFFFFF or 0x80000000
    return _mm_blendv_epi8(_mm_cvttps_epi32(_mm_castsi128_ps(bits)), saturated, big);
}

inline void arithmetic_simd(Arithmetic op, const Fields& fs, const Fields& b, const Fields& acc, std::uint32_t dest,
                            Fields& out, std::uint16_t& mac) {
    const auto load = [](const Fields& f) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.data())); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()),
                     arithmetic4(op, load(fs), load(b), load(acc), dest, load(out), mac));
}

}  // namespace zarn::vu
