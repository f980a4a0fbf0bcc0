// VU0 in macro mode: the COP2 instructions of the R5900 as 128-bit SSE4.1
// operations on the VU0 state of R5900Context.
//
// A vector register, ACC and every 128-bit value in guest memory are four
// floats x, y, z, w = lanes 0..3 = ascending guest addresses. vf0 reads as the
// constant (0, 0, 0, 1) and a result for vf0 is dropped. Every computation is
// host IEEE single precision (round to nearest even, denormals kept, nothing
// clamped); no instruction sets a status, MAC or sticky flag or waits.
//
// How translated code calls them: register numbers, destination masks and
// field selectors are template arguments, so the vf0 rule and the lane blend
// are resolved at compile time. A destination mask is a lane mask, bit 0 = x
// (lane 0) .. bit 3 = w: `ps2_vu0_dest(word)` turns the instruction's dest
// field (x in bit 24) into it. Field selectors are lane numbers (x = 0 .. w = 3),
// as encoded in the bc, fsf and ftf fields. The second operand of an arithmetic
// form is a type: Vu0Ft<ft> (vector form), Vu0FtBc<ft, field> (bc forms),
// Vu0OperandQ (q forms) or Vu0OperandI (i forms).
//
//     // vadd.xyz $vf5, $vf4, $vf4
//     ps2_vu0_vadd<5, 4, Vu0Ft<4>, kVu0DestXYZ>(ctx);
//     // vaddy.x $vf5, $vf5, $vf5y
//     ps2_vu0_vadd<5, 5, Vu0FtBc<5, kVu0FieldY>, kVu0DestX>(ctx);
//     // vmulax.xyzw $ACC, $vf4, $vf8x
//     ps2_vu0_vmula<4, Vu0FtBc<8, kVu0FieldX>, kVu0DestXYZW>(ctx);
//     // vdiv $Q, $vf0w, $vf5x
//     ps2_vu0_vdiv<0, kVu0FieldW, 5, kVu0FieldX>(ctx);
//
// The forms that touch a general register or guest memory through a general
// register (LQC2, SQC2, QMFC2, QMTC2, CFC2, CTC2) also take a translated
// function's register cache (gr); the others reach memory through VU0 state
// and take the context with pc, ra and sp made current (exposeForStore):
//
//     // lqc2 $vf4, 16($5)           (the load lambda supplies the quadword)
//     auto load3 = [gr, &runtime, &rdram]() {
//         return ps2_vu0_load128(rdram, gr, runtime, r5900::ea(gr, 5, 16)); };
//     ps2_vu0_lqc2<4>(ctx, load3());
//     // sqc2 $vf4, 16($5)           (the store form inside)
//     ps2_vu0_sqc2<4, 5>(rdram, gr, runtime, 16);
//     // vlqd.xyzw $vf4, (--$vi13)   (whole access inside, load lambda rule)
//     ps2_vu0_vlqd<4, kVu0DestXYZW, 13>(rdram, r5900::exposeForStore(gr), runtime);
//     // cfc2 $4, $vi28 / ctc2 $4, $vi27
//     ps2_vu0_cfc2<4, 28>(gr);  ps2_vu0_ctc2<4, 27>(gr);
//     // vcallmsr $vi27
//     ps2_vu0_vcallmsr(rdram, r5900::exposePc(gr), runtime);
//
// The same instructions also exist in the style of r5900_ops.h, one helper per
// mnemonic in namespace r5900 with register numbers as arguments (VADD,
// VADDBC, VADDQ, VADDI, .., CFC2, CTC2; end of this file); both kinds share
// the value-level cores, so either may be emitted.
//
// Operand order follows the mnemonic: <fd, fs, t> for the arithmetic forms,
// <ft, fs, dest> for the forms whose destination is the ft field (VMOVE, VMR32,
// VABS, VFTOI, VITOF), <fs, ft> for VOPMULA and VCLIP. The integer-register
// fields come from `ps2_vu0_it`, `ps2_vu0_is` and `ps2_vu0_id`.
// VMOVE, VMR32 and the accumulator forms write their whole destination and
// ignore the mask argument.
//
// VNOP and VWAITQ have no helper: there is no pipeline, so they emit only
// their pc store; the interlocking transfers (QMFC2.I, CTC2.I, ..) are the
// plain ones, as there is nothing to wait for. VRNEXT reports itself as not built. `ps2_vu0_load128` and
// `ps2_vu0_store128` are the 128-bit load lambda body and store form
// ("WRITE128") that the helpers reaching guest memory use; translated code may
// call them for LQC2 and SQC2 as well.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>

#include "capped_log.h"
#include "ps2_guest_helpers.h"
#include "ps2_runtime.h"
#include "r5900_access.h"
#include "r5900_context.h"

// ---- masks, fields and instruction fields --------------------------------------

static inline constexpr unsigned kVu0DestX = 0x1;
static inline constexpr unsigned kVu0DestY = 0x2;
static inline constexpr unsigned kVu0DestZ = 0x4;
static inline constexpr unsigned kVu0DestW = 0x8;
static inline constexpr unsigned kVu0DestXYZ = 0x7;
static inline constexpr unsigned kVu0DestXYZW = 0xF;

static inline constexpr int kVu0FieldX = 0;
static inline constexpr int kVu0FieldY = 1;
static inline constexpr int kVu0FieldZ = 2;
static inline constexpr int kVu0FieldW = 3;

// Lane mask of a COP2 word's dest field: bits 24, 23, 22, 21 are x, y, z, w.
constexpr unsigned ps2_vu0_dest(std::uint32_t word) {
    return ((word >> 24) & 1) | (((word >> 23) & 1) << 1) | (((word >> 22) & 1) << 2) | (((word >> 21) & 1) << 3);
}
constexpr int ps2_vu0_ft(std::uint32_t word) { return static_cast<int>((word >> 16) & 31); }
constexpr int ps2_vu0_fs(std::uint32_t word) { return static_cast<int>((word >> 11) & 31); }
constexpr int ps2_vu0_fd(std::uint32_t word) { return static_cast<int>((word >> 6) & 31); }
// Broadcast field of the bc forms (bits 1-0).
constexpr int ps2_vu0_bc(std::uint32_t word) { return static_cast<int>(word & 3); }
// Field selectors of VDIV, VSQRT, VRSQRT: fsf in bits 22-21, ftf in bits 24-23.
constexpr int ps2_vu0_fsf(std::uint32_t word) { return static_cast<int>((word >> 21) & 3); }
constexpr int ps2_vu0_ftf(std::uint32_t word) { return static_cast<int>((word >> 23) & 3); }
// Integer register fields of the VU0 integer and memory forms: it (bits 20-16),
// is (bits 15-11), id (bits 10-6). VLQD/VLQI name their vi in is, VSQI/VSQD in it.
constexpr int ps2_vu0_it(std::uint32_t word) { return static_cast<int>((word >> 16) & 15); }
constexpr int ps2_vu0_is(std::uint32_t word) { return static_cast<int>((word >> 11) & 15); }
constexpr int ps2_vu0_id(std::uint32_t word) { return static_cast<int>((word >> 6) & 15); }
// Control register number of CFC2 and CTC2 (the rd field).
constexpr int ps2_vu0_control(std::uint32_t word) { return static_cast<int>((word >> 11) & 31); }

// ---- operand kinds of the arithmetic forms ----------------------------------------

template <int Ft>
struct Vu0Ft {};
template <int Ft, int Field>
struct Vu0FtBc {};
struct Vu0OperandQ {};
struct Vu0OperandI {};

namespace ps2_vu0_detail {

static inline __m128 vf0() { return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f); }

template <int Field>
static inline __m128 broadcast(__m128 v) {
    static_assert(Field >= 0 && Field < 4, "field selector");
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Field, Field, Field, Field));
}

template <int Field>
static inline float lane(__m128 v) {
    static_assert(Field >= 0 && Field < 4, "field selector");
    if constexpr (Field == 0) {
        return _mm_cvtss_f32(v);
    } else {
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, Field));
    }
}

// `value` in the lanes of Dest, `old` elsewhere.
template <unsigned Dest>
static inline __m128 merge(__m128 old, __m128 value) {
    static_assert(Dest < 16, "destination mask");
    if constexpr (Dest == 0xF) {
        return value;
    } else if constexpr (Dest == 0) {
        return old;
    } else {
        return _mm_blend_ps(old, value, Dest);
    }
}

static inline __m128 signMask() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x8000'0000u))); }

static inline std::uint64_t signExtend32(std::uint32_t value) { return Ps2SignExt32ToU64(value); }

template <int N>
static inline std::uint32_t gprLow32(const r5900::GuestRegisters auto* regs) {
    return r5900::gprU32(regs, N);
}

}  // namespace ps2_vu0_detail

// ---- registers ------------------------------------------------------------------------

// vf N as read by an instruction: vf0 is (0, 0, 0, 1).
template <int N>
static inline __m128 ps2_vu0_vf(const R5900Context* ctx) {
    static_assert(N >= 0 && N < 32, "vector register number");
    if constexpr (N == 0) {
        return ps2_vu0_detail::vf0();
    } else {
        return _mm_load_ps(reinterpret_cast<const float*>(&ctx->vu0Vf[N]));
    }
}

// vf N := value in the lanes of Dest; a write to vf0 is dropped.
template <int N, unsigned Dest>
static inline void ps2_vu0_set_vf(R5900Context* ctx, __m128 value) {
    static_assert(N >= 0 && N < 32, "vector register number");
    if constexpr (N != 0 && Dest != 0) {
        ctx->vu0Vf[N] = ps2_vu0_detail::merge<Dest>(ctx->vu0Vf[N], value);
    }
}

// vi N as read by a VU0 integer instruction: vi0 reads 0.
template <int N>
static inline std::uint16_t ps2_vu0_vi(const R5900Context* ctx) {
    static_assert(N >= 0 && N < 16, "integer register number");
    if constexpr (N == 0) {
        return 0;
    } else {
        return ctx->vu0Vi[N];
    }
}

// vi N := value (16 bits); a write to vi0 by a VU0 integer instruction is dropped.
template <int N>
static inline void ps2_vu0_set_vi(R5900Context* ctx, std::uint32_t value) {
    static_assert(N >= 0 && N < 16, "integer register number");
    if constexpr (N != 0) {
        ctx->vu0Vi[N] = static_cast<std::uint16_t>(value);
    }
}

namespace ps2_vu0_detail {

// The second operand of an arithmetic form, chosen by its operand type.
template <int Ft>
static inline __m128 operandOf(const R5900Context* ctx, Vu0Ft<Ft>) {
    return ps2_vu0_vf<Ft>(ctx);
}
template <int Ft, int Field>
static inline __m128 operandOf(const R5900Context* ctx, Vu0FtBc<Ft, Field>) {
    return broadcast<Field>(ps2_vu0_vf<Ft>(ctx));
}
static inline __m128 operandOf(const R5900Context* ctx, Vu0OperandQ) { return _mm_set1_ps(ctx->vu0Q); }
static inline __m128 operandOf(const R5900Context* ctx, Vu0OperandI) {
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(ctx->vu0I)));
}

template <class Operand>
static inline __m128 operand(const R5900Context* ctx) {
    return operandOf(ctx, Operand{});
}

static inline __m128 acc(const R5900Context* ctx) { return _mm_load_ps(reinterpret_cast<const float*>(&ctx->vu0Acc)); }

}  // namespace ps2_vu0_detail

namespace ps2_vu0_detail {
// The value-level cores shared by the template forms and the mnemonic forms.
// (fs.y * ft.z, fs.z * ft.x, fs.x * ft.y, fs.w * ft.w): the outer product terms.
static inline __m128 outerTerms(__m128 s, __m128 t) {
    return _mm_mul_ps(_mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 0, 2)));
}
static inline __m128 rotateLanes(__m128 s) { return _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 3, 2, 1)); }
static inline __m128 absolute(__m128 s) { return _mm_andnot_ps(signMask(), s); }
// The out-of-range lanes are chosen explicitly rather than left to the
// conversion: a compiler folding a constant operand converts with C rules.
template <int Shift>
static inline __m128 floatToFixed(__m128 s) {
    static_assert(Shift == 0 || Shift == 4 || Shift == 12 || Shift == 15, "VFTOI0, VFTOI4, VFTOI12, VFTOI15");
    if constexpr (Shift != 0) {
        s = _mm_mul_ps(s, _mm_set1_ps(static_cast<float>(1u << Shift)));
    }
    const __m128 inRange = _mm_and_ps(_mm_cmplt_ps(s, _mm_set1_ps(2147483648.0f)),
                                      _mm_cmpge_ps(s, _mm_set1_ps(-2147483648.0f)));
    const __m128i converted = _mm_cvttps_epi32(_mm_and_ps(s, inRange));
    return _mm_castsi128_ps(
        _mm_blendv_epi8(_mm_set1_epi32(static_cast<int>(0x8000'0000u)), converted, _mm_castps_si128(inRange)));
}
template <int Shift>
static inline __m128 fixedToFloat(__m128 s) {
    static_assert(Shift == 0 || Shift == 4 || Shift == 12 || Shift == 15, "VITOF0, VITOF4, VITOF12, VITOF15");
    __m128 v = _mm_cvtepi32_ps(_mm_castps_si128(s));
    if constexpr (Shift != 0) {
        v = _mm_mul_ps(v, _mm_set1_ps(1.0f / static_cast<float>(1u << Shift)));
    }
    return v;
}
static inline float divideQ(float s, float t) { return t == 0.0f ? 0.0f : s / t; }
static inline float sqrtQ(float t) { return t > 0.0f ? std::sqrt(t) : 0.0f; }
static inline float rsqrtQ(float s, float t) { return t > 0.0f ? s / std::sqrt(t) : 0.0f; }
// The clip register after one more judgement of fs against ft.w.
static inline std::uint32_t clipJudgement(std::uint32_t clip, __m128 s, __m128 t) {
    const __m128 w = broadcast<3>(t);
    const __m128 below = _mm_cmplt_ps(s, _mm_xor_ps(w, signMask()));
    const __m128 above = _mm_cmpgt_ps(s, w);
    // (below.x, above.x, below.y, above.y) and (below.z, above.z, ..).
    const unsigned xy = static_cast<unsigned>(_mm_movemask_ps(_mm_unpacklo_ps(below, above)));
    const unsigned z = static_cast<unsigned>(_mm_movemask_ps(_mm_unpackhi_ps(below, above))) & 3;
    return ((clip << 6) | xy | (z << 4)) & 0xFF'FFFF;
}
}  // namespace ps2_vu0_detail

// ---- arithmetic into fd under the destination mask --------------------------------------

// fd := fs + t.
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vadd(R5900Context* ctx) {
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_add_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx)));
}
// fd := fs - t.
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vsub(R5900Context* ctx) {
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_sub_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx)));
}
// fd := fs * t.
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmul(R5900Context* ctx) {
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx)));
}
// fd := ACC + fs * t, product and sum rounded separately; ACC unchanged.
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmadd(R5900Context* ctx) {
    const __m128 product = _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_add_ps(ps2_vu0_detail::acc(ctx), product));
}
// fd := ACC - fs * t; ACC unchanged.
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmsub(R5900Context* ctx) {
    const __m128 product = _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_sub_ps(ps2_vu0_detail::acc(ctx), product));
}
// fd := fs when fs > t, else t (ties and NaNs give t).
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmax(R5900Context* ctx) {
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_max_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx)));
}
// fd := fs when fs < t, else t (ties and NaNs give t).
template <int Fd, int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmini(R5900Context* ctx) {
    ps2_vu0_set_vf<Fd, Dest>(ctx, _mm_min_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx)));
}

// ---- accumulator forms: all four lanes of ACC ---------------------------------------------
// The Dest argument is accepted for the instruction's shape; ACC is written whole.

// ACC := fs * t.
template <int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmula(R5900Context* ctx) {
    ctx->vu0Acc = _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
}
// ACC := ACC + fs * t.
template <int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmadda(R5900Context* ctx) {
    const __m128 product = _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
    ctx->vu0Acc = _mm_add_ps(ps2_vu0_detail::acc(ctx), product);
}
// ACC := ACC - fs * t.
template <int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vmsuba(R5900Context* ctx) {
    const __m128 product = _mm_mul_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
    ctx->vu0Acc = _mm_sub_ps(ps2_vu0_detail::acc(ctx), product);
}
// ACC := fs + t.
template <int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vadda(R5900Context* ctx) {
    ctx->vu0Acc = _mm_add_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
}
// ACC := fs - t.
template <int Fs, class T, unsigned Dest>
static inline void ps2_vu0_vsuba(R5900Context* ctx) {
    ctx->vu0Acc = _mm_sub_ps(ps2_vu0_vf<Fs>(ctx), ps2_vu0_detail::operand<T>(ctx));
}

// ---- outer product (fixed .xyz) -------------------------------------------------------------

// ACC.xyz := (fs.y * ft.z, fs.z * ft.x, fs.x * ft.y); ACC.w unchanged.
template <int Fs, int Ft>
static inline void ps2_vu0_vopmula(R5900Context* ctx) {
    const __m128 product = ps2_vu0_detail::outerTerms(ps2_vu0_vf<Fs>(ctx), ps2_vu0_vf<Ft>(ctx));
    ctx->vu0Acc = ps2_vu0_detail::merge<kVu0DestXYZ>(ctx->vu0Acc, product);
}
// fd.xyz := ACC.xyz - (fs.y * ft.z, fs.z * ft.x, fs.x * ft.y); fd.w and ACC unchanged.
template <int Fd, int Fs, int Ft>
static inline void ps2_vu0_vopmsub(R5900Context* ctx) {
    const __m128 product = ps2_vu0_detail::outerTerms(ps2_vu0_vf<Fs>(ctx), ps2_vu0_vf<Ft>(ctx));
    ps2_vu0_set_vf<Fd, kVu0DestXYZ>(ctx, _mm_sub_ps(ps2_vu0_detail::acc(ctx), product));
}

// ---- moves, absolute value, conversions (destination ft, source fs) ---------------------------

// ft := fs, all four lanes.
template <int Ft, int Fs, unsigned Dest>
static inline void ps2_vu0_vmove(R5900Context* ctx) {
    ps2_vu0_set_vf<Ft, kVu0DestXYZW>(ctx, ps2_vu0_vf<Fs>(ctx));
}
// ft := (fs.y, fs.z, fs.w, fs.x), all four lanes.
template <int Ft, int Fs, unsigned Dest>
static inline void ps2_vu0_vmr32(R5900Context* ctx) {
    ps2_vu0_set_vf<Ft, kVu0DestXYZW>(ctx, ps2_vu0_detail::rotateLanes(ps2_vu0_vf<Fs>(ctx)));
}
// ft := fs with the sign bits cleared, under the mask.
template <int Ft, int Fs, unsigned Dest>
static inline void ps2_vu0_vabs(R5900Context* ctx) {
    ps2_vu0_set_vf<Ft, Dest>(ctx, ps2_vu0_detail::absolute(ps2_vu0_vf<Fs>(ctx)));
}

// VFTOI0/4/12/15: ft := the bit pattern of fs * 2^Shift truncated toward zero to
// a signed 32-bit integer; out-of-range values and NaNs give 0x80000000.
template <int Shift, int Ft, int Fs, unsigned Dest>
static inline void ps2_vu0_vftoi(R5900Context* ctx) {
    ps2_vu0_set_vf<Ft, Dest>(ctx, ps2_vu0_detail::floatToFixed<Shift>(ps2_vu0_vf<Fs>(ctx)));
}
// VITOF0/4/12/15: ft := fs's lanes as signed 32-bit integers, divided by 2^Shift.
template <int Shift, int Ft, int Fs, unsigned Dest>
static inline void ps2_vu0_vitof(R5900Context* ctx) {
    ps2_vu0_set_vf<Ft, Dest>(ctx, ps2_vu0_detail::fixedToFloat<Shift>(ps2_vu0_vf<Fs>(ctx)));
}

// ---- Q: divide and square roots (scalar) -------------------------------------------------------

// Q := fs.fsf / ft.ftf; a divisor of +0 or -0 gives Q = 0.
template <int Fs, int Fsf, int Ft, int Ftf>
static inline void ps2_vu0_vdiv(R5900Context* ctx) {
    const float s = ps2_vu0_detail::lane<Fsf>(ps2_vu0_vf<Fs>(ctx));
    const float t = ps2_vu0_detail::lane<Ftf>(ps2_vu0_vf<Ft>(ctx));
    ctx->vu0Q = ps2_vu0_detail::divideQ(s, t);
}
// Q := sqrt(ft.ftf) when it is > 0; 0 for zero, negative and NaN values.
template <int Ft, int Ftf>
static inline void ps2_vu0_vsqrt(R5900Context* ctx) {
    const float t = ps2_vu0_detail::lane<Ftf>(ps2_vu0_vf<Ft>(ctx));
    ctx->vu0Q = ps2_vu0_detail::sqrtQ(t);
}
// Q := fs.fsf / sqrt(ft.ftf) when ft.ftf > 0, else 0. Every use in guest code
// takes vf0.w (1.0) as the dividend.
template <int Fs, int Fsf, int Ft, int Ftf>
static inline void ps2_vu0_vrsqrt(R5900Context* ctx) {
    const float s = ps2_vu0_detail::lane<Fsf>(ps2_vu0_vf<Fs>(ctx));
    const float t = ps2_vu0_detail::lane<Ftf>(ps2_vu0_vf<Ft>(ctx));
    ctx->vu0Q = ps2_vu0_detail::rsqrtQ(s, t);
}

// ---- clipping judgement -------------------------------------------------------------------------

// VCLIPw.xyz fs, ft: six bits from fs.x, y, z against +w and -w (w = ft.w with
// its sign), the -w test in the lower bit of each pair, shifted into the clip
// register, which keeps the last four judgements.
template <int Fs, int Ft>
static inline void ps2_vu0_vclip(R5900Context* ctx) {
    ctx->vu0Clip = ps2_vu0_detail::clipJudgement(ctx->vu0Clip, ps2_vu0_vf<Fs>(ctx), ps2_vu0_vf<Ft>(ctx));
}

// ---- integer registers ---------------------------------------------------------------------------

// id := is - it, 16 bits.
template <int Id, int Is, int It>
static inline void ps2_vu0_visub(R5900Context* ctx) {
    ps2_vu0_set_vi<Id>(ctx, static_cast<std::uint32_t>(ps2_vu0_vi<Is>(ctx) - ps2_vu0_vi<It>(ctx)));
}
// id := is + it, 16 bits.
template <int Id, int Is, int It>
static inline void ps2_vu0_viadd(R5900Context* ctx) {
    ps2_vu0_set_vi<Id>(ctx, static_cast<std::uint32_t>(ps2_vu0_vi<Is>(ctx) + ps2_vu0_vi<It>(ctx)));
}
// it := is + the 5-bit signed immediate.
template <int It, int Is, int Imm5>
static inline void ps2_vu0_viaddi(R5900Context* ctx) {
    static_assert(Imm5 >= -16 && Imm5 <= 15, "5-bit signed immediate");
    ps2_vu0_set_vi<It>(ctx, static_cast<std::uint32_t>(ps2_vu0_vi<Is>(ctx) + Imm5));
}
template <int Id, int Is, int It>
static inline void ps2_vu0_viand(R5900Context* ctx) {
    ps2_vu0_set_vi<Id>(ctx, static_cast<std::uint32_t>(ps2_vu0_vi<Is>(ctx) & ps2_vu0_vi<It>(ctx)));
}
template <int Id, int Is, int It>
static inline void ps2_vu0_vior(R5900Context* ctx) {
    ps2_vu0_set_vi<Id>(ctx, static_cast<std::uint32_t>(ps2_vu0_vi<Is>(ctx) | ps2_vu0_vi<It>(ctx)));
}
// it := the low 16 bits of fs.fsf's bit pattern.
template <int It, int Fs, int Fsf>
static inline void ps2_vu0_vmtir(R5900Context* ctx) {
    const float s = ps2_vu0_detail::lane<Fsf>(ps2_vu0_vf<Fs>(ctx));
    std::uint32_t bits;
    std::memcpy(&bits, &s, sizeof(bits));
    ps2_vu0_set_vi<It>(ctx, bits & 0xFFFF);
}
// ft := is sign-extended to 32 bits, as a bit pattern, under the mask.
template <int Ft, int Is, unsigned Dest>
static inline void ps2_vu0_vmfir(R5900Context* ctx) {
    const int value = static_cast<std::int16_t>(ps2_vu0_vi<Is>(ctx));
    ps2_vu0_set_vf<Ft, Dest>(ctx, _mm_castsi128_ps(_mm_set1_epi32(value)));
}

// ---- guest memory: LQC2, SQC2, VLQD, VLQI, VSQD, VSQI -----------------------------------------------

// The 128-bit load lambda body: slow path for special addresses, else fast RAM.
static inline __m128i ps2_vu0_load128(std::uint8_t* rdram, r5900::GuestRegisters auto* regs, PS2Runtime* runtime,
                                      std::uint32_t address) {
    return r5900::read128(rdram, regs, runtime, address);
}

// The 128-bit store form: slow path for special addresses, else the write
// watch ("WRITE128") and then fast RAM.
static inline void ps2_vu0_store128(std::uint8_t* rdram, r5900::GuestRegisters auto* regs, PS2Runtime* runtime,
                                    std::uint32_t address, __m128i value) {
    r5900::write128(rdram, regs, runtime, address, value);
}

// LQC2: the loaded quadword replaces vft whole (dropped for vf0; the access
// itself has already happened in the load lambda).
template <int Ft>
static inline void ps2_vu0_lqc2(R5900Context* ctx, __m128i loaded) {
    ps2_vu0_set_vf<Ft, kVu0DestXYZW>(ctx, _mm_castsi128_ps(loaded));
}
// SQC2: the quadword to store; vf0 stores (0, 0, 0, 1).
template <int Ft>
static inline __m128i ps2_vu0_sqc2_value(const R5900Context* ctx) {
    return _mm_castps_si128(ps2_vu0_vf<Ft>(ctx));
}

// SQC2 vft, simm(base) whole: the address from base's low word plus the
// sign-extended offset, then the 128-bit store form.
template <int Ft, int Base>
static inline void ps2_vu0_sqc2(std::uint8_t* rdram, r5900::GuestRegisters auto* regs, PS2Runtime* runtime,
                                std::int32_t simm) {
    ps2_vu0_store128(rdram, regs, runtime, r5900::ea(regs, Base, simm), ps2_vu0_sqc2_value<Ft>(r5900::contextOf(regs)));
}

// Quadword index of the VU0 data memory as a guest address: (vi & 0x3FF) * 16.
constexpr std::uint32_t ps2_vu0_data_address(std::uint32_t vi) { return (vi & 0x3FF) * 16; }

// VLQD ft, (--vi): vi := (vi - 1) & 0x3FF, then ft := the quadword at vi, under the mask.
template <int Ft, unsigned Dest, int Vi>
static inline void ps2_vu0_vlqd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t index = (ps2_vu0_vi<Vi>(ctx) - 1u) & 0x3FF;
    ps2_vu0_set_vi<Vi>(ctx, index);
    const __m128i loaded = ps2_vu0_load128(rdram, ctx, runtime, ps2_vu0_data_address(index));
    ps2_vu0_set_vf<Ft, Dest>(ctx, _mm_castsi128_ps(loaded));
}
// VLQI ft, (vi++): ft := the quadword at vi under the mask, then vi := (vi + 1) & 0x3FF.
template <int Ft, unsigned Dest, int Vi>
static inline void ps2_vu0_vlqi(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t index = ps2_vu0_vi<Vi>(ctx) & 0x3FFu;
    const __m128i loaded = ps2_vu0_load128(rdram, ctx, runtime, ps2_vu0_data_address(index));
    ps2_vu0_set_vf<Ft, Dest>(ctx, _mm_castsi128_ps(loaded));
    ps2_vu0_set_vi<Vi>(ctx, (index + 1) & 0x3FF);
}

namespace ps2_vu0_detail {
// Read the quadword, put fs's masked lanes in, write it back. The read happens
// for a full mask too.
template <int Fs, unsigned Dest>
static inline void storeMasked(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t address) {
    const __m128 old = _mm_castsi128_ps(ps2_vu0_load128(rdram, ctx, runtime, address));
    const __m128 merged = merge<Dest>(old, ps2_vu0_vf<Fs>(ctx));
    ps2_vu0_store128(rdram, ctx, runtime, address, _mm_castps_si128(merged));
}
}  // namespace ps2_vu0_detail

// VSQI fs, (vi++): the quadword at vi takes fs's masked lanes; then vi := (vi + 1) & 0x3FF.
template <int Fs, unsigned Dest, int Vi>
static inline void ps2_vu0_vsqi(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t index = ps2_vu0_vi<Vi>(ctx) & 0x3FFu;
    ps2_vu0_detail::storeMasked<Fs, Dest>(rdram, ctx, runtime, ps2_vu0_data_address(index));
    ps2_vu0_set_vi<Vi>(ctx, (index + 1) & 0x3FF);
}
// VSQD fs, (--vi): vi := (vi - 1) & 0x3FF; then the quadword at vi takes fs's masked lanes.
template <int Fs, unsigned Dest, int Vi>
static inline void ps2_vu0_vsqd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t index = (ps2_vu0_vi<Vi>(ctx) - 1u) & 0x3FF;
    ps2_vu0_set_vi<Vi>(ctx, index);
    ps2_vu0_detail::storeMasked<Fs, Dest>(rdram, ctx, runtime, ps2_vu0_data_address(index));
}

// VILWR.f it, (is): it := the low 16 bits of word f (the lowest lane of Dest)
// of the quadword at is.
template <int It, int Is, unsigned Dest>
static inline void ps2_vu0_vilwr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static_assert(Dest != 0 && Dest < 16, "one field");
    constexpr std::uint32_t lane = (Dest & 1) ? 0 : (Dest & 2) ? 1 : (Dest & 4) ? 2 : 3;
    const std::uint32_t address = ps2_vu0_data_address(ps2_vu0_vi<Is>(ctx)) + lane * 4;
    ps2_vu0_set_vi<It>(ctx, r5900::read32(rdram, ctx, runtime, address) & 0xFFFF);
}
// VISWR.dest it, (is): the words of Dest in the quadword at is := it, zero-extended.
template <int It, int Is, unsigned Dest>
static inline void ps2_vu0_viswr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t address = ps2_vu0_data_address(ps2_vu0_vi<Is>(ctx));
    const __m128 value = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(ps2_vu0_vi<It>(ctx))));
    const __m128 old = _mm_castsi128_ps(ps2_vu0_load128(rdram, ctx, runtime, address));
    ps2_vu0_store128(rdram, ctx, runtime, address, _mm_castps_si128(ps2_vu0_detail::merge<Dest>(old, value)));
}

// ---- the R register ----------------------------------------------------------------------------------------
// R keeps 23 bits; VRGET reads it as a float in [1, 2) (exponent of 1.0).

// VRINIT R, fs.fsf: R := the low 23 bits of fs.fsf.
template <int Fs, int Fsf>
static inline void ps2_vu0_vrinit(R5900Context* ctx) {
    ctx->vu0R = std::bit_cast<std::uint32_t>(ps2_vu0_detail::lane<Fsf>(ps2_vu0_vf<Fs>(ctx))) & 0x7F'FFFF;
}
// VRXOR R, fs.fsf: R := (R XOR fs.fsf) & 0x7FFFFF.
template <int Fs, int Fsf>
static inline void ps2_vu0_vrxor(R5900Context* ctx) {
    ctx->vu0R = (ctx->vu0R ^ std::bit_cast<std::uint32_t>(ps2_vu0_detail::lane<Fsf>(ps2_vu0_vf<Fs>(ctx)))) & 0x7F'FFFF;
}
// VRGET ft.dest, R: ft := 1.R (0x3F800000 | R) under the mask.
template <int Ft, unsigned Dest>
static inline void ps2_vu0_vrget(R5900Context* ctx) {
    const int bits = static_cast<int>(0x3F80'0000u | (ctx->vu0R & 0x7F'FFFF));
    ps2_vu0_set_vf<Ft, Dest>(ctx, _mm_castsi128_ps(_mm_set1_epi32(bits)));
}

// VRNEXT ft.dest, R: the R register's pseudo-random step is not built; the
// instruction reports that (capped) and changes nothing.
template <int Ft, unsigned Dest>
static inline void ps2_vu0_vrnext(R5900Context*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "VU0 VRNEXT");
}

// ---- transfers with the general registers -------------------------------------------------------------

// QMFC2 rt, vfd: all 128 bits of rt := vfd (vf0 gives (0, 0, 0, 1)).
template <int Rt, int Vf>
static inline void ps2_vu0_qmfc2(r5900::GuestRegisters auto* regs) {
    static_assert(Rt >= 0 && Rt < 32, "general register number");
    r5900::setGpr128(regs, Rt, _mm_castps_si128(ps2_vu0_vf<Vf>(r5900::contextOf(regs))));
}
// QMTC2 rt, vfd: vfd := all 128 bits of rt (r0 gives zero; vf0 is not written).
template <int Rt, int Vf>
static inline void ps2_vu0_qmtc2(r5900::GuestRegisters auto* regs) {
    static_assert(Rt >= 0 && Rt < 32, "general register number");
    ps2_vu0_set_vf<Vf, kVu0DestXYZW>(r5900::contextOf(regs), _mm_castsi128_ps(r5900::gpr128(regs, Rt)));
}

// ---- control registers ------------------------------------------------------------------------------------

// Control register numbers of CFC2 and CTC2.
static inline constexpr int kVu0CtrlStatus = 16;
static inline constexpr int kVu0CtrlMac = 17;
static inline constexpr int kVu0CtrlClip = 18;
static inline constexpr int kVu0CtrlR = 20;
static inline constexpr int kVu0CtrlI = 21;
static inline constexpr int kVu0CtrlQ = 22;
static inline constexpr int kVu0CtrlTpc = 26;
static inline constexpr int kVu0CtrlCmsar0 = 27;
static inline constexpr int kVu0CtrlFbrst = 28;
static inline constexpr int kVu0CtrlVpuStat = 29;

// Write masks of CTC2 into CMSAR0 and FBRST (10 bits each).
static inline constexpr std::uint32_t kVu0Cmsar0WriteMask = 0x3FF;
static inline constexpr std::uint32_t kVu0FbrstWriteMask = 0x3FF;

// The 64-bit value CFC2 gives for control register Reg: vi0-vi15 and status
// zero-extended from 16 bits, TPC zero-extended from 32 bits, the others
// sign-extended from 32 bits (Q as its bit pattern). Numbers with no register
// in this machine read 0.
template <int Reg>
static inline std::uint64_t ps2_vu0_control_value(const R5900Context* ctx) {
    static_assert(Reg >= 0 && Reg < 32, "control register number");
    using ps2_vu0_detail::signExtend32;
    if constexpr (Reg < 16) {
        return ctx->vu0Vi[Reg];
    } else if constexpr (Reg == kVu0CtrlStatus) {
        return ctx->vu0Status;
    } else if constexpr (Reg == kVu0CtrlMac) {
        return signExtend32(ctx->vu0Mac);
    } else if constexpr (Reg == kVu0CtrlClip) {
        return signExtend32(ctx->vu0Clip);
    } else if constexpr (Reg == kVu0CtrlR) {
        return signExtend32(ctx->vu0R);
    } else if constexpr (Reg == kVu0CtrlI) {
        return signExtend32(ctx->vu0I);
    } else if constexpr (Reg == kVu0CtrlQ) {
        std::uint32_t bits;
        std::memcpy(&bits, &ctx->vu0Q, sizeof(bits));
        return signExtend32(bits);
    } else if constexpr (Reg == kVu0CtrlTpc) {
        return ctx->vu0Tpc;
    } else if constexpr (Reg == kVu0CtrlCmsar0) {
        return signExtend32(ctx->vu0Cmsar0);
    } else if constexpr (Reg == kVu0CtrlFbrst) {
        return signExtend32(ctx->vu0Fbrst);
    } else if constexpr (Reg == kVu0CtrlVpuStat) {
        return signExtend32(ctx->vu0VpuStat);
    } else {
        return 0;
    }
}

// Control register Reg := the low 32 bits of a general register, narrowed or
// masked as the register requires. TPC, VPU-STAT and the numbers with no
// register in this machine are not written.
template <int Reg>
static inline void ps2_vu0_set_control(R5900Context* ctx, std::uint32_t value) {
    static_assert(Reg >= 0 && Reg < 32, "control register number");
    if constexpr (Reg < 16) {
        ctx->vu0Vi[Reg] = static_cast<std::uint16_t>(value);
    } else if constexpr (Reg == kVu0CtrlStatus) {
        ctx->vu0Status = static_cast<std::uint16_t>(value);
    } else if constexpr (Reg == kVu0CtrlMac) {
        ctx->vu0Mac = value;
    } else if constexpr (Reg == kVu0CtrlClip) {
        ctx->vu0Clip = value;
    } else if constexpr (Reg == kVu0CtrlR) {
        ctx->vu0R = value;
    } else if constexpr (Reg == kVu0CtrlI) {
        ctx->vu0I = value;
    } else if constexpr (Reg == kVu0CtrlQ) {
        std::memcpy(&ctx->vu0Q, &value, sizeof(value));
    } else if constexpr (Reg == kVu0CtrlCmsar0) {
        ctx->vu0Cmsar0 = value & kVu0Cmsar0WriteMask;
    } else if constexpr (Reg == kVu0CtrlFbrst) {
        ctx->vu0Fbrst = value & kVu0FbrstWriteMask;
    }
}

// CFC2 rt, Reg: bits 0-63 of rt := the control value, bits 64-127 kept.
template <int Rt, int Reg>
static inline void ps2_vu0_cfc2(r5900::GuestRegisters auto* regs) {
    static_assert(Rt >= 0 && Rt < 32, "general register number");
    r5900::setGpr64(regs, Rt, ps2_vu0_control_value<Reg>(r5900::contextOf(regs)));
}
// CTC2 rt, Reg: the low word of rt (r0: 0) into control register Reg.
template <int Rt, int Reg>
static inline void ps2_vu0_ctc2(r5900::GuestRegisters auto* regs) {
    ps2_vu0_set_control<Reg>(r5900::contextOf(regs), ps2_vu0_detail::gprLow32<Rt>(regs));
}

// ---- micro-program start ---------------------------------------------------------------------------------------

// VCALLMSR: start := (CMSAR0 & 0x1FF) * 8, recorded and handed to the runtime,
// which runs no micro program; execution continues after the instruction.
static inline void ps2_vu0_vcallmsr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t start = (ctx->vu0Cmsar0 & 0x1FF) * 8;
    ctx->vu0LastStart = start;
    runtime->vu0StartMicroProgram(rdram, ctx, start);
}
// The condition BC2F and BC2T test: set while VU0 runs a micro program. No
// micro program ever runs, so it is always clear (BC2F branches, BC2T does not).
static inline bool ps2_vu0_cop2_condition(const R5900Context*) { return false; }

// VCALLMS imm15: the same start from the instruction's immediate.
template <std::uint32_t Imm15>
static inline void ps2_vu0_vcallms(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t start = (Imm15 & 0x1FF) * 8;
    ctx->vu0LastStart = start;
    runtime->vu0StartMicroProgram(rdram, ctx, start);
}

// ---- mnemonic forms in the style of r5900_ops.h ------------------------------------------------
// One helper per mnemonic, register numbers as arguments in the instruction's
// order and the mask and fields as template arguments: VADDBC<dest, bc> is the
// bc form, VADDQ and VADDI the q and i forms. With constant register numbers
// the vf0 tests fold away and each is the template form above.
//
//     r5900::VADDBC<kVu0DestX, kVu0FieldY>(ctx, 5, 5, 5);   // vaddy.x $vf5, $vf5, $vf5y
//     r5900::VDIV<kVu0FieldW, kVu0FieldX>(ctx, 0, 5);        // vdiv $Q, $vf0w, $vf5x
//     r5900::CTC2(ctx, 4, 27);                               // ctc2 $4, $vi27
namespace r5900 {

namespace vu0_detail {
using namespace ps2_vu0_detail;
static inline __m128 vf(const R5900Context* ctx, int n) {
    return (n & 31) == 0 ? ps2_vu0_detail::vf0() : _mm_load_ps(reinterpret_cast<const float*>(&ctx->vu0Vf[n & 31]));
}
template <unsigned Dest>
static inline void setVf(R5900Context* ctx, int n, __m128 value) {
    if ((n & 31) != 0 && Dest != 0) {
        ctx->vu0Vf[n & 31] = merge<Dest>(ctx->vu0Vf[n & 31], value);
    }
}
static inline std::uint16_t vi(const R5900Context* ctx, int n) { return (n & 15) == 0 ? 0 : ctx->vu0Vi[n & 15]; }
static inline void setVi(R5900Context* ctx, int n, std::uint32_t value) {
    if ((n & 15) != 0) {
        ctx->vu0Vi[n & 15] = static_cast<std::uint16_t>(value);
    }
}
template <int Field>
static inline float field(const R5900Context* ctx, int n) {
    return lane<Field>(vf(ctx, n));
}
static inline __m128 q(const R5900Context* ctx) { return _mm_set1_ps(ctx->vu0Q); }
static inline __m128 i(const R5900Context* ctx) { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(ctx->vu0I))); }
}  // namespace vu0_detail

// VADD: fd := add(s, t) under the mask.
template <unsigned Dest>
static inline void VADD(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VADDBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(s, t));
}
template <unsigned Dest>
static inline void VADDQ(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(s, t));
}
template <unsigned Dest>
static inline void VADDI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(s, t));
}
// VSUB: fd := sub(s, t) under the mask.
template <unsigned Dest>
static inline void VSUB(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VSUBBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(s, t));
}
template <unsigned Dest>
static inline void VSUBQ(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(s, t));
}
template <unsigned Dest>
static inline void VSUBI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(s, t));
}
// VMUL: fd := mul(s, t) under the mask.
template <unsigned Dest>
static inline void VMUL(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_mul_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VMULBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMULQ(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMULI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_mul_ps(s, t));
}
// VMADD: fd := add(ACC, mul(s, t)) under the mask.
template <unsigned Dest>
static inline void VMADD(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest, int Bc>
static inline void VMADDBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest>
static inline void VMADDQ(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest>
static inline void VMADDI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
// VMSUB: fd := sub(ACC, mul(s, t)) under the mask.
template <unsigned Dest>
static inline void VMSUB(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest, int Bc>
static inline void VMSUBBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest>
static inline void VMSUBQ(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
template <unsigned Dest>
static inline void VMSUBI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t)));
}
// VMAX: fd := max(s, t) under the mask.
template <unsigned Dest>
static inline void VMAX(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_max_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VMAXBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_max_ps(s, t));
}
template <unsigned Dest>
static inline void VMAXI(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_max_ps(s, t));
}
// VMINI: fd := min(s, t) under the mask.
template <unsigned Dest>
static inline void VMINI(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_min_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VMINIBC(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<Dest>(ctx, fd, _mm_min_ps(s, t));
}
template <unsigned Dest>
static inline void VMINII(R5900Context* ctx, int fd, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    vu0_detail::setVf<Dest>(ctx, fd, _mm_min_ps(s, t));
}
// The accumulator forms write all four lanes of ACC (the mask is accepted for the shape).
template <unsigned Dest>
static inline void VADDA(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    ctx->vu0Acc = _mm_add_ps(s, t);
}
template <unsigned Dest, int Bc>
static inline void VADDABC(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    ctx->vu0Acc = _mm_add_ps(s, t);
}
template <unsigned Dest>
static inline void VADDAQ(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    ctx->vu0Acc = _mm_add_ps(s, t);
}
template <unsigned Dest>
static inline void VADDAI(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    ctx->vu0Acc = _mm_add_ps(s, t);
}
template <unsigned Dest>
static inline void VSUBA(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    ctx->vu0Acc = _mm_sub_ps(s, t);
}
template <unsigned Dest, int Bc>
static inline void VSUBABC(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    ctx->vu0Acc = _mm_sub_ps(s, t);
}
template <unsigned Dest>
static inline void VSUBAQ(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    ctx->vu0Acc = _mm_sub_ps(s, t);
}
template <unsigned Dest>
static inline void VSUBAI(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    ctx->vu0Acc = _mm_sub_ps(s, t);
}
template <unsigned Dest>
static inline void VMULA(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    ctx->vu0Acc = _mm_mul_ps(s, t);
}
template <unsigned Dest, int Bc>
static inline void VMULABC(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    ctx->vu0Acc = _mm_mul_ps(s, t);
}
template <unsigned Dest>
static inline void VMULAQ(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    ctx->vu0Acc = _mm_mul_ps(s, t);
}
template <unsigned Dest>
static inline void VMULAI(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    ctx->vu0Acc = _mm_mul_ps(s, t);
}
template <unsigned Dest>
static inline void VMADDA(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    ctx->vu0Acc = _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VMADDABC(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    ctx->vu0Acc = _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMADDAQ(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    ctx->vu0Acc = _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMADDAI(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    ctx->vu0Acc = _mm_add_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMSUBA(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::vf(ctx, ft);
    ctx->vu0Acc = _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest, int Bc>
static inline void VMSUBABC(R5900Context* ctx, int fs, int ft) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::broadcast<Bc>(vu0_detail::vf(ctx, ft));
    ctx->vu0Acc = _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMSUBAQ(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::q(ctx);
    ctx->vu0Acc = _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}
template <unsigned Dest>
static inline void VMSUBAI(R5900Context* ctx, int fs) {
    const __m128 s = vu0_detail::vf(ctx, fs);
    const __m128 t = vu0_detail::i(ctx);
    ctx->vu0Acc = _mm_sub_ps(vu0_detail::acc(ctx), _mm_mul_ps(s, t));
}

static inline void VOPMULA(R5900Context* ctx, int fs, int ft) {
    ctx->vu0Acc = vu0_detail::merge<kVu0DestXYZ>(ctx->vu0Acc, vu0_detail::outerTerms(vu0_detail::vf(ctx, fs), vu0_detail::vf(ctx, ft)));
}
static inline void VOPMSUB(R5900Context* ctx, int fd, int fs, int ft) {
    const __m128 terms = vu0_detail::outerTerms(vu0_detail::vf(ctx, fs), vu0_detail::vf(ctx, ft));
    vu0_detail::setVf<kVu0DestXYZ>(ctx, fd, _mm_sub_ps(vu0_detail::acc(ctx), terms));
}

// Destination ft, source fs. VMOVE and VMR32 write all four lanes.
template <unsigned Dest>
static inline void VMOVE(R5900Context* ctx, int ft, int fs) { vu0_detail::setVf<kVu0DestXYZW>(ctx, ft, vu0_detail::vf(ctx, fs)); }
template <unsigned Dest>
static inline void VMR32(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<kVu0DestXYZW>(ctx, ft, vu0_detail::rotateLanes(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VABS(R5900Context* ctx, int ft, int fs) { vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::absolute(vu0_detail::vf(ctx, fs))); }
template <unsigned Dest>
static inline void VFTOI0(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::floatToFixed<0>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VITOF0(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::fixedToFloat<0>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VFTOI4(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::floatToFixed<4>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VITOF4(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::fixedToFloat<4>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VFTOI12(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::floatToFixed<12>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VITOF12(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::fixedToFloat<12>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VFTOI15(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::floatToFixed<15>(vu0_detail::vf(ctx, fs)));
}
template <unsigned Dest>
static inline void VITOF15(R5900Context* ctx, int ft, int fs) {
    vu0_detail::setVf<Dest>(ctx, ft, vu0_detail::fixedToFloat<15>(vu0_detail::vf(ctx, fs)));
}

template <int Fsf, int Ftf>
static inline void VDIV(R5900Context* ctx, int fs, int ft) {
    ctx->vu0Q = vu0_detail::divideQ(vu0_detail::field<Fsf>(ctx, fs), vu0_detail::field<Ftf>(ctx, ft));
}
template <int Ftf>
static inline void VSQRT(R5900Context* ctx, int ft) { ctx->vu0Q = vu0_detail::sqrtQ(vu0_detail::field<Ftf>(ctx, ft)); }
template <int Fsf, int Ftf>
static inline void VRSQRT(R5900Context* ctx, int fs, int ft) {
    ctx->vu0Q = vu0_detail::rsqrtQ(vu0_detail::field<Fsf>(ctx, fs), vu0_detail::field<Ftf>(ctx, ft));
}
static inline void VCLIPW(R5900Context* ctx, int fs, int ft) {
    ctx->vu0Clip = vu0_detail::clipJudgement(ctx->vu0Clip, vu0_detail::vf(ctx, fs), vu0_detail::vf(ctx, ft));
}

static inline void VIADD(R5900Context* ctx, int id, int is, int it) {
    vu0_detail::setVi(ctx, id, static_cast<std::uint32_t>(vu0_detail::vi(ctx, is) + vu0_detail::vi(ctx, it)));
}
static inline void VISUB(R5900Context* ctx, int id, int is, int it) {
    vu0_detail::setVi(ctx, id, static_cast<std::uint32_t>(vu0_detail::vi(ctx, is) - vu0_detail::vi(ctx, it)));
}
static inline void VIADDI(R5900Context* ctx, int it, int is, int imm5) {
    vu0_detail::setVi(ctx, it, static_cast<std::uint32_t>(vu0_detail::vi(ctx, is) + imm5));
}
static inline void VIAND(R5900Context* ctx, int id, int is, int it) {
    vu0_detail::setVi(ctx, id, static_cast<std::uint32_t>(vu0_detail::vi(ctx, is) & vu0_detail::vi(ctx, it)));
}
static inline void VIOR(R5900Context* ctx, int id, int is, int it) {
    vu0_detail::setVi(ctx, id, static_cast<std::uint32_t>(vu0_detail::vi(ctx, is) | vu0_detail::vi(ctx, it)));
}
template <int Fsf>
static inline void VMTIR(R5900Context* ctx, int it, int fs) {
    vu0_detail::setVi(ctx, it, std::bit_cast<std::uint32_t>(vu0_detail::field<Fsf>(ctx, fs)) & 0xFFFF);
}
template <unsigned Dest>
static inline void VMFIR(R5900Context* ctx, int ft, int is) {
    const int value = static_cast<std::int16_t>(vu0_detail::vi(ctx, is));
    vu0_detail::setVf<Dest>(ctx, ft, _mm_castsi128_ps(_mm_set1_epi32(value)));
}
template <int Fsf>
static inline void VRINIT(R5900Context* ctx, int fs) {
    ctx->vu0R = std::bit_cast<std::uint32_t>(vu0_detail::field<Fsf>(ctx, fs)) & 0x7F'FFFF;
}
template <int Fsf>
static inline void VRXOR(R5900Context* ctx, int fs) {
    ctx->vu0R = (ctx->vu0R ^ std::bit_cast<std::uint32_t>(vu0_detail::field<Fsf>(ctx, fs))) & 0x7F'FFFF;
}
template <unsigned Dest>
static inline void VRGET(R5900Context* ctx, int ft) {
    vu0_detail::setVf<Dest>(ctx, ft, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x3F80'0000u | (ctx->vu0R & 0x7F'FFFF)))));
}
template <unsigned Dest>
static inline void VRNEXT(R5900Context* ctx, int) { ps2_vu0_vrnext<0, Dest>(ctx); }

// Guest memory through vi: quadword index (vi & 0x3FF) at guest address index * 16.
template <unsigned Dest>
static inline void VLQD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int ft, int is) {
    const std::uint32_t index = (vu0_detail::vi(ctx, is) - 1u) & 0x3FF;
    vu0_detail::setVi(ctx, is, index);
    vu0_detail::setVf<Dest>(ctx, ft, _mm_castsi128_ps(ps2_vu0_load128(rdram, ctx, runtime, ps2_vu0_data_address(index))));
}
template <unsigned Dest>
static inline void VLQI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int ft, int is) {
    const std::uint32_t index = vu0_detail::vi(ctx, is) & 0x3FFu;
    vu0_detail::setVf<Dest>(ctx, ft, _mm_castsi128_ps(ps2_vu0_load128(rdram, ctx, runtime, ps2_vu0_data_address(index))));
    vu0_detail::setVi(ctx, is, (index + 1) & 0x3FF);
}
namespace vu0_detail {
template <unsigned Dest>
static inline void storeMaskedAt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t address, __m128 value) {
    const __m128 old = _mm_castsi128_ps(ps2_vu0_load128(rdram, ctx, runtime, address));
    ps2_vu0_store128(rdram, ctx, runtime, address, _mm_castps_si128(merge<Dest>(old, value)));
}
}  // namespace vu0_detail
template <unsigned Dest>
static inline void VSQI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int fs, int it) {
    const std::uint32_t index = vu0_detail::vi(ctx, it) & 0x3FFu;
    vu0_detail::storeMaskedAt<Dest>(rdram, ctx, runtime, ps2_vu0_data_address(index), vu0_detail::vf(ctx, fs));
    vu0_detail::setVi(ctx, it, (index + 1) & 0x3FF);
}
template <unsigned Dest>
static inline void VSQD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int fs, int it) {
    const std::uint32_t index = (vu0_detail::vi(ctx, it) - 1u) & 0x3FF;
    vu0_detail::setVi(ctx, it, index);
    vu0_detail::storeMaskedAt<Dest>(rdram, ctx, runtime, ps2_vu0_data_address(index), vu0_detail::vf(ctx, fs));
}
template <unsigned Dest>
static inline void VILWR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int it, int is) {
    static_assert(Dest != 0 && Dest < 16, "one field");
    constexpr std::uint32_t lane = (Dest & 1) ? 0 : (Dest & 2) ? 1 : (Dest & 4) ? 2 : 3;
    const std::uint32_t address = ps2_vu0_data_address(vu0_detail::vi(ctx, is)) + lane * 4;
    vu0_detail::setVi(ctx, it, read32(rdram, ctx, runtime, address) & 0xFFFF);
}
template <unsigned Dest>
static inline void VISWR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int it, int is) {
    const __m128 value = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(vu0_detail::vi(ctx, it))));
    vu0_detail::storeMaskedAt<Dest>(rdram, ctx, runtime, ps2_vu0_data_address(vu0_detail::vi(ctx, is)), value);
}

// Transfers. LQC2 takes the value its load lambda returned.
static inline void LQC2(R5900Context* ctx, int ft, __m128i loaded) {
    vu0_detail::setVf<kVu0DestXYZW>(ctx, ft, _mm_castsi128_ps(loaded));
}
static inline void SQC2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int ft, int base, std::int32_t simm) {
    ps2_vu0_store128(rdram, ctx, runtime, ea(ctx, base, simm), _mm_castps_si128(vu0_detail::vf(ctx, ft)));
}
static inline void QMFC2(R5900Context* ctx, int rt, int fd) { setGpr128(ctx, rt, _mm_castps_si128(vu0_detail::vf(ctx, fd))); }
static inline void QMTC2(R5900Context* ctx, int rt, int fd) { vu0_detail::setVf<kVu0DestXYZW>(ctx, fd, _mm_castsi128_ps(gpr128(ctx, rt))); }

namespace vu0_detail {
template <int... Regs>
static inline std::uint64_t controlValue(const R5900Context* ctx, int reg, std::integer_sequence<int, Regs...>) {
    std::uint64_t value = 0;
    (void)((reg == Regs && ((value = ps2_vu0_control_value<Regs>(ctx)), true)) || ...);
    return value;
}
template <int... Regs>
static inline void setControl(R5900Context* ctx, int reg, std::uint32_t value, std::integer_sequence<int, Regs...>) {
    (void)((reg == Regs && (ps2_vu0_set_control<Regs>(ctx, value), true)) || ...);
}
}  // namespace vu0_detail
// CFC2 rt, reg: bits 0-63 of rt := the control value (extended per register).
static inline void CFC2(R5900Context* ctx, int rt, int reg) {
    setGpr64(ctx, rt, vu0_detail::controlValue(ctx, reg & 31, std::make_integer_sequence<int, 32>{}));
}
// CTC2 rt, reg: the low word of rt into the control register, narrowed or masked.
static inline void CTC2(R5900Context* ctx, int rt, int reg) {
    vu0_detail::setControl(ctx, reg & 31, gprU32(ctx, rt), std::make_integer_sequence<int, 32>{});
}
static inline void VCALLMSR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_vu0_vcallmsr(rdram, ctx, runtime); }
static inline void VCALLMS(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t imm15) {
    const std::uint32_t start = (imm15 & 0x1FF) * 8;
    ctx->vu0LastStart = start;
    runtime->vu0StartMicroProgram(rdram, ctx, start);
}

}  // namespace r5900
