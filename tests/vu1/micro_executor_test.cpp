// The micro executor's step rules on programs built with the tests' encoder.
#include <cmath>
#include <limits>

#include "vu1_fixture.h"

namespace {

using namespace vu_enc;
using namespace vu1test;
using zarn::vu::kStatusD;
using zarn::vu::kStatusI;
using zarn::vu::MicroMemory;
using zarn::vu::Opcode;

constexpr std::uint32_t kMax = 0x7F7F'FFFFu;
constexpr std::uint32_t kInf = 0x7F80'0000u;

// ---- 1. Upload rules, VF0 and the reset values ----

TEST(MicroMemoryUpload, AddressSizeAndAlignment) {
    const std::vector<Words> full(256, U(NOP()));
    struct Case {
        std::uint32_t unit, micro;
        std::size_t pairs;
        bool fits;
    };
    const Case cases[] = {
        {1, 16152, 256, false},  // slot 2,019: only 29 slots remain
        {1, 14336, 256, true},   // ends exactly at 16 KiB
        {1, 16376, 1, true},     // the last slot
        {1, 16384, 1, false},    // past the end
        {1, 12, 1, false},       // not a multiple of 8
        {0, 2048, 256, true},    // VU0: 4 KiB
        {0, 2056, 256, false},
    };
    for (const Case& c : cases) {
        MicroMemory memory(c.unit);
        const std::vector<Words> words(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.pairs));
        EXPECT_EQ(upload(memory, words, c.micro) ? 1 : 0, c.fits ? 1 : 0)
            << "unit " << c.unit << " at " << c.micro;
        // A refused upload writes nothing.
        EXPECT_EQ(memory.fetch(c.micro & ~7u) != nullptr, c.fits) << c.micro;
    }
    EXPECT_EQ(MicroMemory(0).byte_size(), 4096u);
    EXPECT_EQ(MicroMemory(7).byte_size(), 16384u);
}

TEST(MicroMemoryUpload, FetchRulesAndUncoveredSlotsStay) {
    MicroMemory memory(1);
    ASSERT_TRUE(upload(memory, {U(ADD(XYZW, 1, 2, 3)), U(NOP())}, 64));
    ASSERT_TRUE(upload(memory, {U(NOP())}, 72));  // overwrites only slot 9
    ASSERT_NE(memory.fetch(64), nullptr);
    EXPECT_EQ(memory.fetch(64)->upper_op, Opcode::ADD);
    EXPECT_EQ(memory.fetch(72)->upper_op, Opcode::NOP);
    EXPECT_EQ(memory.fetch(68), nullptr);  // not a multiple of 8
    EXPECT_EQ(memory.fetch(56), nullptr);  // never covered
    EXPECT_EQ(memory.fetch(16384), nullptr);
}

TEST(CatalogMatching, AddressCountAndWords) {
    const std::vector<zarn::vu::Pair> pairs = {zarn::vu::decode_pair(ADD(XYZW, 1, 2, 3), LQ(XYZW, 1, 0, 0)),
                                               zarn::vu::decode_pair(ebit(NOP()), LNOP())};
    const zarn::vu::Packet packet{0x100000, 0x10 * 8, pairs};
    const std::uint32_t words[] = {LQ(XYZW, 1, 0, 0), ADD(XYZW, 1, 2, 3), LNOP(), ebit(NOP())};
    EXPECT_TRUE(zarn::vu::matches(packet, 0x10, 2, words));
    EXPECT_TRUE(zarn::vu::matches(packet, 0x810, 2, words));  // the address field is 11 bits
    EXPECT_FALSE(zarn::vu::matches(packet, 0x11, 2, words));
    EXPECT_FALSE(zarn::vu::matches(packet, 0x10, 1, words));
    EXPECT_FALSE(zarn::vu::matches(packet, 0x10, 2, std::span(words, 3)));
    std::uint32_t swapped[] = {ADD(XYZW, 1, 2, 3), LQ(XYZW, 1, 0, 0), LNOP(), ebit(NOP())};
    EXPECT_FALSE(zarn::vu::matches(packet, 0x10, 2, swapped));
    const zarn::vu::Packet catalog[] = {{1, 0, pairs}, packet, {2, 0x80, pairs}};
    EXPECT_EQ(zarn::vu::find_packet(catalog, 0x10, 2, words), &catalog[1]);
    EXPECT_EQ(zarn::vu::find_packet(catalog, 0x20, 2, words), nullptr);
}

TEST_F(Vu1Test, ResetValuesAndVf0NeverChanges) {
    EXPECT_EQ(s().vf[0], (Quad{0, 0, 0, fb(1.0f)}));
    EXPECT_EQ(s().q, 0u);
    EXPECT_EQ(s().vi[0], 0);
    EXPECT_EQ(s().pc, 0u);
    EXPECT_FALSE(vu.halted());
    set_vf(1, 1, 2, 3, 4);
    load({
        P(ADD(XYZW, 0, 1, 1), IADDIU(0, 0, 7)),  // upper and lower aimed at VF0 / VI0
        P(NOP(), LQ(XYZW, 0, 0, 0)),
        P(NOP(), MOVE(XYZW, 0, 1)),
        P(NOP(), ISUBIU(0, 0, 1)),
    });
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[0], (Quad{0, 0, 0, fb(1.0f)}));
    EXPECT_EQ(s().vi[0], 0);
    // reset clears registers but keeps data memory.
    ASSERT_TRUE(vu.write_data_quad(1023, Quad{1, 2, 3, 4}));
    EXPECT_FALSE(vu.write_data_quad(1024, Quad{}));
    vu.reset(16);
    EXPECT_EQ(s().vf[1], (Quad{}));
    EXPECT_EQ(s().pc, 16u);
    EXPECT_EQ(vu.data()[1023], (Quad{1, 2, 3, 4}));
}

TEST_F(Vu1Test, EmptySlotStopsWithStatusTwoAndRetries) {
    vu.start(800, {});
    const auto r = vu.step();
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.pc, 800u);
    EXPECT_EQ(r.pair, nullptr);
    EXPECT_EQ(vu.step().pc, 800u);
    EXPECT_EQ(s().cycle, 0u);
}

// A program with no E bit runs off the end of its code: the PC wraps within
// micro memory and stops at the first empty slot, never outside memory.
TEST_F(Vu1Test, RunningPastMemoryWrapsToAnEmptySlot) {
    ASSERT_TRUE(upload(code, {U(NOP()), U(NOP())}, 16368));
    vu.start(16368, {});
    EXPECT_EQ(vu.step().status, 0u);
    EXPECT_EQ(vu.step().status, 0u);
    const auto r = vu.step();
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.pc, 0u);
}

TEST_F(Vu1Test, UnsupportedAndFlaggedPairsStopWithoutChangingState) {
    struct Case {
        const char* what;
        Words pair;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"MADD upper", U(upper(0x29, XYZW, 1, 2, 3)), 4},
        {"M bit", U(NOP() | (1u << 29)), 3},
        {"D bit", U(NOP() | (1u << 28)), 3},
        {"T bit", U(NOP() | (1u << 27)), 3},
        {"ERSQRT", L(special_ext(0x7BD, 0, 0, 1)), 5},
        {"MFP", L(MFP(X, 1)), 5},
        {"WAITP", L(WAITP()), 5},
        {"LQD (not decoded)", L(special_ext(0x37E, XYZW, 1, 2)), 5},
        {"XTOP without VIF registers", L(XTOP(3)), 6},
    };
    for (const Case& c : cases) {
        MicroMemory memory(1);
        RecordingSink local;
        zarn::vu::MicroExecutor e(memory, &local);
        ASSERT_TRUE(upload(memory, {P(ADD(XYZW, 1, 0, 0), IADDIU(1, 0, 1)), c.pair}, 0));
        e.reset(0);
        if (c.status == 6) {
            // reset leaves no VIF registers: the program must not have been started.
        }
        ASSERT_EQ(e.step().status, 0u) << c.what;
        const zarn::vu::MicroState before = e.state();
        const auto r = e.step();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.pc, 8u) << c.what;
        EXPECT_NE(r.pair, nullptr) << c.what;
        EXPECT_EQ(e.state().pc, before.pc) << c.what;
        EXPECT_EQ(e.state().cycle, before.cycle) << c.what;
        EXPECT_EQ(e.state().vi, before.vi) << c.what;
        EXPECT_EQ(e.state().vf, before.vf) << c.what;
        EXPECT_EQ(e.step().status, c.status) << c.what << " (retried)";
    }
}

TEST_F(Vu1Test, XtopAndXitopReadTheVifRegisters) {
    load({L(XTOP(3)), L(XITOP(4)), L(XTOP(0))}, 0, zarn::vu::VifRegisters{0x123, 0x2A});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vi[3], 0x123);
    EXPECT_EQ(s().vi[4], 0x2A);
}

// ---- 2. Divider timing and degenerate divides ----

// Pair 0 issues the divide; pairs 1..n copy Q into VF(10+k).x with ADDq.
std::vector<Words> q_probe(std::uint32_t divide, std::size_t probes, bool waitq) {
    std::vector<Words> words = {L(divide)};
    for (std::size_t k = 1; k <= probes; ++k) {
        words.push_back(P(ADDq(X, static_cast<std::uint32_t>(10 + k), 0), k == 1 && waitq ? WAITQ() : LNOP()));
    }
    return words;
}

TEST_F(Vu1Test, DividerLatencyWithAndWithoutWaitq) {
    struct Case {
        const char* what;
        std::uint32_t divide;
        bool waitq;
        std::size_t first_new;  // first probe pair that sees the new Q
        float value;
        std::uint64_t cycles;   // cycle count after the probes
    };
    const Case cases[] = {
        {"DIV", DIV(1, BX, 2, BY), false, 7, 3.0f, 15},
        {"DIV then WAITQ", DIV(1, BX, 2, BY), true, 1, 3.0f, 21},
        {"SQRT", SQRT(3, BZ), false, 7, 4.0f, 15},
        {"SQRT then WAITQ", SQRT(3, BZ), true, 1, 4.0f, 21},
        {"RSQRT", RSQRT(1, BX, 3, BZ), false, 13, 1.5f, 15},
        {"RSQRT then WAITQ", RSQRT(1, BX, 3, BZ), true, 1, 1.5f, 27},
    };
    for (const Case& c : cases) {
        MicroMemory memory(1);
        zarn::vu::MicroExecutor e(memory, nullptr);
        ASSERT_TRUE(upload(memory, q_probe(c.divide, 14, c.waitq), 0));
        e.start(0, {});
        e.state().q = fb(-1.0f);
        e.state().vf[1] = Quad{fb(6.0f), 0, 0, 0};
        e.state().vf[2] = Quad{0, fb(2.0f), 0, 0};
        e.state().vf[3] = Quad{0, 0, fb(16.0f), 0};
        for (int k = 0; k < 15; ++k) {
            ASSERT_EQ(e.step().status, 0u) << c.what;
        }
        for (std::size_t k = 1; k <= 14; ++k) {
            const float seen = bf(e.state().vf[10 + k][0]);
            EXPECT_EQ(seen, k >= c.first_new ? c.value : -1.0f) << c.what << " probe " << k;
        }
        EXPECT_EQ(e.state().cycle, c.cycles) << c.what;
        EXPECT_EQ(bf(e.state().q), c.value) << c.what;
        EXPECT_FALSE(e.pending_division().has_value()) << c.what;
    }
}

// A second divide waits for the first: the first result reaches Q on that
// pair, and the second starts counting from the stall.
TEST_F(Vu1Test, DivideWhileDividingStallsForTheFirst) {
    load({L(DIV(1, BX, 2, BX)), L(DIV(2, BX, 1, BX)), P(ADDq(X, 20, 0), LNOP())});
    set_vf(1, 8, 0, 0, 0);
    set_vf(2, 2, 0, 0, 0);
    ASSERT_EQ(vu.step().status, 0u);
    ASSERT_EQ(vu.step().status, 0u);
    EXPECT_EQ(bf(s().q), 4.0f);
    EXPECT_EQ(s().cycle, 8u);
    ASSERT_TRUE(vu.pending_division().has_value());
    EXPECT_EQ(vu.pending_division()->ready_cycle, 14u);
    ASSERT_EQ(vu.step().status, 0u);
    EXPECT_EQ(vfx(20), 4.0f);
}

TEST_F(Vu1Test, DegenerateDividesAndTheirFlags) {
    struct Case {
        const char* what;
        std::uint32_t divide;
        Quad fs, ft;
        std::uint32_t q;
        std::uint16_t flags;
    };
    const std::uint32_t neg0 = 0x8000'0000u;
    const std::uint32_t denormal = 0x0000'0001u;
    const Case cases[] = {
        {"1 / 0", DIV(1, BX, 2, BX), {fb(1)}, {0}, kMax, kStatusD},
        {"-1 / 0", DIV(1, BX, 2, BX), {fb(-1)}, {0}, 0x8000'0000u | kMax, kStatusD},
        {"1 / -0", DIV(1, BX, 2, BX), {fb(1)}, {neg0}, 0x8000'0000u | kMax, kStatusD},
        {"1 / denormal", DIV(1, BX, 2, BX), {fb(1)}, {denormal}, kMax, kStatusD},
        {"0 / 0", DIV(1, BX, 2, BX), {0}, {0}, kMax, kStatusI},
        {"inf / 2", DIV(1, BX, 2, BX), {kInf}, {fb(2)}, fb(std::bit_cast<float>(kMax) / 2), 0},
        {"sqrt -4", SQRT(2, BX), {0}, {fb(-4)}, fb(2), kStatusI},
        {"sqrt -0", SQRT(2, BX), {0}, {neg0}, 0, kStatusI},
        {"rsqrt 1 / 0", RSQRT(1, BX, 2, BX), {fb(1)}, {0}, kMax, kStatusD},
        {"rsqrt -1 / 0", RSQRT(1, BX, 2, BX), {fb(-1)}, {0}, 0x8000'0000u | kMax, kStatusD},
        {"rsqrt 0 / -0", RSQRT(1, BX, 2, BX), {0}, {neg0}, kMax, kStatusI},
        {"rsqrt 2 / -16", RSQRT(1, BX, 2, BX), {fb(2)}, {fb(-16)}, fb(0.5f), kStatusI},
    };
    for (const Case& c : cases) {
        MicroMemory memory(1);
        zarn::vu::MicroExecutor e(memory, nullptr);
        ASSERT_TRUE(upload(memory, {L(c.divide), L(WAITQ())}, 0));
        e.start(0, {});
        e.state().status = 0;
        e.state().vf[1] = c.fs;
        e.state().vf[2] = c.ft;
        ASSERT_EQ(e.step().status, 0u);
        EXPECT_EQ(e.state().status & 0x30, 0) << c.what << ": flags land with Q, not before";
        ASSERT_EQ(e.step().status, 0u);
        EXPECT_EQ(e.state().q, c.q) << c.what;
        EXPECT_EQ(e.state().status & 0x30, c.flags) << c.what;
        EXPECT_EQ(e.state().status & 0xC00, c.flags << 6) << c.what << " (sticky)";
    }
}

// The divide's I and D bits are not sticky from one result to the next, but
// their sticky copies stay.
TEST_F(Vu1Test, DivideFlagsClearOnTheNextResult) {
    load({L(DIV(1, BX, 2, BX)), L(WAITQ()), L(DIV(1, BX, 1, BX)), L(WAITQ())});
    set_vf(1, 1, 0, 0, 0);
    set_vf(2, 0, 0, 0, 0);
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(bf(s().q), 1.0f);
    EXPECT_EQ(s().status & 0x30, 0);
    EXPECT_EQ(s().status & 0x800, 0x800);
}

// ---- 3. Float rules ----

TEST_F(Vu1Test, OverflowClampsWithMacAndStatus) {
    set_vf_bits(1, Quad{kMax, 0x8000'0000u | kMax, fb(1), kInf});
    set_vf_bits(2, Quad{kMax, 0x8000'0000u | kMax, fb(2), fb(1)});
    load({U(ADD(XYZW, 3, 1, 2))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[3], (Quad{kMax, 0x8000'0000u | kMax, fb(3), kMax}));
    // Overflow x and y (0x8000, 0x4000); sign y (0x0040). w: inf clamps to the
    // largest value before the add, which stays finite.
    EXPECT_EQ(s().mac, 0xC040);
    EXPECT_EQ(s().status & 0xF, zarn::vu::kStatusO | zarn::vu::kStatusS);
    EXPECT_EQ(s().status & 0x3C0, (zarn::vu::kStatusO | zarn::vu::kStatusS) << 6);
}

TEST_F(Vu1Test, UnderflowZeroAndSignFlags) {
    // 1e-20 squared is a denormal: flushed with the underflow flag.
    set_vf(1, 1e-20f, -1e-20f, 0.0f, -2.0f);
    set_vf(2, 1e-20f, 1e-20f, 5.0f, 3.0f);
    load({U(MUL(XYZW, 3, 1, 2))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[3], (Quad{0, 0x8000'0000u, 0, fb(-6.0f)}));
    // x: zero + underflow; y: zero + underflow + sign; z: zero; w: sign.
    EXPECT_EQ(s().mac, 0x0C00 | 0x000E | 0x0050);
    EXPECT_EQ(s().status & 0xF, zarn::vu::kStatusZ | zarn::vu::kStatusS | zarn::vu::kStatusU);
}

// Unselected fields keep their values and raise no flags; the upper result
// after an earlier MAC-building pair replaces MAC, and status Z/S/U/O follow.
TEST_F(Vu1Test, DestMaskLimitsResultsAndFlags) {
    set_vf(1, -1, -1, -1, -1);
    set_vf(3, 9, 9, 9, 9);
    load({U(ADD(X | Z, 3, 1, 0))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[3], (Quad{fb(-1), fb(9), fb(-1), fb(9)}));
    EXPECT_EQ(s().mac, 0x00A0);
}

TEST_F(Vu1Test, ConversionForms) {
    set_vf_bits(1, Quad{fb(1.5f), fb(3.0e9f), 0x8000'0000u | kInf, fb(-2.75f)});
    set_vf_bits(2, Quad{fb(1.5f), fb(-1.0e9f), 0x7FC0'0000u, fb(2.0e8f)});
    set_vf_bits(4, Quad{static_cast<std::uint32_t>(-5), 0x7FFF'FFFFu, 0, 0x8000'0000u});
    load({U(FTOI0(XYZW, 5, 1)), U(FTOI4(XYZW, 6, 2)), U(ITOF0(XYZW, 7, 4)), U(FTOI4(X, 8, 1))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[5], (Quad{1, 0x7FFF'FFFFu, 0x8000'0000u, static_cast<std::uint32_t>(-2)}));
    // FTOI4: 1.5 × 16 = 24; -1e9 × 16 saturates; a NaN saturates by its sign; 2e8 × 16 = 3.2e9 saturates.
    EXPECT_EQ(s().vf[6], (Quad{24, 0x8000'0000u, 0x7FFF'FFFFu, 0x7FFF'FFFFu}));
    EXPECT_EQ(s().vf[7], (Quad{fb(-5.0f), fb(2147483648.0f), 0, fb(-2147483648.0f)}));
    EXPECT_EQ(s().vf[8][0], 24u);
    EXPECT_EQ(s().mac, 0) << "conversions build no flags";
}

TEST_F(Vu1Test, MiniAndMaxWithSignedZerosAndNegatives) {
    const std::uint32_t neg0 = 0x8000'0000u;
    set_vf_bits(1, Quad{fb(-1.0f), 0, neg0, fb(3.0f)});
    set_vf_bits(2, Quad{neg0, 0, 0, fb(-2.0f)});
    s().i = fb(-2.0f);
    s().mac = 0x1234;
    load({U(MAXbc(BX, XYZW, 5, 1, 2)), U(MINIbc(BW, XYZW, 6, 1, 2)), U(MAXi(XYZW, 7, 1)), U(MINIi(XYZW, 8, 1))});
    EXPECT_EQ(run().status, 1u);
    // MAX against -0: max(-1, -0) = -0, max(+0, -0) = +0, a tie gives fs.
    EXPECT_EQ(s().vf[5], (Quad{neg0, 0, neg0, fb(3.0f)}));
    // MINI against -2: -2 throughout (min(-1, -2) = -2, min(-0, -2) = -2).
    EXPECT_EQ(s().vf[6], (Quad{fb(-2.0f), fb(-2.0f), fb(-2.0f), fb(-2.0f)}));
    // MAX against I = -2: max(-1, -2) = -1, max(-0, -2) = -0.
    EXPECT_EQ(s().vf[7], (Quad{fb(-1.0f), 0, neg0, fb(3.0f)}));
    EXPECT_EQ(s().vf[8], (Quad{fb(-2.0f), fb(-2.0f), fb(-2.0f), fb(-2.0f)}));
    EXPECT_EQ(s().mac, 0x1234) << "MAX and MINI build no flags";
}

TEST_F(Vu1Test, AccumulatorAndOuterProduct) {
    set_vf(1, 1, 2, 3, 4);
    set_vf(2, 5, 6, 7, 8);
    set_vf(9, 10, 20, 30, 40);
    load({
        U(MULAbc(BX, XYZW, 1, 2)),      // ACC = VF1 * 5
        U(MADDAbc(BY, XYZW, 1, 2)),     // ACC += VF1 * 6
        U(MADDbc(BW, XYZW, 3, 1, 2)),   // VF3 = ACC + VF1 * 8
        U(OPMULA(1, 2)),                // ACC.xyz = (y1 z2, z1 x2, x1 y2)
        U(OPMSUB(4, 2, 1)),             // VF4.xyz = ACC - (y2 z1, z2 x1, x2 y1) = VF1 x VF2
        P(MULi(XYZW, 5, 9), LNOP()),
    });
    s().i = fb(0.5f);
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[3], (Quad{fb(19), fb(38), fb(57), fb(76)}));
    EXPECT_EQ(s().acc, (Quad{fb(14), fb(15), fb(6), fb(44)}));
    EXPECT_EQ(s().vf[4], (Quad{fb(-4), fb(8), fb(-4), 0}));
    EXPECT_EQ(s().vf[5], (Quad{fb(5), fb(10), fb(15), fb(20)}));
}

// MULi on an I-bit pair uses I from before the pair; the next pair sees the new I.
TEST_F(Vu1Test, IBitPairLoadsIAfterTheUpper) {
    set_vf(1, 2, 2, 2, 2);
    s().i = fb(3.0f);
    load({P(ibit(MULi(XYZW, 2, 1)), fb(10.0f)), U(MULi(XYZW, 3, 1))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(vfx(2), 6.0f);
    EXPECT_EQ(vfx(3), 20.0f);
    EXPECT_EQ(bf(s().i), 10.0f);
}

TEST_F(Vu1Test, ClipJudgementsAndFlagInstructions) {
    set_vf(1, 2, -2, 0.5f, 1);
    set_vf(2, -3, 0.5f, 0, 1);
    load({
        U(CLIP(1, 1)),            // against |1|: +x, -y
        P(CLIP(2, 2), FCSET(0)),  // FCSET is dropped under CLIP; -x
        L(FCAND(0x02)),           // the newest judgement's -x
        L(FCGET(5)),
        L(FCOR(0xFFFFFF ^ 0x000002)),
        P(NOP(), FCSET(0xABCDEF)),
        L(FCGET(6)),
    });
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vi[5], ((0x09u << 6) | 0x02u) & 0xFFF);
    EXPECT_EQ(s().vi[1], 1);
    EXPECT_EQ(s().vi[6], 0xDEF);
    EXPECT_EQ(s().clip, 0xABCDEFu);
}

TEST_F(Vu1Test, MoveFamilyAndIntegerArithmetic) {
    set_vf(1, 1, 2, 3, 4);
    set_vf_bits(2, Quad{0x1234'FFFEu, 0, 0, 0});
    load({
        L(MOVE(X | W, 3, 1)),
        L(MR32(XYZW, 4, 1)),
        L(IADDIU(1, 0, 0x7FFF)),
        L(ISUBIU(2, 0, 1)),      // 0xFFFF
        L(IADD(3, 1, 2)),        // 0x7FFE
        L(IADDI(4, 3, -16)),
        L(IAND(5, 1, 4)),
        L(IOR(6, 0, 2)),
        L(MTIR(7, 2, BX)),       // low 16 bits
        L(MFIR(Y | Z, 5, 2)),    // VI2 sign-extended
    });
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[3], (Quad{fb(1), 0, 0, fb(4)}));
    EXPECT_EQ(s().vf[4], (Quad{fb(2), fb(3), fb(4), fb(1)}));
    EXPECT_EQ(s().vi[3], 0x7FFE);
    EXPECT_EQ(s().vi[4], 0x7FEE);
    EXPECT_EQ(s().vi[5], 0x7FEE & 0x7FFF);
    EXPECT_EQ(s().vi[6], 0xFFFF);
    EXPECT_EQ(s().vi[7], 0xFFFE);
    EXPECT_EQ(s().vf[5], (Quad{0, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 0}));
}

TEST_F(Vu1Test, DataMemoryTransfersWrap) {
    ASSERT_TRUE(vu.write_data_quad(1023, Quad{1, 2, 3, 4}));
    ASSERT_TRUE(vu.write_data_quad(0, Quad{5, 6, 7, 8}));
    set_vf_bits(3, Quad{11, 12, 13, 14});
    s().vi[1] = 1023;
    s().vi[2] = 0;
    load({
        L(LQ(XYZW, 4, 1, 1)),      // 1024 wraps to 0
        L(LQI(X | Y, 5, 1)),       // 1023, then VI1 = 1024
        L(LQI(XYZW, 6, 1)),        // 1024 wraps to 0, VI1 = 1025
        L(SQD(Z | W, 3, 2)),       // VI2 = 0xFFFF: quad 1023
        L(SQI(XYZW, 3, 2)),        // 0xFFFF again, VI2 = 0
        L(ILW(W, 7, 0, 1023)),
        L(ISW(Y, 1, 0, 5)),
        L(ILWR(X | Y, 8, 0)),      // the last selected field wins
        L(ISWR(X, 2, 1)),          // VI2 = 0 into quad 1025 & 1023 = 1
    });
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vf[4], (Quad{5, 6, 7, 8}));
    EXPECT_EQ(s().vf[5], (Quad{1, 2, 0, 0}));
    EXPECT_EQ(s().vf[6], (Quad{5, 6, 7, 8}));
    EXPECT_EQ(s().vi[1], 1025);
    EXPECT_EQ(s().vi[2], 0);
    EXPECT_EQ(vu.data()[1023], (Quad{11, 12, 13, 14}));
    EXPECT_EQ(s().vi[7], 14);
    EXPECT_EQ(vu.data()[5][1], 1025u);
    EXPECT_EQ(s().vi[8], 6);
    EXPECT_EQ(vu.data()[1][0], 0u);
}

// On a VU0-sized memory a transfer whose byte address has bit 14 set is refused.
TEST(MicroExecutorVu0, TransferAboveItsDataIsRefused) {
    MicroMemory memory(0);
    zarn::vu::MicroExecutor e(memory, nullptr);
    ASSERT_TRUE(upload(memory, {L(LQ(XYZW, 1, 1, 0)), L(XGKICK(0))}, 0));
    e.start(0, {});
    e.state().vi[1] = 0x400;  // byte address 0x4000
    EXPECT_EQ(e.step().status, 5u);
    e.state().vi[1] = 0x100;  // wraps within 256 quadwords
    EXPECT_EQ(e.step().status, 0u);
    EXPECT_EQ(e.step().status, 5u) << "XGKICK needs VU1";
}

// ---- 4. Hazards, branches, the E bit ----

TEST_F(Vu1Test, BranchSeesTheRegisterFromBeforeThePreviousPair) {
    // IBNE VI1, VI0 right after IADDIU VI1: sees the old 0, so it falls through.
    load({L(IADDIU(1, 0, 5)), L(IBNE(0, 1, 4)), L(IADDIU(2, 0, 1))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(s().vi[2], 1) << "branch must not have been taken";

    // Two writes in a row: the value from before both.
    MicroMemory memory(1);
    zarn::vu::MicroExecutor e(memory, nullptr);
    ASSERT_TRUE(upload(memory, {L(IADDIU(1, 1, 1)), L(IADDIU(1, 1, 1)), L(IBEQ(0, 1, 2)), L(IADDIU(2, 0, 1)),
                                U(ebit(NOP())), U(NOP()), L(IADDIU(3, 0, 1)), U(ebit(NOP())), U(NOP())},
                       0));
    e.start(0, {});
    e.state().vi[1] = 0;
    while (e.step().status == 0) {
    }
    EXPECT_EQ(e.state().vi[1], 2);
    EXPECT_EQ(e.state().vi[3], 1) << "IBEQ VI1 == VI0 taken on the value from before both writes";

    // One pair between the write and the branch: the branch sees the new value.
    MicroMemory memory2(1);
    zarn::vu::MicroExecutor f(memory2, nullptr);
    ASSERT_TRUE(upload(memory2, {L(IADDIU(1, 0, 5)), U(NOP()), L(IBNE(0, 1, 2)), L(IADDIU(2, 0, 1)),
                                 U(ebit(NOP())), U(NOP()), L(IADDIU(3, 0, 1)), U(ebit(NOP())), U(NOP())},
                       0));
    f.start(0, {});
    while (f.step().status == 0) {
    }
    EXPECT_EQ(f.state().vi[3], 1);
    EXPECT_EQ(f.state().vi[2], 1) << "the delay slot runs";
}

TEST_F(Vu1Test, BranchFormsDelaySlotAndLink) {
    struct Case {
        const char* what;
        std::uint32_t branch;
        std::int16_t vi1;
        bool taken;
    };
    const Case cases[] = {
        {"B", B(3), 0, true},
        {"IBEQ equal", IBEQ(2, 1, 3), 7, true},
        {"IBEQ unequal", IBEQ(0, 1, 3), 7, false},
        {"IBNE", IBNE(0, 1, 3), 7, true},
        {"IBGTZ positive", IBGTZ(1, 3), 1, true},
        {"IBGTZ zero", IBGTZ(1, 3), 0, false},
        {"IBLTZ negative", IBLTZ(1, 3), -1, true},
        {"IBLTZ positive", IBLTZ(1, 3), 1, false},
    };
    for (const Case& c : cases) {
        MicroMemory memory(1);
        zarn::vu::MicroExecutor e(memory, nullptr);
        // 0: branch to pair 4; 1: delay slot; 2-3: fall-through; 4-5: target.
        ASSERT_TRUE(upload(memory, {L(c.branch), L(IADDIU(3, 0, 1)), P(ebit(NOP()), IADDIU(4, 0, 1)), U(NOP()),
                                    P(ebit(NOP()), IADDIU(5, 0, 1)), U(NOP())},
                           0));
        e.start(0, {});
        e.state().vi[1] = static_cast<std::uint16_t>(c.vi1);
        e.state().vi[2] = 7;
        while (e.step().status == 0) {
        }
        EXPECT_EQ(e.state().vi[3], 1) << c.what << ": delay slot";
        EXPECT_EQ(e.state().vi[5], c.taken ? 1 : 0) << c.what;
        EXPECT_EQ(e.state().vi[4], c.taken ? 0 : 1) << c.what;
    }
}

TEST_F(Vu1Test, LinkAndRegisterJumps) {
    // 0: BAL VI15 -> pair 3; 1: delay; 3: JR VI15 back to pair 2; 4: delay.
    load({L(BAL(15, 2)), L(IADDIU(3, 0, 1)), P(ebit(NOP()), IADDIU(4, 0, 1)), L(JR(15)), L(IADDIU(5, 0, 1))});
    const auto r = run();
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(s().vi[15], 2);
    EXPECT_EQ(s().vi[3] + s().vi[4] + s().vi[5], 3);

    // JALR in the delay slot of a B links past the B's target (the pair after its own slot).
    MicroMemory memory(1);
    zarn::vu::MicroExecutor e(memory, nullptr);
    ASSERT_TRUE(upload(memory, {L(B(5)), L(JALR(14, 6)), U(NOP())}, 0));
    e.start(0, {});
    e.state().vi[6] = 40;
    ASSERT_EQ(e.step().status, 0u);
    ASSERT_EQ(e.step().status, 0u);
    EXPECT_EQ(e.state().vi[14], (6 * 8 + 8) / 8);
    EXPECT_EQ(e.state().pc, 48u);
}

// A branch target wraps within micro memory.
TEST_F(Vu1Test, BranchTargetsWrap) {
    load({L(B(-1)), U(NOP())});
    ASSERT_EQ(vu.step().status, 0u);
    ASSERT_EQ(vu.step().status, 0u);
    EXPECT_EQ(s().pc, 0u);
    MicroMemory memory(1);
    zarn::vu::MicroExecutor e(memory, nullptr);
    ASSERT_TRUE(upload(memory, {L(JR(1)), U(NOP())}, 0));
    e.start(0, {});
    e.state().vi[1] = 0x1001;  // 0x8008 bytes, wraps to 8
    ASSERT_EQ(e.step().status, 0u);
    ASSERT_EQ(e.step().status, 0u);
    EXPECT_EQ(e.state().pc, 8u);
}

TEST_F(Vu1Test, UpperWinsOverALowerWritingTheSameRegister) {
    ASSERT_TRUE(vu.write_data_quad(0, Quad{fb(7), fb(7), fb(7), fb(7)}));
    set_vf(1, 1, 1, 1, 1);
    load({
        P(ADD(XYZW, 2, 1, 1), LQI(XYZW, 2, 3)),  // LQI skipped, VI3 stays 0
        P(ADD(XYZW, 4, 1, 1), MOVE(XYZW, 4, 1)),
        P(ADD(XYZW, 5, 1, 1), LQI(XYZW, 6, 3)),  // other register: both happen
        P(ABS(XYZW, 7, 1), MR32(XYZW, 7, 1)),    // ABS writes ft
    });
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(vfx(2), 2.0f);
    EXPECT_EQ(vfx(4), 2.0f);
    EXPECT_EQ(vfx(5), 2.0f);
    EXPECT_EQ(vfx(6), 7.0f);
    EXPECT_EQ(s().vi[3], 1);
    EXPECT_EQ(vfx(7), 1.0f);
}

// The lower instruction reads registers from before the pair; the upper result lands after.
TEST_F(Vu1Test, LowerReadsRegistersFromBeforeThePair) {
    set_vf(1, 1, 1, 1, 1);
    set_vf(2, 5, 5, 5, 5);
    load({P(ADD(XYZW, 2, 1, 1), MOVE(XYZW, 3, 2)), P(NOP(), SQ(XYZW, 2, 0, 9))});
    EXPECT_EQ(run().status, 1u);
    EXPECT_EQ(vfx(3), 5.0f);
    EXPECT_EQ(bf(vu.data()[9][0]), 2.0f);
}

TEST_F(Vu1Test, EBitStopsAfterTheNextPair) {
    ASSERT_TRUE(upload(code, {L(IADDIU(1, 0, 1)), P(ebit(NOP()), IADDIU(2, 0, 1)), L(IADDIU(3, 0, 1)),
                              L(IADDIU(4, 0, 1))},
                       0));
    vu.start(0, {});
    EXPECT_EQ(vu.step().status, 0u);
    EXPECT_EQ(vu.step().status, 0u);
    const auto last = vu.step();
    EXPECT_EQ(last.status, 1u);
    EXPECT_EQ(last.pc, 16u);
    EXPECT_NE(last.pair, nullptr);
    EXPECT_TRUE(vu.halted());
    const auto after = vu.step();
    EXPECT_EQ(after.status, 1u);
    EXPECT_EQ(after.pair, nullptr);
    EXPECT_EQ(s().vi[3], 1);
    EXPECT_EQ(s().vi[4], 0);
    EXPECT_EQ(s().cycle, 3u);
    // start makes it run again; registers carry over.
    vu.start(24, {});
    EXPECT_FALSE(vu.halted());
    EXPECT_EQ(vu.step().status, 0u);
    EXPECT_EQ(s().vi[4], 1);
    EXPECT_EQ(s().vi[1], 1);
}

TEST_F(Vu1Test, EBitOnTheDelayPairExtendsTheRun) {
    ASSERT_TRUE(upload(code, {U(ebit(NOP())), U(ebit(NOP())), L(IADDIU(3, 0, 1)), L(IADDIU(4, 0, 1))}, 0));
    vu.start(0, {});
    EXPECT_EQ(vu.step().status, 0u);
    EXPECT_EQ(vu.step().status, 0u);
    EXPECT_EQ(vu.step().status, 1u);
    EXPECT_EQ(s().vi[3], 1);
    EXPECT_EQ(s().vi[4], 0);
}

// ---- 5. XGKICK ----

Quad gif_tag(std::uint32_t nloop, bool eop, std::uint32_t flg, std::uint32_t nreg) {
    const std::uint64_t lo = nloop | (eop ? 1ull << 15 : 0) | (static_cast<std::uint64_t>(flg) << 58) |
                             (static_cast<std::uint64_t>(nreg) << 60);
    return Quad{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(lo >> 32), 0xE, 0};
}

TEST_F(Vu1Test, KickWrapsAtTheEndOfDataMemory) {
    ASSERT_TRUE(vu.write_data_quad(1020, gif_tag(5, true, 0, 1)));
    for (std::uint32_t k = 1; k <= 5; ++k) {
        ASSERT_TRUE(vu.write_data_quad((1020 + k) % 1024, Quad{k, 0, 0, 0}));
    }
    s().vi[1] = 1020 | 0xFC00;  // only the low 10 bits address
    load({L(XGKICK(1))});
    EXPECT_EQ(run().status, 1u);
    ASSERT_EQ(sink.packets.size(), 1u);
    const auto& p = sink.packets[0];
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], gif_tag(5, true, 0, 1));
    for (std::uint32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(p[k][0], k);
    }
}

TEST_F(Vu1Test, KickMeasuresEveryTagForm) {
    struct Case {
        const char* what;
        std::vector<Quad> tags;  // placed back to back with the measured data after each
        std::size_t quads;
    };
    const Case cases[] = {
        {"PACKED NREG 3", {gif_tag(2, true, 0, 3)}, 1 + 6},
        {"PACKED NREG 0 means 16", {gif_tag(1, true, 0, 0)}, 1 + 16},
        {"REGLIST odd", {gif_tag(3, true, 1, 1)}, 1 + 2},
        {"REGLIST even", {gif_tag(2, true, 1, 2)}, 1 + 2},
        {"IMAGE", {gif_tag(4, true, 2, 0)}, 1 + 4},
        {"FLG 3", {gif_tag(4, true, 3, 0)}, 1 + 4},
        {"chain of two", {gif_tag(1, false, 0, 1), gif_tag(0, true, 2, 0)}, 2 + 1},
    };
    for (const Case& c : cases) {
        RecordingSink local;
        MicroMemory memory(1);
        zarn::vu::MicroExecutor e(memory, &local);
        std::uint32_t at = 100;
        for (const Quad& t : c.tags) {
            ASSERT_TRUE(e.write_data_quad(at, t));
            const std::uint64_t lo = t[0] | (static_cast<std::uint64_t>(t[1]) << 32);
            const std::uint64_t nloop = lo & 0x7FFF, flg = (lo >> 58) & 3;
            const std::uint64_t nreg = ((lo >> 60) & 0xF) == 0 ? 16 : (lo >> 60) & 0xF;
            at += 1 + static_cast<std::uint32_t>(flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop);
        }
        ASSERT_TRUE(e.write_data_quad(at, gif_tag(0x7FFF, true, 2, 0)));  // must not be reached
        ASSERT_TRUE(upload(memory, {L(XGKICK(2))}, 0));
        e.start(0, {});
        e.state().vi[2] = 100;
        EXPECT_EQ(e.step().status, 0u) << c.what;
        ASSERT_EQ(local.packets.size(), 1u) << c.what;
        EXPECT_EQ(local.packets[0].size(), c.quads) << c.what;
    }
}

TEST_F(Vu1Test, KickFailuresLeaveThePairToRetry) {
    struct Case {
        const char* what;
        bool sink;
        bool accept;
        std::vector<std::pair<std::uint32_t, Quad>> data;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"tag filling all of data memory", true, true, {{0, gif_tag(1023, true, 2, 0)}}, 0},
        {"no sink", false, true, {{0, gif_tag(0, true, 0, 1)}}, 7},
        {"refusing sink", true, false, {{0, gif_tag(0, true, 0, 1)}}, 9},
        // A tag whose data runs past the whole data memory.
        {"oversize tag", true, true, {{0, gif_tag(1024, true, 2, 0)}}, 8},
        // Tags without EOP that add up to more than 1,024 quadwords.
        {"oversize chain", true, true, {{0, gif_tag(600, false, 2, 0)}, {601, gif_tag(500, true, 2, 0)}}, 8},
        // No EOP anywhere: the walk ends at the size of data memory.
        {"no end", true, true, {}, 8},
    };
    for (const Case& c : cases) {
        RecordingSink local;
        local.accept = c.accept;
        MicroMemory memory(1);
        zarn::vu::MicroExecutor e(memory, c.sink ? &local : nullptr);
        for (const auto& [index, q] : c.data) {
            ASSERT_TRUE(e.write_data_quad(index, q));
        }
        ASSERT_TRUE(upload(memory, {P(ADD(XYZW, 1, 0, 0), IADDIU(1, 0, 3)), P(ADD(XYZW, 2, 0, 0), XGKICK(0))}, 0));
        e.start(0, {});
        ASSERT_EQ(e.step().status, 0u) << c.what;
        const auto r = e.step();
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == 0) {
            ASSERT_EQ(local.packets.size(), 1u);
            EXPECT_EQ(local.packets[0].size(), 1024u);
            continue;
        }
        EXPECT_EQ(e.state().pc, 8u) << c.what;
        EXPECT_EQ(e.state().vf[2], (Quad{})) << c.what << ": the upper result is not stored";
        EXPECT_EQ(e.state().cycle, 1u) << c.what;
        EXPECT_EQ(local.packets.size(), c.status == 9 ? 1u : 0u) << c.what;
    }
}

// A transform-and-kick loop end to end: what the benchmark runs.
TEST_F(Vu1Test, TransformAndKickLoop) {
    // Matrix rows VF4-VF7 (identity scaled by 2), vertices at quadwords 1-3, GIF tag at 0.
    set_vf(4, 2, 0, 0, 0);
    set_vf(5, 0, 2, 0, 0);
    set_vf(6, 0, 0, 2, 0);
    set_vf(7, 0, 0, 0, 1);
    ASSERT_TRUE(vu.write_data_quad(0, gif_tag(3, true, 2, 0)));
    for (std::uint32_t k = 1; k <= 3; ++k) {
        ASSERT_TRUE(vu.write_data_quad(k, Quad{fb(float(k)), fb(float(k) + 0.5f), fb(1), fb(1)}));
    }
    load({
        L(IADDIU(1, 0, 1)),                               // vertex pointer
        L(IADDIU(2, 0, 3)),                               // count
        L(LQ(XYZW, 1, 1, 0)),                             // loop:
        U(MULAbc(BX, XYZW, 4, 1)),
        U(MADDAbc(BY, XYZW, 5, 1)),
        U(MADDAbc(BZ, XYZW, 6, 1)),
        P(MADDbc(BW, XYZW, 2, 7, 1), ISUBIU(2, 2, 1)),
        U(FTOI4(XYZW, 3, 2)),
        L(SQI(XYZW, 3, 1)),
        L(IBNE(0, 2, -8)),
        U(NOP()),
        L(XGKICK(0)),
    });
    EXPECT_EQ(run().status, 1u);
    ASSERT_EQ(sink.packets.size(), 1u);
    ASSERT_EQ(sink.packets[0].size(), 4u);
    for (std::uint32_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(sink.packets[0][k], (Quad{k * 32, (2 * k + 1) * 16, 32, 16})) << k;
    }
}

}  // namespace
