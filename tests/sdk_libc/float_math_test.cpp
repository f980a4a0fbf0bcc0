// The float math calls over a seeded sweep: each result is the host libm's
// single-precision function exactly, and within 2 ULP of the same function
// in double precision (so the right function gets the right arguments);
// floor, ceil, fabs and the reduction by pi/2 exactly against references
// computed another way.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "libc_test_support.h"

namespace {

using libc_test::GuestFixture;
using libc_test::setReg;
namespace st = ps2_stubs;

constexpr int kSweep = 20000;

// Distance in representable floats; 0 for equal values and for two NaNs.
std::uint64_t ulpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    }
    auto key = [](float f) {
        const std::int64_t bits = std::bit_cast<std::int32_t>(f);
        return bits < 0 ? -(bits & 0x7FFF'FFFF) : bits;
    };
    const std::int64_t d = key(a) - key(b);
    return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

class FloatMathTest : public GuestFixture {
protected:
    float run(GuestFunction handler, float x, float y = 0.0f) {
        ctx.f[12] = x;
        ctx.f[13] = y;
        ctx.f[0] = -12345.0f;
        handler(rdram, &ctx, &runtime);
        return ctx.f[0];
    }
    std::mt19937 rng{36};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Any finite or special float, every exponent equally likely.
    float anyBits() { return std::bit_cast<float>(static_cast<std::uint32_t>(rng())); }
};

struct Unary {
    const char* name;
    GuestFunction handler;
    float (*hostFloat)(float);
    double (*hostDouble)(double);
    float lo, hi;
};

TEST_F(FloatMathTest, UnaryFunctionsMatchHostLibm) {
    const Unary rows[] = {
        {"sqrt", &st::sqrt, ::sqrtf, ::sqrt, 0.0f, 1e6f},
        {"sin", &st::sin, ::sinf, ::sin, -100.0f, 100.0f},
        {"cos", &st::cos, ::cosf, ::cos, -100.0f, 100.0f},
        {"tan", &st::tan, ::tanf, ::tan, -1.5f, 1.5f},
        {"exp", &st::exp, ::expf, ::exp, -80.0f, 80.0f},
        {"log", &st::log, ::logf, ::log, 1e-30f, 1e30f},
        {"log10", &st::log10, ::log10f, ::log10, 1e-30f, 1e30f},
    };
    for (const Unary& row : rows) {
        int failures = 0;
        for (int i = 0; i < kSweep; ++i) {
            const float x = uniform(row.lo, row.hi);
            const float got = run(row.handler, x);
            const float exact = row.hostFloat(x);
            const float reference = static_cast<float>(row.hostDouble(x));
            if ((std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(exact) ||
                 ulpDistance(got, reference) > 2) &&
                ++failures <= 3) {
                ADD_FAILURE() << row.name << "(" << x << ") = " << got << ", host " << exact << ", double "
                              << reference;
            }
        }
        // Special values follow the host as well.
        for (float x : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
            EXPECT_EQ(ulpDistance(run(row.handler, x), row.hostFloat(x)), 0u) << row.name << "(" << x << ")";
        }
        EXPECT_EQ(failures, 0) << row.name;
    }
}

TEST_F(FloatMathTest, TwoArgumentFunctions) {
    int failures = 0;
    for (int i = 0; i < kSweep; ++i) {
        const float y = uniform(-10.0f, 10.0f);
        const float x = uniform(-10.0f, 10.0f);
        const float a = run(&st::atan2, y, x);
        if ((std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(::atan2f(y, x)) ||
             ulpDistance(a, static_cast<float>(::atan2(y, x))) > 2) &&
            ++failures <= 3) {
            ADD_FAILURE() << "atan2(" << y << ", " << x << ") = " << a;
        }
        const float base = uniform(0.0f, 20.0f);
        const float e = uniform(-10.0f, 10.0f);
        const float p = run(&st::pow, base, e);
        if ((std::bit_cast<std::uint32_t>(p) != std::bit_cast<std::uint32_t>(::powf(base, e)) ||
             ulpDistance(p, static_cast<float>(::pow(base, e))) > 2) &&
            ++failures <= 3) {
            ADD_FAILURE() << "pow(" << base << ", " << e << ") = " << p;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(run(&st::atan2, 1.0f, 0.0f), ::atan2f(1.0f, 0.0f));
    EXPECT_NEAR(run(&st::atan2, 1.0f, 0.0f), 1.5707963267948966, 1e-7);
    EXPECT_EQ(run(&st::pow, 2.0f, 10.0f), 1024.0f);
}

// atan takes its argument from a0's bits when f12 is zero, and also answers
// in v0.
TEST_F(FloatMathTest, AtanArgumentAndResults) {
    for (int i = 0; i < kSweep; ++i) {
        const float x = uniform(-1000.0f, 1000.0f);
        setReg(ctx, 4, 0xFFFF'FFFFu);
        const float got = run(&st::atan, x);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(::atanf(x))) << x;
        ASSERT_EQ(getRegU32(&ctx, 2), std::bit_cast<std::uint32_t>(got));
        ASSERT_LE(ulpDistance(got, static_cast<float>(::atan(x))), 2u) << x;
    }
    setReg(ctx, 4, 0x3F80'0000u);  // 1.0
    EXPECT_NEAR(run(&st::atan, 0.0f), 0.785398f, 1e-6f);
    EXPECT_EQ(getRegU32(&ctx, 2), std::bit_cast<std::uint32_t>(::atanf(1.0f)));
    EXPECT_NEAR(run(&st::atan, -0.0f), 0.785398f, 1e-6f);
    setReg(ctx, 4, 0);
    EXPECT_EQ(run(&st::atan, 0.0f), 0.0f);
    EXPECT_EQ(getRegU32(&ctx, 2), 0u);
    // The upper half of v0 is the sign extension of the result's bits.
    setReg(ctx, 4, 0xBF80'0000u);  // -1.0
    run(&st::atan, 0.0f);
    EXPECT_EQ(_mm_extract_epi64(ctx.r[2], 0), static_cast<std::int64_t>(std::bit_cast<std::int32_t>(::atanf(-1.0f))));
}

TEST_F(FloatMathTest, RoundingAndAbsoluteValueAreExact) {
    for (int i = 0; i < 4 * kSweep; ++i) {
        // Half the inputs near integers and halves, half any bit pattern.
        const float x = (i & 1) ? anyBits() : std::round(uniform(-1e4f, 1e4f)) / 2.0f;
        const double d = x;
        if (!std::isnan(x)) {
            ASSERT_EQ(run(&st::floor, x), static_cast<float>(std::floor(d))) << x;
            ASSERT_EQ(run(&st::ceil, x), static_cast<float>(std::ceil(d))) << x;
            ASSERT_EQ(std::signbit(run(&st::floor, x)), std::signbit(std::floor(d))) << x;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(run(&st::fabs, x)), std::bit_cast<std::uint32_t>(x) & 0x7FFF'FFFFu);
    }
    EXPECT_EQ(run(&st::floor, -1.5f), -2.0f);
    EXPECT_EQ(run(&st::ceil, -1.5f), -1.0f);
    EXPECT_EQ(run(&st::ceil, 2.0f), 2.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run(&st::fabs, -0.0f)), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run(&st::fabs, std::bit_cast<float>(0xFFC0'1234u))), 0x7FC0'1234u);
}

TEST_F(FloatMathTest, KernelSinAndCos) {
    for (int i = 0; i < kSweep; ++i) {
        const float x = uniform(-0.8f, 0.8f);
        const float y = uniform(-1e-7f, 1e-7f);
        setReg(ctx, 4, 1);
        ASSERT_EQ(run(&st::__kernel_sinf, x, y), ::sinf(x + y));
        setReg(ctx, 4, 0);
        ASSERT_EQ(run(&st::__kernel_sinf, x, y), ::sinf(x));  // iy = 0 ignores the tail
        ASSERT_EQ(run(&st::__kernel_cosf, x, y), ::cosf(x + y));
    }
    setReg(ctx, 4, 0);
    EXPECT_EQ(run(&st::__kernel_sinf, 0.5f, 100.0f), ::sinf(0.5f));
}

// One step of x - n * pi/2. The reference works in double precision, where
// the products and sums of these floats are exact, and rounds once to single
// precision where the single-precision computation rounds.
TEST_F(FloatMathTest, ReductionByHalfPiIsExact) {
    constexpr std::uint32_t kOut = 0x0010'0000;
    const float twoOverPi = 0.636619747f;
    const float piOverTwo = 1.57079637f;
    for (int i = 0; i < 4 * kSweep; ++i) {
        const float x = (i & 1) ? uniform(-1e5f, 1e5f) : uniform(-10.0f, 10.0f);
        put32(kOut, 0xDEAD'BEEF);
        put32(kOut + 4, 0xDEAD'BEEF);
        setReg(ctx, 4, kOut);
        ctx.f[0] = 42.0f;
        ctx.f[12] = x;
        st::__ieee754_rem_pio2f(rdram, &ctx, &runtime);
        const double t = std::nearbyint(static_cast<double>(static_cast<float>(double{x} * double{twoOverPi})));
        const float step = static_cast<float>(-t * double{piOverTwo});
        const float reference = static_cast<float>(double{x} + double{step});
        ASSERT_EQ(static_cast<std::int32_t>(getRegU32(&ctx, 2)), static_cast<std::int32_t>(t)) << x;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(reference), get32(kOut)) << x;
        ASSERT_EQ(get32(kOut + 4), 0u);
        ASSERT_EQ(ctx.f[0], 42.0f);  // f0 untouched
        // The reduced value is the remainder it claims to be.
        ASSERT_LE(std::fabs(std::bit_cast<float>(get32(kOut))), 0.7854 + std::fabs(x) * 1e-7 + 1e-6) << x;
    }

    auto reduce = [&](float x, std::uint32_t out) {
        setReg(ctx, 4, out);
        ctx.f[12] = x;
        st::__ieee754_rem_pio2f(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    };
    EXPECT_EQ(reduce(3.0f, kOut), 2);
    EXPECT_NEAR(std::bit_cast<float>(get32(kOut)), -0.141593f, 1e-6f);
    EXPECT_EQ(get32(kOut + 4), 0u);
    EXPECT_EQ(reduce(0.7f, kOut), 0);
    EXPECT_EQ(std::bit_cast<float>(get32(kOut)), 0.7f);
    // Each store goes where its own address resolves: the first into the
    // scratchpad's last word, the second (0x70004000) to main RAM offset 0.
    put32(0, 0xFFFF'FFFFu);
    EXPECT_EQ(reduce(3.0f, 0x7000'3FFC), 2);
    EXPECT_NEAR(std::bit_cast<float>(get32(0x7000'3FFC)), -0.141593f, 1e-6f);
    EXPECT_EQ(get32(0), 0u);
    // Counts that do not fit 32 bits keep their low bits; special values
    // count 0 and reduce to NaN.
    EXPECT_EQ(reduce(6.0e9f * piOverTwo, kOut) & 3, static_cast<std::int32_t>(std::fmod(
                                                        std::nearbyint(double{6.0e9f * piOverTwo * twoOverPi}), 4.0)));
    EXPECT_EQ(reduce(std::numeric_limits<float>::infinity(), kOut), 0);
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(get32(kOut))));
    EXPECT_EQ(reduce(std::numeric_limits<float>::quiet_NaN(), kOut), 0);
    // No host memory: nothing stored, the count still returned.
    setReg(ctx, 4, kOut);
    ctx.f[12] = 3.0f;
    st::__ieee754_rem_pio2f(nullptr, &ctx, &runtime);
    EXPECT_EQ(getRegU32(&ctx, 2), 2u);
}

}  // namespace
