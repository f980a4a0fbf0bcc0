// Code regions and the guest write watch: two observers of guest stores.
// The code-region tracker keeps, for each executable segment of the loaded
// program, one modified flag per 32-bit word, set by typed 32/64/128-bit
// stores into main RAM and by IPU output transfers. The write watch prints
// one line per store into the 512-byte window it watches, so a corrupted guest
// structure can be traced to the code that wrote it.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "ps2_memory.h"
#include "ps2_write_watch.h"
#include "r5900_context.h"

// ---- code regions --------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxCodeRegionBytes = 0x200'0000;  // 32 MiB

// Calls visit(flags, first, last) with the inclusive range of flag indices of
// region that [address, address + size) touches; no call when none.
template <typename Visit>
bool forTouchedWords(const PS2Memory::CodeRegion& region, std::uint32_t address, std::uint32_t size, Visit visit) {
    // Both bounds are 64-bit, so a span reaching past 0xFFFF'FFFF is cut at the region's end
    // instead of wrapping to a low address. For a region starting at 0x10'0000, 8 bytes at
    // 0x0F'FFFC clamp to 0x10'0000..0x10'0004, which is flag 0 alone.
    const std::uint64_t begin = std::max<std::uint64_t>(address, region.regionStart);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + size, region.regionEnd);
    if (size == 0 || begin >= end) {
        return false;
    }
    const std::uint64_t count = region.modifiedWords.size();
    const std::uint64_t first = (begin - region.regionStart) / 4;
    // end is exclusive, so end - 1 keeps a span that stops on a word boundary from reaching the
    // next flag. With no flags, count - 1 wraps to the maximum, and the count test below rejects
    // the region before an index is used.
    const std::uint64_t last = std::min<std::uint64_t>((end - 1 - region.regionStart) / 4, count - 1);
    if (count == 0 || first > last) {
        return false;
    }
    return visit(first, last);
}

}  // namespace

void PS2Memory::resetCodeRegions() { m_codeRegions.clear(); }

// Only an exact repeat of start and end is dropped, which keeps the flags already set. Overlapping
// regions are stored side by side, so marking and clearing visit them all.
void PS2Memory::registerCodeRegion(std::uint32_t start, std::uint32_t end) {
    if (end <= start) {
        std::cerr << "Ignoring invalid code region: start=" << vantorra::hex(start) << " end=" << vantorra::hex(end)
                  << std::endl;
        return;
    }
    if (std::uint64_t{end} - start > kMaxCodeRegionBytes) {
        std::cerr << "Ignoring oversized code region: start=" << vantorra::hex(start)
                  << " end=" << vantorra::hex(end) << std::endl;
        return;
    }
    for (const CodeRegion& region : m_codeRegions) {
        if (region.regionStart == start && region.regionEnd == end) {
            return;
        }
    }
    CodeRegion region;
    region.regionStart = start;
    region.regionEnd = end;
    // Rounds up so that a partial last word has a flag: 10 bytes give (10 + 3) / 4 = 3. Words are
    // counted from start.
    region.modifiedWords.assign((std::uint64_t{end} - start + 3) / 4, false);
    m_codeRegions.push_back(std::move(region));
}

void PS2Memory::markModified(std::uint32_t address, std::uint32_t size) {
    for (CodeRegion& region : m_codeRegions) {
        forTouchedWords(region, address, size, [&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t i = first; i <= last; ++i) {
                region.modifiedWords[i] = true;
            }
            return true;
        });
    }
}

// Answers true at the first set flag. A range outside the registered regions has no flags and
// counts as unmodified.
bool PS2Memory::isCodeModified(std::uint32_t address, std::uint32_t size) const {
    for (const CodeRegion& region : m_codeRegions) {
        const bool found = forTouchedWords(region, address, size, [&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t i = first; i <= last; ++i) {
                if (region.modifiedWords[i]) {
                    return true;
                }
            }
            return false;
        });
        if (found) {
            return true;
        }
    }
    return false;
}

// Works on whole words: clearing 1 byte also drops the mark left by a store to the other 3 bytes
// of its word.
void PS2Memory::clearModifiedFlag(std::uint32_t address, std::uint32_t size) {
    for (CodeRegion& region : m_codeRegions) {
        forTouchedWords(region, address, size, [&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t i = first; i <= last; ++i) {
                region.modifiedWords[i] = false;
            }
            return true;
        });
    }
}

bool PS2Memory::isCodeAddress(std::uint32_t address) const {
    return std::any_of(m_codeRegions.begin(), m_codeRegions.end(),
                       [address](const CodeRegion& region) { return isAddressInRegion(address, region); });
}

// ---- write watch ---------------------------------------------------------------

std::uint32_t g_ps2PathWatchAddr = kPs2PathWatchDefaultAddr;
// Shared by both trace functions below, so their hit numbers form one sequence and they use up one
// cap. Once the cap is spent, nothing more is admitted until reset() is called.
vantorra::CappedLine g_ps2PathWatchLogCount{kPs2PathWatchLineCap};

namespace {

// Folds a guest address into 32 MiB of RAM: 0x2010'0000 becomes 0x10'0000.
constexpr std::uint32_t kRamOffsetMask = 0x1FF'FFFF;

void appendHex(std::string& line, std::uint64_t value) {
    char buf[20];
    std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(value));
    line += buf;
}

// A null context prints three zeros, so the line keeps its shape. Registers 31 and 29 are ra and
// sp in the MIPS convention.
void appendContextRegisters(std::string& line, const R5900Context* ctx) {
    const std::uint32_t pc = ctx != nullptr ? ctx->pc : 0;
    const std::uint32_t ra = ctx != nullptr ? getRegU32(ctx, 31) : 0;
    const std::uint32_t sp = ctx != nullptr ? getRegU32(ctx, 29) : 0;
    line += " pc=0x";
    appendHex(line, pc);
    line += " ra=0x";
    appendHex(line, ra);
    line += " sp=0x";
    appendHex(line, sp);
}

}  // namespace

// The guest is little-endian, so byte d of the store sits 8 * d bits up. A store at 0x100 with
// watched at 0x10A gives d = 10, taken from high >> 16. Callers must first check that the store
// covers watched; otherwise the result has no meaning.
std::uint8_t ps2PathWatchExtractByteFromWrite(std::uint32_t address, std::uint32_t watched, std::uint64_t low,
                                              std::uint64_t high) {
    const std::uint32_t d = watched - address;
    if (d < 8) {
        return static_cast<std::uint8_t>(low >> (8 * d));
    }
    return static_cast<std::uint8_t>(high >> (8 * ((d - 8) & 7u)));
}

void ps2PathWatchDumpPrefix(std::string& line, const std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return;
    }
    const std::uint32_t watched = ps2PathWatchPhysAddr();
    line += " buf=";
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (i != 0) {
            line += '.';
        }
        // The mask wraps each index, so a dump that crosses the end of RAM continues from address
        // 0.
        appendHex(line, rdram[(watched + i) & kRamOffsetMask]);
    }
}

// The part every watch line shares: tag and hit number, the operation, the
// RAM span and the writer's registers.
static std::string watchLineHead(const char* tag, std::uint64_t hit, const char* operation, std::uint32_t address,
                                 std::uint32_t size, const R5900Context* ctx) {
    std::string line = tag + std::to_string(hit);
    line += " op=";
    line += operation != nullptr ? operation : "";
    line += " addr=0x";
    appendHex(line, address);
    line += " size=0x";
    appendHex(line, size);
    appendContextRegisters(line, ctx);
    return line;
}

// Takes the byte in memory as the old value and works out the new one from low and high, so it
// must be called before the store reaches rdram. rdram must not be null.
void ps2TraceGuestWriteHit(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t low,
                           std::uint64_t high, const char* operation, const R5900Context* ctx) {
    address &= kRamOffsetMask;
    std::uint64_t hit = 0;
    if (!g_ps2PathWatchLogCount.admit(&hit)) {
        return;
    }
    const std::uint32_t watched = ps2PathWatchPhysAddr();
    const std::uint8_t oldByte = rdram[watched];
    // A store can touch the watched window without covering its first byte; its line then has no
    // firstByte part.
    const bool covers = address <= watched && std::uint64_t{watched} < std::uint64_t{address} + size;
    const std::uint8_t newByte = covers ? ps2PathWatchExtractByteFromWrite(address, watched, low, high) : oldByte;

    std::string line = watchLineHead("[watch:path-write] #", hit, operation, address, size, ctx);
    line += " vLo=0x";
    appendHex(line, low);
    if (size > 8) {
        line += " vHi=0x";
        appendHex(line, high);
    }
    if (covers) {
        line += " firstByte:";
        appendHex(line, oldByte);
        line += "->";
        appendHex(line, newByte);
        if (oldByte != 0 && newByte == 0) {
            line += " (ZEROED)";
        }
    }
    ps2PathWatchDumpPrefix(line, rdram);
    vantorra::writeLine(stdout, line);
}

void ps2TraceGuestRangeWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, const char* operation,
                             const R5900Context* ctx) {
    if (rdram == nullptr || size == 0) {
        return;
    }
    address &= kRamOffsetMask;
    // Tested before admit(), so ranges outside the window do not use up the cap.
    if (!ps2PathWatchIntersects(address, size)) {
        return;
    }
    std::uint64_t hit = 0;
    if (!g_ps2PathWatchLogCount.admit(&hit)) {
        return;
    }
    std::string line = watchLineHead("[watch:path-range] #", hit, operation, address, size, ctx);
    line += " firstByte=";
    // No data is passed in, so this is the byte as memory holds it at the time of the call.
    appendHex(line, rdram[ps2PathWatchPhysAddr()]);
    ps2PathWatchDumpPrefix(line, rdram);
    vantorra::writeLine(stdout, line);
}
