// Reading a 64 MiB host file through the kernel's file layer (fioOpen, then
// fioRead in 256 KiB chunks into a 16 MiB window of guest RAM, fioClose)
// against plain fopen/fread/fclose of the same file into a host buffer of the
// same size. The file stays in the page cache after the first pass. Run the
// two interleaved, repetition by repetition:
//
//   fileio_bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"

namespace {

namespace fs = std::filesystem;

// One pass is 64 MiB / 256 KiB = 256 reads, and the 16 MiB window holds 64 of them, so a pass goes
// round the window four times. Keep the window a multiple of the chunk, or the last read before
// the wrap would run past its end.
constexpr std::uint32_t kFileSize = 64u << 20;
constexpr std::uint32_t kChunk = 256u << 10;
constexpr std::uint32_t kWindowBase = 0x40'0000;
constexpr std::uint32_t kWindowSize = 16u << 20;
// Lies below the window, so the reads never overwrite the path, which is stored only once.
constexpr std::uint32_t kPathAddress = 0x20'0000;

struct Setup {
    Setup() {
        folder = fs::temp_directory_path() / ("vantorra_fileio_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        file = folder / "big.bin";
        std::vector<char> block(1u << 20);
        for (std::size_t i = 0; i < block.size(); ++i) {
            // Only the low byte is kept: i = 0 gives 7, i = 8 gives 255, and i = 9 gives 286 - 256
            // = 30.
            block[i] = static_cast<char>(i * 31 + 7);
        }
        std::ofstream out(file, std::ios::binary);
        for (std::uint32_t i = 0; i < kFileSize / block.size(); ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        runtime = std::make_unique<PS2Runtime>();
        runtime->initialize("fileio bench", true);
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = folder;
        PS2Runtime::setIoPaths(paths);
        std::strcpy(reinterpret_cast<char*>(runtime->memory().getRDRAM() + kPathAddress), "host0:big.bin");
        hostBuffer.resize(kWindowSize);
    }
    ~Setup() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    fs::path file;
    std::unique_ptr<PS2Runtime> runtime;
    std::vector<std::uint8_t> hostBuffer;
};

Setup& setup() {
    // Built on the first call and shared by both benchmarks until the process exits.
    static Setup s;
    return s;
}

// Arguments go in registers 4 to 6 and the result comes back in register 2. Each call gets its own
// context, whose construction is part of the measured time.
std::int32_t callFio(void (*handler)(std::uint8_t*, R5900Context*, PS2Runtime*), std::uint32_t a0,
                     std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
    Setup& s = setup();
    R5900Context ctx;
    ps2_syscalls::setRegU32(&ctx, 4, a0);
    ps2_syscalls::setRegU32(&ctx, 5, a1);
    ps2_syscalls::setRegU32(&ctx, 6, a2);
    handler(s.runtime->memory().getRDRAM(), &ctx, s.runtime.get());
    return static_cast<std::int32_t>(getRegU32(&ctx, 2));
}

void BM_FioRead64MiB(benchmark::State& state) {
    // Called ahead of the loop so that creating the file is not timed.
    setup();
    for (auto _ : state) {
        const std::int32_t fd = callFio(&ps2_syscalls::fioOpen, kPathAddress, 1);
        std::uint64_t total = 0;
        for (std::uint32_t at = 0; at < kFileSize; at += kChunk) {
            // A result of -1 becomes 4294967295 here, which alone exceeds kFileSize, so a failed
            // read cannot leave the total looking right.
            total += static_cast<std::uint32_t>(
                callFio(&ps2_syscalls::fioRead, fd, kWindowBase + at % kWindowSize, kChunk));
        }
        callFio(&ps2_syscalls::fioClose, fd);
        if (total != kFileSize) {
            state.SkipWithError("short read");
        }
    }
    // Widened first, since 64 iterations already make 2^32 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}

void BM_Fread64MiB(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        std::FILE* file = std::fopen(s.file.c_str(), "rb");
        std::uint64_t total = 0;
        for (std::uint32_t at = 0; at < kFileSize; at += kChunk) {
            // With an element size of 1, fread returns a byte count that can be summed directly.
            total += std::fread(s.hostBuffer.data() + at % kWindowSize, 1, kChunk, file);
        }
        std::fclose(file);
        if (total != kFileSize) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}

}  // namespace

// Wall-clock time also counts time spent blocked in file reads, which CPU time would miss.
BENCHMARK(BM_FioRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fread64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
