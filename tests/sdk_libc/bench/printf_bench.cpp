// One 20-field line formatted by the guest printf engine's core (arguments
// from a host array, strings from a host table) against the host snprintf of
// the same format and values in the same run. Run the two interleaved:
//
//   sdk_libc_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdio>
#include <string>

#include "ps2_printf.h"

namespace {

constexpr const char* kLine =
    "frame=%d id=%5u flags=%08x mask=%X name=%s tag=%-8s ch=%c t=%.3f dt=%e s=%g "
    "n=%ld big=%lld neg=%+d pad=%04d oct=%o w=%10.2f u=%u hex=%#x str=%.4s pct=%%";

constexpr std::array<const char*, 3> kStrings = {"krellmaw", "zarn", "oskel-vale"};

// The guest's view: 32-bit words and 64-bit pairs in call order.
struct Args {
    std::array<std::uint64_t, 20> values;
};

Args makeArgs() {
    return Args{{
        1234u,                                     // %d
        42u,                                       // %5u
        0xBEEFu,                                   // %08x
        0xC0FFEEu,                                 // %X
        0u,                                        // %s (string 0)
        1u,                                        // %-8s (string 1)
        'Z',                                       // %c
        std::bit_cast<std::uint64_t>(16.6667),     // %.3f
        std::bit_cast<std::uint64_t>(0.0166667),   // %e
        std::bit_cast<std::uint64_t>(640.0),       // %g
        static_cast<std::uint32_t>(-77),           // %ld
        0x1'0000'0001ull,                          // %lld
        31u,                                       // %+d
        7u,                                        // %04d
        0755u,                                     // %o
        std::bit_cast<std::uint64_t>(3.14159),     // %10.2f
        4000000000u,                               // %u
        0xABCu,                                    // %#x
        2u,                                        // %.4s (string 2)
        0u,
    }};
}

void BM_FormatPs2StringCore(benchmark::State& state) {
    const Args args = makeArgs();
    for (auto _ : state) {
        std::size_t next = 0;
        std::string text = formatPs2StringCore(
            nullptr, kLine, [&] { return static_cast<std::uint32_t>(args.values[next++]); },
            [&] { return args.values[next++]; }, [&](std::uint32_t index) { return std::string(kStrings[index]); });
        benchmark::DoNotOptimize(text);
    }
}

void BM_HostSnprintf(benchmark::State& state) {
    for (auto _ : state) {
        char buffer[512];
        const int n = std::snprintf(buffer, sizeof(buffer), kLine, 1234, 42u, 0xBEEFu, 0xC0FFEEu, kStrings[0],
                                    kStrings[1], 'Z', 16.6667, 0.0166667, 640.0, -77L, 0x1'0000'0001LL, 31, 7,
                                    0755u, 3.14159, 4000000000u, 0xABCu, kStrings[2]);
        // The same result object the engine hands back.
        std::string text(buffer, static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(text);
    }
}

}  // namespace

BENCHMARK(BM_FormatPs2StringCore);
BENCHMARK(BM_HostSnprintf);

BENCHMARK_MAIN();
