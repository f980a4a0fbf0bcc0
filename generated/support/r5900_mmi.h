// The R5900 multimedia (MMI) instructions as 128-bit SSE4.1 operations.
//
// A general register is one 128-bit value of 16 bytes, 8 halfwords, 4 words
// or 2 doublewords, lanes numbered little-endian from bit 0. The helpers are
// pure functions of whole 128-bit operands, except the forms on HI and LO,
// which take the context; lane arithmetic wraps (or saturates where the
// mnemonic says so), nothing sets flags or traps.
//
// The same forms exist per mnemonic in namespace r5900 at the end of this file
// (r5900::PADDH(ctx, rd, rs, rt)), in the style of r5900_ops.h.
//
// How translated code calls them: operands are read whole, r0 as the constant
// zero, and the result replaces all 128 bits of rd (a write to r0 is dropped).
// `ps2_gpr128<N>` and `ps2_set_gpr128<N>` do exactly that with the register
// number as a compile-time constant, on the context or on a translated
// function's register cache (gr):
//
//     // pextlb $4, $0, $6
//     ps2_set_gpr128<4>(gr, ps2_pextlb(ps2_gpr128<0>(gr), ps2_gpr128<6>(gr)));
//     // psrlh $4, $6, 15           (shift amounts are template arguments)
//     ps2_set_gpr128<4>(gr, ps2_psrlh<15>(ps2_gpr128<6>(gr)));
//     // qfsrv $4, $5, $6
//     ps2_set_gpr128<4>(gr, ps2_qfsrv(ps2_gpr128<5>(gr), ps2_gpr128<6>(gr), ctx->sa & 0x7F));
//     // mtsab $5, 0
//     ps2_mtsab(ctx, r5900::gprU32(gr, 5), 0);
//
// Argument order is always (rs, rt) as the instruction names them; one-operand
// forms (PCPYH, the shifts, the exchanges) take rt only. Forms that read or
// write HI/LO take the context and return rd's value (the moves into HI/LO
// and the divides, which have no rd, return nothing): HI and LO are 128 bits here, HI = hi1:hi and
// LO = lo1:lo, so word 0 and 1 belong to pipeline 0 and words 2 and 3 to
// pipeline 1. SA holds a shift distance in bits.
//
//     // pmaddh $4, $5, $6
//     ps2_set_gpr128<4>(gr, ps2_pmaddh(ctx, ps2_gpr128<5>(gr), ps2_gpr128<6>(gr)));
//     // pdivw $5, $6               (no rd)
//     ps2_pdivw(ctx, ps2_gpr128<5>(gr), ps2_gpr128<6>(gr));
//     // plzcw $4, $5               (a 64-bit result: bits 64-127 of rd kept)
//     r5900::setGpr64(gr, 4, ps2_plzcw(ps2_gpr128<5>(gr)));
#pragma once

#include <bit>
#include <cstdint>
#include <immintrin.h>

#include "r5900_access.h"
#include "r5900_context.h"
#include "r5900_multiply.h"

// ---- register access ---------------------------------------------------------

// General register N as a 128-bit operand; r0 is the constant zero.
template <int N>
static inline __m128i ps2_gpr128(const R5900Context* ctx) {
    static_assert(N >= 0 && N < 32, "general register number");
    if constexpr (N == 0) {
        return _mm_setzero_si128();
    } else {
        return _mm_load_si128(&ctx->r[N]);
    }
}

// All 128 bits of general register N := value; a write to r0 is dropped.
template <int N>
static inline void ps2_set_gpr128(R5900Context* ctx, __m128i value) {
    static_assert(N >= 0 && N < 32, "general register number");
    if constexpr (N != 0) {
        _mm_store_si128(&ctx->r[N], value);
    }
}

// The same on a translated function's register cache.
template <int N, std::uint32_t C, std::uint32_t W, unsigned F>
static inline __m128i ps2_gpr128(const r5900::RegisterCache<C, W, F>* cache) {
    static_assert(N >= 0 && N < 32, "general register number");
    return r5900::gpr128(cache, N);
}
template <int N, std::uint32_t C, std::uint32_t W, unsigned F>
static inline void ps2_set_gpr128(r5900::RegisterCache<C, W, F>* cache, __m128i value) {
    static_assert(N >= 0 && N < 32, "general register number");
    r5900::setGpr128(cache, N, value);
}

namespace ps2_mmi_detail {

static inline __m128i allOnes() { return _mm_set1_epi32(-1); }

// The 16 bytes starting k bytes into the 32-byte sequence rt.b[0..15],
// rs.b[0..15], zeros past its end. idx holds i + k in byte i (0 <= i + k < 64).
static inline __m128i bytesFrom(__m128i rs, __m128i rt, __m128i idx) {
    const __m128i fifteen = _mm_set1_epi8(15);
    // Indices above 15 get their top bit set, which makes PSHUFB yield zero.
    const __m128i lowIdx = _mm_or_si128(idx, _mm_cmpgt_epi8(idx, fifteen));
    __m128i highIdx = _mm_sub_epi8(idx, _mm_set1_epi8(16));
    highIdx = _mm_or_si128(highIdx, _mm_cmpgt_epi8(highIdx, fifteen));
    return _mm_or_si128(_mm_shuffle_epi8(rt, lowIdx), _mm_shuffle_epi8(rs, highIdx));
}

// 32-bit words 0 and 2 as two sign-extended doublewords.
static inline __m128i signExtendEvenWords(__m128i v) {
    return _mm_cvtepi32_epi64(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace ps2_mmi_detail

// ---- the two shared functions ------------------------------------------------

// The low 128 bits of the 256-bit value rs:rt (rs the high half) shifted right
// logically by sa bits: sa = 0 gives rt, sa = 128 gives rs, 129..255 give rs
// shifted right by sa - 128, and sa >= 256 gives zero. QFSRV passes SA & 0x7F.
static inline __m128i ps2_qfsrv(__m128i rs, __m128i rt, std::uint32_t sa) {
    if (sa >= 256) {
        return _mm_setzero_si128();
    }
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i byteIdx = _mm_add_epi8(iota, _mm_set1_epi8(static_cast<char>(sa >> 3)));
    // Bytes from sa/8 and from sa/8 + 8: each 64-bit lane of the result takes
    // its low bits from the first and the bits shifted in from the second.
    const __m128i low = ps2_mmi_detail::bytesFrom(rs, rt, byteIdx);
    const __m128i next = ps2_mmi_detail::bytesFrom(rs, rt, _mm_add_epi8(byteIdx, _mm_set1_epi8(8)));
    const int bits = static_cast<int>(sa & 7);
    // A left shift by 64 yields zero, so a whole-byte distance takes `low` alone.
    return _mm_or_si128(_mm_srl_epi64(low, _mm_cvtsi32_si128(bits)),
                        _mm_sll_epi64(next, _mm_cvtsi32_si128(64 - bits)));
}

// Bytes 0..7: rt.b[0], rt.b[2], .., rt.b[14]; bytes 8..15: rs.b[0], .., rs.b[14].
static inline __m128i ps2_ppacb(__m128i rs, __m128i rt) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(rt, lowBytes), _mm_and_si128(rs, lowBytes));
}

// ---- add and subtract ----------------------------------------------------------

static inline __m128i ps2_paddb(__m128i rs, __m128i rt) { return _mm_add_epi8(rs, rt); }
static inline __m128i ps2_paddh(__m128i rs, __m128i rt) { return _mm_add_epi16(rs, rt); }
static inline __m128i ps2_paddw(__m128i rs, __m128i rt) { return _mm_add_epi32(rs, rt); }
static inline __m128i ps2_psubb(__m128i rs, __m128i rt) { return _mm_sub_epi8(rs, rt); }
static inline __m128i ps2_psubh(__m128i rs, __m128i rt) { return _mm_sub_epi16(rs, rt); }
static inline __m128i ps2_psubw(__m128i rs, __m128i rt) { return _mm_sub_epi32(rs, rt); }

static inline __m128i ps2_paddsb(__m128i rs, __m128i rt) { return _mm_adds_epi8(rs, rt); }
static inline __m128i ps2_paddsh(__m128i rs, __m128i rt) { return _mm_adds_epi16(rs, rt); }
static inline __m128i ps2_paddub(__m128i rs, __m128i rt) { return _mm_adds_epu8(rs, rt); }
static inline __m128i ps2_padduh(__m128i rs, __m128i rt) { return _mm_adds_epu16(rs, rt); }
static inline __m128i ps2_psubsb(__m128i rs, __m128i rt) { return _mm_subs_epi8(rs, rt); }
static inline __m128i ps2_psubsh(__m128i rs, __m128i rt) { return _mm_subs_epi16(rs, rt); }
static inline __m128i ps2_psubub(__m128i rs, __m128i rt) { return _mm_subs_epu8(rs, rt); }
static inline __m128i ps2_psubuh(__m128i rs, __m128i rt) { return _mm_subs_epu16(rs, rt); }

// Signed word sums and differences clamped to 0x80000000..0x7FFFFFFF.
static inline __m128i ps2_paddsw(__m128i rs, __m128i rt) {
    const __m128i sum = _mm_add_epi32(rs, rt);
    const __m128i overflow = _mm_srai_epi32(_mm_andnot_si128(_mm_xor_si128(rs, rt), _mm_xor_si128(rs, sum)), 31);
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(rs, 31), _mm_set1_epi32(0x7FFF'FFFF));
    return _mm_blendv_epi8(sum, clamp, overflow);
}
static inline __m128i ps2_psubsw(__m128i rs, __m128i rt) {
    const __m128i diff = _mm_sub_epi32(rs, rt);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(rs, rt), _mm_xor_si128(rs, diff)), 31);
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(rs, 31), _mm_set1_epi32(0x7FFF'FFFF));
    return _mm_blendv_epi8(diff, clamp, overflow);
}
// Unsigned word sums clamped to 0xFFFFFFFF, differences to 0.
static inline __m128i ps2_padduw(__m128i rs, __m128i rt) {
    const __m128i sum = _mm_add_epi32(rs, rt);
    const __m128i carry = _mm_xor_si128(_mm_cmpeq_epi32(_mm_max_epu32(sum, rs), sum), ps2_mmi_detail::allOnes());
    return _mm_or_si128(sum, carry);
}
static inline __m128i ps2_psubuw(__m128i rs, __m128i rt) { return _mm_sub_epi32(_mm_max_epu32(rs, rt), rt); }

// Halfwords 0..3: rs - rt; halfwords 4..7: rs + rt.
static inline __m128i ps2_padsbh(__m128i rs, __m128i rt) {
    return _mm_blend_epi16(_mm_sub_epi16(rs, rt), _mm_add_epi16(rs, rt), 0xF0);
}

// ---- compare, minimum, maximum, absolute value ----------------------------------

static inline __m128i ps2_pceqb(__m128i rs, __m128i rt) { return _mm_cmpeq_epi8(rs, rt); }
static inline __m128i ps2_pceqh(__m128i rs, __m128i rt) { return _mm_cmpeq_epi16(rs, rt); }
static inline __m128i ps2_pceqw(__m128i rs, __m128i rt) { return _mm_cmpeq_epi32(rs, rt); }
static inline __m128i ps2_pcgtb(__m128i rs, __m128i rt) { return _mm_cmpgt_epi8(rs, rt); }
static inline __m128i ps2_pcgth(__m128i rs, __m128i rt) { return _mm_cmpgt_epi16(rs, rt); }
static inline __m128i ps2_pcgtw(__m128i rs, __m128i rt) { return _mm_cmpgt_epi32(rs, rt); }
static inline __m128i ps2_pminh(__m128i rs, __m128i rt) { return _mm_min_epi16(rs, rt); }
static inline __m128i ps2_pmaxh(__m128i rs, __m128i rt) { return _mm_max_epi16(rs, rt); }
static inline __m128i ps2_pminw(__m128i rs, __m128i rt) { return _mm_min_epi32(rs, rt); }
static inline __m128i ps2_pmaxw(__m128i rs, __m128i rt) { return _mm_max_epi32(rs, rt); }
// |rt| per lane; the most negative value gives the largest positive one.
static inline __m128i ps2_pabsh(__m128i rt) { return _mm_min_epu16(_mm_abs_epi16(rt), _mm_set1_epi16(0x7FFF)); }
static inline __m128i ps2_pabsw(__m128i rt) { return _mm_min_epu32(_mm_abs_epi32(rt), _mm_set1_epi32(0x7FFF'FFFF)); }

// ---- logic -----------------------------------------------------------------------

static inline __m128i ps2_pand(__m128i rs, __m128i rt) { return _mm_and_si128(rs, rt); }
static inline __m128i ps2_por(__m128i rs, __m128i rt) { return _mm_or_si128(rs, rt); }
static inline __m128i ps2_pxor(__m128i rs, __m128i rt) { return _mm_xor_si128(rs, rt); }
static inline __m128i ps2_pnor(__m128i rs, __m128i rt) {
    return _mm_xor_si128(_mm_or_si128(rs, rt), ps2_mmi_detail::allOnes());
}

// ---- shifts by the sa field (compile-time) ---------------------------------------

template <unsigned Sa>
static inline __m128i ps2_psllh(__m128i rt) { return _mm_slli_epi16(rt, Sa & 15); }
template <unsigned Sa>
static inline __m128i ps2_psrlh(__m128i rt) { return _mm_srli_epi16(rt, Sa & 15); }
template <unsigned Sa>
static inline __m128i ps2_psrah(__m128i rt) { return _mm_srai_epi16(rt, Sa & 15); }
template <unsigned Sa>
static inline __m128i ps2_psllw(__m128i rt) { return _mm_slli_epi32(rt, Sa & 31); }
template <unsigned Sa>
static inline __m128i ps2_psrlw(__m128i rt) { return _mm_srli_epi32(rt, Sa & 31); }
template <unsigned Sa>
static inline __m128i ps2_psraw(__m128i rt) { return _mm_srai_epi32(rt, Sa & 31); }

// Variable word shifts: words 0 and 2 of rt shifted by the low five bits of
// words 0 and 2 of rs, each result sign-extended into its doubleword.
static inline __m128i ps2_psllvw(__m128i rs, __m128i rt) {
    const __m128i counts = _mm_and_si128(rs, _mm_set_epi32(0, 31, 0, 31));
    const __m128i low = _mm_sll_epi32(rt, counts);
    const __m128i high = _mm_sll_epi32(rt, _mm_srli_si128(counts, 8));
    return ps2_mmi_detail::signExtendEvenWords(_mm_blend_epi16(low, high, 0xF0));
}
static inline __m128i ps2_psrlvw(__m128i rs, __m128i rt) {
    const __m128i counts = _mm_and_si128(rs, _mm_set_epi32(0, 31, 0, 31));
    const __m128i low = _mm_srl_epi32(rt, counts);
    const __m128i high = _mm_srl_epi32(rt, _mm_srli_si128(counts, 8));
    return ps2_mmi_detail::signExtendEvenWords(_mm_blend_epi16(low, high, 0xF0));
}
static inline __m128i ps2_psravw(__m128i rs, __m128i rt) {
    const __m128i counts = _mm_and_si128(rs, _mm_set_epi32(0, 31, 0, 31));
    const __m128i low = _mm_sra_epi32(rt, counts);
    const __m128i high = _mm_sra_epi32(rt, _mm_srli_si128(counts, 8));
    return ps2_mmi_detail::signExtendEvenWords(_mm_blend_epi16(low, high, 0xF0));
}

// ---- interleave, pack, copy, exchange ----------------------------------------------

// rt's lanes go to the even positions, rs's to the odd ones.
static inline __m128i ps2_pextlb(__m128i rs, __m128i rt) { return _mm_unpacklo_epi8(rt, rs); }
static inline __m128i ps2_pextub(__m128i rs, __m128i rt) { return _mm_unpackhi_epi8(rt, rs); }
static inline __m128i ps2_pextlh(__m128i rs, __m128i rt) { return _mm_unpacklo_epi16(rt, rs); }
static inline __m128i ps2_pextuh(__m128i rs, __m128i rt) { return _mm_unpackhi_epi16(rt, rs); }
static inline __m128i ps2_pextlw(__m128i rs, __m128i rt) { return _mm_unpacklo_epi32(rt, rs); }
static inline __m128i ps2_pextuw(__m128i rs, __m128i rt) { return _mm_unpackhi_epi32(rt, rs); }

// d[0] := rt.d[0], d[1] := rs.d[0].
static inline __m128i ps2_pcpyld(__m128i rs, __m128i rt) { return _mm_unpacklo_epi64(rt, rs); }
// d[0] := rs.d[1], d[1] := rt.d[1].
static inline __m128i ps2_pcpyud(__m128i rs, __m128i rt) { return _mm_unpackhi_epi64(rs, rt); }
// h[0..3] := rt.h[0]; h[4..7] := rt.h[4].
static inline __m128i ps2_pcpyh(__m128i rt) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, 0), 0);
}

// Even halfwords of rt in the low half, of rs in the high half.
static inline __m128i ps2_ppach(__m128i rs, __m128i rt) {
    const __m128i lowHalves = _mm_set1_epi32(0xFFFF);
    return _mm_packus_epi32(_mm_and_si128(rt, lowHalves), _mm_and_si128(rs, lowHalves));
}
// w[0] := rt.w[0], w[1] := rt.w[2], w[2] := rs.w[0], w[3] := rs.w[2].
static inline __m128i ps2_ppacw(__m128i rs, __m128i rt) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(rt), _mm_castsi128_ps(rs), _MM_SHUFFLE(2, 0, 2, 0)));
}
// h[2i] := rt.h[i], h[2i+1] := rs.h[4+i].
static inline __m128i ps2_pinth(__m128i rs, __m128i rt) { return _mm_unpacklo_epi16(rt, _mm_srli_si128(rs, 8)); }
// h[2i] := rt.h[2i], h[2i+1] := rs.h[2i].
static inline __m128i ps2_pinteh(__m128i rs, __m128i rt) { return _mm_blend_epi16(rt, _mm_slli_epi32(rs, 16), 0xAA); }

// Halfwords of each doubleword in the order 0, 2, 1, 3.
static inline __m128i ps2_pexch(__m128i rt) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}
// Words in the order 0, 2, 1, 3.
static inline __m128i ps2_pexcw(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 1, 2, 0)); }
// Halfwords of each doubleword in the order 2, 1, 0, 3.
static inline __m128i ps2_pexeh(__m128i rt) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
// Words in the order 2, 1, 0, 3.
static inline __m128i ps2_pexew(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 0, 1, 2)); }
// Halfwords of each doubleword reversed.
static inline __m128i ps2_prevh(__m128i rt) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(rt, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
}
// w[0] := rt.w[1], w[1] := rt.w[2], w[2] := rt.w[0], w[3] := rt.w[3].
static inline __m128i ps2_prot3w(__m128i rt) { return _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 0, 2, 1)); }

// 1-5-5-5 colours in the low halfword of each word widened to 8-8-8-8.
static inline __m128i ps2_pext5(__m128i rt) {
    const __m128i five = _mm_set1_epi32(0x1F);
    const __m128i r = _mm_slli_epi32(_mm_and_si128(rt, five), 3);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(rt, 5), five), 11);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(rt, 10), five), 19);
    const __m128i a = _mm_slli_epi32(_mm_srli_epi32(rt, 15), 31);
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
}
// 8-8-8-8 colours narrowed to 1-5-5-5 in the low halfword of each word.
static inline __m128i ps2_ppac5(__m128i rt) {
    const __m128i five = _mm_set1_epi32(0x1F);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(rt, 3), five);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(rt, 11), five), 5);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(rt, 19), five), 10);
    const __m128i a = _mm_slli_epi32(_mm_srli_epi32(rt, 31), 15);
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
}

// PLZCW: for words 0 and 1 of rs, the number of leading bits equal to the
// sign bit, less one. A 64-bit result (word 0 in the low half).
static inline std::uint64_t ps2_plzcw(__m128i rs) {
    const auto redundantSignBits = [](std::uint32_t w) -> std::uint64_t {
        const std::uint32_t folded = (w & 0x8000'0000u) != 0 ? ~w : w;
        return static_cast<std::uint64_t>(std::countl_zero(folded) - 1);
    };
    const std::uint32_t w0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(rs));
    const std::uint32_t w1 = static_cast<std::uint32_t>(_mm_extract_epi32(rs, 1));
    return redundantSignBits(w0) | (redundantSignBits(w1) << 32);
}

// ---- the 128-bit HI and LO ------------------------------------------------------------

static inline __m128i ps2_mmi_hi(const R5900Context* ctx) {
    return _mm_set_epi64x(static_cast<std::int64_t>(ctx->hi1), static_cast<std::int64_t>(ctx->hi));
}
static inline __m128i ps2_mmi_lo(const R5900Context* ctx) {
    return _mm_set_epi64x(static_cast<std::int64_t>(ctx->lo1), static_cast<std::int64_t>(ctx->lo));
}
static inline void ps2_mmi_set_hi(R5900Context* ctx, __m128i value) {
    ctx->hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(value));
    ctx->hi1 = static_cast<std::uint64_t>(_mm_extract_epi64(value, 1));
}
static inline void ps2_mmi_set_lo(R5900Context* ctx, __m128i value) {
    ctx->lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(value));
    ctx->lo1 = static_cast<std::uint64_t>(_mm_extract_epi64(value, 1));
}

static inline __m128i ps2_pmfhi(const R5900Context* ctx) { return ps2_mmi_hi(ctx); }
static inline __m128i ps2_pmflo(const R5900Context* ctx) { return ps2_mmi_lo(ctx); }
static inline void ps2_pmthi(R5900Context* ctx, __m128i rs) { ps2_mmi_set_hi(ctx, rs); }
static inline void ps2_pmtlo(R5900Context* ctx, __m128i rs) { ps2_mmi_set_lo(ctx, rs); }

// PMFHL.LW: (LO.w0, HI.w0, LO.w2, HI.w2).
static inline __m128i ps2_pmfhl_lw(const R5900Context* ctx) {
    const __m128 pairs = _mm_shuffle_ps(_mm_castsi128_ps(ps2_mmi_lo(ctx)), _mm_castsi128_ps(ps2_mmi_hi(ctx)), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_shuffle_epi32(_mm_castps_si128(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}
// PMFHL.UW: (LO.w1, HI.w1, LO.w3, HI.w3).
static inline __m128i ps2_pmfhl_uw(const R5900Context* ctx) {
    const __m128 pairs = _mm_shuffle_ps(_mm_castsi128_ps(ps2_mmi_lo(ctx)), _mm_castsi128_ps(ps2_mmi_hi(ctx)), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_shuffle_epi32(_mm_castps_si128(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}
// PMFHL.SLW: each pipeline's HI.w:LO.w clamped to a signed word, sign-extended.
static inline __m128i ps2_pmfhl_slw(const R5900Context* ctx) {
    const auto clamp = [](std::uint64_t hi, std::uint64_t lo) -> std::int64_t {
        const std::int64_t v = static_cast<std::int64_t>(Ps2HiLoToU64(hi, lo));
        return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
    };
    return _mm_set_epi64x(clamp(ctx->hi1, ctx->lo1), clamp(ctx->hi, ctx->lo));
}
// PMFHL.LH: halfwords (LO.h0, LO.h2, HI.h0, HI.h2, LO.h4, LO.h6, HI.h4, HI.h6).
static inline __m128i ps2_pmfhl_lh(const R5900Context* ctx) {
    const __m128i evens = _mm_set1_epi32(0xFFFF);
    const __m128i lo = _mm_and_si128(ps2_mmi_lo(ctx), evens);
    const __m128i hi = _mm_and_si128(ps2_mmi_hi(ctx), evens);
    return _mm_packus_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
}
// PMFHL.SH: every word of LO and HI clamped to a signed halfword, in the order
// LO.w0, LO.w1, HI.w0, HI.w1, LO.w2, LO.w3, HI.w2, HI.w3.
static inline __m128i ps2_pmfhl_sh(const R5900Context* ctx) {
    const __m128i lo = ps2_mmi_lo(ctx);
    const __m128i hi = ps2_mmi_hi(ctx);
    return _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
}
// PMTHL.LW: LO.w0 := rs.w0, HI.w0 := rs.w1, LO.w2 := rs.w2, HI.w2 := rs.w3;
// the odd words of LO and HI keep their values.
static inline void ps2_pmthl_lw(R5900Context* ctx, __m128i rs) {
    const __m128i loWords = _mm_shuffle_epi32(rs, _MM_SHUFFLE(3, 2, 2, 0));
    const __m128i hiWords = _mm_shuffle_epi32(rs, _MM_SHUFFLE(3, 3, 1, 1));
    ps2_mmi_set_lo(ctx, _mm_blend_epi16(ps2_mmi_lo(ctx), loWords, 0x33));
    ps2_mmi_set_hi(ctx, _mm_blend_epi16(ps2_mmi_hi(ctx), hiWords, 0x33));
}

// ---- word multiplies on both pipelines --------------------------------------------------

namespace ps2_mmi_detail {
// Pipeline 0 takes word 0 of each operand, pipeline 1 word 2. LO and HI of the
// pipeline receive the sign-extended halves of s; s is rd's doubleword.
static inline void writeWordProducts(R5900Context* ctx, std::uint64_t s0, std::uint64_t s1) {
    ctx->lo = Ps2SignExt32ToU64(static_cast<std::uint32_t>(s0));
    ctx->hi = Ps2SignExt32ToU64(static_cast<std::uint32_t>(s0 >> 32));
    ctx->lo1 = Ps2SignExt32ToU64(static_cast<std::uint32_t>(s1));
    ctx->hi1 = Ps2SignExt32ToU64(static_cast<std::uint32_t>(s1 >> 32));
}
static inline std::uint64_t signedWordProduct(__m128i rs, __m128i rt, int word) {
    const auto a = static_cast<std::int32_t>(word == 0 ? _mm_cvtsi128_si32(rs) : _mm_extract_epi32(rs, 2));
    const auto b = static_cast<std::int32_t>(word == 0 ? _mm_cvtsi128_si32(rt) : _mm_extract_epi32(rt, 2));
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(a) * static_cast<std::int64_t>(b));
}
static inline std::uint64_t unsignedWordProduct(__m128i rs, __m128i rt, int word) {
    const auto a = static_cast<std::uint32_t>(word == 0 ? _mm_cvtsi128_si32(rs) : _mm_extract_epi32(rs, 2));
    const auto b = static_cast<std::uint32_t>(word == 0 ? _mm_cvtsi128_si32(rt) : _mm_extract_epi32(rt, 2));
    return static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
}
// The halfword products (p0..p3) and (p4..p7) as signed words.
static inline void halfwordProducts(__m128i rs, __m128i rt, __m128i& p03, __m128i& p47) {
    const __m128i low = _mm_mullo_epi16(rs, rt);
    const __m128i high = _mm_mulhi_epi16(rs, rt);
    p03 = _mm_unpacklo_epi16(low, high);
    p47 = _mm_unpackhi_epi16(low, high);
}
// rd of the halfword multiplies: (LO.w0, HI.w0, LO.w2, HI.w2).
static inline __m128i evenWordsOfLoHi(__m128i lo, __m128i hi) {
    const __m128 pairs = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_shuffle_epi32(_mm_castps_si128(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}
}  // namespace ps2_mmi_detail

// PMULTW: rd.d[i] := rs.w[2i] * rt.w[2i] (signed 64-bit); LO, HI := its halves.
static inline __m128i ps2_pmultw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::uint64_t s0 = ps2_mmi_detail::signedWordProduct(rs, rt, 0);
    const std::uint64_t s1 = ps2_mmi_detail::signedWordProduct(rs, rt, 2);
    ps2_mmi_detail::writeWordProducts(ctx, s0, s1);
    return _mm_set_epi64x(static_cast<std::int64_t>(s1), static_cast<std::int64_t>(s0));
}
static inline __m128i ps2_pmultuw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::uint64_t s0 = ps2_mmi_detail::unsignedWordProduct(rs, rt, 0);
    const std::uint64_t s1 = ps2_mmi_detail::unsignedWordProduct(rs, rt, 2);
    ps2_mmi_detail::writeWordProducts(ctx, s0, s1);
    return _mm_set_epi64x(static_cast<std::int64_t>(s1), static_cast<std::int64_t>(s0));
}
// PMADDW / PMADDUW / PMSUBW: s := HI.w:LO.w of the pipeline +/- the product.
static inline __m128i ps2_pmaddw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::uint64_t s0 = Ps2HiLoToU64(ctx->hi, ctx->lo) + ps2_mmi_detail::signedWordProduct(rs, rt, 0);
    const std::uint64_t s1 = Ps2HiLoToU64(ctx->hi1, ctx->lo1) + ps2_mmi_detail::signedWordProduct(rs, rt, 2);
    ps2_mmi_detail::writeWordProducts(ctx, s0, s1);
    return _mm_set_epi64x(static_cast<std::int64_t>(s1), static_cast<std::int64_t>(s0));
}
static inline __m128i ps2_pmadduw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::uint64_t s0 = Ps2HiLoToU64(ctx->hi, ctx->lo) + ps2_mmi_detail::unsignedWordProduct(rs, rt, 0);
    const std::uint64_t s1 = Ps2HiLoToU64(ctx->hi1, ctx->lo1) + ps2_mmi_detail::unsignedWordProduct(rs, rt, 2);
    ps2_mmi_detail::writeWordProducts(ctx, s0, s1);
    return _mm_set_epi64x(static_cast<std::int64_t>(s1), static_cast<std::int64_t>(s0));
}
static inline __m128i ps2_pmsubw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::uint64_t s0 = Ps2HiLoToU64(ctx->hi, ctx->lo) - ps2_mmi_detail::signedWordProduct(rs, rt, 0);
    const std::uint64_t s1 = Ps2HiLoToU64(ctx->hi1, ctx->lo1) - ps2_mmi_detail::signedWordProduct(rs, rt, 2);
    ps2_mmi_detail::writeWordProducts(ctx, s0, s1);
    return _mm_set_epi64x(static_cast<std::int64_t>(s1), static_cast<std::int64_t>(s0));
}

// ---- halfword multiplies -----------------------------------------------------------------
// With p[i] = rs.h[i] * rt.h[i] (signed, 32 bits): LO := (p0, p1, p4, p5),
// HI := (p2, p3, p6, p7), rd := (p0, p2, p4, p6); the multiply-add forms add
// to (subtract from) the words already in LO and HI, and rd takes the sums.

static inline __m128i ps2_pmulth(R5900Context* ctx, __m128i rs, __m128i rt) {
    __m128i p03, p47;
    ps2_mmi_detail::halfwordProducts(rs, rt, p03, p47);
    const __m128i lo = _mm_unpacklo_epi64(p03, p47);
    const __m128i hi = _mm_unpackhi_epi64(p03, p47);
    ps2_mmi_set_lo(ctx, lo);
    ps2_mmi_set_hi(ctx, hi);
    return ps2_mmi_detail::evenWordsOfLoHi(lo, hi);
}
static inline __m128i ps2_pmaddh(R5900Context* ctx, __m128i rs, __m128i rt) {
    __m128i p03, p47;
    ps2_mmi_detail::halfwordProducts(rs, rt, p03, p47);
    const __m128i lo = _mm_add_epi32(ps2_mmi_lo(ctx), _mm_unpacklo_epi64(p03, p47));
    const __m128i hi = _mm_add_epi32(ps2_mmi_hi(ctx), _mm_unpackhi_epi64(p03, p47));
    ps2_mmi_set_lo(ctx, lo);
    ps2_mmi_set_hi(ctx, hi);
    return ps2_mmi_detail::evenWordsOfLoHi(lo, hi);
}
static inline __m128i ps2_pmsubh(R5900Context* ctx, __m128i rs, __m128i rt) {
    __m128i p03, p47;
    ps2_mmi_detail::halfwordProducts(rs, rt, p03, p47);
    const __m128i lo = _mm_sub_epi32(ps2_mmi_lo(ctx), _mm_unpacklo_epi64(p03, p47));
    const __m128i hi = _mm_sub_epi32(ps2_mmi_hi(ctx), _mm_unpackhi_epi64(p03, p47));
    ps2_mmi_set_lo(ctx, lo);
    ps2_mmi_set_hi(ctx, hi);
    return ps2_mmi_detail::evenWordsOfLoHi(lo, hi);
}

// PHMADH / PHMSBH: horizontal pairs, (p1 + p0, p3 + p2, p5 + p4, p7 + p6)
// respectively (p1 - p0, ...), into LO.w0, HI.w0, LO.w2, HI.w2 and into rd's
// four words in that order; the odd words of LO and HI keep their values.
namespace ps2_mmi_detail {
static inline __m128i writeHorizontal(R5900Context* ctx, __m128i sums) {
    // sums = (s0, s1, s2, s3): LO gets s0, s2 in words 0, 2; HI gets s1, s3.
    const __m128i hiWords = _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 3, 1, 1));
    ps2_mmi_set_lo(ctx, _mm_blend_epi16(ps2_mmi_lo(ctx), sums, 0x33));
    ps2_mmi_set_hi(ctx, _mm_blend_epi16(ps2_mmi_hi(ctx), hiWords, 0x33));
    return sums;
}
}  // namespace ps2_mmi_detail
static inline __m128i ps2_phmadh(R5900Context* ctx, __m128i rs, __m128i rt) {
    return ps2_mmi_detail::writeHorizontal(ctx, _mm_madd_epi16(rs, rt));
}
static inline __m128i ps2_phmsbh(R5900Context* ctx, __m128i rs, __m128i rt) {
    __m128i p03, p47;
    ps2_mmi_detail::halfwordProducts(rs, rt, p03, p47);
    // hsub gives (p0 - p1, p2 - p3, ..); the form wants the odd product first.
    const __m128i differences = _mm_sub_epi32(_mm_setzero_si128(), _mm_hsub_epi32(p03, p47));
    return ps2_mmi_detail::writeHorizontal(ctx, differences);
}

// ---- divides on both pipelines -----------------------------------------------------------
// Quotients go to LO and remainders to HI with the rules of DIV and DIVU
// (a zero divisor does not trap).

// PDIVW: pipeline 0 divides word 0, pipeline 1 word 2.
static inline void ps2_pdivw(R5900Context* ctx, __m128i rs, __m128i rt) {
    r5900::divideSigned(ctx->hi, ctx->lo, _mm_cvtsi128_si32(rs), _mm_cvtsi128_si32(rt));
    r5900::divideSigned(ctx->hi1, ctx->lo1, _mm_extract_epi32(rs, 2), _mm_extract_epi32(rt, 2));
}
static inline void ps2_pdivuw(R5900Context* ctx, __m128i rs, __m128i rt) {
    r5900::divideUnsigned(ctx->hi, ctx->lo, static_cast<std::uint32_t>(_mm_cvtsi128_si32(rs)),
                          static_cast<std::uint32_t>(_mm_cvtsi128_si32(rt)));
    r5900::divideUnsigned(ctx->hi1, ctx->lo1, static_cast<std::uint32_t>(_mm_extract_epi32(rs, 2)),
                          static_cast<std::uint32_t>(_mm_extract_epi32(rt, 2)));
}
// PDIVBW: every word of rs divided by halfword 0 of rt; LO.w[i] := quotient,
// HI.w[i] := remainder.
static inline void ps2_pdivbw(R5900Context* ctx, __m128i rs, __m128i rt) {
    const std::int32_t divisor = static_cast<std::int16_t>(_mm_extract_epi16(rt, 0));
    alignas(16) std::int32_t n[4];
    alignas(16) std::uint32_t q[4];
    alignas(16) std::uint32_t r[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), rs);
    for (int i = 0; i < 4; ++i) {
        std::uint64_t hi = 0;
        std::uint64_t lo = 0;
        r5900::divideSigned(hi, lo, n[i], divisor);
        q[i] = static_cast<std::uint32_t>(lo);
        r[i] = static_cast<std::uint32_t>(hi);
    }
    ps2_mmi_set_lo(ctx, _mm_load_si128(reinterpret_cast<const __m128i*>(q)));
    ps2_mmi_set_hi(ctx, _mm_load_si128(reinterpret_cast<const __m128i*>(r)));
}

// ---- the shift-amount register -------------------------------------------------------

// MTSAB rs, imm: SA := ((low word of rs) XOR imm) AND 0xF, times 8.
static inline void ps2_mtsab(R5900Context* ctx, std::uint32_t rsLow, std::uint32_t imm) {
    ctx->sa = ((rsLow ^ imm) & 0xF) << 3;
}
// MTSAH rs, imm: SA := ((low word of rs) XOR imm) AND 0x7, times 16.
static inline void ps2_mtsah(R5900Context* ctx, std::uint32_t rsLow, std::uint32_t imm) {
    ctx->sa = ((rsLow ^ imm) & 0x7) << 4;
}
// MTSA rs: SA := (low word of rs) AND 0x7F.
static inline void ps2_mtsa(R5900Context* ctx, std::uint32_t rsLow) { ctx->sa = rsLow & 0x7F; }
// MFSA rd: the 64-bit value that rd's low doubleword receives.
static inline std::uint64_t ps2_mfsa(const R5900Context* ctx) { return ctx->sa; }

// ---- instruction-level forms in the style of r5900_ops.h --------------------------------
// One helper per mnemonic (PMFHL.LW is PMFHL_LW), register numbers and fields
// as arguments in the instruction's own order; with constant arguments the
// r0 tests fold away and each is the value-level helper above.
//
//     r5900::PADDH(ctx, 4, 5, 6);     // paddh $4, $5, $6
//     r5900::PSRLH(ctx, 4, 6, 15);    // psrlh $4, $6, 15
//     r5900::MTSAB(ctx, 5, 0);        // mtsab $5, 0
namespace r5900 {

namespace mmi_detail {
using Binary = __m128i (*)(__m128i, __m128i);
using Unary = __m128i (*)(__m128i);
using WithHiLo = __m128i (*)(R5900Context*, __m128i, __m128i);
static inline void binary(R5900Context* ctx, int rd, int rs, int rt, Binary op) {
    setGpr128(ctx, rd, op(gpr128(ctx, rs), gpr128(ctx, rt)));
}
static inline void unary(R5900Context* ctx, int rd, int rt, Unary op) { setGpr128(ctx, rd, op(gpr128(ctx, rt))); }
static inline void withHiLo(R5900Context* ctx, int rd, int rs, int rt, WithHiLo op) {
    setGpr128(ctx, rd, op(ctx, gpr128(ctx, rs), gpr128(ctx, rt)));
}
static inline __m128i count(int sa, int mask) { return _mm_cvtsi32_si128(sa & mask); }
}  // namespace mmi_detail

static inline void PADDB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddb); }
static inline void PADDH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddh); }
static inline void PADDW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddw); }
static inline void PSUBB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubb); }
static inline void PSUBH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubh); }
static inline void PSUBW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubw); }
static inline void PADDSB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddsb); }
static inline void PADDSH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddsh); }
static inline void PADDSW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddsw); }
static inline void PADDUB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_paddub); }
static inline void PADDUH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_padduh); }
static inline void PADDUW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_padduw); }
static inline void PSUBSB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubsb); }
static inline void PSUBSH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubsh); }
static inline void PSUBSW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubsw); }
static inline void PSUBUB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubub); }
static inline void PSUBUH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubuh); }
static inline void PSUBUW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psubuw); }
static inline void PADSBH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_padsbh); }
static inline void PCEQB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pceqb); }
static inline void PCEQH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pceqh); }
static inline void PCEQW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pceqw); }
static inline void PCGTB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pcgtb); }
static inline void PCGTH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pcgth); }
static inline void PCGTW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pcgtw); }
static inline void PMINH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pminh); }
static inline void PMAXH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pmaxh); }
static inline void PMINW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pminw); }
static inline void PMAXW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pmaxw); }
static inline void PAND(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pand); }
static inline void POR(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_por); }
static inline void PXOR(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pxor); }
static inline void PNOR(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pnor); }
static inline void PEXTLB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextlb); }
static inline void PEXTUB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextub); }
static inline void PEXTLH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextlh); }
static inline void PEXTUH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextuh); }
static inline void PEXTLW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextlw); }
static inline void PEXTUW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pextuw); }
static inline void PCPYLD(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pcpyld); }
static inline void PCPYUD(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pcpyud); }
static inline void PPACB(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_ppacb); }
static inline void PPACH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_ppach); }
static inline void PPACW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_ppacw); }
static inline void PINTH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pinth); }
static inline void PINTEH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::binary(ctx, rd, rs, rt, ps2_pinteh); }
// The variable shifts take (rd, rt, rs) as the assembler writes them, like SLLV.
static inline void PSLLVW(R5900Context* ctx, int rd, int rt, int rs) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psllvw); }
static inline void PSRLVW(R5900Context* ctx, int rd, int rt, int rs) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psrlvw); }
static inline void PSRAVW(R5900Context* ctx, int rd, int rt, int rs) { mmi_detail::binary(ctx, rd, rs, rt, ps2_psravw); }
// QFSRV shifts by SA & 0x7F bits.
static inline void QFSRV(R5900Context* ctx, int rd, int rs, int rt) {
    setGpr128(ctx, rd, ps2_qfsrv(gpr128(ctx, rs), gpr128(ctx, rt), ctx->sa & 0x7F));
}

static inline void PCPYH(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pcpyh); }
static inline void PEXCH(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pexch); }
static inline void PEXCW(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pexcw); }
static inline void PEXEH(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pexeh); }
static inline void PEXEW(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pexew); }
static inline void PREVH(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_prevh); }
static inline void PROT3W(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_prot3w); }
static inline void PABSH(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pabsh); }
static inline void PABSW(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pabsw); }
static inline void PEXT5(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_pext5); }
static inline void PPAC5(R5900Context* ctx, int rd, int rt) { mmi_detail::unary(ctx, rd, rt, ps2_ppac5); }

// Shifts by the sa field: halfword forms use its low four bits, word forms five.
static inline void PSLLH(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_sll_epi16(gpr128(ctx, rt), mmi_detail::count(sa, 15)));
}
static inline void PSRLH(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_srl_epi16(gpr128(ctx, rt), mmi_detail::count(sa, 15)));
}
static inline void PSRAH(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_sra_epi16(gpr128(ctx, rt), mmi_detail::count(sa, 15)));
}
static inline void PSLLW(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_sll_epi32(gpr128(ctx, rt), mmi_detail::count(sa, 31)));
}
static inline void PSRLW(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_srl_epi32(gpr128(ctx, rt), mmi_detail::count(sa, 31)));
}
static inline void PSRAW(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr128(ctx, rd, _mm_sra_epi32(gpr128(ctx, rt), mmi_detail::count(sa, 31)));
}

static inline void PMULTH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmulth); }
static inline void PMADDH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmaddh); }
static inline void PMSUBH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmsubh); }
static inline void PHMADH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_phmadh); }
static inline void PHMSBH(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_phmsbh); }
static inline void PMULTW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmultw); }
static inline void PMULTUW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmultuw); }
static inline void PMADDW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmaddw); }
static inline void PMADDUW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmadduw); }
static inline void PMSUBW(R5900Context* ctx, int rd, int rs, int rt) { mmi_detail::withHiLo(ctx, rd, rs, rt, ps2_pmsubw); }

static inline void PDIVW(R5900Context* ctx, int rs, int rt) { ps2_pdivw(ctx, gpr128(ctx, rs), gpr128(ctx, rt)); }
static inline void PDIVUW(R5900Context* ctx, int rs, int rt) { ps2_pdivuw(ctx, gpr128(ctx, rs), gpr128(ctx, rt)); }
static inline void PDIVBW(R5900Context* ctx, int rs, int rt) { ps2_pdivbw(ctx, gpr128(ctx, rs), gpr128(ctx, rt)); }

static inline void PMFHI(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhi(ctx)); }
static inline void PMFLO(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmflo(ctx)); }
static inline void PMFHL_LW(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhl_lw(ctx)); }
static inline void PMFHL_UW(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhl_uw(ctx)); }
static inline void PMFHL_SLW(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhl_slw(ctx)); }
static inline void PMFHL_LH(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhl_lh(ctx)); }
static inline void PMFHL_SH(R5900Context* ctx, int rd) { setGpr128(ctx, rd, ps2_pmfhl_sh(ctx)); }
static inline void PMTHI(R5900Context* ctx, int rs) { ps2_pmthi(ctx, gpr128(ctx, rs)); }
static inline void PMTLO(R5900Context* ctx, int rs) { ps2_pmtlo(ctx, gpr128(ctx, rs)); }
static inline void PMTHL_LW(R5900Context* ctx, int rs) { ps2_pmthl_lw(ctx, gpr128(ctx, rs)); }

// PLZCW writes bits 0-63 of rd and keeps bits 64-127.
static inline void PLZCW(R5900Context* ctx, int rd, int rs) { setGpr64(ctx, rd, ps2_plzcw(gpr128(ctx, rs))); }

static inline void MTSAB(R5900Context* ctx, int rs, std::uint32_t imm) { ps2_mtsab(ctx, gprU32(ctx, rs), imm); }
static inline void MTSAH(R5900Context* ctx, int rs, std::uint32_t imm) { ps2_mtsah(ctx, gprU32(ctx, rs), imm); }

}  // namespace r5900
