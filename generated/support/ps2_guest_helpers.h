// Guest register and main-RAM access for translated code.
//
// Every generated source file includes this header and so carries its own
// private copy of these functions (internal linkage, `static inline`); runtime
// sources of the kernel, IOP and SDK layers include it for the same access.
// Generated code uses them like this:
//
//   const u32 a = Ps2ExtractEpi32(ctx->r[4], 0);           // low word of a0
//   const u64 b = Ps2ExtractEpi64(ctx->r[5], 0);           // low doubleword of a1
//   Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, result));     // v0 bits 0..63, 64..127 kept
//   u32 w = Ps2FastRead32(rdram, addr);                    // only when !isSpecialAddress(addr)
//   Ps2FastWrite32(rdram, addr, w);
//
// The fast RAM path addresses main RAM by `address & 0x1FFFFFF`, so every
// cached, uncached and kernel-segment view of RAM and every 32 MiB repetition
// reaches the same bytes. An access that would run past the end of RAM wraps
// byte by byte to its start; every other access is one direct host load or
// store of the full width, unaligned allowed. Values are little-endian on guest
// and host alike.
//
// Addresses that PS2Runtime::isSpecialAddress sends to the slow path (devices,
// scratchpad, GS, VU, boot ROM, TLB-mapped) must never reach these functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "r5900_context.h"

static_assert(std::endian::native == std::endian::little, "guest RAM is accessed as host little-endian values");

// Size of guest main RAM and the mask that turns a guest address into a RAM offset.
static constexpr std::uint32_t kPs2RamBytes = 0x200'0000u;
static constexpr std::uint32_t kPs2RamMask = 0x1FF'FFFFu;

// ---- registers ---------------------------------------------------------------

// Bits 0..63 of register n := bits 0..63 of value; bits 64..127 kept; r0 ignored.
static inline void Ps2SetGprLow64(R5900Context* ctx, int n, __m128i value) {
    n &= 31;
    if (n == 0) {
        return;
    }
    _mm_storel_epi64(&ctx->r[n], value);
}

// The 32-bit lane (lane AND 3) of a 128-bit value.
static inline std::uint32_t Ps2ExtractEpi32(__m128i value, int lane) {
    std::uint32_t lanes[4];
    std::memcpy(lanes, &value, sizeof(lanes));
    return lanes[lane & 3];
}

// The 64-bit lane (lane AND 1) of a 128-bit value.
static inline std::uint64_t Ps2ExtractEpi64(__m128i value, int lane) {
    std::uint64_t lanes[2];
    std::memcpy(lanes, &value, sizeof(lanes));
    return lanes[lane & 1];
}

// The 64-bit product register of a pipeline, formed from the low words of HI and LO.
static inline std::uint64_t Ps2HiLoToU64(std::uint64_t hi, std::uint64_t lo) {
    return ((hi & 0xFFFF'FFFFull) << 32) | (lo & 0xFFFF'FFFFull);
}

// A 32-bit value sign-extended from bit 31 to 64 bits.
static inline std::uint64_t Ps2SignExt32ToU64(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// ---- main RAM ------------------------------------------------------------------

// True when an access of size bytes at RAM offset does not run past the end of RAM.
static inline bool Ps2FastRangeIsContiguous(std::uint32_t offset, std::uint32_t size) {
    return size <= kPs2RamBytes && offset <= kPs2RamBytes - size;
}

// Byte-wise little-endian read with wrap at the end of RAM; only straddling accesses get here.
static inline void Ps2FastReadWrapped(const std::uint8_t* rdram, std::uint32_t offset, void* out,
                                      std::uint32_t size) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::uint32_t i = 0; i < size; ++i) {
        bytes[i] = rdram[(offset + i) & kPs2RamMask];
    }
}

static inline void Ps2FastWriteWrapped(std::uint8_t* rdram, std::uint32_t offset, const void* in,
                                       std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    for (std::uint32_t i = 0; i < size; ++i) {
        rdram[(offset + i) & kPs2RamMask] = bytes[i];
    }
}

template <typename T>
static inline T Ps2FastReadN(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t offset = address & kPs2RamMask;
    T value;
    if (Ps2FastRangeIsContiguous(offset, sizeof(T))) [[likely]] {
        std::memcpy(&value, rdram + offset, sizeof(T));
    } else {
        Ps2FastReadWrapped(rdram, offset, &value, sizeof(T));
    }
    return value;
}

template <typename T>
static inline void Ps2FastWriteN(std::uint8_t* rdram, std::uint32_t address, T value) {
    const std::uint32_t offset = address & kPs2RamMask;
    if (Ps2FastRangeIsContiguous(offset, sizeof(T))) [[likely]] {
        std::memcpy(rdram + offset, &value, sizeof(T));
    } else {
        Ps2FastWriteWrapped(rdram, offset, &value, sizeof(T));
    }
}

static inline std::uint8_t Ps2FastRead8(const std::uint8_t* rdram, std::uint32_t address) {
    return rdram[address & kPs2RamMask];
}
static inline std::uint16_t Ps2FastRead16(const std::uint8_t* rdram, std::uint32_t address) {
    return Ps2FastReadN<std::uint16_t>(rdram, address);
}
static inline std::uint32_t Ps2FastRead32(const std::uint8_t* rdram, std::uint32_t address) {
    return Ps2FastReadN<std::uint32_t>(rdram, address);
}
static inline std::uint64_t Ps2FastRead64(const std::uint8_t* rdram, std::uint32_t address) {
    return Ps2FastReadN<std::uint64_t>(rdram, address);
}
static inline __m128i Ps2FastRead128(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t offset = address & kPs2RamMask;
    if (Ps2FastRangeIsContiguous(offset, 16)) [[likely]] {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + offset));
    }
    __m128i value;
    Ps2FastReadWrapped(rdram, offset, &value, 16);
    return value;
}

static inline void Ps2FastWrite8(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value) {
    rdram[address & kPs2RamMask] = value;
}
static inline void Ps2FastWrite16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value) {
    Ps2FastWriteN<std::uint16_t>(rdram, address, value);
}
static inline void Ps2FastWrite32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    Ps2FastWriteN<std::uint32_t>(rdram, address, value);
}
static inline void Ps2FastWrite64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    Ps2FastWriteN<std::uint64_t>(rdram, address, value);
}
static inline void Ps2FastWrite128(std::uint8_t* rdram, std::uint32_t address, __m128i value) {
    const std::uint32_t offset = address & kPs2RamMask;
    if (Ps2FastRangeIsContiguous(offset, 16)) [[likely]] {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rdram + offset), value);
        return;
    }
    Ps2FastWriteWrapped(rdram, offset, &value, 16);
}
