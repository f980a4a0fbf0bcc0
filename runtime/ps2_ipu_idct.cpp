// The 8x8 inverse DCT of the IPU's block decoder (see ps2_ipu_intra.h): a
// separable transform in double precision over one constant basis table,
// rows first, then columns, each sample rounded half away from zero and
// clamped to 0..255.
#include "ps2_ipu_intra.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <immintrin.h>

namespace ps2_ipu {
namespace {

// basis[x][u]: sqrt(1/8) for u = 0, cos(u (2x + 1) pi / 16) / 2 otherwise;
// kept transposed as well (byFrequency[u][x]) for the row pass.
struct DctBasis {
    double c[8][8];
    double byFrequency[8][8];

    DctBasis() {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                c[x][u] = u == 0 ? std::sqrt(1.0 / 8.0)
                                 : 0.5 * std::cos(u * (2 * x + 1) * std::numbers::pi / 16.0);
                byFrequency[u][x] = c[x][u];
            }
        }
    }
};

const DctBasis& basis() {
    static const DctBasis table;  // built once, thread-safely
    return table;
}

// Rounds half away from zero and clamps to 0..255, as std::round and a clamp
// would: the fraction of a value below 256 is exact after truncation.
std::uint16_t toSample(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 255.0) {
        return 255;
    }
    const auto whole = static_cast<std::int32_t>(v);
    return static_cast<std::uint16_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

}  // namespace

// Each sum adds its terms in the order of the direct form (u, then v,
// increasing); zero coefficients and all-zero rows are skipped, which leaves
// every sum unchanged because adding an exact zero changes nothing.
void inverseDctScalar(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride) {
    const DctBasis& b = basis();
    double t[8][8];
    int rows[8];
    int rowCount = 0;
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = coefficients + row * 8;
        double* out = t[row];
        bool any = false;
        for (int x = 0; x < 8; ++x) {
            out[x] = 0.0;
        }
        for (int u = 0; u < 8; ++u) {
            if (in[u] == 0) {
                continue;
            }
            any = true;
            const double k = in[u];
            for (int x = 0; x < 8; ++x) {
                out[x] += k * b.byFrequency[u][x];
            }
        }
        if (any) {
            rows[rowCount++] = row;
        }
    }
    for (int y = 0; y < 8; ++y) {
        double sum[8] = {};
        for (int i = 0; i < rowCount; ++i) {
            const int v = rows[i];
            const double k = b.c[y][v];
            for (int x = 0; x < 8; ++x) {
                sum[x] += t[v][x] * k;
            }
        }
        for (int x = 0; x < 8; ++x) {
            destination[y * stride + x] = toSample(sum[x]);
        }
    }
}

namespace {

// The vector forms below compute, lane by lane, the products and sums of the
// scalar form in the same order (one lane per column x), and round as
// toSample does: a value that is not above 0 (NaN too) gives 0, one at or
// above 255 gives 255, and otherwise the truncated value plus one when the
// exact remaining fraction is at least one half.
__m128i roundSamples(__m128d lo, __m128d hi) {
    const auto one = [](__m128d v) {
        const __m128d zero = _mm_setzero_pd();
        const __m128d top = _mm_set1_pd(255.0);
        v = _mm_and_pd(v, _mm_cmpgt_pd(v, zero));         // not above 0 -> +0
        v = _mm_blendv_pd(v, top, _mm_cmpge_pd(v, top));  // 255 and above -> 255
        const __m128d whole = _mm_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m128d up = _mm_and_pd(_mm_cmpge_pd(_mm_sub_pd(v, whole), _mm_set1_pd(0.5)), _mm_set1_pd(1.0));
        return _mm_cvttpd_epi32(_mm_add_pd(whole, up));
    };
    return _mm_unpacklo_epi64(one(lo), one(hi));
}

// Whether only the first row of coefficients has any that is not zero:
// then every column sum is a row-pass value times c[y][0], which is
// sqrt(1/8) for every y, so all eight sample rows are the first one (a
// block of DC alone is one of these).
bool firstRowOnly(const int* rows, int rowCount) { return rowCount == 1 && rows[0] == 0; }

// Rows 1-7 as row 0 when only row 0 was computed.
void copyFirstRow(std::uint16_t* destination, std::uint32_t stride, int outputRows) {
    if (outputRows == 1) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination));
        for (int y = 1; y < 8; ++y) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * stride), first);
        }
    }
}

void inverseDctSse41(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride) {
    const DctBasis& b = basis();
    __m128d t[8][4];
    int rows[8];
    int rowCount = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = coefficients + row * 8;
        // The non-zero coefficients of the row, one bit each, taken in
        // increasing u as the scalar form takes them.
        const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), zero);
        const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4)), zero);
        unsigned nonZero = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(low)) |
                                                  (_mm_movemask_ps(_mm_castsi128_ps(high)) << 4)) &
                           0xFFu;
        __m128d o0 = _mm_setzero_pd(), o1 = o0, o2 = o0, o3 = o0;
        const bool any = nonZero != 0;
        for (; nonZero != 0; nonZero &= nonZero - 1) {
            const int u = __builtin_ctz(nonZero);
            const __m128d k = _mm_set1_pd(in[u]);
            const double* f = b.byFrequency[u];
            o0 = _mm_add_pd(o0, _mm_mul_pd(k, _mm_loadu_pd(f)));
            o1 = _mm_add_pd(o1, _mm_mul_pd(k, _mm_loadu_pd(f + 2)));
            o2 = _mm_add_pd(o2, _mm_mul_pd(k, _mm_loadu_pd(f + 4)));
            o3 = _mm_add_pd(o3, _mm_mul_pd(k, _mm_loadu_pd(f + 6)));
        }
        if (any) {
            t[rowCount][0] = o0;
            t[rowCount][1] = o1;
            t[rowCount][2] = o2;
            t[rowCount][3] = o3;
            rows[rowCount++] = row;
        }
    }
    const int outputRows = firstRowOnly(rows, rowCount) ? 1 : 8;
    for (int y = 0; y < outputRows; ++y) {
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int i = 0; i < rowCount; ++i) {
            const __m128d k = _mm_set1_pd(b.c[y][rows[i]]);
            s0 = _mm_add_pd(s0, _mm_mul_pd(t[i][0], k));
            s1 = _mm_add_pd(s1, _mm_mul_pd(t[i][1], k));
            s2 = _mm_add_pd(s2, _mm_mul_pd(t[i][2], k));
            s3 = _mm_add_pd(s3, _mm_mul_pd(t[i][3], k));
        }
        const __m128i samples = _mm_packus_epi32(roundSamples(s0, s1), roundSamples(s2, s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * stride), samples);
    }
    copyFirstRow(destination, stride, outputRows);
}

__attribute__((target("avx2"))) __m128i roundSamplesAvx2(__m256d v) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(255.0);
    v = _mm256_and_pd(v, _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
    v = _mm256_blendv_pd(v, top, _mm256_cmp_pd(v, top, _CMP_GE_OQ));
    const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d up =
        _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
    return _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
}

__attribute__((target("avx2"))) void inverseDctAvx2(const std::int32_t* coefficients, std::uint16_t* destination,
                                                    std::uint32_t stride) {
    const DctBasis& b = basis();
    __m256d t[8][2];
    int rows[8];
    int rowCount = 0;
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = coefficients + row * 8;
        const __m256i whole = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        if (_mm256_testz_si256(whole, whole) != 0) {
            continue;
        }
        // Every term of a row with any coefficient is added, zero ones too:
        // a sum that starts at +0 is never -0, so adding a zero product
        // (+0 or -0) leaves it as it was, and no branch depends on the data.
        __m256d o0 = _mm256_setzero_pd(), o1 = o0;
        for (int u = 0; u < 8; ++u) {
            const __m256d k = _mm256_set1_pd(in[u]);
            o0 = _mm256_add_pd(o0, _mm256_mul_pd(k, _mm256_loadu_pd(b.byFrequency[u])));
            o1 = _mm256_add_pd(o1, _mm256_mul_pd(k, _mm256_loadu_pd(b.byFrequency[u] + 4)));
        }
        {
            t[rowCount][0] = o0;
            t[rowCount][1] = o1;
            rows[rowCount++] = row;
        }
    }
    const int outputRows = firstRowOnly(rows, rowCount) ? 1 : 8;
    for (int y = 0; y < outputRows; ++y) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0;
        for (int i = 0; i < rowCount; ++i) {
            const __m256d k = _mm256_set1_pd(b.c[y][rows[i]]);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(t[i][0], k));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(t[i][1], k));
        }
        const __m128i samples = _mm_packus_epi32(roundSamplesAvx2(s0), roundSamplesAvx2(s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * stride), samples);
    }
    copyFirstRow(destination, stride, outputRows);
}

// Rounds eight sums as roundSamples does, to 32-bit lanes.
__attribute__((target("avx512f"))) __m256i roundSamplesAvx512(__m512d v) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d top = _mm512_set1_pd(255.0);
    v = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, zero, _CMP_GT_OQ), v);
    v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, top, _CMP_GE_OQ), top);
    // (the masked forms with every lane set: the plain ones leave GCC 12
    // warning about their undefined pass-through operand)
    const __m512d whole = _mm512_mask_roundscale_pd(v, 0xFF, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 up = _mm512_cmp_pd_mask(_mm512_sub_pd(v, whole), _mm512_set1_pd(0.5), _CMP_GE_OQ);
    return _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xFF,
                                    _mm512_mask_add_pd(whole, up, whole, _mm512_set1_pd(1.0)));
}

// Two rows of eight samples (32-bit lanes, each 0..255) at destination and
// one stride below it.
__attribute__((target("avx2"))) inline void storeSampleRowsAvx512(__m256i first, __m256i second,
                                                                 std::uint16_t* destination, std::uint32_t stride) {
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + stride), _mm256_extracti128_si256(both, 1));
}

// One row of eight sums per register. The row pass adds the terms of the
// non-zero coefficients only, in increasing u as the scalar form does; the
// column pass is the AVX2 form's, eight lanes wide.
__attribute__((target("avx2,avx512f"))) void inverseDctAvx512(const std::int32_t* coefficients,
                                                            std::uint16_t* destination, std::uint32_t stride) {
    const DctBasis& b = basis();
    __m512d t[8];
    int rows[8];
    int rowCount = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = coefficients + row * 8;
        const __m256i whole = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        unsigned nonZero =
            ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(whole, zero)))) & 0xFFu;
        if (nonZero == 0) {
            continue;
        }
        __m512d o = _mm512_setzero_pd();
        do {
            const int u = __builtin_ctz(nonZero);
            nonZero &= nonZero - 1;
            o = _mm512_add_pd(o, _mm512_mul_pd(_mm512_set1_pd(in[u]), _mm512_loadu_pd(b.byFrequency[u])));
        } while (nonZero != 0);
        t[rowCount] = o;
        rows[rowCount++] = row;
    }
    if (firstRowOnly(rows, rowCount)) {
        const __m512d s = _mm512_add_pd(_mm512_setzero_pd(), _mm512_mul_pd(t[0], _mm512_set1_pd(b.c[0][0])));
        const __m256i samples32 = roundSamplesAvx512(s);
        const __m128i samples =
            _mm_packus_epi32(_mm256_castsi256_si128(samples32), _mm256_extracti128_si256(samples32, 1));
        for (int y = 0; y < 8; ++y) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * stride), samples);
        }
        return;
    }
    // All eight output rows at once, each summing over the rows in the same
    // order, so the eight rounding chains that follow are independent.
    // (eight named accumulators: an array of them ends up in memory)
    __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    for (int i = 0; i < rowCount; ++i) {
        const __m512d ti = t[i];
        const double* k = b.byFrequency[rows[i]];  // k[y] == c[y][rows[i]]
        s0 = _mm512_add_pd(s0, _mm512_mul_pd(ti, _mm512_set1_pd(k[0])));
        s1 = _mm512_add_pd(s1, _mm512_mul_pd(ti, _mm512_set1_pd(k[1])));
        s2 = _mm512_add_pd(s2, _mm512_mul_pd(ti, _mm512_set1_pd(k[2])));
        s3 = _mm512_add_pd(s3, _mm512_mul_pd(ti, _mm512_set1_pd(k[3])));
        s4 = _mm512_add_pd(s4, _mm512_mul_pd(ti, _mm512_set1_pd(k[4])));
        s5 = _mm512_add_pd(s5, _mm512_mul_pd(ti, _mm512_set1_pd(k[5])));
        s6 = _mm512_add_pd(s6, _mm512_mul_pd(ti, _mm512_set1_pd(k[6])));
        s7 = _mm512_add_pd(s7, _mm512_mul_pd(ti, _mm512_set1_pd(k[7])));
    }
    storeSampleRowsAvx512(roundSamplesAvx512(s0), roundSamplesAvx512(s1), destination, stride);
    storeSampleRowsAvx512(roundSamplesAvx512(s2), roundSamplesAvx512(s3), destination + 2 * stride, stride);
    storeSampleRowsAvx512(roundSamplesAvx512(s4), roundSamplesAvx512(s5), destination + 4 * stride, stride);
    storeSampleRowsAvx512(roundSamplesAvx512(s6), roundSamplesAvx512(s7), destination + 6 * stride, stride);
}

// The widest form the host runs.
IdctPath supportedPath(IdctPath path) {
    if (path == IdctPath::Avx512 && !hostHasAvx512()) {
        path = IdctPath::Avx2;
    }
    if (path == IdctPath::Avx2 && !hostHasAvx2()) {
        path = IdctPath::Sse41;
    }
    return path;
}

IdctPath& selectedPath() {
    static IdctPath path = supportedPath(IdctPath::Avx512);
    return path;
}

}  // namespace

bool hostHasAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();  // safe to call early, from static initialisers too
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

bool hostHasAvx512() {
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0;
    }();
    return avx512;
}

IdctPath activeIdctPath() { return selectedPath(); }

void useIdctPath(IdctPath path) { selectedPath() = supportedPath(path); }

void inverseDctWith(IdctPath path, const std::int32_t* coefficients, std::uint16_t* destination,
                    std::uint32_t stride) {
    switch (supportedPath(path)) {
        case IdctPath::Scalar: inverseDctScalar(coefficients, destination, stride); break;
        case IdctPath::Sse41: inverseDctSse41(coefficients, destination, stride); break;
        case IdctPath::Avx2: inverseDctAvx2(coefficients, destination, stride); break;
        case IdctPath::Avx512: inverseDctAvx512(coefficients, destination, stride); break;
    }
}

void inverseDct(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride) {
    inverseDctWith(selectedPath(), coefficients, destination, stride);
}

}  // namespace ps2_ipu
