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

// basis[x][u]: sqrt(1/8) for u = 0, cos(u (2x + 1) pi / 16) / 2 otherwise.
struct DctBasis {
    double c[8][8];

    DctBasis() {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                c[x][u] = u == 0 ? std::sqrt(1.0 / 8.0)
                                 : 0.5 * std::cos(u * (2 * x + 1) * std::numbers::pi / 16.0);
            }
        }
    }
};

const DctBasis& basis() {
    static const DctBasis table;  // built once, thread-safely
    return table;
}

}  // namespace

void inverseDct(const std::int32_t* coefficients, std::uint16_t* destination, std::uint32_t stride) {
    const auto& c = basis().c;
    double t[8][8];
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = coefficients + row * 8;
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int u = 0; u < 8; ++u) {
                sum += in[u] * c[x][u];
            }
            t[row][x] = sum;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v) {
                sum += t[v][x] * c[y][v];
            }
            const double rounded = std::round(sum);  // halves away from zero
            destination[y * stride + x] = static_cast<std::uint16_t>(std::clamp(rounded, 0.0, 255.0));
        }
    }
}

}  // namespace ps2_ipu
