// The DMA controller: D_STAT rules, chain walks as one table (walked directly
// and through the channel registers), normal-mode blocks, the pending queues,
// the IPU channel rules, and a GIF start that reaches the packet sink before
// the store returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dma_tag.h"
#include "ee_io_registers.h"
#include "gif_arbiter.h"
#include "gs.h"
#include "ps2_memory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ee_io::DmaChannelKind;

constexpr std::uint32_t kChainStart = 0x104;  // STR | MOD = chain

// A stretch of guest memory expected in a transfer, `repeat` times over.
struct Piece {
    std::uint32_t address;
    std::uint32_t bytes;
    std::uint32_t repeat = 1;
};


// The fixture wires PS2Memory to a real GifArbiter whose sink records the packets. Tests write
// guest memory and registers, then compare the recorded bytes with what they read back from the
// same memory.
class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.initialize(0x200'0000));
        arbiter.setProcessPacketFn([this](const std::uint8_t* data, std::uint32_t size) {
            // The bytes are copied at once, so a test can compare them after the store has
            // returned, whatever then happens to the buffer behind the pointer.
            packets.emplace_back(data, data + size);
            // One flag is added per packet, so an index means the same packet in both vectors.
            packetSeenInsideStore.push_back(insideStore);
        });
        memory.setGifArbiter(&arbiter);
        fillPattern();
    }

    // Deterministic non-zero bytes where the tables place data; the rest of
    // RAM stays zero.
    void fillPattern() {
        auto fill = [](std::uint8_t* at, std::uint32_t base, std::uint32_t size) {
            for (std::uint32_t i = 0; i < size; ++i) {
                // The low bit is forced on, so no pattern byte is zero and untouched RAM cannot
                // pass for data. The base enters the hash: scratchpad and RAM bytes at the same
                // offset differ, which exposes a read from the wrong memory.
                at[i] = static_cast<std::uint8_t>(((base + i) * 2654435761u) >> 24) | 1;
            }
        };
        // Only the first and last 64 KiB of RAM are filled. The all-zero tag row at 0x4'0000
        // depends on lying between them.
        fill(memory.getRDRAM(), 0, 0x1'0000);
        fill(memory.getRDRAM() + 0x1FF'0000, 0x1FF'0000, 0x1'0000);
        fill(memory.getScratchpad(), 0x7000'0000, PS2Memory::kScratchpadSize);
    }

    // Gives the host pointer for a guest address, without a range check for RAM, so callers must
    // pass addresses that exist. This mapping is kept apart from the one in PS2Memory, so the
    // tests do not take the tested translation for granted.
    std::uint8_t* hostAt(std::uint32_t address) {
        // Dropping bit 31 folds the 0xF000'0000 mirror onto 0x7000'0000, so 0xF000'0100 gives
        // offset 0x100. Addresses below the scratchpad wrap to huge unsigned values and fail the
        // comparison.
        if (((address & 0x7FFF'FFFF) - 0x7000'0000u) < PS2Memory::kScratchpadSize) {
            return memory.getScratchpad() + ((address & 0x7FFF'FFFF) - 0x7000'0000u);
        }
        // The kernel segments lose their top three bits, so 0xA000'1000 becomes 0x1000. Lower
        // addresses are used as they are.
        const std::uint32_t physical = address >= 0x8000'0000u ? (address & 0x1FFF'FFFF) : address;
        return memory.getRDRAM() + physical;
    }

    void place(std::uint32_t address, const DmaSourceTag& tag) {
        const auto bytes = tag.bytes();
        std::memcpy(hostAt(address), bytes.data(), bytes.size());
    }

    Bytes bytesAt(std::uint32_t address, std::uint32_t size) {
        const std::uint8_t* from = hostAt(address);
        return Bytes(from, from + size);
    }

    // Builds the expected transfer from guest memory as it is at the time of the call. Tags must
    // be in place first, since VIF1 rows expect bytes of the tags themselves, such as the 8 bytes
    // at 0x1008.
    Bytes gather(const std::vector<Piece>& pieces) {
        Bytes out;
        for (const Piece& piece : pieces) {
            const Bytes one = bytesAt(piece.address, piece.bytes);
            for (std::uint32_t i = 0; i < piece.repeat; ++i) {
                out.insert(out.end(), one.begin(), one.end());
            }
        }
        return out;
    }

    // Gives a table row a fresh machine within one test. The arbiter is attached again after
    // initialize, while its sink callback lives in the arbiter and needs no renewal. Without the
    // two clears, packets of earlier rows would be counted.
    void reinitialize() {
        ASSERT_TRUE(memory.initialize(0x200'0000));
        memory.setGifArbiter(&arbiter);
        fillPattern();
        packets.clear();
        packetSeenInsideStore.clear();
    }

    // Returns the value kept in the register map, which can differ from what the guest reads:
    // after a start that moves nothing, CHCR keeps bit 8 here while readIORegister reports it
    // clear.
    std::uint32_t stored(std::uint32_t address) const { return memory.storedIORegister(address); }

    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<Bytes> packets;
    std::vector<bool> packetSeenInsideStore;
    bool insideStore = false;
};

// The upper half is non-zero and varies with QWC, so tag bytes that are sent by mistake, left out
// or taken from another tag change the compared data.
DmaSourceTag tagOf(DmaTagId id, std::uint32_t qwc, std::uint32_t address = 0, bool irq = false) {
    return DmaSourceTag::make(id, qwc, address, irq, 0x1111'2222'3333'4444ull + qwc);
}

// ---- the tag view ---------------------------------------------------------------

TEST(DmaSourceTagView, FieldsComeFromTheirBits) {
    std::uint8_t raw[16];
    // The low word comes to 0xDD23'ABCD: IRQ in bit 31, ID 5 in bits 28 to 30, PCE 3 in bits 26
    // and 27, QWC in the low 16. The word above it is all ones, so ADDR must leave out bit 63,
    // which is SPR.
    const std::uint64_t low = 0xFFFF'FFFFull << 32 | 0x8000'0000u | (5u << 28) | (3u << 26) | 0x0123'ABCDu;
    const std::uint64_t high = 0x0102'0304'0506'0708ull;
    std::memcpy(raw, &low, 8);
    std::memcpy(raw + 8, &high, 8);
    const DmaSourceTag tag = DmaSourceTag::fromBytes(raw);
    EXPECT_EQ(tag.qwc(), 0xABCDu);
    EXPECT_EQ(tag.pce(), 3u);
    EXPECT_EQ(tag.id(), DmaTagId::Call);
    EXPECT_TRUE(tag.irq());
    EXPECT_EQ(tag.address(), 0x7FFF'FFFFu);
    EXPECT_TRUE(tag.spr());
    EXPECT_EQ(tag.vifWords(), high);
    const auto back = tag.bytes();
    // The round trip also covers bits 16 to 25, which no accessor returns but which must survive.
    EXPECT_EQ(std::memcmp(back.data(), raw, 16), 0);
}

// ---- D_STAT --------------------------------------------------------------------

struct DStatCase {
    const char* what;
    std::uint32_t old;
    std::uint32_t write;
    std::uint32_t expected;
};

// Checks the write rule as a pure function of the old value and the written value, with no
// register file involved.
TEST(DStatRules, WriteClearsTogglesAndKeeps) {
    // In the last row, status bits 0 to 9 clear, bits 10 to 15 stay 0xFC00, mask bits 16 to 25
    // toggle from 0x00F to 0x3F0 and bits 26 to 30 stay set, which gives 0x7FF0'FC00. Bit 31 is
    // derived: it is set when some status bit and its mask bit are both set, as in 0x8002'0002,
    // where the pending bit 1 meets mask bit 17.
    const std::vector<DStatCase> cases = {
        {"write of 0 to 0 stays 0", 0, 0, 0},
        {"write of 0 only recomputes bit 31", 0x0003'0003, 0, 0x8003'0003},
        {"write of 0 drops a stale bit 31", 0x8000'0001, 0, 0x0000'0001},
        {"status bits clear by writing one", 0x8003'0003, 0x1, 0x8003'0002},
        {"clearing the last pending status drops bit 31", 0x8003'0003, 0x3, 0x0003'0000},
        {"mask bits toggle by writing one", 0x0001'0002, 0x0003'0000, 0x8002'0002},
        {"a write cannot set status bits", 0, 0x3FF, 0},
        {"a write cannot change bits 10-15 and 26-30", 0x7C00'FC00, 0x7C00'FC00, 0x7C00'FC00},
        {"a write cannot set bit 31", 0, 0x8000'0000, 0},
        {"all ones clears status, toggles masks, keeps the rest", 0x7C0F'FFFF, 0xFFFF'FFFF, 0x7FF0'FC00},
    };
    for (const DStatCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ee_io::dStatAfterWrite(c.old, c.write), c.expected);
    }
}

TEST_F(DmaTest, RaisingAChannelSetsItsStatusAndBit31WhenMasked) {
    memory.raiseDStatChannel(2);
    // Status is recorded even while the mask bit is 0, but bit 31 stays clear until the mask is
    // set as well.
    EXPECT_EQ(stored(ee_io::dmacStatus), 0x4u);
    memory.writeIORegister(ee_io::dmacStatus, 0x4'0000);  // unmask channel 2
    EXPECT_EQ(memory.readIORegister(ee_io::dmacStatus), 0x8004'0004u);
    memory.writeIORegister(ee_io::dmacStatus, 0x4);
    // Clearing the status leaves the mask bit in place, so the later raise of channel 2 brings bit
    // 31 back without another mask write.
    EXPECT_EQ(memory.readIORegister(ee_io::dmacStatus), 0x0004'0000u);
    memory.raiseDStatChannel(3);
    // Channel 3 has no mask bit set, so its status alone does not set bit 31.
    EXPECT_EQ(memory.readIORegister(ee_io::dmacStatus), 0x0004'0008u);
    memory.raiseDStatChannel(2);
    EXPECT_EQ(memory.readIORegister(ee_io::dmacStatus), 0x8004'000Cu);
    memory.raiseDStatChannel(10);  // no such channel
    EXPECT_EQ(memory.readIORegister(ee_io::dmacStatus), 0x8004'000Cu);
}

// The dispatch loop's IPU completion check reads a copy of D_STAT's IPU bits
// kept beside the register: after every change it equals what the stored
// register gives (channels 3 and 4 with status and mask both set).
TEST_F(DmaTest, IpuCompletionBitsFollowEveryDStatChange) {
    // Shifting by 16 lays the mask bits over the status bits, and 0x18 keeps channels 3 and 4. A
    // stored 0x0008'0018 gives 0x08, because channel 4 is done but masked off.
    const auto pendingOfStored = [&] {
        const std::uint32_t d = stored(ee_io::dmacStatus);
        return d & (d >> 16) & 0x18u;
    };
    struct Step {
        const char* what;
        int raise;           // channel raised, or -1
        std::uint32_t write; // D_STAT write when raise is -1
        std::uint32_t expectedBits;
    };
    // The steps share one register and build on each other, so their order matters. Mask writes
    // toggle: the same 0x10'0000 turns channel 4 on, then off, then on again.
    const Step steps[] = {
        {"channel 3 done, masked off", 3, 0, 0},
        {"unmask channel 3", -1, 0x8'0000, 0x8},
        {"unmask channel 4 before it is done", -1, 0x10'0000, 0x8},
        {"channel 4 done", 4, 0, 0x18},
        {"another channel changes nothing", 2, 0, 0x18},
        {"clear channel 3's status", -1, 0x8, 0x10},
        {"mask channel 4 off again", -1, 0x10'0000, 0},
        {"unmask it once more", -1, 0x10'0000, 0x10},
        {"clear every status", -1, 0x3FF, 0},
    };
    EXPECT_EQ(memory.dStatIpuCompletionBits(), 0u);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.raise >= 0) {
            memory.raiseDStatChannel(static_cast<std::uint32_t>(step.raise));
        } else {
            memory.writeIORegister(ee_io::dmacStatus, step.write);
        }
        // The first comparison ties the copy to the register, the second ties it to a fixed value,
        // so an error that affects both in the same way is still caught.
        EXPECT_EQ(memory.dStatIpuCompletionBits(), pendingOfStored());
        EXPECT_EQ(memory.dStatIpuCompletionBits(), step.expectedBits);
    }
    // Both mask bits are still set after the last step, since a write of 0x3FF touches status
    // alone. That is why this raise shows up at once as 0x10.
    memory.raiseDStatChannel(4);
    ASSERT_EQ(memory.dStatIpuCompletionBits(), 0x10u);
    ASSERT_TRUE(memory.initialize(0x200'0000));  // the register file's reset
    EXPECT_EQ(memory.dStatIpuCompletionBits(), 0u);
    EXPECT_TRUE(memory.dStatIpuBitsStored());
    memory.setEeMmioHooks([](std::uint32_t, std::uint32_t) { return std::optional<std::uint32_t>{}; }, {});
    EXPECT_FALSE(memory.dStatIpuBitsStored()) << "a read hook may answer D_STAT otherwise";
    // It is the same hook as before, but with the third argument true the copy counts as usable
    // again.
    memory.setEeMmioHooks([](std::uint32_t, std::uint32_t) { return std::optional<std::uint32_t>{}; }, {}, true);
    EXPECT_TRUE(memory.dStatIpuBitsStored());
    memory.setEeMmioHooks({}, {});
    EXPECT_TRUE(memory.dStatIpuBitsStored());
}

// ---- chain walks ------------------------------------------------------------------

struct PlacedTag {
    std::uint32_t address;
    DmaSourceTag tag;
};

// One row describes a chain, the registers before the start and the state afterwards. Both chain
// tests run the same rows, so a new row must hold for the direct walk and for a start through
// CHCR.
struct ChainCase {
    const char* what;
    DmaChannelKind channel;
    std::uint32_t chcr;  // ASP and TIE bits
    std::uint32_t tadr;
    // These are the two slots of the return stack, with the depth in bits 4 and 5 of chcr. In the
    // row that starts at depth 2 with 0x5000 and 0x6000, the call stores nothing, and the ret then
    // pops asr1, goes to 0x6000 and leaves depth 1.
    std::uint32_t asr0;
    std::uint32_t asr1;
    std::vector<PlacedTag> tags;
    std::vector<Piece> expected;
    // Where TADR stops depends on what ended the walk: on an end tag itself, 16 bytes past a refe,
    // at the following tag after an IRQ with TIE, and at the unread tag when a limit or a loop
    // stops it.
    std::uint32_t endTadr;
    std::uint32_t endAsr0;
    std::uint32_t endAsr1;
    std::uint32_t endDepth;
    // Counts the tags that were processed. A tag that cannot be read is not counted, so a chain
    // starting at 0x1000'0000 gives 0.
    std::uint32_t tagsRead;
};

// Bit 63 is the top bit of the tag's address word. Setting it leaves ADDR as it was.
DmaSourceTag withSpr(DmaSourceTag tag) {
    tag.low |= 1ull << 63;
    return tag;
}

const std::vector<ChainCase>& chainCases() {
    using enum DmaTagId;
    constexpr auto GIF = DmaChannelKind::Gif;
    constexpr auto VIF1 = DmaChannelKind::Vif1;
    constexpr std::uint32_t kBigQwc = 0xFFFF;
    // A tag with this QWC carries 0xFFFF0 bytes, and the division rounds down to the number that
    // fits the budget. The row adds one tag more, which must stay unsent, so TADR ends on it.
    constexpr std::uint32_t kBigTags = static_cast<std::uint32_t>(PS2Memory::kMaxChainGatherBytes / (kBigQwc * 16));
    // `count` tags of one kind back to back from 0x1000.
    auto run = [](DmaTagId id, std::uint32_t qwc, std::uint32_t count, std::uint32_t address = 0) {
        std::vector<PlacedTag> tags;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The 16-byte spacing forms a chain only for kinds whose next tag follows directly:
            // ref, or cnt with QWC 0. A cnt with data would expect its successor behind that data.
            tags.push_back({0x1000 + 16 * i, tagOf(id, qwc, address)});
        }
        return tags;
    };
    // In the row with both stack slots, the call at 0x1000 saves 0x1020, past its one quadword,
    // and the call at 0x2000 saves 0x2010. The first ret goes back to 0x2010, the second to
    // 0x1020. Popping lowers the depth but leaves the slots, so both addresses remain in the end
    // state.
    static const std::vector<ChainCase> cases = {
        {"cnt then end", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 2)}, {0x1030, tagOf(End, 1)}},
         {{0x1010, 32}, {0x1040, 16}}, 0x1030, 0, 0, 0, 2},
        {"VIF1 cnt sends the tag's upper half before its data", VIF1, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 2)}, {0x1030, tagOf(End, 0)}},
         {{0x1008, 8}, {0x1010, 32}}, 0x1030, 0, 0, 0, 2},
        {"VIF1 ref sends only the data at ADDR", VIF1, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Ref, 2, 0x8000)}, {0x1010, tagOf(End, 0)}},
         {{0x8000, 32}}, 0x1010, 0, 0, 0, 2},
        {"GIF cnt ignores the upper half", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 2)}, {0x1030, tagOf(End, 0)}},
         {{0x1010, 32}}, 0x1030, 0, 0, 0, 2},
        {"GIF ref and refs take ADDR", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Ref, 1, 0x8000)}, {0x1010, tagOf(Refs, 1, 0x9000)}, {0x1020, tagOf(End, 0)}},
         {{0x8000, 16}, {0x9000, 16}}, 0x1020, 0, 0, 0, 3},
        {"VIF1 tag with QWC 0 sends nothing, not even its upper half", VIF1, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 0)}, {0x1010, tagOf(End, 0)}},
         {}, 0x1010, 0, 0, 0, 2},
        {"refe leaves TADR 16 bytes past it", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Refe, 1, 0x8000)}},
         {{0x8000, 16}}, 0x1010, 0, 0, 0, 1},
        {"end leaves TADR at the end tag", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Next, 1, 0x2000)}, {0x2000, tagOf(End, 1)}},
         {{0x1010, 16}, {0x2010, 16}}, 0x2000, 0, 0, 0, 2},
        {"ret at depth 0 ends at the ret tag", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Ret, 1)}},
         {{0x1010, 16}}, 0x1000, 0, 0, 0, 1},
        {"call and ret through both stack slots", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Call, 1, 0x2000)},
          {0x2000, tagOf(Call, 0, 0x3000)},
          {0x3000, tagOf(Ret, 1)},
          {0x2010, tagOf(Ret, 0)},
          {0x1020, tagOf(End, 1)}},
         {{0x1010, 16}, {0x3010, 16}, {0x1030, 16}}, 0x1020, 0x1020, 0x2010, 0, 5},
        {"a call at depth 2 loses its return address", GIF, 2 << 4, 0x1000, 0x5000, 0x6000,
         {{0x1000, tagOf(Call, 0, 0x2000)}, {0x2000, tagOf(Ret, 0)}, {0x6000, tagOf(End, 1)}},
         {{0x6010, 16}}, 0x6000, 0x5000, 0x6000, 1, 3},
        {"VIF1 call and ret send their upper halves", VIF1, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Call, 1, 0x2000)}, {0x2000, tagOf(Ret, 1)}, {0x1020, tagOf(End, 0)}},
         {{0x1008, 8}, {0x1010, 16}, {0x2008, 8}, {0x2010, 16}}, 0x1020, 0x1020, 0, 0, 3},
        {"a self-referencing chain is sent once and stops at the tag it would repeat", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Next, 1, 0x1000)}},
         {{0x1010, 16}}, 0x1000, 0, 0, 0, 1},
        {"a loop of cnt, next and a call whose return is lost goes round once", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 1)}, {0x1020, tagOf(Next, 1, 0x2000)}, {0x2000, tagOf(Call, 1, 0x1000)}},
         // Round one at depth 0, round two at depth 1, round three at depth
         // 2; from then on the state repeats at the cnt tag.
         {{0x1010, 16}, {0x1030, 16}, {0x2010, 16}, {0x1010, 16}, {0x1030, 16}, {0x2010, 16},
          {0x1010, 16}, {0x1030, 16}, {0x2010, 16}},
         0x1000, 0x2020, 0x2020, 2, 9},
        {"a call that returns into the same subroutine again is no loop", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Call, 0, 0x3000)}, {0x1010, tagOf(Call, 0, 0x3000)}, {0x1020, tagOf(End, 0)},
          {0x3000, tagOf(Ret, 1)}},
         {{0x3010, 16}, {0x3010, 16}}, 0x1020, 0x1020, 0, 0, 5},
        {"more than 4096 distinct tags stop after 4096", GIF, 0, 0x1000, 0, 0,
         run(Cnt, 0, 5000),
         {}, 0x1000 + 16 * 4096, 0, 0, 0, 4096},
        {"a chain of large tags stops at the gather budget", GIF, 0, 0x1000, 0, 0,
         run(Ref, kBigQwc, kBigTags + 1, 0x10'0000),
         {{0x10'0000, kBigQwc * 16, kBigTags}}, 0x1000 + 16 * kBigTags, 0, 0, 0, kBigTags},
        {"a chain of QWC 0 tags gathers nothing but moves TADR and the stack", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 0)}, {0x1010, tagOf(Call, 0, 0x2000)}, {0x2000, tagOf(End, 0)}},
         {}, 0x2000, 0x1020, 0, 1, 3},
        {"an all-zero tag is an empty refe", GIF, 0, 0x4'0000, 0, 0,
         {},
         {}, 0x4'0010, 0, 0, 0, 1},
        {"the SPR bit is ignored: ADDR 0x100 reads main RAM", GIF, 0, 0x1000, 0, 0,
         {{0x1000, withSpr(tagOf(Ref, 1, 0x100))}, {0x1010, tagOf(End, 0)}},
         {{0x100, 16}}, 0x1010, 0, 0, 0, 2},
        {"IRQ with TIE ends the chain", GIF, 1 << 7, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 1, 0, true)}, {0x1020, tagOf(End, 1)}},
         {{0x1010, 16}}, 0x1020, 0, 0, 0, 1},
        {"IRQ without TIE goes on", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Cnt, 1, 0, true)}, {0x1020, tagOf(End, 1)}},
         {{0x1010, 16}, {0x1030, 16}}, 0x1020, 0, 0, 0, 2},
        {"tags and data in the scratchpad", GIF, 0, 0x7000'0100, 0, 0,
         {{0x7000'0100, tagOf(Cnt, 1)}, {0x7000'0120, tagOf(End, 0)}},
         {{0x7000'0110, 16}}, 0x7000'0120, 0, 0, 0, 2},
        {"the scratchpad mirror at 0xF0000000", GIF, 0, 0xF000'0100, 0, 0,
         {{0xF000'0100, tagOf(Cnt, 1)}, {0xF000'0120, tagOf(End, 0)}},
         {{0x7000'0110, 16}}, 0xF000'0120, 0, 0, 0, 2},
        {"kseg1 tag addresses reach main RAM", GIF, 0, 0xA000'1000, 0, 0,
         {{0xA000'1000, tagOf(Cnt, 1)}, {0xA000'1020, tagOf(End, 0)}},
         {{0x1010, 16}}, 0xA000'1020, 0, 0, 0, 2},
        {"a tag outside every memory ends the walk at once", GIF, 0, 0x1000'0000, 0, 0,
         {},
         {}, 0x1000'0000, 0, 0, 0, 0},
        {"a tag in the TLB-mapped segment ends the walk", GIF, 0, 0xC000'0000, 0, 0,
         {},
         {}, 0xC000'0000, 0, 0, 0, 0},
        {"a tag in the last quadword of RAM is read", GIF, 0, 0x1FF'FFF0, 0, 0,
         {{0x1FF'FFF0, tagOf(Ref, 1, 0x1000)}},
         {{0x1000, 16}}, 0x200'0000, 0, 0, 0, 1},
        {"data running past the end of RAM is clipped", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Ref, 4, 0x1FF'FFF0)}, {0x1010, tagOf(End, 0)}},
         {{0x1FF'FFF0, 16}}, 0x1010, 0, 0, 0, 2},
        {"data wholly past the end of RAM is skipped", GIF, 0, 0x1000, 0, 0,
         {{0x1000, tagOf(Ref, 2, 0x300'0000)}, {0x1010, tagOf(Ref, 1, 0x2000)}, {0x1020, tagOf(End, 0)}},
         {{0x2000, 16}}, 0x1020, 0, 0, 0, 3},
        {"data after a tag at the scratchpad's end lies outside it", GIF, 0, 0x7000'3FF0, 0, 0,
         {{0x7000'3FF0, tagOf(End, 1)}},
         {}, 0x7000'3FF0, 0, 0, 0, 1},
    };
    return cases;
}

class ChainWalkTest : public DmaTest {
public:
    // The order counts: the reset wipes earlier tags, the new tags overwrite the pattern, and the
    // expected bytes are collected last, so they include tag halves and are fixed before the
    // channel runs.
    void prepare(const ChainCase& c) {
        reinitialize();
        for (const PlacedTag& placed : c.tags) {
            place(placed.address, placed.tag);
        }
        expected = gather(c.expected);
    }
    Bytes expected;
};

TEST_F(ChainWalkTest, WalkingTheChainDirectly) {
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.what);
        prepare(c);
        // A channel other than GIF is taken as VIF1, so the table may hold just these two kinds.
        const ee_io::DmaChannelInfo& channel =
            c.channel == DmaChannelKind::Gif ? ee_io::kGifChannel : ee_io::kVif1Channel;
        const PS2Memory::ChainWalk walk = memory.walkSourceChain(channel, kChainStart | c.chcr, c.tadr, c.asr0, c.asr1);
        EXPECT_EQ(walk.data.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch in the large rows from printing the
        // contents. The size check above gives the first hint instead.
        EXPECT_TRUE(walk.data == expected);
        EXPECT_EQ(walk.tadr, c.endTadr);
        EXPECT_EQ(walk.asr0, c.endAsr0);
        EXPECT_EQ(walk.asr1, c.endAsr1);
        EXPECT_EQ(walk.depth, c.endDepth);
        EXPECT_EQ(walk.tags, c.tagsRead);
        EXPECT_LE(walk.data.size(), PS2Memory::kMaxChainGatherBytes);
    }
}

TEST_F(ChainWalkTest, StartingTheChannelThroughItsRegisters) {
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.what);
        prepare(c);
        const ee_io::DmaChannelInfo& channel =
            c.channel == DmaChannelKind::Gif ? ee_io::kGifChannel : ee_io::kVif1Channel;
        memory.writeIORegister(channel.base + ee_io::kTadr, c.tadr);
        memory.writeIORegister(channel.base + ee_io::kAsr0, c.asr0);
        memory.writeIORegister(channel.base + ee_io::kAsr1, c.asr1);
        // 7 is a marker, since chain mode takes its counts from the tags. It must become 0 when
        // data moved and stay 7 when nothing did.
        memory.writeIORegister(channel.base + ee_io::kQwc, 7);
        // CHCR comes last, because this store starts the walk with the registers as they are then.
        memory.writeIORegister(channel.base + ee_io::kChcr, kChainStart | c.chcr);

        const bool moved = !expected.empty();
        // TADR, the stack slots and the depth are written back even when the chain carried no
        // data. The row with QWC 0 tags ends at 0x2000 with depth 1 although nothing is sent.
        EXPECT_EQ(stored(channel.base + ee_io::kTadr), c.endTadr);
        EXPECT_EQ(stored(channel.base + ee_io::kAsr0), c.endAsr0);
        EXPECT_EQ(stored(channel.base + ee_io::kAsr1), c.endAsr1);
        const std::uint32_t chcr = stored(channel.base + ee_io::kChcr);
        EXPECT_EQ((chcr >> 4) & 3, c.endDepth);
        EXPECT_EQ((chcr & 0x100) == 0, moved) << "CHCR STR clears only when data moved";
        EXPECT_EQ(stored(channel.base + ee_io::kQwc), moved ? 0u : 7u);
        // The status bit is 1 shifted by the channel index: 0x2 for VIF1 and 0x4 for GIF. A chain
        // without data raises nothing.
        EXPECT_EQ(stored(ee_io::dmacStatus), moved ? (1u << channel.index) : 0u);
        EXPECT_TRUE(memory.pendingGifTransfers().empty());
        EXPECT_TRUE(memory.pendingVif1Transfers().empty());
        // The sink hangs on the GIF arbiter, so VIF1 rows are judged by their registers and the
        // empty queues.
        if (c.channel == DmaChannelKind::Gif) {
            ASSERT_EQ(packets.size(), moved ? 1u : 0u);
            if (moved) {
                EXPECT_TRUE(packets[0] == expected);
            }
        }
    }
}

// The gather buffer is reused between walks: a short chain after a long one
// must carry only its own bytes.
TEST_F(DmaTest, ConsecutiveChainsCarryOnlyTheirOwnBytes) {
    // The first chain gathers 1,024 bytes and the second 16, so leftovers in the buffer would show
    // up in the second packet's size.
    place(0x1000, tagOf(DmaTagId::Refe, 64, 0x4000));
    place(0x2000, tagOf(DmaTagId::Refe, 1, 0x8000));
    memory.writeIORegister(0x1000'A030, 0x1000);
    memory.writeIORegister(0x1000'A000, kChainStart);
    memory.writeIORegister(0x1000'A030, 0x2000);
    memory.writeIORegister(0x1000'A000, kChainStart);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0] == bytesAt(0x4000, 64 * 16));
    EXPECT_TRUE(packets[1] == bytesAt(0x8000, 16));
}

TEST_F(DmaTest, StartsAreIgnoredWhileDCtrlDisablesDma) {
    place(0x1000, tagOf(DmaTagId::End, 1));
    // Starts work without this register being written in the other tests, so DMA is enabled after
    // initialize and has to be switched off here.
    memory.writeIORegister(ee_io::dmacControl, 0);
    memory.writeIORegister(0x1000'A030, 0x1000);
    memory.writeIORegister(0x1000'A000, kChainStart);
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(stored(ee_io::dmacStatus), 0u);
    EXPECT_EQ(stored(0x1000'A000), kChainStart);  // stored, but nothing ran

    memory.writeIORegister(ee_io::dmacControl, 1);
    memory.writeIORegister(0x1000'A000, kChainStart);
    // An end tag leaves TADR on itself, so if enabling DMA had already run the stored start, the
    // new store would have sent a second packet.
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(stored(ee_io::dmacStatus), 0x4u);
}

// ---- normal mode -------------------------------------------------------------------

struct BlockCase {
    const char* what;
    std::uint32_t madr;
    std::uint32_t qwc;
    std::vector<Piece> expected;
    // Tells whether the start counts as finished, with D_STAT raised and STR cleared. A dropped
    // block still finishes, unlike a chain that moves nothing; QWC 0 does not.
    bool raised;
};

TEST_F(DmaTest, GifNormalModeBlocksFollowTheMemoryRules) {
    // RAM blocks are clipped: 64 bytes from 0x1FF'FFF0 keep the 16 that lie below 32 MiB, while
    // from 0x1FF'FFF8 the 8 left are less than a quadword and are dropped. A scratchpad block is
    // not clipped: 32 bytes from 0x7000'3FF0 pass the end by 16, and nothing is sent.
    const std::vector<BlockCase> cases = {
        {"a block in RAM", 0x1000, 2, {{0x1000, 32}}, true},
        {"kseg0 reaches RAM", 0x8000'1000, 1, {{0x1000, 16}}, true},
        {"a block running past 32 MiB is clipped", 0x1FF'FFF0, 4, {{0x1FF'FFF0, 16}}, true},
        {"a clipped block under 16 bytes is dropped", 0x1FF'FFF8, 1, {}, true},
        {"a block at 32 MiB is dropped", 0x200'0000, 1, {}, true},
        {"a block in the scratchpad", 0x7000'3FF0, 1, {{0x7000'3FF0, 16}}, true},
        {"a scratchpad block past 16 KiB is dropped whole", 0x7000'3FF0, 2, {}, true},
        {"an untranslatable address drops the block", 0xC000'0000, 1, {}, true},
        {"QWC 0 queues nothing", 0x1000, 0, {}, false},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        reinitialize();
        memory.writeIORegister(0x1000'A010, c.madr);
        memory.writeIORegister(0x1000'A020, c.qwc);
        // STR without the mode bit selects a normal transfer, which takes MADR and QWC directly
        // and reads no tag.
        memory.writeIORegister(0x1000'A000, 0x100);
        const Bytes expected = gather(c.expected);
        ASSERT_EQ(packets.size(), expected.empty() ? 0u : 1u);
        if (!expected.empty()) {
            EXPECT_TRUE(packets[0] == expected);
        }
        EXPECT_EQ(stored(ee_io::dmacStatus), c.raised ? 0x4u : 0u);
        EXPECT_EQ(stored(0x1000'A000) & 0x100, c.raised ? 0u : 0x100u);
        // The guest sees STR clear even in the QWC 0 row, where the stored register still holds
        // it. Code that polls CHCR therefore does not wait for a transfer that was not queued.
        EXPECT_EQ(memory.readIORegister(0x1000'A000) & 0x100, 0u);
        EXPECT_EQ(stored(0x1000'A010), c.madr);  // MADR is not advanced
    }
}

// No packet is expected here. Completion shows in D_STAT bit 1, and in CHCR and QWC, both back at
// 0 when the store returns.
TEST_F(DmaTest, Vif1NormalModeStartFinishesWithinTheStore) {
    memory.writeIORegister(0x1000'9010, 0x1000);
    memory.writeIORegister(0x1000'9020, 2);
    memory.writeIORegister(0x1000'9000, 0x100);
    EXPECT_EQ(stored(ee_io::dmacStatus), 0x2u);
    EXPECT_EQ(stored(0x1000'9000), 0u);
    EXPECT_EQ(stored(0x1000'9020), 0u);

    memory.writeIORegister(0x1000'9020, 0);
    memory.writeIORegister(0x1000'9000, 0x100);
    EXPECT_EQ(stored(0x1000'9000), 0x100u);  // nothing queued: STR stays in the map
}

TEST_F(DmaTest, GifStartWithoutAnArbiterStaysQueued) {
    // Without an arbiter there is nowhere to deliver to, so the request stays in the queue with
    // the MADR and QWC it was started with.
    memory.setGifArbiter(nullptr);
    memory.writeIORegister(0x1000'A010, 0x1000);
    memory.writeIORegister(0x1000'A020, 1);
    memory.writeIORegister(0x1000'A000, 0x100);
    ASSERT_EQ(memory.pendingGifTransfers().size(), 1u);
    EXPECT_EQ(memory.pendingGifTransfers()[0].madr, 0x1000u);
    EXPECT_EQ(memory.pendingGifTransfers()[0].qwc, 1u);
    EXPECT_FALSE(memory.pendingGifTransfers()[0].fromScratchpad);
    // The status is raised on delivery, not when the request is queued.
    EXPECT_EQ(stored(ee_io::dmacStatus), 0u);

    memory.setGifArbiter(&arbiter);
    // Attaching the arbiter is followed by an explicit drain, which sends the waiting block and
    // raises the status as a normal start would.
    memory.processPendingTransfers();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0] == bytesAt(0x1000, 16));
    EXPECT_EQ(stored(ee_io::dmacStatus), 0x4u);
    EXPECT_TRUE(memory.pendingGifTransfers().empty());
}

// The road of a frame: a store of GIF CHCR walks the chain and the packet is
// at the GS sink before the store returns.
TEST_F(DmaTest, GifChainStartReachesThePacketSinkBeforeTheStoreReturns) {
    // A GIF tag (NLOOP 1, EOP, PACKED, one register) and one data quadword.
    const std::uint64_t gifTag = 1 | (1ull << 15) | (1ull << 60);
    std::uint8_t packet[32] = {};
    std::memcpy(packet, &gifTag, 8);
    std::memset(packet + 16, 0xA5, 16);
    // The cnt covers 2 quadwords, the GIF tag and its data. The next DMA tag therefore belongs at
    // 0x2'0000 + 16 + 32 = 0x2'0030.
    place(0x2'0000, tagOf(DmaTagId::Cnt, 2));
    std::memcpy(hostAt(0x2'0010), packet, sizeof(packet));
    place(0x2'0030, tagOf(DmaTagId::End, 0));

    // The guest's stores, through the uncached mirror as translated code
    // issues them.
    memory.write32(0xB000'A030, 0x2'0000);
    // A stale count that the chain must not use. It is checked below to have become 0.
    memory.write32(0xB000'A020, 5);
    // The flag is up for this one store, so a packet sent by an earlier store or after the return
    // would be recorded as false.
    insideStore = true;
    memory.write32(0xB000'A000, kChainStart);
    insideStore = false;

    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packetSeenInsideStore[0]);
    EXPECT_TRUE(packets[0] == Bytes(packet, packet + sizeof(packet)));
    EXPECT_EQ(stored(ee_io::dmacStatus), 0x4u);
    EXPECT_EQ(stored(0x1000'A000) & 0x100, 0u);
    // Reads through the same uncached mirror: the top three bits fall away and 0xB000'A000 reaches
    // the register at 0x1000'A000.
    EXPECT_EQ(memory.read32(0xB000'A000) & 0x100, 0u);
    EXPECT_EQ(stored(0x1000'A020), 0u);
    EXPECT_EQ(stored(0x1000'A030), 0x2'0030u);
    // The packet has passed through the arbiter and is not left waiting in it.
    EXPECT_EQ(arbiter.queuedPackets(), 0u);
}

// A hostile looping GIF chain (cnt, next, a call whose return is lost) into
// a real GS, each round drawing a full-screen sprite: the GS draws the loop's
// three rounds once each instead of every round up to the tag cap.
TEST_F(DmaTest, LoopingGifChainDrawsEachRoundOnce) {
    std::vector<std::uint8_t> vram(PS2Memory::kGsVramSize, 0);
    GSRegisters regs{};
    GS gs;
    gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
    // Replaces the fixture's sink, so packetSeenInsideStore stays empty in this test. The packet
    // is still kept, for the size check below.
    arbiter.setProcessPacketFn([&](const std::uint8_t* data, std::uint32_t size) {
        packets.emplace_back(data, data + size);
        gs.processGIFPacket(data, size);
    });
    // GIF tag: PACKED, NLOOP 4, EOP, one A+D register; PRIM sprite, RGBAQ,
    // and the two corners of a 640x448 rectangle.
    const std::uint64_t packet[12] = {4 | (1ull << 15) | (1ull << 60), 0xE, 6, 0x00, 0x8020'4080, 0x01, 0, 0x05,
                                      (640u << 4) | ((448ull << 4) << 16), 0x05};
    // Five quadwords hold the GIF tag and four register writes, 80 bytes, so the next tag sits at
    // 0x1000 + 16 + 80 = 0x1060. The next and call tags carry no data themselves.
    place(0x1000, tagOf(DmaTagId::Cnt, 5));
    std::memcpy(hostAt(0x1010), packet, 80);
    place(0x1060, tagOf(DmaTagId::Next, 0, 0x2000));
    place(0x2000, tagOf(DmaTagId::Call, 0, 0x1000));

    const auto start = std::chrono::steady_clock::now();
    memory.write32(0x1000'A030, 0x1000);
    memory.write32(0x1000'A000, kChainStart);
    // Generous: drawing the loop up to the tag cap took seconds under a
    // sanitizer, three rounds take milliseconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    ASSERT_EQ(packets.size(), 1u);
    // The loop state includes the stack depth. The rounds start at cnt with depth 0, 1 and 2, and
    // the call at depth 2 leads back to a state already seen, so 3 times 80 bytes are sent in one
    // packet.
    EXPECT_EQ(packets[0].size(), 3u * 80);
    EXPECT_EQ(stored(0x1000'A030), 0x1000u);
    EXPECT_EQ(stored(0x1000'A000) & 0x100, 0u);  // the channel is done
    EXPECT_NE(stored(ee_io::dmacStatus) & 0x4, 0u);
    // The sprite is there: the frame buffer's first pixel has its colour.
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, vram.data(), 4);
    // The colour 0x8020'4080 has its alpha in the top byte. The mask leaves that out and compares
    // red 0x80, green 0x40 and blue 0x20.
    EXPECT_EQ(pixel & 0xFF'FFFF, 0x20'4080u);
}

// ---- IPU channels and D_ENABLEW -------------------------------------------------------

TEST_F(DmaTest, BusyIpuChannelOnlyAcceptsAbandoning) {
    // More quadwords than the IPU input FIFO holds, so channel 4 stays busy.
    memory.writeIORegister(ee_io::ipuInputQwc, 16);
    // Both IPU channels follow the same rule, and the second starts after the first was abandoned
    // and went idle.
    for (std::uint32_t chcr : {ee_io::ipuInputChcr, ee_io::ipuOutputChcr}) {
        SCOPED_TRACE(chcr);
        memory.writeIORegister(chcr, 0x100);
        ASSERT_EQ(memory.readIORegister(chcr), 0x100u);  // busy until the IPU moves the data
        // The write has bit 8 set, so it does not abandon the transfer, and none of its other bits
        // may reach the register either.
        memory.writeIORegister(chcr, 0x1FC);              // ignored while busy
        EXPECT_EQ(stored(chcr), 0x100u);
        memory.writeIORegister(chcr, 0x0C);               // bit 8 clear: abandoned
        // Abandoning clears the whole register and does not store the written 0x0C. The same write
        // to the idle channel is then kept.
        EXPECT_EQ(stored(chcr), 0u);
        memory.writeIORegister(chcr, 0x0C);               // idle: plain storage
        EXPECT_EQ(stored(chcr), 0x0Cu);
    }
    // An abandoned transfer is not a finished one, so neither channel raises its status.
    EXPECT_EQ(stored(ee_io::dmacStatus), 0u);
}

// A write to the write register also appears in the read register. The last two checks show that
// the copy goes one way: 0x55 in D_ENABLER leaves the write register at 0.
TEST_F(DmaTest, DEnableWLandsInBothRegisters) {
    memory.writeIORegister(ee_io::dmacEnableWrite, 0x1'0000);
    EXPECT_EQ(stored(ee_io::dmacEnableWrite), 0x1'0000u);
    EXPECT_EQ(memory.readIORegister(ee_io::dmacEnableRead), 0x1'0000u);
    memory.writeIORegister(ee_io::dmacEnableWrite, 0);
    EXPECT_EQ(memory.readIORegister(ee_io::dmacEnableRead), 0u);
    // D_ENABLER itself is plain storage.
    memory.writeIORegister(ee_io::dmacEnableRead, 0x55);
    EXPECT_EQ(memory.readIORegister(ee_io::dmacEnableRead), 0x55u);
    EXPECT_EQ(stored(ee_io::dmacEnableWrite), 0u);
}

TEST_F(DmaTest, InertChannelsAcceptAStartAndMoveNothing) {
    for (const ee_io::DmaChannelInfo& channel : ee_io::kDmaChannels) {
        // The cases come from the channel table, so a channel that changes its kind there joins or
        // leaves this test by itself.
        if (channel.kind != DmaChannelKind::Inert) {
            continue;
        }
        SCOPED_TRACE(std::string(channel.name));
        memory.writeIORegister(channel.base + ee_io::kQwc, 4);
        memory.writeIORegister(channel.base + ee_io::kChcr, 0x100);
        EXPECT_EQ(stored(channel.base + ee_io::kChcr), 0x100u);
        // The start bit stays in the map but reads as clear, so the guest takes the channel for
        // idle although its QWC was not consumed and no status is raised.
        EXPECT_EQ(memory.readIORegister(channel.base + ee_io::kChcr), 0u);
        EXPECT_EQ(stored(channel.base + ee_io::kQwc), 4u);
    }
    EXPECT_EQ(stored(ee_io::dmacStatus), 0u);
    EXPECT_TRUE(packets.empty());
}

TEST(DmaChannelTable, ChannelsAreInD_STATBitOrder) {
    for (std::size_t i = 0; i < ee_io::kDmaChannels.size(); ++i) {
        // The position in the table must equal the index, because the index also selects the
        // channel's bit in D_STAT. A reordered table would raise the status of the wrong channel.
        EXPECT_EQ(ee_io::kDmaChannels[i].index, i);
        EXPECT_EQ(ee_io::findDmaChannel(ee_io::kDmaChannels[i].base), &ee_io::kDmaChannels[i]);
    }
    EXPECT_EQ(ee_io::findDmaChannel(ee_io::dmacControl), nullptr);
    // The lookup takes a channel's base address. An address 0x100 past the GIF base belongs to no
    // entry and gives null.
    EXPECT_EQ(ee_io::findDmaChannel(0x1000'A100), nullptr);
}

}  // namespace
