// Decoding of the privileged display registers that the display latch reads:
// PMODE (which read circuits are on and how they merge), SMODE2 (interlace),
// DISPFB1/2 (the frame each circuit reads) and DISPLAY1/2 (its size). Each is
// a pure function of the stored 64-bit value.
#pragma once

#include <cstdint>

#include "gs.h"

struct GSPmode {
    bool en1 = false, en2 = false, mmod = false, amod = false, slbg = false;
    std::uint8_t alp = 0;
};

struct GSSmode2 {
    bool interlace = false;  // INT
    bool ffmd = false;       // field (1) or frame (0) mode
};

struct GSDisplayReadOrigin {
    std::uint32_t dbx = 0, dby = 0;
};

struct GSDisplaySize {
    std::uint32_t width = 0, height = 0;
};

GSPmode decodePmode(std::uint64_t pmode);
GSSmode2 decodeSMode2(std::uint64_t smode2);
GSFrameReg decodeDisplayFrame(std::uint64_t dispfb);
GSDisplayReadOrigin decodeDisplayReadOrigin(std::uint64_t dispfb);
GSDisplaySize decodeDisplaySize(std::uint64_t display);
bool hasDisplaySetup(std::uint64_t display, const GSFrameReg& frame);

// Each row i of a width x height picture (2560-byte rows) becomes the row of
// the shown field: rows pair up, and the pair shows its even row (even field)
// or its odd row (odd field).
void applyFieldPresentation(std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height,
                            bool oddField);

// Pixels of the width x height area with any non-zero R, G or B.
std::uint32_t countNonBlackPixels(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height);

std::uint8_t blendPresentationChannel(std::uint8_t circuit1, std::uint8_t canvas, std::uint32_t alpha);
