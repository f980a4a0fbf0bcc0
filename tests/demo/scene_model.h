// An independent model of the demo's picture: the scene numbers of
// guest/demo/demo_scene.h drawn by the GS drawing rules (sprites, triangles
// with their inside test and colour interpolation, Bresenham lines, the
// modulate texture function, alpha blending; the save badge and the player's
// sprite), straight into a 640x448 RGB
// picture without any GS local-memory layout. It shares no code with the
// runtime's GS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo_model {

constexpr int kWidth = 640;
constexpr int kHeight = 448;
// Every motion of the scene repeats after this many vertical blanks.
constexpr std::uint32_t kPeriod = 256;

struct Picture {
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(kWidth * kHeight * 3, 0);
    bool operator==(const Picture&) const = default;
};

// Pixels whose colour or coverage lies so close to a rounding boundary that a
// faithful rasterizer computing in float or in double might differ: counted
// with exact integer arithmetic while drawing.
struct Ambiguity {
    int coverage = 0;
    int colour = 0;
};

// What the demo found before its first frame: the level file from its disc
// and the save of an earlier run on memory card 0.
struct World {
    bool levelLoaded = false;
    std::int32_t playerX = 0, playerY = 0;
    std::uint32_t playerRgb = 0;
    bool saveFound = false;
    std::uint32_t saveRuns = 0;
};
// The world of a level file's bytes (no player when they are not a level).
World worldOf(const std::string& levelBytes, bool saveFound, std::uint32_t saveRuns);

Picture renderFrame(std::uint32_t t, const World& world, Ambiguity* ambiguity = nullptr);

// P6 PPM text of a picture, and the picture of a P6 file (empty on error).
std::string toPpm(const Picture& picture);
bool fromPpm(const std::string& bytes, Picture& picture);

// Mean absolute difference over all channels.
double meanAbsoluteDifference(const Picture& a, const Picture& b);

}  // namespace demo_model
