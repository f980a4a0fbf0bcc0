// Multiply and multiply-add on both HI/LO pipelines.
#include <gtest/gtest.h>

#include "exec_word.h"

namespace {
using namespace semtest;

// Executes multiply instructions and checks HI, LO and the optional general destination. The
// pipelines have separate register pairs, hi/lo and hi1/lo1, so the tests also seed the pair an
// instruction must not use and check that it survives. Products are 64 bits, split into two words
// that are each sign-extended into their register; the multiply-adds first join the low words of
// HI and LO into the addend.
constexpr std::uint64_t ones = 0xFFFF'FFFF'FFFF'FFFFull;

// The hi and lo fields come in the opposite order to expectLo and expectHi, which matters when
// adding a row.
struct MulCase {
    const char* text;
    std::uint64_t hi, lo;  // before (product register for MADD)
    std::uint64_t a, b;    // $5, $6
    std::uint64_t expectLo, expectHi;
    int rd;  // destination written with the low word (0: none)
};

// The first madd row joins HI 1 and LO 0xFFFFFFFF to 0x1FFFFFFFF; adding 1 carries into the upper
// word and leaves LO 0 and HI 2. The next one shows that bits above the low words are ignored, so
// HI 0x123456789 counts as 0x23456789. With a negative product, 10 + (-3 * 5) is -5, and HI
// becomes all ones.
TEST(Multiply, ProductsAndMultiplyAdds) {
    const MulCase table[] = {
        {A("mult $0, $5, $6"), 0, 0, 0x8000'0000u, 0x8000'0000u, 0, 0x4000'0000u, 0},
        {A("mult $4, $5, $6"), 0, 0, ones, 1, ones, ones, 4},
        {A("mult $0, $5, $6"), 0, 0, 0x1'0000u, 0x1'0000u, 0, 1, 0},
        {A("mult $4, $5, $6"), 0, 0, 0x7'0000'0003ull, 0x9'0000'0005ull, 15, 0, 4},  // low words only
        {A("multu $0, $5, $6"), 0, 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 1, 0xFFFF'FFFF'FFFF'FFFEull, 0},
        {A("multu $4, $5, $6"), 0, 0, 0x8000'0000u, 1, 0xFFFF'FFFF'8000'0000ull, 0, 4},
        {A("madd $0, $5, $6"), 1, 0xFFFF'FFFFu, 1, 1, 0, 2, 0},
        {A("madd $0, $5, $6"), 0x1'2345'6789ull, 0xFFFF'FFFF'8000'0000ull, 2, 3, 0xFFFF'FFFF'8000'0006ull, 0x2345'6789u, 0},
        {A("madd $0, $5, $6"), 0, 10, static_cast<std::uint64_t>(-3), 5, 0xFFFF'FFFF'FFFF'FFFBull, ones, 0},
        {A("madd $4, $5, $6"), 0x7FFF'FFFFu, 5, 3, 4, 0x11, 0x7FFF'FFFFu, 4},
        {A("maddu $0, $5, $6"), 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 1, 0xFFFF'FFFF'FFFF'FFFEull, 1, 0},
    };
    for (const MulCase& c : table) {
        SCOPED_TRACE(c.text);
        Machine m;
        m.ctx->hi = c.hi;
        m.ctx->lo = c.lo;
        m.ctx->hi1 = 0x5151;
        m.ctx->lo1 = 0x1515;
        // A marker that rows without a destination must leave in place.
        m.set(4, 0x4444, 0xAAAA);
        m.set(5, c.a, 0);
        m.set(6, c.b, 0);
        execute(m, c.text);
        EXPECT_EQ(m.ctx->lo, c.expectLo) << std::hex << m.ctx->lo;
        EXPECT_EQ(m.ctx->hi, c.expectHi) << std::hex << m.ctx->hi;
        EXPECT_EQ(m.lo(4), c.rd == 4 ? c.expectLo : 0x4444u) << "rd gets sext of the low word";
        EXPECT_EQ(m.hi(4), 0xAAAAu);
        EXPECT_EQ(m.ctx->hi1, 0x5151u) << "pipeline 1 untouched";
        EXPECT_EQ(m.ctx->lo1, 0x1515u);
    }
}

TEST(Multiply, PipelineOneLeavesPipelineZero) {
    Machine m;
    m.ctx->hi = 0x99;
    m.ctx->lo = 0x88;
    m.set(5, static_cast<std::uint64_t>(-1), 0);
    m.set(6, 1, 0);
    execute(m, A("mult1 $4, $5, $6"));
    EXPECT_EQ(m.ctx->lo1, ones);
    EXPECT_EQ(m.ctx->hi1, ones);
    EXPECT_EQ(m.lo(4), ones);
    EXPECT_EQ(m.ctx->hi, 0x99u);
    EXPECT_EQ(m.ctx->lo, 0x88u);

    // The same carry as in the table, now through the second pair; r6 still holds 1.
    m.ctx->hi1 = 1;
    m.ctx->lo1 = 0xFFFF'FFFFu;
    m.set(5, 1, 0);
    execute(m, A("madd1 $0, $5, $6"));
    EXPECT_EQ(m.ctx->lo1, 0u);
    EXPECT_EQ(m.ctx->hi1, 2u);
    execute(m, A("mflo1 $7"));
    execute(m, A("mfhi1 $8"));
    EXPECT_EQ(m.lo(7), 0u);
    EXPECT_EQ(m.lo(8), 2u);
    m.set(5, 0x8000'0000, 0);
    execute(m, A("multu1 $0, $5, $6"));
    // An unsigned product too has its low word sign-extended in LO1.
    EXPECT_EQ(m.ctx->lo1, 0xFFFF'FFFF'8000'0000ull);
    EXPECT_EQ(m.ctx->hi, 0x99u);
}

// A destination that is also a source receives the product of the old value.
TEST(Multiply, DestinationEqualToSourceUsesTheOldValue) {
    Machine m;
    m.set(5, 6, 0);
    m.set(6, 7, 0);
    execute(m, A("mult $5, $5, $6"));
    EXPECT_EQ(m.lo(5), 42u);
}

// The guest's sum-of-products idiom: MTLO a; MADD rs, rt; MFLO a.
TEST(Multiply, SumOfProductsIdiom) {
    Machine m;
    // HI supplies the upper word of the addend. 5 + 3 * 4 is 0x11 and carries nothing out of the
    // low word, so HI must come back unchanged.
    m.ctx->hi = 0x7FFF'FFFFu;
    m.set(4, 5, 0);
    m.set(5, 3, 0);
    m.set(6, 4, 0);
    execute(m, A("mtlo $4"));
    execute(m, A("madd $0, $5, $6"));
    execute(m, A("mflo $4"));
    EXPECT_EQ(m.lo(4), 0x11u);
    EXPECT_EQ(m.ctx->hi, 0x7FFF'FFFFu);
}

}  // namespace
