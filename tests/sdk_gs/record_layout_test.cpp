// Each guest record of the GS library, the packet builders and the DMA
// library against its table of offsets: a field written into the record lands
// at its offset in guest memory, and bytes placed at that offset read back as
// the field. The records the handlers write are then read at the same raw
// offsets, so a struct that drifted from the guest layout shows up twice.
#include <functional>
#include <string>

#include "sdk/ps2_dma_library.h"
#include "sdk/ps2_gs_library.h"
#include "sdk/ps2_packet_builders.h"
#include "sdk/sdk_guest_records.h"
#include "sdk_gs_fixture.h"

namespace {

using namespace ps2_stubs;
using sdk_gs_test::kArena;
using sdk_gs_test::SdkGsFixture;

// One row of a layout table. The offset and size are written out by hand as the guest sees them,
// while at finds the same field through the host struct, so the two can disagree and be caught.
template <typename T>
struct Field {
    const char* name;
    std::uint32_t offset;
    std::uint32_t size;
    std::function<void*(T&)> at;
};

// Checks each row on its own, in both directions, against a zeroed record. A failed assertion
// leaves this function but not the test that called it, so the tables after it are still checked.
template <typename T>
void checkLayout(std::uint8_t* rdram, const std::vector<Field<T>>& table) {
    std::uint32_t covered = 0;
    for (const Field<T>& f : table) {
        SCOPED_TRACE(f.name);
        covered += f.size;
        // Field -> guest bytes at its offset.
        T record{};
        std::vector<std::uint8_t> pattern(f.size);
        for (std::uint32_t i = 0; i < f.size; ++i) {
            // The bytes differ from one to the next and depend on the offset, so a shifted or
            // reordered copy does not match. A field at offset 8 starts 0xA8, 0xAF, 0xB6.
            pattern[i] = static_cast<std::uint8_t>(0xA0 + i * 7 + f.offset);
        }
        std::memcpy(f.at(record), pattern.data(), f.size);
        std::memset(rdram + kArena, 0, sizeof(T));
        ASSERT_TRUE(writeGuestRecord(rdram, kArena, record));
        EXPECT_EQ(std::memcmp(rdram + kArena + f.offset, pattern.data(), f.size), 0);
        // Everything outside the field must still be zero, which catches a field that is wider
        // than its row says or lands partly elsewhere.
        for (std::uint32_t i = 0; i < sizeof(T); ++i) {
            if (i < f.offset || i >= f.offset + f.size) {
                ASSERT_EQ(rdram[kArena + i], 0) << "byte " << i << " written by another field";
            }
        }
        // Guest bytes at the offset -> field.
        std::memset(rdram + kArena, 0, sizeof(T));
        // The bytes are placed by raw offset without writeGuestRecord, so an error shared by
        // writing and reading cannot cancel itself out.
        std::memcpy(rdram + kArena + f.offset, pattern.data(), f.size);
        T back{};
        ASSERT_TRUE(readGuestRecord(rdram, kArena, back));
        EXPECT_EQ(std::memcmp(f.at(back), pattern.data(), f.size), 0);
    }
    // A field added to the struct but not to the table, or padding put in by the compiler, makes
    // the sum fall short of sizeof(T).
    EXPECT_EQ(covered, sizeof(T)) << "the table covers the whole record";
}

// The name is pasted into a member access, so an array element such as disp[0] works as a row too,
// and its text becomes the label in failure messages.
#define FIELD(T, name, offset, size) Field<T>{#name, offset, size, [](T& r) -> void* { return &r.name; }}

using LayoutTest = SdkGsFixture;

TEST_F(LayoutTest, GsRecords) {
    checkLayout<GsRegPairMem>(rdram, {FIELD(GsRegPairMem, data, 0, 8), FIELD(GsRegPairMem, reg, 8, 8)});
    checkLayout<GsDispEnvMem>(rdram, {FIELD(GsDispEnvMem, pmode, 0, 8), FIELD(GsDispEnvMem, smode2, 8, 8),
                                      FIELD(GsDispEnvMem, dispfb, 16, 8), FIELD(GsDispEnvMem, display, 24, 8),
                                      FIELD(GsDispEnvMem, bgcolor, 32, 8)});
    checkLayout<GsDrawEnv1Mem>(
        rdram, {FIELD(GsDrawEnv1Mem, frame, 0, 16), FIELD(GsDrawEnv1Mem, zbuf, 16, 16),
                FIELD(GsDrawEnv1Mem, xyoffset, 32, 16), FIELD(GsDrawEnv1Mem, scissor, 48, 16),
                FIELD(GsDrawEnv1Mem, prmodecont, 64, 16), FIELD(GsDrawEnv1Mem, colclamp, 80, 16),
                FIELD(GsDrawEnv1Mem, dthe, 96, 16), FIELD(GsDrawEnv1Mem, test, 112, 16)});
    checkLayout<GsClearMem>(rdram, {FIELD(GsClearMem, testa, 0, 16), FIELD(GsClearMem, prim, 16, 16),
                                    FIELD(GsClearMem, rgbaq, 32, 16), FIELD(GsClearMem, xyz2a, 48, 16),
                                    FIELD(GsClearMem, xyz2b, 64, 16), FIELD(GsClearMem, testb, 80, 16)});
    // The last row ends at 464 + 96 = 560, the offset where the double buffer test below looks for
    // writes past the record.
    checkLayout<GsDBuffMem>(
        rdram, {FIELD(GsDBuffMem, disp[0], 0, 40), FIELD(GsDBuffMem, disp[1], 40, 40),
                FIELD(GsDBuffMem, giftag0, 80, 16), FIELD(GsDBuffMem, draw0, 96, 128),
                FIELD(GsDBuffMem, clear0, 224, 96), FIELD(GsDBuffMem, giftag1, 320, 16),
                FIELD(GsDBuffMem, draw1, 336, 128), FIELD(GsDBuffMem, clear1, 464, 96)});
    // This record has two draw environments for each buffer where the one above has one, so its
    // second half starts at 448 and the whole takes 816 bytes.
    checkLayout<GsDBuffDcMem>(
        rdram, {FIELD(GsDBuffDcMem, disp[0], 0, 40), FIELD(GsDBuffDcMem, disp[1], 40, 40),
                FIELD(GsDBuffDcMem, giftag0, 80, 16), FIELD(GsDBuffDcMem, draw01, 96, 128),
                FIELD(GsDBuffDcMem, draw02, 224, 128), FIELD(GsDBuffDcMem, clear0, 352, 96),
                FIELD(GsDBuffDcMem, giftag1, 448, 16), FIELD(GsDBuffDcMem, draw11, 464, 128),
                FIELD(GsDBuffDcMem, draw12, 592, 128), FIELD(GsDBuffDcMem, clear1, 720, 96)});
    // The fields are packed down to single bytes at 10 and 11, 12 bytes in all.
    checkLayout<GsImageMem>(rdram, {FIELD(GsImageMem, x, 0, 2), FIELD(GsImageMem, y, 2, 2),
                                    FIELD(GsImageMem, width, 4, 2), FIELD(GsImageMem, height, 6, 2),
                                    FIELD(GsImageMem, base, 8, 2), FIELD(GsImageMem, bufferWidth, 10, 1),
                                    FIELD(GsImageMem, psm, 11, 1)});
}

TEST_F(LayoutTest, PacketBuilderAndDmaRecords) {
    // The word at 16 needs a row although it is called reserved: without it the sum would be 20
    // and not 24.
    checkLayout<PacketBuilderState>(
        rdram, {FIELD(PacketBuilderState, current, 0, 4), FIELD(PacketBuilderState, base, 4, 4),
                FIELD(PacketBuilderState, openDmaTag, 8, 4), FIELD(PacketBuilderState, openTagOrDirect, 12, 4),
                FIELD(PacketBuilderState, reserved, 16, 4), FIELD(PacketBuilderState, vifOpenGifTag, 20, 4)});
    checkLayout<DmaEnvMem>(rdram, {FIELD(DmaEnvMem, stallSource, 0, 1), FIELD(DmaEnvMem, stallDrain, 1, 1),
                                   FIELD(DmaEnvMem, fifoDrain, 2, 1), FIELD(DmaEnvMem, releaseCycle, 3, 1),
                                   FIELD(DmaEnvMem, pcr, 4, 4), FIELD(DmaEnvMem, sqwc, 8, 4),
                                   FIELD(DmaEnvMem, rbor, 12, 4), FIELD(DmaEnvMem, rbsr, 16, 4)});
}

// The double buffers as the handlers leave them, read at raw offsets: the
// register numbers of every pair and the tags.
TEST_F(LayoutTest, DoubleBufferRecordsAtRawOffsets) {
    call(&sceGsSetDefDBuffDc, {kArena, 0, 640, 448, 1, 0, 1});
    ASSERT_EQ(v0(), 0);
    struct Raw {
        std::uint32_t offset;
        std::uint64_t value;
    };
    // A register pair is 16 bytes, value first and number at + 8, so pair k of draw01 has its
    // number at 96 + 16 * k + 8. The tag's 22 loops are two draw environments of 8 pairs and a
    // clear packet of 6. The clear at 720 uses TEST_2 (0x48), and its PRIM value 0x206 is a sprite
    // with the context bit set, so it draws through the second context.
    const Raw dc[] = {
        {80, makeGsAplusDTag(22)}, {88, 0xE}, {448, makeGsAplusDTag(22)}, {456, 0xE},
        // register numbers of draw01, draw02, draw11, draw12
        {96 + 8, 0x4C}, {96 + 24, 0x4E}, {96 + 40, 0x18}, {96 + 56, 0x40}, {96 + 72, 0x1A}, {96 + 88, 0x46},
        {96 + 104, 0x45}, {96 + 120, 0x47}, {224 + 8, 0x4D}, {224 + 24, 0x4F}, {224 + 40, 0x19}, {224 + 56, 0x41},
        {224 + 120, 0x48}, {464 + 8, 0x4C}, {592 + 8, 0x4D}, {592 + 120, 0x48},
        // clear packets: TEST, PRIM, RGBAQ, XYZ2, XYZ2, TEST
        {352 + 8, 0x47}, {352 + 24, 0x00}, {352 + 40, 0x01}, {352 + 56, 0x05}, {352 + 72, 0x05}, {352 + 88, 0x47},
        {720 + 8, 0x48}, {720 + 16, 0x206}, {720 + 88, 0x48},
        // display environments: PMODE, DISPFB of both
        {0, 0x8007}, {16, makeDispFb(280, 10, 0, 0, 0)}, {40, 0x8007}, {56, makeDispFb(0, 10, 0, 0, 0)},
    };
    for (const Raw& r : dc) {
        EXPECT_EQ(get64(kArena + r.offset), r.value) << "GsDBuffDcMem offset " << r.offset;
    }

    // The fill replaces the larger record from the first half of the test. It also gives the zeros
    // expected below a meaning: the handler has to write them, since untouched memory would read
    // 0xEE.
    std::memset(rdram + kArena, 0xEE, 1024);
    stackWord(16, 1);
    stackWord(20, 0);
    call(&sceGsSetDefDBuff, {kArena, 0, 640, 448});
    ASSERT_EQ(v0(), 0);
    // One draw environment and one clear packet make 8 + 6 = 14 loops, and the tag keeps that
    // count even though the clear packets are zero. Buffer width 10 is 640 / 64.
    const Raw db[] = {
        {80, makeGsAplusDTag(14)}, {88, 0x0E0E0E0E0E0E0E0Eull}, {320, makeGsAplusDTag(14)},
        {328, 0x0E0E0E0E0E0E0E0Eull}, {96 + 8, 0x4C}, {96 + 120, 0x47}, {336 + 8, 0x4C}, {336 + 120, 0x47},
        {224, 0}, {224 + 88, 0}, {464, 0}, {464 + 88, 0},  // clear packets stay zero
        {16, makeDispFb(0, 10, 0, 0, 0)}, {56, makeDispFb(0, 10, 0, 0, 0)},
    };
    for (const Raw& r : db) {
        EXPECT_EQ(get64(kArena + r.offset), r.value) << "GsDBuffMem offset " << r.offset;
    }
    EXPECT_EQ(rdram[kArena + 560], 0xEE) << "nothing written past the record";
}

}  // namespace
