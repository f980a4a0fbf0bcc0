// System-control instructions: COP0 moves, EI/DI, ERET, the shift-amount
// moves, and the SYSCALL/BREAK entries into the runtime.
//
// COP0 state is fields of the executing thread's own context. MTC0 of Status
// writes through 0xFF57FFFF; a write of Wired keeps its low six bits and
// resets Random to 47. EI/DI switch only Status bit 16 (EIE), unconditionally.
// SYSCALL and BREAK call the runtime, which may move pc to an exception
// vector; the translated code continues with its next instruction anyway.
//
// Generated code, after the instruction's pc store. The moves take the
// function's register cache (gr); SYSCALL and ERET hand the context over with
// everything flushed, and a system call may change any register:
//
//   r5900::MFC0(gr, 2, 12);                            // mfc0 v0, Status
//   r5900::MTC0(gr, 0, 6);                             // mtc0 zero, Wired
//   gr->flush(); r5900::SYSCALL(rdram, ctx, runtime, 0); gr->reload();
//   r5900::BREAK(rdram, gr, runtime);
//   gr->flush(); r5900::ERET(ctx, runtime); return;    // the dispatcher goes on at the new pc
#pragma once

#include <cstdint>

#include "r5900_access.h"

namespace r5900 {

// COP0 register numbers.
enum Cop0Register : int {
    kCop0Index = 0, kCop0Random = 1, kCop0EntryLo0 = 2, kCop0EntryLo1 = 3, kCop0Context = 4,
    kCop0PageMask = 5, kCop0Wired = 6, kCop0BadVAddr = 8, kCop0Count = 9, kCop0EntryHi = 10,
    kCop0Compare = 11, kCop0Status = 12, kCop0Cause = 13, kCop0Epc = 14, kCop0PRId = 15,
    kCop0Config = 16, kCop0BadPAddr = 23, kCop0Debug = 24, kCop0Perf = 25, kCop0TagLo = 28,
    kCop0TagHi = 29, kCop0ErrorEpc = 30,
};

static constexpr std::uint32_t kStatusWriteMask = 0xFF57'FFFFu;
static constexpr std::uint32_t kStatusExl = 0x0000'0002u;
static constexpr std::uint32_t kStatusErl = 0x0000'0004u;
static constexpr std::uint32_t kStatusEie = 0x0001'0000u;
static constexpr std::uint32_t kRandomAfterWired = 47;

// The storage of a COP0 register; null for numbers without storage.
static inline std::uint32_t* cop0Field(R5900Context* ctx, int reg) {
    switch (reg) {
    case kCop0Index: return &ctx->cop0Index;
    case kCop0Random: return &ctx->cop0Random;
    case kCop0EntryLo0: return &ctx->cop0EntryLo0;
    case kCop0EntryLo1: return &ctx->cop0EntryLo1;
    case kCop0Context: return &ctx->cop0Context;
    case kCop0PageMask: return &ctx->cop0PageMask;
    case kCop0Wired: return &ctx->cop0Wired;
    case kCop0BadVAddr: return &ctx->cop0BadVAddr;
    case kCop0Count: return &ctx->cop0Count;
    case kCop0EntryHi: return &ctx->cop0EntryHi;
    case kCop0Compare: return &ctx->cop0Compare;
    case kCop0Status: return &ctx->cop0Status;
    case kCop0Cause: return &ctx->cop0Cause;
    case kCop0Epc: return &ctx->cop0Epc;
    case kCop0PRId: return &ctx->cop0Prid;
    case kCop0Config: return &ctx->cop0Config;
    case kCop0BadPAddr: return &ctx->cop0BadPAddr;
    case kCop0Debug: return &ctx->cop0Debug;
    case kCop0Perf: return &ctx->cop0Perf;
    case kCop0TagLo: return &ctx->cop0TagLo;
    case kCop0TagHi: return &ctx->cop0TagHi;
    case kCop0ErrorEpc: return &ctx->cop0ErrorEpc;
    default: return nullptr;
    }
}

// rt := the register sign-extended from bit 31 (0 for numbers without storage).
static inline void MFC0(GuestRegisters auto* regs, int rt, int reg) {
    const std::uint32_t* field = cop0Field(contextOf(regs), reg);
    setGprS32(regs, rt, field != nullptr ? *field : 0u);
}

// Status through its write mask; Wired keeps six bits and resets Random;
// Random, BadVAddr and PRId are read-only; Index keeps its probe bit and takes
// the entry number; Cause takes only its two software-interrupt bits.
static inline void MTC0(GuestRegisters auto* regs, int rt, int reg) {
    R5900Context* const ctx = contextOf(regs);
    const std::uint32_t value = gprU32(regs, rt);
    switch (reg) {
    case kCop0Status: ctx->cop0Status = value & kStatusWriteMask; return;
    case kCop0Wired:
        ctx->cop0Wired = value & 0x3Fu;
        ctx->cop0Random = kRandomAfterWired;
        return;
    case kCop0Index: ctx->cop0Index = (ctx->cop0Index & 0x8000'0000u) | (value & 0x3Fu); return;
    case kCop0Cause: ctx->cop0Cause = (ctx->cop0Cause & ~0x300u) | (value & 0x300u); return;
    case kCop0Random:
    case kCop0BadVAddr:
    case kCop0PRId: return;
    default:
        if (std::uint32_t* field = cop0Field(ctx, reg)) {
            *field = value;
        }
        return;
    }
}

static inline void EI(R5900Context* ctx) { ctx->cop0Status |= kStatusEie; }
static inline void DI(R5900Context* ctx) { ctx->cop0Status &= ~kStatusEie; }

// pc := ErrorEPC (clearing ERL) when ERL is set, else EPC (clearing EXL); the
// LL state is cleared. The translated function returns right after.
static inline void ERET(R5900Context* ctx, PS2Runtime* runtime) {
    if ((ctx->cop0Status & kStatusErl) != 0) {
        ctx->pc = ctx->cop0ErrorEpc;
        ctx->cop0Status &= ~kStatusErl;
    } else {
        ctx->pc = ctx->cop0Epc;
        ctx->cop0Status &= ~kStatusExl;
    }
    runtime->clearLLBit(ctx);
}

static inline void MTSA(GuestRegisters auto* regs, int rs) { contextOf(regs)->sa = gprU32(regs, rs) & 0x7Fu; }
static inline void MFSA(GuestRegisters auto* regs, int rd) { setGpr64(regs, rd, contextOf(regs)->sa); }

static inline void SYSCALL(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t code) {
    runtime->handleSyscall(rdram, ctx, code);
}
// The breakpoint exception reads only pc and the delay-slot state.
static inline void BREAK(std::uint8_t* rdram, GuestRegisters auto* regs, PS2Runtime* runtime) {
    runtime->handleBreak(rdram, exposePc(regs));
}

}  // namespace r5900
