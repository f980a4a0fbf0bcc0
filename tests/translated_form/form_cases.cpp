// Hand translation of guest/asm/form_cases.s (its disassembly, form_cases.dis,
// is the source): every function in exactly the form the translator emits:
// entry switch over resume labels, a pc store before every instruction,
// delay-slot prologue and epilogue around non-NOP slots, call-outs with the
// post-call check, preemption checks at taken backward branches, register
// jumps compared with the function's jump labels, load lambdas and store forms.
//
// It is an independent check of the translator's output: nothing here is
// generated.
#include "form_cases.h"

#include "ps2_guest_helpers.h"
#include "ps2_write_watch.h"
#include "r5900_ops.h"

// main, 0x100000-0x1000cc: fifteen JAL call-outs of form (a), each followed by
// the post-call check; every return address is a resume label.
void sub_00100000_0x100000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x100014u: goto label_100014;
    case 0x100020u: goto label_100020;
    case 0x10002cu: goto label_10002c;
    case 0x100038u: goto label_100038;
    case 0x100044u: goto label_100044;
    case 0x100050u: goto label_100050;
    case 0x10005cu: goto label_10005c;
    case 0x100068u: goto label_100068;
    case 0x100074u: goto label_100074;
    case 0x100080u: goto label_100080;
    case 0x10008cu: goto label_10008c;
    case 0x100098u: goto label_100098;
    case 0x1000a4u: goto label_1000a4;
    case 0x1000b0u: goto label_1000b0;
    case 0x1000bcu: goto label_1000bc;
    default: break;
    }
    ctx->pc = 0x100000u;
    ctx->pc = 0x100000u;  // addiu sp, sp, -32
    r5900::ADDIU(ctx, 29, 29, -32);
    ctx->pc = 0x100004u;  // sw ra, 0(sp)
    r5900::SW(rdram, ctx, runtime, 31, 29, 0);
    ctx->pc = 0x100008u;  // lui s0, 0x18
    Ps2SetGprLow64(ctx, 16, _mm_set_epi64x(0, 0x180000));
    ctx->pc = 0x10000cu;  // jal 0x1000cc
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100014));
    ctx->pc = 0x100010u;  // li a0, 5 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x10000cu;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 5));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1000ccu;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1000ccu)) {
            const GuestFunction callee = runtime->lookupFunction(0x1000ccu);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001000CC_0x1000cc(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100014u;
        }
        if (ctx->pc != 0x100014u) {
            return;
        }
        ctx->pc = 0x100014u;
    }
label_100014:
    ctx->pc = 0x100014u;  // sw v0, 0(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 0);
    ctx->pc = 0x100018u;  // jal 0x1000d4
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100020));
    ctx->pc = 0x1000d4u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1000d4u)) {
            const GuestFunction callee = runtime->lookupFunction(0x1000d4u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001000D4_0x1000d4(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100020u;
        }
        if (ctx->pc != 0x100020u) {
            return;
        }
        ctx->pc = 0x100020u;
    }
label_100020:
    ctx->pc = 0x100020u;  // sw v0, 4(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 4);
    ctx->pc = 0x100024u;  // jal 0x1000dc
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x10002c));
    ctx->pc = 0x100028u;  // li a0, 250 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100024u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 250));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1000dcu;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1000dcu)) {
            const GuestFunction callee = runtime->lookupFunction(0x1000dcu);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001000DC_0x1000dc(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x10002cu;
        }
        if (ctx->pc != 0x10002cu) {
            return;
        }
        ctx->pc = 0x10002cu;
    }
label_10002c:
    ctx->pc = 0x10002cu;  // sw v0, 8(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 8);
    ctx->pc = 0x100030u;  // jal 0x100108
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100038));
    ctx->pc = 0x100034u;  // li a0, 5 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100030u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 5));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100108u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100108u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100108u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100108_0x100108(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100038u;
        }
        if (ctx->pc != 0x100038u) {
            return;
        }
        ctx->pc = 0x100038u;
    }
label_100038:
    ctx->pc = 0x100038u;  // sw v0, 12(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 12);
    ctx->pc = 0x10003cu;  // jal 0x100148
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100044));
    ctx->pc = 0x100040u;  // li a0, 7 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x10003cu;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 7));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100148u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100148u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100148u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100148_0x100148(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100044u;
        }
        if (ctx->pc != 0x100044u) {
            return;
        }
        ctx->pc = 0x100044u;
    }
label_100044:
    ctx->pc = 0x100044u;  // sw v0, 16(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 16);
    ctx->pc = 0x100048u;  // jal 0x100150
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100050));
    ctx->pc = 0x100150u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100150u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100150u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100150_0x100150(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100050u;
        }
        if (ctx->pc != 0x100050u) {
            return;
        }
        ctx->pc = 0x100050u;
    }
label_100050:
    ctx->pc = 0x100050u;  // sw v0, 20(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 20);
    ctx->pc = 0x100054u;  // jal 0x1001cc
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x10005c));
    ctx->pc = 0x100058u;  // li a0, 1 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100054u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 1));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1001ccu;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1001ccu)) {
            const GuestFunction callee = runtime->lookupFunction(0x1001ccu);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001001CC_0x1001cc(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x10005cu;
        }
        if (ctx->pc != 0x10005cu) {
            return;
        }
        ctx->pc = 0x10005cu;
    }
label_10005c:
    ctx->pc = 0x10005cu;  // sw v0, 24(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 24);
    ctx->pc = 0x100060u;  // jal 0x1001cc
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100068));
    ctx->pc = 0x100064u;  // li a0, 0 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100060u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 0));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1001ccu;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1001ccu)) {
            const GuestFunction callee = runtime->lookupFunction(0x1001ccu);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001001CC_0x1001cc(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100068u;
        }
        if (ctx->pc != 0x100068u) {
            return;
        }
        ctx->pc = 0x100068u;
    }
label_100068:
    ctx->pc = 0x100068u;  // sw v0, 28(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 28);
    ctx->pc = 0x10006cu;  // jal 0x100208
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100074));
    ctx->pc = 0x100070u;  // li a0, 0 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x10006cu;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 0));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100208u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100208u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100208u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100208_0x100208(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100074u;
        }
        if (ctx->pc != 0x100074u) {
            return;
        }
        ctx->pc = 0x100074u;
    }
label_100074:
    ctx->pc = 0x100074u;  // sw v0, 32(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 32);
    ctx->pc = 0x100078u;  // jal 0x100208
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100080));
    ctx->pc = 0x10007cu;  // li a0, 1 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100078u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 1));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100208u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100208u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100208u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100208_0x100208(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100080u;
        }
        if (ctx->pc != 0x100080u) {
            return;
        }
        ctx->pc = 0x100080u;
    }
label_100080:
    ctx->pc = 0x100080u;  // sw v0, 36(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 36);
    ctx->pc = 0x100084u;  // jal 0x100228
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x10008c));
    ctx->pc = 0x100228u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100228u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100228u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100228_0x100228(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x10008cu;
        }
        if (ctx->pc != 0x10008cu) {
            return;
        }
        ctx->pc = 0x10008cu;
    }
label_10008c:
    ctx->pc = 0x10008cu;  // sw v0, 40(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 40);
    ctx->pc = 0x100090u;  // jal 0x100238
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100098));
    ctx->pc = 0x100238u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100238u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100238u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100238_0x100238(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x100098u;
        }
        if (ctx->pc != 0x100098u) {
            return;
        }
        ctx->pc = 0x100098u;
    }
label_100098:
    ctx->pc = 0x100098u;  // sw v0, 44(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 44);
    ctx->pc = 0x10009cu;  // jal 0x100270
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1000a4));
    ctx->pc = 0x100270u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x100270u)) {
            const GuestFunction callee = runtime->lookupFunction(0x100270u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_00100270_0x100270(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x1000a4u;
        }
        if (ctx->pc != 0x1000a4u) {
            return;
        }
        ctx->pc = 0x1000a4u;
    }
label_1000a4:
    ctx->pc = 0x1000a4u;  // sw v0, 48(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 48);
    ctx->pc = 0x1000a8u;  // jal 0x1002a0
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1000b0));
    ctx->pc = 0x1002a0u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1002a0u)) {
            const GuestFunction callee = runtime->lookupFunction(0x1002a0u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001002A0_0x1002a0(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x1000b0u;
        }
        if (ctx->pc != 0x1000b0u) {
            return;
        }
        ctx->pc = 0x1000b0u;
    }
label_1000b0:
    ctx->pc = 0x1000b0u;  // sw v0, 52(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 52);
    ctx->pc = 0x1000b4u;  // jal 0x1002c0
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1000bc));
    ctx->pc = 0x1002c0u;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1002c0u)) {
            const GuestFunction callee = runtime->lookupFunction(0x1002c0u);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001002C0_0x1002c0(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x1000bcu;
        }
        if (ctx->pc != 0x1000bcu) {
            return;
        }
        ctx->pc = 0x1000bcu;
    }
label_1000bc:
    ctx->pc = 0x1000bcu;  // sw v0, 56(s0)
    r5900::SW(rdram, ctx, runtime, 2, 16, 56);
    ctx->pc = 0x1000c0u;  // lw ra, 0(sp)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[29], 0) + 0u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 31, load0());
    }
    ctx->pc = 0x1000c4u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x1000c8u;  // addiu sp, sp, 32 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1000c4u;
        r5900::ADDIU(ctx, 29, 29, 32);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        switch (target) {
        case 0x100014u: goto label_100014;
        case 0x100020u: goto label_100020;
        case 0x10002cu: goto label_10002c;
        case 0x100038u: goto label_100038;
        case 0x100044u: goto label_100044;
        case 0x100050u: goto label_100050;
        case 0x10005cu: goto label_10005c;
        case 0x100068u: goto label_100068;
        case 0x100074u: goto label_100074;
        case 0x100080u: goto label_100080;
        case 0x10008cu: goto label_10008c;
        case 0x100098u: goto label_100098;
        case 0x1000a4u: goto label_1000a4;
        case 0x1000b0u: goto label_1000b0;
        case 0x1000bcu: goto label_1000bc;
        default: return;
        }
    }
}

// leaf_add, 0x1000cc: no labels, so no entry switch.
void sub_001000CC_0x1000cc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x1000ccu;
    ctx->pc = 0x1000ccu;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x1000d0u;  // addiu v0, a0, 100 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1000ccu;
        r5900::ADDIU(ctx, 2, 4, 100);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        return;
    }
}

// handled, 0x1000d4: returns 1; a guest-call handler may be registered in its place.
void sub_001000D4_0x1000d4(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x1000d4u;
    ctx->pc = 0x1000d4u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x1000d8u;  // li v0, 1 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1000d4u;
        Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 1));
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        return;
    }
}

// count_loop, 0x1000dc: the loop head 0x1000f0 is the target of a backward
// branch, so it is a resume label and the back edge checks for preemption.
void sub_001000DC_0x1000dc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x1000f0u: goto label_1000f0;
    default: break;
    }
    ctx->pc = 0x1000dcu;
    ctx->pc = 0x1000dcu;  // lui t1, 0x18
    Ps2SetGprLow64(ctx, 9, _mm_set_epi64x(0, 0x180000));
    ctx->pc = 0x1000e0u;  // lw t2, 256(t1)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[9], 0) + 256u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 10, load0());
    }
    ctx->pc = 0x1000e4u;  // addiu t2, t2, 1
    r5900::ADDIU(ctx, 10, 10, 1);
    ctx->pc = 0x1000e8u;  // sw t2, 256(t1)
    r5900::SW(rdram, ctx, runtime, 10, 9, 256);
    ctx->pc = 0x1000ecu;  // move v0, zero
    r5900::ADDU(ctx, 2, 0, 0);
label_1000f0:
    ctx->pc = 0x1000f0u;  // addiu v0, v0, 2
    r5900::ADDIU(ctx, 2, 2, 2);
    ctx->pc = 0x1000f4u;  // addiu a0, a0, -1
    r5900::ADDIU(ctx, 4, 4, -1);
    ctx->pc = 0x1000f8u;  // bnez a0, 0x1000f0 (NOP slot)
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) != 0;
        if (taken) {
            ctx->pc = 0x1000f0u;
            if (runtime->shouldPreemptGuestExecution()) {
                return;
            }
            goto label_1000f0;
        }
        ctx->pc = 0x100100u;
    }
    ctx->pc = 0x100100u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        switch (target) {
        case 0x1000f0u: goto label_1000f0;
        default: return;
        }
    }
}

// fact, 0x100108: the recursive JAL jumps to the start inside the same host
// call; the JR ra of the inner levels finds the return address 0x100134 among
// the jump labels.
void sub_00100108_0x100108(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x100134u: goto label_100134;
    default: break;
    }
    ctx->pc = 0x100108u;
label_100108:
    ctx->pc = 0x100108u;  // addiu sp, sp, -16
    r5900::ADDIU(ctx, 29, 29, -16);
    ctx->pc = 0x10010cu;  // sw ra, 0(sp)
    r5900::SW(rdram, ctx, runtime, 31, 29, 0);
    ctx->pc = 0x100110u;  // sw a0, 4(sp)
    r5900::SW(rdram, ctx, runtime, 4, 29, 4);
    ctx->pc = 0x100114u;  // slti t0, a0, 2
    r5900::SLTI(ctx, 8, 4, 2);
    ctx->pc = 0x100118u;  // beqz t0, 0x10012c (NOP slot)
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[8], 0) == 0;
        if (taken) {
            ctx->pc = 0x10012cu;
            goto label_10012c;
        }
        ctx->pc = 0x100120u;
    }
    ctx->pc = 0x100120u;  // li v0, 1
    Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 1));
    ctx->pc = 0x100124u;  // b 0x10013c (NOP slot)
    ctx->pc = 0x10013cu;
    goto label_10013c;
label_10012c:
    ctx->pc = 0x10012cu;  // jal 0x100108: its own start
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100134));
    ctx->pc = 0x100130u;  // addiu a0, a0, -1 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x10012cu;
    r5900::ADDIU(ctx, 4, 4, -1);
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100108u;
    goto label_100108;
label_100134:
    ctx->pc = 0x100134u;  // lw a0, 4(sp)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[29], 0) + 4u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 4, load0());
    }
    ctx->pc = 0x100138u;  // mult v0, v0, a0
    r5900::MULT(ctx, 2, 2, 4);
label_10013c:
    ctx->pc = 0x10013cu;  // lw ra, 0(sp)
    {
        auto load1 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[29], 0) + 0u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 31, load1());
    }
    ctx->pc = 0x100140u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x100144u;  // addiu sp, sp, 16 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x100140u;
        r5900::ADDIU(ctx, 29, 29, 16);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        switch (target) {
        case 0x100108u: goto label_100108;
        case 0x10012cu: goto label_10012c;
        case 0x100134u: goto label_100134;
        case 0x10013cu: goto label_10013c;
        default: return;
        }
    }
}

// tail_caller, 0x100148: a jump to another function's start is a call-out of
// form (a) followed by an immediate return (a tail call).
void sub_00100148_0x100148(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100148u;
    ctx->pc = 0x100148u;  // j 0x1000cc (NOP slot)
    ctx->pc = 0x1000ccu;
    if (runtime->hasFunction(0x1000ccu)) {
        const GuestFunction callee = runtime->lookupFunction(0x1000ccu);
        [[maybe_unused]] const std::uint32_t saved = ctx->pc;
        callee(rdram, ctx, runtime);
    } else {
        [[maybe_unused]] const std::uint32_t saved = ctx->pc;
        sub_001000CC_0x1000cc(rdram, ctx, runtime);
    }
    return;
}

// jumps, 0x100150: JR to an own label, JALR through 0, JALR to an own label
// and JALR to another function.
void sub_00100150_0x100150(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x100184u: goto label_100184;
    case 0x1001a4u: goto label_1001a4;
    case 0x1001c0u: goto label_1001c0;
    default: break;
    }
    ctx->pc = 0x100150u;
    ctx->pc = 0x100150u;  // addiu sp, sp, -16
    r5900::ADDIU(ctx, 29, 29, -16);
    ctx->pc = 0x100154u;  // sw ra, 0(sp)
    r5900::SW(rdram, ctx, runtime, 31, 29, 0);
    ctx->pc = 0x100158u;  // move v0, zero
    r5900::ADDU(ctx, 2, 0, 0);
    ctx->pc = 0x10015cu;  // bltz v0, 0x100178 (NOP slot)
    {
        const bool taken = static_cast<std::int64_t>(Ps2ExtractEpi64(ctx->r[2], 0)) < 0;
        if (taken) {
            ctx->pc = 0x100178u;
            goto label_100178;
        }
        ctx->pc = 0x100164u;
    }
    ctx->pc = 0x100164u;  // lui t0, 0x10
    Ps2SetGprLow64(ctx, 8, _mm_set_epi64x(0, 0x100000));
    ctx->pc = 0x100168u;  // addiu t0, t0, 376
    r5900::ADDIU(ctx, 8, 8, 376);
    ctx->pc = 0x10016cu;  // jr t0 (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[8], 0);
        ctx->pc = target;
        switch (target) {
        case 0x100178u: goto label_100178;
        case 0x100184u: goto label_100184;
        case 0x1001a4u: goto label_1001a4;
        case 0x1001a8u: goto label_1001a8;
        case 0x1001c0u: goto label_1001c0;
        default: return;
        }
    }
label_100178:
    ctx->pc = 0x100178u;  // addiu v0, v0, 1
    r5900::ADDIU(ctx, 2, 2, 1);
    ctx->pc = 0x10017cu;  // jalr zero (NOP slot)
    {
        const std::uint32_t target = 0u;
        Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x100184));
        if (target == 0u) {
            ctx->pc = 0x100184u;
            goto label_100184;
        }
    }
label_100184:
    ctx->pc = 0x100184u;  // lui t1, 0x18
    Ps2SetGprLow64(ctx, 9, _mm_set_epi64x(0, 0x180000));
    ctx->pc = 0x100188u;  // sw ra, 260(t1)
    r5900::SW(rdram, ctx, runtime, 31, 9, 260);
    ctx->pc = 0x10018cu;  // bltz v0, 0x1001a8 (NOP slot)
    {
        const bool taken = static_cast<std::int64_t>(Ps2ExtractEpi64(ctx->r[2], 0)) < 0;
        if (taken) {
            ctx->pc = 0x1001a8u;
            goto label_1001a8;
        }
        ctx->pc = 0x100194u;
    }
    ctx->pc = 0x100194u;  // lui t0, 0x10
    Ps2SetGprLow64(ctx, 8, _mm_set_epi64x(0, 0x100000));
    ctx->pc = 0x100198u;  // addiu t0, t0, 424
    r5900::ADDIU(ctx, 8, 8, 424);
    ctx->pc = 0x10019cu;  // jalr t0
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[8], 0);
        Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1001a4));
        ctx->pc = 0x1001a0u;  // addiu v0, v0, 10 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x10019cu;
        r5900::ADDIU(ctx, 2, 2, 10);
        ctx->inDelaySlot = 0;
        if (target == 0u) {
            ctx->pc = 0x1001a4u;
            goto label_1001a4;
        }
        ctx->pc = target;
        switch (target) {
        case 0x100178u: goto label_100178;
        case 0x100184u: goto label_100184;
        case 0x1001a4u: goto label_1001a4;
        case 0x1001a8u: goto label_1001a8;
        case 0x1001c0u: goto label_1001c0;
        default: break;
        }
        const GuestFunction callee = runtime->lookupFunction(target);
        const std::uint32_t saved = ctx->pc;
        callee(rdram, ctx, runtime);
        if (ctx->pc == saved) {
            ctx->pc = 0x1001a4u;
        }
        if (ctx->pc != 0x1001a4u) {
            return;
        }
        ctx->pc = 0x1001a4u;
    }
label_1001a4:
    ctx->pc = 0x1001a4u;  // addiu v0, v0, 5000
    r5900::ADDIU(ctx, 2, 2, 5000);
label_1001a8:
    ctx->pc = 0x1001a8u;  // sw ra, 264(t1)
    r5900::SW(rdram, ctx, runtime, 31, 9, 264);
    ctx->pc = 0x1001acu;  // addiu v0, v0, 100
    r5900::ADDIU(ctx, 2, 2, 100);
    ctx->pc = 0x1001b0u;  // lui t9, 0x10
    Ps2SetGprLow64(ctx, 25, _mm_set_epi64x(0, 0x100000));
    ctx->pc = 0x1001b4u;  // addiu t9, t9, 204
    r5900::ADDIU(ctx, 25, 25, 204);
    ctx->pc = 0x1001b8u;  // jalr t9
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[25], 0);
        Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1001c0));
        ctx->pc = 0x1001bcu;  // move a0, v0 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1001b8u;
        r5900::ADDU(ctx, 4, 2, 0);
        ctx->inDelaySlot = 0;
        if (target == 0u) {
            ctx->pc = 0x1001c0u;
            goto label_1001c0;
        }
        ctx->pc = target;
        switch (target) {
        case 0x100178u: goto label_100178;
        case 0x100184u: goto label_100184;
        case 0x1001a4u: goto label_1001a4;
        case 0x1001a8u: goto label_1001a8;
        case 0x1001c0u: goto label_1001c0;
        default: break;
        }
        const GuestFunction callee = runtime->lookupFunction(target);
        const std::uint32_t saved = ctx->pc;
        callee(rdram, ctx, runtime);
        if (ctx->pc == saved) {
            ctx->pc = 0x1001c0u;
        }
        if (ctx->pc != 0x1001c0u) {
            return;
        }
        ctx->pc = 0x1001c0u;
    }
label_1001c0:
    ctx->pc = 0x1001c0u;  // lw ra, 0(sp)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[29], 0) + 0u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 31, load0());
    }
    ctx->pc = 0x1001c4u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x1001c8u;  // addiu sp, sp, 16 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1001c4u;
        r5900::ADDIU(ctx, 29, 29, 16);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        switch (target) {
        case 0x100178u: goto label_100178;
        case 0x100184u: goto label_100184;
        case 0x1001a4u: goto label_1001a4;
        case 0x1001a8u: goto label_1001a8;
        case 0x1001c0u: goto label_1001c0;
        default: return;
        }
    }
}

// branches, 0x1001cc: ordinary branches run their slot before acting; likely
// branches run it only when taken.
void sub_001001CC_0x1001cc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x1001ccu;
    ctx->pc = 0x1001ccu;  // move v0, zero
    r5900::ADDU(ctx, 2, 0, 0);
    ctx->pc = 0x1001d0u;  // beqz a0, 0x1001dc
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) == 0;
        ctx->pc = 0x1001d4u;  // addiu v0, v0, 1 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1001d0u;
        r5900::ADDIU(ctx, 2, 2, 1);
        ctx->inDelaySlot = 0;
        if (taken) {
            ctx->pc = 0x1001dcu;
            goto label_1001dc;
        }
        ctx->pc = 0x1001d8u;
    }
    ctx->pc = 0x1001d8u;  // addiu v0, v0, 2
    r5900::ADDIU(ctx, 2, 2, 2);
label_1001dc:
    ctx->pc = 0x1001dcu;  // beqzl a0, 0x1001e8
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) == 0;
        if (taken) {
            ctx->pc = 0x1001e0u;  // addiu v0, v0, 4 (delay slot)
            ctx->inDelaySlot = 1;
            ctx->branchPc = 0x1001dcu;
            r5900::ADDIU(ctx, 2, 2, 4);
            ctx->inDelaySlot = 0;
            ctx->pc = 0x1001e8u;
            goto label_1001e8;
        }
        ctx->pc = 0x1001e4u;
    }
    ctx->pc = 0x1001e4u;  // addiu v0, v0, 8
    r5900::ADDIU(ctx, 2, 2, 8);
label_1001e8:
    ctx->pc = 0x1001e8u;  // bnezl a0, 0x1001f4
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) != 0;
        if (taken) {
            ctx->pc = 0x1001ecu;  // addiu v0, v0, 16 (delay slot)
            ctx->inDelaySlot = 1;
            ctx->branchPc = 0x1001e8u;
            r5900::ADDIU(ctx, 2, 2, 16);
            ctx->inDelaySlot = 0;
            ctx->pc = 0x1001f4u;
            goto label_1001f4;
        }
        ctx->pc = 0x1001f0u;
    }
    ctx->pc = 0x1001f0u;  // addiu v0, v0, 32
    r5900::ADDIU(ctx, 2, 2, 32);
label_1001f4:
    ctx->pc = 0x1001f4u;  // bnez a0, 0x100200
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) != 0;
        ctx->pc = 0x1001f8u;  // addiu a0, a0, 1 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1001f4u;
        r5900::ADDIU(ctx, 4, 4, 1);
        ctx->inDelaySlot = 0;
        if (taken) {
            ctx->pc = 0x100200u;
            goto label_100200;
        }
        ctx->pc = 0x1001fcu;
    }
    ctx->pc = 0x1001fcu;  // addiu v0, v0, 64
    r5900::ADDIU(ctx, 2, 2, 64);
label_100200:
    ctx->pc = 0x100200u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        switch (target) {
        case 0x1001dcu: goto label_1001dc;
        case 0x1001e8u: goto label_1001e8;
        case 0x1001f4u: goto label_1001f4;
        case 0x100200u: goto label_100200;
        default: return;
        }
    }
}

// slot_label, 0x100208: 0x100218 is the delay slot of the branch at 0x100214
// and the target of the branch at 0x100208, so the branch's code begins with
// the slot-label test.
void sub_00100208_0x100208(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x100208u;
    ctx->pc = 0x100208u;  // beqz a0, 0x100218
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[4], 0) == 0;
        ctx->pc = 0x10020cu;  // li v0, 1 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x100208u;
        Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 1));
        ctx->inDelaySlot = 0;
        if (taken) {
            ctx->pc = 0x100218u;
            goto label_100218;
        }
        ctx->pc = 0x100210u;
    }
    ctx->pc = 0x100210u;  // addiu v0, v0, 100
    r5900::ADDIU(ctx, 2, 2, 100);
label_100218:
    if (ctx->pc == 0x100218u) {
        ctx->pc = 0x100218u;  // addiu v0, v0, 10, as an ordinary instruction
        r5900::ADDIU(ctx, 2, 2, 10);
        ctx->pc = 0x10021cu;
        goto label_10021c;
    }
    ctx->pc = 0x100214u;  // b 0x100220
    ctx->pc = 0x100218u;  // addiu v0, v0, 10 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100214u;
    r5900::ADDIU(ctx, 2, 2, 10);
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100220u;
    goto label_100220;
label_10021c:
    ctx->pc = 0x10021cu;  // addiu v0, v0, 1000
    r5900::ADDIU(ctx, 2, 2, 1000);
label_100220:
    ctx->pc = 0x100220u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        switch (target) {
        case 0x100218u: goto label_100218;
        case 0x100220u: goto label_100220;
        default: return;
        }
    }
}

// falls_off, 0x100228: its last instruction is no jump, so it ends with pc =
// the next function's start.
void sub_00100228_0x100228(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x100228u;
    ctx->pc = 0x100228u;  // li v0, 42
    Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 42));
    ctx->pc = 0x10022cu;
    return;
}

// after_fall, 0x10022c.
void sub_0010022C_0x10022c(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x10022cu;
    ctx->pc = 0x10022cu;  // addiu v0, v0, 1
    r5900::ADDIU(ctx, 2, 2, 1);
    ctx->pc = 0x100230u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        return;
    }
}

// traps, 0x100238: SYSCALL, BREAK and an overflowing ADDI each continue with
// the next instruction, whose pc store overwrites any exception vector.
void sub_00100238_0x100238(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100238u;
    ctx->pc = 0x100238u;  // li v1, 126
    Ps2SetGprLow64(ctx, 3, _mm_set_epi64x(0, 126));
    ctx->pc = 0x10023cu;  // syscall
    runtime->handleSyscall(rdram, ctx, 0u);
    ctx->pc = 0x100240u;  // li t5, 1
    Ps2SetGprLow64(ctx, 13, _mm_set_epi64x(0, 1));
    ctx->pc = 0x100244u;  // break
    runtime->handleBreak(rdram, ctx);
    ctx->pc = 0x100248u;  // addiu t5, t5, 2
    r5900::ADDIU(ctx, 13, 13, 2);
    ctx->pc = 0x10024cu;  // lui t0, 0x7fff
    Ps2SetGprLow64(ctx, 8, _mm_set_epi64x(0, 0x7FFF0000));
    ctx->pc = 0x100250u;  // ori t0, t0, 0xffff
    r5900::ORI(ctx, 8, 8, 0xFFFFu);
    ctx->pc = 0x100254u;  // li t1, 55
    Ps2SetGprLow64(ctx, 9, _mm_set_epi64x(0, 55));
    ctx->pc = 0x100258u;  // addi t1, t0, 1
    {
        const std::uint32_t a = Ps2ExtractEpi32(ctx->r[8], 0);
        const std::uint32_t b = 1u;
        const std::uint32_t sum = a + b;
        if (static_cast<std::int32_t>(a ^ b) >= 0 && static_cast<std::int32_t>(a ^ sum) < 0) {
            runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);
        } else {
            Ps2SetGprLow64(ctx, 9, _mm_set_epi64x(0, static_cast<std::int32_t>(sum)));
        }
    }
    ctx->pc = 0x10025cu;  // addu t5, t5, t1
    r5900::ADDU(ctx, 13, 13, 9);
    ctx->pc = 0x100260u;  // b 0x100268
    ctx->pc = 0x100264u;  // break (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x100260u;
    runtime->handleBreak(rdram, ctx);
    ctx->inDelaySlot = 0;
    ctx->pc = 0x100268u;
    goto label_100268;
label_100268:
    ctx->pc = 0x100268u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x10026cu;  // move v0, t5 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x100268u;
        r5900::ADDU(ctx, 2, 13, 0);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        switch (target) {
        case 0x100268u: goto label_100268;
        default: return;
        }
    }
}

// memory_paths, 0x100270: main RAM on the fast path (write watch, then the
// fast write), the scratchpad on the runtime's slow path. The store forms are
// written out here; elsewhere r5900::SW and friends are the same sequence.
void sub_00100270_0x100270(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100270u;
    ctx->pc = 0x100270u;  // lui t0, 0x18
    Ps2SetGprLow64(ctx, 8, _mm_set_epi64x(0, 0x180000));
    ctx->pc = 0x100274u;  // li t1, 4660
    Ps2SetGprLow64(ctx, 9, _mm_set_epi64x(0, 0x1234));
    ctx->pc = 0x100278u;  // sw t1, 512(t0)
    {
        const std::uint32_t value = Ps2ExtractEpi32(ctx->r[9], 0);
        const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[8], 0) + 512u;
        if (runtime->isSpecialAddress(addr)) {
            runtime->Store32(rdram, ctx, addr, value);
        } else {
            ps2TraceGuestWrite(rdram, addr, 4, value, 0, "WRITE32", ctx);
            Ps2FastWrite32(rdram, addr, value);
        }
    }
    ctx->pc = 0x10027cu;  // lw t2, 512(t0)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[8], 0) + 512u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        Ps2SetGprLow64(ctx, 10, _mm_set_epi64x(0, static_cast<std::int32_t>(load0())));
    }
    ctx->pc = 0x100280u;  // lui t3, 0x7000
    Ps2SetGprLow64(ctx, 11, _mm_set_epi64x(0, 0x70000000));
    ctx->pc = 0x100284u;  // sb t2, 0(t3)
    {
        const std::uint8_t value = static_cast<std::uint8_t>(Ps2ExtractEpi32(ctx->r[10], 0));
        const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[11], 0) + 0u;
        if (runtime->isSpecialAddress(addr)) {
            runtime->Store8(rdram, ctx, addr, value);
        } else {
            ps2TraceGuestWrite(rdram, addr, 1, value, 0, "WRITE8", ctx);
            Ps2FastWrite8(rdram, addr, value);
        }
    }
    ctx->pc = 0x100288u;  // sw t2, 4(t3)
    {
        const std::uint32_t value = Ps2ExtractEpi32(ctx->r[10], 0);
        const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[11], 0) + 4u;
        if (runtime->isSpecialAddress(addr)) {
            runtime->Store32(rdram, ctx, addr, value);
        } else {
            ps2TraceGuestWrite(rdram, addr, 4, value, 0, "WRITE32", ctx);
            Ps2FastWrite32(rdram, addr, value);
        }
    }
    ctx->pc = 0x10028cu;  // lw v0, 4(t3)
    {
        auto load1 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[11], 0) + 4u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, static_cast<std::int32_t>(load1())));
    }
    ctx->pc = 0x100290u;  // lbu t4, 0(t3)
    {
        auto load2 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[11], 0) + 0u;
            return runtime->isSpecialAddress(addr) ? runtime->Load8(rdram, ctx, addr) : Ps2FastRead8(rdram, addr);
        };
        Ps2SetGprLow64(ctx, 12, _mm_set_epi64x(0, load2()));
    }
    ctx->pc = 0x100294u;  // sb t4, 516(t0)
    {
        const std::uint8_t value = static_cast<std::uint8_t>(Ps2ExtractEpi32(ctx->r[12], 0));
        const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[8], 0) + 516u;
        if (runtime->isSpecialAddress(addr)) {
            runtime->Store8(rdram, ctx, addr, value);
        } else {
            ps2TraceGuestWrite(rdram, addr, 1, value, 0, "WRITE8", ctx);
            Ps2FastWrite8(rdram, addr, value);
        }
    }
    ctx->pc = 0x100298u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x10029cu;  // addiu v0, v0, 1 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x100298u;
        r5900::ADDIU(ctx, 2, 2, 1);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        return;
    }
}

// resumable, 0x1002a0: its call's return address 0x1002b0 is a resume label
// that jump_into enters through the function table.
void sub_001002A0_0x1002a0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x1002b0u: goto label_1002b0;
    default: break;
    }
    ctx->pc = 0x1002a0u;
    ctx->pc = 0x1002a0u;  // addiu sp, sp, -16
    r5900::ADDIU(ctx, 29, 29, -16);
    ctx->pc = 0x1002a4u;  // sw ra, 0(sp)
    r5900::SW(rdram, ctx, runtime, 31, 29, 0);
    ctx->pc = 0x1002a8u;  // jal 0x1000cc
    Ps2SetGprLow64(ctx, 31, _mm_set_epi64x(0, 0x1002b0));
    ctx->pc = 0x1002acu;  // li a0, 1 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x1002a8u;
    Ps2SetGprLow64(ctx, 4, _mm_set_epi64x(0, 1));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1000ccu;
    {
        std::uint32_t saved;
        if (runtime->hasFunction(0x1000ccu)) {
            const GuestFunction callee = runtime->lookupFunction(0x1000ccu);
            saved = ctx->pc;
            callee(rdram, ctx, runtime);
        } else {
            saved = ctx->pc;
            sub_001000CC_0x1000cc(rdram, ctx, runtime);
        }
        if (ctx->pc == saved) {
            ctx->pc = 0x1002b0u;
        }
        if (ctx->pc != 0x1002b0u) {
            return;
        }
        ctx->pc = 0x1002b0u;
    }
label_1002b0:
    ctx->pc = 0x1002b0u;  // addiu v0, v0, 1000
    r5900::ADDIU(ctx, 2, 2, 1000);
    ctx->pc = 0x1002b4u;  // lw ra, 0(sp)
    {
        auto load0 = [&ctx, &runtime, &rdram]() {
            const std::uint32_t addr = Ps2ExtractEpi32(ctx->r[29], 0) + 0u;
            return runtime->isSpecialAddress(addr) ? runtime->Load32(rdram, ctx, addr) : Ps2FastRead32(rdram, addr);
        };
        r5900::LW(ctx, 31, load0());
    }
    ctx->pc = 0x1002b8u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x1002bcu;  // addiu sp, sp, 16 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x1002b8u;
        r5900::ADDIU(ctx, 29, 29, 16);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        switch (target) {
        case 0x1002b0u: goto label_1002b0;
        default: return;
        }
    }
}

// jump_into, 0x1002c0: a jump to a resume label of another function is a
// call-out of form (b): the pointer comes from lookupFunction without asking
// hasFunction; then a tail return.
void sub_001002C0_0x1002c0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x1002c0u;
    ctx->pc = 0x1002c0u;  // addiu sp, sp, -16
    r5900::ADDIU(ctx, 29, 29, -16);
    ctx->pc = 0x1002c4u;  // sw ra, 0(sp)
    r5900::SW(rdram, ctx, runtime, 31, 29, 0);
    ctx->pc = 0x1002c8u;  // j 0x1002b0
    ctx->pc = 0x1002ccu;  // li v0, 5 (delay slot)
    ctx->inDelaySlot = 1;
    ctx->branchPc = 0x1002c8u;
    Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 5));
    ctx->inDelaySlot = 0;
    ctx->pc = 0x1002b0u;
    {
        const GuestFunction callee = runtime->lookupFunction(0x1002b0u);
        [[maybe_unused]] const std::uint32_t saved = ctx->pc;
        callee(rdram, ctx, runtime);
    }
    return;
}

// interrupts_off, 0x1002d0: the SDK's interrupt disable; its DI loop head
// 0x1002e4 is a resume label, and the first DI already ends the loop.
void sub_001002D0_0x1002d0(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
    case 0x1002e4u: goto label_1002e4;
    default: break;
    }
    ctx->pc = 0x1002d0u;
    ctx->pc = 0x1002d0u;  // mfc0 v0, Status
    r5900::MFC0(ctx, 2, 12);
    ctx->pc = 0x1002d4u;  // lui v1, 0x1
    Ps2SetGprLow64(ctx, 3, _mm_set_epi64x(0, 0x10000));
    ctx->pc = 0x1002d8u;  // and v0, v0, v1
    r5900::AND(ctx, 2, 2, 3);
    ctx->pc = 0x1002dcu;  // beqz v0, 0x100300 (NOP slot)
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[2], 0) == 0;
        if (taken) {
            ctx->pc = 0x100300u;
            goto label_100300;
        }
        ctx->pc = 0x1002e4u;
    }
label_1002e4:
    ctx->pc = 0x1002e4u;  // di
    r5900::DI(ctx);
    ctx->pc = 0x1002e8u;  // sync.p
    ctx->pc = 0x1002ecu;  // mfc0 v0, Status
    r5900::MFC0(ctx, 2, 12);
    ctx->pc = 0x1002f0u;  // and v0, v0, v1
    r5900::AND(ctx, 2, 2, 3);
    ctx->pc = 0x1002f4u;  // bnez v0, 0x1002e4 (NOP slot)
    {
        const bool taken = Ps2ExtractEpi64(ctx->r[2], 0) != 0;
        if (taken) {
            ctx->pc = 0x1002e4u;
            if (runtime->shouldPreemptGuestExecution()) {
                return;
            }
            goto label_1002e4;
        }
        ctx->pc = 0x1002fcu;
    }
    ctx->pc = 0x1002fcu;  // li v0, 1
    Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 1));
label_100300:
    ctx->pc = 0x100300u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        switch (target) {
        case 0x1002e4u: goto label_1002e4;
        case 0x100300u: goto label_100300;
        default: return;
        }
    }
}

// interrupts_on, 0x100308: the SDK's interrupt enable.
void sub_00100308_0x100308(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x100308u;
    ctx->pc = 0x100308u;  // mfc0 v0, Status
    r5900::MFC0(ctx, 2, 12);
    ctx->pc = 0x10030cu;  // lui v1, 0x1
    Ps2SetGprLow64(ctx, 3, _mm_set_epi64x(0, 0x10000));
    ctx->pc = 0x100310u;  // and v0, v0, v1
    r5900::AND(ctx, 2, 2, 3);
    ctx->pc = 0x100314u;  // ei
    r5900::EI(ctx);
    ctx->pc = 0x100318u;  // jr ra
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = 0x10031cu;  // sltu v0, zero, v0 (delay slot)
        ctx->inDelaySlot = 1;
        ctx->branchPc = 0x100318u;
        r5900::SLTU(ctx, 2, 0, 2);
        ctx->inDelaySlot = 0;
        ctx->pc = target;
        return;
    }
}

// break_end, 0x100320: a BREAK as the last instruction; the function ends
// with pc after it, not at the exception vector.
void sub_00100320_0x100320(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = 0x100320u;
    ctx->pc = 0x100320u;  // li v0, 9
    Ps2SetGprLow64(ctx, 2, _mm_set_epi64x(0, 9));
    ctx->pc = 0x100324u;  // break
    runtime->handleBreak(rdram, ctx);
    ctx->pc = 0x100328u;
    return;
}

// end_of_program, 0x100328.
void sub_00100328_0x100328(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0x100328u;
    ctx->pc = 0x100328u;  // jr ra (NOP slot)
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        return;
    }
}
