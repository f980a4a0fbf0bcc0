// The TLB instructions over the memory's TLB, and the slow-path loads and
// stores with their address errors.
#include <gtest/gtest.h>

#include <memory>

#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace {

class TlbSlowPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime->initialize("tlb", true)); }
    std::uint32_t code(const R5900Context& ctx) { return (ctx.cop0Cause >> 2) & 0x1F; }

    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    PS2Memory& memory() { return runtime->memory(); }
};

TEST_F(TlbSlowPathTest, RandomWriteHonoursWired) {
    struct Case {
        std::uint32_t wired, random, slot, randomAfter;
    };
    // 48 entries: Random 47 with Wired 3 writes 47 and counts down; Random 1
    // is raised to the wired floor and Random wraps to the top.
    for (const Case& c : {Case{3, 47, 47, 46}, Case{3, 1, 3, 47}, Case{0, 100, 4, 3}, Case{60, 5, 47, 47}}) {
        R5900Context ctx;
        ctx.cop0Wired = c.wired;
        ctx.cop0Random = c.random;
        ctx.cop0Index = 0x8000'0005;
        ctx.cop0EntryHi = 0xC000'2ABC;
        ctx.cop0EntryLo0 = (0x345u << 6) | 0x2;
        ctx.cop0PageMask = 0x6000;
        runtime->handleTLBWR(nullptr, &ctx);
        EXPECT_EQ(ctx.cop0Index, 0x8000'0000u | c.slot) << c.random;
        EXPECT_EQ(ctx.cop0Random, c.randomAfter) << c.random;
        std::uint32_t vpn, pfn, mask;
        bool valid;
        ASSERT_TRUE(memory().tlbRead(c.slot, vpn, pfn, mask, valid));
        EXPECT_EQ(vpn, 0xC000'2000u);
        EXPECT_EQ(pfn, 0x345u);
        EXPECT_EQ(mask, 0x6000u);
        EXPECT_TRUE(valid);
    }
}

TEST_F(TlbSlowPathTest, ProbeMissThenHit) {
    R5900Context ctx;
    ctx.cop0Index = 0x15;
    ctx.cop0EntryHi = 0xC010'0000;
    runtime->handleTLBP(nullptr, &ctx);
    EXPECT_EQ(ctx.cop0Index, 0x8000'0015u);  // P set, number kept

    ctx.cop0Index = 7;
    ctx.cop0EntryLo0 = (0x100u << 6) | 0x2;
    ctx.cop0PageMask = 0;
    runtime->handleTLBWI(nullptr, &ctx);
    ctx.cop0Index = 0x8000'0015;
    runtime->handleTLBP(nullptr, &ctx);
    EXPECT_EQ(ctx.cop0Index, 7u);  // P cleared, found entry
    EXPECT_EQ(memory().read32(0xC010'0000), memory().read32(0x0010'0000));
}

TEST_F(TlbSlowPathTest, ReadBackAndBadIndex) {
    ASSERT_TRUE(memory().tlbWrite(9, 0xC020'0000, 0xABCDE, 0x1FFE000, true));
    R5900Context ctx;
    ctx.cop0Index = 9;
    ctx.cop0EntryHi = 0x0000'0FFF;  // low 12 bits survive
    ctx.cop0EntryLo0 = 0xFC00'003Fu;
    runtime->handleTLBR(nullptr, &ctx);
    EXPECT_EQ(ctx.cop0EntryHi, 0xC020'0FFFu);
    EXPECT_EQ(ctx.cop0EntryLo0, 0xFC00'003Du | (0xABCDEu << 6) | 0x2);
    EXPECT_EQ(ctx.cop0PageMask, 0x1FFE000u);
    EXPECT_EQ(code(ctx), 0u);

    // Index 48 is past the TLB: reserved instruction, nothing else changes.
    R5900Context bad;
    bad.cop0Index = 48;
    bad.cop0EntryHi = 0x1234;
    bad.cop0EntryLo0 = 0x5678;
    bad.cop0PageMask = 0x2000;
    bad.pc = 0x100040;
    runtime->handleTLBR(nullptr, &bad);
    EXPECT_EQ(code(bad), 10u);
    EXPECT_EQ(bad.cop0EntryHi, 0x1234u);
    EXPECT_EQ(bad.cop0EntryLo0, 0x5678u);
    EXPECT_EQ(bad.cop0PageMask, 0x2000u);
    EXPECT_EQ(bad.cop0Epc, 0x100040u);
    bad.cop0Cause = 0;
    runtime->handleTLBWI(nullptr, &bad);
    EXPECT_EQ(code(bad), 10u);
}

TEST_F(TlbSlowPathTest, FailingLoadGivesZeroAndAddressError) {
    R5900Context ctx;
    memory().write32(0x100000, 0xDEADBEEF);
    EXPECT_EQ(runtime->Load32(memory().getRDRAM(), &ctx, 0x8010'0000), 0xDEADBEEFu);
    EXPECT_EQ(code(ctx), 0u);
    ctx.pc = 0x100200;
    EXPECT_EQ(runtime->Load32(memory().getRDRAM(), &ctx, 0x8010'0002), 0u);  // unaligned
    EXPECT_EQ(code(ctx), 4u);
    EXPECT_EQ(ctx.cop0Epc, 0x100200u);
    ctx.cop0Cause = 0;
    const __m128i v = runtime->Load128(memory().getRDRAM(), &ctx, 0xC000'0000);  // TLB miss
    EXPECT_EQ(_mm_testz_si128(v, v), 1);
    EXPECT_EQ(code(ctx), 4u);
}

// The watch sees a 128-bit slow store with both halves, even when the store
// itself then fails.
TEST_F(TlbSlowPathTest, FailingStoreIsWatchedThenRaisesCodeFive) {
    const std::uint32_t saved = g_ps2PathWatchAddr;
    ps2SetPathWatchAddr(0x0);  // watch RAM 0..0x1FF, reached through the TLB
    ASSERT_TRUE(memory().tlbWrite(0, 0xC000'0000, 0, 0, true));
    R5900Context ctx;
    testing::internal::CaptureStdout();
    runtime->Store128(memory().getRDRAM(), &ctx, 0xC000'0010, _mm_set_epi64x(0x1111, 0x2222));
    runtime->Store128(memory().getRDRAM(), &ctx, 0xC000'0018, _mm_set_epi64x(0x3333, 0x4444));  // unaligned
    const std::string out = testing::internal::GetCapturedStdout();
    ps2SetPathWatchAddr(saved);
    EXPECT_EQ(code(ctx), 5u);
    EXPECT_NE(out.find("0x4444"), std::string::npos) << out;
    EXPECT_NE(out.find("0x3333"), std::string::npos) << out;
    EXPECT_EQ(memory().read64(0x10), 0x2222u);
}

}  // namespace
