// Integer, shift, conditional-move, HI/LO transfer, load, store, unaligned and
// trap instructions of the R5900, one helper per mnemonic.
//
// Arguments are the instruction's fields as translation-time constants:
// register numbers (int), `simm` already sign-extended to int32, `zimm`
// zero-extended to uint32, `sa` the 5-bit shift field. 32-bit results are
// sign-extended into bits 0..63; every write keeps bits 64..127 except LQ,
// MOVZ and MOVN, which write all 128 bits. r0 reads 0 and is never written.
//
// Generated code, after the instruction's pc store (gr is the function's
// register cache; a context pointer works the same):
//
//   r5900::ADDIU(gr, 29, 29, -32);
//   r5900::ADDI(gr, runtime, 2, 4, 1);            // overflow: exception 12, rt kept
//   auto load3 = [gr, &runtime, &rdram]() { return r5900::read8(rdram, gr, runtime, r5900::ea(gr, 4, 0)); };
//   r5900::LB(gr, 2, load3());                    // widen and write the loaded byte
//   r5900::SW(rdram, gr, runtime, 31, 29, 28);    // sw ra, 28(sp)
//
// Unaligned forms read the aligned unit through their own load lambda on the
// aligned address, then merge (and, for stores, write back with the store form):
//
//   const u32 ea = r5900::ea(gr, 7, 3);
//   auto load4 = [gr, &runtime, &rdram, ea]() { return r5900::read32(rdram, gr, runtime, r5900::alignWord(ea)); };
//   r5900::LWL(gr, 4, ea, load4());
//   r5900::SWL(rdram, gr, runtime, 4, ea, load5());   // load5 reads the same aligned word
#pragma once

#include <cstdint>

#include "r5900_access.h"

namespace r5900 {

// ---- 32-bit arithmetic -------------------------------------------------------------

static inline void ADDU(GuestRegisters auto* regs, int rd, int rs, int rt) {
    setGprS32(regs, rd, gprU32(regs, rs) + gprU32(regs, rt));
}
static inline void ADDIU(GuestRegisters auto* regs, int rt, int rs, std::int32_t simm) {
    setGprS32(regs, rt, gprU32(regs, rs) + static_cast<std::uint32_t>(simm));
}
static inline void SUBU(GuestRegisters auto* regs, int rd, int rs, int rt) {
    setGprS32(regs, rd, gprU32(regs, rs) - gprU32(regs, rt));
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
static inline void ADDI(GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int rs, std::int32_t simm) {
    const std::uint32_t a = gprU32(regs, rs);
    const std::uint32_t b = static_cast<std::uint32_t>(simm);
    const std::uint32_t sum = a + b;
    if (addOverflows32(a, b, sum)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(regs, rt, sum);
}
static inline void ADD(GuestRegisters auto* regs, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint32_t a = gprU32(regs, rs);
    const std::uint32_t b = gprU32(regs, rt);
    const std::uint32_t sum = a + b;
    if (addOverflows32(a, b, sum)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(regs, rd, sum);
}
static inline void SUB(GuestRegisters auto* regs, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint32_t a = gprU32(regs, rs);
    const std::uint32_t b = gprU32(regs, rt);
    const std::uint32_t diff = a - b;
    if (subOverflows32(a, b, diff)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGprS32(regs, rd, diff);
}

// ---- 64-bit arithmetic ---------------------------------------------------------------

static inline void DADDU(GuestRegisters auto* regs, int rd, int rs, int rt) {
    setGpr64(regs, rd, gprU64(regs, rs) + gprU64(regs, rt));
}
static inline void DADDIU(GuestRegisters auto* regs, int rt, int rs, std::int32_t simm) {
    setGpr64(regs, rt, gprU64(regs, rs) + static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}
static inline void DSUBU(GuestRegisters auto* regs, int rd, int rs, int rt) {
    setGpr64(regs, rd, gprU64(regs, rs) - gprU64(regs, rt));
}
static inline void DADD(GuestRegisters auto* regs, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint64_t a = gprU64(regs, rs);
    const std::uint64_t b = gprU64(regs, rt);
    const std::uint64_t sum = a + b;
    if (addOverflows64(a, b, sum)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(regs, rd, sum);
}
static inline void DADDI(GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int rs, std::int32_t simm) {
    const std::uint64_t a = gprU64(regs, rs);
    const std::uint64_t b = static_cast<std::uint64_t>(static_cast<std::int64_t>(simm));
    const std::uint64_t sum = a + b;
    if (addOverflows64(a, b, sum)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(regs, rt, sum);
}
static inline void DSUB(GuestRegisters auto* regs, PS2Runtime* runtime, int rd, int rs, int rt) {
    const std::uint64_t a = gprU64(regs, rs);
    const std::uint64_t b = gprU64(regs, rt);
    const std::uint64_t diff = a - b;
    if (subOverflows64(a, b, diff)) {
        runtime->SignalException(exposePc(regs), EXCEPTION_INTEGER_OVERFLOW);
        return;
    }
    setGpr64(regs, rd, diff);
}

// ---- logical ---------------------------------------------------------------------------

static inline void AND(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, gprU64(regs, rs) & gprU64(regs, rt)); }
static inline void OR(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, gprU64(regs, rs) | gprU64(regs, rt)); }
static inline void XOR(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, gprU64(regs, rs) ^ gprU64(regs, rt)); }
static inline void NOR(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, ~(gprU64(regs, rs) | gprU64(regs, rt))); }
static inline void ANDI(GuestRegisters auto* regs, int rt, int rs, std::uint32_t zimm) {
    setGpr64(regs, rt, gprU64(regs, rs) & (zimm & 0xFFFFu));
}
static inline void ORI(GuestRegisters auto* regs, int rt, int rs, std::uint32_t zimm) {
    setGpr64(regs, rt, gprU64(regs, rs) | (zimm & 0xFFFFu));
}
static inline void XORI(GuestRegisters auto* regs, int rt, int rs, std::uint32_t zimm) {
    setGpr64(regs, rt, gprU64(regs, rs) ^ (zimm & 0xFFFFu));
}
// imm is the raw 16-bit field; the result is sext(imm << 16).
static inline void LUI(GuestRegisters auto* regs, int rt, std::uint32_t imm) { setGprS32(regs, rt, (imm & 0xFFFFu) << 16); }
// A result fixed at translation time (LUI, ADDIU/DADDIU/ORI from r0), already widened to 64 bits.
static inline void setConst(GuestRegisters auto* regs, int rt, std::uint64_t value) { setGpr64(regs, rt, value); }

// ---- set on less than (full low doublewords) -------------------------------------------------

static inline void SLT(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, gprS64(regs, rs) < gprS64(regs, rt) ? 1u : 0u); }
static inline void SLTU(GuestRegisters auto* regs, int rd, int rs, int rt) { setGpr64(regs, rd, gprU64(regs, rs) < gprU64(regs, rt) ? 1u : 0u); }
static inline void SLTI(GuestRegisters auto* regs, int rt, int rs, std::int32_t simm) {
    setGpr64(regs, rt, gprS64(regs, rs) < static_cast<std::int64_t>(simm) ? 1u : 0u);
}
// The immediate is sign-extended to 64 bits, then compared unsigned.
static inline void SLTIU(GuestRegisters auto* regs, int rt, int rs, std::int32_t simm) {
    setGpr64(regs, rt, gprU64(regs, rs) < static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)) ? 1u : 0u);
}

// ---- shifts ------------------------------------------------------------------------------------

static inline void SLL(GuestRegisters auto* regs, int rd, int rt, int sa) { setGprS32(regs, rd, gprU32(regs, rt) << (sa & 31)); }
static inline void SRL(GuestRegisters auto* regs, int rd, int rt, int sa) { setGprS32(regs, rd, gprU32(regs, rt) >> (sa & 31)); }
static inline void SRA(GuestRegisters auto* regs, int rd, int rt, int sa) {
    setGprS32(regs, rd, static_cast<std::uint32_t>(gprS32(regs, rt) >> (sa & 31)));
}
static inline void SLLV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGprS32(regs, rd, gprU32(regs, rt) << (gprU32(regs, rs) & 31));
}
static inline void SRLV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGprS32(regs, rd, gprU32(regs, rt) >> (gprU32(regs, rs) & 31));
}
static inline void SRAV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGprS32(regs, rd, static_cast<std::uint32_t>(gprS32(regs, rt) >> (gprU32(regs, rs) & 31)));
}
static inline void DSLL(GuestRegisters auto* regs, int rd, int rt, int sa) { setGpr64(regs, rd, gprU64(regs, rt) << (sa & 31)); }
static inline void DSRL(GuestRegisters auto* regs, int rd, int rt, int sa) { setGpr64(regs, rd, gprU64(regs, rt) >> (sa & 31)); }
static inline void DSRA(GuestRegisters auto* regs, int rd, int rt, int sa) {
    setGpr64(regs, rd, static_cast<std::uint64_t>(gprS64(regs, rt) >> (sa & 31)));
}
static inline void DSLL32(GuestRegisters auto* regs, int rd, int rt, int sa) { setGpr64(regs, rd, gprU64(regs, rt) << ((sa & 31) + 32)); }
static inline void DSRL32(GuestRegisters auto* regs, int rd, int rt, int sa) { setGpr64(regs, rd, gprU64(regs, rt) >> ((sa & 31) + 32)); }
static inline void DSRA32(GuestRegisters auto* regs, int rd, int rt, int sa) {
    setGpr64(regs, rd, static_cast<std::uint64_t>(gprS64(regs, rt) >> ((sa & 31) + 32)));
}
static inline void DSLLV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGpr64(regs, rd, gprU64(regs, rt) << (gprU32(regs, rs) & 63));
}
static inline void DSRLV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGpr64(regs, rd, gprU64(regs, rt) >> (gprU32(regs, rs) & 63));
}
static inline void DSRAV(GuestRegisters auto* regs, int rd, int rt, int rs) {
    setGpr64(regs, rd, static_cast<std::uint64_t>(gprS64(regs, rt) >> (gprU32(regs, rs) & 63)));
}

// ---- conditional moves and HI/LO of pipeline 0 -----------------------------------------------

// All 128 bits of rs move (zero when rs is r0).
static inline void MOVZ(GuestRegisters auto* regs, int rd, int rs, int rt) {
    if (gprU64(regs, rt) == 0) {
        setGpr128(regs, rd, gpr128(regs, rs));
    }
}
static inline void MOVN(GuestRegisters auto* regs, int rd, int rs, int rt) {
    if (gprU64(regs, rt) != 0) {
        setGpr128(regs, rd, gpr128(regs, rs));
    }
}
static inline void MFHI(GuestRegisters auto* regs, int rd) { setGpr64(regs, rd, contextOf(regs)->hi); }
static inline void MFLO(GuestRegisters auto* regs, int rd) { setGpr64(regs, rd, contextOf(regs)->lo); }
static inline void MTHI(GuestRegisters auto* regs, int rs) { contextOf(regs)->hi = gprU64(regs, rs); }
static inline void MTLO(GuestRegisters auto* regs, int rs) { contextOf(regs)->lo = gprU64(regs, rs); }

// ---- loads: widen the value the load lambda returned and write rt -----------------------------

static inline void LB(GuestRegisters auto* regs, int rt, std::uint8_t value) {
    setGpr64(regs, rt, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(value))));
}
static inline void LBU(GuestRegisters auto* regs, int rt, std::uint8_t value) { setGpr64(regs, rt, value); }
static inline void LH(GuestRegisters auto* regs, int rt, std::uint16_t value) {
    setGpr64(regs, rt, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(value))));
}
static inline void LHU(GuestRegisters auto* regs, int rt, std::uint16_t value) { setGpr64(regs, rt, value); }
static inline void LW(GuestRegisters auto* regs, int rt, std::uint32_t value) { setGprS32(regs, rt, value); }
static inline void LWU(GuestRegisters auto* regs, int rt, std::uint32_t value) { setGpr64(regs, rt, value); }
static inline void LD(GuestRegisters auto* regs, int rt, std::uint64_t value) { setGpr64(regs, rt, value); }
static inline void LQ(GuestRegisters auto* regs, int rt, __m128i value) { setGpr128(regs, rt, value); }

// ---- stores: address and value from the registers, then the store form ------------------------

static inline void SB(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write8(rdram, regs, runtime, ea(regs, base, simm), static_cast<std::uint8_t>(gprU32(regs, rt)));
}
static inline void SH(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write16(rdram, regs, runtime, ea(regs, base, simm), static_cast<std::uint16_t>(gprU32(regs, rt)));
}
static inline void SW(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write32(rdram, regs, runtime, ea(regs, base, simm), gprU32(regs, rt));
}
static inline void SD(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write64(rdram, regs, runtime, ea(regs, base, simm), gprU64(regs, rt));
}
static inline void SQ(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, int base, std::int32_t simm) {
    write128(rdram, regs, runtime, ea(regs, base, simm), gpr128(regs, rt));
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
static inline void LWL(GuestRegisters auto* regs, int rt, std::uint32_t ea, std::uint32_t word) {
    setGprS32(regs, rt, lwlMerge(gprU32(regs, rt), word, ea & 3));
}
// k = 0 replaces the whole word and sign-extends; otherwise bits 32..63 are kept.
static inline void LWR(GuestRegisters auto* regs, int rt, std::uint32_t ea, std::uint32_t word) {
    const std::uint32_t k = ea & 3;
    const std::uint32_t merged = lwrMerge(gprU32(regs, rt), word, k);
    if (k == 0) {
        setGprS32(regs, rt, merged);
    } else {
        setGpr64(regs, rt, (gprU64(regs, rt) & 0xFFFF'FFFF'0000'0000ull) | merged);
    }
}
static inline void LDL(GuestRegisters auto* regs, int rt, std::uint32_t ea, std::uint64_t dword) {
    setGpr64(regs, rt, ldlMerge(gprU64(regs, rt), dword, ea & 7));
}
static inline void LDR(GuestRegisters auto* regs, int rt, std::uint32_t ea, std::uint64_t dword) {
    setGpr64(regs, rt, ldrMerge(gprU64(regs, rt), dword, ea & 7));
}
// memory: the aligned unit read first by the instruction's load lambda, also
// when the merge replaces all of it.
static inline void SWL(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint32_t memory) {
    write32(rdram, regs, runtime, alignWord(ea), swlMerge(memory, gprU32(regs, rt), ea & 3));
}
static inline void SWR(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint32_t memory) {
    write32(rdram, regs, runtime, alignWord(ea), swrMerge(memory, gprU32(regs, rt), ea & 3));
}
static inline void SDL(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint64_t memory) {
    write64(rdram, regs, runtime, alignDouble(ea), sdlMerge(memory, gprU64(regs, rt), ea & 7));
}
static inline void SDR(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rt, std::uint32_t ea,
                       std::uint64_t memory) {
    write64(rdram, regs, runtime, alignDouble(ea), sdrMerge(memory, gprU64(regs, rt), ea & 7));
}

// ---- traps: the runtime records exception 13 when the condition holds ---------------------------

static inline void trapIf(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, bool condition) {
    if (condition) {
        runtime->handleTrap(rdram, exposePc(regs));
    }
}
static inline void TEQ(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) == gprU64(regs, rt));
}
static inline void TNE(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) != gprU64(regs, rt));
}
static inline void TGE(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) >= gprS64(regs, rt));
}
static inline void TGEU(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) >= gprU64(regs, rt));
}
static inline void TLT(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) < gprS64(regs, rt));
}
static inline void TLTU(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, int rt) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) < gprU64(regs, rt));
}
static inline void TEQI(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) == simm);
}
static inline void TNEI(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) != simm);
}
static inline void TGEI(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) >= simm);
}
static inline void TGEIU(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) >= static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}
static inline void TLTI(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprS64(regs, rs) < simm);
}
static inline void TLTIU(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime, int rs, std::int32_t simm) {
    trapIf(rdram, regs, runtime, gprU64(regs, rs) < static_cast<std::uint64_t>(static_cast<std::int64_t>(simm)));
}

}  // namespace r5900
