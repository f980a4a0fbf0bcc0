// The file server's read path against plain fread, in the same run: each
// iteration reads the whole 16 MiB file (already in the page cache after the
// first) into memory. The round trip is the module server's version call: a
// call packet with no send data, answered with an end packet.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sif_packets.h"
#include "../../stubs/iop/sif.h"

namespace {

using namespace sif_test;
namespace fs = std::filesystem;

// Drives the emulated SIF from the guest's side: a shared Rig writes packets and transfer records
// into guest RAM, submits them through sceSifSetDma, and reads the answers back from fixed guest
// addresses. A benchmark first binds to a server to get its block address, then issues calls
// through rpc(). Replies are read as soon as the submission returns, so the exchange is
// synchronous. The fread benchmark uses the same file and the same target memory.
constexpr std::uint32_t kFileBytes = 16u << 20;
// The regions must not overlap. The file fills kData from 0x400000 up to 0x1400000, which stays
// below kIop, and send data has 0x2000 bytes before it would reach kReceive.
constexpr std::uint32_t kTable = 0x10'0000, kPacket = 0x10'1000, kSend = 0x10'2000, kReceive = 0x10'4000,
                        kReply = 0x10'5000, kClient = 0x10'6000, kRequest = 0x10'6100, kBlock8 = 0x10'6200,
                        kData = 0x40'0000, kIop = 0x1E0'0000;

struct Rig {
    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    GuestWriter guest;
    fs::path dir;

    // The order matters: RDRAM exists only after initialize, and the SIF state is reset before the
    // announcement that names kReply, where bind() later looks.
    Rig() {
        runtime.initialize("sif-bench", true);
        rdram = runtime.memory().getRDRAM();
        guest.rdram = rdram;
        dir = fs::temp_directory_path() / ("vantorra_sif_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir / "DATA");
        std::vector<char> bytes(kFileBytes);
        for (std::uint32_t i = 0; i < kFileBytes; ++i) {
            // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E and i = 2
            // gives 0x3C.
            bytes[i] = static_cast<char>(i * 2654435761u >> 24);
        }
        std::ofstream(dir / "DATA" / "BIG.BIN", std::ios::binary).write(bytes.data(), bytes.size());
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = paths.hostRoot = paths.cdRoot = dir;
        PS2Runtime::setIoPaths(paths);
        ps2_stubs::resetSifState();
        send({{kPacket, kIop, 20, kAttrCommand}}, initAnnouncePacket(kReply));
    }
    ~Rig() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Calls the stub by the MIPS convention: arguments in registers 4 and 5, result in register 2.
    std::uint32_t setDma(const std::vector<DmaRecord>& records) {
        guest.records(kTable, records);
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, kTable);
        ps2_syscalls::setRegU32(&ctx, 5, static_cast<std::uint32_t>(records.size()));
        ps2_stubs::sceSifSetDma(rdram, &ctx, &runtime);
        return getRegU32(&ctx, 2);
    }
    std::uint32_t send(const std::vector<DmaRecord>& records, const std::vector<std::uint32_t>& packet) {
        guest.words(kPacket, packet);
        return setDma(records);
    }
    RpcIds ids() const { return {1, kRequest, 2, kClient}; }
    std::uint32_t bind(std::uint32_t server) {
        send({{kPacket, kIop, 64, kAttrCommand}}, bindPacket(ids(), server));
        return guest.word(kReply + 36);
    }
    std::uint32_t rpc(std::uint32_t block, CallArgs a, const std::vector<std::uint8_t>& data) {
        a.block = block;
        a.sendSize = static_cast<std::uint32_t>(data.size());
        a.receiveBuffer = kReceive;
        std::vector<DmaRecord> batch;
        if (!data.empty()) {
            guest.bytes(kSend, data.data(), data.size());
            // The transfer size is rounded up to 16 bytes, so 20 becomes 32, while sendSize keeps
            // the exact length. This record precedes the packet, so the data is in place when the
            // call is handled.
            batch.push_back({kSend, block + 0x100, static_cast<std::int32_t>((data.size() + 15) & ~15u), 0});
        }
        batch.push_back({kPacket, kIop, 64, kAttrCommand});
        return send(batch, callPacket(ids(), a));
    }
};

// Built on first use, before the timed loop, and destroyed at exit, which deletes the directory.
Rig& rig() {
    static Rig r;
    return r;
}

void BM_FileServerRead16MiB(benchmark::State& state) {
    Rig& r = rig();
    const std::uint32_t block = r.bind(0x8000'0001);
    CallArgs open{0, 0, 0, 4};
    r.rpc(block, open, fileOpenRequest(1, "cdrom0:\\DATA\\BIG.BIN;1"));
    const std::uint32_t fd = r.guest.word(kReceive);
    for (auto _ : state) {
        // The previous iteration left the position at the end of the file, so without this seek
        // the next read would come up short.
        r.rpc(block, CallArgs{4, 0, 0, 4}, fileSeekRequest(fd, 0, 0));
        r.rpc(block, CallArgs{2, 0, 0, 4}, fileReadRequest(fd, kData, kFileBytes, kBlock8));
        if (r.guest.word(kReceive) != kFileBytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(r.rdram[kData + kFileBytes - 1]);
    }
    r.rpc(block, CallArgs{1, 0, 0, 4}, fileCloseRequest(fd));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

void BM_Fread16MiB(benchmark::State& state) {
    Rig& r = rig();
    const std::string path = (r.dir / "DATA" / "BIG.BIN").string();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    for (auto _ : state) {
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(r.rdram + kData, 1, kFileBytes, f) != kFileBytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(r.rdram[kData + kFileBytes - 1]);
    }
    std::fclose(f);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

// With no data, rpc() submits one record, the packet alone.
void BM_EmptyRpcRoundTrip(benchmark::State& state) {
    Rig& r = rig();
    const std::uint32_t block = r.bind(0x8000'0006);
    for (auto _ : state) {
        r.rpc(block, CallArgs{255, 0, 0, 4}, {});
    }
}

BENCHMARK(BM_FileServerRead16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fread16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyRpcRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it must stand outside the namespace.
BENCHMARK_MAIN();
