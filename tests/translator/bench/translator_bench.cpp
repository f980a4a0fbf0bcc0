// The guest benchmark (CRC-32 over 1 MiB, a sieve, a 48x48 matrix multiply)
// three ways: translated and run by the runtime's dispatch loop, the same C
// natively, and a generic mipsel build under qemu-mipsel. Also the time to
// translate a 4 MiB executable.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "guest_run.h"
#include "translator.h"

// Times guest code against native code, and times the translator itself. The translated run loads
// the ELF segments into guest RAM and lets the dispatch loop run from the entry point until the
// program ends. The native run calls the same program as a host function, and the qemu run, built
// only when its macro is defined, starts a process for each iteration. The translator benchmark
// builds one large image in memory first, so file reading stays out of its timed loop.
extern "C" int host_bench_main(void);
extern "C" std::uint32_t host_bench_results[64];
namespace bench { void registerAllFunctions(PS2Runtime&); }

namespace {

void BM_GuestBenchTranslated(benchmark::State& state) {
    const xlat::ElfImage image = xlat::readElf(translator_test::elfPath("bench"));
    PS2Runtime runtime;
    runtime.initialize("translator bench", true);
    bench::registerAllFunctions(runtime);
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    for (auto _ : state) {
        // The file bytes only: the guest's own start-up clears its .bss.
        for (const xlat::Segment& s : image.segments) {
            // The copy is repeated for each iteration because the guest may have changed its
            // initialised data. The mask turns an address into an offset within 32 MiB, so
            // 0x80100000 would become 0x100000.
            std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
        }
        // A new context gives each run clean registers, with only pc and the stack pointer set.
        auto ctx = std::make_unique<R5900Context>();
        ctx->pc = image.entry;
        ctx->r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
        runtime.dispatchLoop(rdram, ctx.get());
        benchmark::DoNotOptimize(rdram[0x100000]);
    }
}
BENCHMARK(BM_GuestBenchTranslated)->Unit(benchmark::kMillisecond);

void BM_GuestBenchNative(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_bench_main());
        benchmark::DoNotOptimize(host_bench_results[0]);
    }
}
BENCHMARK(BM_GuestBenchNative)->Unit(benchmark::kMillisecond);

#ifdef VANTORRA_QEMU_BENCH
void BM_GuestBenchQemuMipsel(benchmark::State& state) {
    if (std::system("command -v qemu-mipsel >/dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-mipsel not installed");
        return;
    }
    const std::string cmd = std::string("qemu-mipsel ") + VANTORRA_QEMU_BENCH;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
}
// The work happens in a child process, whose CPU time the benchmark does not count, so wall-clock
// time is used.
BENCHMARK(BM_GuestBenchQemuMipsel)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// A 4 MiB executable: the code of every corpus ELF repeated, each copy's
// functions given as extra starts (branches stay inside their copy).
void BM_Translate4MiBExecutable(benchmark::State& state) {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> starts;
    const std::uint32_t base = 0x100000;
    // The size is tested only after all six programs have been added, so the image ends at or
    // somewhat above 4 MiB, with no copy cut short.
    while (words.size() * 4 < (4u << 20)) {
        for (const char* name : {"arith", "control", "structs", "strings", "floats", "bench"}) {
            const xlat::ElfImage image = xlat::readElf(translator_test::elfPath(name));
            const xlat::Segment& text = image.segments.front();
            const std::uint32_t copyBase = base + static_cast<std::uint32_t>(words.size() * 4);
            for (const xlat::Symbol& s : image.symbols) {
                if (s.function) {
                    // Moves a symbol into this copy: one that is 0x40 past its text start, in a
                    // copy based at 0x200000, becomes a start at 0x200040.
                    starts.push_back(copyBase + (s.value - text.vaddr));
                }
            }
            for (std::size_t i = 0; i + 4 <= text.bytes.size(); i += 4) {
                std::uint32_t w;
                std::memcpy(&w, text.bytes.data() + i, 4);
                words.push_back(w);
            }
        }
    }
    xlat::ElfImage image;
    image.entry = base;
    xlat::Segment seg;
    seg.vaddr = base;
    seg.memSize = static_cast<std::uint32_t>(words.size() * 4);
    seg.executable = true;
    seg.bytes.resize(seg.memSize);
    std::memcpy(seg.bytes.data(), words.data(), seg.memSize);
    image.segments.push_back(std::move(seg));
    image.codeRanges.emplace_back(base, base + static_cast<std::uint32_t>(words.size() * 4));
    xlat::Options options;
    options.extraStarts = starts;
    for (auto _ : state) {
        const xlat::Program program = xlat::analyzeProgram(image, options);
        const auto files = xlat::emitProgram(image, program, options);
        benchmark::DoNotOptimize(files.size());
    }
    state.counters["functions"] = static_cast<double>(starts.size());
    state.counters["bytes"] = static_cast<double>(words.size() * 4);
}
// A single iteration is fixed, so the library does not repeat this long run to find a stable
// count.
BENCHMARK(BM_Translate4MiBExecutable)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
