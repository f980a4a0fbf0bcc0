// Integer division and the floating-point unit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "exec_word.h"

namespace {
using namespace semtest;

// Checks the integer divide and single-precision helpers against exact expected results. Table
// rows usually get a fresh Machine, load their operand registers and run one assembled word
// through execute, which looks the text up and dispatches to a helper. SQRT_S and the conversion
// table call helpers on the context directly instead. Neighbouring state, such as the other HI/LO
// pair or FCR31, is often seeded and checked too, so a helper that writes more than its result
// fails.
constexpr std::uint64_t ones = 0xFFFF'FFFF'FFFF'FFFFull;

// The operands n and d fill the low 64 bits of registers 4 and 5. The expected quotient lo and
// remainder hi are 32-bit results sign-extended to 64 bits, even for divu: 0xFFFFFFFF / 1 expects
// all ones in lo.
struct DivCase {
    const char* text;
    std::uint64_t n;
    std::uint64_t d;
    std::uint64_t lo;
    std::uint64_t hi;
};

TEST(Divide, QuotientRemainderAndZeroDivisors) {
    // Quotients truncate toward zero and the remainder takes the dividend's sign: 7 / -2 is -3
    // remainder 1, -7 / 2 is -3 remainder -1. A zero divisor leaves the dividend in hi, with lo 1
    // for a negative signed dividend and all ones otherwise. The most negative word divided by -1
    // overflows in C++, but here it must give itself with remainder 0.
    const DivCase table[] = {
        {A("div $0, $4, $5"), 7, static_cast<std::uint64_t>(-2), static_cast<std::uint64_t>(-3), 1},
        {A("div $0, $4, $5"), static_cast<std::uint64_t>(-7), 2, static_cast<std::uint64_t>(-3), ones},
        {A("div $0, $4, $5"), 0x8000'0000u, ones, 0xFFFF'FFFF'8000'0000ull, 0},
        {A("div $0, $4, $5"), static_cast<std::uint64_t>(-5), 0, 1, 0xFFFF'FFFF'FFFF'FFFBull},
        {A("div $0, $4, $5"), 5, 0, ones, 5},
        {A("div $0, $4, $5"), 0, 0, ones, 0},
        // Only the low words are operands.
        {A("div $0, $4, $5"), 0x1'0000'0009ull, 0x7'0000'0002ull, 4, 1},
        {A("divu $0, $4, $5"), 0xFFFF'FFFF, 1, ones, 0},
        {A("divu $0, $4, $5"), 9, 0, ones, 9},
        {A("divu $0, $4, $5"), 0xFFFF'FFFF, 0, ones, ones},
        {A("divu $0, $4, $5"), 0x8000'0001u, 2, 0x4000'0000u, 1},
    };
    for (const DivCase& c : table) {
        SCOPED_TRACE(::testing::Message() << c.text << " " << std::hex << c.n << " / " << c.d);
        Machine m;
        m.set(4, c.n, 0);
        m.set(5, c.d, 0);
        // Nonzero markers show that the plain forms leave the second HI/LO pair alone.
        m.ctx->hi1 = 0x11;
        m.ctx->lo1 = 0x22;
        execute(m, c.text);
        EXPECT_EQ(m.ctx->lo, c.lo);
        EXPECT_EQ(m.ctx->hi, c.hi);
        EXPECT_EQ(m.ctx->hi1, 0x11u);
        EXPECT_EQ(m.ctx->lo1, 0x22u);
    }
}

TEST(Divide, PipelineOneFormsUseHi1Lo1) {
    Machine m;
    m.set(4, 7, 0);
    m.set(5, static_cast<std::uint64_t>(-2), 0);
    execute(m, A("div1 $0, $4, $5"));
    EXPECT_EQ(m.ctx->lo1, static_cast<std::uint64_t>(-3));
    EXPECT_EQ(m.ctx->hi1, 1u);
    // Register 4 still holds 7 and $0 supplies a zero divisor, so lo1 becomes all ones and hi1 the
    // dividend. The lo and hi checks below then cover both instructions.
    execute(m, A("divu1 $0, $4, $0"));
    EXPECT_EQ(m.ctx->lo1, ones);
    EXPECT_EQ(m.ctx->hi1, 7u);
    EXPECT_EQ(m.ctx->lo, 0u);
    EXPECT_EQ(m.ctx->hi, 0u);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// The low payload bit distinguishes a copied NaN from a freshly generated default one.
const float kNaN = std::bit_cast<float>(0x7FC0'0001u);

// Expected results are stored as bits because a NaN never compares equal to itself and -0.0 equals
// 0.0. Rows for one-operand instructions pass 0.0f as ft, which those instructions do not read.
struct FloatCase {
    const char* text;
    float fs;
    float ft;
    std::uint32_t expect;  // bits of fd ($f0)
};

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(Float, ArithmeticIsHostSinglePrecision) {
    const float maxf = std::numeric_limits<float>::max();
    const float denorm = std::numeric_limits<float>::denorm_min();
    // Denormals must survive: half the smallest one is a tie that goes to zero, while doubling it
    // stays exact. Dividing 1.0 by it overflows to infinity without counting as a zero divisor.
    // For max.s and min.s a NaN on either side yields fs, so swapping the operands inside those
    // helpers would change results.
    const FloatCase table[] = {
        {A("add.s $f0, $f2, $f4"), 1.5f, 2.25f, bits(3.75f)},
        {A("add.s $f0, $f2, $f4"), maxf, maxf, bits(kInf)},  // no clamping
        {A("sub.s $f0, $f2, $f4"), 1.0f, 3.0f, bits(-2.0f)},
        {A("mul.s $f0, $f2, $f4"), denorm, 0.5f, bits(0.0f)},  // rounds to even, no flush surprises
        {A("mul.s $f0, $f2, $f4"), denorm, 2.0f, bits(denorm * 2.0f)},
        {A("div.s $f0, $f2, $f4"), 1.0f, denorm, bits(1.0f / denorm)},
        {A("div.s $f0, $f2, $f4"), 1.0f, 4.0f, bits(0.25f)},
        {A("rsqrt.s $f0, $f2, $f4"), 2.0f, 4.0f, bits(1.0f)},
        {A("abs.s $f0, $f2"), -3.0f, 0.0f, bits(3.0f)},
        {A("neg.s $f0, $f2"), 3.0f, 0.0f, bits(-3.0f)},
        {A("neg.s $f0, $f2"), 0.0f, 0.0f, 0x8000'0000u},
        {A("mov.s $f0, $f2"), kNaN, 0.0f, 0x7FC0'0001u},  // bits copied unchanged
        {A("max.s $f0, $f2, $f4"), kNaN, 1.0f, 0x7FC0'0001u},
        {A("max.s $f0, $f2, $f4"), 1.0f, kNaN, bits(1.0f)},
        {A("max.s $f0, $f2, $f4"), 1.0f, 2.0f, bits(2.0f)},
        {A("min.s $f0, $f2, $f4"), kNaN, 1.0f, 0x7FC0'0001u},
        {A("min.s $f0, $f2, $f4"), 1.0f, kNaN, bits(1.0f)},
        {A("min.s $f0, $f2, $f4"), 1.0f, -2.0f, bits(-2.0f)},
    };
    for (const FloatCase& c : table) {
        SCOPED_TRACE(::testing::Message() << c.text << " " << c.fs << ", " << c.ft);
        Machine m;
        m.setF(2, c.fs);
        m.setF(4, c.ft);
        execute(m, c.text);
        EXPECT_EQ(m.fBits(0), c.expect) << std::hex << m.fBits(0);
        // Overflow to infinity must not raise a status bit either.
        EXPECT_EQ(m.ctx->fcr31, 0u);
    }
    // SQRT.S takes its operand from ft; the assembler's sqrt.s puts it in fs,
    // so the helper is called with the field directly.
    Machine m;
    m.setF(4, 16.0f);
    r5900::SQRT_S(m.ctx.get(), 0, 4);
    EXPECT_EQ(m.ctx->f[0], 4.0f);
    m.setF(4, -1.0f);
    r5900::SQRT_S(m.ctx.get(), 0, 4);
    EXPECT_TRUE(std::isnan(m.ctx->f[0]));
}

// A zero divisor (either sign) gives infinity with the sign of 0 * fs and sets FCR31 bit 20.
TEST(Float, DivideByZero) {
    // The divisor's sign is ignored: 1.0 / -0.0 gives positive infinity, and -3.0 / 0.0 gives
    // negative because 0 * -3.0 is -0.0. Zero over zero is also positive infinity, not NaN.
    const FloatCase table[] = {
        {A("div.s $f0, $f2, $f4"), 1.0f, -0.0f, 0x7F80'0000u},
        {A("div.s $f0, $f2, $f4"), -3.0f, 0.0f, 0xFF80'0000u},
        {A("div.s $f0, $f2, $f4"), 0.0f, 0.0f, 0x7F80'0000u},
        {A("div.s $f0, $f2, $f4"), kInf, 0.0f, 0xFF80'0000u},  // host default NaN has its sign set
    };
    for (const FloatCase& c : table) {
        SCOPED_TRACE(::testing::Message() << c.fs << " / " << c.ft);
        Machine m;
        // Starts with the condition bit (23) set, so the expected 0x00900000 shows that bit 20 is
        // added without disturbing it.
        m.ctx->fcr31 = 0x0080'0000u;
        m.setF(2, c.fs);
        m.setF(4, c.ft);
        execute(m, c.text);
        EXPECT_EQ(m.fBits(0), c.expect) << std::hex << m.fBits(0);
        EXPECT_EQ(m.ctx->fcr31, 0x0090'0000u);
    }
    Machine m;
    m.setF(2, 1.0f);
    m.setF(4, kNaN);
    execute(m, A("div.s $f0, $f2, $f4"));  // a NaN divisor is not zero
    EXPECT_TRUE(std::isnan(m.ctx->f[0]));
    EXPECT_EQ(m.ctx->fcr31, 0u);
}

TEST(Float, OrderedComparesOnlyTouchTheConditionBit) {
    struct Case {
        const char* text;
        float fs;
        float ft;
        bool condition;
    };
    const Case table[] = {
        {A("c.eq.s $f2, $f4"), 1.0f, 1.0f, true},  {A("c.eq.s $f2, $f4"), kNaN, kNaN, false},
        {A("c.eq.s $f2, $f4"), 0.0f, -0.0f, true}, {A("c.lt.s $f2, $f4"), 1.0f, 2.0f, true},
        {A("c.lt.s $f2, $f4"), kNaN, 2.0f, false}, {A("c.lt.s $f2, $f4"), 2.0f, 2.0f, false},
        {A("c.le.s $f2, $f4"), 1.0f, 1.0f, true},  {A("c.le.s $f2, $f4"), 1.0f, kNaN, false},
        {A("c.f.s $f2, $f4"), 1.0f, 1.0f, false},
    };
    for (const Case& c : table) {
        // Both starting values have bit 20 set, and the second also has the condition bit. A
        // compare must therefore clear a stale true as well as set a new one.
        for (std::uint32_t before : {0x0010'0000u, 0x0090'0000u}) {
            Machine m;
            m.ctx->fcr31 = before;
            m.setF(2, c.fs);
            m.setF(4, c.ft);
            execute(m, c.text);
            EXPECT_EQ(r5900::fpuCondition(m.ctx.get()), c.condition) << c.text << " " << c.fs << ", " << c.ft;
            // Masking out bit 23 must leave exactly bit 20.
            EXPECT_EQ(m.ctx->fcr31 & ~0x0080'0000u, 0x0010'0000u) << "bit 20 kept";
        }
    }
}

// CVT.W.S rounds to nearest even; the assembler's trunc.w.s rounds toward zero.
TEST(Float, Conversions) {
    // Holds a helper pointer rather than an instruction text, because the decoder sends the single
    // float-to-word conversion word to TRUNC_W_S and never calls CVT_W_S.
    struct Case {
        void (*op)(R5900Context*, int, int);
        const char* name;
        std::uint32_t in;
        std::uint32_t out;
    };
    // Out-of-range values of either sign and NaN convert to 0x80000000, the same bits as the valid
    // result for -2147483648.0. Going the other way, 16777217 lies halfway between two floats and
    // goes down to 16777216, while 16777219 goes up to 16777220.
    const Case table[] = {
        {r5900::CVT_W_S, "cvt.w.s", bits(2.5f), 2},
        {r5900::CVT_W_S, "cvt.w.s", bits(3.5f), 4},
        {r5900::CVT_W_S, "cvt.w.s", bits(-2.5f), static_cast<std::uint32_t>(-2)},
        {r5900::CVT_W_S, "cvt.w.s", bits(-2.6f), static_cast<std::uint32_t>(-3)},
        {r5900::CVT_W_S, "cvt.w.s", bits(1.0e10f), 0x8000'0000u},
        {r5900::CVT_W_S, "cvt.w.s", bits(-1.0e10f), 0x8000'0000u},
        {r5900::CVT_W_S, "cvt.w.s", 0x7FC0'0000u, 0x8000'0000u},
        {r5900::CVT_W_S, "cvt.w.s", bits(-2147483648.0f), 0x8000'0000u},
        {r5900::TRUNC_W_S, "trunc.w.s", bits(2.9f), 2},
        {r5900::TRUNC_W_S, "trunc.w.s", bits(-2.9f), static_cast<std::uint32_t>(-2)},
        {r5900::TRUNC_W_S, "trunc.w.s", bits(3.0e9f), 0x8000'0000u},
        {r5900::TRUNC_W_S, "trunc.w.s", 0xFFC0'0000u, 0x8000'0000u},
        {r5900::CVT_S_W, "cvt.s.w", static_cast<std::uint32_t>(-7), bits(-7.0f)},
        {r5900::CVT_S_W, "cvt.s.w", 16777217u, bits(16777216.0f)},  // ties to even
        {r5900::CVT_S_W, "cvt.s.w", 16777219u, bits(16777220.0f)},
    };
    for (const Case& c : table) {
        Machine m;
        m.setFBits(2, c.in);
        // The destination register comes first, then the source.
        c.op(m.ctx.get(), 0, 2);
        EXPECT_EQ(m.fBits(0), c.out) << c.name << " of 0x" << std::hex << c.in;
    }
    // Through the assembled words: the register fields reach the helpers.
    Machine m;
    m.setFBits(2, bits(-2.9f));
    execute(m, A("trunc.w.s $f0, $f2"));
    EXPECT_EQ(m.fBits(0), static_cast<std::uint32_t>(-2));
    m.setFBits(4, static_cast<std::uint32_t>(-7));
    execute(m, A("cvt.s.w $f6, $f4"));
    EXPECT_EQ(m.ctx->f[6], -7.0f);
}

TEST(Float, MovesBetweenRegisterFiles) {
    Machine m;
    m.setFBits(2, 0x8000'0000u);
    // The upper half is seeded with 0x77 to show that mfc1 writes just the low 64 bits.
    m.set(4, 0x1234, 0x77);
    execute(m, A("mfc1 $4, $f2"));
    EXPECT_EQ(m.lo(4), 0xFFFF'FFFF'8000'0000ull);  // -0.0 sign-extends
    EXPECT_EQ(m.hi(4), 0x77u);
    // Puts 1.0 in the register first, so reading zero afterwards proves that mtc1 from $0 wrote
    // it.
    m.setFBits(3, 0x3F80'0000u);
    execute(m, A("mtc1 $0, $f3"));
    EXPECT_EQ(m.fBits(3), 0u);
    // The set upper word must be dropped: the low word 0x40400000 alone is 3.0f.
    m.set(5, 0xFFFF'FFFF'4040'0000ull, 0);
    execute(m, A("mtc1 $5, $f6"));
    EXPECT_EQ(m.ctx->f[6], 3.0f);
    // Bit 31 is set so that cfc1 has a sign to extend. The ctc1 below must then clear it, which
    // shows that the old value is replaced rather than merged.
    m.ctx->fcr31 = 0x8080'0000u;
    execute(m, A("cfc1 $7, $31"));
    EXPECT_EQ(m.lo(7), 0xFFFF'FFFF'8080'0000ull);
    m.set(8, 0x0080'0000u, 0);
    execute(m, A("ctc1 $8, $31"));
    EXPECT_EQ(m.ctx->fcr31, 0x0080'0000u);
}

}  // namespace
