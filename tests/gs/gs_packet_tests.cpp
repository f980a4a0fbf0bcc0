// GIF packet parsing (PACKED, REGLIST, IMAGE), register effects and the
// vertex queue's kick sequencing. Completed primitives are observed through
// the GS's primitive observer, which sees exactly what the rasterizer is
// handed.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "gs_test_util.h"

namespace {

using gstest::GsFixture;
using gstest::Packet;

// A recorded primitive: its type and the x of each of its vertices.
struct Drawn {
    int type;
    std::vector<float> xs;
    bool operator==(const Drawn&) const = default;
};

class GsPacketTest : public GsFixture {
protected:
    void SetUp() override {
        GsFixture::SetUp();
        gs.setPrimitiveObserver([this](const GS& g) {
            static constexpr int kNeeded[8] = {1, 2, 2, 3, 3, 3, 2, 0};
            Drawn d{g.prim.type, {}};
            for (int i = 0; i < kNeeded[g.prim.type]; ++i) {
                d.xs.push_back(g.vertexQueue[i].x);
            }
            drawn.push_back(d);
            lastVertices.assign(g.vertexQueue, g.vertexQueue + 3);
        });
    }
    std::vector<Drawn> drawn;
    std::vector<GSVertex> lastVertices;
};

constexpr std::uint64_t xyz(std::uint32_t x16, std::uint32_t y16, std::uint32_t z = 0) {
    return x16 | static_cast<std::uint64_t>(y16) << 16 | static_cast<std::uint64_t>(z) << 32;
}

TEST_F(GsPacketTest, PackedSpriteQueuesVerticesAndColour) {
    Packet p;
    // NLOOP 1, NREG 4: PRIM, RGBAQ, XYZ2, XYZ2.
    p.tag(1, true, 0, 4, 0x5510);
    p.qword(6, 0);                                   // PRIM: sprite
    p.qword(0x11 | 0x22ull << 32, 0x33 | 0x44ull << 32);  // RGBAQ
    p.qword(160 | 320ull << 32, 7);                  // XYZ2 (10, 20), Z 7
    p.qword(480 | 640ull << 32, 9);                  // XYZ2 (30, 40), Z 9
    send(p);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].type, 6);
    ASSERT_EQ(lastVertices.size(), 3u);
    EXPECT_FLOAT_EQ(lastVertices[0].x, 10.0f);
    EXPECT_FLOAT_EQ(lastVertices[0].y, 20.0f);
    EXPECT_FLOAT_EQ(lastVertices[0].z, 7.0f);
    EXPECT_FLOAT_EQ(lastVertices[1].x, 30.0f);
    EXPECT_FLOAT_EQ(lastVertices[1].y, 40.0f);
    EXPECT_FLOAT_EQ(lastVertices[1].z, 9.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lastVertices[i].r, 0x11);
        EXPECT_EQ(lastVertices[i].g, 0x22);
        EXPECT_EQ(lastVertices[i].b, 0x33);
        EXPECT_EQ(lastVertices[i].a, 0x44);
        EXPECT_FLOAT_EQ(lastVertices[i].q, 1.0f);
    }
    EXPECT_EQ(gs.vertexCount, 0);
}

// Parsing cases that differ in how much of a packet is applied. Each row sends
// one packet that writes RGBAQ.R through A+D or REGLIST; the row says how many
// of the writes land (their values are 1, 2, 3, ... in order).
struct ParseCase {
    const char* what;
    std::vector<std::uint8_t> packet;
    bool initFirst;
    int expectedLastValue;  // R of RGBAQ afterwards; 0x80 means untouched
    std::uint8_t expectedG;
};

std::vector<std::uint8_t> bytesOf(const Packet& p) { return p.bytes; }

std::vector<ParseCase> parseCases() {
    std::vector<ParseCase> cases;
    {
        // REGLIST, NLOOP 1, NREG 3 (odd): padding word, then a PACKED A+D tag.
        Packet p;
        p.tag(1, false, 1, 3, 0x111).word(1).word(2).word(3).word(0xDEAD);
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 4 | 0x55 << 8);
        cases.push_back({"REGLIST odd count skips the padding word", bytesOf(p), true, 4, 0x55});
    }
    {
        // REGLIST, NLOOP 2, NREG 1: even count, the next tag follows at once.
        Packet p;
        p.tag(2, false, 1, 1, 0x1).word(1).word(2);
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 3 | 0x66 << 8);
        cases.push_back({"REGLIST even count has no padding", bytesOf(p), true, 3, 0x66});
    }
    {
        // NREG 0 means 16 descriptors: 16 REGLIST words, the last one wins.
        Packet p;
        p.tag(1, true, 1, 0, 0x1111'1111'1111'1111ull);
        for (int i = 1; i <= 16; ++i) {
            p.word(static_cast<std::uint64_t>(i));
        }
        cases.push_back({"NREG 0 means 16", bytesOf(p), true, 16, 0});
    }
    {
        // PACKED A+D, NLOOP 3, cut after two whole quadwords and half a third;
        // a further tag never parsed.
        Packet p;
        p.tag(3, true, 0, 1, 0xE).ad(0x01, 1).ad(0x01, 2).word(3);
        cases.push_back({"PACKED cut mid-loop keeps what came before", bytesOf(p), true, 2, 0});
    }
    {
        Packet p;
        p.tag(2, true, 1, 1, 0x1).word(1).word(2);
        std::vector<std::uint8_t> b = bytesOf(p);
        b.resize(15);
        cases.push_back({"packet under 16 bytes is ignored", b, true, 0x80, 0x80});
    }
    {
        Packet p;
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 5);
        cases.push_back({"packet before init is ignored", bytesOf(p), false, 0x80, 0x80});
    }
    {
        // EOP does not end parsing: both tags apply.
        Packet p;
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 1);
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 2 | 0x77 << 8);
        cases.push_back({"a tag after EOP is still parsed", bytesOf(p), true, 2, 0x77});
    }
    {
        // NLOOP 0 consumes no data: the next quadword is the next tag.
        Packet p;
        p.tag(0, false, 0, 1, 0xE);
        p.tag(1, true, 0, 1, 0xE).ad(0x01, 9);
        cases.push_back({"NLOOP 0 consumes nothing", bytesOf(p), true, 9, 0});
    }
    return cases;
}

TEST(GsPacketParsing, Table) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> vram(0x40'0000, 0);
        GSRegisters regs{};
        GS gs;
        if (c.initFirst) {
            gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
        }
        gs.processGIFPacket(c.packet.data(), static_cast<std::uint32_t>(c.packet.size()));
        EXPECT_EQ(gs.rgbaq.r, c.expectedLastValue);
        EXPECT_EQ(gs.rgbaq.g, c.expectedG);
    }
}

TEST_F(GsPacketTest, PreWritesPrimAndTagsResetQ) {
    gs.writeRegister(0x01, 0x4000'0000ull << 32);  // Q = 2.0
    EXPECT_FLOAT_EQ(gs.rgbaq.q, 2.0f);
    Packet p;
    p.tag(0, true, 0, 1, 0, true, 0x3 | 1 << 3 | 1 << 9);  // triangle, IIP, CTXT
    send(p);
    EXPECT_EQ(gs.prim.type, 3);
    EXPECT_TRUE(gs.prim.iip);
    EXPECT_TRUE(gs.prim.ctxt);
    EXPECT_FLOAT_EQ(gs.rgbaq.q, 1.0f);
    EXPECT_EQ(&gs.activeContext(), &gs.contexts[1]);
}

TEST_F(GsPacketTest, QOfZeroBecomesOneButNaNStays) {
    gs.writeRegister(0x01, 0x8000'0000ull << 32);  // -0.0
    EXPECT_FLOAT_EQ(gs.rgbaq.q, 1.0f);
    Packet p;
    p.tag(1, true, 0, 1, 0x2).qword(0, 0);  // PACKED ST with Q = 0.0
    send(p);
    EXPECT_FLOAT_EQ(gs.rgbaq.q, 1.0f);
    gs.writeRegister(0x01, 0x7FC0'0000ull << 32);
    EXPECT_TRUE(std::isnan(gs.rgbaq.q));
}

TEST_F(GsPacketTest, PrmodeObeysPrmodecont) {
    gs.writeRegister(0x00, 4);  // triangle strip
    gs.writeRegister(0x1B, 1 << 9 | 1 << 4);
    EXPECT_FALSE(gs.prim.ctxt);
    gs.writeRegister(0x1A, 0);
    gs.writeRegister(0x05, xyz(0, 0));
    gs.writeRegister(0x1B, 1 << 9 | 1 << 4 | 6);
    EXPECT_TRUE(gs.prim.ctxt);
    EXPECT_TRUE(gs.prim.tme);
    EXPECT_EQ(gs.prim.type, 4);
    EXPECT_EQ(gs.vertexCount, 1);
}

TEST_F(GsPacketTest, RegisterFieldsDecode) {
    gs.writeRegister(0x4D, 5 | 8ull << 16 | 0x02ull << 24 | 0xFF00'0000ull << 32);
    EXPECT_EQ(gs.contexts[1].frame, (GSFrameReg{5, 8, 0x02, 0xFF00'0000u}));
    gs.writeRegister(0x06, 0x1234 | 3ull << 14 | 0x14ull << 20 | 5ull << 26 | 6ull << 30 | 1ull << 34 | 2ull << 35 |
                               0x2AAAull << 37 | 0x2ull << 51 | 1ull << 55 | 0x11ull << 56 | 5ull << 61);
    const GSTex0Reg& t = gs.contexts[0].tex0;
    EXPECT_EQ(t.tbp0, 0x1234u);
    EXPECT_EQ(t.tbw, 3);
    EXPECT_EQ(t.psm, 0x14);
    EXPECT_EQ(t.tw, 5);
    EXPECT_EQ(t.th, 6);
    EXPECT_EQ(t.tcc, 1);
    EXPECT_EQ(t.tfx, 2);
    EXPECT_EQ(t.cbp, 0x2AAAu);
    EXPECT_EQ(t.cpsm, 2);
    EXPECT_EQ(t.csm, 1);
    EXPECT_EQ(t.csa, 0x11);
    EXPECT_EQ(t.cld, 5);
    // TEX2 changes only the palette fields and the PSM.
    gs.writeRegister(0x16, 0x13ull << 20 | 0x100ull << 37);
    EXPECT_EQ(t.tbp0, 0x1234u);
    EXPECT_EQ(t.tw, 5);
    EXPECT_EQ(t.psm, 0x13);
    EXPECT_EQ(t.cbp, 0x100u);
    EXPECT_EQ(t.csa, 0);
    gs.writeRegister(0x41, 1 | 2ull << 16 | 3ull << 32 | 4ull << 48);
    EXPECT_EQ(gs.contexts[1].scissor.scax1, 2);
    EXPECT_EQ(gs.contexts[1].scissor.scay1, 4);
    gs.writeRegister(0x18, 0x8000 | 0x9000ull << 32);
    EXPECT_EQ(gs.contexts[0].xyoffset.ofx, 0x8000);
    EXPECT_EQ(gs.contexts[0].xyoffset.ofy, 0x9000);
    gs.writeRegister(0x3B, 0x12 | 1 << 15 | 0x34ull << 32);
    EXPECT_EQ(gs.texa.ta0, 0x12);
    EXPECT_TRUE(gs.texa.aem);
    EXPECT_EQ(gs.texa.ta1, 0x34);
    gs.writeRegister(0x1C, 3 | 4 << 6 | 5 << 12);
    EXPECT_EQ(gs.texclut.cbw, 3);
    EXPECT_EQ(gs.texclut.cou, 4);
    EXPECT_EQ(gs.texclut.cov, 5);
}

TEST_F(GsPacketTest, PrivateNumbersAndSignalFinishLabel) {
    gs.writeRegister(0x59, 0xAA);
    gs.writeRegister(0x5A, 0xBB);
    gs.writeRegister(0x5B, 0xCC);
    gs.writeRegister(0x5C, 0xDD);
    gs.writeRegister(0x5F, 0xEE);
    EXPECT_EQ(regs.dispfb1, 0xAAu);
    EXPECT_EQ(regs.display1, 0xBBu);
    EXPECT_EQ(regs.dispfb2, 0xCCu);
    EXPECT_EQ(regs.display2, 0xDDu);
    EXPECT_EQ(regs.bgcolor, 0xEEu);

    regs.siglblid = 0x1111'1111'2222'2222ull;
    gs.writeRegister(0x60, 0xFFFF'FFFFull);  // IDMSK 0: no change, CSR.SIGNAL set
    EXPECT_EQ(regs.siglblid, 0x1111'1111'2222'2222ull);
    EXPECT_EQ(regs.csr, 1u);
    gs.writeRegister(0x60, 0xABCD'0000ull | 0xFFFF'0000ull << 32);
    EXPECT_EQ(regs.siglblid, 0x1111'1111'ABCD'2222ull);
    gs.writeRegister(0x62, 0x0000'00EEull | 0x0000'00FFull << 32);
    EXPECT_EQ(regs.siglblid, 0x1111'11EE'ABCD'2222ull);
    EXPECT_EQ(regs.csr, 1u);
    gs.writeRegister(0x61, 0);
    EXPECT_EQ(regs.csr, 3u);
}

TEST(GsPacketParsing, RegistersWithoutPrivilegedBlockOrMemory) {
    GS gs;
    gs.writeRegister(0x60, 0xFFFF'FFFFull << 32);  // no block: nothing to set, no crash
    gs.writeRegister(0x59, 1);
    gs.writeRegister(0x01, 0x7Full);  // registers still update before init
    EXPECT_EQ(gs.rgbaq.r, 0x7F);
    gs.writeRegister(0x53, 2);  // no memory: no transfer
    EXPECT_EQ(gs.trxdir, 2u);
}

// Kick sequencing: each row writes PRIM, then a list of vertices (x in
// pixels; negative means XYZ3, a kick without drawing), and lists the
// primitives drawn by their vertex x values.
struct KickCase {
    const char* what;
    std::uint8_t type;
    std::vector<int> xs;
    std::vector<std::vector<float>> expected;
};

TEST_F(GsPacketTest, KickSequencingTable) {
    const std::vector<KickCase> cases = {
        {"triangle fan A B C D", 5, {1, 2, 3, 4}, {{1, 2, 3}, {1, 3, 4}}},
        {"triangle strip A B C D", 4, {1, 2, 3, 4}, {{1, 2, 3}, {2, 3, 4}}},
        {"strip with XYZ3 D, then E F", 4, {1, 2, 3, -4, 5, 6}, {{1, 2, 3}, {2, 3, 4}, {3, 4, 6}}},
        {"strip starting with two XYZ3", 4, {-1, -2, 3, 4}, {{1, 2, 3}, {2, 3, 4}}},
        {"line strip A B C", 2, {1, 2, 3}, {{1, 2}, {2, 3}}},
        {"sprite needs two", 6, {1, 2, 3}, {{1, 2}}},
        {"point needs one", 0, {1, 2}, {{1}, {2}}},
        {"lines in pairs", 1, {1, 2, 3, 4}, {{1, 2}, {3, 4}}},
        {"triangles in threes", 3, {1, 2, 3, 4, 5, 6, 7}, {{1, 2, 3}, {4, 5, 6}}},
        {"type 7 draws nothing", 7, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
    };
    for (const KickCase& c : cases) {
        SCOPED_TRACE(c.what);
        drawn.clear();
        gs.writeRegister(0x00, c.type);
        for (int x : c.xs) {
            const auto x16 = static_cast<std::uint32_t>((x < 0 ? -x : x) * 16);
            gs.writeRegister(x < 0 ? 0x0D : 0x05, xyz(x16, 0));
        }
        std::vector<std::vector<float>> got;
        for (const Drawn& d : drawn) {
            got.push_back(d.xs);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// A PRIM write mid-strip empties the queue: the next vertices start afresh.
TEST_F(GsPacketTest, PrimWriteMidStripRestartsTheQueue) {
    gs.writeRegister(0x00, 4);
    gs.writeRegister(0x05, xyz(16, 0));
    gs.writeRegister(0x05, xyz(32, 0));
    gs.writeRegister(0x00, 4);
    gs.writeRegister(0x05, xyz(48, 0));
    gs.writeRegister(0x05, xyz(64, 0));
    EXPECT_TRUE(drawn.empty());
    gs.writeRegister(0x05, xyz(80, 0));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].xs, (std::vector<float>{3, 4, 5}));
}

// ADC in a PACKED XYZ2 makes it a kick without drawing; XYZF2 carries fog.
TEST_F(GsPacketTest, PackedAdcAndFog) {
    Packet p;
    p.tag(1, true, 0, 2, 0x45, true, 6);
    p.qword(16, 1ull << 47);            // XYZ2 with ADC
    p.qword(32, 0x5Aull << 36 | 0x10);  // XYZF2, fog 0x5A, Z 1
    send(p);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].xs, (std::vector<float>{1, 2}));
    EXPECT_EQ(lastVertices[1].fog, 0x5A);
    EXPECT_FLOAT_EQ(lastVertices[1].z, 1.0f);
    EXPECT_EQ(gs.vertexCount, 0);
}

}  // namespace
