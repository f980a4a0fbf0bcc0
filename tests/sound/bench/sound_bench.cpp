// One PCM pull of a 256-frame block through our translated guest sound
// server (stream lookup, guest execution lock, server search, the guest's
// server and fill function, the copy out), beside the same block rendered by
// host code. A block plays for 256 / 48,000 s = 5.33 ms; the pull's share of
// that is reported as the counter "pct_of_block" (percent).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <mutex>

#include "../../../stubs/iop/sif.h"
#include "../../../stubs/iop/sound_library.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "translator_elf.h"

namespace sound_server {
void registerAllFunctions(PS2Runtime&);
}

namespace {

constexpr std::uint32_t kQueue = 0x81'0000, kServer = 0x81'0100, kPcm = 0x82'0000, kStackTop = 0x83'0000;
constexpr double kBlockSeconds = 256.0 / 48000.0;

void put(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }

void BM_PullThroughGuestServer(benchmark::State& state) {
    PS2Runtime runtime;
    runtime.initialize("sound-bench", true);
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/sound_server.elf");
    for (const xlat::Segment& s : image.segments) {
        std::memcpy(rdram + s.vaddr, s.bytes.data(), s.bytes.size());
    }
    sound_server::registerAllFunctions(runtime);
    put(rdram, kServer, ps2_stubs::kOzmEeServerId);
    put(rdram, kServer + 4, ps2_stubs::kOzmEeServerFunction);
    put(rdram, kServer + 8, ps2_stubs::kOzmEeServerBuffer);
    put(rdram, kQueue + 8, kServer);
    put(rdram, ps2_stubs::kOzmRpcQueueRootAddress, kQueue);
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_sifCmdStateMutex);
        ps2_stubs::g_ozmPcmStreams[0] = {image.findSymbol("sound_fill")->value, 0, true};
    }
    std::array<std::uint8_t, 1024> out{};
    for (auto _ : state) {
        if (!ps2_stubs::pullPalOzmPcmBlock(runtime, kStackTop, kPcm, out.data())) {
            state.SkipWithError("the pull failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds per pull over seconds per block, in percent.
    state.counters["pct_of_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ps2_stubs::resetSifState();
}
BENCHMARK(BM_PullThroughGuestServer)->Unit(benchmark::kMicrosecond);

// The guest's fill loop written for the host.
void BM_SameBlockRenderedOnTheHost(benchmark::State& state) {
    std::array<std::int16_t, 48> sine{};
    for (int i = 0; i < 48; ++i) {
        sine[i] = static_cast<std::int16_t>(i * 500 - 12000);
    }
    std::array<std::int16_t, 512> out{};
    std::uint32_t phase = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            out[i] = sine[phase];
            out[256 + i] = sine[(2 * phase) % 48];
            phase = phase + 1 == 48 ? 0 : phase + 1;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SameBlockRenderedOnTheHost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
