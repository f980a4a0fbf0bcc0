// The SSE four-field arithmetic and conversions against their scalar
// reference (vu/vu_float.h), on seeded random operands rich in the special
// encodings: zeros of both signs, denormals, infinities, NaNs, the largest
// finite values and values near the overflow and underflow edges.
#include <gtest/gtest.h>

#include <random>

#include "vu_float.h"

namespace {

using zarn::vu::Arithmetic;
using zarn::vu::Fields;

// Picks one of three sources about equally often: a listed edge value, raw random bits, or a
// number with a chosen exponent. Raw bits alone would seldom hit exact values such as zero or
// infinity.
std::uint32_t special(std::mt19937& rng) {
    static const std::uint32_t kSpecial[] = {
        0x0000'0000, 0x8000'0000, 0x0000'0001, 0x807F'FFFF, 0x0080'0000, 0x7F80'0000, 0xFF80'0000,
        0x7FC0'0000, 0xFFFF'FFFF, 0x7F7F'FFFF, 0xFF7F'FFFF, 0x3F80'0000, 0xBF80'0000, 0x1F80'0000,
        0x2000'0000, 0x5F80'0000, 0x4F00'0000, 0xCF00'0000, 0x4EFF'FFFF, 0x4B80'0000,
    };
    switch (rng() % 3) {
        case 0: return kSpecial[rng() % std::size(kSpecial)];
        case 1: return rng();
        default: {
            // Moderate magnitudes that products and sums push over the edges.
            const std::uint32_t exponent = (rng() % 2 == 0) ? 0x60 + rng() % 8 : 0xF8 + rng() % 7;
            // The exponent is 0x60 to 0x67 or 0xF8 to 0xFE, so this branch yields neither zeros,
            // denormals, infinities nor NaNs. Two operands of exponent 248 multiply to 248 + 248 -
            // 127 = 369, far beyond the finite limit of 254.
            return (rng() & 0x8000'0000u) | exponent << 23 | (rng() & 0x7F'FFFF);
        }
    }
}

// A braced list is evaluated left to right, so a given seed fills the fields in a fixed order.
Fields random_fields(std::mt19937& rng) { return {special(rng), special(rng), special(rng), special(rng)}; }

TEST(VuFloatRules, SimdArithmeticEqualsScalar) {
    std::mt19937 rng(20261219);
    int mismatches = 0;
    // Five mismatches end the run, which keeps a broken build from flooding the log.
    for (int n = 0; n < 200000 && mismatches < 5; ++n) {
        const auto op = static_cast<Arithmetic>(rng() % 4);
        const Fields fs = random_fields(rng), b = random_fields(rng), acc = random_fields(rng), old = random_fields(rng);
        const std::uint32_t dest = rng() % 16;
        // Both results start from the same old values and both MAC words from 0xFFFF, so a field
        // or flag that one version leaves alone and the other writes shows up as a difference.
        Fields scalar = old, simd = old;
        std::uint16_t mac_scalar = 0xFFFF, mac_simd = 0xFFFF;
        zarn::vu::arithmetic_scalar(op, fs, b, acc, dest, scalar, mac_scalar);
        zarn::vu::arithmetic_simd(op, fs, b, acc, dest, simd, mac_simd);
        if (scalar != simd || mac_scalar != mac_simd) {
            ++mismatches;
            ADD_FAILURE() << "op " << int(op) << " dest " << dest << std::hex << " fs.x 0x" << fs[0] << " b.x 0x" << b[0]
                          << " mac 0x" << mac_scalar << " vs 0x" << mac_simd;
        }
    }
}

TEST(VuFloatRules, SimdFloatToIntegerEqualsScalar) {
    std::mt19937 rng(7);
    int mismatches = 0;
    for (int n = 0; n < 200000 && mismatches < 5; ++n) {
        const Fields in = random_fields(rng);
        const bool scale = (rng() & 1) != 0;
        Fields simd;
        // The unaligned load and store put no 16-byte alignment demand on Fields.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(simd.data()),
                         zarn::vu::float_to_integer4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data())), scale));
        // The limit is tested between vectors, so the count can reach 4 + 4 = 8.
        for (int i = 0; i < 4; ++i) {
            if (simd[i] != zarn::vu::float_to_integer(in[i], scale)) {
                ++mismatches;
                ADD_FAILURE() << std::hex << "0x" << in[i] << (scale ? " FTOI4" : " FTOI0") << ": 0x" << simd[i];
            }
        }
    }
}

// Worked cases of the scalar rules themselves.
TEST(VuFloatRules, OperandAndResultClamping) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(zarn::vu::operand(0x7F80'0000)), 0x7F7F'FFFFu);
    // A NaN clamps by its sign bit, here to the negative largest value.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(zarn::vu::operand(0xFFC0'0001)), 0xFF7F'FFFFu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(zarn::vu::operand(0x8000'0005)), 0x8000'0000u);
    std::uint16_t mac = 0;
    EXPECT_EQ(zarn::vu::result_bits(std::bit_cast<float>(0x8000'0001u), 1, mac), 0x8000'0000u);
    // Field 1 is bit 2 of each four-bit group, hence the 4s; field 3 below is bit 0.
    EXPECT_EQ(mac, 0x0444);  // y: zero, sign, underflow
    mac = 0;
    EXPECT_EQ(zarn::vu::result_bits(-INFINITY, 3, mac), 0xFF7F'FFFFu);
    EXPECT_EQ(mac, 0x1010);  // w: sign, overflow
    // 1.5 × 16 = 24.
    EXPECT_EQ(zarn::vu::float_to_integer(std::bit_cast<std::uint32_t>(1.5f), true), 24u);
    // 3.0e9 exceeds 2,147,483,647 and saturates.
    EXPECT_EQ(zarn::vu::float_to_integer(std::bit_cast<std::uint32_t>(3.0e9f), false), 0x7FFF'FFFFu);
    EXPECT_EQ(zarn::vu::float_to_integer(0xFF80'0000u, false), 0x8000'0000u);
}

}  // namespace
