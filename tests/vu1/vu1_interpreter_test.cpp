// The raw-word VU1 interpreter on programs built with the tests' encoder, its
// agreement with the micro executor on seeded random programs of the
// instructions whose meaning the two models share, and one run end to end
// through the guest machine's VIF1 parser.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "gif_arbiter.h"
#include "gs.h"
#include "ps2_memory.h"
#include "vu1_fixture.h"
#include "vu1_interpreter.h"

namespace {

using namespace vu_enc;
using vu1test::Words;
using vu1test::P;
using vu1test::L;
using vu1test::U;

std::uint32_t fb(float f) { return std::bit_cast<std::uint32_t>(f); }

// Each test gets a new fixture, but within one test the registers survive from one run to the
// next. Tests rely on this to seed operands before run() and to accumulate counts over several
// runs.
class RawVu1Test : public testing::Test {
protected:
    // 16384 bytes hold 2048 instruction pairs of 8 bytes, and the same size in data memory holds
    // 1024 quadwords.
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(16384, 0);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(16384, 0);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x40'0000, 0);
    GSRegisters regs{};
    GS gs;
    VU1Interpreter vu;

    RawVu1Test() { gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs); }

    // Words are {upper, lower}, but in memory the lower word comes first, so second goes to offset
    // 0 and first to offset 4 of each pair. The position is in bytes and should be a multiple of
    // 8. Code outside the written pairs is left as it was, which lets a test add pairs after an
    // earlier program.
    void put(const std::vector<Words>& words, std::uint32_t at = 0) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            std::memcpy(&code[at + 8 * k], &words[k].second, 4);
            std::memcpy(&code[at + 8 * k + 4], &words[k].first, 4);
        }
    }
    // The start is a byte address and the limit counts instruction pairs. The limit comes before
    // itop here, the reverse of the order execute() takes them in. With a null memory argument,
    // the tests observe the effect of a kick directly in gs.
    void run(std::uint32_t start = 0, std::uint32_t limit = 10000, std::uint32_t itop = 0) {
        vu.execute(code.data(), 16384, data.data(), 16384, gs, nullptr, start, itop, limit);
    }
    // The index counts quadwords, not bytes, and must stay below 1024 because nothing checks it.
    void put_quad(std::uint32_t index, std::array<std::uint32_t, 4> q) { std::memcpy(&data[index * 16], q.data(), 16); }
    std::array<std::uint32_t, 4> quad(std::uint32_t index) {
        std::array<std::uint32_t, 4> q;
        std::memcpy(q.data(), &data[index * 16], 16);
        return q;
    }
    VU1Interpreter::Registers& r() { return vu.registers(); }
};

TEST_F(RawVu1Test, ResetValues) {
    EXPECT_EQ(r().vf[0], (VU1Interpreter::Vec{0, 0, 0, 1}));
    EXPECT_EQ(r().q, 1.0f);
    EXPECT_EQ(r().pc, 0u);
    EXPECT_FALSE(r().pending_branch.has_value());
}

TEST_F(RawVu1Test, EBitStopsAfterTheNextPairWithPcOnTheThird) {
    // The pair that carries the E bit still performs its own lower instruction, and so does the
    // one after it. VI3 stays 0, and the PC rests at 2 * 8 = 16.
    put({P(ebit(NOP()), IADDIU(1, 0, 1)), L(IADDIU(2, 0, 1)), L(IADDIU(3, 0, 1))});
    run();
    EXPECT_EQ(r().vi[1], 1);
    EXPECT_EQ(r().vi[2], 1);
    EXPECT_EQ(r().vi[3], 0);
    EXPECT_EQ(r().pc, 16u);
    // resume continues at the third pair.
    put({U(ebit(NOP())), U(NOP())}, 24);
    // Resuming takes no start address: it runs from the stored PC, 16, where the third pair of the
    // first put() is still in place. The pairs added at 24 then stop it.
    vu.resume(code.data(), 16384, data.data(), 16384, gs, nullptr, 0, 100);
    EXPECT_EQ(r().vi[3], 1);
}

TEST_F(RawVu1Test, StepLimitZeroAndLimitStops) {
    // No pair has an E bit, so the step limit alone ends these runs. VI1 counts the executed
    // pairs, because each one adds 1.
    put({L(IADDIU(1, 1, 1)), L(IADDIU(1, 1, 1)), L(IADDIU(1, 1, 1))});
    run(0, 0);
    EXPECT_EQ(r().vi[1], 0);
    run(0, 2);
    EXPECT_EQ(r().vi[1], 2);
    EXPECT_EQ(r().pc, 16u);
    // At the end of code memory the PC wraps to 0.
    vu.execute(code.data(), 24, data.data(), 16384, gs, nullptr, 16, 0, 2);
    // Code memory is 24 bytes here. The pair at 16 raises VI1 from 2 to 3, the PC wraps from 24 to
    // 0, and the pair at 0 makes it 4.
    EXPECT_EQ(r().vi[1], 4);
    EXPECT_EQ(r().pc, 8u);
    // A start whose pair does not fit in code memory executes nothing.
    vu.execute(code.data(), 24, data.data(), 16384, gs, nullptr, 20, 0, 5);
    // A pair at 20 would end at byte 28, past the 24 available. The PC still takes the requested
    // start although nothing ran.
    EXPECT_EQ(r().vi[1], 4);
    EXPECT_EQ(r().pc, 20u);
}

TEST_F(RawVu1Test, NopLowerAndIBitPairs) {
    r().vf[1] = {1, 2, 3, 4};
    r().i = 10.0f;
    put({P(ADD(XYZW, 2, 1, 1), LNOP()), P(ibit(ADDi(XYZW, 3, 1)), fb(100.0f)), P(ADDi(X, 4, 1), 0),
         U(ebit(NOP())), U(NOP())});
    run();
    EXPECT_EQ(r().vf[2], (VU1Interpreter::Vec{2, 4, 6, 8}));
    EXPECT_EQ(r().vf[3], (VU1Interpreter::Vec{11, 12, 13, 14})) << "ADDi with the previous I";
    EXPECT_EQ(r().vf[4][0], 101.0f) << "then I holds the lower word";
    EXPECT_EQ(r().i, 100.0f);
}

TEST_F(RawVu1Test, BranchDelaySlotAndBalLink) {
    // 0: BAL VI15 -> 3; 1: delay slot writes VF1; 2: skipped; 3: E; 4: delay.
    r().vf[2] = {5, 5, 5, 5};
    // The branch offset counts pairs from the delay slot, so an offset of 2 at pair 0 lands on 0 +
    // 1 + 2 = 3. The link value is also in pairs, not bytes: 2, not 16.
    put({L(BAL(15, 2)), L(MOVE(XYZW, 1, 2)), L(IADDIU(3, 0, 1)), U(ebit(NOP())), U(NOP())});
    run();
    EXPECT_EQ(r().vf[1][0], 5.0f);
    EXPECT_EQ(r().vi[3], 0);
    EXPECT_EQ(r().vi[15], 2) << "the pair after the delay slot";
}

TEST_F(RawVu1Test, DivideBy0Signs) {
    struct Case {
        float dividend;
        float q;
    };
    // Division by zero gives the largest finite float with the sign of the quotient instead of an
    // infinity. 0 / 0 also gives the positive maximum, not a NaN.
    const Case cases[] = {{-1.0f, -std::numeric_limits<float>::max()}, {0.0f, std::numeric_limits<float>::max()},
                          {3.0f, std::numeric_limits<float>::max()}};
    for (const Case& c : cases) {
        r().vf[1] = {c.dividend, 0, 0, 0};
        r().vf[2] = {0, 0, 0, 0};
        put({L(DIV(1, BX, 2, BX)), U(ebit(NOP())), U(NOP())});
        run();
        EXPECT_EQ(r().q, c.q) << c.dividend;
    }
    // The square root is taken of the magnitude, so -16 gives 4 and not a NaN.
    r().vf[2] = {-16, 0, 0, 0};
    put({L(SQRT(2, BX)), U(ebit(NOP())), U(NOP())});
    run();
    EXPECT_EQ(r().q, 4.0f);
}

TEST_F(RawVu1Test, LqAddressWrapsThroughTheMask) {
    put_quad(1, {1, 2, 3, 4});
    // The quadword address is 0x3FF + 2 = 0x401, and masking with 0x3FF leaves 1, where the test
    // data lies.
    r().vi[1] = 0x3FF;
    put({L(LQ(XYZW, 5, 1, 2)), U(ebit(NOP())), U(NOP())});
    run();
    // The loaded values are small integers rather than meaningful floats, so the check compares
    // bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r().vf[5][0]), 1u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r().vf[5][3]), 4u);
}

TEST_F(RawVu1Test, ClipKeepsFourJudgements) {
    r().vf[1] = {2, 0, 0, 1};  // +x against |1|
    put({U(CLIP(1, 1)), U(CLIP(1, 1)), U(CLIP(1, 1)), U(CLIP(1, 1)), U(CLIP(1, 1)), U(ebit(NOP())), U(NOP())});
    run();
    // Each CLIP shifts the flags left by 6 and puts its +x result in bit 0. Four results give 0x1
    // + 0x40 + 0x1000 + 0x40000 = 0x41041, while the fifth and oldest has moved to bit 24, outside
    // the 24-bit register.
    EXPECT_EQ(r().clip, 0x041041u);
}

TEST_F(RawVu1Test, KickWrapsAtTheEndOfDataMemory) {
    // A+D packet of 4 quadwords starting 32 bytes before the end: tag, RGBAQ, two more writes.
    const std::uint32_t start = 1022;
    // NLOOP 3 with one A+D register means three data quadwords after the tag, so the packet
    // occupies quadwords 1022, 1023, 0 and 1. All three write RGBAQ, and the last one decides the
    // final value of r.
    put_quad(start, {3 | 0x8000u, 1u << 28, 0xE, 0});
    put_quad(1023, {0x11, 0, 0x01, 0});  // RGBAQ r = 0x11
    put_quad(0, {0x22, 0, 0x01, 0});
    put_quad(1, {0x33, 0, 0x01, 0});
    r().vi[2] = start;
    put({L(XGKICK(2)), U(ebit(NOP())), U(NOP())}, 64);
    run(64);
    EXPECT_EQ(gs.rgbaq.r, 0x33) << "the last 32 bytes came from the start of data memory";
}

TEST_F(RawVu1Test, KickMeasuresAtMost256Tags) {
    for (std::uint32_t k = 0; k < 300; ++k) {
        // An empty tag takes one quadword, so the walk advances one quadword per tag, and without
        // EOP it does not end by itself.
        put_quad(k, {0, 1u << 28, 0xE, 0});  // NLOOP 0, no EOP
    }
    // This replaces the 257th tag with one that has EOP and a real register write. Measuring stops
    // after tags 0 to 255, so the write of 0x44 must not reach the GS.
    put_quad(256, {1 | 0x8000u, 1u << 28, 0xE, 0});
    put_quad(257, {0x44, 0, 0x01, 0});
    // A value different from 0x44 shows whether that write got through.
    gs.rgbaq.r = 7;
    put({L(XGKICK(0)), U(ebit(NOP())), U(NOP())});
    run();
    EXPECT_EQ(gs.rgbaq.r, 7) << "tag 257 lies past the measured packet";
}

// Mended: a guest-chosen length never sends (or copies) more than data memory.
TEST_F(RawVu1Test, KickLongerThanDataMemoryIsNotSent) {
    // The data and the tag make 32,768 quadwords, 32 times the 1,024 that data memory holds.
    put_quad(0, {0x7FFF | 0x8000u, 2u << 26, 0, 0});  // IMAGE of 32,767 quadwords
    put({L(XGKICK(0)), U(ebit(NOP())), U(NOP())});
    gs.rgbaq.r = 9;
    run();
    EXPECT_EQ(gs.rgbaq.r, 9);
}

// ---- agreement with the micro executor ----

// Instructions whose meaning the two models share for finite operands of
// moderate size (no clamping, no flags, no divider, no branches).
std::vector<Words> random_program(std::mt19937& rng, std::size_t length) {
    std::vector<Words> words;
    const auto reg = [&] { return 1 + rng() % 8; };  // VF1-VF8 (VF9+ stay inputs)
    // Sources also include VF0 and the inputs VF9 to VF11, which no generated instruction
    // overwrites.
    const auto src = [&] { return rng() % 12; };
    const auto mask = [&] { return 1 + rng() % 15; };
    for (std::size_t k = 0; k < length; ++k) {
        std::uint32_t upper = NOP();
        // Zero means no VF is written. It cannot be confused with a real destination, because
        // reg() starts at 1.
        std::uint32_t upper_dest = 0;  // VF written by the upper instruction
        switch (rng() % 12) {
            case 0: upper_dest = reg(); upper = ADD(mask(), upper_dest, src(), src()); break;
            case 1: upper_dest = reg(); upper = SUB(mask(), upper_dest, src(), src()); break;
            case 2: upper_dest = reg(); upper = MUL(mask(), upper_dest, src(), src()); break;
            case 3: upper_dest = reg(); upper = ADDbc(rng() % 4, mask(), upper_dest, src(), src()); break;
            case 4: upper_dest = reg(); upper = MULbc(rng() % 4, mask(), upper_dest, src(), src()); break;
            // The result goes to ACC, so upper_dest stays 0 and no pairing conflict arises. Later
            // MADD forms pick up what is left there.
            case 5: upper = MULAbc(BX, mask(), src(), src()); break;
            case 6: upper = MADDAbc(rng() % 3, mask(), src(), src()); break;
            case 7: upper_dest = reg(); upper = MADDbc(2 + rng() % 2, mask(), upper_dest, src(), src()); break;
            case 8: upper_dest = reg(); upper = ABS(mask(), upper_dest, src()); break;
            case 9: upper_dest = reg(); upper = MULi(mask(), upper_dest, src()); break;
            case 10: upper = CLIP(src(), src()); break;
            default: break;
        }
        std::uint32_t lower = LNOP();
        std::uint32_t lower_dest = 0;
        std::uint32_t lower_src = 0;  // VF read by the lower instruction
        switch (rng() % 9) {
            case 0: lower_dest = reg(); lower_src = src(); lower = MOVE(mask(), lower_dest, lower_src); break;
            case 1: lower_dest = reg(); lower_src = src(); lower = MR32(mask(), lower_dest, lower_src); break;
            // The base registers VI1 to VI3 start at 3 or less and change only through IADDIU, by
            // at most 5 a pair. After 24 pairs they are at most 123, so addresses stay at or below
            // 130 and do not wrap.
            case 2: lower_dest = reg(); lower = LQ(mask(), lower_dest, 1 + rng() % 3, static_cast<int>(rng() % 8)); break;
            case 3: lower_src = src(); lower = SQ(mask(), lower_src, 1 + rng() % 3, static_cast<int>(rng() % 8)); break;
            case 4: lower = IADDIU(1 + rng() % 3, 1 + rng() % 3, rng() % 6); break;
            case 5: lower = IAND(4 + rng() % 3, 1 + rng() % 3, 1 + rng() % 3); break;
            case 6: lower = FCSET(rng()); break;
            case 7: lower = IADD(4 + rng() % 3, 1 + rng() % 6, 1 + rng() % 6); break;
            default: break;
        }
        // Same-register writes by both units, a lower reading the upper's result, and FCSET
        // under CLIP order differently in the two models.
        if ((upper_dest != 0 && (upper_dest == lower_dest || upper_dest == lower_src)) || ((upper & 0x7FF) == 0x1FF && (lower >> 25) == 0x11)) {
            // Only the lower half is dropped, so the upper instruction and the program length
            // stay. For example, an ADD into VF3 paired with an SQ of VF3 loses the SQ.
            lower = LNOP();
        }
        words.push_back({upper, lower});
    }
    words.push_back(U(ebit(NOP())));
    words.push_back(U(NOP()));
    return words;
}

TEST_F(RawVu1Test, AgreesWithTheMicroExecutorOnRandomPrograms) {
    // The fixed seed makes a failure repeatable with the same build. Argument evaluation order is
    // unspecified in C++, so another compiler may draw different programs from it.
    std::mt19937 rng(34);
    int failures = 0;
    // Stopping after three mismatches keeps one broken instruction from flooding the output.
    for (int program = 0; program < 300 && failures < 3; ++program) {
        const std::vector<Words> words = random_program(rng, 24);
        // Inputs: small values so no result leaves the normal range.
        std::array<std::array<std::uint32_t, 4>, 12> inputs{};
        // VF0 is skipped because it holds the constant 0, 0, 0, 1 in the models.
        for (std::size_t n = 1; n < inputs.size(); ++n) {
            for (auto& lane : inputs[n]) {
                // The inputs run from -1.875 to 2.125 in steps of 0.25, and the 0.125 offset keeps
                // them from being zero. The cast to int must come before the subtraction, or an
                // unsigned value below 8 would wrap around.
                lane = fb(static_cast<float>(static_cast<int>(rng() % 17) - 8) * 0.25f + 0.125f);
            }
        }
        std::vector<std::array<std::uint32_t, 4>> memory(1024);
        for (std::size_t q = 0; q < 16; ++q) {
            for (auto& lane : memory[q]) {
                lane = fb(static_cast<float>(rng() % 9) * 0.5f + 0.25f);
            }
        }

        // Both models are built anew for each program, so ACC and the clip flags do not carry
        // over. The generator emits no XGKICK, so the executor needs no sink.
        zarn::vu::MicroMemory micro(1);
        zarn::vu::MicroExecutor executor(micro, nullptr);
        ASSERT_TRUE(vu1test::upload(micro, words, 0));
        executor.start(0, {});
        VU1Interpreter raw;
        for (std::size_t n = 1; n < inputs.size(); ++n) {
            executor.state().vf[n] = inputs[n];
            for (int i = 0; i < 4; ++i) raw.registers().vf[n][i] = std::bit_cast<float>(inputs[n][i]);
        }
        const float i_value = 1.5f;
        executor.state().i = fb(i_value);
        raw.registers().i = i_value;
        for (std::uint32_t v = 1; v < 7; ++v) {
            executor.state().vi[v] = static_cast<std::uint16_t>(v);
            raw.registers().vi[v] = static_cast<std::int32_t>(v);
        }
        // All 1024 quadwords are written, not just the 16 filled ones, because the fixture's data
        // still holds the stores of the previous program.
        for (std::uint32_t q = 0; q < memory.size(); ++q) {
            executor.write_data_quad(q, memory[q]);
            std::memcpy(&data[q * 16], memory[q].data(), 16);
        }
        put(words);

        zarn::vu::StepResult s;
        while ((s = executor.step()).status == 0) {
        }
        ASSERT_EQ(s.status, 1u);
        // The limit of 1000 is far above the 26 pairs of a program, so the E bit ends the run.
        raw.execute(code.data(), 16384, data.data(), 16384, gs, nullptr, 0, 0, 1000);

        bool same = raw.registers().clip == executor.state().clip && raw.registers().pc == executor.state().pc;
        for (std::size_t n = 0; n < 32; ++n) {
            for (int i = 0; i < 4; ++i) {
                // Comparing bits tells -0 from +0, which a float comparison would treat as equal.
                same = same && std::bit_cast<std::uint32_t>(raw.registers().vf[n][i]) == executor.state().vf[n][i];
            }
        }
        for (int i = 0; i < 4; ++i) {
            same = same && std::bit_cast<std::uint32_t>(raw.registers().acc[i]) == executor.state().acc[i];
        }
        for (std::size_t v = 0; v < 16; ++v) {
            // The raw model keeps integer registers in a wider type, so only the low 16 bits are
            // compared. Repeated IADD can overflow 16 bits.
            same = same && static_cast<std::uint16_t>(raw.registers().vi[v]) == executor.state().vi[v];
        }
        // The whole of data memory is compared, so a store to a wrong address is caught too.
        for (std::uint32_t q = 0; q < 1024; ++q) {
            same = same && std::memcmp(&data[q * 16], executor.data()[q].data(), 16) == 0;
        }
        if (!same) {
            ++failures;
            ADD_FAILURE() << "program " << program << " ends differently";
        }
    }
}

}  // namespace

// End to end through the guest machine's own VIF1 parser: an MPG upload, an
// UNPACK of a GIF packet into data memory and MSCAL run the program on the
// raw interpreter, whose XGKICK reaches the GIF arbiter as a path 1 packet.
namespace {

TEST(RawVu1EndToEnd, VifUploadUnpackAndMscalKickThroughPath1) {
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x2000000));
    GifArbiter arbiter;
    std::vector<std::vector<std::uint8_t>> packets;
    arbiter.setProcessPacketFn(
        [&](const std::uint8_t* data, std::uint32_t size) { packets.emplace_back(data, data + size); });
    memory.setGifArbiter(&arbiter);
    std::vector<std::uint8_t> vram(0x40'0000, 0);
    GSRegisters regs{};
    GS gs;
    gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
    VU1Interpreter vu;
    memory.setVu1MscalCallback([&](std::uint32_t start, std::uint32_t itop) {
        // Passing the memory object, unlike the null pointer in the fixture, lets the kick reach
        // the arbiter attached to it.
        vu.execute(memory.getVU1Code(), PS2Memory::kVu1CodeSize, memory.getVU1Data(), PS2Memory::kVu1DataSize, gs,
                   &memory, start, itop, 0x10000);
    });

    const std::uint32_t tag[4] = {1 | 0x8000u, 1u << 28, 0xE, 0};  // A+D, NLOOP 1, EOP
    const std::uint32_t write[4] = {0x55, 0, 0x01, 0};            // RGBAQ
    // Pairs appear here with the lower word first, the reverse of Words. The leading NOP puts the
    // MPG code in the second word, so its instruction data starts on an 8-byte boundary.
    std::vector<std::uint32_t> stream = {
        0x0000'0000, 0x4A03'0002,  // NOP; MPG 3 pairs at 16
        XGKICK(1), NOP(), LNOP(), ebit(NOP()), LNOP(), NOP(),
        0x0100'0404,               // STCYCL 4, 4
        0x6C02'0008,               // UNPACK V4-32, 2 quadwords at quadword 8
    };
    stream.insert(stream.end(), std::begin(tag), std::end(tag));
    stream.insert(stream.end(), std::begin(write), std::end(write));
    memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(stream.data()),
                           static_cast<std::uint32_t>(stream.size() * 4));
    // VI1 holds the quadword address the UNPACK wrote to, and XGKICK reads it. It must be set
    // before MSCAL, which runs the program at once.
    vu.registers().vi[1] = 8;
    // The immediate 2 counts pairs, so the program starts at byte 2 * 8 = 16, matching the MPG
    // address.
    const std::uint32_t mscal = 0x1400'0002;  // MSCAL at 16
    memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(&mscal), 4);

    ASSERT_EQ(packets.size(), 1u);
    // The packet is the tag plus one A+D quadword, 2 * 16 = 32 bytes, with nothing after the EOP.
    ASSERT_EQ(packets[0].size(), 32u);
    EXPECT_EQ(std::memcmp(packets[0].data(), tag, 16), 0);
    EXPECT_EQ(std::memcmp(packets[0].data() + 16, write, 16), 0);
    // Three pairs ran from byte 16, so the PC is 16 + 3 * 8 = 40.
    EXPECT_EQ(vu.registers().pc, 40u) << "stopped after the pair that follows the E bit";
}

}  // namespace
