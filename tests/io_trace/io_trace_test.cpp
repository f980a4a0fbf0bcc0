// The IPU and DMA trace lines of the register file and the DMA controller.
// The trace switches are read once per process, so every test here sets both
// before it touches a register (and no other test lives in this program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dma_tag.h"
#include "ee_io_registers.h"
#include "ps2_memory.h"

namespace {

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

void setFlag(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

class IoTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setFlag("ZARN_TRACE_IPU", "1");
        setFlag("ZARN_TRACE_IPU_RESUME", "yes");
        ASSERT_TRUE(memory.initialize(0x200'0000));
    }
    PS2Memory memory;
};

TEST_F(IoTraceTest, MmioLinesCarryTheChannelStateAndAreCappedPerCounter) {
    memory.writeIORegister(ee_io::ipuInputMadr, 0x1234'0);
    memory.writeIORegister(ee_io::ipuInputQwc, 7);
    testing::internal::CaptureStderr();
    memory.writeIORegister(ee_io::ipuControl, 0x10);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("[ipu:mmio] address=0x10002010 value=0x10 in_chcr=0x0 in_madr=0x12340 in_qwc=7 "
                         "buffered_bytes=0 bit=0\n"),
              std::string::npos)
        << first;

    // With the resume switch every counter admits 256 lines: IPU_CTRL shares
    // one with the channel CHCRs, each IPU_CMD code has its own.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) {
        memory.writeIORegister(ee_io::ipuControl, 0);
        memory.writeIORegister(ee_io::ipuCommand, 0x1000'0000);  // code 1
        memory.writeIORegister(ee_io::ipuCommand, 0x8000'0000);  // code 8
    }
    const std::string many = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(many, "[ipu:mmio] address=0x10002010"), 255u);  // one was spent above
    EXPECT_EQ(countOf(many, "[ipu:mmio] address=0x10002000 value=0x10000000"), 256u);
    EXPECT_EQ(countOf(many, "[ipu:mmio] address=0x10002000 value=0x80000000"), 256u);
}

TEST_F(IoTraceTest, ColourConversionStartPrintsItsLineEveryTime) {
    memory.writeIORegister(ee_io::ipuOutputMadr, 0x8000);
    memory.writeIORegister(ee_io::ipuOutputQwc, 64);
    testing::internal::CaptureStderr();
    memory.writeIORegister(ee_io::ipuCommand, 0x7000'0005);
    memory.writeIORegister(ee_io::ipuCommand, 0x7000'0005);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(out, "[ipu:csc] macroblocks=5 in_chcr=0x0 in_madr=0x0 in_tadr=0x0 out_chcr=0x0 "
                           "out_madr=0x8000 in_qwc=0 out_qwc=64\n"),
              2u)
        << out;
}

TEST_F(IoTraceTest, DStatMaskChangesOfTheIpuChannelsAreTraced) {
    memory.writeIORegister(ee_io::ipuInputQwc, 3);
    testing::internal::CaptureStderr();
    memory.writeIORegister(ee_io::dmacStatus, 0x0008'0000);  // unmask channel 3
    memory.writeIORegister(ee_io::dmacStatus, 0x0004'0000);  // channel 2: not traced
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[ipu:dstat-mask] write=0x80000 before=0x0 after=0x80000 in_chcr=0x0 in_qwc=3\n");
}

TEST_F(IoTraceTest, IpuChannelStartsAreTraced) {
    memory.writeIORegister(ee_io::ipuOutputMadr, 0x4000);
    memory.writeIORegister(ee_io::ipuOutputQwc, 48);
    memory.writeIORegister(ee_io::ipuInputMadr, 0x2000);
    memory.writeIORegister(ee_io::ipuInputQwc, 5);
    testing::internal::CaptureStderr();
    memory.writeIORegister(ee_io::ipuOutputChcr, 0x100);
    memory.writeIORegister(ee_io::ipuInputChcr, 0x100);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[ipu:output-start] destination=0x4000 qwc=48 decoded_blocks=0\n"), std::string::npos) << out;
    // The FIFO takes all five quadwords at the start.
    EXPECT_NE(out.find("[ipu:dma] source=0x2000 requested_qwc=5 remaining_qwc=0 fifo_bytes=80\n"), std::string::npos)
        << out;
}

// A chain that would gather more than the budget says so once per walk, on
// standard error, and stops.
TEST_F(IoTraceTest, GatherBudgetIsReported) {
    // Back-to-back tags each taking 1 MiB from the same place (no loop).
    for (std::uint32_t i = 0; i < 40; ++i) {
        const auto tag = DmaSourceTag::make(DmaTagId::Ref, 0xFFFF, 0x10'0000).bytes();
        std::memcpy(memory.getRDRAM() + 0x1000 + 16 * i, tag.data(), tag.size());
    }
    testing::internal::CaptureStderr();
    const PS2Memory::ChainWalk walk = memory.walkSourceChain(ee_io::kGifChannel, 0x104, 0x1000, 0, 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(walk.gatherLimitReached);
    EXPECT_EQ(out, "[dma:chain-bound] channel=GIF tadr=0x1200 tags=32 gathered_bytes=33553920 "
                   "limit_bytes=33554432\n");
}

}  // namespace
