// How fast the function table answers lookups and fills up at the size of
// the game's registry (60,925 function starts and resume labels), beside a
// std::unordered_map of the same entries for reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "guest_function_table.h"
#include "ps2_runtime.h"

namespace {

constexpr std::size_t kEntries = 60925;

// Stands in as the value of each entry. The benchmarks store and look up its address but do not
// call it, so the times hold only table work.
void guestStub(std::uint8_t*, R5900Context*, PS2Runtime*) {}

// Word-aligned addresses from 0x100000 on with irregular gaps, like function
// starts and resume labels of a translated image (seeded).
const std::vector<std::uint32_t>& registryAddresses() {
    // Built on the first call and shared by later ones, so the benchmarks work on the same list,
    // and the ones that fetch it before their loop do not time its making.
    static const std::vector<std::uint32_t> addresses = [] {
        std::mt19937 random(20261219);
        std::uniform_int_distribution<std::uint32_t> gap(1, 24);
        std::vector<std::uint32_t> list;
        std::uint32_t address = 0x100000;
        for (std::size_t i = 0; i < kEntries; ++i) {
            // Gaps are 1 to 24 words, that is 4 to 96 bytes, so the addresses rise strictly and no
            // two are equal. The entry count of a filled table therefore equals the list's length.
            address += gap(random) * 4;
            list.push_back(address);
        }
        return list;
    }();
    return addresses;
}

// The order the lookups come in: random entries of the table (seeded).
std::vector<std::uint32_t> lookupOrder() {
    const auto& addresses = registryAddresses();
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, addresses.size() - 1);
    // The size must stay a power of two, because the loops below wrap their index with size - 1:
    // after entry 65535 the mask gives 0 again.
    std::vector<std::uint32_t> order(1 << 16);
    for (auto& a : order) {
        a = addresses[pick(random)];
    }
    return order;
}

// Filling the table and drawing the order happen before the loop and are not timed. The keys come
// from the table itself, so this measures hits only, not misses.
void BM_GuestFunctionTableFind(benchmark::State& state) {
    GuestFunctionTable table;
    for (std::uint32_t a : registryAddresses()) {
        table.insert(a, &guestStub);
    }
    const auto order = lookupOrder();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(order[i++ & (order.size() - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuestFunctionTableFind);

// The full lookup as dispatch sees it: history append, trace test, table.
void BM_RuntimeLookupFunction(benchmark::State& state) {
    PS2Runtime runtime;
    for (std::uint32_t a : registryAddresses()) {
        runtime.registerFunction(a, &guestStub);
    }
    const auto order = lookupOrder();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime.lookupFunction(order[i++ & (order.size() - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuntimeLookupFunction);

// Same keys in the same order as the two lookups above, so the three rates can be compared
// directly.
void BM_UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<std::uint32_t, GuestFunction> map;
    for (std::uint32_t a : registryAddresses()) {
        map[a] = &guestStub;
    }
    const auto order = lookupOrder();
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(order[i++ & (order.size() - 1)]);
        benchmark::DoNotOptimize(it);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFind);

// The runtime is built and destroyed inside the timed loop, so the result includes that cost as
// well as the registrations.
void BM_RegisterAllEntries(benchmark::State& state) {
    const auto& addresses = registryAddresses();
    for (auto _ : state) {
        PS2Runtime runtime;
        for (std::uint32_t a : addresses) {
            runtime.registerFunction(a, &guestStub);
        }
        benchmark::DoNotOptimize(runtime.functionCount());
    }
    // One iteration handles the whole list, so the item count is iterations times 60,925 and the
    // reported rate is per entry.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(BM_RegisterAllEntries)->Unit(benchmark::kMicrosecond);

// The table starts empty and nothing is reserved, so its growth is part of the measured time. This
// is the registration above without the runtime around it.
void BM_TableInsertAllEntries(benchmark::State& state) {
    const auto& addresses = registryAddresses();
    for (auto _ : state) {
        GuestFunctionTable table;
        for (std::uint32_t a : addresses) {
            table.insert(a, &guestStub);
        }
        benchmark::DoNotOptimize(table.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(BM_TableInsertAllEntries)->Unit(benchmark::kMicrosecond);

// Also without a reserve, so the map's rehashing is timed just as the table's growth is.
void BM_UnorderedMapInsertAllEntries(benchmark::State& state) {
    const auto& addresses = registryAddresses();
    for (auto _ : state) {
        std::unordered_map<std::uint32_t, GuestFunction> map;
        for (std::uint32_t a : addresses) {
            map[a] = &guestStub;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(BM_UnorderedMapInsertAllEntries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
