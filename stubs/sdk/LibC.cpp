// The guest C library's heap, memory-block and string calls over guest
// memory, and a few one-line helpers. The heap calls go to the runtime's
// guest heap; the block and string calls work in place on main RAM and the
// scratchpad through getMemPtr/getConstMemPtr.
//
// No host memory or string function ever runs past the end of the region
// (main RAM or scratchpad) its guest address lies in: block calls go in
// chunks of contiguous room, and a guest string that reaches the end of its
// region without a NUL ends there. Writes made for the guest are reported to
// the write watch. Nothing here throws to the guest; failures are one line on
// standard error and a result in v0.
#include "ps2_libc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capped_log.h"
#include "ps2_printf.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace ps2_stubs {

namespace {

using vantorra::hex;

// Both region sizes serve hostPtrToPs2Addr as exclusive limits: a RAM offset runs from 0 to
// 0x1FFFFFF and a scratchpad offset from 0 to 0x3FFF.
constexpr std::uint32_t kMainRamBytes = 0x200'0000;
constexpr std::uint32_t kScratchpadBase = 0x7000'0000;
constexpr std::uint32_t kScratchpadBytes = 0x4000;
// The largest byte count that memcpy, memset, memmove and memcmp work with. The clamp message in
// sanitizeMemTransferSize spells this value out as text, so the two have to change together.
constexpr std::uint32_t kMemTransferLimit = 0x200'0000;
constexpr std::uint64_t kClampLinesPerName = 16;
constexpr std::uint64_t kStrcasecmpLimit = 1024;

// Argument registers start at r4, so index 0 is a0 and index 3 is a3, each taken as 32 bits.
std::uint32_t arg(const R5900Context* ctx, int index) { return getRegU32(ctx, 4 + index); }

void errorLine(const std::string& text) { vantorra::writeLine(stderr, text); }

const char* flag(bool valid) { return valid ? "1" : "0"; }

// v0 := all 128 bits of a0: the calls that return their destination.
void returnA0(R5900Context* ctx) { ctx->r[2] = ctx->r[4]; }

// Returns the size unchanged up to and including the limit, and the limit itself above it:
// 0x2000000 passes through silently, while 0x2000001 becomes 0x2000000 and may log a line. The
// caller then carries on with the shortened block instead of failing.
std::uint32_t sanitizeMemTransferSize(std::uint32_t size, const char* name) {
    if (size <= kMemTransferLimit) {
        return size;
    }
    // The counts last for the whole run and are shared by all callers, one entry per call name, so
    // a flood of clamps from memset does not use up the lines of memcpy.
    static std::mutex s_warnMutex;
    static std::map<std::string, std::uint64_t> s_warnCounts;
    const std::string key = name != nullptr ? name : "memop";
    std::uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(s_warnMutex);
        // Counting starts at 1 for the first clamp under a name. The lock covers just the map
        // update; the line is written after it is released, so slow output does not hold up other
        // threads here.
        count = ++s_warnCounts[key];
    }
    if (vantorra::CountCap{kClampLinesPerName}.admits(count)) {
        errorLine("[" + key + "] size clamp from " + hex(size) + " to 0x2000000");
    }
    return kMemTransferLimit;
}

// The guest address of a host pointer into main RAM (its physical offset) or
// the scratchpad (its 0x70000000 address); 0 and a warning otherwise.
std::uint32_t hostPtrToPs2Addr(const std::uint8_t* rdram, const void* hostPointer) {
    const auto* p = static_cast<const std::uint8_t*>(hostPointer);
    // The addresses are compared as integers because ordering pointers into unrelated blocks is
    // not defined in C++. Testing at >= ram first keeps the unsigned subtraction from wrapping to
    // a huge offset.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t ram = reinterpret_cast<std::uintptr_t>(rdram);
    if (rdram != nullptr && at >= ram && at - ram < kMainRamBytes) {
        // A pointer 0x1234 bytes into RAM gives 0x1234. In the scratchpad branch below, a pointer
        // 0x10 bytes in gives 0x70000010.
        return static_cast<std::uint32_t>(at - ram);
    }
    const std::uintptr_t spr = reinterpret_cast<std::uintptr_t>(ps2GetScratchpadHostPtr());
    if (spr != 0 && at >= spr && at - spr < kScratchpadBytes) {
        return kScratchpadBase + static_cast<std::uint32_t>(at - spr);
    }
    char line[160];
    std::snprintf(line, sizeof(line), "Warning: hostPtrToPs2Addr failed - host pointer %p is outside rdram range [%p, %p)",
                  hostPointer, static_cast<const void*>(rdram), static_cast<const void*>(rdram + kMainRamBytes));
    errorLine(line);
    // The string searches also use 0 for "not found", so the guest can't tell this failure from a
    // miss; only the warning shows it.
    return 0;
}

// A guest string seen from the host: NUL-terminated host text that is the
// guest bytes in place when the string ends inside its region, else a copy
// of the bytes up to the region's end.
struct GuestString {
    // Points either into guest memory or into the copy member, never to storage of its own. A
    // copied or moved GuestString could leave text pointing into the old object, so keep these as
    // locals and pass them by reference.
    const char* text = nullptr;
    // Counts the bytes before the NUL, or the whole room when the region ends first.
    std::size_t length = 0;
    bool inPlace = true;
    std::string copy;

    // p must be the non-null host pointer for address, since the scan reads through it at once;
    // callers check it beforehand. With the bytes "abc" in the last three bytes of the scratchpad,
    // at 0x70003FFD, and no NUL, room is 3, so the text becomes a terminated copy of length 3 and
    // inPlace is false.
    GuestString(const std::uint8_t* p, std::uint32_t address) {
        const std::size_t room = guestContiguousBytes(address);
        const void* nul = std::memchr(p, 0, room);
        if (nul != nullptr) {
            text = reinterpret_cast<const char*>(p);
            length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p);
        } else {
            // std::string supplies the NUL that guest memory lacks, which is what lets strcmp,
            // strstr and the like stop without reading beyond the region.
            copy.assign(reinterpret_cast<const char*>(p), room);
            text = copy.c_str();
            length = room;
            inPlace = false;
        }
    }
};

// The guest address of a hit found in the host text of a string at p. A hit
// on the terminator of a string cut at its region's end names no guest byte.
std::uint32_t searchResult(const std::uint8_t* rdram, const std::uint8_t* p, const GuestString& s,
                           const char* hit) {
    if (hit == nullptr) {
        return 0;
    }
    // The offset is taken from s.text and then applied to p, because the hit may lie in the copy,
    // whose own address means nothing to the guest. For a cut string "abc", a hit on 'c' has
    // offset 2 and maps to p + 2, while a hit on the added NUL has offset 3, equal to length, and
    // gives 0.
    const std::size_t offset = static_cast<std::size_t>(hit - s.text);
    if (!s.inPlace && offset >= s.length) {
        return 0;
    }
    return hostPtrToPs2Addr(rdram, p + offset);
}

// The length of the NUL-terminated text at a destination, within its room;
// room when there is no NUL there.
std::size_t destinationLength(const std::uint8_t* p, std::size_t room) {
    const void* nul = std::memchr(p, 0, room);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : room;
}

// Returns true when at least one address is bad, after logging both with their validity, so
// callers can use it directly as their guard. Beyond this check both host pointers are known to be
// non-null.
bool reportBadPair(const char* head, const char* first, const char* second, std::uint32_t a0, bool a0Valid,
                   std::uint32_t a1, bool a1Valid) {
    if (a0Valid && a1Valid) {
        return false;
    }
    errorLine(std::string(head) + " error: Invalid address provided." + " " + first + ": " + hex(a0) +
              " (host ptr valid: " + flag(a0Valid) + ")" + ", " + second + ": " + hex(a1) +
              " (host ptr valid: " + flag(a1Valid) + ")");
    return true;
}

}  // namespace

// ---- heap -------------------------------------------------------------------------------

void malloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Without a runtime there is no guest heap, so the allocation calls answer 0, the guest's null
    // pointer.
    setReturnU32(ctx, runtime != nullptr ? runtime->guestMalloc(arg(ctx, 0), 16) : 0);
}

// A null pointer is a no-op, as in C, and is filtered out here before the heap sees it. v0 is left
// as it was.
void free(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr && arg(ctx, 0) != 0) {
        runtime->guestFree(arg(ctx, 0));
    }
}

void calloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestCalloc(arg(ctx, 0), arg(ctx, 1), 16) : 0);
}

// Takes the old block in a0 and the new size in a1; the heap's result goes to the guest as it
// comes back.
void realloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestRealloc(arg(ctx, 0), arg(ctx, 1), 16) : 0);
}

// The _r forms receive a reentrancy pointer in a0, which is not read, so each real argument sits
// one register later than in the plain call: the size is in a1 here.
void malloc_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestMalloc(arg(ctx, 1), 16) : 0);
}

void free_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr && arg(ctx, 1) != 0) {
        runtime->guestFree(arg(ctx, 1));
    }
}

void calloc_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestCalloc(arg(ctx, 1), arg(ctx, 2), 16) : 0);
}

// Zero is the C library's answer for "no memory was released".
void malloc_trim_r(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// ---- immediate returns ---------------------------------------------------------------------

void ret0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    // ret0, ret1 and reta0 jump back to the caller themselves by loading pc from r31, the return
    // address. The other calls in this file leave pc alone.
    ctx->pc = getRegU32(ctx, 31);
}

void ret1(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 1);
    ctx->pc = getRegU32(ctx, 31);
}

void reta0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, arg(ctx, 0));
    ctx->pc = getRegU32(ctx, 31);
}

// ---- memory blocks -------------------------------------------------------------------------

void memcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t src = arg(ctx, 1);
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memcpy");
    std::uint32_t copied = 0;
    while (copied < size) {
        // Both pointers are looked up again on each pass, because guest addresses that follow one
        // another across a region's end need not be adjacent in host memory.
        std::uint8_t* d = getMemPtr(rdram, dst + copied);
        const std::uint8_t* s = getConstMemPtr(rdram, src + copied);
        if (d == nullptr || s == nullptr) {
            break;
        }
        // The chunk is the smallest of what is left and the room on either side. Copying 0x40
        // bytes to 0x70003FF0 from the middle of RAM moves 0x10 bytes first, as the scratchpad
        // ends there, and then resolves the next address afresh.
        const std::uint32_t chunk =
            std::min({size - copied, guestContiguousBytes(dst + copied), guestContiguousBytes(src + copied)});
        // A chunk of zero would leave copied unchanged and the loop would never end.
        if (chunk == 0) {
            break;
        }
        // memmove: a guest block may overlap itself, which memcpy must not see.
        std::memmove(d, s, chunk);
        copied += chunk;
    }
    // Only the bytes really moved are reported, so a copy that stopped early gives a shorter range
    // and one that never started gives none. The guest still gets its destination back and can't
    // see the difference.
    if (copied != 0) {
        ps2TraceGuestRangeWrite(rdram, dst, copied, "memcpy", ctx);
    }
    returnA0(ctx);
}

void memset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t dst = arg(ctx, 0);
    // As in C, only the low byte of the fill value counts: 0x1234 fills with 0x34.
    const int value = static_cast<int>(arg(ctx, 1) & 0xFFu);
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memset");
    std::uint32_t filled = 0;
    while (filled < size) {
        std::uint8_t* d = getMemPtr(rdram, dst + filled);
        if (d == nullptr) {
            break;
        }
        const std::uint32_t chunk = std::min(size - filled, guestContiguousBytes(dst + filled));
        if (chunk == 0) {
            break;
        }
        // The std:: prefix matters throughout this file: inside ps2_stubs a plain memset would
        // name the guest call, not the host function.
        std::memset(d, value, chunk);
        filled += chunk;
    }
    if (filled != 0) {
        ps2TraceGuestRangeWrite(rdram, dst, filled, "memset", ctx);
    }
    returnA0(ctx);
}

void memmove(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t src = arg(ctx, 1);
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memmove");
    // The whole source is read before the first byte is written, so overlap in either direction
    // can't change bytes that are still to be read, even where the block crosses a region's end.
    // The price is a host buffer as large as the block, up to the 0x2000000 limit.
    std::vector<std::uint8_t> staged;
    staged.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint8_t* s = getConstMemPtr(rdram, src + i);
        // An unreadable source byte ends the staging, and the bytes gathered so far are still
        // written. In the same way, the write loop stops at the first destination byte it can't
        // resolve.
        if (s == nullptr) {
            break;
        }
        staged.push_back(*s);
    }
    std::uint32_t written = 0;
    for (; written < staged.size(); ++written) {
        std::uint8_t* d = getMemPtr(rdram, dst + written);
        if (d == nullptr) {
            break;
        }
        *d = staged[written];
    }
    if (written != 0) {
        ps2TraceGuestRangeWrite(rdram, dst, written, "memmove", ctx);
    }
    returnA0(ctx);
}

void memcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t a = arg(ctx, 0);
    const std::uint32_t b = arg(ctx, 1);
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memcmp");
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint8_t* pa = getConstMemPtr(rdram, a + i);
        const std::uint8_t* pb = getConstMemPtr(rdram, b + i);
        if (pa == nullptr || pb == nullptr) {
            // Running into an unmapped address decides the result: 0 if both sides fail at the
            // same index, 1 if only the second does, -1 if only the first does.
            setReturnS32(ctx, pa == nullptr && pb == nullptr ? 0 : (pb == nullptr ? 1 : -1));
            return;
        }
        if (*pa != *pb) {
            // The bytes are compared as unsigned, so 0x80 against 0x01 gives 127, not a negative
            // number.
            setReturnS32(ctx, static_cast<int>(*pa) - static_cast<int>(*pb));
            return;
        }
    }
    setReturnS32(ctx, 0);
}

void memchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t block = arg(ctx, 0);
    const std::uint8_t value = static_cast<std::uint8_t>(arg(ctx, 1) & 0xFFu);
    const std::uint32_t size = arg(ctx, 2);
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint8_t* p = getConstMemPtr(rdram, block + i);
        if (p == nullptr) {
            break;
        }
        if (*p == value) {
            // The result is built from the caller's own address, so it keeps the form the guest
            // passed in, unlike strchr, whose result goes through hostPtrToPs2Addr.
            setReturnU32(ctx, block + i);
            return;
        }
    }
    setReturnS32(ctx, 0);
}

// ---- strings -------------------------------------------------------------------------------

void strlen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = arg(ctx, 0);
    const std::uint8_t* p = getConstMemPtr(rdram, address);
    if (p == nullptr) {
        errorLine("strlen error: Invalid address provided: " + hex(address));
        setReturnS32(ctx, 0);
        return;
    }
    // Measuring needs no terminated host text, so this uses the plain scan and avoids the copy a
    // GuestString might make. A string without a NUL reports the room up to its region's end.
    setReturnU32(ctx, static_cast<std::uint32_t>(destinationLength(p, guestContiguousBytes(address))));
}

void strcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t src = arg(ctx, 1);
    std::uint8_t* d = getMemPtr(rdram, dst);
    const std::uint8_t* s = getConstMemPtr(rdram, src);
    if (!reportBadPair("strcpy", "Dest", "Src", dst, d != nullptr, src, s != nullptr)) {
        // The source length is fixed before anything is written, so an overlapping destination
        // can't move the end of the string during the copy.
        const GuestString source(s, src);
        // The copy and its NUL stay inside the destination's region.
        const std::size_t n = std::min<std::size_t>(source.length, guestContiguousBytes(dst) - 1);
        // With 8 bytes of room and a 10-byte source, n is 7: seven bytes are copied and the NUL
        // goes to d[7], the last byte of the region.
        std::memmove(d, source.text, n);
        d[n] = 0;
        ps2TraceGuestRangeWrite(rdram, dst, static_cast<std::uint32_t>(n + 1), "strcpy", ctx);
    }
    returnA0(ctx);
}

void strncpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t src = arg(ctx, 1);
    const std::uint32_t count = arg(ctx, 2);
    std::uint8_t* d = getMemPtr(rdram, dst);
    const std::uint8_t* s = getConstMemPtr(rdram, src);
    if (!reportBadPair("strncpy", "Dest", "Src", dst, d != nullptr, src, s != nullptr)) {
        const GuestString source(s, src);
        // The full width of the field, text and padding together. A count of 8 with a 3-byte
        // source copies 3 bytes and zeroes 5; a count of 3 with a 5-byte source copies 3 and adds
        // no NUL, as strncpy does in C.
        const std::size_t total = std::min<std::size_t>(count, guestContiguousBytes(dst));
        const std::size_t n = std::min(source.length, total);
        std::memmove(d, source.text, n);
        std::memset(d + n, 0, total - n);
        if (total != 0) {
            ps2TraceGuestRangeWrite(rdram, dst, static_cast<std::uint32_t>(total), "strncpy", ctx);
        }
    }
    returnA0(ctx);
}

namespace {

// strcat and strncat: appends at most limit bytes of the source and a NUL,
// all inside the destination's region (nothing when its text already fills
// the region).
void appendString(std::uint8_t* rdram, R5900Context* ctx, const char* name, std::uint64_t limit) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t src = arg(ctx, 1);
    std::uint8_t* d = getMemPtr(rdram, dst);
    const std::uint8_t* s = getConstMemPtr(rdram, src);
    if (!reportBadPair(name, "Dest", "Src", dst, d != nullptr, src, s != nullptr)) {
        const std::size_t room = guestContiguousBytes(dst);
        const std::size_t used = destinationLength(d, room);
        // This test also keeps room - used - 1 below from wrapping around when the destination has
        // no NUL.
        if (used < room) {
            const GuestString source(s, src);
            // The 1 reserves space for the NUL. With 16 bytes of room, 10 used and a 9-byte
            // source, strcat appends 5 bytes and puts the NUL at d[15].
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>({source.length, limit, room - used - 1}));
            std::memmove(d + used, source.text, n);
            d[used + n] = 0;
        }
    }
    returnA0(ctx);
}

// strcmp and strncmp: the host comparison over the two strings as the guest
// holds them.
template <typename Compare>
void compareStrings(std::uint8_t* rdram, R5900Context* ctx, const char* name, Compare compare) {
    const std::uint32_t a = arg(ctx, 0);
    const std::uint32_t b = arg(ctx, 1);
    const std::uint8_t* pa = getConstMemPtr(rdram, a);
    const std::uint8_t* pb = getConstMemPtr(rdram, b);
    if (reportBadPair(name, "Str1", "Str2", a, pa != nullptr, b, pb != nullptr)) {
        // A bad first string gives 1, also when both are bad, and a bad second string alone gives
        // -1. A bad address therefore never compares as equal.
        setReturnS32(ctx, pa == nullptr ? 1 : -1);
        return;
    }
    const GuestString first(pa, a);
    const GuestString second(pb, b);
    // The host function's value is passed on as it is, and C fixes only its sign, so nothing
    // should depend on its size.
    setReturnS32(ctx, compare(first.text, second.text));
}

// strchr and strrchr.
void findCharacter(std::uint8_t* rdram, R5900Context* ctx, const char* name,
                   const char* (*search)(const char*, int)) {
    const std::uint32_t address = arg(ctx, 0);
    const std::uint8_t* p = getConstMemPtr(rdram, address);
    if (p == nullptr) {
        errorLine(std::string(name) + " error: Invalid address provided: " + hex(address));
        setReturnS32(ctx, 0);
        return;
    }
    const GuestString text(p, address);
    const int c = static_cast<int>(arg(ctx, 1) & 0xFFu);
    // Searching for character 0 finds the terminator, as in C. The guest gets its address if the
    // NUL is really in guest memory, and 0 if it exists only in the copy.
    setReturnU32(ctx, searchResult(rdram, p, text, search(text.text, c)));
}

// In C++ std::strchr and std::strrchr are overloaded for const and non-const text; these wrappers
// give findCharacter one plain signature to point to.
const char* hostStrchr(const char* s, int c) { return std::strchr(s, c); }
const char* hostStrrchr(const char* s, int c) { return std::strrchr(s, c); }

}  // namespace

void strcat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The largest 64-bit value means no limit, since the source length and the room are always the
    // smaller terms in appendString.
    appendString(rdram, ctx, "strcat", UINT64_MAX);
}

void strncat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    appendString(rdram, ctx, "strncat", arg(ctx, 2));
}

void strcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    compareStrings(rdram, ctx, "strcmp", [](const char* a, const char* b) { return std::strcmp(a, b); });
}

void strncmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The count is captured by value and handed to the host comparison, so a count of 0 makes any
    // two valid strings equal.
    const std::uint32_t count = arg(ctx, 2);
    compareStrings(rdram, ctx, "strncmp",
                   [count](const char* a, const char* b) { return std::strncmp(a, b, count); });
}

void strchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { findCharacter(rdram, ctx, "strchr", &hostStrchr); }

void strrchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    findCharacter(rdram, ctx, "strrchr", &hostStrrchr);
}

void strstr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t haystack = arg(ctx, 0);
    const std::uint32_t needle = arg(ctx, 1);
    const std::uint8_t* ph = getConstMemPtr(rdram, haystack);
    const std::uint8_t* pn = getConstMemPtr(rdram, needle);
    if (reportBadPair("strstr", "Haystack", "Needle", haystack, ph != nullptr, needle, pn != nullptr)) {
        setReturnS32(ctx, 0);
        return;
    }
    const GuestString text(ph, haystack);
    const GuestString sought(pn, needle);
    // An empty needle matches at offset 0, so the result is then the haystack's own start.
    setReturnU32(ctx, searchResult(rdram, ph, text, std::strstr(text.text, sought.text)));
}

// Works on bounded host copies of both strings rather than on GuestString, and logs no bad
// addresses itself.
void strcasecmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string a = readPs2CStringBounded(rdram, runtime, arg(ctx, 0), kStrcasecmpLimit);
    const std::string b = readPs2CStringBounded(rdram, runtime, arg(ctx, 1), kStrcasecmpLimit);
    const std::size_t shorter = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shorter; ++i) {
        // The cast to unsigned char is required: std::tolower is undefined for negative values
        // other than EOF, which bytes from 0x80 up would become where char is signed.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            setReturnS32(ctx, ca - cb);
            return;
        }
    }
    // When the shorter string is a prefix of the longer, the lengths decide: "abc" against "ABCD"
    // gives 3 - 4 = -1, and equal lengths give 0.
    setReturnS32(ctx, static_cast<std::int32_t>(a.size()) - static_cast<std::int32_t>(b.size()));
}

// ---- other -----------------------------------------------------------------------------------

void abs(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t value = static_cast<std::int32_t>(arg(ctx, 0));
    // The smallest value has no positive counterpart in 32 bits and negating it is undefined in
    // C++, so it is answered with 0x7FFFFFFF.
    if (value == INT32_MIN) {
        setReturnS32(ctx, INT32_MAX);
        return;
    }
    setReturnS32(ctx, value < 0 ? -value : value);
}

// The mask keeps results within 0 to 32767 whatever the host's RAND_MAX. The sequence for a given
// seed comes from the host library, and any other host code that calls std::rand advances it too.
void rand(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, std::rand() & 0x7FFF); }

void srand(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::srand(arg(ctx, 0));
    setReturnS32(ctx, 0);
}

// Converts one byte to one wide character, with no multibyte sequences: the count only has to be
// positive, and the result is never more than 1. The reentrancy pointer in a0 is not read.
void mbtowc_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t destination = arg(ctx, 1);
    const std::uint32_t source = arg(ctx, 2);
    const std::int32_t count = static_cast<std::int32_t>(arg(ctx, 3));
    if (count <= 0 || source == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const std::uint8_t* s = getConstMemPtr(rdram, source);
    if (s == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // The byte is taken before the store below, so the result stays right even if the destination
    // overlaps the source.
    const std::uint8_t byte = *s;
    // The store is optional: with a null destination, or one with fewer than four contiguous
    // bytes, it is skipped and the return value is still computed.
    if (destination != 0 && guestContiguousBytes(destination) >= 4) {
        if (std::uint8_t* d = getMemPtr(rdram, destination)) {
            const std::uint32_t wide = byte;
            std::memcpy(d, &wide, 4);
        }
    }
    // A NUL byte is stored like any other but reports length 0, which tells the guest that the
    // string has ended.
    setReturnS32(ctx, byte != 0 ? 1 : 0);
}

}  // namespace ps2_stubs
