/*
 * Draws the demo's frame in software, so that it can be stored or compared as a picture.
 * renderFrame gets the vertices for a time and a world from demo_scene_at and paints them in order
 * onto one RGBA canvas; there is no depth test, so a later primitive covers or blends over an
 * earlier one. The sprite, triangle and line rasterizers all store through writePixel, which does
 * the clipping. worldOf prepares the world from level bytes and save data, while toPpm, fromPpm
 * and meanAbsoluteDifference work on finished pictures.
 */
#include "scene_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

extern "C" {
#include "demo_scene.h"
}

namespace demo_model {

static_assert(kPeriod == DEMO_PERIOD && kWidth == DEMO_WIDTH && kHeight == DEMO_HEIGHT);

namespace {

// The frame as RGBA, so blending can read the destination; the picture is
// its RGB.
struct Canvas {
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kWidth * kHeight * 4, 0);
    // Null turns the counting of doubtful pixels off; drawing is the same either way.
    Ambiguity* ambiguity = nullptr;
};

struct Colour {
    int r, g, b, a;
};

constexpr int kOffset = 2048;  // the drawing offset the demo sets

int clampU8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

Colour colourOf(const demo_vertex& v) { return {v.r, v.g, v.b, v.a}; }

// Scissor, optional blend with (Cs - Cd) * As >> 7 + Cd, store.
void writePixel(Canvas& c, int x, int y, Colour s, bool blend) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) {
        return;
    }
    std::uint8_t* d = &c.rgba[(y * kWidth + x) * 4];
    if (blend) {
        // An alpha of 0x80 counts as one: source 200 over 100 gives ((100 * 128) >> 7) + 100 =
        // 200, and alpha 64 gives 150. Larger alphas overshoot, which is why the result is
        // clamped.
        s.r = clampU8((((s.r - d[0]) * s.a) >> 7) + d[0]);
        s.g = clampU8((((s.g - d[1]) * s.a) >> 7) + d[1]);
        s.b = clampU8((((s.b - d[2]) * s.a) >> 7) + d[2]);
    }
    d[0] = static_cast<std::uint8_t>(s.r);
    d[1] = static_cast<std::uint8_t>(s.g);
    d[2] = static_cast<std::uint8_t>(s.b);
    // The source alpha is stored unblended. Blending reads just the destination's colour, so this
    // byte has no effect on the picture.
    d[3] = static_cast<std::uint8_t>(s.a);
}

// Vertices arrive as 12.4 values around the offset; the rasterizer takes
// their integer pixel back. The round trip is checked here once.
int pixelX(int x) {
    // For x = 10 this is 2058 << 4 = 32928, times 0.0625 = 2058, less the offset = 10. The same
    // function serves y, as both axes use one offset.
    const float f = static_cast<float>((x + kOffset) << 4) * 0.0625f;
    return static_cast<int>(std::trunc(f)) - kOffset;
}

// An axis-aligned sprite between two corners; the right and bottom edges are
// left out. Textured sprites sample the orb texture with whole-texel corners,
// nearest, and modulate it with the vertex colour.
void sprite(Canvas& c, const demo_vertex& a, const demo_vertex& b, bool textured, bool blend) {
    int x0 = pixelX(a.x), x1 = pixelX(b.x), y0 = pixelX(a.y), y1 = pixelX(b.y);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // A sprite from 10 to 20 covers pixels 10 to 19; one with equal corners still gets a single
    // row or column.
    const int width = std::max(1, x1 - x0);
    const int height = std::max(1, y1 - y0);
    // The second corner colours the whole sprite; the first corner's colour is ignored.
    const Colour col = colourOf(b);
    // The loops are cut to the screen, but texture coordinates below are still measured from the
    // uncut x0 and y0, so a partly hidden sprite keeps its texture in place.
    for (int y = std::max(0, y0); y <= std::min(kHeight - 1, y0 + height - 1); ++y) {
        for (int x = std::max(0, x0); x <= std::min(kWidth - 1, x0 + width - 1); ++x) {
            if (!textured) {
                writePixel(c, x, y, col, blend);
                continue;
            }
            const float u = a.u + (b.u - a.u) * ((x - x0) + 0.5f) / width;
            const float v = a.v + (b.v - a.v) * ((y - y0) + 0.5f) / height;
            // Coordinates are rounded to sixteenths of a texel before the fraction is dropped, so
            // u = 0.98 becomes 16 sixteenths and picks texel 1, not 0.
            const long uFixed = std::clamp<long>(std::lround(16.0f * u), 0, 0xFFFF);
            const long vFixed = std::clamp<long>(std::lround(16.0f * v), 0, 0xFFFF);
            const int tu = std::clamp(static_cast<int>(uFixed / 16), 0, DEMO_TEXTURE_SIZE - 1);
            const int tv = std::clamp(static_cast<int>(vFixed / 16), 0, DEMO_TEXTURE_SIZE - 1);
            const std::uint32_t t = demo_orb_texture[tv * DEMO_TEXTURE_SIZE + tu];
            // Red is in the lowest byte and alpha in the highest. A vertex channel of 0x80 leaves
            // the texel's channel unchanged.
            const int tr = t & 0xFF, tg = (t >> 8) & 0xFF, tb = (t >> 16) & 0xFF, ta = t >> 24;
            const Colour m{clampU8((tr * col.r) >> 7), clampU8((tg * col.g) >> 7), clampU8((tb * col.b) >> 7),
                           clampU8((ta * col.a) >> 7)};
            writePixel(c, x, y, m, blend);
        }
    }
}

// Distance of an exact rational n / d from the nearest integer, as a double.
double distanceToInteger(long long n, long long d) {
    // The denominator is made positive, and then the remainder, as % keeps the sign of n. For -7 /
    // 4 the remainder -3 becomes 1, giving 0.25, the distance of -1.75 from -2. d must not be
    // zero.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    long long r = n % d;
    if (r < 0) r += d;
    return static_cast<double>(std::min(r, d - r)) / static_cast<double>(d);
}

// A triangle by its barycentric weights at pixel centres, both windings,
// no fill rule. With gouraud the colour is the weighted sum truncated,
// otherwise vertex 2's colour.
void triangle(Canvas& c, const demo_vertex& v0, const demo_vertex& v1, const demo_vertex& v2, bool gouraud) {
    const float x0 = static_cast<float>(v0.x), y0 = static_cast<float>(v0.y);
    const float x1 = static_cast<float>(v1.x), y1 = static_cast<float>(v1.y);
    const float x2 = static_cast<float>(v2.x), y2 = static_cast<float>(v2.y);
    const float area = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
    // Collinear vertices give zero area; leaving here also keeps the later divisions by the area
    // valid.
    if (std::fabs(area) < 0.001f) {
        return;
    }
    // Multiplying by the sign makes the weights of inside points positive for either winding.
    const float sign = area < 0 ? -1.0f : 1.0f;
    const float inv = 1.0f / std::fabs(area);
    const long long areaExact = static_cast<long long>(v1.y - v2.y) * (v0.x - v2.x) +
                                static_cast<long long>(v2.x - v1.x) * (v0.y - v2.y);
    const int minX = std::clamp(static_cast<int>(std::floor(std::min({x0, x1, x2}))), 0, kWidth - 1);
    const int maxX = std::clamp(static_cast<int>(std::ceil(std::max({x0, x1, x2}))), 0, kWidth - 1);
    const int minY = std::clamp(static_cast<int>(std::floor(std::min({y0, y1, y2}))), 0, kHeight - 1);
    const int maxY = std::clamp(static_cast<int>(std::ceil(std::max({y0, y1, y2}))), 0, kHeight - 1);
    const Colour c0 = colourOf(v0), c1 = colourOf(v1), c2 = colourOf(v2);
    // With twice the area a power of two up to 2^15 every weight, product and
    // sum below is exact in single precision, and so in any wider one.
    const long long magnitude = areaExact < 0 ? -areaExact : areaExact;
    const bool exactWeights = magnitude <= 32768 && (magnitude & (magnitude - 1)) == 0;
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float w0 = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) * sign * inv;
            const float w1 = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) * sign * inv;
            const float w2 = 1.0f - w0 - w1;
            // The same weights exactly: e / (2 * area).
            const long long e0 = static_cast<long long>(v1.y - v2.y) * (2 * x + 1 - 2 * v2.x) +
                                 static_cast<long long>(v2.x - v1.x) * (2 * y + 1 - 2 * v2.y);
            // Doubled coordinates turn the pixel centre x + 0.5 into the integer 2x + 1, so no
            // rounding enters. The sign of the area cancels in the quotient, so it needs no
            // correction here.
            const long long e1 = static_cast<long long>(v2.y - v0.y) * (2 * x + 1 - 2 * v2.x) +
                                 static_cast<long long>(v0.x - v2.x) * (2 * y + 1 - 2 * v2.y);
            const long long e2 = 2 * areaExact - e0 - e1;
            if (c.ambiguity != nullptr) {
                for (long long e : {e0, e1, e2}) {
                    const double w = static_cast<double>(e) / static_cast<double>(2 * areaExact);
                    // A weight this close to the cut-off below could fall on either side with
                    // slightly different rounding. The count is per weight and includes pixels
                    // that are then rejected.
                    if (std::fabs(w + 0.0001) < 1e-6) {
                        ++c.ambiguity->coverage;
                    }
                }
            }
            // The small slack keeps pixels whose centre lies on an edge, so two triangles sharing
            // that edge both draw them and the later one wins.
            if (w0 < -0.0001f || w1 < -0.0001f || w2 < -0.0001f) {
                continue;
            }
            Colour col = c2;
            if (gouraud) {
                auto mix = [&](int a, int b, int d, bool shown) {
                    // Truncation makes near-integer sums doubtful: 100 may come out as 99.99999
                    // and be stored as 99. Three zero channels give zero at any precision and are
                    // not counted. Each channel counts separately.
                    if (shown && !exactWeights && c.ambiguity != nullptr && !(a == 0 && b == 0 && d == 0) &&
                        distanceToInteger(e0 * a + e1 * b + e2 * d, 2 * areaExact) < 1e-4) {
                        ++c.ambiguity->colour;
                    }
                    return clampU8(static_cast<int>(std::trunc(w0 * a + w1 * b + w2 * d)));
                };
                // The stored alpha of these opaque primitives is never shown.
                col = {mix(c0.r, c1.r, c2.r, true), mix(c0.g, c1.g, c2.g, true), mix(c0.b, c1.b, c2.b, true),
                       mix(c0.a, c1.a, c2.a, false)};
            }
            writePixel(c, x, y, col, false);
        }
    }
}

// Bresenham with both end points, vertex 1's colour.
void line(Canvas& c, const demo_vertex& a, const demo_vertex& b) {
    int x = pixelX(a.x), y = pixelX(a.y);
    const int xe = pixelX(b.x), ye = pixelX(b.y);
    const int dx = std::abs(xe - x), dy = -std::abs(ye - y);
    const int sx = x < xe ? 1 : -1, sy = y < ye ? 1 : -1;
    // From (0,0) to (3,1), dx = 3, dy = -1 and err starts at 2; the pixels are (0,0), (1,0), (2,1)
    // and (3,1).
    int err = dx + dy;
    for (;;) {
        writePixel(c, x, y, colourOf(b), false);
        if (x == xe && y == ye) {
            break;
        }
        // Both tests must use the error from before either step, so it is saved first.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace

World worldOf(const std::string& levelBytes, bool saveFound, std::uint32_t saveRuns) {
    World w;
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            // Bytes are little-endian, hence the loop from the highest down. The unsigned cast
            // stops bytes above 0x7F from being sign-extended over the others.
            v = (v << 8) | static_cast<unsigned char>(levelBytes[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    // The size test comes first because word does no bounds check; the last field read ends at
    // byte 20. On a mismatch the level fields keep their defaults, and the save fields are still
    // set.
    if (levelBytes.size() >= 20 && levelBytes.compare(0, 4, "ZLVL") == 0 && word(4) == 1) {
        w.levelLoaded = true;
        w.playerX = static_cast<std::int32_t>(word(8));
        w.playerY = static_cast<std::int32_t>(word(12));
        w.playerRgb = word(16) & 0xFFFFFFu;
    }
    w.saveFound = saveFound;
    w.saveRuns = saveRuns;
    return w;
}

// The counters in ambiguity are added to, not reset, so the caller supplies them zeroed or
// accumulates over several frames.
Picture renderFrame(std::uint32_t t, const World& world, Ambiguity* ambiguity) {
    demo_world w{};
    w.level_loaded = world.levelLoaded ? 1 : 0;
    w.player_x = world.playerX;
    w.player_y = world.playerY;
    w.player_rgb = world.playerRgb;
    w.save_found = world.saveFound ? 1 : 0;
    w.save_runs = world.saveRuns;
    demo_scene s{};
    demo_scene_at(t, &w, &s);
    Canvas c;
    c.ambiguity = ambiguity;

    demo_vertex clearA{}, clearB{};
    // The far corner is excluded by sprite, so the full width and height are needed to clear the
    // last column and row.
    clearB.x = kWidth;
    clearB.y = kHeight;
    clearB.r = s.clear_r;
    clearB.g = s.clear_g;
    clearB.b = s.clear_b;
    clearB.a = 0x80;
    sprite(c, clearA, clearB, false, false);

    // A strip: each vertex after the second forms a triangle with the two before it. Its winding
    // may alternate, which triangle accepts.
    for (int i = 0; i + 2 < DEMO_FLOOR_VERTICES; ++i) {
        triangle(c, s.floor[i], s.floor[i + 1], s.floor[i + 2], true);
    }
    // Triangles join vertex 0 to neighbouring rim vertices, each flat in the colour of fan[i + 1].
    // The last one reads fan[DEMO_FAN_RIM + 1], so the array must extend that far.
    for (int i = 1; i <= DEMO_FAN_RIM; ++i) {
        triangle(c, s.fan[0], s.fan[i], s.fan[i + 1], false);
    }
    triangle(c, s.tri[0], s.tri[1], s.tri[2], true);
    // Four segments use five vertices, each taking the colour of its end vertex.
    for (int i = 0; i < 4; ++i) {
        line(c, s.border[i], s.border[i + 1]);
    }
    // The panel blends with what is already on the canvas, so it has to follow the floor, fan,
    // triangle and border.
    sprite(c, s.panel[0], s.panel[1], false, true);
    for (const auto& orb : s.orbs) {
        sprite(c, orb[0], orb[1], true, true);
    }
    sprite(c, s.badge[0], s.badge[1], false, false);
    if (s.player_shown) {
        sprite(c, s.player[0], s.player[1], false, false);
    }

    Picture p;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        p.rgb[i * 3 + 0] = c.rgba[i * 4 + 0];
        p.rgb[i * 3 + 1] = c.rgba[i * 4 + 1];
        p.rgb[i * 3 + 2] = c.rgba[i * 4 + 2];
    }
    return p;
}

std::string toPpm(const Picture& picture) {
    std::string out = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    out.append(reinterpret_cast<const char*>(picture.rgb.data()), picture.rgb.size());
    return out;
}

// Accepts just the size and depth that toPpm writes, and leaves picture untouched when it returns
// false.
bool fromPpm(const std::string& bytes, Picture& picture) {
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (magic != "P6" || w != kWidth || h != kHeight || max != 255) {
        return false;
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to equal a space or newline.
    in.get();
    const auto offset = static_cast<std::size_t>(in.tellg());
    // The exact length is required, so the copy below fills the picture and cannot run past it.
    if (bytes.size() != offset + picture.rgb.size()) {
        return false;
    }
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end(), picture.rgb.begin());
    return true;
}

// The mean is over channel bytes, not pixels, and lies between 0 and 255: one channel off by 3 in
// every pixel gives 1.
double meanAbsoluteDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    }
    return sum / static_cast<double>(a.rgb.size());
}

}  // namespace demo_model
