// The guest printf engine through the C-library calls that store its text in
// guest memory (snprintf, sprintf, vsprintf) and on its own: a format string
// and argument words in the call's registers, on its stack and in a guest
// va_list, strings in guest RAM, and snprintf's buffer size.
//
// Input: u8 mode (bits 0-1 the entry: snprintf, sprintf, vsprintf, the engine
// alone; bit 2 the format ends at the end of main RAM without its zero byte;
// bit 3 the destination is the scratchpad; bits 4-7 the engine's first
// argument slot), u16 size (14 bits), eight u32 register words (a0..t3; the
// entry's own arguments replace the first ones), 32 u32 argument words (at
// sp + 16 and in the va_list), a u16 length and that many bytes of strings at
// kStrings, and the format's bytes to the end.
//
// Each call is checked against the engine's text for the same arguments: the
// result is its length (snprintf) or the stored length (the sprintf forms,
// cut at 255), the buffer holds the text's first bytes and a zero byte, and
// no byte before the buffer or after that zero byte changes. The engine's
// text is at most the format's length plus 4,608 bytes per directive (a field
// of the width limit, or a guest string of the string limit, and the digits
// of the largest double). A break of any of these aborts the run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "guest_memory_readers.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "../../stubs/sdk/ps2_libc.h"
#include "../../stubs/sdk/ps2_printf.h"

using vantorra::fuzz::check;

namespace {

constexpr std::uint32_t kFormat = 0x0010'0000;
constexpr std::uint32_t kStrings = 0x0010'1000;
constexpr std::uint32_t kStringRoom = 0x1000;
constexpr std::uint32_t kVaList = 0x0010'2004;  // a multiple of 4, not of 8
constexpr std::uint32_t kStack = 0x0010'3000;
constexpr std::uint32_t kDest = 0x0010'8000;
constexpr std::uint32_t kScratchpad = 0x7000'0000;
constexpr std::uint32_t kRamBytes = 0x0200'0000;
constexpr std::size_t kArgumentWords = 32;
constexpr std::size_t kFormatLimit = 1024;  // what the C-library calls read of a format
constexpr std::size_t kFormatRoom = kFormatLimit + 64;
constexpr std::size_t kSprintfLimit = 255;
constexpr std::uint32_t kSizeMask = 0x3FFF;
constexpr std::uint32_t kGuardBefore = 64;
constexpr std::uint32_t kGuardAfter = 256;
constexpr std::uint8_t kCanary = 0xA5;
// The most one directive can make: a field of the width limit, or digits to
// the precision limit after a double's integer part (a sign and at most 309
// digits), or a guest string cut at the string limit.
constexpr std::size_t kDirectiveBound = kPs2PrintfFieldLimit + kPs2PrintfStringLimit;

enum Entry : std::uint8_t { kSnprintf, kSprintf, kVsprintf, kEngine };

PS2Runtime& runtime() {
    static PS2Runtime* instance = [] {
        auto* r = new PS2Runtime;  // lives for the whole process
        if (!r->initialize("fuzz", true)) {
            std::abort();
        }
        return r;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PS2Runtime& rt = runtime();
    std::uint8_t* rdram = rt.memory().getRDRAM();
    std::uint8_t* scratchpad = rt.memory().getScratchpad();
    vantorra::fuzz::Input in(data, size);

    const auto mode = in.take<std::uint8_t>();
    const auto entry = static_cast<Entry>(mode & 3u);
    bool formatAtEnd = (mode & 4u) != 0;
    const bool toScratchpad = (mode & 8u) != 0;
    const std::int32_t firstSlot = mode >> 4;
    const std::uint32_t bufferSize = in.take<std::uint16_t>() & kSizeMask;

    std::array<std::uint32_t, 8> registers{};
    for (std::uint32_t& word : registers) {
        word = in.take<std::uint32_t>();
    }
    std::array<std::uint32_t, kArgumentWords> words{};
    for (std::uint32_t& word : words) {
        word = in.take<std::uint32_t>();
    }
    std::memcpy(rdram + kStack + 16, words.data(), sizeof words);
    std::memcpy(rdram + kVaList, words.data(), sizeof words);
    const std::size_t stringBytes = std::min<std::size_t>({in.take<std::uint16_t>(), kStringRoom, in.size()});
    std::memcpy(rdram + kStrings, in.data(), stringBytes);
    in = vantorra::fuzz::Input(in.data() + stringBytes, in.size() - stringBytes);

    // The format: kFormat with its zero byte, or the last bytes of RAM.
    const std::size_t formatBytes = std::min(in.size(), kFormatRoom);
    formatAtEnd = formatAtEnd && formatBytes != 0;
    const std::uint32_t formatAddress = formatAtEnd ? kRamBytes - static_cast<std::uint32_t>(formatBytes) : kFormat;
    if (formatBytes != 0) {
        std::memcpy(rdram + (formatAddress & (kRamBytes - 1)), in.data(), formatBytes);
    }
    if (!formatAtEnd) {
        rdram[kFormat + formatBytes] = 0;
    }

    // The destination with guards: kDest in RAM, or the scratchpad's start
    // (the guard before it is then the scratchpad's own last bytes' mirror,
    // so only the bytes after are checked).
    std::uint8_t* dest = toScratchpad ? scratchpad : rdram + kDest;
    const std::uint32_t destAddress = toScratchpad ? kScratchpad : kDest;
    const std::uint32_t destRoom = toScratchpad ? PS2Memory::kScratchpadSize : 0x1'0000 + kGuardAfter;
    const std::uint32_t window = std::min(destRoom, bufferSize + kGuardAfter);
    const std::uint32_t before = toScratchpad ? 0 : kGuardBefore;
    std::memset(dest - before, kCanary, before + window);

    R5900Context ctx;
    for (int i = 0; i < 8; ++i) {
        ps2_syscalls::setRegU32(&ctx, 4 + i, registers[i]);
    }
    ps2_syscalls::setRegU32(&ctx, 29, kStack);
    std::int32_t slot = 0;
    switch (entry) {
        case kSnprintf:
            ps2_syscalls::setRegU32(&ctx, 4, destAddress);
            ps2_syscalls::setRegU32(&ctx, 5, bufferSize);
            ps2_syscalls::setRegU32(&ctx, 6, formatAddress);
            slot = 3;
            break;
        case kSprintf:
        case kVsprintf:
            ps2_syscalls::setRegU32(&ctx, 4, destAddress);
            ps2_syscalls::setRegU32(&ctx, 5, formatAddress);
            if (entry == kVsprintf) {
                ps2_syscalls::setRegU32(&ctx, 6, kVaList);
            }
            slot = 2;
            break;
        case kEngine:
            slot = firstSlot;
            break;
    }

    const std::string format = readPs2CStringBounded(rdram, &rt, formatAddress, kFormatLimit);
    const std::string text = entry == kVsprintf ? formatPs2StringWithVaList(rdram, &rt, format.c_str(), kVaList)
                                                : formatPs2StringWithArgs(rdram, &ctx, &rt, format.c_str(), slot);
    const std::size_t directives = static_cast<std::size_t>(std::count(format.begin(), format.end(), '%'));
    check(text.size() <= format.size() + directives * kDirectiveBound);

    if (entry != kEngine) {
        // How many bytes of the text the call may store, and its answer.
        std::size_t stored = 0;
        std::int32_t expected = 0;
        if (entry == kSnprintf) {
            stored = bufferSize == 0 ? 0 : std::min<std::size_t>(bufferSize - 1u, text.size());
            expected = static_cast<std::int32_t>(text.size());
        } else {
            stored = std::min(text.size(), kSprintfLimit);
            expected = static_cast<std::int32_t>(stored);
        }
        const bool writes = entry != kSnprintf || bufferSize != 0;
        switch (entry) {
            case kSnprintf:
                ps2_stubs::snprintf(rdram, &ctx, &rt);
                break;
            case kSprintf:
                ps2_stubs::sprintf(rdram, &ctx, &rt);
                break;
            default:
                ps2_stubs::vsprintf(rdram, &ctx, &rt);
                break;
        }
        check(static_cast<std::int32_t>(getRegU32(&ctx, 2)) == expected);
        const std::size_t written = writes ? stored + 1 : 0;
        check(std::memcmp(dest, text.data(), stored) == 0);
        if (writes) {
            check(dest[stored] == 0);
        }
        const auto untouched = [](const std::uint8_t* p, std::size_t n) {
            return std::all_of(p, p + n, [](std::uint8_t b) { return b == kCanary; });
        };
        check(untouched(dest - before, before));
        check(untouched(dest + written, window - written));
    }

    std::memset(dest - before, 0, before + window);
    std::memset(rdram + kStrings, 0, stringBytes);
    std::memset(rdram + (formatAddress & (kRamBytes - 1)), 0, formatBytes + (formatAtEnd ? 0 : 1));
    std::memset(rdram + kStack + 16, 0, sizeof words);
    std::memset(rdram + kVaList, 0, sizeof words);
    return 0;
}
