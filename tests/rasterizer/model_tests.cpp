// The rasterizer against the per-pixel reference model on seeded random
// state and primitives, the Gouraud triangle as a picture compared with
// ImageMagick, and the row/column split of the frame layouts that the inner
// loops rely on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "raster_fixture.h"

namespace {

using namespace rastertest;

class ModelCompare : public RasterFixture {
protected:
    std::mt19937 rng{12345};
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float pickf(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    template <class T, std::size_t N>
    T oneOf(const T (&v)[N]) {
        return v[static_cast<std::size_t>(pick(0, static_cast<int>(N) - 1))];
    }

    // Random state confined to the first 1 MiB so frames, textures and
    // palettes overlap now and then.
    void randomState() {
        const std::uint8_t framePsms[] = {GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16, GSPsm::PSMCT16S};
        const std::uint8_t texPsms[] = {GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16, GSPsm::PSMCT16S,
                                        GSPsm::PSMT8,   GSPsm::PSMT4,   GSPsm::PSMT8,   0x09};
        const std::uint8_t clutPsms[] = {GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16, GSPsm::PSMCT16S, 0x13};
        for (GSContext& c : gs.contexts) {
            c.frame = GSFrameReg{static_cast<std::uint32_t>(pick(0, 100)), static_cast<std::uint32_t>(pick(0, 4)),
                                 oneOf(framePsms), pick(0, 3) == 0 ? static_cast<std::uint32_t>(rng()) : 0u};
            const int sx0 = pick(0, 80), sy0 = pick(0, 80);
            c.scissor = GSScissor{static_cast<std::uint16_t>(sx0), static_cast<std::uint16_t>(sx0 + pick(0, 120)),
                                  static_cast<std::uint16_t>(sy0), static_cast<std::uint16_t>(sy0 + pick(0, 120))};
            c.xyoffset = GSXyOffset{static_cast<std::uint16_t>(pick(0, 40 * 16)),
                                    static_cast<std::uint16_t>(pick(0, 40 * 16))};
            GSTex0Reg t;
            t.tbp0 = static_cast<std::uint32_t>(pick(0, 3000));
            t.tbw = static_cast<std::uint8_t>(pick(0, 4));
            t.psm = oneOf(texPsms);
            t.tw = static_cast<std::uint8_t>(pick(0, 7));
            t.th = static_cast<std::uint8_t>(pick(0, 7));
            t.tcc = static_cast<std::uint8_t>(pick(0, 1));
            t.tfx = static_cast<std::uint8_t>(pick(0, 3));
            t.cbp = static_cast<std::uint32_t>(pick(0, 3000));
            t.cpsm = oneOf(clutPsms);
            t.csm = static_cast<std::uint8_t>(pick(0, 1));
            t.csa = static_cast<std::uint8_t>(pick(0, 31));
            c.tex0 = t;
            c.tex1 = static_cast<std::uint64_t>(pick(0, 1)) << 5 | static_cast<std::uint64_t>(pick(0, 7)) << 6;
            c.alpha = static_cast<std::uint64_t>(pick(0, 255)) | static_cast<std::uint64_t>(pick(0, 255)) << 32;
            c.test = static_cast<std::uint64_t>(pick(0, 1)) | static_cast<std::uint64_t>(pick(0, 7)) << 1 |
                     static_cast<std::uint64_t>(pick(0, 255)) << 4 | static_cast<std::uint64_t>(pick(0, 3)) << 12;
            c.fba = static_cast<std::uint64_t>(pick(0, 1));
        }
        gs.pabe = pick(0, 1) != 0;
        gs.texa = GSTexaReg{static_cast<std::uint8_t>(pick(0, 255)), pick(0, 1) != 0,
                            static_cast<std::uint8_t>(pick(0, 255))};
        gs.texclut = GSTexclut{static_cast<std::uint8_t>(pick(0, 3)), static_cast<std::uint8_t>(pick(0, 20)),
                               static_cast<std::uint16_t>(pick(0, 20))};
    }

    GSVertex randomVertex() {
        GSVertex v;
        v.x = static_cast<float>(pick(0, 200 * 16)) / 16.0f;
        v.y = static_cast<float>(pick(0, 200 * 16)) / 16.0f;
        v.r = static_cast<std::uint8_t>(pick(0, 255));
        v.g = static_cast<std::uint8_t>(pick(0, 255));
        v.b = static_cast<std::uint8_t>(pick(0, 255));
        v.a = static_cast<std::uint8_t>(pick(0, 255));
        v.q = pick(0, 7) == 0 ? 0.0f : pickf(0.25f, 4.0f);
        v.s = pickf(-0.5f, 1.5f) * v.q;
        v.t = pickf(-0.5f, 1.5f) * v.q;
        v.u = static_cast<std::uint16_t>(pick(0, 300 * 16));
        v.v = static_cast<std::uint16_t>(pick(0, 300 * 16));
        return v;
    }

    void randomPrimitives();

    // Draws the strip cell's two triangles from its four corners, each
    // against the reference model; between runs before the second.
    template <class Between>
    void drawCellAgainstModel(const GSVertex (&corner)[4], Between between) {
        for (int triangle = 0; triangle < 2; ++triangle) {
            if (triangle == 1) {
                between();
            }
            for (int k = 0; k < 3; ++k) {
                gs.vertexQueue[k] = corner[triangle + k];
            }
            std::vector<std::uint8_t> expected = vram;
            refmodel::Model(gs, expected).draw();
            gs.rasterizer.drawPrimitive(&gs);
            ASSERT_TRUE(expected == vram) << "triangle " << triangle;
        }
    }

    // The corners of a mesh cell in strip order (top left, bottom left, top
    // right, bottom right): x, y, w and h on the frame in pixels; u and v the
    // first corner's texel, du and dv across the cell, skew v's step along
    // its top edge; neutral gives every corner the colour 0x80 in every
    // channel, which leaves the texels as they are.
    void cellCorners(float x, float y, float w, float h, int u, int v, int du, int dv, int skew, bool neutral,
                     GSVertex (&corner)[4]) {
        for (int k = 0; k < 4; ++k) {
            const int right = k / 2, bottom = k % 2;
            corner[k] = randomVertex();
            if (neutral) {
                corner[k].r = corner[k].g = corner[k].b = corner[k].a = 0x80;
            }
            corner[k].x = x + w * static_cast<float>(right);
            corner[k].y = y + h * static_cast<float>(bottom);
            corner[k].u = static_cast<std::uint16_t>(std::max(0, (u + du * right) * 16 + 5));
            corner[k].v = static_cast<std::uint16_t>(std::max(0, (v + dv * bottom + skew * right) * 16 + 3));
        }
    }

    // Random memory, a 640x448 PSMCT32 frame of context 0 and a 256x256
    // texture at block 0x2000 (palette at 0x3000), bilinear, blended, drawn
    // as an FST triangle strip.
    void blendedTextureStrip(std::uint8_t psm, std::uint8_t tfx, std::uint8_t tcc) {
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(rng());
        }
        GSContext& ctx = gs.contexts[0];
        ctx.frame = GSFrameReg{0, 10, GSPsm::PSMCT32, 0};
        ctx.scissor = GSScissor{0, 639, 0, 447};
        ctx.xyoffset = GSXyOffset{};
        ctx.tex0 = GSTex0Reg{};
        ctx.tex0.tbp0 = 0x2000;
        ctx.tex0.tbw = 4;
        ctx.tex0.psm = psm;
        ctx.tex0.tw = 8;
        ctx.tex0.th = 8;
        ctx.tex0.tcc = tcc;
        ctx.tex0.tfx = tfx;
        ctx.tex0.cbp = 0x3000;
        ctx.tex1 = 1u << 5;
        ctx.alpha = 0x44;
        ctx.test = 0;
        gs.prim = GSPrimReg{};
        gs.prim.type = 3;
        gs.prim.tme = true;
        gs.prim.abe = true;
        gs.prim.fst = true;
    }
};

// Runs the body once per instruction set the host has, restoring the default.
template <class Body>
void forEachSimd(const Body& body) {
    const GSRaster::Simd saved = GSRaster::activeSimd();
    for (const GSRaster::Simd level : {GSRaster::Simd::Sse41, GSRaster::Simd::Avx2, GSRaster::Simd::Avx512}) {
        if (level > GSRaster::hostSimd()) {
            continue;
        }
        SCOPED_TRACE(level == GSRaster::Simd::Avx512 ? "AVX-512" : level == GSRaster::Simd::Avx2 ? "AVX2" : "SSE4.1");
        GSRaster::useSimd(level);
        ASSERT_EQ(GSRaster::activeSimd(), level);
        body();
    }
    GSRaster::useSimd(saved);
}

// A level the host lacks falls back to the best one it has below it, so
// no path runs instructions the host cannot execute.
TEST(SimdLevels, UseSimdNeverPicksALevelTheHostLacks) {
    const GSRaster::Simd saved = GSRaster::activeSimd();
    for (const GSRaster::Simd level : {GSRaster::Simd::Sse41, GSRaster::Simd::Avx2, GSRaster::Simd::Avx512}) {
        GSRaster::useSimd(level);
        EXPECT_EQ(GSRaster::activeSimd(), std::min(level, GSRaster::hostSimd()));
    }
    GSRaster::useSimd(saved);
    EXPECT_EQ(saved, GSRaster::hostSimd());
}

TEST_F(ModelCompare, RandomPrimitivesMatchTheReferenceByteForByte) {
    forEachSimd([&] { randomPrimitives(); });
}

// Large, thin and tiny untextured triangles over the whole frame, flat and
// Gouraud, with blending, alpha test, FBA and write masks: the row kernels
// and their skipping of groups outside the edges.
TEST_F(ModelCompare, LargeUntexturedTrianglesMatchTheReference) {
    forEachSimd([&] {
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(rng());
        }
        const std::uint8_t framePsms[] = {GSPsm::PSMCT32, GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16S};
        for (int round = 0; round < 120; ++round) {
            SCOPED_TRACE(round);
            randomState();
            GSContext& ctx = gs.contexts[0];
            ctx.frame = GSFrameReg{static_cast<std::uint32_t>(pick(0, 20)), 10, oneOf(framePsms),
                                   pick(0, 3) == 0 ? static_cast<std::uint32_t>(rng()) : 0u};
            ctx.scissor = GSScissor{static_cast<std::uint16_t>(pick(0, 30)), static_cast<std::uint16_t>(pick(500, 639)),
                                    static_cast<std::uint16_t>(pick(0, 30)), static_cast<std::uint16_t>(pick(300, 447))};
            ctx.xyoffset = GSXyOffset{};
            if (pick(0, 1) == 0) {
                ctx.test = 0;
            }
            gs.prim = GSPrimReg{};
            gs.prim.type = 3;
            gs.prim.iip = pick(0, 3) != 0;
            gs.prim.abe = pick(0, 1);
            for (int k = 0; k < 3; ++k) {
                gs.vertexQueue[k] = randomVertex();
                gs.vertexQueue[k].x = pickf(-40.0f, 680.0f);
                gs.vertexQueue[k].y = pickf(-40.0f, 490.0f);
            }
            const int shape = pick(0, 3);
            if (shape == 1) {  // a sliver
                gs.vertexQueue[1].x = gs.vertexQueue[0].x + pickf(-2, 2);
            } else if (shape == 2) {  // about 50 pixels
                gs.vertexQueue[1].x = gs.vertexQueue[0].x + pickf(-10, 10);
                gs.vertexQueue[1].y = gs.vertexQueue[0].y + pickf(-10, 10);
                gs.vertexQueue[2].x = gs.vertexQueue[0].x + pickf(-10, 10);
                gs.vertexQueue[2].y = gs.vertexQueue[0].y + pickf(-10, 10);
            } else if (shape == 3) {  // an edge along a row
                gs.vertexQueue[1].y = gs.vertexQueue[0].y;
            }
            std::vector<std::uint8_t> expected = vram;
            refmodel::Model(gs, expected).draw();
            gs.rasterizer.drawPrimitive(&gs);
            ASSERT_TRUE(expected == vram) << "iip " << gs.prim.iip << " abe " << gs.prim.abe;
        }
    });
}

void ModelCompare::randomPrimitives() {
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < 0x10'0000; ++i) {
        vram[i] = static_cast<std::uint8_t>(rng());
    }
    const std::uint8_t types[] = {0, 1, 3, 3, 3, 6, 6, 6};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        randomState();
        gs.prim = GSPrimReg{};
        gs.prim.type = oneOf(types);
        gs.prim.iip = pick(0, 1);
        gs.prim.tme = pick(0, 3) != 0;
        gs.prim.abe = pick(0, 1);
        gs.prim.fst = pick(0, 1);
        gs.prim.ctxt = pick(0, 1);
        for (int k = 0; k < 3; ++k) {
            gs.vertexQueue[k] = randomVertex();
        }
        if (gs.prim.type == 3 && pick(0, 3) == 0) {  // small triangles too
            gs.vertexQueue[1].x = gs.vertexQueue[0].x + pickf(-3, 3);
            gs.vertexQueue[2].y = gs.vertexQueue[0].y + pickf(-3, 3);
        }
        expected = vram;
        refmodel::Model(gs, expected).draw();
        gs.rasterizer.drawPrimitive(&gs);
        ASSERT_TRUE(expected == vram) << "type " << int(gs.prim.type) << " tme " << gs.prim.tme << " fst "
                                      << gs.prim.fst << " tex psm " << int(gs.activeContext().tex0.psm);
    }
}

// Large textured sprites take the row-at-a-time paths (decoded palette,
// split texel addresses, buffered rows); they must match the model too,
// including a sprite whose texture or palette lies under its own frame,
// under each instruction set.
TEST_F(ModelCompare, LargeTexturedSpritesMatchTheReference) {
    forEachSimd([&] {
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(rng());
        }
        struct Case {
            std::uint8_t texPsm, cpsm;
            bool bilinear, abe, fst;
            std::uint32_t tbp0, fbp;
            std::uint8_t framePsm;
        };
        const Case cases[] = {
            {GSPsm::PSMT8, GSPsm::PSMCT32, true, true, true, 0x2000, 0, GSPsm::PSMCT32},
            {GSPsm::PSMT8, GSPsm::PSMCT16, false, true, false, 0x2000, 0, GSPsm::PSMCT16},
            {GSPsm::PSMCT32, 0, true, true, true, 0x2000, 0, GSPsm::PSMCT32},
            {GSPsm::PSMCT24, 0, false, false, false, 0x2000, 0, GSPsm::PSMCT24},
            {GSPsm::PSMT4, GSPsm::PSMCT32, true, true, true, 0x2000, 0, GSPsm::PSMCT32},
            {GSPsm::PSMT8, GSPsm::PSMCT32, true, true, true, 0x10, 0, GSPsm::PSMCT32},   // texture under the frame
            {GSPsm::PSMCT32, 0, true, false, true, 0x40, 0, GSPsm::PSMCT32},             // texture under the frame
            {GSPsm::PSMT8, GSPsm::PSMCT32, true, true, true, 0x2000, 0x60, GSPsm::PSMCT32},  // palette under the frame
        };
        for (const Case& c : cases) {
            for (int tfx = 0; tfx < 4; ++tfx) {
                SCOPED_TRACE(testing::Message() << "psm " << int(c.texPsm) << " tbp " << c.tbp0 << " tfx " << tfx);
                randomState();
                GSContext& ctx = gs.contexts[0];
                ctx.frame = GSFrameReg{c.fbp, 10, c.framePsm, 0};
                ctx.scissor = GSScissor{0, 639, 0, 447};
                ctx.xyoffset = GSXyOffset{};
                ctx.tex0.tbp0 = c.tbp0;
                ctx.tex0.tbw = 4;
                ctx.tex0.psm = c.texPsm;
                ctx.tex0.tw = 8;
                ctx.tex0.th = 8;
                ctx.tex0.tfx = static_cast<std::uint8_t>(tfx);
                ctx.tex0.cbp = c.fbp == 0x60 ? 0x60 * 32 + 8 : 0x3000;
                ctx.tex0.cpsm = c.cpsm;
                ctx.tex1 = c.bilinear ? 1u << 5 : 0u;
                ctx.test = pick(0, 1) ? ctx.test : 0;
                gs.prim = GSPrimReg{};
                gs.prim.type = 6;
                gs.prim.tme = true;
                gs.prim.abe = c.abe;
                gs.prim.fst = c.fst;
                gs.vertexQueue[0] = randomVertex();
                gs.vertexQueue[1] = randomVertex();
                gs.vertexQueue[0].x = static_cast<float>(pick(0, 40));
                gs.vertexQueue[1].x = static_cast<float>(pick(300, 640));
                gs.vertexQueue[1].y = static_cast<float>(pick(150, 448));
                std::vector<std::uint8_t> expected = vram;
                refmodel::Model(gs, expected).draw();
                gs.rasterizer.drawPrimitive(&gs);
                ASSERT_TRUE(expected == vram);
            }
        }
    });
}

// Magnified FST sprites read a line of decoded texels and filter in fixed
// point (their fractions are sixteenths): every sixteenth in both directions,
// each texture format and texture function, under each instruction set.
TEST_F(ModelCompare, MagnifiedFstSpritesMatchTheReference) {
    forEachSimd([&] {
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(rng());
        }
        const std::uint8_t texPsms[] = {GSPsm::PSMT8, GSPsm::PSMT4, GSPsm::PSMCT32};
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(round);
            randomState();
            GSContext& ctx = gs.contexts[0];
            ctx.frame = GSFrameReg{0, 10, GSPsm::PSMCT32, 0};
            ctx.scissor = GSScissor{0, 639, 0, 447};
            ctx.xyoffset = GSXyOffset{};
            ctx.tex0.tbp0 = 0x2000;
            ctx.tex0.tbw = 4;
            ctx.tex0.psm = texPsms[round % 3];
            ctx.tex0.tw = 8;
            ctx.tex0.th = 8;
            ctx.tex0.tfx = static_cast<std::uint8_t>(round % 4);
            ctx.tex0.cbp = 0x3000;
            ctx.tex0.cpsm = GSPsm::PSMCT32;
            ctx.tex1 = 1u << 5;  // bilinear
            ctx.test = 0;
            gs.prim = GSPrimReg{};
            gs.prim.type = 6;
            gs.prim.tme = true;
            gs.prim.abe = round % 2 == 0;
            gs.prim.fst = true;
            gs.vertexQueue[0] = randomVertex();
            gs.vertexQueue[1] = randomVertex();
            // 20 to 60 texels across 400 to 640 pixels, 10 to 40 down 200 to 448 rows.
            gs.vertexQueue[0].x = static_cast<float>(pick(0, 8));
            gs.vertexQueue[0].y = static_cast<float>(pick(0, 8));
            gs.vertexQueue[1].x = static_cast<float>(pick(400, 640));
            gs.vertexQueue[1].y = static_cast<float>(pick(200, 448));
            // Every format from the texture's left edge and to its right
            // edge, where the filter's second texel wraps (REPEAT) or is
            // clamped (CLAMP), and twice inside.
            ctx.clamp = round < 12 ? 0 : 0x5;
            const int edge = round / 3 % 4, across = pick(20, 60);
            const int u0 = edge == 1 ? 0 : edge == 3 ? 256 - across : pick(1, 100);
            gs.vertexQueue[0].u = static_cast<std::uint16_t>(16 * u0);
            gs.vertexQueue[0].v = static_cast<std::uint16_t>(16 * pick(0, 100));
            gs.vertexQueue[1].u = static_cast<std::uint16_t>(16 * (u0 + across));
            gs.vertexQueue[1].v = static_cast<std::uint16_t>(gs.vertexQueue[0].v + 16 * pick(10, 40));
            std::vector<std::uint8_t> expected = vram;
            refmodel::Model(gs, expected).draw();
            gs.rasterizer.drawPrimitive(&gs);
            ASSERT_TRUE(expected == vram) << "psm " << int(ctx.tex0.psm) << " tfx " << int(ctx.tex0.tfx);
        }
    });
}

// Large textured triangles take the span path (coverage, colour, UV or
// S/T/Q and the filter in lanes, texels through split addresses and the
// decoded palette) when the texture lies outside the frame, and the
// per-pixel path otherwise; both must match the model in every texture
// format, filter, texture function and coordinate mode, including
// coordinates far outside the texture and Q near zero.
TEST_F(ModelCompare, LargeTexturedTrianglesMatchTheReference) {
    forEachSimd([&] {
        for (std::size_t i = 0; i < vram.size(); ++i) {
            vram[i] = static_cast<std::uint8_t>(rng());
        }
        const std::uint8_t texPsms[] = {GSPsm::PSMT8,  GSPsm::PSMT4,  GSPsm::PSMCT32, GSPsm::PSMCT24,
                                        GSPsm::PSMT8,  GSPsm::PSMT4,  GSPsm::PSMCT32, GSPsm::PSMCT16};
        const std::uint8_t framePsms[] = {GSPsm::PSMCT32, GSPsm::PSMCT32, GSPsm::PSMCT24, GSPsm::PSMCT16S};
        for (int round = 0; round < 160; ++round) {
            SCOPED_TRACE(round);
            randomState();
            GSContext& ctx = gs.contexts[0];
            ctx.frame = GSFrameReg{static_cast<std::uint32_t>(pick(0, 20)), 10, oneOf(framePsms),
                                   pick(0, 5) == 0 ? static_cast<std::uint32_t>(rng()) : 0u};
            ctx.scissor = GSScissor{static_cast<std::uint16_t>(pick(0, 30)), static_cast<std::uint16_t>(pick(500, 639)),
                                    static_cast<std::uint16_t>(pick(0, 30)), static_cast<std::uint16_t>(pick(300, 447))};
            ctx.xyoffset = GSXyOffset{};
            ctx.tex0.psm = oneOf(texPsms);
            ctx.tex0.tbp0 = pick(0, 7) == 0 ? static_cast<std::uint32_t>(pick(0, 400)) : 0x2000u + pick(0, 64);
            ctx.tex0.tbw = static_cast<std::uint8_t>(pick(1, 8));
            ctx.tex0.tw = static_cast<std::uint8_t>(pick(2, 9));
            ctx.tex0.th = static_cast<std::uint8_t>(pick(2, 9));
            ctx.tex0.cbp = 0x3000u + pick(0, 16);
            ctx.tex1 = pick(0, 2) != 0 ? 1u << 5 : 0u;
            if (pick(0, 1) == 0) {
                ctx.test = 0;
            }
            gs.prim = GSPrimReg{};
            gs.prim.type = 3;
            gs.prim.tme = true;
            gs.prim.iip = pick(0, 1);
            gs.prim.abe = pick(0, 1);
            gs.prim.fst = pick(0, 1);
            for (int k = 0; k < 3; ++k) {
                gs.vertexQueue[k] = randomVertex();
                gs.vertexQueue[k].x = pickf(-40.0f, 680.0f);
                gs.vertexQueue[k].y = pickf(-40.0f, 490.0f);
                gs.vertexQueue[k].u = static_cast<std::uint16_t>(pick(0, 600 * 16));
                gs.vertexQueue[k].v = static_cast<std::uint16_t>(pick(0, 600 * 16));
                if (pick(0, 9) == 0) {
                    gs.vertexQueue[k].q = pickf(-1e-6f, 1e-6f);
                } else if (pick(0, 9) == 0) {
                    gs.vertexQueue[k].s = pickf(-1e6f, 1e6f);
                }
            }
            if (pick(0, 3) == 0) {  // about 50 pixels
                gs.vertexQueue[1].x = gs.vertexQueue[0].x + pickf(-10, 10);
                gs.vertexQueue[1].y = gs.vertexQueue[0].y + pickf(-10, 10);
                gs.vertexQueue[2].x = gs.vertexQueue[0].x + pickf(-10, 10);
                gs.vertexQueue[2].y = gs.vertexQueue[0].y + pickf(-10, 10);
            }
            std::vector<std::uint8_t> expected = vram;
            refmodel::Model(gs, expected).draw();
            gs.rasterizer.drawPrimitive(&gs);
            ASSERT_TRUE(expected == vram) << "psm " << int(ctx.tex0.psm) << " fst " << gs.prim.fst << " tfx "
                                          << int(ctx.tex0.tfx) << " linear " << (ctx.tex1 != 0);
        }
    });
}

// The rasterizer keeps a triangle's decoded tile and palette for the next
// one while the bytes they came from are unchanged: the second triangle of a
// strip's cell reads the same box, and must see a write into its texels or
// its palette made between the two.
TEST_F(ModelCompare, KeptTilesAndPalettesFollowWritesBetweenTriangles) {
    struct Case {
        std::uint8_t psm;
        std::uint32_t rewrite;  // the block from which 256 KiB are rewritten between the triangles, 0 for none
    };
    const Case cases[] = {
        {GSPsm::PSMT8, 0},        // the tile and the palette are reused
        {GSPsm::PSMT8, 0x2000},   // the texels change
        {GSPsm::PSMT8, 0x3000},   // the palette changes
        {GSPsm::PSMT4, 0x2000},
        {GSPsm::PSMT4, 0x3000},
        {GSPsm::PSMCT32, 0},
        {GSPsm::PSMCT32, 0x2000},
    };
    forEachSimd([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " rewrite " << c.rewrite);
            blendedTextureStrip(c.psm, 0, 1);
            // The four corners of a 40x40 cell mapped onto 30x30 texels.
            GSVertex corner[4];
            for (int k = 0; k < 4; ++k) {
                corner[k] = randomVertex();
                corner[k].x = 100.0f + 40.0f * static_cast<float>(k / 2);
                corner[k].y = 60.0f + 40.0f * static_cast<float>(k % 2);
                corner[k].u = static_cast<std::uint16_t>((50 + 30 * (k / 2)) * 16);
                corner[k].v = static_cast<std::uint16_t>((70 + 30 * (k % 2)) * 16);
            }
            drawCellAgainstModel(corner, [&] {
                if (c.rewrite != 0) {
                    for (std::size_t i = 0; i < 0x4'0000; ++i) {
                        vram[c.rewrite * 256 + i] = static_cast<std::uint8_t>(rng());
                    }
                }
            });
        }
    });
}

// Cells of a textured mesh (the two triangles of a strip's quad), FST and
// bilinear, blended into a 32-bit frame: the batched rows, their window
// reads of the tile, their gathers where the lanes spread over more texels
// or rows (or read a texel row clamped at the texture's edge), the group
// moved left at a row's end and the batches that fill before a triangle
// ends.
TEST_F(ModelCompare, TexturedMeshCellsMatchTheReference) {
    struct Case {
        std::uint8_t psm;
        float x, y, w, h;        // the cell on the frame, pixels
        int u, v, du, dv, skew;  // texels: the first corner, across the cell, and v's step along its top edge
        bool iip;
        std::uint8_t tfx, tcc;
        bool neutral;  // a colour of 0x80 in every channel, which leaves the texels as they are
    };
    const Case cases[] = {
        {GSPsm::PSMT8, 64, 32, 32, 32, 20, 30, 13, 18, 0, false, 0, 1, false},      // magnified, as the mesh benchmark
        {GSPsm::PSMT4, 96, 40, 32, 32, 20, 30, 13, 18, 0, true, 0, 1, false},       // Gouraud
        {GSPsm::PSMT8, 160, 200, 32, 32, 20, 30, 13, 18, 0, true, 2, 1, false},     // Gouraud, HIGHLIGHT
        {GSPsm::PSMCT32, 128, 64, 32, 32, 60, 30, -13, 18, 0, false, 1, 1, false},  // mirrored: u falls along a row
        {GSPsm::PSMT8, 33, 17, 33, 21, 240, 230, 20, 30, 0, false, 2, 0, false},    // odd columns, clamped at the edge
        {GSPsm::PSMT8, 200, 100, 32, 32, 0, 0, 64, 14, 0, false, 3, 1, false},      // minified: the texels spread out
        {GSPsm::PSMCT32, 300, 90, 40, 40, 40, 40, 20, 20, 9, true, 0, 1, false},    // rotated: v changes along a row
        {GSPsm::PSMT4, 401, 50, 5, 30, 10, 10, 3, 10, 0, false, 0, 1, false},       // narrower than a group
        {GSPsm::PSMT8, 10, 150, 400, 250, 5, 5, 150, 120, 0, true, 0, 1, false},    // many groups per batch
        {GSPsm::PSMCT32, 250.5f, 60.25f, 31.5f, 29.75f, 7, 9, 11, 12, 0, false, 0, 1, false},  // fractional corners
        {GSPsm::PSMT4, 450, 300, 32, 32, 20, 30, 13, 18, 0, false, 0, 1, true},       // as the mesh benchmark's colour
        {GSPsm::PSMT8, 500, 300, 32, 32, 20, 30, 13, 18, 0, false, 1, 1, true},       // the same colour, DECAL
        {GSPsm::PSMT8, 0, 0, 32, 32, 0, 0, 13, 18, 0, false, 0, 1, true},             // the texture's first row and column, clamped
        {GSPsm::PSMT4, 608, 416, 32, 32, 243, 238, 13, 18, 0, false, 0, 1, true},     // its last ones
    };
    forEachSimd([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " cell at " << c.x << "," << c.y);
            blendedTextureStrip(c.psm, c.tfx, c.tcc);
            gs.pabe = false;
            gs.prim.iip = c.iip;
            GSVertex corner[4];
            cellCorners(c.x, c.y, c.w, c.h, c.u, c.v, c.du, c.dv, c.skew, c.neutral, corner);
            drawCellAgainstModel(corner, [] {});
        }
    });
}

// Cells whose tiles are as narrow as a few texels or span several blocks,
// starting anywhere in a block, so that the tile's rows end anywhere in a
// group of lookups; and textures that run past the end of local memory,
// down a column (rows wholly inside, then wholly past it) or along a row
// (blocks on the left inside, on the right past it), whose rows are read
// with a check per texel.
TEST_F(ModelCompare, TileRowsOfEveryWidthMatchTheReference) {
    struct Case {
        std::uint8_t psm;
        std::uint32_t tbp0;  // the texture's first block; local memory ends at block 0x4000
        int u, v, du, dv;
    };
    const Case cases[] = {
        {GSPsm::PSMT8, 0x2000, 5, 40, 2, 30},     // a box of a few texels
        {GSPsm::PSMT8, 0x2000, 14, 40, 9, 30},    // under a group of eight, across a block's edge
        {GSPsm::PSMT8, 0x2000, 31, 40, 13, 30},   // about a block wide
        {GSPsm::PSMT8, 0x2000, 15, 40, 27, 30},   // three blocks
        {GSPsm::PSMT8, 0x2000, 40, 40, 71, 30},   // many blocks
        {GSPsm::PSMT4, 0x2000, 3, 40, 2, 30},
        {GSPsm::PSMT4, 0x2000, 29, 40, 9, 30},    // across a block's edge
        {GSPsm::PSMT4, 0x2000, 17, 40, 13, 30},
        {GSPsm::PSMT4, 0x2000, 30, 40, 27, 30},
        {GSPsm::PSMT4, 0x2000, 70, 40, 71, 30},
        {GSPsm::PSMT8, 0x3FC0, 60, 52, 13, 24},   // rows 64 and on past the end
        {GSPsm::PSMT8, 0x3FE0, 118, 20, 20, 18},  // columns 128 and on past the end
        {GSPsm::PSMT4, 0x3F80, 60, 116, 13, 24},  // rows 128 and on
        {GSPsm::PSMT4, 0x3FC0, 118, 20, 20, 18},  // columns 128 and on
    };
    forEachSimd([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " tbp0 " << c.tbp0 << " u " << c.u << " du "
                                            << c.du);
            blendedTextureStrip(c.psm, 0, 1);
            gs.pabe = false;
            gs.contexts[0].tex0.tbp0 = c.tbp0;
            GSVertex corner[4];
            cellCorners(100, 60, 48, 40, c.u, c.v, c.du, c.dv, 0, true, corner);
            drawCellAgainstModel(corner, [] {});
        }
    });
}

// The same cells with perspective coordinates (S, T and Q, a Q per corner):
// the batched rows' divided coordinates, their tile reads (or the address
// tables where a lane leaves the tile), the float filter's rounding and the
// texture function, each as the model forms them.
TEST_F(ModelCompare, PerspectiveMeshCellsMatchTheReference) {
    struct Case {
        std::uint8_t psm;
        float x, y, w, h;
        int u, v, du, dv, skew;
        float q[4];  // per corner, in strip order
        bool iip;
        std::uint8_t tfx, tcc;
    };
    const Case cases[] = {
        {GSPsm::PSMT8, 64, 32, 32, 32, 20, 30, 13, 18, 0, {1, 1, 1, 1}, false, 0, 1},           // Q = 1, magnified
        {GSPsm::PSMT4, 96, 40, 32, 32, 20, 30, 13, 18, 0, {0.5f, 2, 1.25f, 3}, true, 0, 1},    // perspective, Gouraud
        {GSPsm::PSMCT32, 128, 64, 48, 40, 60, 30, -40, 25, 7, {1, 1.5f, 0.75f, 2}, false, 1, 1},  // mirrored, rotated
        {GSPsm::PSMT8, 200, 100, 32, 32, 0, 0, 200, 180, 0, {2, 1, 1, 0.5f}, false, 2, 0},     // minified: the lanes spread
        {GSPsm::PSMT8, 33, 17, 33, 21, 240, 230, 30, 40, 0, {1, 1.1f, 0.9f, 1}, true, 3, 1},   // past the edge: clamped
        {GSPsm::PSMT4, 401, 50, 5, 30, 10, 10, 3, 10, 0, {1, 2, 1, 2}, false, 0, 1},           // narrower than a group
        {GSPsm::PSMCT32, 10, 150, 400, 250, 5, 5, 150, 120, 0, {0.3f, 1, 2, 4}, true, 0, 1},   // many groups per batch
        {GSPsm::PSMT8, 250.5f, 60.25f, 31.5f, 29.75f, 7, 9, 11, 12, 3, {1.7f, 0.6f, 1, 1.3f}, false, 0, 1},  // fractional
        {GSPsm::PSMCT32, 0, 0, 32, 32, 0, 0, 13, 18, 0, {1, 1.2f, 0.8f, 1}, false, 0, 1},  // first row and column, clamped
    };
    forEachSimd([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "psm " << int(c.psm) << " cell at " << c.x << "," << c.y);
            blendedTextureStrip(c.psm, c.tfx, c.tcc);
            gs.pabe = false;
            gs.prim.iip = c.iip;
            gs.prim.fst = false;
            GSVertex corner[4];
            cellCorners(c.x, c.y, c.w, c.h, c.u, c.v, c.du, c.dv, c.skew, false, corner);
            for (int k = 0; k < 4; ++k) {
                // The corner's texel over the texture's 256 texels, times Q.
                const int right = k / 2, bottom = k % 2;
                corner[k].q = c.q[k];
                corner[k].s = static_cast<float>(c.u + c.du * right) / 256.0f * c.q[k];
                corner[k].t = static_cast<float>(c.v + c.dv * bottom + c.skew * right) / 256.0f * c.q[k];
            }
            drawCellAgainstModel(corner, [] {});
        }
    });
}

// The batched rows blend through a kernel that tests none of PABE, FBA and
// the frame mask where none of them acts and the blend is (Cs - Cd) * As +
// Cd; any of them, or another blend, takes the general one.
TEST_F(ModelCompare, BatchedCellsFollowThePixelPipe) {
    struct Case {
        bool pabe;
        std::uint64_t fba;
        std::uint32_t fbmsk;
        std::uint64_t alpha;
    };
    const Case cases[] = {
        {false, 0, 0, 0x44},                   // (Cs - Cd) * As + Cd alone
        {true, 0, 0, 0x44},                    // PABE: texels with alpha below 0x80 are stored unblended
        {false, 1, 0, 0x44},                   // FBA sets the alpha bit
        {false, 0, 0x00FF'00F0u, 0x44},        // the masked bits keep the frame's
        {false, 0, 0, 0x80ull << 32 | 0x68},  // (Cs - 0) * FIX + Cd
    };
    forEachSimd([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "pabe " << c.pabe << " fba " << c.fba << " fbmsk " << c.fbmsk
                                            << " alpha " << c.alpha);
            blendedTextureStrip(GSPsm::PSMT8, 0, 1);
            gs.pabe = c.pabe;
            gs.contexts[0].fba = c.fba;
            gs.contexts[0].frame.fbmsk = c.fbmsk;
            gs.contexts[0].alpha = c.alpha;
            GSVertex corner[4];
            cellCorners(64, 32, 32, 32, 20, 30, 13, 18, 0, true, corner);
            drawCellAgainstModel(corner, [] {});
        }
    });
}

// Sampling entry points called on their own agree with the model too.
TEST_F(ModelCompare, SampleTextureMatchesTheModel) {
    for (std::size_t i = 0; i < 0x10'0000; ++i) {
        vram[i] = static_cast<std::uint8_t>(rng());
    }
    for (int round = 0; round < 2000; ++round) {
        randomState();
        gs.prim.ctxt = pick(0, 1);
        gs.prim.fst = pick(0, 1);
        const float s = pickf(-0.5f, 1.5f), t = pickf(-0.5f, 1.5f), q = pickf(-2, 2);
        const auto u = static_cast<std::uint16_t>(pick(0, 0xFFFF)), v = static_cast<std::uint16_t>(pick(0, 0xFFFF));
        std::vector<std::uint8_t> copy = vram;
        const refmodel::Rgba e = refmodel::Model(gs, copy).sample(s, t, q, u, v, gs.prim.fst);
        ASSERT_EQ(gs.rasterizer.sampleTexture(&gs, s, t, q, u, v), refmodel::packRgba(e)) << round;
    }
}

TEST(FrameLayoutSplit, EightBitTexelIsRowPartPlusColumnPartPlusBlockByte) {
    for (const std::uint32_t bw : {2u, 4u, 10u}) {
        for (const std::uint32_t bp : {0u, 7u, 0x2000u + 13}) {
            for (std::uint32_t y = 0; y < 140; ++y) {
                for (std::uint32_t x = 0; x < bw * 64; ++x) {
                    ASSERT_EQ(GSPSMT8::addrPSMT8(bp, bw, x, y),
                              GSPSMT8::addrPSMT8(bp, bw, 0, y & ~15u) + GSPSMT8::addrPSMT8(0, bw, x & ~15u, 0) +
                                  GSPSMT8::columnTable8[y & 15][x & 15]);
                }
            }
        }
    }
}

TEST(FrameLayoutSplit, AddressIsRowPartPlusColumnPart) {
    for (const std::uint8_t psm : {GSPsm::PSMCT32, GSPsm::PSMCT16, GSPsm::PSMCT16S, GSPsm::PSMZ16, GSPsm::PSMZ16S}) {
        for (const std::uint32_t bw : {1u, 3u, 10u}) {
            for (const std::uint32_t bp : {0u, 5u, 32u * 7 + 19}) {
                const auto addr = [&](std::uint32_t b, std::uint32_t x, std::uint32_t y) {
                    return psm == GSPsm::PSMCT32 ? GSPSMCT32::addrPSMCT32(b, bw, x, y)
                                                 : addrPSMCT16Family(b, bw, psm, x, y);
                };
                for (std::uint32_t y = 0; y < 130; ++y) {
                    for (std::uint32_t x = 0; x < bw * 64; ++x) {
                        ASSERT_EQ(addr(bp, x, y), addr(bp, 0, y) + addr(0, x, 0) - addr(0, 0, 0))
                            << int(psm) << " " << x << "," << y;
                    }
                }
            }
        }
    }
}

std::string writePpm(const std::filesystem::path& path, const std::vector<std::uint32_t>& pix, int w, int h) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (const std::uint32_t c : pix) {
        out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>((c >> 8) & 0xFF)).put(static_cast<char>((c >> 16) & 0xFF));
    }
    return path.string();
}

// The Gouraud triangle's colours at pixel centres against an image computed
// here independently, in double precision from barycentric weights.
TEST_F(ModelCompare, GouraudTriangleMatchesAnIndependentImage) {
    if (std::system("command -v compare > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick compare not installed";
    }
    const int W = 64, H = 48;
    const double vx[3] = {3, 60, 20}, vy[3] = {2, 10, 45};
    const int col[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    Prim p;
    p.type = 3;
    p.iip = true;
    prim(p);
    for (int k = 0; k < 3; ++k) {
        colour(rgba(col[k][0], col[k][1], col[k][2], 0x80));
        xyz(static_cast<std::uint32_t>(vx[k]), static_cast<std::uint32_t>(vy[k]));
    }
    std::vector<std::uint32_t> got(W * H), want(W * H, 0);
    const double area = (vy[1] - vy[2]) * (vx[0] - vx[2]) + (vx[2] - vx[1]) * (vy[0] - vy[2]);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            got[static_cast<std::size_t>(y * W + x)] = px32(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const double px = x + 0.5, py = y + 0.5;
            const double w0 = ((vy[1] - vy[2]) * (px - vx[2]) + (vx[2] - vx[1]) * (py - vy[2])) / area;
            const double w1 = ((vy[2] - vy[0]) * (px - vx[2]) + (vx[0] - vx[2]) * (py - vy[2])) / area;
            const double w2 = 1 - w0 - w1;
            if (w0 < -1e-4 || w1 < -1e-4 || w2 < -1e-4) {
                continue;
            }
            std::uint32_t c = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const double v = w0 * col[0][ch] + w1 * col[1][ch] + w2 * col[2][ch];
                c |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(v + 1e-6), 0, 255)) << (8 * ch);
            }
            want[static_cast<std::size_t>(y * W + x)] = c;
        }
    }
    const auto dir = std::filesystem::temp_directory_path() / ("vantorra_gouraud_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string a = writePpm(dir / "drawn.ppm", got, W, H);
    const std::string b = writePpm(dir / "expected.ppm", want, W, H);
    const std::string cmd = "compare -metric AE " + a + " " + b + " null: 2> " + (dir / "ae.txt").string();
    std::system(cmd.c_str());
    std::ifstream in(dir / "ae.txt");
    std::string ae;
    std::getline(in, ae);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(ae, "0");
}

}  // namespace
