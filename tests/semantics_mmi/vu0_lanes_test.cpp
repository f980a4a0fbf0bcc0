// Every arithmetic form, operand kind and destination mask against a
// lane-by-lane scalar model: the SIMD helpers' broadcasts and blends must give
// exactly what four independent float operations give.
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <utility>

#include "semantics_test_util.h"
#include "vu0_macro.h"

namespace {

using namespace semtest;

// Each round fills a fresh context with random registers, copies it, runs one templated form on it
// and compares each lane with what model() computes from the copy. The operation, operand type and
// mask are template arguments, so checkAllOperands and checkAllMasks expand them at compile time
// into separate checkForm instances. Those instances share g_mismatches, which ends the checking
// once a few lanes have failed. OperandModel gives the scalar value that the second operand has in
// a lane. The accumulator forms have their own test, which stops at its first failure.
enum class Op { Add, Sub, Mul, Max, Mini, Madd, Msub };
constexpr int kFd = 1, kFs = 2, kFt = 3;

// The branches are resolved at compile time, so each instance holds a single helper call and no
// run-time dispatch.
template <Op O, class T, unsigned Dest>
void runForm(R5900Context* c) {
    if constexpr (O == Op::Add) ps2_vu0_vadd<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Sub) ps2_vu0_vsub<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Mul) ps2_vu0_vmul<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Max) ps2_vu0_vmax<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Mini) ps2_vu0_vmini<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Madd) ps2_vu0_vmadd<kFd, kFs, T, Dest>(c);
    if constexpr (O == Op::Msub) ps2_vu0_vmsub<kFd, kFs, T, Dest>(c);
}

// The comparisons are false for NaN and for two zeros, so Max and Mini then return t: Max of s =
// +0 and t = -0 gives -0, the rule x86 maxps follows for its second operand.
float model(Op op, float acc, float s, float t) {
    volatile float product = s * t;  // rounded on its own, never fused
    switch (op) {
    case Op::Add: return s + t;
    case Op::Sub: return s - t;
    case Op::Mul: return s * t;
    case Op::Max: return s > t ? s : t;
    case Op::Mini: return s < t ? s : t;
    case Op::Madd: return acc + product;
    case Op::Msub: return acc - product;
    }
    return 0;
}

// The primary template has no body, so an operand kind without a specialization fails to compile.
template <class T>
struct OperandModel;
template <int Ft>
struct OperandModel<Vu0Ft<Ft>> {
    static float lane(const R5900Context* c, int l) { return laneOf(c->vu0Vf[Ft], l); }
};
template <int Ft, int Field>
struct OperandModel<Vu0FtBc<Ft, Field>> {
    // The lane index is ignored: with Field 1, all four lanes read lane 1 of the register.
    static float lane(const R5900Context* c, int) { return laneOf(c->vu0Vf[Ft], Field); }
};
template <>
struct OperandModel<Vu0OperandQ> {
    static float lane(const R5900Context* c, int) { return c->vu0Q; }
};
template <>
struct OperandModel<Vu0OperandI> {
    static float lane(const R5900Context* c, int) { return floatOf(c->vu0I); }
};

// The seed is fixed but both tests draw from this one generator, so running a test alone gives it
// other values than a full run does.
std::mt19937& rng() {
    static std::mt19937 generator(0x7E57'0F0E);
    return generator;
}
float randomFloat() {
    static const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min(), 3.4e38f, -1e-38f};
    const std::uint32_t pick = rng()() % 16;
    // Picks 0 to 9 of 16 take a special value and 10 to 15 a uniform one, so about five lanes in
    // eight hold a zero, a one, an infinity, a NaN, a denormal or a value near overflow.
    if (pick < std::size(specials)) {
        return specials[pick];
    }
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng());
}
__m128 randomVec() { return vec(randomFloat(), randomFloat(), randomFloat(), randomFloat()); }

int g_mismatches = 0;

template <Op O, class T, unsigned Dest>
void checkForm(const char* opName, const char* operandName) {
    // The limit is tested between rounds, so a round that starts at 3 still reports all of its own
    // failures. After that, the remaining instances do nothing.
    for (int round = 0; round < 16 && g_mismatches < 4; ++round) {
        auto ctx = freshContext();
        ctx->vu0Vf[kFd] = randomVec();
        ctx->vu0Vf[kFs] = randomVec();
        ctx->vu0Vf[kFt] = randomVec();
        ctx->vu0Acc = randomVec();
        ctx->vu0Q = randomFloat();
        ctx->vu0I = bitsOf(randomFloat());
        const R5900Context before = *ctx;
        runForm<O, T, Dest>(ctx.get());
        for (int l = 0; l < 4; ++l) {
            // Bit l of Dest selects lane l: Dest = 5 computes lanes 0 and 2, while lanes 1 and 3
            // must keep the old destination value. Dest = 0 must change nothing.
            const float want = (Dest >> l) & 1 ? model(O, laneOf(before.vu0Acc, l), laneOf(before.vu0Vf[kFs], l),
                                                       OperandModel<T>::lane(&before, l))
                                               : laneOf(before.vu0Vf[kFd], l);
            const float got = laneOf(ctx->vu0Vf[kFd], l);
            const bool bothNan = std::isnan(want) && std::isnan(got);
            // Comparing bits tells -0 from +0, which == would not. Two NaNs count as equal
            // whatever their payload.
            if (!bothNan && bitsOf(got) != bitsOf(want)) {
                ++g_mismatches;
                ADD_FAILURE() << opName << " " << operandName << " dest=" << Dest << " lane " << l << ": got " << got
                              << ", expected " << want;
            }
        }
        if (std::memcmp(&before.vu0Acc, &ctx->vu0Acc, 16) != 0) {
            ++g_mismatches;
            ADD_FAILURE() << opName << " changed ACC";
        }
    }
}

template <Op O, class T, unsigned... Dests>
void checkAllMasks(const char* opName, const char* operandName, std::integer_sequence<unsigned, Dests...>) {
    (checkForm<O, T, Dests>(opName, operandName), ...);
}

template <Op O>
void checkAllOperands(const char* opName) {
    const auto masks = std::make_integer_sequence<unsigned, 16>{};
    checkAllMasks<O, Vu0Ft<kFt>>(opName, "vector", masks);
    checkAllMasks<O, Vu0FtBc<kFt, 0>>(opName, "bc x", masks);
    checkAllMasks<O, Vu0FtBc<kFt, 1>>(opName, "bc y", masks);
    checkAllMasks<O, Vu0FtBc<kFt, 2>>(opName, "bc z", masks);
    checkAllMasks<O, Vu0FtBc<kFt, 3>>(opName, "bc w", masks);
    checkAllMasks<O, Vu0OperandQ>(opName, "q", masks);
    checkAllMasks<O, Vu0OperandI>(opName, "i", masks);
}

TEST(Vu0Lanes, EveryFormOperandAndMaskMatchesTheScalarModel) {
    // The counter outlives the test, so without this reset a repeated run in the same process
    // could start at the limit and check nothing.
    g_mismatches = 0;
    checkAllOperands<Op::Add>("VADD");
    checkAllOperands<Op::Sub>("VSUB");
    checkAllOperands<Op::Mul>("VMUL");
    checkAllOperands<Op::Max>("VMAX");
    checkAllOperands<Op::Mini>("VMINI");
    checkAllOperands<Op::Madd>("VMADD");
    checkAllOperands<Op::Msub>("VMSUB");
}

// The accumulator forms write all four lanes of ACC and no vector register.
TEST(Vu0Lanes, AccumulatorFormsMatchTheScalarModel) {
    for (int round = 0; round < 64; ++round) {
        auto ctx = freshContext();
        ctx->vu0Vf[kFs] = randomVec();
        ctx->vu0Vf[kFt] = randomVec();
        ctx->vu0Acc = randomVec();
        const R5900Context before = *ctx;
        struct Form {
            const char* name;
            void (*run)(R5900Context*);
            Op op;
            bool fromAcc;
        } const forms[] = {
            {"VMULAy", [](R5900Context* c) { ps2_vu0_vmula<kFs, Vu0FtBc<kFt, 1>, kVu0DestX>(c); }, Op::Mul, false},
            {"VMADDAy", [](R5900Context* c) { ps2_vu0_vmadda<kFs, Vu0FtBc<kFt, 1>, kVu0DestX>(c); }, Op::Madd, true},
            {"VMSUBAy", [](R5900Context* c) { ps2_vu0_vmsuba<kFs, Vu0FtBc<kFt, 1>, kVu0DestX>(c); }, Op::Msub, true},
            {"VADDAy", [](R5900Context* c) { ps2_vu0_vadda<kFs, Vu0FtBc<kFt, 1>, kVu0DestX>(c); }, Op::Add, false},
            {"VSUBAy", [](R5900Context* c) { ps2_vu0_vsuba<kFs, Vu0FtBc<kFt, 1>, kVu0DestX>(c); }, Op::Sub, false},
        };
        // Each form restarts from the saved context, because the form before it has overwritten
        // ACC, which VMADDAy and VMSUBAy read.
        for (const Form& f : forms) {
            *ctx = before;
            f.run(ctx.get());
            for (int l = 0; l < 4; ++l) {
                const float want = model(f.op, laneOf(before.vu0Acc, l), laneOf(before.vu0Vf[kFs], l), laneOf(before.vu0Vf[kFt], 1));
                const float got = laneOf(ctx->vu0Acc, l);
                ASSERT_TRUE((std::isnan(want) && std::isnan(got)) || bitsOf(got) == bitsOf(want))
                    << f.name << " lane " << l << ": got " << got << ", expected " << want;
            }
            ASSERT_EQ(std::memcmp(ctx->vu0Vf, before.vu0Vf, sizeof(before.vu0Vf)), 0) << f.name;
        }
    }
}

}  // namespace
