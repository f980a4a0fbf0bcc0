// The compact memory forms the translator writes for the
// common instructions, beside the per-mnemonic helpers of r5900_integer.h.
//
// They do what the load lambda and store form of r5900_access.h do, with
// only the path nearly every access takes inline: a load or store that lies
// whole inside the first 32 MiB (and, for a store, outside the write watch's
// window) is one compare and the host access. Everything else goes to one
// out-of-line copy of the full form, which runs on the context made current
// for it (pc and the delay-slot fields, plus sp and ra for a store), so the
// register cache never leaves the translated function. A generated file then
// carries a few host instructions per access instead of every path of it,
// which keeps both its compile time and its code small.
//
// The address comes as the base register's doubleword plus the sign-extended
// offset, summed in 64 bits; the guest address is the low word of that sum.
// A base that holds a 32-bit result (the sign-extension of its low word, as
// nearly every pointer does) sums to exactly the guest address whenever that
// lies in main RAM, so the fast path tests and indexes with the sum as it is:
// no copy of the base with its upper half cleared. Any other sum, whatever
// its low word, goes to the full form with the low word, which finds main
// RAM there as well. A 32-bit address passed as it is works the same way.
//
//   auto load0 = [gr, &runtime, &rdram]() { return r5900::load32Signed(rdram, gr, runtime, gr->v[29] + 0x10ull); };
//   gr->v[2] = load0();
//   r5900::store32(rdram, gr, runtime, gr->v[29] + 0x1Cull, std::uint32_t(gr->v[31]));
#pragma once

#include <cstdint>
#include <cstring>

#include "r5900_access.h"

namespace r5900 {

// ---- loads ----------------------------------------------------------------------

// Byte, halfword and word loads come back from both paths zero-extended to
// 32 bits: where the paths meet, the value is already as wide as a host
// register, so the inline path's zero-extending load is all the widening
// there is (a narrow value would be widened again after the join).
template <class T>
using LoadedValue = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// The out-of-line copies take the wide sum and keep its low word
// themselves, so that the inline path does not set a truncated copy aside
// for them.
template <class T>
[[gnu::noinline, gnu::cold]] static LoadedValue<T> readGuestOutOfLine(std::uint8_t* rdram, R5900Context* ctx,
                                                                    PS2Runtime* runtime, std::uint64_t wide) {
    return readGuest<T>(rdram, ctx, runtime, static_cast<std::uint32_t>(wide));
}

template <class T, GuestRegisters R>
static inline LoadedValue<T> loadCompact(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    if (isPlainRamSpan<T>(wide)) [[likely]] {
        T value;
        std::memcpy(&value, rdram + wide, sizeof value);
        return value;
    }
    return readGuestOutOfLine<T>(rdram, exposePc(regs), runtime, wide);
}

template <GuestRegisters R>
static inline std::uint32_t load8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    return loadCompact<std::uint8_t>(rdram, regs, runtime, wide);
}
template <GuestRegisters R>
static inline std::uint32_t load16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    return loadCompact<std::uint16_t>(rdram, regs, runtime, wide);
}
template <GuestRegisters R>
static inline std::uint32_t load32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    return loadCompact<std::uint32_t>(rdram, regs, runtime, wide);
}
// LW: its value is a 32-bit result, and both paths give it sign-extended to
// 64 bits, so the inline path is one sign-extending host load. Extended after
// the paths meet instead, the value would be a visible extension, and the
// compiler narrows a 64-bit operation of two such values (the exclusive or of
// a loaded word and a shifted one) to 32 bits and extends its result: in a
// loop that carries the value, that extension is one more step on the
// carried chain every trip.
[[gnu::noinline, gnu::cold]] inline std::uint64_t readWordSignedOutOfLine(std::uint8_t* rdram, R5900Context* ctx,
                                                                         PS2Runtime* runtime, std::uint64_t wide) {
    return Ps2SignExt32ToU64(readGuest<std::uint32_t>(rdram, ctx, runtime, static_cast<std::uint32_t>(wide)));
}
template <GuestRegisters R>
static inline std::uint64_t load32Signed(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    if (isPlainRamSpan<std::uint32_t>(wide)) [[likely]] {
        std::int32_t value;
        std::memcpy(&value, rdram + wide, sizeof value);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    }
    return readWordSignedOutOfLine(rdram, exposePc(regs), runtime, wide);
}
template <GuestRegisters R>
static inline std::uint64_t load64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide) {
    return loadCompact<std::uint64_t>(rdram, regs, runtime, wide);
}

// ---- stores ---------------------------------------------------------------------

template <class T>
[[gnu::noinline, gnu::cold]] static void writeGuestOutOfLine(std::uint8_t* rdram, R5900Context* ctx,
                                                            PS2Runtime* runtime, std::uint64_t wide, T value) {
    writeGuest(rdram, ctx, runtime, static_cast<std::uint32_t>(wide), value);
}

template <class T, GuestRegisters R>
static inline void storeCompact(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide, T value) {
    if (isPlainRamSpan<T>(wide) && !ps2PlainRamWriteIsWatched<sizeof(T)>(static_cast<std::uint32_t>(wide)))
        [[likely]] {
        std::memcpy(rdram + wide, &value, sizeof value);
        return;
    }
    writeGuestOutOfLine<T>(rdram, exposeForStore(regs), runtime, wide, value);
}

template <GuestRegisters R>
static inline void store8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide, std::uint8_t value) {
    storeCompact(rdram, regs, runtime, wide, value);
}
template <GuestRegisters R>
static inline void store16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide,
                           std::uint16_t value) {
    storeCompact(rdram, regs, runtime, wide, value);
}
template <GuestRegisters R>
static inline void store32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide,
                           std::uint32_t value) {
    storeCompact(rdram, regs, runtime, wide, value);
}
template <GuestRegisters R>
static inline void store64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint64_t wide,
                           std::uint64_t value) {
    storeCompact(rdram, regs, runtime, wide, value);
}

}  // namespace r5900
