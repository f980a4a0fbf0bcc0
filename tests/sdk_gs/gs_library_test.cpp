// GS library replacements against the GS model: the display and drawing
// environments they write, double buffers, image transfers compared with the
// same image sent as a hand-built GIF packet, and the path poll.
#include <atomic>
#include <random>
#include <thread>
#include <tuple>

#include "sdk/ps2_gs_library.h"
#include "sdk_gs_fixture.h"

namespace {

using namespace ps2_stubs;
using sdk_gs_test::kArena;
using sdk_gs_test::SdkGsFixture;

// Runs the GS library calls on guest records and compares the display registers, drawing contexts
// and video memory with values worked out here. Most tests have two stages: a SetDef call fills a
// record in guest memory, then a Put, Swap or Exec call applies it, so the order matters and a
// later SetDef at the same address replaces the record. Image uploads are checked against a second
// runtime that is fed raw GIF packets. The path tests replace channel register reads with hooks to
// make a channel look busy.
constexpr std::uint32_t kImage = 0x00A0'0000;  // source and destination pixels
// Pixels read back go here, 2 MB above the source. The largest image, 640 x 448 at 4 bytes a
// pixel, takes 1,146,880 bytes, so the two areas do not overlap.
constexpr std::uint32_t kBack = 0x00C0'0000;

using GsLibraryTest = SdkGsFixture;

TEST_F(GsLibraryTest, ResetGraphSetsTheDefaultDisplay) {
    // A marker value, so that a call that leaves the register alone can be told from one that
    // writes it.
    runtime.memory().gs().pmode = 0x1234;
    call(&sceGsResetGraph, {1, 0, 0, 0});  // mode 1: nothing happens
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(runtime.memory().gs().pmode, 0x1234u);
    EXPECT_EQ(g_gparam, (std::array<std::uint8_t, 4>{1, 2, 1, 3}));

    // The reset sets up the display; the second drawing context's scissor has to survive it.
    const GSScissor scissorBefore = runtime.gs().contexts[1].scissor;
    call(&sceGsResetGraph, {0, 1, 2, 1});
    EXPECT_EQ(v0(), 0);
    const GSRegisters& regs = runtime.memory().gs();
    // EN1 is bit 0, CRTMD is bit 2 and the alpha 0x80 sits in bits 8 to 15. Circuit 2 stays off.
    EXPECT_EQ(regs.pmode, 0x8005u);
    // Interlace 1 goes in bit 0 and the last argument, 1, in bit 1.
    EXPECT_EQ(regs.smode2, 3u);
    EXPECT_EQ(regs.dispfb1, 0x1400u);
    EXPECT_EQ(regs.dispfb2, 0x1400u);
    EXPECT_EQ(regs.display1, 0x001B'F27F'0000'0000u);
    EXPECT_EQ(regs.display2, 0x001B'F27F'0000'0000u);
    EXPECT_EQ(regs.bgcolor, 0u);
    EXPECT_EQ(runtime.gs().contexts[1].scissor.scax1, scissorBefore.scax1);
    const std::uint8_t* scratch = runtime.memory().getScratchpad() + 0x100;
    // The block holds the interlace, output mode and field mode arguments, then 3. The guest sees
    // the same bytes at the address checked below.
    EXPECT_EQ(std::vector<std::uint8_t>(scratch, scratch + 4), (std::vector<std::uint8_t>{1, 2, 1, 3}));
    call(&sceGsGetGParam, {});
    EXPECT_EQ(static_cast<std::uint32_t>(v0()), 0x7000'0100u);
}

// The reset's display packet travels as a path 3 packet: while path 3 is
// masked it waits, in order, and lands when the mask is lifted.
TEST_F(GsLibraryTest, ResetGraphPacketWaitsBehindAMaskedPath3) {
    runtime.memory().gs().dispfb1 = 0x2222;
    // The mask has to be in place before the reset, or the packet would go straight through.
    runtime.memory().setPath3Masked(true);
    call(&sceGsResetGraph, {0, 0, 2, 0});
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(runtime.memory().gs().pmode, 0x8005u);  // stored directly
    EXPECT_EQ(runtime.memory().gs().smode2, 0u);
    // The marker is still there, so the packet has been held back and not dropped or run early.
    EXPECT_EQ(runtime.memory().gs().dispfb1, 0x2222u);
    runtime.memory().setPath3Masked(false);
    EXPECT_EQ(runtime.memory().gs().dispfb1, 0x1400u);
    EXPECT_EQ(runtime.memory().gs().display2, 0x001B'F27F'0000'0000u);
}

TEST_F(GsLibraryTest, ZbufAddrCountsPagesAfterTheFrames) {
    struct Case {
        std::uint32_t flags, w, h;
        std::int32_t pages;
    };
    // Initial parameter block (scratchpad not yet written: doubled).
    for (const Case& c : {Case{0, 640, 448, 280}, Case{2, 640, 448, 140}, Case{0, 512, 32, 16}}) {
        call(&sceGszbufaddr, {c.flags, 0, c.w, c.h});
        EXPECT_EQ(v0(), c.pages) << c.flags << " " << c.w << "x" << c.h;
    }
    // The reset changes the parameter block that decides on doubling, so it has to come after the
    // table of doubled cases.
    call(&sceGsResetGraph, {0, 1, 0, 0});  // interlace 1, output mode 0: single
    call(&sceGszbufaddr, {0, 0, 640, 448});
    EXPECT_EQ(v0(), 140);
}

TEST_F(GsLibraryTest, DefaultDisplayOf640x448Psmct32ShowsTheFrame) {
    // PMODE, SMODE2 and BGCOLOR are filled in by hand. The SetDef call supplies DISPFB at offset
    // 16 and DISPLAY at 24, and the PMODE written here has to reach the register.
    put64(kArena + 0, makePmode(1, 0, 0, 0, 0, 128));
    put64(kArena + 8, 0);
    put64(kArena + 32, 0);
    call(&sceGsSetDefDispEnv, {kArena, 0, 640, 448});
    EXPECT_EQ(v0(), 0);
    call(&sceGsPutDispEnv, {kArena});
    EXPECT_EQ(v0(), 0);
    const GSRegisters& regs = runtime.memory().gs();
    // The record has one DISPFB and one DISPLAY, and the put loads them into both circuits.
    EXPECT_EQ(regs.dispfb1, 0x1400u);  // FBP 0, FBW 10, PSMCT32
    EXPECT_EQ(regs.dispfb2, 0x1400u);
    EXPECT_EQ(regs.display1, 0x001B'F27F'0000'0000u);  // DW 639, DH 447
    EXPECT_EQ(regs.display2, 0x001B'F27F'0000'0000u);
    EXPECT_EQ(regs.pmode, 0x8005u);

    // An image in the frame comes out of the latch at its place.
    const std::uint32_t x0 = 100, y0 = 50, w = 16, h = 8;
    // Each pixel gets its own colour, as 127 * 0x020305 still fits in 24 bits. A moved or swapped
    // pixel therefore shows.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        put32(kImage + 4 * i, 0x8000'0000u | (i * 0x0002'0305u & 0xFF'FFFFu));
    }
    // Buffer width 10 has to match the display's FBW, or the rows would land elsewhere on screen.
    // The record sits past the 40 bytes of the display environment.
    call(&sceGsSetDefLoadImage, {kArena + 64, 0, 10, 0, x0, y0, w, h});
    call(&sceGsExecLoadImage, {kArena + 64, kImage});
    ASSERT_EQ(v0(), 0);
    // The latch takes the picture as it is now, so it has to follow the upload; the copy below
    // reads the latched frame.
    runtime.gs().latchHostPresentationFrameAtTick(0);
    std::vector<std::uint8_t> frame;
    std::uint32_t fw = 0, fh = 0;
    ASSERT_TRUE(runtime.gs().copyLatchedHostPresentationFrame(frame, fw, fh));
    EXPECT_EQ(fw, 640u);
    EXPECT_EQ(fh, 448u);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, &frame[((y0 + y) * fw + x0 + x) * 4], 4);
            // Alpha is masked off on both sides and colour alone is compared. The first pixel is
            // at byte (50 * 640 + 100) * 4 = 128400.
            ASSERT_EQ(pixel & 0xFF'FFFFu, get32(kImage + 4 * (y * w + x)) & 0xFF'FFFFu) << x << "," << y;
        }
    }
}

TEST_F(GsLibraryTest, DispEnvTakesItsOffsetFromRegistersOrStack) {
    struct Case {
        const char* why;
        std::uint32_t t0, t1, s16, s20;
        std::uint32_t dx, dy;
    };
    // The pair is chosen as a whole: with t0 = 0 and t1 = 5 the x offset is 0, not the 3 on the
    // stack.
    const Case cases[] = {
        {"stack words when t0 and t1 are zero", 0, 0, 3, 4, 3, 4},
        {"t0 and t1 when either is non-zero", 0, 5, 3, 4, 0, 5},
        {"zero everywhere", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        stackWord(16, c.s16);
        stackWord(20, c.s20);
        call(&sceGsSetDefDispEnv, {kArena, 2, 320, 240, c.t0, c.t1});
        // The buffer width is 320 / 64 = 5.
        EXPECT_EQ(get64(kArena + 16), makeDispFb(0, 5, 2, 0, 0));
        EXPECT_EQ(get64(kArena + 24), makeDisplay(c.dx, c.dy, 0, 0, 319, 239));
        // Decoding again from the same context relies on the call having left t0, t1 and the stack
        // pointer alone.
        const GsArgs2 d = decodeGsTrailingArgs2(rdram, &ctx);
        EXPECT_EQ(std::make_pair(d.first, d.second), std::make_pair(c.dx, c.dy));
    }
}

TEST_F(GsLibraryTest, DrawEnvDefaultsTo640x448) {
    call(&sceGsSetDefDrawEnv, {kArena, 0, 0, 0, 1, 0});
    EXPECT_EQ(v0(), 8);
    const GsDrawEnv1Mem env = getRecord<GsDrawEnv1Mem>(kArena);
    EXPECT_EQ(env.frame.data, makeFrame(0, 10, 0, 0));
    // The offset puts the middle of the screen at 2048: 2048 - 320 = 1728 and 2048 - 224 = 1824,
    // times 16 for the four fraction bits.
    EXPECT_EQ(env.xyoffset.data, (1728ull * 16) | (1824ull * 16) << 32);
    EXPECT_EQ(env.scissor.data, 639ull << 16 | 447ull << 48);
    EXPECT_EQ(env.zbuf.data, 0u);  // the Z page comes from the zero size it was given
    // ZTE is bit 16 and the test method starts at bit 17, so method 1 gives 0x30000.
    EXPECT_EQ(env.test.data, 0x30000u | 0ull);
    EXPECT_EQ(env.dthe.data, 0u);
    call(&sceGsPutDrawEnv, {kArena});
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(runtime.gs().contexts[0].frame.fbw, 10u);
    EXPECT_EQ(runtime.gs().contexts[0].scissor.scay1, 447u);

    call(&sceGsSetDefDrawEnv2, {kArena, 2, 320, 240, 2, 0x32});
    const GsDrawEnv2Mem env2 = getRecord<GsDrawEnv2Mem>(kArena);
    // The second form addresses context 2: FRAME_2 is 0x4D and TEST_2 is 0x48.
    EXPECT_EQ(env2.frame.reg, 0x4Du);
    EXPECT_EQ(env2.test.reg, 0x48u);
    EXPECT_EQ(env2.dthe.data, 1u);  // 16-bit formats dither
    // 240 rows are 7.5 pages and round up to 8, so Z starts at page 80. The Z format 0x32 is
    // stored as its low four bits, 2.
    EXPECT_EQ(env2.zbuf.data, makeZbuf(5 * 8 * 2, 2, 0));  // 5 x 8 pages of 32 rows, doubled
    EXPECT_EQ(env2.test.data, 1ull << 16 | 2ull << 17);
}

// The state one buffer of a double buffer leaves behind.
auto bufferState(PS2Runtime& runtime) {
    const GSRegisters& r = runtime.memory().gs();
    const GS& gs = runtime.gs();
    // The tuple holds copies, so a saved state stays put while later swaps change the registers.
    return std::make_tuple(r.pmode, r.smode2, r.dispfb1, r.dispfb2, r.display1, r.display2, gs.contexts[0].frame,
                           gs.contexts[1].frame, gs.contexts[0].zbuf, gs.contexts[1].zbuf, gs.contexts[0].test,
                           gs.contexts[1].test, gs.contexts[0].xyoffset.ofx, gs.contexts[1].scissor.scay1);
}

TEST_F(GsLibraryTest, DoubleBufferSwappedTwiceReturnsToItsFirstState) {
    call(&sceGsSetDefDBuffDc, {kArena, 0, 640, 448, 1, 0, 1});
    ASSERT_EQ(v0(), 0);
    call(&sceGsSwapDBuffDc, {kArena, 0});
    // The answer is the id to pass to the next swap: 1 after buffer 0, 0 after buffer 1.
    EXPECT_EQ(v0(), 1);
    const auto first = bufferState(runtime);
    EXPECT_EQ(runtime.gs().contexts[0].frame.fbp, 0u);
    // The mask keeps FBP, counted in pages of 8192 bytes. While buffer 0 is drawn, the other one
    // is shown.
    EXPECT_EQ(runtime.memory().gs().dispfb1 & 0x1FF, 280u);

    // Buffer 1 draws at page 280 and clears it through context 2.
    std::uint8_t* page280 = runtime.memory().getGSVRAM() + 280 * 8192;
    // The fill has to come before the swap, as the clear happens during it and would not show on
    // memory that was already zero.
    std::memset(page280, 0xFF, 8192);
    call(&sceGsSwapDBuffDc, {kArena, 1});
    EXPECT_EQ(v0(), 0);
    // Without this the equality at the end would also hold if swapping did nothing.
    EXPECT_NE(bufferState(runtime), first);
    EXPECT_EQ(runtime.gs().contexts[1].frame.fbp, 280u);
    EXPECT_EQ(runtime.memory().gs().dispfb1 & 0x1FF, 0u);
    EXPECT_EQ(page280[0] | page280[1] | page280[2], 0) << "buffer 1 was cleared";

    call(&sceGsSwapDBuffDc, {kArena, 2});  // id 2 acts as id 0
    EXPECT_EQ(v0(), 1);
    EXPECT_EQ(bufferState(runtime), first);
}

// ztest, zpsm and clear from the stack when t0..t2 are all zero.
TEST_F(GsLibraryTest, DoubleBufferTakesTrailingArgumentsFromTheStack) {
    stackWord(16, 2);
    stackWord(20, 0x31);
    stackWord(24, 1);
    call(&sceGsSetDefDBuffDc, {kArena, 0, 320, 224});
    ASSERT_EQ(v0(), 0);
    const GsDBuffDcMem db = getRecord<GsDBuffDcMem>(kArena);
    // A clear adds six register writes to the 16 that a buffer without one sends.
    EXPECT_EQ(db.giftag0.lo, makeGsAplusDTag(22));
    EXPECT_TRUE(hasSeededGsClearPacket(db.clear0));
    EXPECT_EQ(db.draw01.test.data, makeTest(2));
    // This is the Z format field; 0x31 leaves 1 there.
    EXPECT_EQ(db.draw01.zbuf.data & 0x0F00'0000, 1u << 24);
    // The clear's far corner lies half the size past the centre at 2048, matching the drawing
    // offset.
    EXPECT_EQ(db.clear1.xyz2b.data, makeClearXyz(2048 + 160, 2048 + 112));
}

TEST_F(GsLibraryTest, DoubleBufferWithoutClearNeitherClearsNorDraws) {
    call(&sceGsSetDefDBuffDc, {kArena, 0, 640, 448, 1, 0, 0});
    EXPECT_EQ(getRecord<GsDBuffDcMem>(kArena).giftag0.lo, makeGsAplusDTag(16));
    std::uint8_t* page0 = runtime.memory().getGSVRAM();
    // Any draw or clear on page 0 would overwrite this pattern. It is not filled again, so the
    // last check covers all the swaps in the test.
    std::memset(page0, 0x5A, 8192);
    call(&sceGsSwapDBuffDc, {kArena, 0});
    EXPECT_EQ(v0(), 1);
    EXPECT_EQ(page0[0], 0x5A);

    // The single-context form: both buffers draw to and display page 0.
    stackWord(16, 1);
    stackWord(20, 0);
    call(&sceGsSetDefDBuff, {kArena, 0, 640, 448});
    call(&sceGsSwapDBuff, {kArena, 0});
    EXPECT_EQ(v0(), 1);
    const auto first = bufferState(runtime);
    call(&sceGsSwapDBuff, {kArena, 1});
    EXPECT_EQ(v0(), 0);
    call(&sceGsSwapDBuff, {kArena, 0});
    EXPECT_EQ(bufferState(runtime), first);
    EXPECT_EQ(page0[0], 0x5A);
}

// The same image sent as a GIF packet built here, straight into the GS: one
// A+D packet, then IMAGE packets of at most 0x7FFF quadwords.
void directTransfer(GS& gs, const std::uint8_t* pixels, std::uint64_t bytes, const GsImageMem& m,
                    std::uint32_t bw) {
    // Five quadwords: a tag with NLOOP 4, then BITBLTBUF, TRXPOS, TRXREG and TRXDIR as A+D writes.
    // TRXDIR has to be last, because writing it starts the transfer with the settings made so far.
    // The base counts steps of eight 256-byte blocks, so 64 becomes block 512.
    const std::uint64_t regs[10] = {
        4 | 0x8000ull | 1ull << 60, 0xE,
        std::uint64_t{m.base} * 8 << 32 | std::uint64_t{bw} << 48 | std::uint64_t{m.psm} << 56, 0x50,
        std::uint64_t{m.x} << 32 | std::uint64_t{m.y} << 48, 0x51,
        std::uint64_t{m.width} | std::uint64_t{m.height} << 32, 0x52,
        0, 0x53,
    };
    gs.processGIFPacket(reinterpret_cast<const std::uint8_t*>(regs), sizeof(regs));
    const std::uint64_t qwc = (bytes + 15) / 16;
    for (std::uint64_t done = 0; done < qwc;) {
        // NLOOP has 15 bits. 640 x 448 at 32 bits is 71680 quadwords, sent as 32767, 32767 and
        // 6146.
        const std::uint64_t n = std::min<std::uint64_t>(qwc - done, 0x7FFF);
        std::vector<std::uint8_t> packet(16 + n * 16, 0);
        const std::uint64_t tag = n | 0x8000ull | 2ull << 58;
        std::memcpy(packet.data(), &tag, 8);
        // The copy stops at the last pixel byte and the rest of the quadword stays zero: 9 bytes
        // are followed by 7 of padding.
        std::memcpy(packet.data() + 16, pixels + done * 16, std::min<std::uint64_t>(n * 16, bytes - done * 16));
        gs.processGIFPacket(packet.data(), static_cast<std::uint32_t>(packet.size()));
        done += n;
    }
}

TEST_F(GsLibraryTest, LoadImageEqualsADirectTransferAndStoreImageReadsItBack) {
    struct Case {
        const char* why;
        GsImageMem image;
        bool roundTrip;
    };
    // Each image is x, y, width, height, base, buffer width, format. The PSMT4 image is not read
    // back: its 15 pixels fill 7.5 bytes, while the source counts whole bytes for each row and has
    // 9.
    const Case cases[] = {
        {"PSMCT32, buffer width from the image", {5, 7, 37, 13, 0, 0, 0x00}, true},
        {"PSMCT16", {3, 2, 20, 9, 64, 2, 0x02}, true},
        {"PSMT8", {16, 0, 32, 7, 128, 2, 0x13}, true},
        {"PSMT4, 5 pixels a row: 3 bytes a row, 9 bytes in one quadword", {0, 0, 5, 3, 200, 1, 0x14}, false},
        {"more quadwords than one IMAGE tag holds", {0, 0, 512, 256, 512, 8, 0x00}, true},
        {"more quadwords than one transfer holds", {0, 0, 640, 448, 0, 10, 0x00}, true},
    };
    // A fixed seed gives the same pixels on every run.
    std::mt19937 random(37);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const GsImageMem& m = c.image;
        const std::uint32_t bytes = bytesForPixels(m.psm, m.width) * m.height;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            rdram[kImage + i] = static_cast<std::uint8_t>(random());
        }
        // Earlier cases leave their pixels behind, while the reference below is a new runtime for
        // each case, so all 4 MB are cleared before comparing.
        std::memset(runtime.memory().getGSVRAM(), 0, 0x40'0000);
        call(&sceGsSetDefLoadImage, {kArena, m.base, m.bufferWidth, m.psm, m.x, m.y, m.width, m.height});
        EXPECT_EQ(std::memcmp(rdram + kArena, &m, sizeof(m)), 0) << "the record holds the arguments";
        call(&sceGsExecLoadImage, {kArena, kImage});
        ASSERT_EQ(v0(), 0);

        PS2Runtime reference;
        ASSERT_TRUE(reference.initialize("sdk-gs-reference", true));
        // The record keeps a buffer width of 0, so the transfer itself has to derive it: 37 pixels
        // give (37 + 63) / 64 = 1.
        const std::uint32_t bw = m.bufferWidth != 0 ? m.bufferWidth : std::max(1u, (m.width + 63u) / 64u);
        directTransfer(reference.gs(), rdram + kImage, bytes, m, bw);
        EXPECT_EQ(std::memcmp(runtime.memory().getGSVRAM(), reference.memory().getGSVRAM(), 0x40'0000), 0);
        // Two transfers that both wrote nothing would also compare equal.
        EXPECT_NE(std::count(runtime.memory().getGSVRAM(), runtime.memory().getGSVRAM() + 0x40'0000, 0),
                  0x40'0000) << "something was written";

        if (c.roundTrip) {
            // Clearing the target keeps pixels from an earlier case from passing as a read-back.
            std::memset(rdram + kBack, 0, bytes);
            call(&sceGsSetDefStoreImage, {kArena, m.base, m.bufferWidth, m.psm, m.x, m.y, m.width, m.height});
            call(&sceGsExecStoreImage, {kArena, kBack});
            ASSERT_EQ(v0(), 0);
            EXPECT_EQ(std::memcmp(rdram + kBack, rdram + kImage, bytes), 0);
        }
    }
}

TEST_F(GsLibraryTest, ImageTransfersRefuseEmptyAndUnmappedImages) {
    call(&sceGsSetDefLoadImage, {kArena, 0, 1, 0, 0, 0, 0, 4});  // width 0 in t2: the a1.. form
    call(&sceGsExecLoadImage, {kArena, kImage});
    EXPECT_EQ(v0(), -1);
    // This record is valid, so the next two refusals come from the pixel address. The store reads
    // the record the load call made, as both use one layout.
    call(&sceGsSetDefLoadImage, {kArena, 0, 1, 0, 0, 0, 4, 4});
    call(&sceGsExecLoadImage, {kArena, 0x01FF'FFF0});  // 64 bytes from 16 before the end of RAM
    EXPECT_EQ(v0(), -1);
    call(&sceGsExecStoreImage, {kArena, 0x01FF'FFF0});
    EXPECT_EQ(v0(), -1);
    call(&sceGsExecLoadImage, {0x01FF'FFF8, kImage});  // record runs off the end of RAM
    EXPECT_EQ(v0(), -1);
    // The scratchpad ends at 0x7000'4000, which leaves 16 bytes for a 40-byte record.
    call(&sceGsPutDispEnv, {0x7000'3FF0});  // record runs off the end of the scratchpad
    EXPECT_EQ(v0(), -1);
}

TEST_F(GsLibraryTest, SetDefImageDecodesItsThreeArgumentForms) {
    struct Case {
        const char* why;
        std::vector<std::uint64_t> args;  // a0..t3
        std::uint32_t s16, s20, s24, s28;
        GsImageArgs expected;
    };
    // In the last form a non-zero stack word beats its register: the height is 13 from t0, as word
    // 16 is zero, but the base is 21 from word 20 and not the 14 in t1.
    const Case cases[] = {
        {"t2 or t3 set: x, y, w, h in t0..t3", {kArena, 8, 4, 0x13, 1, 2, 3, 4}, 0, 0, 0, 0, {1, 2, 3, 4, 8, 4, 0x13}},
        {"stack words 24 or 28 set", {kArena, 8, 4, 0x13, 0, 0, 0, 0}, 5, 6, 7, 9, {5, 6, 7, 9, 8, 4, 0x13}},
        {"a1..a3 then stack or t0, t1", {kArena, 10, 11, 12, 13, 14, 0, 0}, 0, 21, 0, 0, {10, 11, 12, 13, 21, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        stackWord(16, c.s16);
        stackWord(20, c.s20);
        stackWord(24, c.s24);
        stackWord(28, c.s28);
        // Registers 4 to 11 are a0 to t3. They and the four stack words are all set again each
        // round, since a leftover value could select another form.
        for (int n = 4; n < 12; ++n) {
            setReg(n, c.args[static_cast<std::size_t>(n - 4)]);
        }
        const GsImageArgs a = decodeGsSetDefImageArgs(rdram, &ctx);
        const GsImageArgs& e = c.expected;
        EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height, a.base, a.bufferWidth, a.psm),
                  std::tie(e.x, e.y, e.width, e.height, e.base, e.bufferWidth, e.psm));
    }
}

TEST_F(GsLibraryTest, SyncPathIdleAnswersAtOnce) {
    // Mode 1 polls and mode 0 waits; with no channel busy both answer 0.
    call(&sceGsSyncPath, {1});
    EXPECT_EQ(v0(), 0);
    call(&sceGsSyncPath, {0});
    EXPECT_EQ(v0(), 0);
}

// The wait lets other guest threads in while it spins: here the VIF1
// channel stays busy until a thread that needs the guest execution lock
// finishes it, so a wait that kept the lock would run out its budget.
TEST_F(GsLibraryTest, SyncPathWaitLetsOtherGuestThreadsRun) {
    std::atomic<bool> finished{false};
    // A value from the read hook replaces the register's, and nullopt lets the real read through.
    // The flag is atomic because another thread sets it.
    runtime.memory().setEeMmioHooks(
        [&](std::uint32_t address, std::uint32_t) -> std::optional<std::uint32_t> {
            if (address == 0x1000'9000 && !finished.load()) {
                return 0x100u;  // D1_CHCR: STR
            }
            return std::nullopt;
        },
        {});
    std::atomic<bool> waiting{false};
    // Declared outside the block so that it is joined after the lock is released. Joining inside
    // could hang, as the thread needs that lock to end.
    std::thread other;
    {
        // The lock is taken before the thread starts, so the thread cannot get it until the wait
        // gives it up.
        PS2Runtime::GuestExecutionScope guest(&runtime);
        other = std::thread([&] {
            waiting.store(true);
            PS2Runtime::GuestExecutionScope inner(&runtime);
            finished.store(true);
        });
        // Going on once the thread is about to ask for the lock means the wait does not begin
        // before the thread runs.
        while (!waiting.load()) {
            std::this_thread::yield();
        }
        call(&sceGsSyncPath, {0});
    }
    other.join();
    // The hook refers to a local flag, so it is removed before that goes away.
    runtime.memory().setEeMmioHooks({}, {});
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(v0(), 0);

    // With the channel never finishing, the budget runs out.
    runtime.memory().setEeMmioHooks(
        [](std::uint32_t address, std::uint32_t) -> std::optional<std::uint32_t> {
            return address == 0x1000'A000 ? std::optional<std::uint32_t>(0x100u) : std::nullopt;
        },
        {});
    call(&sceGsSyncPath, {0});
    EXPECT_EQ(v0(), -1);
    call(&sceGsSyncPath, {1});
    // A poll does not spin: it answers 2 at once for the busy GIF channel, where the wait gave -1.
    EXPECT_EQ(v0(), 2);
    runtime.memory().setEeMmioHooks({}, {});
}

}  // namespace
