// The C-library block and string calls over guest memory (main RAM, its
// mirrors and the scratchpad, across region ends), the size clamp and its
// capped line, the heap calls, the one-line helpers and the write watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "libc_test_support.h"
#include "ps2_write_watch.h"

namespace {

using libc_test::GuestFixture;
using libc_test::setReg;
namespace st = ps2_stubs;

constexpr std::uint32_t kA = 0x0010'0000;
constexpr std::uint32_t kB = 0x0011'0000;
constexpr std::uint32_t kSpr = 0x7000'0000;
constexpr std::uint32_t kRamEnd = 0x0200'0000;

class LibcMemoryTest : public GuestFixture {
protected:
    void fill(std::uint32_t address, std::size_t n, std::uint8_t seed) {
        for (std::size_t i = 0; i < n; ++i) {
            host(address + static_cast<std::uint32_t>(i))[0] = static_cast<std::uint8_t>(seed + i * 7);
        }
    }
    // v0 as the full 128 bits equals a0's.
    void expectV0IsA0() {
        EXPECT_EQ(std::memcmp(&ctx.r[2], &ctx.r[4], 16), 0);
    }
};

TEST_F(LibcMemoryTest, MemcpyInsideAndAcrossRegionEnds) {
    fill(kB, 64, 1);
    call(&st::memcpy, kA, kB, 64);
    EXPECT_EQ(std::memcmp(host(kA), host(kB), 64), 0);
    expectV0IsA0();

    // Destination runs past the end of main RAM: the first chunk fills up to
    // the end, the rest lands where 0x02000000 resolves (offset 0).
    fill(kB, 16, 50);
    std::memset(rdram, 0xEE, 16);
    call(&st::memcpy, kRamEnd - 8, kB, 16);
    EXPECT_EQ(std::memcmp(rdram + kRamEnd - 8, host(kB), 8), 0);
    EXPECT_EQ(std::memcmp(rdram, host(kB) + 8, 8), 0);
    EXPECT_EQ(rdram[8], 0xEE);

    // Source runs past the end of the scratchpad: 8 bytes from its end, then
    // from 0x70004000, which resolves to main RAM offset 0.
    fill(kSpr + 0x3FF8, 8, 90);
    fill(0, 8, 130);
    std::memset(host(kA), 0, 32);
    call(&st::memcpy, kA, kSpr + 0x3FF8, 16);
    EXPECT_EQ(std::memcmp(host(kA), scratchpad + 0x3FF8, 8), 0);
    EXPECT_EQ(std::memcmp(host(kA) + 8, rdram, 8), 0);
    EXPECT_EQ(host(kA)[16], 0);

    // Through the uncached mirror, into the scratchpad.
    call(&st::memcpy, kSpr + 0x100, 0x2000'0000u | kB, 16);
    EXPECT_EQ(std::memcmp(scratchpad + 0x100, host(kB), 16), 0);
}

TEST_F(LibcMemoryTest, MemsetMemmoveMemcmpMemchr) {
    call(&st::memset, kA, 0x1234, 32);
    EXPECT_EQ(std::count(host(kA), host(kA) + 32, 0x34), 32);
    expectV0IsA0();
    // Across the scratchpad's end.
    call(&st::memset, kSpr + 0x3FFE, 0xAB, 4);
    EXPECT_EQ(scratchpad[0x3FFE], 0xAB);
    EXPECT_EQ(scratchpad[0x3FFF], 0xAB);
    EXPECT_EQ(rdram[0], 0xAB);

    // Overlapping moves in both directions.
    for (int i = 0; i < 16; ++i) {
        host(kA)[i] = static_cast<std::uint8_t>(i);
    }
    call(&st::memmove, kA + 4, kA, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(host(kA), host(kA) + 12),
              (std::vector<std::uint8_t>{0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7}));
    call(&st::memmove, kA, kA + 2, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(host(kA), host(kA) + 8),
              (std::vector<std::uint8_t>{2, 3, 0, 1, 2, 3, 4, 5}));
    expectV0IsA0();

    struct Row {
        std::vector<std::uint8_t> a, b;
        std::uint32_t size;
        std::int32_t want;
    };
    const Row rows[] = {
        {{1, 2, 3}, {1, 2, 3}, 3, 0},        // equal
        {{1, 2, 3}, {9, 9, 9}, 0, 0},        // size 0
        {{0x01}, {0xFF}, 1, -254},           // unsigned bytes
        {{0xFF}, {0x01}, 1, 254},
        {{5, 6, 7}, {5, 6, 9}, 3, -2},
        {{5, 6, 7}, {5, 6, 9}, 2, 0},        // the difference lies beyond size
    };
    for (const Row& row : rows) {
        putBytes(kA, row.a.data(), row.a.size());
        putBytes(kB, row.b.data(), row.b.size());
        EXPECT_EQ(callS(&st::memcmp, kA, kB, row.size), row.want);
    }

    putString(kA, "0123456789");
    EXPECT_EQ(call(&st::memchr, kA, '5', 10), kA + 5);
    EXPECT_EQ(call(&st::memchr, 0x2000'0000u | kA, 0x135, 10), 0x2000'0000u | (kA + 5));  // segment bits kept
    EXPECT_EQ(call(&st::memchr, kA, 'x', 10), 0u);
    EXPECT_EQ(call(&st::memchr, kA, '9', 9), 0u);
}

// Sizes above 32 MiB are clamped: the first 16 clamps of a name print a line,
// later ones of that name nothing, and other names keep their own count.
TEST_F(LibcMemoryTest, SizeClampAndItsCappedLine) {
    std::vector<std::string> lines;
    for (int i = 0; i < 17; ++i) {
        testing::internal::CaptureStderr();
        host(kA)[0] = 1;
        host(kB)[0] = 2;
        EXPECT_EQ(callS(&st::memcmp, kA, kB, 0x0200'0001u), -1);
        lines.push_back(testing::internal::GetCapturedStderr());
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(lines[i], "[memcmp] size clamp from 0x2000001 to 0x2000000\n") << i;
    }
    EXPECT_EQ(lines[16], "");

    // memcpy of the clamped size copies at most 32 MiB (here: RAM onto itself).
    testing::internal::CaptureStderr();
    call(&st::memcpy, 0, 0, 0xFFFF'FFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[memcpy] size clamp from 0xffffffff to 0x2000000\n");
    testing::internal::CaptureStderr();
    call(&st::memset, kA, 0, 0x0300'0000u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[memset] size clamp from 0x3000000 to 0x2000000\n");
}

TEST_F(LibcMemoryTest, StringsInRamAndScratchpad) {
    putString(kA, "hello world");
    putString(kSpr + 0x200, "scratch pad text");
    EXPECT_EQ(call(&st::strlen, kA), 11u);
    EXPECT_EQ(call(&st::strlen, kSpr + 0x200), 16u);
    EXPECT_EQ(call(&st::strlen, 0x8000'0000u | kA), 11u);

    // Hits: a main-RAM string gives its physical offset (mirror bits
    // dropped); a scratchpad string gives its scratchpad address.
    EXPECT_EQ(call(&st::strchr, 0x2000'0000u | kA, 'o'), kA + 4);
    EXPECT_EQ(call(&st::strrchr, kA, 'o'), kA + 7);
    EXPECT_EQ(call(&st::strchr, kA, 0), kA + 11);  // the closing NUL
    EXPECT_EQ(call(&st::strchr, kA, 'z'), 0u);
    EXPECT_EQ(call(&st::strchr, kSpr + 0x200, 'p'), kSpr + 0x208);
    EXPECT_EQ(call(&st::strrchr, kSpr + 0x200, 't'), kSpr + 0x20F);
    putString(kB, "world");
    EXPECT_EQ(call(&st::strstr, kA, kB), kA + 6);
    EXPECT_EQ(call(&st::strstr, kSpr + 0x200, kB), 0u);
    putString(kB, "pad");
    EXPECT_EQ(call(&st::strstr, kSpr + 0x200, kB), kSpr + 0x208);

    struct Cmp {
        const char* a;
        const char* b;
        std::uint32_t n;
    };
    const Cmp cmps[] = {{"abc", "abc", 3}, {"abc", "abd", 3}, {"abd", "abc", 3}, {"ab", "abc", 5}, {"abcx", "abcy", 3}};
    for (const Cmp& c : cmps) {
        putString(kA, c.a);
        putString(kSpr + 0x400, c.b);
        EXPECT_EQ(callS(&st::strcmp, kA, kSpr + 0x400), std::strcmp(c.a, c.b)) << c.a << " " << c.b;
        EXPECT_EQ(callS(&st::strncmp, kA, kSpr + 0x400, c.n), std::strncmp(c.a, c.b, c.n)) << c.a << " " << c.b;
    }

    struct Case {
        const char* a;
        const char* b;
        std::int32_t want;
    };
    const Case cases[] = {{"ABC", "abd", 'c' - 'd'}, {"abc", "ab", 1}, {"Hello", "hELLO", 0}, {"", "x", -1}};
    for (const Case& c : cases) {
        putString(kA, c.a);
        putString(kB, c.b);
        EXPECT_EQ(callS(&st::strcasecmp, kA, kB), c.want) << c.a << " " << c.b;
    }
    // Only the first 1,024 bytes of each string take part.
    putString(kA, std::string(1024, 'q') + "A");
    putString(kB, std::string(1024, 'Q') + "B");
    EXPECT_EQ(callS(&st::strcasecmp, kA, kB), 0);
}

TEST_F(LibcMemoryTest, CopyAndAppend) {
    putString(kB, "source");
    std::memset(host(kA), 'x', 16);
    call(&st::strcpy, kA, kB);
    EXPECT_EQ(getString(kA), "source");
    expectV0IsA0();

    std::memset(host(kA), 'x', 16);
    call(&st::strncpy, kA, kB, 10);  // pads with NULs up to the count
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kA)), 11), std::string("source\0\0\0\0x", 11));
    call(&st::strncpy, kA, kB, 3);  // no NUL when the count is reached
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kA)), 4), "sour");

    putString(kA, "foo");
    putString(kB, "bar");
    call(&st::strcat, kA, kB);
    EXPECT_EQ(getString(kA), "foobar");
    call(&st::strncat, kA, kB, 2);
    EXPECT_EQ(getString(kA), "foobarba");
    expectV0IsA0();
}

// No host string function runs past the end of its region: a string cut by
// the end counts as ending there, and copies stop inside the destination's.
TEST_F(LibcMemoryTest, StringsStopAtTheirRegionEnd) {
    std::memset(scratchpad + 0x3FF0, 'k', 16);  // no NUL before the end
    rdram[0] = 'z';
    rdram[1] = 0;
    EXPECT_EQ(call(&st::strlen, kSpr + 0x3FF0), 16u);
    EXPECT_EQ(call(&st::strchr, kSpr + 0x3FF0, 'z'), 0u);
    EXPECT_EQ(call(&st::strchr, kSpr + 0x3FF0, 0), 0u);  // its end is no guest NUL
    EXPECT_EQ(call(&st::strrchr, kSpr + 0x3FF0, 'k'), kSpr + 0x3FFF);
    putString(kA, std::string(16, 'k'));
    EXPECT_EQ(callS(&st::strcmp, kSpr + 0x3FF0, kA), 0);

    std::memset(rdram + kRamEnd - 8, 'r', 8);
    EXPECT_EQ(call(&st::strlen, kRamEnd - 8), 8u);

    // strcpy into the last 4 bytes of the scratchpad: three characters and
    // the NUL; main RAM behind it is untouched.
    putString(kB, "abcdefgh");
    rdram[0] = 0x77;
    call(&st::strcpy, kSpr + 0x3FFC, kB);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scratchpad + 0x3FFC), 4), std::string("abc\0", 4));
    EXPECT_EQ(rdram[0], 0x77);
    // strncpy with a huge count writes no further than the region's end.
    call(&st::strncpy, kRamEnd - 4, kB, 0xFFFF'FFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kRamEnd - 4), 4), "abcd");
    EXPECT_EQ(rdram[0], 0x77);
    // strcat onto a destination that fills its region appends nothing.
    std::memset(scratchpad + 0x3FF0, 'k', 16);
    call(&st::strcat, kSpr + 0x3FF0, kB);
    EXPECT_EQ(rdram[0], 0x77);
    // ... and onto one with room for two, two characters and the NUL.
    scratchpad[0x3FFC] = 0;
    call(&st::strcat, kSpr + 0x3FF0, kB);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scratchpad + 0x3FFC), 4), std::string("abc\0", 4));
}

TEST_F(LibcMemoryTest, InvalidAddressLines) {
    // Without host memory every pointer fails.
    auto callNoMemory = [&](GuestFunction handler, std::uint32_t a0, std::uint32_t a1 = 0) {
        setReg(ctx, 2, kV0Marker);
        setReg(ctx, 4, a0);
        setReg(ctx, 5, a1);
        testing::internal::CaptureStderr();
        handler(nullptr, &ctx, &runtime);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(callNoMemory(&st::strlen, 0x1234), "strlen error: Invalid address provided: 0x1234\n");
    EXPECT_EQ(getRegU32(&ctx, 2), 0u);
    EXPECT_EQ(callNoMemory(&st::strchr, 0xabc), "strchr error: Invalid address provided: 0xabc\n");
    EXPECT_EQ(callNoMemory(&st::strrchr, 0xabc), "strrchr error: Invalid address provided: 0xabc\n");
    EXPECT_EQ(callNoMemory(&st::strcmp, 0x10, 0x20),
              "strcmp error: Invalid address provided. Str1: 0x10 (host ptr valid: 0), Str2: 0x20 (host ptr valid: 0)\n");
    EXPECT_EQ(static_cast<std::int32_t>(getRegU32(&ctx, 2)), 1);
    EXPECT_EQ(callNoMemory(&st::strncpy, 0x10, 0x20),
              "strncpy error: Invalid address provided. Dest: 0x10 (host ptr valid: 0), Src: 0x20 (host ptr valid: 0)\n");
    EXPECT_EQ(getRegU32(&ctx, 2), 0x10u);
    EXPECT_EQ(callNoMemory(&st::strstr, 0x10, 0x20),
              "strstr error: Invalid address provided. Haystack: 0x10 (host ptr valid: 0), Needle: 0x20 (host ptr "
              "valid: 0)\n");
    EXPECT_EQ(getRegU32(&ctx, 2), 0u);
}

TEST_F(LibcMemoryTest, HeapCalls) {
    const std::uint32_t a = call(&st::malloc, 100);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 16, 0u);
    std::memset(host(a), 0x5C, 100);
    const std::uint32_t c = call(&st::calloc, 10, 10);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(std::count(host(c), host(c) + 100, 0), 100);
    const std::uint32_t r = call(&st::realloc, a, 4000);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(std::count(host(r), host(r) + 100, 0x5C), 100);
    EXPECT_EQ(call(&st::malloc, 0), 0u);
    EXPECT_EQ(call(&st::calloc, 0x10000, 0x10000), 0u);  // the product overflows 32 bits
    call(&st::free, r);
    EXPECT_EQ(getRegU32(&ctx, 2), kV0Marker);  // free leaves v0 alone
    call(&st::free, 0);
    call(&st::free, c);
    // The freed blocks are free again: a block of the same size fits where
    // the first one was.
    EXPECT_EQ(call(&st::malloc_r, 0xDEAD, 100), a);
    EXPECT_NE(call(&st::calloc_r, 0xDEAD, 4, 4), 0u);
    call(&st::free_r, 0xDEAD, a);
    EXPECT_EQ(call(&st::malloc_trim_r, 1, 2), 0u);

    // No runtime: 0 and nothing freed.
    setReg(ctx, 4, 64);
    st::malloc(rdram, &ctx, nullptr);
    EXPECT_EQ(getRegU32(&ctx, 2), 0u);
}

TEST_F(LibcMemoryTest, OneLineHelpers) {
    setReg(ctx, 31, 0x0012'3450);
    EXPECT_EQ(call(&st::ret1), 1u);
    EXPECT_EQ(ctx.pc, 0x0012'3450u);
    ctx.pc = 0;
    EXPECT_EQ(call(&st::ret0), 0u);
    EXPECT_EQ(ctx.pc, 0x0012'3450u);
    EXPECT_EQ(call(&st::reta0, 0x8000'0001u), 0x8000'0001u);
    EXPECT_EQ(_mm_extract_epi64(ctx.r[2], 0), static_cast<std::int64_t>(0xFFFF'FFFF'8000'0001ull));

    EXPECT_EQ(callS(&st::abs, static_cast<std::uint32_t>(-5)), 5);
    EXPECT_EQ(callS(&st::abs, 0x8000'0000u), 2147483647);

    // rand is the host generator masked to 15 bits.
    EXPECT_EQ(call(&st::srand, 36), 0u);
    std::vector<std::uint32_t> guest;
    for (int i = 0; i < 200; ++i) {
        guest.push_back(call(&st::rand));
    }
    std::srand(36);
    bool anyHighBits = false;
    for (int i = 0; i < 200; ++i) {
        const int host = std::rand();
        anyHighBits = anyHighBits || host > 0x7FFF;
        EXPECT_EQ(guest[i], static_cast<std::uint32_t>(host & 0x7FFF));
    }
    EXPECT_TRUE(anyHighBits);  // the mask matters with this host generator

    put32(kA, 0xFFFF'FFFF);
    host(kB)[0] = 0xC8;
    EXPECT_EQ(call(&st::mbtowc_r, 0, kA, kB, 0), 0u);
    EXPECT_EQ(get32(kA), 0xFFFF'FFFFu);
    EXPECT_EQ(call(&st::mbtowc_r, 0, kA, kB, 1), 1u);
    EXPECT_EQ(get32(kA), 0xC8u);
    host(kB)[0] = 0;
    EXPECT_EQ(call(&st::mbtowc_r, 0, kA, kB, 4), 0u);
    EXPECT_EQ(get32(kA), 0u);
    EXPECT_EQ(call(&st::mbtowc_r, 0, kA, 0, 4), 0u);
}

// Writes made for the guest reach the write watch with their op name and
// size.
TEST_F(LibcMemoryTest, WritesReachTheWriteWatch) {
    const std::uint32_t watched = ps2PathWatchPhysAddr();
    putString(kB, "hello");
    testing::internal::CaptureStdout();
    call(&st::strcpy, watched, kB);
    call(&st::memset, kA, 0, 16);  // outside the window: no line
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[watch:path-range]"), std::string::npos) << out;
    EXPECT_NE(out.find("op=strcpy addr=" + vantorra::hex(watched) + " size=0x6"), std::string::npos) << out;
    EXPECT_EQ(out.find("op=memset"), std::string::npos) << out;
}

}  // namespace
