// The SIF DMA system call and the SIF registers: the boot handshake, the IOP
// reset with a replacement image written by the test script, the SIF init
// packets, plain batches as copies inside guest memory, and the IOP heap.
#include "sif_test_support.h"

namespace {

using namespace sif_test;
using ps2_stubs::allocateSifHeapBlock;
using ps2_stubs::freeSifHeapBlock;

const std::string kResetRequest = "rom0:UDNL cdrom0:\\IOPRP243.IMG;1";

// Counts runs of the guest's SIF0 completion handler.
int g_sif0Runs = 0;
void sif0Handler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++g_sif0Runs;
    ctx->pc = getRegU32(ctx, 31);
}
constexpr std::uint32_t kHandlerAddress = 0x18'0000;

class SifDmaTest : public SifTest {
public:
    void SetUp() override {
        SifTest::SetUp();
        runtime.registerFunction(kHandlerAddress, &sif0Handler);
        handlerId = static_cast<std::int32_t>(call(&ps2_syscalls::AddDmacHandler, 5, kHandlerAddress, 0, 0));
        ASSERT_GT(handlerId, 0);
        g_sif0Runs = 0;
    }
    void TearDown() override {
        call(&ps2_syscalls::RemoveDmacHandler, 5, static_cast<std::uint32_t>(handlerId));
        SifTest::TearDown();
    }

    std::uint32_t getReg(std::uint32_t id) { return call(&ps2_stubs::sceSifGetReg, id); }
    std::uint32_t setReg(std::uint32_t id, std::uint32_t value) { return call(&ps2_stubs::sceSifSetReg, id, value); }

    std::uint32_t sendReset(const std::string& argument, std::uint32_t flag) {
        const auto packet = iopResetPacket(argument, flag);
        guest.bytes(kPacket, packet.data(), packet.size());
        return setDma({{kPacket, kIopCommandArea, 104, kAttrCommand}});
    }

    std::int32_t handlerId = 0;
};

TEST_F(SifDmaTest, BootStatusRegisterIsSeededAndWriteOneToClear) {
    EXPECT_EQ(getReg(4), 0x2'0000u);
    EXPECT_EQ(getReg(0x8000'0000), 0u);
    EXPECT_EQ(setReg(4, 0x2'0000), 0x2'0000u);  // the previous value
    EXPECT_EQ(getReg(4), 0u);
    EXPECT_EQ(setReg(0x8000'0002, 0x1234), 0u);  // other registers take the value
    EXPECT_EQ(getReg(0x8000'0002), 0x1234u);
    EXPECT_EQ(getReg(77), 0u);  // never written
}

// The image's directory decides: the four modules the host needs must be
// there with data; the request must be the one the game makes.
TEST_F(SifDmaTest, IopResetNeedsTheReplacementImageWithItsModules) {
    struct Case {
        const char* why;
        const char* scriptOptions;  // nullptr: no image at all
        std::string argument;
        std::uint32_t flag;
        bool accepted;
    };
    const Case cases[] = {
        {"complete image", "", kResetRequest, 0, true},
        {"no image", nullptr, kResetRequest, 0, false},
        {"EESYNC missing", "--omit EESYNC", kResetRequest, 0, false},
        {"SIFCMD of size 0", "--empty SIFCMD", kResetRequest, 0, false},
        {"cut short: sizes pass the end", "--short 900", kResetRequest, 0, false},
        {"shorter than its directory", "--short 200", kResetRequest, 0, false},
        {"UDNL alone", "", "rom0:UDNL", 0, false},
        {"flag 1", "", kResetRequest, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ps2_stubs::resetSifState();
        fs::remove(disc / "IOPRP243.IMG");
        if (c.scriptOptions != nullptr) {
            ASSERT_EQ(makeIopFile("ioprp '" + (disc / "IOPRP243.IMG").string() + "' " + c.scriptOptions), 0);
        }
        ASSERT_NE(sifInit(), 0u);
        const std::uint32_t fileBlock = bind(kFileServer);
        ASSERT_NE(fileBlock, 0u);
        g_sif0Runs = 0;
        testing::internal::CaptureStderr();
        const std::uint32_t id = sendReset(c.argument, c.flag);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(id != 0, c.accepted);
        EXPECT_EQ(g_sif0Runs, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_NE(err.find("[sif:iop-reset] initialized native services for " + kResetRequest + "\n"),
                      std::string::npos)
                << err;
            // The handshake: register 4 reads 0x60000 once the IOP is back;
            // the host forgot the reply address and the server blocks.
            EXPECT_EQ(getReg(4), 0x6'0000u);
            EXPECT_EQ(setReg(4, 0x2'0000), 0x6'0000u);
            EXPECT_EQ(getReg(4), 0x4'0000u);
            EXPECT_EQ(bind(kFileServer), 0u);  // no reply address until the next init
            ASSERT_NE(sifInit(), 0u);
            EXPECT_NE(bind(kFileServer), 0u);
        } else {
            EXPECT_EQ(getReg(4), 0x2'0000u);  // nothing was reset
            EXPECT_EQ(bind(kFileServer), fileBlock);
        }
        if (c.argument != kResetRequest || c.flag != 0) {
            EXPECT_NE(err.find("[sif:iop-reset] unsupported request: " + c.argument + "\n"), std::string::npos);
        }
    }
}

TEST_F(SifDmaTest, InitPacketsSetTheReplyAddressAndAnswerTheSoftwareRegister) {
    // Option 1 before any reply address: declined, so copied like data.
    EXPECT_NE(sendCommand(initSregPacket()), 0u);
    EXPECT_EQ(guest.word(kIopCommandArea + 8), kCmdInit);

    EXPECT_NE(sifInit(kReply), 0u);
    testing::internal::CaptureStderr();
    EXPECT_NE(sendCommand(initSregPacket()), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[sif:init] posted SET_SREG reply at EE 0x105000"),
              std::string::npos);
    const std::vector<std::uint32_t> expected = {0x18, 0, 0x8000'0001, 0, 0, 1, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(guest.word(kReply + 4 * static_cast<std::uint32_t>(i)), expected[i]) << i;
    }

    // Receive buffers the host refuses: the packet is then plain data.
    struct Case {
        std::uint32_t address;
        const char* why;
    };
    const Case refused[] = {
        {0, "none"},
        {0x10'5008, "not a multiple of 16"},
        {0x1FF'FFF0, "16 bytes to the end of RAM"},
        {0x1FF'FFE0, "32 bytes: no room for a 64-byte end packet"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        std::memset(rdram + kIopCommandArea, 0, 32);
        EXPECT_NE(sifInit(c.address), 0u);
        EXPECT_EQ(guest.word(kIopCommandArea + 16), c.address);  // copied
    }
    // The stored address survived the refused ones; sceSifStopDma forgets it.
    EXPECT_NE(bind(kFileServer), 0u);
    call(&ps2_stubs::sceSifStopDma);
    EXPECT_EQ(bind(kFileServer), 0u);
}

TEST_F(SifDmaTest, PlainBatchesAreCopiesInsideGuestMemory) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        rdram[kData + i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    // Size-0 and negative records are dropped; the handler still runs.
    std::memset(rdram + 0x30'0000, 0xEE, 16);
    EXPECT_NE(setDma({{kData, 0x30'0000, 0, 0}, {kData, 0x30'0000, -5, 0}}), 0u);
    EXPECT_EQ(rdram[0x30'0000], 0xEE);
    EXPECT_EQ(g_sif0Runs, 1);

    // Overlapping copies in both directions behave like memmove.
    for (const auto& [from, to] : {std::pair{kData, kData + 3}, std::pair{kData + 40, kData + 17}}) {
        std::vector<std::uint8_t> expected(rdram, rdram + kData + 512);
        std::memmove(expected.data() + to, expected.data() + from, 100);
        EXPECT_NE(setDma({{from, to, 100, 0}}), 0u);
        EXPECT_TRUE(std::equal(expected.begin() + kData, expected.end(), rdram + kData));
    }
    EXPECT_EQ(g_sif0Runs, 3);

    // Mirror and uncached addresses name the same RAM; scratchpad works too.
    EXPECT_NE(setDma({{0x2000'0000u + kData, 0x8000'0000u + 0x31'0000, 16, 0}, {0x31'0000, 0x7000'0100, 16, 0}}),
              0u);
    EXPECT_EQ(std::memcmp(rdram + 0x31'0000, rdram + kData, 16), 0);
    EXPECT_EQ(g_sif0Runs, 4);
}

// A bad record fails the whole call before anything of the batch is copied,
// and no completion handler runs.
TEST_F(SifDmaTest, ABadRecordFailsTheWholeCall) {
    struct Case {
        DmaRecord bad;
        const char* why;
    };
    const Case cases[] = {
        {{kData, 0x30'0000, 0x200'0001, 0}, "larger than RAM"},
        {{0x1FF'FFF0, 0x30'0000, 32, 0}, "source runs past RAM"},
        {{kData, 0x1FF'FFF0, 32, 0}, "destination runs past RAM"},
        {{kData, 0x4000'0000, 16, 0}, "destination is no memory"},
        {{0x7000'3FF8, 0x30'0000, 16, 0}, "source runs past the scratchpad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::memset(rdram + 0x30'0000, 0xAB, 64);
        std::memset(rdram + kData, 0x5A, 64);
        testing::internal::CaptureStderr();
        EXPECT_EQ(setDma({{kData, 0x30'0000, 16, 0}, c.bad}), 0u);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rdram[0x30'0000], 0xAB);  // the good first record was not copied either
        EXPECT_EQ(g_sif0Runs, 0);
    }
    // Arguments out of range: 0 without a line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(&ps2_stubs::sceSifSetDma, 0, 1), 0u);
    EXPECT_EQ(call(&ps2_stubs::sceSifSetDma, kTable, 0), 0u);
    EXPECT_EQ(call(&ps2_stubs::sceSifSetDma, kTable, 33), 0u);
    EXPECT_EQ(call(&ps2_stubs::sceSifSetDma, 0x1FF'FFF8, 1), 0u);  // the record itself is out of RAM
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("count=0x0"), std::string::npos);
    EXPECT_EQ(g_sif0Runs, 0);
}

TEST_F(SifDmaTest, TransferIdsCountUpAndAreNeverZero) {
    const std::uint32_t first = setDma({{kData, 0x30'0000, 4, 0}});
    const std::uint32_t second = setDma({{kData, 0x30'0000, 4, 0}});
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(call(&ps2_stubs::sceSifDmaStat, second), 0xFFFF'FFFFu);
}

TEST(IopHeap, FirstFitInSixtyFourByteBlocksInsideTheWindow) {
    ps2_stubs::resetSifState();
    EXPECT_EQ(ps2_stubs::alignIopHeapSize(1), 64u);
    EXPECT_EQ(ps2_stubs::alignIopHeapSize(64), 64u);
    EXPECT_EQ(ps2_stubs::alignIopHeapSize(0xFFFF'FFF0), 0u);  // wraps: no block

    EXPECT_EQ(allocateSifHeapBlock(0), 0u);
    EXPECT_EQ(allocateSifHeapBlock(1), 0x1A0'0000u);
    EXPECT_EQ(allocateSifHeapBlock(100), 0x1A0'0040u);  // after the 64 bytes of the first
    EXPECT_EQ(allocateSifHeapBlock(64), 0x1A0'00C0u);
    EXPECT_TRUE(freeSifHeapBlock(0x1A0'0040));
    EXPECT_FALSE(freeSifHeapBlock(0x1A0'0040));  // already free
    EXPECT_FALSE(freeSifHeapBlock(0x1A0'00C4));  // inside a block
    EXPECT_EQ(allocateSifHeapBlock(128), 0x1A0'0040u);  // the gap fits exactly
    EXPECT_EQ(allocateSifHeapBlock(1), 0x1A0'0100u);
    // What is left up to 0x1F00000, and not a byte more.
    const std::uint32_t rest = 0x1F0'0000u - 0x1A0'0140u;
    EXPECT_EQ(allocateSifHeapBlock(rest + 1), 0u);
    EXPECT_EQ(allocateSifHeapBlock(rest), 0x1A0'0140u);
    EXPECT_EQ(allocateSifHeapBlock(1), 0u);

    // The 5 MiB edge on an empty heap.
    ps2_stubs::resetSifState();
    EXPECT_EQ(allocateSifHeapBlock(0x50'0001), 0u);
    EXPECT_EQ(allocateSifHeapBlock(0xFFFF'FF00), 0u);
    EXPECT_EQ(allocateSifHeapBlock(0x50'0000), 0x1A0'0000u);
    EXPECT_EQ(allocateSifHeapBlock(1), 0u);
    ps2_stubs::resetSifState();
}

TEST_F(SifDmaTest, SendCmdCopiesItsExtraDataOnlyWhenItFits) {
    std::memset(rdram + kData, 0x77, 64);
    // Fifth and sixth arguments on the stack: destination, size.
    guest.word(0x1F0'0000 + 16, 0x30'0000);
    guest.word(0x1F0'0000 + 20, 48);
    EXPECT_EQ(call(&ps2_stubs::sceSifSendCmd, 0x8000'0010, kPacket, 16, kData), 1u);
    EXPECT_EQ(rdram[0x30'0000 + 47], 0x77);
    EXPECT_EQ(rdram[0x30'0000 + 48], 0x00);
    // A destination whose range leaves RAM: nothing is copied.
    std::memset(rdram + 0x1FF'FFC0, 0, 64);
    guest.word(0x1F0'0000 + 16, 0x1FF'FFE0);
    guest.word(0x1F0'0000 + 20, 64);
    EXPECT_EQ(call(&ps2_stubs::sceSifSendCmd, 0x8000'0010, kPacket, 16, kData), 0u);
    EXPECT_EQ(rdram[0x1FF'FFE0], 0);
}

}  // namespace
