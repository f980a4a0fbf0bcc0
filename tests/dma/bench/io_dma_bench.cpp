// Costs of the I/O path: one register store and load through the register
// file, and a 1 MiB GIF chain transfer from the CHCR store to the packet sink.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "dma_tag.h"
#include "gif_arbiter.h"
#include "ps2_memory.h"

namespace {

struct Machine {
    Machine() {
        memory.initialize(0x200'0000);
        arbiter.setProcessPacketFn([this](const std::uint8_t*, std::uint32_t size) { sunk += size; });
        memory.setGifArbiter(&arbiter);
    }
    PS2Memory memory;
    GifArbiter arbiter;
    std::uint64_t sunk = 0;
};

void BM_IoRegisterStore(benchmark::State& state) {
    Machine machine;
    std::uint32_t value = 0;
    for (auto _ : state) {
        machine.memory.writeIORegister(0x1000'F010, ++value);  // INTC I_MASK, plain storage
    }
}
BENCHMARK(BM_IoRegisterStore);

void BM_IoRegisterLoad(benchmark::State& state) {
    Machine machine;
    machine.memory.writeIORegister(0x1000'F010, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(machine.memory.readIORegister(0x1000'F010));
    }
}
BENCHMARK(BM_IoRegisterLoad);

void BM_Vif1RegisterStore(benchmark::State& state) {
    Machine machine;
    std::uint32_t value = 0;
    for (auto _ : state) {
        machine.memory.writeIORegister(0x1000'3C40, ++value);  // VIF1 CYCLE: map and block
    }
}
BENCHMARK(BM_Vif1RegisterStore);

void BM_GsPrivRegisterStore(benchmark::State& state) {
    Machine machine;
    std::uint32_t value = 0;
    for (auto _ : state) {
        machine.memory.writeIORegister(0x1200'0070, ++value);  // DISPFB1, no map lookup
    }
}
BENCHMARK(BM_GsPrivRegisterStore);

// 16 cnt tags of 4,096 quadwords (64 KiB each) and an end tag: 1 MiB of GIF
// data from one CHCR store.
void BM_GifChain1MiB(benchmark::State& state) {
    Machine machine;
    constexpr std::uint32_t kTags = 16;
    constexpr std::uint32_t kQwcPerTag = 4096;
    std::uint32_t at = 0x10'0000;
    for (std::uint32_t i = 0; i < kTags; ++i) {
        const auto tag = DmaSourceTag::make(DmaTagId::Cnt, kQwcPerTag, 0).bytes();
        std::memcpy(machine.memory.getRDRAM() + at, tag.data(), tag.size());
        at += 16 + kQwcPerTag * 16;
    }
    const auto end = DmaSourceTag::make(DmaTagId::End, 0, 0).bytes();
    std::memcpy(machine.memory.getRDRAM() + at, end.data(), end.size());
    for (auto _ : state) {
        machine.memory.writeIORegister(0x1000'A030, 0x10'0000);
        machine.memory.writeIORegister(0x1000'A000, 0x104);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTags * kQwcPerTag * 16);
    benchmark::DoNotOptimize(machine.sunk);
}
BENCHMARK(BM_GifChain1MiB);

}  // namespace

BENCHMARK_MAIN();
