// How the typed accesses reach the EE I/O window: byte and halfword
// accesses go through the containing word, 64-bit reads of the window itself
// see only stored words, mirrors pass through the register file word by word,
// and 128-bit reads of I/O are zero.
#include <gtest/gtest.h>

#include "memory_fixture.h"

namespace {

using IoRouting = MemoryTest;

constexpr std::uint32_t kTimer1Count = 0x1000'0800;  // plain storage

TEST_F(IoRouting, NarrowAccessesGoThroughTheContainingWord) {
    memory->write32(kTimer1Count, 0x1122'3344);
    memory->write8(kTimer1Count + 1, 0xAA);
    EXPECT_EQ(memory->read32(kTimer1Count), 0x1122'AA44u);
    memory->write16(kTimer1Count + 2, 0xBEEF);
    EXPECT_EQ(memory->read32(kTimer1Count), 0xBEEF'AA44u);

    struct Case {
        std::uint32_t address;
        unsigned width;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {kTimer1Count + 0, 8, 0x44},          {kTimer1Count + 1, 8, 0xAA},
        {kTimer1Count + 3, 8, 0xBE},          {kTimer1Count + 0, 16, 0xAA44},
        {kTimer1Count + 2, 16, 0xBEEF},       {0xB000'0802, 16, 0xBEEF},  // through kseg1
        {0xB000'0800, 32, 0xBEEF'AA44},       {0x9000'0803, 8, 0xBE},     // through kseg0
    };
    for (const Case& c : cases) {
        const std::uint32_t got = c.width == 8    ? memory->read8(c.address)
                                  : c.width == 16 ? memory->read16(c.address)
                                                  : memory->read32(c.address);
        EXPECT_EQ(got, c.expected) << std::hex << c.address << " width " << std::dec << c.width;
    }
}

TEST_F(IoRouting, SerialByteIsStoredInTheLowByte) {
    memory->write32(0x1000'F180, 0xFFFF'FF00);
    memory->write8(0x1000'F180, 0x41);
    EXPECT_EQ(memory->read32(0x1000'F180), 0xFFFF'FF41u);
}

// 64-bit reads of the window itself see the stored words only, never a
// computed value; through a mirror they go through the register file twice.
TEST_F(IoRouting, Read64OfTheWindowSeesStoredWords) {
    memory->write64(kTimer1Count, 0xAAAA'BBBB'CCCC'DDDDull);
    EXPECT_EQ(memory->read32(kTimer1Count), 0xCCCC'DDDDu);
    EXPECT_EQ(memory->read32(kTimer1Count + 4), 0xAAAA'BBBBu);
    EXPECT_EQ(memory->read64(kTimer1Count), 0xAAAA'BBBB'CCCC'DDDDull);

    memory->write32(0x1000'0000, 0x1234);  // T0_COUNT lives outside the map
    EXPECT_EQ(memory->read32(0x1000'0000), 0x1234u);
    EXPECT_EQ(memory->read64(0x1000'0000), 0u);
    EXPECT_EQ(memory->read64(0xB000'0000), 0x1234u);
}

TEST_F(IoRouting, WideWritesSplitAndWideReadsAreZero) {
    memory->write128(0x1000'0810, _mm_set_epi32(0x4444, 0x3333, 0x2222, 0x1111));
    EXPECT_EQ(memory->read32(0x1000'0810), 0x1111u);
    EXPECT_EQ(memory->read32(0x1000'0814), 0x2222u);
    EXPECT_EQ(memory->read32(0x1000'0818), 0x3333u);
    EXPECT_EQ(memory->read32(0x1000'081C), 0x4444u);
    alignas(16) std::uint64_t out[2] = {1, 1};
    _mm_store_si128(reinterpret_cast<__m128i*>(out), memory->read128(0x1000'0810));
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
}

// A quadword for the IPU input FIFO goes to the FIFO or nowhere; it never
// falls through to the register words behind the FIFO's address.
TEST_F(IoRouting, IpuFifoStoresNeverReachTheRegisterMap) {
    for (int i = 0; i < 10; ++i) {
        memory->write128(0x1000'7010, _mm_set1_epi32(-1));
        memory->write128(0xB000'7010, _mm_set1_epi32(-1));
    }
    for (std::uint32_t address = 0x1000'7010; address < 0x1000'7020; address += 4) {
        EXPECT_EQ(memory->storedIORegister(address), 0u) << std::hex << address;
    }
}

}  // namespace
