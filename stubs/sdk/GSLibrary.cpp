// GS library replacements: environments, double buffers, image transfers and
// the path poll (ps2_gs_library.h). The handlers keep nothing between calls
// but the parameter block g_gparam (GS.cpp); everything else lives in the
// guest's records. Register pairs go through GS::writeRegister, display
// environments into GSRegisters under the GS lock, and the reset and the
// image transfers travel as GIF packets over DMA channel 2, so they reach the
// GS as path 3 packets in order with the guest's own.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "gs.h"
#include "ps2_gs.h"
#include "ps2_gs_library.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "sdk_guest_records.h"

namespace ps2_stubs {

namespace {

// Guest I/O addresses read and written through PS2Memory. Channel 1 feeds VIF1 and channel 2 feeds
// the GIF; CHCR is the control word, MADR the source address and QWC the quadword count.
constexpr std::uint32_t kD1Chcr = 0x1000'9000;
constexpr std::uint32_t kD2Chcr = 0x1000'A000;
constexpr std::uint32_t kD2Madr = 0x1000'A010;
constexpr std::uint32_t kD2Qwc = 0x1000'A020;
constexpr std::uint32_t kVif1Stat = 0x1000'3C00;
constexpr std::uint32_t kGifStat = 0x1000'3020;
// The STR bit of CHCR, which stays set while a channel is running. kGifChannelStart contains it,
// and sceGsSyncPath waits for it to clear.
constexpr std::uint32_t kChcrStr = 0x100;
constexpr std::uint32_t kVif1BusyMask = 0x1F00'0003;  // FIFO count, VIF busy state
// Bits 10 and 11 of GIF_STAT hold the number of the active path, so a zero result means that no
// path is transferring.
constexpr std::uint32_t kGifPathActiveMask = 0xC00;
// Normal-mode start from memory.
constexpr std::uint32_t kGifChannelStart = 0x101;

// Quadwords of one IMAGE tag's data: NLOOP has 15 bits.
constexpr std::uint32_t kMaxImageQwcPerTag = 0x7FFF;
// Unmet reads sceGsSyncPath makes before it lets other guest threads run.
constexpr std::uint32_t kSyncPathReadsPerYield = 64;

// Byte offset inside the scratchpad shared by writeGsGParamToScratch, which stores the parameter
// block there, and zbufPage, which reads it back. Both must use the same offset.
constexpr std::uint32_t kScratchGParamOffset = 0x100;

using Quadword = GsRegPairMem;  // 16 bytes: low word, high word

// The null test comes first, so a caller that gets true may dereference runtime without checking
// it again.
bool bindGs(PS2Runtime* runtime) { return runtime != nullptr && runtime->syncCoreSubsystems(); }

// Drops the upper half of a register and sign-extends the rest: 0x0001FFFF becomes -1 and 0x8000
// becomes -32768. Callers must therefore expect negative sizes.
std::int32_t lowS16(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }

// Sends count quadwords from a guest block over the GIF channel, normal mode.
void sendGifBlock(PS2Runtime& runtime, std::uint32_t address, std::uint32_t count) {
    PS2Memory& memory = runtime.memory();
    // Address and count go in before CHCR, because the CHCR write carries the start bit and the
    // channel works from whatever the other two hold at that moment.
    memory.writeIORegister(kD2Madr, address);
    // QWC is 16 bits wide, so a larger count would lose its upper bits. Callers keep each piece
    // below that; the longest one built here is 32773 quadwords.
    memory.writeIORegister(kD2Qwc, count & 0xFFFF);
    memory.writeIORegister(kD2Chcr, kGifChannelStart);
    // Pending work is processed before returning because sendGifPacket reuses the channel for its
    // next piece and then frees the source block.
    memory.processPendingTransfers();
}

// Copies a packet into a fresh heap block, sends it in the given pieces
// (quadword counts, in order) and frees the block. False when the heap has
// no room or the block is unmapped.
bool sendGifPacket(PS2Runtime& runtime, const std::vector<Quadword>& packet, const std::vector<std::uint32_t>& pieces) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(packet.size()) * 16;
    // An empty packet is refused, and the upper bound keeps the narrowing to a 32-bit size for
    // guestMalloc lossless.
    if (bytes == 0 || bytes > 0xFFFF'FFF0u) {
        return false;
    }
    // DMA moves whole quadwords, so the block needs 16-byte alignment. It lies in guest memory
    // because MADR takes a guest address, not a host pointer.
    const std::uint32_t block = runtime.guestMalloc(static_cast<std::uint32_t>(bytes), 16);
    if (block == 0) {
        return false;
    }
    std::uint8_t* host = guestRecordPtr(runtime.memory().getRDRAM(), block, bytes);
    if (host == nullptr) {
        runtime.guestFree(block);
        return false;
    }
    std::memcpy(host, packet.data(), bytes);
    std::uint32_t at = block;
    // The counts in pieces must add up to the packet's length, since nothing here compares them.
    // With {32773, 7234} the second transfer starts 32773 * 16 bytes into the block.
    for (const std::uint32_t count : pieces) {
        sendGifBlock(runtime, at, count);
        at += count * 16;
    }
    runtime.guestFree(block);
    return true;
}

// Builds the header for nloop register writes. Each quadword after it holds the data in its low
// half and the register number in its high half, so nloop must equal the number of pairs that
// follow.
Quadword aplusdTag(std::uint32_t nloop) { return {makeGsAplusDTag(nloop), kGsAplusDRegs}; }

// A width stored in the record wins. Otherwise it is derived in units of 64 pixels, rounded up:
// 640 gives 10, 65 gives 2, and a zero image width still gives 1.
std::uint32_t imageBufferWidth(const GsImageMem& image) {
    return image.bufferWidth != 0 ? image.bufferWidth : std::max<std::uint32_t>(1, (image.width + 63u) / 64u);
}

// Pages before the Z buffer: the result of sceGszbufaddr.
std::int32_t zbufPage(PS2Runtime* runtime, std::uint32_t flags, std::uint32_t a2, std::uint32_t a3) {
    const std::int32_t w = lowS16(a2);
    const std::int32_t h = lowS16(a3);
    // Sizes are rounded up to whole pages, 64 pixels wide and either 64 or 32 lines high. For 640
    // by 448 that is 10 * 14 = 140 pages, or 10 * 7 = 70 when bit 1 of flags is set.
    const std::int32_t pagesWide = (w + 63) / 64;
    const std::int32_t pagesHigh = (flags & 2) != 0 ? (h + 63) / 64 : (h + 31) / 32;
    const std::int32_t pages = pagesWide * pagesHigh;
    // The word starts at zero so that a runtime without a scratchpad takes the doubled result
    // below, for example 280 instead of 140.
    std::uint64_t word = 0;
    if (runtime != nullptr && runtime->memory().getScratchpad() != nullptr) {
        std::memcpy(&word, runtime->memory().getScratchpad() + kScratchGParamOffset, 8);
    }
    const std::int32_t result = (word & 0xFFFF'0000'FFFFull) == 1 ? pages : pages * 2;
    return lowS16(static_cast<std::uint32_t>(result));
}

// Values that both double-buffer set-up calls derive from the same argument registers. It lives
// only for the duration of one call and is never written to the guest.
struct DBuffCommon {
    std::int32_t w, h;
    std::uint32_t fbw;
    std::uint64_t pmode, smode2, display;
    std::uint32_t zbp;
};

DBuffCommon dbuffCommon(PS2Runtime* runtime, const R5900Context* ctx) {
    const std::uint32_t a0 = getRegU32(ctx, 4);
    const std::uint32_t a2 = getRegU32(ctx, 6);
    const std::uint32_t a3 = getRegU32(ctx, 7);
    DBuffCommon c{};
    // Only an exact zero selects the default here, and the full 32-bit register is used, while
    // setDefDrawEnv narrows to 16 bits first and also replaces negative sizes.
    c.w = a2 == 0 ? 640 : static_cast<std::int32_t>(a2);
    c.h = a3 == 0 ? 448 : static_cast<std::int32_t>(a3);
    c.fbw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(c.w + 63) >> 6);
    c.pmode = makePmode(1, 1, 0, 0, 0, 128);
    // Bit 0 is the interlace setting and bit 1 the field/frame setting, both from the parameter
    // block. Its initial values 1, 2, 1, 3 give 3.
    c.smode2 = (g_gparam[0] & 1u) | (g_gparam[2] & 1u) << 1;
    // The last two arguments are the size minus one, so 640 by 448 is passed as 639 and 447.
    c.display = makeDisplay(636, 32, 0, 0, static_cast<std::uint32_t>(c.w - 1), static_cast<std::uint32_t>(c.h - 1));
    // zbufPage receives the registers as passed, so the defaults chosen above do not reach it.
    c.zbp = static_cast<std::uint32_t>(zbufPage(runtime, a0, a2, a3));
    return c;
}

// Fills the eight register pairs that sceGsPutDrawEnv and the swap calls later send as one run
// starting at frame. Frame, Z buffer, offset, scissor and test have a register per drawing
// context, chosen by second; the other three registers are common to both contexts.
void seedDrawEnv(GsDrawEnv1Mem& env, bool second, std::int32_t w, std::int32_t h, std::uint32_t fbp,
                 std::uint32_t fbw, std::uint32_t psm, std::uint32_t zbp, std::uint32_t zpsm, std::uint32_t ztest,
                 bool dthe) {
    using namespace gsreg;
    env.frame = {makeFrame(fbp, fbw, psm, 0), second ? kFrame2 : kFrame1};
    // When the low two bits of ztest are zero, the mask argument becomes 1 and Z writes are
    // switched off. A ztest of 4 counts as zero here, because only those two bits are looked at.
    env.zbuf = {makeZbuf(zbp, zpsm, (ztest & 3) == 0 ? 1 : 0), second ? kZbuf2 : kZbuf1};
    env.xyoffset = {makeXYOffset(w, h), second ? kXyOffset2 : kXyOffset1};
    env.scissor = {makeScissor(w, h), second ? kScissor2 : kScissor1};
    env.prmodecont = {1, kPrmodecont};
    env.colclamp = {1, kColclamp};
    env.dthe = {dthe ? 1u : 0u, kDthe};
    env.test = {makeTest(ztest), second ? kTest2 : kTest1};
}

}  // namespace

// ---- shared operations -------------------------------------------------------------

void applyGsDispEnv(PS2Runtime* runtime, const GsDispEnvMem& env) {
    // A failed bind ends the call silently. The handlers that use this function do not learn of it
    // and still report success.
    if (!bindGs(runtime)) {
        return;
    }
    // One lock spans all the assignments, so code that takes the same mutex cannot see a new frame
    // address together with an old display size.
    std::lock_guard<std::recursive_mutex> lock(runtime->gs().mutex());
    GSRegisters& regs = runtime->memory().gs();
    regs.pmode = env.pmode;
    regs.smode2 = env.smode2;
    // The record has a single frame buffer and a single display window, so both read circuits are
    // given the same values.
    regs.dispfb1 = regs.dispfb2 = env.dispfb;
    regs.display1 = regs.display2 = env.display;
    regs.bgcolor = env.bgcolor;
}

// Pairs are written strictly in order, which matters to callers such as the clear packet, where
// PRIM must precede the vertices. The pointer must lead to count adjacent pairs; callers pass the
// first pair of a longer run inside a record.
void applyGsRegPairs(PS2Runtime* runtime, const GsRegPairMem* pairs, std::size_t count) {
    if (!bindGs(runtime)) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        runtime->gs().writeRegister(static_cast<std::uint8_t>(pairs[i].reg & 0xFF), pairs[i].data);
    }
}

// Tells a filled clear record from an empty one by its register numbers: 1 is RGBAQ and 5 is XYZ2.
// sceGsSetDefDBuffDc leaves the record all zero when no clear was asked for, so the test fails and
// the swap draws nothing extra.
bool hasSeededGsClearPacket(const GsClearMem& clear) {
    return clear.rgbaq.reg == 1 && clear.xyz2a.reg == 5 && clear.xyz2b.reg == 5;
}

void applyGsClearPacket(PS2Runtime* runtime, const GsClearMem& clear) {
    if (!hasSeededGsClearPacket(clear)) {
        return;
    }
    // The count comes from the size of the record, so the write covers it from testa to its end,
    // and the closing testb puts the caller's depth test back.
    applyGsRegPairs(runtime, &clear.testa, sizeof(GsClearMem) / sizeof(GsRegPairMem));
}

void seedGsDrawEnv1(GsDrawEnv1Mem& env, std::int32_t w, std::int32_t h, std::uint32_t fbp, std::uint32_t fbw,
                    std::uint32_t psm, std::uint32_t zbp, std::uint32_t zpsm, std::uint32_t ztest, bool dthe) {
    seedDrawEnv(env, false, w, h, fbp, fbw, psm, zbp, zpsm, ztest, dthe);
}

void seedGsDrawEnv2(GsDrawEnv2Mem& env, std::int32_t w, std::int32_t h, std::uint32_t fbp, std::uint32_t fbw,
                    std::uint32_t psm, std::uint32_t zbp, std::uint32_t zpsm, std::uint32_t ztest, bool dthe) {
    seedDrawEnv(env, true, w, h, fbp, fbw, psm, zbp, zpsm, ztest, dthe);
}

void seedGsClearPacket(GsClearMem& clear, std::int32_t w, std::int32_t h, std::uint32_t rgba, std::uint32_t ztest,
                       bool secondContext) {
    // The rectangle is centred on 2048, the middle of the GS drawing space. For 640 by 448 it runs
    // from (1728, 1824) to (2368, 2272). An odd size keeps its full extent, because the far corner
    // is the near one plus w or h.
    const std::int32_t x0 = 2048 - (w >> 1);
    const std::int32_t y0 = 2048 - (h >> 1);
    const std::uint64_t testReg = secondContext ? gsreg::kTest2 : gsreg::kTest1;
    // The first TEST write is built from 0 and the last from ztest, so the setting used for the
    // clear does not outlast it. The two writes must stay on either side of the vertices.
    clear.testa = {makeTest(0), testReg};
    clear.prim = {makeClearPrim(secondContext ? 1 : 0), gsreg::kPrim};
    clear.rgbaq = {makeClearRgbaq(rgba), gsreg::kRgbaq};
    clear.xyz2a = {makeClearXyz(x0, y0), gsreg::kXyz2};
    clear.xyz2b = {makeClearXyz(x0 + w, y0 + h), gsreg::kXyz2};
    clear.testb = {makeTest(ztest), testReg};
}

std::uint32_t bytesForPixels(std::uint32_t psm, std::uint32_t pixels) {
    std::uint64_t bytes = 0;
    switch (psm) {
        case 0x02:  // PSMCT16
        case 0x0A:  // PSMCT16S
            bytes = 2ull * pixels;
            break;
        case 0x13:  // PSMT8
            bytes = pixels;
            break;
        case 0x14:  // PSMT4
            // Two pixels share a byte and an odd count is rounded up: 5 pixels need 3 bytes. The
            // addition is done in 64 bits, so the largest pixel count does not wrap to zero.
            bytes = (std::uint64_t{pixels} + 1) / 2;
            break;
        default:  // 32-bit formats, the high-bit palette formats, Z formats, unknown codes
            bytes = 4ull * pixels;
            break;
    }
    // Clamping replaces wrapping. 0x40000000 pixels of 4 bytes would otherwise come out as 0,
    // which the transfer handlers take for an empty row.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFF'FFFFu));
}

// Refreshes the guest's copy from g_gparam at each call, overwriting anything the guest stored in
// those bytes, and returns its guest address. Zero means there was nowhere to put it. Changes made
// by the guest are not carried back into g_gparam.
std::uint32_t writeGsGParamToScratch(PS2Runtime* runtime) {
    if (runtime == nullptr || runtime->memory().getScratchpad() == nullptr) {
        return 0;
    }
    std::memcpy(runtime->memory().getScratchpad() + kScratchGParamOffset, g_gparam.data(), g_gparam.size());
    return kGsGParamScratchAddress;
}

std::uint32_t readStackU32(const std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t offset) {
    // The offset counts from the guest stack pointer in register 29. An unmapped slot reads as 0,
    // which the decoders below cannot tell from a stored zero.
    const std::uint8_t* p = guestRecordConstPtr(rdram, getRegU32(ctx, 29) + offset, 4);
    std::uint32_t value = 0;
    if (p != nullptr) {
        std::memcpy(&value, p, 4);
    }
    return value;
}

GsArgs2 decodeGsTrailingArgs2(const std::uint8_t* rdram, const R5900Context* ctx) {
    const std::uint32_t t0 = getRegU32(ctx, 8);
    const std::uint32_t t1 = getRegU32(ctx, 9);
    const std::uint32_t s16 = readStackU32(rdram, ctx, 16);
    const std::uint32_t s20 = readStackU32(rdram, ctx, 20);
    // Registers win as soon as one of them is non-zero, and the stack is used only when both are
    // zero and a slot is not. The sources are never mixed: t0 = 1 with 5 at offset 16 gives {1,
    // 0}, while two zero registers with 2 and 1 on the stack give {2, 1}.
    if (t0 != 0 || t1 != 0 || (s16 == 0 && s20 == 0)) {
        return {t0, t1};
    }
    return {s16, s20};
}

GsArgs3 decodeGsTrailingArgs3(const std::uint8_t* rdram, const R5900Context* ctx) {
    const std::uint32_t t0 = getRegU32(ctx, 8);
    const std::uint32_t t1 = getRegU32(ctx, 9);
    const std::uint32_t t2 = getRegU32(ctx, 10);
    const std::uint32_t s16 = readStackU32(rdram, ctx, 16);
    const std::uint32_t s20 = readStackU32(rdram, ctx, 20);
    const std::uint32_t s24 = readStackU32(rdram, ctx, 24);
    // Same choice as for two arguments, over three values. A non-zero t2 alone is enough to select
    // the registers, even if t0 and t1 are zero.
    if (t0 != 0 || t1 != 0 || t2 != 0 || (s16 == 0 && s20 == 0 && s24 == 0)) {
        return {t0, t1, t2};
    }
    return {s16, s20, s24};
}

GsImageArgs decodeGsSetDefImageArgs(const std::uint8_t* rdram, const R5900Context* ctx) {
    const std::uint32_t a1 = getRegU32(ctx, 5), a2 = getRegU32(ctx, 6), a3 = getRegU32(ctx, 7);
    const std::uint32_t t0 = getRegU32(ctx, 8), t1 = getRegU32(ctx, 9);
    const std::uint32_t t2 = getRegU32(ctx, 10), t3 = getRegU32(ctx, 11);
    const std::uint32_t s16 = readStackU32(rdram, ctx, 16), s20 = readStackU32(rdram, ctx, 20);
    const std::uint32_t s24 = readStackU32(rdram, ctx, 24), s28 = readStackU32(rdram, ctx, 28);
    // Non-zero t2 or t3 shows that the first four values came in t0 to t3. Failing that, non-zero
    // words at 24 or 28 show that they came on the stack. In both forms a1 to a3 supply the last
    // three values.
    if (t2 != 0 || t3 != 0) {
        return {t0, t1, t2, t3, a1, a2, a3};
    }
    if (s24 != 0 || s28 != 0) {
        return {s16, s20, s24, s28, a1, a2, a3};
    }
    // The remaining form starts with a1 to a3 and picks the next two values one by one, the stack
    // slot first and the register if the slot is zero. The last two values are left at 0.
    return {a1, a2, a3, s16 != 0 ? s16 : t0, s20 != 0 ? s20 : t1, 0, 0};
}

// ---- reset and parameters ------------------------------------------------------------

void sceGsResetGraph(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t mode = getRegU32(ctx, 4);
    const std::uint32_t interlace = getRegU32(ctx, 5);
    const std::uint32_t outputMode = getRegU32(ctx, 6);
    const std::uint32_t ffMode = getRegU32(ctx, 7);
    // Only mode 0 performs the reset. Other modes report success and leave the parameter block,
    // the field base and the GS untouched.
    if (mode != 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // A null runtime is not an error here: the parameter block and the field base are still
    // updated, and only the GS writes are skipped. A failed bind returns before anything has
    // changed.
    if (runtime != nullptr && !runtime->syncCoreSubsystems()) {
        setReturnS32(ctx, -1);
        return;
    }
    g_gparam[0] = static_cast<std::uint8_t>(interlace & 1);
    g_gparam[1] = static_cast<std::uint8_t>(outputMode & 0xFF);
    g_gparam[2] = static_cast<std::uint8_t>(ffMode & 1);
    // Must follow the three assignments, because it copies g_gparam as it stands and zbufPage
    // reads the scratchpad copy.
    writeGsGParamToScratch(runtime);
    // Makes the current tick the base for field parity, so the first tick after the reset is field
    // 0: (1 - 1) & 1.
    resetGsSyncVState();

    const std::uint64_t pmode = makePmode(1, 0, 0, 0, 0, 128);
    const std::uint64_t smode2 = (interlace & 1) | (ffMode & 1) << 1;
    const std::uint64_t dispfb = makeDispFb(0, 10, 0, 0, 0);
    const std::uint64_t display = makeDisplay(0, 0, 0, 0, 639, 447);
    if (runtime != nullptr) {
        {
            // The inner block releases the GS lock before the packet is sent.
            std::lock_guard<std::recursive_mutex> lock(runtime->gs().mutex());
            runtime->memory().gs().pmode = pmode;
            runtime->memory().gs().smode2 = smode2;
        }
        // The tag announces five pairs and five follow, making six quadwords sent as one piece.
        // Adding a pair means raising the tag's count with it.
        const std::vector<Quadword> packet = {
            aplusdTag(5), {dispfb, 0x59}, {display, 0x5A}, {dispfb, 0x5B}, {display, 0x5C}, {0, 0x5F},
        };
        sendGifPacket(*runtime, packet, {static_cast<std::uint32_t>(packet.size())});  // no room: no packet
    }
    setReturnS32(ctx, 0);
}

void sceGsResetPath(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceGsSetDefClear(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void Ps2SwapDBuff(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceGsGetGParam(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, writeGsGParamToScratch(runtime));
}

void sceGszbufaddr(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, zbufPage(runtime, getRegU32(ctx, 4), getRegU32(ctx, 6), getRegU32(ctx, 7)));
}

// ---- display and drawing environments --------------------------------------------------

void sceGsSetDefDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint32_t psm = getRegU32(ctx, 5);
    std::uint32_t w = getRegU32(ctx, 6);
    std::uint32_t h = getRegU32(ctx, 7);
    const GsArgs2 d = decodeGsTrailingArgs2(rdram, ctx);
    w = w == 0 ? 640 : w;
    h = h == 0 ? 448 : h;
    GsDispEnvMem env{};
    // The record is read first so that the fields this call does not set, PMODE, SMODE2 and the
    // background colour, keep the guest's values. If it cannot be read nothing is written, yet the
    // call still returns 0.
    if (readGuestRecord(rdram, record, env)) {
        // The buffer width is in units of 64 pixels, rounded up: 640 gives 10 and 700 gives 11.
        env.dispfb = makeDispFb(0, (w + 63) >> 6, psm, 0, 0);
        env.display = makeDisplay(d.first, d.second, 0, 0, w - 1, h - 1);
        writeGuestRecord(rdram, record, env);
    }
    setReturnS32(ctx, 0);
}

void sceGsPutDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsDispEnvMem env{};
    // The environment is copied out of guest memory first, so -1 means that no display register
    // was changed.
    if (!readGuestRecord(rdram, getRegU32(ctx, 4), env)) {
        setReturnS32(ctx, -1);
        return;
    }
    applyGsDispEnv(runtime, env);
    setReturnS32(ctx, 0);
}

namespace {

void setDefDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool second) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint32_t psm = getRegU32(ctx, 5);
    const std::uint32_t a2 = getRegU32(ctx, 6);
    const std::uint32_t a3 = getRegU32(ctx, 7);
    const GsArgs2 z = decodeGsTrailingArgs2(rdram, ctx);  // ztest, zpsm
    std::int32_t w = lowS16(a2);
    std::int32_t h = lowS16(a3);
    // Negative sizes get the default too, so a width register of 0xFFFF, which narrows to -1,
    // becomes 640.
    w = w <= 0 ? 640 : w;
    h = h <= 0 ? 448 : h;
    const std::uint32_t fbw = static_cast<std::uint32_t>((w + 63) >> 6) & 0x3F;
    // The Z page comes from the width and height as passed, before the defaults.
    const std::uint32_t zbp = static_cast<std::uint32_t>(zbufPage(runtime, record, a2, a3));
    GsDrawEnv1Mem env{};
    // The decoded pair holds ztest first and zpsm second, the reverse of the parameter order here.
    // Dithering is switched on by bit 1 of psm, which is set for the 16-bit formats 0x02 and 0x0A
    // and clear for format 0.
    seedDrawEnv(env, second, w, h, 0, fbw, psm & 0xF, zbp, z.second & 0xF, z.first & 3, (psm & 2) != 0);
    writeGuestRecord(rdram, record, env);
    // The result is 8, the number of register pairs seeded, whether or not the record could be
    // written.
    setReturnS32(ctx, 8);
}

}  // namespace

void sceGsSetDefDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, false);
}

void sceGsSetDefDrawEnv2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, true);
}

void sceGsPutDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsDrawEnv1Mem env{};
    if (!readGuestRecord(rdram, getRegU32(ctx, 4), env)) {
        setReturnS32(ctx, -1);
        return;
    }
    // Eight matches the number of pairs seedDrawEnv fills, starting at frame. They are taken from
    // the local copy in the order in which they are stored.
    applyGsRegPairs(runtime, &env.frame, 8);
    setReturnS32(ctx, 0);
}

// ---- double buffers -------------------------------------------------------------------------

void sceGsSetDefDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint32_t psm = getRegU32(ctx, 5);
    const std::uint32_t ztest = readStackU32(rdram, ctx, 16);
    const std::uint32_t zpsm = readStackU32(rdram, ctx, 20);
    static_cast<void>(readStackU32(rdram, ctx, 24));  // the clear flag: not used by this form
    const DBuffCommon c = dbuffCommon(runtime, ctx);

    GsDBuffMem db{};
    db.disp[0] = {c.pmode, c.smode2, makeDispFb(0, c.fbw, psm, 0, 0), c.display, 0};
    db.disp[1] = db.disp[0];
    db.giftag0 = {makeGsAplusDTag(14), 0x0E0E'0E0E'0E0E'0E0Eull};
    db.giftag1 = db.giftag0;
    seedGsDrawEnv1(db.draw0, c.w, c.h, 0, c.fbw, psm, c.zbp, zpsm, ztest, false);
    db.draw1 = db.draw0;
    setReturnS32(ctx, writeGuestRecord(rdram, record, db) ? 0 : -1);
}

void sceGsSetDefDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint32_t psm = getRegU32(ctx, 5);
    const GsArgs3 args = decodeGsTrailingArgs3(rdram, ctx);
    const std::uint32_t ztest = args.first, zpsm = args.second, clear = args.third;
    const DBuffCommon c = dbuffCommon(runtime, ctx);

    GsDBuffDcMem db{};
    // Each half shows the buffer the other half draws: display 0 reads page c.zbp while draw01 and
    // draw02 target page 0, and display 1 reads page 0 while draw11 and draw12 target c.zbp.
    db.disp[0] = {c.pmode, c.smode2, makeDispFb(c.zbp, c.fbw, psm, 0, 0), c.display, 0};
    db.disp[1] = {c.pmode, c.smode2, makeDispFb(0, c.fbw, psm, 0, 0), c.display, 0};
    // The tag counts register pairs: two drawing environments of 8 make 16, and the six pairs of a
    // clear packet raise it to 22.
    db.giftag0 = {makeGsAplusDTag(clear != 0 ? 22 : 16), kGsAplusDRegs};
    db.giftag1 = db.giftag0;
    seedGsDrawEnv1(db.draw01, c.w, c.h, 0, c.fbw, psm, c.zbp, zpsm, ztest, false);
    seedGsDrawEnv2(db.draw02, c.w, c.h, 0, c.fbw, psm, c.zbp, zpsm, ztest, false);
    seedGsDrawEnv1(db.draw11, c.w, c.h, c.zbp, c.fbw, psm, c.zbp, zpsm, ztest, false);
    seedGsDrawEnv2(db.draw12, c.w, c.h, c.zbp, c.fbw, psm, c.zbp, zpsm, ztest, false);
    // Without the clear flag both clear records keep the zeros of db{}, which is what
    // hasSeededGsClearPacket later relies on to skip them.
    if (clear != 0) {
        seedGsClearPacket(db.clear0, c.w, c.h, 0, ztest, false);
        seedGsClearPacket(db.clear1, c.w, c.h, 0, ztest, true);
    }
    setReturnS32(ctx, writeGuestRecord(rdram, record, db) ? 0 : -1);
}

void sceGsSwapDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsDBuffMem db{};
    if (runtime == nullptr || !readGuestRecord(rdram, getRegU32(ctx, 4), db)) {
        setReturnS32(ctx, -1);
        return;
    }
    // Only the low bit selects the half, so a running frame counter can be passed as it is: 7
    // picks half 1. The return value is the other half's index, ready for the next swap.
    const std::uint32_t id = getRegU32(ctx, 5) & 1;
    applyGsDispEnv(runtime, db.disp[id]);
    applyGsRegPairs(runtime, id == 0 ? &db.draw0.frame : &db.draw1.frame, 8);
    setReturnS32(ctx, static_cast<std::int32_t>(id ^ 1));
}

void sceGsSwapDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsDBuffDcMem db{};
    if (runtime == nullptr || !readGuestRecord(rdram, getRegU32(ctx, 4), db)) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t id = getRegU32(ctx, 5) & 1;
    applyGsDispEnv(runtime, db.disp[id]);
    // Both contexts are set before any clearing, so that the FRAME registers already name this
    // half's buffer when the clear runs.
    applyGsRegPairs(runtime, id == 0 ? &db.draw01.frame : &db.draw11.frame, 8);
    applyGsRegPairs(runtime, id == 0 ? &db.draw02.frame : &db.draw12.frame, 8);
    const GsClearMem& clear = id == 0 ? db.clear0 : db.clear1;
    if (hasSeededGsClearPacket(clear) && bindGs(runtime)) {
        // The context comes from bit 9 of the stored PRIM value and the colour from the stored
        // RGBAQ, not from id, so edits the guest made to its record are honoured.
        runtime->gs().clearFramebufferContext(static_cast<std::uint32_t>(clear.prim.data >> 9) & 1,
                                              static_cast<std::uint32_t>(clear.rgbaq.data));
    }
    applyGsClearPacket(runtime, clear);
    setReturnS32(ctx, static_cast<std::int32_t>(id ^ 1));
}

// ---- image transfers ------------------------------------------------------------------------

namespace {

void setDefImage(std::uint8_t* rdram, R5900Context* ctx) {
    const GsImageArgs a = decodeGsSetDefImageArgs(rdram, ctx);
    // Narrowing drops upper bits without complaint: the position, size and base keep 16 bits,
    // while the buffer width and format keep 8.
    const GsImageMem image{static_cast<std::uint16_t>(a.x),     static_cast<std::uint16_t>(a.y),
                           static_cast<std::uint16_t>(a.width), static_cast<std::uint16_t>(a.height),
                           static_cast<std::uint16_t>(a.base),  static_cast<std::uint8_t>(a.bufferWidth),
                           static_cast<std::uint8_t>(a.psm)};
    writeGuestRecord(rdram, getRegU32(ctx, 4), image);
    setReturnS32(ctx, 0);
}

// BITBLTBUF: SBP (14 bits), SBW (6) at 16, SPSM (6) at 24, then the same
// three for the destination at 32, 48 and 56.
std::uint64_t bitbltbuf(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t dbp,
                        std::uint32_t dbw, std::uint32_t dpsm) {
    // Masking keeps an oversized value from spilling into its neighbour. Callers pass base * 8, so
    // 2047 is the largest base that fits the 14-bit field unchanged: 2047 * 8 = 16376.
    return (sbp & 0x3FFFull) | (sbw & 0x3Full) << 16 | (spsm & 0x3Full) << 24 | (dbp & 0x3FFFull) << 32 |
           (dbw & 0x3Full) << 48 | (dpsm & 0x3Full) << 56;
}

// TRXPOS with DIR 0: source and destination corners, 11 bits each.
std::uint64_t trxpos(std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax, std::uint32_t dsay) {
    return (ssax & 0x7FFull) | (ssay & 0x7FFull) << 16 | (dsax & 0x7FFull) << 32 | (dsay & 0x7FFull) << 48;
}

std::uint64_t trxreg(const GsImageMem& image) {
    // Both halves are widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined in C++.
    return std::uint64_t{image.width} | std::uint64_t{image.height} << 32;
}

}  // namespace

void sceGsSetDefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { setDefImage(rdram, ctx); }

void sceGsSetDefStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { setDefImage(rdram, ctx); }

void sceGsExecLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsImageMem image{};
    if (!bindGs(runtime) || !readGuestRecord(rdram, getRegU32(ctx, 4), image)) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t rowBytes = bytesForPixels(image.psm, image.width);
    // A zero row size means a zero width, which is refused before any packet is built.
    if (rowBytes == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t bw = imageBufferWidth(image);
    // The product needs 64 bits: 65535 pixels of 4 bytes over 65535 rows is about 17 thousand
    // million bytes.
    const std::uint64_t bytes = std::uint64_t{rowBytes} * image.height;
    const std::uint64_t qwc = (bytes + 15) >> 4;
    // The whole source range is checked once here, so the copies in the loop below need no checks
    // of their own.
    const std::uint8_t* source = guestRecordConstPtr(rdram, getRegU32(ctx, 5), bytes);
    if (source == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }

    // The register set-up, then the image as IMAGE tags of at most 0x7FFF
    // quadwords each, every one in a transfer of its own so that neither
    // NLOOP nor the channel's 16-bit QWC wraps.
    std::vector<Quadword> packet;
    std::vector<std::uint32_t> pieces;
    // Room for the five set-up quadwords, the first IMAGE tag and the further tags, so the vector
    // does not reallocate while it grows. An exact multiple of the tag limit reserves one quadword
    // too many.
    packet.reserve(static_cast<std::size_t>(qwc) + 6 + static_cast<std::size_t>(qwc / kMaxImageQwcPerTag));
    packet.push_back(aplusdTag(4));
    packet.push_back({bitbltbuf(0, 1, image.psm, image.base * 8u, bw, image.psm), gsreg::kBitbltbuf});
    packet.push_back({trxpos(0, 0, image.x, image.y), gsreg::kTrxpos});
    packet.push_back({trxreg(image), gsreg::kTrxreg});
    // Writing TRXDIR starts the transfer with the values of the three registers before it, so it
    // has to come last. Direction 0 is host to local memory.
    packet.push_back({0, gsreg::kTrxdir});
    std::uint32_t pieceStart = 0;
    std::uint64_t done = 0;
    do {
        // With 40000 quadwords the first pass takes 32767 and the second 7233. The pieces are then
        // 32773 quadwords, being five of set-up, one tag and the data, and 7234.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(qwc - done, kMaxImageQwcPerTag));
        // The low 15 bits are NLOOP, bit 15 marks the end of the packet and the 2 at bit 58
        // selects IMAGE mode.
        packet.push_back({n | 0x8000ull | 2ull << 58, 0});
        const std::size_t at = packet.size();
        packet.resize(at + n, Quadword{0, 0});
        // The last quadword may be only partly filled. For 100 bytes, 7 quadwords are added and
        // 100 bytes copied, leaving 12 zero bytes from the resize and reading nothing past the
        // source range.
        const std::uint64_t copyBytes = std::min<std::uint64_t>(bytes - done * 16, std::uint64_t{n} * 16);
        std::memcpy(&packet[at], source + done * 16, static_cast<std::size_t>(copyBytes));
        done += n;
        pieces.push_back(static_cast<std::uint32_t>(packet.size()) - pieceStart);
        pieceStart = static_cast<std::uint32_t>(packet.size());
    } while (done < qwc);

    setReturnS32(ctx, sendGifPacket(*runtime, packet, pieces) ? 0 : -1);
}

void sceGsExecStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsImageMem image{};
    if (!bindGs(runtime) || !readGuestRecord(rdram, getRegU32(ctx, 4), image)) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t rowBytes = bytesForPixels(image.psm, image.width);
    if (rowBytes == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t bw = imageBufferWidth(image);
    const std::uint64_t bytes = std::uint64_t{rowBytes} * image.height;
    // The destination is checked before the GS is told to start, so a bad address does not leave a
    // local-to-host transfer behind with nobody to collect its data.
    std::uint8_t* destination = guestRecordPtr(rdram, getRegU32(ctx, 5), bytes);
    if (destination == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // The mirror image of the load set-up: the image is now the source in BITBLTBUF and TRXPOS,
    // and TRXDIR is 1, local to host.
    const std::vector<Quadword> packet = {
        aplusdTag(4),
        {bitbltbuf(image.base * 8u, bw, image.psm, 0, 1, 0), gsreg::kBitbltbuf},
        {trxpos(image.x, image.y, 0, 0), gsreg::kTrxpos},
        {trxreg(image), gsreg::kTrxreg},
        {1, gsreg::kTrxdir},
    };
    if (!sendGifPacket(*runtime, packet, {static_cast<std::uint32_t>(packet.size())})) {
        setReturnS32(ctx, -1);
        return;
    }
    // Works only after the packet has gone through, since the TRXDIR write in it is what makes the
    // GS produce the bytes collected here.
    runtime->gs().consumeLocalToHostBytes(destination, static_cast<std::uint32_t>(bytes));
    setReturnS32(ctx, 0);
}

// ---- path synchronisation -----------------------------------------------------------------

void sceGsSyncPath(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    PS2Memory& memory = runtime->memory();
    const std::uint32_t mode = getRegU32(ctx, 4);
    // Any non-zero mode takes one reading and returns at once. The bits add up: channel 2 running
    // while a GIF path is active gives 2 | 0x10 = 0x12, and 0 means that all four are idle.
    if (mode != 0) {
        std::int32_t status = 0;
        status |= (memory.readIORegister(kD1Chcr) & kChcrStr) != 0 ? 1 : 0;
        status |= (memory.readIORegister(kD2Chcr) & kChcrStr) != 0 ? 2 : 0;
        status |= (memory.readIORegister(kVif1Stat) & kVif1BusyMask) != 0 ? 4 : 0;
        status |= (memory.readIORegister(kGifStat) & kGifPathActiveMask) != 0 ? 0x10 : 0;
        setReturnS32(ctx, status);
        return;
    }

    // Transfers already queued are processed first, so that the loop below does not spend its
    // budget on work that was merely waiting to start.
    memory.processPendingTransfers();
    struct Wait {
        std::uint32_t address, mask;
    };
    // Ordered from source to sink: the two DMA channels, then VIF1, then the GIF. Data leaving a
    // channel can still keep the later stages busy, and a condition once met is not checked again.
    constexpr Wait kWaits[] = {
        {kD1Chcr, kChcrStr}, {kD2Chcr, kChcrStr}, {kVif1Stat, kVif1BusyMask}, {kGifStat, kGifPathActiveMask}};
    // One counter runs across all four waits, so the budget limits the whole call and not each
    // register. The first unmet read beyond it returns -1.
    std::uint32_t unmet = 0;
    for (const Wait& wait : kWaits) {
        while ((memory.readIORegister(wait.address) & wait.mask) != 0) {
            if (++unmet > kGsSyncPathReadBudget) {
                setReturnS32(ctx, -1);
                return;
            }
            // The channel waited for advances on other guest threads (the
            // VIF1 bridge runs from the dispatch hook): let them in now and then.
            if (unmet % kSyncPathReadsPerYield == 0) {
                // The scope covers only the yield, so the lock is held again before the next
                // register read. This happens at unmet reads 64, 128 and so on.
                PS2Runtime::GuestExecutionReleaseScope release(runtime);
                std::this_thread::yield();
            }
        }
    }
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
