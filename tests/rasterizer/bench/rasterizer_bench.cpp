// Rasterizer throughput on one core, in pixels per second: a full-screen
// 640x448 PSMCT32 flat sprite, a full-screen Gouraud triangle mesh and a
// bilinear PSMT8 palette-textured, blended sprite, each beside a memset of
// the same number of frame bytes (the memory-bandwidth ceiling).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gs.h"

namespace {

constexpr int kW = 640, kH = 448;

struct Bench {
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x40'0000, 0);
    GSRegisters regs{};
    GS gs;
    Bench() {
        gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
        gs.writeRegister(0x4C, 0 | 10ull << 16);                  // FRAME_1: fbp 0, fbw 10, PSMCT32
        gs.writeRegister(0x40, (kW - 1ull) << 16 | (kH - 1ull) << 48);  // SCISSOR_1
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        }
    }
    void xyz(std::uint32_t x, std::uint32_t y) { gs.writeRegister(0x05, (x * 16) | static_cast<std::uint64_t>(y * 16) << 16); }
};

void BM_MemsetFrame(benchmark::State& state) {
    std::vector<std::uint8_t> buf(kW * kH * 4);
    for (auto _ : state) {
        std::memset(buf.data(), static_cast<int>(state.iterations() & 0xFF), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MemsetFrame);

void BM_FlatSprite32(benchmark::State& state) {
    Bench b;
    b.gs.writeRegister(0x00, 6);
    for (auto _ : state) {
        b.gs.writeRegister(0x01, 0x8040'2010);
        b.xyz(0, 0);
        b.xyz(kW, kH);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FlatSprite32);

// Arg 0 pins the SSE4.1 inner loops, 1 the AVX2 ones, 2 the AVX-512 ones
// (the best the host has at or below that).
GSRaster::Simd simdOf(std::int64_t arg) {
    return arg == 2 ? GSRaster::Simd::Avx512 : arg == 1 ? GSRaster::Simd::Avx2 : GSRaster::Simd::Sse41;
}
void pinSimd(const benchmark::State& state) { GSRaster::useSimd(simdOf(state.range(0))); }

void BM_GouraudMesh(benchmark::State& state) {
    pinSimd(state);
    Bench b;
    constexpr int kCell = 32;
    for (auto _ : state) {
        for (int y = 0; y < kH; y += kCell) {
            b.gs.writeRegister(0x00, 4 | 1u << 3);  // triangle strip, Gouraud
            for (int x = 0; x <= kW; x += kCell) {
                b.gs.writeRegister(0x01, static_cast<std::uint32_t>(x * 255 / kW) | static_cast<std::uint32_t>(y) << 8 | 0x80u << 24);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                b.gs.writeRegister(0x01, static_cast<std::uint32_t>(255 - x * 255 / kW) | 0x40u << 16 | 0x80u << 24);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + kCell));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GouraudMesh)->Arg(0)->Arg(1);

// 20,000 Gouraud triangles of 50 pixels (strips of 10x10 cells), items
// counted as pixels; triangles per second is the rate divided by 50.
void BM_SmallGouraudTriangles(benchmark::State& state) {
    pinSimd(state);
    Bench b;
    constexpr int kCell = 10, kTriangles = 20'000, kPerStrip = 2 * (kW / kCell);
    for (auto _ : state) {
        for (int strip = 0; strip < kTriangles / kPerStrip + 1; ++strip) {
            const int y = (strip * kCell) % (kH - kCell);
            b.gs.writeRegister(0x00, 4 | 1u << 3);
            const int cells = std::min(kW / kCell, (kTriangles - strip * kPerStrip) / 2);
            for (int c = 0; c <= cells && cells > 0; ++c) {
                const int x = c * kCell;
                b.gs.writeRegister(0x01, static_cast<std::uint32_t>(x * 255 / kW) | 0x80u << 24);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                b.gs.writeRegister(0x01, static_cast<std::uint32_t>(y) << 8 | 0x40u << 16 | 0x80u << 24);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + kCell));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTriangles * kCell * kCell / 2);
}
BENCHMARK(BM_SmallGouraudTriangles)->Arg(0)->Arg(1);

void BM_BilinearPsmt8BlendedSprite(benchmark::State& state) {
    Bench b;
    // 256x256 PSMT8 texture at block 0x2000, 32-bit palette at 0x3000.
    const std::uint64_t tex0 = 0x2000 | 4ull << 14 | 0x13ull << 20 | 8ull << 26 | 8ull << 30 | 1ull << 34 |
                               0x3000ull << 37;
    b.gs.writeRegister(0x06, tex0);
    b.gs.writeRegister(0x14, 1u << 5 | 1u << 6);                         // bilinear
    b.gs.writeRegister(0x42, 0 | 1u << 2 | 0u << 4 | 1u << 6);           // (Cs - Cd) * As + Cd
    b.gs.writeRegister(0x00, 6 | 1u << 4 | 1u << 6 | 1u << 8);           // sprite, TME, ABE, FST
    for (auto _ : state) {
        b.gs.writeRegister(0x01, 0x8080'8080);
        b.gs.writeRegister(0x03, 0);
        b.xyz(0, 0);
        b.gs.writeRegister(0x03, (256u * 16) | (256u * 16) << 16);
        b.xyz(kW, kH);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BilinearPsmt8BlendedSprite);

// Bilinear, modulated, blended 256x256 textures in PSMT8 (0x13), PSMT4
// (0x14) or PSMCT32 (0) with a 32-bit palette: a full-screen sprite, and a
// full-screen mesh of 32x32 cells of textured triangles (FST UVs).
void textureSetup(Bench& b, std::uint64_t psm) {
    const std::uint64_t tex0 = 0x2000 | 4ull << 14 | psm << 20 | 8ull << 26 | 8ull << 30 | 1ull << 34 | 0x3000ull << 37;
    b.gs.writeRegister(0x06, tex0);
    b.gs.writeRegister(0x14, 1u << 5 | 1u << 6);
    b.gs.writeRegister(0x42, 0 | 1u << 2 | 0u << 4 | 1u << 6);
}

void BM_BilinearBlendedSprite(benchmark::State& state) {
    GSRaster::useSimd(simdOf(state.range(1)));
    Bench b;
    textureSetup(b, static_cast<std::uint64_t>(state.range(0)));
    b.gs.writeRegister(0x00, 6 | 1u << 4 | 1u << 6 | 1u << 8);
    for (auto _ : state) {
        b.gs.writeRegister(0x01, 0x8080'8080);
        b.gs.writeRegister(0x03, 0);
        b.xyz(0, 0);
        b.gs.writeRegister(0x03, (256u * 16) | (256u * 16) << 16);
        b.xyz(kW, kH);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BilinearBlendedSprite)->ArgsProduct({{0x13, 0x14, 0}, {0, 1, 2}});

// The full-screen mesh of 32x32 cells drawn as triangle strips, a row of
// cells a strip: `prim` the PRIM bits, `rgbaq` the colour and Q, `coordinates`
// writes a vertex's texture coordinates for a frame position.
template <class Coordinates>
void drawTexturedMesh(benchmark::State& state, std::uint64_t prim, std::uint64_t rgbaq, Coordinates coordinates) {
    GSRaster::useSimd(simdOf(state.range(1)));
    Bench b;
    textureSetup(b, static_cast<std::uint64_t>(state.range(0)));
    constexpr int kCell = 32;
    for (auto _ : state) {
        for (int y = 0; y < kH; y += kCell) {
            b.gs.writeRegister(0x00, prim);
            b.gs.writeRegister(0x01, rgbaq);
            for (int x = 0; x <= kW; x += kCell) {
                coordinates(b, x, y);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                coordinates(b, x, y + kCell);
                b.xyz(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + kCell));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Arg 1 pins the instruction set as pinSimd's arg 0 does.
void BM_BilinearBlendedTriangles(benchmark::State& state) {
    drawTexturedMesh(state, 4 | 1u << 4 | 1u << 6 | 1u << 8, 0x8080'8080, [](Bench& b, int x, int y) {  // FST
        b.gs.writeRegister(0x03, static_cast<std::uint32_t>(x * 256 * 16 / kW) |
                                     static_cast<std::uint32_t>(y * 256 * 16 / kH) << 16);
    });
}
BENCHMARK(BM_BilinearBlendedTriangles)->ArgsProduct({{0x13, 0x14, 0}, {0, 1, 2}});

// The same mesh with perspective coordinates (S, T and Q, Q = 1 at every vertex).
void BM_BilinearBlendedStqTriangles(benchmark::State& state) {
    const auto bitsOf = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return std::uint64_t{u};
    };
    drawTexturedMesh(state, 4 | 1u << 4 | 1u << 6, 0x8080'8080 | bitsOf(1.0f) << 32, [&](Bench& b, int x, int y) {
        b.gs.writeRegister(0x02, bitsOf(static_cast<float>(x) / kW) | bitsOf(static_cast<float>(y) / kH) << 32);
    });
}
BENCHMARK(BM_BilinearBlendedStqTriangles)->ArgsProduct({{0x13, 0x14, 0}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
