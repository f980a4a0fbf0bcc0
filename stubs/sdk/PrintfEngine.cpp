// The guest printf engine's argument cursors and front ends (the directive
// loop itself is the template in ps2_printf.h); guest bytes come through the
// bounded readers of guest_memory_readers.h.
#include "ps2_printf.h"

#include <algorithm>
#include <exception>

#include "ps2_memory.h"
#include "ps2_runtime.h"

// ---- argument cursors ---------------------------------------------------------------

Ps2VarArgCursor::Ps2VarArgCursor(std::uint8_t* rdram_, const R5900Context* ctx_, PS2Runtime* runtime_,
                                 std::int32_t firstSlot_)
    : rdram(rdram_),
      ctx(ctx_),
      runtime(runtime_),
      firstSlot(firstSlot_ < 0 ? 0 : firstSlot_),
      stackArgsBase(getRegU32(ctx_, 29) + 16u),
      nextSlot(static_cast<std::uint32_t>(firstSlot)) {}

// Slots 0 to 7 are the registers a0 to t3; from slot 8 on, words come from the stack area that
// starts 16 bytes above sp, so slot 9 is at sp + 20. A stack word that cannot be read counts as 0.
std::uint32_t Ps2VarArgCursor::readWordAtSlot(std::uint32_t slot) const {
    if (slot < 8) {
        return getRegU32(ctx, static_cast<int>(slot) + 4);
    }
    std::uint32_t word = 0;
    if (!tryReadWordFromGuest(rdram, runtime, stackArgsBase + 4u * (slot - 8u), word)) {
        return 0;
    }
    return word;
}

std::uint32_t Ps2VarArgCursor::nextU32() { return readWordAtSlot(nextSlot++); }

std::uint64_t Ps2VarArgCursor::nextU64() {
    // A 64-bit argument begins at an even slot: with slot 5 next, slot 5 is skipped and 6 and 7
    // are used. A pair therefore never straddles the registers and the stack.
    if ((nextSlot & 1u) != 0) {
        ++nextSlot;
    }
    const std::uint64_t low = readWordAtSlot(nextSlot);
    const std::uint64_t high = readWordAtSlot(nextSlot + 1);
    nextSlot += 2;
    return high << 32 | low;
}

Ps2VaListCursor::Ps2VaListCursor(std::uint8_t* rdram_, PS2Runtime* runtime_, std::uint32_t vaListAddress)
    : rdram(rdram_), runtime(runtime_), nextAddress(vaListAddress) {}

std::uint32_t Ps2VaListCursor::nextU32() {
    std::uint32_t word = 0;
    if (!tryReadWordFromGuest(rdram, runtime, nextAddress, word)) {
        word = 0;
    }
    // The address moves on even after a failed read, so the later arguments stay in step with the
    // format.
    nextAddress += 4;
    return word;
}

std::uint64_t Ps2VaListCursor::nextU64() {
    // Rounds up to 8 bytes, so 0x1004 becomes 0x1008. The halves are read in separate statements
    // because each call moves the cursor and the low one must come first.
    nextAddress = (nextAddress + 7u) & ~7u;
    const std::uint64_t low = nextU32();
    const std::uint64_t high = nextU32();
    return high << 32 | low;
}

// ---- fallbacks and front ends ---------------------------------------------------------

namespace ps2_printf_detail {

void appendFallbackUnsigned(std::string& out, std::uint64_t value, char conversion) {
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'u' ? 10 : 16);
    const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, with 22 digits. They are produced lowest first
    // and then appended in reverse; the do loop makes 0 come out as one digit.
    char buf[24];
    std::size_t n = 0;
    do {
        buf[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    while (n != 0) {
        out.push_back(buf[--n]);
    }
}

void appendFallbackSigned(std::string& out, std::int64_t value) {
    if (value < 0) {
        out.push_back('-');
        // Negating as unsigned also covers the smallest value, whose magnitude of
        // 9223372036854775808 does not fit in int64_t.
        appendFallbackUnsigned(out, 0 - static_cast<std::uint64_t>(value), 'u');
    } else {
        appendFallbackUnsigned(out, static_cast<std::uint64_t>(value), 'u');
    }
}

void appendFallbackDouble(std::string& out, double value) {
    // The largest double needs 309 digits, a point, six decimals and a sign, 317 characters in
    // all. A negative result from snprintf appends nothing.
    char buf[400];
    const int n = std::snprintf(buf, sizeof(buf), "%f", value);
    if (n > 0) {
        out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buf) - 1));
    }
}

}  // namespace ps2_printf_detail

std::string formatPs2StringWithArgs(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime,
                                    const char* format, std::int32_t firstSlot) {
    // firstSlot skips the fixed arguments; scePrintf passes 1 because slot 0 holds its format.
    // Both lambdas share this one cursor, so 32-bit and 64-bit reads advance together.
    Ps2VarArgCursor cursor(rdram, ctx, runtime, firstSlot);
    return formatPs2StringCore(
        rdram, format, [&] { return cursor.nextU32(); }, [&] { return cursor.nextU64(); },
        [&](std::uint32_t address) { return readPs2CStringBounded(rdram, runtime, address, kPs2PrintfStringLimit); });
}

std::string formatPs2StringWithVaList(std::uint8_t* rdram, PS2Runtime* runtime, const char* format,
                                      std::uint32_t vaListAddress) {
    // Same core and string limit as above, but the arguments come from guest memory at
    // vaListAddress and no register is consulted.
    Ps2VaListCursor cursor(rdram, runtime, vaListAddress);
    return formatPs2StringCore(
        rdram, format, [&] { return cursor.nextU32(); }, [&] { return cursor.nextU64(); },
        [&](std::uint32_t address) { return readPs2CStringBounded(rdram, runtime, address, kPs2PrintfStringLimit); });
}
