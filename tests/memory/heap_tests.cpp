// The guest heap's first-fit block list and the handler-stack carver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "ps2_runtime.h"

namespace {

using Block = PS2Runtime::GuestHeapBlock;

// Each test gets its own runtime, so block addresses can be checked as exact numbers: the first
// allocation in a fresh heap lands at 0x100000. Tests index ram with the addresses the allocator
// returns, to reach the same guest bytes directly.
class GuestHeap : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        // Memory must be initialised before getRDRAM, because ram keeps that pointer for the whole
        // test. A fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(runtime->memory().initialize(PS2_RAM_SIZE));
        ram = runtime->memory().getRDRAM();
    }

    // The block list tiles [base, end) exactly, in address order, with no two
    // free blocks side by side. Returns an empty string or the first fault.
    std::string tilingFault() {
        const std::vector<Block> blocks = runtime->guestHeapBlocks();
        // next is where the following block must start. It is 64 bits wide so that a bad size
        // cannot wrap the sum round to an address that looks right. A block of 0x10 bytes at
        // 0x100000 moves it to 0x100010.
        std::uint64_t next = runtime->guestHeapBase();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].address != next || blocks[i].size == 0) {
                return "gap, overlap or empty block at index " + std::to_string(i);
            }
            if (i > 0 && blocks[i].free && blocks[i - 1].free) {
                return "uncoalesced free neighbours at index " + std::to_string(i);
            }
            next += blocks[i].size;
        }
        // The loop cannot notice a list that stops early, so the running end is compared here. An
        // empty list passes when base and end are equal.
        return next == runtime->guestHeapEnd() ? "" : "list ends before the heap does";
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* ram = nullptr;
};

TEST(GuestHeapHelpers, AlignmentAndClamps) {
    // An alignment of 0 leaves the value unrounded.
    EXPECT_EQ(PS2Runtime::alignGuestHeapValue(0x11, 0), 0x11u);
    EXPECT_EQ(PS2Runtime::alignGuestHeapValue(0x11, 16), 0x20u);
    // Rounding 0xFFFFFFF1 up to 16 would need 0x100000000, which does not fit in 32 bits. The
    // result saturates at 0xFFFFFFFF, since a wrapped 0 would look like a tiny value.
    EXPECT_EQ(PS2Runtime::alignGuestHeapValue(0xFFFF'FFF1, 16), 0xFFFF'FFFFu);
    EXPECT_EQ(PS2Runtime::alignGuestHeapValue(0xFFFF'FFF0, 16), 0xFFFF'FFF0u);
    struct AlignCase {
        std::uint32_t in, out;
    };
    // Values below 16 are raised to 16, and 0x30 falls back to 16 because it is not a power of
    // two. 0x100 is one and stays as it is.
    for (const AlignCase c : {AlignCase{0, 16}, {3, 16}, {8, 16}, {16, 16}, {0x100, 0x100}, {0x30, 16}}) {
        EXPECT_EQ(PS2Runtime::normalizeGuestHeapAlignment(c.in), c.out) << c.in;
    }
    EXPECT_EQ(PS2Runtime::clampGuestHeapBase(0x2010'0000), 0x10'0000u);
    // The heap ends where the IOP heap window begins.
    EXPECT_EQ(PS2Runtime::clampGuestHeapBase(0x1F8'0000), 0x1A0'0000u);
    // A limit of 0 selects the highest possible end, not an empty heap.
    EXPECT_EQ(PS2Runtime::clampGuestHeapLimit(0), 0x1A0'0000u);
    EXPECT_EQ(PS2Runtime::clampGuestHeapLimit(0x1A0'0001), 0x1A0'0000u);
    EXPECT_EQ(PS2Runtime::clampGuestHeapLimit(0x180'0000), 0x180'0000u);
}

TEST_F(GuestHeap, FirstFitRoundingAndAlignment) {
    EXPECT_EQ(runtime->guestHeapBase(), 0x10'0000u);
    // One byte still takes a 16-byte unit, so the free rest starts at 0x100010 and holds 0x1A00000
    // - 0x100010 = 0x18FFFF0 bytes.
    EXPECT_EQ(runtime->guestMalloc(1, 0), 0x10'0000u);
    std::vector<Block> blocks = runtime->guestHeapBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[1].free);
    EXPECT_EQ(blocks[1].address, 0x10'0010u);
    EXPECT_EQ(blocks[1].size, 0x18F'FFF0u);

    // The free block starts at 0x100010, and the next multiple of 0x100 is 0x100100. The skipped
    // 0xF0 bytes stay in the list as a free block, which gives allocated, free, allocated, free.
    EXPECT_EQ(runtime->guestMalloc(0x20, 0x100), 0x10'0100u);
    blocks = runtime->guestHeapBlocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_TRUE(blocks[1].free);
    EXPECT_EQ(blocks[1].size, 0xF0u);
    // The gap left by the alignment is used first.
    EXPECT_EQ(runtime->guestMalloc(0x10, 3), 0x10'0010u);
    EXPECT_EQ(runtime->guestMalloc(8, 8) % 16, 0u);
    EXPECT_EQ(runtime->guestMalloc(0, 16), 0u);
    // Rounding this size up overflows, so the request must be refused and not shrink to a small
    // block.
    EXPECT_EQ(runtime->guestMalloc(0xFFFF'FFF1, 16), 0u);
    EXPECT_EQ(runtime->guestMalloc(0x1F0'0000, 16), 0u);  // larger than the heap
    EXPECT_EQ(tilingFault(), "");
}

TEST_F(GuestHeap, FreeMergesAndMatchesAliases) {
    const std::uint32_t a = runtime->guestMalloc(0x40);
    const std::uint32_t b = runtime->guestMalloc(0x40);
    const std::uint32_t c = runtime->guestMalloc(0x40);
    ASSERT_EQ(a, 0x10'0000u);
    // Freeing b before a makes the second free merge forwards: a's 0x40 bytes and b's 0x40 become
    // one free block of 0x80.
    runtime->guestFree(b);
    runtime->guestFree(a + 0x2000'0000);  // an alias of a
    std::vector<Block> blocks = runtime->guestHeapBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].address, a);
    EXPECT_EQ(blocks[0].size, 0x80u);
    EXPECT_TRUE(blocks[0].free);
    EXPECT_FALSE(blocks[1].free);
    EXPECT_EQ(blocks[1].address, c);
    runtime->guestFree(a + 8);  // not a block start: nothing happens
    // c lies between two free blocks, so this free has to merge on both sides to leave a single
    // block.
    runtime->guestFree(c);
    blocks = runtime->guestHeapBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(tilingFault(), "");
}

TEST_F(GuestHeap, CallocZeroesAndRefusesOverflow) {
    // The product is exactly 2^32, which truncates to 0 in 32 bits.
    EXPECT_EQ(runtime->guestCalloc(0x10000, 0x10000, 16), 0u);
    EXPECT_EQ(runtime->guestCalloc(0, 4, 16), 0u);
    EXPECT_EQ(runtime->guestCalloc(4, 0, 16), 0u);
    // The bytes are dirtied first, so the zeros found later must come from guestCalloc.
    std::memset(ram + 0x10'0000, 0xEE, 0x100);
    const std::uint32_t p = runtime->guestCalloc(3, 0x21, 16);
    ASSERT_EQ(p, 0x10'0000u);
    EXPECT_TRUE(std::all_of(ram + p, ram + p + 0x63, [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(ram[p + 0x63], 0xEE);  // only count * size bytes are cleared
}

TEST_F(GuestHeap, ReallocGrowsInPlaceOrMovesWithData) {
    const std::uint32_t a = runtime->guestMalloc(0x20);
    const std::uint32_t b = runtime->guestMalloc(0x20);
    std::memset(ram + b, 0x3C, 0x20);
    runtime->guestFree(a);
    // b's next neighbour is the free rest of the heap: grows in place.
    EXPECT_EQ(runtime->guestRealloc(b, 0x100, 16), b);
    const std::uint32_t c = runtime->guestMalloc(0x20);
    EXPECT_EQ(c, a);  // first fit reuses the freed front
    // d sits directly behind b's grown block, so b can no longer grow in place.
    const std::uint32_t d = runtime->guestMalloc(0x10);
    EXPECT_EQ(d, b + 0x100);
    // Growing past the allocated neighbour d moves the data.
    const std::uint32_t moved = runtime->guestRealloc(b, 0x200, 16);
    EXPECT_NE(moved, b);
    EXPECT_TRUE(std::all_of(ram + moved, ram + moved + 0x20, [](std::uint8_t v) { return v == 0x3C; }));
    const std::vector<Block> blocks = runtime->guestHeapBlocks();
    const auto old = std::find_if(blocks.begin(), blocks.end(), [&](const Block& blk) { return blk.address == b; });
    ASSERT_NE(old, blocks.end());
    EXPECT_TRUE(old->free);
    // Shrinking keeps the start; equal size keeps everything.
    EXPECT_EQ(runtime->guestRealloc(moved, 0x40, 16), moved);
    // 0x31 rounds up to 0x40, the size the block already has.
    EXPECT_EQ(runtime->guestRealloc(moved, 0x31, 16), moved);
    EXPECT_EQ(runtime->guestRealloc(moved, 0xFFFF'FFF1, 16), 0u);
    EXPECT_EQ(runtime->guestRealloc(0x1234'5678, 0x10, 16), 0u);  // not a block
    EXPECT_EQ(runtime->guestRealloc(moved, 0, 16), 0u);          // frees
    // c still holds the front, so the first free block is the one b left behind at its old
    // address.
    EXPECT_EQ(runtime->guestRealloc(0, 0x10, 16), b);            // mallocs
    EXPECT_EQ(tilingFault(), "");
}

TEST_F(GuestHeap, FailedMoveKeepsTheBlock) {
    // The heap has only 0x100 bytes. a takes 0x80 and b 0x10, which leaves 0x70, so a can neither
    // grow over b nor move.
    runtime->configureGuestHeap(0x10'0000, 0x10'0100);
    const std::uint32_t a = runtime->guestMalloc(0x80);
    const std::uint32_t b = runtime->guestMalloc(0x10);
    ASSERT_NE(b, 0u);
    ram[a] = 0x77;
    EXPECT_EQ(runtime->guestRealloc(a, 0x100, 16), 0u);
    EXPECT_EQ(ram[a], 0x77);
    const std::vector<Block> blocks = runtime->guestHeapBlocks();
    EXPECT_FALSE(blocks[0].free);
    EXPECT_EQ(blocks[0].size, 0x80u);
}

TEST_F(GuestHeap, ConfigureResetsTheList) {
    runtime->configureGuestHeap(0x18'0000, 0);
    EXPECT_EQ(runtime->guestMalloc(0x10), 0x18'0000u);
    runtime->configureGuestHeap(0, 0);  // keeps the suggested base
    EXPECT_EQ(runtime->guestHeapBase(), 0x18'0000u);
    EXPECT_EQ(runtime->guestHeapEnd(), 0x1A0'0000u);
    // The block allocated above was not freed; configuring again drops it and starts with one free
    // block.
    ASSERT_EQ(runtime->guestHeapBlocks().size(), 1u);
    runtime->configureGuestHeap(0x1F8'0000, 0x1F0'0000);  // base above the limit: capped, empty heap
    EXPECT_EQ(runtime->guestMalloc(0x10), 0u);
    // With base and end equal, only an empty list passes, because tilingFault also reports a block
    // of size 0.
    EXPECT_EQ(tilingFault(), "");
}

// Any sequence of operations keeps the list an exact tiling and keeps every
// live allocation's contents.
TEST_F(GuestHeap, SeededRandomSequenceKeepsTheTiling) {
    // The heap is 0x40000 bytes and requests reach 0x3000, so it can run full. Failed calls are
    // accepted below.
    runtime->configureGuestHeap(0x10'0000, 0x14'0000);
    std::mt19937 rng(20261219);
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint8_t>> live;  // address -> (size, fill)
    auto fill = [&](std::uint32_t address, std::uint32_t size, std::uint8_t value) {
        std::memset(ram + address, value, size);
    };
    auto intact = [&](std::uint32_t address, std::uint32_t size, std::uint8_t value) {
        return std::all_of(ram + address, ram + address + size, [value](std::uint8_t v) { return v == value; });
    };
    const std::uint32_t alignments[] = {0, 3, 8, 16, 64, 0x1000};
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t size = 1 + rng() % 0x3000;
        const std::uint32_t alignment = alignments[rng() % 6];
        const std::uint8_t value = static_cast<std::uint8_t>(step);
        const int op = static_cast<int>(rng() % 4);
        // With nothing live, a free or realloc step becomes a calloc. This also keeps the modulo
        // by live.size() below from dividing by zero.
        if (op <= 1 || live.empty()) {
            const std::uint32_t p = op == 0 ? runtime->guestMalloc(size, alignment)
                                            : runtime->guestCalloc(1, size, alignment);
            if (p != 0) {
                ASSERT_EQ(p % std::max<std::uint32_t>(PS2Runtime::normalizeGuestHeapAlignment(alignment), 16), 0u);
                ASSERT_EQ(live.count(p), 0u);
                fill(p, size, value);
                live[p] = {size, value};
            }
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // This copies the map entry, so address and entry stay usable after the erase calls
            // below.
            const auto [address, entry] = *it;
            ASSERT_TRUE(intact(address, entry.first, entry.second)) << "step " << step;
            if (op == 2) {
                runtime->guestFree(address);
                live.erase(it);
            } else {
                const std::uint32_t p = runtime->guestRealloc(address, size, 16);
                // After a failed realloc the old entry stays in live, so its contents are checked
                // again when a later step picks it or at the end.
                if (p != 0) {
                    ASSERT_TRUE(intact(p, std::min(size, entry.first), entry.second)) << "step " << step;
                    // The old key goes before the new one is stored. When the block grew in place
                    // p equals address, and the other order would delete the new entry.
                    live.erase(address);
                    fill(p, size, value);
                    live[p] = {size, value};
                }
            }
        }
        const std::string fault = tilingFault();
        ASSERT_EQ(fault, "") << "step " << step;
    }
    for (const auto& [address, entry] : live) {
        EXPECT_TRUE(intact(address, entry.first, entry.second));
        runtime->guestFree(address);
    }
    // Once everything live is freed, all neighbours must have merged into one block.
    EXPECT_EQ(runtime->guestHeapBlocks().size(), 1u);
}

// Threads allocating and freeing at once never receive overlapping blocks,
// and the list still tiles the heap afterwards.
TEST_F(GuestHeap, ConcurrentCallersGetDisjointBlocks) {
    constexpr int kThreads = 4;
    // The vector has its full size before the threads start, and each thread writes only its own
    // slot, so kept needs no lock.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(100 + t);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
            for (int i = 0; i < 400; ++i) {
                const std::uint32_t size = 1 + rng() % 0x400;
                if (const std::uint32_t p = runtime->guestMalloc(size, 16)) {
                    live.emplace_back(p, size);
                }
                // At most 9 blocks of up to 0x400 bytes are held per thread, so four threads use
                // little of the heap. Freeing the oldest keeps opening holes while the others
                // allocate.
                if (live.size() > 8) {
                    runtime->guestFree(live.front().first);
                    live.erase(live.begin());
                }
            }
            kept[t] = live;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
    for (const auto& live : kept) {
        all.insert(all.end(), live.begin(), live.end());
    }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
        // After sorting by address, each block must end at or before the start of the next.
        // Comparing neighbours is enough to rule out overlap.
        EXPECT_LE(std::uint64_t{all[i - 1].first} + all[i - 1].second, all[i].first);
    }
    // Each thread makes 400 allocations and trims back to 8, so 32 blocks remain if the
    // allocations succeed.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads) * 8);
    EXPECT_EQ(tilingFault(), "");
}

TEST_F(GuestHeap, HandlerStacksCarveDownward) {
    EXPECT_EQ(runtime->reserveAsyncCallbackStack(0, 16), 0u);
    std::uint32_t last = 0;
    for (int i = 0; i < 48; ++i) {
        const std::uint32_t sp = runtime->reserveAsyncCallbackStack(0x4000, 16);
        // Each pointer is 0x4000 below the previous one. The first, 0x1FBFFF0, is 16 bytes below
        // 0x1FC0000, and the 48th is 0x1FBFFF0 - 47 * 0x4000 = 0x1F03FF0.
        ASSERT_EQ(sp, 0x1FB'FFF0u - 0x4000u * static_cast<std::uint32_t>(i)) << i;
        last = sp;
    }
    EXPECT_EQ(last, 0x1F0'3FF0u);
    // The 48 stacks have used up the region, so a further request returns 0.
    EXPECT_EQ(runtime->reserveAsyncCallbackStack(0x4000, 16), 0u);
    EXPECT_EQ(runtime->reserveAsyncCallbackStack(0xFFFF'FFFF, 16), 0u);
}

}  // namespace
