// Throughput of the GS paths a frame leans on: a full-screen host-to-local
// upload in 32 and 16 bits, a full-screen local-to-local copy, and the
// display latch with its copy-out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gs.h"

namespace {

// A GS over 4 MiB of zeroed memory, showing a 640x448 frame. gs gets raw pointers to vram and
// regs, so both are declared before it and outlive it; do not copy a Bench or let vram reallocate.
struct Bench {
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x40'0000, 0);
    GSRegisters regs{};
    GS gs;
    Bench() {
        // 0x1400 is 10 << 9: base 0 and a buffer width of 10 units of 64 pixels.
        regs.dispfb1 = regs.dispfb2 = 0x1400;
        // The upper word holds 0x27F (639) and 0x1BF (447), each one less than the size.
        regs.display1 = regs.display2 = 0x001B'F27F'0000'0000ull;
        regs.pmode = 1;
        gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
    }
    // Source base is 0 and both widths are 640 pixels. The direction goes last because writing it
    // starts the transfer: 0 is host to local, 2 local to local.
    void transfer(std::uint32_t dbp, std::uint8_t psm, std::uint32_t w, std::uint32_t h, std::uint32_t dir) {
        gs.writeRegister(0x50, static_cast<std::uint64_t>(dbp) << 32 | 10ull << 48 | static_cast<std::uint64_t>(psm) << 56 |
                                   10ull << 16 | static_cast<std::uint64_t>(psm) << 24);
        gs.writeRegister(0x51, 0);
        gs.writeRegister(0x52, w | static_cast<std::uint64_t>(h) << 32);
        gs.writeRegister(0x53, dir);
    }
};

// One IMAGE packet per 0x7FFF quadwords, as a DMA chain would send them.
std::vector<std::vector<std::uint8_t>> imagePackets(std::size_t bytes) {
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t at = 0; at < bytes;) {
        // The tag's loop count has 15 bits, so a 32-bit frame of 1,146,880 bytes takes three
        // packets.
        const std::size_t n = std::min<std::size_t>(0x7FFF * 16, bytes - at);
        std::vector<std::uint8_t> p(16 + n, 0x5A);
        // Quadword count in the low bits, format 2 (IMAGE) at bit 58.
        const std::uint64_t lo = (n / 16) | 2ull << 58;
        std::memcpy(p.data(), &lo, 8);
        std::memset(p.data() + 8, 0, 8);
        packets.push_back(std::move(p));
        at += n;
    }
    return packets;
}

void uploadFrame(benchmark::State& state, std::uint8_t psm, std::uint32_t bytesPerPixel) {
    Bench b;
    const auto packets = imagePackets(640 * 448 * bytesPerPixel);
    for (auto _ : state) {
        // Set up afresh on each pass, since the data of one frame completes the rectangle.
        b.transfer(0, psm, 640, 448, 0);
        for (const auto& p : packets) {
            b.gs.processGIFPacket(p.data(), static_cast<std::uint32_t>(p.size()));
        }
        benchmark::DoNotOptimize(b.vram.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}

void BM_UploadPsmct32(benchmark::State& state) { uploadFrame(state, 0x00, 4); }
void BM_UploadPsmct16(benchmark::State& state) { uploadFrame(state, 0x02, 2); }

void BM_LocalCopyPsmct32(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        // Destination block 160 is 40,960 bytes in, so source and destination overlap.
        b.transfer(160, 0x00, 640, 448, 2);
        benchmark::DoNotOptimize(b.vram.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}

void BM_LatchAndCopy(benchmark::State& state) {
    Bench b;
    // A non-black picture keeps the latch off its black-frame fallback; the unchanged size keeps
    // the buffer in place.
    b.vram.assign(b.vram.size(), 0x33);
    std::vector<std::uint8_t> out;
    std::uint32_t w = 0, h = 0;
    for (auto _ : state) {
        b.gs.latchHostPresentationFrameAtTick(0);
        b.gs.copyLatchedHostPresentationFrame(out, w, h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}

BENCHMARK(BM_UploadPsmct32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadPsmct16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalCopyPsmct32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatchAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
