// The SPU2 model: initial values, boot blocks, the transfer queue and its
// limits, output-mode values, and the sound-device remote calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "ps2_spu2.h"
#include "ps2_stubs.h"

namespace {

using namespace ps2_stubs;

// Drives the SPU2 model through free functions that share one process-wide state, so the fixture
// resets that state before and after each of its tests. A write is first queued, then a service
// call copies it into sound RAM and raises transferCount; the boot blocks skip that wait. Writes
// and mode changes are refused until the model is initialized, and again after a reset. Later
// tests enter through the guest-call handlers, which get an R5900 register context and leave their
// result in v0. The last test needs no fixture and calls each entry of the reporting-handler table
// once.
class Spu2Model : public testing::Test {
protected:
    void SetUp() override { resetAudioStubState(); }
    void TearDown() override { resetAudioStubState(); }

    // The read is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value. A refused read therefore fails the test but lets it run on with the returned bytes.
    static std::vector<std::uint8_t> ram(std::uint32_t at, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        EXPECT_TRUE(readPalOzmSpu2Ram(at, out));
        return out;
    }
};

TEST_F(Spu2Model, StartsZeroAndInitializesBothCoresAlike) {
    // This is a copy, so the initialization below doesn't alter it and the state has to be fetched
    // again.
    const OzmSpu2ControlState zero = palOzmSpu2State();
    EXPECT_FALSE(zero.initialized);
    EXPECT_EQ(zero.outputMode, 0);
    EXPECT_EQ(zero.cores[0].mixer, 0);

    initializePalOzmSpu2();
    const OzmSpu2ControlState s = palOzmSpu2State();
    EXPECT_TRUE(s.initialized);
    EXPECT_EQ(s.transferCount, 0u);
    EXPECT_EQ(s.spdif, 0x0880);
    EXPECT_EQ(s.outputMode, 1);
    for (const OzmSpu2Core& core : s.cores) {
        for (const OzmSpu2Voice& voice : core.voices) {
            EXPECT_EQ(voice.startAddress, 0x5000u);
            EXPECT_EQ(voice.loopAddress, 0x5000u);
        }
        // The first five masks start with their low 24 bits set, the last two with none.
        EXPECT_EQ(core.voiceMasks, (std::array<std::uint32_t, 7>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0}));
        EXPECT_EQ(core.mixer, 0x0FCC);
        EXPECT_EQ(core.volumeLeft, 0x3FFF);
        EXPECT_EQ(core.volumeRight, 0x3FFF);
        EXPECT_EQ(core.effectLeft, 0);
        EXPECT_EQ(core.effectRight, 0);
        EXPECT_TRUE(core.enabled);
    }
    std::array<std::uint8_t, 1> byte{};
    EXPECT_FALSE(readPalOzmSpu2Ram(0, byte)) << "sound RAM is empty until the first write";
}

TEST_F(Spu2Model, BootBlocksLandInSoundRamAtOnce) {
    initializePalOzmSpu2();
    ASSERT_TRUE(uploadPalOzmBootBlocks());
    // Both blocks are already counted although no service call was made, unlike queued writes,
    // which count only once applied.
    EXPECT_EQ(palOzmSpu2State().transferCount, 2u);
    // Two 16-byte blocks in a row from 0x5000, the address that initialization gives the voices as
    // start and loop. Every byte not set here must be zero.
    std::vector<std::uint8_t> expected(32, 0);
    expected[0] = 0x0C;
    expected[1] = 0x07;
    expected[16 + 1] = 0x01;
    expected[16 + 2] = 0x77;
    expected[16 + 3] = 0x77;
    EXPECT_EQ(ram(0x5000, 32), expected);
    // The bytes just below the blocks were never written. They read as zero because the first
    // write makes the whole sound RAM readable; before it, even one byte at 0 is refused.
    EXPECT_EQ(ram(0x4FF0, 16), std::vector<std::uint8_t>(16, 0));
    EXPECT_FALSE(servicePalOzmSpu2Transfer()) << "nothing left queued";
}

TEST_F(Spu2Model, BootBlocksRefusedWhileAWriteIsQueuedOrBeforeInit) {
    EXPECT_FALSE(uploadPalOzmBootBlocks()) << "not initialized";
    initializePalOzmSpu2();
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    ASSERT_TRUE(queuePalOzmSpu2Transfer(0x100, bytes));
    EXPECT_FALSE(uploadPalOzmBootBlocks());
    EXPECT_EQ(palOzmSpu2State().transferCount, 0u);
    // Only the earlier write is queued; the boot blocks were not.
    EXPECT_TRUE(servicePalOzmSpu2Transfer());
    EXPECT_FALSE(servicePalOzmSpu2Transfer());
    // The write at 0x100 made sound RAM readable, so zeros at 0x5000 show that the refused upload
    // left nothing behind.
    EXPECT_EQ(ram(0x5000, 2), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(ram(0x100, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(Spu2Model, QueueLimits) {
    initializePalOzmSpu2();
    const std::vector<std::uint8_t> sixteen(16, 0xAB);
    const std::vector<std::uint8_t> seventeen(17, 0xCD);
    struct Case {
        const char* what;
        std::uint32_t address;
        const std::vector<std::uint8_t>* bytes;
        bool accepted;
    };
    const std::vector<std::uint8_t> none;
    // The limit is on the end of the write: 0x200000 - 16 is 0x1FFFF0, so 16 bytes end at 0x200000
    // and fit, while 17 end at 0x200001. For 0xFFFFFFF0 plus 16 a 32-bit sum wraps to 0, so a
    // check on that sum alone would accept it.
    const Case cases[] = {
        {"16 bytes ending exactly at 2 MiB", 0x200000 - 16, &sixteen, true},
        {"one byte further", 0x200000 - 16, &seventeen, false},
        {"address 2 MiB", 0x200000, &sixteen, false},
        {"address far beyond", 0xFFFFFFF0, &sixteen, false},
        {"empty write", 0, &none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(queuePalOzmSpu2Transfer(c.address, *c.bytes), c.accepted);
        // Emptying the queue applies an accepted write, which the read after the loop depends on,
        // and keeps a full queue from being the reason a later case is refused.
        while (servicePalOzmSpu2Transfer()) {
        }
    }
    // Still all 0xAB, so the refused 17-byte write of 0xCD at the same address wasn't stored in
    // part either.
    EXPECT_EQ(ram(0x200000 - 16, 16), sixteen);
    std::array<std::uint8_t, 17> tooLong{};
    EXPECT_FALSE(readPalOzmSpu2Ram(0x200000 - 16, tooLong));
    // A read may start at the very end if it asks for nothing, but not one byte beyond. An empty
    // write is refused even at address 0.
    std::array<std::uint8_t, 0> empty{};
    EXPECT_TRUE(readPalOzmSpu2Ram(0x200000, empty)) << "a zero-length read inside the RAM";
    EXPECT_FALSE(readPalOzmSpu2Ram(0x200001, empty));

    // Two writes wait at most; a third is refused until one is applied, and
    // they apply oldest first, one per service call.
    const std::array<std::uint8_t, 1> a{0x11}, b{0x22}, c{0x33};
    // All three writes go to the same byte, so its value after each service call tells which one
    // was applied.
    ASSERT_TRUE(queuePalOzmSpu2Transfer(0x40, a));
    ASSERT_TRUE(queuePalOzmSpu2Transfer(0x40, b));
    EXPECT_FALSE(queuePalOzmSpu2Transfer(0x40, c));
    const std::uint32_t before = palOzmSpu2State().transferCount;
    ASSERT_TRUE(servicePalOzmSpu2Transfer());
    EXPECT_EQ(ram(0x40, 1)[0], 0x11);
    EXPECT_TRUE(queuePalOzmSpu2Transfer(0x40, c));
    ASSERT_TRUE(servicePalOzmSpu2Transfer());
    EXPECT_EQ(ram(0x40, 1)[0], 0x22);
    ASSERT_TRUE(servicePalOzmSpu2Transfer());
    EXPECT_EQ(ram(0x40, 1)[0], 0x33);
    // Three are counted: a, b and the second attempt at c. The refused attempt adds nothing.
    EXPECT_EQ(palOzmSpu2State().transferCount, before + 3);
}

TEST_F(Spu2Model, ResetRefusesWritesAndModesUntilInitializedAgain) {
    initializePalOzmSpu2();
    ASSERT_TRUE(uploadPalOzmBootBlocks());
    resetPalOzmSpu2();
    const OzmSpu2ControlState s = palOzmSpu2State();
    EXPECT_FALSE(s.initialized);
    EXPECT_EQ(s.transferCount, 0u);
    EXPECT_EQ(s.cores[1].mixer, 0);
    std::array<std::uint8_t, 1> byte{};
    EXPECT_FALSE(readPalOzmSpu2Ram(0x5000, byte)) << "sound RAM emptied";
    // The answer is 1 for a refused mode and 0 for an accepted one. Mode 0 is valid, so here only
    // the missing initialization refuses it.
    EXPECT_EQ(setPalOzmOutputMode(0), 1u);
    const std::array<std::uint8_t, 1> one{1};
    EXPECT_FALSE(queuePalOzmSpu2Transfer(0, one));
    initializePalOzmSpu2();
    EXPECT_EQ(setPalOzmOutputMode(0), 0u);
    EXPECT_TRUE(queuePalOzmSpu2Transfer(0, one));
}

// Mode changes copy core 0's left effect word into the other three, negated
// on core 1's right for modes 2 and 3; modes from 4 are refused untouched.
TEST_F(Spu2Model, OutputModeValues) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t answer;
        std::uint16_t core0Right, core1Left, core1Right;
    };
    // Negation is in 16 bits: 0x10000 - 0x1234 = 0xEDCC. The refused rows expect the seeds 1, 2
    // and 3 set below. 0x103 would pass as mode 3 if only its low byte were checked.
    const Case cases[] = {
        {0, 0, 0x1234, 0x1234, 0x1234},
        {1, 0, 0x1234, 0x1234, 0x1234},
        {2, 0, 0x1234, 0x1234, 0xEDCC},
        {3, 0, 0x1234, 0x1234, 0xEDCC},
        {4, 1, 0x0001, 0x0002, 0x0003},
        {0x103, 1, 0x0001, 0x0002, 0x0003},  // not cut to 8 bits before the check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        initializePalOzmSpu2();
        // The state is copied out, edited and put back whole. The four effect words get different
        // values, so each copied or untouched word can be told apart.
        OzmSpu2ControlState set = palOzmSpu2State();
        set.cores[0].effectLeft = 0x1234;
        set.cores[0].effectRight = 1;
        set.cores[1].effectLeft = 2;
        set.cores[1].effectRight = 3;
        set.cores[1].voiceMasks[0] = 0x5;
        set.outputMode = 1;
        setPalOzmSpu2State(set);
        EXPECT_EQ(setPalOzmOutputMode(c.mode), c.answer);
        const OzmSpu2ControlState after = palOzmSpu2State();
        EXPECT_EQ(after.outputMode, c.answer == 0 ? c.mode : 1u);
        EXPECT_EQ(after.cores[0].effectLeft, 0x1234);
        EXPECT_EQ(after.cores[0].effectRight, c.core0Right);
        EXPECT_EQ(after.cores[1].effectLeft, c.core1Left);
        EXPECT_EQ(after.cores[1].effectRight, c.core1Right);
        // An accepted mode also sets this mask of core 1 back to all 24 bits; a refused one leaves
        // the seeded 0x5.
        EXPECT_EQ(after.cores[1].voiceMasks[0], c.answer == 0 ? 0xFFFFFFu : 0x5u);
    }
}

TEST_F(Spu2Model, ClearEffectZeroesAllFourWords) {
    initializePalOzmSpu2();
    clearPalOzmEffect();
    const OzmSpu2ControlState s = palOzmSpu2State();
    for (const OzmSpu2Core& core : s.cores) {
        EXPECT_EQ(core.effectLeft, 0);
        EXPECT_EQ(core.effectRight, 0);
    }
    EXPECT_TRUE(s.initialized) << "only the effect words change";
}

// Sign-extends the 32-bit value into the low 64 bits, as the R5900 keeps 32-bit results, and
// clears the upper half: 0xAB123456 becomes 0xFFFFFFFFAB123456.
void setReg(R5900Context& ctx, int n, std::uint32_t value) { ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int32_t>(value)); }
// Returns all 64 low bits of register 2, so a wrongly sign-extended result shows up in the
// comparison.
std::uint64_t v0(const R5900Context& ctx) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(ctx.r[2])); }

void writeWord(std::vector<std::uint8_t>& rdram, std::uint32_t at, std::uint32_t value) { std::memcpy(&rdram[at], &value, 4); }

// The third argument word comes from the stack when t1 is 0; t0 keeps its
// own low 24 bits; a later 0x8010 only reads the stored value back.
TEST_F(Spu2Model, SdRemoteTakesZeroArgumentsFromTheStack) {
    std::vector<std::uint8_t> rdram(0x200'0000, 0);
    R5900Context ctx{};
    const std::uint32_t sp = 0x1F'0000;
    // Register 29 is the stack pointer. The words at sp + 16, 20 and 24 stand in for registers 8,
    // 9 and 10 when those are zero; register 5 holds the command.
    setReg(ctx, 29, sp);
    writeWord(rdram, sp + 16, 0xAAAA);  // not used: t0 is nonzero
    writeWord(rdram, sp + 20, 7);
    writeWord(rdram, sp + 24, 0x0F12'3456);
    setReg(ctx, 5, 0x80D0);
    setReg(ctx, 8, 0xAB12'3456);
    setReg(ctx, 9, 0);
    setReg(ctx, 10, 0);
    sceSdRemote(rdram.data(), &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0x12'3456u);
    SdRemoteState r = sdRemoteState();
    EXPECT_TRUE(r.initialized);
    EXPECT_EQ(r.arg0, 0x12'3456u);
    EXPECT_EQ(r.arg1, 7u);
    EXPECT_EQ(r.arg2, 0x12'3456u) << "third word masked to 24 bits";

    setReg(ctx, 5, 0x8010);
    // A nonzero argument that would show up in arg0 if this command stored it. Clearing v0 next
    // keeps the previous call's result from passing as this one's.
    setReg(ctx, 8, 0x99);
    setReg(ctx, 2, 0);
    sceSdRemote(rdram.data(), &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0x12'3456u);
    EXPECT_EQ(sdRemoteState().arg0, 0x12'3456u) << "0x8010 stores nothing";

    // 0x80E0 with zero registers and zero stack words keeps every stored word.
    writeWord(rdram, sp + 16, 0);
    writeWord(rdram, sp + 20, 0);
    writeWord(rdram, sp + 24, 0);
    // Registers 9 and 10 are still zero from the first call, so all three arguments fall through
    // to the zeroed stack words.
    setReg(ctx, 5, 0x80E0);
    setReg(ctx, 8, 0);
    sceSdRemote(rdram.data(), &ctx, nullptr);
    r = sdRemoteState();
    EXPECT_EQ(r.arg0, 0x12'3456u);
    EXPECT_EQ(r.arg1, 7u);
    // The result is 24 bits wide, so v0 never turns negative.
    setReg(ctx, 5, 0x80E0);
    // The largest 24-bit value: extending the sign from bit 23 would turn it into all ones.
    setReg(ctx, 8, 0xFF'FFFF);
    sceSdRemote(rdram.data(), &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0xFF'FFFFu);
}

TEST_F(Spu2Model, SdRemoteInitResetsTheModelAndMarksItInitialized) {
    initializePalOzmSpu2();
    ASSERT_TRUE(uploadPalOzmBootBlocks());
    R5900Context ctx{};
    // A nonzero start value proves that the handler itself writes the 0.
    setReg(ctx, 2, 55);
    sceSdRemoteInit(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0u);
    // The model and the remote-call state have separate initialized flags: this call clears the
    // first and sets the second, while resetAudioStubState clears both.
    EXPECT_FALSE(palOzmSpu2State().initialized);
    EXPECT_TRUE(sdRemoteState().initialized);
    EXPECT_EQ(sdRemoteState().arg0, 0u);
    resetAudioStubState();
    EXPECT_FALSE(sdRemoteState().initialized);
}

TEST_F(Spu2Model, SetOutputModeEntryAnswersZero) {
    R5900Context ctx{};
    setReg(ctx, 2, 9);
    sceSSyn_SetOutputMode(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0u);
}

// Every reporting handler reports under its own name: its first call throws
// with that name in the message.
TEST(SoundLibraryHandlers, EachReportsItsOwnName) {
    const auto handlers = soundLibraryReportingHandlers();
    ASSERT_EQ(handlers.size(), 90u);
    std::set<std::string> names;
    for (const SoundLibraryHandler& h : handlers) {
        names.insert(h.name);
        R5900Context ctx{};
        testing::internal::CaptureStderr();
        // Stays empty if a handler returns without throwing, which then fails the message
        // comparison.
        std::string message;
        try {
            h.handler(nullptr, &ctx, nullptr);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, std::string("Unimplemented PS2 stub called: ") + h.name);
        // Matching up to " PC=" pins the end of the name, so a longer name that merely starts the
        // same doesn't pass.
        EXPECT_NE(err.find(std::string("name=") + h.name + " PC="), std::string::npos);
    }
    EXPECT_EQ(names.size(), 90u) << "no name twice";
    // A set counts each name as 0 or 1, so the sum is 3 only when all three are present.
    EXPECT_EQ(names.count("sceSdCallBack") + names.count("sceSdTransToIOP") + names.count("sceSynthSizerLfoTriangle"), 3u);
}

}  // namespace
