// COP0 moves, EI/DI, ERET, the SA moves, SYSCALL and BREAK.
#include <gtest/gtest.h>

#include "exec_word.h"

namespace {
using namespace semtest;

// Runs system-control instructions and checks the COP0 fields, the pc and the exception state they
// leave in the context. Most cases go through execute with a word; the delay-slot cases call the
// r5900 functions directly, since the slot's state has to be set up before the instruction and
// taken down after it. Exceptions are recognized by EXL, bit 1 of Status, together with the code
// in Cause, and the return test covers the way back out.
struct Mtc0Case {
    const char* text;
    std::uint64_t value;
    std::uint32_t R5900Context::*field;
    std::uint32_t expect;
};

// Bits 19, 21 and 23 make up 0x00A80000, so all ones become 0xFF57FFFF in Status. Wired keeps six
// bits: 0x47 & 0x3F is 7. EPC takes the low word of a sign-extended register.
TEST(SystemControl, Mtc0AppliesEachRegistersWriteRule) {
    const Mtc0Case table[] = {
        {A("mtc0 $4, $12"), 0xFFFF'FFFF, &R5900Context::cop0Status, 0xFF57'FFFFu},  // bits 19, 21, 23 always 0
        {A("mtc0 $4, $12"), 0x0001'0013, &R5900Context::cop0Status, 0x0001'0013u},
        {A("mtc0 $4, $6"), 0x47, &R5900Context::cop0Wired, 0x07u},
        {A("mtc0 $0, $6"), 0, &R5900Context::cop0Wired, 0u},
        {A("mtc0 $4, $14"), 0xFFFF'FFFF'8012'3456ull, &R5900Context::cop0Epc, 0x8012'3456u},
    };
    for (const Mtc0Case& c : table) {
        SCOPED_TRACE(c.text);
        Machine m;
        m.ctx->cop0Random = 5;
        m.set(4, c.value, 0);
        execute(m, c.text);
        // The member pointer lets one table cover several fields. It is applied to the raw pointer
        // because unique_ptr has no ->* operator.
        EXPECT_EQ(m.ctx.get()->*c.field, c.expect);
    }
}

// Writing Wired, whatever the value, resets Random to the top entry.
TEST(SystemControl, WiredWriteResetsRandom) {
    for (const char* text : {A("mtc0 $4, $6"), A("mtc0 $0, $6")}) {
        Machine m;
        m.ctx->cop0Random = 3;
        m.set(4, 0x47, 0);
        execute(m, text);
        // The expected 47 is decimal, the last of the 48 TLB entries, and has nothing to do with
        // the 0x47 written to Wired.
        EXPECT_EQ(m.ctx->cop0Random, 47u) << text;
    }
}

TEST(SystemControl, Mfc0SignExtendsAndKeepsTheUpperHalf) {
    Machine m;
    // Bit 31 is set so that the sign extension into the low doubleword is visible.
    m.ctx->cop0Status = 0x8000'0001u;
    m.set(2, 0, 0x1234);
    execute(m, A("mfc0 $2, $12"));
    EXPECT_EQ(m.lo(2), 0xFFFF'FFFF'8000'0001ull);
    EXPECT_EQ(m.hi(2), 0x1234u);
    // CACHE changes nothing, so TagLo keeps reading 0.
    execute(m, A("cache 0x14, 0($4)"));
    execute(m, A("cache 0x14, 0($4)"));
    execute(m, A("mfc0 $3, $28"));
    EXPECT_EQ(m.lo(3), 0u);
}

// Whole Status values are compared, so a change to another bit fails as well: di on all ones must
// give 0xFFFEFFFF, clearing bit 16 alone.
TEST(SystemControl, EiAndDiSwitchOnlyBitSixteen) {
    struct Case {
        const char* text;
        std::uint32_t before;
        std::uint32_t after;
    };
    const Case table[] = {
        {A("ei"), 0, 0x0001'0000u},
        {A("ei"), 0x0001'0000u, 0x0001'0000u},  // twice equals once
        {A("di"), 0xFFFF'FFFFu, 0xFFFE'FFFFu},
        {A("di"), 0x0002'0013u, 0x0002'0013u},  // EDI (bit 17) is not consulted
    };
    for (const Case& c : table) {
        Machine m;
        m.ctx->cop0Status = c.before;
        execute(m, c.text);
        EXPECT_EQ(m.ctx->cop0Status, c.after) << c.text << " on " << std::hex << c.before;
    }
}

// ERL is bit 2 and EXL bit 1. When both are set, as in 6, ERL wins: the return goes to ErrorEPC
// and EXL stays set, leaving 2 for a second return. In the last row 0x00010013 loses just bit 1
// and becomes 0x00010011.
TEST(SystemControl, EretReturnsThroughErrorEpcOrEpc) {
    struct Case {
        std::uint32_t status;
        std::uint32_t pc;
        std::uint32_t statusAfter;
    };
    const Case table[] = {
        {0x0000'0006u, 0x0030'0000u, 0x0000'0002u},  // ERL set: ErrorEPC, ERL cleared
        {0x0000'0002u, 0x0020'0000u, 0x0000'0000u},  // ERL clear: EPC, EXL cleared
        {0x0001'0013u, 0x0020'0000u, 0x0001'0011u},
    };
    for (const Case& c : table) {
        Machine m;
        m.ctx->cop0Status = c.status;
        m.ctx->cop0Epc = 0x0020'0000u;
        m.ctx->cop0ErrorEpc = 0x0030'0000u;
        // An open load-linked reservation must not survive the return, so both of its fields are
        // given nonzero values first.
        m.ctx->llBit = 1;
        m.ctx->llAddr = 0x1234;
        // The instruction's own address differs from both return addresses, so a pc left where it
        // was cannot pass.
        execute(m, A("eret"), 0x003D'FC00u);
        EXPECT_EQ(m.ctx->pc, c.pc);
        EXPECT_EQ(m.ctx->cop0Status, c.statusAfter);
        EXPECT_EQ(m.ctx->llBit, 0u);
        EXPECT_EQ(m.ctx->llAddr, 0u);
    }
}

TEST(SystemControl, ShiftAmountAndPipelineOneMoves) {
    Machine m;
    m.set(4, 0x1234, 0);
    execute(m, A("mtsa $4"));
    // Of 0x1234, the low byte 0x34 is what remains, and mfsa reads the same value back.
    EXPECT_EQ(m.ctx->sa, 0x34u);
    execute(m, A("mfsa $5"));
    EXPECT_EQ(m.lo(5), 0x34u);
    m.set(6, 0x8000'0000'0000'0001ull, 0);
    execute(m, A("mthi1 $6"));
    execute(m, A("mtlo1 $6"));
    EXPECT_EQ(m.ctx->hi1, 0x8000'0000'0000'0001ull);
    EXPECT_EQ(m.ctx->lo1, 0x8000'0000'0000'0001ull);
    // The moves to the second pair must not reach the first, which is still zero from the start.
    EXPECT_EQ(m.ctx->hi, 0u);
    EXPECT_EQ(m.ctx->lo, 0u);
}

// A BREAK in the delay slot of a taken branch records the branch as EPC with BD set.
TEST(SystemControl, BreakInADelaySlotRecordsTheBranch) {
    Machine m;
    m.ctx->cop0Status = 0;
    // The slot's address comes first and the branch's second. The exception must report the
    // branch, 0x00100100, so that returning to it runs the branch again along with its slot.
    r5900::enterDelaySlot(m.ctx.get(), 0x0010'0104u, 0x0010'0100u);
    r5900::BREAK(m.rdram, m.ctx.get(), &m.runtime);
    r5900::leaveDelaySlot(m.ctx.get());
    EXPECT_EQ(m.ctx->cop0Epc, 0x0010'0100u);
    EXPECT_NE(m.ctx->cop0Cause & 0x8000'0000u, 0u);
    EXPECT_EQ(causeCode(*m.ctx), 9u);
    EXPECT_NE(m.ctx->cop0Status & 2u, 0u);
    // Leaving the slot clears the flag even after an exception was raised inside it.
    EXPECT_EQ(m.ctx->inDelaySlot, 0);

    // The counterpart outside a delay slot: EPC is the instruction itself and the branch-delay bit
    // stays clear.
    Machine plain;
    execute(plain, A("break"), 0x0010'0200u);
    EXPECT_EQ(plain.ctx->cop0Epc, 0x0010'0200u);
    EXPECT_EQ(plain.ctx->cop0Cause & 0x8000'0000u, 0u);
    EXPECT_EQ(causeCode(*plain.ctx), 9u);
}

// Entering sets the pc to the slot and remembers the branch; leaving is checked just for the flag.
TEST(SystemControl, DelaySlotBookkeeping) {
    Machine m;
    r5900::enterDelaySlot(m.ctx.get(), 0x0010'0104u, 0x0010'0100u);
    EXPECT_EQ(m.ctx->pc, 0x0010'0104u);
    EXPECT_EQ(m.ctx->inDelaySlot, 1);
    EXPECT_EQ(m.ctx->branchPc, 0x0010'0100u);
    r5900::leaveDelaySlot(m.ctx.get());
    EXPECT_EQ(m.ctx->inDelaySlot, 0);
}

// Trap instructions reach the runtime's trap entry only when their condition holds.
TEST(SystemControl, TrapsOnlyWhenTheConditionHolds) {
    struct Case {
        const char* text;
        std::uint64_t a;
        std::uint64_t b;
        bool traps;
    };
    // Pairs of rows separate signed from unsigned comparison: 1 against all ones traps with tge,
    // which sees -1, and not with tgeu, which sees the largest value. The immediate of teqi is
    // sign-extended, so -1 equals all ones. In the immediate rows b has no effect on the
    // condition.
    const Case table[] = {
        {A("teq $4, $5"), 3, 3, true},   {A("teq $4, $5"), 3, 4, false},
        {A("tne $4, $5"), 3, 4, true},   {A("tge $4, $5"), 1, 0xFFFF'FFFF'FFFF'FFFFull, true},
        {A("tgeu $4, $5"), 1, 0xFFFF'FFFF'FFFF'FFFFull, false}, {A("tlt $4, $5"), 0x8000'0000'0000'0000ull, 0, true},
        {A("tltu $4, $5"), 0x8000'0000'0000'0000ull, 0, false}, {A("teqi $4, -1"), 0xFFFF'FFFF'FFFF'FFFFull, 0, true},
        {A("tnei $4, 0"), 0, 0, false},
    };
    for (const Case& c : table) {
        Machine m;
        m.set(4, c.a, 0);
        m.set(5, c.b, 0);
        execute(m, c.text);
        // EXL tells whether the trap was taken; the code, 13 for a MIPS trap, is checked only
        // then.
        EXPECT_EQ((m.ctx->cop0Status & 2u) != 0, c.traps) << c.text;
        if (c.traps) {
            EXPECT_EQ(causeCode(*m.ctx), 13u) << c.text;
        }
    }
}

}  // namespace
