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
//   auto load0 = [gr, &runtime, &rdram]() { return r5900::load32(rdram, gr, runtime, std::uint32_t(gr->v[29]) + 0x10u); };
//   gr->v[2] = Ps2SignExt32ToU64(load0());
//   r5900::store32(rdram, gr, runtime, std::uint32_t(gr->v[29]) + 0x1Cu, std::uint32_t(gr->v[31]));
#pragma once

#include <cstdint>
#include <cstring>

#include "r5900_access.h"

namespace r5900 {

// ---- loads ----------------------------------------------------------------------

template <class T>
[[gnu::noinline, gnu::cold]] static T readGuestOutOfLine(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                                        std::uint32_t addr) {
    return readGuest<T>(rdram, ctx, runtime, addr);
}

template <class T, GuestRegisters R>
static inline T loadCompact(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    if (isPlainRamSpan<T>(addr)) [[likely]] {
        T value;
        std::memcpy(&value, rdram + addr, sizeof value);
        return value;
    }
    return readGuestOutOfLine<T>(rdram, exposePc(regs), runtime, addr);
}

template <GuestRegisters R>
static inline std::uint8_t load8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return loadCompact<std::uint8_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
static inline std::uint16_t load16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return loadCompact<std::uint16_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
static inline std::uint32_t load32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return loadCompact<std::uint32_t>(rdram, regs, runtime, addr);
}
template <GuestRegisters R>
static inline std::uint64_t load64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr) {
    return loadCompact<std::uint64_t>(rdram, regs, runtime, addr);
}

// ---- stores ---------------------------------------------------------------------

template <class T>
[[gnu::noinline, gnu::cold]] static void writeGuestOutOfLine(std::uint8_t* rdram, R5900Context* ctx,
                                                            PS2Runtime* runtime, std::uint32_t addr, T value) {
    writeGuest(rdram, ctx, runtime, addr, value);
}

template <class T, GuestRegisters R>
static inline void storeCompact(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, T value) {
    if (isPlainRamSpan<T>(addr) && !ps2PlainRamWriteIsWatched<sizeof(T)>(addr)) [[likely]] {
        std::memcpy(rdram + addr, &value, sizeof value);
        return;
    }
    writeGuestOutOfLine<T>(rdram, exposeForStore(regs), runtime, addr, value);
}

template <GuestRegisters R>
static inline void store8(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr, std::uint8_t value) {
    storeCompact(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
static inline void store16(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint16_t value) {
    storeCompact(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
static inline void store32(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint32_t value) {
    storeCompact(rdram, regs, runtime, addr, value);
}
template <GuestRegisters R>
static inline void store64(std::uint8_t* rdram, R* regs, PS2Runtime* runtime, std::uint32_t addr,
                           std::uint64_t value) {
    storeCompact(rdram, regs, runtime, addr, value);
}

}  // namespace r5900
