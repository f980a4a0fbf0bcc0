// Floating-point coprocessor (COP1) instructions: moves, loads and stores of
// FPU registers, single-precision arithmetic, compares and the BC1 condition,
// conversions, and the control-register moves.
//
// FPU registers hold IEEE-754 single bit patterns; moves copy the bits, the
// arithmetic is host single precision in the default mode (nearest-even, no
// flush to zero, no clamping). FCR31 bit 23 is the compare condition, bit 20
// is set by a DIV.S by zero; nothing else in FCR31 is touched.
//
// Generated code, after the instruction's pc store. The forms that touch a
// general register or guest memory take the function's register cache (gr),
// the others the context:
//
//   r5900::ADD_S(ctx, 0, 12, 14);                   // add.s $f0, $f12, $f14
//   r5900::C_LT_S(ctx, 12, 14);
//   const bool taken = r5900::fpuCondition(ctx);   // BC1T (BC1F: !fpuCondition)
//   auto load7 = [gr, &runtime, &rdram]() { return r5900::read32(rdram, gr, runtime, r5900::ea(gr, 4, 8)); };
//   r5900::LWC1(gr, 2, load7());
//   r5900::SWC1(rdram, gr, runtime, 2, 29, 16);
//   r5900::MTC1(gr, 4, 12);
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <xmmintrin.h>

#include "r5900_access.h"

namespace r5900 {

static constexpr std::uint32_t kFcr31Condition = 0x0080'0000u;
static constexpr std::uint32_t kFcr31DivideByZero = 0x0010'0000u;

static inline std::uint32_t fprBits(const R5900Context* ctx, int n) { return std::bit_cast<std::uint32_t>(ctx->f[n & 31]); }
static inline void setFprBits(R5900Context* ctx, int n, std::uint32_t bits) { ctx->f[n & 31] = std::bit_cast<float>(bits); }
static inline float fpr(const R5900Context* ctx, int n) { return ctx->f[n & 31]; }
static inline void setFpr(R5900Context* ctx, int n, float value) { ctx->f[n & 31] = value; }

// ---- moves, loads, stores ---------------------------------------------------------------

static inline void MTC1(GuestRegisters auto* regs, int rt, int fs) { setFprBits(contextOf(regs), fs, gprU32(regs, rt)); }
static inline void MFC1(GuestRegisters auto* regs, int rt, int fs) { setGprS32(regs, rt, fprBits(contextOf(regs), fs)); }
static inline void MOV_S(R5900Context* ctx, int fd, int fs) { setFprBits(ctx, fd, fprBits(ctx, fs)); }
static inline void LWC1(GuestRegisters auto* regs, int ft, std::uint32_t bits) { setFprBits(contextOf(regs), ft, bits); }
static inline void SWC1(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int ft, int base, std::int32_t simm) {
    write32(rdram, regs, runtime, ea(regs, base, simm), fprBits(contextOf(regs), ft));
}

// Control registers: FCR31 is the status word; FCR0 reads the implementation
// number, other numbers read 0 and ignore writes.
static inline void CFC1(GuestRegisters auto* regs, int rt, int fs) {
    const std::uint32_t value = fs == 31 ? contextOf(regs)->fcr31 : (fs == 0 ? 0x2E00u : 0u);
    setGprS32(regs, rt, value);
}
static inline void CTC1(GuestRegisters auto* regs, int rt, int fs) {
    if (fs == 31) {
        contextOf(regs)->fcr31 = gprU32(regs, rt);
    }
}

// ---- arithmetic ---------------------------------------------------------------------------

static inline void ADD_S(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, fpr(ctx, fs) + fpr(ctx, ft)); }
static inline void SUB_S(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, fpr(ctx, fs) - fpr(ctx, ft)); }
static inline void MUL_S(R5900Context* ctx, int fd, int fs, int ft) { setFpr(ctx, fd, fpr(ctx, fs) * fpr(ctx, ft)); }

// A divisor that compares equal to zero (either sign) sets FCR31 bit 20 and
// gives infinity with the sign of 0 * fs; the divisor's sign is not used.
static inline float divideSingle(std::uint32_t& fcr31, float fs, float ft) {
    if (ft == 0.0f) {
        fcr31 |= kFcr31DivideByZero;
        // The host product: signed zero for finite fs, the default NaN (sign set) for infinite fs.
        const std::uint32_t sign = std::bit_cast<std::uint32_t>(0.0f * fs) & 0x8000'0000u;
        return std::bit_cast<float>(sign | 0x7F80'0000u);
    }
    return fs / ft;
}
static inline void DIV_S(R5900Context* ctx, int fd, int fs, int ft) {
    setFpr(ctx, fd, divideSingle(ctx->fcr31, fpr(ctx, fs), fpr(ctx, ft)));
}
// The R5900 reads the operand of SQRT.S from the ft field.
static inline void SQRT_S(R5900Context* ctx, int fd, int ft) { setFpr(ctx, fd, std::sqrt(fpr(ctx, ft))); }
static inline void RSQRT_S(R5900Context* ctx, int fd, int fs, int ft) {
    setFpr(ctx, fd, fpr(ctx, fs) / std::sqrt(fpr(ctx, ft)));
}
static inline void ABS_S(R5900Context* ctx, int fd, int fs) { setFprBits(ctx, fd, fprBits(ctx, fs) & 0x7FFF'FFFFu); }
static inline void NEG_S(R5900Context* ctx, int fd, int fs) { setFprBits(ctx, fd, fprBits(ctx, fs) ^ 0x8000'0000u); }
// ft when fs < ft, else fs: a NaN in either operand yields fs, bit for bit.
static inline void MAX_S(R5900Context* ctx, int fd, int fs, int ft) {
    setFprBits(ctx, fd, fpr(ctx, fs) < fpr(ctx, ft) ? fprBits(ctx, ft) : fprBits(ctx, fs));
}
// ft when ft < fs, else fs.
static inline void MIN_S(R5900Context* ctx, int fd, int fs, int ft) {
    setFprBits(ctx, fd, fpr(ctx, ft) < fpr(ctx, fs) ? fprBits(ctx, ft) : fprBits(ctx, fs));
}

// ---- compares: ordered relations, only bit 23 changes ------------------------------------

static inline void setFpuCondition(R5900Context* ctx, bool condition) {
    ctx->fcr31 = condition ? (ctx->fcr31 | kFcr31Condition) : (ctx->fcr31 & ~kFcr31Condition);
}
static inline void C_F_S(R5900Context* ctx, int, int) { setFpuCondition(ctx, false); }
static inline void C_EQ_S(R5900Context* ctx, int fs, int ft) { setFpuCondition(ctx, fpr(ctx, fs) == fpr(ctx, ft)); }
static inline void C_LT_S(R5900Context* ctx, int fs, int ft) { setFpuCondition(ctx, fpr(ctx, fs) < fpr(ctx, ft)); }
static inline void C_LE_S(R5900Context* ctx, int fs, int ft) { setFpuCondition(ctx, fpr(ctx, fs) <= fpr(ctx, ft)); }
// The BC1T/BC1TL condition (BC1F/BC1FL take its negation), read before the delay slot.
static inline bool fpuCondition(const R5900Context* ctx) { return (ctx->fcr31 & kFcr31Condition) != 0; }

// ---- conversions -----------------------------------------------------------------------------

static inline void CVT_S_W(R5900Context* ctx, int fd, int fs) {
    setFpr(ctx, fd, static_cast<float>(static_cast<std::int32_t>(fprBits(ctx, fs))));
}
// The R5900 has one single-to-word conversion word (COP1.S function 0x24);
// binutils prints it as trunc.w.s and GCC emits it for C casts, which
// truncate. CVT_W_S is the rounding form, TRUNC_W_S the truncating one.
//
// Round to nearest, ties to even; NaN and values outside int32 give 0x80000000
// (the host conversion's own invalid result).
static inline std::uint32_t roundSingleToWord(float value) {
    return static_cast<std::uint32_t>(_mm_cvtss_si32(_mm_set_ss(value)));
}
// Round toward zero; NaN and values outside int32 give 0x80000000 as for CVT.W.S.
static inline std::uint32_t truncateSingleToWord(float value) {
    return static_cast<std::uint32_t>(_mm_cvttss_si32(_mm_set_ss(value)));
}
static inline void CVT_W_S(R5900Context* ctx, int fd, int fs) { setFprBits(ctx, fd, roundSingleToWord(fpr(ctx, fs))); }
static inline void TRUNC_W_S(R5900Context* ctx, int fd, int fs) { setFprBits(ctx, fd, truncateSingleToWord(fpr(ctx, fs))); }

}  // namespace r5900
