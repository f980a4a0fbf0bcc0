// Cost of one guest read on each path: the typed access a slow-path load or
// host code takes, and the inline path translated code takes for plain RAM
// (the load and store forms of translated code).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "r5900_access.h"

namespace {

PS2Memory& benchMemory() {
    static PS2Memory memory;
    static const bool ready = memory.initialize(0x200'0000);
    (void)ready;
    return memory;
}

void BM_TypedRead32Ram(benchmark::State& state) {
    PS2Memory& memory = benchMemory();
    std::uint32_t address = 0x8010'0000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory.read32(address));
        address = 0x8010'0000 + ((address + 64) & 0xF'FFC0);
    }
}
BENCHMARK(BM_TypedRead32Ram);

void BM_TypedRead32Scratchpad(benchmark::State& state) {
    PS2Memory& memory = benchMemory();
    std::uint32_t address = 0x7000'0000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory.read32(address));
        address = 0x7000'0000 + ((address + 4) & 0x3FFC);
    }
}
BENCHMARK(BM_TypedRead32Scratchpad);

// The load form of translated code: slow-path test, then Ps2FastRead32.
void BM_InlineRead32Ram(benchmark::State& state) {
    static PS2Runtime runtime;
    static const bool ready = runtime.memory().initialize(PS2_RAM_SIZE);
    (void)ready;
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    R5900Context* ctx = &runtime.mainContext();
    std::uint32_t address = 0x8010'0000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r5900::read32(rdram, ctx, &runtime, address));
        address = 0x8010'0000 + ((address + 64) & 0xF'FFC0);
    }
}
BENCHMARK(BM_InlineRead32Ram);

// The store form on plain RAM outside the watched window: slow-path test,
// the watch's early exit, Ps2FastWrite32.
void BM_InlineWrite32Ram(benchmark::State& state) {
    static PS2Runtime runtime;
    static const bool ready = runtime.memory().initialize(PS2_RAM_SIZE);
    (void)ready;
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    R5900Context* ctx = &runtime.mainContext();
    std::uint32_t address = 0x8010'0000;
    for (auto _ : state) {
        r5900::write32(rdram, ctx, &runtime, address, address);
        benchmark::ClobberMemory();
        address = 0x8010'0000 + ((address + 64) & 0xF'FFC0);
    }
}
BENCHMARK(BM_InlineWrite32Ram);

void BM_IsSpecialAddress(benchmark::State& state) {
    std::uint32_t address = 0x0010'0000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PS2Runtime::isSpecialAddress(address));
        address += 0x0100'0004;
    }
}
BENCHMARK(BM_IsSpecialAddress);

}  // namespace

BENCHMARK_MAIN();
