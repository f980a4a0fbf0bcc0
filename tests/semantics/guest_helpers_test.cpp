// The register and main-RAM helpers every translated file carries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ps2_guest_helpers.h"

namespace {

// Calls the helpers directly, with no instruction word in between. The memory tests each build a
// zero-filled image of exactly kPs2RamBytes, write through a helper and inspect the bytes, or
// plant bytes and read them back through a helper. The register tests work on plain 128-bit values
// or a context of their own. Most expected values sit at an edge: the last byte of RAM, a lane
// number past the vector, or the sign bit of a word.
struct Ram {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kPs2RamBytes, 0);
    std::uint8_t* data() { return bytes.data(); }
};

// Takes the low half first, the reverse of _mm_set_epi64x, which wants the high half first.
__m128i make128(std::uint64_t lo, std::uint64_t hi) { return _mm_set_epi64x(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo)); }

TEST(GuestHelpers, SetGprLow64KeepsUpperHalfAndIgnoresR0) {
    auto ctx = std::make_unique<R5900Context>();
    ctx->r[5] = make128(0x1111, 0xAAAA'BBBB'CCCC'DDDDull);
    Ps2SetGprLow64(ctx.get(), 5, make128(0x0123'4567'89AB'CDEFull, 0x9999));
    EXPECT_EQ(Ps2ExtractEpi64(ctx->r[5], 0), 0x0123'4567'89AB'CDEFull);
    EXPECT_EQ(Ps2ExtractEpi64(ctx->r[5], 1), 0xAAAA'BBBB'CCCC'DDDDull);

    // The whole context is compared bytewise, so a write aimed at r0 that lands in another field
    // is noticed too.
    const R5900Context before = *ctx;
    Ps2SetGprLow64(ctx.get(), 0, make128(~0ull, ~0ull));
    EXPECT_EQ(std::memcmp(&before, ctx.get(), sizeof(R5900Context)), 0);
}

TEST(GuestHelpers, LaneExtractionMasksTheLane) {
    const __m128i v = _mm_set_epi32(0x33, 0x22, 0x11, 0x00);
    // Lane 6 of four is 6 & 3 = 2, which holds 0x22; for doublewords, lane 3 is 3 & 1 = 1.
    EXPECT_EQ(Ps2ExtractEpi32(v, 6), 0x22u);
    EXPECT_EQ(Ps2ExtractEpi32(v, 3), 0x33u);
    EXPECT_EQ(Ps2ExtractEpi64(make128(1, 2), 3), 2u);
    EXPECT_EQ(Ps2ExtractEpi64(make128(1, 2), 0), 1u);
}

TEST(GuestHelpers, HiLoAndSignExtension) {
    // Both inputs carry bits above their low word: 0x77 and the sign extension must vanish,
    // leaving 0x1234 above 0x80000000.
    EXPECT_EQ(Ps2HiLoToU64(0x77'0000'1234ull, 0xFFFF'FFFF'8000'0000ull), 0x1234'8000'0000ull);
    EXPECT_EQ(Ps2SignExt32ToU64(0x8000'0000u), 0xFFFF'FFFF'8000'0000ull);
    EXPECT_EQ(Ps2SignExt32ToU64(0x7FFF'FFFFu), 0x7FFF'FFFFull);
}

TEST(GuestHelpers, ContiguityEdge) {
    // 0x1FFFFFC + 4 is 0x2000000, exactly the RAM size, so the range still fits; one byte further
    // and the last byte would have to come from offset 0.
    EXPECT_TRUE(Ps2FastRangeIsContiguous(0x1FF'FFFCu, 4));
    EXPECT_FALSE(Ps2FastRangeIsContiguous(0x1FF'FFFDu, 4));
    EXPECT_TRUE(Ps2FastRangeIsContiguous(0x1FF'FFF0u, 16));
    EXPECT_FALSE(Ps2FastRangeIsContiguous(0x1FF'FFF8u, 16));
    EXPECT_TRUE(Ps2FastRangeIsContiguous(0, kPs2RamBytes));
    EXPECT_FALSE(Ps2FastRangeIsContiguous(0, kPs2RamBytes + 1));
}

TEST(GuestHelpers, ReadsWrapAcrossTheEndOfRam) {
    Ram ram;
    ram.bytes[0x1FF'FFFE] = 0x11;
    ram.bytes[0x1FF'FFFF] = 0x22;
    ram.bytes[0] = 0x33;
    ram.bytes[1] = 0x44;
    EXPECT_EQ(Ps2FastRead32(ram.data(), 0x01FF'FFFEu), 0x4433'2211u);
    EXPECT_EQ(Ps2FastRead16(ram.data(), 0x01FF'FFFFu), 0x3322u);
    // Just four bytes were planted around the edge, so the comparison is limited to the low word.
    EXPECT_EQ(Ps2FastRead64(ram.data(), 0x01FF'FFFEu) & 0xFFFF'FFFFull, 0x4433'2211ull);
}

TEST(GuestHelpers, WritesWrapAcrossTheEndOfRam) {
    Ram ram;
    Ps2FastWrite128(ram.data(), 0x01FF'FFF8u, make128(0x0807'0605'0403'0201ull, 0x100F'0E0D'0C0B'0A09ull));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ram.bytes[0x1FF'FFF8 + i], i + 1);
        EXPECT_EQ(ram.bytes[i], i + 9);
    }
    // The kernel-segment address masks to the last byte: 0xAA lands there and the other three
    // bytes continue at offsets 0 to 2, over the values left by the quadword.
    Ps2FastWrite32(ram.data(), 0x81FF'FFFFu, 0xDDCC'BBAAu);
    EXPECT_EQ(ram.bytes[0x1FF'FFFF], 0xAA);
    EXPECT_EQ(ram.bytes[0], 0xBB);
    EXPECT_EQ(ram.bytes[2], 0xDD);
}

TEST(GuestHelpers, ContiguousEdgeIsOneDirectAccess) {
    Ram ram;
    Ps2FastWrite32(ram.data(), 0x01FF'FFFCu, 0xA1B2'C3D4u);
    EXPECT_EQ(ram.bytes[0x1FF'FFFC], 0xD4);
    EXPECT_EQ(ram.bytes[0x1FF'FFFF], 0xA1);
    // A word ending on the last byte must not spill to the start of RAM.
    EXPECT_EQ(ram.bytes[0], 0);
    EXPECT_EQ(Ps2FastRead32(ram.data(), 0x01FF'FFFCu), 0xA1B2'C3D4u);
}

// Every view of RAM (cached, uncached, kernel segments, repetitions) reaches the same byte.
TEST(GuestHelpers, AliasesReachTheSameBytes) {
    Ram ram;
    Ps2FastWrite64(ram.data(), 0x0010'0003u, 0x8877'6655'4433'2211ull);  // unaligned, no fault
    // The aliases differ in bits above the low 25, so masking turns each into 0x100003; 0x02100003
    // is the repetition one RAM size higher.
    for (std::uint32_t alias : {0x0010'0003u, 0x8010'0003u, 0xA010'0003u, 0x2010'0003u, 0x3010'0003u, 0x0210'0003u}) {
        EXPECT_EQ(Ps2FastRead64(ram.data(), alias), 0x8877'6655'4433'2211ull) << std::hex << alias;
    }
    EXPECT_EQ(Ps2FastRead8(ram.data(), 0xA010'0004u), 0x22);
    const __m128i q = Ps2FastRead128(ram.data(), 0x8010'0003u);
    EXPECT_EQ(Ps2ExtractEpi64(q, 0), 0x8877'6655'4433'2211ull);
    // The store covered eight bytes, so the upper half reads untouched zeros.
    EXPECT_EQ(Ps2ExtractEpi64(q, 1), 0u);
}

}  // namespace
