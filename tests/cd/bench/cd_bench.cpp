// sceCdRead of 16 MiB (8,192 sectors) from a 64 MiB disc image into guest RAM,
// against a plain fopen/fread/fclose of the same 16 MiB into a host buffer.
// The image stays in the page cache after the first pass. Run the two
// interleaved, repetition by repetition:
//
//   cd_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cd_drive.h"
#include "ps2_runtime.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kImageSize = 64u << 20;
constexpr std::uint32_t kReadSectors = 8'192;  // 16 MiB
constexpr std::uint32_t kReadBytes = kReadSectors * ps2_stubs::kCdSectorSize;
// The read covers 8 to 24 MiB, well inside the 64 MiB image.
constexpr std::uint32_t kFirstLbn = 4'096;  // 8 MiB into the image
// 4 MiB into guest RAM; the 16 MiB read ends at 0x1400000, within the console's 32 MiB.
constexpr std::uint32_t kBufferAddress = 0x40'0000;

struct Setup {
    Setup() {
        // The process id keeps two runs at the same time from sharing, and deleting, one folder.
        folder = fs::temp_directory_path() / ("vantorra_cd_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        image = folder / "disc.iso";
        std::vector<char> block(1u << 20);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 131 + 3);
        }
        std::ofstream out(image, std::ios::binary);
        // Writes the same 1 MiB block 64 times; kImageSize must stay a multiple of the block size
        // for the image to come out exact.
        for (std::uint32_t i = 0; i < kImageSize / block.size(); ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Flushes the image to the file before a benchmark opens it.
        out.close();
        runtime = std::make_unique<PS2Runtime>();
        runtime->initialize("cd bench", true);
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = folder;
        paths.discImagePath = image;
        PS2Runtime::setIoPaths(paths);
        ps2_stubs::resetCdDriveState();
        // Sized once here, so the plain read's timing includes no allocation.
        hostBuffer.resize(kReadBytes);
    }
    ~Setup() {
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    fs::path image;
    std::unique_ptr<PS2Runtime> runtime;
    std::vector<std::uint8_t> hostBuffer;
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops,
// so making the image isn't measured. It is destroyed at process exit, which removes the folder.
Setup& setup() {
    static Setup s;
    return s;
}

void setReg(R5900Context& ctx, int n, std::uint32_t value) {
    // Sign-extends the low word to 64 bits, as the guest CPU does for 32-bit values: 0x80000000
    // becomes 0xFFFFFFFF80000000.
    ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

void BM_SceCdRead16MiB(benchmark::State& state) {
    Setup& s = setup();
    std::uint8_t* rdram = s.runtime->memory().getRDRAM();
    for (auto _ : state) {
        // A new context each time, so the 1 checked below can't be left over from the previous
        // read.
        R5900Context ctx{};
        setReg(ctx, 4, kFirstLbn);
        setReg(ctx, 5, kReadSectors);
        setReg(ctx, 6, kBufferAddress);
        ps2_stubs::sceCdRead(rdram, &ctx, s.runtime.get());
        if (getRegU32(&ctx, 2) != 1) {
            state.SkipWithError("sceCdRead failed");
            break;
        }
        benchmark::DoNotOptimize(rdram[kBufferAddress]);
    }
    // Widened before the multiplication: 256 iterations of 16 MiB already reach 2^32 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadBytes);
}
BENCHMARK(BM_SceCdRead16MiB)->Unit(benchmark::kMillisecond);

void BM_PlainRead16MiB(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        std::FILE* f = std::fopen(s.image.c_str(), "rb");
        // The tests run left to right and stop at the first failure, so a null file is never
        // passed to fseek or fread.
        if (f == nullptr || std::fseek(f, static_cast<long>(kFirstLbn) * ps2_stubs::kCdSectorSize, SEEK_SET) != 0 ||
            std::fread(s.hostBuffer.data(), 1, kReadBytes, f) != kReadBytes) {
            state.SkipWithError("plain read failed");
        }
        // The close is part of the timed work, and it also runs when the seek or read failed.
        if (f != nullptr) {
            std::fclose(f);
        }
        benchmark::DoNotOptimize(s.hostBuffer[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadBytes);
}
BENCHMARK(BM_PlainRead16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
