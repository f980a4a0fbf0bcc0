// DTX streaming emulation: transfer objects created over RPC, the SIF DMA
// acknowledgement with its SJX and PS2RNA records, the URPC ring commands and
// their limits, and that nothing happens while no layout is installed.
#include <algorithm>
#include <array>

#include "rpc_test_support.h"

namespace {

using namespace rpc_test;
namespace ks = ps2_syscalls;

constexpr std::uint32_t kDtxServer = 0x7D00'0000;
constexpr std::uint32_t kObjectBase = 0x01F1'8000;
constexpr std::uint32_t kClient = 0x0020'0000;
constexpr std::uint32_t kSend = 0x0021'0000;
constexpr std::uint32_t kRecv = 0x0022'0000;
constexpr std::uint32_t kEeBuffer = 0x0028'0000;
constexpr std::uint32_t kEeBuffer2 = 0x0029'0000;
constexpr std::uint32_t kIopBuffer = 0x0019'0000;
constexpr std::uint32_t kRing = 0x002A'0000;
constexpr std::uint32_t kData = 0x002B'0000;

PS2DtxCompatLayout titleLayout() {
    PS2DtxCompatLayout layout;
    layout.rpcServerId = kDtxServer;
    layout.urpcObjectBase = kObjectBase;
    layout.urpcObjectLimit = 0x01F1'FF00;
    layout.urpcObjectStride = 32;
    layout.urpcFunctionTable = 0x0034'FED0;  // all zero: the guest knows no command
    layout.urpcObjectTable = 0x0034'FFD0;
    layout.urpcDispatcher = 0x002F'ABC0;
    return layout;
}

class DtxTest : public RpcTest {
protected:
    void SetUp() override {
        RpcTest::SetUp();
        ks::setDtxCompatLayout(titleLayout());
        ASSERT_EQ(bind(kClient, kDtxServer), 0);
        for (std::uint32_t i = 0; i < 256; ++i) {
            rdram[kData + i] = static_cast<std::uint8_t>(i + 1);
        }
    }

    // One URPC command through the client; its reply words.
    std::array<std::uint32_t, 4> urpc(std::uint32_t command, std::initializer_list<std::uint32_t> words,
                                      std::uint32_t recvSize = 16) {
        std::uint32_t i = 0;
        for (std::uint32_t w : words) {
            writeWord(rdram, kSend + 4 * i++, w);
        }
        fill(kRecv, 0xEE, 32);
        EXPECT_EQ(callRpc(kClient, 1024 + command, 0, kSend, 16, kRecv, recvSize), 0);
        return {readWord(rdram, kRecv), readWord(rdram, kRecv + 4), readWord(rdram, kRecv + 8),
                readWord(rdram, kRecv + 12)};
    }

    std::uint32_t createTransfer(std::uint32_t id, std::uint32_t eeBuffer, std::uint32_t size) {
        writeWord(rdram, kSend, id);
        writeWord(rdram, kSend + 4, eeBuffer);
        writeWord(rdram, kSend + 8, kIopBuffer);
        writeWord(rdram, kSend + 12, size);
        fill(kRecv, 0xEE, 16);
        EXPECT_EQ(callRpc(kClient, 2, 0, kSend, 16, kRecv, 16), 0);
        EXPECT_EQ(bytes(kRecv + 4, 12), std::vector<std::uint8_t>(12, 0));
        return readWord(rdram, kRecv);
    }

    void sjxRecord(std::uint32_t buffer, std::uint32_t index, std::uint8_t channel, std::uint16_t tag,
                   std::uint32_t sjx, std::uint32_t data, std::uint32_t size) {
        const std::uint32_t at = buffer + 16 + 16 * index;
        rdram[at] = 0;
        rdram[at + 1] = channel;
        std::memcpy(rdram + at + 2, &tag, 2);
        writeWord(rdram, at + 4, sjx);
        writeWord(rdram, at + 8, data);
        writeWord(rdram, at + 12, size);
    }

    std::uint32_t freeBytes(std::uint32_t ring) { return urpc(41, {ring, 0})[0]; }
    std::uint32_t dataBytes(std::uint32_t ring) { return urpc(41, {ring, 1})[0]; }
};

TEST_F(DtxTest, SjxRecordsArriveBySifDmaAndAreAcknowledged) {
    const std::uint32_t ring = urpc(33, {kRing, 16})[0];
    const std::uint32_t sjx = urpc(0, {0, ring, 3, 0})[0];
    ASSERT_NE(ring, sjx);
    const std::uint32_t remote = createTransfer(0, kEeBuffer, 64);
    EXPECT_GE(remote, 0x01F1'0000u);  // a server placeholder slot
    EXPECT_LT(remote, 0x01F2'0000u);

    fill(kEeBuffer, 0, 64);
    writeWord(rdram, kEeBuffer, 2);
    sjxRecord(kEeBuffer, 0, 3, 0, sjx, kData, 10);
    sjxRecord(kEeBuffer, 1, 4, 0, sjx, kData, 10);  // other channel: untouched
    writeWord(rdram, kEeBuffer + 60, 5);
    const auto otherRecord = bytes(kEeBuffer + 32, 16);

    // The wrong size, or too short a transfer, is not this transfer.
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 63);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 128);
    EXPECT_EQ(readWord(rdram, kEeBuffer + 60), 5u);
    EXPECT_EQ(dataBytes(ring), 0u);

    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer | 0x2000'0000, kIopBuffer, 64);  // an uncached alias
    EXPECT_EQ(readWord(rdram, kEeBuffer + 60), 6u);
    EXPECT_EQ(bytes(kRing, 10), bytes(kData, 10));
    EXPECT_EQ(rdram[kEeBuffer + 16 + 1], 0);  // applied: channel byte cleared
    EXPECT_EQ(bytes(kEeBuffer + 32, 16), otherRecord);
    EXPECT_EQ(dataBytes(ring), 10u);
    EXPECT_EQ(freeBytes(ring), 6u);

    // A tag filter lets only its tag through.
    urpc(2, {sjx, 0x1234});
    sjxRecord(kEeBuffer, 0, 3, 0x1111, sjx, kData, 2);
    writeWord(rdram, kEeBuffer, 1);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 64);
    EXPECT_EQ(dataBytes(ring), 10u);
    sjxRecord(kEeBuffer, 0, 3, 0x1234, sjx, kData + 100, 8);  // more than the 6 free bytes
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 64);
    EXPECT_EQ(dataBytes(ring), 16u);
    EXPECT_EQ(freeBytes(ring), 0u);
    EXPECT_EQ(bytes(kRing + 10, 6), bytes(kData + 100, 6));

    // A playing PS2RNA object drains its rings.
    const std::uint32_t rna = urpc(8, {0x77, 0, ring, 0})[0];
    createTransfer(1, kEeBuffer2, 64);
    fill(kEeBuffer2, 0, 64);
    writeWord(rdram, kEeBuffer2, 1);
    writeWord(rdram, kEeBuffer2 + 16, 0);  // command 0: play
    writeWord(rdram, kEeBuffer2 + 20, rna);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer2, kIopBuffer, 64);
    EXPECT_EQ(readWord(rdram, kEeBuffer2 + 60), 1u);
    EXPECT_EQ(dataBytes(ring), 0u);
    EXPECT_EQ(freeBytes(ring), 16u);
}

// At most 128 records are read, and never past the transfer that carries them.
TEST_F(DtxTest, RecordCountIsBoundedBy128AndByTheTransfer) {
    const std::uint32_t ring = urpc(33, {kRing, 4096})[0];
    const std::uint32_t sjx = urpc(0, {0, ring, 0, 0})[0];
    constexpr std::uint32_t kBig = 16 + 200 * 16 + 16;
    createTransfer(0, kEeBuffer, kBig);
    fill(kEeBuffer, 0, kBig);
    writeWord(rdram, kEeBuffer, 1000);
    for (std::uint32_t i = 0; i < 200; ++i) {
        sjxRecord(kEeBuffer, i, 0, 0, sjx, kData + i, 1);
    }
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, kBig);
    EXPECT_EQ(dataBytes(ring), 128u);

    // A 64-byte transfer holds records at 16, 32 and 48 only; the records
    // that follow it in memory are not its own.
    urpc(37, {ring});
    createTransfer(0, kEeBuffer2, 64);
    fill(kEeBuffer2, 0, 256);
    writeWord(rdram, kEeBuffer2, 1000);
    for (std::uint32_t i = 3; i < 12; ++i) {
        sjxRecord(kEeBuffer2, i, 0, 0, sjx, kData, 4);
    }
    const auto after = bytes(kEeBuffer2 + 64, 192);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer2, kIopBuffer, 64);
    EXPECT_EQ(readWord(rdram, kEeBuffer2 + 60), 1u);
    EXPECT_EQ(dataBytes(ring), 0u);
    EXPECT_EQ(bytes(kEeBuffer2 + 64, 192), after);
}

TEST_F(DtxTest, RingTakeGiveBackAndAdd) {
    const std::uint32_t ring = urpc(33, {kRing, 16})[0];
    // Take 6 of the free side, then ask for 12 of the 10 left.
    EXPECT_EQ(urpc(38, {ring, 0, 6})[1], 6u);
    const auto take = urpc(38, {ring, 0, 12});
    EXPECT_EQ(take[0], kRing + 6);
    EXPECT_EQ(take[1], 10u);
    EXPECT_EQ(freeBytes(ring), 0u);
    // Give 20 back: the position moves back by 20 mod 16 = 4, free caps at 16.
    EXPECT_EQ(urpc(39, {ring, 0, 0, 20})[0], 1u);
    EXPECT_EQ(freeBytes(ring), 16u);
    EXPECT_EQ(urpc(38, {ring, 0, 1})[0], kRing + 12);
    // Adding sums in 64 bits: a size near 2^32 caps at the capacity.
    EXPECT_EQ(urpc(40, {ring, 1, 0, 3})[0], 1u);
    EXPECT_EQ(urpc(40, {ring, 1, 0, 0xFFFF'FFFE})[0], 1u);
    EXPECT_EQ(dataBytes(ring), 16u);
    // Lanes above 1 change nothing and take nothing.
    EXPECT_EQ(urpc(38, {ring, 2, 4}), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
    urpc(40, {ring, 2, 0, 5});
    EXPECT_EQ(dataBytes(ring), 16u);
    // Reset: positions 0, all free.
    urpc(37, {ring});
    EXPECT_EQ(freeBytes(ring), 16u);
    EXPECT_EQ(dataBytes(ring), 0u);
    EXPECT_EQ(urpc(38, {ring, 1, 4}), (std::array<std::uint32_t, 4>{kRing, 0, 0, 0}));

    // Threshold query: 1 when the count reaches it, then the count; the second
    // word is written even into a one-word receive buffer.
    EXPECT_EQ(urpc(42, {ring, 0, 16}), (std::array<std::uint32_t, 4>{1, 16, 0, 0}));
    EXPECT_EQ(urpc(42, {ring, 0, 17}, 4), (std::array<std::uint32_t, 4>{0, 16, 0xEEEE'EEEE, 0xEEEE'EEEE}));

    // Ring description; four zeros for an unknown ring; removal.
    EXPECT_EQ(urpc(36, {ring}), (std::array<std::uint32_t, 4>{0x5352'4D54, ring, kRing, 16}));
    EXPECT_EQ(urpc(35, {ring})[0], 1u);
    EXPECT_EQ(urpc(36, {ring}), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(urpc(41, {ring, 0})[0], 0u);
    EXPECT_EQ(urpc(38, {ring, 0, 4}), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
}

TEST_F(DtxTest, RingCapacityDefaultsAndCommandReplies) {
    struct Case {
        std::uint32_t command;
        std::array<std::uint32_t, 3> words;
        std::uint32_t capacity;
        std::uint32_t buffer;
    };
    const Case cases[] = {
        {32, {kRing, 0, 512}, 512, kRing},         // capacity from w2 when w1 is 0
        {32, {kRing, 64, 512}, 64, kRing},
        {33, {kRing, 0, 0}, 16384, kRing},         // 0 gives the default
        {33, {kRing, 0x0100'0001, 0}, 16384, kRing},  // above 16 MiB too
        {33, {kRing, 0x0100'0000, 0}, 0x0100'0000, kRing},
        {34, {9, kRing + 32, 100}, 100, kRing + 32},
    };
    for (const Case& c : cases) {
        const std::uint32_t ring = urpc(c.command, {c.words[0], c.words[1], c.words[2]})[0];
        const auto described = urpc(36, {ring});
        EXPECT_EQ(described[2], c.buffer) << c.command;
        EXPECT_EQ(described[3], c.capacity) << c.command;
        EXPECT_EQ(freeBytes(ring), c.capacity) << c.command;
    }
    // Commands without an effect answer w0, or 1 for 0.
    EXPECT_EQ(urpc(5, {0x1234})[0], 0x1234u);
    EXPECT_EQ(urpc(200, {0})[0], 1u);
    EXPECT_EQ(urpc(43, {0x99})[0], 1u);
    EXPECT_EQ(urpc(1, {0x99}), (std::array<std::uint32_t, 4>{1, 0, 0, 0}));  // the rest zeroed
}

// With a handle range of exactly one handle every object gets the base, and
// a later object replaces the earlier one in its table.
TEST_F(DtxTest, OneHandleRangeReusesTheBase) {
    PS2DtxCompatLayout layout = titleLayout();
    layout.urpcObjectLimit = kObjectBase + 32;
    ks::setDtxCompatLayout(layout);
    const std::uint32_t first = urpc(33, {kRing, 16})[0];
    const std::uint32_t second = urpc(33, {kRing + 64, 32})[0];
    EXPECT_EQ(first, kObjectBase);
    EXPECT_EQ(second, kObjectBase);
    EXPECT_EQ(urpc(36, {kObjectBase})[3], 32u);

    // Handles step by the stride and skip those in use.
    ks::setDtxCompatLayout(titleLayout());
    EXPECT_EQ(urpc(33, {kRing, 16})[0], kObjectBase);
    EXPECT_EQ(urpc(0, {0, kObjectBase, 0, 0})[0], kObjectBase + 32);
    EXPECT_EQ(urpc(8, {0, 0, 0, 0})[0], kObjectBase + 64);

    // Without a handle range the handle is 0, shown to the guest as 1.
    layout = titleLayout();
    layout.urpcObjectBase = 0;
    ks::setDtxCompatLayout(layout);
    EXPECT_EQ(urpc(33, {kRing, 16})[0], 1u);
    EXPECT_EQ(urpc(36, {0})[1], 0u);  // stored under 0
}

TEST_F(DtxTest, CreateTwiceKeepsTheRemoteAndDestroyForgetsIt) {
    const std::uint32_t remote = createTransfer(0, kEeBuffer, 64);
    EXPECT_EQ(createTransfer(0, kEeBuffer, 128), remote);
    writeWord(rdram, kEeBuffer + 60, 0);
    writeWord(rdram, kEeBuffer + 124, 0);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 64);  // the old size no longer matches
    EXPECT_EQ(readWord(rdram, kEeBuffer + 60), 0u);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 128);
    EXPECT_EQ(readWord(rdram, kEeBuffer + 124), 1u);

    writeWord(rdram, kSend, remote);
    fill(kRecv, 0xEE, 16);
    EXPECT_EQ(callRpc(kClient, 3, 0, kSend, 4, kRecv, 8), 0);
    EXPECT_EQ(bytes(kRecv, 8), std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(rdram[kRecv + 8], 0xEE);
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 128);
    EXPECT_EQ(readWord(rdram, kEeBuffer + 124), 1u);
    EXPECT_NE(createTransfer(0, kEeBuffer, 128), remote);  // a new placeholder

    // Function 2 without a receive buffer is not the service's: echoed.
    fill(kRecv, 0xEE, 16);
    EXPECT_EQ(callRpc(kClient, 2, 0, kSend, 16, kRecv, 2), 0);
    EXPECT_EQ(bytes(kRecv, 2), bytes(kSend, 2));
}

// With no layout installed every DTX path leaves guest memory as it was,
// byte for byte, except what a plain unanswered call writes.
TEST_F(DtxTest, NoLayoutLeavesGuestMemoryUnchanged) {
    const std::uint32_t ring = urpc(33, {kRing, 16})[0];
    const std::uint32_t sjx = urpc(0, {0, ring, 0, 0})[0];
    createTransfer(0, kEeBuffer, 64);
    fill(kEeBuffer, 0, 64);
    writeWord(rdram, kEeBuffer, 1);
    sjxRecord(kEeBuffer, 0, 0, 0, sjx, kData, 8);
    ks::clearDtxCompatLayout();

    const std::vector<std::uint8_t> before(rdram, rdram + PS2_RAM_SIZE);
    for (std::uint32_t size : {16u, 63u, 64u, 128u}) {
        ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, size);
    }
    ks::prepareSoundDriverStatusTransfer(rdram, 0x120000, 66);
    ks::finalizeSoundDriverStatusTransfer(rdram, 0x120000, kRecv, 66);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rdram)) << "the SIF DMA hook wrote guest memory";

    // The same again with a layout set up afresh: the tables were emptied,
    // so the old buffer is nobody's transfer any more.
    ks::setDtxCompatLayout(titleLayout());
    ks::noteDtxSifDmaTransfer(rdram, kEeBuffer, kIopBuffer, 64);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rdram));
    ks::clearDtxCompatLayout();

    // A URPC or create call on the former DTX server is a plain unanswered
    // call: the send data is echoed and nothing else but the client and
    // server records changes.
    for (std::uint32_t function : {2u, 1024u + 33u, 1024u + 38u}) {
        writeWord(rdram, kSend, kRing);
        writeWord(rdram, kSend + 4, 16);
        std::vector<std::uint8_t> snapshot(rdram, rdram + PS2_RAM_SIZE);
        EXPECT_EQ(callRpc(kClient, function, 0, kSend, 16, kRecv, 16), 0);
        EXPECT_EQ(bytes(kRecv, 16), bytes(kSend, 16)) << function;
        const std::uint32_t server = readWord(rdram, kClient + 36);
        for (std::uint32_t at = 0; at < PS2_RAM_SIZE; ++at) {
            const bool allowed = (at >= kClient && at < kClient + 40) || (at >= server && at < server + 68) ||
                                 (at >= kRecv && at < kRecv + 16);
            if (!allowed && rdram[at] != snapshot[at]) {
                ADD_FAILURE() << "function " << function << " changed guest byte " << std::hex << at;
                break;
            }
        }
    }
}

// The guest's own URPC code runs first when its tables know the command:
// the dispatcher gets the send data and the host emulation stays out.
TEST_F(DtxTest, GuestDispatcherAnswersKnownCommands) {
    static std::uint32_t seen = 0;
    runtime.registerFunction(0x002F'ABC0, [](std::uint8_t* ram, R5900Context* c, PS2Runtime*) {
        seen = getRegU32(c, 4);
        kernel_test::writeWord(ram, getRegU32(c, 5), 0xCAFE'F00D);
        ks::setRegU32(c, 2, 0);
        kernel_test::guestReturn(c);
    });
    writeWord(rdram, 0x0034'FED0 + 33 * 4, 0x0040'0000);  // command 33 is known
    const auto reply = urpc(33, {kRing, 16});
    EXPECT_EQ(seen, 1024u + 33u);
    EXPECT_EQ(reply[0], 0xCAFE'F00Du);  // the dispatcher's answer, read from the send data
    EXPECT_EQ(urpc(36, {kObjectBase})[0], 0u);  // no ring was made on the host
    writeWord(rdram, 0x0034'FED0 + 33 * 4, 0);
}

}  // namespace
