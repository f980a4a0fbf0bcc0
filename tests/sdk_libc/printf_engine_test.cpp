// The guest printf engine: a table of formats whose expected text Python's %
// operator produced (gen_format_cases.py), run with the arguments laid out as
// a guest call lays them out (a0..t3, then the stack from sp+16, 64-bit
// values and doubles in even slot pairs) and as a guest va_list; then the
// readers' limits and the failure renderings.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "libc_test_support.h"
#include "ps2_printf.h"

namespace {

using libc_test::GuestFixture;
using libc_test::setReg;

enum class ArgKind { I32, U32, I64, U64, F64, Str, Null, Chr, Star, N };

struct FormatArg {
    ArgKind kind;
    unsigned long long bits;
    const char* text;
};

struct FormatCase {
    const char* format;
    int firstSlot;
    std::vector<FormatArg> args;
    const char* expected;
    std::size_t expectedLength;
};

const FormatCase kFormatCases[] = {
#include "format_cases.inc"
};

bool isWide(ArgKind kind) { return kind == ArgKind::I64 || kind == ArgKind::U64 || kind == ArgKind::F64; }

class PrintfEngineTest : public GuestFixture {
protected:
    static constexpr std::uint32_t kStrings = 0x0010'0000;
    static constexpr std::uint32_t kVaList = 0x0012'0004;  // a multiple of 4, not of 8
    static constexpr std::uint32_t kJunk = 0xDEAD'0000;

    // Guest address of an argument's value (strings are placed first).
    std::uint32_t scalar(const FormatArg& arg, std::uint32_t& nextString) {
        if (arg.kind == ArgKind::Str) {
            const std::uint32_t at = nextString;
            putString(at, arg.text);
            nextString += static_cast<std::uint32_t>(std::string(arg.text).size() + 16) & ~7u;
            return at;
        }
        return static_cast<std::uint32_t>(arg.bits);
    }

    void writeSlot(std::uint32_t slot, std::uint32_t value) {
        if (slot < 8) {
            setReg(ctx, static_cast<int>(slot) + 4, value);
        } else {
            put32(kStack + 16 + 4 * (slot - 8), value);
        }
    }

    // The call's slots: junk in the fixed ones and in every skipped slot.
    void layOutSlots(const FormatCase& c) {
        for (std::uint32_t slot = 0; slot < 32; ++slot) {
            writeSlot(slot, kJunk + slot);
        }
        std::uint32_t nextString = kStrings;
        std::uint32_t slot = static_cast<std::uint32_t>(c.firstSlot);
        for (const FormatArg& arg : c.args) {
            if (isWide(arg.kind)) {
                slot += slot & 1u;
                writeSlot(slot, static_cast<std::uint32_t>(arg.bits));
                writeSlot(slot + 1, static_cast<std::uint32_t>(arg.bits >> 32));
                slot += 2;
            } else {
                writeSlot(slot++, scalar(arg, nextString));
            }
        }
    }

    void layOutVaList(const FormatCase& c) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            put32(kVaList + 4 * i, kJunk + i);
        }
        std::uint32_t nextString = kStrings;
        std::uint32_t at = kVaList;
        for (const FormatArg& arg : c.args) {
            if (isWide(arg.kind)) {
                at = (at + 7u) & ~7u;
                put32(at, static_cast<std::uint32_t>(arg.bits));
                put32(at + 4, static_cast<std::uint32_t>(arg.bits >> 32));
                at += 8;
            } else {
                put32(at, scalar(arg, nextString));
                at += 4;
            }
        }
    }
};

TEST_F(PrintfEngineTest, FormatTableFromArgumentSlots) {
    int failures = 0;
    for (const FormatCase& c : kFormatCases) {
        layOutSlots(c);
        const std::string got = formatPs2StringWithArgs(rdram, &ctx, &runtime, c.format, c.firstSlot);
        const std::string want(c.expected, c.expectedLength);
        if (got != want && ++failures <= 5) {
            ADD_FAILURE() << "format \"" << c.format << "\" first slot " << c.firstSlot << "\n  got:  \"" << got
                          << "\"\n  want: \"" << want << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(PrintfEngineTest, FormatTableFromGuestVaList) {
    int failures = 0;
    for (const FormatCase& c : kFormatCases) {
        layOutVaList(c);
        const std::string got = formatPs2StringWithVaList(rdram, &runtime, c.format, kVaList);
        const std::string want(c.expected, c.expectedLength);
        if (got != want && ++failures <= 5) {
            ADD_FAILURE() << "format \"" << c.format << "\"\n  got:  \"" << got << "\"\n  want: \"" << want << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

// The slot arithmetic itself: what each fetch reads and where the cursor is.
TEST_F(PrintfEngineTest, ArgumentSlotCursor) {
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
        setReg(ctx, static_cast<int>(slot) + 4, 0x100 + slot);
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        put32(kStack + 16 + 4 * i, 0x200 + i);
    }
    Ps2VarArgCursor cursor(rdram, &ctx, &runtime, 1);
    EXPECT_EQ(cursor.stackArgsBase, kStack + 16);
    EXPECT_EQ(cursor.nextU64(), 0x103ull << 32 | 0x102);  // a1 skipped
    EXPECT_EQ(cursor.nextU32(), 0x104u);
    EXPECT_EQ(cursor.nextU64(), 0x107ull << 32 | 0x106);  // t1 skipped
    EXPECT_EQ(cursor.nextU32(), 0x200u);                  // slot 8: sp+16
    EXPECT_EQ(cursor.nextU64(), 0x203ull << 32 | 0x202);  // slot 9 skipped: one stack word
    EXPECT_EQ(cursor.nextSlot, 12u);
    EXPECT_EQ(cursor.readWordAtSlot(0), 0x100u);

    Ps2VarArgCursor negative(rdram, &ctx, &runtime, -3);
    EXPECT_EQ(negative.firstSlot, 0);
    EXPECT_EQ(negative.nextU32(), 0x100u);

    // sp near the top of the address space: slot 8 wraps in 32 bits.
    setReg(ctx, 29, 0xFFFF'FFF8u);
    Ps2VarArgCursor wrapped(rdram, &ctx, &runtime, 0);
    EXPECT_EQ(wrapped.stackArgsBase, 8u);
}

TEST_F(PrintfEngineTest, VaListCursorAlignsOnlyWideValues) {
    put32(kVaList, 0x2222'2222);  // skipped by a 64-bit fetch
    put32(kVaList + 4, 0x89AB'CDEF);
    put32(kVaList + 8, 0x0123'4567);
    put32(kVaList + 12, 33);
    Ps2VaListCursor wide(rdram, &runtime, kVaList);
    EXPECT_EQ(wide.nextU64(), 0x0123'4567'89AB'CDEFull);
    EXPECT_EQ(wide.nextU32(), 33u);
    EXPECT_EQ(wide.nextAddress, kVaList + 16);
    // A 32-bit fetch reads right at the unaligned start.
    Ps2VaListCursor narrow(rdram, &runtime, kVaList);
    EXPECT_EQ(narrow.nextU32(), 0x2222'2222u);
    EXPECT_EQ(narrow.nextAddress, kVaList + 4);
}

// Strings: the 512-byte cut, a string that runs into the end of the
// scratchpad, unreadable memory, and the explicit limits of the reader.
TEST_F(PrintfEngineTest, GuestStringReader) {
    putString(kStrings, "abcdef");
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, kStrings, 3), "abc");
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, kStrings, 0), "");
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0, 100), "");
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, kStrings, 1u << 20), "abcdef");

    // The last four scratchpad bytes hold "wxyz" with no NUL; the next
    // address (0x70004000) resolves to main RAM offset 0.
    std::memcpy(scratchpad + 0x3FFC, "wxyz", 4);
    rdram[0] = 'Q';
    rdram[1] = 0;
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x7000'3FFC, 64), "wxyzQ");

    // No host memory and no runtime: nothing can be read.
    EXPECT_EQ(readPs2CStringBounded(nullptr, nullptr, kStrings, 64), "");
    // No direct pointer, but the runtime's memory answers.
    EXPECT_EQ(readPs2CStringBounded(nullptr, &runtime, kStrings, 64), "abcdef");
    // The address stops short of wrapping past 0xFFFFFFFF.
    std::uint8_t byte = 0;
    ASSERT_TRUE(tryReadByteFromGuest(rdram, &runtime, 0xFFFF'FFFFu, byte));
    EXPECT_LE(readPs2CStringBounded(rdram, &runtime, 0xFFFF'FFFEu, 64).size(), 2u);

    std::uint32_t word = 0x1234;
    EXPECT_FALSE(tryReadWordFromGuest(nullptr, nullptr, kStrings, word));
    EXPECT_EQ(word, 0x1234u);
    // A word across the scratchpad's end: three bytes there, one from RAM 0.
    ASSERT_TRUE(tryReadWordFromRdram(rdram, 0x7000'3FFD, word));
    EXPECT_EQ(word, 0x51'7A'79'78u);
}

TEST_F(PrintfEngineTest, UnreadableArgumentsAndStrings) {
    // No host memory at all: the %s address reads as empty text (padded to
    // its width) and a stack word reads as 0.
    setReg(ctx, 5, kStrings);
    setReg(ctx, 29, kStack);
    EXPECT_EQ(formatPs2StringWithArgs(nullptr, &ctx, nullptr, "[%5s]", 1), "[     ]");
    EXPECT_EQ(formatPs2StringWithArgs(nullptr, &ctx, nullptr, "%d", 8), "0");
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, nullptr, 1), "");
}

// %n consumes its argument and leaves guest memory alone.
TEST_F(PrintfEngineTest, PercentNStoresNothing) {
    put32(kStrings, 0x7777'7777);
    setReg(ctx, 5, kStrings);
    setReg(ctx, 6, 5);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "ab%ncd%d", 1), "abcd5");
    EXPECT_EQ(get32(kStrings), 0x7777'7777u);
    setReg(ctx, 7, 9);  // %hhn and %lln take one 32-bit slot each, like %n
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%hhn%lln|%d", 1), "|9");
}

// What Python cannot say: %p and %a follow the host library.
TEST_F(PrintfEngineTest, HostDefinedRenderings) {
    setReg(ctx, 5, 0x1234);
    char want[64];
    std::snprintf(want, sizeof(want), "%p", reinterpret_cast<void*>(std::uintptr_t{0x1234}));
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%p", 1), want);
    const double value = -0.75;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    setReg(ctx, 6, static_cast<std::uint32_t>(bits));
    setReg(ctx, 7, static_cast<std::uint32_t>(bits >> 32));
    std::snprintf(want, sizeof(want), "%a|%A", value, value);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%a|", 1) +
                  formatPs2StringWithArgs(rdram, &ctx, &runtime, "%A", 1),
              want);
}

// Widths and precisions, written or fetched, are held to the field limit, so
// a guest format cannot ask the host for a field of gigabytes.
TEST_F(PrintfEngineTest, FieldSizesAreClamped) {
    const std::size_t limit = kPs2PrintfFieldLimit;
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%2147483647d", 0).size(), limit);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%99999999999999999999d", 0).size(), limit);
    setReg(ctx, 4, 0x7FFF'FFFF);
    setReg(ctx, 5, 7);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%*d", 0).size(), limit);
    setReg(ctx, 4, 0x8000'0000u);  // INT_MIN: left-justified at the limit
    const std::string left = formatPs2StringWithArgs(rdram, &ctx, &runtime, "%*d", 0);
    ASSERT_EQ(left.size(), limit);
    EXPECT_EQ(left.substr(0, 2), "7 ");
    setReg(ctx, 4, 0x7FFF'FFFF);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%.*d", 0).size(), limit);
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%.2147483647f", 0).size(), limit + 2);
    // A small width is unchanged.
    EXPECT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, "%4095d", 0).size(), limit - 1);
}

}  // namespace
