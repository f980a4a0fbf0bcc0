// Integer, shift, conditional-move, HI/LO transfer, load, store, unaligned and
// trap instructions of the R5900, one helper per mnemonic.
//
// Arguments are the instruction's fields as translation-time constants:
// register numbers (int), `simm` already sign-extended to int32, `zimm`
// zero-extended to uint32, `sa` the 5-bit shift field. 32-bit results are
// sign-extended into bits 0..63; every write keeps bits 64..127 except LQ,
// MOVZ and MOVN, which write all 128 bits. r0 reads 0 and is never written.
//
// Generated code, after the instruction's pc store:
//
//   r5900::ADDIU(ctx, 29, 29, -32);
//   r5900::ADDI(ctx, runtime, 2, 4, 1);            // overflow: exception 12, rt kept
//   auto load3 = [&ctx, &runtime, &rdram]() { return r5900::read8(rdram, ctx, runtime, r5900::ea(ctx, 4, 0)); };
//   r5900::LB(ctx, 2, load3());                    // widen and write the loaded byte
//   r5900::SW(rdram, ctx, runtime, 31, 29, 28);    // sw ra, 28(sp)
//
// Unaligned forms read the aligned unit through their own load lambda on the
// aligned address, then merge (and, for stores, write back with the store form):
//
//   const u32 ea = r5900::ea(ctx, 7, 3);
//   auto load4 = [&ctx, &runtime, &rdram, ea]() { return r5900::read32(rdram, ctx, runtime, r5900::alignWord(ea)); };
//   r5900::LWL(ctx, 4, ea, load4());
//   r5900::SWL(rdram, ctx, runtime, 4, ea, load5());   // load5 reads the same aligned word
#pragma once

#include <cstdint>

#include "r5900_access.h"

namespace r5900 {

// ---- 32-bit arithmetic -------------------------------------------------------------

static inline void ADDU(R5900Context* ctx, int rd, int rs, int rt) {
    setGprS32(ctx, rd, gprU32(ctx, rs) + gprU32(ctx, rt));
}
static inline void ADDIU(R5900Context* ctx, int rt, int rs, std::int32_t simm) {
    setGprS32(ctx, rt, gprU32(ctx, rs) + static_cast<std::uint32_t>(simm));
}
static inline void SUBU(R5900Context* ctx, int rd, int rs, int rt) {
    setGprS32(ctx, rd, gprU32(ctx, rs) - gprU32(ctx, rt));
}

// Signed 32-bit overflow of a + b = sum: equal operand signs, different result sign.
static inline bool addOverflows32(std::uint32_t a, std::uint32_t b, std::uint32_t sum) {
    return static_cast<std::int32_t>(~(a ^ b) & (a ^ sum)) < 0;
}
// Signed 32-bit overflow of a - b = diff: different operand signs, result sign differs from a.
static inline bool subOverflows32(std::uint32_t a, std::uint32_t b, std::uint32_t diff) {
    return static_cast<std::int32_t>((a ^ b) & (a ^ diff)) < 0;
}
static inline bool addOverflows64(std::uint64_t a, std::uint64_t b, std::uint64_t sum) {
    return static_cast<std::int64_t>(~(a ^ b) & (a ^ sum)) < 0;
}
static inline bool subOverflows64(std::uint64_t a, std::uint64_t b, std::uint64_t diff) {
    return static_cast<std::int64_t>((a ^ b) & (a ^ diff)) < 0;
}

// Trapping forms: on overflow the runtime records exception 12 and the
// destination keeps its value; the translated code goes on either way.
static inline void ADDI(R5900Context* ctx, PS2Runtime* runtime, int rt, int rs, std::int32_t simm) {
    const std::uint32_t a = gprU32(ctx, rs);
    const std::uint32_t b = static_cast<std::uint32_t>(simm);
    const std::uint32_t sum = a + b;
    if (addOverflows32(a, b, sum)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(ctx, rt, sum);
}
static inline void ADD(R5900Context* ctx, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint32_t a = gprU32(ctx, rs);
    const std::uint32_t b = gprU32(ctx, rt);
    const std::uint32_t sum = a + b;
    if (addOverflows32(a, b, sum)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(ctx, rd, sum);
}
static inline void SUB(R5900Context* ctx, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint32_t a = gprU32(ctx, rs);
    const std::uint32_t b = gprU32(ctx, rt);
    const std::uint32_t diff = a - b;
    if (subOverflows32(a, b, diff)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(ctx, rd, diff);
}

// ---- 64-bit arithmetic ---------------------------------------------------------------

static inline void DADDU(R5900Context* ctx, int rd, int rs, int rt) {
    setGpr64(ctx, rd, gprU64(ctx, rs) + gprU64(ctx, rt));
}
static inline void DADDIU(R5900Context* ctx, int rt, int rs, std::int32_t simm) {
    setGpr64(ctx, rt, gprU64(ctx, rs) + static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}
static inline void DSUBU(R5900Context* ctx, int rd, int rs, int rt) {
    setGpr64(ctx, rd, gprU64(ctx, rs) - gprU64(ctx, rt));
}
static inline void DADD(R5900Context* ctx, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint64_t a = gprU64(ctx, rs);
    const std::uint64_t b = gprU64(ctx, rt);
    const std::uint64_t sum = a + b;
    if (addOverflows64(a, b, sum)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(ctx, rd, sum);
}
static inline void DADDI(R5900Context* ctx, PS2Runtime* runtime, int rt, int rs, std::int32_t simm) {
    const std::uint64_t a = gprU64(ctx, rs);
    const std::uint64_t b = static_cast<std::uint64_t>(static_cast<std::int64_t>(simm));
    const std::uint64_t sum = a + b;
    if (addOverflows64(a, b, sum)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(ctx, rt, sum);
}
static inline void DSUB(R5900Context* ctx, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint64_t a = gprU64(ctx, rs);
    const std::uint64_t b = gprU64(ctx, rt);
    const std::uint64_t diff = a - b;
    if (subOverflows64(a, b, diff)) {
        runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(ctx, rd, diff);
}

// ---- logical ---------------------------------------------------------------------------

static inline void AND(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, gprU64(ctx, rs) & gprU64(ctx, rt)); }
static inline void OR(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, gprU64(ctx, rs) | gprU64(ctx, rt)); }
static inline void XOR(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, gprU64(ctx, rs) ^ gprU64(ctx, rt)); }
static inline void NOR(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, ~(gprU64(ctx, rs) | gprU64(ctx, rt))); }
static inline void ANDI(R5900Context* ctx, int rt, int rs, std::uint32_t zimm) {
    setGpr64(ctx, rt, gprU64(ctx, rs) & (zimm & 0xFFFFu));
}
static inline void ORI(R5900Context* ctx, int rt, int rs, std::uint32_t zimm) {
    setGpr64(ctx, rt, gprU64(ctx, rs) | (zimm & 0xFFFFu));
}
static inline void XORI(R5900Context* ctx, int rt, int rs, std::uint32_t zimm) {
    setGpr64(ctx, rt, gprU64(ctx, rs) ^ (zimm & 0xFFFFu));
}
// imm is the raw 16-bit field; the result is sext(imm << 16).
static inline void LUI(R5900Context* ctx, int rt, std::uint32_t imm) { setGprS32(ctx, rt, (imm & 0xFFFFu) << 16); }
// A result fixed at translation time (LUI, ADDIU/DADDIU/ORI from r0), already widened to 64 bits.
static inline void setConst(R5900Context* ctx, int rt, std::uint64_t value) { setGpr64(ctx, rt, value); }

// ---- set on less than (full low doublewords) -------------------------------------------------

static inline void SLT(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, gprS64(ctx, rs) < gprS64(ctx, rt) ? 1u : 0u); }
static inline void SLTU(R5900Context* ctx, int rd, int rs, int rt) { setGpr64(ctx, rd, gprU64(ctx, rs) < gprU64(ctx, rt) ? 1u : 0u); }
static inline void SLTI(R5900Context* ctx, int rt, int rs, std::int32_t simm) {
    setGpr64(ctx, rt, gprS64(ctx, rs) < static_cast<std::int64_t>(simm) ? 1u : 0u);
}
// The immediate is sign-extended to 64 bits, then compared unsigned.
static inline void SLTIU(R5900Context* ctx, int rt, int rs, std::int32_t simm) {
    setGpr64(ctx, rt, gprU64(ctx, rs) < static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)) ? 1u : 0u);
}

// ---- shifts ------------------------------------------------------------------------------------

static inline void SLL(R5900Context* ctx, int rd, int rt, int sa) { setGprS32(ctx, rd, gprU32(ctx, rt) << (sa & 31)); }
static inline void SRL(R5900Context* ctx, int rd, int rt, int sa) { setGprS32(ctx, rd, gprU32(ctx, rt) >> (sa & 31)); }
static inline void SRA(R5900Context* ctx, int rd, int rt, int sa) {
    setGprS32(ctx, rd, static_cast<std::uint32_t>(gprS32(ctx, rt) >> (sa & 31)));
}
static inline void SLLV(R5900Context* ctx, int rd, int rt, int rs) {
    setGprS32(ctx, rd, gprU32(ctx, rt) << (gprU32(ctx, rs) & 31));
}
static inline void SRLV(R5900Context* ctx, int rd, int rt, int rs) {
    setGprS32(ctx, rd, gprU32(ctx, rt) >> (gprU32(ctx, rs) & 31));
}
static inline void SRAV(R5900Context* ctx, int rd, int rt, int rs) {
    setGprS32(ctx, rd, static_cast<std::uint32_t>(gprS32(ctx, rt) >> (gprU32(ctx, rs) & 31)));
}
static inline void DSLL(R5900Context* ctx, int rd, int rt, int sa) { setGpr64(ctx, rd, gprU64(ctx, rt) << (sa & 31)); }
static inline void DSRL(R5900Context* ctx, int rd, int rt, int sa) { setGpr64(ctx, rd, gprU64(ctx, rt) >> (sa & 31)); }
static inline void DSRA(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr64(ctx, rd, static_cast<std::uint64_t>(gprS64(ctx, rt) >> (sa & 31)));
}
static inline void DSLL32(R5900Context* ctx, int rd, int rt, int sa) { setGpr64(ctx, rd, gprU64(ctx, rt) << ((sa & 31) + 32)); }
static inline void DSRL32(R5900Context* ctx, int rd, int rt, int sa) { setGpr64(ctx, rd, gprU64(ctx, rt) >> ((sa & 31) + 32)); }
static inline void DSRA32(R5900Context* ctx, int rd, int rt, int sa) {
    setGpr64(ctx, rd, static_cast<std::uint64_t>(gprS64(ctx, rt) >> ((sa & 31) + 32)));
}
static inline void DSLLV(R5900Context* ctx, int rd, int rt, int rs) {
    setGpr64(ctx, rd, gprU64(ctx, rt) << (gprU32(ctx, rs) & 63));
}
static inline void DSRLV(R5900Context* ctx, int rd, int rt, int rs) {
    setGpr64(ctx, rd, gprU64(ctx, rt) >> (gprU32(ctx, rs) & 63));
}
static inline void DSRAV(R5900Context* ctx, int rd, int rt, int rs) {
    setGpr64(ctx, rd, static_cast<std::uint64_t>(gprS64(ctx, rt) >> (gprU32(ctx, rs) & 63)));
}

// ---- conditional moves and HI/LO of pipeline 0 -----------------------------------------------

// All 128 bits of rs move (zero when rs is r0).
static inline void MOVZ(R5900Context* ctx, int rd, int rs, int rt) {
    if (gprU64(ctx, rt) == 0) {
        setGpr128(ctx, rd, gpr128(ctx, rs));
    }
}
static inline void MOVN(R5900Context* ctx, int rd, int rs, int rt) {
    if (gprU64(ctx, rt) != 0) {
        setGpr128(ctx, rd, gpr128(ctx, rs));
    }
}
static inline void MFHI(R5900Context* ctx, int rd) { setGpr64(ctx, rd, ctx->hi); }
static inline void MFLO(R5900Context* ctx, int rd) { setGpr64(ctx, rd, ctx->lo); }
static inline void MTHI(R5900Context* ctx, int rs) { ctx->hi = gprU64(ctx, rs); }
static inline void MTLO(R5900Context* ctx, int rs) { ctx->lo = gprU64(ctx, rs); }

// ---- loads: widen the value the load lambda returned and write rt -----------------------------

static inline void LB(R5900Context* ctx, int rt, std::uint8_t value) {
    setGpr64(ctx, rt, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(value))));
}
static inline void LBU(R5900Context* ctx, int rt, std::uint8_t value) { setGpr64(ctx, rt, value); }
static inline void LH(R5900Context* ctx, int rt, std::uint16_t value) {
    setGpr64(ctx, rt, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(value))));
}
static inline void LHU(R5900Context* ctx, int rt, std::uint16_t value) { setGpr64(ctx, rt, value); }
static inline void LW(R5900Context* ctx, int rt, std::uint32_t value) { setGprS32(ctx, rt, value); }
static inline void LWU(R5900Context* ctx, int rt, std::uint32_t value) { setGpr64(ctx, rt, value); }
static inline void LD(R5900Context* ctx, int rt, std::uint64_t value) { setGpr64(ctx, rt, value); }
static inline void LQ(R5900Context* ctx, int rt, __m128i value) { setGpr128(ctx, rt, value); }

// ---- stores: address and value from the registers, then the store form ------------------------

static inline void SB(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write8(rdram, ctx, runtime, ea(ctx, base, simm), static_cast<std::uint8_t>(gprU32(ctx, rt)));
}
static inline void SH(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write16(rdram, ctx, runtime, ea(ctx, base, simm), static_cast<std::uint16_t>(gprU32(ctx, rt)));
}
static inline void SW(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write32(rdram, ctx, runtime, ea(ctx, base, simm), gprU32(ctx, rt));
}
static inline void SD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write64(rdram, ctx, runtime, ea(ctx, base, simm), gprU64(ctx, rt));
}
static inline void SQ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write128(rdram, ctx, runtime, ea(ctx, base, simm), gpr128(ctx, rt));
}

// ---- unaligned: merges on little-endian memory -------------------------------------------------
// k is the byte offset of the effective address inside its aligned word
// (0..3) or doubleword (0..7). No shift ever spans the full width.

static inline std::uint32_t alignWord(std::uint32_t ea) { return ea & 0xFFFF'FFFCu; }
static inline std::uint32_t alignDouble(std::uint32_t ea) { return ea & 0xFFFF'FFF8u; }

static inline std::uint32_t lwlMerge(std::uint32_t reg, std::uint32_t word, std::uint32_t k) {
    const std::uint32_t s = (3 - (k & 3)) * 8;
    const std::uint32_t keep = s == 0 ? 0u : (1u << s) - 1u;
    return (reg & keep) | (word << s);
}
static inline std::uint32_t lwrMerge(std::uint32_t reg, std::uint32_t word, std::uint32_t k) {
    k &= 3;
    const std::uint32_t keep = k == 0 ? 0u : 0xFFFF'FFFFu << ((4 - k) * 8);
    return (reg & keep) | (word >> (8 * k));
}
static inline std::uint32_t swlMerge(std::uint32_t memory, std::uint32_t reg, std::uint32_t k) {
    const std::uint32_t s = (3 - (k & 3)) * 8;
    const std::uint32_t mask = 0xFFFF'FFFFu >> s;
    return (memory & ~mask) | ((reg >> s) & mask);
}
static inline std::uint32_t swrMerge(std::uint32_t memory, std::uint32_t reg, std::uint32_t k) {
    const std::uint32_t s = (k & 3) * 8;
    const std::uint32_t mask = 0xFFFF'FFFFu << s;
    return (memory & ~mask) | ((reg << s) & mask);
}
static inline std::uint64_t ldlMerge(std::uint64_t reg, std::uint64_t dword, std::uint32_t k) {
    const std::uint32_t s = (7 - (k & 7)) * 8;
    const std::uint64_t keep = s == 0 ? 0u : (std::uint64_t{1} << s) - 1u;
    return (reg & keep) | (dword << s);
}
static inline std::uint64_t ldrMerge(std::uint64_t reg, std::uint64_t dword, std::uint32_t k) {
    k &= 7;
    const std::uint64_t keep = k == 0 ? 0u : ~std::uint64_t{0} << ((8 - k) * 8);
    return (reg & keep) | (dword >> (8 * k));
}
static inline std::uint64_t sdlMerge(std::uint64_t memory, std::uint64_t reg, std::uint32_t k) {
    const std::uint32_t s = (7 - (k & 7)) * 8;
    const std::uint64_t mask = ~std::uint64_t{0} >> s;
    return (memory & ~mask) | ((reg >> s) & mask);
}
static inline std::uint64_t sdrMerge(std::uint64_t memory, std::uint64_t reg, std::uint32_t k) {
    const std::uint32_t s = (k & 7) * 8;
    const std::uint64_t mask = ~std::uint64_t{0} << s;
    return (memory & ~mask) | ((reg << s) & mask);
}

// word/dword: the aligned unit read by the instruction's load lambda at alignWord/alignDouble(ea).
static inline void LWL(R5900Context* ctx, int rt, std::uint32_t ea, std::uint32_t word) {
    setGprS32(ctx, rt, lwlMerge(gprU32(ctx, rt), word, ea & 3));
}
// k = 0 replaces the whole word and sign-extends; otherwise bits 32..63 are kept.
static inline void LWR(R5900Context* ctx, int rt, std::uint32_t ea, std::uint32_t word) {
    const std::uint32_t k = ea & 3;
    const std::uint32_t merged = lwrMerge(gprU32(ctx, rt), word, k);
    if (k == 0) {
        setGprS32(ctx, rt, merged);
    } else {
        setGpr64(ctx, rt, (gprU64(ctx, rt) & 0xFFFF'FFFF'0000'0000ull) | merged);
    }
}
static inline void LDL(R5900Context* ctx, int rt, std::uint32_t ea, std::uint64_t dword) {
    setGpr64(ctx, rt, ldlMerge(gprU64(ctx, rt), dword, ea & 7));
}
static inline void LDR(R5900Context* ctx, int rt, std::uint32_t ea, std::uint64_t dword) {
    setGpr64(ctx, rt, ldrMerge(gprU64(ctx, rt), dword, ea & 7));
}
// memory: the aligned unit read first by the instruction's load lambda, also
// when the merge replaces all of it.
static inline void SWL(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint32_t memory) {
    write32(rdram, ctx, runtime, alignWord(ea), swlMerge(memory, gprU32(ctx, rt), ea & 3));
}
static inline void SWR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint32_t memory) {
    write32(rdram, ctx, runtime, alignWord(ea), swrMerge(memory, gprU32(ctx, rt), ea & 3));
}
static inline void SDL(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint64_t memory) {
    write64(rdram, ctx, runtime, alignDouble(ea), sdlMerge(memory, gprU64(ctx, rt), ea & 7));
}
static inline void SDR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint64_t memory) {
    write64(rdram, ctx, runtime, alignDouble(ea), sdrMerge(memory, gprU64(ctx, rt), ea & 7));
}

// ---- traps: the runtime records exception 13 when the condition holds ---------------------------

static inline void trapIf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool condition) {
    if (condition) {
        runtime->handleTrap(rdram, ctx);
    }
}
static inline void TEQ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) == gprU64(ctx, rt));
}
static inline void TNE(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) != gprU64(ctx, rt));
}
static inline void TGE(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) >= gprS64(ctx, rt));
}
static inline void TGEU(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) >= gprU64(ctx, rt));
}
static inline void TLT(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) < gprS64(ctx, rt));
}
static inline void TLTU(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) < gprU64(ctx, rt));
}
static inline void TEQI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) == simm);
}
static inline void TNEI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) != simm);
}
static inline void TGEI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) >= simm);
}
static inline void TGEIU(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) >= static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}
static inline void TLTI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprS64(ctx, rs) < simm);
}
static inline void TLTIU(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, ctx, runtime, gprU64(ctx, rs) < static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}

}  // namespace r5900
