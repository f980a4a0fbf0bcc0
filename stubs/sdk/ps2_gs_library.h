// GS library replacements: display reset, display and drawing environments,
// double buffers with and without clear packets, image transfers between
// guest memory and GS local memory, the path poll and the buffer-address
// helper. The library's records stay in guest memory in the layouts below, so
// guest code that reads or patches them keeps working.
//
// The handlers meet the GS model three ways: register pairs of a record go
// one by one through GS::writeRegister; a display environment is copied into
// the privileged block GSRegisters under the GS lock; the reset and the image
// transfers build a short GIF packet in the guest heap and send it through
// the GIF DMA channel, so it arrives as a path 3 packet in order with the
// guest's own path 3 traffic. The vertical-blank entry points are in
// ps2_gs.h, the packet builders in ps2_packet_builders.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// ---- guest records (little-endian) --------------------------------------------

// A GS register write: offset 0 data, 8 register number (low 8 bits used).
struct GsRegPairMem {
    std::uint64_t data;
    std::uint64_t reg;
};
static_assert(sizeof(GsRegPairMem) == 16);

// Offsets 0 pmode, 8 smode2, 16 dispfb, 24 display, 32 bgcolor.
struct GsDispEnvMem {
    std::uint64_t pmode;
    std::uint64_t smode2;
    std::uint64_t dispfb;
    std::uint64_t display;
    std::uint64_t bgcolor;
};
static_assert(sizeof(GsDispEnvMem) == 40);

// Eight pairs: FRAME, ZBUF, XYOFFSET, SCISSOR, PRMODECONT, COLCLAMP, DTHE,
// TEST at offsets 0, 16, ... 112; context 1 or context 2 numbers.
struct GsDrawEnv1Mem {
    GsRegPairMem frame, zbuf, xyoffset, scissor, prmodecont, colclamp, dthe, test;
};
static_assert(sizeof(GsDrawEnv1Mem) == 128);
using GsDrawEnv2Mem = GsDrawEnv1Mem;

// Six pairs: TEST (always pass), PRIM (sprite), RGBAQ, XYZ2, XYZ2, TEST (the
// buffer's own) at offsets 0, 16, ... 80.
struct GsClearMem {
    GsRegPairMem testa, prim, rgbaq, xyz2a, xyz2b, testb;
};
static_assert(sizeof(GsClearMem) == 96);

// An A-plus-D GIF tag: offset 0 low word, 8 high word.
struct GsGifTagMem {
    std::uint64_t lo;
    std::uint64_t hi;
};
static_assert(sizeof(GsGifTagMem) == 16);

// Double buffer for drawing context 1:
//   0 disp[0]  40 disp[1]  80 giftag0  96 draw0  224 clear0
//   320 giftag1  336 draw1  464 clear1
struct GsDBuffMem {
    GsDispEnvMem disp[2];
    GsGifTagMem giftag0;
    GsDrawEnv1Mem draw0;
    GsClearMem clear0;
    GsGifTagMem giftag1;
    GsDrawEnv1Mem draw1;
    GsClearMem clear1;
};
static_assert(sizeof(GsDBuffMem) == 560);

// Double buffer for both drawing contexts:
//   0 disp[0]  40 disp[1]  80 giftag0  96 draw01  224 draw02  352 clear0
//   448 giftag1  464 draw11  592 draw12  720 clear1
struct GsDBuffDcMem {
    GsDispEnvMem disp[2];
    GsGifTagMem giftag0;
    GsDrawEnv1Mem draw01;
    GsDrawEnv2Mem draw02;
    GsClearMem clear0;
    GsGifTagMem giftag1;
    GsDrawEnv1Mem draw11;
    GsDrawEnv2Mem draw12;
    GsClearMem clear1;
};
static_assert(sizeof(GsDBuffDcMem) == 816);

// Image transfer: 0 x, 2 y, 4 width, 6 height, 8 base (2048-byte units),
// 10 bufferWidth (64 pixels; 0 = from width), 11 psm.
struct GsImageMem {
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t base;
    std::uint8_t bufferWidth;
    std::uint8_t psm;
};
static_assert(sizeof(GsImageMem) == 12);

// GS register numbers the library writes.
namespace gsreg {
inline constexpr std::uint8_t kPrim = 0x00, kRgbaq = 0x01, kXyz2 = 0x05, kXyOffset1 = 0x18, kXyOffset2 = 0x19,
                              kPrmodecont = 0x1A, kScissor1 = 0x40, kScissor2 = 0x41, kDthe = 0x45,
                              kColclamp = 0x46, kTest1 = 0x47, kTest2 = 0x48, kFrame1 = 0x4C, kFrame2 = 0x4D,
                              kZbuf1 = 0x4E, kZbuf2 = 0x4F, kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52,
                              kTrxdir = 0x53;
}  // namespace gsreg

// ---- register makers (every field masked to its width) -------------------------

constexpr std::uint64_t makePmode(std::uint32_t en1, std::uint32_t en2, std::uint32_t mmod, std::uint32_t amod,
                                  std::uint32_t slbg, std::uint32_t alp) {
    return (en1 & 1ull) | (en2 & 1ull) << 1 | 1ull << 2 | (mmod & 1ull) << 5 | (amod & 1ull) << 6 |
           (slbg & 1ull) << 7 | (alp & 0xFFull) << 8;
}
constexpr std::uint64_t makeDispFb(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t dbx,
                                   std::uint32_t dby) {
    return (fbp & 0x1FFull) | (fbw & 0x3Full) << 9 | (psm & 0x1Full) << 15 | (dbx & 0x7FFull) << 32 |
           (dby & 0x7FFull) << 43;
}
constexpr std::uint64_t makeDisplay(std::uint32_t dx, std::uint32_t dy, std::uint32_t magh, std::uint32_t magv,
                                    std::uint32_t dw, std::uint32_t dh) {
    return (dx & 0xFFFull) | (dy & 0x7FFull) << 12 | (magh & 0xFull) << 23 | (magv & 3ull) << 27 |
           (dw & 0xFFFull) << 32 | (dh & 0x7FFull) << 44;
}
constexpr std::uint64_t makeFrame(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t fbmsk) {
    return (fbp & 0x1FFull) | (fbw & 0x3Full) << 16 | (psm & 0x3Full) << 24 | std::uint64_t{fbmsk} << 32;
}
constexpr std::uint64_t makeZbuf(std::uint32_t zbp, std::uint32_t psm, std::uint32_t zmsk) {
    return (zbp & 0x1FFull) | (psm & 0xFull) << 24 | (zmsk & 1ull) << 32;
}
constexpr std::uint64_t makeXYOffset(std::int32_t w, std::int32_t h) {
    return (static_cast<std::uint64_t>((2048 - (w >> 1)) & 0xFFFF) << 4) |
           (static_cast<std::uint64_t>((2048 - (h >> 1)) & 0xFFFF) << 36);
}
constexpr std::uint64_t makeScissor(std::int32_t w, std::int32_t h) {
    return (static_cast<std::uint64_t>((w - 1) & 0x7FF) << 16) | (static_cast<std::uint64_t>((h - 1) & 0x7FF) << 48);
}
constexpr std::uint64_t makeTest(std::uint32_t ztest) {
    const std::uint64_t ztst = (ztest & 3) == 0 ? 1 : (ztest & 3);
    return 1ull << 16 | ztst << 17;
}
constexpr std::uint64_t makeClearPrim(std::uint32_t ctxt) { return 6ull | (ctxt & 1ull) << 9; }
constexpr std::uint64_t makeClearRgbaq(std::uint32_t rgba) { return rgba; }
constexpr std::uint64_t makeClearXyz(std::int32_t x, std::int32_t y) {
    return static_cast<std::uint64_t>((x << 4) & 0xFFFF) | static_cast<std::uint64_t>((y << 4) & 0xFFFF) << 16;
}
// The low word of an A-plus-D tag: NLOOP (15 bits), EOP, NREG 1, PACKED.
constexpr std::uint64_t makeGsAplusDTag(std::uint32_t nloop) {
    return (nloop & 0x7FFFull) | 0x8000ull | 1ull << 60;
}
inline constexpr std::uint64_t kGsAplusDRegs = 0xE;

// ---- shared operations ---------------------------------------------------------

void applyGsDispEnv(PS2Runtime* runtime, const GsDispEnvMem& env);
void applyGsRegPairs(PS2Runtime* runtime, const GsRegPairMem* pairs, std::size_t count);
void applyGsClearPacket(PS2Runtime* runtime, const GsClearMem& clear);
bool hasSeededGsClearPacket(const GsClearMem& clear);
void seedGsDrawEnv1(GsDrawEnv1Mem& env, std::int32_t w, std::int32_t h, std::uint32_t fbp, std::uint32_t fbw,
                    std::uint32_t psm, std::uint32_t zbp, std::uint32_t zpsm, std::uint32_t ztest, bool dthe);
void seedGsDrawEnv2(GsDrawEnv2Mem& env, std::int32_t w, std::int32_t h, std::uint32_t fbp, std::uint32_t fbw,
                    std::uint32_t psm, std::uint32_t zbp, std::uint32_t zpsm, std::uint32_t ztest, bool dthe);
void seedGsClearPacket(GsClearMem& clear, std::int32_t w, std::int32_t h, std::uint32_t rgba, std::uint32_t ztest,
                       bool secondContext);
std::uint32_t bytesForPixels(std::uint32_t psm, std::uint32_t pixels);
// Stores the parameter block at scratchpad 0x100; the guest address, or 0.
std::uint32_t writeGsGParamToScratch(PS2Runtime* runtime);

// Trailing-argument decoders: arguments five and on in t0..t3 or on the
// guest stack from sp+16.
std::uint32_t readStackU32(const std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t offset);
struct GsArgs2 {
    std::uint32_t first, second;
};
struct GsArgs3 {
    std::uint32_t first, second, third;
};
struct GsImageArgs {
    std::uint32_t x, y, width, height, base, bufferWidth, psm;
};
GsArgs2 decodeGsTrailingArgs2(const std::uint8_t* rdram, const R5900Context* ctx);
GsArgs3 decodeGsTrailingArgs3(const std::uint8_t* rdram, const R5900Context* ctx);
GsImageArgs decodeGsSetDefImageArgs(const std::uint8_t* rdram, const R5900Context* ctx);

// Guest address of the scratchpad copy of the parameter block.
inline constexpr std::uint32_t kGsGParamScratchAddress = 0x7000'0100;
// Largest count of unmet register reads sceGsSyncPath waits through.
inline constexpr std::uint32_t kGsSyncPathReadBudget = 0x100'0000;

// ---- guest-call handlers ---------------------------------------------------------

void sceGsResetGraph(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsResetPath(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefClear(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsGetGParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGszbufaddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsPutDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDrawEnv2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsPutDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSwapDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSwapDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncPath(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Ps2SwapDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
