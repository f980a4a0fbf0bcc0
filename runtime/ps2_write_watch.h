// The guest write watch: every guest store passes ps2TraceGuestWrite before
// memory changes, and host replacements of C-library calls report the blocks
// they wrote through ps2TraceGuestRangeWrite. Stores that touch the 512 bytes
// of main RAM from the watched offset each print one line on standard output,
// at most 4,096 lines per process across both kinds.
#pragma once

#include <cstdint>
#include <string>

#include "capped_log.h"

struct R5900Context;

// The main-RAM offset of the watched window. Set it through
// ps2SetPathWatchAddr, which keeps only the low 25 bits of a guest address:
// the test every guest store makes then reads it without masking it again.
extern std::uint32_t g_ps2PathWatchAddr;
// Lines attempted so far, shared by both kinds of watch line. The dispatch
// hook may reset() it once.
extern vantorra::CappedLine g_ps2PathWatchLogCount;

constexpr std::uint32_t kPs2PathWatchDefaultAddr = 0x1EF'FFA0;
constexpr std::uint32_t kPs2PathWatchWindow = 0x200;
constexpr std::uint32_t kPs2PathWatchLineCap = 4096;

inline void ps2SetPathWatchAddr(std::uint32_t address) { g_ps2PathWatchAddr = address & 0x1FF'FFFFu; }
inline std::uint32_t ps2PathWatchPhysAddr() { return g_ps2PathWatchAddr; }
// True when [address, address + size) overlaps the watched window.
inline bool ps2PathWatchIntersects(std::uint32_t address, std::uint32_t size) {
    const std::uint64_t watched = ps2PathWatchPhysAddr();
    return watched < std::uint64_t{address} + size && address < watched + kPs2PathWatchWindow;
}
// The byte a store of (low, high) at address writes to the watched offset.
std::uint8_t ps2PathWatchExtractByteFromWrite(std::uint32_t address, std::uint32_t watched, std::uint64_t low,
                                              std::uint64_t high);
// Appends " buf=" and the 16 bytes from the watched offset ("a.0.ff...").
void ps2PathWatchDumpPrefix(std::string& line, const std::uint8_t* rdram);

// The line of a store that hits the window (counted against the quota).
void ps2TraceGuestWriteHit(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t low,
                           std::uint64_t high, const char* operation, const R5900Context* ctx);

// True when a store of size bytes at address writes into the watched window:
// a null test, a mask and two compares, inline on every guest store.
inline bool ps2GuestWriteIsWatched(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    // The window first: a miss, nearly every store, is then one straight path.
    return ps2PathWatchIntersects(address & 0x1FF'FFFFu, size) && rdram != nullptr && size != 0;
}

// The same for a store that lies whole inside main RAM (address below 32 MiB
// less size, rdram set), as one subtract and one compare: the store overlaps
// the window exactly when address - watched lies in (-size, window), which
// shifted by size - 1 is one unsigned range (offsets stay far below 2^31).
template <std::uint32_t Size>
inline bool ps2PlainRamWriteIsWatched(std::uint32_t address) {
    static_assert(Size != 0);
    return address + (Size - 1) - ps2PathWatchPhysAddr() < kPs2PathWatchWindow + (Size - 1);
}

// Runs before every guest store; only a store into the window goes further.
inline void ps2TraceGuestWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t low,
                               std::uint64_t high, const char* operation, const R5900Context* ctx) {
    if (ps2GuestWriteIsWatched(rdram, address, size)) [[unlikely]] {
        ps2TraceGuestWriteHit(rdram, address, size, low, high, operation, ctx);
    }
}
void ps2TraceGuestRangeWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, const char* operation,
                             const R5900Context* ctx);
