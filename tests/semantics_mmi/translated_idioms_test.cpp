// The guest's multimedia and VU0 idioms written as translated functions (pc
// stores, load lambdas, store forms) and run against a real runtime: a matrix
// transpose, an unaligned row read, a matrix times a vector from the
// scratchpad (the slow path), and the VU0 save and restore routines.
#include <utility>

#include "ps2_runtime.h"
#include "r5900_mmi.h"
#include "r5900_ops.h"
#include "semantics_test_util.h"
#include "vu0_macro.h"

namespace {

using namespace semtest;

constexpr std::uint32_t kReturn = 0x0010'8000u;

// 0x100000: transpose the 4x4 word matrix at a0 into a1.
//   lq t0..t3, 0..48(a0); pextlw t4, t1, t0; pextuw t5, t1, t0; pextlw t6, t3, t2;
//   pextuw t7, t3, t2; pcpyld t0, t6, t4; pcpyud t1, t4, t6; pcpyld t2, t7, t5;
//   pcpyud t3, t5, t7; sq t0..t3, 0..48(a1); jr ra
void sub_00100000_0x100000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100000u;
    ctx->pc = 0x100000u;
    auto load0 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 4, 0)); };
    r5900::LQ(ctx, 8, load0());
    ctx->pc = 0x100004u;
    auto load1 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 4, 16)); };
    r5900::LQ(ctx, 9, load1());
    ctx->pc = 0x100008u;
    auto load2 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 4, 32)); };
    r5900::LQ(ctx, 10, load2());
    ctx->pc = 0x10000Cu;
    auto load3 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 4, 48)); };
    r5900::LQ(ctx, 11, load3());
    ctx->pc = 0x100010u;
    ps2_set_gpr128<12>(ctx, ps2_pextlw(ps2_gpr128<9>(ctx), ps2_gpr128<8>(ctx)));
    ctx->pc = 0x100014u;
    ps2_set_gpr128<13>(ctx, ps2_pextuw(ps2_gpr128<9>(ctx), ps2_gpr128<8>(ctx)));
    ctx->pc = 0x100018u;
    ps2_set_gpr128<14>(ctx, ps2_pextlw(ps2_gpr128<11>(ctx), ps2_gpr128<10>(ctx)));
    ctx->pc = 0x10001Cu;
    ps2_set_gpr128<15>(ctx, ps2_pextuw(ps2_gpr128<11>(ctx), ps2_gpr128<10>(ctx)));
    ctx->pc = 0x100020u;
    ps2_set_gpr128<8>(ctx, ps2_pcpyld(ps2_gpr128<14>(ctx), ps2_gpr128<12>(ctx)));
    ctx->pc = 0x100024u;
    ps2_set_gpr128<9>(ctx, ps2_pcpyud(ps2_gpr128<12>(ctx), ps2_gpr128<14>(ctx)));
    ctx->pc = 0x100028u;
    ps2_set_gpr128<10>(ctx, ps2_pcpyld(ps2_gpr128<15>(ctx), ps2_gpr128<13>(ctx)));
    ctx->pc = 0x10002Cu;
    ps2_set_gpr128<11>(ctx, ps2_pcpyud(ps2_gpr128<13>(ctx), ps2_gpr128<15>(ctx)));
    ctx->pc = 0x100030u;
    r5900::SQ(rdram, ctx, runtime, 8, 5, 0);
    ctx->pc = 0x100034u;
    r5900::SQ(rdram, ctx, runtime, 9, 5, 16);
    ctx->pc = 0x100038u;
    r5900::SQ(rdram, ctx, runtime, 10, 5, 32);
    ctx->pc = 0x10003Cu;
    r5900::SQ(rdram, ctx, runtime, 11, 5, 48);
    ctx->pc = 0x100040u;
    ctx->pc = r5900::gprU32(ctx, 31);
}

// 0x100100: copy the 16 bytes at the unaligned address a0 to a1.
//   addiu t0, zero, -16; and t1, a0, t0; lq t2, 0(t1); lq t3, 16(t1);
//   mtsab a0, 0; qfsrv t4, t3, t2; sq t4, 0(a1); jr ra
void sub_00100100_0x100100(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100100u;
    ctx->pc = 0x100100u;
    r5900::ADDIU(ctx, 8, 0, -16);
    ctx->pc = 0x100104u;
    r5900::AND(ctx, 9, 4, 8);
    ctx->pc = 0x100108u;
    auto load0 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 9, 0)); };
    r5900::LQ(ctx, 10, load0());
    ctx->pc = 0x10010Cu;
    auto load1 = [&ctx, &runtime, &rdram]() { return r5900::read128(rdram, ctx, runtime, r5900::ea(ctx, 9, 16)); };
    r5900::LQ(ctx, 11, load1());
    ctx->pc = 0x100110u;
    ps2_mtsab(ctx, r5900::gprU32(ctx, 4), 0);
    ctx->pc = 0x100114u;
    ps2_set_gpr128<12>(ctx, ps2_qfsrv(ps2_gpr128<11>(ctx), ps2_gpr128<10>(ctx), ctx->sa & 0x7F));
    ctx->pc = 0x100118u;
    r5900::SQ(rdram, ctx, runtime, 12, 5, 0);
    ctx->pc = 0x10011Cu;
    ctx->pc = r5900::gprU32(ctx, 31);
}

// 0x100200: a2 := the matrix with columns at a0 times the vector at a1.
//   lqc2 vf4..vf7, 0..48(a0); lqc2 vf8, 0(a1); vmulax.xyzw ACC, vf4, vf8x;
//   vmadday.xyzw ACC, vf5, vf8y; vmaddaz.xyzw ACC, vf6, vf8z;
//   vmaddw.xyzw vf9, vf7, vf8w; jr ra; sqc2 vf9, 0(a2) (in the delay slot)
void sub_00100200_0x100200(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100200u;
    ctx->pc = 0x100200u;
    auto load0 = [&ctx, &runtime, &rdram]() { return ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 4, 0)); };
    ps2_vu0_lqc2<4>(ctx, load0());
    ctx->pc = 0x100204u;
    auto load1 = [&ctx, &runtime, &rdram]() { return ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 4, 16)); };
    ps2_vu0_lqc2<5>(ctx, load1());
    ctx->pc = 0x100208u;
    auto load2 = [&ctx, &runtime, &rdram]() { return ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 4, 32)); };
    ps2_vu0_lqc2<6>(ctx, load2());
    ctx->pc = 0x10020Cu;
    auto load3 = [&ctx, &runtime, &rdram]() { return ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 4, 48)); };
    ps2_vu0_lqc2<7>(ctx, load3());
    ctx->pc = 0x100210u;
    auto load4 = [&ctx, &runtime, &rdram]() { return ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 5, 0)); };
    ps2_vu0_lqc2<8>(ctx, load4());
    ctx->pc = 0x100214u;
    ps2_vu0_vmula<4, Vu0FtBc<8, kVu0FieldX>, kVu0DestXYZW>(ctx);
    ctx->pc = 0x100218u;
    ps2_vu0_vmadda<5, Vu0FtBc<8, kVu0FieldY>, kVu0DestXYZW>(ctx);
    ctx->pc = 0x10021Cu;
    ps2_vu0_vmadda<6, Vu0FtBc<8, kVu0FieldZ>, kVu0DestXYZW>(ctx);
    ctx->pc = 0x100220u;
    ps2_vu0_vmadd<9, 7, Vu0FtBc<8, kVu0FieldW>, kVu0DestXYZW>(ctx);
    ctx->pc = 0x100224u;
    const std::uint32_t target = r5900::gprU32(ctx, 31);
    ctx->pc = 0x100228u;
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100224u;
    ps2_vu0_sqc2<9, 6>(rdram, ctx, runtime, 0);
    ctx->inDelaySlot = 0;
    ctx->pc = target;
}

// The save area of the VU0 save and restore routines.
constexpr std::uint32_t kSaveWords = 0x200;
constexpr std::uint32_t kSaveHalves = 0x218;
constexpr int kSavedControls[6] = {kVu0CtrlStatus, kVu0CtrlMac, kVu0CtrlClip, kVu0CtrlR, kVu0CtrlI, kVu0CtrlQ};

// 0x100300: save (a0 = area): sqc2 vfN, 16N(a0); cfc2 t0, $c; sw t0, 0x200+4k(a0);
// cfc2 t0, $viN; sh t0, 0x218+2N(a0); ... jr ra. Unrolled as translated code is.
template <int... N>
void saveVectors(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, N...>) {
    (ps2_vu0_sqc2<N, 4>(rdram, ctx, runtime, 16 * N), ...);
}
template <int... K>
void saveControls(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, K...>) {
    ((ps2_vu0_cfc2<8, kSavedControls[K]>(ctx), r5900::SW(rdram, ctx, runtime, 8, 4, kSaveWords + 4 * K)), ...);
}
template <int... N>
void saveIntegers(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, N...>) {
    ((ps2_vu0_cfc2<8, N>(ctx), r5900::SH(rdram, ctx, runtime, 8, 4, kSaveHalves + 2 * N)), ...);
}
void sub_00100300_0x100300(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100300u;
    saveVectors(rdram, ctx, runtime, std::make_integer_sequence<int, 32>{});
    saveControls(rdram, ctx, runtime, std::make_integer_sequence<int, 6>{});
    saveIntegers(rdram, ctx, runtime, std::make_integer_sequence<int, 16>{});
    ctx->pc = r5900::gprU32(ctx, 31);
}

// 0x100400: restore (a0 = area): lqc2 vfN, 16N(a0); lw t0, ..; ctc2 t0, $c;
// lh t0, ..; ctc2 t0, $viN; ... jr ra.
template <int... N>
void restoreVectors(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, N...>) {
    (ps2_vu0_lqc2<N>(ctx, ps2_vu0_load128(rdram, ctx, runtime, r5900::ea(ctx, 4, 16 * N))), ...);
}
template <int... K>
void restoreControls(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, K...>) {
    ((r5900::LW(ctx, 8, r5900::read32(rdram, ctx, runtime, r5900::ea(ctx, 4, kSaveWords + 4 * K))),
      ps2_vu0_ctc2<8, kSavedControls[K]>(ctx)),
     ...);
}
template <int... N>
void restoreIntegers(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::integer_sequence<int, N...>) {
    ((r5900::LH(ctx, 8, r5900::read16(rdram, ctx, runtime, r5900::ea(ctx, 4, kSaveHalves + 2 * N))),
      ps2_vu0_ctc2<8, N>(ctx)),
     ...);
}
void sub_00100400_0x100400(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100400u;
    restoreVectors(rdram, ctx, runtime, std::make_integer_sequence<int, 32>{});
    restoreControls(rdram, ctx, runtime, std::make_integer_sequence<int, 6>{});
    restoreIntegers(rdram, ctx, runtime, std::make_integer_sequence<int, 16>{});
    ctx->pc = r5900::gprU32(ctx, 31);
}

class TranslatedIdioms : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(runtime.initialize("multimedia idioms", true));
        testing::internal::GetCapturedStderr();
        rdram = runtime.memory().getRDRAM();
        ctx = std::make_unique<R5900Context>();
        set(31, kReturn);
    }
    void set(int n, std::uint32_t value) { r5900::setGprS32(ctx.get(), n, value); }
    __m128i quad(std::uint32_t address) { return runtime.memory().read128(address); }
    void setQuad(std::uint32_t address, __m128i v) { runtime.memory().write128(address, v); }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    std::unique_ptr<R5900Context> ctx;
};

TEST_F(TranslatedIdioms, MatrixTransposeThroughTheInterleaves) {
    for (int row = 0; row < 4; ++row) {
        setQuad(0x0018'0000 + 16 * row, _mm_setr_epi32(row * 4 + 0, row * 4 + 1, row * 4 + 2, row * 4 + 3));
    }
    set(4, 0x0018'0000);
    set(5, 0x8018'0100);  // the same RAM through the kernel segment
    sub_00100000_0x100000(rdram, ctx.get(), &runtime);
    EXPECT_EQ(ctx->pc, kReturn);
    for (int col = 0; col < 4; ++col) {
        EXPECT_TRUE(same128(quad(0x0018'0100 + 16 * col), _mm_setr_epi32(col, 4 + col, 8 + col, 12 + col))) << "column " << col;
    }
}

TEST_F(TranslatedIdioms, UnalignedRowReadAtEveryOffset) {
    for (std::uint32_t i = 0; i < 32; ++i) {
        runtime.memory().write8(0x0018'0000 + i, static_cast<std::uint8_t>(0x40 + i));
    }
    for (std::uint32_t k = 0; k < 16; ++k) {
        set(4, 0x0018'0000 + k);
        set(5, 0x0018'1000);
        sub_00100100_0x100100(rdram, ctx.get(), &runtime);
        alignas(16) std::uint8_t want[16];
        for (std::uint32_t i = 0; i < 16; ++i) {
            want[i] = static_cast<std::uint8_t>(0x40 + k + i);
        }
        EXPECT_TRUE(same128(quad(0x0018'1000), _mm_load_si128(reinterpret_cast<const __m128i*>(want)))) << "k=" << k;
        EXPECT_EQ(ctx->sa, 8 * k);
    }
}

// The matrix, vector and result live in the scratchpad, so every LQC2 and the
// SQC2 take the runtime's 128-bit slow path.
TEST_F(TranslatedIdioms, MatrixTimesVectorFromTheScratchpad) {
    const float cols[4][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 1}};
    for (int c = 0; c < 4; ++c) {
        setQuad(0x7000'0000 + 16 * c, _mm_castps_si128(vec(cols[c][0], cols[c][1], cols[c][2], cols[c][3])));
    }
    setQuad(0x7000'0100, _mm_castps_si128(vec(0.5f, -1, 2, 1)));
    set(4, 0x7000'0000);
    set(5, 0x7000'0100);
    set(6, 0x7000'0200);
    sub_00100200_0x100200(rdram, ctx.get(), &runtime);
    EXPECT_EQ(ctx->pc, kReturn);
    EXPECT_EQ(ctx->inDelaySlot, 0);
    // x: 1*.5 + 4*-1 + 7*2 + 10 = 20.5; y: 1 - 5 + 16 + 11 = 23; z: 1.5 - 6 + 18 + 12 = 25.5; w: 1.
    EXPECT_TRUE(sameLanes(_mm_castsi128_ps(quad(0x7000'0200)), vec(20.5f, 23, 25.5f, 1)));
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[9], vec(20.5f, 23, 25.5f, 1)));
}

TEST_F(TranslatedIdioms, SaveAndRestoreReproduceEveryRegisterButVf0) {
    for (int i = 1; i < 32; ++i) {
        ctx->vu0Vf[i] = vec(1.5f * i, -2.0f * i, 0.25f * i, 1e10f / i);
    }
    ctx->vu0Vf[0] = vec(7, 7, 7, 7);  // storage of vf0: never saved, never restored
    for (int i = 0; i < 16; ++i) {
        ctx->vu0Vi[i] = static_cast<std::uint16_t>(0x8000 | (0x0111 * i));
    }
    ctx->vu0Status = 0x0FC3;
    ctx->vu0Mac = 0x8000'1234u;
    ctx->vu0Clip = 0x00FE'DCBAu;
    ctx->vu0R = 0x0055'AA55u;
    ctx->vu0I = 0xBF80'0000u;
    ctx->vu0Q = 0.125f;
    set(4, 0x0019'0000);
    sub_00100300_0x100300(rdram, ctx.get(), &runtime);
    EXPECT_TRUE(sameLanes(_mm_castsi128_ps(quad(0x0019'0000)), vec(0, 0, 0, 1))) << "vf0 saves as (0, 0, 0, 1)";
    EXPECT_EQ(runtime.memory().read16(0x0019'0000 + kSaveHalves + 2 * 15), 0x8000 | (0x0111 * 15));

    auto restored = std::make_unique<R5900Context>();
    restored->r[31] = ctx->r[31];
    restored->r[4] = ctx->r[4];
    sub_00100400_0x100400(rdram, restored.get(), &runtime);
    EXPECT_EQ(std::memcmp(&restored->vu0Vf[1], &ctx->vu0Vf[1], 31 * 16), 0);
    EXPECT_TRUE(sameLanes(restored->vu0Vf[0], _mm_setzero_ps())) << "a load into vf0 is discarded";
    EXPECT_EQ(std::memcmp(restored->vu0Vi, ctx->vu0Vi, sizeof(ctx->vu0Vi)), 0);
    EXPECT_EQ(restored->vu0Status, ctx->vu0Status);
    EXPECT_EQ(restored->vu0Mac, ctx->vu0Mac);
    EXPECT_EQ(restored->vu0Clip, ctx->vu0Clip);
    EXPECT_EQ(restored->vu0R, ctx->vu0R);
    EXPECT_EQ(restored->vu0I, ctx->vu0I);
    EXPECT_EQ(bitsOf(restored->vu0Q), bitsOf(ctx->vu0Q));
}

}  // namespace
