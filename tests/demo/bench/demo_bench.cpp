// Host cost of one guest frame of the bundled demo: its translated draw_frame
// (scene numbers, the GIF DMA chain, the GS drawing every primitive) run by
// the dispatch loop after the demo's own boot; and the display latch and
// copy-out the present loop does once per vertical blank.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ps2_runtime.h"
#include "translator_elf.h"

namespace demo {
void registerAllFunctions(PS2Runtime&);
}

namespace {

const std::string kDemo = std::string(VANTORRA_SOURCE_DIR) + "/guest/demo/demo.elf";

std::uint32_t symbol(const xlat::ElfImage& image, const char* name) {
    for (const xlat::Symbol& s : image.symbols) {
        if (s.name == name) {
            return s.value;
        }
    }
    return 0;
}

// Runs one guest function to its return on a fresh context.
void callGuest(PS2Runtime& runtime, std::uint32_t pc, std::uint32_t a0, std::uint32_t a1) {
    auto ctx = std::make_unique<R5900Context>();
    ctx->pc = pc;
    ctx->r[4] = _mm_set_epi64x(0, a0);
    ctx->r[5] = _mm_set_epi64x(0, a1);
    ctx->r[29] = _mm_set_epi64x(0, 0x1FE'FF00);
    runtime.dispatchLoop(runtime.memory().getRDRAM(), ctx.get());
}

struct Booted {
    PS2Runtime runtime;
    std::uint32_t drawFrame = 0;
    Booted() {
        runtime.initialize("demo bench", true);
        demo::registerAllFunctions(runtime);
        runtime.loadELF(kDemo);
        const xlat::ElfImage image = xlat::readElf(kDemo);
        drawFrame = symbol(image, "draw_frame");
        callGuest(runtime, symbol(image, "demo_boot"), 0, 0);
    }
};

void BM_DemoGuestFrame(benchmark::State& state) {
    static Booted booted;
    if (booted.drawFrame == 0) {
        state.SkipWithError("draw_frame not found in the demo's symbols");
        return;
    }
    std::uint32_t t = 0;
    for (auto _ : state) {
        callGuest(booted.runtime, booted.drawFrame, t & 1, t);
        ++t;
    }
}
BENCHMARK(BM_DemoGuestFrame)->Unit(benchmark::kMillisecond);

void BM_DemoDisplayLatchAndCopy(benchmark::State& state) {
    static Booted booted;
    std::vector<std::uint8_t> frame;
    std::uint32_t width = 0, height = 0;
    for (auto _ : state) {
        booted.runtime.gs().latchHostPresentationFrame();
        booted.runtime.gs().copyLatchedHostPresentationFrame(frame, width, height);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_DemoDisplayLatchAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
