// Shared fixture of the sound tests: a headless runtime with fresh SIF
// state, a temporary disc root holding the two sound modules, and our guest
// sound server (guest/corpus/sound_server.c, translated) loaded and
// registered. The test's own SIF buffers lie at 0x800000, above the image.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../sif/sif_packets.h"
#include "../../stubs/iop/ps2_spu2.h"
#include "../../stubs/iop/sif.h"
#include "../../stubs/iop/sound_library.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "translator_elf.h"

namespace sound_server {
void registerAllFunctions(PS2Runtime&);
}

namespace sound_test {

namespace fs = std::filesystem;
using namespace sif_test;

constexpr std::uint32_t kTable = 0x80'0000;
constexpr std::uint32_t kPacket = 0x80'1000;
constexpr std::uint32_t kSend = 0x80'2000;
constexpr std::uint32_t kReceive = 0x80'4000;
constexpr std::uint32_t kReply = 0x80'5000;
constexpr std::uint32_t kClient = 0x80'6000;
constexpr std::uint32_t kRequest = 0x80'6100;
constexpr std::uint32_t kIopCommandArea = 0x1E0'0000;
constexpr std::uint32_t kQueueRecord = 0x81'0000;
constexpr std::uint32_t kServerRecord = 0x81'0100;
constexpr std::uint32_t kPcmBuffer = 0x82'0000;
constexpr std::uint32_t kStackTop = 0x83'0000;

constexpr std::uint32_t kLoadFileServer = 0x8000'0006;
constexpr std::uint32_t kSoundServer = 0x8000'0604;

// The library's operations.
constexpr std::uint32_t kShutdown = 0x202;
constexpr std::uint32_t kMediaOpen = 0x40'0A46;
constexpr std::uint32_t kMediaOpenB = 0x40'0A78;
constexpr std::uint32_t kPcmCreate = 0x700'0A7D;
constexpr std::uint32_t kStateQuery = 0x5'0F2E;
constexpr std::uint32_t kStreamBatch = 0x7C40'012F;
constexpr std::uint32_t kEffectClear = 0x40'0173;
constexpr std::uint32_t kOutputMode = 0x40'072C;
constexpr std::uint32_t kStreamRelease = 0x40'0082;
constexpr std::uint32_t kStreamCheck = 0x40'0685;
constexpr std::uint32_t kStart = 0x1380'0601;

// Serial bytes reach standard error only with the switch set; it is read at
// the first serial store of the process.
inline const bool kSerialTrace = (::setenv("ZARN_TRACE_SERIAL", "1", 1), true);

inline const std::string kElfPath = std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/sound_server.elf";

inline std::vector<std::uint8_t> wordBytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> b(4 * words.size());
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}

// The sound modules as the test script writes them.
inline void writeSoundModules(const fs::path& disc) {
    const std::string script = "python3 '" + std::string(VANTORRA_SIF_TOOLS) + "/make_iop_files.py' irx '";
    ASSERT_EQ(std::system((script + (disc / "LIBSD.IRX").string() + "' 0401 Sound_Device_Library").c_str()), 0);
    ASSERT_EQ(std::system((script + (disc / "LIBOZMS2.IRX").string() + "' 0002 Tvex_IOP_Driver").c_str()), 0);
}

// The guest's planar block for a start phase: 1 kHz left, 2 kHz right.
inline std::vector<std::int16_t> expectedBlock(const std::int16_t* sine48, std::uint32_t phase) {
    std::vector<std::int16_t> block(512);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t p = (phase + i) % 48;
        block[i] = sine48[p];
        block[256 + i] = sine48[(2 * p) % 48];
    }
    return block;
}

// Runs `f` on another thread; false when it did not finish within the time
// (it is then left to finish on its own once whatever blocks it lets go).
template <class F>
bool finishesWithin(std::chrono::seconds limit, F f, std::future<void>* pending) {
    *pending = std::async(std::launch::async, std::move(f));
    return pending->wait_for(limit) == std::future_status::ready;
}

// Holds the guest execution lock on a thread of its own until released.
class LockHolder {
public:
    explicit LockHolder(PS2Runtime& runtime) : m_runtime(runtime) {
        m_thread = std::thread([this] {
            m_runtime.enterGuestExecution();
            m_held.set_value();
            m_release.get_future().wait();
            m_runtime.leaveGuestExecution();
        });
        m_held.get_future().wait();
    }
    ~LockHolder() {
        m_release.set_value();
        m_thread.join();
    }

private:
    PS2Runtime& m_runtime;
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::thread m_thread;
};

class SoundTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("sound-test", true));
        rdram = runtime.memory().getRDRAM();
        guest.rdram = rdram;
        savedPaths = PS2Runtime::getIoPaths();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        top = fs::temp_directory_path() / ("vantorra_sound_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(top);
        disc = top / "disc";
        fs::create_directories(disc);
        writeSoundModules(disc);
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = top;
        paths.hostRoot = top;
        paths.cdRoot = disc;
        paths.memoryCardRoot = top / "mc0";
        PS2Runtime::setIoPaths(paths);
        ps2_stubs::resetSifState();

        image = xlat::readElf(kElfPath);
        sound_server::registerAllFunctions(runtime);
        for (const xlat::Segment& s : image.segments) {
            std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
            std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
        }
    }

    void TearDown() override {
        ps2_stubs::resetSifState();
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    std::uint32_t symbol(const std::string& name) const {
        const xlat::Symbol* s = image.findSymbol(name);
        return s != nullptr ? s->value : 0;
    }
    std::uint32_t guestWord(const std::string& name) const { return guest.word(symbol(name)); }
    const std::int16_t* sine48() const { return reinterpret_cast<const std::int16_t*>(rdram + symbol("sine48")); }

    // The EE sound server's records as the guest's RPC library leaves them:
    // one queue holding one server.
    void registerEeServer(std::uint32_t function = ps2_stubs::kOzmEeServerFunction,
                          std::uint32_t buffer = ps2_stubs::kOzmEeServerBuffer) {
        std::memset(rdram + kQueueRecord, 0, 24);
        std::memset(rdram + kServerRecord, 0, 60);
        guest.words(kServerRecord, {ps2_stubs::kOzmEeServerId, function, buffer});
        guest.word(kQueueRecord + 8, kServerRecord);
        guest.word(ps2_stubs::kOzmRpcQueueRootAddress, kQueueRecord);
    }

    // ---- the guest's side of SIF --------------------------------------------

    std::uint32_t setDma(const std::vector<DmaRecord>& records) {
        guest.records(kTable, records);
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, kTable);
        ps2_syscalls::setRegU32(&ctx, 5, static_cast<std::uint32_t>(records.size()));
        ps2_syscalls::setRegU32(&ctx, 29, 0x1F0'0000);
        ps2_stubs::sceSifSetDma(rdram, &ctx, &runtime);
        return getRegU32(&ctx, 2);
    }

    std::uint32_t sendCommand(const std::vector<std::uint32_t>& packet) {
        guest.words(kPacket, packet);
        return setDma({{kPacket, kIopCommandArea, static_cast<std::int32_t>(4 * packet.size()), kAttrCommand}});
    }

    RpcIds ids() const { return RpcIds{0x11, kRequest, 0x22, kClient}; }

    std::uint32_t bind(std::uint32_t serverId) {
        std::memset(rdram + kReply, 0, 64);
        if (sendCommand(bindPacket(ids(), serverId)) == 0 || guest.word(kReply + 8) != kCmdEnd) {
            return 0;
        }
        return guest.word(kReply + 36);
    }

    // A call with its send data in the same batch; the SIF DMA call's result.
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

    std::uint32_t receiveWord(std::uint32_t index = 0) const { return guest.word(kReceive + 4 * index); }
    bool endPacketPosted() const { return guest.word(kReply + 8) == kCmdEnd; }

    // SIF init, the two modules and the sound-library bind; its block.
    std::uint32_t openSoundLibrary() {
        EXPECT_NE(sendCommand(initAnnouncePacket(kReply)), 0u);
        const std::uint32_t loader = bind(kLoadFileServer);
        EXPECT_NE(loader, 0u);
        for (const char* path : {"cdrom0:\\LIBSD.IRX;1", "cdrom0:\\LIBOZMS2.IRX;1"}) {
            std::vector<std::uint8_t> send(512, 0);
            std::memcpy(send.data() + 8, path, std::strlen(path));
            EXPECT_NE(rpc(loader, CallArgs{0, 0, 0, 8}, send), 0u);
            EXPECT_GT(static_cast<std::int32_t>(receiveWord()), 0) << path;
        }
        return bind(kSoundServer);
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    GuestWriter guest;
    PS2Runtime::IoPaths savedPaths;
    fs::path top, disc;
    xlat::ElfImage image;
};

}  // namespace sound_test
