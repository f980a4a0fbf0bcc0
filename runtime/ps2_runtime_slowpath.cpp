// The TLB instructions over the memory's 48-entry TLB, and the slow-path
// loads and stores translated code takes for every address outside plain RAM.
// A memory fault becomes a COP0 address error (4 on loads, 5 on stores); the
// load yields 0 and translated code goes on with its next instruction.
#include <algorithm>
#include <exception>

#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace {

// Six bits reach 63 while the TLB has 48 entries, so a masked index can still name no entry; the
// handlers raise an exception when the memory reports failure.
constexpr std::uint32_t kIndexEntryMask = 0x3F;
constexpr std::uint32_t kIndexProbeFailed = 0x8000'0000;
constexpr std::uint32_t kEntryHiVpnMask = 0xFFFF'F000;
// Bits 13 to 24, the only part of PageMask passed to or taken from the TLB.
constexpr std::uint32_t kPageMaskBits = 0x1FF'E000;
constexpr std::uint32_t kEntryLoValid = 0x2;

// The frame number is the 20 bits from bit 6 up. An EntryLo0 of 0x4002 gives frame 0x100, and its
// bit 1 marks the entry valid.
std::uint32_t entryLoFrame(const R5900Context* ctx) { return (ctx->cop0EntryLo0 >> 6) & 0xF'FFFF; }

}  // namespace

void PS2Runtime::handleTLBR(std::uint8_t*, R5900Context* ctx) {
    std::uint32_t vpn = 0, pfn = 0, mask = 0;
    bool valid = false;
    if (!m_memory.tlbRead(ctx->cop0Index & kIndexEntryMask, vpn, pfn, mask, valid)) {
        SignalException(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    // Only the fields the entry supplies are replaced: the low 12 bits of EntryHi stay, and in
    // EntryLo0 all but the frame (bits 6 to 25) and the valid bit.
    ctx->cop0EntryHi = (ctx->cop0EntryHi & 0xFFF) | (vpn & kEntryHiVpnMask);
    ctx->cop0EntryLo0 = (ctx->cop0EntryLo0 & 0xFC00'003Du) | ((pfn & 0xF'FFFF) << 6) | (valid ? kEntryLoValid : 0);
    ctx->cop0PageMask = mask & kPageMaskBits;
}

void PS2Runtime::handleTLBWI(std::uint8_t*, R5900Context* ctx) {
    if (!m_memory.tlbWrite(ctx->cop0Index & kIndexEntryMask, ctx->cop0EntryHi & kEntryHiVpnMask, entryLoFrame(ctx),
                           ctx->cop0PageMask & kPageMaskBits, (ctx->cop0EntryLo0 & kEntryLoValid) != 0)) {
        SignalException(ctx, EXCEPTION_RESERVED_INSTRUCTION);
    }
}

// Writes the entry chosen by Random, then leaves the slot used in Index and moves Random on for
// the next call. When the write fails, both registers stay as they were.
void PS2Runtime::handleTLBWR(std::uint8_t*, R5900Context* ctx) {
    const std::uint32_t n = m_memory.tlbEntryCount();
    if (n == 0) {
        SignalException(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    // Capping Wired at n - 1 leaves at least one slot replaceable. Slots below it are never
    // chosen: with 48 entries, Wired 8 and Random 3, the slot is 8.
    const std::uint32_t wired = std::min(ctx->cop0Wired, n - 1);
    const std::uint32_t slot = std::max(ctx->cop0Random % n, wired);
    if (!m_memory.tlbWrite(slot, ctx->cop0EntryHi & kEntryHiVpnMask, entryLoFrame(ctx),
                           ctx->cop0PageMask & kPageMaskBits, (ctx->cop0EntryLo0 & kEntryLoValid) != 0)) {
        SignalException(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    ctx->cop0Index = (ctx->cop0Index & ~kIndexEntryMask) | slot;
    // Random counts down to the wired limit and then wraps to the last entry: after slot 20 comes
    // 19, and after slot 8 with Wired 8 comes 47.
    ctx->cop0Random = slot > wired ? slot - 1 : n - 1;
}

void PS2Runtime::handleTLBP(std::uint8_t*, R5900Context* ctx) {
    const std::int32_t found = m_memory.tlbProbe(ctx->cop0EntryHi & kEntryHiVpnMask);
    if (found >= 0) {
        // A hit clears bit 31 along with the old slot, so a failure left by an earlier probe does
        // not linger. A miss only sets bit 31 and keeps the old slot number.
        ctx->cop0Index = (ctx->cop0Index & 0x7FFF'FFC0u) | (static_cast<std::uint32_t>(found) & kIndexEntryMask);
    } else {
        ctx->cop0Index |= kIndexProbeFailed;
    }
}

namespace {

// One slow load: the memory's typed read, or 0 after an address error.
template <typename T, typename Read>
T slowLoad(PS2Runtime& runtime, R5900Context* ctx, Read read) {
    try {
        // Only exceptions derived from std::exception become an address error; others pass through
        // to the caller.
        return read();
    } catch (const std::exception&) {
        runtime.SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return T{};
    }
}

// One slow store: the watch sees it first (outside the catch), then the
// memory's typed write, an address error when that fails.
template <typename Write>
void slowStore(PS2Runtime& runtime, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address,
               std::uint32_t bytes, std::uint64_t low, std::uint64_t high, const char* tag, Write write) {
    // The watch is told before the write is tried, so it also sees stores that then fail. Values
    // of up to 64 bits come in low with high at 0; only the 128-bit store fills both.
    ps2TraceGuestWrite(rdram, address, bytes, low, high, tag, ctx);
    try {
        write();
    } catch (const std::exception&) {
        runtime.SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

// Goes through memory because the lane is an ordinary argument, while the extract intrinsic needs
// a constant. Lane 0 is the low half; only 0 and 1 are valid.
std::uint64_t lane64(__m128i v, int lane) {
    std::uint64_t parts[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), v);
    return parts[lane];
}

}  // namespace

// The narrow loads return unsigned values, so a signed load has to extend the sign in the caller.
// The RAM pointer is not used: the read goes through m_memory.
std::uint8_t PS2Runtime::Load8(std::uint8_t*, R5900Context* ctx, std::uint32_t address) {
    return slowLoad<std::uint8_t>(*this, ctx, [&] { return m_memory.read8(address); });
}
std::uint16_t PS2Runtime::Load16(std::uint8_t*, R5900Context* ctx, std::uint32_t address) {
    return slowLoad<std::uint16_t>(*this, ctx, [&] { return m_memory.read16(address); });
}
std::uint32_t PS2Runtime::Load32(std::uint8_t*, R5900Context* ctx, std::uint32_t address) {
    return slowLoad<std::uint32_t>(*this, ctx, [&] { return m_memory.read32(address); });
}
std::uint64_t PS2Runtime::Load64(std::uint8_t*, R5900Context* ctx, std::uint32_t address) {
    return slowLoad<std::uint64_t>(*this, ctx, [&] { return m_memory.read64(address); });
}
// Follows the same rule as slowLoad, with all 128 bits zero after a fault.
__m128i PS2Runtime::Load128(std::uint8_t*, R5900Context* ctx, std::uint32_t address) {
    try {
        return m_memory.read128(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return _mm_setzero_si128();
    }
}

void PS2Runtime::Store8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint8_t value) {
    slowStore(*this, rdram, ctx, address, 1, value, 0, "WRITE8", [&] { m_memory.write8(address, value); });
}
void PS2Runtime::Store16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint16_t value) {
    slowStore(*this, rdram, ctx, address, 2, value, 0, "WRITE16", [&] { m_memory.write16(address, value); });
}
void PS2Runtime::Store32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint32_t value) {
    slowStore(*this, rdram, ctx, address, 4, value, 0, "WRITE32", [&] { m_memory.write32(address, value); });
}
void PS2Runtime::Store64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint64_t value) {
    slowStore(*this, rdram, ctx, address, 8, value, 0, "WRITE64", [&] { m_memory.write64(address, value); });
}
void PS2Runtime::Store128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, __m128i value) {
    // The low eight bytes go to the watch first and the high eight second, while the memory
    // receives the value whole in a single write.
    slowStore(*this, rdram, ctx, address, 16, lane64(value, 0), lane64(value, 1), "WRITE128",
              [&] { m_memory.write128(address, value); });
}
