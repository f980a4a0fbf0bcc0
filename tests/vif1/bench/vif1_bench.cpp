// 10,000 cnt tags, each carrying UNPACK V4-32 of 32 quadwords (TTE off: the
// code and three NOPs lead the data), walked by the VIF1 channel in one
// start; bytes per second count the unpacked data. The reference copies the
// same unpacked bytes into a 16 KiB ring with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "vif1_dma.h"
#include "vif1_fixture.h"

namespace {

using namespace vif1test;

constexpr u32 kPackets = 10'000;
constexpr u32 kQuads = 32;
constexpr u32 kPacketBytes = 16 + 16 + kQuads * 16;  // tag, code quadword, data

struct Chain {
    Ram ram;
    Chain() {
        ram.bytes.assign(static_cast<std::size_t>(kPackets) * kPacketBytes + 64, std::byte{0});
        u32 at = 0;
        for (u32 p = 0; p < kPackets; ++p) {
            ram.tag(at, p + 1 == kPackets ? kEnd : kCnt, 1 + kQuads);
            ram.word(at + 16, UNPACK_V4_32(kQuads, (p * kQuads) & 0x3FF));
            for (u32 k = 0; k < kQuads * 4; ++k) {
                ram.word(at + 32 + 4 * k, p * 1000 + k);
            }
            at += kPacketBytes;
        }
    }
};

const Chain& chain() {
    static const Chain c;
    return c;
}

void BM_Vif1UnpackChain(benchmark::State& state) {
    const Chain& c = chain();
    vu1test::RecordingSink sink;
    zarn::vu::Vif1 vif(&sink, {}, {}, {});
    zarn::vu::DmacVif1 channel(vif);
    channel.write32(zarn::vu::kDCtrl, 1);
    for (auto _ : state) {
        channel.write32(zarn::vu::kD1Tadr, 0);
        channel.write32(zarn::vu::kD1Chcr, 0x185);
        std::uint32_t status = 0;
        do {
            status = channel.pump(c.ram.span(), 8).channel_status;
        } while (status == zarn::vu::kChannelRunning);
        if (status != zarn::vu::kChannelFinished) {
            state.SkipWithError("chain did not finish");
            break;
        }
        benchmark::DoNotOptimize(vif.executor().data().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets * kQuads * 16);
}
BENCHMARK(BM_Vif1UnpackChain)->Unit(benchmark::kMillisecond);

void BM_MemcpyReference(benchmark::State& state) {
    const Chain& c = chain();
    std::vector<std::byte> ring(16 * 1024);
    for (auto _ : state) {
        for (u32 p = 0; p < kPackets; ++p) {
            std::memcpy(ring.data() + ((p * kQuads) & 0x3FF) % 512 * 16, c.ram.bytes.data() + p * kPacketBytes + 32,
                        kQuads * 16);
        }
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets * kQuads * 16);
}
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
