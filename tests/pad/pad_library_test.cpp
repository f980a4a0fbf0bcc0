// The pad library's calls as host handlers: one table run in order over the
// port records, the status that scePadRead writes (with press mode and the
// button mask), the text calls, the frame counter, the SIO2 poll's rules and
// the "[padread]" line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pad.h"
#include "ps2_kernel.h"
#include "ps2_pad_backend.h"
#include "ps2_runtime.h"

namespace {

using Handler = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
namespace button = ps2_stubs::pad_button;

// The tests pass this value to the handlers as a guest address and also add it to rdram as a plain
// offset, so it has to be an address that equals its own RAM offset.
constexpr std::uint32_t kBuffer = 0x10'0000;
// From here only 16 bytes remain up to 0x7000'4000, so the start is a valid address but a 32-byte
// area or status does not fit.
constexpr std::uint32_t kOutside = 0x7000'3FF0;    // crosses the scratchpad's end
constexpr std::uint32_t kScratchpad = 0x7000'0000;  // resolves too
constexpr std::uint32_t kRamEnd = 0x1FF'FFF0;       // 16 bytes before the end

// Runs the handlers directly, without guest code, and puts the library's global state back to a
// known start around each test. What one call leaves for the next lives in the port records, the
// counters and guest RAM.
class PadLibraryTest : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on to use the null
        // rdram.
        ASSERT_TRUE(runtime.initialize("pad-test", true));
        rdram = runtime.memory().getRDRAM();
        // Only a change of the SIO2 state resets the port records. Stopping first makes the start
        // below a real change, whatever state the process was in, so each test begins with closed
        // ports.
        ps2_stubs::setSio2Started(false);
        ps2_stubs::setSio2Started(true);
        ps2_stubs::clearPadOverrideState();
        // The "[padread]" line limit and the frame counter run on across calls. The tests that
        // expect exactly 48 lines and a first frame count of 0 depend on this reset.
        ps2_stubs::resetPadCountersForTests();
    }
    void TearDown() override {
        // The override and the SIO2 state are set through free functions that take no runtime, so
        // they do not go away with the fixture and have to be undone by hand.
        ps2_stubs::clearPadOverrideState();
        ps2_stubs::setSio2Started(false);
    }
    // Calls a handler as the guest would: arguments go into registers 4 to 7 and the result comes
    // back in register 2. The result is read as signed, so a failing text call compares equal to
    // -1 and not to 0xFFFF'FFFF.
    std::int32_t call(Handler h, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                      std::uint32_t a3 = 0) {
        // A new context for each call means no register value leaks from one call into the next.
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, a0);
        ps2_syscalls::setRegU32(&ctx, 5, a1);
        ps2_syscalls::setRegU32(&ctx, 6, a2);
        ps2_syscalls::setRegU32(&ctx, 7, a3);
        h(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    }
    PS2Runtime runtime;
    // Points into the memory that runtime owns, so it is valid only while that member lives.
    std::uint8_t* rdram = nullptr;
};

using namespace ps2_stubs;

// The rows share the port records, so their order is part of the test. The area returned after the
// close is the one an earlier row opened, and port 1 is left open on purpose so that scePadEnd has
// something to close. A row inserted in between can change the results of those after it.
TEST_F(PadLibraryTest, CallTableInOrder) {
    // The fill reaches past the 32 bytes that the open clears, so the check below can see both
    // that the area was zeroed and where the zeroing stopped.
    std::memset(rdram + kBuffer, 0x5A, 64);
    const struct {
        const char* what;
        Handler handler;
        std::uint32_t a0, a1, a2, a3;
        std::int32_t v0;
    } rows[] = {
        {"init", &scePadInit, 0, 0, 0, 0, 1},
        {"closed: state", &scePadGetState, 0, 0, 0, 0, 0},
        {"closed: read", &scePadRead, 0, 0, kBuffer, 0, 0},
        {"closed: main mode", &scePadSetMainMode, 0, 0, 1, 0, 0},
        {"closed: press mode", &scePadEnterPressMode, 0, 0, 0, 0, 0},
        {"closed: info mode", &scePadInfoMode, 0, 0, 1, 0, 0},
        {"closed: info act", &scePadInfoAct, 0, 0, 0xFFFF'FFFF, 0, 0},
        {"closed: set req state still answers 1", &scePadSetReqState, 0, 0, 1, 0, 1},
        {"closed: req state unchanged", &scePadGetReqState, 0, 0, 0, 0, 0},
        {"no record: open port 2", &scePadPortOpen, 2, 0, kBuffer, 0, 0},
        {"no record: open slot 1", &scePadPortOpen, 0, 1, kBuffer, 0, 0},
        {"no record: close", &scePadPortClose, 0, 1, 0, 0, 0},
        {"no record: mask", &scePadGetButtonMask, 3, 0, 0, 0, 0xFFFF},
        {"no record: dma str is a2", &scePadGetDmaStr, 3, 0, 0x1234, 0, 0x1234},
        {"no record: req state", &scePadGetReqState, 0, 2, 0, 0, 0},
        {"open with an area that crosses the scratchpad's end", &scePadPortOpen, 0, 0, kOutside, 0, 0},
        {"open with an area that crosses RAM's end", &scePadPortOpen, 0, 0, kRamEnd, 0, 0},
        {"open", &scePadPortOpen, 0, 0, kBuffer, 0, 1},
        {"open: state stable", &scePadGetState, 0, 0, 0, 0, 6},
        {"open: dma str", &scePadGetDmaStr, 0, 0, 0, 0, static_cast<std::int32_t>(kBuffer)},
        {"port 1 open without an area", &scePadPortOpen, 1, 0, 0, 0, 1},
        {"info mode term 1 (analog)", &scePadInfoMode, 0, 0, 1, 0, 7},
        {"info mode term 2", &scePadInfoMode, 0, 0, 2, 0, 7},
        {"info mode term 4 index -1", &scePadInfoMode, 0, 0, 4, 0xFFFF'FFFF, 1},
        {"info mode term 4 index 0", &scePadInfoMode, 0, 0, 4, 0, 7},
        {"info mode term 4 index 1", &scePadInfoMode, 0, 0, 4, 1, 0},
        {"info mode term 3", &scePadInfoMode, 0, 0, 3, 0, 0},
        {"info act -1", &scePadInfoAct, 0, 0, 0xFFFF'FFFF, 0, 2},
        {"info act 0", &scePadInfoAct, 0, 0, 0, 0, 1},
        {"info act 1", &scePadInfoAct, 0, 0, 1, 0, 1},
        {"info act 2", &scePadInfoAct, 0, 0, 2, 0, 0},
        {"info comb", &scePadInfoComb, 0, 0, 0, 0, 0},
        {"set req state 5", &scePadSetReqState, 0, 0, 5, 0, 1},
        {"req state is 1", &scePadGetReqState, 0, 0, 0, 0, 1},
        {"button info", &scePadSetButtonInfo, 0, 0, 0x1'0F0F, 0, 1},
        {"mask is the low 16 bits", &scePadGetButtonMask, 0, 0, 0, 0, 0x0F0F},
        {"button info cleared req state", &scePadGetReqState, 0, 0, 0, 0, 0},
        {"digital", &scePadSetMainMode, 0, 0, 0, 0, 1},
        {"info mode digital", &scePadInfoMode, 0, 0, 1, 0, 4},
        {"info mode digital term 4 index 0", &scePadInfoMode, 0, 0, 4, 0, 4},
        {"analog", &scePadSetMainMode, 0, 0, 3, 0, 1},
        {"enter press mode", &scePadEnterPressMode, 0, 0, 0, 0, 1},
        {"info press mode", &scePadInfoPressMode, 0, 0, 0, 0, 1},
        {"exit press mode", &scePadExitPressMode, 0, 0, 0, 0, 1},
        {"read", &scePadRead, 0, 0, kBuffer + 32, 0, 1},
        {"read into the scratchpad", &scePadRead, 0, 0, kScratchpad, 0, 1},
        {"read into a buffer that crosses the scratchpad's end", &scePadRead, 0, 0, kOutside, 0, 0},
        {"mod version", &scePadGetModVersion, 0, 0, 0, 0, 0x200},
        {"port max", &scePadGetPortMax, 0, 0, 0, 0, 2},
        {"slot max", &scePadGetSlotMax, 0, 0, 0, 0, 1},
        {"act align", &scePadSetActAlign, 0, 0, 0, 0, 1},
        {"act direct", &scePadSetActDirect, 0, 0, 0, 0, 1},
        {"vref param", &scePadSetVrefParam, 0, 0, 0, 0, 1},
        {"warning level", &scePadSetWarningLevel, 0, 0, 0, 0, 0},
        {"sync callback", &PadSyncCallback, 0, 0, 0, 0, 0},
        {"close", &scePadPortClose, 0, 0, 0, 0, 1},
        {"closed again", &scePadGetState, 0, 0, 0, 0, 0},
        {"info press mode closed", &scePadInfoPressMode, 0, 0, 0, 0, 0},
        {"dma str survives the close", &scePadGetDmaStr, 0, 0, 0, 0, static_cast<std::int32_t>(kBuffer)},
        {"end", &scePadEnd, 0, 0, 0, 0, 1},
        {"end reset the record", &scePadGetDmaStr, 0, 0, 0, 0, 0},
        {"port 1 closed by the end", &scePadGetState, 1, 0, 0, 0, 0},
    };
    // A wrong result is reported without ending the loop. As later rows build on earlier ones, the
    // first failure is the one to look at.
    for (const auto& r : rows) {
        EXPECT_EQ(call(r.handler, r.a0, r.a1, r.a2, r.a3), r.v0) << r.what;
        // This has to be checked straight after the row named exactly "open": the later "read" row
        // writes its status at kBuffer + 32 and would overwrite the marker byte tested here.
        if (std::string(r.what) == "open") {
            for (int i = 0; i < 32; ++i) {
                ASSERT_EQ(rdram[kBuffer + i], 0) << "the open zeroes 32 bytes of its area";
            }
            EXPECT_EQ(rdram[kBuffer + 32], 0x5A);
        }
    }
}

TEST_F(PadLibraryTest, ReadWritesTheStatusWithPressuresInPressMode) {
    // Opened without an area, so that scePadRead is what fills kBuffer in this test.
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, 0), 1);
    // The four bits make 0x4228, so the active-low word is 0xBDD7: 0xD7 in status byte 2 and 0xBD
    // in byte 3. Start is included because it has no pressure byte.
    const std::uint16_t pressed = button::kRight | button::kCross | button::kR2 | button::kStart;
    // The override takes the left stick before the right one, while the status holds the right
    // stick first. The four different values would expose a swap.
    setPadOverrideState(static_cast<std::uint16_t>(~pressed), 0x11, 0x22, 0x33, 0x44);
    // The fill shows that the read writes all 32 bytes, including the zeros after the sticks.
    std::memset(rdram + kBuffer, 0x5A, 32);
    testing::internal::CaptureStdout();
    ASSERT_EQ(call(&scePadRead, 0, 0, kBuffer), 1);
    std::uint8_t expected[32] = {0, 0x73, static_cast<std::uint8_t>(~pressed & 0xFF),
                                 static_cast<std::uint8_t>(~pressed >> 8), 0x33, 0x44, 0x11, 0x22};
    EXPECT_EQ(std::memcmp(rdram + kBuffer, expected, 32), 0) << "no pressures outside press mode";
    // Press mode: 0xFF for each pressed button whose mask bit is set, in the
    // order Right, Left, Up, Down, Triangle, Circle, Cross, Square, L1, L2, R1, R2.
    ASSERT_EQ(call(&scePadEnterPressMode, 0, 0), 1);
    // The mask becomes 0xFDFF. It affects only the pressures: R2 still reads as pressed in the
    // button bytes.
    ASSERT_EQ(call(&scePadSetButtonInfo, 0, 0, 0xFFFF & ~button::kR2), 1);
    // Switching to digital changes the mode byte from 0x73 to 0x41 but leaves press mode on, so
    // the pressures are still expected.
    ASSERT_EQ(call(&scePadSetMainMode, 0, 0, 0), 1);
    ASSERT_EQ(call(&scePadRead, 0, 0, kBuffer), 1);
    expected[1] = 0x41;
    // Pressures start at byte 8 in the order above: Right is first, Cross is seventh at 8 + 6 =
    // 14, and R2 is twelfth at 8 + 11 = 19.
    expected[8] = 0xFF;   // Right
    expected[14] = 0xFF;  // Cross; R2 (byte 19) is masked off
    EXPECT_EQ(std::memcmp(rdram + kBuffer, expected, 32), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Pressed: 0xFFFF ^ the active-low word, its two bytes swapped.
    const std::string line = "[padread] port=0 slot=0 data2=0xd7 data3=0xbd guestButtons=0x2842 enter=0 gamepadStart=0\n";
    // Here 0xFFFF ^ 0xBDD7 is 0x4228, printed as 0x2842 after the swap. gamepadStart stays 0
    // although the override holds Start.
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(PadLibraryTest, ReadLinesStopAfter48AndNeedAPress) {
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, 0), 1);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(call(&scePadRead, 0, 0, kBuffer), 1);  // nothing pressed: no line
    }
    // Clears bit 0 alone and centres the sticks, so each of the 60 reads below sees one pressed
    // button and would print a line if there were no limit.
    setPadOverrideState(0xFFFE, 0x80, 0x80, 0x80, 0x80);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(call(&scePadRead, 0, 0, kBuffer), 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    // Stepping one past each match keeps find from returning the same position forever.
    for (std::size_t at = 0; (at = out.find("[padread] ", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 48u);
}

// The request rows include 0x8000'0000 to show that a state with only its top bit set, negative as
// a signed number, still counts as busy.
TEST_F(PadLibraryTest, TextCallsAndTheFrameCounter) {
    const struct {
        Handler handler;
        std::uint32_t state;
        const char* text;
    } rows[] = {
        {&scePadReqIntToStr, 0, "COMPLETE"},      {&scePadReqIntToStr, 1, "BUSY"},
        {&scePadReqIntToStr, 0x8000'0000, "BUSY"}, {&scePadStateIntToStr, 6, "STABLE"},
        {&scePadStateIntToStr, 1, "FINDPAD"},      {&scePadStateIntToStr, 0, "DISCONNECTED"},
        {&scePadStateIntToStr, 2, "UNKNOWN"},      {&scePadStateIntToStr, 7, "UNKNOWN"},
    };
    for (const auto& r : rows) {
        std::memset(rdram + kBuffer, 0x5A, 40);
        EXPECT_EQ(call(r.handler, r.state, kBuffer), 0) << r.text;
        // Zero-filled to 32 bytes, so the comparison also requires the handler to clear the rest
        // of its text field; the byte after the field must keep its fill.
        char want[32] = {};
        std::strcpy(want, r.text);
        EXPECT_EQ(std::memcmp(rdram + kBuffer, want, 32), 0) << r.text;
        EXPECT_EQ(rdram[kBuffer + 32], 0x5A);
        EXPECT_EQ(call(r.handler, r.state, kOutside), -1);
        EXPECT_EQ(call(r.handler, r.state, kRamEnd), -1) << "32 bytes must fit";
    }
    // The counter returns its value before counting up: the first call gives 0, the fifth gives 4.
    for (std::int32_t expected = 0; expected < 5; ++expected) {
        EXPECT_EQ(call(&scePadGetFrameCount), expected);
    }
}

// Each refused poll differs from the accepted one in a single respect, so each refusal has one
// cause. Stopping SIO2 comes last among them, since it would make the other polls fail as well.
TEST_F(PadLibraryTest, Sio2PollAndBackendReplyRules) {
    setPadOverrideState(0x1234, 1, 2, 3, 4);
    std::uint8_t command[9] = {0x01, 0x42};
    std::uint8_t reply[12];
    std::memset(reply, 0, sizeof(reply));
    ASSERT_TRUE(sio2PollPad(&runtime, 0, command, reply));
    // The button word 0x1234 goes out low byte first from byte 3, one place later than in the
    // scePadRead status, followed by the right stick, the left stick and 0xFF up to the end.
    const std::uint8_t expected[12] = {0xFF, 0x73, 0x5A, 0x34, 0x12, 3, 4, 1, 2, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(reply, expected, 12), 0);
    std::uint8_t other[9] = {0x01, 0x43};
    EXPECT_FALSE(sio2PollPad(&runtime, 1, command, reply)) << "port 1";
    EXPECT_FALSE(sio2PollPad(&runtime, 0, other, reply)) << "another command";
    EXPECT_FALSE(sio2PollPad(&runtime, 0, std::span<const std::uint8_t>(command, 8), reply)) << "short command";
    EXPECT_FALSE(sio2PollPad(&runtime, 0, command, std::span<std::uint8_t>(reply, 8))) << "short reply";
    setSio2Started(false);
    EXPECT_FALSE(sio2PollPad(&runtime, 0, command, reply)) << "SIO2 stopped";

    // The override ends: the backend answers again (no window: nothing pressed).
    clearPadOverrideState();
    // SIO2 is still stopped here: that blocks the poll but not the sampling.
    const PadInputState released = samplePadInput(0, 0, &runtime, true);
    EXPECT_EQ(released.buttons, 0xFFFF);
    EXPECT_EQ(released.leftX, 0x80);
    std::uint8_t backend[32];
    std::memset(backend, 0xEE, sizeof(backend));
    // One byte short of the 32 the backend asks for. The 0xEE fill shows that the refusal comes
    // before any write to the first byte.
    EXPECT_FALSE(runtime.padBackend().readState(0, 0, backend, 31));
    EXPECT_EQ(backend[0], 0xEE) << "a short buffer is not written";
    EXPECT_FALSE(runtime.padBackend().readState(0, 0, nullptr, 32));
    ASSERT_TRUE(runtime.padBackend().readState(0, 0, backend, 32));
    // The 24 bytes not listed are zero, so the backend has to clear the tail of its buffer too.
    // Byte 0 is 1 here, where the scePadRead status has 0.
    const std::uint8_t idle[32] = {1, 0x73, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(std::memcmp(backend, idle, 32), 0);
}

// A change of the SIO2 state resets the port records; the same state does not.
TEST_F(PadLibraryTest, Sio2ChangesResetThePorts) {
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kBuffer), 1);
    // SetUp has already started SIO2, so this is no change and the port opened above must stay
    // open.
    setSio2Started(true);
    EXPECT_EQ(call(&scePadGetState, 0, 0), 6);
    setSio2Started(false);
    EXPECT_EQ(call(&scePadGetState, 0, 0), 0);
    // The third argument tells two cases apart: a port without a record would hand back the 9,
    // while 0 means that the record exists and its area was cleared. A plain scePadPortClose would
    // have kept the area.
    EXPECT_EQ(call(&scePadGetDmaStr, 0, 0, 9), 0);
}

}  // namespace
