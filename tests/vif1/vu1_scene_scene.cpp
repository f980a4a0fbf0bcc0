// guest/corpus/vu1_scene.c end to end: the probe frame of its VIF1 chain
// (micro program upload, DIRECT texture, UNPACKed triangles kicked by the
// VU1 program) against a model of the same scene drawn here with the GS
// rules for these shapes: pixel centres, barycentric weights, truncated
// Gouraud colours, nearest DECAL texels. The triangles have
// integer corners and twice their area is a power of two, so every weight is
// exact and no pixel centre lies on an edge.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 448;

struct Picture {
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(kWidth * kHeight * 3, 0);
    void put(int x, int y, std::array<int, 3> c) {
        std::uint8_t* p = &rgb[(y * kWidth + x) * 3];
        p[0] = static_cast<std::uint8_t>(c[0]);
        p[1] = static_cast<std::uint8_t>(c[1]);
        p[2] = static_cast<std::uint8_t>(c[2]);
    }
};

struct Vertex {
    int x, y;
    std::array<int, 3> rgb;
};

// The guest's texture: four 4x4 squares of four colours (RGBA, R low).
std::array<int, 3> texel(int u, int v) {
    static const std::uint32_t colours[4] = {0xFF2040F0u, 0xFF40C0FFu, 0xFF30D040u, 0xFFE0E0E0u};
    const std::uint32_t c = colours[((u >> 2) & 1) | (((v >> 2) & 1) << 1)];
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
}

// Calls `shade(x, y, e0, e1, e2, twiceArea)` for every pixel whose centre
// lies inside, with the exact weights e / twiceArea.
template <class Shade>
void triangle(const Vertex& a, const Vertex& b, const Vertex& c, Shade shade) {
    const long long area = static_cast<long long>(b.y - c.y) * (a.x - c.x) + static_cast<long long>(c.x - b.x) * (a.y - c.y);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Twice the coordinates, so pixel centres are integers.
            const long long px = 2 * x + 1, py = 2 * y + 1;
            long long e0 = static_cast<long long>(b.y - c.y) * (px - 2 * c.x) + static_cast<long long>(c.x - b.x) * (py - 2 * c.y);
            long long e1 = static_cast<long long>(c.y - a.y) * (px - 2 * c.x) + static_cast<long long>(a.x - c.x) * (py - 2 * c.y);
            long long e2 = 2 * area - e0 - e1;
            long long twice = 2 * area;
            if (twice < 0) {
                e0 = -e0, e1 = -e1, e2 = -e2, twice = -twice;
            }
            if (e0 < 0 || e1 < 0 || e2 < 0) {
                continue;
            }
            shade(x, y, e0, e1, e2, twice);
        }
    }
}

Picture model() {
    Picture p;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            p.put(x, y, {16, 24, 56});
        }
    }
    // Textured: the 8x8 texture stretched over the 128x64 box from
    // (100, 100), 16 pixels a texel across and 8 down; a pixel centre never
    // lies on a texel edge.
    triangle({100, 100, {}}, {228, 100, {}}, {100, 164, {}},
             [&](int x, int y, long long, long long, long long, long long) {
                 p.put(x, y, texel((2 * (x - 100) + 1) / 32, (2 * (y - 100) + 1) / 16));
             });
    const Vertex g0{340, 200, {255, 0, 0}}, g1{468, 200, {0, 255, 0}}, g2{340, 264, {0, 0, 255}};
    triangle(g0, g1, g2, [&](int x, int y, long long e0, long long e1, long long e2, long long twice) {
        std::array<int, 3> c{};
        for (int k = 0; k < 3; ++k) {
            c[k] = static_cast<int>((e0 * g0.rgb[k] + e1 * g1.rgb[k] + e2 * g2.rgb[k]) / twice);  // truncated
        }
        p.put(x, y, c);
    });
    return p;
}

bool fromPpm(const std::string& bytes, Picture& picture) {
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    if (bytes.size() != header.size() + picture.rgb.size() || bytes.compare(0, header.size(), header) != 0) {
        return false;
    }
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.end(), picture.rgb.begin());
    return true;
}

TEST(Vu1SceneTest, ProbeFrameEqualsTheModel) {
    const std::filesystem::path frame = std::filesystem::path(::testing::TempDir()) / "vu1_scene.ppm";
    std::filesystem::remove(frame);
    const auto result = vantorra::test::runProcess(std::string(VU1_SCENE_EXE) + " --probe=100000000 " VU1_SCENE_ELF,
                                                   "ZARN_PROBE_FRAME=" + vantorra::test::shellQuote(frame.string()));
    EXPECT_EQ(result.exitCode, 1) << result.err;  // main returns before the limit
    EXPECT_NE(result.out.find("[bootstrap] first VU1 program launched by EE PC 0x"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" VIF=0x14000000 VU=0x0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[bootstrap] first VIF1 GIF path 2 packet submitted by EE PC 0x"), std::string::npos);
    EXPECT_EQ(result.err.find("VIF1/VU stopped"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("[not-built] zarn::vu::EeVif1"), std::string::npos) << result.err;

    Picture got;
    ASSERT_TRUE(fromPpm(vantorra::test::readWholeFile(frame), got)) << result.out << result.err;
    const Picture expected = model();
    int differing = 0;
    int firstX = -1, firstY = -1;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        if (got.rgb[i * 3] != expected.rgb[i * 3] || got.rgb[i * 3 + 1] != expected.rgb[i * 3 + 1] ||
            got.rgb[i * 3 + 2] != expected.rgb[i * 3 + 2]) {
            if (differing++ == 0) {
                firstX = i % kWidth;
                firstY = i / kWidth;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at (" << firstX << ", " << firstY << ")";
}

}  // namespace
