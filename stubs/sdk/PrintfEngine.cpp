// The guest printf engine's readers, argument cursors and front ends (the
// directive loop itself is the template in ps2_printf.h). Guest bytes come
// through the direct host pointers of main RAM and the scratchpad first and,
// with a runtime at hand, through PS2Memory for anything else; a read that
// fails ends a string or reads as 0, and is never reported.
#include "ps2_printf.h"

#include <algorithm>
#include <exception>

#include "ps2_memory.h"
#include "ps2_runtime.h"

namespace {

constexpr std::uint32_t kMainRamBytes = 0x200'0000;
constexpr std::uint32_t kScratchpadBytes = 0x4000;

}  // namespace

std::uint32_t guestContiguousBytes(std::uint32_t address) {
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    if (!ps2ResolveGuestPointer(address, offset, inScratchpad)) {
        return 0;
    }
    const std::uint32_t size = inScratchpad ? kScratchpadBytes : kMainRamBytes;
    return offset < size ? size - offset : 0;
}

bool tryReadByteFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint8_t& byte) {
    if (const std::uint8_t* p = getConstMemPtr(rdram, address)) {
        byte = *p;
        return true;
    }
    if (runtime == nullptr) {
        return false;
    }
    try {
        byte = runtime->memory().read8(address);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool tryReadWordFromRdram(std::uint8_t* rdram, std::uint32_t address, std::uint32_t& word) {
    const std::uint8_t* p = getConstMemPtr(rdram, address);
    if (p == nullptr) {
        return false;
    }
    std::uint8_t bytes[4];
    if (guestContiguousBytes(address) >= 4) {
        std::memcpy(bytes, p, 4);
    } else {
        // The word crosses the end of its region: each byte where its own
        // address lands.
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint8_t* b = getConstMemPtr(rdram, address + i);
            if (b == nullptr) {
                return false;
            }
            bytes[i] = *b;
        }
    }
    word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
}

bool tryReadWordFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t& word) {
    if (tryReadWordFromRdram(rdram, address, word)) {
        return true;
    }
    if (runtime == nullptr) {
        return false;
    }
    try {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(runtime->memory().read8(address + i)) << (8 * i);
        }
        word = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address,
                                  std::uint64_t maxBytes) {
    std::string text;
    if (address == 0 || maxBytes == 0) {
        return text;
    }
    text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, 128)));
    std::uint64_t at = address;
    while (text.size() < maxBytes && at <= 0xFFFF'FFFFu) {
        const std::uint32_t guest = static_cast<std::uint32_t>(at);
        if (const std::uint8_t* p = getConstMemPtr(rdram, guest)) {
            // A whole run inside one region at once: up to its end, the
            // limit or the NUL, whichever comes first.
            const std::uint64_t room = std::min<std::uint64_t>(
                {guestContiguousBytes(guest), maxBytes - text.size(), 0x1'0000'0000ull - at});
            const std::size_t run = static_cast<std::size_t>(room);
            if (run == 0) {
                break;
            }
            const void* nul = std::memchr(p, 0, run);
            const std::size_t taken =
                nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : run;
            text.append(reinterpret_cast<const char*>(p), taken);
            if (nul != nullptr) {
                break;
            }
            at += taken;
            continue;
        }
        std::uint8_t byte = 0;
        if (!tryReadByteFromGuest(rdram, runtime, guest, byte) || byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
        ++at;
    }
    return text;
}

// ---- argument cursors ---------------------------------------------------------------

Ps2VarArgCursor::Ps2VarArgCursor(std::uint8_t* rdram_, const R5900Context* ctx_, PS2Runtime* runtime_,
                                 std::int32_t firstSlot_)
    : rdram(rdram_),
      ctx(ctx_),
      runtime(runtime_),
      firstSlot(firstSlot_ < 0 ? 0 : firstSlot_),
      stackArgsBase(getRegU32(ctx_, 29) + 16u),
      nextSlot(static_cast<std::uint32_t>(firstSlot)) {}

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
    nextAddress += 4;
    return word;
}

std::uint64_t Ps2VaListCursor::nextU64() {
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
        appendFallbackUnsigned(out, 0 - static_cast<std::uint64_t>(value), 'u');
    } else {
        appendFallbackUnsigned(out, static_cast<std::uint64_t>(value), 'u');
    }
}

void appendFallbackDouble(std::string& out, double value) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof(buf), "%f", value);
    if (n > 0) {
        out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buf) - 1));
    }
}

}  // namespace ps2_printf_detail

std::string formatPs2StringWithArgs(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime,
                                    const char* format, std::int32_t firstSlot) {
    Ps2VarArgCursor cursor(rdram, ctx, runtime, firstSlot);
    return formatPs2StringCore(
        rdram, format, [&] { return cursor.nextU32(); }, [&] { return cursor.nextU64(); },
        [&](std::uint32_t address) { return readPs2CStringBounded(rdram, runtime, address, kPs2PrintfStringLimit); });
}

std::string formatPs2StringWithVaList(std::uint8_t* rdram, PS2Runtime* runtime, const char* format,
                                      std::uint32_t vaListAddress) {
    Ps2VaListCursor cursor(rdram, runtime, vaListAddress);
    return formatPs2StringCore(
        rdram, format, [&] { return cursor.nextU32(); }, [&] { return cursor.nextU64(); },
        [&](std::uint32_t address) { return readPs2CStringBounded(rdram, runtime, address, kPs2PrintfStringLimit); });
}
