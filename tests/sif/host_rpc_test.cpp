// The host RPC servers over packets built as the guest's RPC client builds
// them: binds and their blocks, the file server's open/read/seek/close road
// into guest RAM (checked with cmp against the host file), the IOP heap
// server, module loading against module files written by the test script,
// and requests whose guest addresses or sizes are bad.
#include "sif_test_support.h"
#include "pad.h"

namespace {

using namespace sif_test;

constexpr std::uint32_t kOpOpen = 0, kOpClose = 1, kOpRead = 2, kOpSeek = 4;

std::vector<std::uint8_t> patternBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(n);
    std::uint32_t x = seed;
    for (std::uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

class HostRpcTest : public SifTest {
public:
    void SetUp() override {
        SifTest::SetUp();
        ASSERT_NE(sifInit(), 0u);
    }

    // One file server call answered with an end packet; the reply word.
    std::int32_t fileCall(std::uint32_t block, std::uint32_t op, const std::vector<std::uint8_t>& send) {
        EXPECT_NE(rpc(block, CallArgs{op, 0, 0, 4}, send), 0u);
        EXPECT_TRUE(endPacketPosted());
        return static_cast<std::int32_t>(receiveWord());
    }

    std::int32_t loadModule(std::uint32_t block, const std::string& path) {
        std::vector<std::uint8_t> send(512, 0);
        std::memcpy(send.data() + 8, path.data(), path.size());
        guest.word(kReceive + 4, 0xDEAD);
        EXPECT_NE(rpc(block, CallArgs{0, 0, 0, 8}, send), 0u);
        EXPECT_TRUE(endPacketPosted());
        EXPECT_EQ(receiveWord(1), 0u);
        return static_cast<std::int32_t>(receiveWord());
    }

    bool cmpEqual(const fs::path& host, std::uint32_t address, std::size_t count) {
        const fs::path dumped = top / "guest-buffer.bin";
        writeBytes(dumped, std::vector<std::uint8_t>(rdram + address, rdram + address + count));
        const std::string command = "cmp -s '" + host.string() + "' '" + dumped.string() + "'";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(HostRpcTest, BindPostsAnEndPacketWithTheServerBlock) {
    const std::uint32_t block = bind(kFileServer);
    ASSERT_NE(block, 0u);
    const std::vector<std::uint32_t> expected = {0x40, 0,       kCmdEnd,        0, 0x11, kRequest, 0x22, kClient,
                                                 kCmdBind, block, block + 0x100, 0, 0,    0,        0,    0};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(guest.word(kReply + 4 * static_cast<std::uint32_t>(i)), expected[i]) << "word " << i;
    }
    EXPECT_GE(block, 0x1A0'0000u);
    EXPECT_LE(block + 2304, 0x1F0'0000u);
    EXPECT_EQ(bind(kFileServer), block);  // the same block every time
    const std::uint32_t heapBlock = bind(kIopHeapServer);
    EXPECT_GE(heapBlock, block + 2304);
    // A server that is not the host's, and pads before PADMAN is loaded: the
    // batch is plain data.
    EXPECT_EQ(bind(0x8000'7777), 0u);
    EXPECT_EQ(guest.word(kIopCommandArea + 32), 0x8000'7777u);
    EXPECT_EQ(bind(kPadServer), 0u);
    EXPECT_EQ(guest.word(kIopCommandArea + 32), kPadServer);
}

// The road of one file read, from the extracted disc folder.
TEST_F(HostRpcTest, FileServerReadsADiscFileIntoGuestRam) {
    const std::vector<std::uint8_t> bytes = patternBytes(300'000, 7);
    writeBytes(disc / "DATA" / "FILE.BIN", bytes);
    const std::uint32_t block = bind(kFileServer);
    ASSERT_NE(block, 0u);

    const std::int32_t fd = fileCall(block, kOpOpen, fileOpenRequest(1, "cdrom0:\\DATA\\FILE.BIN;1"));
    ASSERT_GE(fd, 3);
    guest.words(kBlock8, {0xFFFF'FFFF, 0xFFFF'FFFF});
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, kData, 400'000, kBlock8)), 300'000);
    EXPECT_EQ(guest.word(kBlock8), 0u);  // the read's block is cleared
    EXPECT_EQ(guest.word(kBlock8 + 4), 0u);
    EXPECT_TRUE(cmpEqual(disc / "DATA" / "FILE.BIN", kData, bytes.size()));

    // Seek back and read a middle part.
    EXPECT_EQ(fileCall(block, kOpSeek, fileSeekRequest(fd, 1000, 0)), 1000);
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, kData + 0x10'0000, 64, kBlock8)), 64);
    EXPECT_EQ(std::memcmp(rdram + kData + 0x10'0000, bytes.data() + 1000, 64), 0);
    EXPECT_EQ(fileCall(block, kOpClose, fileCloseRequest(fd)), 0);
    EXPECT_EQ(fileCall(block, kOpClose, fileCloseRequest(fd)), -1);  // already closed
}

TEST_F(HostRpcTest, FileServerRequestsThatAreNotServed) {
    writeBytes(disc / "A.BIN", {1, 2, 3, 4});
    const std::uint32_t block = bind(kFileServer);
    struct Case {
        const char* why;
        std::uint32_t op;
        std::vector<std::uint8_t> send;
        std::int32_t reply;
    };
    std::vector<std::uint8_t> unterminated = fileOpenRequest(1, "cdrom0:\\A.BIN");
    std::fill(unterminated.begin() + 4, unterminated.end(), 'A');
    const Case cases[] = {
        {"open for writing", kOpOpen, fileOpenRequest(2, "cdrom0:\\A.BIN"), -1},
        {"open with create", kOpOpen, fileOpenRequest(0x201, "cdrom0:\\A.BIN"), -1},
        {"path without its zero byte", kOpOpen, unterminated, -1},
        {"missing file", kOpOpen, fileOpenRequest(1, "cdrom0:\\NONE.BIN"), -1},
        {"path leaving the disc root", kOpOpen, fileOpenRequest(1, "cdrom0:\\..\\escape.bin"), -1},
        {"version", 255, wordsAsBytes({0}), 0x3033'3432},
        {"unknown operation", 9, wordsAsBytes({0, 0, 0, 0}), -1},
    };
    writeBytes(top / "escape.bin", {9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fileCall(block, c.op, c.send), c.reply);
        testing::internal::GetCapturedStderr();
    }
    // Opening with flags 1 | 8 is served.
    const std::int32_t fd = fileCall(block, kOpOpen, fileOpenRequest(9, "cdrom0:\\A.BIN"));
    ASSERT_GE(fd, 3);
    // A read whose 8-byte block is 0, or whose buffer leaves RAM, is not
    // served and leaves the buffer untouched.
    std::memset(rdram + kData, 0xCC, 8);
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, kData, 4, 0)), -1);
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, 0x1FF'FFFE, 4, kBlock8)), -1);
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, 0, 4, kBlock8)), -1);
    EXPECT_EQ(rdram[kData], 0xCC);
    EXPECT_EQ(fileCall(block, kOpRead, fileReadRequest(fd, kData, 4, kBlock8)), 4);
    fileCall(block, kOpClose, fileCloseRequest(fd));
}

// The send data must come with the call, aimed at the server's receive
// buffer and at least as large as the call says.
TEST_F(HostRpcTest, SendDataIsFoundOnlyInTheCallsOwnBatch) {
    writeBytes(disc / "A.BIN", {1, 2, 3, 4});
    const std::uint32_t block = bind(kFileServer);
    const std::vector<std::uint8_t> open = fileOpenRequest(1, "cdrom0:\\A.BIN");
    guest.bytes(kSend, open.data(), open.size());
    struct Case {
        const char* why;
        DmaRecord sendTransfer;
    };
    const Case cases[] = {
        {"shorter than the send size", {kSend, block + 0x100, 1024, 0}},
        {"aimed elsewhere", {kSend, block + 0x200, 1040, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::memset(rdram + kReply, 0, 64);
        guest.words(kPacket, callPacket(ids(), CallArgs{kOpOpen, 1028, kReceive, 4, 1, block}));
        testing::internal::CaptureStderr();
        EXPECT_NE(setDma({c.sendTransfer, {kPacket, kIopCommandArea, 64, kAttrCommand}}), 0u);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(endPacketPosted());
        EXPECT_EQ(static_cast<std::int32_t>(receiveWord()), -1);  // served without send data
    }
    // The host reads the send data where the guest keeps it: the server's
    // receive buffer is not written.
    std::memset(rdram + block + 0x100, 0, 1028);
    const std::int32_t fd = fileCall(block, kOpOpen, open);
    EXPECT_GE(fd, 3);
    EXPECT_EQ(rdram[block + 0x100 + 4], 0);
    fileCall(block, kOpClose, fileCloseRequest(fd));
}

// Recognised requests that cannot be answered: the call fails, no end packet
// is posted and a line says why; nothing is written outside RAM.
TEST_F(HostRpcTest, BadRequestsFailWithALine) {
    const std::uint32_t block = bind(kFileServer);
    ASSERT_NE(block, 0u);
    struct Case {
        const char* why;
        CallArgs args;
        std::uint32_t client;
    };
    const Case cases[] = {
        {"receive size below 4", CallArgs{255, 0, kReceive, 2, 1, 0}, kClient},
        {"receive buffer out of RAM", CallArgs{255, 0, 0x1FF'FFFE, 4, 1, 0}, kClient},
        {"receive buffer 0", CallArgs{255, 0, 0, 4, 1, 0}, kClient},
        {"client record out of RAM", CallArgs{255, 0, kReceive, 4, 1, 0}, 0x1FF'FFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::memset(rdram + kReply, 0, 64);
        RpcIds i = ids();
        i.client = c.client;
        CallArgs a = c.args;
        a.block = block;
        a.sendSize = 4;
        guest.words(kSend, {0});
        guest.words(kPacket, callPacket(i, a));
        testing::internal::CaptureStderr();
        EXPECT_EQ(setDma({{kSend, block + 0x100, 16, 0}, {kPacket, kIopCommandArea, 64, kAttrCommand}}), 0u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(endPacketPosted());
        EXPECT_NE(err.find("[sif:rpc] rejected [sif:fileio]"), std::string::npos) << err;
    }
}

TEST_F(HostRpcTest, CallsBeforeSifInitPostNothing) {
    const std::uint32_t block = bind(kFileServer);
    call(&ps2_stubs::sceSifStopDma);
    ps2_stubs::resetSifState();  // a new run: no reply address, no blocks
    writeBytes(disc / "A.BIN", {1, 2, 3, 4});
    std::memset(rdram + kReply, 0, 64);
    testing::internal::CaptureStderr();
    // The call names a block the host does not know any more: plain data.
    EXPECT_NE(rpc(block, CallArgs{kOpOpen, 0, 0, 4}, fileOpenRequest(1, "cdrom0:\\A.BIN")), 0u);
    // A bind is recognised but has nowhere to post its answer.
    EXPECT_EQ(bind(kFileServer), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(endPacketPosted());
    EXPECT_NE(err.find("reason=no-reply-address"), std::string::npos);
}

TEST_F(HostRpcTest, IopHeapServerAllocatesAndFrees) {
    const std::uint32_t block = bind(kIopHeapServer);
    ASSERT_NE(block, 0u);
    auto heap = [&](std::uint32_t op, std::uint32_t argument) {
        EXPECT_NE(rpc(block, CallArgs{op, 0, 0, 4}, wordsAsBytes({argument})), 0u);
        return receiveWord();
    };
    const std::uint32_t a = heap(1, 1000);
    EXPECT_GT(a, block);
    EXPECT_EQ(a % 64, 0u);
    EXPECT_EQ(heap(1, 0x50'0001), 0u);  // more than the window
    EXPECT_EQ(heap(2, a), 0u);
    EXPECT_EQ(heap(2, a), 0xFFFF'FFFFu);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rpc(block, CallArgs{7, 0, 0, 4}, wordsAsBytes({0})), 0u);  // unknown operation
    EXPECT_EQ(rpc(block, CallArgs{1, 0, 0, 4}, wordsAsBytes({1, 2})), 0u);  // 8 bytes of send data
    testing::internal::GetCapturedStderr();
}

// Module loading with module files written by the test script.
TEST_F(HostRpcTest, ModulesLoadInOrderOnceAndOnlyFromGoodFiles) {
    auto irx = [&](const char* file, const char* version, const char* name, const char* extra = "") {
        ASSERT_EQ(makeIopFile("irx '" + (disc / file).string() + "' " + version + " " + name + " " + extra), 0);
    };
    irx("SIO2MAN.IRX", "0502", "sio2man");
    irx("PADMAN.IRX", "0304", "padman");
    irx("MCMAN.IRX", "2002", "mcman");
    irx("MCSERV.IRX", "0f02", "mcserv", "--short 150");  // cut inside its name
    irx("LIBSD.IRX", "0401", "Sound_Device_Library", "--type ff81");  // not an IRX
    irx("LIBOZMS2.IRX", "0002", "Tvex_IOP_Driver");
    const std::uint32_t block = bind(kLoadFileServer);
    ASSERT_NE(block, 0u);
    testing::internal::CaptureStderr();
    struct Step {
        const char* path;
        std::int32_t result;
        const char* why;
    };
    const Step steps[] = {
        {"cdrom0:\\PADMAN.IRX;1", -1, "needs SIO2MAN first"},
        {"cdrom0:\\SIO2MAN.IRX;1", 0x100, "loads"},
        {"cdrom0:\\SIO2MAN.IRX;1", 0x100, "again: same id, initialiser not run again"},
        {"cdrom0:\\MCMAN.IRX;1", 0x102, "after SIO2MAN"},
        {"cdrom0:\\MCSERV.IRX;1", -1, "truncated file"},
        {"cdrom0:\\LIBSD.IRX;1", -1, "wrong ELF type"},
        {"cdrom0:\\LIBOZMS2.IRX;1", -1, "needs LIBSD"},
        {"cdrom0:\\OTHER.IRX;1", -1, "not in the table"},
        {"cdrom0:\\sio2man.irx;1", -1, "the path is matched exactly"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        EXPECT_EQ(loadModule(block, s.path), s.result);
    }
    // MCMAN's initialiser (the memory-card start) made the card folders; a
    // second load does not run it again.
    EXPECT_TRUE(fs::is_directory(top / "mc0"));
    fs::remove_all(top / "mc0");
    EXPECT_EQ(loadModule(block, "cdrom0:\\MCMAN.IRX;1"), 0x102);
    EXPECT_FALSE(fs::exists(top / "mc0"));
    // The version request.
    EXPECT_NE(rpc(block, CallArgs{255, 0, 0, 4}, {}), 0u);
    EXPECT_EQ(receiveWord(), 0x3033'3432u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sif:loadfile] procedure=0 path=cdrom0:\\SIO2MAN.IRX;1 result=256"), std::string::npos);
    EXPECT_NE(err.find("[sif:loadfile] version=2430"), std::string::npos);
    // SIO2MAN's initialiser started the SIO2: the pad answers its poll.
    const std::uint8_t poll[9] = {0x01, 0x42};
    std::uint8_t answer[9] = {};
    EXPECT_TRUE(ps2_stubs::sio2PollPad(&runtime, 0, poll, answer));

    // A fixed LIBSD lets the sound library load: the sound-device start runs.
    irx("LIBSD.IRX", "0401", "Sound_Device_Library");
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadModule(block, "cdrom0:\\LIBSD.IRX;1"), 0x104);
    EXPECT_EQ(loadModule(block, "cdrom0:\\LIBOZMS2.IRX;1"), 0x105);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ps2_stubs::sdRemoteState().initialized);
    // A module request whose receive size is not 8 is refused.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rpc(block, CallArgs{0, 0, 0, 4}, std::vector<std::uint8_t>(512, 0)), 0u);
    testing::internal::GetCapturedStderr();
}

}  // namespace
