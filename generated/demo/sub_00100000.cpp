// Translation of guest/demo/demo.S (the bundled guest's entry function).
#include "ps2_guest_helpers.h"
#include "ps2_runtime.h"
#include "r5900_ops.h"

// Counts r8 from 0 up to r9 = 16, then leaves with pc taken from r31; a preempted loop returns
// early and resumes through the pc switch.
void sub_00100000_0x100000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    (void)rdram;
    switch (ctx->pc) {
        case 0x100008u: goto label_00100008;
        default: break;
    }
    ctx->pc = 0x100000u;
    ctx->pc = 0x100000u;
    r5900::ADDIU(ctx, 8, 0, 0);
    ctx->pc = 0x100004u;
    r5900::ADDIU(ctx, 9, 0, 16);
label_00100008:
    ctx->pc = 0x100008u;
    r5900::ADDIU(ctx, 8, 8, 1);
    ctx->pc = 0x10000Cu;
    {
        // On a fresh entry r8 is 1 at the first test and 16 at the sixteenth, so the branch is
        // taken 15 times.
        const bool taken = Ps2ExtractEpi64(ctx->r[8], 0) != Ps2ExtractEpi64(ctx->r[9], 0);
        if (taken) {
            // Set before the preemption return, so the next call re-enters the loop instead of
            // zeroing r8.
            ctx->pc = 0x100008u;
            if (runtime->shouldPreemptGuestExecution()) {
                return;
            }
            goto label_00100008;
        }
        ctx->pc = 0x100014u;
    }
    ctx->pc = 0x100014u;
    {
        const std::uint32_t target = Ps2ExtractEpi32(ctx->r[31], 0);
        ctx->pc = target;
        if (target == 0x100008u) {
            goto label_00100008;
        }
        return;
    }
}
