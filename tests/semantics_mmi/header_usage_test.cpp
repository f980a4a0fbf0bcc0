// The call shapes that the header comments promise to translated code compile
// and run as written there.
#include <gtest/gtest.h>

#include "r5900_mmi.h"
#include "vu0_macro.h"

// Instantiates the helper templates in the forms callers write and runs them on one context, so a
// changed signature or template parameter breaks the build here.
TEST(SemanticsHeaders, DocumentedCallShapesCompile) {
    R5900Context ctx;
    ps2_set_gpr128<4>(&ctx, ps2_pextlb(ps2_gpr128<0>(&ctx), ps2_gpr128<6>(&ctx)));
    ps2_set_gpr128<4>(&ctx, ps2_psrlh<15>(ps2_gpr128<6>(&ctx)));
    ps2_set_gpr128<4>(&ctx, ps2_qfsrv(ps2_gpr128<5>(&ctx), ps2_gpr128<6>(&ctx), ctx.sa & 0x7F));
    ps2_mtsab(&ctx, static_cast<u32>(_mm_cvtsi128_si32(ps2_gpr128<5>(&ctx))), 0);
    ps2_vu0_vadd<5, 4, Vu0Ft<4>, kVu0DestXYZ>(&ctx);
    ps2_vu0_vadd<5, 5, Vu0FtBc<5, kVu0FieldY>, kVu0DestX>(&ctx);
    ps2_vu0_vmula<4, Vu0FtBc<8, kVu0FieldX>, kVu0DestXYZW>(&ctx);
    ps2_vu0_vdiv<0, kVu0FieldW, 5, kVu0FieldX>(&ctx);
    ps2_vu0_lqc2<4>(&ctx, _mm_setzero_si128());
    // The one value checked: the zero loaded into vf4 just above must come back out in its low
    // word.
    EXPECT_EQ(_mm_cvtsi128_si32(ps2_vu0_sqc2_value<4>(&ctx)), 0);
    ps2_vu0_cfc2<4, 28>(&ctx);
    ps2_vu0_ctc2<4, 27>(&ctx);
}
