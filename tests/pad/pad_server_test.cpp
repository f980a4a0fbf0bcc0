// The pad and memory-card servers over packets built as the guest's libraries
// build them, after the modules were loaded through the module-loading
// server: the pad frame a freshly opened area holds (byte for byte, from the
// frame layout, not from the code), mode and actuator changes, the slot-1
// area, the alternating halves, the command table, and the card server's
// functions.
#include <array>
#include <string>

#include "host_rpc.h"
#include "memory_card.h"
#include "pad.h"
#include "sif_test_support.h"

namespace {

using namespace sif_test;

// The second pad id can be bound like the first, but each call sent to it fails; CommandTable
// checks both halves of that.
constexpr std::uint32_t kPadServer2 = 0x8000'0101;
constexpr std::uint32_t kMcServer = 0x8000'0400;
// The area holds two 128-byte halves, which the server fills in turn.
constexpr std::uint32_t kArea = 0x12'0000;       // 256-byte pad DMA area, 64-aligned
constexpr std::uint32_t kArea1 = 0x12'0400;      // slot 1's
constexpr std::uint32_t kInfoBlock = 0x12'1000;  // card information result block
constexpr std::uint32_t kDirBuffer = 0x12'2000;  // change-directory result buffer

using Frame = std::array<std::uint8_t, 128>;

// The frame of a connected pad, written out from the layout table.
Frame connectedFrame(std::uint32_t counter, std::uint16_t buttons, std::array<std::uint8_t, 4> sticks,
                     std::uint8_t mode = 1, std::uint8_t modeLock = 0,
                     std::array<std::uint8_t, 6> actuators = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
    // Bytes that get no value here stay zero, so a comparison with this frame also catches stray
    // writes in the gaps. The default arguments describe a pad just after its open: mode 1, no
    // lock, and all six actuator bytes at 0xFF.
    Frame f{};
    // The kind byte follows the mode and stands twice in the frame, at offsets 1 and 101. Mode 0
    // gives 0x41, any other mode 0x73.
    const std::uint8_t kind = mode != 0 ? 0x73 : 0x41;
    f[1] = kind;
    // The button word is stored low byte first, and a pressed button is a clear bit. 0xBFF7
    // becomes 0xF7 at offset 2 and 0xBF at offset 3, with bits 3 and 14 down.
    f[2] = static_cast<std::uint8_t>(buttons);
    f[3] = static_cast<std::uint8_t>(buttons >> 8);
    // The sticks are written in both modes, so a switch to mode 0 must not blank them.
    for (int i = 0; i < 4; ++i) f[4 + i] = sticks[i];
    for (int i = 0; i < 6; ++i) f[40 + i] = actuators[i];
    f[80] = 4;
    f[82] = 7;
    // The counter is little-endian at offsets 88 to 91: frame 2 gives 2, 0, 0, 0.
    for (int i = 0; i < 4; ++i) f[88 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    f[96] = mode != 0 ? 8 : 4;
    f[100] = 2;
    f[101] = kind;
    f[102] = 3;
    f[103] = 1;
    f[104] = 2;
    f[105] = mode;
    f[106] = 2;
    f[109] = mode;
    f[110] = modeLock;
    f[112] = 6;
    return f;
}

// What an open area gets when no pad answers for it: zeros apart from the counter. That is the
// case for slots other than port 0 slot 0, and for port 0 slot 0 once SIO2 is stopped.
Frame counterOnlyFrame(std::uint32_t counter) {
    Frame f{};
    for (int i = 0; i < 4; ++i) f[88 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return f;
}

// The differing offsets, for a readable failure.
std::string frameDiff(const Frame& expected, const std::uint8_t* actual) {
    // An empty result means all 128 bytes match, so callers compare it with "" and a failure
    // prints the offsets and the decimal values. The caller must pass a pointer to at least 128
    // readable bytes.
    std::string out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            out += " [" + std::to_string(i) + "] want " + std::to_string(expected[i]) + " got " +
                   std::to_string(actual[i]);
        }
    }
    return out;
}

// Each test starts with the four modules written to the test disc, loaded over RPC and the pad
// server bound. Requests then go through padCall, frames are read straight from guest RAM through
// half, and input comes from the pad override.
class PadServerTest : public SifTest {
public:
    void SetUp() override {
        SifTest::SetUp();
        ASSERT_NE(sifInit(), 0u);
        // Each file gets a small module with its own version and name, so the loader below has
        // something real to open on the test disc.
        for (const auto& [file, version, name] : {std::tuple{"SIO2MAN.IRX", "0502", "sio2man"},
                                                  std::tuple{"PADMAN.IRX", "0304", "padman"},
                                                  std::tuple{"MCMAN.IRX", "2002", "mcman"},
                                                  std::tuple{"MCSERV.IRX", "0f02", "mcserv"}}) {
            ASSERT_EQ(makeIopFile(std::string("irx '") + (disc / file).string() + "' " + version + " " + name), 0);
        }
        testing::internal::CaptureStderr();
        // Before PADMAN the pad server is not there.
        EXPECT_EQ(bind(kPadServer), 0u);
        const std::uint32_t loader = bind(kLoadFileServer);
        ASSERT_NE(loader, 0u);
        for (const char* path : {"cdrom0:\\SIO2MAN.IRX;1", "cdrom0:\\PADMAN.IRX;1", "cdrom0:\\MCMAN.IRX;1",
                                 "cdrom0:\\MCSERV.IRX;1"}) {
            // The path goes at offset 8, and the zero fill behind it supplies its terminating zero
            // byte.
            std::vector<std::uint8_t> send(512, 0);
            std::memcpy(send.data() + 8, path, std::strlen(path));
            ASSERT_NE(rpc(loader, CallArgs{0, 0, 0, 8}, send), 0u) << path;
            // The first reply word is read as signed, because a failed load is a negative number
            // that would look large and positive when unsigned.
            ASSERT_GT(static_cast<std::int32_t>(receiveWord()), 0) << path;
        }
        // The bind has to wait for the loads: the same bind gave 0 before PADMAN was in.
        padBlock = bind(kPadServer);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(padBlock, 0u);
        // The override is set through free functions and is not part of the fixture, so it is
        // cleared here and again in TearDown. Otherwise one test's buttons would show up in the
        // next test's frames.
        ps2_stubs::clearPadOverrideState();
        ps2_stubs::resetPadAndCardServerLogs();
    }
    void TearDown() override {
        ps2_stubs::clearPadOverrideState();
        SifTest::TearDown();
    }

    // One pad request; the result word, or nothing when the call failed.
    std::optional<std::uint32_t> padCall(std::uint32_t command, std::uint32_t port, std::uint32_t slot,
                                         std::uint32_t w3 = 0, std::uint32_t w4 = 0,
                                         std::array<std::uint8_t, 6> actuators = {}) {
        // A pad request is exactly 32 words, or 128 bytes, and the reply has the same size.
        std::vector<std::uint32_t> words(32, 0);
        words[0] = command;
        words[1] = port;
        words[2] = slot;
        words[3] = w3;
        words[4] = w4;
        // A nonzero filler makes it visible when the server clears this word, which the open test
        // checks in the reply.
        words[5] = 0x5555'5555;
        words[31] = 0xCAFE'F00D;  // passed back unchanged
        std::vector<std::uint8_t> send = wordsAsBytes(words);
        // The six actuator bytes sit at offsets 12 to 17. They overlay word 3 and the low half of
        // word 4, so w3 has no effect with command 8 and only the upper half of w4 survives.
        if (command == 8) {
            std::copy(actuators.begin(), actuators.end(), send.begin() + 12);
        }
        // The old reply is overwritten first, so a call that writes nothing back cannot pass on
        // words left by the call before.
        std::memset(rdram + kReceive, 0xEE, 128);
        // Both signs of an answered call are needed, a nonzero return and a posted end packet.
        // Nothing is returned only for a failed call; a command the server answers with a refusal
        // gives 0 instead.
        if (rpc(padBlock, CallArgs{1, 0, 0, 128}, send) == 0 || !endPacketPosted()) {
            return std::nullopt;
        }
        // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(receiveWord(31), 0xCAFE'F00Du);
        EXPECT_EQ(receiveWord(0), command);
        // The result comes back in word 3, the word that carried w3 on the way in.
        return receiveWord(3);
    }

    // Index 0 is the lower half and 1 the upper. The pointer looks into live guest RAM, so it
    // shows the latest frame each time it is read.
    const std::uint8_t* half(std::uint32_t area, std::uint32_t index) const { return rdram + area + 128 * index; }

    std::uint32_t padBlock = 0;
};

// The override gives the frame known input; the left stick comes first in
// its arguments and last in the frame.
TEST_F(PadServerTest, OpenWritesTheCurrentFrameIntoTheAreaAtOnce) {
    ps2_stubs::setPadOverrideState(0xFFFE, 0x10, 0x20, 0x30, 0x40);
    // The fill is neither zero nor a frame, so the lower half can only compare as zero if the open
    // cleared it.
    std::memset(rdram + kArea, 0xAA, 256);
    testing::internal::CaptureStderr();
    EXPECT_EQ(padCall(1, 0, 0, 0, kArea), 1u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(receiveWord(5), 0u);  // cleared by the open
    // The counter was reset by the seeding step: the first frame is 1, in the upper half.
    const Frame expected = connectedFrame(1, 0xFFFE, {0x30, 0x40, 0x10, 0x20});
    // The counter's lowest bit picks the half: 1 is odd and lands in the upper half, 2 will land
    // in the lower.
    EXPECT_EQ(frameDiff(expected, half(kArea, 1)), "");
    EXPECT_EQ(frameDiff(Frame{}, half(kArea, 0)), "") << "the area is zeroed before the first frame";
    EXPECT_NE(err.find("[sif:padman] operation=0x1 result=0x1 port=0x0 slot=0x0 arg4=0x120000\n"), std::string::npos)
        << err;
}

TEST_F(PadServerTest, PublicationsAlternateHalvesAndFollowTheInput) {
    ASSERT_EQ(padCall(1, 0, 0, 0, kArea), 1u);  // frame 1, upper half
    // The new input reaches the area only with the next publication; setting the override writes
    // nothing by itself.
    ps2_stubs::setPadOverrideState(0xBFF7, 0x80, 0x80, 0x80, 0x80);  // Start and Cross
    ps2_stubs::publishSifPadFrames(runtime);  // 2: lower half
    EXPECT_EQ(frameDiff(connectedFrame(2, 0xBFF7, {0x80, 0x80, 0x80, 0x80}), half(kArea, 0)), "");
    // The half not being written keeps its older frame whole, so a guest can read one half while
    // the other changes. It still shows the released buttons and centred sticks from the open.
    EXPECT_EQ(frameDiff(connectedFrame(1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}), half(kArea, 1)), "");
    ps2_stubs::clearPadOverrideState();
    ps2_stubs::publishSifPadFrames(runtime);  // 3: upper half again
    EXPECT_EQ(frameDiff(connectedFrame(3, 0xFFFF, {0x80, 0x80, 0x80, 0x80}), half(kArea, 1)), "");
    EXPECT_EQ(frameDiff(connectedFrame(2, 0xBFF7, {0x80, 0x80, 0x80, 0x80}), half(kArea, 0)), "");
}

TEST_F(PadServerTest, ModeAndActuatorCommandsChangeTheFrames) {
    // Before slot 0 has an area, mode changes do nothing.
    EXPECT_EQ(padCall(6, 0, 0, 0, 3), 0u);
    // This open publishes frame 1, before the override below is set, so the new input is first
    // seen in frame 2.
    ASSERT_EQ(padCall(1, 0, 0, 0, kArea), 1u);
    ps2_stubs::setPadOverrideState(0xFFEF, 0x01, 0x02, 0x03, 0x04);
    // These requests are answered with 0 and do not fail as calls. Mode may be 0 or 1 and the lock
    // 0 to 3, so 2 and 4 are the first values out of range.
    const struct {
        const char* why;
        std::uint32_t command, port, slot, w3, w4;
        std::uint32_t result;
    } refused[] = {
        {"mode 2 is out of range", 6, 0, 0, 2, 0, 0},
        {"mode lock 4 is out of range", 6, 0, 0, 1, 4, 0},
        {"only port 0 slot 0", 6, 0, 1, 0, 0, 0},
        {"only port 0 slot 0", 8, 1, 0, 0, 0, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(padCall(r.command, r.port, r.slot, r.w3, r.w4), r.result);
    }
    EXPECT_EQ(ps2_stubs::g_padDmaFrame, 1u) << "refused commands publish nothing";
    // Digital mode, lock 3: the kind bytes say 0x41, the sticks stay.
    EXPECT_EQ(padCall(6, 0, 0, 0, 3), 1u);
    EXPECT_EQ(frameDiff(connectedFrame(2, 0xFFEF, {0x03, 0x04, 0x01, 0x02}, 0, 3), half(kArea, 0)), "");
    // Mode 0 and lock 3 must carry over into frame 3, since the actuator command changes only its
    // own six bytes.
    EXPECT_EQ(padCall(8, 0, 0, 0, 0, {1, 2, 3, 4, 5, 6}), 1u);
    EXPECT_EQ(frameDiff(connectedFrame(3, 0xFFEF, {0x03, 0x04, 0x01, 0x02}, 0, 3, {1, 2, 3, 4, 5, 6}),
                        half(kArea, 1)),
              "");
    // A close puts the record back: the area gets no further frames.
    EXPECT_EQ(padCall(14, 0, 0), 1u);
    // The fill replaces the old frames; without it, a stale frame could not be told from a new
    // one.
    std::memset(rdram + kArea, 0x77, 256);
    ps2_stubs::publishSifPadFrames(runtime);
    EXPECT_EQ(rdram[kArea], 0x77);
    EXPECT_EQ(ps2_stubs::g_padDmaFrame, 3u) << "no area is registered: the counter stays";
}

TEST_F(PadServerTest, OtherSlotsAndAStoppedSio2CarryOnlyTheCounter) {
    // Every button is down and the sticks are off centre, so any input leaking into slot 1's frame
    // would show.
    ps2_stubs::setPadOverrideState(0x0000, 1, 2, 3, 4);
    // Slot 1 opens normally and advances the counter, though no pad data follows.
    ASSERT_EQ(padCall(1, 0, 1, 0, kArea1), 1u);
    EXPECT_EQ(frameDiff(counterOnlyFrame(1), half(kArea1, 1)), "");
    // One counter serves all open areas. Opening slot 0 moves it from 1 to 2 and refreshes slot
    // 1's area too, so both lower halves carry 2.
    ASSERT_EQ(padCall(1, 0, 0, 0, kArea), 1u);  // frame 2 into both
    EXPECT_EQ(frameDiff(counterOnlyFrame(2), half(kArea1, 0)), "");
    EXPECT_EQ(frameDiff(connectedFrame(2, 0x0000, {3, 4, 1, 2}), half(kArea, 0)), "");
    ps2_stubs::setSio2Started(false);
    ps2_stubs::publishSifPadFrames(runtime);
    // Slot 0 loses its pad data as well, but the counter and the alternation go on: frame 3 is in
    // the upper half.
    EXPECT_EQ(frameDiff(counterOnlyFrame(3), half(kArea, 1)), "");
}

// Every command of the table, and the calls the server refuses.
TEST_F(PadServerTest, CommandTable) {
    // The rows run in order against one server, so the state left by a row is there for the next.
    // A result of 0 is an answered refusal, while an empty optional means the call itself must
    // fail. A bad area gives 0 for open (command 1) but a failed call for init (command 16).
    // 0x200'0000 is 32 MiB, the first address past main RAM.
    const struct {
        const char* why;
        std::uint32_t command, port, slot, w4;
        std::optional<std::uint32_t> result;
    } rows[] = {
        {"open at an area that is not 64-aligned", 1, 0, 0, kArea + 0x10, 0u},
        {"open without an area", 1, 0, 0, 0, 0u},
        {"open at an area outside main RAM", 1, 0, 0, 0x200'0000, 0u},
        {"open of port 2", 1, 2, 0, kArea, 0u},
        {"open of slot 4", 1, 0, 4, kArea, 0u},
        {"open of port 1 slot 3", 1, 1, 3, kArea1, 1u},
        {"port maximum", 12, 0, 0, 0, 2u},
        {"slot maximum", 13, 0, 0, 0, 1u},
        {"module version", 18, 0, 0, 0, 0x403u},
        {"close of port 1 slot 3", 14, 1, 3, 0, 1u},
        {"close of port 2", 14, 2, 0, 0, 0u},
        {"end", 15, 0, 0, 0, 1u},
        {"init without an area", 16, 0, 0, 0, 1u},
        {"init with an area", 16, 0, 0, kArea, 1u},
        {"init with an area outside main RAM fails", 16, 0, 0, 0x200'0000, std::nullopt},
    };
    testing::internal::CaptureStderr();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(padCall(r.command, r.port, r.slot, 0, r.w4), r.result);
    }
    // These are the gaps between the handled commands and two numbers past the last one. They
    // still get a reply, with result 0.
    for (std::uint32_t command : {0u, 2u, 3u, 4u, 5u, 7u, 9u, 10u, 11u, 17u, 19u, 0x100u}) {
        EXPECT_EQ(padCall(command, 0, 0), 0u) << "command " << command;
    }
    // Init zeroes its area and resets every slot and the counter.
    ASSERT_EQ(padCall(1, 0, 0, 0, kArea), 1u);
    // The open has just left a frame here, so the area is filled again to prove that init does the
    // clearing.
    std::memset(rdram + kArea, 0x99, 256);
    EXPECT_EQ(padCall(16, 0, 0, 0, kArea), 1u);
    EXPECT_EQ(frameDiff(Frame{}, half(kArea, 0)), "");
    EXPECT_EQ(frameDiff(Frame{}, half(kArea, 1)), "");
    // Init publishes no frame, or the counter would be 1.
    EXPECT_EQ(ps2_stubs::g_padDmaFrame, 0u);

    // Refused calls: another function, other sizes, no send data, the second server id.
    std::vector<std::uint8_t> send = wordsAsBytes(std::vector<std::uint32_t>(32, 0));
    // The packet holds command 0, which was answered above with 0, so what fails here is the shape
    // of the call. The first argument is the function number and the last the receive size.
    EXPECT_EQ(rpc(padBlock, CallArgs{2, 0, 0, 128}, send), 0u);
    EXPECT_EQ(rpc(padBlock, CallArgs{1, 0, 0, 64}, send), 0u);
    EXPECT_EQ(rpc(padBlock, CallArgs{1, 0, 0, 128}, std::vector<std::uint8_t>(send.begin(), send.begin() + 64)), 0u);
    EXPECT_EQ(rpc(padBlock, CallArgs{1, 0, 0, 128}, {}), 0u);
    const std::uint32_t second = bind(kPadServer2);
    ASSERT_NE(second, 0u) << "the second id's bind is answered";
    EXPECT_EQ(rpc(second, CallArgs{1, 0, 0, 128}, send), 0u);
    // A refused call must not post an end packet either.
    EXPECT_FALSE(endPacketPosted());
    const std::string err = testing::internal::GetCapturedStderr();
    // Operation 0x12 is command 18, the module version row of the table.
    EXPECT_NE(err.find("[sif:padman] operation=0x12 result=0x403 port=0x0 slot=0x0 arg4=0x0\n"), std::string::npos);
}

// ---- the memory-card server -----------------------------------------------------------------

class McServerTest : public PadServerTest {
public:
    void SetUp() override {
        // The base set-up must come first: it loads MCMAN and MCSERV and ends its own stderr
        // capture, and gtest allows one such capture at a time.
        PadServerTest::SetUp();
        testing::internal::CaptureStderr();
        mcBlock = bind(kMcServer);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(mcBlock, 0u);
    }
    std::uint32_t mcBlock = 0;
};

TEST_F(McServerTest, VersionRequestAndReceiveSizes) {
    testing::internal::CaptureStderr();
    // The sevens mark words the server leaves alone.
    guest.words(kReceive, {7, 7, 7});
    EXPECT_NE(rpc(mcBlock, CallArgs{254, 0, 0, 12}, {}), 0u);
    EXPECT_EQ(receiveWord(0), 0u);
    EXPECT_EQ(receiveWord(1), 0x20Fu);
    EXPECT_EQ(receiveWord(2), 0x220u);
    guest.words(kReceive, {7, 7, 7});
    // With room for one word the call still succeeds, but the reply is -1 and no versions.
    EXPECT_NE(rpc(mcBlock, CallArgs{254, 0, 0, 4}, {}), 0u);
    EXPECT_EQ(receiveWord(0), 0xFFFF'FFFFu);
    EXPECT_EQ(receiveWord(1), 7u) << "only four bytes are written";
    // An unknown function is answered with -1 too, even with a 12-byte reply.
    EXPECT_NE(rpc(mcBlock, CallArgs{99, 0, 0, 12}, {}), 0u);
    EXPECT_EQ(receiveWord(0), 0xFFFF'FFFFu);
    // Eight bytes is neither accepted size, so here the call itself fails.
    EXPECT_EQ(rpc(mcBlock, CallArgs{254, 0, 0, 8}, {}), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sif:mcserv] operation=0xfe receive=12 result=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[sif:mcserv] operation=0xfe receive=4 result=-1\n"), std::string::npos) << err;
}

TEST_F(McServerTest, CardInformationHonoursTheWantFlags) {
    testing::internal::CaptureStderr();
    // The expected values come from the same query the server reports on, so they follow the state
    // of the test card.
    const ps2_stubs::MemoryCardInfo info = ps2_stubs::queryMemoryCardInfo(0, 0);
    // Each flag is tried alone, to show that it controls one word only, then none and all
    // together.
    const struct {
        std::uint32_t wantFormat, wantFree, wantType;
    } flags[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (const auto& f : flags) {
        SCOPED_TRACE(std::to_string(f.wantFormat) + std::to_string(f.wantFree) + std::to_string(f.wantType));
        // The fill covers all 48 words, so words that were not asked for must be zeroed by the
        // server and not just skipped.
        std::memset(rdram + kInfoBlock, 0xAB, 192);
        // Words 3, 4 and 5 are the want flags and word 7 is the guest address of the result block.
        EXPECT_NE(rpc(mcBlock, CallArgs{1, 0, 0, 4},
                      wordsAsBytes({0, 0, 0, f.wantFormat, f.wantFree, f.wantType, 0, kInfoBlock, 0, 0, 0, 0})),
                  0u);
        // The result word is the same whatever the flags ask for.
        EXPECT_EQ(static_cast<std::int32_t>(receiveWord()), info.result);
        for (std::uint32_t w = 0; w < 48; ++w) {
            std::uint32_t expected = 0;
            // The card type is word 0, the free clusters word 1, and the format state word 36, at
            // byte offset 144.
            if (w == 0 && f.wantType) expected = static_cast<std::uint32_t>(info.cardType);
            if (w == 1 && f.wantFree) expected = static_cast<std::uint32_t>(info.freeClusters);
            if (w == 36 && f.wantFormat) expected = static_cast<std::uint32_t>(info.formatted);
            EXPECT_EQ(guest.word(kInfoBlock + 4 * w), expected) << "word " << w;
        }
    }
    // A nonzero type keeps the loop above meaningful: with 0, a wanted and an unwanted type word
    // would look alike.
    EXPECT_EQ(info.cardType, 2);
    // A result block outside main RAM fails the call.
    EXPECT_EQ(rpc(mcBlock, CallArgs{1, 0, 0, 4}, wordsAsBytes({0, 0, 0, 1, 1, 1, 0, 0x200'0000, 0, 0, 0, 0})), 0u);
    testing::internal::GetCapturedStderr();
}

TEST_F(McServerTest, ChangeDirectoryReportsTheNewFolder) {
    testing::internal::CaptureStderr();
    // The card in port 0 is backed by this host folder, so a directory made here is one the guest
    // can enter.
    fs::create_directories(top / "mc0" / "SAVES");
    // A request is five words, the last being the result buffer, then a 1024-byte path field: 20 +
    // 1024 = 1044 bytes. The copy is capped at the field, so a path of 1024 characters leaves no
    // room for a zero byte.
    auto request = [](const std::string& path, std::uint32_t buffer) {
        std::vector<std::uint8_t> send(1044, 0);
        const std::uint32_t head[5] = {0, 0, 0, 0, buffer};
        std::memcpy(send.data(), head, sizeof(head));
        std::memcpy(send.data() + 20, path.data(), std::min<std::size_t>(path.size(), 1024));
        return send;
    };
    std::memset(rdram + kDirBuffer, 0xCC, 1024);
    EXPECT_NE(rpc(mcBlock, CallArgs{12, 0, 0, 4}, request("/SAVES", kDirBuffer)), 0u);
    EXPECT_EQ(receiveWord(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(rdram + kDirBuffer), "/SAVES");
    EXPECT_EQ(rdram[kDirBuffer + 1023], 0) << "the buffer is zeroed";
    // A missing folder is an answered error, -4, and buffer address 0 is accepted.
    EXPECT_NE(rpc(mcBlock, CallArgs{12, 0, 0, 4}, request("/NONE", 0)), 0u);
    EXPECT_EQ(static_cast<std::int32_t>(receiveWord()), -4);
    // A path without its zero byte and a buffer outside main RAM fail the call.
    EXPECT_EQ(rpc(mcBlock, CallArgs{12, 0, 0, 4}, request(std::string(1024, 'A'), 0)), 0u);
    // The folder exists, so only the buffer address can make this call fail.
    EXPECT_EQ(rpc(mcBlock, CallArgs{12, 0, 0, 4}, request("/SAVES", 0x200'0000)), 0u);
    testing::internal::GetCapturedStderr();
}

}  // namespace
