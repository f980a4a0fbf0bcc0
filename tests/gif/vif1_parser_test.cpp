// The memory-side VIF1 parser: register effects, micro-program uploads,
// DIRECT with IMAGE continuation, and UNPACK in its formats, cycles, masks and
// modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ee_io_registers.h"
#include "gif_arbiter.h"
#include "ps2_memory.h"

namespace {

using ee_io::Vif1Reg;

// CMD goes in bits 24 to 31, NUM in 16 to 23 and IMM in 0 to 15. Nothing is masked, so a value too
// wide for its field would spill into the next one.
std::uint32_t vifCode(std::uint32_t cmd, std::uint32_t num = 0, std::uint32_t imm = 0) {
    return (cmd << 24) | (num << 16) | imm;
}

class Vif1ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.initialize(0x2000000));
        // The bytes are copied because the tests look at them after the parser has returned.
        arbiter.setProcessPacketFn([this](const std::uint8_t* data, std::uint32_t size) {
            packets.emplace_back(data, data + size);
        });
        memory.setGifArbiter(&arbiter);
        memory.setVu1MscalCallback([this](std::uint32_t start, std::uint32_t itop) { calls.push_back({start, itop}); });
        // MSCNT passes no start address, so ~0u stands in its place and tells such a call from
        // MSCAL.
        memory.setVu1MscntCallback([this](std::uint32_t itop) { calls.push_back({~0u, itop}); });
    }

    // Feeds one span of words to the parser. Registers, VU1 memory and an unfinished image stay as
    // they are between calls, and several tests build on that.
    void run(const std::vector<std::uint32_t>& words) {
        memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(words.data()),
                               static_cast<std::uint32_t>(words.size() * 4));
    }
    std::uint32_t reg(Vif1Reg r) { return memory.vif1Registers()[static_cast<std::size_t>(r)]; }
    // Reads one 32-bit lane of VU1 data memory; qw counts quadwords of 16 bytes and is not range
    // checked.
    std::uint32_t word(std::uint32_t qw, int lane) {
        std::uint32_t v;
        std::memcpy(&v, memory.getVU1Data() + qw * 16 + lane * 4, 4);
        return v;
    }
    void fillData(std::uint32_t qw, std::uint32_t value) {
        for (int lane = 0; lane < 4; ++lane) {
            std::memcpy(memory.getVU1Data() + qw * 16 + lane * 4, &value, 4);
        }
    }

    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<std::vector<std::uint8_t>> packets;
    struct Call {
        std::uint32_t start, itop;
    };
    std::vector<Call> calls;
};

TEST_F(Vif1ParserTest, DoubleBufferFlagAndTops) {
    // BASE 0x100, OFFSET 0x40, ITOP 0x12, then MSCAL 0x20. Starting the program sets the
    // double-buffer flag (bit 7 of STAT), so TOPS becomes 0x100 + 0x40 = 0x140.
    run({vifCode(0x03, 0, 0x100), vifCode(0x02, 0, 0x40), vifCode(0x04, 0, 0x12), vifCode(0x14, 0, 0x20)});
    EXPECT_NE(reg(Vif1Reg::Stat) & 0x80, 0u);
    EXPECT_EQ(reg(Vif1Reg::Tops), 0x140u);
    EXPECT_EQ(reg(Vif1Reg::Itops), 0x12u);
    ASSERT_EQ(calls.size(), 1u);
    // The callback gets a byte address: 0x20 instruction pairs of 8 bytes are 0x100. That BASE has
    // the same value is a coincidence.
    EXPECT_EQ(calls[0].start, 0x100u);
    EXPECT_EQ(calls[0].itop, 0x12u);
    run({vifCode(0x15), vifCode(0x17)});  // MSCALF then MSCNT: the flag toggles twice
    EXPECT_NE(reg(Vif1Reg::Stat) & 0x80, 0u);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].start, ~0u);
    // The flag is set before this MSCAL, so it toggles to clear and TOPS falls back to BASE.
    run({vifCode(0x14)});
    EXPECT_EQ(reg(Vif1Reg::Stat) & 0x80, 0u);
    EXPECT_EQ(reg(Vif1Reg::Tops), 0x100u);
    // The MSCAL comes first to set the flag again; otherwise OFFSET would have nothing to clear.
    run({vifCode(0x14), vifCode(0x02, 0, 0x80)});  // OFFSET clears the flag, TOPS = BASE
    EXPECT_EQ(reg(Vif1Reg::Stat) & 0x80, 0u);
    EXPECT_EQ(reg(Vif1Reg::Tops), 0x100u);
    EXPECT_EQ(reg(Vif1Reg::Base), 0x100u);
}

TEST_F(Vif1ParserTest, SmallCommandsAndTheInterruptBit) {
    run({vifCode(0x01, 0, 0x0201), vifCode(0x05, 0, 0x7), vifCode(0x07, 0, 0xBEEF), vifCode(0x20), 0xA5A5A5A5,
         vifCode(0x30), 1, 2, 3, 4, vifCode(0x31), 5, 6, 7, 8, 0x8000'0000u | vifCode(0x00)});
    EXPECT_EQ(reg(Vif1Reg::Cycle), 0x0201u);
    // STMOD was given 7 but only the low two bits are kept, hence 3.
    EXPECT_EQ(reg(Vif1Reg::Mode), 3u);
    EXPECT_EQ(reg(Vif1Reg::Mark), 0xBEEFu);
    EXPECT_NE(reg(Vif1Reg::Stat) & 0x40, 0u);
    EXPECT_EQ(reg(Vif1Reg::Mask), 0xA5A5A5A5u);
    // STROW and STCOL each take the four words after their code: Row2 is the third of 1, 2, 3, 4
    // and Col3 the fourth of 5, 6, 7, 8.
    EXPECT_EQ(reg(Vif1Reg::Row2), 3u);
    EXPECT_EQ(reg(Vif1Reg::Col3), 8u);
    // Bit 31 on the closing NOP is the interrupt bit, which shows up as bit 11 of STAT.
    EXPECT_NE(reg(Vif1Reg::Stat) & (1u << 11), 0u);
    // MSKPATH3 masks and unmasks path 3.
    run({vifCode(0x06, 0, 0x8000)});
    // Bit 15 of the immediate decides: 0x8000 masks path 3 and 0 lets it go on.
    EXPECT_TRUE(memory.path3Masked());
    run({vifCode(0x06, 0, 0)});
    EXPECT_FALSE(memory.path3Masked());
}

TEST_F(Vif1ParserTest, MicroProgramUploads) {
    std::vector<std::uint32_t> words = {vifCode(0x4A, 0, 0)};  // NUM 0: 256 pairs
    for (std::uint32_t i = 0; i < 512; ++i) {
        words.push_back(0x1000 + i);
    }
    run(words);
    std::uint32_t last;
    // 256 pairs of 8 bytes are 2,048 bytes, so the last of the 512 words lies at offset 2,044.
    std::memcpy(&last, memory.getVU1Code() + 2044, 4);
    EXPECT_EQ(last, 0x1000u + 511);

    // At the top of code memory only 8 bytes fit, but the whole count is
    // consumed: the NOP-looking data that follows is never read as codes.
    std::vector<std::uint32_t> top = {vifCode(0x4A, 0, 0x7FF)};
    for (std::uint32_t i = 0; i < 512; ++i) {
        // Word 2 is the first that no longer fits. It is a valid MARK code, so reading it as a
        // command would leave 0x1234 in the MARK register.
        top.push_back(i == 2 ? vifCode(0x07, 0, 0x1234) : 0xC0DE0000u + i);
    }
    // This STCYCL takes effect only if the parser resumes exactly after the 512 data words.
    top.push_back(vifCode(0x01, 0, 0x0404));
    run(top);
    std::uint32_t first;
    std::memcpy(&first, memory.getVU1Code() + 0x3FF8, 4);
    // Address 0x7FF times 8 is 0x3FF8, the last 8 bytes of the 16 KiB code memory.
    EXPECT_EQ(first, 0xC0DE0000u);
    EXPECT_NE(reg(Vif1Reg::Mark), 0x1234u);
    EXPECT_EQ(reg(Vif1Reg::Cycle), 0x0404u);
}

TEST_F(Vif1ParserTest, DirectImageContinuesOverTheFollowingQuadwords) {
    // DIRECT 1 whose quadword is an IMAGE tag with NLOOP 4; the next four
    // quadwords look like VIF codes but are image data.
    std::vector<std::uint32_t> words = {vifCode(0x00), vifCode(0x00), vifCode(0x00), vifCode(0x50, 0, 1),
                                        4, 0x0800'0000u, 0, 0};
    for (int i = 0; i < 16; ++i) {
        words.push_back(vifCode(0x07, 0, 0x4242));
    }
    run(words);
    // The first packet is the tag as it was sent. The second is 16 bytes of a new tag followed by
    // the 64 bytes of image data.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 16u);
    ASSERT_EQ(packets[1].size(), 16u + 64u);
    std::uint64_t tag;
    std::memcpy(&tag, packets[1].data(), 8);
    // The new tag carries NLOOP 4, EOP in bit 15 and FLG 2. The tag in the stream had no EOP.
    EXPECT_EQ(tag, 4u | 0x8000u | (2ull << 58));
    EXPECT_NE(reg(Vif1Reg::Mark), 0x4242u);

    // Cut over two spans: two IMAGE packets, EOP only on the last.
    packets.clear();
    // NLOOP is 3 but only one quadword follows in this span, so two stay pending. The next run
    // starts straight with image data, without a VIF code in front.
    run({vifCode(0x00), vifCode(0x00), vifCode(0x00), vifCode(0x51, 0, 1), 3, 0x0800'0000u, 0, 0, 9, 9, 9, 9});
    EXPECT_EQ(memory.pendingVif1ImageQwc(), 2u);
    run({8, 8, 8, 8, 7, 7, 7, 7});
    ASSERT_EQ(packets.size(), 3u);
    std::memcpy(&tag, packets[1].data(), 8);
    EXPECT_EQ(tag, 1u | (2ull << 58));
    std::memcpy(&tag, packets[2].data(), 8);
    EXPECT_EQ(tag, 2u | 0x8000u | (2ull << 58));
    EXPECT_EQ(memory.pendingVif1ImageQwc(), 0u);
}

// An empty row or col means that no STROW or STCOL is sent, so the registers keep what an earlier
// case left there. A case whose result depends on them has to list them.
struct UnpackCase {
    const char* why;
    std::uint32_t cycle, mode, mask;
    std::vector<std::uint32_t> row, col;
    std::uint32_t code;
    std::vector<std::uint32_t> data;
    std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 4>>> expect;  // quadword -> words
};

TEST_F(Vif1ParserTest, UnpackTable) {
    // Marks memory before each case, so that a lane the UNPACK must leave alone can be recognised.
    constexpr std::uint32_t kOld = 0x0BAD0BAD;
    // The low byte of cycle is CL and the high byte WL. Bit 14 of the immediate selects unsigned
    // data, and command bit 0x10, as in 0x7C, turns the mask on. The mask case 0b11'10'01'00 is
    // read from the low bits up: x takes data 1, y takes ROW 22, z takes COL 31, w keeps the old
    // word. COL gives 31 and not 33 because it is picked by write cycle, not by lane. In V4-5 the
    // ROW values of 100 are not added although mode is 1.
    const UnpackCase cases[] = {
        {"S-16 signed", 0x0101, 0, 0, {}, {}, vifCode(0x61, 1, 0x10), {0x0000FFFF},
         {{0x10, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}}},
        {"S-16 unsigned", 0x0101, 0, 0, {}, {}, vifCode(0x61, 1, 0x4010), {0x0000FFFF},
         {{0x10, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}}}},
        // CL 1 < WL 2: two elements, four consecutive quadwords, the filling
        // ones from ROW.
        {"CL 1, WL 2", 0x0201, 0, 0, {11, 12, 13, 14}, {}, vifCode(0x6C, 4, 0x20), {1, 2, 3, 4, 5, 6, 7, 8},
         {{0x20, {1, 2, 3, 4}}, {0x21, {11, 12, 13, 14}}, {0x22, {5, 6, 7, 8}}, {0x23, {11, 12, 13, 14}}}},
        // CL 2 > WL 1: writes skip a quadword.
        {"CL 2, WL 1", 0x0102, 0, 0, {}, {}, vifCode(0x6C, 2, 0x30), {1, 2, 3, 4, 5, 6, 7, 8},
         {{0x30, {1, 2, 3, 4}}, {0x31, {kOld, kOld, kOld, kOld}}, {0x32, {5, 6, 7, 8}}}},
        {"V3-32 mode 0 keeps w", 0x0101, 0, 0, {100, 200, 300, 400}, {}, vifCode(0x68, 1, 0x40), {1, 2, 3},
         {{0x40, {1, 2, 3, kOld}}}},
        {"V3-32 mode 1 offsets w too", 0x0101, 1, 0, {100, 200, 300, 400}, {}, vifCode(0x68, 1, 0x41), {1, 2, 3},
         {{0x41, {101, 202, 303, kOld + 400}}}},
        // Mask bits per component: 0 data, 1 ROW, 2 COL, 3 protected.
        {"mask row 0", 0x0101, 0, 0b11'10'01'00, {21, 22, 23, 24}, {31, 32, 33, 34}, vifCode(0x7C, 1, 0x50),
         {1, 2, 3, 4}, {{0x50, {1, 22, 31, kOld}}}},
        {"V4-5", 0x0101, 1, 0, {100, 100, 100, 100}, {}, vifCode(0x6F, 1, 0x60), {0x8000u | (3u << 10) | (2u << 5) | 1u},
         {{0x60, {1, 2, 3, 1}}}},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.why);
        for (auto& [qw, words] : c.expect) {
            fillData(qw, kOld);
        }
        fillData(0x31, kOld);
        // Cycle, mode and mask are sent for every case, since all cases share one memory object
        // and would otherwise inherit them. They must come before the UNPACK code, whose data has
        // to follow it directly.
        std::vector<std::uint32_t> stream = {vifCode(0x01, 0, c.cycle), vifCode(0x05, 0, c.mode), vifCode(0x20), c.mask};
        if (!c.row.empty()) {
            stream.push_back(vifCode(0x30));
            stream.insert(stream.end(), c.row.begin(), c.row.end());
        }
        if (!c.col.empty()) {
            stream.push_back(vifCode(0x31));
            stream.insert(stream.end(), c.col.begin(), c.col.end());
        }
        stream.push_back(c.code);
        stream.insert(stream.end(), c.data.begin(), c.data.end());
        run(stream);
        for (auto& [qw, words] : c.expect) {
            for (int lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(word(qw, lane), words[lane]) << "quadword " << qw << " lane " << lane;
            }
        }
    }
}

// FLG adds TOPS to the address and wraps at 1,024 quadwords; difference mode
// accumulates into ROW.
TEST_F(Vif1ParserTest, UnpackAddressingAndDifferenceMode) {
    // Bit 15 of the immediate 0x8001 is FLG. TOPS is 0x3FE here, so the three elements land at
    // 0x3FF, 0x000 and 0x001.
    run({vifCode(0x03, 0, 0x3FE), vifCode(0x01, 0, 0x0101), vifCode(0x05, 0, 2), vifCode(0x30), 10, 10, 10, 10,
         vifCode(0x64, 3, 0x8001), 1, 2, 3, 4, 5, 6});  // V2-32 x3 at TOPS + 1
    EXPECT_EQ(word(0x3FF, 0), 11u);
    EXPECT_EQ(word(0x3FF, 1), 12u);
    EXPECT_EQ(word(0x000, 0), 14u);  // wrapped, ROW accumulated to 11 then 14
    // Lane 1 starts at ROW 10 and adds 2, 4 and 6, giving 12, 16 and 22.
    EXPECT_EQ(word(0x001, 1), 12u + 4 + 6);
    // Lane 0 adds 1, 3 and 5 to 10, and the last sum, 19, stays in ROW.
    EXPECT_EQ(reg(Vif1Reg::Row0), 19u);
}

TEST_F(Vif1ParserTest, IncompleteDataStopsWithoutWriting) {
    fillData(5, 0x77);
    run({vifCode(0x01, 0, 0x0101), vifCode(0x6C, 2, 5), 1, 2, 3});  // wants 8 words, has 3
    // Not even lane 0 changes, although its word had arrived.
    EXPECT_EQ(word(5, 0), 0x77u);
    run({vifCode(0x30), 1, 2});  // STROW cut short
    // ROW is taken over only when all four words are there, so Row0 is still 0 and not 1.
    EXPECT_EQ(reg(Vif1Reg::Row0), 0u);
}

}  // namespace
