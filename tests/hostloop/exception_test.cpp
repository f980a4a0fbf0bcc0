// The COP0 exception step, the SYSCALL entry's guard and the VU0 start.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ps2_runtime.h"

namespace {

// One row of the vector table. The expected address is a base plus an offset: the base is
// 0x80000000, or 0xBFC00200 with BEV set, and the offset is 0 for a TLB refill and 0x180 for the
// other codes here. Overflow with BEV gives 0xBFC00200 + 0x180 = 0xBFC00380.
struct ExceptionCase {
    const char* what;
    PS2Exception code;
    bool inDelaySlot;
    bool bev;
    std::uint32_t expectedPc;
};

class ExceptionStepTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no runtime state carries over from one
    // test to the next.
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
};

TEST_F(ExceptionStepTest, RecordsTheExceptionAndMovesToItsVector) {
    const ExceptionCase cases[] = {
        {"overflow", EXCEPTION_INTEGER_OVERFLOW, false, false, 0x80000180},
        {"overflow, BEV", EXCEPTION_INTEGER_OVERFLOW, false, true, 0xBFC00380},
        {"overflow in a delay slot", EXCEPTION_INTEGER_OVERFLOW, true, false, 0x80000180},
        {"TLB refill", EXCEPTION_TLB_REFILL_LOAD, false, false, 0x80000000},
        {"TLB refill, BEV", EXCEPTION_TLB_REFILL_LOAD, false, true, 0xBFC00200},
        {"address error on load", EXCEPTION_ADDRESS_ERROR_LOAD, false, false, 0x80000180},
        {"address error on store", EXCEPTION_ADDRESS_ERROR_STORE, true, true, 0xBFC00380},
        {"reserved instruction", EXCEPTION_RESERVED_INSTRUCTION, false, false, 0x80000180},
    };
    for (const ExceptionCase& c : cases) {
        R5900Context ctx;
        // The two addresses differ so that EPC shows which one was taken: pc normally, branchPc
        // when the exception hits a delay slot.
        ctx.pc = 0x00123450;
        ctx.branchPc = 0x0012344C;
        ctx.inDelaySlot = c.inDelaySlot ? 1 : 0;
        // Bit 22 is BEV. EXL (bit 1) starts clear, so finding it set below proves that the step
        // set it.
        ctx.cop0Status = c.bev ? 0x400000 : 0;
        // Bits outside the code field and BD must survive; the old code and
        // an old BD must not.
        ctx.cop0Cause = 0x3000'0300u | (31u << 2) | (c.inDelaySlot ? 0 : 0x8000'0000u);
        runtime->SignalException(&ctx, c.code);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ctx.pc, c.expectedPc);
        EXPECT_EQ(ctx.cop0Epc, c.inDelaySlot ? 0x0012344Cu : 0x00123450u);
        // The field held 31, all five bits set, so merely ORing in the new code would still read
        // 31 here.
        EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, static_cast<std::uint32_t>(c.code));
        EXPECT_EQ(ctx.cop0Cause & 0x8000'0000u, c.inDelaySlot ? 0x8000'0000u : 0u);
        // The mask leaves out BD (bit 31) and the code field (bits 2 to 6).
        EXPECT_EQ(ctx.cop0Cause & 0x7FFF'FF83u, 0x3000'0300u);
        EXPECT_EQ(ctx.cop0Status & 0x2, 0x2u);
        // A flag left set would make the next exception report branchPc and BD wrongly.
        EXPECT_EQ(ctx.inDelaySlot, 0);
    }
}

TEST_F(ExceptionStepTest, BreakAndTrapRaiseTheirCodes) {
    R5900Context ctx;
    ctx.pc = 0x200000;
    ctx.inDelaySlot = 1;
    ctx.branchPc = 0x1FFFFC;
    runtime->handleBreak(nullptr, &ctx);
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 9u);
    EXPECT_EQ(ctx.cop0Epc, 0x1FFFFCu);
    EXPECT_NE(ctx.cop0Cause & 0x8000'0000u, 0u);
    EXPECT_EQ(ctx.inDelaySlot, 0);

    // EPC is written again even though EXL is already set.
    ctx.pc = 0x300000;
    // The context is reused on purpose: branchPc is still 0x1FFFFC, but the break cleared
    // inDelaySlot, so EPC must come from pc and the old BD must go.
    runtime->handleTrap(nullptr, &ctx);
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 13u);
    EXPECT_EQ(ctx.cop0Epc, 0x300000u);
    EXPECT_EQ(ctx.cop0Cause & 0x8000'0000u, 0u);
}

TEST_F(ExceptionStepTest, SyscallInsideADelaySlotIsFatal) {
    R5900Context ctx;
    ctx.inDelaySlot = 1;
    try {
        // Any other exception type escapes the handler below and also fails the test.
        runtime->handleSyscall(nullptr, &ctx, 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
                     "model and is structurally unsupported by the emulator.");
    }
}

TEST_F(ExceptionStepTest, VuZeroStartResetsFlagsAndQ) {
    R5900Context ctx;
    ctx.vu0Status = 0xFFFF;
    ctx.vu0Mac = 0x1234;
    ctx.vu0Clip = 0xABCDEF;
    ctx.vu0Q = 7.0f;
    ctx.pc = 0x100100;
    runtime->vu0StartMicroProgram(nullptr, &ctx, 0x40);
    EXPECT_EQ(ctx.vu0Status, 0);
    EXPECT_EQ(ctx.vu0Mac, 0u);
    EXPECT_EQ(ctx.vu0Clip, 0u);
    // Q restarts at 1.0, not at zero like the flags.
    EXPECT_EQ(ctx.vu0Q, 1.0f);
    // Starting the microprogram at 0x40 must not move the main CPU's pc.
    EXPECT_EQ(ctx.pc, 0x100100u);
}

TEST_F(ExceptionStepTest, ClearLLBitResetsTheLinkState) {
    R5900Context ctx;
    ctx.llBit = 1;
    ctx.llAddr = 0x1234;
    runtime->clearLLBit(&ctx);
    EXPECT_EQ(ctx.llBit, 0u);
    EXPECT_EQ(ctx.llAddr, 0u);
}

}  // namespace
