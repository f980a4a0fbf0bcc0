// VAG decoding speed in multiples of real time, for a 48 kHz mono sample of
// 20 seconds (a sox tone sweep packed by our encoder when the benchmark
// starts), beside ffmpeg decoding the same file in the same run:
//   OursDecode     ps2_vag::decode of the file in memory
//   FfmpegProcess  the whole `ffmpeg -f vag -i FILE -f s16le /dev/null` run
//   FfmpegDecode   ffmpeg's own decode time for that run (its -benchmark utime)
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// and compare the realtime counters (seconds of sound per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ps2_vag.h"

namespace {

constexpr double kSeconds = 20.0;
constexpr unsigned kRate = 48000;

const std::string& vagPath() {
    static const std::string path = [] {
        const std::string base = "/tmp/vantorra_vag_bench_48k";
        const std::string command = "test -s " + base + ".vag || (sox -n -r 48000 -b 16 -c 1 " + base +
                                    ".wav synth 20 sine 100-12000 vol 0.6 && python3 " VANTORRA_AUDIO_TOOLS
                                    "/vag_tool.py encode " + base + ".wav " + base + ".vag)";
        if (std::system(command.c_str()) != 0) {
            return std::string();
        }
        return base + ".vag";
    }();
    return path;
}

const std::vector<std::uint8_t>& vagFile() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(vagPath(), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// Seconds of sound decoded per second of (wall or manual) time.
void setRealtime(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void OursDecode(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = vagFile();
    if (file.empty()) {
        state.SkipWithError("no sample (needs sox and python3)");
        return;
    }
    std::vector<std::int16_t> pcm;
    std::uint32_t rate = 0;
    for (auto _ : state) {
        ps2_vag::decode(file.data(), static_cast<std::uint32_t>(file.size()), pcm, rate);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    if (rate != kRate) {
        state.SkipWithError("unexpected sample rate");
    }
    setRealtime(state);
}

// One ffmpeg run per iteration, timed from outside (process start included).
void FfmpegProcess(benchmark::State& state) {
    if (vagPath().empty()) {
        state.SkipWithError("no sample");
        return;
    }
    const std::string command = "ffmpeg -v error -threads 1 -f vag -i " + vagPath() + " -f s16le -y /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    setRealtime(state);
}

// ffmpeg's own user time for the decode, from its -benchmark line, as manual
// time: what its PS-ADPCM decoder and the s16le muxer cost without start-up.
void FfmpegDecode(benchmark::State& state) {
    if (vagPath().empty()) {
        state.SkipWithError("no sample");
        return;
    }
    const std::string command = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -f vag -i " + vagPath() +
                                " -f s16le -y /dev/null 2>&1";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        char line[512];
        double utime = -1;
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            const char* at = std::strstr(line, "utime=");
            if (at != nullptr) {
                utime = std::atof(at + 6);
            }
        }
        ::pclose(pipe);
        if (utime < 0) {
            state.SkipWithError("no -benchmark line from ffmpeg");
            return;
        }
        state.SetIterationTime(utime > 0 ? utime : 1e-6);
    }
    setRealtime(state);
}

}  // namespace

BENCHMARK(OursDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegProcess)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(FfmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

BENCHMARK_MAIN();
