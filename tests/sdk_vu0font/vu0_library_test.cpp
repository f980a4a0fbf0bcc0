// The VU0 library against a single-precision reference written here with the
// library's order of operations; operands that alias the output; the float
// and integer conversions at their edges; records that are not mapped whole.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "ps2_vu0_library.h"
#include "sdk_vu0font_fixture.h"

namespace {

using namespace sdk_vu0font_test;
using Vec = std::array<float, 4>;
using Mat = std::array<float, 16>;
using IVec = std::array<std::int32_t, 4>;

// The operands lie 0x100 bytes apart. The largest record is a matrix of 64 bytes, so they overlap
// only where a test asks for it.
constexpr std::uint32_t kOut = kArena, kA = kArena + 0x100, kB = kArena + 0x200, kM = kArena + 0x300;

// The raw bits of a float, for comparisons where == would be too lax (-0.0 equals 0.0) or would
// reject a NaN against itself.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Bit-for-bit equality, NaNs and signed zeros included.
template <std::size_t N>
::testing::AssertionResult sameBits(const std::array<float, N>& got, const std::array<float, N>& want) {
    // Stops at the first difference and prints value and bits, since two floats that differ in the
    // last bit can print as the same decimal.
    for (std::size_t i = 0; i < N; ++i) {
        if (bits(got[i]) != bits(want[i])) {
            return ::testing::AssertionFailure() << "element " << i << ": got " << got[i] << " (0x" << std::hex
                                                 << bits(got[i]) << ") want " << want[i] << " (0x" << bits(want[i])
                                                 << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- the reference: f32 throughout, sums left to right -----------------------

Vec refApply(const Mat& m, const Vec& v) {
    // The vector is a row multiplied from the left: v[k] weights row k of the matrix. Element 0 is
    // m[0]*v[0] + m[4]*v[1] + m[8]*v[2] + m[12]*v[3], so a translation would sit in m[12] to
    // m[14].
    Vec out;
    for (int j = 0; j < 4; ++j) {
        // The order of the sum is part of the expected result. Float addition is not associative,
        // so another grouping can change the last bit and fail sameBits.
        float s = m[j] * v[0];
        s = s + m[4 + j] * v[1];
        s = s + m[8 + j] * v[2];
        s = s + m[12 + j] * v[3];
        out[j] = s;
    }
    return out;
}

// All four components count, w included, and they are added in the order x, y, z, w.
float refDot(const Vec& a, const Vec& b) {
    float s = a[0] * b[0];
    s = s + a[1] * b[1];
    s = s + a[2] * b[2];
    return s + a[3] * b[3];
}

// Row-major product a * b: element (i, j) is row i of a times column j of b. The rotation tests
// pass the guest matrix as a and the rotation as b, so swapping them would test a different
// product.
Mat refMul(const Mat& a, const Mat& b) {
    Mat out;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Starting from +0.0 instead of the first product matters for signs: if the products
            // are all -0.0 the sum is still +0.0, whereas a sum started from the first product
            // would give -0.0.
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const float p = a[4 * i + k] * b[4 * k + j];
                s = s + p;
            }
            out[4 * i + j] = s;
        }
    }
    return out;
}

// Builds a row-major rotation for row vectors, with theta in radians. For X and Z the positive
// sine is above the diagonal and for Y below it: Z gives rows (c, s, 0, 0) and (-s, c, 0, 0). Any
// axis other than 'X' or 'Y' is treated as Z.
Mat rotation(char axis, float theta) {
    // The float overloads are used on purpose to keep the reference in single precision; a double
    // sine rounded to float could differ in the last bit.
    const float c = std::cos(theta), s = std::sin(theta);
    Mat r{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    switch (axis) {
        case 'X': r[5] = c, r[6] = s, r[9] = -s, r[10] = c; break;
        case 'Y': r[0] = c, r[2] = -s, r[8] = s, r[10] = c; break;
        default: r[0] = c, r[1] = s, r[4] = -s, r[5] = c; break;
    }
    return r;
}

// The same sums evaluated in double and rounded once: what a reference that
// is too precise would expect.
Vec doubleApply(const Mat& m, const Vec& v) {
    Vec out;
    for (int j = 0; j < 4; ++j) {
        // With one factor widened, each product is exact: two 24-bit significands need at most 48
        // bits and a double has 53. Rounding is left to the sums and the final cast.
        const double s = double{m[j]} * v[0] + double{m[4 + j]} * v[1] + double{m[8 + j]} * v[2] +
                         double{m[12 + j]} * v[3];
        out[j] = static_cast<float>(s);
    }
    return out;
}

// Adds random operands and the float argument register to the fixture. GoogleTest builds a new
// object for each test, so every test starts the generator from the same seed and a failing round
// can be repeated by running that test alone.
class Vu0Test : public Fixture {
protected:
    std::mt19937 rng{20261219};

    // Scales a value in [-1, 1) by a power of two from 2^-12 to 2^12. The result stays within 4096
    // in magnitude, so no infinity or NaN arises, while the mixed exponents make the sums round
    // and expose a wrong order or precision.
    float randomFloat() {
        std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
        std::uniform_int_distribution<int> exponent(-12, 12);
        return std::ldexp(mantissa(rng), exponent(rng));
    }
    // Braced initializers are evaluated left to right, so x, y, z and w take their values from the
    // generator in a fixed order.
    Vec randomVec() { return {randomFloat(), randomFloat(), randomFloat(), randomFloat()}; }
    Mat randomMat() {
        Mat m;
        for (float& f : m) {
            f = randomFloat();
        }
        return m;
    }
    // f12 carries the scale of sceVu0ScaleVector and the angle of the rotations. call() fills
    // integer registers only, so this has to run before it.
    void setF12(float f) { ctx.f[12] = f; }
};

// Checks 500 random products bit for bit, and also counts how often a double-precision sum would
// have given another answer.
TEST_F(Vu0Test, ApplyMatrixMatchesSinglePrecisionReferenceAndNotDouble) {
    int differsFromDouble = 0;
    for (int round = 0; round < 500; ++round) {
        const Mat m = randomMat();
        const Vec v = randomVec();
        put(kM, m);
        put(kA, v);
        // A marker in the word just below the output, to catch a write that starts too early. It
        // is checked again after the call.
        put32(kOut - 4, 0xDEAD'BEEF);
        call(ps2_stubs::sceVu0ApplyMatrix, {kOut, kM, kA});
        ASSERT_TRUE(sameBits(get<Vec>(kOut), refApply(m, v))) << "round " << round;
        EXPECT_EQ(v0(), 0);
        EXPECT_EQ(get32(kOut - 4), 0xDEAD'BEEFu);
        // Adds 1 when the guest's vector differs from the double-precision one in at least one
        // component.
        differsFromDouble += get<Vec>(kOut) != doubleApply(m, v);
    }
    // The comparison can tell the two apart: otherwise it would prove nothing.
    EXPECT_GT(differsFromDouble, 0);
}

// Runs six operations on the same random pair. The operands stay valid throughout because the
// results go to kOut, or to registers for the dot product.
TEST_F(Vu0Test, ComponentWiseScaleDotAndCrossMatchReference) {
    for (int round = 0; round < 200; ++round) {
        const Vec a = randomVec(), b = randomVec();
        put(kA, a);
        put(kB, b);
        call(ps2_stubs::sceVu0AddVector, {kOut, kA, kB});
        ASSERT_TRUE(sameBits(get<Vec>(kOut), Vec{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}));
        call(ps2_stubs::sceVu0SubVector, {kOut, kA, kB});
        ASSERT_TRUE(sameBits(get<Vec>(kOut), Vec{a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}));

        const float scale = randomFloat();
        setF12(scale);
        // a2 is 0 here, so the scale can come only from f12; the fallback to a2 has its own test
        // below.
        call(ps2_stubs::sceVu0ScaleVector, {kOut, kA, 0});
        ASSERT_TRUE(sameBits(get<Vec>(kOut), Vec{a[0] * scale, a[1] * scale, a[2] * scale, a[3] * scale}));

        setReg(2, 0x1234);
        call(ps2_stubs::sceVu0InnerProduct, {kA, kB});
        const float dot = refDot(a, b);
        ASSERT_EQ(bits(ctx.f[0]), bits(dot));
        // The dot product is returned twice: as a float in f0 and as its bits in v0, sign-extended
        // from 32 to 64 bits. A result of -1.0 has the bits 0xBF800000 and must read
        // 0xFFFFFFFFBF800000 in v0.
        ASSERT_EQ(v0Full(), static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits(dot)))));

        call(ps2_stubs::sceVu0OuterProduct, {kOut, kA, kB});
        // The cross product uses x, y and z only. The w of the result is +0.0, whatever the inputs
        // hold in w.
        ASSERT_TRUE(sameBits(get<Vec>(kOut), Vec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                                 a[0] * b[1] - a[1] * b[0], 0.0f}));

        call(ps2_stubs::sceVu0Normalize, {kOut, kA});
        const float length = std::sqrt(((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]) + a[3] * a[3]);
        // The components are multiplied by a rounded reciprocal. Dividing each by the length
        // rounds once instead of twice and can differ in the last bit, so the reference must
        // follow the same route.
        const float inv = 1.0f / length;
        ASSERT_TRUE(sameBits(get<Vec>(kOut), Vec{a[0] * inv, a[1] * inv, a[2] * inv, a[3] * inv}));
    }
}

// The three rotations share one matrix and one angle per round. kM is never written by them, so
// each starts from the original m and not from the previous rotation.
TEST_F(Vu0Test, RotationsAndTransposeMatchReference) {
    for (int round = 0; round < 100; ++round) {
        const Mat m = randomMat();
        const float theta = randomFloat();
        put(kM, m);
        setF12(theta);
        for (const auto& [axis, handler] : {std::pair{'X', &ps2_stubs::sceVu0RotMatrixX},
                                            std::pair{'Y', &ps2_stubs::sceVu0RotMatrixY},
                                            std::pair{'Z', &ps2_stubs::sceVu0RotMatrixZ}}) {
            call(handler, {kOut, kM});
            // The rotation is applied on the right, as m * R. Angles reach thousands of radians,
            // so this also requires the same sine and cosine for arguments far beyond one turn.
            ASSERT_TRUE(sameBits(get<Mat>(kOut), refMul(m, rotation(axis, theta)))) << axis << " round " << round;
        }
        call(ps2_stubs::sceVu0TransposeMatrix, {kOut, kM});
        const Mat t = get<Mat>(kOut);
        for (int i = 0; i < 16; ++i) {
            // Element i of the result is row i / 4, column i % 4, and comes from the mirrored
            // place. For i = 6, row 1 and column 2, that is m[4 * 2 + 1] = m[9].
            ASSERT_EQ(bits(t[i]), bits(m[4 * (i % 4) + i / 4]));
        }
    }
}

// Spells the expected matrix out instead of building it with rotation() and refMul(), so a sign
// error made in both the reference and the handler would still be noticed.
TEST_F(Vu0Test, RotMatrixZOfIdentityGivesTheRotationRows) {
    const Mat identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    put(kM, identity);
    setF12(0.5f);
    call(ps2_stubs::sceVu0RotMatrixZ, {kOut, kM});
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    // The zeros must be +0.0. Products such as 0 * -s are -0.0, but they vanish in a sum that
    // already holds +0.0.
    EXPECT_TRUE(sameBits(get<Mat>(kOut), Mat{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// Every operand is read before the output is written.
TEST_F(Vu0Test, OutputsMayAliasInputs) {
    for (int round = 0; round < 50; ++round) {
        const Vec a = randomVec(), b = randomVec();
        const Mat m = randomMat();

        put(kA, a);
        put(kB, b);
        // The output is the first operand. If x were stored at once, the y component a[2]*b[0] -
        // a[0]*b[2] would already read the new a[0].
        call(ps2_stubs::sceVu0OuterProduct, {kA, kA, kB});
        ASSERT_TRUE(sameBits(get<Vec>(kA), Vec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                               a[0] * b[1] - a[1] * b[0], 0.0f}));
        // The previous call replaced a with the cross product, so it is loaded again. kB still
        // holds b, and this time it is the second operand that gets overwritten.
        put(kA, a);
        call(ps2_stubs::sceVu0OuterProduct, {kB, kA, kB});
        ASSERT_TRUE(sameBits(get<Vec>(kB), Vec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                               a[0] * b[1] - a[1] * b[0], 0.0f}));

        put(kA, a);
        call(ps2_stubs::sceVu0AddVector, {kA, kA, kA});
        ASSERT_TRUE(sameBits(get<Vec>(kA), Vec{a[0] + a[0], a[1] + a[1], a[2] + a[2], a[3] + a[3]}));

        put(kM, m);
        put(kA, a);
        // The output replaces the vector. Every component of the result needs all four inputs, so
        // storing the first one early would spoil the other three.
        call(ps2_stubs::sceVu0ApplyMatrix, {kA, kM, kA});
        ASSERT_TRUE(sameBits(get<Vec>(kA), refApply(m, a)));

        // The vector inside the matrix's own bytes (its row 1).
        put(kM, m);
        call(ps2_stubs::sceVu0ApplyMatrix, {kM + 16, kM, kM + 16});
        // Both the matrix rows and the vector must come from the bytes before the call: the
        // reference takes row 1 of m as the vector and still uses it as row 1 of the matrix.
        ASSERT_TRUE(sameBits(get<Vec>(kM + 16), refApply(m, Vec{m[4], m[5], m[6], m[7]})));

        put(kM, m);
        // Transposing in place fails without a copy: t[1] = m[4] would overwrite m[1] before t[4]
        // = m[1] is read.
        call(ps2_stubs::sceVu0TransposeMatrix, {kM, kM});
        const Mat t = get<Mat>(kM);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(bits(t[i]), bits(m[4 * (i % 4) + i / 4]));
        }

        put(kM, m);
        setF12(0.25f);
        // The same holds for a rotation in place, as every result element is a sum over a whole
        // row of the source.
        call(ps2_stubs::sceVu0RotMatrixY, {kM, kM});
        ASSERT_TRUE(sameBits(get<Mat>(kM), refMul(m, rotation('Y', 0.25f))));

        put(kA, a);
        call(ps2_stubs::sceVu0Normalize, {kA, kA});
        const float length = std::sqrt(((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]) + a[3] * a[3]);
        const float inv = 1.0f / length;
        ASSERT_TRUE(sameBits(get<Vec>(kA), Vec{a[0] * inv, a[1] * inv, a[2] * inv, a[3] * inv}));
    }
}

// Covers inputs where the reciprocal of the length is useless. A length that is not greater than
// the threshold, or is NaN, gives four zeros and no infinities or NaNs.
TEST_F(Vu0Test, NormalizeEdges) {
    struct Case {
        Vec in;
        Vec want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the second row the length is sqrt(9 + 16) = 5, so the components are scaled by the float
    // 1/5. In the third the length is 2, and w becomes -2 * 0.5 = -1.
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{3, 0, 4, 0}, {3 * (1.0f / 5.0f), 0, 4 * (1.0f / 5.0f), 0}},
        // w takes part in the length and is scaled.
        {{0, 0, 0, -2}, {0, 0, 0, -1}},
        // Length exactly at the threshold, and a NaN length: the zero vector.
        {{1e-6f, 0, 0, 0}, {0, 0, 0, 0}},
        {{nan, 1, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        put(kA, c.in);
        // The output starts as nines, so the zero vector has to be written; leaving the output
        // alone would fail.
        put(kOut, Vec{9, 9, 9, 9});
        call(ps2_stubs::sceVu0Normalize, {kOut, kA});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), c.want)) << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
    }
    // For this input the detour over the reciprocal gives the same float as the literal 0.6f, so
    // the expected values above are not off by a bit.
    EXPECT_EQ(bits(3 * (1.0f / 5.0f)), bits(0.6f));
}

TEST_F(Vu0Test, InnerProductOfKnownVectors) {
    put(kA, Vec{1, 2, 3, 4});
    put(kB, Vec{5, 6, 7, 8});
    call(ps2_stubs::sceVu0InnerProduct, {kA, kB});
    // 5 + 12 + 21 + 32 = 70, which is exact in float. Its bits are 0x428C0000 with the sign bit
    // clear, so the upper half of v0 is zero.
    EXPECT_EQ(ctx.f[0], 70.0f);
    EXPECT_EQ(v0Full(), 0x428C'0000u);
    // An unmapped operand (straddling the end of main RAM) gives 0.0.
    call(ps2_stubs::sceVu0InnerProduct, {kA, 0x01FF'FFF8});
    // f0 and v0 still held 70.0 from the call before, so both must be written even when an operand
    // cannot be read.
    EXPECT_EQ(bits(ctx.f[0]), 0u);
    EXPECT_EQ(v0Full(), 0u);
}

// Three sources for the scale, tried in order: f12 if it is not zero, then the bits of a2 as a
// float, then a2 as an unsigned integer. The last step matters only for 0x80000000, whose float
// value -0.0 counts as zero and which therefore becomes 2^31.
TEST_F(Vu0Test, ScaleVectorFallsBackToA2WhenF12IsZero) {
    struct Case {
        float f12;
        std::uint32_t a2;
        float scale;
    };
    const Case cases[] = {
        {0.0f, 0x4000'0000, 2.0f},          // a2's bits as a float
        {-0.0f, 0x4000'0000, 2.0f},         // -0.0 compares equal to zero
        {0.0f, 0, 0.0f},                    // zero all the way
        {0.0f, 0x8000'0000, 2147483648.0f}, // -0.0 bits: a2 as an unsigned integer
        {3.0f, 0x4000'0000, 3.0f},          // f12 wins
    };
    const Vec v{1.5f, -2.0f, 0.25f, 8.0f};
    for (const Case& c : cases) {
        put(kA, v);
        setF12(c.f12);
        call(ps2_stubs::sceVu0ScaleVector, {kOut, kA, c.a2});
        // Compared by bits, so signs of zero count too: with a scale of 0.0 the component -2.0
        // must become -0.0.
        EXPECT_TRUE(sameBits(get<Vec>(kOut), Vec{v[0] * c.scale, v[1] * c.scale, v[2] * c.scale, v[3] * c.scale}))
            << "a2=" << c.a2;
        EXPECT_EQ(v0(), 0);
    }
}

// Conversion truncates toward zero, and NaN or a value out of range gives INT32_MIN. FTOI4
// multiplies by 16 before truncating, so -1.99 becomes -31.84 and then -31, while FTOI0 gives -1.
TEST_F(Vu0Test, FloatToIntegerEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Vec in;
        IVec ftoi0;
        IVec ftoi4;
    };
    // INT32_MIN appears both as the true result for -2^31 and as the answer for values that do not
    // fit, so the large cases come in pairs just inside and just outside the range.
    const Case cases[] = {
        {{1.5f, -1.99f, 0.03f, 1e10f}, {1, -1, 0, INT32_MIN}, {24, -31, 0, INT32_MIN}},
        // Largest float below 2^31 is in range; 2^31 is not; -2^31 is.
        {{2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f},
         {2147483520, INT32_MIN, INT32_MIN, INT32_MIN},
         {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
        // 134217720 * 16 is the largest FTOI4 input that stays in range.
        {{134217720.0f, -134217728.0f, 134217728.0f, -0.0f},
         {134217720, -134217728, 134217728, 0},
         {2147483520, INT32_MIN, INT32_MIN, 0}},
        {{nan, inf, -inf, -0.9999f}, {INT32_MIN, INT32_MIN, INT32_MIN, 0}, {INT32_MIN, INT32_MIN, INT32_MIN, -15}},
    };
    for (const Case& c : cases) {
        put(kA, c.in);
        call(ps2_stubs::sceVu0FTOI0Vector, {kOut, kA});
        EXPECT_EQ(get<IVec>(kOut), c.ftoi0) << c.in[0];
        // kA is unchanged by the first conversion, so both formats are computed from the same
        // input.
        call(ps2_stubs::sceVu0FTOI4Vector, {kOut, kA});
        EXPECT_EQ(get<IVec>(kOut), c.ftoi4) << c.in[0];
    }
}

// ITOF4 and ITOF12 treat the integer as fixed point with 4 or 12 fraction bits, dividing by 16 or
// 4096: 4096 becomes 256 and 1.0.
TEST_F(Vu0Test, IntegerToFloatEdges) {
    struct Case {
        IVec in;
        Vec itof0, itof4, itof12;
    };
    // Rounding happens once, on the way from integer to float; the division by a power of two is
    // exact here. 16777217 first becomes 16777216 and then gives exactly 1048576 and 4096.
    const Case cases[] = {
        {{4096, -2048, 1, 0}, {4096, -2048, 1, 0}, {256, -128, 0.0625f, 0}, {1.0f, -0.5f, 1.0f / 4096.0f, 0}},
        {{-8, INT32_MIN, INT32_MAX, 16777217},
         // INT32_MAX and 2^24 + 1 round to nearest.
         {-8, -2147483648.0f, 2147483648.0f, 16777216.0f},
         {-0.5f, -134217728.0f, 134217728.0f, 1048576.0f},
         {-8.0f / 4096.0f, -524288.0f, 524288.0f, 4096.0f}},
    };
    for (const Case& c : cases) {
        put(kA, c.in);
        call(ps2_stubs::sceVu0ITOF0Vector, {kOut, kA});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), c.itof0));
        call(ps2_stubs::sceVu0ITOF4Vector, {kOut, kA});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), c.itof4));
        call(ps2_stubs::sceVu0ITOF12Vector, {kOut, kA});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), c.itof12));
    }
}

TEST_F(Vu0Test, CopiesAreRawBytesAndHandleOverlap) {
    // Signalling NaN bits survive: no float conversion.
    const std::array<std::uint32_t, 4> raw{0x7F80'0001u, 0xFFFF'FFFFu, 0x8000'0000u, 0x1234'5678u};
    put(kA, raw);
    call(ps2_stubs::sceVu0CopyVector, {kOut, kA});
    EXPECT_EQ((get<std::array<std::uint32_t, 4>>(kOut)), raw);

    // Only w is given a marker, since the XYZ copy must write 12 bytes and leave the last four of
    // the output alone.
    put(kOut, std::array<std::uint32_t, 4>{0, 0, 0, 0xCAFE'F00Du});
    call(ps2_stubs::sceVu0CopyVectorXYZ, {kOut, kA});
    EXPECT_EQ((get<std::array<std::uint32_t, 4>>(kOut)), (std::array<std::uint32_t, 4>{raw[0], raw[1], raw[2], 0xCAFE'F00Du}));

    // Twenty distinct words, 80 bytes. The matrix copy below reads 64 bytes and writes the same
    // amount one word further on, which stays inside this block.
    std::array<std::uint32_t, 20> words;
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        words[i] = 0x100 + i;
    }
    put(kM, words);
    call(ps2_stubs::sceVu0CopyMatrix, {kM + 4, kM});  // overlapping, forward
    const auto moved = get<std::array<std::uint32_t, 17>>(kM);
    EXPECT_EQ(moved[0], 0x100u);
    for (std::uint32_t i = 1; i < 17; ++i) {
        // Each word must have moved up by one place. A plain word-by-word copy from the front
        // would read back what it had just written and fill the output with 0x100.
        EXPECT_EQ(moved[i], 0x100 + i - 1) << i;
    }

    // From the scratchpad into main RAM.
    std::memcpy(runtime.memory().getScratchpad() + 0x40, raw.data(), 16);
    call(ps2_stubs::sceVu0CopyVector, {kB, kScratchpad + 0x40});
    EXPECT_EQ((get<std::array<std::uint32_t, 4>>(kB)), raw);
}

// A record whose bytes leave their region is neither read nor written.
TEST_F(Vu0Test, RecordsNotMappedWholeAreSkipped) {
    // Main RAM is 32 MB and ends at 0x02000000, so just 8 of the record's 16 bytes are inside. The
    // scratchpad is 16 KB, and the address below has the same 8 bytes left.
    const std::uint32_t straddlesRam = 0x01FF'FFF8;
    const std::uint32_t straddlesScratchpad = kScratchpad + 0x3FF8;
    put(kA, Vec{1, 2, 3, 4});
    for (const std::uint32_t bad : {straddlesRam, straddlesScratchpad}) {
        // Sevens stand in the output, and they must survive: one operand that is not mapped whole
        // cancels the write, while v0 is still 0.
        put(kOut, Vec{7, 7, 7, 7});
        call(ps2_stubs::sceVu0AddVector, {kOut, kA, bad});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), Vec{7, 7, 7, 7}));
        EXPECT_EQ(v0(), 0);
        call(ps2_stubs::sceVu0ApplyMatrix, {kOut, bad, kA});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), Vec{7, 7, 7, 7}));
        call(ps2_stubs::sceVu0CopyVector, {kOut, bad});
        EXPECT_TRUE(sameBits(get<Vec>(kOut), Vec{7, 7, 7, 7}));
    }
    // The last 8 bytes of main RAM stay as they were.
    const std::uint64_t tail = get64(straddlesRam);
    // Now the output is the bad record and the inputs are good. The part that would still fit must
    // not be written either.
    call(ps2_stubs::sceVu0AddVector, {straddlesRam, kA, kA});
    EXPECT_EQ(get64(straddlesRam), tail);
    EXPECT_EQ(get32(0), 0u);  // nothing wrapped to the start of RAM
}

TEST_F(Vu0Test, UnitMatrixWritesIdentityAnywhereMapped) {
    // The area is filled with nines so that the zeros of the identity have to be stored, too. The
    // first nine lies in front of the output and must remain.
    put(kM, Mat{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    call(ps2_stubs::sceVu0UnitMatrix, {kM + 4});  // no alignment needed
    EXPECT_TRUE(sameBits(get<Mat>(kM + 4), Mat{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(get<float>(kM), 9.0f);
    EXPECT_EQ(v0(), 0);
    call(ps2_stubs::sceVu0UnitMatrix, {kScratchpad + 0x100});
    Mat inScratch;
    // Read through the host pointer of the scratchpad, which shows that the guest address really
    // led there and was not folded into main RAM.
    std::memcpy(inScratch.data(), runtime.memory().getScratchpad() + 0x100, 64);
    EXPECT_TRUE(sameBits(inScratch, Mat{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// Members without an implementation must throw and name themselves. This needs a name's counter to
// be below its eight throws, so further calls to these names in the same process would use that
// margin up.
TEST_F(Vu0Test, UnimplementedMembersReportByName) {
    const std::pair<const char*, GuestFunction> members[] = {
        {"sceVu0ecossin", ps2_stubs::sceVu0ecossin},
        {"sceVu0CameraMatrix", ps2_stubs::sceVu0CameraMatrix},
        {"sceVu0ClampVector", ps2_stubs::sceVu0ClampVector},
        {"sceVu0ClipAll", ps2_stubs::sceVu0ClipAll},
        {"sceVu0ClipScreen", ps2_stubs::sceVu0ClipScreen},
        {"sceVu0ClipScreen3", ps2_stubs::sceVu0ClipScreen3},
        {"sceVu0DivVector", ps2_stubs::sceVu0DivVector},
        {"sceVu0DivVectorXYZ", ps2_stubs::sceVu0DivVectorXYZ},
        {"sceVu0DropShadowMatrix", ps2_stubs::sceVu0DropShadowMatrix},
        {"sceVu0InterVector", ps2_stubs::sceVu0InterVector},
        {"sceVu0InterVectorXYZ", ps2_stubs::sceVu0InterVectorXYZ},
        {"sceVu0InversMatrix", ps2_stubs::sceVu0InversMatrix},
        {"sceVu0LightColorMatrix", ps2_stubs::sceVu0LightColorMatrix},
        {"sceVu0MulMatrix", ps2_stubs::sceVu0MulMatrix},
        {"sceVu0MulVector", ps2_stubs::sceVu0MulVector},
        {"sceVu0NormalLightMatrix", ps2_stubs::sceVu0NormalLightMatrix},
        {"sceVu0RotMatrix", ps2_stubs::sceVu0RotMatrix},
        {"sceVu0RotTransPers", ps2_stubs::sceVu0RotTransPers},
        {"sceVu0RotTransPersN", ps2_stubs::sceVu0RotTransPersN},
        {"sceVu0ScaleVectorXYZ", ps2_stubs::sceVu0ScaleVectorXYZ},
        {"sceVu0TransMatrix", ps2_stubs::sceVu0TransMatrix},
        {"sceVu0ViewScreenMatrix", ps2_stubs::sceVu0ViewScreenMatrix},
    };
    for (const auto& [name, handler] : members) {
        ::testing::internal::CaptureStderr();
        try {
            call(handler, {kOut, kA, kB});
            // Reached only when the handler returns; the failure is recorded and the loop goes on
            // with the next name.
            ADD_FAILURE() << name << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unimplemented PS2 stub called: ") + name);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // This search alone would accept sceVu0ClipScreen3 for sceVu0ClipScreen; the exact
        // comparison of the exception text tells such names apart.
        EXPECT_NE(err.find(std::string("name=") + name), std::string::npos) << err;
    }
    // The implemented reset does nothing at all.
    const R5900Context before = ctx;
    ps2_stubs::sceVpu0Reset(rdram, &ctx, &runtime);
    // A byte comparison of the whole context, so not even a result in v0 or a change of pc is
    // allowed.
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
}

}  // namespace
