// GIF and VIF1 packet builders: byte-exact packets for a table of call
// sequences, the open DMA tag's running count, closes of every GIF tag
// form, alignment and the image-load chain.
#include <functional>
#include <string>

#include "sdk/ps2_packet_builders.h"
#include "sdk_gs_fixture.h"

namespace {

using namespace ps2_stubs;
using sdk_gs_test::kArena;
using sdk_gs_test::SdkGsFixture;

// The builder record and the packet buffer sit 0x1000 bytes apart in the fixture's arena, so a
// packet growing upwards from kBuf does not reach the record.
constexpr std::uint32_t kRecord = kArena;
constexpr std::uint32_t kBuf = kArena + 0x1000;
constexpr std::uint32_t kFill = 0xCDCD'CDCD;  // what the buffer holds before a sequence

// A PACKED A+D tag opened with NLOOP 0 and EOP: (low, high) 64-bit halves.
constexpr std::uint64_t kOpenAplusD = 0x1000'0000'0000'8000ull;

class PacketBuilderTest : public SdkGsFixture {
public:
    void SetUp() override {
        SdkGsFixture::SetUp();
        refill();
    }
    // The buffer back to its fill and the record to zero.
    void refill() {
        // 0x400 words are 4096 bytes. A sequence that writes further would leave words behind that
        // the next refill does not restore.
        for (std::uint32_t i = 0; i < 0x400; ++i) {
            put32(kBuf + 4 * i, kFill);
        }
        std::memset(rdram + kRecord, 0, sizeof(PacketBuilderState));
    }
    // The GIF tag is a 128-bit argument held in a single register, so the handler is called
    // directly with register 5 loaded from both halves. Registers 4 to 11, which carry the
    // arguments, are cleared first so that no value from an earlier call leaks in.
    void openTag(GuestFunction open, std::uint64_t lo, std::uint64_t hi) {
        for (int n = 4; n < 12; ++n) {
            setReg(n, 0);
        }
        setReg(4, kRecord);
        setReg(5, lo, hi);
        open(rdram, &ctx, &runtime);
    }
    std::vector<std::uint32_t> words(std::uint32_t from, std::uint32_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(get32(from + 4 * i));
        }
        return out;
    }
    PacketBuilderState record() const { return getRecord<PacketBuilderState>(kRecord); }
};

// One call sequence with the packet and record it must give. Each expected packet ends in kFill,
// so a builder that writes one word too many fails as surely as one that writes a wrong word.
struct Sequence {
    const char* why;
    std::function<void(PacketBuilderTest&)> calls;
    std::vector<std::uint32_t> packet;  // words from the buffer's start
    PacketBuilderState after;           // current, base, open DMA tag, field 12, -, field 20
};

TEST_F(PacketBuilderTest, SequencesGiveByteExactPackets) {
    const std::vector<Sequence> sequences = {
        {"GIF: CNT, a PACKED A+D tag of two writes, END, terminate",
         [](PacketBuilderTest& t) {
             t.call(&sceGifPkInit, {kRecord, kBuf});
             // CNT has tag ID 1 in bits 28 to 30 and the interrupt flag in bit 31, giving
             // 0x90000000. Its count of 3 is not passed in: it grows as the GIF tag and the two
             // register writes are added behind it.
             t.call(&sceGifPkCnt, {kRecord, 0xA, 0xB, 0x8000'0000});
             t.openTag(&sceGifPkOpenGifTag, kOpenAplusD, 0xE);
             t.call(&sceGifPkAddGsAD, {kRecord, 0x4C, 0x1122'3344'5566'7788ull});
             t.call(&sceGifPkAddGsAD, {kRecord, 0x01, 0x80});
             // The tag was opened with NLOOP 0. Closing measures the 32 bytes written after it and
             // stores NLOOP 2 next to the EOP bit: 0x8002.
             t.call(&sceGifPkCloseGifTag, {kRecord});
             t.call(&sceGifPkEnd, {kRecord, 0x1234, 0x5678, 0});
             t.call(&sceGifPkTerminate, {kRecord});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf + 80);
         },
         {0x9000'0003, 0, 0xA, 0xB,            // CNT with IRQ, 3 quadwords
          0x0000'8002, 0x1000'0000, 0xE, 0,    // NLOOP 2
          0x5566'7788, 0x1122'3344, 0x4C, 0,   // FRAME_1
          0x80, 0, 0x01, 0,                    // RGBAQ
          0x7000'0000, 0x1234, 0x5678, 0,      // END: a1, a2 in words 1 and 2
          kFill},
         {kBuf + 80, kBuf, 0, 0, 0, 0}},
        {"GIF: REF keeps its size unmasked and leaves no open tag",
         [](PacketBuilderTest& t) {
             t.call(&sceGifPkInit, {kRecord, kBuf});
             // REF is ID 3, so with the interrupt flag and size 7 its first word is 0xB0000007.
             // The address loses bit 29 but keeps bit 31, the scratchpad flag: 0xA0123450 becomes
             // 0x80123450.
             t.call(&sceGifPkRef, {kRecord, 0xA012'3450, 7, 0xAA, 0xBB, 0x8000'0000});
         },
         {0xB000'0007, 0x8012'3450, 0xAA, 0xBB, kFill},
         {kBuf + 16, kBuf, 0, 0, 0, 0}},
        {"GIF: 64-bit data words, a REGLIST tag with NREG 2 over three units, padded",
         [](PacketBuilderTest& t) {
             t.call(&sceGifPkInit, {kRecord, kBuf});
             // The top byte 0x24 holds NREG 2 and the REGLIST format. Three 64-bit units at two a
             // loop round up to NLOOP 2, and the close adds 8 zero bytes to end on a quadword: 16
             // + 24 + 8 = 48.
             t.openTag(&sceGifPkOpenGifTag, 0x2400'0000'0000'8000ull, 0x51);
             t.call(&sceGifPkAddGsData, {kRecord, 0x0102'0304'0506'0708ull});
             t.call(&sceGifPkAddGsData, {kRecord, 2});
             t.call(&sceGifPkAddGsData, {kRecord, 3});
             t.call(&sceGifPkCloseGifTag, {kRecord});
         },
         {0x0000'8002, 0x2400'0000, 0x51, 0, 0x0506'0708, 0x0102'0304, 2, 0, 3, 0, 0, 0, kFill},
         {kBuf + 48, kBuf, 0, 0, 0, 0}},
        {"GIF: reserve, then terminate pads 12 bytes",
         [](PacketBuilderTest& t) {
             t.call(&sceGifPkInit, {kRecord, kBuf});
             // Reserve returns the position before it moves and writes nothing, which is why the
             // first expected word is still kFill. Reserving 0 words therefore just asks for the
             // current position.
             t.call(&sceGifPkReserve, {kRecord, 1});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf);
             t.call(&sceGifPkReserve, {kRecord, 0});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf + 4);
             t.call(&sceGifPkTerminate, {kRecord});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf + 16);
             t.call(&sceGifPkTerminate, {kRecord});  // aligned: nothing more
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf + 16);
         },
         {kFill, 0, 0, 0, kFill},
         {kBuf + 16, kBuf, 0, 0, 0, 0}},
        {"VIF1: CNT, DIRECT around an A+D GIF tag, END, terminate",
         [](PacketBuilderTest& t) {
             t.call(&sceVif1PkInit, {kRecord, kBuf});
             t.call(&sceVif1PkCnt, {kRecord, 0});
             // The data of DIRECT has to start on a quadword, so the code itself belongs in the
             // last word of one. After the 8-byte CNT that takes one NOP in word 2, with DIRECT in
             // word 3.
             t.call(&sceVif1PkOpenDirectCode, {kRecord, 0});
             t.openTag(&sceVif1PkOpenGifTag, kOpenAplusD, 0xE);
             t.call(&sceVif1PkAddGsAD, {kRecord, 0x47, 0x3'0000});
             t.call(&sceVif1PkAddGsAD, {kRecord, 0x40, 0x01BF'0000'027F'0000ull});
             // The closes run from the inside out: the GIF tag gets NLOOP 2 first, then DIRECT its
             // size of 3 quadwords, the GIF tag included.
             t.call(&sceVif1PkCloseGifTag, {kRecord});
             t.call(&sceVif1PkCloseDirectCode, {kRecord});
             t.call(&sceVif1PkEnd, {kRecord, 0});
             t.call(&sceVif1PkTerminate, {kRecord});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf + 80);
         },
         {0x1000'0003, 0, 0, 0x5000'0003,      // 8-byte CNT, NOP, DIRECT 3
          0x0000'8002, 0x1000'0000, 0xE, 0,    // the GIF tag, NLOOP 2
          0x3'0000, 0, 0x47, 0,                // TEST_1
          0x027F'0000, 0x01BF'0000, 0x40, 0,   // SCISSOR_1
          0x7000'0000, 0, 0, 0,                // 8-byte END, two words of padding
          kFill},
         {kBuf + 80, kBuf, 0, 0, 0, 0}},
        {"VIF1: CALL masks its address; DIRECT with the interrupt bit",
         [](PacketBuilderTest& t) {
             t.call(&sceVif1PkInit, {kRecord, kBuf});
             // CALL is ID 5, and 0x50000000 with the interrupt flag gives 0xD0000000. The address
             // loses bits 29 and 30. Unlike the GIF form's REF, this tag stays open, so the record
             // still points at kBuf afterwards.
             t.call(&sceVif1PkCall, {kRecord, 0xE020'0000, 0x8000'0000});
             // The code for DIRECT is 0x50 in the top byte, and its interrupt bit is bit 31 too,
             // so word 3 comes out equal to the CALL word above.
             t.call(&sceVif1PkOpenDirectCode, {kRecord, 1});
             t.call(&sceVif1PkCloseDirectCode, {kRecord});  // nothing after the code: size 0
         },
         {0xD000'0000, 0x8020'0000, 0, 0xD000'0000, kFill},
         {kBuf + 16, kBuf, kBuf, 0, 0, 0}},
        {"VIF1: reset returns to the base and closes everything",
         [](PacketBuilderTest& t) {
             t.call(&sceVif1PkInit, {kRecord, kBuf});
             t.call(&sceVif1PkCnt, {kRecord, 0});
             t.openTag(&sceVif1PkOpenGifTag, kOpenAplusD, 0xE);
             // Reset changes the record and not the buffer: the tags already written stay, with
             // NLOOP still 0. The CNT count is 0 as well, since current stood only 8 + 16 = 24
             // bytes past it.
             t.call(&sceVif1PkReset, {kRecord});
             EXPECT_EQ(static_cast<std::uint32_t>(t.v0()), kBuf);
         },
         {0x1000'0000, 0, 0x0000'8000, 0x1000'0000, 0xE, 0, kFill},
         {kBuf, kBuf, 0, 0, 0, 0}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.why);
        refill();
        // This must follow refill, which zeroes the record. The value has to survive the whole
        // sequence, the init call included, and is compared below.
        put32(kRecord + 16, 0x5555'5555);  // the VIF1 form's unused word
        s.calls(*this);
        EXPECT_EQ(words(kBuf, static_cast<std::uint32_t>(s.packet.size())), s.packet);
        const PacketBuilderState r = record();
        EXPECT_EQ(r.current, s.after.current);
        EXPECT_EQ(r.base, s.after.base);
        EXPECT_EQ(r.openDmaTag, s.after.openDmaTag);
        EXPECT_EQ(r.openTagOrDirect, s.after.openTagOrDirect);
        EXPECT_EQ(r.reserved, 0x5555'5555u);
        // The text of the sequence's description decides this check, so a new VIF1 sequence needs
        // a description that begins with "VIF1". For the GIF form the field is not compared.
        if (std::string(s.why).rfind("VIF1", 0) == 0) {
            EXPECT_EQ(r.vifOpenGifTag, s.after.vifOpenGifTag);
        }
    }
}

// The open DMA tag counts the whole quadwords after its own: 0 until current
// stands 32 bytes past the tag, then one more every 16 bytes.
TEST_F(PacketBuilderTest, OpenDmaTagCountFollowsCurrent) {
    // The two forms differ in the size of their DMA tag: 16 bytes for GIF, and 8 for VIF1, which
    // leaves the tag's upper half for VIF codes.
    struct Form {
        const char* name;
        GuestFunction init, cnt, reserve;
        std::uint32_t tagBytes;
    };
    for (const Form& f : {Form{"GIF", &sceGifPkInit, &sceGifPkCnt, &sceGifPkReserve, 16},
                          Form{"VIF1", &sceVif1PkInit, &sceVif1PkCnt, &sceVif1PkReserve, 8}}) {
        SCOPED_TRACE(f.name);
        call(f.init, {kRecord, kBuf});
        call(f.cnt, {kRecord, 0, 0, 0});
        // The tag is read between single-word reserves with no close in between, so the count has
        // to be up to date after each call. At 28 bytes past the tag it is 0, at 32 and 44 it is
        // 1, at 48 it is 2 and at 80 it is 4.
        for (std::uint32_t past = f.tagBytes; past <= 80; past += 4) {
            EXPECT_EQ(get32(kBuf) & 0xFFFF, past >= 32 ? past / 16 - 1 : 0) << past << " bytes past the tag";
            call(f.reserve, {kRecord, 1});
        }
        // CNT without flags has 0x1000 in its upper half; a count update that rewrote the whole
        // word would lose it.
        EXPECT_EQ(get32(kBuf) >> 16, 0x1000u) << "the tag ID is kept";
    }
}

// Closing takes the distance from the tag to current, turns it into loops, rounding up, and adds
// these to the NLOOP already in the tag. The format bits choose the unit, and NREG the number of
// units in a loop.
TEST_F(PacketBuilderTest, GifTagCloseCountsLoopsByFormat) {
    struct Case {
        const char* why;
        std::uint64_t tagLo;
        std::uint32_t bytesAfter;  // written after the tag
        std::uint64_t closedLo;
    };
    // PACKED, NREG 2: 48 bytes are 3 quadwords, rounded up to 2 loops. NREG 0: 17 quadwords at 16
    // a loop also give 2. IMAGE: 80 bytes are 5 loops although the tag says NREG 3. Full NLOOP:
    // 0x7FFF + 1 wraps to 0 and the EOP bit stays, so 0xFFFF becomes 0x8000.
    const Case cases[] = {
        {"closed at once: NLOOP unchanged", 0x1000'0000'0000'8003ull, 0, 0x1000'0000'0000'8003ull},
        {"PACKED, NREG 2, three quadwords", 0x2000'0000'0000'0000ull, 48, 0x2000'0000'0000'0002ull},
        {"PACKED, NREG 0 means 16", 0x0000'0000'0000'0000ull, 16 * 17, 0x0000'0000'0000'0002ull},
        {"REGLIST counts 64-bit units", 0x2400'0000'0000'0000ull, 24, 0x2400'0000'0000'0002ull},
        {"IMAGE counts quadwords whatever NREG", 0x3800'0000'0000'8000ull, 80, 0x3800'0000'0000'8005ull},
        // The count stays inside NLOOP: no carry into EOP or above.
        {"a full NLOOP wraps inside its field", 0x1000'0000'0000'FFFFull, 16, 0x1000'0000'0000'8000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        call(&sceGifPkInit, {kRecord, kBuf});
        openTag(&sceGifPkOpenGifTag, c.tagLo, 0xE);
        // Reserve takes words, hence the division. The data itself is never written, because the
        // close depends on the distance alone.
        call(&sceGifPkReserve, {kRecord, c.bytesAfter / 4});
        call(&sceGifPkCloseGifTag, {kRecord});
        EXPECT_EQ(get64(kBuf), c.closedLo);
        // The zero in the record is what makes the second close below a no-op; if it stayed set,
        // the loops would be added twice.
        EXPECT_EQ(record().openTagOrDirect, 0u);
        call(&sceGifPkCloseGifTag, {kRecord});  // nothing open: nothing changes
        EXPECT_EQ(get64(kBuf), c.closedLo);
    }
}

TEST_F(PacketBuilderTest, DirectCloseStaysInsideItsSizeField) {
    // Starting in the last word of a quadword puts the DIRECT code at kBuf + 12 and its data at
    // kBuf + 16 with no NOPs between.
    call(&sceVif1PkInit, {kRecord, kBuf + 12});  // 12 bytes past a boundary: no padding
    call(&sceVif1PkOpenDirectCode, {kRecord, 0});
    EXPECT_EQ(record().openTagOrDirect, kBuf + 12);
    put32(kBuf + 12, 0x5000'FFFF);  // a guest that sized it already
    // Eight words are 2 quadwords. Added to the 0xFFFF already there they make 0x10001, of which
    // the 16-bit field keeps 1; a carry would have changed the command byte's half of the word.
    call(&sceVif1PkReserve, {kRecord, 8});
    call(&sceVif1PkCloseDirectCode, {kRecord});
    EXPECT_EQ(get32(kBuf + 12), 0x5000'0001u);
}

TEST_F(PacketBuilderTest, AlignPadsToTheRequestedPosition) {
    // Offsets from kBuf in bytes. The boundary is 4 << bit bytes, so bit 2 means 16 and bit 3
    // means 32, and words counts on from that boundary. The end is the first such position at or
    // after start: from 4 it is 12, from 16 it is 28.
    struct Case {
        std::uint32_t start, bit, words, end;
    };
    const Case cases[] = {
        {4, 2, 3, 12},    // quadword alignment, then 3 words in
        {12, 2, 3, 12},   // already there
        {16, 2, 3, 28},
        {8, 3, 0, 32},    // 32-byte boundary
        {4, 30, 0, 4},    // bit + 2 a multiple of 32: nothing written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        refill();
        call(&sceVif1PkInit, {kRecord, kBuf + c.start});
        call(&sceVif1PkAlign, {kRecord, c.bit, c.words});
        EXPECT_EQ(record().current, kBuf + c.end);
        // The padding must be zero words, which VIF1 reads as NOPs. Where start equals end this
        // loop checks nothing, and the check after it shows that the next word was left alone.
        for (std::uint32_t at = c.start; at < c.end; at += 4) {
            EXPECT_EQ(get32(kBuf + at), 0u);
        }
        EXPECT_EQ(get32(kBuf + c.end), kFill);
    }
}

// An image of 0x10000 quadwords goes as REF transfers of 0x7FFF, 0x7FFF and
// 2 quadwords, EOP on the last IMAGE tag only.
TEST_F(PacketBuilderTest, RefLoadImageChainsTheImageInTagSizedPieces) {
    const std::uint32_t image = 0x0100'0000;
    // The call below fills all eight argument registers, so width and height travel on the stack,
    // each in an 8-byte slot.
    stackWord(0, 256);  // width
    stackWord(8, 1024); // height
    call(&sceGifPkInit, {kRecord, kBuf});
    // The first three image arguments carry a bit above their fields: 0x12345, 0x102 and 0x10A
    // must reach BITBLTBUF as 0x2345, 0x02 and 0x0A, or they would spill into neighbouring fields.
    call(&sceGifPkRefLoadImage, {kRecord, 0x1'2345, 0x1'02, 0x1'0A, image, 0x1'0000, 17, 33});
    std::vector<std::uint32_t> expected = {
        0x1000'0005, 0, 0, 0,                                  // CNT: tag and four A+D
        0x0000'8004, 0x1000'0000, 0xE, 0,                      // NLOOP 4
        0, 0x2345 | 0x0A << 16 | 0x02u << 24, 0x50, 0,         // BITBLTBUF
        0, 17 | 33 << 16, 0x51, 0,                             // TRXPOS
        256, 1024, 0x52, 0,                                    // TRXREG
        0, 0, 0x53, 0,                                         // TRXDIR
    };
    // NLOOP has 15 bits, so one IMAGE tag covers at most 0x7FFF quadwords. Twice 32767 is 65534,
    // which leaves 2 of the 65536.
    const std::uint32_t sizes[] = {0x7FFF, 0x7FFF, 2};
    std::uint32_t address = image;
    for (const std::uint32_t n : sizes) {
        const std::vector<std::uint32_t> piece = {
            0x1000'0001, 0, 0, 0,                                        // CNT of the IMAGE tag
            n | (n == 2 ? 0x8000u : 0u), 0x0800'0000, 0, 0,              // IMAGE
            0x3000'0000 | n, address, 0, 0,                              // REF to the pixels
        };
        expected.insert(expected.end(), piece.begin(), piece.end());
        // A quadword is 16 bytes, so the second REF points at 0x0107FFF0 and the third at
        // 0x010FFFE0; the pieces join without gap or overlap.
        address += 16 * n;
    }
    EXPECT_EQ(words(kBuf, static_cast<std::uint32_t>(expected.size())), expected);
    EXPECT_EQ(record().current, kBuf + 4 * static_cast<std::uint32_t>(expected.size()));
    // The chain ends on a REF, whose data lies elsewhere, so no tag may stay open to count what is
    // appended next.
    EXPECT_EQ(record().openDmaTag, 0u);
}

}  // namespace
