// Which pixels points, lines, triangles and sprites cover: edges, offsets,
// scissor, windings, shared edges and degenerate shapes.
#include <algorithm>
#include <set>

#include "raster_fixture.h"

namespace {

using namespace rastertest;

// The tests draw through the fixture's register helpers and then read the frame back, so they
// check the pixels in memory and not the rasterizer's internal state.
class Coverage : public RasterFixture {};

// Corners in whole pixels as given to the sprite, then the cover expected from them.
struct SpriteCase {
    int x0, y0, x1, y1;
    int left, top, right, bottom;  // expected inclusive cover, or left > right for none
};

// The right and bottom edges are left out: x from 10 to 20 and y from 10 to 30 cover columns
// 10..19 and rows 10..29, 200 pixels, whichever corner comes first. An extent of zero is widened
// to one pixel instead of vanishing.
TEST_F(Coverage, SpriteCoversColumnsAndRowsWithoutRightAndBottomEdges) {
    const SpriteCase cases[] = {
        {10, 10, 20, 30, 10, 10, 19, 29},
        {10, 10, 10, 10, 10, 10, 10, 10},  // a 1x1 sprite
        {20, 30, 10, 10, 10, 10, 19, 29},  // corners given the other way round
        {5, 7, 6, 7, 5, 7, 5, 7},          // zero height still covers a row
    };
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        // Pixels of the previous case would otherwise be counted in this one.
        std::fill(vram.begin(), vram.end(), 0);
        sprite(c.x0, c.y0, c.x1, c.y1, 0x80FF'FFFF);
        const auto pix = covered(0, 64, 64);
        // ASSERT, since front() and back() below are undefined when nothing was drawn.
        ASSERT_EQ(pix.size(), static_cast<std::size_t>((c.right - c.left + 1) * (c.bottom - c.top + 1)));
        EXPECT_EQ(pix.front(), std::make_pair(c.left, c.top));
        EXPECT_EQ(pix.back(), std::make_pair(c.right, c.bottom));
    }
}

// The first sprite draws nothing, so the second can be checked without clearing memory. It covers
// 0..9 on both axes, and the scissor keeps 8..9, hence 2 x 2 pixels.
TEST_F(Coverage, SpriteOutsideOrAcrossTheScissor) {
    scissor(8, 15, 8, 15);
    sprite(20, 20, 30, 30, 0x80FF'FFFF);
    EXPECT_TRUE(covered(0, 64, 64).empty());
    sprite(0, 0, 10, 10, 0x80FF'FFFF);  // clamped to 8..9
    const auto pix = covered(0, 64, 64);
    ASSERT_EQ(pix.size(), 4u);
    EXPECT_EQ(pix.front(), std::make_pair(8, 8));
    EXPECT_EQ(pix.back(), std::make_pair(9, 9));
}

TEST_F(Coverage, XyOffsetUsesItsIntegerPart) {
    // Offsets are in sixteenths of a pixel. These are 100 9/16 and 50 15/16, taken as 100 and 50,
    // so x 110..112 gives columns 10 and 11. With the fraction kept, 110 would land at 9.44, in
    // column 9.
    offset(100 * 16 + 9, 50 * 16 + 15);  // fractions dropped
    sprite(110, 60, 112, 61, 0x80FF'FFFF);
    const auto pix = covered(0, 64, 64);
    ASSERT_EQ(pix.size(), 2u);
    EXPECT_EQ(pix[0], std::make_pair(10, 10));
    EXPECT_EQ(pix[1], std::make_pair(11, 10));
}

// The sprite selects the second context, so the first context's frame must stay empty. Scissor
// bounds are inclusive: (3, 3) is drawn, and (4, 3), though inside the sprite, is not.
TEST_F(Coverage, SecondContextDrawsWithItsOwnFrameAndScissor) {
    frame(0, 10, GSPsm::PSMCT32, 0, 0);
    frame(100, 2, GSPsm::PSMCT32, 0, 1);
    scissor(0, 3, 0, 3, 1);
    Prim p;
    p.ctxt = true;
    sprite(0, 0, 10, 10, 0x8011'2233, p);
    EXPECT_TRUE(covered(0, 64, 64).empty());
    // The base and width must be those given to the second frame, as both enter the pixel's
    // address.
    EXPECT_EQ(px32(3, 3, 100, 2), 0x8011'2233u);
    EXPECT_EQ(px32(4, 3, 100, 2), 0u);
}

TEST_F(Coverage, PointAtTruncatedCoordinateUntexturedEvenWithTme) {
    Prim p;
    p.type = 0;
    p.tme = true;
    prim(p);
    colour(0x4012'3456);
    // 5 15/16 and 6 1/16 both drop their fraction; rounding would put the point in column 6.
    xyz16(5 * 16 + 15, 6 * 16 + 1);
    EXPECT_EQ(px32(5, 6), 0x4012'3456u);
    EXPECT_EQ(covered(0, 16, 16).size(), 1u);
}

class TriangleCoverage : public RasterFixture {
protected:
    // Takes pixel coordinates and writes them in sixteenths, so fractions such as 8.25 (132) are
    // exact. Coordinates must not be negative, because converting a negative float to an unsigned
    // type is undefined.
    void triangle(const float (&v)[3][2], std::uint32_t c) {
        Prim p;
        p.type = 3;
        prim(p);
        colour(c);
        for (const auto& xy : v) {
            xyz16(static_cast<std::uint32_t>(xy[0] * 16), static_cast<std::uint32_t>(xy[1] * 16));
        }
    }
    // Clears memory, draws one triangle and returns its pixels as a set of its own, so a result
    // stays valid after the next call and compares without regard to order.
    std::set<std::pair<int, int>> drawn(const float (&v)[3][2]) {
        std::fill(vram.begin(), vram.end(), 0);
        triangle(v, 0x80FF'FFFF);
        const auto pix = covered(0, 64, 64);
        return {pix.begin(), pix.end()};
    }
};

// Swapping the last two vertices reverses the winding, which must neither cull the triangle nor
// move its edges.
TEST_F(TriangleCoverage, BothWindingsGiveTheSamePixels) {
    const float cw[3][2] = {{2, 3}, {40.5f, 8.25f}, {12.75f, 30}};
    const float ccw[3][2] = {{2, 3}, {12.75f, 30}, {40.5f, 8.25f}};
    const auto a = drawn(cw);
    // Two empty sets would be equal, so this keeps the comparison below from passing when nothing
    // is drawn.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, drawn(ccw));
}

// No fill rule: pixel centres on the shared diagonal are drawn by both.
TEST_F(TriangleCoverage, SharedEdgeIsDrawnByBoth) {
    const float upper[3][2] = {{0, 0}, {16, 0}, {16, 16}};
    const float lower[3][2] = {{0, 0}, {16, 16}, {0, 16}};
    const auto a = drawn(upper);
    const auto b = drawn(lower);
    std::set<std::pair<int, int>> both;
    // set_intersection needs both ranges sorted, which std::set guarantees.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.begin()));
    // The diagonal x = y carries pixel centres (i + 0.5, i + 0.5).
    std::set<std::pair<int, int>> diagonal;
    for (int i = 0; i < 16; ++i) {
        diagonal.emplace(i, i);
    }
    EXPECT_EQ(both, diagonal);
    std::set<std::pair<int, int>> all(a);
    all.insert(b.begin(), b.end());
    // Each half holds 16 + 15 + ... + 1 = 136 pixels, and 136 + 136 less the 16 shared ones is
    // 256.
    EXPECT_EQ(all.size(), 16u * 16u);  // no holes: the square is covered whole
}

// The line passes through pixel centres, and edges count as inside, so edge tests alone would let
// it draw. A triangle of zero area has to be dropped as a whole.
TEST_F(TriangleCoverage, DegenerateTriangleDrawsNothing) {
    const float line[3][2] = {{0, 0}, {10, 10}, {20, 20}};
    const float dot[3][2] = {{5, 5}, {5, 5}, {5, 5}};
    EXPECT_TRUE(drawn(line).empty());
    EXPECT_TRUE(drawn(dot).empty());
}

TEST_F(TriangleCoverage, FlatTriangleTakesTheLastVertexColour) {
    Prim p;
    p.type = 3;
    prim(p);
    // A vertex takes the colour current when its position is written, so each colour comes before
    // its xyz. Only the third may show.
    colour(0x8000'00FF);
    xyz(0, 0);
    colour(0x8000'FF00);
    xyz(20, 0);
    colour(0x80FF'0000);
    xyz(0, 20);
    EXPECT_EQ(px32(2, 2), 0x80FF'0000u);
}

// The fourth vertex forms a second triangle with the two before it. The halves overlap on the
// diagonal, but a pixel drawn twice is counted once, so the 8 x 8 quad gives 64.
TEST_F(TriangleCoverage, StripAndFanShareVertices) {
    Prim p;
    p.type = 4;  // strip: two triangles from four vertices make a quad
    prim(p);
    colour(0x80FF'FFFF);
    xyz(0, 0);
    xyz(8, 0);
    xyz(0, 8);
    xyz(8, 8);
    EXPECT_EQ(covered(0, 32, 32).size(), 64u);
}

struct LineCase {
    int x0, y0, x1, y1;
};

TEST_F(Coverage, LinesDrawBothEndpointsWithAndWithoutIip) {
    // Horizontal, vertical going up, shallow, steep going left, and a single point.
    const LineCase cases[] = {{0, 0, 10, 0}, {3, 9, 3, 2}, {1, 1, 13, 6}, {20, 4, 2, 30}, {7, 7, 7, 7}};
    for (const LineCase& c : cases) {
        for (const bool iip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " iip " << iip);
            std::fill(vram.begin(), vram.end(), 0);
            Prim p;
            p.type = 1;
            p.iip = iip;
            p.tme = true;  // lines are never textured
            prim(p);
            colour(rgba(0, 100, 200, 0x80));
            xyz(c.x0, c.y0);
            colour(rgba(200, 100, 0, 0x40));
            xyz(c.x1, c.y1);
            // A line has one pixel per step along its longer axis plus the starting one: from (20,
            // 4) to (2, 30) the distances are 18 and 26, so 27 pixels.
            const int n = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
            EXPECT_EQ(covered(0, 64, 64).size(), static_cast<std::size_t>(n + 1));
            // Without IIP the whole line has the second vertex's colour, so the first pixel is
            // compared with it too.
            const std::uint32_t end = rgba(200, 100, 0, 0x40);
            // With IIP the first pixel takes vertex 0's colour, even when it is the only one.
            EXPECT_EQ(px32(c.x0, c.y0), iip ? rgba(0, 100, 200, 0x80) : end);
            // For a single point both ends are the same pixel, which with IIP holds the first
            // vertex's colour.
            if (n > 0) {
                EXPECT_EQ(px32(c.x1, c.y1), end);
            }
        }
    }
}

// The finished channel value is truncated, not the step added to it. At i = 1 red is 10 - 3.33 =
// 6.67, stored as 6; truncating the step to -3 first would give 7.
TEST_F(Coverage, GouraudLineStepsChannelsByTruncation) {
    Prim p;
    p.type = 1;
    p.iip = true;
    prim(p);
    colour(rgba(10, 0, 0, 0));
    xyz(0, 0);
    colour(rgba(0, 10, 0, 0));
    xyz(3, 0);
    // c0 + (c1 - c0) * i / 3: red 10, 6, 3, 0 and green 0, 3, 6, 10.
    EXPECT_EQ(px32(0, 0), rgba(10, 0, 0, 0));
    EXPECT_EQ(px32(1, 0), rgba(6, 3, 0, 0));
    EXPECT_EQ(px32(2, 0), rgba(3, 6, 0, 0));
    EXPECT_EQ(px32(3, 0), rgba(0, 10, 0, 0));
}

}  // namespace
