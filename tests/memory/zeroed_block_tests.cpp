// The guest memories' blocks from the host layer: zero everywhere, writable
// to the last byte, independent of each other, at every size the memories
// use (and the degenerate ones).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host_platform.h"
#include "ps2_memory.h"

namespace {

bool allZero(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(ZeroedBlock, EverySizeIsZeroAndWritableToItsEnd) {
    const std::size_t sizes[] = {0, 1, 4095, 4096, (std::size_t{2} << 20) - 1, std::size_t{2} << 20,
                                 (std::size_t{3} << 20) + 5, std::size_t{32} << 20};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::uint8_t* block = vantorra::host::allocateZeroedBlock(size);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(allZero(block, size));
        if (size >= 2) {
            block[0] = 0x5A;
            block[size - 1] = 0xA5;
            EXPECT_EQ(block[0], 0x5A);
            EXPECT_EQ(block[size - 1], 0xA5);
        }
        vantorra::host::freeZeroedBlock(block, size);
    }
}

TEST(ZeroedBlock, AFreedBlockLeavesNothingInTheNextOne) {
    constexpr std::size_t kSize = std::size_t{4} << 20;
    std::uint8_t* first = vantorra::host::allocateZeroedBlock(kSize);
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 0; i < kSize; i += 4096) {
        first[i] = 0xFF;
    }
    vantorra::host::freeZeroedBlock(first, kSize);
    std::uint8_t* second = vantorra::host::allocateZeroedBlock(kSize);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(allZero(second, kSize));
    vantorra::host::freeZeroedBlock(second, kSize);
}

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// A guest memory's pages exist before the guest first touches them: a page
// made inside guest code would stall it holding the guest execution lock.
TEST(ZeroedBlock, LargeBlocksAreResidentBeforeTheirFirstTouch) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool kernelPrefaults = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    if (!kernelPrefaults) {
        GTEST_SKIP() << "this kernel makes pages at first touch only";
    }
    constexpr std::size_t kSize = std::size_t{32} << 20;
    std::uint8_t* block = vantorra::host::allocateZeroedBlock(kSize);
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> resident((kSize + page - 1) / page);
    ASSERT_EQ(mincore(block, kSize, resident.data()), 0);
    std::size_t missing = 0;
    for (const unsigned char r : resident) {
        missing += (r & 1) == 0 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    vantorra::host::freeZeroedBlock(block, kSize);
}
#endif

// Main RAM and GS memory start zeroed after every initialisation, also after
// the guest wrote them.
TEST(ZeroedBlock, GuestMemoriesStartZeroedOnEveryInitialisation) {
    PS2Memory memory;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(memory.initialize(0x200'0000));
        EXPECT_TRUE(allZero(memory.getRDRAM(), memory.rdramSize()));
        EXPECT_TRUE(allZero(memory.getGSVRAM(), PS2Memory::kGsVramSize));
        memory.getRDRAM()[memory.rdramSize() - 1] = 1;
        memory.getGSVRAM()[0] = 1;
    }
}

}  // namespace
