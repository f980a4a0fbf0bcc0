// Font library (ps2_font.h).
//
// Uploads go through the GIF DMA channel in normal mode, so they reach the GS
// as path 3 packets in order with the guest's own traffic. A texture larger
// than one IMAGE tag carries (0x7FFF quadwords) is split into several IMAGE
// tags and as many DMA transfers, each transfer ending on a tag boundary.
// The font file's image and tables are used only when they lie whole inside
// one mapped guest region; what does not is skipped like a failed heap
// allocation, and the slot fields are written all the same.
//
// The string packet (GenerateString), at the guest's buffer:
//   0      GIF tag, 5 x A+D      1-5 SCISSOR_1 TEST_1 ALPHA_1 TEX1_1 PRIM
//   6      GIF tag, 1 x A+D      7   TEX0_1
//   8      GIF tag, 1 x A+D      9   RGBAQ
//   10     GIF tag, REGLIST UV XYZ2 UV XYZ2, one loop per sprite
//   11...  two quadwords per sprite
//   then   GIF tag, 1 x A+D with EOP, SCISSOR_1 back to 640 x 512
// Coordinates sit in the GS's 4096-pixel window at offset (0x6C0, 0x700).
#include "ps2_font.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "guest_pointers.h"
#include "ps2_guest_helpers.h"
#include "ps2_libc.h"
#include "ps2_memory.h"
#include "ps2_packet_builders.h"
#include "ps2_runtime.h"
#include "sdk_guest_records.h"

namespace ps2_stubs {

namespace {

using namespace font;

constexpr std::uint32_t kD2Chcr = 0x1000'A000, kD2Madr = 0x1000'A010, kD2Qwc = 0x1000'A020;
constexpr std::uint32_t kGifChannelStart = 0x101;  // STR, normal mode, from memory
constexpr std::uint32_t kMaxDmaQwc = 0xFFFF;
constexpr std::uint32_t kGsVramBytes = 0x40'0000;

constexpr std::uint64_t kRegsAplusD = 0xE;
constexpr std::uint64_t kImageTagFlags = 0x0800'0000'0000'0000ull;  // FLG IMAGE
constexpr std::uint64_t kEop = 0x8000;

// GS registers the library writes.
constexpr std::uint64_t kPrim = 0x00, kRgbaq = 0x01, kTex0_1 = 0x06, kTex1_1 = 0x14, kScissor1 = 0x40,
                        kAlpha1 = 0x42, kTest1 = 0x47, kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52,
                        kTrxdir = 0x53;
constexpr std::uint64_t kPsmT4 = 0x14;

// Fixed words of the string packet.
constexpr std::uint64_t kStringHeadTag = 0x1000'0000'0000'0005ull;  // NLOOP 5, PACKED, NREG 1
constexpr std::uint64_t kOneAplusDTag = 0x1000'0000'0000'0001ull;
constexpr std::uint64_t kLastAplusDTag = 0x1000'0000'0000'8001ull;
constexpr std::uint64_t kSpriteTagFlags = 0x4400'0000'0000'0000ull;  // REGLIST, NREG 4
constexpr std::uint64_t kSpriteRegs = 0x5353;                         // UV XYZ2 UV XYZ2
constexpr std::uint64_t kTest1Value = 0x20000;                        // ZTE 0, ZTST 1
constexpr std::uint64_t kAlpha1Value = 0x44;                          // (Cs - Cd) * As + Cd
constexpr std::uint64_t kTex1Value = 0x160;
constexpr std::uint64_t kPrimSprite = 0x156;  // sprite, TME, ABE, FST
constexpr std::uint64_t kFullScissor = 0x01FF'0000'027F'0000ull;
constexpr std::uint32_t kWindowX = 0x6C0, kWindowY = 0x700;
constexpr std::uint32_t kSpriteQuadwordBase = 11;

// printf front ends: places below the caller's stack pointer. PrintfAt's
// copy of the caller's further arguments goes below sp too, so the caller's
// own frame above sp is never written.
constexpr std::uint32_t kArgListBelowSp = 8;
constexpr std::uint32_t kArgCopyBelowSp = 72;
constexpr std::uint32_t kTextBelowSp = 2272;
constexpr std::uint32_t kFrameBelowSp = 2304;
constexpr std::uint32_t kArgBytesMoved = 64;

struct Qword {
    std::uint64_t lo;
    std::uint64_t hi;
};
static_assert(sizeof(Qword) == 16);

std::uint32_t arg(const R5900Context* ctx, int index) { return getRegU32(ctx, 4 + index); }
std::uint32_t gpOf(const R5900Context* ctx) { return getRegU32(ctx, 28); }

std::uint32_t readAtGp(const std::uint8_t* rdram, std::uint32_t gp, std::int32_t offset) {
    return Ps2FastRead32(rdram, gp + static_cast<std::uint32_t>(offset));
}

void writeU32AtGp(std::uint8_t* rdram, std::uint32_t gp, std::int32_t offset, std::uint32_t value) {
    if (std::uint8_t* p = guestRecordPtr(rdram, gp + static_cast<std::uint32_t>(offset), 4)) {
        std::memcpy(p, &value, 4);
    }
}

void setReg(R5900Context* ctx, int n, std::uint32_t value) {
    Ps2SetGprLow64(ctx, n, _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value))));
}

void returnToCaller(R5900Context* ctx) { ctx->pc = getRegU32(ctx, 31); }

// Number of unsigned right shifts that bring v to 0 or 1.
std::uint32_t floorLog2(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// A single-precision value truncated toward zero; out of the 32-bit range
// (and NaN) gives INT32_MIN rather than undefined behaviour.
std::int32_t truncToInt(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

// a + b with the wrap-around of 32-bit guest arithmetic.
std::int32_t wrap(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::uint32_t entryAddress(std::uint32_t slotIndex) { return kFontBase + slotIndex * kFontEntrySz; }

std::uint32_t slotWord(const std::uint8_t* rdram, std::uint32_t entry, std::uint32_t field) {
    return Ps2FastRead32(rdram, entry + field);
}

void setSlotWord(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t field, std::uint32_t value) {
    Ps2FastWrite32(rdram, entry + field, value);
}

void kickGif(PS2Memory& memory, std::uint32_t address, std::uint32_t qwc) {
    memory.writeIORegister(kD2Madr, address);
    memory.writeIORegister(kD2Qwc, qwc & 0xFFFF);
    memory.writeIORegister(kD2Chcr, kGifChannelStart);
    memory.processPendingTransfers();
}

// Copies a packet into a fresh 16-byte-aligned heap block and sends it in
// the given pieces (quadword counts, in order); the block is given back once
// the transfers are done. False when the heap has no room.
bool sendPacket(PS2Runtime& runtime, const std::vector<Qword>& packet, const std::vector<std::uint32_t>& pieces) {
    const std::uint64_t bytes = std::uint64_t{packet.size()} * 16;
    if (bytes == 0 || bytes > 0xFFFF'FFF0u) {
        return false;
    }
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
    for (const std::uint32_t count : pieces) {
        kickGif(runtime.memory(), at, count);
        at += count * 16;
    }
    runtime.guestFree(block);
    return true;
}

void uploadPalette(PS2Runtime& runtime, std::uint32_t block) {
    std::vector<Qword> packet = {
        {makeGiftagAplusD(4), kRegsAplusD},
        {std::uint64_t{block & 0x3FFF} << 32 | 1ull << 48, kBitbltbuf},  // DBW 1, PSMCT32
        {0, kTrxpos},
        {0x1'0000'0010ull, kTrxreg},  // 16 x 1 pixels
        {0, kTrxdir},
        {kImageTagFlags | kEop | 4, 0},
    };
    std::uint32_t entries[16];
    for (std::uint32_t i = 0; i < 16; ++i) {
        entries[i] = paletteEntry(i);
    }
    for (int q = 0; q < 4; ++q) {
        Qword data;
        std::memcpy(&data, entries + 4 * q, 16);
        packet.push_back(data);
    }
    sendPacket(runtime, packet, {static_cast<std::uint32_t>(packet.size())});
}

// The texture upload: BITBLTBUF .. TRXDIR, then the image in IMAGE tags of at
// most 0x7FFF quadwords, one DMA transfer per tag.
void uploadTexture(PS2Runtime& runtime, const std::uint8_t* image, std::uint32_t qw, std::int32_t width,
                   std::int32_t height, std::uint32_t textureBlock) {
    const std::uint32_t tbw = width / 64 < 1 ? 1u : static_cast<std::uint32_t>(width / 64);
    const std::uint64_t trxWidth = width < 1 ? 64u : static_cast<std::uint32_t>(width);
    const std::uint64_t trxHeight = height < 1 ? 1u : static_cast<std::uint32_t>(height);
    std::vector<Qword> packet = {
        {makeGiftagAplusD(4), kRegsAplusD},
        {std::uint64_t{textureBlock & 0x3FFF} << 32 | 0x1401'0000ull | std::uint64_t{tbw & 0x3F} << 48 |
             kPsmT4 << 56,
         kBitbltbuf},
        {0, kTrxpos},
        {trxHeight << 32 | trxWidth, kTrxreg},
        {0, kTrxdir},
    };
    std::vector<std::uint32_t> pieces;
    std::uint32_t done = 0;
    while (done < qw) {
        const std::uint32_t chunk = std::min(qw - done, kMaxImageTagQwc);
        const bool last = done + chunk == qw;
        const std::size_t before = packet.size();
        packet.push_back({kImageTagFlags | (last ? kEop : 0) | chunk, 0});
        const std::size_t at = packet.size();
        packet.resize(at + chunk);
        std::memcpy(packet.data() + at, image + std::uint64_t{done} * 16, std::uint64_t{chunk} * 16);
        const std::uint32_t piece = static_cast<std::uint32_t>(packet.size() - before) + (pieces.empty() ? 5 : 0);
        pieces.push_back(piece);
        done += chunk;
    }
    static_assert(kMaxImageTagQwc + 1 + 5 <= kMaxDmaQwc);
    static_assert(kArgCopyBelowSp == kArgListBelowSp + kArgBytesMoved);
    sendPacket(runtime, packet, pieces);
}

// Bytes [at, at + size) of a font file that starts at file, as a host
// pointer: only when the file's first byte and all of these lie in one mapped
// region, counted from the file's start (so nothing wraps around the end of
// main RAM into its mirror); null otherwise.
const std::uint8_t* fileRange(const std::uint8_t* rdram, std::uint32_t file, std::uint64_t at, std::uint64_t size) {
    const std::uint8_t* start = guestRecordConstPtr(rdram, file, 1);
    if (start == nullptr) {
        return nullptr;
    }
    std::uint32_t offset = 0;
    bool scratchpad = false;
    ps2ResolveGuestPointer(file, offset, scratchpad);
    const std::uint64_t limit = scratchpad ? 0x4000u : 0x200'0000u;
    if (offset + at + size > limit) {
        return nullptr;
    }
    return start + at;
}

// The string at address: bytes up to its NUL, no further than the end of the
// region its first byte lies in; empty when the address has no host pointer.
std::string readString(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t offset = 0;
    bool scratchpad = false;
    ps2ResolveGuestPointer(address, offset, scratchpad);
    const char* p = reinterpret_cast<const char*>(getConstMemPtr(rdram, address));
    if (p == nullptr) {
        return {};
    }
    const std::uint32_t limit = (scratchpad ? 0x4000u : 0x200'0000u) - offset;
    return std::string(p, strnlen(p, limit));
}

struct SpriteWriter {
    std::uint8_t* rdram;
    std::uint32_t buffer;

    std::uint32_t sprite(std::uint32_t j) const { return buffer + (kSpriteQuadwordBase + 2 * j) * 16; }
    void put(std::uint32_t qwIndex, std::uint64_t lo, std::uint64_t hi) const {
        Ps2FastWrite64(rdram, buffer + qwIndex * 16, lo);
        Ps2FastWrite64(rdram, buffer + qwIndex * 16 + 8, hi);
    }
    // Vertex v of sprite j: UV (bytes 4-7 untouched) then XYZ2 with Z = 1.
    void vertex(std::uint32_t j, int v, std::uint16_t u, std::uint16_t vv, std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t at = sprite(j) + 16 * v;
        Ps2FastWrite16(rdram, at, u);
        Ps2FastWrite16(rdram, at + 2, vv);
        Ps2FastWrite16(rdram, at + 8, static_cast<std::uint16_t>(x));
        Ps2FastWrite16(rdram, at + 10, static_cast<std::uint16_t>(y));
        Ps2FastWrite32(rdram, at + 12, 1);
    }
    void moveX(std::uint32_t j, std::int32_t delta) const {
        for (int v = 0; v < 2; ++v) {
            const std::uint32_t at = sprite(j) + 16 * v + 8;
            const std::uint32_t moved = Ps2FastRead16(rdram, at) + static_cast<std::uint32_t>(delta);
            Ps2FastWrite16(rdram, at, static_cast<std::uint16_t>(moved));
        }
    }
};

struct StringRequest {
    std::uint32_t buffer;
    std::int32_t x, y;
    std::int32_t boxWidth, boxHeight;
    std::uint32_t colour;
    char align;
    std::uint32_t slotIndex;
    float scaleX, scaleY;
    std::uint32_t text;
};

// Builds the packet; the number of quadwords written.
std::uint32_t generateString(std::uint8_t* rdram, std::uint32_t gp, const StringRequest& r) {
    const std::uint32_t shift = readAtGp(rdram, gp, kGpVerticalShift) & 31;
    const std::int32_t screenW = static_cast<std::int32_t>(readAtGp(rdram, gp, kGpScreenWidth));
    const std::int32_t screenH = static_cast<std::int32_t>(readAtGp(rdram, gp, kGpScreenHeight));
    const std::uint32_t paletteBlock = readAtGp(rdram, gp, kGpPaletteBlock);
    const std::uint32_t entry = entryAddress(r.slotIndex);
    const std::uint32_t base = slotWord(rdram, entry, slot::kBase);
    const std::uint32_t glyphs = slotWord(rdram, entry, slot::kGlyphs);
    const std::uint32_t kerning =
        slotWord(rdram, entry, slot::kNoKerning) == 0 ? Ps2FastRead32(rdram, glyphs + kGlyphKerningPointer) : 0;
    const std::int32_t spaceAdvance = static_cast<std::int32_t>(slotWord(rdram, entry, slot::kSpaceAdvance));

    const auto scaled = [](std::int32_t value, float scale) { return truncToInt(static_cast<float>(value) * scale); };
    const auto sh = [shift](std::int32_t value) { return value >> shift; };
    const std::uint32_t xBase = (static_cast<std::uint32_t>(r.x) + kWindowX) * 16;
    const std::uint32_t yBase =
        (static_cast<std::uint32_t>(r.y) + kWindowY) * 16 +
        static_cast<std::uint32_t>(sh(scaled(static_cast<std::int32_t>((base + 6) * 16), r.scaleY)));

    const SpriteWriter out{rdram, r.buffer};
    const auto u32 = [](std::int32_t v) { return std::uint64_t{static_cast<std::uint32_t>(v)}; };
    const std::uint64_t scissor = u32(std::max(r.x, 0)) |
                                  u32(std::min(wrap(r.x, r.boxWidth), wrap(screenW, -1))) << 16 |
                                  u32(std::max(r.y, 0)) << 32 |
                                  u32(std::min(wrap(r.y, r.boxHeight), wrap(screenH, -1))) << 48;
    const std::uint64_t tex0 =
        std::uint64_t{slotWord(rdram, entry, slot::kTbp0) & 0x3FFF} |
        std::uint64_t{slotWord(rdram, entry, slot::kTbw) & 0x3F} << 14 | kPsmT4 << 20 |
        std::uint64_t{slotWord(rdram, entry, slot::kTw) & 0xF} << 26 |
        std::uint64_t{slotWord(rdram, entry, slot::kTh) & 0xF} << 30 | 1ull << 34 |
        std::uint64_t{paletteBlock & 0x3FFF} << 37 | 1ull << 61;
    out.put(0, kStringHeadTag, kRegsAplusD);
    out.put(1, scissor, kScissor1);
    out.put(2, kTest1Value, kTest1);
    out.put(3, kAlpha1Value, kAlpha1);
    out.put(4, kTex1Value, kTex1_1);
    out.put(5, kPrimSprite, kPrim);
    out.put(6, kOneAplusDTag, kRegsAplusD);
    out.put(7, tex0, kTex0_1);
    out.put(8, kOneAplusDTag, kRegsAplusD);
    out.put(9, r.colour, kRgbaq);

    const std::string text = readString(rdram, r.text);
    std::uint32_t sum = 0;  // 1/16 pixel, wrapping like the guest's own arithmetic
    std::uint32_t previous = 0;
    std::uint32_t j = 0;
    for (const char ch : text) {
        const std::uint32_t c = static_cast<std::uint8_t>(ch);
        if (previous >= 0x21 && c >= 0x21 && kerning != 0) {
            const auto k = static_cast<std::int8_t>(
                Ps2FastRead8(rdram, kerning + (previous - 32) * kKerningStride + (c - 32)));
            sum += static_cast<std::uint32_t>(scaled(k, r.scaleX));
        }
        if (c >= 0x21) {
            const std::uint32_t g = glyphs + c * kGlyphRecordBytes;
            const auto s16 = [&](std::uint32_t field) {
                return static_cast<std::int32_t>(static_cast<std::int16_t>(Ps2FastRead16(rdram, g + field)));
            };
            const std::uint32_t xPos = xBase + sum;
            out.vertex(j, 0, Ps2FastRead16(rdram, g + glyph::kU0), Ps2FastRead16(rdram, g + glyph::kV0),
                       xPos + static_cast<std::uint32_t>(scaled(s16(glyph::kX0), r.scaleX)),
                       yBase + static_cast<std::uint32_t>(sh(scaled(s16(glyph::kY0), r.scaleY))));
            out.vertex(j, 1, Ps2FastRead16(rdram, g + glyph::kU1), Ps2FastRead16(rdram, g + glyph::kV1),
                       xPos + static_cast<std::uint32_t>(scaled(s16(glyph::kX1), r.scaleX)),
                       yBase + static_cast<std::uint32_t>(sh(scaled(s16(glyph::kY1), r.scaleY))));
            ++j;
            sum += static_cast<std::uint32_t>(scaled(s16(glyph::kAdvance), r.scaleX));
        } else {
            sum += static_cast<std::uint32_t>(scaled(spaceAdvance, r.scaleX));
        }
        previous = c;
    }

    const auto slack = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.boxWidth) * 16 - sum);
    if (r.align == 'R' || r.align == 'C') {
        const std::int32_t delta = r.align == 'R' ? slack : slack >> 1;
        for (std::uint32_t k = 0; k < j; ++k) {
            out.moveX(k, delta);
        }
    } else if (r.align == 'J' && text.size() >= 2) {
        const std::int32_t step = slack / static_cast<std::int32_t>(text.size() - 1);
        std::uint32_t next = 0;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (static_cast<std::uint8_t>(text[k]) >= 0x21) {
                out.moveX(next++, static_cast<std::int32_t>(static_cast<std::uint32_t>(k) *
                                                             static_cast<std::uint32_t>(step)));
            }
        }
    }

    out.put(10, kSpriteTagFlags | j, kSpriteRegs);
    out.put(kSpriteQuadwordBase + 2 * j, kLastAplusDTag, kRegsAplusD);
    out.put(kSpriteQuadwordBase + 2 * j + 1, kFullScissor, kScissor1);
    return 13 + 2 * j;
}

float floatAtGp(const std::uint8_t* rdram, std::uint32_t gp, std::int32_t offset) {
    return std::bit_cast<float>(readAtGp(rdram, gp, offset));
}

// The printf front ends' common tail: the text at sp - 2272 (formatted there
// by vsprintf) drawn with GenerateString through a call frame at sp - 2304.
void printAndGenerate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t format,
                      std::uint32_t argList, std::uint32_t boxWidth, std::uint32_t boxHeight, std::uint32_t align) {
    const std::uint32_t sp = getRegU32(ctx, 29);
    const std::uint32_t gp = gpOf(ctx);
    const __m128i a0 = ctx->r[4], a1 = ctx->r[5], a2 = ctx->r[6];

    setReg(ctx, 4, sp - kTextBelowSp);
    setReg(ctx, 5, format);
    setReg(ctx, 6, argList);
    vsprintf(rdram, ctx, runtime);

    ctx->f[12] = floatAtGp(rdram, gp, kGpScaleX);
    ctx->f[13] = floatAtGp(rdram, gp, kGpScaleY);
    const std::uint32_t frame = sp - kFrameBelowSp;
    Ps2FastWrite32(rdram, frame + 0, sp - kTextBelowSp);
    Ps2FastWrite32(rdram, frame + 8, sp - 224);
    Ps2FastWrite32(rdram, frame + 16, sp - 220);
    Ps2FastWrite32(rdram, frame + 24, 1);
    setReg(ctx, 29, frame);

    Ps2SetGprLow64(ctx, 4, a0);
    Ps2SetGprLow64(ctx, 5, a1);
    Ps2SetGprLow64(ctx, 6, a2);
    setReg(ctx, 7, boxWidth);
    setReg(ctx, 8, boxHeight);
    setReg(ctx, 9, readAtGp(rdram, gp, kGpColour));
    setReg(ctx, 10, align);
    setReg(ctx, 11, readAtGp(rdram, gp, kGpCurrentFont));
    sceeFontGenerateString(rdram, ctx, runtime);

    setReg(ctx, 29, sp);
    returnToCaller(ctx);
}

}  // namespace

void sceeFontInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t gp = gpOf(ctx);
    const std::uint32_t paletteBlock = arg(ctx, 0);
    writeU32AtGp(rdram, gp, kGpScreenWidth, arg(ctx, 1));
    writeU32AtGp(rdram, gp, kGpScreenHeight, arg(ctx, 2));
    writeU32AtGp(rdram, gp, kGpPaletteBlock, paletteBlock);
    writeU32AtGp(rdram, gp, kGpVerticalShift, arg(ctx, 3));
    writeU32AtGp(rdram, gp, kGpColour, 0x7F7F'7F7Fu);
    writeU32AtGp(rdram, gp, kGpScaleY, 0x3F80'0000u);
    writeU32AtGp(rdram, gp, kGpScaleX, 0x3F80'0000u);
    writeU32AtGp(rdram, gp, kGpCurrentFont, 0);
    // The palette's 64 bytes must fit in GS local memory; computed wide so a
    // huge block number cannot wrap into range.
    if (runtime != nullptr && paletteBlock != 0 && std::uint64_t{paletteBlock} * 256 + 64 <= kGsVramBytes) {
        uploadPalette(*runtime, paletteBlock);
    }
    setReturnS32(ctx, static_cast<std::int32_t>(paletteBlock + 4));
}

void sceeFontLoadFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t file = arg(ctx, 0);
    const std::uint32_t slotIndex = arg(ctx, 1);
    const std::uint32_t spaceAdvance = arg(ctx, 2);
    const std::uint32_t textureBlock = arg(ctx, 3);
    const std::uint8_t* header = file == 0 ? nullptr : fileRange(rdram, file, 0, kHeaderBytes);
    if (runtime == nullptr || header == nullptr) {
        setReturnS32(ctx, static_cast<std::int32_t>(textureBlock));
        return;
    }
    std::int32_t width = 0, height = 0, imageSize = 0;
    std::uint32_t third = 0;
    std::memcpy(&width, header + 0, 4);
    std::memcpy(&height, header + 4, 4);
    std::memcpy(&third, header + 8, 4);
    std::memcpy(&imageSize, header + 12, 4);

    const std::uint32_t entry = entryAddress(slotIndex);
    const bool noKerning = (third & kNoKerningBit) != 0;
    third &= ~kNoKerningBit;
    setSlotWord(rdram, entry, slot::kNoKerning, noKerning ? 1 : 0);

    // A negative image size puts the tables nowhere: none of them is used.
    const bool sizeValid = imageSize >= 0;
    const std::uint64_t tablesAt = std::uint64_t{kHeaderBytes} + static_cast<std::uint32_t>(imageSize);
    const std::uint8_t* image =
        sizeValid ? fileRange(rdram, file, kHeaderBytes, static_cast<std::uint32_t>(imageSize)) : nullptr;
    const std::uint8_t* glyphTable = sizeValid ? fileRange(rdram, file, tablesAt, kGlyphTableBytes) : nullptr;
    const std::uint8_t* kerningTable =
        sizeValid && !noKerning ? fileRange(rdram, file, tablesAt + kGlyphTableBytes, kKerningBytes) : nullptr;

    std::uint32_t glyphs = runtime->guestMalloc(kGlyphTableBytes, 64);
    std::uint8_t* glyphHost = glyphs != 0 ? guestRecordPtr(rdram, glyphs, kGlyphTableBytes) : nullptr;
    if (glyphs != 0 && (glyphHost == nullptr || glyphTable == nullptr)) {
        runtime->guestFree(glyphs);
        glyphs = 0;
        glyphHost = nullptr;
    }
    setSlotWord(rdram, entry, slot::kGlyphs, glyphs);
    if (glyphHost != nullptr) {
        std::memcpy(glyphHost, glyphTable, kGlyphTableBytes);
    }
    if (!noKerning) {
        std::uint32_t kerning = kerningTable != nullptr ? runtime->guestMalloc(kKerningBytes, 64) : 0;
        std::uint8_t* kerningHost = kerning != 0 ? guestRecordPtr(rdram, kerning, kKerningBytes) : nullptr;
        if (kerning != 0 && kerningHost == nullptr) {
            runtime->guestFree(kerning);
            kerning = 0;
        }
        if (kerningHost != nullptr) {
            std::memcpy(kerningHost, kerningTable, kKerningBytes);
        }
        if (glyphHost != nullptr) {
            std::memcpy(glyphHost + kGlyphKerningPointer, &kerning, 4);
        } else if (kerning != 0) {
            runtime->guestFree(kerning);  // nothing would ever find it
        }
    }

    setSlotWord(rdram, entry, slot::kBase, third);
    setSlotWord(rdram, entry, slot::kTbp0, textureBlock);
    setSlotWord(rdram, entry, slot::kTbw, static_cast<std::uint32_t>(width / 64));
    setSlotWord(rdram, entry, slot::kTw, floorLog2(static_cast<std::uint32_t>(width)));
    setSlotWord(rdram, entry, slot::kTh, floorLog2(static_cast<std::uint32_t>(height)));
    setSlotWord(rdram, entry, slot::kZero, 0);
    setSlotWord(rdram, entry, slot::kSpaceAdvance, spaceAdvance);

    const std::uint32_t qw = sizeValid ? static_cast<std::uint32_t>(imageSize) / 16 : 0;
    if (qw > 0 && image != nullptr) {
        uploadTexture(*runtime, image, qw, width, height, textureBlock);
    }
    setReturnS32(ctx, static_cast<std::int32_t>(textureBlock + static_cast<std::uint32_t>(imageSize / 128)));
}

void sceeFontClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t entry = entryAddress(arg(ctx, 0));
    const std::uint32_t glyphs = slotWord(rdram, entry, slot::kGlyphs);
    if (glyphs == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    if (runtime != nullptr) {
        if (slotWord(rdram, entry, slot::kNoKerning) == 0) {
            const std::uint32_t kerning = Ps2FastRead32(rdram, glyphs + kGlyphKerningPointer);
            if (kerning != 0) {
                runtime->guestFree(kerning);
            }
        }
        runtime->guestFree(glyphs);
    }
    setSlotWord(rdram, entry, slot::kGlyphs, 0);
    setReturnS32(ctx, 0);
}

void sceeFontGenerateString(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t sp = getRegU32(ctx, 29);
    StringRequest r;
    r.buffer = arg(ctx, 0);
    r.x = static_cast<std::int32_t>(Ps2ExtractEpi64(ctx->r[5], 0));
    r.y = static_cast<std::int32_t>(Ps2ExtractEpi64(ctx->r[6], 0));
    r.boxWidth = static_cast<std::int32_t>(arg(ctx, 3));
    r.boxHeight = static_cast<std::int32_t>(arg(ctx, 4));
    r.colour = arg(ctx, 5);
    r.align = static_cast<char>(arg(ctx, 6) & 0xFF);
    r.slotIndex = arg(ctx, 7);
    r.scaleX = ctx->f[12];
    r.scaleY = ctx->f[13];
    r.text = Ps2FastRead32(rdram, sp);
    const bool emit = Ps2FastRead32(rdram, sp + 24) != 0;
    std::uint32_t written = 0;
    if (r.buffer != 0 && emit) {
        written = generateString(rdram, gpOf(ctx), r);
    }
    setReturnS32(ctx, static_cast<std::int32_t>(written));
    returnToCaller(ctx);
}

// The caller's further arguments at sp + 16, copied to sp - 72, are the
// va_list.
void sceeFontPrintfAt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t sp = getRegU32(ctx, 29);
    const std::uint32_t gp = gpOf(ctx);
    std::uint32_t words[kArgBytesMoved / 4];
    for (std::uint32_t i = 0; i < kArgBytesMoved / 4; ++i) {
        words[i] = Ps2FastRead32(rdram, sp + 16 + 4 * i);
    }
    for (std::uint32_t i = 0; i < kArgBytesMoved / 4; ++i) {
        Ps2FastWrite32(rdram, sp - kArgCopyBelowSp + 4 * i, words[i]);
    }
    printAndGenerate(rdram, ctx, runtime, arg(ctx, 3), sp - kArgCopyBelowSp, readAtGp(rdram, gp, kGpScreenWidth),
                     readAtGp(rdram, gp, kGpScreenHeight), 'L');
}

// t3 then the caller's stack words from sp + 0 make the va_list at sp - 8.
void sceeFontPrintfAt2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t sp = getRegU32(ctx, 29);
    Ps2FastWrite64(rdram, sp - kArgListBelowSp, Ps2ExtractEpi64(ctx->r[11], 0));
    printAndGenerate(rdram, ctx, runtime, arg(ctx, 6), sp - kArgListBelowSp, arg(ctx, 3), arg(ctx, 4),
                     arg(ctx, 5) & 0xFF);
}

void sceeFontSetColour(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeU32AtGp(rdram, gpOf(ctx), kGpColour, arg(ctx, 0));
}

void sceeFontSetMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeU32AtGp(rdram, gpOf(ctx), kGpVerticalShift, arg(ctx, 0));
    setReturnS32(ctx, 0);
}

void sceeFontSetFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeU32AtGp(rdram, gpOf(ctx), kGpCurrentFont, arg(ctx, 0));
}

void sceeFontSetScale(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t gp = gpOf(ctx);
    writeU32AtGp(rdram, gp, kGpScaleX, std::bit_cast<std::uint32_t>(ctx->f[12]));
    writeU32AtGp(rdram, gp, kGpScaleY, std::bit_cast<std::uint32_t>(ctx->f[13]));
}

}  // namespace ps2_stubs
