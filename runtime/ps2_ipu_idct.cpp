// The 8x8 inverse DCT of the IPU's block decoder (see ps2_ipu_intra.h): a
// separable transform in double precision over one constant basis table,
// rows first, then columns, each sample rounded half away from zero and
// clamped to 0..255.
#include "ps2_ipu_intra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
void inverseDct(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride) {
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

}  // namespace ps2_ipu
