// The micro executor on a transform-and-kick loop: 48 vertices through a 4x4
// matrix (MULA/MADDA/MADD), FTOI4, stored back and kicked as one IMAGE
// packet; each iteration starts the program and steps it until it halts.
// The reference does the same transform and packet copy in plain host code.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <vector>

#include "gs.h"
#include "micro_executor.h"
#include "vu1_interpreter.h"
#include "vu_encoder.h"

namespace {

using namespace vu_enc;
using zarn::vu::Quad;

// Sets the loop count, the tag's length and the host loops together, so the benchmarks do equal
// work.
constexpr std::uint32_t kVertices = 48;

std::uint32_t fb(float f) { return std::bit_cast<std::uint32_t>(f); }

// Accepts every packet and only counts its quadwords; DoNotOptimize keeps the packet pointer
// observable to the compiler.
struct CountingSink : zarn::vu::GifPath1 {
    std::uint64_t quads = 0;
    bool submit(std::span<const Quad> q) override {
        quads += q.size();
        benchmark::DoNotOptimize(q.data());
        return true;
    }
};

// VI1 points at the current vertex, starting at 1 because quadword 0 holds the tag, and VI2 counts
// down. VF4 to VF7 are the matrix columns, scaled by x, y, z and w of VF1 and summed in the
// accumulator. SQI writes the result over its input and advances VI1. IBNE is pair 9 and its
// offset counts from the next pair, so -8 leads to pair 2, the LQ; pair 10 is its delay slot.
// XGKICK then sends from quadword 0.
std::vector<zarn::vu::Pair> program() {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> words = {
        {NOP(), IADDIU(1, 0, 1)},
        {NOP(), IADDIU(2, 0, kVertices)},
        {NOP(), LQ(XYZW, 1, 1, 0)},  // loop
        {MULAbc(BX, XYZW, 4, 1), LNOP()},
        {MADDAbc(BY, XYZW, 5, 1), LNOP()},
        {MADDAbc(BZ, XYZW, 6, 1), LNOP()},
        {MADDbc(BW, XYZW, 2, 7, 1), ISUBIU(2, 2, 1)},
        {FTOI4(XYZW, 3, 2), LNOP()},
        {NOP(), SQI(XYZW, 3, 1)},
        {NOP(), IBNE(0, 2, -8)},
        {NOP(), LNOP()},
        {NOP(), XGKICK(0)},
        {ebit(NOP()), LNOP()},
        {NOP(), LNOP()},
    };
    std::vector<zarn::vu::Pair> pairs;
    // The table lists the upper word first, the order decode_pair takes; in memory the lower word
    // comes first.
    for (const auto& [u, l] : words) {
        pairs.push_back(zarn::vu::decode_pair(u, l));
    }
    return pairs;
}

// The low bits hold the count of 48 data quadwords and 0x8000 is EOP, so a kick carries 49
// quadwords with the tag.
Quad tag() { return Quad{kVertices | 0x8000u, 2u << 26, 0, 0}; }  // IMAGE, EOP

// W is 1, so the translation column is added whole. Vertex 1 is (1, 0.5, 1, 1), which becomes
// (322, 241, 2, 1) and, after FTOI4, (5152, 3856, 32, 16).
Quad vertex(std::uint32_t k) { return Quad{fb(float(k)), fb(float(k) * 0.5f), fb(1.0f), fb(1.0f)}; }

void BM_MicroTransformAndKick(benchmark::State& state) {
    CountingSink sink;
    zarn::vu::MicroMemory code(1);
    zarn::vu::MicroExecutor vu(code, &sink);
    const auto pairs = program();
    code.upload(zarn::vu::Packet{0, 0, pairs});
    // The matrix is set once, outside the timed loop, because the program writes only VF1 to VF3.
    vu.state().vf[4] = Quad{fb(2), 0, 0, 0};
    vu.state().vf[5] = Quad{0, fb(2), 0, 0};
    vu.state().vf[6] = Quad{0, 0, fb(2), 0};
    vu.state().vf[7] = Quad{fb(320), fb(240), 0, fb(1)};
    std::uint64_t executed = 0;
    for (auto _ : state) {
        // Tag and vertices are rewritten on every run, since the program leaves fixed-point
        // results where its input was.
        vu.write_data_quad(0, tag());
        for (std::uint32_t k = 1; k <= kVertices; ++k) {
            vu.write_data_quad(k, vertex(k));
        }
        vu.start(0, {});
        for (;;) {
            // Counting before the status check includes the final step. Any nonzero status ends
            // the run.
            ++executed;
            if (vu.step().status != 0) {
                break;
            }
        }
    }
    // kIsRate divides the total by the elapsed time.
    state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
    // This is a total over all runs, so it grows with the iteration count, by 49 for each kicked
    // packet.
    state.counters["kicked_quads"] = static_cast<double>(sink.quads);
}
BENCHMARK(BM_MicroTransformAndKick);

// The same work without a VU model: matrix transform, FTOI4 and packet copy.
void BM_HostTransformReference(benchmark::State& state) {
    CountingSink sink;
    std::vector<Quad> data(1024);
    std::vector<Quad> packet;
    // Each row here is one matrix column, matching VF4 to VF7 in the micro program.
    const float m[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {320, 240, 0, 1}};
    for (auto _ : state) {
        data[0] = tag();
        for (std::uint32_t k = 1; k <= kVertices; ++k) {
            data[k] = vertex(k);
        }
        for (std::uint32_t k = 1; k <= kVertices; ++k) {
            float v[4];
            // The vertex is copied out first because the results go back into the same quadword.
            std::memcpy(v, data[k].data(), sizeof v);
            for (int i = 0; i < 4; ++i) {
                const float r = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2] + m[3][i] * v[3];
                // Multiplying by 16 and truncating gives four fraction bits, as FTOI4 does; the
                // signed cast comes first so that negative values would convert too.
                data[k][i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(r * 16.0f));
            }
        }
        // Copies the tag and 48 vertices; after the first run the vector reuses its storage.
        packet.assign(data.begin(), data.begin() + kVertices + 1);
        sink.submit(packet);
        benchmark::ClobberMemory();
    }
    // Pairs the micro program spends on the same work, for a like-for-like rate.
    const double pairs_per_run = 2 + 9.0 * kVertices + 3;
    state.counters["pairs_per_s"] =
        benchmark::Counter(pairs_per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostTransformReference);

}  // namespace

namespace {
// Step overhead alone: 254 no-operation pairs and the closing pairs.
void BM_MicroNopPairs(benchmark::State& state) {
    zarn::vu::MicroMemory code(1);
    // No sink is needed, as these pairs never kick.
    zarn::vu::MicroExecutor vu(code, nullptr);
    std::vector<zarn::vu::Pair> pairs(254, zarn::vu::decode_pair(NOP(), LNOP()));
    pairs.push_back(zarn::vu::decode_pair(ebit(NOP()), LNOP()));
    pairs.push_back(zarn::vu::decode_pair(NOP(), LNOP()));
    code.upload(zarn::vu::Packet{0, 0, pairs});
    std::uint64_t executed = 0;
    for (auto _ : state) {
        // The executor has halted after each run, so it must be started again; a run is 256 pairs.
        vu.start(0, {});
        for (;;) {
            ++executed;
            if (vu.step().status != 0) {
                break;
            }
        }
    }
    state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MicroNopPairs);
}  // namespace

namespace {
// The raw-word interpreter on the same transform-and-kick program (its kick
// goes to a bound GS model).
void BM_RawTransformAndKick(benchmark::State& state) {
    std::vector<std::uint8_t> code(16384, 0), data(16384, 0), vram(0x40'0000, 0);
    GSRegisters regs{};
    GS gs;
    gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
    const auto pairs = program();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        // The interpreter reads raw memory, so the decoded pairs are laid out again as 8 bytes
        // each, lower word first.
        std::memcpy(&code[8 * k], &pairs[k].lower, 4);
        std::memcpy(&code[8 * k + 4], &pairs[k].upper, 4);
    }
    VU1Interpreter vu;
    // These registers take floats, not bit patterns, but hold the same matrix as in the executor
    // benchmark.
    vu.registers().vf[4] = {2, 0, 0, 0};
    vu.registers().vf[5] = {0, 2, 0, 0};
    vu.registers().vf[6] = {0, 0, 2, 0};
    vu.registers().vf[7] = {320, 240, 0, 1};
    // execute() is one call with no step count to add up, so the rate rests on this fixed count of
    // 437.
    const std::uint32_t pairs_per_run = 2 + 9 * kVertices + 3;
    for (auto _ : state) {
        const Quad t = tag();
        std::memcpy(&data[0], t.data(), 16);
        for (std::uint32_t k = 1; k <= kVertices; ++k) {
            const Quad v = vertex(k);
            // Vertex k goes to byte 16 * k, after the tag in the first 16 bytes.
            std::memcpy(&data[16 * k], v.data(), 16);
        }
        vu.execute(code.data(), 16384, data.data(), 16384, gs, nullptr, 0, 0, 0x10000);
    }
    state.counters["pairs_per_s"] = benchmark::Counter(
        static_cast<double>(pairs_per_run) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawTransformAndKick);
}  // namespace

BENCHMARK_MAIN();
