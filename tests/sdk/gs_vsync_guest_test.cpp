// Our guest program gs_vsync (guest/corpus/gs_vsync.c), compiled by the cross
// toolchain and translated, with sceGsSyncVCallback and sceGsSyncV bound at
// the two addresses it calls: under the real vertical-blank worker its
// translated callback runs once per tick, with consecutive ticks, one stack
// and the gp it was registered with, and stops once unregistered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sdk/ps2_gs.h"
#include "translator_elf.h"

namespace gs_vsync {
void registerAllFunctions(PS2Runtime& runtime);
}

namespace {

namespace ks = ps2_syscalls;
using namespace std::chrono_literals;

constexpr std::uint32_t kSetCallbackAddr = 0x00F0'0000;
constexpr std::uint32_t kSyncVAddr = 0x00F0'0010;
constexpr std::uint32_t kMainGp = 0x0018'7FF0;
constexpr int kSyncWaits = 10;
constexpr int kTicksKept = 8;

struct GuestResult {
    std::uint32_t words[64] = {};
    std::uint32_t exitCode = 0xFFFF'FFFF;
};

std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

GuestResult runGsVsync(std::uint8_t interlace) {
    const std::string elf = std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/gs_vsync.elf";
    const xlat::ElfImage image = xlat::readElf(elf);
    GuestResult result;

    PS2Runtime runtime;
    EXPECT_TRUE(runtime.initialize("gs-vsync-guest", true));
    ks::notifyRuntimeStop();
    ks::interrupt_state::g_irq_worker_running.store(false);
    ps2_stubs::resetGsSyncVCallbackState();
    ps2_stubs::g_gparam[0] = interlace;

    gs_vsync::registerAllFunctions(runtime);
    runtime.registerFunction(kSetCallbackAddr, &ps2_stubs::sceGsSyncVCallback);
    runtime.registerFunction(kSyncVAddr, &ps2_stubs::sceGsSyncV);
    EXPECT_TRUE(runtime.loadELF(elf));
    std::uint8_t* rdram = runtime.memory().getRDRAM();

    R5900Context& ctx = runtime.mainContext();
    ctx.pc = image.entry;
    ctx.r[29] = _mm_set_epi64x(0, 0x01FF'FFF0);
    ctx.r[28] = _mm_set_epi64x(0, kMainGp);
    ctx.r[31] = _mm_setzero_si128();
    runtime.dispatchLoop(rdram, &ctx);

    // The worker started by the registration: stop it before the runtime goes.
    ks::stopInterruptWorker();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ks::interrupt_state::g_irq_worker_running.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(ks::interrupt_state::g_irq_worker_running.load());

    const xlat::Symbol* results = image.findSymbol("results");
    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    EXPECT_NE(results, nullptr);
    EXPECT_NE(exitCode, nullptr);
    if (results != nullptr && exitCode != nullptr) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            result.words[i] = readWord(rdram, results->value + 4 * i);
        }
        result.exitCode = readWord(rdram, exitCode->value);
    }
    ps2_stubs::resetGsSyncVCallbackState();
    ps2_stubs::g_gparam[0] = 1;
    ks::notifyRuntimeStop();
    return result;
}

void expectCallbackRuns(const GuestResult& r) {
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.words[0], 0u);   // nothing was registered before
    EXPECT_EQ(r.words[11], 1u);  // unregistering answered the callback
    EXPECT_EQ(r.words[12], 0u);  // no call after unregistering
    EXPECT_GE(r.words[13], static_cast<std::uint32_t>(kSyncWaits));  // at least one call per wait
    const std::uint32_t* ticks = &r.words[16];
    const std::uint32_t* sps = &r.words[24];
    const std::uint32_t* gps = &r.words[32];
    EXPECT_GE(ticks[0], 1u);
    for (int i = 0; i < kTicksKept; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(ticks[i], ticks[i - 1] + 1);  // once per tick, none skipped
        }
        EXPECT_EQ(sps[i], sps[0]);
        EXPECT_EQ(gps[i], kMainGp);
    }
    // A handler stack of its own: 16-aligned, in the callback-stack area above
    // the guest heap and well away from the main stack.
    EXPECT_EQ(sps[0] % 16, 0u);
    EXPECT_GE(sps[0], 0x01F0'0000u);
    EXPECT_LT(sps[0], 0x01FC'0000u);
}

TEST(GsVsyncGuest, InterlacedWaitsAnswerFieldsAndTheCallbackRunsEveryTick) {
    const GuestResult r = runGsVsync(1);
    expectCallbackRuns(r);
    for (int i = 0; i < kSyncWaits; ++i) {
        EXPECT_LE(r.words[1 + i], 1u) << "wait " << i;
    }
}

TEST(GsVsyncGuest, NonInterlacedWaitsAnswerOne) {
    const GuestResult r = runGsVsync(0);
    expectCallbackRuns(r);
    for (int i = 0; i < kSyncWaits; ++i) {
        EXPECT_EQ(r.words[1 + i], 1u) << "wait " << i;
    }
}

}  // namespace
