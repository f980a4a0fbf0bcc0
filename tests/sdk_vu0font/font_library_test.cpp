// The font library's records and packets: settings words, slot fields, the
// glyph and kerning copies, palette and texture uploads as they land in GS
// local memory (a large texture in several IMAGE tags), files that run off
// guest memory, and the string packet with kerning, scale, shift and the
// four alignments, for GenerateString and both printf front ends.
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "gs.h"
#include "gs_local_memory.h"
#include "ps2_font.h"
#include "sdk_vu0font_fixture.h"

namespace {

using namespace sdk_vu0font_test;
namespace font = ps2_stubs::font;

constexpr std::uint32_t kGp = 0x00A0'8000;
// The largest font built here, 1024 x 1024 texels, takes a little over 0x82000 bytes from this
// address, so it ends near 0x0048'2000 and stays clear of the gp area, the text and the packet
// above it. A bigger pattern has to keep that gap.
constexpr std::uint32_t kFile = 0x0040'0000;
constexpr std::uint32_t kText = 0x00A8'0000;
constexpr std::uint32_t kPacket = 0x00A9'0000;
constexpr std::uint32_t kRa = 0x0010'2468;
constexpr std::uint32_t kSlot = 2;
// Guest address of the record for slot 2. The tests read its fields straight from guest memory
// through slotWord, and kSlot must be the slot passed to the library for them to match.
constexpr std::uint32_t kEntry = font::kFontBase + kSlot * font::kFontEntrySz;

// The first eight members are 16 bytes in file order and are copied as one piece by makeFont, so
// they must not be reordered. The advance is copied on its own, because the file keeps it at byte
// 24 of the record. Offsets and advance are in sixteenths of a pixel.
struct Glyph {
    std::uint16_t u0, v0, u1, v1;
    std::int16_t x0, y0, x1, y1, advance;
};

// Every code from 0x21 up has a glyph of its own.
Glyph glyphFor(std::uint32_t c) {
    const auto s = static_cast<std::int16_t>(c);
    // Worked for 'A' (65): u0 = 1040, v0 = 520, x0 = 0 * 16 - 8 = -8, y0 = -2 * 16 = -32, x1 =
    // 120, y1 = 201, advance = 100 + 2 * 16 + 1 = 133. For 'B' x0 is 8 and the advance 150. The
    // negative corners check sign extension.
    return {static_cast<std::uint16_t>(c * 16), static_cast<std::uint16_t>(c * 8), static_cast<std::uint16_t>(c * 16 + 80),
            static_cast<std::uint16_t>(c * 8 + 160), static_cast<std::int16_t>(s % 5 * 16 - 8),
            static_cast<std::int16_t>(-(s % 3) * 16), static_cast<std::int16_t>(s % 5 * 16 + 120),
            static_cast<std::int16_t>(200 + s % 4), static_cast<std::int16_t>(100 + s % 9 * 16 + (s & 3))};
}

struct FontShape {
    std::int32_t width = 64, height = 32;
    std::uint32_t base = 3;
    bool kerning = true;
    // The remainder is 0 to 60, so the result runs from -30 to 30 and fits a signed byte. It
    // depends on the order of the pair: for 'A' then 'B' it is (455 + 198) % 61 - 30 = 13.
    std::function<std::int8_t(std::uint32_t, std::uint32_t)> kern = [](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int8_t>((a * 7 + b * 3) % 61 - 30);
    };
    std::int32_t imageSize = -1;  // -1: width * height / 2
};

// Builds a font file: a 16-byte header (width, height, base with the no-kerning bit, image size),
// the 4-bit image, the glyph table and, if wanted, the kerning table. The tests compare guest and
// GS memory with the same bytes, so the result must depend on the pattern alone.
std::vector<std::uint8_t> makeFont(const FontShape& pattern) {
    const std::int32_t size = pattern.imageSize >= 0 ? pattern.imageSize : pattern.width * pattern.height / 2;
    std::vector<std::uint8_t> file(16);
    const std::uint32_t third = pattern.base | (pattern.kerning ? 0 : font::kNoKerningBit);
    std::memcpy(file.data(), &pattern.width, 4);
    std::memcpy(file.data() + 4, &pattern.height, 4);
    std::memcpy(file.data() + 8, &third, 4);
    std::memcpy(file.data() + 12, &size, 4);
    for (std::int32_t i = 0; i < size; ++i) {
        // i * 37 repeats every 256 bytes, and a row of 1024 texels is 512 bytes, so without the i
        // >> 9 term all rows of the large texture would be equal and a misplaced row would go
        // unnoticed.
        file.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 9)));
    }
    std::vector<std::uint8_t> glyphs(font::kGlyphTableBytes, 0);
    // Codes below 0x21 keep zeroed records. They draw nothing and move the pen by the space
    // advance instead.
    for (std::uint32_t c = 0x21; c < 256; ++c) {
        const Glyph g = glyphFor(c);
        std::uint8_t* r = glyphs.data() + c * 32;
        std::memcpy(r, &g, 16);
        std::memcpy(r + 24, &g.advance, 2);
        r[16] = 0xEE;  // bytes that are not read
    }
    file.insert(file.end(), glyphs.begin(), glyphs.end());
    if (pattern.kerning) {
        for (std::uint32_t a = 32; a < 256; ++a) {
            for (std::uint32_t b = 32; b < 256; ++b) {
                // One signed byte per pair, the first character choosing the row: 224 rows of 224
                // bytes, so the pair (a, b) sits at (a - 32) * 224 + (b - 32).
                file.push_back(static_cast<std::uint8_t>(pattern.kern(a, b)));
            }
        }
    }
    return file;
}

// The cast drops the fraction toward zero, so -1.5 becomes -1, not -2. Expected positions truncate
// each scaled term before adding it; truncating the sum once would give other values at scales
// such as 0.7.
std::int32_t truncf32(float v) { return static_cast<std::int32_t>(v); }

class FontTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        // The settings words are addressed from gp, so this must be set before a font call. The ra
        // value is what generate and the printf tests expect to find in pc after the return.
        setReg(28, kGp);
        setReg(31, kRa);
    }

    // The offset is signed; the cast wraps modulo 2^32, so a negative offset still reaches the
    // word below gp.
    std::uint32_t gpWord(std::int32_t offset) { return get32(kGp + static_cast<std::uint32_t>(offset)); }
    std::uint32_t slotWord(std::uint32_t field) { return get32(kEntry + field); }

    void loadFont(const FontShape& pattern, std::uint32_t spaceAdvance = 0x55, std::uint32_t block = 0x800) {
        // Copies a freshly built file into guest RAM and loads it into kSlot. Each call overwrites
        // the file at kFile, which is harmless once loaded because the library keeps its own copy
        // of the tables.
        const std::vector<std::uint8_t> file = makeFont(pattern);
        std::memcpy(host(kFile), file.data(), file.size());
        call(ps2_stubs::sceeFontLoadFont, {kFile, kSlot, spaceAdvance, block});
    }

    void init(std::uint32_t shift = 0) { call(ps2_stubs::sceeFontInit, {0x3000, 640, 448, shift}); }

    std::uint8_t vramNibble(std::uint32_t block, std::uint32_t bw, std::uint32_t x, std::uint32_t y) {
        // 0x40'0000 is the 4 MB of GS local memory. A PSMT4 texel is half a byte, so it needs a
        // nibble read and not a plain byte index.
        return GSPixel::readNibble(runtime.memory().getGSVRAM(), 0x40'0000, GSPSMT4::addrPSMT4(block, bw, x, y));
    }

    // GenerateString with the call frame on the stack.
    void generate(const std::string& text, std::int32_t x, std::int32_t y, std::uint32_t boxW, std::uint32_t boxH,
                  char align, float sx = 1.0f, float sy = 1.0f, std::uint32_t emit = 1,
                  std::uint32_t buffer = kPacket) {
        std::memcpy(host(kText), text.c_str(), text.size() + 1);
        // Eight arguments go in registers; the text pointer is at sp + 0 and the emit flag at sp +
        // 24, while the two scales travel in f12 and f13.
        put32(kStack, kText);
        put32(kStack + 24, emit);
        ctx.f[12] = sx;
        ctx.f[13] = sy;
        // Clearing pc first makes the check after the call meaningful: kRa can only be there if
        // this call returned through ra.
        ctx.pc = 0;
        call(ps2_stubs::sceeFontGenerateString,
             {buffer, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), boxW, boxH, 0x8040'2010,
              static_cast<std::uint32_t>(static_cast<std::uint8_t>(align)), kSlot});
        EXPECT_EQ(ctx.pc, kRa);
    }

    // The packet is read by quadword. Indices 0 to 10 are setup and tags, each visible glyph takes
    // two from 11 on, and a closing tag with one register follows, so n glyphs give 11 + 2n + 2 =
    // 13 + 2n quadwords.
    std::uint64_t qw(std::uint32_t index, int half) { return get64(kPacket + index * 16 + 8 * half); }
    std::int16_t spriteX(std::uint32_t j, int vertex) {
        // X is read as a signed 16-bit value. Window coordinates start at 0x6C0 * 16 = 27648 and
        // pass 32767 from x = 320 on, so expected values are cast to int16 too and both sides wrap
        // alike.
        return static_cast<std::int16_t>(get<std::uint16_t>(kPacket + (11 + 2 * j) * 16 + 16 * vertex + 8));
    }
    std::int16_t spriteY(std::uint32_t j, int vertex) {
        return static_cast<std::int16_t>(get<std::uint16_t>(kPacket + (11 + 2 * j) * 16 + 16 * vertex + 10));
    }

    // Where the layout puts each visible glyph's two X values, before
    // alignment: pen plus kerning plus corner offsets, all scaled by sx.
    struct Layout {
        std::vector<std::int32_t> x0, x1;
        std::int32_t sum = 0;
    };
    // An independent model of the pen. sum ends as the full text width, which the alignment checks
    // subtract from the box width. For "AB" at scale 1: 'A' moves the pen to 133, kerning to 146,
    // 'B' starts at 146 + 8 = 154 and the sum ends at 296.
    Layout layout(const std::string& text, std::int32_t x, float sx, bool kerning,
                  const std::function<std::int8_t(std::uint32_t, std::uint32_t)>& kern, std::int32_t space) {
        Layout l;
        std::uint32_t previous = 0;
        const std::int32_t xBase = (x + 0x6C0) * 16;
        for (const char ch : text) {
            const std::uint32_t c = static_cast<std::uint8_t>(ch);
            // previous starts at 0 and a space is below 0x21, so neither the first character nor
            // one next to a space is kerned. The kerning must be added before the glyph is placed,
            // since it moves that glyph and all later ones.
            if (kerning && previous >= 0x21 && c >= 0x21) {
                l.sum += truncf32(static_cast<float>(kern(previous, c)) * sx);
            }
            if (c >= 0x21) {
                const Glyph g = glyphFor(c);
                l.x0.push_back(static_cast<std::int16_t>(xBase + l.sum + truncf32(g.x0 * sx)));
                l.x1.push_back(static_cast<std::int16_t>(xBase + l.sum + truncf32(g.x1 * sx)));
                l.sum += truncf32(g.advance * sx);
            } else {
                l.sum += truncf32(static_cast<float>(space) * sx);
            }
            previous = c;
        }
        return l;
    }
};

TEST_F(FontTest, InitWritesTheSettingsAndUploadsThePalette) {
    call(ps2_stubs::sceeFontInit, {0x3000, 512, 448, 33});
    // The return value is the palette block plus 4, the next block a caller may use, so 0x3000
    // gives 0x3004.
    EXPECT_EQ(v0(), 0x3004);
    EXPECT_EQ(gpWord(font::kGpPaletteBlock), 0x3000u);
    EXPECT_EQ(gpWord(font::kGpScreenWidth), 512u);
    EXPECT_EQ(gpWord(font::kGpScreenHeight), 448u);
    // 33 is stored whole. Only its use in the layout is cut to five bits, as the vertical shift
    // test shows.
    EXPECT_EQ(gpWord(font::kGpVerticalShift), 33u);
    EXPECT_EQ(gpWord(font::kGpColour), 0x7F7F'7F7Fu);
    EXPECT_EQ(gpWord(font::kGpScaleX), 0x3F80'0000u);
    EXPECT_EQ(gpWord(font::kGpScaleY), 0x3F80'0000u);
    EXPECT_EQ(gpWord(font::kGpCurrentFont), 0u);
    const std::uint8_t* vram = runtime.memory().getGSVRAM();
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t entry = 0;
        std::memcpy(&entry, vram + GSPSMCT32::addrPSMCT32(0x3000, 1, i, 0), 4);
        EXPECT_EQ(entry, font::paletteEntry(i)) << i;
    }
    // Both entries share the grey 0x808080 and differ in the top byte, the alpha: 0x08 for index 1
    // and 0x80, which the GS counts as 1.0, for index 15.
    EXPECT_EQ(font::paletteEntry(15), 0x8080'8080u);
    EXPECT_EQ(font::paletteEntry(1), 0x0880'8080u);
}

// The palette must fit in local memory, and a huge block cannot wrap into
// range: 0x01000000 * 256 is 0 in 32 bits.
TEST_F(FontTest, InitUploadsNoPaletteOutsideLocalMemory) {
    const std::uint8_t* vram = runtime.memory().getGSVRAM();
    // Block 0 lies inside local memory, yet no palette is uploaded there either. 0x4000 * 256 is
    // exactly 4 MB, the first address past the end, and 0x0100'3000 would wrap onto block 0x3000.
    // The return value and the stored block follow the argument in all four cases.
    for (const std::uint32_t block : {0u, 0x4000u, 0x0100'0000u, 0x0100'3000u}) {
        call(ps2_stubs::sceeFontInit, {block, 640, 448, 0});
        EXPECT_EQ(v0(), static_cast<std::int32_t>(block + 4));
        EXPECT_EQ(gpWord(font::kGpPaletteBlock), block);
    }
    // These are the two places a wrapped address would land, so they must still be zero after all
    // four calls.
    for (const std::uint32_t at : {0u, 0x3000u * 256}) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(vram[at + i], 0) << at;
        }
    }
    // The last block that still holds the palette.
    // (Entries 8-15 land in the next block, past the end of local memory.)
    call(ps2_stubs::sceeFontInit, {0x3FFF, 640, 448, 0});
    std::uint32_t entry = 0;
    std::memcpy(&entry, vram + GSPSMCT32::addrPSMCT32(0x3FFF, 1, 7, 0), 4);
    EXPECT_EQ(entry, font::paletteEntry(7));
}

TEST_F(FontTest, SettersWriteTheirWords) {
    init();
    // A marker in v0: the colour, font and scale setters must leave the register alone, while
    // sceeFontSetMode does set it, to 0.
    setReg(2, 0x99);
    call(ps2_stubs::sceeFontSetColour, {0x1122'3344});
    EXPECT_EQ(gpWord(font::kGpColour), 0x1122'3344u);
    EXPECT_EQ(v0(), 0x99);
    call(ps2_stubs::sceeFontSetFont, {5});
    EXPECT_EQ(gpWord(font::kGpCurrentFont), 5u);
    EXPECT_EQ(v0(), 0x99);
    ctx.f[12] = 0.5f;
    ctx.f[13] = -2.0f;
    call(ps2_stubs::sceeFontSetScale, {});
    EXPECT_EQ(gpWord(font::kGpScaleX), std::bit_cast<std::uint32_t>(0.5f));
    EXPECT_EQ(gpWord(font::kGpScaleY), std::bit_cast<std::uint32_t>(-2.0f));
    EXPECT_EQ(v0(), 0x99);
    call(ps2_stubs::sceeFontSetMode, {7});
    EXPECT_EQ(gpWord(font::kGpVerticalShift), 7u);
    EXPECT_EQ(v0(), 0);
}

TEST_F(FontTest, LoadFontFillsTheSlotCopiesTablesAndUploadsTheTexture) {
    init();
    FontShape pattern;
    pattern.width = 128;
    pattern.height = 64;
    pattern.base = 0x0123;
    loadFont(pattern, static_cast<std::uint32_t>(-40), 0x900);
    // The block advances by image bytes / 128: 128 x 64 texels are 4096 bytes, which adds 32 and
    // gives 0x920.
    EXPECT_EQ(v0(), 0x900 + 128 * 64 / 2 / 128);
    const std::uint32_t glyphs = slotWord(font::slot::kGlyphs);
    ASSERT_NE(glyphs, 0u);
    EXPECT_EQ(glyphs % 64, 0u);
    EXPECT_EQ(slotWord(font::slot::kZero), 0u);
    EXPECT_EQ(slotWord(font::slot::kTbp0), 0x900u);
    // The buffer width counts units of 64 texels, 128 / 64 = 2, while the next two fields are the
    // base-2 logarithms of the sizes: 2^7 = 128 and 2^6 = 64.
    EXPECT_EQ(slotWord(font::slot::kTbw), 2u);
    EXPECT_EQ(slotWord(font::slot::kTw), 7u);
    EXPECT_EQ(slotWord(font::slot::kTh), 6u);
    EXPECT_EQ(slotWord(font::slot::kBase), 0x0123u);
    EXPECT_EQ(static_cast<std::int32_t>(slotWord(font::slot::kSpaceAdvance)), -40);
    EXPECT_EQ(slotWord(font::slot::kNoKerning), 0u);

    const std::vector<std::uint8_t> file = makeFont(pattern);
    const std::uint32_t tables = 16 + 128 * 64 / 2;
    // Only the 256 records of 32 bytes are compared. The word right after them, at 0x2000, is
    // overwritten in the copy with the address of the kerning copy.
    EXPECT_EQ(std::memcmp(host(glyphs), file.data() + tables, 0x2000), 0);
    const std::uint32_t kerning = get32(glyphs + 0x2000);
    ASSERT_NE(kerning, 0u);
    EXPECT_EQ(kerning % 64, 0u);
    EXPECT_EQ(std::memcmp(host(kerning), file.data() + tables + font::kGlyphTableBytes, font::kKerningBytes), 0);

    // Every texel in local memory, low nibble first.
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 128; ++x) {
            // Rows follow each other without padding. Texel (3, 1) is number 131, in image byte
            // 65, whose value 65 * 37 is 0x65 in eight bits; x is odd, so the high nibble, 6, is
            // expected.
            const std::uint8_t byte = file[16 + (y * 128 + x) / 2];
            ASSERT_EQ(vramNibble(0x900, 2, x, y), (x & 1) ? byte >> 4 : byte & 0xF) << x << "," << y;
        }
    }

    call(ps2_stubs::sceeFontClose, {kSlot});
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(slotWord(font::slot::kGlyphs), 0u);
    // The cleared glyph address marks the slot as free, so a second close finds nothing to release
    // and returns -1.
    call(ps2_stubs::sceeFontClose, {kSlot});
    EXPECT_EQ(v0(), -1);
    // Both blocks went back to the heap: the next allocations reuse them.
    EXPECT_EQ(runtime.guestMalloc(font::kGlyphTableBytes, 64), glyphs);
}

TEST_F(FontTest, FontWithoutKerningTableGetsNoKerningCopy) {
    init();
    FontShape pattern;
    pattern.kerning = false;
    loadFont(pattern);
    EXPECT_EQ(slotWord(font::slot::kNoKerning), 1u);
    EXPECT_EQ(slotWord(font::slot::kBase), 3u);  // bit 30 cleared
    const std::uint32_t glyphs = slotWord(font::slot::kGlyphs);
    ASSERT_NE(glyphs, 0u);
    // The word at 0x2000 is the table's own (zero here), not a heap address.
    EXPECT_EQ(get32(glyphs + 0x2000), 0u);

    generate("AB", 0, 0, 640, 448, 'L');
    const Layout l = layout("AB", 0, 1.0f, false, pattern.kern, 0x55);
    // Only the second glyph can show kerning. Without it 'B' starts 133 + 8 = 141 units past the
    // base, with it the start would be 154.
    EXPECT_EQ(spriteX(1, 0), l.x0[1]);
}

TEST_F(FontTest, LoadFontWithoutFileRuntimeOrReadableHeaderChangesNothing) {
    // A marker in the slot's first word, which must survive all three refused loads. Each of them
    // returns the block argument, 0x777, unchanged.
    put32(kEntry, 0x1234);
    call(ps2_stubs::sceeFontLoadFont, {0, kSlot, 0, 0x777});
    EXPECT_EQ(v0(), 0x777);
    setReg(4, kFile);
    // Called directly so that the runtime pointer can be null. Only a0 was set again; the other
    // arguments are still in their registers from the call above.
    ps2_stubs::sceeFontLoadFont(rdram, &ctx, nullptr);
    EXPECT_EQ(v0(), 0x777);
    call(ps2_stubs::sceeFontLoadFont, {0x01FF'FFF8, kSlot, 0, 0x777});  // header straddles the end of RAM
    EXPECT_EQ(v0(), 0x777);
    EXPECT_EQ(slotWord(0), 0x1234u);
}

// A file whose image or tables run past the end of main RAM: nothing is read
// from beyond it (no wrap to address 0), nothing uploaded, the slot stays
// free; the fields are written as usual.
TEST_F(FontTest, FileRunningOffGuestMemoryIsRangeChecked) {
    init();
    std::memset(host(0), 0x5A, 0x4000);  // what a wrap-around would copy
    FontShape pattern;
    const std::vector<std::uint8_t> file = makeFont(pattern);
    // The header and the 1024 image bytes fit, but only 100 bytes of the glyph table do, so the
    // image is uploaded and the tables are refused.
    const std::uint32_t at = 0x0200'0000 - 16 - 1024 - 100;  // glyph table cut short
    std::memcpy(host(at), file.data(), 0x0200'0000 - at);
    call(ps2_stubs::sceeFontLoadFont, {at, kSlot, 0x10, 0x600});
    EXPECT_EQ(v0(), 0x600 + 1024 / 128);
    EXPECT_EQ(slotWord(font::slot::kGlyphs), 0u);
    EXPECT_EQ(slotWord(font::slot::kTbp0), 0x600u);
    // The image itself was in range and is uploaded.
    EXPECT_EQ(vramNibble(0x600, 1, 1, 0), file[16] >> 4);

    // An image larger than what is left of RAM: no upload at all.
    FontShape big;
    big.imageSize = 0x10'0000;
    const std::vector<std::uint8_t> head = makeFont(FontShape{.width = 64, .height = 32, .imageSize = 0});
    std::vector<std::uint8_t> header(head.begin(), head.begin() + 16);
    const std::int32_t size = 0x10'0000;
    std::memcpy(header.data() + 12, &size, 4);
    // From here to the end of RAM are 0x10'0000 bytes, 16 of them the header, so the claimed image
    // is 16 bytes too long. The 0x77 fill would show as a nibble of 7 if any of it were uploaded.
    std::memcpy(host(0x01F0'0000), header.data(), 16);
    std::memset(host(0x01F0'0010), 0x77, 0x0200'0000 - 0x01F0'0010);
    call(ps2_stubs::sceeFontLoadFont, {0x01F0'0000, kSlot, 0, 0x2000});
    EXPECT_EQ(v0(), 0x2000 + 0x10'0000 / 128);
    EXPECT_EQ(slotWord(font::slot::kGlyphs), 0u);
    EXPECT_EQ(vramNibble(0x2000, 1, 0, 0), 0);

    // A negative image size uses nothing.
    std::int32_t negative = -256;
    std::memcpy(host(kFile), head.data(), head.size());
    std::memcpy(host(kFile + 12), &negative, 4);
    call(ps2_stubs::sceeFontLoadFont, {kFile, kSlot, 0, 0x2000});
    // The size is signed and still enters the return value: -256 / 128 = -2.
    EXPECT_EQ(v0(), 0x2000 - 2);
    EXPECT_EQ(slotWord(font::slot::kGlyphs), 0u);
}

// 1024 x 1024 texels are 32,768 quadwords, one more than an IMAGE tag holds:
// the upload is split and the last texels arrive too.
TEST_F(FontTest, LargeTextureIsSplitNotTruncated) {
    init();
    FontShape pattern;
    pattern.width = 1024;
    pattern.height = 1024;
    pattern.kerning = false;
    loadFont(pattern, 0, 0);
    EXPECT_EQ(v0(), 1024 * 1024 / 2 / 128);
    const std::vector<std::uint8_t> file = makeFont(pattern);
    // Compares rows 0, 7, 14 up to 1015, then 1022 and 1023. The last row has to be among them:
    // its final 32 texels are the 32,768th quadword.
    for (std::uint32_t y = 0; y < 1024; y += (y < 1016 ? 7 : 1)) {
        for (std::uint32_t x = 0; x < 1024; ++x) {
            const std::uint8_t byte = file[16 + (y * 1024 + x) / 2];
            ASSERT_EQ(vramNibble(0, 16, x, y), (x & 1) ? byte >> 4 : byte & 0xF) << x << "," << y;
        }
    }
}

TEST_F(FontTest, GenerateStringPacketHeaderAndTail) {
    init(0);
    call(ps2_stubs::sceeFontInit, {0x3000, 512, 448, 0});
    loadFont(FontShape{}, 0x55, 0x800);
    generate("A", -5, 20, 600, 500, 'L');
    ASSERT_EQ(v0(), 15);
    EXPECT_EQ(qw(0, 0), 0x1000'0000'0000'0005ull);
    EXPECT_EQ(qw(0, 1), 0xEull);
    // x + a3 is past the screen: SCAX1 = W - 1; y + t0 likewise.
    EXPECT_EQ(qw(1, 0), 0ull | 511ull << 16 | 20ull << 32 | 447ull << 48);
    EXPECT_EQ(qw(1, 1), 0x40ull);
    EXPECT_EQ(qw(2, 0), 0x20000ull);
    EXPECT_EQ(qw(2, 1), 0x47ull);
    EXPECT_EQ(qw(3, 0), 0x44ull);
    EXPECT_EQ(qw(3, 1), 0x42ull);
    EXPECT_EQ(qw(4, 0), 0x160ull);
    EXPECT_EQ(qw(4, 1), 0x14ull);
    EXPECT_EQ(qw(5, 0), 0x156ull);
    EXPECT_EQ(qw(5, 1), 0x00ull);
    EXPECT_EQ(qw(6, 0), 0x1000'0000'0000'0001ull);
    // TEX0 is put together from the slot and the settings: texture block 0x800, width 1 (64
    // texels), 4-bit indexed format, sizes 2^6 by 2^5, and the palette block from sceeFontInit at
    // bit 37.
    EXPECT_EQ(qw(7, 0), 0x800ull | 1ull << 14 | 0x14ull << 20 | 6ull << 26 | 5ull << 30 | 1ull << 34 |
                            0x3000ull << 37 | 1ull << 61);
    EXPECT_EQ(qw(7, 1), 0x06ull);
    EXPECT_EQ(qw(8, 0), 0x1000'0000'0000'0001ull);
    EXPECT_EQ(qw(9, 0), 0x8040'2010ull);
    EXPECT_EQ(qw(9, 1), 0x01ull);
    // The loop count is the number of sprites. The four registers are read from the low nibble up,
    // 3, 5, 3, 5, that is UV and XYZ2 twice; four 64-bit values make the two quadwords per glyph.
    EXPECT_EQ(qw(10, 0), 0x4400'0000'0000'0001ull);
    EXPECT_EQ(qw(10, 1), 0x5353ull);
    EXPECT_EQ(qw(13, 0), 0x1000'0000'0000'8001ull);
    EXPECT_EQ(qw(13, 1), 0xEull);
    // The closing packet widens the scissor again to 0-639 by 0-511. These are fixed limits, not
    // the 512 x 448 given to sceeFontInit.
    EXPECT_EQ(qw(14, 0), 0x01FF'0000'027F'0000ull);
    EXPECT_EQ(qw(14, 1), 0x40ull);
    // The sprite: UV then XYZ2 with Z = 1, per vertex.
    const Glyph g = glyphFor('A');
    EXPECT_EQ(get<std::uint16_t>(kPacket + 11 * 16), g.u0);
    EXPECT_EQ(get<std::uint16_t>(kPacket + 11 * 16 + 2), g.v0);
    EXPECT_EQ(get32(kPacket + 11 * 16 + 12), 1u);
    EXPECT_EQ(get<std::uint16_t>(kPacket + 12 * 16), g.u1);
    EXPECT_EQ(get<std::uint16_t>(kPacket + 12 * 16 + 2), g.v1);
    EXPECT_EQ(get32(kPacket + 12 * 16 + 12), 1u);
    // 0x700 is the top of the drawing window. The baseline lies base + 6 pixels below y, and base
    // is 3 in the default FontShape: (20 + 1792) * 16 + 144 = 29136.
    const std::int32_t yBase = (20 + 0x700) * 16 + (3 + 6) * 16;
    EXPECT_EQ(spriteY(0, 0), static_cast<std::int16_t>(yBase + g.y0));
    EXPECT_EQ(spriteY(0, 1), static_cast<std::int16_t>(yBase + g.y1));
    EXPECT_EQ(spriteX(0, 0), static_cast<std::int16_t>((-5 + 0x6C0) * 16 + g.x0));
}

TEST_F(FontTest, KerningScaleAndAlignment) {
    init();
    FontShape pattern;
    loadFont(pattern, 0x55);
    struct Case {
        std::string text;
        char align;
        float sx;
        std::uint32_t boxW;
    };
    // Among the cases are a box narrower than its text, codes above 0x7F, a single character with
    // 'J', and an unknown letter, 'Q', which lays out like 'L'.
    const Case cases[] = {
        {"AB", 'L', 1.0f, 300},       {"AB", 'R', 1.0f, 300},     {"AB", 'C', 1.0f, 301},
        {"Hi, you", 'R', 0.7f, 100},  {"A B", 'J', 1.0f, 300},    {"A", 'J', 1.0f, 300},
        {"x  \xF0\xE1z", 'J', 1.3f, 5}, {"AB", 'Q', 1.0f, 300},     {"Wide text", 'C', 2.5f, 40},
    };
    for (const Case& c : cases) {
        generate(c.text, 10, 0, c.boxW, 100, c.align, c.sx);
        const Layout l = layout(c.text, 10, c.sx, true, pattern.kern, 0x55);
        ASSERT_EQ(v0(), static_cast<std::int32_t>(13 + 2 * l.x0.size())) << c.text;
        // The free width in sixteenths of a pixel, negative when the text is wider than the box.
        // "AB" in 300 pixels leaves 4800 - 296 = 4504. Centring uses >> 1, which rounds a negative
        // odd value down where / 2 would round it up.
        const std::int32_t slack = static_cast<std::int32_t>(c.boxW) * 16 - l.sum;
        std::vector<std::int32_t> shift(l.x0.size(), 0);
        if (c.align == 'R' || c.align == 'C') {
            std::fill(shift.begin(), shift.end(), c.align == 'R' ? slack : slack >> 1);
        } else if (c.align == 'J' && c.text.size() >= 2) {
            // Justifying spreads the slack over the gaps between characters, spaces included. "A
            // B" is 368 wide, so 4432 / 2 = 2216 per gap, and 'B', at index 2, moves by 4432. The
            // length check above keeps a single character from dividing by zero.
            const std::int32_t step = slack / static_cast<std::int32_t>(c.text.size() - 1);
            std::size_t j = 0;
            for (std::size_t k = 0; k < c.text.size(); ++k) {
                if (static_cast<std::uint8_t>(c.text[k]) >= 0x21) {
                    shift[j++] = static_cast<std::int32_t>(k) * step;
                }
            }
        }
        for (std::size_t j = 0; j < l.x0.size(); ++j) {
            EXPECT_EQ(spriteX(static_cast<std::uint32_t>(j), 0), static_cast<std::int16_t>(l.x0[j] + shift[j]))
                << c.text << " " << c.align << " sprite " << j;
            EXPECT_EQ(spriteX(static_cast<std::uint32_t>(j), 1), static_cast<std::int16_t>(l.x1[j] + shift[j]))
                << c.text << " " << c.align << " sprite " << j;
        }
    }
}

TEST_F(FontTest, KerningOfZerosAndRightAlignmentOfTwoGlyphs) {
    init();
    FontShape pattern;
    pattern.kern = [](std::uint32_t, std::uint32_t) { return std::int8_t{0}; };
    loadFont(pattern);
    const Glyph a = glyphFor('A'), b = glyphFor('B');
    const std::int32_t xBase = (0 + 0x6C0) * 16;
    generate("AB", 0, 0, 200, 100, 'L');
    EXPECT_EQ(spriteX(1, 0), static_cast<std::int16_t>(xBase + a.advance + b.x0));
    EXPECT_EQ(spriteX(1, 1), static_cast<std::int16_t>(xBase + a.advance + b.x1));
    generate("AB", 0, 0, 200, 100, 'R');
    // With zero kerning the width is just the two advances: 3200 - (133 + 150) = 2917.
    const std::int32_t delta = 200 * 16 - (a.advance + b.advance);
    EXPECT_EQ(spriteX(0, 0), static_cast<std::int16_t>(xBase + a.x0 + delta));
    EXPECT_EQ(spriteX(1, 1), static_cast<std::int16_t>(xBase + a.advance + b.x1 + delta));
}

TEST_F(FontTest, SpacesEmitNoSpritesAndEmitFlagZeroWritesNothing) {
    init();
    loadFont(FontShape{});
    generate("   ", 0, 0, 640, 448, 'L');
    EXPECT_EQ(v0(), 13);
    // With no visible glyph the sprite tag stays in the packet with a loop count of 0, and the
    // closing tag follows at once at index 11.
    EXPECT_EQ(qw(10, 0), 0x4400'0000'0000'0000ull);
    EXPECT_EQ(qw(11, 0), 0x1000'0000'0000'8001ull);

    // The fill shows any write. Both an emit flag of 0 and a null buffer must return 0 and leave
    // these bytes alone.
    std::memset(host(kPacket), 0xCC, 512);
    generate("AB", 0, 0, 640, 448, 'L', 1.0f, 1.0f, 0);
    EXPECT_EQ(v0(), 0);
    generate("AB", 0, 0, 640, 448, 'L', 1.0f, 1.0f, 1, 0);
    EXPECT_EQ(v0(), 0);
    for (std::uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(*host(kPacket + i), 0xCC) << i;
    }
}

TEST_F(FontTest, VerticalShiftAndScaleUseTheLowFiveBits) {
    // 33 & 31 is 1, so both values must give the same halved heights.
    for (const std::uint32_t shift : {1u, 33u}) {
        init(shift);
        loadFont(FontShape{});
        generate("A", 0, 7, 640, 448, 'L', 1.0f, 1.5f);
        const Glyph g = glyphFor('A');
        // Scale and shift act on the offsets, not on y itself, and on each term separately: 144 *
        // 1.5 = 216 becomes 108, and for 'A' y1 goes from 201 * 1.5 = 301.5 to 301 and then to
        // 150.
        const std::int32_t yBase = (7 + 0x700) * 16 + (truncf32(static_cast<float>((3 + 6) * 16) * 1.5f) >> 1);
        EXPECT_EQ(spriteY(0, 0), static_cast<std::int16_t>(yBase + (truncf32(g.y0 * 1.5f) >> 1))) << shift;
        EXPECT_EQ(spriteY(0, 1), static_cast<std::int16_t>(yBase + (truncf32(g.y1 * 1.5f) >> 1))) << shift;
    }
}

TEST_F(FontTest, PrintfAtFormatsWithTheSettings) {
    call(ps2_stubs::sceeFontInit, {0x3000, 320, 200, 0});
    loadFont(FontShape{}, 0x40);
    call(ps2_stubs::sceeFontSetFont, {kSlot});
    call(ps2_stubs::sceeFontSetColour, {0x1234'5678});
    ctx.f[12] = 1.25f;
    ctx.f[13] = 1.0f;
    call(ps2_stubs::sceeFontSetScale, {});
    const char format[] = "%d-%s";
    std::memcpy(host(kText + 0x100), format, sizeof(format));
    std::memcpy(host(kText + 0x200), "ok", 3);
    // The variable arguments start at sp + 16, one 4-byte word each: -42 for %d, then the string's
    // address for %s.
    put32(kStack + 16, static_cast<std::uint32_t>(-42));
    put32(kStack + 20, kText + 0x200);
    // The caller's frame above sp (its saved registers, in this calling
    // convention) stays as it was.
    for (std::uint32_t i = 24; i < 128; i += 4) {
        put32(kStack + i, 0xF00D'0000u + i);
    }
    const std::vector<std::uint8_t> frameBefore(host(kStack), host(kStack) + 128);
    ctx.f[12] = 0.0f;  // the front end takes the scales from the settings
    call(ps2_stubs::sceeFontPrintfAt, {kPacket, 12, 34, kText + 0x100});
    EXPECT_EQ(std::memcmp(frameBefore.data(), host(kStack), 128), 0);
    EXPECT_EQ(ctx.pc, kRa);
    EXPECT_EQ(getRegU32(&ctx, 29), kStack);
    // The formatted text goes into a buffer 2272 bytes below sp and can still be read there after
    // the return.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kStack - 2272))), "-42-ok");
    ASSERT_EQ(v0(), 13 + 2 * 6);
    EXPECT_EQ(qw(9, 0), 0x1234'5678ull);
    // This front end takes no box from the caller, so the scissor runs from the text position to
    // the last pixel of the 320 x 200 screen.
    EXPECT_EQ(qw(1, 0), 12ull | 319ull << 16 | 34ull << 32 | 199ull << 48);
    const Layout l = layout("-42-ok", 12, 1.25f, true, FontShape{}.kern, 0x40);
    for (std::uint32_t j = 0; j < 6; ++j) {
        EXPECT_EQ(spriteX(j, 0), static_cast<std::int16_t>(l.x0[j])) << j;  // 'L'
    }
}

TEST_F(FontTest, PrintfAt2TakesBoxAlignmentAndT3First) {
    call(ps2_stubs::sceeFontInit, {0x3000, 640, 448, 0});
    loadFont(FontShape{}, 0x40);
    call(ps2_stubs::sceeFontSetFont, {kSlot});
    // t3's 64 bits are the list's first slot pair.
    const char format[] = "%lld:%d";
    std::memcpy(host(kText + 0x100), format, sizeof(format));
    // The 64-bit %lld uses up t3, so the %d that follows is read from sp + 0, not sp + 16 as with
    // sceeFontPrintfAt.
    put32(kStack + 0, 6);  // continues the list after t3
    call(ps2_stubs::sceeFontPrintfAt2, {kPacket, 100, 50, 80, 30, 'R', kText + 0x100, 5});
    EXPECT_EQ(ctx.pc, kRa);
    EXPECT_EQ(getRegU32(&ctx, 29), kStack);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kStack - 2272))), "5:6");
    ASSERT_EQ(v0(), 13 + 2 * 3);
    // Inside the screen the far edges are x + width = 180 and y + height = 80, with nothing taken
    // off; the - 1 appears only when the edge is held to the screen size.
    EXPECT_EQ(qw(1, 0), 100ull | 180ull << 16 | 50ull << 32 | 80ull << 48);
    const Layout l = layout("5:6", 100, 1.0f, true, FontShape{}.kern, 0x40);
    const std::int32_t delta = 80 * 16 - l.sum;
    EXPECT_EQ(spriteX(2, 1), static_cast<std::int16_t>(l.x1[2] + delta));
}

}  // namespace
