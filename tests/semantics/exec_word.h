// A test-side decoder: runs one real R5900 instruction word through the
// semantics helpers, passing its fields the way translated code does. The
// words come from the cross assembler (assembled_words.inc), so a wrong field
// mapping in a helper (immediate extension, shift field, COP0 register) shows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "r5900_ops.h"

namespace semtest {

struct AssembledWord {
    const char* text;
    std::uint32_t word;
};

inline constexpr AssembledWord kAssembledWords[] = {
#include "assembled_words.inc"
};

// Marks an instruction text for assemble_words.sh; the test looks its word up.
constexpr const char* A(const char* text) { return text; }

// The assembled word of an instruction text; a test failure when the table lacks it.
inline std::uint32_t W(std::string_view text) {
    for (const AssembledWord& entry : kAssembledWords) {
        if (text == entry.text) {
            return entry.word;
        }
    }
    ADD_FAILURE() << "instruction not in assembled_words.inc (run assemble_words.sh): " << text;
    return 0;
}

// One initialised runtime per test process: slow-path accesses reach its own
// memory (scratchpad, registers), which must exist. Initialising it is the
// expensive part, so the machines share it.
inline PS2Runtime& sharedRuntime() {
    static PS2Runtime runtime;
    static const bool ready = runtime.initialize("semantics", true);
    (void)ready;
    return runtime;
}

// A context and 32 MiB of zeroed guest RAM (lazily zeroed pages) of its own,
// over the shared runtime.
struct Machine {
    PS2Runtime& runtime = sharedRuntime();
    std::unique_ptr<R5900Context> ctx = std::make_unique<R5900Context>();
    std::uint8_t* rdram = static_cast<std::uint8_t*>(std::calloc(kPs2RamBytes, 1));
    Machine() = default;
    Machine(const Machine&) = delete;
    ~Machine() { std::free(rdram); }

    void set(int n, std::uint64_t lo, std::uint64_t hi = 0) {
        ctx->r[n] = _mm_set_epi64x(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo));
    }
    std::uint64_t lo(int n) const { return Ps2ExtractEpi64(ctx->r[n], 0); }
    std::uint64_t hi(int n) const { return Ps2ExtractEpi64(ctx->r[n], 1); }
    void setF(int n, float v) { ctx->f[n] = v; }
    void setFBits(int n, std::uint32_t bits) { r5900::setFprBits(ctx.get(), n, bits); }
    std::uint32_t fBits(int n) const { return r5900::fprBits(ctx.get(), n); }
};

// What translated code does around a call that hands the context over.
inline void flush(R5900Context*) {}
inline void reload(R5900Context*) {}
template <class Cache>
inline void flush(Cache* cache) { cache->flush(); }
template <class Cache>
inline void reload(Cache* cache) { cache->reload(); }

// Runs one word as translated code would, on a register file: the context
// itself, or a translated function's register cache over it. Branches and
// jumps are not instructions of this harness.
template <class Regs>
inline void executeOn(Machine& m, Regs* regs, std::uint32_t w) {
    std::uint8_t* rdram = m.rdram;
    R5900Context* ctx = m.ctx.get();
    PS2Runtime* runtime = &m.runtime;

    const std::uint32_t op = w >> 26;
    const int rs = static_cast<int>((w >> 21) & 31);
    const int rt = static_cast<int>((w >> 16) & 31);
    const int rd = static_cast<int>((w >> 11) & 31);
    const int sa = static_cast<int>((w >> 6) & 31);
    const std::uint32_t funct = w & 63;
    const std::int32_t simm = static_cast<std::int16_t>(w & 0xFFFF);
    const std::uint32_t zimm = w & 0xFFFF;
    using namespace r5900;

    auto loadAddress = [&]() { return ea(regs, rs, simm); };
    auto fail = [&]() { ADD_FAILURE() << "harness cannot run word 0x" << std::hex << w; };

    switch (op) {
    case 0x00:
        switch (funct) {
        case 0x00: SLL(regs, rd, rt, sa); return;
        case 0x02: SRL(regs, rd, rt, sa); return;
        case 0x03: SRA(regs, rd, rt, sa); return;
        case 0x04: SLLV(regs, rd, rt, rs); return;
        case 0x06: SRLV(regs, rd, rt, rs); return;
        case 0x07: SRAV(regs, rd, rt, rs); return;
        case 0x0A: MOVZ(regs, rd, rs, rt); return;
        case 0x0B: MOVN(regs, rd, rs, rt); return;
        case 0x0C: flush(regs); SYSCALL(rdram, ctx, runtime, (w >> 6) & 0xFFFFF); reload(regs); return;
        case 0x0D: BREAK(rdram, regs, runtime); return;
        case 0x0F: return;  // SYNC
        case 0x10: MFHI(regs, rd); return;
        case 0x11: MTHI(regs, rs); return;
        case 0x12: MFLO(regs, rd); return;
        case 0x13: MTLO(regs, rs); return;
        case 0x14: DSLLV(regs, rd, rt, rs); return;
        case 0x16: DSRLV(regs, rd, rt, rs); return;
        case 0x17: DSRAV(regs, rd, rt, rs); return;
        case 0x18: MULT(regs, rd, rs, rt); return;
        case 0x19: MULTU(regs, rd, rs, rt); return;
        case 0x1A: DIV(regs, rs, rt); return;
        case 0x1B: DIVU(regs, rs, rt); return;
        case 0x20: ADD(regs, runtime, rd, rs, rt); return;
        case 0x21: ADDU(regs, rd, rs, rt); return;
        case 0x22: SUB(regs, runtime, rd, rs, rt); return;
        case 0x23: SUBU(regs, rd, rs, rt); return;
        case 0x24: AND(regs, rd, rs, rt); return;
        case 0x25: OR(regs, rd, rs, rt); return;
        case 0x26: XOR(regs, rd, rs, rt); return;
        case 0x27: NOR(regs, rd, rs, rt); return;
        case 0x28: MFSA(regs, rd); return;
        case 0x29: MTSA(regs, rs); return;
        case 0x2A: SLT(regs, rd, rs, rt); return;
        case 0x2B: SLTU(regs, rd, rs, rt); return;
        case 0x2C: DADD(regs, runtime, rd, rs, rt); return;
        case 0x2D: DADDU(regs, rd, rs, rt); return;
        case 0x2E: DSUB(regs, runtime, rd, rs, rt); return;
        case 0x2F: DSUBU(regs, rd, rs, rt); return;
        case 0x30: TGE(rdram, regs, runtime, rs, rt); return;
        case 0x31: TGEU(rdram, regs, runtime, rs, rt); return;
        case 0x32: TLT(rdram, regs, runtime, rs, rt); return;
        case 0x33: TLTU(rdram, regs, runtime, rs, rt); return;
        case 0x34: TEQ(rdram, regs, runtime, rs, rt); return;
        case 0x36: TNE(rdram, regs, runtime, rs, rt); return;
        case 0x38: DSLL(regs, rd, rt, sa); return;
        case 0x3A: DSRL(regs, rd, rt, sa); return;
        case 0x3B: DSRA(regs, rd, rt, sa); return;
        case 0x3C: DSLL32(regs, rd, rt, sa); return;
        case 0x3E: DSRL32(regs, rd, rt, sa); return;
        case 0x3F: DSRA32(regs, rd, rt, sa); return;
        default: fail(); return;
        }
    case 0x01:
        switch (rt) {
        case 0x08: TGEI(rdram, regs, runtime, rs, simm); return;
        case 0x09: TGEIU(rdram, regs, runtime, rs, simm); return;
        case 0x0A: TLTI(rdram, regs, runtime, rs, simm); return;
        case 0x0B: TLTIU(rdram, regs, runtime, rs, simm); return;
        case 0x0C: TEQI(rdram, regs, runtime, rs, simm); return;
        case 0x0E: TNEI(rdram, regs, runtime, rs, simm); return;
        default: fail(); return;
        }
    case 0x08: ADDI(regs, runtime, rt, rs, simm); return;
    case 0x09: ADDIU(regs, rt, rs, simm); return;
    case 0x0A: SLTI(regs, rt, rs, simm); return;
    case 0x0B: SLTIU(regs, rt, rs, simm); return;
    case 0x0C: ANDI(regs, rt, rs, zimm); return;
    case 0x0D: ORI(regs, rt, rs, zimm); return;
    case 0x0E: XORI(regs, rt, rs, zimm); return;
    case 0x0F: LUI(regs, rt, zimm); return;
    case 0x10:
        if (rs == 0x00) { MFC0(regs, rt, rd); return; }
        if (rs == 0x04) { MTC0(regs, rt, rd); return; }
        if (rs == 0x10 && funct == 0x18) { flush(regs); ERET(ctx, runtime); reload(regs); return; }
        if (rs == 0x10 && funct == 0x38) { EI(ctx); return; }
        if (rs == 0x10 && funct == 0x39) { DI(ctx); return; }
        fail();
        return;
    case 0x11: {
        const int ft = rt;
        const int fs = rd;
        const int fd = sa;
        if (rs == 0x00) { MFC1(regs, rt, fs); return; }
        if (rs == 0x02) { CFC1(regs, rt, fs); return; }
        if (rs == 0x04) { MTC1(regs, rt, fs); return; }
        if (rs == 0x06) { CTC1(regs, rt, fs); return; }
        if (rs == 0x14 && funct == 0x20) { CVT_S_W(ctx, fd, fs); return; }
        if (rs != 0x10) { fail(); return; }
        switch (funct) {
        case 0x00: ADD_S(ctx, fd, fs, ft); return;
        case 0x01: SUB_S(ctx, fd, fs, ft); return;
        case 0x02: MUL_S(ctx, fd, fs, ft); return;
        case 0x03: DIV_S(ctx, fd, fs, ft); return;
        case 0x04: SQRT_S(ctx, fd, ft); return;  // the R5900 reads the operand from ft
        case 0x05: ABS_S(ctx, fd, fs); return;
        case 0x06: MOV_S(ctx, fd, fs); return;
        case 0x07: NEG_S(ctx, fd, fs); return;
        case 0x16: RSQRT_S(ctx, fd, fs, ft); return;
        // The R5900 has one float-to-word conversion word; the assembler calls it trunc.w.s.
        case 0x24: TRUNC_W_S(ctx, fd, fs); return;
        case 0x28: MAX_S(ctx, fd, fs, ft); return;
        case 0x29: MIN_S(ctx, fd, fs, ft); return;
        case 0x30: C_F_S(ctx, fs, ft); return;
        case 0x32: C_EQ_S(ctx, fs, ft); return;
        case 0x34: C_LT_S(ctx, fs, ft); return;
        case 0x36: C_LE_S(ctx, fs, ft); return;
        default: fail(); return;
        }
    }
    case 0x18: DADDI(regs, runtime, rt, rs, simm); return;
    case 0x19: DADDIU(regs, rt, rs, simm); return;
    case 0x1C:
        switch (funct) {
        case 0x00: MADD(regs, rd, rs, rt); return;
        case 0x01: MADDU(regs, rd, rs, rt); return;
        case 0x10: MFHI1(regs, rd); return;
        case 0x11: MTHI1(regs, rs); return;
        case 0x12: MFLO1(regs, rd); return;
        case 0x13: MTLO1(regs, rs); return;
        case 0x18: MULT1(regs, rd, rs, rt); return;
        case 0x19: MULTU1(regs, rd, rs, rt); return;
        case 0x1A: DIV1(regs, rs, rt); return;
        case 0x1B: DIVU1(regs, rs, rt); return;
        case 0x20: MADD1(regs, rd, rs, rt); return;
        case 0x21: MADDU1(regs, rd, rs, rt); return;
        default: fail(); return;
        }
    // Loads: the value comes from the instruction's own load lambda.
    case 0x20: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read8(rdram, regs, runtime, loadAddress()); }; LB(regs, rt, l()); return; }
    case 0x24: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read8(rdram, regs, runtime, loadAddress()); }; LBU(regs, rt, l()); return; }
    case 0x21: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read16(rdram, regs, runtime, loadAddress()); }; LH(regs, rt, l()); return; }
    case 0x25: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read16(rdram, regs, runtime, loadAddress()); }; LHU(regs, rt, l()); return; }
    case 0x23: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read32(rdram, regs, runtime, loadAddress()); }; LW(regs, rt, l()); return; }
    case 0x27: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read32(rdram, regs, runtime, loadAddress()); }; LWU(regs, rt, l()); return; }
    case 0x37: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read64(rdram, regs, runtime, loadAddress()); }; LD(regs, rt, l()); return; }
    case 0x1E: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read128(rdram, regs, runtime, loadAddress()); }; LQ(regs, rt, l()); return; }
    case 0x31: { auto l = [regs, &runtime, &rdram, &loadAddress]() { return read32(rdram, regs, runtime, loadAddress()); }; LWC1(regs, rt, l()); return; }
    case 0x28: SB(rdram, regs, runtime, rt, rs, simm); return;
    case 0x29: SH(rdram, regs, runtime, rt, rs, simm); return;
    case 0x2B: SW(rdram, regs, runtime, rt, rs, simm); return;
    case 0x3F: SD(rdram, regs, runtime, rt, rs, simm); return;
    case 0x1F: SQ(rdram, regs, runtime, rt, rs, simm); return;
    case 0x39: SWC1(rdram, regs, runtime, rt, rs, simm); return;
    case 0x2F: return;  // CACHE
    // Unaligned: the aligned unit through its own load lambda, then the merge.
    case 0x22: case 0x26: case 0x2A: case 0x2E: {
        const std::uint32_t e = loadAddress();
        auto l = [regs, &runtime, &rdram, e]() { return read32(rdram, regs, runtime, alignWord(e)); };
        if (op == 0x22) LWL(regs, rt, e, l());
        else if (op == 0x26) LWR(regs, rt, e, l());
        else if (op == 0x2A) SWL(rdram, regs, runtime, rt, e, l());
        else SWR(rdram, regs, runtime, rt, e, l());
        return;
    }
    case 0x1A: case 0x1B: case 0x2C: case 0x2D: {
        const std::uint32_t e = loadAddress();
        auto l = [regs, &runtime, &rdram, e]() { return read64(rdram, regs, runtime, alignDouble(e)); };
        if (op == 0x1A) LDL(regs, rt, e, l());
        else if (op == 0x1B) LDR(regs, rt, e, l());
        else if (op == 0x2C) SDL(rdram, regs, runtime, rt, e, l());
        else SDR(rdram, regs, runtime, rt, e, l());
        return;
    }
    default: fail(); return;
    }
}


// The register file the words run on: the context in the plain test build,
// a register cache of every register in the second build, flushed after each
// word as translated code flushes before anything else looks.
inline void execute(Machine& m, std::uint32_t w, std::uint32_t pc = 0x0010'0000u) {
#if defined(SEMTEST_ON_REGISTER_CACHE)
    r5900::RegisterCache<0xFFFF'FFFEu, 0xFFFF'FFFEu> cache(m.ctx.get());
    cache.pc = pc;
    executeOn(m, &cache, w);
    cache.flush();
#else
    m.ctx->pc = pc;
    executeOn(m, m.ctx.get(), w);
#endif
}

inline void execute(Machine& m, std::string_view text, std::uint32_t pc = 0x0010'0000u) { execute(m, W(text), pc); }

inline std::uint32_t causeCode(const R5900Context& ctx) { return (ctx.cop0Cause >> 2) & 31u; }

}  // namespace semtest
