// VU0 macro-mode arithmetic: the vector library's idioms run as sequences of
// assembled COP2 words, and the degenerate inputs of Q, VFTOI, VMAX and VCLIP.
#include <cmath>
#include <limits>

#include "ps2_runtime.h"
#include "semantics_test_util.h"
#include "vu0_macro.h"

namespace {

using namespace semtest;

// One runner per form; every register, mask and field comes from the word.
template <std::uint32_t W>
void vadd(R5900Context* c) { ps2_vu0_vadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c); }
// The bc field of the word names one lane of ft, and that single value is paired with each
// selected lane of fs. With vf5 = (1, 4, 9, 9), the word vaddy_x adds lane y to lane x and gives x
// = 5.
template <std::uint32_t W>
void vaddBc(R5900Context* c) {
    ps2_vu0_vadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0FtBc<ps2_vu0_ft(W), ps2_vu0_bc(W)>, ps2_vu0_dest(W)>(c);
}
// Q stands in for ft here, so the word's ft field is not decoded.
template <std::uint32_t W>
void vaddQ(R5900Context* c) { ps2_vu0_vadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0OperandQ, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vsub(R5900Context* c) { ps2_vu0_vsub<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmul(R5900Context* c) { ps2_vu0_vmul<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmulQ(R5900Context* c) { ps2_vu0_vmul<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0OperandQ, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmax(R5900Context* c) { ps2_vu0_vmax<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmaxBc(R5900Context* c) {
    ps2_vu0_vmax<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0FtBc<ps2_vu0_ft(W), ps2_vu0_bc(W)>, ps2_vu0_dest(W)>(c);
}
template <std::uint32_t W>
void vmini(R5900Context* c) { ps2_vu0_vmini<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c); }
// The accumulator forms take no fd argument because their result goes to ACC. A later VMADD or
// VOPMSUB reads it from there, so the order of the calls matters.
template <std::uint32_t W>
void vmulaBc(R5900Context* c) { ps2_vu0_vmula<ps2_vu0_fs(W), Vu0FtBc<ps2_vu0_ft(W), ps2_vu0_bc(W)>, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmaddaBc(R5900Context* c) { ps2_vu0_vmadda<ps2_vu0_fs(W), Vu0FtBc<ps2_vu0_ft(W), ps2_vu0_bc(W)>, ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmaddBc(R5900Context* c) {
    ps2_vu0_vmadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0FtBc<ps2_vu0_ft(W), ps2_vu0_bc(W)>, ps2_vu0_dest(W)>(c);
}
// Only fs and ft are passed: the lanes are fixed at xyz, and ACC.w has to survive.
template <std::uint32_t W>
void vopmula(R5900Context* c) { ps2_vu0_vopmula<ps2_vu0_fs(W), ps2_vu0_ft(W)>(c); }
template <std::uint32_t W>
void vopmsub(R5900Context* c) { ps2_vu0_vopmsub<ps2_vu0_fd(W), ps2_vu0_fs(W), ps2_vu0_ft(W)>(c); }
// In this group the destination is the ft field and the source is fs, so ft comes first in the
// argument list. Swapping the two would still compile and would write the wrong register.
template <std::uint32_t W>
void vmr32(R5900Context* c) { ps2_vu0_vmr32<ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vmove(R5900Context* c) { ps2_vu0_vmove<ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c); }
template <std::uint32_t W>
void vabs(R5900Context* c) { ps2_vu0_vabs<ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c); }
// The number of fraction bits is not decoded from W. The caller must pair the two by hand, as in
// vftoi<4, vftoi4>.
template <int Shift, std::uint32_t W>
void vftoi(R5900Context* c) { ps2_vu0_vftoi<Shift, ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c); }
// fsf and ftf each pick one lane, so this is a scalar divide of fs by ft. The quotient goes to Q
// and no vector register is named as a destination.
template <std::uint32_t W>
void vdiv(R5900Context* c) { ps2_vu0_vdiv<ps2_vu0_fs(W), ps2_vu0_fsf(W), ps2_vu0_ft(W), ps2_vu0_ftf(W)>(c); }
template <std::uint32_t W>
void vsqrt(R5900Context* c) { ps2_vu0_vsqrt<ps2_vu0_ft(W), ps2_vu0_ftf(W)>(c); }
template <std::uint32_t W>
void vrsqrt(R5900Context* c) { ps2_vu0_vrsqrt<ps2_vu0_fs(W), ps2_vu0_fsf(W), ps2_vu0_ft(W), ps2_vu0_ftf(W)>(c); }
// The outcome goes into vu0Clip, which also holds earlier judgements, so the result depends on how
// often this has run on the same context.
template <std::uint32_t W>
void vclip(R5900Context* c) { ps2_vu0_vclip<ps2_vu0_fs(W), ps2_vu0_ft(W)>(c); }
template <std::uint32_t W>
void visub(R5900Context* c) { ps2_vu0_visub<ps2_vu0_id(W), ps2_vu0_is(W), ps2_vu0_it(W)>(c); }

using namespace fixture;

TEST(Vu0Arithmetic, MaskedMultiplyAndBroadcastAdds) {
    auto ctx = freshContext();
    ctx->vu0Vf[4] = vec(1, 2, 3, 4);
    // The nines mark lanes that an instruction must not touch. Lane w lies outside the xyz mask
    // and still has to be 9 at the end.
    ctx->vu0Vf[5] = vec(9, 9, 9, 9);
    vmul<vmul_xyz>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(1, 4, 9, 9)));
    // Each broadcast add folds one more square into x: 1 + 4 = 5, then 5 + 9 = 14. Lanes y and z
    // must stay intact until they have been added.
    vaddBc<vaddy_x>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(5, 4, 9, 9)));
    vaddBc<vaddz_x>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(14, 4, 9, 9)));
}

// The vector library's normalisation of (3, 4, 0, 7).
TEST(Vu0Arithmetic, NormaliseAVector) {
    auto ctx = freshContext();
    ctx->vu0Vf[4] = vec(3, 4, 0, 7);
    // Filled with -1 so that the later clearing of vf6 is visible.
    ctx->vu0Vf[6] = vec(-1, -1, -1, -1);
    // The squares are 9, 16 and 0, and the two adds collect them as 25 in lane x. The 7 in w is
    // outside the mask and takes no part in the length.
    vmul<vmul_xyz>(ctx.get());
    vaddBc<vaddy_x>(ctx.get());
    vaddBc<vaddz_x>(ctx.get());
    EXPECT_EQ(laneOf(ctx->vu0Vf[5], 0), 25.0f);
    vsqrt<fixture::vsqrt>(ctx.get());
    EXPECT_EQ(ctx->vu0Q, 5.0f);
    // This moves Q into vf5.x by adding it to a zero lane. The result is 5, not 25 + 5, and the
    // divide needs it there because it reads its divisor from vf5.x.
    vaddQ<vaddq_x>(ctx.get());
    EXPECT_EQ(laneOf(ctx->vu0Vf[5], 0), 5.0f);
    // Q now changes from the length to its reciprocal, so the length must already have been copied
    // out to vf5.x.
    vdiv<fixture::vdiv>(ctx.get());
    EXPECT_EQ(ctx->vu0Q, 1.0f / 5.0f);
    // Clearing all four lanes first matters because the multiply below writes only xyz. Lane w of
    // the result is therefore 0 and not the 7 of the input.
    vsub<vsub_xyzw>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[6], vec(0, 0, 0, 0)));
    vmulQ<vmulq_xyz>(ctx.get());
    // One fifth has no exact float. The expected lanes repeat the same two roundings, reciprocal
    // first and then product, and the EXPECT_NEAR checks tie them to the decimal values.
    const float fifth = 1.0f / 5.0f;
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[6], vec(3.0f * fifth, 4.0f * fifth, 0, 0)));
    EXPECT_NEAR(laneOf(ctx->vu0Vf[6], 0), 0.6f, 1e-7f);
    EXPECT_NEAR(laneOf(ctx->vu0Vf[6], 1), 0.8f, 1e-7f);
}

// The first instruction puts a.yzx * b.zxy in ACC, and the second subtracts the products with the
// operands exchanged. For (1, 2, 3) and (4, 5, 6), ACC is (12, 12, 5), the subtracted products are
// (15, 6, 8), and the result is (-3, 6, -3). The w values 11 and 12 must not show up anywhere.
TEST(Vu0Arithmetic, CrossProductThroughTheOuterProductPair) {
    struct Case {
        __m128 a;
        __m128 b;
        __m128 cross;
    } const cases[] = {
        {vec(1, 0, 0, 11), vec(0, 1, 0, 12), vec(0, 0, 1, -7)},
        {vec(1, 2, 3, 11), vec(4, 5, 6, 12), vec(-3, 6, -3, -7)},
        {vec(0.5f, -2, 8, 0), vec(3, 0.25f, -1, 0), vec(2 - 2, 24 + 0.5f, 0.125f + 6, -7)},
    };
    for (const Case& c : cases) {
        auto ctx = freshContext();
        ctx->vu0Vf[4] = c.a;
        ctx->vu0Vf[5] = c.b;
        // The -7 in w has to survive, which is why each expected vector ends in -7. The 42 in
        // ACC.w plays the same part for the accumulator.
        ctx->vu0Vf[6] = vec(-7, -7, -7, -7);
        ctx->vu0Acc = vec(0, 0, 0, 42);
        vopmula<fixture::vopmula>(ctx.get());
        EXPECT_EQ(laneOf(ctx->vu0Acc, 3), 42.0f) << "VOPMULA leaves ACC.w";
        // This copy is taken between the two instructions, since VOPMSUB may read ACC but must not
        // change it.
        const __m128 accAfterMula = ctx->vu0Acc;
        vopmsub<fixture::vopmsub>(ctx.get());
        EXPECT_TRUE(sameLanes(ctx->vu0Vf[6], c.cross)) << "fd.w unchanged, xyz the cross product";
        EXPECT_TRUE(sameLanes(ctx->vu0Acc, accAfterMula)) << "VOPMSUB leaves ACC";
    }
}

TEST(Vu0Arithmetic, UnitMatrixFromVf0AndVmr32) {
    auto ctx = freshContext();
    ctx->vu0Vf[4] = vec(5, 6, 7, 8);
    // The fd field occupies bits 6 to 10, so or-ing in 4 << 6 aims the subtraction at vf4.
    constexpr std::uint32_t subVf4 = 0x4BE0'002Cu | (4u << 6);  // vsub.xyzw vf4, vf0, vf0
    // This proves at compile time that the hand-made word differs from the assembled vsub_xyzw in
    // its fd field alone: 4 here, 6 there.
    static_assert(ps2_vu0_fd(subVf4) == 4 && ps2_vu0_fd(vsub_xyzw) == 6 && (subVf4 & ~(31u << 6)) == (vsub_xyzw & ~(31u << 6)));
    vsub<subVf4>(ctx.get());
    // vf4 has just been cleared, so adding the constant 1 of vf0.w gives the last row of the unit
    // matrix.
    vadd<vadd_w>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[4], vec(0, 0, 0, 1)));
    vmr32<vmr32_xyzw>(ctx.get());  // vf5 := vf4 rotated
    // Each rotation starts from the row before it, so the order is fixed. The 1 moves down one
    // lane per step: w in vf4, z in vf5, y in vf6, x in vf7.
    ps2_vu0_vmr32<6, 5, kVu0DestXYZW>(ctx.get());
    ps2_vu0_vmr32<7, 6, kVu0DestXYZW>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(0, 0, 1, 0)));
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[6], vec(0, 1, 0, 0)));
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[7], vec(1, 0, 0, 0)));
}

// VMR32 and VMOVE write all four lanes whatever their mask says.
TEST(Vu0Arithmetic, Vmr32AndVmoveIgnoreTheMask) {
    auto ctx = freshContext();
    ctx->vu0Vf[4] = vec(1, 2, 3, 4);
    ctx->vu0Vf[5] = vec(-1, -1, -1, -1);
    // Confirms that the word really selects lane x alone. With a full mask the check below would
    // say nothing about ignoring it.
    ASSERT_EQ(ps2_vu0_dest(vmr32_x), kVu0DestX);
    vmr32<vmr32_x>(ctx.get());
    // The rotation takes (x, y, z, w) to (y, z, w, x). Had the mask been obeyed, only lane x would
    // have changed and the rest would still be -1.
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(2, 3, 4, 1)));
    ctx->vu0Vf[5] = vec(-1, -1, -1, -1);
    vmove<vmove_xyzw>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(1, 2, 3, 4)));
    // vf6 has not been written in this test and is expected to be zero from freshContext. All four
    // lanes turn to 0 although the mask names y alone.
    ps2_vu0_vmove<5, 6, kVu0DestY>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(0, 0, 0, 0)));
}

TEST(Vu0Arithmetic, MaxMiniAndAbsTieAndNanRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto ctx = freshContext();
    // fs is vf4 and ft is vf6. The lanes hold, in order, a tie of +0 and -0, a NaN in fs, a NaN in
    // ft, and an ordinary pair. The expected choice of ft in the first three is also how SSE MAXPS
    // and MINPS treat their second operand.
    ctx->vu0Vf[4] = vec(+0.0f, nan, 3, -5);
    ctx->vu0Vf[6] = vec(-0.0f, 2, nan, -6);
    vmax<vmax_xyzw>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(-0.0f, 2, nan, -5))) << "a tie and a NaN give ft";
    vmini<vmini_xyzw>(ctx.get());
    // The first three lanes take ft just as they did for the maximum. Only w depends on the
    // comparison, giving -6 here against -5 above.
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(-0.0f, 2, nan, -6)));
    ctx->vu0Vf[5] = vec(9, 9, 9, 9);
    ctx->vu0Vf[6] = vec(0, 7, 0, 0);
    vmaxBc<vmaxy_x>(ctx.get());  // x := max(+0, 7)
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(7, 9, 9, 9)));
    // Lane w holds a NaN but is not selected by the xyz mask, so the 9 in the destination must
    // remain. Lane y checks that -0 loses its sign.
    ctx->vu0Vf[4] = vec(-1.5f, -0.0f, 2, -nan);
    ctx->vu0Vf[5] = vec(9, 9, 9, 9);
    vabs<vabs_xyz>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[5], vec(1.5f, 0.0f, 2, 9)));
}

TEST(Vu0Arithmetic, FloatToIntegerTruncatesAndSaturatesToTheMostNegative) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float minusBig = -3e9f;
    auto ctx = freshContext();
    // Four fraction bits mean scaling by 16 before truncation: 1.0 becomes 16 and -1.5 becomes
    // -24. Both 3e9 and NaN have no 32-bit result and give 0x80000000, the value SSE's truncating
    // conversion returns in such cases.
    ctx->vu0Vf[4] = vec(1.0f, -1.5f, 3e9f, nan);
    vftoi<4, vftoi4>(ctx.get());
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 0), 16u);
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 1), static_cast<std::uint32_t>(-24));
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 2), 0x8000'0000u) << "a large positive value gives 0x80000000";
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 3), 0x8000'0000u);
    // The last lane is 2^31 - 128, the largest float below 2^31. It still fits and converts
    // exactly, so it marks the upper edge of the valid range. 2.9 and -2.9 show truncation towards
    // zero.
    ctx->vu0Vf[4] = vec(2.9f, -2.9f, minusBig, 0x7FFF'FF80 * 1.0f);
    vftoi<0, vftoi0>(ctx.get());
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 0), 2u);
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 1), static_cast<std::uint32_t>(-2));
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 2), 0x8000'0000u);
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 3), 0x7FFF'FF80u);
    // The inverse conversions: integers scaled back to floats.
    ps2_vu0_vitof<4, 6, 5, kVu0DestXYZW>(ctx.get());
    // vf5.x holds the integer 2 from the conversion above, and 2 / 16 is 0.125.
    EXPECT_EQ(laneOf(ctx->vu0Vf[6], 0), 0.125f);
}

// One row of the tables below. The expected value is compared as a bit pattern, so +0 and -0 count
// as different; a NaN expectation needs its own branch.
struct QCase {
    const char* what;
    float operand;
    float expectedQ;
};

// VSQRT Q, vf5x / VDIV Q, vf0w, vf5x / VRSQRT Q, vf0w, vf4x on one lane.
TEST(Vu0Arithmetic, QInstructionsOnDegenerateInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const QCase sqrtCases[] = {
        {"root of 16", 16, 4}, {"negative gives 0, not the root of the magnitude", -4, 0}, {"zero", 0, 0},
        {"minus zero", -0.0f, 0}, {"NaN gives 0", nan, 0}, {"infinity", inf, inf},
    };
    for (const QCase& c : sqrtCases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        // The 99s would give a clearly different root if the wrong lane were selected.
        ctx->vu0Vf[5] = vec(c.operand, 99, 99, 99);
        vsqrt<fixture::vsqrt>(ctx.get());
        // Comparing bits matters for the minus zero row: an IEEE square root would return -0,
        // while the expected Q is +0.
        EXPECT_EQ(bitsOf(ctx->vu0Q), bitsOf(c.expectedQ));
    }
    // The dividend is the constant 1 of vf0.w, so Q is the reciprocal of the operand. A zero
    // divisor of either sign must give +0 rather than an infinity.
    const QCase divCases[] = {
        {"1 / 4", 4, 0.25f}, {"by +0 gives 0", 0.0f, 0}, {"by -0 gives 0", -0.0f, 0}, {"by -8", -8, -0.125f},
        {"by infinity", inf, 0}, {"by NaN divides as usual", nan, nan},
    };
    for (const QCase& c : divCases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        ctx->vu0Vf[5] = vec(c.operand, 99, 99, 99);
        vdiv<fixture::vdiv>(ctx.get());
        // A NaN is not equal to itself and its sign and payload are not fixed by the table, so
        // only the fact that Q is a NaN is checked.
        if (std::isnan(c.expectedQ)) {
            EXPECT_TRUE(std::isnan(ctx->vu0Q));
        } else {
            EXPECT_EQ(bitsOf(ctx->vu0Q), bitsOf(c.expectedQ));
        }
    }
    // Here zero, negative and NaN operands all end as +0, unlike the plain divide, where a NaN
    // passes through.
    const QCase rsqrtCases[] = {
        {"1 / sqrt 4", 4, 0.5f}, {"zero gives 0", 0, 0}, {"negative gives 0", -4, 0}, {"NaN gives 0", nan, 0},
    };
    for (const QCase& c : rsqrtCases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        // The operand goes into vf4 this time, because that is the register the assembled VRSQRT
        // word reads.
        ctx->vu0Vf[4] = vec(c.operand, 99, 99, 99);
        vrsqrt<fixture::vrsqrt>(ctx.get());
        EXPECT_EQ(bitsOf(ctx->vu0Q), bitsOf(c.expectedQ));
    }
}

// Matrix times vector as the library does it: each product and sum rounded
// on its own, compared with the same steps in host floats.
TEST(Vu0Arithmetic, AccumulatorChainRoundsEachStep) {
    auto ctx = freshContext();
    // Most of these values have no exact binary form and their sizes differ widely, so a fused
    // multiply-add or another order of summing can show in the last bits.
    const float cols[4][4] = {{1.1f, 2.2f, 3.3f, 4.4f}, {0.3f, -1.7f, 5.5f, 1e-3f}, {7.7f, 0.9f, -0.1f, 2.5f}, {1e7f, 3.0f, 0.7f, -9.9f}};
    const float v[4] = {0.7f, -1.3f, 2.9f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        // The matrix columns go to vf4 to vf7 and the vector to vf8. The -1s in vf9 show that the
        // last step writes the whole result.
        ctx->vu0Vf[4 + i] = vec(cols[i][0], cols[i][1], cols[i][2], cols[i][3]);
    }
    ctx->vu0Vf[8] = vec(v[0], v[1], v[2], v[3]);
    ctx->vu0Vf[9] = vec(-1, -1, -1, -1);
    // Each step scales one column by one lane of the vector: ACC starts as column 0 times x, then
    // gains column 1 times y and column 2 times z. VMADDw adds column 3 times w and puts the sum
    // in vf9.
    vmulaBc<vmulax>(ctx.get());
    vmaddaBc<vmadday>(ctx.get());
    vmaddaBc<vmaddaz>(ctx.get());
    const __m128 accBefore = ctx->vu0Acc;
    vmaddBc<vmaddw>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Acc, accBefore)) << "VMADDw leaves ACC as VMADDAz left it";
    for (int lane = 0; lane < 4; ++lane) {
        // volatile forces every product and sum to be stored as a float, so the compiler cannot
        // fuse a multiply with an add or carry extra precision into the next step.
        volatile float acc = cols[0][lane] * v[0];
        volatile float p = cols[1][lane] * v[1];
        acc = acc + p;
        p = cols[2][lane] * v[2];
        acc = acc + p;
        EXPECT_EQ(bitsOf(laneOf(ctx->vu0Acc, lane)), bitsOf(acc)) << "lane " << lane;
        p = cols[3][lane] * v[3];
        const float result = acc + p;
        EXPECT_EQ(bitsOf(laneOf(ctx->vu0Vf[9], lane)), bitsOf(result)) << "lane " << lane;
    }
}

TEST(Vu0Arithmetic, ClipJudgementsShiftThroughTheClipRegister) {
    auto ctx = freshContext();
    ctx->vu0Vf[9] = vec(2, -2, 0, 1);
    vclip<vclipw>(ctx.get());
    EXPECT_EQ(ctx->vu0Clip, 0x06u) << "x > +w in bit 1, y < -w in bit 2";
    // Each run shifts the register up six bits and puts the new judgement at the bottom: 0x06 << 6
    // | 0x06 = 0x186.
    vclip<vclipw>(ctx.get());
    EXPECT_EQ(ctx->vu0Clip, 0x186u);
    ctx->vu0Vf[9] = vec(0.5f, 0.5f, 5, 1);
    vclip<vclipw>(ctx.get());
    EXPECT_EQ(ctx->vu0Clip, (0x186u << 6) | 0x20u) << "z > +w in bit 5";
    vclip<vclipw>(ctx.get());
    vclip<vclipw>(ctx.get());
    // Five judgements have been made by now. The oldest would sit at bit 24 and is cut off by the
    // 24-bit mask, leaving 0x1A0820.
    EXPECT_EQ(ctx->vu0Clip, ((0x06u << 24 | 0x06u << 18 | 0x20u << 12 | 0x20u << 6 | 0x20u)) & 0xFF'FFFFu)
        << "only the last four judgements stay";
    // CFC2 of the clip register yields what VCLIP computed.
    ps2_vu0_cfc2<4, kVu0CtrlClip>(ctx.get());
    // The register holds 24 bits, so bit 31 is clear and sign extension adds nothing to the upper
    // word.
    EXPECT_EQ(lo64(ctx->r[4]), static_cast<std::uint64_t>(ctx->vu0Clip));
    // A NaN compares false on both sides.
    auto fresh = freshContext();
    // A new context starts with no earlier judgements. With w = 2, y = -3 and z = 3 each set one
    // bit, and the NaN in x sets neither of its two.
    fresh->vu0Vf[9] = vec(std::numeric_limits<float>::quiet_NaN(), -3, 3, 2);
    vclip<vclipw>(fresh.get());
    EXPECT_EQ(fresh->vu0Clip, 0x04u | 0x20u);
}

TEST(Vu0Memory, VlqdPreDecrementsAndWrapsWithinTheDataMemory) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    ram.setQuad(0x3FF0, _mm_castps_si128(vec(1, 2, 3, 4)));
    // Decrementing 0 wraps to quadword 0x3FF, and times 16 that is byte address 0x3FF0, where the
    // data was placed.
    ctx->vu0Vi[13] = 0;
    constexpr std::uint32_t W = fixture::vlqd;
    ps2_vu0_vlqd<ps2_vu0_ft(W), ps2_vu0_dest(W), ps2_vu0_is(W)>(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0Vi[13], 0x3FF);
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[4], vec(1, 2, 3, 4)));
    // vi above 0x3FF is reduced before it is used.
    ctx->vu0Vi[13] = 0x8402;
    ram.setQuad(0x0010, _mm_castps_si128(vec(5, 6, 7, 8)));
    ps2_vu0_vlqd<ps2_vu0_ft(W), ps2_vu0_dest(W), ps2_vu0_is(W)>(ram.data(), ctx.get(), &runtime);
    // 0x8402 is reduced to 2 and then decremented to 1, which is byte address 0x10. The register
    // keeps the reduced value, so its upper bits are gone.
    EXPECT_EQ(ctx->vu0Vi[13], 0x001);
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[4], vec(5, 6, 7, 8)));
}

TEST(Vu0Memory, VsqiPostIncrementsAndKeepsUnselectedWords) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    ctx->vu0Vf[4] = vec(1, 2, 3, 4);
    // The store uses the index before the increment, so the data lands at 0x3FF0 and the index
    // then wraps from 0x3FF to 0.
    ctx->vu0Vi[13] = 0x3FF;
    constexpr std::uint32_t full = fixture::vsqi_xyzw;
    ps2_vu0_vsqi<ps2_vu0_fs(full), ps2_vu0_dest(full), ps2_vu0_it(full)>(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0Vi[13], 0);
    EXPECT_TRUE(same128(ram.quad(0x3FF0), _mm_castps_si128(vec(1, 2, 3, 4))));

    // The second store relies on the index 0 left by the first. q128 takes the high half first, so
    // the old words from lane x to lane w are 0xDDDDDDDD, 0xCCCCCCCC, 0xBBBBBBBB and 0xAAAAAAAA.
    ram.setQuad(0x0000, q128(0xAAAA'AAAA'BBBB'BBBBull, 0xCCCC'CCCC'DDDD'DDDDull));
    ctx->vu0Vf[4] = vec(5, 6, 7, 8);
    constexpr std::uint32_t partial = fixture::vsqi_xz;
    ps2_vu0_vsqi<ps2_vu0_fs(partial), ps2_vu0_dest(partial), ps2_vu0_it(partial)>(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0Vi[13], 1);
    const __m128 stored = _mm_castsi128_ps(ram.quad(0x0000));
    EXPECT_EQ(laneOf(stored, 0), 5.0f);
    EXPECT_EQ(laneBits(stored, 1), 0xCCCC'CCCCu);
    EXPECT_EQ(laneOf(stored, 2), 7.0f);
    EXPECT_EQ(laneBits(stored, 3), 0xAAAA'AAAAu);
}

TEST(Vu0Memory, VisubOfARegisterWithItselfClearsIt) {
    auto ctx = freshContext();
    ctx->vu0Vi[13] = 0x1234;
    visub<fixture::visub>(ctx.get());
    EXPECT_EQ(ctx->vu0Vi[13], 0);
    ctx->vu0Vi[1] = 3;
    ctx->vu0Vi[2] = 5;
    // The arguments are destination, minuend, subtrahend: 3 - 5 is -2, stored as 0xFFFE.
    ps2_vu0_visub<3, 1, 2>(ctx.get());
    EXPECT_EQ(ctx->vu0Vi[3], 0xFFFE) << "16-bit wrap";
}

}  // namespace

namespace {

using namespace semtest;

TEST(Vu0Memory, VilwrAndViswrMoveIntegerRegistersThroughOneWord) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    ctx->vu0Vi[2] = 0x3FF + 0x400;  // reduced to quadword 0x3FF
    ram.setQuad(0x3FF0, _mm_setr_epi32(0x1111'AAAA, 0x2222'BBBB, 0x3333'CCCC, 0x4444'DDDD));
    // The mask picks which 32-bit word is read, and just its low 16 bits reach the register:
    // 0x3333CCCC gives 0xCCCC.
    ps2_vu0_vilwr<3, 2, kVu0DestZ>(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0Vi[3], 0xCCCC);
    ctx->vu0Vi[4] = 0x8001;
    // A store may select several words. Both y and w receive 0x8001 zero-extended to 32 bits, so
    // their old upper halves are lost, while x and z stay.
    ps2_vu0_viswr<4, 2, kVu0DestY | kVu0DestW>(ram.data(), ctx.get(), &runtime);
    EXPECT_TRUE(same128(ram.quad(0x3FF0), _mm_setr_epi32(0x1111'AAAA, 0x8001, 0x3333'CCCC, 0x8001)));
}

TEST(Vu0Arithmetic, RRegisterInitXorAndGet) {
    auto ctx = freshContext();
    // Raw bit patterns are used because R takes the low 23 bits of a lane. All ones in z become
    // 0x7FFFFF, and the exclusive or with 0x400001 from w leaves 0x3FFFFE.
    ctx->vu0Vf[4] = _mm_castsi128_ps(_mm_setr_epi32(0, 0, static_cast<int>(0xFFFF'FFFFu), 0x0040'0001));
    ps2_vu0_vrinit<4, kVu0FieldZ>(ctx.get());
    EXPECT_EQ(ctx->vu0R, 0x7F'FFFFu);
    ps2_vu0_vrxor<4, kVu0FieldW>(ctx.get());
    EXPECT_EQ(ctx->vu0R, 0x3F'FFFEu);
    ctx->vu0Vf[5] = vec(9, 9, 9, 9);
    ps2_vu0_vrget<5, kVu0DestX | kVu0DestY>(ctx.get());
    // Reading R back places its 23 bits under the exponent of 1.0: 0x3F800000 | 0x3FFFFE =
    // 0x3FBFFFFE, a float from 1 up to but not including 2.
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 0), 0x3FBF'FFFEu);
    EXPECT_EQ(laneBits(ctx->vu0Vf[5], 1), 0x3FBF'FFFEu);
    EXPECT_EQ(laneOf(ctx->vu0Vf[5], 2), 9.0f);
    // The pseudo-random step is not built: it reports that and leaves R alone.
    ps2_vu0_vrnext<5, kVu0DestXYZW>(ctx.get());
    EXPECT_EQ(ctx->vu0R, 0x3F'FFFEu);
}

}  // namespace
