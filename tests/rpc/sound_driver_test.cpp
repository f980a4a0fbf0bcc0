// The sound driver's RPC service: its command stream, the address queries
// that place and clear the work area, and the status back-fill, with and
// without an installed layout.
#include "ps2_iop.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;
namespace ks = ps2_syscalls;

constexpr std::uint32_t kStatus = 0x120000;
constexpr std::uint32_t kBufferTable = 0x120100;
constexpr std::uint32_t kWorkArea = 0x121000;
constexpr std::uint32_t kWorkAreaSize = 0x5C000;
constexpr std::uint32_t kSend = 0x0021'0000;
constexpr std::uint32_t kRecv = 0x0022'0000;
constexpr std::uint32_t kTableA = 0x0026'0000;
constexpr std::uint32_t kTableB = 0x0026'0010;
constexpr std::uint32_t kAltA = 0x0026'0020;
constexpr std::uint32_t kAltB = 0x0026'0030;

std::uint16_t read16(const std::uint8_t* ram, std::uint32_t address) {
    std::uint16_t v = 0;
    std::memcpy(&v, ram + address, 2);
    return v;
}

void write16(std::uint8_t* ram, std::uint32_t address, std::uint16_t v) { std::memcpy(ram + address, &v, 2); }

class SoundDriverTest : public RpcTest {
protected:
    bool query(std::uint32_t function, std::uint32_t recv, std::uint32_t recvSize, std::uint32_t& result,
               bool& signal) {
        return ks::handleSoundDriverRpcService(rdram, &runtime, 1, function, 0, 0, recv, recvSize, result, signal);
    }

    bool stream(std::initializer_list<std::uint8_t> commands, std::uint32_t size = 0) {
        std::uint32_t i = 0;
        for (std::uint8_t b : commands) {
            rdram[kSend + i++] = b;
        }
        std::uint32_t result = 0;
        bool signal = false;
        return ks::handleSoundDriverRpcService(rdram, &runtime, 0, 0, kSend, size != 0 ? size : i, 0, 0, result,
                                               signal);
    }

    void installTables() {
        PS2SoundDriverCompatLayout layout;
        layout.checksumTableA = kTableA;
        layout.checksumTableB = kTableB;
        layout.altChecksumTableA = kAltA;
        layout.altChecksumTableB = kAltB;
        ks::setSoundDriverCompatLayout(layout);
        for (std::uint32_t slot = 0; slot < 5; ++slot) {
            write16(rdram, kTableA + 2 * slot, static_cast<std::uint16_t>(0xA0 + slot));
            write16(rdram, kAltA + 2 * slot, static_cast<std::uint16_t>(0xC0 + slot));
        }
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            write16(rdram, kTableB + 2 * slot, static_cast<std::uint16_t>(0xB0 + slot));
            write16(rdram, kAltB + 2 * slot, static_cast<std::uint16_t>(0xD0 + slot));
        }
    }

    void prepareArea() {
        std::uint32_t result = 0;
        bool signal = false;
        ASSERT_TRUE(query(18, kRecv, 4, result, signal));
    }
};

TEST(SoundDriverCommandLength, OpcodeTable) {
    struct Row {
        std::uint8_t first, last;
        std::uint32_t length;
    };
    const Row rows[] = {
        {0x00, 0x00, 4}, {0x01, 0x01, 5}, {0x02, 0x02, 5}, {0x03, 0x03, 6}, {0x04, 0x04, 6},
        {0x07, 0x07, 8}, {0x08, 0x08, 4},  // bit 3 adds nothing
        {0x0F, 0x0F, 8}, {0x10, 0x10, 1}, {0x11, 0x11, 3}, {0x12, 0x1F, 1}, {0x20, 0x20, 5},
        {0x21, 0x21, 2}, {0x22, 0x25, 3}, {0x26, 0x26, 4}, {0x27, 0x29, 8}, {0x2A, 0x2B, 2},
        {0x2C, 0x2D, 8}, {0x2E, 0x2F, 2}, {0x30, 0x3F, 0}, {0x40, 0x40, 1}, {0x41, 0x42, 2},
        {0x43, 0x43, 1}, {0x44, 0x44, 6}, {0x45, 0x45, 4}, {0x46, 0x46, 1}, {0x47, 0x4A, 2},
        {0x4B, 0x4B, 3}, {0x4C, 0x4C, 4}, {0x4D, 0x4E, 3}, {0x4F, 0x4F, 6}, {0x50, 0x50, 2},
        {0x51, 0x54, 8}, {0x55, 0x6F, 2}, {0x70, 0xFE, 0},
    };
    for (const Row& row : rows) {
        for (unsigned op = row.first; op <= row.last; ++op) {
            EXPECT_EQ(ks::soundDriverCommandLength(static_cast<std::uint8_t>(op)), row.length) << "opcode " << op;
        }
    }
}

// The IOP front: before init nothing is handled; the LibSd server is
// answered with the receive address as result, also when that is 0.
TEST_F(SoundDriverTest, IopFrontRoutesLibSdAndRefusesOthers) {
    ps2_iop front;
    std::uint32_t result = 7;
    bool signal = true;
    EXPECT_FALSE(front.handleRPC(&runtime, ps2_iop::kLibSdServerId, 0x8010, 0, 0, 0, 0, result, signal));
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(signal);
    front.init(rdram);
    EXPECT_TRUE(front.handleRPC(&runtime, ps2_iop::kLibSdServerId, 0x1234, 0, 0, 0, 0, result, signal));
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(front.handleRPC(&runtime, ps2_iop::kLibSdServerId, 0x1234, kSend, 4, kRecv, 4, result, signal));
    EXPECT_EQ(result, kRecv);
    EXPECT_FALSE(signal);
    EXPECT_FALSE(front.handleRPC(&runtime, 0x1234, 1, kSend, 4, kRecv, 4, result, signal));
    EXPECT_FALSE(front.handleRPC(nullptr, ps2_iop::kLibSdServerId, 1, kSend, 4, kRecv, 4, result, signal));
}

// After a reset the first query places the areas, clears them and seeds the
// buffer table.
TEST_F(SoundDriverTest, AddressQueriesClearAndSeedTheWorkArea) {
    fill(kStatus, 0xAA, 0x100);
    fill(kBufferTable, 0xAA, 64);
    fill(kWorkArea, 0xAA, kWorkAreaSize);
    rdram[kWorkArea + kWorkAreaSize] = 0xAA;
    fill(kRecv, 0xEE, 16);
    std::uint32_t result = 1;
    bool signal = false;
    ASSERT_TRUE(query(18, kRecv, 16, result, signal));
    EXPECT_EQ(readWord(rdram, kRecv), kStatus);
    EXPECT_EQ(bytes(kRecv + 4, 12), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(result, kRecv);
    EXPECT_TRUE(signal);
    EXPECT_EQ(bytes(kStatus, 66), std::vector<std::uint8_t>(66, 0));
    EXPECT_EQ(rdram[kStatus + 66], 0xAA);  // the gap before the table is left alone
    EXPECT_EQ(readWord(rdram, kBufferTable + 0), 0x121000u);
    EXPECT_EQ(readWord(rdram, kBufferTable + 4), 0x125000u);
    EXPECT_EQ(readWord(rdram, kBufferTable + 8), 0x13D000u);
    EXPECT_EQ(bytes(kBufferTable + 12, 52), std::vector<std::uint8_t>(52, 0));
    EXPECT_EQ(bytes(kWorkArea, kWorkAreaSize), std::vector<std::uint8_t>(kWorkAreaSize, 0));
    EXPECT_EQ(rdram[kWorkArea + kWorkAreaSize], 0xAA);

    // Ready now: a second query clears nothing.
    rdram[kWorkArea] = 0x5A;
    ASSERT_TRUE(query(19, kRecv, 4, result, signal));
    EXPECT_EQ(readWord(rdram, kRecv), kBufferTable);
    EXPECT_EQ(rdram[kWorkArea], 0x5A);

    // SifInitRpc forgets the clearing; the next use clears again.
    ks::SifInitRpc(rdram, &ctx, &runtime);
    ASSERT_TRUE(query(19, kRecv, 4, result, signal));
    EXPECT_EQ(rdram[kWorkArea], 0);

    // A receive size of 2 writes nothing but is still handled with a signal.
    fill(kRecv, 0xEE, 16);
    signal = false;
    ASSERT_TRUE(query(18, kRecv, 2, result, signal));
    EXPECT_EQ(rdram[kRecv], 0xEE);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(signal);

    EXPECT_FALSE(query(17, kRecv, 4, result, signal));
    EXPECT_FALSE(ks::handleSoundDriverRpcService(rdram, &runtime, 2, 18, 0, 0, kRecv, 4, result, signal));
    EXPECT_FALSE(ks::handleSoundDriverRpcService(rdram, nullptr, 1, 18, 0, 0, kRecv, 4, result, signal));
}

TEST_F(SoundDriverTest, CommandStreamFlagsAndItsEnds) {
    prepareArea();
    // 0x20 with four argument bytes sets bit 3; 0x21 clears bit 3 again after
    // 0x20 set bit 5 (argument AND 15); 0xFF stops before the last 0x20.
    EXPECT_TRUE(stream({0x20, 0x03, 0, 0, 0, 0x20, 0x15, 0, 0, 0, 0x21, 0x03, 0xFF, 0x20, 0x01, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 12), 1u << 5);
    // A command that would run past the send size is not applied.
    EXPECT_TRUE(stream({0x20, 0x07, 0, 0}, 4));
    EXPECT_EQ(read16(rdram, kStatus + 12), 1u << 5);
    // Opcode 0x30 has no length and stops the walk.
    EXPECT_TRUE(stream({0x30, 0x20, 0x08, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 12), 1u << 5);
    // Skipped commands advance by their lengths: 0x03 (6 bytes), 0x11 (3).
    EXPECT_TRUE(stream({0x03, 0x20, 0x20, 0x20, 0x20, 0x20, 0x11, 0x20, 0x20, 0x20, 0x09, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 12), (1u << 5) | (1u << 9));
    // 0x10 clears bytes 0..11 only.
    fill(kStatus, 0x77, 12);
    EXPECT_TRUE(stream({0x10}));
    EXPECT_EQ(bytes(kStatus, 12), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(read16(rdram, kStatus + 12), (1u << 5) | (1u << 9));
}

// A guest send size past the 1 MiB a call moves does not lengthen the walk
// (a size of 4 GiB over memory of valid commands walked gigabytes with the
// RPC tables locked): the commands after 1 MiB are not applied.
TEST_F(SoundDriverTest, CommandStreamEndsAfterTheCopyLimit) {
    constexpr std::uint32_t kLong = 0x30'0000;
    prepareArea();
    std::memset(rdram + kLong, 0x40, 0x10'0000);  // one-byte commands
    std::memcpy(rdram + kLong + 0x10'0000, "\x20\x05\0\0\0", 5);
    for (const std::uint32_t size : {0x10'0005u, 0xFFFF'FFFFu}) {
        SCOPED_TRACE(size);
        std::uint32_t result = 0;
        bool signal = false;
        EXPECT_TRUE(ks::handleSoundDriverRpcService(rdram, &runtime, 0, 0, kLong, size, 0, 0, result, signal));
        EXPECT_EQ(read16(rdram, kStatus + 12), 0u);
    }
}

TEST_F(SoundDriverTest, CheckValueCommandsNeedALayout) {
    prepareArea();
    const auto before = bytes(kStatus, 0x100);
    EXPECT_TRUE(stream({0x28, 0x00, 0, 0, 0, 0, 0, 0, 0x29, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(kStatus, 0x100), before);

    installTables();
    fill(kStatus + 30, 0x99, 40);
    EXPECT_TRUE(stream({0x28, 0x02, 0, 0, 0, 0, 0, 0, 0x29, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 30 + 4), 0xB2u);
    EXPECT_EQ(read16(rdram, kStatus + 38 + 8), 0xA4u);
    // Slot 5 of table A is past its count: 0 at offset 48; slot 4 of table B
    // lands on table A's first slot.
    EXPECT_TRUE(stream({0x29, 0x05, 0, 0, 0, 0, 0, 0, 0x28, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 48), 0u);
    EXPECT_EQ(read16(rdram, kStatus + 38), 0u);
    // A zero first-choice entry falls back to the second table.
    write16(rdram, kTableB + 2, 0);
    EXPECT_TRUE(stream({0x28, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read16(rdram, kStatus + 32), 0xD1u);
}

TEST_F(SoundDriverTest, StatusBackFillOnlyForTheExactBlock) {
    prepareArea();
    // No layout: nothing.
    write16(rdram, kTableA, 0x1111);
    auto before = bytes(kStatus, 66);
    ks::prepareSoundDriverStatusTransfer(rdram, kStatus, 66);
    EXPECT_EQ(bytes(kStatus, 66), before);

    installTables();
    ks::prepareSoundDriverStatusTransfer(rdram, kStatus, 65);
    ks::prepareSoundDriverStatusTransfer(rdram, kStatus + 4, 66);
    EXPECT_EQ(bytes(kStatus, 66), before);

    write16(rdram, kStatus + 38 + 2, 0x7777);  // already set: stays
    ks::prepareSoundDriverStatusTransfer(rdram, kStatus, 66);
    EXPECT_EQ(read16(rdram, kStatus + 38), 0xA0u);
    EXPECT_EQ(read16(rdram, kStatus + 38 + 2), 0x7777u);
    EXPECT_EQ(read16(rdram, kStatus + 38 + 8), 0xA4u);
    EXPECT_EQ(read16(rdram, kStatus + 30 + 6), 0xB3u);

    // First-choice tables empty: the second pair is used.
    fill(kTableA, 0, 10);
    fill(kTableB, 0, 8);
    fill(kStatus + 30, 0, 18);
    ks::prepareSoundDriverStatusTransfer(rdram, kStatus, 66);
    EXPECT_EQ(read16(rdram, kStatus + 30), 0xD0u);
    EXPECT_EQ(read16(rdram, kStatus + 38 + 4), 0xC2u);
}

// The sound driver answered through the client: function 18 on server 1 is
// handled by the IOP front, and a no-wait call signals the semaphore named by
// the end parameter when the client's word 8 is -1.
TEST_F(SoundDriverTest, NoWaitAddressQueryThroughTheClientSignals) {
    constexpr std::uint32_t kClient = 0x0020'0000;
    auto sema = makeSema(7, 0, 4);
    ASSERT_EQ(bind(kClient, 1), 0);
    ASSERT_EQ(readWord(rdram, kClient + 8), 0xFFFF'FFFFu);
    fill(kRecv, 0xEE, 16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(callRpc(kClient, 18, 1, 0, 0, kRecv, 16, 0, 7), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readWord(rdram, kRecv), kStatus);
    EXPECT_EQ(sema->count, 1);

    // Function 0 on a never-bound client is the command stream.
    constexpr std::uint32_t kOther = 0x0020'0100;
    fill(kOther, 0, 40);
    rdram[kSend] = 0x20;
    rdram[kSend + 1] = 0x02;
    rdram[kSend + 4] = 0xFF;
    EXPECT_EQ(callRpc(kOther, 0, 0, kSend, 5, 0, 0), 0);
    EXPECT_EQ(read16(rdram, kStatus + 12), 1u << 2);
}

// The layout's end-callback rules: a completion callback signals the
// client's semaphore, a clear-busy one also zeroes the busy word.
TEST_F(SoundDriverTest, CompletionAndClearBusyCallbacks) {
    constexpr std::uint32_t kClient = 0x0020'0000;
    constexpr std::uint32_t kDone = 0x0030'0000;
    constexpr std::uint32_t kDoneClear = 0x0030'0100;
    constexpr std::uint32_t kBusy = 0x0027'0000;
    runtime.registerFunction(kDone, [](std::uint8_t*, R5900Context* c, PS2Runtime*) { kernel_test::guestReturn(c); });
    runtime.registerFunction(kDoneClear,
                             [](std::uint8_t*, R5900Context* c, PS2Runtime*) { kernel_test::guestReturn(c); });
    PS2SoundDriverCompatLayout layout;
    layout.busyFlagAddr = kBusy;
    layout.completionCallbacks = {kDone, kDoneClear, 0, 0};
    layout.clearBusyCallbacks = {kDoneClear, 0};
    auto sema = makeSema(8, 0, 4);
    fill(kClient, 0, 40);
    writeWord(rdram, kBusy, 1);

    // Without the layout the same callbacks are plain.
    callRpc(kClient, 1, 0, kSend, 4, kRecv, 4, kDoneClear, 8);
    EXPECT_EQ(sema->count, 0);
    EXPECT_EQ(readWord(rdram, kBusy), 1u);

    ks::setSoundDriverCompatLayout(layout);
    callRpc(kClient, 1, 0, kSend, 4, kRecv, 4, kDone, 8);
    EXPECT_EQ(sema->count, 1);
    EXPECT_EQ(readWord(rdram, kBusy), 1u);
    callRpc(kClient, 1, 0, kSend, 4, kRecv, 4, kDoneClear, 8);
    EXPECT_EQ(sema->count, 2);
    EXPECT_EQ(readWord(rdram, kBusy), 0u);
}

}  // namespace
