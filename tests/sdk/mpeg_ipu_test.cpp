// MPEG playback stubs and IPU start-up: the words sceMpegCreate seeds, the
// synthetic stream of the layout's object, callback ids and the run reset,
// and sceIpuInit's FIFO and command sequence as the IPU sees it.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ps2_runtime.h"
#include "sdk/ps2_mpeg.h"

namespace {

namespace st = ps2_stubs;

std::uint32_t read32(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

void write32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(rdram + (address & 0x1FF'FFFFu), &value, 4);
}

std::uint32_t reg(const R5900Context& ctx, int n) { return getRegU32(&ctx, n); }

// True when the text holds the name as a whole word.
bool mentionsName(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))) {
            return true;
        }
    }
    return false;
}

void setReg(R5900Context& ctx, int n, std::uint32_t value) {
    ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

constexpr std::uint32_t kObject = 0x0020'0000;
constexpr std::uint32_t kArea = 0x0021'0000;
constexpr std::uint32_t kGravoObject = 0x01E2'7140;
constexpr std::uint32_t kGravoTarget0 = 0x01E2'71E8;
constexpr std::uint32_t kGravoTarget1 = 0x01E2'1914;
constexpr std::uint32_t kFill = 0xAAAA'AAAAu;
constexpr std::uint32_t kV0Marker = 0x5EED'0002u;

class MpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("mpeg-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        st::clearMpegCompatLayout();
        st::resetMpegStubState();
    }
    void TearDown() override {
        st::clearMpegCompatLayout();
        st::resetMpegStubState();
    }

    // Calls a handler with a0..a3 and v0 preset to a marker; returns v0.
    std::uint32_t call(GuestFunction handler, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                       std::uint32_t a3 = 0, PS2Runtime* rt = nullptr) {
        setReg(ctx, 2, kV0Marker);
        setReg(ctx, 4, a0);
        setReg(ctx, 5, a1);
        setReg(ctx, 6, a2);
        setReg(ctx, 7, a3);
        handler(rdram, &ctx, rt != nullptr ? rt : &runtime);
        return reg(ctx, 2);
    }

    void fill(std::uint32_t address, std::uint32_t bytes, std::uint32_t word = kFill) {
        for (std::uint32_t at = 0; at < bytes; at += 4) {
            write32(rdram, address + at, word);
        }
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

// sceMpegCreate's size rule: the area is aligned up to 4 bytes and at least
// 280 bytes must remain; the descriptor's size is what is left past 0x118.
TEST_F(MpegTest, CreateSizeRule) {
    struct Case {
        std::uint32_t areaOffset;
        std::int32_t size;
        bool ok;
        std::uint32_t bufferSize;
    } cases[] = {
        {0, 280, true, 0},     // aligned, the smallest area
        {0, 279, false, 0},    // one byte short: nothing written
        {1, 283, true, 0},     // 3 bytes lost to alignment
        {1, 282, false, 0},
        {3, 281, true, 0},     // 1 byte lost
        {0, 0x2000, true, 0x2000 - 0x118},
        {0, -4, false, 0},     // a negative size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.areaOffset << " size " << c.size);
        fill(kObject, 0x80);
        fill(kArea, 0x300);
        const std::vector<std::uint8_t> before(rdram + kObject, rdram + kArea + 0x300);
        const std::uint32_t area = kArea + c.areaOffset;
        const std::uint32_t v0 = call(&st::sceMpegCreate, kObject, area, static_cast<std::uint32_t>(c.size));
        if (!c.ok) {
            EXPECT_EQ(v0, 0u);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), rdram + kObject));
            continue;
        }
        const std::uint32_t work = (area + 3) & ~3u;
        EXPECT_EQ(v0, work + 0x118);
        EXPECT_EQ(read32(rdram, kObject + 0x40), work);
        EXPECT_EQ(read32(rdram, work + 0x108), work + 0x118);
        EXPECT_EQ(read32(rdram, work + 0x10C), c.bufferSize);
        EXPECT_EQ(read32(rdram, work + 0x110), work + 0x118);
        EXPECT_EQ(read32(rdram, work + 0x114), work + 0x118);
    }
}

// Every word a successful create writes, against a work area filled with a
// marker, and the words it leaves alone.
TEST_F(MpegTest, CreateSeedsTheDecoderObjectAndWorkArea) {
    fill(kObject, 0x80);
    fill(kArea, 0x300);
    fill(0x0017'17BC, 4);
    fill(0x0017'1800, 0x30);
    const std::uint32_t v0 = call(&st::sceMpegCreate, kObject, kArea, 0x1000);
    ASSERT_EQ(v0, kArea + 0x118);
    const std::uint32_t work = kArea;

    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {kObject + 0x00, 0}, {kObject + 0x04, 0}, {kObject + 0x08, 0}, {kObject + 0x0C, kFill},
        {kObject + 0x10, ~0u}, {kObject + 0x14, ~0u}, {kObject + 0x18, ~0u}, {kObject + 0x1C, ~0u},
        {kObject + 0x20, 0}, {kObject + 0x24, 0}, {kObject + 0x28, ~0u}, {kObject + 0x2C, ~0u},
        {kObject + 0x30, ~0u}, {kObject + 0x34, ~0u}, {kObject + 0x38, 0}, {kObject + 0x3C, 0},
        {kObject + 0x40, work}, {kObject + 0x44, kFill},
        {work + 0x00, kFill}, {work + 0x04, kFill}, {work + 0x08, kFill},
        {work + 0x1C, 0x12'09F8}, {work + 0x24, 0x12'0A08},
        {work + 0x78, 0}, {work + 0x7C, 0}, {work + 0x80, ~0u}, {work + 0x84, kFill},
        {work + 0x88, 0}, {work + 0x8C, 0}, {work + 0x94, ~0u}, {work + 0x98, ~0u}, {work + 0x9C, ~0u},
        {work + 0xB0, 1}, {work + 0xF0, ~0u}, {work + 0xF4, ~0u}, {work + 0xEC, kFill},
        {0x0017'17BC, kObject},
        {0x0017'1800, 0x17'1A50}, {0x0017'1804, 0x17'1C58}, {0x0017'1808, 0x17'1CC0},
        {0x0017'180C, 0x17'1D28}, {0x0017'1810, 0x17'1D90}, {0x0017'1814, 0x17'1AB8},
        {0x0017'1818, 0x17'1B20}, {0x0017'181C, 0x17'1B88}, {0x0017'1820, 0x17'1BF0},
        {0x0017'1824, kFill},
    };
    for (const auto& [address, value] : expected) {
        EXPECT_EQ(read32(rdram, address), value) << std::hex << "at 0x" << address;
    }
    for (std::uint32_t offset : {0xB4u, 0xB8u, 0xBCu, 0xC0u, 0xC4u, 0xC8u, 0xCCu, 0xD0u, 0xD4u, 0xD8u,
                                 0xDCu, 0xE0u, 0xE4u, 0xE8u, 0xF8u, 0x0Cu, 0x14u, 0x2Cu, 0x34u, 0x3Cu,
                                 0x48u, 0xFCu, 0x100u, 0x104u, 0x70u, 0x90u, 0xACu}) {
        EXPECT_EQ(read32(rdram, work + offset), 0u) << std::hex << "work + 0x" << offset;
    }
    // A 1,536-byte guest heap block, 8-aligned, that the heap really handed out.
    const std::uint32_t block = read32(rdram, work + 0x44);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 8, 0u);
    bool found = false;
    for (const PS2Runtime::GuestHeapBlock& b : runtime.guestHeapBlocks()) {
        found = found || (!b.free && b.address == block && b.size >= 1536);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(st::mpegFrameCount(kObject), 0u);
}

TEST_F(MpegTest, CreateWithoutRuntimeUsesTheWorkAreaForTheBlock) {
    setReg(ctx, 4, kObject);
    setReg(ctx, 5, kArea);
    setReg(ctx, 6, 0x1000);
    st::sceMpegCreate(rdram, &ctx, nullptr);
    EXPECT_EQ(reg(ctx, 2), kArea + 0x118);
    EXPECT_EQ(read32(rdram, kArea + 0x44), kArea + 0x200);
}

// With the default layout no stream ends and no finish target is written.
TEST_F(MpegTest, DefaultLayoutNeverEndsAStream) {
    fill(kGravoTarget0, 4);
    fill(kGravoTarget1, 4);
    ASSERT_EQ(call(&st::sceMpegCreate, kGravoObject, kArea, 0x1000), kArea + 0x118);
    for (std::uint32_t picture = 0; picture < 5; ++picture) {
        EXPECT_EQ(call(&st::sceMpegGetPicture, kGravoObject, 0x0030'0000, 7), 0u);
        EXPECT_EQ(read32(rdram, kGravoObject + 0x00), 320u);
        EXPECT_EQ(read32(rdram, kGravoObject + 0x04), 240u);
        EXPECT_EQ(read32(rdram, kGravoObject + 0x08), picture);
        EXPECT_EQ(call(&st::sceMpegIsEnd, kGravoObject), 0u);
    }
    EXPECT_EQ(read32(rdram, kGravoTarget0), kFill);
    EXPECT_EQ(read32(rdram, kGravoTarget1), kFill);
}

// The layout's object (under any of its addresses) ends after the layout's
// number of pictures; the picture that completes the stream, and every later
// one, writes the finish values.
TEST_F(MpegTest, LayoutObjectEndsAfterItsSyntheticFrames) {
    struct Case {
        std::uint32_t syntheticFrames;
        std::uint32_t pictures;  // pictures until the end
        std::uint32_t addressedAs;
    } cases[] = {
        {1, 1, kGravoObject},
        {0, 1, kGravoObject},                 // 0 counts as 1
        {3, 3, kGravoObject},
        {1, 1, kGravoObject + 0x2000'0000},   // uncached segment
        {2, 2, kGravoObject | 0x8000'0000},   // kseg0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frames " << c.syntheticFrames << std::hex << " at 0x" << c.addressedAs);
        st::resetMpegStubState();
        st::setMpegCompatLayout({kGravoObject, kGravoTarget0, kGravoTarget1, c.syntheticFrames, 0, 2, 3, 4});
        fill(kGravoTarget0, 4);
        fill(kGravoTarget1, 4);
        ASSERT_EQ(call(&st::sceMpegCreate, c.addressedAs, kArea, 0x1000), kArea + 0x118);
        EXPECT_EQ(call(&st::sceMpegIsEnd, c.addressedAs), 0u);
        for (std::uint32_t picture = 1; picture <= c.pictures; ++picture) {
            EXPECT_EQ(read32(rdram, kGravoTarget0), kFill) << "before picture " << picture;
            call(&st::sceMpegGetPicture, c.addressedAs, 0x0030'0000, 1);
            EXPECT_EQ(call(&st::sceMpegIsEnd, c.addressedAs), picture == c.pictures ? 1u : 0u);
        }
        EXPECT_EQ(read32(rdram, kGravoTarget0), 3u);
        EXPECT_EQ(read32(rdram, kGravoTarget1), 4u);
        // Written again on every later picture.
        write32(rdram, kGravoTarget0, 0);
        call(&st::sceMpegGetPicture, c.addressedAs, 0x0030'0000, 1);
        EXPECT_EQ(read32(rdram, kGravoTarget0), 3u);
        EXPECT_EQ(call(&st::sceMpegIsEnd, c.addressedAs), 1u);
        // Another object never ends.
        EXPECT_EQ(call(&st::sceMpegIsEnd, kObject), 0u);
    }
}

TEST_F(MpegTest, GetPictureUpdatesTheWorkArea) {
    ASSERT_EQ(call(&st::sceMpegCreate, kObject, kArea, 0x1000), kArea + 0x118);
    fill(kArea + 0xD8, 16);
    write32(rdram, kArea + 0xB0, 0);
    call(&st::sceMpegGetPicture, kObject, 0x8040'1230, 0x1234);
    EXPECT_EQ(read32(rdram, kArea + 0xB0), 1u);
    EXPECT_EQ(read32(rdram, kArea + 0xD8), 0x2040'1230u);  // top four bits replaced by 0x2
    EXPECT_EQ(read32(rdram, kArea + 0xDC), 0u);
    EXPECT_EQ(read32(rdram, kArea + 0xE0), 0u);
    EXPECT_EQ(read32(rdram, kArea + 0xE4), 0x1234u);
    EXPECT_EQ(st::mpegFrameCount(kObject), 1u);
}

// An object never created counts from 0 and gets width, height and count; it
// has no work area, so nothing is written on its behalf at low addresses.
TEST_F(MpegTest, GetPictureOnAnObjectNeverCreated) {
    fill(kObject, 0x80);
    write32(rdram, kObject + 0x40, 0);
    fill(0, 0x100);
    for (std::uint32_t picture = 0; picture < 3; ++picture) {
        EXPECT_EQ(call(&st::sceMpegGetPicture, kObject, 0x0030'0000, 9), 0u);
        EXPECT_EQ(read32(rdram, kObject + 0x00), 320u);
        EXPECT_EQ(read32(rdram, kObject + 0x04), 240u);
        EXPECT_EQ(read32(rdram, kObject + 0x08), picture);
    }
    for (std::uint32_t at = 0; at < 0x100; at += 4) {
        EXPECT_EQ(read32(rdram, at), kFill) << at;
    }
}

TEST_F(MpegTest, CallbackIdsCountAcrossObjectsAndRestartAfterInit) {
    EXPECT_EQ(call(&st::sceMpegAddCallback, kObject, 1, 0x0010'0000, 11), 1u);
    EXPECT_EQ(call(&st::sceMpegAddCallback, kObject + 0x100, 2, 0x0010'0010, 12), 2u);
    EXPECT_EQ(call(&st::sceMpegAddCallback, kObject, 3, 0x0010'0020, 13), 3u);
    EXPECT_EQ(st::mpegCallbackCount(kObject), 2u);
    EXPECT_EQ(st::mpegCallbackCount(kObject + 0x100), 1u);
    EXPECT_EQ(call(&st::sceMpegInit), 0u);
    EXPECT_EQ(st::mpegCallbackCount(kObject), 0u);
    EXPECT_EQ(call(&st::sceMpegAddCallback, kObject, 1, 0x0010'0000, 11), 1u);
    EXPECT_EQ(call(&st::sceMpegAddStrCallback, kObject, 1, 0x0010'0000, 11), 0u);
    EXPECT_EQ(st::mpegCallbackCount(kObject), 1u);
}

// The run reset empties callbacks and playback and keeps the layout.
TEST_F(MpegTest, RunResetKeepsTheLayout) {
    const PS2MpegCompatLayout layout{kGravoObject, kGravoTarget0, kGravoTarget1, 2, 7, 8, 3, 3};
    st::setMpegCompatLayout(layout);
    call(&st::sceMpegAddCallback, kGravoObject, 1, 0x0010'0000, 0);
    call(&st::sceMpegAddCallback, kObject, 1, 0x0010'0000, 0);
    call(&st::sceMpegGetPicture, kGravoObject, 0, 0);
    call(&st::sceMpegGetPicture, kGravoObject, 0, 0);
    ASSERT_EQ(call(&st::sceMpegIsEnd, kGravoObject), 1u);
    ASSERT_EQ(st::mpegFrameCount(kGravoObject), 2u);

    st::resetMpegStubState();
    EXPECT_EQ(st::getMpegCompatLayout(), layout);
    EXPECT_EQ(st::mpegCallbackCount(kGravoObject), 0u);
    EXPECT_EQ(st::mpegCallbackCount(kObject), 0u);
    EXPECT_EQ(st::mpegFrameCount(kGravoObject), 0u);
    EXPECT_EQ(call(&st::sceMpegIsEnd, kGravoObject), 0u);  // playback starts over
    EXPECT_EQ(call(&st::sceMpegAddCallback, kObject, 1, 0x0010'0000, 0), 1u);
}

TEST_F(MpegTest, ResetDeleteClearRefBuffAndDemux) {
    // Reset of an object without a work area only resets its count.
    fill(kObject, 0x80);
    write32(rdram, kObject + 0x40, 0);
    call(&st::sceMpegGetPicture, kObject, 0, 0);
    write32(rdram, kObject + 0x00, kFill);
    EXPECT_EQ(call(&st::sceMpegReset, kObject), kV0Marker);  // v0 keeps what it held
    EXPECT_EQ(st::mpegFrameCount(kObject), 0u);
    EXPECT_EQ(read32(rdram, kObject + 0x00), kFill);

    // With a work area it clears the object's and work area's first words.
    ASSERT_EQ(call(&st::sceMpegCreate, kObject, kArea, 0x1000), kArea + 0x118);
    call(&st::sceMpegGetPicture, kObject, 0, 0);
    fill(kArea, 12);
    write32(rdram, kArea + 0x80, 0);
    write32(rdram, kArea + 0xAC, kFill);
    write32(rdram, 0x0017'1904, kFill);
    EXPECT_EQ(call(&st::sceMpegReset, kObject), kV0Marker);
    for (std::uint32_t address : {kObject + 0x00, kObject + 0x04, kObject + 0x08, kArea + 0x00, kArea + 0x04,
                                  kArea + 0x08, kArea + 0xAC, 0x0017'1904u}) {
        EXPECT_EQ(read32(rdram, address), 0u) << std::hex << address;
    }
    EXPECT_EQ(read32(rdram, kArea + 0x80), ~0u);

    call(&st::sceMpegAddCallback, kObject, 1, 0x0010'0000, 0);
    call(&st::sceMpegGetPicture, kObject, 0, 0);
    EXPECT_EQ(call(&st::sceMpegDelete, kObject), 0u);
    EXPECT_EQ(st::mpegCallbackCount(kObject), 0u);
    EXPECT_EQ(st::mpegFrameCount(kObject), 0u);

    // ClearRefBuff: for every non-zero pointer among the table's words 0, 3,
    // 6, 1, 4 and 7, the word 40 bytes past it becomes 0.
    const std::array<std::uint32_t, 9> table = {0x0040'0000, 0x0040'0100, 0, 0x0040'0300, 0x0040'0400,
                                                0x0040'0500, 0x0040'0600, 0x0040'0700, 0x0040'0800};
    for (std::size_t i = 0; i < table.size(); ++i) {
        write32(rdram, 0x0017'1800 + static_cast<std::uint32_t>(4 * i), table[i]);
        fill(0x0040'0000 + static_cast<std::uint32_t>(0x100 * i), 0x40);
    }
    EXPECT_EQ(call(&st::sceMpegClearRefBuff), 1u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool cleared = i == 0 || i == 1 || i == 3 || i == 4 || i == 6 || i == 7;
        EXPECT_EQ(read32(rdram, 0x0040'0000 + static_cast<std::uint32_t>(0x100 * i) + 40), cleared ? 0u : kFill)
            << "word " << i;
        EXPECT_EQ(read32(rdram, 0x0040'0000 + static_cast<std::uint32_t>(0x100 * i) + 36), kFill);
    }

    EXPECT_EQ(call(&st::sceMpegDemuxPssRing, 0, 0, 0x800), 0x800u);
    setReg(ctx, 6, 0x8000'0000u);
    st::sceMpegDemuxPssRing(rdram, &ctx, &runtime);
    EXPECT_EQ(_mm_cvtsi128_si64(ctx.r[2]), -0x8000'0000ll);  // sign-extended
}

// A word that would run past the end of main RAM is not stored.
TEST_F(MpegTest, GuestWritesStayInsideGuestMemory) {
    write32(rdram, 0x01FF'FFFC, kFill);
    st::mpegGuestWrite32(rdram, 0x01FF'FFFE, 0);
    EXPECT_EQ(read32(rdram, 0x01FF'FFFC), kFill);
    st::mpegGuestWrite32(rdram, 0x01FF'FFFC, 0x1234);
    EXPECT_EQ(read32(rdram, 0x01FF'FFFC), 0x1234u);
    st::mpegGuestWrite64(rdram, 0x0030'0000, 0x1111'2222'3333'4444ull);
    EXPECT_EQ(read32(rdram, 0x0030'0000), 0x3333'4444u);
    EXPECT_EQ(read32(rdram, 0x0030'0004), 0x1111'2222u);
}

// Each call without a host implementation reports itself under its own name.
TEST_F(MpegTest, UnimplementedCallsReportTheirOwnNames) {
    const std::pair<const char*, GuestFunction> calls[] = {
        {"sceMpegFlush", &st::sceMpegFlush},
        {"sceMpegAddBs", &st::sceMpegAddBs},
        {"sceMpegDemuxPss", &st::sceMpegDemuxPss},
        {"sceMpegDispCenterOffX", &st::sceMpegDispCenterOffX},
        {"sceMpegDispCenterOffY", &st::sceMpegDispCenterOffY},
        {"sceMpegDispHeight", &st::sceMpegDispHeight},
        {"sceMpegDispWidth", &st::sceMpegDispWidth},
        {"sceMpegGetDecodeMode", &st::sceMpegGetDecodeMode},
        {"sceMpegGetPictureRAW8", &st::sceMpegGetPictureRAW8},
        {"sceMpegGetPictureRAW8xy", &st::sceMpegGetPictureRAW8xy},
        {"sceMpegIsRefBuffEmpty", &st::sceMpegIsRefBuffEmpty},
        {"sceMpegResetDefaultPtsGap", &st::sceMpegResetDefaultPtsGap},
        {"sceMpegSetDecodeMode", &st::sceMpegSetDecodeMode},
        {"sceMpegSetDefaultPtsGap", &st::sceMpegSetDefaultPtsGap},
        {"sceMpegSetImageBuff", &st::sceMpegSetImageBuff},
    };
    for (const auto& [name, handler] : calls) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        try {
            call(handler, 1, 2, 3, 4);
        } catch (const std::exception&) {
            // The reporter's first calls end the guest call by throwing.
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(mentionsName(err, name)) << err;
    }
}

// ---- IPU start-up -------------------------------------------------------------------

constexpr std::uint32_t kIqval = 0x0017'21E0;
constexpr std::uint32_t kVqval = 0x0017'2230;
constexpr std::uint32_t kSetD4Entry = 0x0012'6428;

struct IpuWrite {
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t unconsumed;  // FIFO bytes past the bit position when the write arrived
    bool operator==(const IpuWrite&) const = default;
};

std::vector<IpuWrite>* g_ipuLog = nullptr;
PS2Memory* g_ipuMemory = nullptr;

struct SetD4Call {
    int runs = 0;
    std::uint64_t a0Low = 0;
    std::uint64_t a0High = 0;
    std::uint32_t sp = 0;
    std::uint32_t gp = 0;
    std::uint32_t pc = 0;
    std::size_t ipuWritesBefore = 0;
    std::uint32_t lockDepth = 0;
};
SetD4Call g_setD4;

// Stands for the guest function at the entry: records what it was given and
// clobbers registers, as guest code may.
void setD4Function(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ++g_setD4.runs;
    g_setD4.a0Low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(ctx->r[4]));
    g_setD4.a0High = static_cast<std::uint64_t>(_mm_extract_epi64(ctx->r[4], 1));
    g_setD4.sp = reg(*ctx, 29);
    g_setD4.gp = reg(*ctx, 28);
    g_setD4.pc = ctx->pc;
    g_setD4.ipuWritesBefore = g_ipuLog != nullptr ? g_ipuLog->size() : 0;
    g_setD4.lockDepth = runtime->guestExecutionDepth();
    for (int n = 1; n < 32; ++n) {
        setReg(*ctx, n, 0xDEAD'0000u + static_cast<std::uint32_t>(n));
    }
    ctx->hi = 0xDEAD;
    ctx->pc = reg(*ctx, 31);
}

class IpuInitTest : public MpegTest {
protected:
    void SetUp() override {
        MpegTest::SetUp();
        g_setD4 = {};
        // Distinct bytes in both tables, so a matrix loaded from the wrong
        // place or in the wrong order shows.
        for (std::uint32_t i = 0; i < 0x50; ++i) {
            rdram[kIqval + i] = static_cast<std::uint8_t>(0x10 + i);
        }
        for (std::uint32_t i = 0; i < 0x20; ++i) {
            rdram[kVqval + i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        g_ipuLog = &log;
        g_ipuMemory = &runtime.memory();
        runtime.memory().setEeMmioHooks(nullptr, [](std::uint32_t address, std::uint32_t value) {
            if (address == 0x1000'2000 || address == 0x1000'2010) {
                g_ipuLog->push_back(
                    {address, value, g_ipuMemory->ipuInputFifoBytes() - g_ipuMemory->ipuBitPointer() / 8});
            }
            return false;  // the IPU handles it as usual
        });
    }
    void TearDown() override {
        runtime.memory().setEeMmioHooks(nullptr, nullptr);
        g_ipuLog = nullptr;
        g_ipuMemory = nullptr;
        MpegTest::TearDown();
    }

    // Leaves the IPU in a used state: data in the FIFO, a bit position, other
    // matrices.
    void dirtyIpu() {
        PS2Memory& memory = runtime.memory();
        for (int i = 0; i < 3; ++i) {
            memory.write128(0x1000'7010, _mm_set1_epi8(0x77));
        }
        memory.write32(0x1000'2000, 0x0000'0010);  // BCLR with bit position 16
        memory.write128(0x1000'7010, _mm_set1_epi8(0x66));
        log.clear();
    }

    void expectTablesLoaded() {
        const PS2Memory& memory = runtime.memory();
        for (std::uint32_t i = 0; i < 64; ++i) {
            EXPECT_EQ(memory.ipuIntraMatrix()[i], rdram[kIqval + i]) << "intra " << i;
            EXPECT_EQ(memory.ipuNonIntraMatrix()[i], rdram[kIqval + 0x40 + (i % 16)]) << "non-intra " << i;
        }
        for (std::uint32_t i = 0; i < 32; ++i) {
            EXPECT_EQ(memory.ipuColourTable()[i], rdram[kVqval + i]) << "colour " << i;
        }
        EXPECT_EQ(memory.ipuInputFifoBytes(), 0u);
        EXPECT_EQ(memory.ipuBitPointer(), 0u);
        EXPECT_FALSE(memory.ipuCommandPending());
    }

    std::vector<IpuWrite> log;
};

// The register writes in order, each with the FIFO data it met: the reset,
// eight quadwords before the two matrix loads (64 bytes each), two before the
// colour table, then thresholds and the closing reset. `before` is what the
// FIFO held at the call.
std::vector<IpuWrite> ipuInitSequence(std::uint32_t before) {
    return {
        {0x1000'2010, 0x4000'0000, before},  // reset
        {0x1000'2000, 0x0000'0000, 0},       // empty the FIFO, bit position 0
        {0x1000'2000, 0x5000'0000, 128},     // intra matrix from the first 64 bytes
        {0x1000'2000, 0x5800'0000, 64},      // non-intra matrix from the other 64
        {0x1000'2000, 0x6000'0000, 32},      // VQ colour table
        {0x1000'2000, 0x9000'0000, 0},       // thresholds 0
        {0x1000'2010, 0x4000'0000, 0},
        {0x1000'2000, 0x0000'0000, 0},
    };
}

TEST_F(IpuInitTest, LoadsTheTablesThroughTheFifoWithoutAGuestFunction) {
    dirtyIpu();
    EXPECT_EQ(call(&st::sceIpuInit), 0u);
    EXPECT_EQ(log, ipuInitSequence(14));  // one quadword, two bytes of it consumed
    expectTablesLoaded();
    EXPECT_EQ(g_setD4.runs, 0);
}

// The guest function at the entry runs first, under the guest execution lock,
// with a0 = 1 on a context of its own: the caller's registers survive it.
TEST_F(IpuInitTest, RunsTheGuestFunctionOnAContextOfItsOwn) {
    runtime.registerFunction(kSetD4Entry, &setD4Function);
    for (int n = 1; n < 32; ++n) {
        setReg(ctx, n, 0x0C00'0000u + static_cast<std::uint32_t>(n));
    }
    setReg(ctx, 29, 0x01FF'0000);
    setReg(ctx, 28, 0x0018'0000);
    setReg(ctx, 31, 0x0010'0040);
    ctx.pc = 0x0012'0000;
    const R5900Context before = ctx;
    st::sceIpuInit(rdram, &ctx, &runtime);

    EXPECT_EQ(g_setD4.runs, 1);
    EXPECT_EQ(g_setD4.a0Low, 1u);
    EXPECT_EQ(g_setD4.a0High, 0u);
    EXPECT_EQ(g_setD4.sp, 0x01FF'0000u);
    EXPECT_EQ(g_setD4.gp, 0x0018'0000u);
    EXPECT_EQ(g_setD4.pc, kSetD4Entry);
    EXPECT_EQ(g_setD4.ipuWritesBefore, 0u);
    EXPECT_GE(g_setD4.lockDepth, 1u);

    EXPECT_EQ(reg(ctx, 2), 0u);
    for (int n = 0; n < 32; ++n) {
        if (n != 2) {
            EXPECT_EQ(std::memcmp(&ctx.r[n], &before.r[n], 16), 0) << "register " << n;
        }
    }
    EXPECT_EQ(ctx.pc, before.pc);
    EXPECT_EQ(ctx.hi, before.hi);
    EXPECT_EQ(log, ipuInitSequence(0));
    expectTablesLoaded();
}

TEST_F(IpuInitTest, WithoutRuntimeNothingHappens) {
    setReg(ctx, 2, kV0Marker);
    st::sceIpuInit(rdram, &ctx, nullptr);
    EXPECT_EQ(reg(ctx, 2), kV0Marker);
    EXPECT_TRUE(log.empty());
}

TEST_F(IpuInitTest, DmaControlsAnswerZero) {
    for (GuestFunction handler : {&st::sceIpuRestartDMA, &st::sceIpuStopDMA, &st::sceIpuSync}) {
        EXPECT_EQ(call(handler), 0u);
    }
    EXPECT_TRUE(log.empty());
}

}  // namespace
