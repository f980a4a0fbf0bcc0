// The three address rules (slow-path test, translation, guest pointers) and
// the typed accesses' routing to RAM, scratchpad, GS registers and the
// windows that read 0.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "guest_pointers.h"
#include "memory_fixture.h"
#include "ps2_runtime.h"

namespace {

// Pins down how guest addresses are classified and where reads and writes through them end up. The
// rule tests walk constant tables through static functions that need no memory, while the
// TypedAccess tests run on the fixture's memory and plant distinct values at the places a wrongly
// folded address would hit. Two rules are kept apart throughout: guest pointers fold nearly any
// address into RAM, whereas typed accesses read 0 or drop the store. The scratchpad pointer is
// shared by the whole process, so the lifecycle tests create their own PS2Memory and check that
// pointer at each stage.
struct SpecialCase {
    std::uint32_t address;
    bool special;
};

// Both sides of every edge of every slow-path range, directly and through
// the kernel segments.
constexpr SpecialCase kSpecialCases[] = {
    {0x0000'0000, false}, {0x01FF'FFFC, false}, {0x0FFF'FFFF, false},
    {0x1000'0000, true},  {0x1000'FFFF, true},  {0x1001'0000, false},  // EE I/O
    {0x10FF'FFFF, false}, {0x1100'0000, true},  {0x1100'FFFF, true},  {0x1101'0000, false},  // VU window
    {0x11FF'FFFF, false}, {0x1200'0000, true},  {0x1200'1FFF, true},  {0x1200'2000, false},  // GS privileged
    {0x1FBF'FFFF, false}, {0x1FC0'0000, true},  {0x1FFF'FFFF, true},  {0x2000'0000, false},  // boot ROM
    {0x3010'0000, false}, {0x6FFF'FFFF, false},
    {0x7000'0000, true},  {0x7000'3FFF, true},  {0x7000'4000, false}, {0x7FFF'FFFF, false},  // scratchpad
    {0x8000'0000, false}, {0x8010'0000, false}, {0x8FFF'FFFF, false}, {0x9000'0000, true},
    {0x9FBF'FFFF, false}, {0x9FC0'0000, true},  {0xA000'0000, false}, {0xB000'FFFF, true},
    {0xB001'0000, false}, {0xB200'0000, true},  {0xB200'2000, false}, {0xBFBF'FFFF, false},
    {0xBFC0'0000, true},  {0xBFFF'FFFF, true},  // kseg0/kseg1 views
    {0xC000'0000, true},  {0xDFFF'FFFF, true},  {0xF000'0010, true},  {0xFFFF'FFFF, true},  // mapped
};

TEST(AddressRules, IsSpecialAddressAtEveryRangeEdge) {
    // The kernel segments are judged by the address under them: 0x9FC0'0000 without its top three
    // bits is 0x1FC0'0000, inside the boot ROM, so it is special, while 0xB200'2000 becomes
    // 0x1200'2000, one past the GS window, and is not.
    for (const SpecialCase& c : kSpecialCases) {
        EXPECT_EQ(PS2Runtime::isSpecialAddress(c.address), c.special) << std::hex << c.address;
    }
}

struct PointerCase {
    std::uint32_t address;
    std::uint32_t offset;
    // Selects the buffer that offset counts from: the scratchpad when true, main RAM when false.
    bool scratchpad;
};

// Folding keeps the low 25 bits, so 0x1FC0'0000 gives 0x01C0'0000. Addresses without memory must
// give 0 instead, which 0x7000'4000 proves: folding it would give 0x4000.
constexpr PointerCase kPointerCases[] = {
    {0x0010'0000, 0x0010'0000, false},
    {0x0210'0000, 0x0010'0000, false},  // above 32 MiB folds back into RAM
    {0x1FC0'0000, 0x01C0'0000, false},
    {0x2010'0000, 0x0010'0000, false},
    {0x3010'0000, 0x0010'0000, false},
    {0x5000'0000, 0x0000'0000, false},  // no memory: offset 0
    {0x7000'0010, 0x0000'0010, true},
    {0x7000'4000, 0x0000'0000, false},
    {0x8010'0000, 0x0010'0000, false},
    {0xA010'0000, 0x0010'0000, false},
    {0xBFC0'0000, 0x01C0'0000, false},
    {0xC000'1000, 0x0000'0000, false},  // never consults the TLB
    {0xF000'0010, 0x0000'0010, true},
    {0xF000'4000, 0x0000'0000, false},
};

TEST(AddressRules, GuestPointerResolution) {
    for (const PointerCase& c : kPointerCases) {
        // Both outputs start with values no case expects, so a resolver that leaves one of them
        // unwritten fails the comparison.
        std::uint32_t offset = 0xDEAD;
        bool scratchpad = !c.scratchpad;
        // The result is true even for addresses without memory, so a caller cannot use it to
        // detect them; they simply resolve to the start of RAM.
        EXPECT_TRUE(ps2ResolveGuestPointer(c.address, offset, scratchpad));
        EXPECT_EQ(offset, c.offset) << std::hex << c.address;
        EXPECT_EQ(scratchpad, c.scratchpad) << std::hex << c.address;
    }
}

// The scratchpad is 16 KiB, so 0x3FFF is the last offset inside it, both at 0x7000'0000 and at the
// mirror at 0xF000'0000.
TEST(AddressRules, ScratchpadTests) {
    EXPECT_TRUE(ps2IsScratchpadAddress(0x7000'0000));
    EXPECT_TRUE(ps2IsScratchpadAddress(0x7000'3FFF));
    EXPECT_FALSE(ps2IsScratchpadAddress(0x7000'4000));
    EXPECT_FALSE(ps2IsScratchpadAddress(0x6FFF'FFFF));
    EXPECT_TRUE(ps2IsScratchpadAddress(0xF000'3FFF));
    EXPECT_FALSE(ps2IsScratchpadAddress(0xF000'4000));
    EXPECT_EQ(ps2ScratchpadOffset(0x7000'1234), 0x1234u);
    EXPECT_EQ(ps2ScratchpadOffset(0xF000'1234), 0x1234u);
}

// The process-wide scratchpad pointer follows the memory's lifetime.
TEST(AddressRules, ScratchpadPointerFollowsMemoryLifetime) {
    // Serves only as a RAM base to pass in. Scratchpad addresses must ignore it, and 0x8000'0004
    // folds to offset 4, inside the 16 bytes.
    std::uint8_t ram[16] = {};
    {
        PS2Memory memory;
        // Constructing a PS2Memory publishes no scratchpad; only initialize() does. Until then a
        // scratchpad address resolves to null and does not fall back to the RAM base.
        EXPECT_EQ(ps2GetScratchpadHostPtr(), nullptr);
        EXPECT_EQ(getMemPtr(ram, 0x7000'0010), nullptr);
        ASSERT_TRUE(memory.initialize(0x200'0000));
        EXPECT_EQ(ps2GetScratchpadHostPtr(), memory.getScratchpad());
        EXPECT_EQ(getMemPtr(ram, 0x7000'0010), memory.getScratchpad() + 0x10);
        EXPECT_EQ(getConstMemPtr(ram, 0xF000'0010), memory.getScratchpad() + 0x10);
    }
    // The inner scope has destroyed the memory, and its destructor must have cleared the shared
    // pointer, or later lookups would reach a freed buffer.
    EXPECT_EQ(ps2GetScratchpadHostPtr(), nullptr);
    // A null RAM base must stay null; adding the offset to it would give a bogus pointer of 0x100.
    EXPECT_EQ(getMemPtr(nullptr, 0x100), nullptr);
    EXPECT_EQ(getConstMemPtr(ram, 0x8000'0004), ram + 4);
}

using TypedAccess = MemoryTest;

struct ReadCase {
    const char* what;
    std::uint32_t address;
    std::uint32_t expected;
};

TEST_F(TypedAccess, Read32RoutesByAddress) {
    putRam32(0x10'0000, 0xCAFE'F00D);
    putRam32(0x01C0'0000, 0x1111'2222);  // where a folded boot ROM read would land
    putRam32(0x0000'0000, 0x3333'4444);  // where a "no memory" pointer lands
    // Guest memory is little-endian, so these bytes read back as 0x1234'5678.
    std::memcpy(memory->getScratchpad() + 0x10, "\x78\x56\x34\x12", 4);
    memory->gs().csr = 0xAAAA'BBBB'0000'0008ull;

    // The expected zeros are telling because the fold targets hold data: 0x0210'0000 would fold
    // onto 0xCAFE'F00D at 0x10'0000, and the kseg1 view of CSR would show 8 if it reached the
    // register.
    const ReadCase cases[] = {
        {"RAM", 0x0010'0000, 0xCAFE'F00D},
        {"kseg0", 0x8010'0000, 0xCAFE'F00D},
        {"kseg1", 0xA010'0000, 0xCAFE'F00D},
        {"uncached mirror", 0x2010'0000, 0xCAFE'F00D},
        {"uncached accelerated mirror", 0x3010'0000, 0xCAFE'F00D},
        {"above 32 MiB", 0x0210'0000, 0},
        {"boot ROM", 0x1FC0'0000, 0},
        {"boot ROM kseg1", 0xBFC0'0000, 0},
        {"VU window", 0x1100'0000, 0},
        {"unmapped", 0x5000'0000, 0},
        {"scratchpad", 0x7000'0010, 0x1234'5678},
        {"scratchpad mirror", 0xF000'0010, 0x1234'5678},
        {"GS CSR high half", 0x1200'1004, 0xAAAA'BBBB},
        {"GS CSR through kseg1", 0xB200'1000, 0},
        {"GS window without register", 0x1200'0008, 0},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(memory->read32(c.address), c.expected) << c.what;
    }
    // The pointer rule folds what the typed read refuses.
    EXPECT_EQ(getMemPtr(memory->getRDRAM(), 0x0210'0000), memory->getRDRAM() + 0x10'0000);
    // The pointer lands on the start of RAM, which holds 0x3333'4444, although the typed read of
    // the same address gave 0.
    EXPECT_EQ(getMemPtr(memory->getRDRAM(), 0x5000'0000), memory->getRDRAM());
}

TEST_F(TypedAccess, ByteAndWideReadsOfBuffers) {
    memory->getScratchpad()[0x10] = 0x5A;
    EXPECT_EQ(memory->read8(0x7000'0010), 0x5A);
    EXPECT_EQ(memory->read8(0xF000'0010), 0x5A);
    // The translation of a scratchpad address is an offset within the scratchpad, so 0x10 here
    // does not mean RAM address 0x10.
    EXPECT_EQ(memory->translateAddress(0x7000'0010), 0x10u);

    const std::uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(memory->getRDRAM() + 0x200, bytes, 16);
    EXPECT_EQ(memory->read8(0x8000'0203), 3);
    EXPECT_EQ(memory->read16(0x202), 0x0302);
    EXPECT_EQ(memory->read64(0xA000'0208), 0x0F0E'0D0C'0B0A'0908ull);
    // _mm_store_si128 requires a 16-byte aligned destination.
    alignas(16) std::uint8_t out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), memory->read128(0x200));
    EXPECT_EQ(std::memcmp(out, bytes, 16), 0);
    _mm_store_si128(reinterpret_cast<__m128i*>(out), memory->read128(0x1FC0'0000));
    EXPECT_EQ(std::memcmp(out, std::array<std::uint8_t, 16>{}.data(), 16), 0);
    // The last quadword of RAM and of the scratchpad are in bounds.
    EXPECT_NO_THROW(memory->read128(0x01FF'FFF0));
    // 0x3FF0 + 16 is exactly 0x4000, so a bounds check that is off by one would throw here.
    EXPECT_NO_THROW(memory->read128(0x7000'3FF0));
}

TEST_F(TypedAccess, WritesReachTheirBuffersAndWindowsDropThem) {
    memory->write32(0x8010'0000, 0x1122'3344);
    EXPECT_EQ(ram32(0x10'0000), 0x1122'3344u);
    // Each narrower store must leave its neighbours alone: 0xBEEF replaces the upper half of
    // 0x1122'3344, then 0x99 replaces only byte 1, giving 0xBEEF'9944.
    memory->write16(0x3010'0002, 0xBEEF);
    EXPECT_EQ(ram32(0x10'0000), 0xBEEF'3344u);
    memory->write8(0xA010'0001, 0x99);
    EXPECT_EQ(ram32(0x10'0000), 0xBEEF'9944u);
    memory->write64(0x7000'0008, 0x0102'0304'0506'0708ull);
    EXPECT_EQ(memory->read64(0xF000'0008), 0x0102'0304'0506'0708ull);
    // _mm_set_epi64x takes the high half first, so 0x1111 belongs at the lower address.
    memory->write128(0x10'0010, _mm_set_epi64x(0x2222, 0x1111));
    EXPECT_EQ(memory->read64(0x10'0010), 0x1111u);
    EXPECT_EQ(memory->read64(0x10'0018), 0x2222u);

    // Boot ROM, VU window, above-RAM and unmapped stores change nothing.
    const std::uint32_t dropped[] = {0x1FC0'0000, 0xBFC0'0000, 0x1100'0000, 0x0210'0000, 0x5000'0000};
    for (std::uint32_t address : dropped) {
        memory->write32(address, 0xFFFF'FFFF);
        memory->write128(address, _mm_set1_epi32(-1));
    }
    // These are the places the dropped stores would hit if they were folded like pointers: both
    // boot ROM views at 0x01C0'0000, 0x5000'0000 at 0, and 0x0210'0000 at 0x10'0000, which must
    // keep its earlier value.
    EXPECT_EQ(ram32(0x01C0'0000), 0u);
    EXPECT_EQ(ram32(0x0000'0000), 0u);
    EXPECT_EQ(ram32(0x10'0000), 0xBEEF'9944u);
}

TEST_F(TypedAccess, GsPrivilegedRegistersAnswerTheirOwnWindow) {
    GSRegisters& gs = memory->gs();
    // Only the difference is checked at the end, so the test does not depend on the counter's
    // starting value.
    const std::uint64_t writesBefore = memory->gsWriteCount();

    // Writing the high half first shows that the following low-half store preserves it.
    memory->write32(0x1200'00E4, 0xABCD);  // BGCOLOR high half
    memory->write32(0x1200'00E0, 0x1234);  // BGCOLOR low half
    EXPECT_EQ(gs.bgcolor, 0xABCD'0000'1234ull);
    memory->write64(0x1200'0070, 0x55'0000'1400ull);
    EXPECT_EQ(memory->read64(0x1200'0070), 0x55'0000'1400ull);

    // CSR: bits 0 and 1 are cleared by writing ones, the rest is written.
    gs.csr = 0x7'0000'0003ull;
    // Bit 0 is written as one and clears, bit 1 is written as zero and stays, and 0x100 is stored
    // as given, so the low half becomes 0x102. The high half is untouched by a 32-bit store.
    memory->write32(0x1200'1000, 0x0000'0101);
    EXPECT_EQ(gs.csr, 0x7'0000'0102ull);
    memory->write64(0x1200'1000, 0x9'0000'0002ull);
    EXPECT_EQ(gs.csr, 0x9'0000'0000ull);
    gs.csr = 0x3;
    // Zeros written to bits 0 and 1 leave them set, so 0xF0 over 0x3 gives 0xF3.
    memory->write64(0x1200'1000, 0xF0ull);
    EXPECT_EQ(gs.csr, 0xF3ull);

    memory->write32(0x1200'0008, 0xFFFF);  // no register there: ignored, not counted
    memory->write32(0xB200'00E0, 0xFFFF);  // kseg1 view reaches no register
    EXPECT_EQ(gs.bgcolor, 0xABCD'0000'1234ull);
    // Two BGCOLOR halves, one 64-bit store to 0x1200'0070 and three CSR stores make 6. A 64-bit
    // store counts once, and direct assignments to gs.csr do not count.
    EXPECT_EQ(memory->gsWriteCount() - writesBefore, 6u);
    EXPECT_EQ(memory->read64(0xB200'0070), 0u);
}

// With ZARN_TRACE_SERIAL present, a byte stored to the serial transmit
// register shows on standard error first.
TEST_F(TypedAccess, SerialTransmitTrace) {
    setenv("ZARN_TRACE_SERIAL", "1", 1);
    testing::internal::CaptureStderr();
    memory->write8(0x1000'F180, 0x41);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], 'A');
}

// Every kind of state is dirtied first, so anything that survives the second initialize() shows up
// below.
TEST_F(TypedAccess, SecondInitializeStartsAfresh) {
    putRam32(0x1234, 0xFFFF'FFFF);
    memory->getScratchpad()[7] = 1;
    memory->gs().pmode = 5;
    memory->tlbWrite(3, 0xC000'0000, 1, 0, true);
    memory->registerCodeRegion(0x10'0000, 0x10'0100);
    ASSERT_TRUE(memory->initialize(0x200'0000));
    EXPECT_EQ(ram32(0x1234), 0u);
    EXPECT_EQ(memory->getScratchpad()[7], 0);
    EXPECT_EQ(memory->gs().pmode, 0u);
    EXPECT_EQ(memory->gs().dispfb1, 0x1400u);
    EXPECT_EQ(memory->gs().dispfb2, 0x1400u);
    EXPECT_EQ(memory->gs().display1, 0x1B'F27F'0000'0000ull);
    EXPECT_EQ(memory->gs().display2, 0x1B'F27F'0000'0000ull);
    // This counts slots, not valid entries: it stays 48 although the entry written to slot 3 is
    // gone.
    EXPECT_EQ(memory->tlbEntryCount(), 48u);
    EXPECT_EQ(memory->tlbProbe(0xC000'0000), -1);
    EXPECT_TRUE(memory->codeRegions().empty());
    EXPECT_EQ(memory->rdramSize(), 0x200'0000u);
    EXPECT_EQ(ps2GetScratchpadHostPtr(), memory->getScratchpad());
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANTORRA_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// May repeat the definition above; an identical redefinition is allowed, so both branches can
// apply.
#define VANTORRA_SANITIZED_ALLOCATOR 1
#endif

// An allocation failure reports once and leaves no buffer behind.
TEST(MemoryLifecycle, FailedInitializeReleasesEverything) {
#ifdef VANTORRA_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator ends the process on the deliberate 4 EiB request instead of "
                    "throwing std::bad_alloc, so the failure path cannot be reached in this build";
#endif
    PS2Memory memory;
    // A successful start gives the failing call real buffers to release, so the null checks below
    // cover more than a memory that never had any.
    ASSERT_TRUE(memory.initialize(0x200'0000));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(memory.initialize(0x4000'0000'0000'0000ull));
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the prefix is compared, since the rest may vary with the standard library's exception
    // text.
    EXPECT_EQ(err.rfind("Error initializing PS2 memory: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(memory.getRDRAM(), nullptr);
    EXPECT_EQ(memory.rdramSize(), 0u);
    EXPECT_EQ(memory.getScratchpad(), nullptr);
    EXPECT_EQ(memory.getGSVRAM(), nullptr);
    EXPECT_EQ(ps2GetScratchpadHostPtr(), nullptr);
}

TEST(HostBusTick, CountsAtTheBusRate) {
    // The static_asserts make a wrong conversion fail the build. Results round down: 999'999'999
    // ns is about 147'455'999.85 ticks and yields 147'455'999.
    static_assert(ps2BusTicksFromNanoseconds(0) == 0);
    static_assert(ps2BusTicksFromNanoseconds(6) == 0);
    static_assert(ps2BusTicksFromNanoseconds(7) == 1);  // 7 ns = 1.03 ticks
    static_assert(ps2BusTicksFromNanoseconds(999'999'999) == 147'455'999);
    static_assert(ps2BusTicksFromNanoseconds(1'000'000'000) == 147'456'000);
    // Multiplying an hour of nanoseconds by the rate directly would exceed 64 bits, so whole
    // seconds and the remainder must be converted separately.
    static_assert(ps2BusTicksFromNanoseconds(3'600'000'000'000ull) == 530'841'600'000ull);
    // A steady clock after centuries of uptime still does not overflow.
    static_assert(ps2BusTicksFromNanoseconds(0xFFFF'FFFF'FFFF'FFFFull) ==
                  (0xFFFF'FFFF'FFFF'FFFFull / 1'000'000'000) * 147'456'000 +
                      (709'551'615ull * 147'456'000) / 1'000'000'000);
    const std::uint64_t first = hostBusTick();
    // Equality is allowed because both readings can fall within one tick.
    EXPECT_LE(first, hostBusTick());
}

}  // namespace
