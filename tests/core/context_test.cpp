// The register context's constructor values and the guest-call helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ps2_runtime.h"
#include "r5900_context.h"

namespace {

// These tests pin down the register context's starting state and the helpers that pass a guest
// call's values through it. Registers are filled by SSE intrinsics or the return setters, then
// read back as two 64-bit halves, with index 0 the low one. Return values land in r2, and the
// 64-bit setter also writes r3.
u64 lane(const __m128i& v, int i) {
    u64 parts[2];
    std::memcpy(parts, &v, sizeof(parts));
    return parts[i];
}

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(R5900ContextTest, FreshContextHasConstructorValues) {
    auto ctx = std::make_unique<R5900Context>();
    EXPECT_EQ(ctx->vu0Q, 1.0f);
    EXPECT_EQ(ctx->cop0Random, 47u);
    EXPECT_EQ(ctx->cop0Prid, 0x2E20u);
    EXPECT_EQ(ctx->cop0Status, 0u);
    EXPECT_EQ(ctx->inDelaySlot, 0);
    EXPECT_EQ(ctx->branchPc, 0u);
    for (int i = 0; i < 32; ++i) {
        float lanes[4];
        std::memcpy(lanes, &ctx->vu0Vf[i], sizeof(lanes));
        for (float f : lanes) {
            EXPECT_EQ(f, 0.0f) << "vf" << i;
        }
        // The OR of both halves is zero only if each half is.
        EXPECT_EQ(lane(ctx->r[i], 0) | lane(ctx->r[i], 1), 0u) << "r" << i;
    }
    EXPECT_TRUE(aligned16(&ctx->r[1]));
    EXPECT_TRUE(aligned16(&ctx->vu0Vf[3]));
    EXPECT_TRUE(aligned16(&ctx->vu0Acc));
}

// The GameThread's context is zeroed after construction, unlike every other.
TEST(R5900ContextTest, RuntimeMainContextIsAllZero) {
    auto runtime = std::make_unique<PS2Runtime>();
    // Comparing raw bytes also covers the fields a constructor sets to nonzero values, such as
    // vu0Q at 1.0f and cop0Random at 47.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&runtime->mainContext());
    for (std::size_t i = 0; i < sizeof(R5900Context); ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(GuestCallHelpersTest, GetRegU32ReadsLowWordAndGuardsRange) {
    R5900Context ctx;
    ctx.r[0] = _mm_set_epi64x(0, 0x1234);  // storage r0 must never be seen
    // Every 32-bit word differs, so a read of the wrong one would show: the low word is
    // 0xCCCCDDDD.
    ctx.r[5] = _mm_set_epi64x(0x7777, static_cast<i64>(0xAAAABBBBCCCCDDDDull));
    struct Case {
        int reg;
        u32 expected;
    };
    for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{32, 0}, Case{5, 0xCCCCDDDDu}}) {
        EXPECT_EQ(getRegU32(&ctx, c.reg), c.expected) << "register " << c.reg;
    }
}

TEST(GuestCallHelpersTest, ReturnSettersSignExtendAndClearUpperLane) {
    R5900Context ctx;
    // Both registers start with all bits set, so a zero upper lane proves that the setter cleared
    // it.
    ctx.r[2] = _mm_set1_epi32(-1);
    ctx.r[3] = _mm_set1_epi32(-1);

    setReturnU32(&ctx, 0x80000000u);
    EXPECT_EQ(lane(ctx.r[2], 0), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(lane(ctx.r[2], 1), 0u);

    setReturnS32(&ctx, -1);
    EXPECT_EQ(lane(ctx.r[2], 0), ~0ull);
    EXPECT_EQ(lane(ctx.r[2], 1), 0u);

    setReturnU64(&ctx, 0x1234567890ABCDEFull);
    EXPECT_EQ(lane(ctx.r[2], 0), 0x1234567890ABCDEFull);
    EXPECT_EQ(lane(ctx.r[3], 0), 0x12345678ull);
    EXPECT_EQ(lane(ctx.r[2], 1) | lane(ctx.r[3], 1), 0u);

    // Bit 31 is set but the upper word is zero: r3 must become 0, neither sign-filled nor left at
    // 0x12345678.
    setReturnU64(&ctx, 0x90ABCDEFull);
    EXPECT_EQ(lane(ctx.r[3], 0), 0u);
}

}  // namespace
