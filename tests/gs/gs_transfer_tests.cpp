// Image transfers (host to local, local to local, local to host) and the
// frame-buffer clears.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "gs_test_util.h"

namespace {

using gstest::GsFixture;
using gstest::Packet;

constexpr std::uint32_t kToLocal = 0;
constexpr std::uint32_t kToHost = 1;
constexpr std::uint32_t kLocalCopy = 2;

class GsTransferTest : public GsFixture {
protected:
    std::vector<std::uint8_t> readBack(std::uint32_t bp, std::uint32_t bw, std::uint8_t psm, std::uint32_t x,
                                       std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        setupTransfer(bp, bw, psm, 0, 0, 0, x, y, 0, 0, w, h, 0, kToHost);
        // Read in odd-sized pieces until the transfer has nothing more.
        std::vector<std::uint8_t> out;
        std::uint8_t piece[37];
        while (const std::uint32_t n = gs.consumeLocalToHostBytes(piece, sizeof piece)) {
            out.insert(out.end(), piece, piece + n);
        }
        return out;
    }
};

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(rng());
    }
    return v;
}

// A PSMCT32 image arriving in two IMAGE packets, cut mid-row, lands pixel by
// pixel at the swizzled addresses.
TEST_F(GsTransferTest, Psmct32ImageInTwoPacketsLandsSwizzled) {
    const std::uint32_t w = 24, h = 10, dx = 40, dy = 30, dbp = 64, dbw = 2;
    setupTransfer(0, 0, 0, dbp, dbw, GSPsm::PSMCT32, 0, 0, dx, dy, w, h, 0, kToLocal);
    std::vector<std::uint8_t> image(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = 0xA000'0000u | x << 8 | y;
            std::memcpy(image.data() + (y * w + x) * 4, &v, 4);
        }
    }
    const std::size_t cut = 37 * 16;  // inside row 24 (96 bytes a row)
    sendImage(std::vector<std::uint8_t>(image.begin(), image.begin() + cut));
    sendImage(std::vector<std::uint8_t>(image.begin() + cut, image.end()));
    int bad = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t want = 0xA000'0000u | x << 8 | y;
            if (word32(GSPSMCT32::addrPSMCT32(dbp, dbw, dx + x, dy + y)) != want && ++bad < 4) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(gs.transferY, h);
}

// A packet that begins with a PACKED tag restarts the cursor; one that begins
// with IMAGE continues it.
TEST_F(GsTransferTest, PackedFirstTagRestartsTheCursor) {
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 4, 4, 0, kToLocal);
    sendImage(std::vector<std::uint8_t>(16, 0x11));
    EXPECT_EQ(gs.transferX, 0u);
    EXPECT_EQ(gs.transferY, 1u);
    Packet p;
    p.tag(1, false, 0, 1, 0xF).qword(0, 0);  // PACKED NOP
    p.tag(1, true, 2, 0, 0).raw(std::vector<std::uint8_t>(16, 0x22));
    send(p);
    EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(0, 1, 0, 0)), 0x2222'2222u);
    EXPECT_EQ(gs.transferY, 1u);
}

TEST_F(GsTransferTest, Psmt4NibbleOrderAndOddWidthRows) {
    setupTransfer(0, 0, 0, 128, 2, GSPsm::PSMT4, 0, 0, 5, 7, 3, 2, 0, kToLocal);
    sendImage({0x21, 0x43, 0x65, 0x87});
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t n = GSPSMT4::addrPSMT4(128, 2, 5 + x, 7 + y);
        return (n & 1) ? vram[n / 2] >> 4 : vram[n / 2] & 0xF;
    };
    EXPECT_EQ(at(0, 0), 1);
    EXPECT_EQ(at(1, 0), 2);
    EXPECT_EQ(at(2, 0), 3);
    EXPECT_EQ(at(0, 1), 5);
    EXPECT_EQ(at(1, 1), 6);
    EXPECT_EQ(at(2, 1), 7);
    EXPECT_EQ(at(3, 0), 0);  // the dropped nibble 4 went nowhere
    int nonZero = 0;
    for (std::uint8_t b : vram) {
        nonZero += b != 0;
    }
    EXPECT_LE(nonZero, 6);
}

TEST_F(GsTransferTest, Psmct24UploadSetsAlphaByteAndCopyKeepsDestinationAlpha) {
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT24, 0, 0, 0, 0, 2, 1, 0, kToLocal);
    sendImage({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(0, 1, 0, 0)), 0x8003'0201u);
    EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(0, 1, 1, 0)), 0x8006'0504u);
    // Copy the two pixels onto a PSMCT32-stored pair with alpha 0x11.
    const std::uint32_t dst = GSPSMCT32::addrPSMCT32(32, 1, 0, 0);
    const std::uint32_t seed = 0x11FF'FFFFu;
    std::memcpy(vram.data() + dst, &seed, 4);
    setupTransfer(0, 1, GSPsm::PSMCT24, 32, 1, GSPsm::PSMCT24, 0, 0, 0, 0, 1, 1, 0, kLocalCopy);
    EXPECT_EQ(word32(dst), 0x1103'0201u);
    EXPECT_EQ(readBack(0, 1, GSPsm::PSMCT24, 0, 0, 2, 1), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// Uploads and read-backs of every format go through its layout and round-trip
// byte for byte. The layout is checked at one probe pixel per format.
struct RoundTripCase {
    const char* name;
    std::uint8_t psm;
    std::uint32_t bytesPer2Pixels;  // host bytes for two pixels
};

TEST_F(GsTransferTest, EveryFormatRoundTripsThroughItsLayout) {
    const std::vector<RoundTripCase> cases = {
        {"PSMCT32", GSPsm::PSMCT32, 8}, {"PSMZ32", GSPsm::PSMZ32, 8},     {"PSMCT24", GSPsm::PSMCT24, 6},
        {"PSMCT16", GSPsm::PSMCT16, 4}, {"PSMCT16S", GSPsm::PSMCT16S, 4}, {"PSMZ16", GSPsm::PSMZ16, 4},
        {"PSMZ16S", GSPsm::PSMZ16S, 4}, {"PSMT8", GSPsm::PSMT8, 2},       {"PSMT8H", GSPsm::PSMT8H, 2},
        {"PSMT4", GSPsm::PSMT4, 1},     {"PSMT4HL", GSPsm::PSMT4HL, 1},   {"PSMT4HH", GSPsm::PSMT4HH, 1},
        {"no layout (0x3F)", 0x3F, 8},
    };
    const std::uint32_t w = 70, h = 9, dx = 10, dy = 3, dbp = 96, dbw = 4;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(vram.begin(), vram.end(), 0);
        const std::vector<std::uint8_t> image = randomBytes(w * h * c.bytesPer2Pixels / 2, c.psm + 1);
        setupTransfer(0, 0, 0, dbp, dbw, c.psm, 0, 0, dx, dy, w, h, 0, kToLocal);
        sendImage(image, 5);
        EXPECT_EQ(readBack(dbp, dbw, c.psm, dx, dy, w, h), image);
        // Pixel (3, 2) of the image, where the format's layout puts it.
        const std::uint32_t px = dx + 3, py = dy + 2;
        const std::uint32_t idx = 2 * w + 3;
        switch (GSPixel::elementOf(c.psm)) {
            case GSPixel::Element::Half16: {
                const std::uint32_t a = addrPSMCT16Family(dbp, dbw, c.psm, px, py);
                EXPECT_EQ(vram[a], image[idx * 2]);
                EXPECT_EQ(vram[a + 1], image[idx * 2 + 1]);
                break;
            }
            case GSPixel::Element::TopByte8:
                EXPECT_EQ(vram[GSPSMT8H::addrPSMT8H(dbp, dbw, px, py)], image[idx]);
                break;
            case GSPixel::Element::Byte8: EXPECT_EQ(vram[GSPSMT8::addrPSMT8(dbp, dbw, px, py)], image[idx]); break;
            case GSPixel::Element::Word32:
                EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(dbp, dbw, px, py)),
                          GSPixel::loadLE(image.data() + idx * 4, 4));
                break;
            default: break;
        }
    }
}

// PSMT8H and PSMT4HL/HH share words with a 24-bit frame: an upload into them
// keeps the colour bytes, and a colour upload keeps them.
TEST_F(GsTransferTest, TopByteFormatsShareWordsWithA24BitFrame) {
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT24, 0, 0, 0, 0, 1, 1, 0, kToLocal);
    sendImage({0x10, 0x20, 0x30});
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMT4HH, 0, 0, 0, 0, 1, 1, 0, kToLocal);
    sendImage({0x0C});
    EXPECT_EQ(word32(0), 0xC030'2010u);
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMT4HL, 0, 0, 0, 0, 1, 1, 0, kToLocal);
    sendImage({0x05});
    EXPECT_EQ(word32(0), 0xC530'2010u);
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMT8H, 0, 0, 0, 0, 1, 1, 0, kToLocal);
    sendImage({0x7E});
    EXPECT_EQ(word32(0), 0x7E30'2010u);
}

// Per-pixel reference for an overlapping copy inside one buffer: a plain
// 2-D array visited in the same order. The copy is narrower than a page in
// one case and wider than every format's page in the other.
TEST_F(GsTransferTest, OverlappingLocalCopyMatchesPerPixelReference) {
    struct Fmt {
        std::uint8_t psm;
        std::uint32_t mask;
    };
    for (const Fmt f : {Fmt{GSPsm::PSMCT32, 0xFFFF'FFFFu}, Fmt{GSPsm::PSMCT16S, 0xFFFFu}, Fmt{GSPsm::PSMT8, 0xFFu},
                        Fmt{GSPsm::PSMT4, 0xFu}}) {
        for (std::uint32_t copyIndex = 0; copyIndex < 8; ++copyIndex) {
            const std::uint8_t dir = static_cast<std::uint8_t>(copyIndex % 4);
            const std::uint32_t w = copyIndex < 4 ? 90 : 150;
            SCOPED_TRACE("psm " + std::to_string(f.psm) + " dir " + std::to_string(dir) + " width " +
                         std::to_string(w));
            const std::uint32_t bp = 32, bw = 4, W = 256, H = 80;
            std::mt19937 rng(copyIndex * 31 + f.psm);
            std::vector<std::uint32_t> ref(W * H);
            for (std::uint32_t y = 0; y < H; ++y) {
                for (std::uint32_t x = 0; x < W; ++x) {
                    ref[y * W + x] = rng() & f.mask;
                    GSPixel::writePixel(vram.data(), static_cast<std::uint32_t>(vram.size()), bp, bw, f.psm, x, y,
                                        ref[y * W + x]);
                }
            }
            const std::uint32_t sx = 20, sy = 10, dx = 27, dy = 13, h = 40;
            const bool rx = dir & 2, ry = dir & 1;
            for (std::uint32_t i = 0; i < h; ++i) {
                for (std::uint32_t j = 0; j < w; ++j) {
                    const std::uint32_t ox = rx ? w - 1 - j : j;
                    const std::uint32_t oy = ry ? h - 1 - i : i;
                    ref[(dy + oy) * W + dx + ox] = ref[(sy + oy) * W + sx + ox];
                }
            }
            setupTransfer(bp, bw, f.psm, bp, bw, f.psm, sx, sy, dx, dy, w, h, dir, kLocalCopy);
            int bad = 0;
            for (std::uint32_t y = 0; y < H; ++y) {
                for (std::uint32_t x = 0; x < W; ++x) {
                    const std::uint32_t got = GSPixel::readPixel(vram.data(), static_cast<std::uint32_t>(vram.size()),
                                                                 bp, bw, f.psm, x, y);
                    if (got != ref[y * W + x] && ++bad <= 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " got " << got << " want " << ref[y * W + x];
                    }
                }
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

// A 16-bit copy between buffers and formats moves pixels, not raw rows.
TEST_F(GsTransferTest, SixteenBitUploadCopiesAndReadsBackSwizzled) {
    const std::vector<std::uint8_t> image = randomBytes(32 * 16 * 2, 7);
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT16, 0, 0, 0, 0, 32, 16, 0, kToLocal);
    sendImage(image);
    setupTransfer(0, 1, GSPsm::PSMCT16, 256, 2, GSPsm::PSMCT16, 0, 0, 64, 8, 32, 16, 0, kLocalCopy);
    EXPECT_EQ(readBack(256, 2, GSPsm::PSMCT16, 64, 8, 32, 16), image);
    // Between two 16-bit formats the pixels move too, each through its own layout.
    setupTransfer(0, 1, GSPsm::PSMCT16, 512, 1, GSPsm::PSMCT16S, 0, 0, 0, 0, 32, 16, 0, kLocalCopy);
    EXPECT_EQ(readBack(512, 1, GSPsm::PSMCT16S, 0, 0, 32, 16), image);
}

TEST_F(GsTransferTest, LocalToHostIsHandedOutInPieces) {
    const std::vector<std::uint8_t> image = randomBytes(8, 3);
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 2, 1, 0, kToLocal);
    sendImage(image);
    setupTransfer(0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, kToHost);
    std::uint8_t out[8] = {};
    EXPECT_EQ(gs.consumeLocalToHostBytes(out, 6), 6u);
    EXPECT_EQ(gs.consumeLocalToHostBytes(out + 6, 6), 2u);
    EXPECT_EQ(gs.consumeLocalToHostBytes(out, 6), 0u);
    EXPECT_EQ(gs.consumeLocalToHostBytes(nullptr, 6), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), image);
}

// A hostile read-back rectangle (3598x3928, 14 M pixels) costs what is read
// of it, not its area: starting it makes nothing, a small read makes one row,
// and the rows come out as a plain read-back of the same pixels would.
TEST_F(GsTransferTest, HugeLocalToHostCostsOnlyWhatIsRead) {
    const std::vector<std::uint8_t> image = randomBytes(64 * 2 * 4, 9);
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 64, 2, 0, kToLocal);
    sendImage(image);
    const auto start = std::chrono::steady_clock::now();
    setupTransfer(0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 0, 0, 0, 3598, 3928, 0, kToHost);
    EXPECT_TRUE(gs.localToHostBuffer.empty());
    std::uint8_t out[16] = {};
    ASSERT_EQ(gs.consumeLocalToHostBytes(out, sizeof out), 16u);
    EXPECT_LE(gs.localToHostBuffer.size(), 3598u * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), std::vector<std::uint8_t>(image.begin(), image.begin() + 16));
    // Generous: the whole rectangle takes seconds under a sanitizer, this
    // read microseconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // Registers changed after the start do not change the transfer.
    gs.writeRegister(0x52, 1 | 1ull << 32);
    std::uint8_t more[16] = {};
    ASSERT_EQ(gs.consumeLocalToHostBytes(more, sizeof more), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(more, more + 16),
              std::vector<std::uint8_t>(image.begin() + 16, image.begin() + 32));
}

TEST_F(GsTransferTest, ImageDataOutsideAHostToLocalTransferChangesNothing) {
    gs.writeRegister(0x50, 0);
    gs.writeRegister(0x52, 4 | 4ull << 32);
    sendImage(std::vector<std::uint8_t>(64, 0xFF));  // TRXDIR is 3 after reset
    gs.writeRegister(0x54, ~0ull);
    for (std::uint8_t b : vram) {
        ASSERT_EQ(b, 0);
    }
    // HWREG feeds an armed transfer.
    setupTransfer(0, 0, 0, 0, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 2, 1, 0, kToLocal);
    gs.writeRegister(0x54, 0x2222'2222'1111'1111ull);
    EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(0, 1, 0, 0)), 0x1111'1111u);
    EXPECT_EQ(word32(GSPSMCT32::addrPSMCT32(0, 1, 1, 0)), 0x2222'2222u);
}

// Writes past the end of local memory are skipped, not wrapped.
TEST_F(GsTransferTest, UploadPastTheEndOfMemoryIsSkipped) {
    setupTransfer(0, 0, 0, 0x3FFF, 1, GSPsm::PSMCT32, 0, 0, 0, 0, 64, 64, 0, kToLocal);
    sendImage(std::vector<std::uint8_t>(64 * 64 * 4, 0xAB));
    EXPECT_EQ(vram[0], 0);
    EXPECT_EQ(vram.back(), 0xAB);
}

TEST_F(GsTransferTest, FullScreenCopyFromPageZeroRefreshesTheSnapshot) {
    vram[12345] = 0x5A;
    setupTransfer(0, 10, GSPsm::PSMCT32, 32, 10, GSPsm::PSMCT32, 0, 0, 0, 0, 639, 512, 0, kLocalCopy);
    EXPECT_EQ(gs.getLastDisplayBaseBytes(), 0u);
    std::uint32_t size = 1;
    EXPECT_EQ(gs.lockDisplaySnapshot(size), nullptr);
    EXPECT_EQ(size, 0u);
    gs.unlockDisplaySnapshot();
    setupTransfer(0, 10, GSPsm::PSMCT32, 32, 10, GSPsm::PSMCT32, 0, 0, 0, 0, 640, 512, 0, kLocalCopy);
    EXPECT_EQ(gs.getLastDisplayBaseBytes(), 8192u);
    const std::uint8_t* snap = gs.lockDisplaySnapshot(size);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(size, 0x40'0000u);
    EXPECT_EQ(std::memcmp(snap, vram.data(), size), 0);
    gs.unlockDisplaySnapshot();
}

// Clears: each row sets up context 1's frame and scissor, clears, and checks
// one pixel's stored value.
struct ClearCase {
    const char* what;
    std::uint8_t psm;
    std::uint32_t fbw;
    std::uint32_t fbmsk;
    bool fba;
    std::uint32_t rgba;
    bool result;
    std::uint32_t before;  // stored at the probe pixel first
    std::uint32_t after;   // expected at the probe pixel
};

TEST_F(GsTransferTest, ClearTable) {
    const std::vector<ClearCase> cases = {
        {"PSMCT32 plain", GSPsm::PSMCT32, 2, 0, false, 0x4030'2010u, true, 0, 0x4030'2010u},
        {"PSMCT32 with FBA sets alpha bit 7", GSPsm::PSMCT32, 2, 0, true, 0x1030'2010u, true, 0, 0x9030'2010u},
        {"PSMCT24 ignores FBA", GSPsm::PSMCT24, 2, 0, true, 0x1030'2010u, true, 0, 0x1030'2010u},
        {"FBMSK keeps masked bits", GSPsm::PSMCT32, 2, 0xFF00'00FFu, false, 0x4030'2010u, true, 0xAABB'CCDDu,
         0xAA30'20DDu},
        {"PSMCT16 encodes", GSPsm::PSMCT16, 2, 0, false, 0x40FF'FFFFu, true, 0, 0xFFFF},
        {"PSMCT16S alpha below 0x40", GSPsm::PSMCT16S, 2, 0, false, 0x3FFF'FFFFu, true, 0, 0x7FFF},
        {"PSMCT16 FBMSK low half", GSPsm::PSMCT16, 2, 0xFFFF'001Fu, false, 0x40FF'FFFFu, true, 0x1234, 0xFFF4},
        {"PSMT8 is not cleared", GSPsm::PSMT8, 2, 0, false, 0xFFFF'FFFFu, false, 0x55, 0x55},
        {"FBW 0 does nothing", GSPsm::PSMCT32, 0, 0, false, 0xFFFF'FFFFu, false, 0x55, 0x55},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(vram.begin(), vram.end(), 0);
        GSContext& ctx = gs.contexts[0];
        ctx.frame = GSFrameReg{3, c.fbw, c.psm, c.fbmsk};
        ctx.scissor = GSScissor{4, 20, 5, 9};
        ctx.fba = c.fba ? 1 : 0;
        const bool is16 = GSInternal::bitsPerPixel(c.psm) == 16;
        const std::uint32_t probe = is16 ? addrPSMCT16Family(96, 2, c.psm, 20, 9)
                                         : (c.psm == GSPsm::PSMT8 ? GSPSMT8::addrPSMT8(96, 2, 20, 9)
                                                                  : GSPSMCT32::addrPSMCT32(96, 2, 20, 9));
        const std::uint32_t bytes = is16 ? 2 : (c.psm == GSPsm::PSMT8 ? 1 : 4);
        GSPixel::storeLE(vram.data() + probe, bytes, c.before);
        EXPECT_EQ(gs.clearFramebufferContext(0, c.rgba), c.result);
        EXPECT_EQ(GSPixel::loadLE(vram.data() + probe, bytes), c.after);
        if (c.result) {
            // Just outside the scissor stays untouched.
            const std::uint32_t outside = is16 ? addrPSMCT16Family(96, 2, c.psm, 21, 9)
                                               : GSPSMCT32::addrPSMCT32(96, 2, 21, 9);
            EXPECT_EQ(GSPixel::loadLE(vram.data() + outside, bytes), 0u);
        }
    }
}

TEST_F(GsTransferTest, ClearStopsAtTheEndOfMemory) {
    GSContext& ctx = gs.contexts[1];
    ctx.frame = GSFrameReg{500, 10, GSPsm::PSMCT32, 0};
    ctx.scissor = GSScissor{0, 639, 0, 447};
    EXPECT_TRUE(gs.clearFramebufferContext(1, 0xFFFF'FFFFu));
    // Row 32 reaches page 511, the last one, at columns 64-127; column 128 is past the end.
    const std::uint32_t lastPage = GSPSMCT32::addrPSMCT32(16000, 10, 127, 32);
    EXPECT_EQ(lastPage / 8192, 511u);
    EXPECT_EQ(word32(lastPage), 0xFFFF'FFFFu);
    EXPECT_EQ(vram[500 * 8192 - 1], 0);
    gs.writeRegister(0x00, 1 << 9);  // CTXT: the active context is context 2
    std::fill(vram.begin(), vram.end(), 0);
    EXPECT_TRUE(gs.clearActiveFramebuffer(0x0101'0101u));
    EXPECT_EQ(word32(lastPage), 0x0101'0101u);
}

}  // namespace
