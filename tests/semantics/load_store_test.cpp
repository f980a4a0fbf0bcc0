// Loads and stores: widening of every width, address arithmetic, the fast
// path over main RAM and the slow path at device addresses.
#include <gtest/gtest.h>

#include "exec_word.h"

namespace {
using namespace semtest;

// Places known bytes in main RAM or known values in registers, executes one load or store, and
// compares the other side. Tables cover the widths from byte to quadword and the FPU word, each
// row on a new Machine so that no earlier store can hide a missing one. The later tests take
// single properties: unaligned quadwords, r0 as the source, the write trace, and device addresses
// that must stay out of RAM.
constexpr std::uint32_t kBase = 0x0010'0000u;

// The sixteen bytes offer both signs at several widths: 0x80 and 0x7F as bytes, 0xFF80 as a
// halfword at offset 0, and 0x80000000 as the word at offset 4, all little-endian.
void fillPattern(Machine& m) {
    const std::uint8_t bytes[] = {0x80, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x80,
                                  0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(m.rdram + kBase, bytes, sizeof(bytes));
}

struct LoadCase {
    const char* text;
    std::uint32_t base;
    std::uint64_t expectLo;
    std::uint64_t expectHi;  // bits 64..127: kept (0x5A5A) except for LQ
};

// A signed load copies the top bit of what it read: the byte 0x80 gives 0xFFFFFFFFFFFFFF80 with lb
// and 0x80 with lbu. The quadword at offset 8 takes its low half from the pattern's last eight
// bytes and its upper half from the untouched zeros behind them.
TEST(Loads, EveryWidthWidensAsItsInstructionSays) {
    constexpr std::uint64_t kKept = 0x5A5A;
    const LoadCase table[] = {
        {A("lb $4, 0($5)"), kBase, 0xFFFF'FFFF'FFFF'FF80ull, kKept},
        {A("lbu $4, 0($5)"), kBase, 0x80, kKept},
        {A("lb $4, 2($5)"), kBase, 0x7F, kKept},
        {A("lh $4, 0($5)"), kBase, 0xFFFF'FFFF'FFFF'FF80ull, kKept},
        {A("lhu $4, 0($5)"), kBase, 0xFF80, kKept},
        {A("lhu $4, 2($5)"), kBase, 0x7F, kKept},
        {A("lw $4, 4($5)"), kBase, 0xFFFF'FFFF'8000'0000ull, kKept},
        {A("lwu $4, 4($5)"), kBase, 0x8000'0000ull, kKept},
        {A("ld $4, 8($5)"), kBase, 0x8877'6655'4433'2211ull, kKept},
        {A("lq $4, 0($5)"), kBase, 0x8000'0000'007F'FF80ull, 0x8877'6655'4433'2211ull},
        // Unaligned LQ is used as it is: the low four address bits are not cleared.
        {A("lq $4, 8($5)"), kBase, 0x8877'6655'4433'2211ull, 0},
        {A("lw $4, 9($5)"), kBase, 0x5544'3322ull, kKept},
        // Base 0xFFFFFFF0 plus 0x20 wraps to 0x10 in 32 bits.
        {A("lw $4, 32($5)"), 0xFFFF'FFF0u, 0xFFFF'FFFF'CAFE'BABEull, kKept},
        // Kernel-segment and uncached views reach the same RAM bytes.
        {A("lb $4, -1($5)"), 0x8010'0001u, 0xFFFF'FFFF'FFFF'FF80ull, kKept},
        {A("ld $4, 8($5)"), 0xA010'0000u, 0x8877'6655'4433'2211ull, kKept},
        {A("lwc1 $f3, 4($5)"), kBase, 0, 0},
    };
    for (const LoadCase& c : table) {
        SCOPED_TRACE(c.text);
        Machine m;
        fillPattern(m);
        // Planted at the address the wrapping row must reach.
        Ps2FastWrite32(m.rdram, 0x10, 0xCAFE'BABEu);
        // The upper half holds the value the rows expect to be kept; the low half is one that no
        // row expects, so a load that does nothing fails.
        m.set(4, 0x1234, 0x5A5A);
        // The base's upper half is set to show that it takes no part in the address.
        m.set(5, c.base, 0x9999);
        execute(m, c.text);
        // The FPU load leaves its result in f3 and not in r4, so its raw bits are checked here and
        // the row's two expected values go unread.
        if (std::string_view(c.text).starts_with("lwc1")) {
            EXPECT_EQ(m.fBits(3), 0x8000'0000u);
            continue;
        }
        EXPECT_EQ(m.lo(4), c.expectLo) << std::hex << m.lo(4);
        EXPECT_EQ(m.hi(4), c.expectHi);
    }
}

// Initializers shorter than sixteen bytes leave the rest zero, and just the first size bytes are
// compared.
struct StoreCase {
    const char* text;
    std::uint32_t size;
    std::uint8_t expect[16];
};

// Stores at kBase + 1, which makes the wider ones unaligned and leaves a byte in front to check.
// The low word 0x123401FF appears in memory as FF 01 34 12, and 1.0f, whose bits are 0x3F800000,
// as 00 00 80 3F.
TEST(Stores, WriteOnlyTheirWidthFromTheLowBitsOfRt) {
    const StoreCase table[] = {
        {A("sb $6, 1($5)"), 1, {0xFF}},
        {A("sh $6, 1($5)"), 2, {0xFF, 0x01}},
        {A("sw $6, 1($5)"), 4, {0xFF, 0x01, 0x34, 0x12}},
        {A("sd $6, 1($5)"), 8, {0xFF, 0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}},
        {A("sq $6, 1($5)"), 16, {0xFF, 0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77}},
        {A("swc1 $f2, 1($5)"), 4, {0x00, 0x00, 0x80, 0x3F}},
    };
    for (const StoreCase& c : table) {
        SCOPED_TRACE(c.text);
        Machine m;
        m.set(5, kBase, 0);
        m.set(6, 0x1234'5678'1234'01FFull, 0x7788'99AA'BBCC'DDEEull);
        m.setF(2, 1.0f);
        execute(m, c.text);
        EXPECT_EQ(m.rdram[kBase], 0) << "byte before the store";
        for (std::uint32_t i = 0; i < c.size; ++i) {
            EXPECT_EQ(m.rdram[kBase + 1 + i], c.expect[i]) << "byte " << i;
        }
        EXPECT_EQ(m.rdram[kBase + 1 + c.size], 0) << "byte after the store";
    }
}

TEST(Stores, SqAtAnAddressEndingInEightWritesSixteenBytesThere) {
    Machine m;
    m.set(5, kBase + 8, 0);
    m.set(6, 0x0807'0605'0403'0201ull, 0x100F'0E0D'0C0B'0A09ull);
    execute(m, A("sq $6, 0($5)"));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.rdram[kBase + 8 + i], i + 1);
    }
    // Clearing the low four address bits would have moved the store down to kBase.
    EXPECT_EQ(m.rdram[kBase], 0);
}

TEST(Stores, RegisterZeroStoresZero) {
    Machine m;
    // Nonzero filler makes stored zeros visible: the quadword clears 16 bytes and the word 4 more,
    // so byte 20 must still hold 0xAB.
    std::memset(m.rdram + kBase, 0xAB, 32);
    m.set(5, kBase, 0);
    execute(m, A("sq $0, 0($5)"));
    execute(m, A("sw $0, 16($5)"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m.rdram[kBase + i], 0) << i;
    }
    EXPECT_EQ(m.rdram[kBase + 20], 0xAB);
}

// The write watch sees the single stored byte, not the register's other bits.
TEST(Stores, SbTracesTheLowByte) {
    Machine m;
    m.set(5, 0x01EF'FFA0u, 0);
    // The register value exceeds a byte, so a trace that printed the whole register would show
    // 0x1ff instead of 0xff.
    m.set(6, 0x1FF, 0);
    testing::internal::CaptureStdout();
    execute(m, A("sb $6, 0($5)"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.rdram[0x01EF'FFA0u], 0xFF);
    EXPECT_EQ(m.rdram[0x01EF'FFA1u], 0);
    ASSERT_NE(out.find("[watch:path-write]"), std::string::npos) << "the store lies in the watched window";
    EXPECT_NE(out.find(" op=WRITE8"), std::string::npos) << out;
    EXPECT_NE(out.find(" size=0x1 "), std::string::npos) << out;
    EXPECT_NE(out.find(" vLo=0xff"), std::string::npos) << out;
    EXPECT_EQ(out.find(" vLo=0x1ff"), std::string::npos) << out;
}

// A device address must never touch RAM at its masked offset: it takes the slow path.
TEST(LoadsAndStores, DeviceAddressesTakeTheSlowPath) {
    for (const char* text : {A("sw $6, 0($5)"), A("sb $6, 0($5)"), A("sd $6, 0($5)"), A("sq $6, 0($5)"), A("sh $6, 0($5)")}) {
        SCOPED_TRACE(text);
        Machine m;
        // Masked to the RAM size, this address becomes offset 0, which is why the first sixteen
        // bytes are inspected afterwards.
        m.set(5, 0x7000'0000u, 0);  // scratchpad
        m.set(6, 0x1122'3344'5566'7788ull, 0x99);
        execute(m, text);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(m.rdram[i], 0) << "the fast path wrote RAM offset " << i;
        }
    }
    Machine m;
    // The timer address also masks to offset 0, so a load wrongly served from RAM would return
    // this filler, sign-extended from 0xEEEEEEEE.
    std::memset(m.rdram, 0xEE, 16);
    m.set(5, 0x1000'0000u, 0);  // timer 0 registers
    m.set(4, 0x4444, 0x4444);
    execute(m, A("lw $4, 0($5)"));
    // Only the RAM value is ruled out; what the device returns is left open here.
    EXPECT_NE(m.lo(4), 0xFFFF'FFFF'EEEE'EEEEull) << "a device load must not read RAM";
}

}  // namespace
