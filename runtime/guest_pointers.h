// Guest pointers: how host code reaches guest memory without a PS2Memory at
// hand. A guest address resolves to an offset into main RAM or into the
// scratchpad (the rule never fails and never consults the TLB); getMemPtr and
// getConstMemPtr turn that into a host pointer. PS2Memory publishes its
// scratchpad buffer through the process-wide pointer here while it lives.
// hostBusTick is the EE bus clock that timer 0 counts from.
#pragma once

#include <atomic>
#include <cstdint>

// 0x70000000-0x70003FFF, and the same range with bit 31 set.
constexpr bool ps2IsScratchpadAddress(std::uint32_t address) {
    return (address & 0x7FFF'FFFFu) - 0x7000'0000u < 0x4000u;
}

// The scratchpad offset of a scratchpad address (test it first).
constexpr std::uint32_t ps2ScratchpadOffset(std::uint32_t address) {
    return (address & 0x7FFF'FFFFu) - 0x7000'0000u;
}

inline std::atomic<std::uint8_t*>& ps2ScratchpadHostPtrStorage() {
    static std::atomic<std::uint8_t*> storage{nullptr};
    return storage;
}

inline std::uint8_t* ps2GetScratchpadHostPtr() {
    return ps2ScratchpadHostPtrStorage().load(std::memory_order_relaxed);
}

inline void ps2SetScratchpadHostPtr(std::uint8_t* pointer) {
    ps2ScratchpadHostPtrStorage().store(pointer, std::memory_order_relaxed);
}

// Resolves a guest address to (offset, in scratchpad). Outside the
// scratchpad every address folds into main RAM modulo 32 MiB; addresses of no
// memory at all give offset 0. Always true.
constexpr bool ps2ResolveGuestPointer(std::uint32_t address, std::uint32_t& offset, bool& inScratchpad) {
    if (ps2IsScratchpadAddress(address)) {
        offset = ps2ScratchpadOffset(address);
        inScratchpad = true;
        return true;
    }
    std::uint32_t p = 0;
    if (address < 0x2000'0000u) {
        p = address;
    } else if (address < 0x4000'0000u || address - 0x8000'0000u < 0x4000'0000u) {
        p = address & 0x1FFF'FFFFu;
    }
    offset = p & 0x01FF'FFFFu;
    inScratchpad = false;
    return true;
}

// Host pointer for a guest address: into the scratchpad (null while no
// memory is initialised) or into rdram. No length guarantee: a caller that
// touches n bytes keeps offset + n inside its buffer.
inline std::uint8_t* getMemPtr(std::uint8_t* rdram, std::uint32_t address) {
    if (rdram == nullptr) {
        return nullptr;
    }
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    if (inScratchpad) {
        std::uint8_t* scratchpad = ps2GetScratchpadHostPtr();
        return scratchpad != nullptr ? scratchpad + offset : nullptr;
    }
    return rdram + offset;
}

inline const std::uint8_t* getConstMemPtr(const std::uint8_t* rdram, std::uint32_t address) {
    return getMemPtr(const_cast<std::uint8_t*>(rdram), address);
}

// EE bus ticks (147,456,000 per second) in n nanoseconds: whole seconds and
// the remainder scaled apart, so no product overflows 64 bits.
constexpr std::uint64_t ps2BusTicksFromNanoseconds(std::uint64_t n) {
    constexpr std::uint64_t kTicksPerSecond = 147'456'000;
    constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
    return (n / kNanosPerSecond) * kTicksPerSecond + ((n % kNanosPerSecond) * kTicksPerSecond) / kNanosPerSecond;
}

// EE bus ticks of the host steady clock.
std::uint64_t hostBusTick();
