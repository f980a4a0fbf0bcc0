// The COP0 exception step and the instructions that raise exceptions, the
// load-linked reset, the SYSCALL entry and the VU0 micro-program start. The
// exception step records the exception and moves pc to the vector; translated
// code then goes on with its next instruction, whose pc store wins.
#include <stdexcept>

#include "ps2_runtime.h"
#include "ps2_syscalls.h"

namespace {

constexpr std::uint32_t kStatusExl = 0x2;
constexpr std::uint32_t kStatusBev = 0x40'0000;
constexpr std::uint32_t kCauseCodeMask = 0x7C;
constexpr std::uint32_t kCauseBd = 0x8000'0000;

void raiseException(R5900Context* ctx, std::uint32_t code, bool refill) {
    const std::uint32_t codeBits = (code << 2) & kCauseCodeMask;
    if (ctx->inDelaySlot != 0) {
        ctx->cop0Epc = ctx->branchPc;
        ctx->cop0Cause = (ctx->cop0Cause & 0xFFFF'FF83u) | codeBits | kCauseBd;
    } else {
        ctx->cop0Epc = ctx->pc;
        ctx->cop0Cause = (ctx->cop0Cause & 0x7FFF'FF83u) | codeBits;
    }
    ctx->cop0Status |= kStatusExl;
    const std::uint32_t base = (ctx->cop0Status & kStatusBev) != 0 ? 0xBFC0'0200u : 0x8000'0000u;
    ctx->pc = refill ? base : base + 0x180;
    ctx->inDelaySlot = 0;
}

}  // namespace

void PS2Runtime::SignalException(R5900Context* ctx, PS2Exception code) {
    if (code == EXCEPTION_INTEGER_OVERFLOW) {
        HandleIntegerOverflow(ctx);
        return;
    }
    raiseException(ctx, code, code == EXCEPTION_TLB_REFILL_LOAD);
}

void PS2Runtime::HandleIntegerOverflow(R5900Context* ctx) { raiseException(ctx, EXCEPTION_INTEGER_OVERFLOW, false); }

void PS2Runtime::handleBreak(std::uint8_t*, R5900Context* ctx) { raiseException(ctx, EXCEPTION_BREAKPOINT, false); }

void PS2Runtime::handleTrap(std::uint8_t*, R5900Context* ctx) { raiseException(ctx, EXCEPTION_TRAP, false); }

void PS2Runtime::clearLLBit(R5900Context* ctx) {
    ctx->llBit = 0;
    ctx->llAddr = 0;
}

void PS2Runtime::handleSyscall(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t code) {
    if (ctx->inDelaySlot != 0) {
        throw std::runtime_error(
            "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block model "
            "and is structurally unsupported by the emulator.");
    }
    if (code != 0 && ps2_syscalls::dispatchNumericSyscall(code, rdram, ctx, this)) {
        return;
    }
    const std::uint32_t first = getRegU32(ctx, 3);
    if (ps2_syscalls::dispatchNumericSyscall(first, rdram, ctx, this)) {
        return;
    }
    const std::uint32_t second = getRegU32(ctx, 2);
    if (second != first && ps2_syscalls::dispatchNumericSyscall(second, rdram, ctx, this)) {
        return;
    }
    ps2_syscalls::TODO(rdram, ctx, this, code);
}

void PS2Runtime::vu0StartMicroProgram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress) {
    executeVU0Microprogram(rdram, ctx, startAddress);
}

// No VU0 micro program is run: the start only resets the flags and Q.
void PS2Runtime::executeVU0Microprogram(std::uint8_t*, R5900Context* ctx, std::uint32_t) {
    ctx->vu0Status = 0;
    ctx->vu0Mac = 0;
    ctx->vu0Clip = 0;
    ctx->vu0Q = 1.0f;
}
