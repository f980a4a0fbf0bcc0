// The register and RAM helpers and a few instruction helpers, each in a loop
// that carries a dependency so the compiler cannot drop the work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "r5900_ops.h"

namespace {

// Times guest RAM accesses and single instruction helpers under Google Benchmark. The RAM loops
// share one zeroed buffer, allocated on first use and kept for the whole process, while the
// register loops each build their own context before timing starts. Inside the loops,
// DoNotOptimize and ClobberMemory keep results observable, so the helper calls cannot be removed
// as dead code.
std::uint8_t* ram() {
    static std::uint8_t* bytes = static_cast<std::uint8_t*>(std::calloc(kPs2RamBytes, 1));
    return bytes;
}

void BM_FastRead32(benchmark::State& state) {
    const std::uint8_t* rdram = ram();
    std::uint32_t address = 0x8010'0001u;
    for (auto _ : state) {
        const std::uint32_t v = Ps2FastRead32(rdram, address);
        benchmark::DoNotOptimize(v);
        // Steps 68 bytes and wraps within 1 MiB: 0x80100001, 0x80100045, 0x80100089. The mask
        // clears the low two bits, so the address stays one past a word boundary whatever was
        // read.
        address = 0x8010'0001u + ((address + 68 + (v & 1)) & 0xF'FFFCu);
    }
}
BENCHMARK(BM_FastRead32);

// The byte loop: an access straddling the end of RAM.
void BM_FastRead32Wrapped(benchmark::State& state) {
    const std::uint8_t* rdram = ram();
    std::uint32_t address = 0x01FF'FFFEu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ps2FastRead32(rdram, address));
        // Makes the compiler assume the address may have changed, so the read cannot be hoisted
        // out of the loop.
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK(BM_FastRead32Wrapped);

void BM_FastWrite128(benchmark::State& state) {
    std::uint8_t* rdram = ram();
    std::uint32_t address = 0x0010'0008u;
    __m128i value = _mm_set1_epi32(0x1234);
    for (auto _ : state) {
        Ps2FastWrite128(rdram, address, value);
        benchmark::ClobberMemory();
        // Steps 80 bytes, 0x00100008 then 0x00100058, staying 8 bytes off 16-byte alignment.
        address = 0x0010'0008u + ((address + 80) & 0xF'FFF0u);
    }
}
BENCHMARK(BM_FastWrite128);

void BM_SetGprLow64(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    std::int64_t v = 1;
    for (auto _ : state) {
        Ps2SetGprLow64(ctx.get(), 5, _mm_set_epi64x(0, v));
        // The next value comes from the register just written, which chains the iterations.
        v = static_cast<std::int64_t>(Ps2ExtractEpi64(ctx->r[5], 0)) + 1;
    }
    benchmark::DoNotOptimize(ctx->r[5]);
}
BENCHMARK(BM_SetGprLow64);

// A chain of dependent ADDIU: one guest instruction per iteration.
void BM_Addiu(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    for (auto _ : state) {
        r5900::ADDIU(ctx.get(), 4, 4, 3);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ctx->r[4]);
}
BENCHMARK(BM_Addiu);

void BM_Madd(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    r5900::setGpr64(ctx.get(), 4, 3);
    r5900::setGpr64(ctx.get(), 5, 7);
    for (auto _ : state) {
        // Adds 3 * 7 = 21 to the accumulator on each pass.
        r5900::MADD(ctx.get(), 0, 4, 5);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ctx->lo);
}
BENCHMARK(BM_Madd);

void BM_Div(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    r5900::setGpr64(ctx.get(), 4, 1000003);
    r5900::setGpr64(ctx.get(), 5, 7);
    for (auto _ : state) {
        // The operands stay fixed: 1000003 / 7 is 142857, remainder 4.
        r5900::DIV(ctx.get(), 4, 5);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ctx->lo);
}
BENCHMARK(BM_Div);

// The unaligned pair over a moving byte offset.
void BM_LwlLwrPair(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    std::uint32_t ea = 0x0010'0001u;
    for (auto _ : state) {
        // The memory words are passed as constants, so no RAM read is timed. The offset cycles
        // through all four alignments as ea advances.
        r5900::LWL(ctx.get(), 4, ea + 3, 0x4433'2211u);
        r5900::LWR(ctx.get(), 4, ea, 0x8877'6655u);
        benchmark::ClobberMemory();
        ea += 1;
    }
    benchmark::DoNotOptimize(ctx->r[4]);
}
BENCHMARK(BM_LwlLwrPair);

void BM_DivS(benchmark::State& state) {
    auto ctx = std::make_unique<R5900Context>();
    ctx->f[2] = 3.0f;
    ctx->f[4] = 1.0001f;
    for (auto _ : state) {
        // Register 2 is both dividend and destination, so each quotient feeds the next division.
        r5900::DIV_S(ctx.get(), 2, 2, 4);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(ctx->f[2]);
}
BENCHMARK(BM_DivS);

}  // namespace

BENCHMARK_MAIN();
