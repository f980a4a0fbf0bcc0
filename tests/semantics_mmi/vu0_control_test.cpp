// VU0 control registers, transfers, the micro-program start and the vf0 rule,
// each run from an assembled COP2 word whose fields pick the registers.
#include <utility>

#include "ps2_runtime.h"
#include "semantics_test_util.h"
#include "vu0_macro.h"

namespace {

using namespace semtest;

// Fixing the word as a template argument leaves an ordinary function of one context, which the
// case table can hold as a pointer.
template <std::uint32_t W>
void runCfc2(R5900Context* c) {
    ps2_vu0_cfc2<rtOf(W), ps2_vu0_control(W)>(c);
}
// The same decoding in the other direction: rt is the source and the control register is the
// destination.
template <std::uint32_t W>
void runCtc2(R5900Context* c) {
    ps2_vu0_ctc2<rtOf(W), ps2_vu0_control(W)>(c);
}

// The low half is zero so that a test can combine this marker with its own low half by a plain or.
const __m128i kUpper = q128(0x5555'6666'7777'8888ull, 0);

// setUp puts the control register into its starting state, run executes the instruction, and
// expected is the low 64 bits of rt afterwards.
struct Cfc2Case {
    const char* what;
    void (*run)(R5900Context*);
    void (*setUp)(R5900Context*);
    std::uint64_t expected;
};

// The rows differ in how a value is widened to 64 bits. MAC with bit 31 set and Q = -2.0, whose
// bits are 0xC0000000, both fill the upper word with ones. vi1 = 0x8000 does not, since integer
// registers are zero-extended.
const Cfc2Case kCfc2Cases[] = {
    {"vi1 is zero-extended from 16 bits", runCfc2<fixture::cfc2_vi1>, [](R5900Context* c) { c->vu0Vi[1] = 0x8000; },
     0x8000},
    {"MAC is sign-extended from 32 bits", runCfc2<fixture::cfc2_mac>, [](R5900Context* c) { c->vu0Mac = 0x8000'0000u; },
     0xFFFF'FFFF'8000'0000ull},
    {"clip is sign-extended from 32 bits", runCfc2<fixture::cfc2_clip>, [](R5900Context* c) { c->vu0Clip = 0x00AB'CDEFu; },
     0x00AB'CDEFull},
    {"Q reads as its bit pattern", runCfc2<fixture::cfc2_q>, [](R5900Context* c) { c->vu0Q = -2.0f; },
     0xFFFF'FFFF'C000'0000ull},
    {"a fresh context has Q = 1.0", runCfc2<fixture::cfc2_q>, [](R5900Context*) {}, 0x3F80'0000ull},
    {"FBRST reads back what was stored", runCfc2<fixture::cfc2_fbrst>, [](R5900Context* c) { c->vu0Fbrst = 0x202; }, 0x202},
    {"VPU-STAT reads 0: both units idle", runCfc2<fixture::cfc2_vpu_stat>, [](R5900Context*) {}, 0},
};

TEST(Vu0Control, Cfc2ExtendsEachRegisterAndKeepsTheUpperHalfOfRt) {
    for (const Cfc2Case& c : kCfc2Cases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        // The low half starts with unrelated bits, so a transfer that wrote only 32 of the 64
        // would be noticed.
        ctx->r[4] = _mm_or_si128(kUpper, q128(0, 0x1234'5678'9ABC'DEF0ull));
        c.setUp(ctx.get());
        c.run(ctx.get());
        EXPECT_EQ(lo64(ctx->r[4]), c.expected);
        // A 64-bit result must leave bits 64 to 127 of the general register as they were.
        EXPECT_EQ(hi64(ctx->r[4]), hi64(kUpper));
    }
}

// The word is stored beside the runner made from it, so the test can check its rt field. The
// stored function reads back whichever field the row is about.
struct Ctc2Case {
    const char* what;
    std::uint32_t word;
    void (*run)(R5900Context*);
    std::uint64_t rt;
    std::uint32_t (*stored)(const R5900Context*);
    std::uint32_t expected;
};

// Narrowing examples: 0x12345 loses everything above bit 15 and becomes 0x2345, and 0x404 loses
// bit 10 and becomes 4. The vi1 lambda spells out its return type because a lambda converts only
// to a function pointer with the same return type.
const Ctc2Case kCtc2Cases[] = {
    {"an integer register keeps 16 bits", fixture::ctc2_vi1, runCtc2<fixture::ctc2_vi1>, 0x12345,
     [](const R5900Context* c) -> std::uint32_t { return c->vu0Vi[1]; }, 0x2345},
    {"FBRST keeps bits 0-9: 0x404 stores 4", fixture::ctc2_fbrst, runCtc2<fixture::ctc2_fbrst>, 0x404,
     [](const R5900Context* c) { return c->vu0Fbrst; }, 0x004},
    {"FBRST of 0xFFFF stores 0x3FF", fixture::ctc2_fbrst, runCtc2<fixture::ctc2_fbrst>, 0xFFFF,
     [](const R5900Context* c) { return c->vu0Fbrst; }, 0x3FF},
    {"CMSAR0 keeps bits 0-9", fixture::ctc2_cmsar0, runCtc2<fixture::ctc2_cmsar0>, 0xFFFF'FFFF'FFFF'FFFFull,
     [](const R5900Context* c) { return c->vu0Cmsar0; }, 0x3FF},
    {"only the low word of rt counts", fixture::ctc2_cmsar0, runCtc2<fixture::ctc2_cmsar0>, 0x0000'0001'0000'0123ull,
     [](const R5900Context* c) { return c->vu0Cmsar0; }, 0x123},
};

TEST(Vu0Control, Ctc2NarrowsAndMasksAsEachRegisterRequires) {
    for (const Ctc2Case& c : kCtc2Cases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        // The operand is loaded into r[4] below, so a word naming another register would make the
        // row meaningless.
        ASSERT_EQ(rtOf(c.word), 4);
        // The upper half is filled with a marker that must have no influence on the stored value.
        ctx->r[4] = _mm_or_si128(kUpper, q128(0, c.rt));
        c.run(ctx.get());
        EXPECT_EQ(c.stored(ctx.get()), c.expected);
    }
}

// FBRST round trip as the guest's control routines use it, then CFC2.
TEST(Vu0Control, FbrstWriteThenReadGivesTheMaskedValue) {
    auto ctx = freshContext();
    ctx->r[4] = q128(0, 0x404);
    // Both words name r[4]. The write takes 0x404 from it and the read replaces it with the masked
    // value, so the order of these two calls matters.
    runCtc2<fixture::ctc2_fbrst>(ctx.get());
    runCfc2<fixture::cfc2_fbrst>(ctx.get());
    EXPECT_EQ(lo64(ctx->r[4]), 4u);
}

// The guest's save and restore routines: every control register read with
// CFC2 and written back with CTC2 into another context comes back unchanged.
template <int... Regs>
void roundTripControls(std::integer_sequence<int, Regs...>) {
    auto from = freshContext();
    auto to = freshContext();
    for (int i = 0; i < 16; ++i) {
        // All sixteen values differ, so a mix-up between two registers is caught. The cast matters
        // for i = 15, where the sum 0x10F00 is cut to 0x0F00.
        from->vu0Vi[i] = static_cast<std::uint16_t>(0x1111 * i + 0x0F01);
    }
    from->vu0Status = 0x0FC3;
    from->vu0Mac = 0x8765'4321u;
    from->vu0Clip = 0x00FE'DCBAu;
    from->vu0R = 0x3F80'1234u;
    from->vu0I = 0xC2F6'E979u;
    from->vu0Q = -0.375f;
    // This value and the FBRST one below fit in bits 0 to 9. A wider value would be masked on the
    // way in and could not compare equal.
    from->vu0Cmsar0 = 0x2A5;
    from->vu0Fbrst = 0x206;
    (
        [&] {
            // The register number is a template argument, so a run-time loop cannot supply it. The
            // fold over the comma operator runs this lambda once for each index, in list order.
            // The cast keeps the low word, which drops the sign extension that a value such as MAC
            // = 0x87654321 picks up when read.
            ps2_vu0_set_control<Regs>(to.get(), static_cast<std::uint32_t>(ps2_vu0_control_value<Regs>(from.get())));
        }(),
        ...);
    EXPECT_EQ(std::memcmp(from->vu0Vi, to->vu0Vi, sizeof(from->vu0Vi)), 0);
    EXPECT_EQ(to->vu0Status, from->vu0Status);
    EXPECT_EQ(to->vu0Mac, from->vu0Mac);
    EXPECT_EQ(to->vu0Clip, from->vu0Clip);
    EXPECT_EQ(to->vu0R, from->vu0R);
    EXPECT_EQ(to->vu0I, from->vu0I);
    // Q is compared by bits, so the check covers the exact pattern and not just numeric equality.
    EXPECT_EQ(bitsOf(to->vu0Q), bitsOf(from->vu0Q));
    EXPECT_EQ(to->vu0Cmsar0, from->vu0Cmsar0);
    EXPECT_EQ(to->vu0Fbrst, from->vu0Fbrst);
}

TEST(Vu0Control, SaveAndRestoreReproducesTheControlState) {
    // The list leaves out indices 19, 23 to 26 and 29 to 31. A control register added to the
    // context needs its index here as well as a starting value and a comparison in
    // roundTripControls.
    roundTripControls(std::integer_sequence<int, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20,
                                            21, 22, 27, 28>{});
}

TEST(Vu0Control, VcallmsrStartsAtCmsar0TimesEightAndResetsTheFlagsAndQ) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    ctx->pc = 0x0010'2040;
    // CMSAR0 keeps ten bits of this, 0x3FF, but the start address uses nine of them: 0x1FF * 8 =
    // 0xFF8.
    ctx->r[4] = q128(0, 0xFFFF'FFFFull);
    runCtc2<fixture::ctc2_cmsar0>(ctx.get());
    // The flags and Q get values other than their reset state, so that each reset below can be
    // seen.
    ctx->vu0Status = 0x00C3;
    ctx->vu0Mac = 0x1234;
    ctx->vu0Clip = 0x3F;
    ctx->vu0Q = 7.5f;
    // The start function is not given the instruction word, so this check of the low six bits is
    // what ties the assembled VCALLMSR to the call.
    ASSERT_EQ(fixture::vcallmsr & 0x3F, 0x39u);
    ps2_vu0_vcallmsr(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0LastStart, 0xFF8u) << "(0x3FF & 0x1FF) * 8";
    EXPECT_EQ(ctx->vu0Status, 0);
    EXPECT_EQ(ctx->vu0Mac, 0u);
    EXPECT_EQ(ctx->vu0Clip, 0u);
    // Q returns to 1.0, the same value a fresh context holds, and not to 0.
    EXPECT_EQ(ctx->vu0Q, 1.0f);
    EXPECT_EQ(ctx->pc, 0x0010'2040u) << "execution continues after the instruction";
}

// No VU0 micro program ever runs, so the COP2 condition reads clear even
// right after a start.
TEST(Vu0Control, TheCop2ConditionIsAlwaysClear) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    EXPECT_FALSE(ps2_vu0_cop2_condition(ctx.get()));
    ps2_vu0_vcallmsr(ram.data(), ctx.get(), &runtime);
    EXPECT_FALSE(ps2_vu0_cop2_condition(ctx.get()));
    // The immediate form takes its start from the instruction instead of CMSAR0, with the same
    // scaling: 0x40 * 8 = 0x200.
    ps2_vu0_vcallms<0x40>(ram.data(), ctx.get(), &runtime);
    EXPECT_EQ(ctx->vu0LastStart, 0x200u);
}

// ---- transfers and vf0 -----------------------------------------------------------

TEST(Vu0Transfers, Qmfc2ThenQmtc2CopiesAll128Bits) {
    auto ctx = freshContext();
    // From lane x to lane w this is a denormal, a signalling NaN, minus zero and a quiet NaN.
    // Float arithmetic on the way could quiet the NaN or flush the denormal, so the transfer has
    // to be a plain copy of bits.
    const __m128i pattern = q128(0xFFC0'0001'8000'0000ull, 0x7F80'0001'0000'0001ull);  // NaN and denormal patterns
    ctx->vu0Vf[5] = _mm_castsi128_ps(pattern);
    ps2_vu0_qmfc2<rtOf(fixture::qmfc2), ps2_vu0_fs(fixture::qmfc2)>(ctx.get());
    EXPECT_TRUE(same128(ctx->r[4], pattern));
    // Clearing vf5 makes the second comparison depend on QMTC2 and not on the pattern left from
    // the start.
    ctx->vu0Vf[5] = _mm_setzero_ps();
    ps2_vu0_qmtc2<rtOf(fixture::qmtc2), ps2_vu0_fs(fixture::qmtc2)>(ctx.get());
    EXPECT_TRUE(same128(_mm_castps_si128(ctx->vu0Vf[5]), pattern));
}

TEST(Vu0Transfers, Lqc2LoadsSixteenBytesFromAnUnalignedAddress) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Counting bytes make the address visible in the data: a load from offset 8 yields bytes 8
        // to 23, while one rounded down to 16 would yield 0 to 15.
        ram.bytes[0x0020'0000 + i] = static_cast<std::uint8_t>(i);
    }
    constexpr std::uint32_t W = fixture::lqc2;
    // The base has its upper bits set, and just the low 32 may enter the address: 0x001FFFF8 + 16
    // = 0x00200008.
    ctx->r[rsOf(W)] = q128(0xFFFF'FFFF'FFFF'FFFFull, 0xFFFF'FFFF'0020'0000ull - 8);  // base + 16 = boundary + 8
    // The immediate is sign-extended from 16 bits before the addition, and the sum is taken modulo
    // 2^32.
    auto load0 = [&ctx, &runtime, &ram]() {
        return ps2_vu0_load128(ram.data(), ctx.get(), &runtime,
                               static_cast<std::uint32_t>(_mm_cvtsi128_si32(ctx->r[rsOf(W)])) +
                                   static_cast<std::uint32_t>(static_cast<std::int16_t>(immOf(W))));
    };
    ps2_vu0_lqc2<rtOf(W)>(ctx.get(), load0());
    EXPECT_TRUE(same128(_mm_castps_si128(ctx->vu0Vf[4]), ram.quad(0x0020'0008)));
}

TEST(Vu0Vf0, ReadsAsConstantWhateverTheStorageHolds) {
    auto ctx = freshContext();
    // The nines are put into the storage directly. If an instruction read them instead of the
    // constant, w would come out as 9 rather than 1.
    ctx->vu0Vf[0] = vec(9, 9, 9, 9);
    ctx->vu0Vf[4] = _mm_setzero_ps();
    constexpr std::uint32_t W = fixture::vadd_w;
    ps2_vu0_vadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(ctx.get());
    EXPECT_TRUE(sameLanes(ctx->vu0Vf[4], vec(0, 0, 0, 1)));
    ps2_vu0_qmfc2<rtOf(fixture::qmfc2_vf0), ps2_vu0_fs(fixture::qmfc2_vf0)>(ctx.get());
    EXPECT_TRUE(sameLanes(_mm_castsi128_ps(ctx->r[4]), vec(0, 0, 0, 1)));
}

// Every kind of result aimed at vf0 leaves it alone.
TEST(Vu0Vf0, WritesAreDropped) {
    GuestRam ram;
    PS2Runtime runtime;
    // The LQC2 row loads from this address, so the value to be discarded is nonzero and would show
    // up in vf0.
    ram.setQuad(0x3FF0, _mm_castps_si128(vec(5, 6, 7, 8)));
    // All rows share one signature so that register and memory forms fit in a single table. The
    // register forms ignore the RAM and runtime arguments.
    struct Case {
        const char* what;
        void (*run)(std::uint8_t*, R5900Context*, PS2Runtime*);
    } const cases[] = {
        {"VADD", [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
             constexpr std::uint32_t W = fixture::vadd_to_vf0;
             ps2_vu0_vadd<ps2_vu0_fd(W), ps2_vu0_fs(W), Vu0Ft<ps2_vu0_ft(W)>, ps2_vu0_dest(W)>(c);
         }},
        {"VMOVE", [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
             constexpr std::uint32_t W = fixture::vmove_to_vf0;
             ps2_vu0_vmove<ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c);
         }},
        {"VMR32", [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
             constexpr std::uint32_t W = fixture::vmr32_to_vf0;
             ps2_vu0_vmr32<ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c);
         }},
        {"VFTOI0", [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
             constexpr std::uint32_t W = fixture::vftoi0_to_vf0;
             ps2_vu0_vftoi<0, ps2_vu0_ft(W), ps2_vu0_fs(W), ps2_vu0_dest(W)>(c);
         }},
        {"QMTC2", [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
             constexpr std::uint32_t W = fixture::qmtc2_to_vf0;
             ps2_vu0_qmtc2<rtOf(W), ps2_vu0_fs(W)>(c);
         }},
        {"VLQD", [](std::uint8_t* rdram, R5900Context* c, PS2Runtime* rt) {
             constexpr std::uint32_t W = fixture::vlqd_to_vf0;
             ps2_vu0_vlqd<ps2_vu0_ft(W), ps2_vu0_dest(W), ps2_vu0_is(W)>(rdram, c, rt);
         }},
        {"LQC2", [](std::uint8_t* rdram, R5900Context* c, PS2Runtime* rt) {
             ps2_vu0_lqc2<rtOf(fixture::lqc2_vf0)>(c, ps2_vu0_load128(rdram, c, rt, 0x3FF0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        ctx->vu0Vf[4] = vec(1, 2, 3, 4);
        // These are the bit patterns of 1, 2, 3 and 4 again, which gives the QMTC2 row a nonzero
        // source just as vf4 does for the vector forms.
        ctx->r[4] = q128(0x4080'0000'4040'0000ull, 0x4000'0000'3F80'0000ull);
        c.run(ram.data(), ctx.get(), &runtime);
        // Two separate rules are checked: the storage keeps the zeros of a fresh context, and the
        // accessor still returns (0, 0, 0, 1) without looking at it.
        EXPECT_TRUE(sameLanes(ctx->vu0Vf[0], _mm_setzero_ps())) << "storage of vf0 untouched";
        EXPECT_TRUE(sameLanes(ps2_vu0_vf<0>(ctx.get()), vec(0, 0, 0, 1)));
    }
}

// The load lambda runs for a load into vf0 (it may reach a device); only the
// value is discarded.
TEST(Vu0Vf0, Lqc2IntoVf0StillPerformsTheAccess) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    // Captured by reference, the counter and the address record show that the access took place
    // exactly once and where.
    int accesses = 0;
    std::uint32_t seen = 0;
    constexpr std::uint32_t W = fixture::lqc2_vf0;
    ctx->r[rsOf(W)] = q128(0, 0x0010'0000);
    auto load0 = [&ctx, &runtime, &ram, &accesses, &seen]() {
        const std::uint32_t address = static_cast<std::uint32_t>(_mm_cvtsi128_si32(ctx->r[rsOf(W)])) + immOf(W);
        ++accesses;
        seen = address;
        return ps2_vu0_load128(ram.data(), ctx.get(), &runtime, address);
    };
    // load0() is an argument, so it is evaluated before the call begins and the access happens
    // even though the value is then dropped.
    ps2_vu0_lqc2<rtOf(W)>(ctx.get(), load0());
    EXPECT_EQ(accesses, 1);
    EXPECT_EQ(seen, 0x0010'0000u);
    EXPECT_TRUE(sameLanes(ps2_vu0_vf<0>(ctx.get()), vec(0, 0, 0, 1)));
}

TEST(Vu0Vf0, Sqc2OfVf0StoresZeroZeroZeroOne) {
    GuestRam ram;
    PS2Runtime runtime;
    auto ctx = freshContext();
    ctx->vu0Vf[0] = vec(9, 9, 9, 9);  // storage is never what SQC2 sees
    constexpr std::uint32_t W = fixture::sqc2_vf0;
    ctx->r[rsOf(W)] = q128(0, 0x0000'1230);
    // Memory starts as all ones, so the three zero words must really be written and cannot be left
    // over.
    ram.setQuad(0x1230, q128(~0ull, ~0ull));
    ps2_vu0_store128(ram.data(), ctx.get(), &runtime, 0x1230 + immOf(W), ps2_vu0_sqc2_value<rtOf(W)>(ctx.get()));
    // The high half comes first in q128, and its upper word 0x3F800000 is 1.0 in lane w.
    EXPECT_TRUE(same128(ram.quad(0x1230), q128(0x3F80'0000'0000'0000ull, 0)));
}

TEST(Vu0Fields, DecodersReadTheAssemblersFields) {
    // The mask combines freely chosen lanes, so a split selection such as x and z is checked
    // beside the run xyz and the single lane w.
    EXPECT_EQ(ps2_vu0_dest(fixture::vsqi_xz), kVu0DestX | kVu0DestZ);
    EXPECT_EQ(ps2_vu0_dest(fixture::vmul_xyz), kVu0DestXYZ);
    EXPECT_EQ(ps2_vu0_dest(fixture::vadd_w), kVu0DestW);
    EXPECT_EQ(ps2_vu0_bc(fixture::vaddy_x), kVu0FieldY);
    EXPECT_EQ(ps2_vu0_bc(fixture::vmaddw), kVu0FieldW);
    // These four fields together spell vf0.w / vf5.x, the reciprocal that the divide tests expect.
    EXPECT_EQ(ps2_vu0_fsf(fixture::vdiv), kVu0FieldW);
    EXPECT_EQ(ps2_vu0_ftf(fixture::vdiv), kVu0FieldX);
    EXPECT_EQ(ps2_vu0_fs(fixture::vdiv), 0);
    EXPECT_EQ(ps2_vu0_ft(fixture::vdiv), 5);
    // fs is 5 and ft is 4 here. The cross product depends on this exchanged order, since equal
    // operand order in both instructions would cancel to zero.
    EXPECT_EQ(ps2_vu0_fd(fixture::vopmsub), 6);
    EXPECT_EQ(ps2_vu0_fs(fixture::vopmsub), 5);
    EXPECT_EQ(ps2_vu0_ft(fixture::vopmsub), 4);
    // The load and the store keep their operands in opposite places: VLQD has the index register
    // in is and the vector in ft, while VSQI has the index in it and the vector in fs.
    EXPECT_EQ(ps2_vu0_is(fixture::vlqd), 13);
    EXPECT_EQ(ps2_vu0_ft(fixture::vlqd), 4);
    EXPECT_EQ(ps2_vu0_it(fixture::vsqi_xz), 13);
    EXPECT_EQ(ps2_vu0_fs(fixture::vsqi_xz), 4);
    EXPECT_EQ(ps2_vu0_id(fixture::visub), 13);
    EXPECT_EQ(ps2_vu0_control(fixture::ctc2_cmsar0), kVu0CtrlCmsar0);
    EXPECT_EQ(ps2_vu0_control(fixture::cfc2_vpu_stat), kVu0CtrlVpuStat);
}

}  // namespace
