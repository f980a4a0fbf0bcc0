// Register views, effective addresses, the slow/fast memory dispatch and the
// delay-slot bookkeeping shared by every instruction helper in r5900_*.h.
//
// Register numbers are translation-time constants in generated code, so the
// `n == 0` tests below fold away: r0 is never read from the context (it reads
// as 0) and never written.
//
// Every helper that touches the general registers works on either of two
// register files:
//
// * the context itself (`R5900Context*`), as guest-call handlers, hand-written
//   translations and tests use it;
// * a translated function's `RegisterCache`, which holds the low doublewords
//   of the registers the function uses, and its pc, in host locals. The
//   compiler keeps those in host registers, so a guest register carried
//   around a loop is not a store and a reload through the context on every
//   trip.
//
// How generated code uses this header:
//
//   r5900::RegisterCache<0x2000'00F4u, 0x2000'0074u> cache(ctx);   // cached, written
//   auto* const gr = &cache;
//   // load lambda (one per load, numbered in order of appearance): reads the
//   // base, forms the address, picks slow or fast path
//   auto load0 = [gr, &runtime, &rdram]() { return r5900::read32(rdram, gr, runtime, r5900::ea(gr, 29, 16)); };
//   r5900::LW(gr, 2, load0());
//
//   // store form (address, value, slow path or write watch + fast write)
//   r5900::write32(rdram, gr, runtime, addr, value);   // usually through r5900::SW
//
//   // non-NOP delay slot
//   r5900::enterDelaySlot(gr, 0x100014u, 0x100010u); <slot effect> r5900::leaveDelaySlot(gr);
//
//   gr->flush();   // before anything outside the function can look at the context
//   gr->reload();  // after anything outside the function can have changed it
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ps2_guest_helpers.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"
#include "r5900_context.h"

namespace r5900 {

static constexpr int kRegisterSp = 29;
static constexpr int kRegisterRa = 31;

// ---- the register cache of a translated function ------------------------------

#if defined(__GNUC__)
// Referenced only when a constant register number falls outside a cache's
// masks, which is a translator fault: the build stops instead of reading a
// register the function never loaded or losing a write it never flushes.
[[gnu::error("a translated instruction uses a register outside its function's register cache")]]
void registerOutsideCache();
#endif

template <std::uint32_t Set>
static inline void requireInSet([[maybe_unused]] int n) {
#if defined(__GNUC__)
    if (__builtin_constant_p(n) && ((Set >> (n & 31)) & 1u) == 0) {
        registerOutsideCache();
    }
#endif
}

static inline std::uint64_t contextLow64(const R5900Context* ctx, int n) {
    std::uint64_t value;
    std::memcpy(&value, &ctx->r[n], sizeof value);
    return value;
}
static inline void setContextLow64(R5900Context* ctx, int n, std::uint64_t value) {
    std::memcpy(&ctx->r[n], &value, sizeof value);
}
// Bits 64..127 are read and written with 64-bit accesses of their own, so they
// never overlap a pending store of the low half.
static inline std::uint64_t contextHigh64(const R5900Context* ctx, int n) {
    std::uint64_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(&ctx->r[n]) + 8, sizeof value);
    return value;
}
static inline void setContextHigh64(R5900Context* ctx, int n, std::uint64_t value) {
    std::memcpy(reinterpret_cast<char*>(&ctx->r[n]) + 8, &value, sizeof value);
}

// Cached: bit n set for every register rn the function reads or writes (never
// r0). Written: the registers it can change, the ones a flush stores. Bits
// 64..127 of every register stay in the context: 128-bit writes put them
// there directly, so only the low doublewords, pc and the delay-slot fields
// are ever stale. Flags add state that reload takes in and flush gives back:
// kCacheBackEdges (a function with a loop) the thread's back-edge count, so a
// loop's preemption check is a host register increment and compare instead of
// a thread-local read-modify-write on every trip.
static constexpr unsigned kCacheBackEdges = 1u;

// The register cache's packed delay-slot fields.
static constexpr std::uint64_t delaySlotState(std::uint32_t branchPc, std::uint8_t inDelaySlot) {
    return branchPc | std::uint64_t{inDelaySlot} << 32;
}

template <std::uint32_t Cached, std::uint32_t Written, unsigned Flags = 0>
struct RegisterCache {
    static_assert((Cached & 1u) == 0, "r0 is never cached");
    static_assert((Written & ~Cached) == 0, "a written register is a cached register");

    R5900Context* const ctx;
    std::uint64_t v[32];  // low doublewords; only the entries of Cached are meaningful
    std::uint32_t pc;
    // The delay-slot fields in one word: branchPc in bits 0..31, inDelaySlot
    // in bits 32..39 (delaySlotState). A slot's prologue and epilogue each set
    // the whole word, the epilogue to the branch's address alone, so a loop
    // whose branch has a filled slot carries one host value for both fields
    // and sets it once a trip.
    std::uint64_t delaySlot;
    std::uint32_t backEdges = 0;  // with kCacheBackEdges only

    explicit RegisterCache(R5900Context* context) : ctx(context) { reload(); }

    // Takes every cached register, pc and the delay-slot fields back from the
    // context (and the back-edge count from the thread).
    void reload() {
        load(std::make_integer_sequence<int, 32>{});
        pc = ctx->pc;
        delaySlot = delaySlotState(ctx->branchPc, ctx->inDelaySlot);
        if constexpr ((Flags & kCacheBackEdges) != 0) {
            backEdges = PS2Runtime::backEdgeCount();
        }
    }
    // Makes the context current: every register the function can change, pc
    // and the delay-slot fields (and gives the back-edge count back).
    void flush() {
        store<Written>(std::make_integer_sequence<int, 32>{});
        exposePc();
        if constexpr ((Flags & kCacheBackEdges) != 0) {
            PS2Runtime::backEdgeCount() = backEdges;
        }
    }
    // What the runtime's memory and exception paths read: pc and the
    // delay-slot fields (the exception step records branchPc inside a slot).
    R5900Context* exposePc() {
        ctx->pc = pc;
        ctx->branchPc = static_cast<std::uint32_t>(delaySlot);
        ctx->inDelaySlot = static_cast<std::uint8_t>(delaySlot >> 32);
        return ctx;
    }
    // A store's slow path and the write watch also report ra and sp.
    R5900Context* exposeForStore() {
        store<Written & ((1u << kRegisterSp) | (1u << kRegisterRa))>(std::make_integer_sequence<int, 32>{});
        return exposePc();
    }

private:
    template <int... N>
    void load(std::integer_sequence<int, N...>) {
        ((((Cached >> N) & 1u) != 0 ? void(v[N] = contextLow64(ctx, N)) : void()), ...);
    }
    template <std::uint32_t Set, int... N>
    void store(std::integer_sequence<int, N...>) {
        ((((Set >> N) & 1u) != 0 ? setContextLow64(ctx, N, v[N]) : void()), ...);
    }
};

template <class T>
struct IsRegisterCache : std::false_type {};
template <std::uint32_t C, std::uint32_t W, unsigned F>
struct IsRegisterCache<RegisterCache<C, W, F>> : std::true_type {};

// The preemption check at a taken loop back-edge.
static inline bool shouldPreempt(PS2Runtime* runtime, R5900Context*) { return runtime->shouldPreemptGuestExecution(); }
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline bool shouldPreempt(PS2Runtime* runtime, RegisterCache<C, W, F>* cache) {
    if constexpr ((F & kCacheBackEdges) != 0) {
        return runtime->shouldPreemptGuestExecution(cache->backEdges);
    } else {
        return runtime->shouldPreemptGuestExecution();
    }
}

// Either register file a helper can work on.
template <class T>
concept GuestRegisters = std::same_as<std::remove_const_t<T>, R5900Context> ||
                         IsRegisterCache<std::remove_const_t<T>>::value;

// The context behind a register file, as it is (nothing is made current).
static inline R5900Context* contextOf(R5900Context* ctx) { return ctx; }
static inline const R5900Context* contextOf(const R5900Context* ctx) { return ctx; }
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline R5900Context* contextOf(const RegisterCache<C, W, F>* cache) {
    return cache->ctx;
}

// The context with pc and the delay-slot fields current, for the runtime's
// load and exception paths.
static inline R5900Context* exposePc(R5900Context* ctx) { return ctx; }
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline R5900Context* exposePc(RegisterCache<C, W, F>* cache) {
    return cache->exposePc();
}
// The same with ra and sp current too, for a store's slow path or watch line.
static inline R5900Context* exposeForStore(R5900Context* ctx) { return ctx; }
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline R5900Context* exposeForStore(RegisterCache<C, W, F>* cache) {
    return cache->exposeForStore();
}

// ---- register views ------------------------------------------------------------

// The low lanes are read with loads of their own width, never a full 128-bit
// load: a register written by a 64-bit store and read back at once is then
// forwarded from the store buffer instead of stalling on a wider load.
static inline std::uint32_t gprU32(const R5900Context* ctx, int n) {
    return n == 0 ? 0u : Ps2ExtractEpi32(_mm_loadu_si32(&ctx->r[n & 31]), 0);
}
static inline std::uint64_t gprU64(const R5900Context* ctx, int n) {
    return n == 0 ? 0u : Ps2ExtractEpi64(_mm_loadl_epi64(&ctx->r[n & 31]), 0);
}
static inline __m128i gpr128(const R5900Context* ctx, int n) {
    return n == 0 ? _mm_setzero_si128() : ctx->r[n & 31];
}

template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline std::uint64_t gprU64(const RegisterCache<C, W, F>* cache, int n) {
    if (n == 0) {
        return 0;
    }
    requireInSet<C>(n);
    return cache->v[n & 31];
}
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline std::uint32_t gprU32(const RegisterCache<C, W, F>* cache, int n) {
    return static_cast<std::uint32_t>(gprU64(cache, n));
}
// Low doubleword from the cache, bits 64..127 from the context.
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline __m128i gpr128(const RegisterCache<C, W, F>* cache, int n) {
    if (n == 0) {
        return _mm_setzero_si128();
    }
    return _mm_set_epi64x(static_cast<std::int64_t>(contextHigh64(cache->ctx, n & 31)),
                          static_cast<std::int64_t>(gprU64(cache, n)));
}

template <GuestRegisters R>
static inline std::int32_t gprS32(const R* regs, int n) {
    return static_cast<std::int32_t>(gprU32(regs, n));
}
template <GuestRegisters R>
static inline std::int64_t gprS64(const R* regs, int n) {
    return static_cast<std::int64_t>(gprU64(regs, n));
}

// 64-bit write: bits 0..63 replaced, bits 64..127 kept, r0 discarded.
static inline void setGpr64(R5900Context* ctx, int n, std::uint64_t value) {
    Ps2SetGprLow64(ctx, n, _mm_set_epi64x(0, static_cast<std::int64_t>(value)));
}
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline void setGpr64(RegisterCache<C, W, F>* cache, int n, std::uint64_t value) {
    if ((n & 31) != 0) {
        requireInSet<W>(n);
        cache->v[n & 31] = value;
    }
}
// A 32-bit result sign-extended into bits 0..63.
template <GuestRegisters R>
static inline void setGprS32(R* regs, int n, std::uint32_t value) {
    setGpr64(regs, n, Ps2SignExt32ToU64(value));
}
// 128-bit write (LQ, MOVZ, MOVN, the multimedia forms): the whole register, r0 discarded.
static inline void setGpr128(R5900Context* ctx, int n, __m128i value) {
    if ((n & 31) != 0) {
        ctx->r[n & 31] = value;
    }
}
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline void setGpr128(RegisterCache<C, W, F>* cache, int n, __m128i value) {
    if ((n & 31) != 0) {
        setGpr64(cache, n, Ps2ExtractEpi64(value, 0));
        setContextHigh64(cache->ctx, n & 31, Ps2ExtractEpi64(value, 1));
    }
}

// ---- addresses -------------------------------------------------------------------

// Base register's low word plus the sign-extended offset, modulo 2^32; never aligned.
template <GuestRegisters R>
static inline std::uint32_t ea(const R* regs, int base, std::int32_t simm) {
    return gprU32(regs, base) + static_cast<std::uint32_t>(simm);
}

// ---- loads: the body of every load lambda --------------------------------------

template <class T>
static inline T runtimeLoad(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return runtime->Load8(rdram, ctx, addr);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return runtime->Load16(rdram, ctx, addr);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return runtime->Load32(rdram, ctx, addr);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return runtime->Load64(rdram, ctx, addr);
    } else {
        static_assert(sizeof(T) == 16, "a 128-bit value");
        return runtime->Load128(rdram, ctx, addr);
    }
}
template <class T>
static inline T fastRead(const std::uint8_t* rdram, std::uint32_t addr) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return Ps2FastRead8(rdram, addr);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return Ps2FastRead16(rdram, addr);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return Ps2FastRead32(rdram, addr);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return Ps2FastRead64(rdram, addr);
    } else {
        static_assert(sizeof(T) == 16, "a 128-bit value");
        return Ps2FastRead128(rdram, addr);
    }
}

// Nearly every access lies whole inside the first 32 MiB: then its RAM offset
// is the address itself, no slow-path range can hold it and it cannot run
// past the end of RAM, so one compare sends it straight to the host access.
// The compact forms ask it of a wider sum whose low word is the address.
template <class T>
static inline bool isPlainRamSpan(std::uint64_t addr) {
    return addr <= kPs2RamBytes - sizeof(T);
}

// What the slow paths of a load or store write into the context before the
// runtime sees the access: pc and the delay-slot fields (a load), ra and sp
// too (a store). A translated function's register cache hands them over by
// value, so its address never leaves the function and the compiler keeps the
// cache in host registers; the context itself is already current.
struct ExposedState {
    std::uint32_t pc = 0;
    std::uint32_t branchPc = 0;
    std::uint8_t inDelaySlot = 0;
    bool hasPc = false;
    bool hasRa = false;
    bool hasSp = false;
    std::uint64_t ra = 0;
    std::uint64_t sp = 0;

    void apply(R5900Context* ctx) const {
        if (hasRa) {
            setContextLow64(ctx, kRegisterRa, ra);
        }
        if (hasSp) {
            setContextLow64(ctx, kRegisterSp, sp);
        }
        if (hasPc) {
            ctx->pc = pc;
            ctx->branchPc = branchPc;
            ctx->inDelaySlot = inDelaySlot;
        }
    }
};
[[gnu::always_inline]] static inline ExposedState loadState(const R5900Context*) { return {}; }
[[gnu::always_inline]] static inline ExposedState storeState(const R5900Context*) { return {}; }
template <std::uint32_t C, std::uint32_t W, unsigned F>
[[gnu::always_inline]] static inline ExposedState loadState(const RegisterCache<C, W, F>* cache) {
    ExposedState state;
    state.pc = cache->pc;
    state.branchPc = static_cast<std::uint32_t>(cache->delaySlot);
    state.inDelaySlot = static_cast<std::uint8_t>(cache->delaySlot >> 32);
    state.hasPc = true;
    return state;
}
template <std::uint32_t C, std::uint32_t W, unsigned F>
[[gnu::always_inline]] static inline ExposedState storeState(const RegisterCache<C, W, F>* cache) {
    ExposedState state = loadState(cache);
    if constexpr (((W >> kRegisterRa) & 1u) != 0) {
        state.hasRa = true;
        state.ra = cache->v[kRegisterRa];
    }
    if constexpr (((W >> kRegisterSp) & 1u) != 0) {
        state.hasSp = true;
        state.sp = cache->v[kRegisterSp];
    }
    return state;
}

// Every access outside the plain RAM span. Special address: the runtime's
// slow load, which sees the instruction's pc. Otherwise the fast read (the
// wrapped views of RAM).
template <class T>
[[gnu::noinline, gnu::cold]] T readOutsidePlainRam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                                   std::uint32_t addr, ExposedState state) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        state.apply(ctx);
        return runtimeLoad<T>(runtime, rdram, ctx, addr);
    }
    return fastRead<T>(rdram, addr);
}

// The load form: a plain RAM access is one host load; everything else leaves
// the translated function.
template <class T, GuestRegisters R>
[[gnu::always_inline]] static inline T readGuest(std::uint8_t* rdram, R* regs, PS2Runtime* runtime,
                                                 std::uint32_t addr) {
    if (isPlainRamSpan<T>(addr)) [[likely]] {
        T value;
        std::memcpy(&value, rdram + addr, sizeof value);
        return value;
    }
    return readOutsidePlainRam<T>(rdram, contextOf(regs), runtime, addr, loadState(regs));
}

template <GuestRegisters R>
[[gnu::always_inline]] static inline std::uint8_t read8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return readGuest<std::uint8_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline std::uint16_t read16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return readGuest<std::uint16_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline std::uint32_t read32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return readGuest<std::uint32_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline std::uint64_t read64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return readGuest<std::uint64_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline __m128i read128(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return readGuest<__m128i>(rdram, regs, runtime, addr);
}

// ---- the store form -------------------------------------------------------------
// Special address: the runtime's slow path (which watches the store itself).
// Otherwise the write watch sees the store first, then the fast write.

static inline void runtimeStore(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr,
                                std::uint8_t value) {
    runtime->Store8(rdram, ctx, addr, value);
}
static inline void runtimeStore(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr,
                                std::uint16_t value) {
    runtime->Store16(rdram, ctx, addr, value);
}
static inline void runtimeStore(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr,
                                std::uint32_t value) {
    runtime->Store32(rdram, ctx, addr, value);
}
static inline void runtimeStore(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr,
                                std::uint64_t value) {
    runtime->Store64(rdram, ctx, addr, value);
}
static inline void runtimeStore(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t addr,
                                __m128i value) {
    runtime->Store128(rdram, ctx, addr, value);
}

static inline void fastWrite(std::uint8_t* rdram, std::uint32_t addr, std::uint8_t value) { Ps2FastWrite8(rdram, addr, value); }
static inline void fastWrite(std::uint8_t* rdram, std::uint32_t addr, std::uint16_t value) { Ps2FastWrite16(rdram, addr, value); }
static inline void fastWrite(std::uint8_t* rdram, std::uint32_t addr, std::uint32_t value) { Ps2FastWrite32(rdram, addr, value); }
static inline void fastWrite(std::uint8_t* rdram, std::uint32_t addr, std::uint64_t value) { Ps2FastWrite64(rdram, addr, value); }
static inline void fastWrite(std::uint8_t* rdram, std::uint32_t addr, __m128i value) { Ps2FastWrite128(rdram, addr, value); }

// The watch line's operation and value halves of a store.
template <class T>
static inline const char* writeOperation() {
    if constexpr (sizeof(T) == 1) {
        return "WRITE8";
    } else if constexpr (sizeof(T) == 2) {
        return "WRITE16";
    } else if constexpr (sizeof(T) == 4) {
        return "WRITE32";
    } else if constexpr (sizeof(T) == 8) {
        return "WRITE64";
    } else {
        return "WRITE128";
    }
}
template <class T>
static inline std::uint64_t writeLow(T value) {
    if constexpr (sizeof(T) == 16) {
        return Ps2ExtractEpi64(value, 0);
    } else {
        return value;
    }
}
template <class T>
static inline std::uint64_t writeHigh([[maybe_unused]] T value) {
    if constexpr (sizeof(T) == 16) {
        return Ps2ExtractEpi64(value, 1);
    } else {
        return 0;
    }
}

template <class T, GuestRegisters R>
[[gnu::always_inline]] static inline void watchGuestWrite(std::uint8_t* rdram, R* regs, std::uint32_t addr, T value) {
    if (ps2GuestWriteIsWatched(rdram, addr, sizeof(T))) [[unlikely]] {
        ps2TraceGuestWriteHit(rdram, addr, sizeof(T), writeLow(value), writeHigh(value), writeOperation<T>(),
                              exposeForStore(regs));
    }
}

// Every store outside the plain RAM span. Special address: the runtime's slow
// path (which watches the store itself). Otherwise the write watch sees the
// store first, then the fast write (the wrapped views of RAM).
template <class T>
[[gnu::noinline, gnu::cold]] void writeOutsidePlainRam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                                       std::uint32_t addr, T value, ExposedState state) {
    if (PS2Runtime::isSpecialAddress(addr)) {
        state.apply(ctx);
        runtimeStore(runtime, rdram, ctx, addr, value);
        return;
    }
    if (ps2GuestWriteIsWatched(rdram, addr, sizeof(T))) {
        state.apply(ctx);
        ps2TraceGuestWriteHit(rdram, addr, sizeof(T), writeLow(value), writeHigh(value), writeOperation<T>(), ctx);
    }
    fastWrite(rdram, addr, value);
}

// The store form: a plain RAM store is the watch window's test and one host
// store; everything else leaves the translated function.
template <class T, GuestRegisters R>
[[gnu::always_inline]] static inline void writeGuest(std::uint8_t* rdram, R* regs, PS2Runtime* runtime,
                                                     std::uint32_t addr, T value) {
    if (isPlainRamSpan<T>(addr)) [[likely]] {
        watchGuestWrite(rdram, regs, addr, value);
        std::memcpy(rdram + addr, &value, sizeof value);
        return;
    }
    writeOutsidePlainRam<T>(rdram, contextOf(regs), runtime, addr, value, storeState(regs));
}

template <GuestRegisters R>
[[gnu::always_inline]] static inline void write8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, std::uint8_t value) {
    writeGuest(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline void write16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, std::uint16_t value) {
    writeGuest(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline void write32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, std::uint32_t value) {
    writeGuest(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline void write64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, std::uint64_t value) {
    writeGuest(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
[[gnu::always_inline]] static inline void write128(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, __m128i value) {
    writeGuest(rdram, regs, runtime, addr, value);
}

// ---- delay slots ------------------------------------------------------------------

// Prologue of a non-NOP delay slot: the exception step reads these fields.
static inline void enterDelaySlot(R5900Context* ctx, std::uint32_t slotPc, std::uint32_t branchPc) {
    ctx->pc = slotPc;
    ctx->inDelaySlot = 1;
    ctx->branchPc = branchPc;
}
static inline void leaveDelaySlot(R5900Context* ctx) { ctx->inDelaySlot = 0; }
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline void enterDelaySlot(RegisterCache<C, W, F>* cache, std::uint32_t slotPc, std::uint32_t branchPc) {
    cache->pc = slotPc;
    cache->delaySlot = delaySlotState(branchPc, 1);
}
template <std::uint32_t C, std::uint32_t W, unsigned F>
static inline void leaveDelaySlot(RegisterCache<C, W, F>* cache) {
    cache->delaySlot = static_cast<std::uint32_t>(cache->delaySlot);
}

}  // namespace r5900
