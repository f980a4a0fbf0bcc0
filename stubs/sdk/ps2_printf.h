// The guest printf engine: the one formatter of guest text. The printf family
// of the C-library replacements, scePrintf and the font library hand it a
// format (already copied from guest memory) and a source of guest arguments:
// the call's argument slots (a0..a3, t0..t3, then the words from sp+16) or a
// guest va_list. Each directive is rebuilt as a host conversion directive
// and formatted by the host snprintf; the differences from C are that length
// modifiers narrow nothing, n stores nothing and guest strings stop at 512
// bytes.
//
// The engine keeps no state and takes no lock; the caller holds the guest
// execution lock while it reads guest memory and the call's registers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "guest_memory_readers.h"
#include "guest_pointers.h"
#include "r5900_context.h"

class PS2Runtime;


// Guest strings handed to %s are cut here.
constexpr std::uint64_t kPs2PrintfStringLimit = 512;
// Widths and precisions above this are clamped, so no guest format makes the
// host build a field of unbounded size.
constexpr std::int32_t kPs2PrintfFieldLimit = 4096;

// The argument slots of a guest call, from slot firstSlot on. Slots 0..7 are
// a0..a3 and t0..t3, slot n >= 8 the word at sp + 16 + 4 * (n - 8). A 64-bit
// value takes an even-aligned pair of slots, low word first.
struct Ps2VarArgCursor {
    std::uint8_t* rdram;
    const R5900Context* ctx;
    PS2Runtime* runtime;
    std::int32_t firstSlot;
    std::uint32_t stackArgsBase;
    std::uint32_t nextSlot;

    Ps2VarArgCursor(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime, std::int32_t firstSlot);

    std::uint32_t readWordAtSlot(std::uint32_t slot) const;
    std::uint32_t nextU32();
    std::uint64_t nextU64();
};

// A guest va_list: the guest address of the next argument word. 64-bit
// values start at the next multiple of 8.
struct Ps2VaListCursor {
    std::uint8_t* rdram;
    PS2Runtime* runtime;
    std::uint32_t nextAddress;

    Ps2VaListCursor(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t vaListAddress);

    std::uint32_t nextU32();
    std::uint64_t nextU64();
};

namespace ps2_printf_detail {

enum class LengthModifier : std::uint8_t { None, hh, h, l, ll, j, z, t, L };

// A conversion directive for the host: "%", flags, width, precision,
// length text, conversion. The longest possible one is 19 characters.
struct HostDirective {
    char text[48];
    std::size_t size = 0;
    void push(char c) { text[size++] = c; }
    void pushNumber(std::uint32_t value) {
        char digits[12];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n != 0) {
            push(digits[--n]);
        }
    }
    const char* c_str() {
        text[size] = '\0';
        return text;
    }
};

constexpr bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at p, saturating at the field limit so long digit runs
// neither overflow nor ask for huge fields.
inline std::int32_t readDecimal(const char*& p) {
    std::int32_t value = 0;
    while (isDigit(*p)) {
        if (value < kPs2PrintfFieldLimit) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    return value < kPs2PrintfFieldLimit ? value : kPs2PrintfFieldLimit;
}

inline std::int32_t clampField(std::int32_t value) {
    if (value > kPs2PrintfFieldLimit) {
        return kPs2PrintfFieldLimit;
    }
    if (value < -kPs2PrintfFieldLimit) {
        return -kPs2PrintfFieldLimit;
    }
    return value;
}

// The plain renderings used when the host formatter fails.
void appendFallbackUnsigned(std::string& out, std::uint64_t value, char conversion);
void appendFallbackSigned(std::string& out, std::int64_t value);
void appendFallbackDouble(std::string& out, double value);

// Formats one value with the host snprintf and appends the bytes it made
// (NUL bytes of %c included). False when the host formatter failed.
template <typename T>
bool appendHostFormatted(std::string& out, const char* hostFormat, T value) {
    char local[256];
    const int measured = std::snprintf(local, sizeof(local), hostFormat, value);
    if (measured < 0) {
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(measured);
    if (size < sizeof(local)) {
        out.append(local, size);
        return true;
    }
    const std::size_t at = out.size();
    out.resize(at + size + 1);
    std::snprintf(out.data() + at, size + 1, hostFormat, value);
    out.resize(at + size);
    return true;
}

}  // namespace ps2_printf_detail

// Formats a host copy of a guest format. next32() and next64() fetch the
// next guest argument, readString(address) gives the guest string at an
// address (already cut to the engine's limit). A null format gives "".
template <typename Next32, typename Next64, typename ReadString>
std::string formatPs2StringCore(std::uint8_t* rdram, const char* format, Next32&& next32, Next64&& next64,
                                ReadString&& readString) {
    using namespace ps2_printf_detail;
    (void)rdram;
    std::string out;
    if (format == nullptr) {
        return out;
    }
    out.reserve(std::strlen(format) + 32);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            out.append(run, static_cast<std::size_t>(p - run));
            continue;
        }
        const char* directive = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }

        HostDirective hostFormat;
        hostFormat.push('%');
        // Flags in the order written; a repeated flag says nothing new to the
        // host formatter, so each is kept once and the text stays bounded.
        char flags[5];
        std::size_t flagCount = 0;
        bool hasMinus = false;
        while (isFlag(*p)) {
            hasMinus = hasMinus || *p == '-';
            if (std::memchr(flags, *p, flagCount) == nullptr) {
                flags[flagCount++] = *p;
            }
            ++p;
        }
        bool widthGiven = false;
        std::int32_t width = -1;
        if (*p == '*') {
            widthGiven = true;
            width = clampField(static_cast<std::int32_t>(next32()));
            ++p;
        } else if (isDigit(*p)) {
            widthGiven = true;
            width = readDecimal(p);
        }
        bool precisionGiven = false;
        std::int32_t precision = -1;
        if (*p == '.') {
            ++p;
            precisionGiven = true;
            if (*p == '*') {
                precision = static_cast<std::int32_t>(next32());
                ++p;
                if (precision < 0) {
                    precisionGiven = false;
                    precision = -1;
                } else {
                    precision = clampField(precision);
                }
            } else {
                precision = readDecimal(p);
            }
        }
        LengthModifier length = LengthModifier::None;
        if (p[0] == 'h' && p[1] == 'h') {
            length = LengthModifier::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = LengthModifier::ll;
            p += 2;
        } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            constexpr LengthModifier kSingle[] = {LengthModifier::h, LengthModifier::l, LengthModifier::j,
                                                  LengthModifier::z, LengthModifier::t, LengthModifier::L};
            length = kSingle[std::strchr("hljztL", *p) - "hljztL"];
            ++p;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            out.append(directive);
            break;
        }
        ++p;

        if (widthGiven && width < 0 && !hasMinus) {
            hostFormat.push('-');
        }
        for (std::size_t i = 0; i < flagCount; ++i) {
            hostFormat.push(flags[i]);
        }
        if (widthGiven) {
            hostFormat.pushNumber(width < 0 ? static_cast<std::uint32_t>(-width) : static_cast<std::uint32_t>(width));
        }
        if (precisionGiven) {
            hostFormat.push('.');
            hostFormat.pushNumber(static_cast<std::uint32_t>(precision));
        }
        const bool wide = length == LengthModifier::ll || length == LengthModifier::j;

        switch (conversion) {
        case 'd':
        case 'i': {
            const std::int64_t value = wide ? static_cast<std::int64_t>(next64())
                                            : static_cast<std::int64_t>(static_cast<std::int32_t>(next32()));
            hostFormat.push('l');
            hostFormat.push('l');
            hostFormat.push(conversion);
            if (!appendHostFormatted(out, hostFormat.c_str(), static_cast<long long>(value))) {
                appendFallbackSigned(out, value);
            }
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            const std::uint64_t value = wide ? next64() : static_cast<std::uint64_t>(next32());
            hostFormat.push('l');
            hostFormat.push('l');
            hostFormat.push(conversion);
            if (!appendHostFormatted(out, hostFormat.c_str(), static_cast<unsigned long long>(value))) {
                appendFallbackUnsigned(out, value, conversion);
            }
            break;
        }
        case 'c': {
            const int value = static_cast<int>(next32() & 0xFFu);
            hostFormat.push('c');
            if (!appendHostFormatted(out, hostFormat.c_str(), value)) {
                out.push_back(static_cast<char>(value));
            }
            break;
        }
        case 's': {
            const std::uint32_t address = next32();
            const std::string text = address == 0 ? std::string("(null)") : std::string(readString(address));
            hostFormat.push('s');
            if (!appendHostFormatted(out, hostFormat.c_str(), text.c_str())) {
                out.append(text);
            }
            break;
        }
        case 'p': {
            const std::uint32_t value = next32();
            hostFormat.push('p');
            void* pointer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
            if (!appendHostFormatted(out, hostFormat.c_str(), pointer)) {
                out.append("0x");
                appendFallbackUnsigned(out, value, 'x');
            }
            break;
        }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            const double value = std::bit_cast<double>(static_cast<std::uint64_t>(next64()));
            bool ok = false;
            if (length == LengthModifier::L) {
                hostFormat.push('L');
                hostFormat.push(conversion);
                ok = appendHostFormatted(out, hostFormat.c_str(), static_cast<long double>(value));
            } else {
                hostFormat.push(conversion);
                ok = appendHostFormatted(out, hostFormat.c_str(), value);
            }
            if (!ok) {
                appendFallbackDouble(out, value);
            }
            break;
        }
        case 'n':
            // The argument is consumed; nothing is written back to the guest.
            (void)next32();
            break;
        default:
            out.append(directive, static_cast<std::size_t>(p - directive));
            break;
        }
    }
    return out;
}

// The engine over the call's argument slots from firstSlot (1 when only a
// format in a0 precedes the variable arguments).
std::string formatPs2StringWithArgs(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime,
                                    const char* format, std::int32_t firstSlot);
// The engine over a guest va_list at vaListAddress.
std::string formatPs2StringWithVaList(std::uint8_t* rdram, PS2Runtime* runtime, const char* format,
                                      std::uint32_t vaListAddress);
