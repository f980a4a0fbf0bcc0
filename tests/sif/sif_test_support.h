// Shared fixture of the SIF tests: a headless runtime with fresh SIF state,
// a temporary disc root made the process-wide host paths, and the guest's
// side of SIF as its libraries drive it (DMA tables, init, bind, call), built
// with sif_packets.h.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sif_packets.h"
#include "../../stubs/iop/cd_drive.h"
#include "../../stubs/iop/ps2_spu2.h"
#include "../../stubs/iop/sif.h"

namespace sif_test {

namespace fs = std::filesystem;

// Guest memory the tests use (physical addresses).
constexpr std::uint32_t kTable = 0x10'0000;      // SIF DMA records
constexpr std::uint32_t kPacket = 0x10'1000;     // command packets
constexpr std::uint32_t kSend = 0x10'2000;       // RPC send data
constexpr std::uint32_t kReceive = 0x10'4000;    // RPC receive buffer
constexpr std::uint32_t kReply = 0x10'5000;      // EE receive buffer (end packets)
constexpr std::uint32_t kClient = 0x10'6000;     // RPC client record
constexpr std::uint32_t kRequest = 0x10'6100;    // RPC request record
constexpr std::uint32_t kBlock8 = 0x10'6200;     // read call's 8-byte block
constexpr std::uint32_t kData = 0x20'0000;       // file data
constexpr std::uint32_t kIopCommandArea = 0x1E0'0000;  // where packets are aimed on the IOP

constexpr std::uint32_t kFileServer = 0x8000'0001;
constexpr std::uint32_t kCdInitServer = 0x8000'0592;
constexpr std::uint32_t kIopHeapServer = 0x8000'0003;
constexpr std::uint32_t kLoadFileServer = 0x8000'0006;
constexpr std::uint32_t kPadServer = 0x8000'0100;

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the test script that writes IOP images and module files.
inline int makeIopFile(const std::string& arguments) {
    const std::string command =
        "python3 '" + std::string(VANTORRA_SIF_TOOLS) + "/make_iop_files.py' " + arguments;
    return std::system(command.c_str());
}

class SifTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("sif-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        guest.rdram = rdram;
        savedPaths = PS2Runtime::getIoPaths();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        top = fs::temp_directory_path() / ("vantorra_sif_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(top);
        disc = top / "disc";
        fs::create_directories(disc);
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = top;
        paths.hostRoot = top;
        paths.cdRoot = disc;
        paths.memoryCardRoot = top / "mc0";
        PS2Runtime::setIoPaths(paths);
        ps2_stubs::resetSifState();
    }

    void TearDown() override {
        ps2_stubs::resetSifState();
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    // Runs a guest-call handler with a0..a3 and answers v0.
    template <class Handler>
    std::uint32_t call(Handler handler, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                       std::uint32_t a3 = 0) {
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, a0);
        ps2_syscalls::setRegU32(&ctx, 5, a1);
        ps2_syscalls::setRegU32(&ctx, 6, a2);
        ps2_syscalls::setRegU32(&ctx, 7, a3);
        ps2_syscalls::setRegU32(&ctx, 29, 0x1F0'0000);
        handler(rdram, &ctx, &runtime);
        return getRegU32(&ctx, 2);
    }

    // The SIF DMA system call over these records; the transfer id or 0.
    std::uint32_t setDma(const std::vector<DmaRecord>& records) {
        guest.records(kTable, records);
        return call(&ps2_stubs::sceSifSetDma, kTable, static_cast<std::uint32_t>(records.size()));
    }

    // One command packet as the guest's SIF command library sends it.
    std::uint32_t sendCommand(const std::vector<std::uint32_t>& packet) {
        guest.words(kPacket, packet);
        return setDma({{kPacket, kIopCommandArea, static_cast<std::int32_t>(4 * packet.size()), kAttrCommand}});
    }

    std::uint32_t sifInit(std::uint32_t receiveBuffer = kReply) {
        return sendCommand(initAnnouncePacket(receiveBuffer));
    }

    RpcIds ids() const { return RpcIds{0x11, kRequest, 0x22, kClient}; }

    // Binds a server; its block from the end packet (0 when none came).
    std::uint32_t bind(std::uint32_t serverId) {
        std::memset(rdram + kReply, 0, 64);
        if (sendCommand(bindPacket(ids(), serverId)) == 0 || guest.word(kReply + 8) != kCmdEnd) {
            return 0;
        }
        return guest.word(kReply + 36);
    }

    // An RPC call as the client library sends it: the send data aimed at the
    // server's receive buffer, then the call packet, in one batch.
    std::uint32_t rpc(std::uint32_t block, CallArgs args, const std::vector<std::uint8_t>& send) {
        std::memset(rdram + kReply, 0, 64);
        args.block = block;
        args.sendSize = static_cast<std::uint32_t>(send.size());
        if (args.receiveBuffer == 0) {
            args.receiveBuffer = kReceive;
        }
        if (!send.empty()) {
            guest.bytes(kSend, send.data(), send.size());
        }
        guest.words(kPacket, callPacket(ids(), args));
        std::vector<DmaRecord> batch;
        if (!send.empty()) {
            batch.push_back({kSend, block + 0x100, static_cast<std::int32_t>((send.size() + 15) & ~15u), 0});
        }
        batch.push_back({kPacket, kIopCommandArea, 64, kAttrCommand});
        return setDma(batch);
    }

    bool endPacketPosted() const { return guest.word(kReply + 8) == kCmdEnd; }
    std::uint32_t receiveWord(std::uint32_t index = 0) const { return guest.word(kReceive + 4 * index); }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    GuestWriter guest;
    PS2Runtime::IoPaths savedPaths;
    fs::path top, disc;
};

}  // namespace sif_test
