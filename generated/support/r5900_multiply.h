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
// Generated code, after the instruction's pc store:
//
//   r5900::MULT(ctx, 2, 4, 5);      // mult v0, a0, a1
//   r5900::MADD(ctx, 0, 4, 5);      // madd a0, a1
//   r5900::DIV(ctx, 4, 5);          // div zero, a0, a1 (a BREAK guard may follow)
//   r5900::MFLO1(ctx, 3);
#pragma once

#include <cstdint>
#include <limits>

#include "r5900_access.h"

namespace r5900 {

// LO := sext(low word of p); HI := sext(high word of p); rd := sext(low word).
static inline void writeProduct(R5900Context* ctx, std::uint64_t& hi, std::uint64_t& lo, int rd, std::uint64_t p) {
    lo = Ps2SignExt32ToU64(static_cast<std::uint32_t>(p));
    hi = Ps2SignExt32ToU64(static_cast<std::uint32_t>(p >> 32));
    if (rd != 0) {
        setGprS32(ctx, rd, static_cast<std::uint32_t>(p));
    }
}

static inline std::uint64_t signedProduct(const R5900Context* ctx, int rs, int rt) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(gprS32(ctx, rs)) * static_cast<std::int64_t>(gprS32(ctx, rt)));
}
static inline std::uint64_t unsignedProduct(const R5900Context* ctx, int rs, int rt) {
    return static_cast<std::uint64_t>(gprU32(ctx, rs)) * static_cast<std::uint64_t>(gprU32(ctx, rt));
}

static inline void MULT(R5900Context* ctx, int rd, int rs, int rt) { writeProduct(ctx, ctx->hi, ctx->lo, rd, signedProduct(ctx, rs, rt)); }
static inline void MULTU(R5900Context* ctx, int rd, int rs, int rt) { writeProduct(ctx, ctx->hi, ctx->lo, rd, unsignedProduct(ctx, rs, rt)); }
static inline void MULT1(R5900Context* ctx, int rd, int rs, int rt) { writeProduct(ctx, ctx->hi1, ctx->lo1, rd, signedProduct(ctx, rs, rt)); }
static inline void MULTU1(R5900Context* ctx, int rd, int rs, int rt) { writeProduct(ctx, ctx->hi1, ctx->lo1, rd, unsignedProduct(ctx, rs, rt)); }

// s := (product register of the pair) + p, modulo 2^64, written back as halves.
static inline void MADD(R5900Context* ctx, int rd, int rs, int rt) {
    const std::uint64_t p = signedProduct(ctx, rs, rt);
    writeProduct(ctx, ctx->hi, ctx->lo, rd, Ps2HiLoToU64(ctx->hi, ctx->lo) + p);
}
static inline void MADDU(R5900Context* ctx, int rd, int rs, int rt) {
    const std::uint64_t p = unsignedProduct(ctx, rs, rt);
    writeProduct(ctx, ctx->hi, ctx->lo, rd, Ps2HiLoToU64(ctx->hi, ctx->lo) + p);
}
static inline void MADD1(R5900Context* ctx, int rd, int rs, int rt) {
    const std::uint64_t p = signedProduct(ctx, rs, rt);
    writeProduct(ctx, ctx->hi1, ctx->lo1, rd, Ps2HiLoToU64(ctx->hi1, ctx->lo1) + p);
}
static inline void MADDU1(R5900Context* ctx, int rd, int rs, int rt) {
    const std::uint64_t p = unsignedProduct(ctx, rs, rt);
    writeProduct(ctx, ctx->hi1, ctx->lo1, rd, Ps2HiLoToU64(ctx->hi1, ctx->lo1) + p);
}

// HI1/LO1 transfers move all 64 bits, as MFHI/MTLO do for pipeline 0.
static inline void MFHI1(R5900Context* ctx, int rd) { setGpr64(ctx, rd, ctx->hi1); }
static inline void MFLO1(R5900Context* ctx, int rd) { setGpr64(ctx, rd, ctx->lo1); }
static inline void MTHI1(R5900Context* ctx, int rs) { ctx->hi1 = gprU64(ctx, rs); }
static inline void MTLO1(R5900Context* ctx, int rs) { ctx->lo1 = gprU64(ctx, rs); }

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

static inline void DIV(R5900Context* ctx, int rs, int rt) { divideSigned(ctx->hi, ctx->lo, gprS32(ctx, rs), gprS32(ctx, rt)); }
static inline void DIVU(R5900Context* ctx, int rs, int rt) { divideUnsigned(ctx->hi, ctx->lo, gprU32(ctx, rs), gprU32(ctx, rt)); }
static inline void DIV1(R5900Context* ctx, int rs, int rt) { divideSigned(ctx->hi1, ctx->lo1, gprS32(ctx, rs), gprS32(ctx, rt)); }
static inline void DIVU1(R5900Context* ctx, int rs, int rt) { divideUnsigned(ctx->hi1, ctx->lo1, gprU32(ctx, rs), gprU32(ctx, rt)); }

}  // namespace r5900
