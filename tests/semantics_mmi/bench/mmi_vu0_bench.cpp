// Cost of the multimedia and VU0 helpers as translated code runs them: each
// iteration is one instruction (or one guest idiom) on a live context.
#include <benchmark/benchmark.h>

#include <memory>

#include "r5900_mmi.h"
#include "vu0_macro.h"

namespace {

// Times the helpers in loops that work on one context, filled here with nonzero values for
// registers 1 to 31 and not reset between iterations. Where a destination is also a source, each
// iteration therefore depends on the one before. The ClobberMemory call closing each iteration
// makes the compiler treat the context as observed, so the register writes are not optimised away.
std::unique_ptr<R5900Context> benchContext() {
    auto ctx = std::make_unique<R5900Context>();
    for (int i = 1; i < 32; ++i) {
        // The largest product is 31 * 0x04040404 = 0x7C7C7C7C, which still fits in an int.
        ctx->r[i] = _mm_set_epi32(i * 0x01010101, i * 0x02020202, i * 0x03030303, i * 0x04040404);
        ctx->vu0Vf[i] = _mm_setr_ps(1.0f + i, 2.0f - i, 0.5f * i, 1.0f);
    }
    return ctx;
}

// QFSRV with a distance that changes every time, as the unaligned row reads have it.
void BM_Qfsrv(benchmark::State& state) {
    auto ctx = benchContext();
    std::uint32_t k = 0;
    for (auto _ : state) {
        ps2_mtsab(ctx.get(), k, 0);
        ps2_set_gpr128<4>(ctx.get(), ps2_qfsrv(ps2_gpr128<5>(ctx.get()), ps2_gpr128<4>(ctx.get()), ctx->sa & 0x7F));
        // 5 and 16 share no factor, so k visits the 16 byte distances 0, 5, 10, 15, 4 and so on
        // before repeating.
        k = (k + 5) & 15;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Qfsrv);

void BM_Ppacb(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        ps2_set_gpr128<4>(ctx.get(), ps2_ppacb(ps2_gpr128<4>(ctx.get()), ps2_gpr128<6>(ctx.get())));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ppacb);

// The pixel routines' inner step on 16 bytes: widen, add, shift, clamp, pack.
void BM_RowAverageIdiom(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        R5900Context* c = ctx.get();
        ps2_set_gpr128<8>(c, ps2_pextlb(ps2_gpr128<0>(c), ps2_gpr128<4>(c)));
        ps2_set_gpr128<9>(c, ps2_pextub(ps2_gpr128<0>(c), ps2_gpr128<4>(c)));
        ps2_set_gpr128<10>(c, ps2_pextlb(ps2_gpr128<0>(c), ps2_gpr128<5>(c)));
        ps2_set_gpr128<11>(c, ps2_pextub(ps2_gpr128<0>(c), ps2_gpr128<5>(c)));
        ps2_set_gpr128<8>(c, ps2_paddh(ps2_gpr128<8>(c), ps2_gpr128<10>(c)));
        ps2_set_gpr128<9>(c, ps2_paddh(ps2_gpr128<9>(c), ps2_gpr128<11>(c)));
        ps2_set_gpr128<8>(c, ps2_psrlh<1>(ps2_gpr128<8>(c)));
        ps2_set_gpr128<9>(c, ps2_psrlh<1>(ps2_gpr128<9>(c)));
        ps2_set_gpr128<8>(c, ps2_pmaxh(ps2_gpr128<8>(c), ps2_gpr128<0>(c)));
        // Register 8 supplies the low eight bytes and register 9 the high eight. The result feeds
        // the next round: the low word's bytes go from 0x10 to 0x12 and 0x13, then stay there,
        // since register 5 holds 0x14.
        ps2_set_gpr128<4>(c, ps2_ppacb(ps2_gpr128<9>(c), ps2_gpr128<8>(c)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RowAverageIdiom);

void BM_Vu0MaskedBroadcastAdd(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        // Adds vf6.y, which is 2 - 6 = -4, to x and z of vf5 in place, so x runs 6, 2, -2 and
        // onwards.
        ps2_vu0_vadd<5, 5, Vu0FtBc<6, kVu0FieldY>, kVu0DestX | kVu0DestZ>(ctx.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0MaskedBroadcastAdd);

// The vector library's matrix times vector: VMULAx, VMADDAy, VMADDAz, VMADDw.
void BM_Vu0MatrixTimesVector(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        // VMULA overwrites the accumulator, so no sum carries over from the previous iteration.
        ps2_vu0_vmula<4, Vu0FtBc<8, kVu0FieldX>, kVu0DestXYZW>(ctx.get());
        ps2_vu0_vmadda<5, Vu0FtBc<8, kVu0FieldY>, kVu0DestXYZW>(ctx.get());
        ps2_vu0_vmadda<6, Vu0FtBc<8, kVu0FieldZ>, kVu0DestXYZW>(ctx.get());
        ps2_vu0_vmadd<9, 7, Vu0FtBc<8, kVu0FieldW>, kVu0DestXYZW>(ctx.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0MatrixTimesVector);

// Normalisation: VMUL, VADDy, VADDz, VSQRT, VADDq, VDIV, VSUB, VMULq.
void BM_Vu0NormaliseIdiom(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        R5900Context* c = ctx.get();
        ps2_vu0_vmul<5, 4, Vu0Ft<4>, kVu0DestXYZ>(c);
        ps2_vu0_vadd<5, 5, Vu0FtBc<5, kVu0FieldY>, kVu0DestX>(c);
        ps2_vu0_vadd<5, 5, Vu0FtBc<5, kVu0FieldZ>, kVu0DestX>(c);
        ps2_vu0_vsqrt<5, kVu0FieldX>(c);
        // Moves Q into a register by adding it to vf0.x, which is zero. The divide then uses vf0.w
        // = 1 to form the reciprocal length.
        ps2_vu0_vadd<5, 0, Vu0OperandQ, kVu0DestX>(c);
        ps2_vu0_vdiv<0, kVu0FieldW, 5, kVu0FieldX>(c);
        // Zeroes vf6 so that w ends as 0, because the last multiply writes just x, y and z.
        ps2_vu0_vsub<6, 0, Vu0Ft<0>, kVu0DestXYZW>(c);
        ps2_vu0_vmul<6, 4, Vu0OperandQ, kVu0DestXYZ>(c);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0NormaliseIdiom);

void BM_Vu0CrossProduct(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        ps2_vu0_vopmula<4, 5>(ctx.get());
        // The swapped sources give the second half of the cross product: x is (-2 * 2.5) - (2 *
        // -3) = 1.
        ps2_vu0_vopmsub<6, 5, 4>(ctx.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0CrossProduct);

void BM_Vu0Clip(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        ps2_vu0_vclip<9, 9>(ctx.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0Clip);

void BM_Vu0Ftoi4(benchmark::State& state) {
    auto ctx = benchContext();
    for (auto _ : state) {
        // Four fraction bits mean a scale of 16, so 2.5 converts to 40. Source and destination
        // differ, so the input stays the same.
        ps2_vu0_vftoi<4, 5, 4, kVu0DestXYZW>(ctx.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Vu0Ftoi4);

}  // namespace

BENCHMARK_MAIN();
