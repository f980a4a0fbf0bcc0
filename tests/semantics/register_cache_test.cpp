// The register cache of translated functions: what it keeps out of the
// context, and that the context is current wherever the runtime looks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec_word.h"
#include "r5900_compact.h"
#include "r5900_mmi.h"

namespace {
using namespace semtest;

// r2, r3, r29 and r31 cached and written.
using Cache = r5900::RegisterCache<0xA000'000Cu, 0xA000'000Cu>;

TEST(RegisterCache, WritesWaitForTheFlushAndReloadTakesChangesBack) {
    Machine m;
    m.set(2, 0x1111, 0xAAAA);
    m.set(3, 0x2222, 0xBBBB);
    m.ctx->pc = 0x0010'0000u;
    Cache cache(m.ctx.get());
    Cache* const gr = &cache;

    r5900::ADDU(gr, 2, 3, 3);
    gr->pc = 0x0010'0004u;
    EXPECT_EQ(r5900::gprU64(gr, 2), 0x4444u);
    EXPECT_EQ(m.lo(2), 0x1111u) << "a cached write must not reach the context before the flush";
    EXPECT_EQ(m.ctx->pc, 0x0010'0000u);

    gr->flush();
    EXPECT_EQ(m.lo(2), 0x4444u);
    EXPECT_EQ(m.hi(2), 0xAAAAu) << "bits 64..127 are kept";
    EXPECT_EQ(m.lo(3), 0x2222u);
    EXPECT_EQ(m.ctx->pc, 0x0010'0004u);

    // Something outside (a callee) changes the context; the reload takes it.
    m.set(3, 0x7777, 0xBBBB);
    m.ctx->pc = 0x0020'0000u;
    gr->reload();
    EXPECT_EQ(r5900::gprU64(gr, 3), 0x7777u);
    EXPECT_EQ(gr->pc, 0x0020'0000u);
}

// Only the low doublewords are cached: a 128-bit write puts bits 64..127 into
// the context at once, a 128-bit read joins both halves.
TEST(RegisterCache, QuadwordsSplitBetweenCacheAndContext) {
    Machine m;
    m.set(3, 0x3333, 0x3030);
    Cache cache(m.ctx.get());
    Cache* const gr = &cache;

    ps2_set_gpr128<2>(gr, _mm_set_epi64x(0x5050, 0x5555));
    EXPECT_EQ(m.hi(2), 0x5050u);
    EXPECT_EQ(m.lo(2), 0u);
    r5900::setGpr64(gr, 3, 0x4444);  // the low half changes in the cache only
    const __m128i joined = ps2_gpr128<3>(gr);
    EXPECT_EQ(Ps2ExtractEpi64(joined, 0), 0x4444u);
    EXPECT_EQ(Ps2ExtractEpi64(joined, 1), 0x3030u);
    gr->flush();
    EXPECT_EQ(m.lo(2), 0x5555u);
    EXPECT_EQ(m.hi(2), 0x5050u);
}

// A store into the watched window prints pc, ra and sp: the cache's values,
// made current only for that line. A plain store leaves the context alone.
TEST(RegisterCache, WatchedStoresReportTheCachedPcRaAndSp) {
    Machine m;
    ps2SetPathWatchAddr(kPs2PathWatchDefaultAddr);
    g_ps2PathWatchLogCount.reset();
    Cache cache(m.ctx.get());
    Cache* const gr = &cache;
    r5900::setGpr64(gr, 29, 0x01FF'FFE0u);
    r5900::setGpr64(gr, 31, 0x0010'0200u);
    r5900::setGpr64(gr, 2, kPs2PathWatchDefaultAddr);
    gr->pc = 0x0012'3450u;

    r5900::SW(m.rdram, gr, &m.runtime, 0, 2, 0x400);  // outside the window
    EXPECT_EQ(m.ctx->pc, 0u);
    EXPECT_EQ(m.lo(31), 0u);

    testing::internal::CaptureStdout();
    r5900::SW(m.rdram, gr, &m.runtime, 0, 2, 0);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("op=WRITE32 addr=0x1efffa0 size=0x4 pc=0x123450 ra=0x100200 sp=0x1ffffe0"), std::string::npos)
        << line;
    g_ps2PathWatchLogCount.reset();
}

// The runtime's slow path sees the instruction's pc and the delay-slot state
// kept in the cache: a failing load in a delay slot records the branch.
TEST(RegisterCache, SlowPathsSeeThePcAndDelaySlotOfTheCache) {
    Machine m;
    Cache cache(m.ctx.get());
    Cache* const gr = &cache;
    r5900::setGpr64(gr, 2, 0xC000'0000u);  // TLB-mapped, no entry: the load fails
    gr->pc = 0x0010'0100u;
    r5900::enterDelaySlot(gr, 0x0010'0104u, 0x0010'0100u);
    EXPECT_EQ(m.ctx->inDelaySlot, 0) << "the delay-slot state waits in the cache too";
    auto load0 = [gr, &m]() { return r5900::read32(m.rdram, gr, &m.runtime, r5900::ea(gr, 2, 0)); };
    r5900::LW(gr, 2, load0());
    r5900::leaveDelaySlot(gr);
    EXPECT_EQ(m.ctx->cop0Epc, 0x0010'0100u);
    EXPECT_NE(m.ctx->cop0Cause & 0x8000'0000u, 0u) << "branch-delay bit";
    EXPECT_EQ(r5900::gprU64(gr, 2), 0u) << "a failed load gives 0";

    gr->pc = 0x0010'0108u;
    gr->flush();
    EXPECT_EQ(m.ctx->pc, 0x0010'0108u);
    EXPECT_EQ(m.ctx->inDelaySlot, 0);
    EXPECT_EQ(m.ctx->branchPc, 0x0010'0100u);
}

// The back-edge count in the cache: a loop's checks count on the copy, the
// flush gives it back to the thread and the reload takes a callee's count;
// the answers are those of the thread's own count, check for check.
TEST(RegisterCache, BackEdgeCountAnswersAsTheThreadCount) {
    using LoopCache = r5900::RegisterCache<0xA000'000Cu, 0xA000'000Cu, r5900::kCacheBackEdges>;
    Machine m;
    PS2Runtime::backEdgeCount() = 0;
    std::vector<int> direct;
    for (int i = 0; i < 250; ++i) {
        if (m.runtime.shouldPreemptGuestExecution()) {
            direct.push_back(i);
        }
    }
    PS2Runtime::backEdgeCount() = 0;
    std::vector<int> viaCache;
    {
        LoopCache cache(m.ctx.get());
        LoopCache* const gr = &cache;
        for (int i = 0; i < 250; ++i) {
            if (i == 30 || i == 170) {
                gr->flush();  // a call-out: the callee takes one back-edge of its own
                EXPECT_EQ(PS2Runtime::backEdgeCount(), gr->backEdges);
                if (m.runtime.shouldPreemptGuestExecution()) {
                    viaCache.push_back(i);
                }
                gr->reload();
                continue;
            }
            if (r5900::shouldPreempt(&m.runtime, gr)) {
                viaCache.push_back(i);
            }
        }
        EXPECT_NE(PS2Runtime::backEdgeCount(), gr->backEdges) << "the count waits in the cache";
        gr->flush();
    }
    EXPECT_EQ(viaCache, direct);
    EXPECT_EQ(direct, (std::vector<int>{99, 199}));
    EXPECT_EQ(PS2Runtime::backEdgeCount(), 50u);
    PS2Runtime::backEdgeCount() = 0;
}

// The compact forms take the base's doubleword plus the offset, summed in 64
// bits, and access the low word of that sum: a base with its upper half set
// as no 32-bit result leaves it, or a sum past 2^32, still reaches main RAM
// at the low word, and a word running past the end of RAM is the general
// form's business. Each case stores through the compact form and reads back
// through both forms.
TEST(RegisterCache, CompactFormsAccessTheLowWordOfTheWideSum) {
    struct Case {
        std::uint64_t base, offset;
        std::uint32_t address;  // the low word of the sum
    } const cases[] = {
        {0x0000'1000u, 0, 0x1000u},
        {0x0000'0001'0000'1004ull, 0, 0x1004u},           // upper half set
        {0xFFFF'FFFF'FFFF'FFF0ull, 0x1018u, 0x1008u},     // a negative base
        {0x0000'0000'FFFF'FFF0ull, 0x101Cu, 0x100Cu},     // the sum wraps past 2^32
        {0xFFFF'FFFF'8000'1010ull, 0, 0x8000'1010u},      // kernel segment: main RAM through the mirror
        {kPs2RamBytes - 4, 0, kPs2RamBytes - 4},          // the last word
    };
    Machine m;
    Cache cache(m.ctx.get());
    Cache* const gr = &cache;
    std::uint32_t value = 0x1234'5670u;
    for (const Case& c : cases) {
        const std::uint64_t wide = c.base + c.offset;
        ++value;
        r5900::store32(m.rdram, gr, &m.runtime, wide, value);
        EXPECT_EQ(r5900::load32(m.rdram, gr, &m.runtime, wide), value) << std::hex << wide;
        EXPECT_EQ(r5900::read32(m.rdram, gr, &m.runtime, c.address), value) << std::hex << wide;
        std::uint32_t stored;
        std::memcpy(&stored, m.rdram + (c.address & (kPs2RamBytes - 1)), 4);
        EXPECT_EQ(stored, value) << std::hex << wide;
    }
}

}  // namespace
