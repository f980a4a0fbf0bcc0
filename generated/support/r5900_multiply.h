// Multiply, multiply-add and divide on the R5900's two HI/LO pipelines, and
// the HI1/LO1 transfers.
//
// Pipeline 0 (HI, LO) serves MULT, MULTU, MADD, MADDU, DIV, DIVU; pipeline 1
// (HI1, LO1) serves the forms suffixed 1. A form never touches the other
// pipeline. After a multiply, divide or multiply-add each written register
// holds a 32-bit half sign-extended to 64 bits. The product register a
// multiply-add extends is formed from the low words of the pair only
// (Ps2HiLoToU64). Sources are read before anything is written; writes go LO,
// HI, rd. rd = 0 writes no general register (the two-operand forms).
//
// Generated code, after the instruction's pc store (gr is the function's
// register cache; a context pointer works the same):
//
//   r5900::MULT(gr, 2, 4, 5);      // mult v0, a0, a1
//   r5900::MADD(gr, 0, 4, 5);      // madd a0, a1
//   r5900::DIV(gr, 4, 5);          // div zero, a0, a1 (a BREAK guard may follow)
//   r5900::MFLO1(gr, 3);
#pragma once

#include <cstdint>
#include <limits>

#include "r5900_access.h"

namespace r5900 {

// LO := sext(low word of p); HI := sext(high word of p); rd := sext(low word).
static inline void writeProduct(GuestRegisters auto* regs, std::uint64_t& hi, std::uint64_t& lo, int rd, std::uint64_t p) {
    lo = Ps2SignExt32ToU64(static_cast<std::uint32_t>(p));
    hi = Ps2SignExt32ToU64(static_cast<std::uint32_t>(p >> 32));
    if (rd != 0) {
        setGprS32(regs, rd, static_cast<std::uint32_t>(p));
    }
}

static inline std::uint64_t signedProduct(const GuestRegisters auto* regs, int rs, int rt) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(gprS32(regs, rs)) * static_cast<std::int64_t>(gprS32(regs, rt)));
}
static inline std::uint64_t unsignedProduct(const GuestRegisters auto* regs, int rs, int rt) {
    return static_cast<std::uint64_t>(gprU32(regs, rs)) * static_cast<std::uint64_t>(gprU32(regs, rt));
}

// The HI/LO pair of pipeline 0 (hi, lo) or 1 (hi1, lo1).
template <int Pipeline>
static inline std::uint64_t& pipelineHi(R5900Context* ctx) {
    return Pipeline == 0 ? ctx->hi : ctx->hi1;
}
template <int Pipeline>
static inline std::uint64_t& pipelineLo(R5900Context* ctx) {
    return Pipeline == 0 ? ctx->lo : ctx->lo1;
}

// HI:LO := the product; with Accumulate, (product register of the pair) + product, modulo 2^64.
template <int Pipeline, bool Accumulate>
static inline void multiply(GuestRegisters auto* regs, int rd, std::uint64_t product) {
    std::uint64_t& hi = pipelineHi<Pipeline>(contextOf(regs));
    std::uint64_t& lo = pipelineLo<Pipeline>(contextOf(regs));
    writeProduct(regs, hi, lo, rd, Accumulate ? Ps2HiLoToU64(hi, lo) + product : product);
}

static inline void MULT(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<0, false>(regs, rd, signedProduct(regs, rs, rt)); }
static inline void MULTU(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<0, false>(regs, rd, unsignedProduct(regs, rs, rt)); }
static inline void MULT1(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<1, false>(regs, rd, signedProduct(regs, rs, rt)); }
static inline void MULTU1(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<1, false>(regs, rd, unsignedProduct(regs, rs, rt)); }
static inline void MADD(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<0, true>(regs, rd, signedProduct(regs, rs, rt)); }
static inline void MADDU(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<0, true>(regs, rd, unsignedProduct(regs, rs, rt)); }
static inline void MADD1(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<1, true>(regs, rd, signedProduct(regs, rs, rt)); }
static inline void MADDU1(GuestRegisters auto* regs, int rd, int rs, int rt) { multiply<1, true>(regs, rd, unsignedProduct(regs, rs, rt)); }

// HI1/LO1 transfers move all 64 bits, as MFHI/MTLO do for pipeline 0.
static inline void MFHI1(GuestRegisters auto* regs, int rd) { setGpr64(regs, rd, contextOf(regs)->hi1); }
static inline void MFLO1(GuestRegisters auto* regs, int rd) { setGpr64(regs, rd, contextOf(regs)->lo1); }
static inline void MTHI1(GuestRegisters auto* regs, int rs) { contextOf(regs)->hi1 = gprU64(regs, rs); }
static inline void MTLO1(GuestRegisters auto* regs, int rs) { contextOf(regs)->lo1 = gprU64(regs, rs); }

// ---- division: a zero divisor never traps ------------------------------------------------

// n / d signed. d = 0: LO = 1 for negative n, else -1; HI = n. 0x80000000 / -1:
// LO = 0x80000000, HI = 0. Otherwise truncating quotient and remainder with n's sign.
static inline void divideSigned(std::uint64_t& hi, std::uint64_t& lo, std::int32_t n, std::int32_t d) {
    if (d == 0) {
        lo = n < 0 ? 1u : ~std::uint64_t{0};
        hi = Ps2SignExt32ToU64(static_cast<std::uint32_t>(n));
    } else if (d == -1 && n == std::numeric_limits<std::int32_t>::min()) {
        lo = Ps2SignExt32ToU64(0x8000'0000u);
        hi = 0;
    } else {
        lo = Ps2SignExt32ToU64(static_cast<std::uint32_t>(n / d));
        hi = Ps2SignExt32ToU64(static_cast<std::uint32_t>(n % d));
    }
}
// n / d unsigned; d = 0: LO = all ones, HI = sext(n). Both halves sign-extended.
static inline void divideUnsigned(std::uint64_t& hi, std::uint64_t& lo, std::uint32_t n, std::uint32_t d) {
    if (d == 0) {
        lo = ~std::uint64_t{0};
        hi = Ps2SignExt32ToU64(n);
    } else {
        lo = Ps2SignExt32ToU64(n / d);
        hi = Ps2SignExt32ToU64(n % d);
    }
}

static inline void DIV(GuestRegisters auto* regs, int rs, int rt) {
    divideSigned(pipelineHi<0>(contextOf(regs)), pipelineLo<0>(contextOf(regs)), gprS32(regs, rs), gprS32(regs, rt));
}
static inline void DIVU(GuestRegisters auto* regs, int rs, int rt) {
    divideUnsigned(pipelineHi<0>(contextOf(regs)), pipelineLo<0>(contextOf(regs)), gprU32(regs, rs), gprU32(regs, rt));
}
static inline void DIV1(GuestRegisters auto* regs, int rs, int rt) {
    divideSigned(pipelineHi<1>(contextOf(regs)), pipelineLo<1>(contextOf(regs)), gprS32(regs, rs), gprS32(regs, rt));
}
static inline void DIVU1(GuestRegisters auto* regs, int rs, int rt) {
    divideUnsigned(pipelineHi<1>(contextOf(regs)), pipelineLo<1>(contextOf(regs)), gprU32(regs, rs), gprU32(regs, rt));
}

}  // namespace r5900
