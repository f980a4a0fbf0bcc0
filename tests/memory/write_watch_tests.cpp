// The guest write watch: its exact line formats, window, address reduction
// and the 4,096-line quota; and the code-region tracker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "memory_fixture.h"
#include "ps2_write_watch.h"
#include "r5900_context.h"

namespace {

// The watch address and the line counter are globals shared by all tests, so the fixture resets
// them. RAM and context get fixed contents, which lets the tests compare whole printed lines.
class WriteWatch : public ::testing::Test {
protected:
    void SetUp() override {
        // A test may move the watch address, and TearDown does not restore it, so it is set again
        // here before each test.
        ps2SetPathWatchAddr(kPs2PathWatchDefaultAddr);
        g_ps2PathWatchLogCount.reset();
        ram = std::make_unique<std::uint8_t[]>(0x200'0000);
        std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
        ctx.pc = 0x12'3450;
        // The second argument is the low 64-bit half. The expected lines show register 31 as ra
        // and register 29 as sp.
        ctx.r[31] = _mm_set_epi64x(0, 0x10'0200);
        ctx.r[29] = _mm_set_epi64x(0, 0x01FF'FFE0);
        const std::uint8_t window[16] = {0x5A, 0, 0x10, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC};
        // These bytes sit at the default watched address. They are the source of the 5a old value
        // and of the buf= dump in the expected lines.
        std::memcpy(ram.get() + 0x1EF'FFA0, window, sizeof(window));
    }
    void TearDown() override { g_ps2PathWatchLogCount.reset(); }

    std::string store(std::uint32_t address, std::uint32_t size, std::uint64_t low, std::uint64_t high,
                      const char* op, const R5900Context* context) {
        // gtest allows one stdout capture at a time, so store must not be called while a test has
        // its own capture open.
        testing::internal::CaptureStdout();
        ps2TraceGuestWrite(ram.get(), address, size, low, high, op, context);
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<std::uint8_t[]> ram;
    R5900Context ctx;
};

// The 16 bytes from SetUp in hex without leading zeros, so 0x0A prints as a. The newline ends
// every watch line.
constexpr const char* kBuf = " buf=5a.0.10.ff.1.2.3.4.5.6.7.8.9.a.b.c\n";

// low and high are the two 64-bit halves of the stored value. In the expected lines high appears
// as vHi only for the 16-byte store.
struct WatchCase {
    const char* what;
    std::uint32_t address;
    std::uint32_t size;
    std::uint64_t low;
    std::uint64_t high;
    const char* op;
    std::string line;  // "" when nothing is printed
};

TEST_F(WriteWatch, LineFormats) {
    const WatchCase cases[] = {
        {"16-byte store: both halves, new byte from the high half", 0x1EF'FF98, 16, 0x1122'3344'5566'7788ull,
         0x99AA'BBCC'DDEE'FF42ull, "WRITE128",
         std::string("[watch:path-write] #1 op=WRITE128 addr=0x1efff98 size=0x10 pc=0x123450 ra=0x100200 "
                     "sp=0x1ffffe0 vLo=0x1122334455667788 vHi=0x99aabbccddeeff42 firstByte:5a->42") + kBuf},
        {"zero over a non-zero watched byte", 0x1EF'FFA0, 4, 0xABCD'EF00ull, 0, "WRITE32",
         std::string("[watch:path-write] #2 op=WRITE32 addr=0x1efffa0 size=0x4 pc=0x123450 ra=0x100200 "
                     "sp=0x1ffffe0 vLo=0xabcdef00 firstByte:5a->0 (ZEROED)") + kBuf},
        {"inside the window, not over the watched byte", 0x1EF'FFA8, 8, 0x77, 0, "WRITE64",
         std::string("[watch:path-write] #3 op=WRITE64 addr=0x1efffa8 size=0x8 pc=0x123450 ra=0x100200 "
                     "sp=0x1ffffe0 vLo=0x77") + kBuf},
        {"kernel-segment address reduced", 0x81EF'FFA0, 1, 0x5A, 0, "WRITE8",
         std::string("[watch:path-write] #4 op=WRITE8 addr=0x1efffa0 size=0x1 pc=0x123450 ra=0x100200 "
                     "sp=0x1ffffe0 vLo=0x5a firstByte:5a->5a") + kBuf},
        {"last byte of the window", 0x1F0'019F, 1, 0, 0, "WRITE8",
         std::string("[watch:path-write] #5 op=WRITE8 addr=0x1f0019f size=0x1 pc=0x123450 ra=0x100200 "
                     "sp=0x1ffffe0 vLo=0x0") + kBuf},
        {"just past the window", 0x1F0'01A0, 4, 0, 0, "WRITE32", ""},
        {"just before the window", 0x1EF'FF9C, 4, 0, 0, "WRITE32", ""},
        {"zero size", 0x1EF'FFA0, 0, 0, 0, "WRITE32", ""},
    };
    // The cases share one counter, so their order fixes the numbers #1 to #5. Tracing does not
    // perform the store: the first case reports 5a->42, yet the next still finds 5a. In that first
    // case the watched byte is at offset 8 of the store, the lowest byte of high.
    for (const WatchCase& c : cases) {
        EXPECT_EQ(store(c.address, c.size, c.low, c.high, c.op, &ctx), c.line) << c.what;
    }
}

TEST_F(WriteWatch, NullContextAndNullRam) {
    // Without a context, pc, ra and sp print as 0 and the rest of the line is unchanged.
    EXPECT_EQ(store(0x1EF'FFB0, 2, 0x1234, 0, "WRITE16", nullptr),
              std::string("[watch:path-write] #1 op=WRITE16 addr=0x1efffb0 size=0x2 pc=0x0 ra=0x0 sp=0x0 "
                          "vLo=0x1234") + kBuf);
    testing::internal::CaptureStdout();
    // store always passes the fixture's RAM, so the null case is called directly. The address is
    // watched, but there are no bytes to show and nothing is printed.
    ps2TraceGuestWrite(nullptr, 0x1EF'FFA0, 4, 0, 0, "WRITE32", &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(WriteWatch, RangeLine) {
    // Changing the byte from its SetUp value shows that firstByte and buf are read from RAM at the
    // time of the call.
    ram[0x1EF'FFA0] = 0x7F;
    testing::internal::CaptureStdout();
    // The range runs from 0x1EFFF00 to 0x1F00000 and so covers the watched byte, although it
    // starts before the window.
    ps2TraceGuestRangeWrite(ram.get(), 0x81EF'FF00, 0x100, "memset", &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[watch:path-range] #1 op=memset addr=0x1efff00 size=0x100 pc=0x123450 ra=0x100200 sp=0x1ffffe0 "
              "firstByte=7f buf=7f.0.10.ff.1.2.3.4.5.6.7.8.9.a.b.c\n");
    testing::internal::CaptureStdout();
    ps2TraceGuestRangeWrite(ram.get(), 0x1EF'FE00, 0x1A0, "memcpy", &ctx);  // ends at the window
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Both kinds of line share one quota of 4,096; the 4,097th hit prints nothing.
TEST_F(WriteWatch, QuotaOf4096Lines) {
    testing::internal::CaptureStdout();
    // 4,095 single stores leave room for exactly one more line, which the range call below takes
    // as #4096.
    for (int i = 0; i < 4095; ++i) {
        ps2TraceGuestWrite(ram.get(), 0x1EF'FFB0, 4, i, 0, "WRITE32", &ctx);
    }
    ps2TraceGuestRangeWrite(ram.get(), 0x1EF'FFB0, 4, "strcpy", &ctx);
    const std::string all = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4096);
    EXPECT_NE(all.find("[watch:path-range] #4096 op=strcpy"), std::string::npos);
    // A spent quota silences both a store elsewhere in the window and one over the watched byte.
    EXPECT_EQ(store(0x1EF'FFB0, 4, 0, 0, "WRITE32", &ctx), "");
    EXPECT_EQ(store(0x1EF'FFA0, 16, 0, 0, "WRITE128", &ctx), "");
}

TEST_F(WriteWatch, MovedWatchAddressAndHelpers) {
    // The address reduces to 0x1FFFE00. The window is 0x200 bytes long, so it now ends exactly at
    // the top of RAM, 0x2000000.
    ps2SetPathWatchAddr(0xA1FF'FE00);
    EXPECT_EQ(ps2PathWatchPhysAddr(), 0x1FF'FE00u);
    EXPECT_TRUE(ps2PathWatchIntersects(0x1FF'FFFF, 1));
    // 0x1FFFD00 + 0x101 passes the window start by one byte, while a size of 0x100 stops right
    // before it.
    EXPECT_TRUE(ps2PathWatchIntersects(0x1FF'FD00, 0x101));
    EXPECT_FALSE(ps2PathWatchIntersects(0x1FF'FD00, 0x100));
    // In 32 bits, 0x100 + 0xFFFFFFFF would wrap to 0xFF and miss the window.
    EXPECT_TRUE(ps2PathWatchIntersects(0x100, 0xFFFF'FFFF));  // the sum is formed in 64 bits
    // The byte is picked by its distance from the store address, lowest byte first. Offset 3 of
    // 0x44332211 is 0x44; offset 9 is byte 1 of the high half, 0xBB.
    EXPECT_EQ(ps2PathWatchExtractByteFromWrite(0x100, 0x103, 0x4433'2211ull, 0), 0x44);
    EXPECT_EQ(ps2PathWatchExtractByteFromWrite(0x100, 0x109, 0, 0xBBAAull), 0xBB);
}

// The inline test of a store inside main RAM agrees with the general one at
// and around both edges of the window, wherever the window lies (at the
// bottom of RAM, in the middle, running past the top).
TEST_F(WriteWatch, PlainRamStoreTestAgreesWithTheGeneralOne) {
    // The store size is a template argument of ps2PlainRamWriteIsWatched, so the check is a
    // templated lambda, called once per size below.
    const auto check = [&]<std::uint32_t Size>() {
        for (const std::uint32_t watched : {0x0u, 0x8u, 0x1EF'FFA0u, 0xA1FF'FE00u, 0x1FF'FFFFu}) {
            ps2SetPathWatchAddr(watched);
            const std::uint32_t base = ps2PathWatchPhysAddr();
            for (const std::uint32_t edge : {base, base + kPs2PathWatchWindow}) {
                for (std::uint32_t offset = 0; offset < 40; ++offset) {
                    // Addresses run from 20 bytes before the edge to 19 after it. That is wider
                    // than the largest store, so each size is tried entirely before the edge,
                    // across it and beyond it.
                    const std::uint32_t address = edge + offset - 20;
                    // Only stores that fit inside RAM are compared. With the window at 0, the
                    // subtraction above wraps to values near 2^32, and this test drops those too.
                    if (address > 0x200'0000u - Size) {
                        continue;
                    }
                    EXPECT_EQ(ps2PlainRamWriteIsWatched<Size>(address), ps2GuestWriteIsWatched(ram.get(), address, Size))
                        << "watched " << std::hex << watched << " address " << address << " size " << Size;
                }
            }
        }
    };
    check.template operator()<1>();
    check.template operator()<4>();
    check.template operator()<16>();
}

// ---- code regions -----------------------------------------------------------------

using CodeRegions = MemoryTest;

// A region needs start below end and a length of at most 0x2000000 bytes. The limit is on the
// length, and exactly that size is accepted. Regions may overlap, as the second accepted one lies
// inside the first.
TEST_F(CodeRegions, RegistrationRules) {
    struct Case {
        std::uint32_t start, end;
        const char* err;  // the standard-error line, "" when accepted
    };
    const Case cases[] = {
        {0x10'0000, 0x10'0000, "Ignoring invalid code region: start=0x100000 end=0x100000\n"},
        {0x20'0000, 0x10'0000, "Ignoring invalid code region: start=0x200000 end=0x100000\n"},
        {0, 0x200'0001, "Ignoring oversized code region: start=0x0 end=0x2000001\n"},
        {0x8000'0000, 0xFFFF'FFFF, "Ignoring oversized code region: start=0x80000000 end=0xffffffff\n"},
        {0, 0x200'0000, ""},
        {0x10'0000, 0x10'0006, ""},
        {0x10'0000, 0x10'0006, ""},  // duplicate: silently not added
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        memory->registerCodeRegion(c.start, c.end);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << std::hex << c.start << " " << c.end;
    }
    ASSERT_EQ(memory->codeRegions().size(), 2u);
    // There is one flag per 4-byte word, rounded up: 0x2000000 / 4 = 0x800000 flags, and 6 bytes
    // need 2.
    EXPECT_EQ(memory->codeRegions()[0].modifiedWords.size(), 0x80'0000u);
    EXPECT_EQ(memory->codeRegions()[1].modifiedWords.size(), 2u);
}

TEST_F(CodeRegions, PerWordFlags) {
    memory->registerCodeRegion(0x10'0000, 0x10'0006);  // 2 flags, the second covers a partial word
    memory->markModified(0x10'0004, 4);
    EXPECT_FALSE(memory->isCodeModified(0x10'0000, 4));
    EXPECT_TRUE(memory->isCodeModified(0x10'0004, 1));
    EXPECT_TRUE(memory->isCodeModified(0x10'0000, 8));
    // A size of 0 covers no word, so the query is false even on a marked word, and the clear below
    // changes nothing.
    EXPECT_FALSE(memory->isCodeModified(0x10'0004, 0));
    memory->clearModifiedFlag(0x10'0004, 0);
    EXPECT_TRUE(memory->isCodeModified(0x10'0004, 4));
    // The range runs far past the region's end, so it has to be cut to the flags that exist.
    memory->clearModifiedFlag(0x10'0000, 0x100);
    EXPECT_FALSE(memory->isCodeModified(0x10'0000, 0x100));

    // The end address is exclusive: 0x100005 is the last byte inside.
    EXPECT_TRUE(memory->isCodeAddress(0x10'0005));
    EXPECT_FALSE(memory->isCodeAddress(0x10'0006));
    EXPECT_TRUE(PS2Memory::isAddressInRegion(0x10'0000, memory->codeRegions()[0]));

    // A store that only overlaps the region's first word still marks it.
    memory->markModified(0xF'FFFE, 4);
    EXPECT_TRUE(memory->isCodeModified(0x10'0000, 1));
    // A range at the top of the address space forms its end in 64 bits.
    memory->markModified(0xFFFF'FFF0, 0x20);
    // The second word is queried because the first is still marked by the store above.
    EXPECT_FALSE(memory->isCodeModified(0x10'0004, 1));
}

// Typed 32/64/128-bit RAM stores report the untranslated address; 8/16-bit
// stores do not.
TEST_F(CodeRegions, TypedStoresMarkRegions) {
    // The region is registered by its kernel-segment address, and the stores below must use that
    // same view to mark it.
    memory->registerCodeRegion(0x8010'0000, 0x8010'0100);
    memory->write8(0x8010'0000, 1);
    memory->write16(0x8010'0002, 1);
    EXPECT_FALSE(memory->isCodeModified(0x8010'0000, 4));
    memory->write32(0x0010'0010, 1);  // another view of the same RAM: not this region
    EXPECT_FALSE(memory->isCodeModified(0x8010'0010, 4));
    memory->write32(0x8010'0010, 1);
    memory->write64(0x8010'0020, 1);
    memory->write128(0x8010'0040, _mm_set1_epi32(1));
    EXPECT_TRUE(memory->isCodeModified(0x8010'0010, 4));
    // The 8-byte store at offset 0x20 must mark its second word as well, and the 16-byte store at
    // 0x40 its last word at 0x4C. The word at 0x50 is the first one past it.
    EXPECT_TRUE(memory->isCodeModified(0x8010'0024, 4));
    EXPECT_TRUE(memory->isCodeModified(0x8010'004C, 4));
    EXPECT_FALSE(memory->isCodeModified(0x8010'0050, 4));
}

}  // namespace
