// R5900Context: the complete register state of one guest Emotion Engine CPU
// thread. Translated functions and guest-call handlers receive a pointer to one
// and work on it directly; the fields below are read by generated code with
// aligned 128-bit loads and stores, so the layout is frozen with static_asserts.
//
// The guest-call helpers at the bottom are the calling-convention primitives
// host handlers use to read their arguments and return their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

struct alignas(16) R5900Context {
    // General registers r0..r31, 128 bits each. Instructions of 64 bits use
    // lane 0; the multimedia instructions use all 128 bits.
    __m128i r[32];
    u32 pc;
    u64 hi;
    u64 lo;
    u64 hi1;
    u64 lo1;
    u32 sa;

    // VU0 macro-mode state.
    __m128 vu0Vf[32];
    u16 vu0Vi[16];
    float vu0Q;
    __m128 vu0Acc;
    u16 vu0Status;
    u32 vu0Mac;
    u32 vu0Clip;
    u32 vu0R;
    u32 vu0I;
    u32 vu0Tpc;
    u32 vu0Cmsar0;
    u32 vu0Fbrst;
    u32 vu0VpuStat;
    u32 vu0LastStart;

    // COP0, in register-number order (numbers 7, 17-22, 26 and 27 have no
    // storage).
    u32 cop0Index;     // 0
    u32 cop0Random;    // 1
    u32 cop0EntryLo0;  // 2
    u32 cop0EntryLo1;  // 3
    u32 cop0Context;   // 4
    u32 cop0PageMask;  // 5
    u32 cop0Wired;     // 6
    u32 cop0BadVAddr;  // 8
    u32 cop0Count;     // 9
    u32 cop0EntryHi;   // 10
    u32 cop0Compare;   // 11
    u32 cop0Status;    // 12
    u32 cop0Cause;     // 13
    u32 cop0Epc;       // 14
    u32 cop0Prid;      // 15
    u32 cop0Config;    // 16
    u32 cop0BadPAddr;  // 23
    u32 cop0Debug;     // 24
    u32 cop0Perf;      // 25
    u32 cop0TagLo;     // 28
    u32 cop0TagHi;     // 29
    u32 cop0ErrorEpc;  // 30

    u32 llBit;
    u32 llAddr;

    u8 inDelaySlot;
    u32 branchPc;

    float f[32];
    u32 fcr31;

    R5900Context() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        vu0Q = 1.0f;
        cop0Random = 47;
        cop0Status = 0;
        cop0Prid = 0x2E20;
        inDelaySlot = 0;
        branchPc = 0;
    }
};

// Generated code depends on this layout; any change here is an ABI change for
// every translated function.
static_assert(std::is_standard_layout_v<R5900Context>);
static_assert(offsetof(R5900Context, r) == 0);
static_assert(offsetof(R5900Context, pc) == 512);
static_assert(offsetof(R5900Context, hi) == 520);
static_assert(offsetof(R5900Context, lo) == 528);
static_assert(offsetof(R5900Context, hi1) == 536);
static_assert(offsetof(R5900Context, lo1) == 544);
static_assert(offsetof(R5900Context, sa) == 552);
static_assert(offsetof(R5900Context, vu0Vf) == 560);
static_assert(offsetof(R5900Context, vu0Vi) == 1072);
static_assert(offsetof(R5900Context, vu0Q) == 1104);
static_assert(offsetof(R5900Context, vu0Acc) == 1120);
static_assert(offsetof(R5900Context, vu0Status) == 1136);
static_assert(offsetof(R5900Context, vu0Mac) == 1140);
static_assert(offsetof(R5900Context, vu0LastStart) == 1172);
static_assert(offsetof(R5900Context, cop0Index) == 1176);
static_assert(offsetof(R5900Context, cop0ErrorEpc) == 1176 + 21 * 4);
static_assert(offsetof(R5900Context, llBit) == 1264);
static_assert(offsetof(R5900Context, llAddr) == 1268);
static_assert(offsetof(R5900Context, inDelaySlot) == 1272);
static_assert(offsetof(R5900Context, branchPc) == 1276);
static_assert(offsetof(R5900Context, f) == 1280);
static_assert(offsetof(R5900Context, fcr31) == 1408);
static_assert(sizeof(R5900Context) == 1424);
static_assert(offsetof(R5900Context, vu0Vf) % 16 == 0 && offsetof(R5900Context, vu0Acc) % 16 == 0);

// Low 32 bits of general register n; r0 and numbers outside 0..31 read 0.
inline u32 getRegU32(const R5900Context* ctx, int n) {
    if (n <= 0 || n > 31) {
        return 0;
    }
    return static_cast<u32>(_mm_cvtsi128_si32(ctx->r[n]));
}

// v0 := value sign-extended to 64 bits, bits 64..127 cleared.
inline void setReturnS32(R5900Context* ctx, i32 value) {
    ctx->r[2] = _mm_set_epi64x(0, static_cast<i64>(value));
}

// The same store as setReturnS32: the value is sign-extended from bit 31.
inline void setReturnU32(R5900Context* ctx, u32 value) {
    setReturnS32(ctx, static_cast<i32>(value));
}

// v0 := value; v1 := its high word. Both with bits 64..127 cleared.
inline void setReturnU64(R5900Context* ctx, u64 value) {
    ctx->r[2] = _mm_set_epi64x(0, static_cast<i64>(value));
    ctx->r[3] = _mm_set_epi64x(0, static_cast<i64>(value >> 32));
}
