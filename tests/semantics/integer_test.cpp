// Integer, shift, set-on-less-than, conditional-move and HI/LO transfer
// instructions, run from real words of the cross assembler.
#include <gtest/gtest.h>

#include <vector>

#include "exec_word.h"

namespace {
using namespace semtest;

// Executes one instruction at a time and compares its destination with a table entry. Most tests
// hand their table to runTable, which resets the context, gives the registers distinct marks,
// overlays the case's inputs, executes the word and then checks the result, the kept upper half,
// the exception state and r0. The HI/LO, conditional-move and register-zero tests drive a Machine
// by hand, because they look at state the table has no column for or at a destination whose upper
// half changes.
constexpr std::uint64_t kMarkHi = 0xC0DE'0000'0000'0000ull;  // bits 64..127 seed: r n holds kMarkHi + n
constexpr std::uint64_t kMarkLo = 0x1111'0000'0000'0000ull;  // bits 0..63 seed

// An input register and its low doubleword; runTable fills the upper half with that register's
// mark.
struct Reg {
    int n;
    std::uint64_t lo;
};

// One table row. When overflows is set, expect is not read, because the destination is compared
// with its value before the instruction; such rows carry 0 there.
struct IntCase {
    const char* text;
    std::vector<Reg> in;
    int dest;
    std::uint64_t expect;
    bool overflows = false;  // trapping form: destination kept, exception 12
};

// Starts at 1 because r0 is hardwired to zero. The number added to each mark makes a read or write
// of the wrong register show up as a wrong value.
void seed(Machine& m) {
    for (int n = 1; n < 32; ++n) {
        m.set(n, kMarkLo + n, kMarkHi + n);
    }
}

// Shares one Machine between the rows, so the context must be reset and seeded anew for each;
// otherwise the exception bit set by an overflowing row would fail the next row that expects none.
void runTable(const std::vector<IntCase>& table) {
    Machine m;
    for (const IntCase& c : table) {
        SCOPED_TRACE(c.text);
        *m.ctx = R5900Context{};
        seed(m);
        // Inputs go in after the seed, which would overwrite them.
        for (const Reg& r : c.in) {
            m.set(r.n, r.lo, kMarkHi + r.n);
        }
        // Taken after the inputs are set and before execution, so it is right even if a row names
        // its destination as a source.
        const std::uint64_t before = m.lo(c.dest);
        execute(m, c.text);
        EXPECT_EQ(m.hi(c.dest), kMarkHi + c.dest) << "bits 64..127 of the destination must be kept";
        if (c.overflows) {
            EXPECT_EQ(m.lo(c.dest), before) << "an overflowing trapping add leaves its destination";
            // Code 12 is the MIPS arithmetic overflow exception, and bit 1 of Status is EXL, set
            // on entry to an exception.
            EXPECT_EQ(causeCode(*m.ctx), 12u);
            EXPECT_NE(m.ctx->cop0Status & 2u, 0u);
            EXPECT_EQ(m.ctx->cop0Epc, 0x0010'0000u) << "the exception address is the instruction's pc store";
        } else {
            EXPECT_EQ(m.lo(c.dest), c.expect) << std::hex << "got 0x" << m.lo(c.dest);
            EXPECT_EQ(m.ctx->cop0Status & 2u, 0u) << "no exception expected";
        }
        EXPECT_EQ(m.lo(0), 0u);
    }
}

// Word forms work on the low words and sign-extend the result: 0x7FFFFFFF + 1 gives 0x80000000,
// widened to 0xFFFFFFFF80000000 by addiu, while addi with the same inputs traps and keeps r4. The
// upper word of a source has no say in addu: 0x12345678FFFFFFFF + 1 ends as 0. The doubleword
// forms carry through, so daddiu turns 0xFFFFFFFF into 0x100000000, and they overflow only at bit
// 63.
TEST(IntegerArithmetic, WrapOverflowAndCarry) {
    runTable({
        {A("addiu $4, $5, 1"), {{5, 0x7FFF'FFFF}}, 4, 0xFFFF'FFFF'8000'0000ull},
        {A("addi $4, $5, 1"), {{5, 0x7FFF'FFFF}}, 4, 0, true},
        {A("addi $4, $5, -1"), {{5, 0x7FFF'FFFF}}, 4, 0x7FFF'FFFE},
        {A("addi $4, $5, -1"), {{5, 0x8000'0000}}, 4, 0, true},  // negative overflow
        {A("addi $4, $0, -32768"), {}, 4, 0xFFFF'FFFF'FFFF'8000ull},
        {A("addi $4, $5, 1"), {{5, 0xFFFF'FFFF'FFFF'FFFFull}}, 4, 0},  // -1 + 1: no overflow
        {A("add $4, $5, $6"), {{5, 0x7FFF'FFFF}, {6, 0x7FFF'FFFF}}, 4, 0, true},
        {A("sub $4, $5, $6"), {{5, 0x8000'0000}, {6, 1}}, 4, 0, true},
        {A("sub $4, $5, $6"), {{5, 5}, {6, 7}}, 4, 0xFFFF'FFFF'FFFF'FFFEull},
        {A("dadd $4, $5, $6"), {{5, 0x7FFF'FFFF'FFFF'FFFFull}, {6, 1}}, 4, 0, true},
        {A("dsub $4, $5, $6"), {{5, 0x8000'0000'0000'0000ull}, {6, 1}}, 4, 0, true},
        {A("daddi $4, $5, 1"), {{5, 0x7FFF'FFFF'FFFF'FFFFull}}, 4, 0, true},
        {A("daddi $4, $5, -2"), {{5, 1}}, 4, 0xFFFF'FFFF'FFFF'FFFFull},
        {A("daddiu $4, $5, 1"), {{5, 0xFFFF'FFFF}}, 4, 0x1'0000'0000ull},
        {A("daddiu $4, $5, -1"), {{5, 0}}, 4, 0xFFFF'FFFF'FFFF'FFFFull},
        {A("addu $4, $5, $6"), {{5, 0x1234'5678'FFFF'FFFFull}, {6, 1}}, 4, 0},  // low words only
        {A("subu $4, $0, $6"), {{6, 1}}, 4, 0xFFFF'FFFF'FFFF'FFFFull},
        {A("subu $4, $5, $6"), {{5, 0}, {6, 0x8000'0000}}, 4, 0xFFFF'FFFF'8000'0000ull},
        {A("daddu $4, $5, $6"), {{5, 0xFFFF'FFFF'FFFF'FFFFull}, {6, 2}}, 4, 1},
        {A("daddu $4, $5, $0"), {{5, 0x8000'0000'0000'0001ull}}, 4, 0x8000'0000'0000'0001ull},  // register copy
        {A("dsubu $4, $0, $6"), {{6, 1}}, 4, 0xFFFF'FFFF'FFFF'FFFFull},
        {A("addiu $4, $0, -513"), {}, 4, 0xFFFF'FFFF'FFFF'FDFFull},
    });
}

// Logical immediates are zero-extended, unlike arithmetic ones: ori with 0xff80 gives 0xFF80, not
// a negative number. The results are 64 bits wide, so nor of 0xFF with r0 sets all the bits above
// the low byte. lui is the exception that sign-extends, since it produces a word: 0xbf80 becomes
// 0xFFFFFFFFBF800000 but 0x7f80 stays positive.
TEST(IntegerLogical, ImmediatesAndNor) {
    runTable({
        {A("and $4, $5, $6"), {{5, 0xFF00'FF00'FF00'FF00ull}, {6, 0x0FF0'0FF0'0FF0'0FF0ull}}, 4, 0x0F00'0F00'0F00'0F00ull},
        {A("or $4, $5, $0"), {{5, 0x8000'0000'0000'0000ull}}, 4, 0x8000'0000'0000'0000ull},
        {A("xor $4, $5, $6"), {{5, 0xFFFF}, {6, 0xFF}}, 4, 0xFF00},
        {A("nor $4, $5, $0"), {{5, 0xFF}}, 4, 0xFFFF'FFFF'FFFF'FF00ull},
        {A("nor $4, $5, $6"), {{5, 0xF0}, {6, 0x0F}}, 4, 0xFFFF'FFFF'FFFF'FF00ull},
        {A("andi $4, $5, 0xffff"), {{5, 0xFFFF'FFFF'FFFF'FFFFull}}, 4, 0xFFFF},
        {A("ori $4, $0, 0xff80"), {}, 4, 0xFF80},
        {A("ori $4, $5, 0x8001"), {{5, 0xFFFF'0000'0000'0000ull}}, 4, 0xFFFF'0000'0000'8001ull},
        {A("xori $4, $5, 0x8000"), {{5, 0x8000}}, 4, 0},
        {A("lui $4, 0xbf80"), {}, 4, 0xFFFF'FFFF'BF80'0000ull},
        {A("lui $4, 0x7f80"), {}, 4, 0x7F80'0000ull},
    });
}

// The value 0xFFFFFFFF00000000 exposes a comparison of low words: they would be 0 < 1 in both
// forms, but over 64 bits slt sees a negative number and gives 1, while sltu sees a huge one and
// gives 0. The last row does the same for sltiu, where 0x100000000 has a zero low word yet is not
// below 1.
TEST(IntegerSetOnLessThan, FullDoublewordsAndSignExtendedImmediates) {
    runTable({
        {A("slt $4, $5, $6"), {{5, 0xFFFF'FFFF'0000'0000ull}, {6, 1}}, 4, 1},
        {A("sltu $4, $5, $6"), {{5, 0xFFFF'FFFF'0000'0000ull}, {6, 1}}, 4, 0},
        {A("slt $4, $0, $6"), {{6, 5}}, 4, 1},
        {A("slt $4, $0, $6"), {{6, 0x8000'0000'0000'0000ull}}, 4, 0},
        {A("sltu $4, $0, $6"), {{6, 0x100'0000'0000ull}}, 4, 1},  // rt != 0 over 64 bits
        {A("slti $4, $5, 1"), {{5, 0}}, 4, 1},
        {A("slti $4, $5, 1"), {{5, 1}}, 4, 0},
        {A("slti $4, $5, -1"), {{5, 0xFFFF'FFFF'FFFF'FFFEull}}, 4, 1},
        // 0xffff sign-extends to all ones: everything but all ones is below it.
        {A("sltiu $4, $5, -1"), {{5, 5}}, 4, 1},
        {A("sltiu $4, $5, -1"), {{5, 0xFFFF'FFFF'FFFF'FFFEull}}, 4, 1},
        {A("sltiu $4, $5, -1"), {{5, 0xFFFF'FFFF'FFFF'FFFFull}}, 4, 0},
        {A("sltiu $4, $5, 1"), {{5, 0}}, 4, 1},
        {A("sltiu $4, $5, 1"), {{5, 0x1'0000'0000ull}}, 4, 0},
    });
}

// Word shifts drop the upper source word and sign-extend the result, even for srl:
// 0xFFFFFFFF00000000 shifted right by 4 is 0. Register amounts wrap at the operand width, so srav
// by 35 shifts by 3 and dsrav by 68 shifts by 4. The forms ending in 32 add 32 to the encoded
// amount: dsll32 with 4 moves bit 0 to bit 36, and dsra32 with 0 still shifts by 32.
TEST(IntegerShifts, FixedAndRegisterAmounts) {
    runTable({
        {A("sll $4, $5, 1"), {{5, 0x4000'0000}}, 4, 0xFFFF'FFFF'8000'0000ull},
        {A("sll $4, $5, 31"), {{5, 0xFFFF'FFFF'0000'0001ull}}, 4, 0xFFFF'FFFF'8000'0000ull},
        {A("srl $4, $5, 1"), {{5, 0x8000'0000}}, 4, 0x4000'0000},
        {A("srl $4, $5, 4"), {{5, 0xFFFF'FFFF'0000'0000ull}}, 4, 0},
        {A("sra $4, $5, 4"), {{5, 0x8000'0000}}, 4, 0xFFFF'FFFF'F800'0000ull},
        {A("sllv $4, $5, $6"), {{5, 1}, {6, 33}}, 4, 2},  // amount AND 31
        {A("srlv $4, $5, $6"), {{5, 0x8000'0000}, {6, 63}}, 4, 1},
        {A("srav $4, $5, $6"), {{5, 0x8000'0000}, {6, 35}}, 4, 0xFFFF'FFFF'F000'0000ull},
        {A("dsllv $4, $5, $6"), {{5, 1}, {6, 65}}, 4, 2},  // amount AND 63
        {A("dsrlv $4, $5, $6"), {{5, 0x8000'0000'0000'0000ull}, {6, 127}}, 4, 1},
        {A("dsrav $4, $5, $6"), {{5, 0x8000'0000'0000'0000ull}, {6, 68}}, 4, 0xF800'0000'0000'0000ull},
        {A("dsll $4, $5, 31"), {{5, 3}}, 4, 0x1'8000'0000ull},
        {A("dsrl $4, $5, 4"), {{5, 0x8000'0000'0000'0000ull}}, 4, 0x0800'0000'0000'0000ull},
        {A("dsra $4, $5, 4"), {{5, 0x8000'0000'0000'0000ull}}, 4, 0xF800'0000'0000'0000ull},
        {A("dsll32 $4, $5, 4"), {{5, 1}}, 4, 1ull << 36},
        {A("dsrl32 $4, $5, 31"), {{5, 0x8000'0000'0000'0000ull}}, 4, 1},
        {A("dsra32 $4, $5, 0"), {{5, 0x8000'0000'0000'0000ull}}, 4, 0xFFFF'FFFF'8000'0000ull},
    });
}

TEST(IntegerHiLo, TransfersMoveAllSixtyFourBits) {
    Machine m;
    // Bits 63 and 0 are both set, so a transfer cut to 32 bits or sign-extended from a word would
    // change the value.
    m.set(5, 0x8000'0000'0000'0001ull, 0x77);
    execute(m, A("mthi $5"));
    execute(m, A("mtlo $5"));
    EXPECT_EQ(m.ctx->hi, 0x8000'0000'0000'0001ull);
    EXPECT_EQ(m.ctx->lo, 0x8000'0000'0000'0001ull);
    m.set(4, 0, 0xABCD);
    // HI now differs from LO, so a read from the wrong one of the pair cannot pass.
    m.ctx->hi = 0x1234'5678'9ABC'DEF0ull;
    execute(m, A("mfhi $4"));
    EXPECT_EQ(m.lo(4), 0x1234'5678'9ABC'DEF0ull);
    EXPECT_EQ(m.hi(4), 0xABCDu);
    execute(m, A("mflo $4"));
    EXPECT_EQ(m.lo(4), 0x8000'0000'0000'0001ull);
}

// MOVZ/MOVN are the only non-multimedia forms that write all 128 bits.
TEST(IntegerConditionalMoves, CopyAllOneHundredTwentyEightBits) {
    struct MoveCase {
        const char* text;
        std::uint64_t condition;
        bool moves;
    };
    // The last row's condition has a zero low word: a 32-bit test would take it for zero and move,
    // but the full doubleword is nonzero and movz must leave r4 alone.
    const MoveCase table[] = {
        {A("movn $4, $5, $6"), 1, true},
        {A("movn $4, $5, $6"), 0, false},
        {A("movz $4, $5, $6"), 0, true},
        {A("movz $4, $5, $6"), 0x1'0000'0000ull, false},
    };
    for (const MoveCase& c : table) {
        SCOPED_TRACE(c.text);
        Machine m;
        m.set(4, 0x44, 0x4444);
        m.set(5, 0x55, 0x5555);
        m.set(6, c.condition, 0xFFFF);  // bits 64..127 of rt never count
        execute(m, c.text);
        EXPECT_EQ(m.lo(4), c.moves ? 0x55u : 0x44u);
        EXPECT_EQ(m.hi(4), c.moves ? 0x5555u : 0x4444u);
    }
    // With r0 as the source, a move that happens must clear both halves of r4. The condition is
    // zero in its low doubleword although the upper half holds 1.
    Machine m;
    m.set(4, 0x44, 0x4444);
    m.set(6, 0, 1);
    execute(m, A("movz $4, $0, $6"));
    EXPECT_EQ(m.lo(4), 0u);
    EXPECT_EQ(m.hi(4), 0u);
}

TEST(IntegerRegisterZero, WritesAreDiscarded) {
    Machine m;
    m.set(5, 7, 7);
    // The movn row tests r5, which is 7, so its condition holds and the write to r0 would really
    // happen if it were not discarded.
    for (const char* text : {A("addiu $0, $5, 1"), A("lui $0, 0x1234"), A("daddu $0, $5, $5"), A("movn $0, $5, $5"),
                             A("mfhi $0"), A("sll $0, $5, 3")}) {
        execute(m, text);
        EXPECT_EQ(m.lo(0), 0u) << text;
        EXPECT_EQ(m.hi(0), 0u) << text;
    }
}

}  // namespace
