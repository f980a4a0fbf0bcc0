// The bounded guest-memory readers every host handler uses for guest strings
// and words. Guest bytes come through the direct host pointers of main RAM and
// the scratchpad first and, with a runtime at hand, through PS2Memory for
// anything else; a read that fails ends a string or reads as 0, and is never
// reported.
#include "guest_memory_readers.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "guest_pointers.h"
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

