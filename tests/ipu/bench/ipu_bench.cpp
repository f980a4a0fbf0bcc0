// Macroblocks per second through the IPU: a 640x448 intra MPEG-2 picture
// (1,120 macroblocks, made by ffmpeg when the benchmark starts) decoded with
// VDEC/FDEC/BDEC over channels 4 and 3, then colour-converted by CSC, as a
// guest's movie player does. Compare with
//   ffmpeg -threads 1 -benchmark -i <the same stream, repeated> -f null -
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mpeg_driver.h"
#include "ps2_ipu_intra.h"

namespace {

using ipu_test::Bytes;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 448;
// Both dimensions are multiples of 16, so 40 columns by 28 rows cover the picture with no partial
// macroblock.
constexpr std::uint32_t kMacroblocks = (kWidth / 16) * (kHeight / 16);
// The input takes 1,120 x 384 = 430,080 bytes and so ends at 0x469000, short of the output at
// 0x800000.
constexpr std::uint32_t kCscInputAddress = 0x40'0000;
constexpr std::uint32_t kCscOutputAddress = 0x80'0000;

// The stream is made or read on the first call and kept for the life of the process, and callers
// fetch it before their timed loops. A path from the environment is read as it stands, without
// running ffmpeg. A failed command or a file that cannot be opened gives an empty stream, which
// callers must test for before decoding.
const Bytes& picture() {
    static const Bytes stream = [] {
        const char* path = std::getenv("VANTORRA_IPU_BENCH_STREAM");
        std::string file = path != nullptr ? path : "/tmp/vantorra_ipu_bench_640x448.m2v";
        if (path == nullptr) {
            const std::string command =
                "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x448:rate=25 -frames:v 1 "
                "-c:v mpeg2video -g 1 -q:v 4 -intra_vlc 1 -f mpeg2video " + file;
            if (std::system(command.c_str()) != 0) {
                return Bytes{};
            }
        }
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return stream;
}

// The decoded picture as CSC input: 384 bytes per macroblock in raster order
// of macroblocks (16x16 Y, 8x8 Cb, 8x8 Cr).
void packMacroblocks(const ipu_test::DecodedPicture& p, std::uint8_t* out) {
    const std::uint8_t* y = p.yuv.data();
    // The planes follow one another: Cb starts at byte 286,720 and Cr at 358,400, each a quarter
    // of the luma size.
    const std::uint8_t* cb = y + kWidth * kHeight;
    const std::uint8_t* cr = cb + kWidth * kHeight / 4;
    for (std::uint32_t mby = 0; mby < kHeight / 16; ++mby) {
        for (std::uint32_t mbx = 0; mbx < kWidth / 16; ++mbx) {
            for (std::uint32_t r = 0; r < 16; ++r) {
                // For mby 1, mbx 2 and r 3 the source offset is 19 * 640 + 32 = 12,192.
                std::memcpy(out + 16 * r, y + (mby * 16 + r) * kWidth + mbx * 16, 16);
            }
            for (std::uint32_t r = 0; r < 8; ++r) {
                // Chroma rows are 320 bytes wide, and the two 64-byte blocks sit behind the 256
                // luma bytes.
                std::memcpy(out + 256 + 8 * r, cb + (mby * 8 + r) * (kWidth / 2) + mbx * 8, 8);
                std::memcpy(out + 320 + 8 * r, cr + (mby * 8 + r) * (kWidth / 2) + mbx * 8, 8);
            }
            out += 384;
        }
    }
}

// BCLR has to come first because it drops a pending command. Each macroblock is 24 quadwords of
// input (384 bytes) and 64 of output (256 pixels of 4 bytes). The input starts last, when the
// command and the output channel are ready to drain the FIFO.
void convert(ipu_test::IpuMachine& m) {
    m.command(ipu_test::bclr(0));
    m.startOutput(kCscOutputAddress, kMacroblocks * 64);
    m.command(ipu_test::csc(kMacroblocks));
    m.startInputChannel(kCscInputAddress, kMacroblocks * 24);
}

void BM_BdecPicture(benchmark::State& state) {
    const Bytes& stream = picture();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg could not make the picture");
        return;
    }
    ipu_test::IpuMachine m;
    ipu_test::DecodeResult result;
    for (auto _ : state) {
        // The reset empties the FIFO and zeroes the bit pointer, so each pass starts from the same
        // state.
        m.control(1u << 30);
        ipu_test::decodeIntraStream(m, stream, result);
        // The rate is worked out from kMacroblocks, not from what was decoded, so a short picture
        // must not count.
        if (!result.error.empty() || result.macroblocks != kMacroblocks) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.pictures.data());
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
}
BENCHMARK(BM_BdecPicture)->Unit(benchmark::kMillisecond);

// Decoding and packing run once before the loop, so only the reset and the conversion are timed.
// The input stays in RAM and is read again on each pass.
void BM_CscPicture(benchmark::State& state) {
    const Bytes& stream = picture();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg could not make the picture");
        return;
    }
    ipu_test::IpuMachine m;
    const auto decoded = ipu_test::decodeIntraStream(m, stream);
    packMacroblocks(decoded.pictures.at(0), m.memory.getRDRAM() + kCscInputAddress);
    for (auto _ : state) {
        m.control(1u << 30);
        convert(m);
        if (m.busy()) {
            state.SkipWithError("CSC did not finish");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
}
BENCHMARK(BM_CscPicture)->Unit(benchmark::kMillisecond);

// The whole path: decode the picture, then convert every macroblock.
void BM_BdecPlusCscPicture(benchmark::State& state) {
    const Bytes& stream = picture();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg could not make the picture");
        return;
    }
    ipu_test::IpuMachine m;
    ipu_test::DecodeResult result;
    for (auto _ : state) {
        m.control(1u << 30);
        ipu_test::decodeIntraStream(m, stream, result);
        if (!result.error.empty()) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        // Packing is inside the timed loop here, so the cost of its copies is part of the figure.
        packMacroblocks(result.pictures.at(0), m.memory.getRDRAM() + kCscInputAddress);
        m.control(1u << 30);
        convert(m);
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
}
BENCHMARK(BM_BdecPlusCscPicture)->Unit(benchmark::kMillisecond);

// The same with the SSE4.1 forms of the inverse DCT and CSC pinned, as a
// host without AVX2 or AVX-512 runs them.
class Sse41Forms {
public:
    // The current paths are read in the initialiser list, before the body replaces them.
    Sse41Forms() : m_idct(ps2_ipu::activeIdctPath()), m_csc(ps2_ipu::activeCscPath()) {
        ps2_ipu::useIdctPath(ps2_ipu::IdctPath::Sse41);
        ps2_ipu::useCscPath(ps2_ipu::CscPath::Sse41);
    }
    // Also runs when a benchmark returns early after SkipWithError, so later benchmarks get the
    // earlier paths back.
    ~Sse41Forms() {
        ps2_ipu::useIdctPath(m_idct);
        ps2_ipu::useCscPath(m_csc);
    }

private:
    ps2_ipu::IdctPath m_idct;
    ps2_ipu::CscPath m_csc;
};

void BM_BdecPictureSse41(benchmark::State& state) {
    // The object needs a name: an unnamed temporary would be destroyed at the end of this line and
    // restore the old paths before the benchmark ran.
    const Sse41Forms pinned;
    BM_BdecPicture(state);
}
BENCHMARK(BM_BdecPictureSse41)->Unit(benchmark::kMillisecond);

void BM_BdecPlusCscPictureSse41(benchmark::State& state) {
    const Sse41Forms pinned;
    BM_BdecPlusCscPicture(state);
}
BENCHMARK(BM_BdecPlusCscPictureSse41)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
