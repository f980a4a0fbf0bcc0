// LWL/LWR/SWL/SWR and LDL/LDR/SDL/SDR over every byte offset, against a
// byte-by-byte model of little-endian partial accesses.
#include <gtest/gtest.h>

#include <random>

#include "exec_word.h"

namespace {
using namespace semtest;

// Runs partial load and store instructions on a Machine and compares registers and memory with
// modelLoad and modelStore, which redo the same merge one byte at a time. The offset k is the low
// part of the effective address, so the aligned unit starts k bytes below that address and spans
// width bytes. A sweep over main RAM comes first, then fixed-value tests of left/right pairs,
// register zero and address wrap, and the last two tests move the work to addresses at 0x70000000.
constexpr std::uint32_t kBase = 0x0020'0000u;

enum class Kind { Left, Right };

struct PartialCase {
    const char* text;
    Kind kind;
    std::uint32_t width;  // 4 or 8
    bool store;
};

// The instructions share $4 as data and $5 as base with displacement 0, so a test picks k just by
// what it puts in $5.
const PartialCase kInstructions[] = {
    {A("lwl $4, 0($5)"), Kind::Left, 4, false},  {A("lwr $4, 0($5)"), Kind::Right, 4, false},
    {A("swl $4, 0($5)"), Kind::Left, 4, true},   {A("swr $4, 0($5)"), Kind::Right, 4, true},
    {A("ldl $4, 0($5)"), Kind::Left, 8, false},  {A("ldr $4, 0($5)"), Kind::Right, 8, false},
    {A("sdl $4, 0($5)"), Kind::Left, 8, true},   {A("sdr $4, 0($5)"), Kind::Right, 8, true},
};

std::uint64_t byteOf(std::uint64_t v, std::uint32_t i) { return (v >> (8 * i)) & 0xFF; }
// Clears byte i before inserting b. The value b must fit in eight bits, as nothing masks it, and i
// must stay below 8.
std::uint64_t withByte(std::uint64_t v, std::uint32_t i, std::uint64_t b) {
    return (v & ~(0xFFull << (8 * i))) | (b << (8 * i));
}

// Left forms move memory bytes A..EA into the top k+1 bytes of the unit;
// right forms move EA..end of the unit into its bottom bytes.
std::uint64_t modelLoad(Kind kind, std::uint32_t width, std::uint64_t reg, const std::uint8_t* unit, std::uint32_t k) {
    std::uint64_t r = reg;
    if (kind == Kind::Left) {
        // With width 4 and k = 2, unit[0..2] land in register bytes 1..3 and byte 0 keeps its old
        // value.
        for (std::uint32_t i = 0; i <= k; ++i) r = withByte(r, width - 1 - k + i, unit[i]);
    } else {
        // With width 4 and k = 1, unit[1..3] land in register bytes 0..2 and byte 3 keeps its old
        // value.
        for (std::uint32_t i = 0; i < width - k; ++i) r = withByte(r, i, unit[k + i]);
    }
    if (width == 4) {
        const bool fullWord = (kind == Kind::Left) || k == 0;  // LWL always, LWR only at k = 0
        const std::uint32_t low = static_cast<std::uint32_t>(r);
        // A left load has always replaced bit 31, so the result is sign-extended from it. A
        // partial LWR leaves bits 32..63 as they were, even when they disagree with bit 31.
        return fullWord ? Ps2SignExt32ToU64(low) : ((reg & 0xFFFF'FFFF'0000'0000ull) | low);
    }
    return r;
}

// Mirrors modelLoad with source and destination swapped, and edits unit in place, so bytes outside
// the stored range keep what the caller put there.
void modelStore(Kind kind, std::uint32_t width, std::uint64_t reg, std::uint8_t* unit, std::uint32_t k) {
    if (kind == Kind::Left) {
        for (std::uint32_t i = 0; i <= k; ++i) unit[i] = static_cast<std::uint8_t>(byteOf(reg, width - 1 - k + i));
    } else {
        for (std::uint32_t i = 0; i < width - k; ++i) unit[k + i] = static_cast<std::uint8_t>(byteOf(reg, i));
    }
}

TEST(Unaligned, EveryInstructionAtEveryByteOffset) {
    std::mt19937_64 rng(20261219);
    Machine m;
    for (const PartialCase& c : kInstructions) {
        for (std::uint32_t k = 0; k < c.width; ++k) {
            for (int trial = 0; trial < 4; ++trial) {
                SCOPED_TRACE(::testing::Message() << c.text << " k=" << k << " trial=" << trial);
                *m.ctx = R5900Context{};
                // Clears eight bytes on either side of the unit's start and eight more behind it,
                // so the neighbour checks at kBase - 1 and kBase + width can expect zero.
                std::memset(m.rdram + kBase - 8, 0, 24);
                std::uint8_t unit[8];
                for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
                if (trial == 1) unit[c.width - 1] |= 0x80;  // sign bits set in memory
                // An all-ones register shows whether a load really clears the upper half when the
                // loaded word is positive.
                const std::uint64_t reg = trial == 2 ? 0xFFFF'FFFF'FFFF'FFFFull : rng();
                std::memcpy(m.rdram + kBase, unit, c.width);
                m.set(4, reg, 0xABCD'EF01'2345'6789ull);
                m.set(5, kBase + k, 0);
                execute(m, c.text);
                EXPECT_EQ(m.hi(4), 0xABCD'EF01'2345'6789ull) << "bits 64..127 untouched";
                if (c.store) {
                    std::uint8_t expect[8];
                    std::memcpy(expect, unit, 8);
                    // expect starts as a copy of the original memory, so the comparison also
                    // covers the bytes that the store must leave alone.
                    modelStore(c.kind, c.width, reg, expect, k);
                    EXPECT_EQ(std::memcmp(m.rdram + kBase, expect, c.width), 0);
                    EXPECT_EQ(m.lo(4), reg);
                    EXPECT_EQ(m.rdram[kBase + c.width], 0) << "no byte past the unit";
                    EXPECT_EQ(m.rdram[kBase - 1], 0) << "no byte before the unit";
                } else {
                    EXPECT_EQ(m.lo(4), modelLoad(c.kind, c.width, reg, unit, k)) << std::hex << m.lo(4);
                }
            }
        }
    }
}

// The classic pair on base 4n+1: LWL reads the next word (k = 0), LWR this one (k = 1).
TEST(Unaligned, LoadPairAssemblesAnUnalignedWord) {
    for (std::uint8_t top : {std::uint8_t{0x44}, std::uint8_t{0x80}}) {
        Machine m;
        const std::uint8_t bytes[] = {0x11, 0x22, 0x33, top};
        std::memcpy(m.rdram + kBase + 1, bytes, 4);
        // LWL at kBase + 4 puts top in byte 3 and sign-extends it, then LWR at kBase + 1 fills
        // bytes 0..2 and keeps the upper half. None of the 0x55 filler may survive, and with top =
        // 0x80 the ones in bits 32..63 must.
        m.set(4, 0x5555'5555'5555'5555ull, 7);
        m.set(5, kBase + 1, 0);
        execute(m, A("lwl $4, 3($5)"));
        execute(m, A("lwr $4, 0($5)"));
        const std::uint64_t expect = top == 0x80 ? 0xFFFF'FFFF'8033'2211ull : 0x4433'2211ull;
        EXPECT_EQ(m.lo(4), expect) << std::hex << m.lo(4);
        EXPECT_EQ(m.hi(4), 7u);

        // Stores the word just loaded: SWL writes byte 3 at offset 0x104 and SWR writes bytes 0..2
        // at 0x101..0x103, leaving 0x100 and 0x105 as guards.
        m.set(6, kBase + 0x101, 0);
        execute(m, A("swl $4, 3($6)"));
        execute(m, A("swr $4, 0($6)"));
        EXPECT_EQ(std::memcmp(m.rdram + kBase + 0x101, bytes, 4), 0);
        EXPECT_EQ(m.rdram[kBase + 0x100], 0);
        EXPECT_EQ(m.rdram[kBase + 0x105], 0);
    }
}

TEST(Unaligned, DoublewordPairAssemblesAnUnalignedDoubleword) {
    Machine m;
    const std::uint64_t value = 0x8877'6655'4433'2211ull;
    std::memcpy(m.rdram + kBase + 3, &value, 8);
    m.set(5, kBase + 3, 0);
    // The address is kBase + 10, so k = 2 and three bytes fill register bytes 5..7. LDR at k = 3
    // then supplies the other five, bytes 0..4.
    execute(m, A("ldl $4, 7($5)"));
    execute(m, A("ldr $4, 0($5)"));
    EXPECT_EQ(m.lo(4), value);
    m.set(6, kBase + 0x105, 0);
    execute(m, A("sdl $4, 7($6)"));
    execute(m, A("sdr $4, 0($6)"));
    EXPECT_EQ(Ps2FastRead64(m.rdram, kBase + 0x105), value);
    EXPECT_EQ(m.rdram[kBase + 0x104], 0);
    EXPECT_EQ(m.rdram[kBase + 0x10D], 0);
}

TEST(Unaligned, RegisterZeroLoadsNothingAndStoresZeroBytes) {
    Machine m;
    std::memset(m.rdram + kBase, 0xAA, 8);
    m.set(5, kBase + 1, 0);
    execute(m, A("lwl $0, 0($5)"));
    EXPECT_EQ(m.lo(0), 0u);
    execute(m, A("swr $0, 0($5)"));  // bytes 1..3 of the word
    EXPECT_EQ(m.rdram[kBase], 0xAA);
    EXPECT_EQ(m.rdram[kBase + 1], 0);
    EXPECT_EQ(m.rdram[kBase + 3], 0);
    EXPECT_EQ(m.rdram[kBase + 4], 0xAA);
}

// Base 0xFFFFFFFE plus 3 is EA 1: aligned address 0, k = 1.
TEST(Unaligned, EffectiveAddressWrapsInThirtyTwoBits) {
    Machine m;
    const std::uint32_t word = 0xD4C3'B2A1u;
    std::memcpy(m.rdram, &word, 4);
    m.set(4, 0xFFFF'FFFF'1122'3344ull, 0);
    m.set(5, 0xFFFF'FFFEu, 0);
    // Memory holds A1 B2 C3 D4 from address 0, so B2 C3 D4 go to bytes 0..2 while 0x11 and the
    // upper ones stay.
    execute(m, A("lwr $4, 3($5)"));
    EXPECT_EQ(m.lo(4), 0xFFFF'FFFF'11D4'C3B2ull);
}

// At a device address the aligned unit is read and written through the slow path.
TEST(Unaligned, DeviceAddressesUseTheSlowPath) {
    for (const char* text : {A("swl $4, 3($5)"), A("swr $4, 0($5)"), A("sdl $4, 7($5)"), A("sdr $4, 0($5)")}) {
        SCOPED_TRACE(text);
        Machine m;
        m.set(4, 0x1122'3344'5566'7788ull, 0);
        m.set(5, 0x7000'0010u, 0);
        execute(m, text);
        // These addresses are aligned for their instruction, so a full unit is stored. Offsets
        // 0x10..0x17, where the address would land with its top bits masked off, lie inside the
        // range checked.
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(m.rdram[i], 0) << "the fast path wrote RAM offset " << i;
        }
    }
}

// The same merges on the scratchpad: the aligned unit is read with Load32/64
// and written back with Store32/64, never through main RAM.
TEST(Unaligned, DeviceAddressesMergeThroughTheSlowPath) {
    Machine m;
    ASSERT_NE(m.runtime.memory().getRDRAM(), nullptr);
    constexpr std::uint32_t kPad = 0x7000'0040u;
    std::mt19937_64 rng(7);
    for (const PartialCase& c : kInstructions) {
        for (std::uint32_t k = 0; k < c.width; ++k) {
            SCOPED_TRACE(::testing::Message() << c.text << " k=" << k);
            std::uint8_t unit[8];
            for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
            std::uint64_t stored = 0;
            std::memcpy(&stored, unit, 8);
            // Eight bytes are seeded even for the word forms, so the Load64 comparison below also
            // proves that a word store leaves the upper four alone.
            m.runtime.Store64(m.rdram, m.ctx.get(), kPad, stored);
            const std::uint64_t reg = rng();
            m.set(4, reg, 0);
            m.set(5, kPad + k, 0);
            execute(m, c.text);
            if (c.store) {
                std::uint8_t expect[8];
                std::memcpy(expect, unit, 8);
                modelStore(c.kind, c.width, reg, expect, k);
                std::uint64_t want = 0;
                std::memcpy(&want, expect, 8);
                EXPECT_EQ(m.runtime.Load64(m.rdram, m.ctx.get(), kPad), want);
            } else {
                EXPECT_EQ(m.lo(4), modelLoad(c.kind, c.width, reg, unit, k));
            }
            // Bit 1 of the Status register is EXL, which an exception sets on entry.
            EXPECT_EQ(m.ctx->cop0Status & 2u, 0u) << "no address error: the unit is aligned";
            EXPECT_EQ(Ps2FastRead64(m.rdram, kPad), 0u) << "main RAM at the masked offset untouched";
        }
    }
}

}  // namespace
