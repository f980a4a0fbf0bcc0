// The tests' VU encoder against hand-worked words, and the shared decoder
// (vu/vu_opcodes.h) against the same words.
#include <gtest/gtest.h>

#include "vu_encoder.h"
#include "vu_opcodes.h"

namespace {

using namespace vu_enc;
using zarn::vu::Opcode;

// One row of the shared table. Both tests treat by_hand as the reference: the encoder test
// compares encoded with it, and the decoder test feeds it to the decoder without looking at
// encoded. A mistake in the encoder therefore cannot hide a matching mistake in the decoder.
struct Worked {
    const char* text;
    // Filled by the encoder call in the row's initialiser, so the table must be built before
    // either test loops over it.
    u32 encoded;
    // Taking ADD.xyzw VF3, VF1, VF2: the dest mask 0xF at bit 21 gives 0x01E00000, VF2 at bit 16
    // gives 0x00020000, VF1 at bit 11 gives 0x800, VF3 at bit 6 gives 0xC0, and the operation is
    // 0x28, which add up to 0x01E208E8. Immediates may be split: 0x1234 in IADDIU puts 0x234 in
    // the low 11 bits and the remaining 2 at bit 21.
    u32 by_hand;
    // The broadcast field is part of the mnemonic for arithmetic, so ADDx and SUBw are separate
    // values, while CLIPw is plain CLIP. The lower NOP has no value of its own and is expected as
    // MOVE.
    Opcode op;
    // Chooses the decoder, because a word alone does not tell which half it belongs to. 0x01E10000
    // is LQ.xyzw VF1, 0(VI0) as a lower word, but its low six bits are 0, which is ADDx in an
    // upper word.
    bool upper;
};

// Each word was worked out field by field from the instruction layout. Where
// the VU0 macro form exists, binutils (mipsel-linux-gnu-as -march=r5900)
// gives the same low 25 bits (upper) or the same low 25 bits under bit 31
// (lower group 0x40), e.g. vadd.xyzw $vf3,$vf1,$vf2 = 0x4BE208E8.
const Worked kWorked[] = {
    {"NOP", NOP(), 0x0000'02FF, Opcode::NOP, true},
    {"ADD.xyzw VF3, VF1, VF2", ADD(XYZW, 3, 1, 2), 0x01E2'08E8, Opcode::ADD, true},
    {"ADDx.xyzw VF4, VF5, VF6x", ADDbc(BX, XYZW, 4, 5, 6), 0x01E6'2900, Opcode::ADDx, true},
    {"SUBw.xy VF4, VF5, VF6w", SUBbc(BW, X | Y, 4, 5, 6), 0x0186'2907, Opcode::SUBw, true},
    {"MADDz.w VF7, VF8, VF9z", MADDbc(BZ, W, 7, 8, 9), 0x0029'41CA, Opcode::MADDz, true},
    {"MINIw.x VF1, VF2, VF3w", MINIbc(BW, X, 1, 2, 3), 0x0103'1057, Opcode::MINIw, true},
    {"MAXi.y VF1, VF2, I", MAXi(Y, 1, 2), 0x0080'105D, Opcode::MAXi, true},
    {"MULq.z VF1, VF2, Q", MULq(Z, 1, 2), 0x0040'105C, Opcode::MULq, true},
    {"MULi.xyzw VF4, VF1, I (I bit)", ibit(MULi(XYZW, 4, 1)), 0x81E0'091E, Opcode::MULi, true},
    {"ITOF0.xyzw VF1, VF2", ITOF0(XYZW, 1, 2), 0x01E1'113C, Opcode::ITOF0, true},
    {"FTOI4.xyzw VF1, VF2", FTOI4(XYZW, 1, 2), 0x01E1'117D, Opcode::FTOI4, true},
    {"ABS.xyz VF1, VF2", ABS(XYZ, 1, 2), 0x01C1'11FD, Opcode::ABS, true},
    {"CLIPw.xyz VF1, VF2w", CLIP(1, 2), 0x01C2'09FF, Opcode::CLIP, true},
    {"OPMULA.xyz ACC, VF1, VF2", OPMULA(1, 2), 0x01C2'0AFE, Opcode::OPMULA, true},
    {"OPMSUB.xyz VF3, VF1, VF2", OPMSUB(3, 1, 2), 0x01C2'08EE, Opcode::OPMSUB, true},
    {"MADDAx.xyzw ACC, VF1, VF2x", MADDAbc(BX, XYZW, 1, 2), 0x01E2'08BC, Opcode::MADDAx, true},
    {"MULAw.xyzw ACC, VF1, VF2w", MULAbc(BW, XYZW, 1, 2), 0x01E2'09BF, Opcode::MULAw, true},
    {"NOP with the E bit", ebit(NOP()), 0x4000'02FF, Opcode::NOP, true},
    {"lower NOP (MOVE VF0, VF0)", LNOP(), 0x8000'033C, Opcode::MOVE, false},
    {"DIV Q, VF1x, VF2y", DIV(1, BX, 2, BY), 0x8082'0BBC, Opcode::DIV, false},
    {"SQRT Q, VF3z", SQRT(3, BZ), 0x8103'03BD, Opcode::SQRT, false},
    {"RSQRT Q, VF1w, VF2x", RSQRT(1, BW, 2, BX), 0x8062'0BBE, Opcode::RSQRT, false},
    {"WAITQ", WAITQ(), 0x8000'03BF, Opcode::WAITQ, false},
    {"MOVE.xyzw VF1, VF2", MOVE(XYZW, 1, 2), 0x81E1'133C, Opcode::MOVE, false},
    {"MR32.xyzw VF1, VF2", MR32(XYZW, 1, 2), 0x81E1'133D, Opcode::MR32, false},
    {"MFIR.xyzw VF1, VI2", MFIR(XYZW, 1, 2), 0x81E1'13FD, Opcode::MFIR, false},
    {"MTIR VI3, VF4y", MTIR(3, 4, BY), 0x8023'23FC, Opcode::MTIR, false},
    {"IADD VI1, VI2, VI3", IADD(1, 2, 3), 0x8003'1070, Opcode::IADD, false},
    {"IADDI VI1, VI2, -3", IADDI(1, 2, -3), 0x8001'1772, Opcode::IADDI, false},
    {"IAND VI1, VI2, VI3", IAND(1, 2, 3), 0x8003'1074, Opcode::IAND, false},
    {"IOR VI1, VI2, VI3", IOR(1, 2, 3), 0x8003'1075, Opcode::IOR, false},
    {"LQI.xyzw VF1, (VI2++)", LQI(XYZW, 1, 2), 0x81E1'137C, Opcode::LQI, false},
    {"SQI.xyzw VF1, (VI2++)", SQI(XYZW, 1, 2), 0x81E2'0B7D, Opcode::SQI, false},
    {"SQD.xyzw VF1, (--VI2)", SQD(XYZW, 1, 2), 0x81E2'0B7F, Opcode::SQD, false},
    {"ILWR.x VI1, (VI2)", ILWR(X, 1, 2), 0x8101'13FE, Opcode::ILWR, false},
    {"ISWR.x VI1, (VI2)", ISWR(X, 1, 2), 0x8101'13FF, Opcode::ISWR, false},
    // Lower forms with no macro twin, worked from the layout alone.
    {"LQ.xyzw VF1, 2(VI3)", LQ(XYZW, 1, 3, 2), 0x01E1'1802, Opcode::LQ, false},
    {"LQ.xyzw VF1, 0(VI0)", LQ(XYZW, 1, 0, 0), 0x01E1'0000, Opcode::LQ, false},
    {"SQ.xyzw VF5, -1(VI4)", SQ(XYZW, 5, 4, -1), 0x03E4'2FFF, Opcode::SQ, false},
    {"ILW.w VI2, 7(VI1)", ILW(W, 2, 1, 7), 0x0822'0807, Opcode::ILW, false},
    {"ISW.x VI2, 0(VI1)", ISW(X, 2, 1, 0), 0x0B02'0800, Opcode::ISW, false},
    {"IADDIU VI1, VI0, 0x1234", IADDIU(1, 0, 0x1234), 0x1041'0234, Opcode::IADDIU, false},
    {"IADDIU VI1, VI0, 5", IADDIU(1, 0, 5), 0x1001'0005, Opcode::IADDIU, false},
    {"ISUBIU VI2, VI2, 0x7FFF", ISUBIU(2, 2, 0x7FFF), 0x13E2'17FF, Opcode::ISUBIU, false},
    {"FCSET 0x123456", FCSET(0x123456), 0x2212'3456, Opcode::FCSET, false},
    {"FCAND VI1, 0x3F", FCAND(0x3F), 0x2400'003F, Opcode::FCAND, false},
    {"FCOR VI1, 0xFDF7DF", FCOR(0xFDF7DF), 0x26FD'F7DF, Opcode::FCOR, false},
    {"FMAND VI2, VI3", FMAND(2, 3), 0x3402'1800, Opcode::FMAND, false},
    {"FCGET VI4", FCGET(4), 0x3804'0000, Opcode::FCGET, false},
    {"B -1", B(-1), 0x4000'07FF, Opcode::B, false},
    {"BAL VI15, 4", BAL(15, 4), 0x420F'0004, Opcode::BAL, false},
    {"JR VI6", JR(6), 0x4800'3000, Opcode::JR, false},
    {"JALR VI15, VI6", JALR(15, 6), 0x4A0F'3000, Opcode::JALR, false},
    {"IBEQ VI2, VI1, 3", IBEQ(2, 1, 3), 0x5002'0803, Opcode::IBEQ, false},
    {"IBNE VI2, VI1, -3", IBNE(2, 1, -3), 0x5202'0FFD, Opcode::IBNE, false},
    {"IBLTZ VI1, -2", IBLTZ(1, -2), 0x5800'0FFE, Opcode::IBLTZ, false},
    {"IBGTZ VI1, 1", IBGTZ(1, 1), 0x5A00'0801, Opcode::IBGTZ, false},
    {"XTOP VI5", XTOP(5), 0x8005'06BC, Opcode::XTOP, false},
    {"XITOP VI5", XITOP(5), 0x8005'06BD, Opcode::XITOP, false},
    {"XGKICK VI1", XGKICK(1), 0x8000'0EFC, Opcode::XGKICK, false},
    {"MFP.x VF1, P", MFP(X, 1), 0x8101'067C, Opcode::MFP, false},
    {"WAITP", WAITP(), 0x8000'07BF, Opcode::WAITP, false},
};

// Whole 32-bit words are compared, so a stray bit in an unused field or a flag position fails as
// surely as a wrong register number.
TEST(VuEncoder, WordsMatchHandWorkedEncodings) {
    for (const Worked& w : kWorked) {
        // EXPECT rather than ASSERT lets the loop go on, so one run reports each wrong row by its
        // text.
        EXPECT_EQ(w.encoded, w.by_hand) << w.text;
    }
}

TEST(VuDecoder, NamesEveryHandWorkedWord) {
    for (const Worked& w : kWorked) {
        const Opcode got = w.upper ? zarn::vu::decode_upper(w.by_hand) : zarn::vu::decode_lower(NOP(), w.by_hand);
        EXPECT_EQ(got, w.op) << w.text << ": decoded as " << zarn::vu::opcode_name(got);
    }
}

// Covers what a table row cannot express: how one word of a pair affects the other, words that
// must stay unnamed, and the numbering of the mnemonics.
TEST(VuDecoder, PairRules) {
    // The I bit makes the lower word an immediate, whatever it encodes.
    EXPECT_EQ(zarn::vu::decode_lower(ibit(NOP()), IADD(1, 2, 3)), Opcode::Ibit);
    // Flag bits 27-31 take no part in the upper mnemonic.
    EXPECT_EQ(zarn::vu::decode_upper(ADD(XYZW, 3, 1, 2) | 0xF800'0000u), Opcode::ADD);
    // Encodings outside the executor's set stay visible as Unknown.
    EXPECT_EQ(zarn::vu::decode_upper(upper(0x29, XYZW, 1, 2, 3)), Opcode::Unknown);  // MADD
    // 0x37E lies between codes that are decoded: LQI is 0x37C, SQI 0x37D and SQD 0x37F. The
    // decoder has to match the exact code, not a range.
    EXPECT_EQ(zarn::vu::decode_lower(NOP(), special_ext(0x37E, XYZW, 1, 2)), Opcode::Unknown);  // LQD
    // The top seven bits are 0x38, above the branches in the table (IBGTZ is 0x2D) and below the
    // 0x40 group, and no row uses that value.
    EXPECT_EQ(zarn::vu::decode_lower(NOP(), 0x7000'0000u), Opcode::Unknown);
    // Mnemonic numbering is ASCII order of the names.
    for (std::size_t k = 1; k < zarn::vu::kOpcodeCount; ++k) {
        // The comparison is strict, so a repeated name fails as well as a misplaced one. Lower
        // case sorts after upper case in ASCII, which puts Ibit after ITOF0.
        EXPECT_LT(zarn::vu::kOpcodeNames[k - 1], zarn::vu::kOpcodeNames[k]);
    }
    // The loop above would still pass if a name were inserted in its proper place, yet the later
    // numbers would shift. These two fixed values catch that: a name added before Ibit moves both,
    // and one added between them moves XTOP alone.
    EXPECT_EQ(static_cast<int>(Opcode::XTOP), 81);
    EXPECT_EQ(static_cast<int>(Opcode::Ibit), 37);
}

}  // namespace
