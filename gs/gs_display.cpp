// The display latch: composes the picture that the m_privRegs display
// registers select from local memory into a 640x512 RGBA host frame, which the
// present loop and the probe's frame export copy out. With both read circuits
// on, circuit 1 is blended over circuit 2 (or the background colour); with one,
// that circuit's frame is shown, or the preferred source the rasterizer found
// behind a full-screen feedback blend. Interlaced field mode repeats the rows
// of the field that the vertical-blank tick's parity selects.
#include "gs_display.h"

#include <algorithm>
#include <cstring>

#include "ps2_syscalls.h"

namespace {

// Takes a field of count bits starting at bit lo; bits(v, 9, 6) gives bits 9 to 14. The count must
// stay below 64, since the mask comes from a 64-bit shift by count.
constexpr std::uint64_t bits(std::uint64_t value, unsigned lo, unsigned count) {
    return (value >> lo) & ((1ull << count) - 1);
}

// Size of the full 640x512 picture, 1,310,720 bytes. Pictures are allocated at this size whatever
// the shown width and height, because rows are addressed with the fixed host stride of 2560 bytes.
constexpr std::uint32_t kFrameBytes = GS::kHostFrameWidth * GS::kHostFrameHeight * 4;

// 5-bit channel to 8 bits, the top bits repeated below.
constexpr std::uint8_t expand5(std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); }

// Makes the shown rectangle opaque once the alpha bytes have served their purpose in blending. The
// picture must use the full host stride; pixels outside width by height are left as they were.
void normalizePresentationAlpha(std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            picture[y * GS::kHostFrameStride + x * 4 + 3] = 255;
        }
    }
}

}  // namespace

GSPmode decodePmode(std::uint64_t v) {
    GSPmode p;
    p.en1 = bits(v, 0, 1);
    p.en2 = bits(v, 1, 1);
    p.mmod = bits(v, 5, 1);
    p.amod = bits(v, 6, 1);
    p.slbg = bits(v, 7, 1);
    p.alp = static_cast<std::uint8_t>(bits(v, 8, 8));
    return p;
}

GSSmode2 decodeSMode2(std::uint64_t v) { return GSSmode2{bits(v, 0, 1) != 0, bits(v, 1, 1) != 0}; }

// The base stays in pages here, so copyFrameToHostRgbaUnlocked must be told fbpInPages = true for
// a frame decoded this way.
GSFrameReg decodeDisplayFrame(std::uint64_t v) {
    GSFrameReg f;
    f.fbp = static_cast<std::uint32_t>(bits(v, 0, 9));
    f.fbw = static_cast<std::uint32_t>(bits(v, 9, 6));
    f.psm = static_cast<std::uint8_t>(bits(v, 15, 5));
    f.fbmsk = 0;
    return f;
}

// The read origin sits in the upper half of the DISPFB value, in pixels from 0 to 2047 on each
// axis.
GSDisplayReadOrigin decodeDisplayReadOrigin(std::uint64_t v) {
    return GSDisplayReadOrigin{static_cast<std::uint32_t>(bits(v, 32, 11)), static_cast<std::uint32_t>(bits(v, 43, 11))};
}

// The width register counts video clocks, so it is divided by the horizontal magnification. With
// DW = 2559 and MAGH = 3 the width is 2560 / 4 = 640; DH = 447 gives 448 rows.
GSDisplaySize decodeDisplaySize(std::uint64_t v) {
    const auto dw = static_cast<std::uint32_t>(bits(v, 32, 12));
    const auto dh = static_cast<std::uint32_t>(bits(v, 44, 11));
    const auto magh = static_cast<std::uint32_t>(bits(v, 23, 4));
    GSDisplaySize s{(dw + 1) / (magh + 1), dh + 1};
    // A size under 64 on either axis is treated as unset and both axes are replaced. An all-zero
    // register decodes to 1x1 and so becomes 640x448.
    if (s.width < 64 || s.height < 64) {
        s = GSDisplaySize{640, 448};
    }
    // The upper limit keeps every later row and column inside a buffer of kFrameBytes.
    s.width = std::min(s.width, GS::kHostFrameWidth);
    s.height = std::min(s.height, GS::kHostFrameHeight);
    return s;
}

// decodeDisplaySize returns a usable size even for an untouched register, so it can't tell whether
// a circuit was set up. One nonzero field among the frame width, DW, DH and MAGH is enough here.
bool hasDisplaySetup(std::uint64_t display, const GSFrameReg& frame) {
    return frame.fbw != 0 || bits(display, 32, 12) != 0 || bits(display, 44, 11) != 0 || bits(display, 23, 4) != 0;
}

void applyFieldPresentation(std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height,
                            bool oddField) {
    if (picture.empty() || width == 0 || height < 2) {
        return;
    }
    // Rows are read from a copy because the source row is often the destination row itself, and
    // memcpy needs separate ranges.
    const std::vector<std::uint8_t> copy = picture;
    for (std::uint32_t i = 0; i < height; ++i) {
        // Rows go in pairs: for the even field rows 4 and 5 both take row 4, for the odd field
        // both take row 5. The limit matters when the height is odd: with 5 rows, row 4 would ask
        // for row 5 and gets row 4 instead.
        const std::uint32_t s = std::min((i & ~1u) + (oddField ? 1u : 0u), height - 1);
        std::memcpy(picture.data() + i * GS::kHostFrameStride, copy.data() + s * GS::kHostFrameStride, width * 4);
    }
}

// Alpha is ignored, so an opaque black picture counts as 0.
std::uint32_t countNonBlackPixels(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height) {
    std::uint32_t count = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = picture.data() + y * GS::kHostFrameStride + x * 4;
            count += (p[0] | p[1] | p[2]) != 0 ? 1 : 0;
        }
    }
    return count;
}

// Moves the canvas value towards circuit 1 by alpha / 255: 0 keeps the canvas, 255 gives circuit
// 1. With circuit1 = 200, canvas = 100 and alpha = 128 the step is 12800 / 255 = 50, giving 150.
// The arithmetic is signed because circuit 1 may be darker than the canvas.
std::uint8_t blendPresentationChannel(std::uint8_t circuit1, std::uint8_t canvas, std::uint32_t alpha) {
    const int c = canvas;
    return GSInternal::clampU8(c + ((static_cast<int>(circuit1) - c) * static_cast<int>(alpha)) / 255);
}

// Reads a rectangle of local memory into the top left of a full-size host picture. The caller must
// hold the GS lock. After a false return, out may be untouched, blank or partly filled, so it must
// not be used as a picture.
bool GS::copyFrameToHostRgbaUnlocked(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t>& out, bool useAlpha, bool fbpInPages,
                                     std::uint32_t originX, std::uint32_t originY) const {
    if (m_vram == nullptr) {
        return false;
    }
    out.assign(kFrameBytes, 0);
    width = std::min(width, kHostFrameWidth);
    height = std::min(height, kHostFrameHeight);
    // Display and drawing frames give their base in pages, while the preferred source already
    // counts blocks; the flag keeps the two units apart.
    const std::uint32_t bp = fbpInPages ? GSInternal::framePageBaseToBlock(frame.fbp) : frame.fbp;
    // A zero width falls back to 10 units of 64 pixels, the 640-pixel host width.
    const std::uint32_t bw = frame.fbw == 0 ? 10 : frame.fbw;
    const bool is32 = frame.psm == GSPsm::PSMCT32 || frame.psm == GSPsm::PSMCT24;
    const bool is16 = frame.psm == GSPsm::PSMCT16 || frame.psm == GSPsm::PSMCT16S;
    if (!is32 && !is16) {
        return false;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + y * kHostFrameStride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + x * 4;
            const std::uint32_t fx = originX + x;
            const std::uint32_t fy = originY + y;
            if (is32) {
                const std::uint32_t address = GSPSMCT32::addrPSMCT32(bp, bw, fx, fy);
                const bool is24 = frame.psm == GSPsm::PSMCT24;
                // One pixel beyond local memory fails the whole copy rather than leaving a hole. A
                // 24-bit pixel needs only its three colour bytes to fit, since its fourth byte is
                // not read.
                if (!GSPixel::fits(m_vramSize, address, is24 ? 3 : 4)) {
                    return false;
                }
                px[0] = m_vram[address];
                px[1] = m_vram[address + 1];
                px[2] = m_vram[address + 2];
                // With useAlpha the stored byte is passed on in the GS scale, where 0x80 means
                // fully opaque; the latch doubles it before blending. A 24-bit frame has no alpha
                // of its own and gets 255.
                px[3] = (useAlpha && !is24) ? m_vram[address + 3] : 255;
            } else {
                const std::uint32_t address = addrPSMCT16Family(bp, bw, frame.psm, fx, fy);
                if (!GSPixel::fits(m_vramSize, address, 2)) {
                    return false;
                }
                const std::uint32_t v = GSPixel::loadLE(m_vram + address, 2);
                px[0] = expand5(v & 0x1F);
                px[1] = expand5((v >> 5) & 0x1F);
                px[2] = expand5((v >> 10) & 0x1F);
                // The single alpha bit becomes 0x80 or 0, matching the scale of the 32-bit case.
                px[3] = useAlpha ? ((v & 0x8000) ? 0x80 : 0) : 255;
            }
        }
    }
    return true;
}

// Tries the preferred source first if allowed, then the circuit's own frame, then the drawing
// contexts. source reports the frame that was really read; its fbp is in blocks when usedPreferred
// is true and in pages otherwise.
bool GS::readCircuitPicture(const GSFrameReg& frame, std::uint32_t originX, std::uint32_t originY,
                            std::uint32_t width, std::uint32_t height, bool allowPreferred, bool useAlpha,
                            GSFrameReg& source, std::vector<std::uint8_t>& picture, bool& usedPreferred) const {
    source = frame;
    picture.clear();
    usedPreferred = false;
    if (allowPreferred && preferredSource.valid && preferredSource.targetFbp == frame.fbp &&
        (preferredSource.source.fbw != 0 || preferredSource.source.fbp != frame.fbp)) {
        // The preferred source is read from its own corner, so the circuit's read origin does not
        // apply.
        if (copyFrameToHostRgbaUnlocked(preferredSource.source, width, height, picture, useAlpha, false, 0, 0)) {
            source = preferredSource.source;
            usedPreferred = true;
        } else {
            // A failed copy can leave partial rows behind; they are dropped and the circuit's own
            // frame is read next.
            picture.clear();
        }
    }
    if (!usedPreferred && !copyFrameToHostRgbaUnlocked(frame, width, height, picture, useAlpha, true, originX, originY)) {
        return false;
    }
    // A black frame at page 0 while a drawing context's frame holds a picture:
    // the guest draws elsewhere and never pointed the display at it.
    if (!usedPreferred && frame.fbp == 0 && countNonBlackPixels(picture, width, height) == 0) {
        for (const GSContext& context : contexts) {
            const GSFrameReg& candidate = context.frame;
            // This is the frame just found to be black, so reading it again would gain nothing.
            if (candidate.fbp == source.fbp && candidate.fbw == source.fbw && candidate.psm == source.psm) {
                continue;
            }
            // The candidate goes into its own buffer, so if neither context has a picture the
            // black frame is still there to be returned. That case counts as success.
            std::vector<std::uint8_t> other;
            if (copyFrameToHostRgbaUnlocked(candidate, width, height, other, useAlpha, true, 0, 0) &&
                countNonBlackPixels(other, width, height) != 0) {
                picture = std::move(other);
                source = candidate;
                break;
            }
        }
    }
    return true;
}

// Clearing latchValid makes copyLatchedHostPresentationFrame report failure, so an old picture is
// not shown after the display is turned off. The caller must hold the GS lock.
void GS::clearLatch() {
    latchedFrame.clear();
    latchedWidth = latchedHeight = 0;
    latchedDisplayFbp = latchedSourceFbp = 0;
    latchedFromPreferred = false;
    latchValid = false;
}

void GS::latchHostPresentationFrame() { latchHostPresentationFrameAtTick(ps2_syscalls::GetCurrentVSyncTick()); }

void GS::latchHostPresentationFrameAtTick(std::uint64_t vsyncTick) {
    // Waits for a GIF packet in progress to finish, and keeps local memory and the contexts from
    // being changed by another while the picture is read.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (m_privRegs == nullptr || m_vram == nullptr) {
        clearLatch();
        return;
    }
    // The GameThread writes these registers while this latch runs on the
    // present loop: each is read once, atomically, and the copies decoded.
    const std::uint64_t pmodeBits = gsPrivLoad(m_privRegs->pmode);
    const std::uint64_t smode2Bits = gsPrivLoad(m_privRegs->smode2);
    const std::uint64_t dispfb1 = gsPrivLoad(m_privRegs->dispfb1);
    const std::uint64_t dispfb2 = gsPrivLoad(m_privRegs->dispfb2);
    const std::uint64_t display1 = gsPrivLoad(m_privRegs->display1);
    const std::uint64_t display2 = gsPrivLoad(m_privRegs->display2);
    const GSPmode pmode = decodePmode(pmodeBits);
    const GSSmode2 smode2 = decodeSMode2(smode2Bits);
    // Rows are repeated only when interlace is on and FFMD is 0; with FFMD set, the full set of
    // rows is shown.
    const bool fieldMode = smode2.interlace && !smode2.ffmd;
    const bool oddField = (vsyncTick & 1) != 0;

    const GSFrameReg frame1 = decodeDisplayFrame(dispfb1);
    const GSFrameReg frame2 = decodeDisplayFrame(dispfb2);
    const GSDisplayReadOrigin origin1 = decodeDisplayReadOrigin(dispfb1);
    const GSDisplayReadOrigin origin2 = decodeDisplayReadOrigin(dispfb2);
    const GSDisplaySize size1 = decodeDisplaySize(display1);
    const GSDisplaySize size2 = decodeDisplaySize(display2);
    const bool ready1 = pmode.en1 && hasDisplaySetup(display1, frame1);
    const bool ready2 = pmode.en2 && hasDisplaySetup(display2, frame2);
    if (!ready1 && !ready2) {
        clearLatch();
        return;
    }

    if (ready1 && ready2) {
        GSFrameReg source1, source2;
        std::vector<std::uint8_t> picture1, picture2;
        bool preferred1 = false, preferred2 = false;
        // The stored alpha is asked for because it may drive the blend below, and the preferred
        // source is ruled out for both circuits.
        const bool ok1 = readCircuitPicture(frame1, origin1.dbx, origin1.dby, size1.width, size1.height, false, true,
                                            source1, picture1, preferred1);
        const bool ok2 = readCircuitPicture(frame2, origin2.dbx, origin2.dby, size2.width, size2.height, false, true,
                                            source2, picture2, preferred2);
        // If either read fails, control drops to the single-circuit path below, which takes
        // circuit 1 and allows the preferred source.
        if (ok1 && ok2) {
            // The canvas covers the larger extent on each axis, so 640x448 with 512x512 gives
            // 640x512. What neither circuit covers keeps the background colour.
            const std::uint32_t w = std::max(size1.width, size2.width);
            const std::uint32_t h = std::max(size1.height, size2.height);
            std::vector<std::uint8_t> canvas(kFrameBytes, 0);
            const std::uint64_t bg = gsPrivLoad(m_privRegs->bgcolor);
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint8_t* p = canvas.data() + y * kHostFrameStride + x * 4;
                    p[0] = static_cast<std::uint8_t>(bg);
                    p[1] = static_cast<std::uint8_t>(bg >> 8);
                    p[2] = static_cast<std::uint8_t>(bg >> 16);
                    p[3] = pmode.alp;
                }
            }
            // With SLBG clear, circuit 2 replaces the background inside its own rectangle; with it
            // set, circuit 1 blends straight onto the background. This must come before the blend,
            // which reads the canvas.
            if (!pmode.slbg) {
                for (std::uint32_t y = 0; y < size2.height; ++y) {
                    std::memcpy(canvas.data() + y * kHostFrameStride, picture2.data() + y * kHostFrameStride,
                                size2.width * 4);
                }
            }
            for (std::uint32_t y = 0; y < size1.height; ++y) {
                for (std::uint32_t x = 0; x < size1.width; ++x) {
                    const std::uint8_t* c1 = picture1.data() + y * kHostFrameStride + x * 4;
                    std::uint8_t* c = canvas.data() + y * kHostFrameStride + x * 4;
                    // MMOD picks the fixed ALP value, otherwise each pixel's own alpha is doubled
                    // from the GS scale: 0x40 becomes 128, and 0x80 becomes 256, held to 255. The
                    // 255 of a 24-bit pixel also ends at 255, fully opaque.
                    const std::uint32_t a = pmode.mmod ? pmode.alp : std::min<std::uint32_t>(255, 2u * c1[3]);
                    for (int ch = 0; ch < 3; ++ch) {
                        c[ch] = blendPresentationChannel(c1[ch], c[ch], a);
                    }
                }
            }
            normalizePresentationAlpha(canvas, w, h);
            if (fieldMode) {
                applyFieldPresentation(canvas, w, h, oddField);
            }
            latchedFrame = std::move(canvas);
            latchedWidth = w;
            latchedHeight = h;
            // With two circuits blended, circuit 1 alone is reported as the displayed and the
            // source frame.
            latchedDisplayFbp = frame1.fbp;
            latchedSourceFbp = source1.fbp;
            latchedFromPreferred = false;
            latchValid = true;
            return;
        }
    }

    // Circuit 1 wins when both are ready, which happens here only after a failed two-circuit read.
    const bool useCircuit1 = ready1;
    const GSFrameReg& frame = useCircuit1 ? frame1 : frame2;
    const GSDisplayReadOrigin& origin = useCircuit1 ? origin1 : origin2;
    const GSDisplaySize& size = useCircuit1 ? size1 : size2;
    GSFrameReg source;
    std::vector<std::uint8_t> picture;
    bool usedPreferred = false;
    // No blending follows, so alpha is not read from memory; the preferred source may stand in for
    // the frame.
    if (!readCircuitPicture(frame, origin.dbx, origin.dby, size.width, size.height, true, false, source, picture,
                            usedPreferred)) {
        clearLatch();
        // Set after clearLatch, which would zero it. The latch stays invalid, so the copy function
        // still hands out 0 for it.
        latchedDisplayFbp = frame.fbp;
        return;
    }
    if (fieldMode) {
        applyFieldPresentation(picture, size.width, size.height, oddField);
    }
    normalizePresentationAlpha(picture, size.width, size.height);
    latchedFrame = std::move(picture);
    latchedWidth = size.width;
    latchedHeight = size.height;
    latchedDisplayFbp = frame.fbp;
    latchedSourceFbp = source.fbp;
    latchedFromPreferred = usedPreferred;
    latchValid = true;
}

// Hands out a tightly packed picture: rows are width * 4 bytes apart, not the host stride, so a
// 320-pixel width gives 1280 bytes a row. The last three pointers may be null. On failure the
// outputs are emptied or zeroed, so no earlier values remain.
bool GS::copyLatchedHostPresentationFrame(std::vector<std::uint8_t>& out, std::uint32_t& width,
                                          std::uint32_t& height, std::uint32_t* displayFbp, std::uint32_t* sourceFbp,
                                          bool* fromPreferred) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto fail = [&] {
        out.clear();
        width = height = 0;
        if (displayFbp != nullptr) *displayFbp = 0;
        if (sourceFbp != nullptr) *sourceFbp = 0;
        if (fromPreferred != nullptr) *fromPreferred = false;
        return false;
    };
    if (!latchValid || latchedFrame.empty() || latchedWidth == 0 || latchedHeight == 0) {
        return fail();
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(latchedWidth) * 4;
    // The last row needs only its visible bytes: 640x448 needs 447 * 2560 + 2560 = 1,146,880 of
    // the 1,310,720 held. The zero-height test above keeps latchedHeight - 1 from wrapping.
    if (rowBytes > kHostFrameStride ||
        static_cast<std::uint64_t>(latchedHeight - 1) * kHostFrameStride + rowBytes > latchedFrame.size()) {
        return fail();
    }
    width = latchedWidth;
    height = latchedHeight;
    if (displayFbp != nullptr) *displayFbp = latchedDisplayFbp;
    if (sourceFbp != nullptr) *sourceFbp = latchedSourceFbp;
    if (fromPreferred != nullptr) *fromPreferred = latchedFromPreferred;
    out.resize(static_cast<std::size_t>(rowBytes) * latchedHeight);
    for (std::uint32_t y = 0; y < latchedHeight; ++y) {
        std::memcpy(out.data() + y * rowBytes, latchedFrame.data() + static_cast<std::size_t>(y) * kHostFrameStride,
                    static_cast<std::size_t>(rowBytes));
    }
    return true;
}

// Returns with snapshotMutex held, even when the snapshot is empty and the result is null. The
// caller must therefore call unlockDisplaySnapshot in both cases, and may use the pointer only
// until then.
const std::uint8_t* GS::lockDisplaySnapshot(std::uint32_t& size) {
    snapshotMutex.lock();
    if (vramSnapshot.empty()) {
        size = 0;
        return nullptr;
    }
    size = static_cast<std::uint32_t>(vramSnapshot.size());
    return vramSnapshot.data();
}

// Must run on the thread that called lockDisplaySnapshot, as a std::mutex can be released only by
// its owner.
void GS::unlockDisplaySnapshot() { snapshotMutex.unlock(); }

// Copies the pair out under the GS lock so that source and target belong together. Without a valid
// source both outputs are reset, so a false return leaves no stale frame.
bool GS::getPreferredDisplaySource(GSFrameReg& source, std::uint32_t& targetFbp) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!preferredSource.valid) {
        source = GSFrameReg{};
        targetFbp = 0;
        return false;
    }
    source = preferredSource.source;
    targetFbp = preferredSource.targetFbp;
    return true;
}
