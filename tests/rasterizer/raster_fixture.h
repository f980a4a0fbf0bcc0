// A GS on its own local memory, driven through register writes, with reads
// of frame pixels and a comparison against the per-pixel reference model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gs.h"
#include "reference_model.h"

namespace rastertest {

namespace reg {
// Names ending in _1 belong to context index 0. The helpers add ctx to reach the other context,
// whose register has the next address.
inline constexpr std::uint8_t PRIM = 0x00, RGBAQ = 0x01, ST = 0x02, UV = 0x03, XYZ2 = 0x05, XYZ3 = 0x0D,
                              TEX0_1 = 0x06, TEX1_1 = 0x14, XYOFFSET_1 = 0x18, TEXCLUT = 0x1C, TEXA = 0x3B,
                              SCISSOR_1 = 0x40, ALPHA_1 = 0x42, TEST_1 = 0x47, PABE = 0x49, FBA_1 = 0x4A,
                              FRAME_1 = 0x4C;
}

// Defaults to an untextured, unblended, flat sprite in context index 0. Bits 5 and 7 have no field
// here and stay clear.
struct Prim {
    std::uint32_t type = 6;
    bool iip = false, tme = false, abe = false, fst = false, ctxt = false;
    std::uint64_t bits() const {
        return type | (iip ? 1u << 3 : 0) | (tme ? 1u << 4 : 0) | (abe ? 1u << 6 : 0) | (fst ? 1u << 8 : 0) |
               (ctxt ? 1u << 9 : 0);
    }
};

// Fields are not masked, so a value too wide for its place spills into the next one. TW and TH are
// exponents: 10 and 9 mean 1024 by 512.
struct Tex0 {
    std::uint32_t tbp0 = 0, tbw = 1, psm = 0, tw = 0, th = 0, tcc = 0, tfx = 0, cbp = 0, cpsm = 0, csm = 0, csa = 0;
    std::uint64_t bits() const {
        // The casts to 64 bits matter from TH on: 9 << 30 is 0x240000000, which a 32-bit shift
        // would cut off.
        return tbp0 | static_cast<std::uint64_t>(tbw) << 14 | static_cast<std::uint64_t>(psm) << 20 |
               static_cast<std::uint64_t>(tw) << 26 | static_cast<std::uint64_t>(th) << 30 |
               static_cast<std::uint64_t>(tcc) << 34 | static_cast<std::uint64_t>(tfx) << 35 |
               static_cast<std::uint64_t>(cbp) << 37 | static_cast<std::uint64_t>(cpsm) << 51 |
               static_cast<std::uint64_t>(csm) << 55 | static_cast<std::uint64_t>(csa) << 56;
    }
};

// Red is the lowest byte. Arguments must stay below 256, since a larger one would leak into the
// channel above it.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

class RasterFixture : public ::testing::Test {
protected:
    // Gives a test 4 MB of zeroed memory and a 640 by 448 32-bit frame at page 0. The GS works on
    // this very buffer, so vram must not be resized after init.
    void SetUp() override {
        vram.assign(0x40'0000, 0);
        regs = GSRegisters{};
        gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
        frame(0, 10, GSPsm::PSMCT32);
        scissor(0, 639, 0, 447);
    }

    void w(std::uint8_t r, std::uint64_t v) { gs.writeRegister(r, v); }
    // fbp counts pages of 8192 bytes and fbw units of 64 pixels; a set bit in fbmsk protects that
    // bit of the frame.
    void frame(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t fbmsk = 0, int ctx = 0) {
        w(static_cast<std::uint8_t>(reg::FRAME_1 + ctx),
          fbp | static_cast<std::uint64_t>(fbw) << 16 | static_cast<std::uint64_t>(psm) << 24 |
              static_cast<std::uint64_t>(fbmsk) << 32);
    }
    // The limits are inclusive, so 0 to 639 admits 640 columns.
    void scissor(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, int ctx = 0) {
        w(static_cast<std::uint8_t>(reg::SCISSOR_1 + ctx), x0 | static_cast<std::uint64_t>(x1) << 16 |
                                                                 static_cast<std::uint64_t>(y0) << 32 |
                                                                 static_cast<std::uint64_t>(y1) << 48);
    }
    // Offsets are in sixteenths of a pixel, like the vertex coordinates they are subtracted from.
    void offset(std::uint32_t ofx, std::uint32_t ofy, int ctx = 0) {
        w(static_cast<std::uint8_t>(reg::XYOFFSET_1 + ctx), ofx | static_cast<std::uint64_t>(ofy) << 32);
    }
    void prim(const Prim& p) { w(reg::PRIM, p.bits()); }
    // Q travels as raw float bits in the upper half of RGBAQ, so it is copied bytewise rather than
    // converted to an integer.
    void colour(std::uint32_t c, float q = 1.0f) {
        std::uint32_t qb;
        std::memcpy(&qb, &q, 4);
        w(reg::RGBAQ, c | static_cast<std::uint64_t>(qb) << 32);
    }
    void uv(std::uint32_t u, std::uint32_t v) { w(reg::UV, u | v << 16); }
    void st(float s, float t) {
        std::uint32_t sb, tb;
        std::memcpy(&sb, &s, 4);
        std::memcpy(&tb, &t, 4);
        w(reg::ST, sb | static_cast<std::uint64_t>(tb) << 32);
    }
    // A vertex at pixel (x, y) given in 1/16 pixels.
    void xyz16(std::uint32_t x16, std::uint32_t y16) { w(reg::XYZ2, x16 | static_cast<std::uint64_t>(y16) << 16); }
    // Writing XYZ2 submits the vertex and draws once the primitive is complete, so PRIM, colour
    // and texture coordinates must be set beforehand.
    void xyz(std::uint32_t x, std::uint32_t y) { xyz16(x * 16, y * 16); }

    // The second corner is exclusive: 0, 0 to 8, 8 covers pixels 0 to 7 both ways. Whatever type p
    // carries is replaced, while its other flags are honoured.
    void sprite(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint32_t c,
                Prim p = Prim{}) {
        p.type = 6;
        prim(p);
        colour(c);
        xyz(x0, y0);
        xyz(x1, y1);
    }

    // fbp is a page number and the layout function wants blocks, 32 to a page. The read is not
    // bounds-checked, so the pixel must lie inside vram.
    std::uint32_t px32(std::uint32_t x, std::uint32_t y, std::uint32_t fbp = 0, std::uint32_t fbw = 10) const {
        std::uint32_t v;
        std::memcpy(&v, vram.data() + GSPSMCT32::addrPSMCT32(fbp * 32, fbw, x, y), 4);
        return v;
    }
    // The psm must match the one drawn with, because PSMCT16 and PSMCT16S arrange their blocks
    // differently.
    std::uint16_t px16(std::uint32_t x, std::uint32_t y, std::uint8_t psm = GSPsm::PSMCT16, std::uint32_t fbp = 0,
                       std::uint32_t fbw = 10) const {
        std::uint16_t v;
        std::memcpy(&v, vram.data() + addrPSMCT16Family(fbp * 32, fbw, psm, x, y), 2);
        return v;
    }
    // Takes bp in blocks, unlike the page number of px32: to plant a pixel in frame 0x46, pass
    // 0x46 * 32 = 0x8C0.
    void put32(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t v) {
        GSPixel::writePixel(vram.data(), static_cast<std::uint32_t>(vram.size()), bp, bw, GSPsm::PSMCT32, x, y, v);
    }
    void putPixel(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x, std::uint32_t y,
                  std::uint32_t v) {
        GSPixel::writePixel(vram.data(), static_cast<std::uint32_t>(vram.size()), bp, bw, psm, x, y, v);
    }
    // Covers the frame at base 0 with a width of 10, so wpx should not exceed 640.
    void fill32(std::uint32_t colourValue, std::uint32_t wpx = 640, std::uint32_t hpx = 448) {
        for (std::uint32_t y = 0; y < hpx; ++y) {
            for (std::uint32_t x = 0; x < wpx; ++x) {
                put32(0, 10, x, y, colourValue);
            }
        }
    }

    // The set of covered pixels of a 32-bit frame: those that are not `background`.
    std::vector<std::pair<int, int>> covered(std::uint32_t background, int wpx, int hpx) const {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < hpx; ++y) {
            for (int x = 0; x < wpx; ++x) {
                // A pixel drawn in the background colour cannot be told from an untouched one, so
                // the drawing colour must differ. Results come out row by row, left to right.
                if (px32(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != background) {
                    out.emplace_back(x, y);
                }
            }
        }
        return out;
    }

    // Declared before gs, so that the memory and registers handed to init are destroyed after it.
    std::vector<std::uint8_t> vram;
    GSRegisters regs{};
    GS gs;
};

}  // namespace rastertest
