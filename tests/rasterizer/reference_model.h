// A slow, per-pixel model of the rasterizer written straight from the rules
// it follows: every pixel of a primitive is found, coloured, sampled and
// stored on its own, through the layout functions, reading local memory
// afresh each time. The rasterizer's specialised loops must match it byte for
// byte on any input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gs.h"
#include "gs_local_memory.h"

namespace refmodel {

// Opaque magenta, returned where a texel or palette entry lies outside memory or has a format the
// model does not read.
constexpr std::uint32_t kFallback = 0xFFFF00FFu;

// Channels are ints so that sums and differences can leave 0 to 255 before clamp8 brings them
// back.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

inline int clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline Rgba unpack(std::uint32_t c) {
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
            static_cast<int>(c >> 24)};
}
// Expects channels already in 0 to 255; a negative one would set the bits of those above it.
inline std::uint32_t packRgba(const Rgba& c) {
    return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.a) << 24;
}

// Five bits are shifted up by three with nothing filled in below, so 31 becomes 248 rather than
// 255. The alpha bit becomes 0x80, which is 1.0 in blending.
inline Rgba decode16(std::uint32_t p) {
    return {static_cast<int>((p & 0x1F) << 3), static_cast<int>(((p >> 5) & 0x1F) << 3),
            static_cast<int>(((p >> 10) & 0x1F) << 3), (p & 0x8000) ? 0x80 : 0};
}
// Drops the low three bits of a channel and sets bit 15 from alpha 0x40 up. A value from decode16
// comes back unchanged, while 255 and 248 both encode as 31.
inline std::uint32_t encode16(const Rgba& c) {
    return static_cast<std::uint32_t>((c.r >> 3) | (c.g >> 3) << 5 | (c.b >> 3) << 10 | (c.a >= 0x40 ? 0x8000 : 0));
}

// Replaces a Q too close to zero by 1, so the division stays finite; a NaN fails the comparison
// and becomes 1 as well.
inline float guardQ(float q) { return std::fabs(q) > 1e-8f ? q : 1.0f; }

class Model {
public:
    // The context is picked here from PRIM, so construct the model after the registers for the
    // draw are set. It keeps references: both arguments must outlive it, and draw() changes the
    // given vram in place.
    Model(const GS& gs, std::vector<std::uint8_t>& vram) : gs_(gs), vram_(vram), c_(gs.contexts[gs.prim.ctxt ? 1 : 0]) {}

    // Reads the vertices from the front of the GS vertex queue, which must still hold the
    // primitive. Strips and fans need no code of their own, because their current triangle or line
    // occupies the same slots as a list's.
    void draw() {
        switch (gs_.prim.type) {
            case 0: point(); break;
            case 1:
            case 2: line(); break;
            case 3:
            case 4:
            case 5: triangle(); break;
            case 6: sprite(); break;
            default: break;
        }
    }

    // Texture sample exactly as the sampler is described.
    Rgba sample(float s, float t, float q, std::uint16_t U, std::uint16_t V, bool fst) const {
        // TW and TH are base-two logarithms of the size.
        const int tw = 1 << c_.tex0.tw, th = 1 << c_.tex0.th;
        float u, v;
        if (fst) {
            // U and V have four fraction bits: 24 is texel position 1.5.
            u = static_cast<float>(U) / 16.0f;
            v = static_cast<float>(V) / 16.0f;
        } else {
            u = s / guardQ(q) * static_cast<float>(tw);
            v = t / guardQ(q) * static_cast<float>(th);
        }
        const std::uint64_t tex1 = c_.tex1;
        const unsigned mmag = (tex1 >> 5) & 1, mmin = (tex1 >> 6) & 7;
        // No level of detail is worked out: bilinear is used if either the magnifying or the
        // minifying filter asks for it. MMIN 0, 2 and 3 are the nearest kinds.
        const bool linear = mmag == 1 || mmin == 1 || mmin == 4 || mmin == 5 || mmin == 6 || mmin == 7;
        if (!linear) {
            return fetch(static_cast<int>(std::trunc(u)), static_cast<int>(std::trunc(v)));
        }
        // Texel centres lie at .5. For u = 2.0 this gives 1.5, so i is 1, fx is 0.5, and texels 1
        // and 2 count equally.
        const float up = u - 0.5f, vp = v - 0.5f;
        // floor, not truncation, because the position can be negative: u = 0.25 gives -0.25, hence
        // i = -1 and fx = 0.75. fetch then clamps -1 to 0, so the border texel is blended with
        // itself.
        const int i = static_cast<int>(std::floor(up)), j = static_cast<int>(std::floor(vp));
        const float fx = up - std::floor(up), fy = vp - std::floor(vp);
        const Rgba c00 = fetch(i, j), c10 = fetch(i + 1, j), c01 = fetch(i, j + 1), c11 = fetch(i + 1, j + 1);
        // Blends along x on both rows, then between the rows, and rounds once at the end. Keep the
        // order of the float operations, since a regrouping can change the last bit and so the
        // rounded byte.
        const auto lerp = [&](int a00, int a10, int a01, int a11) {
            const float top = static_cast<float>(a00) + static_cast<float>(a10 - a00) * fx;
            const float bottom = static_cast<float>(a01) + static_cast<float>(a11 - a01) * fx;
            return clamp8(static_cast<int>(std::lround(top + (bottom - top) * fy)));
        };
        return {lerp(c00.r, c10.r, c01.r, c11.r), lerp(c00.g, c10.g, c01.g, c11.g), lerp(c00.b, c10.b, c01.b, c11.b),
                lerp(c00.a, c10.a, c01.a, c11.a)};
    }

    // Supplies alpha for formats that store none or one bit. A set bit gives TA1, even for black;
    // a clear bit, or the 24-bit format, gives TA0, or 0 when AEM is on and the colour is black.
    // Other formats pass through.
    Rgba texa(std::uint8_t psm, Rgba c) const {
        const bool black = c.r == 0 && c.g == 0 && c.b == 0;
        if (psm == GSPsm::PSMCT24) {
            c.a = (gs_.texa.aem && black) ? 0 : gs_.texa.ta0;
        } else if (psm == GSPsm::PSMCT16 || psm == GSPsm::PSMCT16S) {
            if (c.a & 0x80) {
                c.a = gs_.texa.ta1;
            } else {
                c.a = (gs_.texa.aem && black) ? 0 : gs_.texa.ta0;
            }
        }
        return c;
    }

    Rgba fetch(int x, int y) const {
        const int tw = 1 << c_.tex0.tw, th = 1 << c_.tex0.th;
        // Coordinates outside the texture take the nearest edge texel, which the bilinear
        // neighbours at i + 1 and j + 1 rely on.
        x = std::clamp(x, 0, tw - 1);
        y = std::clamp(y, 0, th - 1);
        const GSTex0Reg& t = c_.tex0;
        // A buffer width of 0 is read as 1, except for PSMT8 below, which gives the fallback
        // colour.
        const std::uint32_t bw = t.tbw == 0 ? 1 : t.tbw;
        const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
        if (t.psm == GSPsm::PSMCT32 || t.psm == GSPsm::PSMCT24) {
            const std::uint32_t a = GSPSMCT32::addrPSMCT32(t.tbp0, bw, ux, uy);
            // The test is on the end of the texel, so one that straddles the end of memory is not
            // read. The fallback still goes through texa, and a 24-bit texture gets its alpha from
            // there.
            return texa(t.psm, unpack(a + 4 > vram_.size() ? kFallback : read32(a)));
        }
        if (t.psm == GSPsm::PSMCT16 || t.psm == GSPsm::PSMCT16S) {
            const std::uint32_t a = addrPSMCT16Family(t.tbp0, bw, t.psm, ux, uy);
            return texa(t.psm, a + 2 > vram_.size() ? unpack(kFallback) : decode16(read16(a)));
        }
        if (t.psm == GSPsm::PSMT4) {
            // The address counts nibbles: n = 5 is the high half of byte 2. Past the end of memory
            // the index is 0 and the palette is still consulted, where the other formats give the
            // fallback colour.
            const std::uint32_t n = GSPSMT4::addrPSMT4(t.tbp0, bw, ux, uy);
            int index = 0;
            if (n / 2 < vram_.size()) {
                index = (n & 1) ? vram_[n / 2] >> 4 : vram_[n / 2] & 0xF;
            }
            return clut(index);
        }
        if (t.psm == GSPsm::PSMT8) {
            if (t.tbw == 0) {
                return unpack(kFallback);
            }
            const std::uint32_t a = GSPSMT8::addrPSMT8(t.tbp0, t.tbw, ux, uy);
            return a >= vram_.size() ? unpack(kFallback) : clut(vram_[a]);
        }
        return unpack(kFallback);
    }

    Rgba clut(int index) const {
        const GSTex0Reg& t = c_.tex0;
        if (t.psm == GSPsm::PSMT4) {
            // A 4-bit index selects within a bank of 16 entries and CSA chooses the bank: CSA 2
            // and index 5 give entry 0x25. An 8-bit index ignores CSA.
            index = (t.csa << 4) | (index & 0xF);
        }
        // With CSM 0 the palette is stored with index bits 3 and 4 exchanged: entry 0x08 is found
        // at 0x10 and 0x10 at 0x08, while 0x18 stays put. The mask also cuts the index to eight
        // bits, so this must come after the bank is added.
        if (t.csm == 0) {
            const int b3 = (index >> 3) & 1, b4 = (index >> 4) & 1;
            index = (index & 0xE7) | (b3 << 4) | (b4 << 3);
        }
        // Sixteen entries make a row, so index 0x25 is five across and two down from COU, COV.
        const std::uint32_t x = gs_.texclut.cou + (index & 0xF);
        const std::uint32_t y = gs_.texclut.cov + (index >> 4);
        const std::uint32_t bw = gs_.texclut.cbw == 0 ? 1 : gs_.texclut.cbw;
        Rgba e = unpack(kFallback);
        if (t.cpsm == 0x00 || t.cpsm == 0x01) {
            const std::uint32_t a = GSPSMCT32::addrPSMCT32(t.cbp, bw, x, y);
            if (a + 4 <= vram_.size()) {
                e = unpack(read32(a));
            }
        } else if (t.cpsm == 0x02 || t.cpsm == 0x0A) {
            const std::uint32_t a = addrPSMCT16Family(t.cbp, bw, t.cpsm, x, y);
            if (a + 2 <= vram_.size()) {
                e = decode16(read16(a));
            }
        }
        // Alpha expansion follows the format of the palette, not that of the indexed texture.
        // Since the fallback's alpha has bit 7 set, a 16-bit palette turns it into TA1.
        return texa(t.cpsm, e);
    }

    // Combines the fragment colour f with the texel t. 0x80 counts as 1.0: a texel of 200 stays
    // 200 under a colour of 0x80, and under 0xFF becomes 398, clamped to 255.
    Rgba textureFunction(Rgba f, Rgba t) const {
        Rgba o;
        int* out[3] = {&o.r, &o.g, &o.b};
        const int cf[3] = {f.r, f.g, f.b}, ct[3] = {t.r, t.g, t.b};
        for (int i = 0; i < 3; ++i) {
            switch (c_.tex0.tfx) {
                case 0: *out[i] = clamp8((ct[i] * cf[i]) >> 7); break;
                case 1: *out[i] = ct[i]; break;
                // TFX 2 and 3 share this colour formula, adding the fragment's alpha to the
                // product; they part in the alpha step below.
                default: *out[i] = clamp8(((ct[i] * cf[i]) >> 7) + f.a); break;
            }
        }
        // Without TCC the fragment keeps its own alpha, whatever the texture holds.
        o.a = f.a;
        if (c_.tex0.tcc) {
            switch (c_.tex0.tfx) {
                case 0: o.a = clamp8((t.a * f.a) >> 7); break;
                case 1: o.a = t.a; break;
                case 2: o.a = clamp8(t.a + f.a); break;
                default: o.a = t.a; break;
            }
        }
        return o;
    }

    // Takes one pixel from scissor to memory. The order matters: the alpha test sees the alpha
    // before FBA changes it, blending needs the stored pixel, and the masks come last because they
    // work on the encoded value.
    void pixel(int x, int y, Rgba c) {
        const GSScissor& sc = c_.scissor;
        // Both limits belong to the scissor area. Rejecting here first also keeps negative
        // coordinates away from the unsigned address arithmetic.
        if (x < sc.scax0 || x > sc.scax1 || y < sc.scay0 || y > sc.scay1) {
            return;
        }
        bool keepAlpha = false;
        const std::uint64_t test = c_.test;
        if (test & 1) {
            const int ref = static_cast<int>((test >> 4) & 0xFF);
            bool pass = false;
            switch ((test >> 1) & 7) {
                case 0: pass = false; break;
                case 1: pass = true; break;
                case 2: pass = c.a < ref; break;
                case 3: pass = c.a <= ref; break;
                case 4: pass = c.a == ref; break;
                case 5: pass = c.a >= ref; break;
                case 6: pass = c.a > ref; break;
                case 7: pass = c.a != ref; break;
            }
            if (!pass) {
                // AFAIL 1 goes on as though the test had passed, 3 goes on but keeps the stored
                // alpha, and 0 and 2 leave the frame as it was.
                const int afail = static_cast<int>((test >> 12) & 3);
                if (afail == 0 || afail == 2) {
                    return;
                }
                keepAlpha = afail == 3;
            }
        }
        const GSFrameReg& f = c_.frame;
        const std::uint32_t bw = f.fbw == 0 ? 1 : f.fbw;
        const bool wide = f.psm == 0x00 || f.psm == 0x01;
        const bool narrow = f.psm == 0x02 || f.psm == 0x0A;
        if (!wide && !narrow) {
            return;
        }
        const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
        // FBP counts pages, and the layout functions take blocks, 32 to a page.
        const std::uint32_t addr = wide ? GSPSMCT32::addrPSMCT32(f.fbp * 32, bw, ux, uy)
                                        : addrPSMCT16Family(f.fbp * 32, bw, f.psm, ux, uy);
        // A pixel that does not fit whole into memory is dropped without wrapping round.
        if (addr + (wide ? 4u : 2u) > vram_.size()) {
            return;
        }
        const std::uint32_t stored = wide ? read32(addr) : read16(addr);
        // PABE turns blending off for a pixel whose alpha is below 0x80; it is still stored.
        if (gs_.prim.abe && !(gs_.pabe && c.a < 0x80)) {
            const Rgba d = wide ? unpack(stored) : decode16(stored);
            const std::uint64_t al = c_.alpha;
            const int sa = al & 3, sb = (al >> 2) & 3, sc2 = (al >> 4) & 3, sd = (al >> 6) & 3;
            const int fix = static_cast<int>((al >> 32) & 0xFF);
            const int cv = sc2 == 0 ? c.a : (sc2 == 1 ? d.a : fix);
            // Selectors 2 and 3 both mean zero here, just as 2 and 3 both choose FIX for the
            // factor.
            const auto pick = [](int sel, int s, int dd) { return sel == 0 ? s : (sel == 1 ? dd : 0); };
            const auto mix = [&](int s, int dd) {
                // The shift rounds towards minus infinity, unlike a division by 128: source 0 over
                // 1 at factor 0x40 gives -64 >> 7 = -1, and so 0. Clamping waits until D is added,
                // so a negative product can still darken the destination.
                return clamp8((((pick(sa, s, dd) - pick(sb, s, dd)) * cv) >> 7) + pick(sd, s, dd));
            };
            c.r = mix(c.r, d.r);
            c.g = mix(c.g, d.g);
            c.b = mix(c.b, d.b);
        }
        // Comes after blending, so that As and PABE use the alpha as drawn. It is skipped when the
        // stored alpha is to be kept, and for the 24-bit format.
        if (!keepAlpha && (c_.fba & 1) && f.psm != 0x01) {
            c.a |= 0x80;
        }
        if (wide) {
            std::uint32_t value = packRgba(c);
            if (f.fbmsk != 0) {
                value = (value & ~f.fbmsk) | (stored & f.fbmsk);
            }
            // Applied after FBMSK, so the stored alpha wins even where the mask would let the new
            // one in.
            if (keepAlpha) {
                value = (value & 0x00FFFFFF) | (stored & 0xFF000000);
            }
            std::memcpy(vram_.data() + addr, &value, 4);
        } else {
            std::uint32_t value = encode16(c);
            // The mask applies to the 16-bit encoded pixel, not to the 8-bit channels: 0x801F
            // protects red and the alpha bit.
            const std::uint32_t mask = f.fbmsk & 0xFFFF;
            if (mask != 0) {
                value = (value & ~mask) | (stored & mask);
            }
            if (keepAlpha) {
                value = (value & 0x7FFF) | (stored & 0x8000);
            }
            const std::uint16_t v16 = static_cast<std::uint16_t>(value);
            std::memcpy(vram_.data() + addr, &v16, 2);
        }
    }

private:
    static Rgba colourOf(const GSVertex& v) { return {v.r, v.g, v.b, v.a}; }
    // The fraction of the offset is dropped, so 0x18, one and a half pixels, shifts by 1.
    int ox() const { return c_.xyoffset.ofx >> 4; }
    int oy() const { return c_.xyoffset.ofy >> 4; }

    std::uint32_t read32(std::uint32_t a) const {
        std::uint32_t v;
        std::memcpy(&v, vram_.data() + a, 4);
        return v;
    }
    std::uint32_t read16(std::uint32_t a) const {
        std::uint16_t v;
        std::memcpy(&v, vram_.data() + a, 2);
        return v;
    }

    void point() {
        // Points and lines take the vertex colour alone; texturing is applied to triangles and
        // sprites.
        const GSVertex& v = gs_.vertexQueue[0];
        pixel(static_cast<int>(std::trunc(v.x)) - ox(), static_cast<int>(std::trunc(v.y)) - oy(), colourOf(v));
    }

    // Steps with an integer error term and draws both end pixels. From (0, 0) to (4, 2) it visits
    // (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
    void line() {
        const GSVertex& a = gs_.vertexQueue[0];
        const GSVertex& b = gs_.vertexQueue[1];
        const int x0 = static_cast<int>(a.x) - ox(), y0 = static_cast<int>(a.y) - oy();
        const int x1 = static_cast<int>(b.x) - ox(), y1 = static_cast<int>(b.y) - oy();
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // The number of steps is the longer extent. A line of no length would divide by zero
        // below, so it counts as one step; it draws a single pixel in the first vertex's colour if
        // shaded.
        int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        if (n == 0) {
            n = 1;
        }
        int x = x0, y = y0, err = dx + dy;
        for (int i = 0;; ++i) {
            // Flat shading uses the colour of the last vertex.
            Rgba c = colourOf(b);
            if (gs_.prim.iip) {
                // Exact rational c0 + (c1 - c0) * i / n, truncated (never negative).
                const auto ch = [&](int c0, int c1) { return clamp8((c0 * n + (c1 - c0) * i) / n); };
                c = {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
            }
            pixel(x, y, c);
            // Tested after drawing and before stepping, so the end pixel is included and i has
            // reached n there, giving exactly the second colour.
            if (x == x1 && y == y1) {
                break;
            }
            // Both comparisons need the error from before this step, so it is saved; testing the
            // updated err would change the path.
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

    // Tests the centre of each pixel in the bounding box by its three barycentric weights, which
    // then also interpolate colour and texture coordinates.
    void triangle() {
        const GSVertex& a = gs_.vertexQueue[0];
        const GSVertex& b = gs_.vertexQueue[1];
        const GSVertex& d = gs_.vertexQueue[2];
        const float fx = static_cast<float>(ox()), fy = static_cast<float>(oy());
        const float x0 = a.x - fx, y0 = a.y - fy, x1 = b.x - fx, y1 = b.y - fy, x2 = d.x - fx, y2 = d.y - fy;
        const GSScissor& sc = c_.scissor;
        // The box is clamped to the scissor on both ends, so for a triangle wholly outside it
        // shrinks to an edge of the area, where the weight test rejects the pixels.
        const int minX = std::clamp(static_cast<int>(std::floor(std::min({x0, x1, x2}))), int(sc.scax0), int(sc.scax1));
        const int maxX = std::clamp(static_cast<int>(std::ceil(std::max({x0, x1, x2}))), int(sc.scax0), int(sc.scax1));
        const int minY = std::clamp(static_cast<int>(std::floor(std::min({y0, y1, y2}))), int(sc.scay0), int(sc.scay1));
        const int maxY = std::clamp(static_cast<int>(std::ceil(std::max({y0, y1, y2}))), int(sc.scay0), int(sc.scay1));
        // Twice the signed area. Triangles thinner than the limit draw nothing, which also keeps
        // the division below away from zero.
        const float area = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        if (std::fabs(area) < 0.001f) {
            return;
        }
        // The sign depends on the winding. Multiplying it in makes the weights positive inside
        // either way, so neither orientation is culled.
        const float sign = area < 0 ? -1.0f : 1.0f;
        const float inv = 1.0f / std::fabs(area);
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                const float w0 = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) * sign * inv;
                const float w1 = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) * sign * inv;
                // Taken as the remainder, so that the three weights sum to 1 up to float rounding.
                const float w2 = 1.0f - w0 - w1;
                // The small tolerance admits centres lying on an edge in spite of rounding. In the
                // triangle (0, 0), (4, 0), (0, 4), pixel (3, 0) has its centre on the slanted edge
                // and is drawn.
                if (w0 < -0.0001f || w1 < -0.0001f || w2 < -0.0001f) {
                    continue;
                }
                Rgba c = colourOf(d);
                if (gs_.prim.iip) {
                    const auto ch = [&](int c0, int c1, int c2) {
                        return clamp8(static_cast<int>(std::trunc(w0 * c0 + w1 * c1 + w2 * c2)));
                    };
                    c = {ch(a.r, b.r, d.r), ch(a.g, b.g, d.g), ch(a.b, b.b, d.b), ch(a.a, b.a, d.a)};
                }
                if (gs_.prim.tme) {
                    Rgba t;
                    if (gs_.prim.fst) {
                        // The interpolated value is cut to a whole sixteenth of a texel before
                        // sampling, as it would be in a UV register.
                        const int u = static_cast<int>(std::trunc(w0 * a.u + w1 * b.u + w2 * d.u));
                        const int v = static_cast<int>(std::trunc(w0 * a.v + w1 * b.v + w2 * d.v));
                        t = sample(0, 0, 1, static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(v), true);
                    } else {
                        const float s = w0 * a.s + w1 * b.s + w2 * d.s;
                        const float tt = w0 * a.t + w1 * b.t + w2 * d.t;
                        // S, T and Q are interpolated undivided, and sample divides per pixel,
                        // which gives the perspective. A zero Q is replaced at the vertex, before
                        // it can pull the neighbours' values down.
                        const float q = w0 * guardQ(a.q) + w1 * guardQ(b.q) + w2 * guardQ(d.q);
                        t = sample(s, tt, q, 0, 0, false);
                    }
                    c = textureFunction(c, t);
                }
                pixel(x, y, c);
            }
        }
    }

    void sprite() {
        const GSVertex& a = gs_.vertexQueue[0];
        const GSVertex& b = gs_.vertexQueue[1];
        int x0 = static_cast<int>(a.x) - ox(), y0 = static_cast<int>(a.y) - oy();
        int x1 = static_cast<int>(b.x) - ox(), y1 = static_cast<int>(b.y) - oy();
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        // The far corner is exclusive, 0 to 8 covering 0 to 7, yet a sprite of no width or height
        // still covers one pixel and the divisions below stay defined.
        const int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
        const GSScissor& sc = c_.scissor;
        const int right = x0 + w - 1, bottom = y0 + h - 1;
        if (right < sc.scax0 || x0 > sc.scax1 || bottom < sc.scay0 || y0 > sc.scay1) {
            return;
        }
        const int tw = 1 << c_.tex0.tw, th = 1 << c_.tex0.th;
        float u[2], v[2];
        const GSVertex* vs[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            if (gs_.prim.fst) {
                // The fraction of a vertex UV is dropped here: 24, or 1.5 texels, counts as 1.
                u[k] = static_cast<float>(vs[k]->u >> 4);
                v[k] = static_cast<float>(vs[k]->v >> 4);
            } else {
                // S and T are divided by their own vertex's Q first, so interpolation across the
                // sprite is linear in texels.
                u[k] = vs[k]->s / guardQ(vs[k]->q) * static_cast<float>(tw);
                v[k] = vs[k]->t / guardQ(vs[k]->q) * static_cast<float>(th);
            }
        }
        // The scissor narrows the loop only; x0 and y0 stay as they were, so a clipped sprite
        // shows the same texels at the same pixels.
        for (int y = std::max(y0, int(sc.scay0)); y <= std::min(bottom, int(sc.scay1)); ++y) {
            for (int x = std::max(x0, int(sc.scax0)); x <= std::min(right, int(sc.scax1)); ++x) {
                Rgba c = colourOf(b);
                if (gs_.prim.tme) {
                    // Measured at the pixel centre: with U running 0 to 8 over 8 pixels, the first
                    // one samples at 0.5 and the last at 7.5.
                    const float uu = u[0] + (u[1] - u[0]) * (static_cast<float>(x - x0) + 0.5f) / static_cast<float>(w);
                    const float vv = v[0] + (v[1] - v[0]) * (static_cast<float>(y - y0) + 0.5f) / static_cast<float>(h);
                    Rgba t;
                    if (gs_.prim.fst) {
                        // Back to sixteenths, since sample takes 16-bit UV. The clamp stops a
                        // value past either end from wrapping: 0.5 becomes 8, and a negative one
                        // becomes 0.
                        const long U = std::clamp(std::lround(16.0f * uu), 0L, 0xFFFFL);
                        const long V = std::clamp(std::lround(16.0f * vv), 0L, 0xFFFFL);
                        t = sample(0, 0, 1, static_cast<std::uint16_t>(U), static_cast<std::uint16_t>(V), true);
                    } else {
                        // sample scales by the texture size again, so the texel position is
                        // divided by it here; Q is 1 because the division is already done.
                        t = sample(uu / static_cast<float>(tw), vv / static_cast<float>(th), 1, 0, 0, false);
                    }
                    c = textureFunction(c, t);
                }
                pixel(x, y, c);
            }
        }
    }

    // Registers and vertices are only read. Pixels go to vram_, so a model given its own copy of
    // the memory can be compared with what the GS drew.
    const GS& gs_;
    std::vector<std::uint8_t>& vram_;
    const GSContext& c_;
};

}  // namespace refmodel
