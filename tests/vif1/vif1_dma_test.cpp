// The VIF1 DMA channel and its chain walker over a main-RAM image: channel
// status sequences, tag budgets, call depth, tag faults and the VIF faults
// that keep the channel busy, and the register rules while it runs.
#include <gtest/gtest.h>

#include "vif1_dma.h"
#include "vif1_fixture.h"

namespace {

using namespace vif1test;
using zarn::vu::DmacVif1;
using zarn::vu::kD1Chcr;
using zarn::vu::kD1Madr;
using zarn::vu::kD1Qwc;
using zarn::vu::kD1Tadr;
using zarn::vu::kDCtrl;
using zarn::vu::kDStat;

constexpr u32 kChainStart = 0x185;  // STR, chain mode, from memory
// Adds bit 6 (0x40), TTE, to the plain start value: 0x185 | 0x40 = 0x1C5.
constexpr u32 kChainStartTte = 0x1C5;

// Drives the channel through register writes and explicit pump calls alone. Member order matters:
// vif is built over sink and channel over vif, so each must be declared after what it refers to,
// and is then destroyed before it.
class Vif1DmaTest : public ::testing::Test {
protected:
    Vif1DmaTest() {
        vif.set_catalog(catalog);
        // Sets DMAE before each test body; without it pump only answers status 1 and walks no tag.
        channel.write32(kDCtrl, 1);
    }
    void start(u32 tadr, u32 chcr = kChainStart) {
        // TADR has to be written before CHCR, because once STR is set the channel ignores TADR
        // writes.
        channel.write32(kD1Tadr, tadr);
        channel.write32(kD1Chcr, chcr);
    }
    zarn::vu::PumpResult pump(std::uint64_t budget = 8) { return channel.pump(ram.span(), budget); }
    // Dereferences an optional that is empty for an address the channel does not own, so pass only
    // the channel's own registers.
    u32 reg(u32 address) { return *channel.read32(address); }

    Ram ram;
    vu1test::RecordingSink sink;
    Program idle{idle_program(6), 0};
    std::vector<zarn::vu::Packet> catalog{idle.packet()};
    zarn::vu::Vif1 vif{&sink, [](bool) {}, [] {}, [](std::span<const u32>, bool) {}};
    DmacVif1 channel{vif};
};

TEST_F(Vif1DmaTest, SingleEndTagFinishesInOneCall) {
    ram.tag(0x1000, kEnd, 0);
    start(0x1000);
    const auto r = pump();
    EXPECT_EQ(r.channel_status, 4u);
    ASSERT_TRUE(r.dma);
    EXPECT_EQ(r.dma->status, 0u);
    EXPECT_EQ(r.dma->last_tag_address, 0x1000u);
    EXPECT_FALSE(r.dma->vif);
    EXPECT_EQ(reg(kD1Chcr) & 0x100, 0u);
    EXPECT_EQ(reg(kDStat), 0x2u);
    EXPECT_FALSE(channel.irq_pending());
    // The two halves of D_STAT react differently to a written 1: the mask bit toggles and the
    // status bit clears. The value goes 0x2, then 0x20002 here, then 0x20000 after the later write
    // of 0x2.
    channel.write32(kDStat, 0x20000);  // toggles CIM1 on
    EXPECT_TRUE(channel.irq_pending());
    // The finished status is reported once; the next call finds the channel idle and returns 0.
    EXPECT_EQ(pump().channel_status, 0u);
    channel.write32(kDStat, 0x2);  // clears CIS1
    EXPECT_EQ(reg(kDStat), 0x20000u);
    EXPECT_FALSE(channel.irq_pending());
}

TEST_F(Vif1DmaTest, TagBudgetSplitsTheChainAcrossCalls) {
    u32 at = 0x2000;
    std::vector<u32> tags;
    // Each cnt takes a tag and one quadword, so the nine sit at 0x2000 to 0x2100 and the end tag
    // at 0x2120. Nine is one more than the budget of 8.
    for (int k = 0; k < 9; ++k) {
        tags.push_back(at);
        at = ram.cnt(at, {BASE(static_cast<u32>(k + 1))});
    }
    tags.push_back(at);
    ram.end(at);
    start(0x2000);
    const auto first = pump(8);
    EXPECT_EQ(first.channel_status, 3u);
    ASSERT_TRUE(first.dma);
    EXPECT_EQ(first.dma->status, 2u);
    // With the budget spent, the reported address and TADR both name the next tag to walk, the
    // ninth, whose BASE(9) has not run yet.
    EXPECT_EQ(first.dma->last_tag_address, tags[8]);
    EXPECT_EQ(reg(kD1Tadr), tags[8]);
    EXPECT_EQ(vif.base(), 8u);
    const auto second = pump(8);
    EXPECT_EQ(second.channel_status, 4u);
    EXPECT_EQ(second.dma->status, 0u);
    EXPECT_EQ(second.dma->last_tag_address, tags[9]);
    EXPECT_EQ(vif.base(), 9u);
}

TEST_F(Vif1DmaTest, TteSendsTheTagsUpperWordsAheadOfTheData) {
    // The codes sit in the tag's own upper two words, so BASE and ITOP take effect only if TTE
    // sends them. The end tag has no data at all, yet its STCYCL must still run.
    ram.tag(0x3000, kCnt, 1, 0, BASE(0x21), ITOP(0x33));
    ram.words(0x3010, {OFFSET(0x40), NOPc(), NOPc(), NOPc()});
    ram.tag(0x3020, kEnd, 0, 0, STCYCL(2, 2), NOPc());
    start(0x3000, kChainStartTte);
    EXPECT_EQ(pump().channel_status, 4u);
    EXPECT_EQ(vif.base(), 0x21u);
    EXPECT_EQ(vif.itop(), 0x33u);
    EXPECT_EQ(vif.ofst(), 0x40u);
    EXPECT_EQ(vif.cycle(), 0x0202u);
}

TEST_F(Vif1DmaTest, CallsReturnAndTheThirdOpenCallIsRefused) {
    // call -> sub (ret) -> back to the cnt after the call -> end.
    ram.tag(0x4000, kCall, 1, 0x5000);
    // The call sends this quadword before it jumps, and the return address is the one just past
    // it, 0x4020, where the end tag is placed.
    ram.words(0x4010, {BASE(1)});
    ram.cnt(0x5000, {ITOP(7)});
    ram.tag(0x5020, kRet, 0);
    ram.end(0x4020, {OFFSET(9)});
    start(0x4000);
    EXPECT_EQ(pump().channel_status, 4u);
    EXPECT_EQ(vif.base(), 1u);
    EXPECT_EQ(vif.itop(), 7u);
    EXPECT_EQ(vif.ofst(), 9u);

    // Three nested calls: the third fails on this and every later call.
    ram.tag(0x6000, kCall, 0, 0x6100);
    ram.tag(0x6100, kCall, 0, 0x6200);
    ram.tag(0x6200, kCall, 0, 0x6300);
    // A valid end tag at the target leaves nesting depth as the only reason for the third call to
    // fail.
    ram.end(0x6300);
    start(0x6000);
    for (int k = 0; k < 3; ++k) {
        const auto r = pump();
        EXPECT_EQ(r.channel_status, 3u);
        EXPECT_EQ(r.dma->status, 5u);
        EXPECT_EQ(r.dma->last_tag_address, 0x6200u);
        EXPECT_EQ(reg(kD1Tadr), 0x6200u);
    }
    channel.write32(kD1Chcr, 0);  // the guest stops the channel
    EXPECT_EQ(pump().channel_status, 0u);
    EXPECT_EQ(reg(kDStat) & 2, 2u);  // from the first chain only
}

TEST_F(Vif1DmaTest, RetAtDepthZeroEndsTheChain) {
    ram.tag(0x7000, kRet, 1);
    // Even a ret that has nothing to return to sends its data before the chain ends.
    ram.words(0x7010, {BASE(5)});
    start(0x7000);
    EXPECT_EQ(pump().channel_status, 4u);
    EXPECT_EQ(vif.base(), 5u);
}

TEST_F(Vif1DmaTest, TagFaultsRepeatUntilTheGuestStopsTheChannel) {
    struct Case {
        const char* name;
        u32 tadr;
        u32 id, qwc, addr;
        bool irq;
        u32 dma;
    };
    // Status 6 marks a tag form that is refused, 3 a tag that cannot be read, and 4 a bad data
    // range. The 0xFFFF0 case asks for two quadwords, so its range runs to 0x100010.
    const std::vector<Case> cases{
        {"refs", 0x8000, kRefs, 0, 0x9000, false, 6},
        {"irq", 0x8000, kEnd, 0, 0, true, 6},
        {"next to the scratchpad", 0x8000, kNext, 0, 0x8000'0000u, false, 6},
        {"ref from the scratchpad", 0x8000, kRef, 1, 0x8000'0010u, false, 6},
        {"tag outside RAM", 0x0100'0000, kEnd, 0, 0, false, 3},
        {"ref data outside RAM", 0x8000, kRef, 2, 0xFFFF0, false, 4},
        {"ref data unaligned", 0x8000, kRef, 1, 0x9008, false, 4},
    };
    for (const Case& c : cases) {
        // One case points TADR past the RAM image, where no tag can be written.
        if (c.tadr < ram.bytes.size()) {
            ram.tag(c.tadr, c.id, c.qwc, c.addr, 0, 0, c.irq);
        }
        start(c.tadr);
        for (int k = 0; k < 2; ++k) {
            const auto r = pump();
            EXPECT_EQ(r.channel_status, 3u) << c.name;
            ASSERT_TRUE(r.dma) << c.name;
            EXPECT_EQ(r.dma->status, c.dma) << c.name;
            EXPECT_EQ(r.dma->last_tag_address, c.tadr) << c.name;
        }
        // A fault never raises the channel's status bit, since the transfer has not ended.
        EXPECT_EQ(reg(kDStat), 0u) << c.name;
        // Clears STR so that the next case's TADR and CHCR writes are accepted.
        channel.write32(kD1Chcr, 0);
    }
}

TEST_F(Vif1DmaTest, VifFaultsKeepTheFailingCodeAtTheFront) {
    // A VIF fault (8) and a command cut off by the chain's end (7).
    ram.cnt(0xA000, {BASE(3), code(0x07)});
    ram.end(0xA020);
    start(0xA000);
    // The second call meets the same code again and reports the same fault; the walker does not
    // move on to the end tag at 0xA020.
    for (int k = 0; k < 2; ++k) {
        const auto r = pump();
        EXPECT_EQ(r.channel_status, 3u);
        EXPECT_EQ(r.dma->status, 8u);
        EXPECT_EQ(r.dma->last_tag_address, 0xA000u);
        ASSERT_TRUE(r.dma->vif);
        EXPECT_EQ(r.dma->vif->status, 3u);
        EXPECT_EQ(r.dma->vif->code, code(0x07));
    }
    EXPECT_EQ(channel.chain()->buffered_words(), 3u);  // MARK and two NOPs
    channel.write32(kD1Chcr, 0);

    // Two V4-32 quadwords need 8 data words but only 3 follow, so the chain ends with the VIF
    // still asking for input.
    ram.end(0xB000, {UNPACK_V4_32(2, 0), 1, 2, 3});
    start(0xB000);
    for (int k = 0; k < 2; ++k) {
        const auto r = pump();
        EXPECT_EQ(r.dma->status, 7u);
        EXPECT_EQ(r.dma->vif->status, 1u);
    }
}

TEST_F(Vif1DmaTest, UnpackSplitAcrossTagsIsJoined) {
    // The code and 8 data words make 9 words: 4 fill the first tag's quadword, and the other 5
    // plus three NOPs fill the second tag's two.
    std::vector<u32> data{UNPACK_V4_32(2, 0x10)};
    for (u32 k = 0; k < 8; ++k) {
        data.push_back(100 + k);
    }
    // The first tag carries the code and 3 words; the rest comes next.
    ram.tag(0xC000, kCnt, 1);
    ram.words(0xC010, {data[0], data[1], data[2], data[3]});
    ram.tag(0xC020, kEnd, 2);
    ram.words(0xC030, {data[4], data[5], data[6], data[7], data[8], NOPc(), NOPc(), NOPc()});
    start(0xC000);
    EXPECT_EQ(pump().channel_status, 4u);
    // The second unpacked quadword lands at 0x10 + 1, and its last word is data item 7, so 100 + 7
    // = 107.
    EXPECT_EQ(vif.executor().data()[0x11][3], 107u);
}

TEST_F(Vif1DmaTest, StartsThatAreNotServed) {
    ram.tag(0xD000, kEnd, 0);
    channel.write32(kDCtrl, 0);
    start(0xD000);
    EXPECT_EQ(pump().channel_status, 1u);
    // The start stays pending while DMAE is off, so no second CHCR write is needed.
    channel.write32(kDCtrl, 1);
    EXPECT_EQ(pump().channel_status, 4u);  // served once DMAE is set

    start(0xD000, 0x101);  // normal mode
    EXPECT_EQ(pump().channel_status, 2u);
    EXPECT_EQ(pump().channel_status, 2u);
    EXPECT_NE(reg(kD1Chcr) & 0x100, 0u);
    channel.write32(kD1Chcr, 0);

    // A chain start with a nonzero QWC is refused with the same status as normal mode.
    channel.write32(kD1Qwc, 4);
    start(0xD000);
    EXPECT_EQ(pump().channel_status, 2u);
}

TEST_F(Vif1DmaTest, RegistersWhileRunning) {
    EXPECT_EQ(channel.write32(kD1Chcr, 0xFFFF'FEFFu), true);
    EXPECT_EQ(reg(kD1Chcr), 0x0FDu);  // bit 1 dropped, STR clear
    channel.write32(kD1Madr, 0x1234'5678);
    channel.write32(kD1Qwc, 0x12'3456);
    EXPECT_EQ(reg(kD1Madr), 0x1234'5670u);
    EXPECT_EQ(reg(kD1Qwc), 0x3456u);
    // QWC must return to zero, or the chain start below would be refused.
    channel.write32(kD1Qwc, 0);
    // False, or an empty read, tells the caller that the address belongs to someone else.
    EXPECT_FALSE(channel.write32(0x1000'9040, 1));
    EXPECT_FALSE(channel.read32(0x1000'9040));

    // A program that keeps the chain waiting.
    ram.end(ram.cnt(0xE000, cat(idle.upload(), {MSCAL(0)})));
    start(0xE000);
    ASSERT_EQ(pump().dma->status, 1u);
    channel.write32(kD1Tadr, 0x1230);
    channel.write32(kD1Madr, 0x40);
    channel.write32(kD1Chcr, 0x1C5);  // STR set: no effect
    EXPECT_NE(reg(kD1Tadr), 0x1230u);
    // MADR still holds the value written before the start: the running channel ignored 0x40.
    EXPECT_EQ(reg(kD1Madr), 0x1234'5670u);
    EXPECT_EQ(reg(kD1Chcr), 0x185u);
    EXPECT_NE(channel.chain(), nullptr);
    channel.write32(kD1Chcr, 0x84);  // STR clear: stops and drops the chain
    // Only the cleared STR is taken from the write: bit 0 is absent from 0x84 but survives from
    // 0x185, giving 0x085.
    EXPECT_EQ(reg(kD1Chcr), 0x085u);
    EXPECT_EQ(channel.chain(), nullptr);
    EXPECT_FALSE(vif.executor().halted());  // the executor keeps its program
}

}  // namespace
