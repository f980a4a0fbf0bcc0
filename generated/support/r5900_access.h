// Register views, effective addresses, the slow/fast memory dispatch and the
// delay-slot bookkeeping shared by every instruction helper in r5900_*.h.
//
// Register numbers are translation-time constants in generated code, so the
// `n == 0` tests below fold away: r0 is never read from the context (it reads
// as 0) and never written.
//
// How generated code uses this header:
//
//   // load lambda (one per load, numbered by the compiler in order of
//   // appearance): reads the base, forms the address, picks slow or fast path
//   auto load0 = [&ctx, &runtime, &rdram]() { return r5900::read32(rdram, ctx, runtime, r5900::ea(ctx, 29, 16)); };
//   r5900::LW(ctx, 2, load0());
//
//   // store form (address, value, slow path or write watch + fast write)
//   r5900::write32(rdram, ctx, runtime, addr, value);   // usually through r5900::SW
//
//   // non-NOP delay slot
//   r5900::enterDelaySlot(ctx, 0x100014u, 0x100010u); <slot effect> r5900::leaveDelaySlot(ctx);
#pragma once

#include <cstdint>

#include "ps2_guest_helpers.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"
#include "r5900_context.h"

namespace r5900 {

// ---- register views ------------------------------------------------------------

// The low lanes are read with loads of their own width, never a full 128-bit
// load: a register written by a 64-bit store and read back at once is then
// forwarded from the store buffer instead of stalling on a wider load.
static inline std::uint32_t gprU32(const R5900Context* ctx, int n) {
    return n == 0 ? 0u : Ps2ExtractEpi32(_mm_loadu_si32(&ctx->r[n & 31]), 0);
}
static inline std::int32_t gprS32(const R5900Context* ctx, int n) {
    return static_cast<std::int32_t>(gprU32(ctx, n));
}
static inline std::uint64_t gprU64(const R5900Context* ctx, int n) {
    return n == 0 ? 0u : Ps2ExtractEpi64(_mm_loadl_epi64(&ctx->r[n & 31]), 0);
}
static inline std::int64_t gprS64(const R5900Context* ctx, int n) {
    return static_cast<std::int64_t>(gprU64(ctx, n));
}
static inline __m128i gpr128(const R5900Context* ctx, int n) {
    return n == 0 ? _mm_setzero_si128() : ctx->r[n & 31];
}

// 64-bit write: bits 0..63 replaced, bits 64..127 kept, r0 discarded.
static inline void setGpr64(R5900Context* ctx, int n, std::uint64_t value) {
    Ps2SetGprLow64(ctx, n, _mm_set_epi64x(0, static_cast<std::int64_t>(value)));
}
// A 32-bit result sign-extended into bits 0..63.
static inline void setGprS32(R5900Context* ctx, int n, std::uint32_t value) {
    setGpr64(ctx, n, Ps2SignExt32ToU64(value));
}
// 128-bit write (LQ, MOVZ, MOVN): the whole register, r0 discarded.
static inline void setGpr128(R5900Context* ctx, int n, __m128i value) {
    if ((n & 31) != 0) {
        ctx->r[n & 31] = value;
    }
}

// ---- addresses -------------------------------------------------------------------

// Base register's low word plus the sign-extended offset, modulo 2^32; never aligned.
static inline std::uint32_t ea(const R5900Context* ctx, int base, std::int32_t simm) {
    return gprU32(ctx, base) + static_cast<std::uint32_t>(simm);
}

// ---- loads: the body of every load lambda --------------------------------------

static inline std::uint8_t read8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr) {
    return PS2Runtime::isSpecialAddress(addr) ? runtime->Load8(rdram, ctx, addr) : Ps2FastRead8(rdram, addr);
}
static inline std::uint16_t read16(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr) {
    return PS2Runtime::isSpecialAddress(addr) ? runtime->Load16(rdram, ctx, addr) : Ps2FastRead16(rdram, addr);
}
static inline std::uint32_t read32(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr) {
    return PS2Runtime::isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
}
static inline std::uint64_t read64(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr) {
    return PS2Runtime::isSpecialAddress(addr) ? runtime->Load64(rdram, ctx, addr) : Ps2FastRead64(rdram, addr);
}
static inline __m128i read128(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr) {
    return PS2Runtime::isSpecialAddress(addr) ? runtime->Load128(rdram, ctx, addr) : Ps2FastRead128(rdram, addr);
}

// ---- the store form -------------------------------------------------------------
// Special address: the runtime's slow path (which watches the store itself).
// Otherwise the write watch sees the store first, then the fast write.

static inline void write8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr,
                          std::uint8_t value) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        runtime->Store8(rdram, ctx, addr, value);
        return;
    }
    ps2TraceGuestWrite(rdram, addr, 1, value, 0, "WRITE8", ctx);
    Ps2FastWrite8(rdram, addr, value);
}
static inline void write16(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint16_t value) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        runtime->Store16(rdram, ctx, addr, value);
        return;
    }
    ps2TraceGuestWrite(rdram, addr, 2, value, 0, "WRITE16", ctx);
    Ps2FastWrite16(rdram, addr, value);
}
static inline void write32(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint32_t value) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        runtime->Store32(rdram, ctx, addr, value);
        return;
    }
    ps2TraceGuestWrite(rdram, addr, 4, value, 0, "WRITE32", ctx);
    Ps2FastWrite32(rdram, addr, value);
}
static inline void write64(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint64_t value) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        runtime->Store64(rdram, ctx, addr, value);
        return;
    }
    ps2TraceGuestWrite(rdram, addr, 8, value, 0, "WRITE64", ctx);
    Ps2FastWrite64(rdram, addr, value);
}
static inline void write128(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t addr,
                            __m128i value) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        runtime->Store128(rdram, ctx, addr, value);
        return;
    }
    ps2TraceGuestWrite(rdram, addr, 16, Ps2ExtractEpi64(value, 0), Ps2ExtractEpi64(value, 1), "WRITE128", ctx);
    Ps2FastWrite128(rdram, addr, value);
}

// ---- delay slots ------------------------------------------------------------------

// Prologue of a non-NOP delay slot: the exception step reads these fields.
static inline void enterDelaySlot(R5900Context* ctx, std::uint32_t slotPc, std::uint32_t branchPc) {
    ctx->pc = slotPc;
    ctx->inDelaySlot = 1;
    ctx->branchPc = branchPc;
}
static inline void leaveDelaySlot(R5900Context* ctx) { ctx->inDelaySlot = 0; }

}  // namespace r5900
