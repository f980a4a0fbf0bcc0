// A GIF DMA start issued the way translated code issues it: SW through the
// store form, which leaves the fast path for the runtime's slow path and
// reaches the DMA controller. The chain's packet must be at the GIF packet
// sink before the store instruction returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dma_tag.h"
#include "ee_io_registers.h"
#include "ps2_runtime.h"
#include "r5900_ops.h"

namespace {

struct SinkLog {
    std::vector<std::vector<std::uint8_t>> packets;
    int storesReturned = 0;
    std::vector<int> storesReturnedAtPacket;
};
SinkLog g_sink;

// Hand-translated guest code:
//   lui  a0, 0xB000      ; uncached mirror of the GIF channel
//   ori  a0, a0, 0xA000
//   lui  a1, 0x0002      ; chain at 0x20000
//   sw   a1, 0x30(a0)    ; GIF TADR
//   ori  a1, zero, 0x104 ; STR | chain mode
//   sw   a1, 0(a0)       ; GIF CHCR: starts the transfer
void startGifChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    r5900::LUI(ctx, 4, 0xB000);
    r5900::ORI(ctx, 4, 4, 0xA000);
    r5900::LUI(ctx, 5, 0x0002);
    r5900::SW(rdram, ctx, runtime, 5, 4, 0x30);
    ++g_sink.storesReturned;
    r5900::ORI(ctx, 5, 0, 0x104);
    r5900::SW(rdram, ctx, runtime, 5, 4, 0);
    ++g_sink.storesReturned;
}

TEST(TranslatedGifStore, ChainReachesTheSinkBeforeTheStoreReturns) {
    g_sink = SinkLog{};
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.initialize("translated store", true));
    runtime.gifArbiter().setProcessPacketFn([](const std::uint8_t* data, std::uint32_t size) {
        g_sink.packets.emplace_back(data, data + size);
        g_sink.storesReturnedAtPacket.push_back(g_sink.storesReturned);
    });
    PS2Memory& memory = runtime.memory();
    std::uint8_t* rdram = memory.getRDRAM();

    // cnt with a one-register PACKED GIF packet, then end.
    const std::uint64_t gifTag = 1 | (1ull << 15) | (1ull << 60);
    std::uint8_t packet[32] = {};
    std::memcpy(packet, &gifTag, 8);
    std::memset(packet + 16, 0x5A, 16);
    const auto cnt = DmaSourceTag::make(DmaTagId::Cnt, 2, 0).bytes();
    const auto end = DmaSourceTag::make(DmaTagId::End, 0, 0).bytes();
    std::memcpy(rdram + 0x2'0000, cnt.data(), cnt.size());
    std::memcpy(rdram + 0x2'0010, packet, sizeof(packet));
    std::memcpy(rdram + 0x2'0030, end.data(), end.size());
    memory.writeIORegister(0x1000'A020, 9);  // QWC, zeroed by the finished transfer

    R5900Context& ctx = runtime.mainContext();
    startGifChain(rdram, &ctx, &runtime);

    ASSERT_EQ(g_sink.packets.size(), 1u);
    EXPECT_EQ(g_sink.storesReturnedAtPacket[0], 1) << "the packet arrived after the CHCR store returned";
    EXPECT_EQ(g_sink.packets[0], std::vector<std::uint8_t>(packet, packet + sizeof(packet)));
    EXPECT_EQ(memory.storedIORegister(ee_io::dmacStatus), 0x4u);
    EXPECT_EQ(memory.storedIORegister(0x1000'A000), 0x4u);
    EXPECT_EQ(memory.storedIORegister(0x1000'A020), 0u);
    EXPECT_EQ(memory.storedIORegister(0x1000'A030), 0x2'0030u);
}

}  // namespace
