// Failures of the typed accesses (their exact texts) and the TLB that
// translates the mapped segment.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "memory_fixture.h"

namespace {

using AccessErrors = MemoryTest;

// Checks what typed accesses throw and how the TLB maps addresses from 0xC000'0000 up.
// accessErrorOf turns an access into its error text, empty on success, so failures and successes
// are compared the same way. The TLB tests write entries by index and then observe them through
// reads, translation and probing, which must agree on which entry matches. Each test builds its
// own entries on the fixture's memory, and the bounds test uses a deliberately small RAM instead.
struct ErrorCase {
    const char* what;
    std::function<void(PS2Memory&)> access;
    const char* message;  // "" when the access must succeed
};

TEST_F(AccessErrors, EveryFailureCarriesItsText) {
    // All ones, so a failed 128-bit store that still wrote something would show against the zeroed
    // RAM.
    const __m128i v = _mm_set1_epi32(-1);
    // Alignment is checked before routing, so even a GS address reports it. Byte accesses skip
    // that check, which is why 0xFFFF'FFFF reports a TLB miss.
    const ErrorCase cases[] = {
        {"read8 needs no alignment", [](PS2Memory& m) { m.read8(0x101); }, ""},
        {"read16 odd", [](PS2Memory& m) { m.read16(0x101); }, "Unaligned 16-bit read at address: 0x101"},
        {"read32 half", [](PS2Memory& m) { m.read32(0x102); }, "Unaligned 32-bit read at address: 0x102"},
        {"read64 word", [](PS2Memory& m) { m.read64(0x104); }, "Unaligned 64-bit read at address: 0x104"},
        {"read128 dword", [](PS2Memory& m) { m.read128(0x108); }, "Unaligned 128-bit read at address: 0x108"},
        {"write16 odd", [](PS2Memory& m) { m.write16(0x103, 1); }, "Unaligned 16-bit write at address: 0x103"},
        {"write32 half", [](PS2Memory& m) { m.write32(0x106, 1); }, "Unaligned 32-bit write at address: 0x106"},
        {"write64 word", [](PS2Memory& m) { m.write64(0x10C, 1); }, "Unaligned 64-bit write at address: 0x10c"},
        {"write128 dword", [v](PS2Memory& m) { m.write128(0x118, v); },
         "Unaligned 128-bit write at address: 0x118"},
        {"unaligned GS access", [](PS2Memory& m) { m.read32(0x1200'0002); },
         "Unaligned 32-bit read at address: 0x12000002"},
        {"TLB miss on read", [](PS2Memory& m) { m.read32(0xC000'1000); }, "TLB miss for address: 0xc0001000"},
        {"TLB miss on byte write", [](PS2Memory& m) { m.write8(0xFFFF'FFFF, 1); },
         "TLB miss for address: 0xffffffff"},
        {"TLB miss on 128-bit write", [v](PS2Memory& m) { m.write128(0xD000'0000, v); },
         "TLB miss for address: 0xd0000000"},
        {"scratchpad mirror is not mapped", [](PS2Memory& m) { m.read32(0xF000'3FFC); }, ""},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(accessErrorOf([&] { c.access(*memory); }), c.message) << c.what;
    }
    EXPECT_THROW(memory->translateAddress(0xC000'0000), std::runtime_error);
    // No failed store changed memory.
    for (std::uint32_t offset = 0x100; offset < 0x120; offset += 4) {
        // The misaligned stores above all start within 0x100 to 0x11F, so a partial or
        // rounded-down write would leave a trace here.
        EXPECT_EQ(ram32(offset), 0u) << std::hex << offset;
    }
}

// A main RAM smaller than the address map cannot be overrun by any access.
TEST(AccessBounds, UndersizedRamIsNeverOverrun) {
    PS2Memory memory;
    // With 4 KiB of RAM, addresses the map still counts as RAM lie past the buffer; they must
    // throw, not read 0 like the windows.
    ASSERT_TRUE(memory.initialize(0x1000));
    EXPECT_EQ(accessErrorOf([&] { memory.read32(0x1000); }), "read32 rdram out-of-bounds at address: 0x1000");
    // The message gives the guest address as passed, not the RAM offset 0x2000 it translates to.
    EXPECT_EQ(accessErrorOf([&] { memory.write64(0x8000'2000, 1); }),
              "write64 rdram out-of-bounds at address: 0x80002000");
    // 0xFF0 + 16 ends exactly at 0x1000, so the last quadword still fits.
    EXPECT_EQ(accessErrorOf([&] { memory.read128(0x0FF0); }), "");
    EXPECT_EQ(accessErrorOf([&] { memory.write128(0x1000, _mm_setzero_si128()); }),
              "write128 rdram out-of-bounds at address: 0x1000");
    EXPECT_EQ(accessErrorOf([&] { memory.read8(0x01FF'FFFF); }), "read8 rdram out-of-bounds at address: 0x1ffffff");
    EXPECT_EQ(accessErrorOf([&] { memory.write16(0x1000, 1); }), "write16 rdram out-of-bounds at address: 0x1000");
}

using Tlb = MemoryTest;

TEST_F(Tlb, WrittenEntryMapsTheSegment) {
    putRam32(0x10'0000, 0x600D'CAFE);
    // The third argument is a page frame number: 0x100 shifted left by 12 is 0x10'0000. A zero
    // mask maps a single 4 KiB page, so 0xC000'1FFC reaches 0x10'0FFC and 0xC000'2000 already
    // misses.
    ASSERT_TRUE(memory->tlbWrite(0, 0xC000'1000, 0x100, 0, true));
    EXPECT_EQ(memory->read32(0xC000'1000), 0x600D'CAFEu);
    memory->write32(0xC000'1FFC, 0x1234);
    EXPECT_EQ(ram32(0x10'0FFC), 0x1234u);
    EXPECT_EQ(accessErrorOf([&] { memory->read32(0xC000'2000); }), "TLB miss for address: 0xc0002000");
}

TEST_F(Tlb, IndexRangeAndStoredMasks) {
    EXPECT_EQ(memory->tlbEntryCount(), 48u);
    std::uint32_t vpn = 0, pfn = 0, mask = 0;
    // Starts true so that the check on slot 47 proves tlbRead() wrote false for an entry not yet
    // set.
    bool valid = true;
    EXPECT_FALSE(memory->tlbWrite(48, 0xC000'0000, 1, 0, true));
    EXPECT_FALSE(memory->tlbRead(48, vpn, pfn, mask, valid));
    ASSERT_TRUE(memory->tlbRead(47, vpn, pfn, mask, valid));
    EXPECT_EQ(valid, false);

    // Excess bits are dropped on storing: the page address loses its low 12 bits, the frame keeps
    // 20 bits, and the mask keeps only bits 13 to 24.
    ASSERT_TRUE(memory->tlbWrite(47, 0xC000'2FFF, 0xFFF1'2345, 0xFFFF'FFFF, true));
    ASSERT_TRUE(memory->tlbRead(47, vpn, pfn, mask, valid));
    EXPECT_EQ(vpn, 0xC000'2000u);
    EXPECT_EQ(pfn, 0x1'2345u);
    EXPECT_EQ(mask, 0x01FF'E000u);
    EXPECT_TRUE(valid);
}

// PageMask bits 13..24 widen the match; bit 12 is still compared, as an entry
// maps one page frame.
TEST_F(Tlb, PageMaskWidensTheMatch) {
    ASSERT_TRUE(memory->tlbWrite(2, 0xC000'0000, 0x400, 0x001F'E000, true));
    // Masked bits pass through from the address: frame base 0x40'0000 plus 0x12'2456 gives
    // 0x52'2456.
    EXPECT_EQ(memory->translateAddress(0xC012'2456), 0x0052'2456u);
    EXPECT_EQ(memory->tlbProbe(0xC01F'E000), 2);
    EXPECT_EQ(memory->tlbProbe(0xC000'1000), -1);
    // Bit 21 lies above this mask and is still compared, so the address misses.
    EXPECT_EQ(memory->tlbProbe(0xC020'0000), -1);
}

TEST_F(Tlb, ProbeSeesOnlyValidEntriesLowestFirst) {
    ASSERT_TRUE(memory->tlbWrite(0, 0xC000'5000, 0x10, 0, false));
    EXPECT_EQ(memory->tlbProbe(0xC000'5123), -1);  // only the invalid entry matches
    EXPECT_EQ(accessErrorOf([&] { memory->read8(0xC000'5000); }), "TLB miss for address: 0xc0005000");
    ASSERT_TRUE(memory->tlbWrite(9, 0xC000'5000, 0x20, 0, true));
    // Slot 4 is written after slot 9, so the probe's answer of 4 comes from the lower index and
    // not from the order of writing.
    ASSERT_TRUE(memory->tlbWrite(4, 0xC000'5000, 0x30, 0, true));
    EXPECT_EQ(memory->tlbProbe(0xC000'5FFF), 4);
    // Translation picks the same entry as the probe: frame 0x30 gives 0x3'0010, where slot 9 would
    // give 0x2'0010.
    EXPECT_EQ(memory->translateAddress(0xC000'5010), 0x3'0010u);
}

}  // namespace
