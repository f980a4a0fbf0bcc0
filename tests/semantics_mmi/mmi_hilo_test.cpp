// Multimedia forms on the 128-bit HI and LO (HI = hi1:hi, LO = lo1:lo) and the
// colour and leading-bit forms, against lane-by-lane models in plain integers.
#include <random>

#include "r5900_mmi.h"
#include "semantics_test_util.h"

namespace {

using namespace semtest;

// Checks helpers that use the 128-bit HI and LO pair, then the colour and leading-bit helpers,
// against results worked out in plain integers or written as constants. Vectors are copied into
// arrays by words and halfOf so that lanes can be indexed, with lane 0 the lowest. Tests with
// random input draw from one generator shared by the whole binary. Helpers taking a context change
// HI and LO, so a test must save the old values before the call when its expected result depends
// on them.
struct Words {
    std::int32_t w[4];
};
Words words(__m128i v) {
    Words out;
    std::memcpy(out.w, &v, 16);
    return out;
}
std::int16_t halfOf(__m128i v, int i) {
    std::int16_t h[8];
    std::memcpy(h, &v, 16);
    return h[i];
}

// The seed is fixed but the state lives on between tests, so running a subset of them gives a test
// other operands than a full run does.
std::mt19937_64& rng() {
    static std::mt19937_64 generator(0x0EE5'1DE5);
    return generator;
}
// The first argument of q128 becomes the upper 64 bits and the second the lower.
__m128i random128() { return q128(rng()(), rng()()); }

void randomHiLo(R5900Context* ctx) {
    ctx->hi = rng()();
    ctx->lo = rng()();
    ctx->hi1 = rng()();
    ctx->lo1 = rng()();
}

TEST(MmiHiLo, AssembledHalfwordMultiplyAddSplitsProductsAcrossLoAndHi) {
    constexpr std::uint32_t W = fixture::pmaddh;
    // The model below names registers 4, 5 and 6 directly, so the build stops if the assembled
    // word uses others.
    static_assert(rsOf(W) == 5 && rtOf(W) == 6 && rdOf(W) == 4);
    for (int round = 0; round < 64; ++round) {
        auto ctx = freshContext();
        randomHiLo(ctx.get());
        ctx->r[5] = random128();
        ctx->r[6] = random128();
        // Taken before the call, because pmaddh adds to HI and LO in place.
        const Words lo0 = words(ps2_mmi_lo(ctx.get()));
        const Words hi0 = words(ps2_mmi_hi(ctx.get()));
        ps2_set_gpr128<rdOf(W)>(ctx.get(), ps2_pmaddh(ctx.get(), ps2_gpr128<rsOf(W)>(ctx.get()), ps2_gpr128<rtOf(W)>(ctx.get())));
        std::int32_t p[8];
        for (int i = 0; i < 8; ++i) {
            // The largest magnitude is -32768 * -32768 = 0x40000000, so a product fits in 32 bits.
            p[i] = halfOf(ctx->r[5], i) * halfOf(ctx->r[6], i);
        }
        const auto add = [](std::int32_t a, std::int32_t b) {
            // The lanes wrap modulo 2^32. Adding as unsigned gives that result, where signed
            // overflow would be undefined in C++.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
        };
        const Words lo = words(ps2_mmi_lo(ctx.get()));
        const Words hi = words(ps2_mmi_hi(ctx.get()));
        const Words rd = words(ctx->r[4]);
        // Products are dealt out in pairs: 0 and 1 to LO, 2 and 3 to HI, then 4 and 5 to the upper
        // half of LO, 6 and 7 to that of HI.
        const int loFrom[4] = {0, 1, 4, 5};
        const int hiFrom[4] = {2, 3, 6, 7};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(lo.w[i], add(lo0.w[i], p[loFrom[i]])) << "LO word " << i;
            ASSERT_EQ(hi.w[i], add(hi0.w[i], p[hiFrom[i]])) << "HI word " << i;
        }
        // The destination gets the even words of both registers, which hold products 0, 2, 4 and
        // 6, plus what was accumulated there.
        ASSERT_EQ(rd.w[0], lo.w[0]);
        ASSERT_EQ(rd.w[1], hi.w[0]);
        ASSERT_EQ(rd.w[2], lo.w[2]);
        ASSERT_EQ(rd.w[3], hi.w[2]);
    }
}

TEST(MmiHiLo, HalfwordMultiplyAndMultiplySubtract) {
    auto ctx = freshContext();
    const __m128i rs = _mm_setr_epi16(-32768, 2, 3, 4, 5, 6, 7, -1);
    const __m128i rt = _mm_setr_epi16(-32768, 20, 30, 40, 50, 60, 70, 32767);
    const __m128i rd = ps2_pmulth(ctx.get(), rs, rt);
    EXPECT_TRUE(same128(ps2_mmi_lo(ctx.get()), _mm_setr_epi32(0x4000'0000, 40, 250, 360)));
    EXPECT_TRUE(same128(ps2_mmi_hi(ctx.get()), _mm_setr_epi32(90, 160, 490, -32767)));
    EXPECT_TRUE(same128(rd, _mm_setr_epi32(0x4000'0000, 90, 250, 490)));
    // Subtracting the same eight products that pmulth just left in HI and LO must bring each word
    // back to zero.
    const __m128i after = ps2_pmsubh(ctx.get(), rs, rt);
    EXPECT_TRUE(same128(ps2_mmi_lo(ctx.get()), _mm_setzero_si128()));
    EXPECT_TRUE(same128(ps2_mmi_hi(ctx.get()), _mm_setzero_si128()));
    EXPECT_TRUE(same128(after, _mm_setzero_si128()));
}

TEST(MmiHiLo, HorizontalMultiplyAddAndSubtractPairAdjacentHalfwords) {
    auto ctx = freshContext();
    // Negative markers fill HI and LO so that the odd words, which the horizontal forms leave
    // alone, can be recognised afterwards.
    ps2_pmtlo(ctx.get(), _mm_setr_epi32(-1, -2, -3, -4));
    ps2_pmthi(ctx.get(), _mm_setr_epi32(-5, -6, -7, -8));
    const __m128i rs = _mm_setr_epi16(1, 2, 3, 4, 5, 6, -32768, -32768);
    const __m128i rt = _mm_setr_epi16(10, 100, 1000, 10, 2, 3, -32768, -32768);
    // Word 0 is 1 * 10 + 2 * 100 = 210. In the last pair 2^30 + 2^30 wraps to INT32_MIN, as there
    // is no saturation.
    EXPECT_TRUE(same128(ps2_phmadh(ctx.get(), rs, rt), _mm_setr_epi32(210, 3040, 28, INT32_MIN)));
    EXPECT_TRUE(same128(ps2_pmflo(ctx.get()), _mm_setr_epi32(210, -2, 28, -4))) << "odd words kept";
    EXPECT_TRUE(same128(ps2_pmfhi(ctx.get()), _mm_setr_epi32(3040, -6, INT32_MIN, -8)));
    // The lower product is taken from the upper one: 200 - 10 = 190 and 40 - 3000 = -2960. HI and
    // LO are replaced here, not accumulated.
    EXPECT_TRUE(same128(ps2_phmsbh(ctx.get(), rs, rt), _mm_setr_epi32(190, -2960, 8, 0)));
    EXPECT_TRUE(same128(ps2_pmflo(ctx.get()), _mm_setr_epi32(190, -2, 8, -4)));
    EXPECT_TRUE(same128(ps2_pmfhi(ctx.get()), _mm_setr_epi32(-2960, -6, 0, -8)));
}

TEST(MmiHiLo, WordMultipliesUseWordsZeroAndTwoOnTheTwoPipelines) {
    constexpr std::uint32_t W = fixture::pmultw;
    for (int round = 0; round < 64; ++round) {
        auto ctx = freshContext();
        randomHiLo(ctx.get());
        const std::uint64_t hi0 = ctx->hi, lo0 = ctx->lo, hi10 = ctx->hi1, lo10 = ctx->lo1;
        ctx->r[rsOf(W)] = random128();
        ctx->r[rtOf(W)] = random128();
        const Words a = words(ctx->r[rsOf(W)]);
        const Words b = words(ctx->r[rtOf(W)]);
        const __m128i rs = ctx->r[rsOf(W)];
        const __m128i rt = ctx->r[rtOf(W)];
        const std::int64_t p0 = static_cast<std::int64_t>(a.w[0]) * b.w[0];
        const std::int64_t p1 = static_cast<std::int64_t>(a.w[2]) * b.w[2];
        // LO and HI each receive one 32-bit half of the product, sign-extended to 64 bits, while
        // rd gets the product whole.
        const auto sext = [](std::uint64_t v) { return Ps2SignExt32ToU64(static_cast<std::uint32_t>(v)); };

        __m128i rd = ps2_pmultw(ctx.get(), rs, rt);
        ASSERT_EQ(lo64(rd), static_cast<std::uint64_t>(p0));
        ASSERT_EQ(hi64(rd), static_cast<std::uint64_t>(p1));
        ASSERT_EQ(ctx->lo, sext(static_cast<std::uint64_t>(p0)));
        ASSERT_EQ(ctx->hi, sext(static_cast<std::uint64_t>(p0) >> 32));
        ASSERT_EQ(ctx->lo1, sext(static_cast<std::uint64_t>(p1)));
        ASSERT_EQ(ctx->hi1, sext(static_cast<std::uint64_t>(p1) >> 32));

        // pmultw has overwritten HI and LO, so the random start values go back in to give pmaddw
        // an accumulator that is not the product itself.
        ctx->hi = hi0;
        ctx->lo = lo0;
        ctx->hi1 = hi10;
        ctx->lo1 = lo10;
        rd = ps2_pmaddw(ctx.get(), rs, rt);
        // The sum is formed in unsigned arithmetic, so it wraps modulo 2^64 when the accumulator
        // overflows.
        const std::uint64_t s0 = Ps2HiLoToU64(hi0, lo0) + static_cast<std::uint64_t>(p0);
        const std::uint64_t s1 = Ps2HiLoToU64(hi10, lo10) + static_cast<std::uint64_t>(p1);
        ASSERT_EQ(lo64(rd), s0);
        ASSERT_EQ(hi64(rd), s1);
        ASSERT_EQ(ctx->lo, sext(s0));
        ASSERT_EQ(ctx->hi1, sext(s1 >> 32));

        // Going through uint32_t zero-extends the operands: 0xFFFFFFFF * 2 is 0x1FFFFFFFE here but
        // -2 in the signed form. The half kept in HI is still sign-extended.
        const std::uint64_t u0 = static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.w[0])) * static_cast<std::uint32_t>(b.w[0]);
        rd = ps2_pmultuw(ctx.get(), rs, rt);
        ASSERT_EQ(lo64(rd), u0);
        ASSERT_EQ(ctx->hi, sext(u0 >> 32));
    }
}

TEST(MmiHiLo, DividesFollowDivOnEachPipeline) {
    auto ctx = freshContext();
    // Quotients truncate toward zero, so -7 / 2 gives -3 with remainder -1. INT32_MIN / -1 gives
    // 0x80000000 with remainder 0, and the 99s sit in words 1 and 3, which take no part.
    ps2_pdivw(ctx.get(), _mm_setr_epi32(-7, 99, INT32_MIN, 99), _mm_setr_epi32(2, 99, -1, 99));
    EXPECT_EQ(ctx->lo, Ps2SignExt32ToU64(static_cast<std::uint32_t>(-3)));
    EXPECT_EQ(ctx->hi, Ps2SignExt32ToU64(static_cast<std::uint32_t>(-1)));
    EXPECT_EQ(ctx->lo1, 0xFFFF'FFFF'8000'0000ull);
    EXPECT_EQ(ctx->hi1, 0u);
    ps2_pdivw(ctx.get(), _mm_setr_epi32(5, 0, -5, 0), _mm_setr_epi32(0, 0, 0, 0));
    EXPECT_EQ(ctx->lo, ~0ull) << "a zero divisor does not trap";
    // With a zero divisor the remainder is the dividend, and the quotient is -1 for the dividend 5
    // and 1 for -5.
    EXPECT_EQ(ctx->hi, 5u);
    EXPECT_EQ(ctx->lo1, 1u);
    ps2_pdivuw(ctx.get(), _mm_setr_epi32(-1, 0, 10, 0), _mm_setr_epi32(2, 0, 3, 0));
    EXPECT_EQ(ctx->lo, 0x7FFF'FFFFull);
    EXPECT_EQ(ctx->hi, 1u);
    EXPECT_EQ(ctx->lo1, 3u);
    EXPECT_EQ(ctx->hi1, 1u);
    // Just the low halfword 0xFFF9 divides all four words; the 0x7777 above it must be ignored.
    // The last lane is -2147483648 = -7 * 306783378 - 2.
    ps2_pdivbw(ctx.get(), _mm_setr_epi32(100, -100, 7, INT32_MIN), _mm_setr_epi32(0x7777'FFF9, 0, 0, 0));  // divisor -7
    EXPECT_TRUE(same128(ps2_mmi_lo(ctx.get()), _mm_setr_epi32(-14, 14, -1, 306783378)));
    EXPECT_TRUE(same128(ps2_mmi_hi(ctx.get()), _mm_setr_epi32(2, -2, 0, -2)));
}

// The sa field of PMFHL selects the form: 0 LW, 1 UW, 2 SLW, 3 LH, 4 SH.
static_assert(saOf(fixture::pmfhl_lw) == 0 && saOf(fixture::pmfhl_sh) == 4);
static_assert(rdOf(fixture::pmfhl_lw) == 4 && rsOf(fixture::pdivw) == 5 && rtOf(fixture::pdivw) == 6);

TEST(MmiHiLo, TransfersBetweenRegistersAndHiLo) {
    auto ctx = freshContext();
    const __m128i v = q128(0x1111'2222'3333'4444ull, 0x5555'6666'7777'8888ull);
    ps2_pmthi(ctx.get(), v);
    EXPECT_EQ(ctx->hi, 0x5555'6666'7777'8888ull);
    EXPECT_EQ(ctx->hi1, 0x1111'2222'3333'4444ull);
    EXPECT_TRUE(same128(ps2_pmfhi(ctx.get()), v));
    ps2_pmtlo(ctx.get(), _mm_setr_epi32(0, 1, 2, 3));
    ps2_pmthi(ctx.get(), _mm_setr_epi32(10, 11, 12, 13));
    EXPECT_TRUE(same128(ps2_pmflo(ctx.get()), _mm_setr_epi32(0, 1, 2, 3)));
    // LW interleaves the even words of LO and HI, and UW on the next line does the same with the
    // odd ones.
    EXPECT_TRUE(same128(ps2_pmfhl_lw(ctx.get()), _mm_setr_epi32(0, 10, 2, 12)));
    EXPECT_TRUE(same128(ps2_pmfhl_uw(ctx.get()), _mm_setr_epi32(1, 11, 3, 13)));
    // The reverse of the LW form: words 0 and 2 go to LO, words 1 and 3 to HI, and the odd words
    // 1, 3, 11 and 13 stay.
    ps2_pmthl_lw(ctx.get(), _mm_setr_epi32(20, 21, 22, 23));
    EXPECT_TRUE(same128(ps2_pmflo(ctx.get()), _mm_setr_epi32(20, 1, 22, 3)));
    EXPECT_TRUE(same128(ps2_pmfhi(ctx.get()), _mm_setr_epi32(21, 11, 23, 13)));

    ps2_pmtlo(ctx.get(), _mm_setr_epi32(0x0001'0002, 0x0003'0004, 0x0005'0006, 0x0007'0008));
    ps2_pmthi(ctx.get(), _mm_setr_epi32(0x0011'0012, 0x0013'0014, 0x0015'0016, 0x0017'0018));
    // LH keeps the low halfword of each word, two from LO and then two from HI, first for the
    // lower half and then for the upper.
    EXPECT_TRUE(same128(ps2_pmfhl_lh(ctx.get()), _mm_setr_epi16(2, 4, 0x12, 0x14, 6, 8, 0x16, 0x18)));
    ps2_pmtlo(ctx.get(), _mm_setr_epi32(40000, -40000, 5, -5));
    ps2_pmthi(ctx.get(), _mm_setr_epi32(32767, -32768, 0x10000, 7));
    // SH takes the same order as LH but clamps, so 40000 becomes 32767 and 0x10000 becomes 32767
    // instead of 0.
    EXPECT_TRUE(same128(ps2_pmfhl_sh(ctx.get()), _mm_setr_epi16(32767, -32768, 32767, -32768, 5, -5, 32767, 7)));
    // SLW: HI.w:LO.w of each pipeline clamped to a signed word.
    ctx->hi = 0;
    // With HI zero this reads as +2^31, one above the largest signed word, so it clamps to
    // 0x7FFFFFFF. The other pipeline holds -2, which is in range and passes unchanged.
    ctx->lo = 0x8000'0000u;
    ctx->hi1 = 0xFFFF'FFFFu;
    ctx->lo1 = 0xFFFF'FFFEu;
    EXPECT_TRUE(same128(ps2_pmfhl_slw(ctx.get()), q128(0xFFFF'FFFF'FFFF'FFFEull, 0x7FFF'FFFFull)));
}

TEST(MmiColourAndLeadingBits, Pext5AndPpac5AreInverses) {
    struct Case {
        std::uint32_t packed;
        std::uint32_t wide;
    } const cases[] = {
        {0x0000'0000u, 0x0000'0000u},
        {0xABCD'801Fu, 0x8000'00F8u},  // alpha and red; the upper halfword is ignored
        {0x0000'03E0u, 0x0000'F800u},
        {0x0000'7C00u, 0x00F8'0000u},
        {0x0000'FFFFu, 0x80F8'F8F8u},
    };
    for (const Case& c : cases) {
        const __m128i packed = _mm_set1_epi32(static_cast<int>(c.packed));
        EXPECT_TRUE(same128(ps2_pext5(packed), _mm_set1_epi32(static_cast<int>(c.wide)))) << std::hex << c.packed;
        // The OR sets bits that pext5 leaves at zero, so packing must discard them to get back to
        // the 16-bit colour.
        EXPECT_TRUE(same128(ps2_ppac5(_mm_set1_epi32(static_cast<int>(c.wide | 0x0007'0707u))),
                            _mm_set1_epi32(static_cast<int>(c.packed & 0xFFFF))))
            << "the low three bits of each channel are dropped";
    }
    for (int round = 0; round < 64; ++round) {
        const __m128i v = random128();
        const __m128i low16 = _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
        // The round trip is exact in this direction alone, since packing first would lose the low
        // bits of each channel.
        ASSERT_TRUE(same128(ps2_ppac5(ps2_pext5(v)), low16));
    }
}

TEST(MmiColourAndLeadingBits, PlzcwCountsRedundantSignBits) {
    struct Case {
        std::uint32_t word;
        std::uint32_t count;
    } const cases[] = {
        {0x0000'0000u, 31}, {0xFFFF'FFFFu, 31}, {0x0000'0001u, 30}, {0xFFFF'FFFEu, 30},
        {0x8000'0000u, 0},  {0x4000'0000u, 0},  {0x3FFF'FFFFu, 1},  {0xC000'0000u, 1},
    };
    constexpr std::uint32_t W = fixture::plzcw;
    static_assert(rsOf(W) == 5 && rdOf(W) == 4);
    for (const Case& c : cases) {
        // Word 1 holds the complement, and words 2 and 3 hold filler that must not reach the
        // 64-bit result.
        const __m128i rs = _mm_setr_epi32(static_cast<int>(c.word), static_cast<int>(~c.word), 0x1234, 0x5678);
        const std::uint64_t result = ps2_plzcw(rs);
        // The count is the run of bits equal to the sign bit, less the sign bit itself: 0x3FFFFFFF
        // starts with two zeros and gives 1, while 0x80000000 gives 0.
        EXPECT_EQ(static_cast<std::uint32_t>(result), c.count) << std::hex << c.word;
        EXPECT_EQ(static_cast<std::uint32_t>(result >> 32), c.count) << "the complement has as many";
    }
}

}  // namespace
