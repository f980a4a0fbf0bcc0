// Cost of one guest read on each path: the typed access a slow-path load or
// host code takes, and the inline path translated code takes for plain RAM
// (slow-path test, mask, direct load).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "ps2_memory.h"
#include "ps2_runtime.h"

namespace {

PS2Memory& benchMemory() {
    static PS2Memory memory;
    static const bool ready = memory.initialize(0x200'0000);
    (void)ready;
    return memory;
}

inline std::uint32_t inlineRead32(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t offset = address & 0x1FF'FFFFu;
    std::uint32_t value;
    if (offset <= 0x200'0000u - 4) {
        std::memcpy(&value, rdram + offset, 4);
        return value;
    }
    std::uint8_t bytes[4];
    for (std::uint32_t i = 0; i < 4; ++i) {
        bytes[i] = rdram[(offset + i) & 0x1FF'FFFFu];
    }
    std::memcpy(&value, bytes, 4);
    return value;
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

void BM_InlineRead32Ram(benchmark::State& state) {
    PS2Memory& memory = benchMemory();
    const std::uint8_t* rdram = memory.getRDRAM();
    std::uint32_t address = 0x8010'0000;
    for (auto _ : state) {
        std::uint32_t value = 0;
        if (!PS2Runtime::isSpecialAddress(address)) {
            value = inlineRead32(rdram, address);
        } else {
            value = memory.read32(address);
        }
        benchmark::DoNotOptimize(value);
        address = 0x8010'0000 + ((address + 64) & 0xF'FFC0);
    }
}
BENCHMARK(BM_InlineRead32Ram);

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
