// The EE bridge over a real runtime: the channel registers through the
// guest machine's I/O hooks, the D_STAT merge, MSCAL then FLUSH waiting for
// the program's end, DIRECT as GIF path 2, MSKPATH3 holding path 3, and the
// dispatch hook's milestone and stop lines with the fault trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "gif_arbiter.h"
#include "ps2_runtime.h"
#include "vif1_fixture.h"

namespace {

using namespace vif1test;
using zarn::vu::kD1Chcr;
using zarn::vu::kD1Tadr;
using zarn::vu::kDCtrl;
using zarn::vu::kDStat;

// The fault trace switch is read once per process: turn it on before any
// chain runs.
const bool kTraceOn = (setenv("ZARN_TRACE_VIF_DMA", "1", 1), true);

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class EeVif1Test : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->initialize("vif1", true));
        PS2Memory& m = runtime->memory();
        previousArbiter = m.gifArbiter();
        arbiter.setProcessPacketFn([this](const std::uint8_t* data, std::uint32_t size) {
            packets.emplace_back(data, data + size);
        });
        m.setGifArbiter(&arbiter);
        m.writeIORegister(kDCtrl, 1);
        bridge = std::make_unique<zarn::vu::EeVif1>(m, &sink);
        bridge->vif1().set_catalog(catalog);
        state.probe = true;
        state.dispatchLimit = 1'000'000;
        state.nextService = now;
    }
    void TearDown() override {
        bridge.reset();
        runtime->memory().setGifArbiter(previousArbiter);
    }
    PS2Memory& memory() { return runtime->memory(); }
    void put(u32 address, const std::vector<u32>& words) {
        std::memcpy(memory().getRDRAM() + address, words.data(), words.size() * 4);
    }
    // Writes a chain with the test fixture's RAM builder, copies it in and
    // starts the channel through the guest's register writes.
    void start(Ram& ram, u32 tadr, u32 chcr = 0x185) {
        std::memcpy(memory().getRDRAM(), ram.bytes.data(), ram.bytes.size());
        memory().write32(kD1Tadr, tadr);
        memory().write32(kD1Chcr, chcr);
    }
    // Runs the dispatch hook `n` times; returns stdout and stderr.
    std::pair<std::string, std::string> hook(int n) {
        vantorra::DispatchHook h(*runtime, *bridge, settings, state, [this] { return now; }, [] { return 0ull; });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (int k = 0; k < n; ++k) {
            h(0x100000 + 4 * static_cast<u32>(k));
        }
        std::string err = testing::internal::GetCapturedStderr();
        return {testing::internal::GetCapturedStdout(), err};
    }

    std::unique_ptr<PS2Runtime> runtime;
    GifArbiter* previousArbiter = nullptr;
    GifArbiter arbiter;
    std::vector<std::vector<std::uint8_t>> packets;
    vu1test::RecordingSink sink;
    Program idle{idle_program(40), 0};
    std::vector<zarn::vu::Packet> catalog{idle.packet()};
    std::unique_ptr<zarn::vu::EeVif1> bridge;
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState state;
    vantorra::DispatchHookState::Clock::time_point now{};
};

TEST_F(EeVif1Test, RegistersAndDStatGoThroughTheHooks) {
    Ram ram;
    ram.tag(0x1000, kEnd, 0);
    memory().write32(kDStat, 0x20000);  // CIM1 on, in the guest machine and the channel
    start(ram, 0x1000);
    EXPECT_EQ(memory().readIORegister(kD1Chcr), 0x185u);
    EXPECT_EQ(memory().readIORegister(kD1Tadr), 0x1000u);
    const zarn::vu::AdvanceResult r = bridge->advance(8, 256);
    EXPECT_EQ(r.channel_status, 4u);
    ASSERT_TRUE(r.dma);
    EXPECT_EQ(r.dma->status, 0u);
    EXPECT_FALSE(r.step);
    EXPECT_EQ(memory().readIORegister(kD1Chcr), 0x085u);
    const u32 dstat = memory().readIORegister(kDStat);
    EXPECT_EQ(dstat & 0x8002'0002u, 0x8002'0002u) << std::hex << dstat;
    memory().write32(kDStat, 0x2);
    EXPECT_EQ(memory().readIORegister(kDStat) & 0x8000'0002u, 0u);
    EXPECT_EQ(bridge->advance(8, 256).channel_status, 0u);
    // Other addresses stay with the guest machine.
    memory().write32(0x1000'A030, 0x40);
    EXPECT_EQ(memory().readIORegister(0x1000'A030), 0x40u);
}

TEST_F(EeVif1Test, FlushAfterMscalWaitsForTheEndBit) {
    Ram ram;
    ram.end(ram.cnt(0x1000, cat(idle.upload(), {MSCAL(0), FLUSH(), BASE(0x55)})));
    start(ram, 0x1000);
    // 42 pairs at 16 a call: the launch call runs 16, the next 16 while the
    // chain still waits, the third halts the program; the FLUSH and what
    // follows go through one call later, which finishes the channel.
    std::vector<u32> dma;
    std::vector<u32> channels;
    for (int k = 0; k < 5; ++k) {
        const zarn::vu::AdvanceResult r = bridge->advance(8, 16);
        channels.push_back(r.channel_status);
        dma.push_back(r.dma ? r.dma->status : 99);
        if (k == 0) {
            ASSERT_TRUE(r.dma->vif);
            EXPECT_EQ(r.dma->vif->status, 2u);
            EXPECT_EQ(r.step->status, 0u);
        } else if (k < 3) {
            EXPECT_FALSE(r.dma->vif);
            EXPECT_EQ(r.step->status, k == 1 ? 0u : 1u);  // halted within the third call
            EXPECT_EQ(bridge->vif1().base(), 0u);
        } else {
            EXPECT_FALSE(r.step);
        }
    }
    EXPECT_EQ(channels, (std::vector<u32>{3, 3, 3, 4, 0}));
    EXPECT_EQ(dma, (std::vector<u32>{1, 1, 1, 0, 99}));
    EXPECT_EQ(bridge->vif1().base(), 0x55u);
}

TEST_F(EeVif1Test, DirectReachesTheGsAsPath2WithItsMilestone) {
    // A GIF tag (NLOOP 1, EOP, A+D) and one A+D quadword.
    const std::vector<u32> gif{0x0000'8001u, 0x1000'0000u, 0xEu, 0, 0x1234, 0, 0x3F, 0};
    Ram ram;
    ram.end(0x1000, cat(cat({NOPc(), NOPc(), NOPc(), DIRECT(2)}, gif), cat({NOPc(), NOPc(), NOPc(), DIRECTHL(2)}, gif)));
    start(ram, 0x1000);
    const auto [out, err] = hook(2);
    EXPECT_EQ(bridge->path2_packets(), 2u);
    ASSERT_EQ(packets.size(), 2u);
    ASSERT_EQ(packets[0].size(), 32u);
    EXPECT_EQ(std::memcmp(packets[0].data(), gif.data(), 32), 0);
    EXPECT_EQ(count(out, "[bootstrap] first VIF1 GIF path 2 packet submitted by EE PC 0x100000\n"), 1u) << out;
    EXPECT_EQ(count(out, "[bootstrap] first VIF1 activity observed by EE PC 0x100000\n"), 1u) << out;
    EXPECT_EQ(err.find("VIF1/VU stopped"), std::string::npos) << err;
}

TEST_F(EeVif1Test, MskPath3HoldsPath3UntilUnmasked) {
    const std::vector<u32> gif{0x0000'8001u, 0x1000'0000u, 0xEu, 0, 0x99, 0, 0x3F, 0};
    Ram ram;
    ram.end(0x1000, {MSKPATH3(true)});
    start(ram, 0x1000);
    EXPECT_EQ(bridge->advance(8, 256).channel_status, 4u);
    EXPECT_TRUE(memory().path3Masked());
    memory().submitGifPacket(GifPathId::Path3, reinterpret_cast<const std::uint8_t*>(gif.data()), 32, true, false);
    EXPECT_EQ(memory().heldPath3Packets(), 1u);
    EXPECT_TRUE(packets.empty());

    Ram unmask;
    unmask.end(0x1000, {MSKPATH3(false), FLUSHA()});
    start(unmask, 0x1000);
    EXPECT_EQ(bridge->advance(8, 256).channel_status, 4u);
    EXPECT_FALSE(memory().path3Masked());
    EXPECT_EQ(memory().heldPath3Packets(), 0u);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][16], 0x99);
}

TEST_F(EeVif1Test, UnknownUploadStopsThePathWithOneLineAndCappedTraces) {
    std::vector<u32> upload = idle.upload();
    upload[5] ^= 0x100;  // one word differs from the record
    Ram ram;
    ram.end(ram.cnt(0x1000, {BASE(1)}), cat({NOPc()}, upload));
    start(ram, 0x1000);
    // A thread of its own, so the per-thread trace count starts at zero.
    std::pair<std::string, std::string> lines;
    std::thread worker([&] { lines = hook(6); });
    worker.join();
    const auto& [out, err] = lines;
    EXPECT_EQ(count(err, "[bootstrap] VIF1/VU stopped at EE PC 0x100000 CHCR=0x185 MADR=0x0 QWC=0x0 TADR=0x"), 1u)
        << err;
    EXPECT_EQ(count(err, " channel=3 DMA=8 tag=0x1020 VIF=4 command=0x4a"), 1u) << err;
    EXPECT_EQ(count(err, "[vif1:dma-fault] tag=0x1020 next=0x"), 4u) << err;
    EXPECT_NE(err.find(" consumed=1 total="), std::string::npos) << err;
    EXPECT_NE(err.find(" prefix 0x0 0x4a"), std::string::npos) << err;
    EXPECT_EQ(memory().readIORegister(kD1Chcr) & 0x100, 0x100u);  // the channel stays busy
    EXPECT_EQ(bridge->vif1().micro_memory().fetch(0), nullptr);
}

TEST_F(EeVif1Test, LaunchMilestoneNamesTheProgram) {
    Ram ram;
    ram.end(ram.cnt(0x1000, cat(idle.upload(), {MSCAL(0)})));
    start(ram, 0x1000);
    const auto [out, err] = hook(3);
    EXPECT_EQ(count(out, "[bootstrap] first VU1 program launched by EE PC 0x100000 VIF=0x14000000 VU=0x0\n"), 1u)
        << out;
    EXPECT_EQ(memory().readIORegister(kD1Chcr) & 0x100, 0u);
    EXPECT_TRUE(bridge->vif1().executor().halted());
}

TEST_F(EeVif1Test, DestructionReturnsTheRegistersToTheGuestMachine) {
    bridge.reset();
    memory().write32(kD1Tadr, 0x4440);
    EXPECT_EQ(memory().readIORegister(kD1Tadr), 0x4440u);
}

}  // namespace
