// The hand translation and the translator's output for the same program, each
// run through the dispatch loop on a fresh runtime, must leave the same guest
// state: every general register, HI/LO, COP0, the results in RAM and the
// scratchpad.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ps2_guest_helpers.h"
#include "ps2_registry.h"
#include "translated_functions.h"

namespace {

// Holds copies of what a run leaves behind, because the runtime that owns the live context and RAM
// is local to runWith and gone once it returns.
struct Outcome {
    std::unique_ptr<R5900Context> ctx = std::make_unique<R5900Context>();
    std::vector<std::uint8_t> results;    // 0x180000 .. 0x180300
    std::vector<std::uint8_t> scratch;    // the first 16 bytes of the scratchpad
    std::string stderrText;
};

Outcome runWith(void (*registry)(PS2Runtime&), std::uint32_t entry, std::uint32_t status) {
    Outcome out;
    PS2Runtime runtime;
    EXPECT_TRUE(runtime.initialize("differential", true));
    // Call-outs ask the runtime's function table for the callee too, so the registry decides which
    // translation runs at nested calls as well as at entry.
    registry(runtime);
    R5900Context* ctx = &runtime.mainContext();
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    // Stack top 16 bytes below the 32 MB end of RAM, 16-byte aligned. Frames grow down: main's 32
    // bytes start at 0x01FFFFD0.
    ctx->r[29] = _mm_set_epi64x(0, 0x01FF'FFF0);
    // main saves this 0 on its stack and jumps to it last, so its run finishes with pc = 0.
    ctx->r[31] = _mm_setzero_si128();
    ctx->cop0Status = status;
    ctx->pc = entry;
    testing::internal::CaptureStderr();
    // The join must precede the reads below, and it keeps the locals captured by reference alive.
    std::thread([&] { runtime.dispatchLoop(rdram, ctx); }).join();
    out.stderrText = testing::internal::GetCapturedStderr();
    *out.ctx = *ctx;
    // Covers main's words from 0x180000 to 0x180038, the counters and saved ra at 0x180100 to
    // 0x180108, and memory_paths' stores at 0x180200 and 0x180204.
    out.results.assign(rdram + 0x18'0000, rdram + 0x18'0300);
    for (std::uint32_t i = 0; i < 16; i += 4) {
        // The scratchpad is reached through the runtime, not the rdram pointer. memory_paths
        // writes a byte at offset 0 and a word at offset 4.
        const std::uint32_t w = runtime.Load32(rdram, ctx, 0x7000'0000u + i);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&w);
        out.scratch.insert(out.scratch.end(), b, b + 4);
    }
    return out;
}

void expectSameState(const Outcome& hand, const Outcome& machine) {
    for (int n = 0; n < 32; ++n) {
        EXPECT_EQ(Ps2ExtractEpi64(hand.ctx->r[n], 0), Ps2ExtractEpi64(machine.ctx->r[n], 0)) << "r" << n << " low";
        EXPECT_EQ(Ps2ExtractEpi64(hand.ctx->r[n], 1), Ps2ExtractEpi64(machine.ctx->r[n], 1)) << "r" << n << " high";
    }
    EXPECT_EQ(hand.ctx->pc, machine.ctx->pc);
    EXPECT_EQ(hand.ctx->hi, machine.ctx->hi);
    EXPECT_EQ(hand.ctx->lo, machine.ctx->lo);
    EXPECT_EQ(hand.ctx->cop0Status, machine.ctx->cop0Status);
    EXPECT_EQ(hand.ctx->cop0Epc, machine.ctx->cop0Epc);
    EXPECT_EQ(hand.ctx->cop0Cause, machine.ctx->cop0Cause);
    EXPECT_EQ(hand.ctx->inDelaySlot, machine.ctx->inDelaySlot);
    EXPECT_EQ(hand.results, machine.results);
    EXPECT_EQ(hand.scratch, machine.scratch);
}

TEST(Differential, MainLeavesTheSameStateInBothTranslations) {
    const Outcome hand = runWith(&registerAllFunctions, 0x100000u, 0);
    const Outcome machine = runWith(&form_cases_machine::registerAllFunctions, 0x100000u, 0);
    // leaf_add(5) stores 5 + 100 here. Without this check, two runs that did nothing would compare
    // equal.
    EXPECT_EQ(Ps2FastRead32(hand.results.data(), 0), 105u) << "the hand translation ran";
    expectSameState(hand, machine);
}

// The routines main does not call, entered through the dispatcher with ra = 0.
TEST(Differential, RoutinesOutsideMainAgree) {
    struct Case {
        std::uint32_t entry;
        std::uint32_t status;
    };
    // Bit 16 of Status picks the path: at 0x1002d0, 0x10013 enters the DI loop while 0x13 branches
    // past it with v0 = 0; at 0x100308, v0 becomes 0, then 1.
    for (const Case& c : {Case{0x1002d0u, 0x0001'0013u}, Case{0x1002d0u, 0x13u}, Case{0x100308u, 0},
                          Case{0x100308u, 0x0001'0000u}, Case{0x100320u, 0}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.entry << " status " << c.status);
        const Outcome hand = runWith(&registerAllFunctions, c.entry, c.status);
        const Outcome machine = runWith(&form_cases_machine::registerAllFunctions, c.entry, c.status);
        expectSameState(hand, machine);
    }
}

}  // namespace
