// Multimedia instructions: each case runs one assembled instruction word,
// whose register and shift fields select the operands, against a context.
#include <random>

#include "r5900_mmi.h"
#include "semantics_test_util.h"

namespace {

using namespace semtest;

using Binary = __m128i (*)(__m128i, __m128i);
using Unary = __m128i (*)(__m128i);

// rd := op(rs, rt), the fields taken from the assembled word.
template <std::uint32_t W, Binary Op>
void runRsRt(R5900Context* c) {
    // Both operands are read by value before the setter runs, so a word whose rd is also rs or rt
    // works; the in-place rows of the table depend on this. The register numbers are template
    // arguments, so W must be a compile-time constant.
    ps2_set_gpr128<rdOf(W)>(c, Op(ps2_gpr128<rsOf(W)>(c), ps2_gpr128<rtOf(W)>(c)));
}
// rd := op(rt): PCPYH and the shifts by the sa field.
template <std::uint32_t W, Unary Op>
void runRt(R5900Context* c) {
    ps2_set_gpr128<rdOf(W)>(c, Op(ps2_gpr128<rtOf(W)>(c)));
}
// QFSRV needs its own runner because its third operand is the context's SA register, not a field
// of the word.
template <std::uint32_t W>
void runQfsrv(R5900Context* c) {
    // The mask limits the distance to 0..127, so longer distances are only reached by the tests
    // that call ps2_qfsrv directly.
    ps2_set_gpr128<rdOf(W)>(c, ps2_qfsrv(ps2_gpr128<rsOf(W)>(c), ps2_gpr128<rtOf(W)>(c), c->sa & 0x7F));
}

// Takes the least significant halfword first, the reverse of q128, which takes the high doubleword
// first: h16(0, 1, 2, 3, 4, 5, 6, 7) equals q128(0x0007000600050004, 0x0003000200010000).
inline __m128i h16(short h0, short h1, short h2, short h3, short h4, short h5, short h6, short h7) {
    return _mm_setr_epi16(h0, h1, h2, h3, h4, h5, h6, h7);
}

// One row of the table. word and the W inside run must be the same instruction: the test loads
// registers by the fields of word, while run picks its registers from W.
struct MmiCase {
    const char* what;
    std::uint32_t word;
    void (*run)(R5900Context*);
    // Ignored, like rt below, when the matching field of word is 0, since the test then leaves
    // garbage in that register.
    __m128i rs;
    __m128i rt;
    // SA in bits, used by the QFSRV rows. The immediate shifts take their count from the word
    // through saOf, so their rows leave this at 0.
    std::uint32_t sa;
    __m128i expected;
};

// The operands most cases use: byte i of rt is i, byte i of rs is 0x10 + i.
const __m128i kRt = q128(0x0F0E0D0C0B0A0908, 0x0706050403020100);
const __m128i kRs = q128(0x1F1E1D1C1B1A1918, 0x1716151413121110);
// kA and kB hold four different doublewords, so a result shows which half of which operand each
// doubleword came from.
const __m128i kA = q128(0x1111111111111111, 0x2222222222222222);
const __m128i kB = q128(0x3333333333333333, 0x4444444444444444);
// Fills whatever must not reach a result: the storage of r0, the old value of rd and operand
// columns that the instruction does not read.
const __m128i kJunk = q128(0xDEADBEEFDEADBEEF, 0xDEADBEEFDEADBEEF);

using namespace fixture;

// A row whose rs and rt fields name one register must give the same value in both columns, because
// the test stores rt after rs. In the rotate row that shared value ends in byte AA, and a shift by
// 8 brings AA back in at the top.
const MmiCase kMmiCases[] = {
    {"QFSRV with SA 0 gives rt", qfsrv, runQfsrv<qfsrv>, kRs, kRt, 0, kRt},
    {"QFSRV with SA 8 moves one byte of rs in", qfsrv, runQfsrv<qfsrv>, kRs, kRt, 8,
     q128(0x100F0E0D0C0B0A09, 0x0807060504030201)},
    {"QFSRV with SA 24: bytes 3..18 of rt:rs", qfsrv, runQfsrv<qfsrv>, kRs, kRt, 24,
     q128(0x1211100F0E0D0C0B, 0x0A09080706050403)},
    {"QFSRV rd, r0, rt shifts zeros in", qfsrv_rs_r0, runQfsrv<qfsrv_rs_r0>, kJunk, kRt, 8,
     q128(0x000F0E0D0C0B0A09, 0x0807060504030201)},
    {"QFSRV rd, rt, rt rotates", qfsrv_rotate, runQfsrv<qfsrv_rotate>, q128(0x0F0E0D0C0B0A0908, 0x07060504030201AA),
     q128(0x0F0E0D0C0B0A0908, 0x07060504030201AA), 8, q128(0xAA0F0E0D0C0B0A09, 0x0807060504030201)},
    {"PPACB packs even bytes, rt low, rs high", ppacb, runRsRt<ppacb, ps2_ppacb>, kRs, kRt, 0,
     q128(0x1E1C1A1816141210, 0x0E0C0A0806040200)},
    {"PCPYH spreads halfwords 0 and 4", pcpyh, runRt<pcpyh, ps2_pcpyh>, kJunk, q128(0x9999888877776666, 0x5555444433332222), 0,
     q128(0x6666666666666666, 0x2222222222222222)},
    {"PCPYLD: rt low, rs low", pcpyld, runRsRt<pcpyld, ps2_pcpyld>, kA, kB, 0, q128(0x2222222222222222, 0x4444444444444444)},
    {"PCPYUD: rs high, rt high", pcpyud, runRsRt<pcpyud, ps2_pcpyud>, kA, kB, 0, q128(0x3333333333333333, 0x1111111111111111)},
    {"PCPYLD rd, rs, rs copies the low doubleword up", pcpyld_same, runRsRt<pcpyld_same, ps2_pcpyld>, kA, kA, 0,
     q128(0x2222222222222222, 0x2222222222222222)},
    {"PCPYUD rd, rs, rs copies the high doubleword down", pcpyud_same, runRsRt<pcpyud_same, ps2_pcpyud>, kA, kA, 0,
     q128(0x1111111111111111, 0x1111111111111111)},
    {"PEXTLW interleaves low words, rt first", pextlw, runRsRt<pextlw, ps2_pextlw>, q128(0x7777777766666666, 0x5555555544444444),
     q128(0x3333333322222222, 0x1111111100000000), 0, q128(0x5555555511111111, 0x4444444400000000)},
    {"PEXTUW interleaves high words, rt first", pextuw, runRsRt<pextuw, ps2_pextuw>, q128(0x7777777766666666, 0x5555555544444444),
     q128(0x3333333322222222, 0x1111111100000000), 0, q128(0x7777777733333333, 0x6666666622222222)},
    {"PEXTLB rd, r0, rt widens the low bytes", pextlb_r0, runRsRt<pextlb_r0, ps2_pextlb>, kJunk,
     q128(0xFFEEDDCCBBAA9988, 0x8877665544332211), 0, q128(0x0088007700660055, 0x0044003300220011)},
    {"PEXTUB rd, r0, rt widens the high bytes", pextub_r0, runRsRt<pextub_r0, ps2_pextub>, kJunk,
     q128(0xFFEEDDCCBBAA9988, 0x8877665544332211), 0, q128(0x00FF00EE00DD00CC, 0x00BB00AA00990088)},
    {"PADDH wraps per halfword", paddh, runRsRt<paddh, ps2_paddh>, h16(0x7FFF, -1, 0x1234, -32768, 0, 1, 2, 3),
     h16(0x0001, 1, 0x1111, -32768, 0, -1, 2, 3), 0, h16(-32768, 0, 0x2345, 0, 0, 0, 4, 6)},
    {"PSUBB wraps per byte", psubb, runRsRt<psubb, ps2_psubb>, _mm_setr_epi8(0, -128, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
     _mm_setr_epi8(1, 1, 5, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2), 0,
     _mm_setr_epi8(-1, 0x7F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1)},
    {"PSUBW wraps per word", psubw, runRsRt<psubw, ps2_psubw>, _mm_setr_epi32(0, INT32_MIN, 7, 0), _mm_setr_epi32(1, 1, 7, INT32_MIN),
     0, _mm_setr_epi32(-1, INT32_MAX, 0, INT32_MIN)},
    {"PSRLH by 15 leaves the top bit", psrlh_15, runRt<psrlh_15, ps2_psrlh<saOf(psrlh_15)>>, kJunk,
     h16(-32768, -1, 0x7FFF, 1, 0, 0x4000, -2, 0x1234), 0, h16(1, 1, 0, 0, 0, 0, 1, 0)},
    {"PSRLH by 1 shifts zeros in", psrlh_1, runRt<psrlh_1, ps2_psrlh<saOf(psrlh_1)>>, kJunk,
     h16(-32768, -1, 0x7FFF, 1, 0, 0x4000, -2, 0x1234), 0, h16(0x4000, 0x7FFF, 0x3FFF, 0, 0, 0x2000, 0x7FFF, 0x091A)},
    {"PSRAH by 15 spreads the sign", psrah_15, runRt<psrah_15, ps2_psrah<saOf(psrah_15)>>, kJunk,
     h16(-32768, -1, 0x7FFF, 1, 0, 0x4000, -2, 0x1234), 0, h16(-1, -1, 0, 0, 0, 0, -1, 0)},
    {"PCGTH rd, rs, r0 marks positive halfwords", pcgth_r0, runRsRt<pcgth_r0, ps2_pcgth>, h16(-32768, 1, 0, 0x7FFF, -1, 2, 0, -3),
     kJunk, 0, h16(0, -1, 0, -1, 0, -1, 0, 0)},
    {"PMAXH rd, rs, r0 clears negative halfwords", pmaxh_r0, runRsRt<pmaxh_r0, ps2_pmaxh>, h16(-32768, 1, 0, 0x7FFF, -1, 2, 0, -3),
     kJunk, 0, h16(0, 1, 0, 0x7FFF, 0, 2, 0, 0)},
    {"PMINH is signed", pminh, runRsRt<pminh, ps2_pminh>, h16(-32768, 1, 0, 0x7FFF, -1, 2, 5, -3),
     h16(0x7FFF, -1, 0, -32768, 1, 2, 4, -4), 0, h16(-32768, -1, 0, -32768, -1, 2, 4, -4)},
    {"PAND", pand, runRsRt<pand, ps2_pand>, kA, q128(0xFFFF0000FFFF0000, 0x0F0F0F0F0F0F0F0F), 0,
     q128(0x1111000011110000, 0x0202020202020202)},
    {"PXOR", pxor, runRsRt<pxor, ps2_pxor>, kA, kB, 0, q128(0x2222222222222222, 0x6666666666666666)},
    {"POR rd, rs, r0 copies rs", por_copy, runRsRt<por_copy, ps2_por>, kRs, kJunk, 0, kRs},
    {"POR rd, r0, r0 clears rd", por_r0_r0, runRsRt<por_r0_r0, ps2_por>, kJunk, kJunk, 0, _mm_setzero_si128()},
    {"PNOR rd, rs, r0 inverts rs", pnor_not, runRsRt<pnor_not, ps2_pnor>, kRs, kJunk, 0,
     q128(0xE0E1E2E3E4E5E6E7, 0xE8E9EAEBECEDEEEF)},
    {"PNOR rd, r0, r0 sets every bit", pnor_r0_r0, runRsRt<pnor_r0_r0, ps2_pnor>, kJunk, kJunk, 0,
     q128(~0ull, ~0ull)},
    {"PADDH rd = rs reads rs before writing", paddh_in_place, runRsRt<paddh_in_place, ps2_paddh>, h16(1, 2, 3, 4, 5, 6, 7, 8),
     h16(10, 20, 30, 40, 50, 60, 70, 80), 0, h16(11, 22, 33, 44, 55, 66, 77, 88)},
    {"PEXTLW rd = rt reads rt before writing", pextlw_in_place, runRsRt<pextlw_in_place, ps2_pextlw>,
     q128(0x7777777766666666, 0x5555555544444444), q128(0x3333333322222222, 0x1111111100000000), 0,
     q128(0x5555555511111111, 0x4444444400000000)},
};

TEST(MmiInstructions, AssembledFormsGiveTheirExactValues) {
    for (const MmiCase& c : kMmiCases) {
        SCOPED_TRACE(c.what);
        // A new context for each row keeps registers and SA from one case out of the next.
        auto ctx = freshContext();
        // r0 in the context holds garbage: an r0 operand must still read as 0.
        ctx->r[0] = kJunk;
        const int rs = rsOf(c.word);
        const int rt = rtOf(c.word);
        const int rd = rdOf(c.word);
        // Junk in rd exposes a form that writes only part of the quadword. When rd is also a
        // source, it has to hold the operand instead.
        if (rd != rs && rd != rt) {
            ctx->r[rd] = kJunk;
        }
        // Skipping register 0 keeps the garbage in its storage. A form that read that storage
        // would fail: POR rd, rs, r0 would give kRs | kJunk instead of kRs.
        if (rs != 0) {
            ctx->r[rs] = c.rs;
        }
        if (rt != 0) {
            ctx->r[rt] = c.rt;
        }
        ctx->sa = c.sa;
        c.run(ctx.get());
        // A failed EXPECT lets the loop go on, so one run reports each bad row under its own
        // trace.
        EXPECT_TRUE(same128(ctx->r[rd], c.expected)) << hex128(ctx->r[rd]) << " expected " << hex128(c.expected);
        EXPECT_EQ(ctx->sa, c.sa) << "no multimedia form changes SA";
    }
}

// The same lane rules at the value level, with operands no register can hold
// in the table above: the other lane widths and the saturating forms.
TEST(MmiInstructions, OtherWidthsAndSaturation) {
    const __m128i big = _mm_setr_epi32(INT32_MAX, INT32_MIN, -1, 5);
    const __m128i one = _mm_setr_epi32(1, -1, 1, -7);
    // INT32_MAX + 1 and INT32_MIN - 1 clamp to the limits they pass, while -1 + 1 and 5 - 7 stay
    // exact.
    EXPECT_TRUE(same128(ps2_paddsw(big, one), _mm_setr_epi32(INT32_MAX, INT32_MIN, 0, -2)));
    EXPECT_TRUE(same128(ps2_psubsw(big, one), _mm_setr_epi32(INT32_MAX - 1, INT32_MIN + 1, -2, 12)));
    // The third lane is 0 - INT32_MIN, which is 2^31 and does not fit, so it clamps to INT32_MAX.
    EXPECT_TRUE(same128(ps2_psubsw(_mm_setr_epi32(INT32_MIN, INT32_MAX, 0, 0), _mm_setr_epi32(1, -1, INT32_MIN, 0)),
                        _mm_setr_epi32(INT32_MIN, INT32_MAX, INT32_MAX, 0)));
    // Unsigned lanes: 0xFFFFFFFF + 1 clamps to all ones, and 0xFFFFFFFE + 1 reaches the same value
    // without overflow.
    EXPECT_TRUE(same128(ps2_padduw(_mm_setr_epi32(-1, -2, 3, 0), _mm_setr_epi32(1, 1, 4, 0)), _mm_setr_epi32(-1, -1, 7, 0)));
    // 1 - 2 clamps to 0. The last lane is 0xFFFFFFFF - 1, written as -2, which shows that the
    // lanes are not treated as signed.
    EXPECT_TRUE(same128(ps2_psubuw(_mm_setr_epi32(1, 5, 0, -1), _mm_setr_epi32(2, 3, 0, 1)), _mm_setr_epi32(0, 2, 0, -2)));
    // -32768 has no positive counterpart in 16 bits and must give 0x7FFF; a plain SSE absolute
    // value would leave it at -32768.
    EXPECT_TRUE(same128(ps2_pabsh(h16(-32768, -1, 5, 0, -7, 0x7FFF, -32767, 1)), h16(0x7FFF, 1, 5, 0, 7, 0x7FFF, 0x7FFF, 1)));
    EXPECT_TRUE(same128(ps2_pabsw(_mm_setr_epi32(INT32_MIN, -3, 3, 0)), _mm_setr_epi32(INT32_MAX, 3, 3, 0)));
    // The low four halfwords subtract rt from rs and the high four add: 5 - 1 = 4 in lane 0, 5 + 1
    // = 6 in lane 4.
    EXPECT_TRUE(same128(ps2_padsbh(h16(5, 5, 5, 5, 5, 5, 5, 5), h16(1, 2, 3, 4, 1, 2, 3, 4)), h16(4, 3, 2, 1, 6, 7, 8, 9)));
    EXPECT_TRUE(same128(ps2_pextlh(h16(10, 11, 12, 13, 14, 15, 16, 17), h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(0, 10, 1, 11, 2, 12, 3, 13)));
    EXPECT_TRUE(same128(ps2_pextuh(h16(10, 11, 12, 13, 14, 15, 16, 17), h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(4, 14, 5, 15, 6, 16, 7, 17)));
    EXPECT_TRUE(same128(ps2_ppach(h16(10, 11, 12, 13, 14, 15, 16, 17), h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(0, 2, 4, 6, 10, 12, 14, 16)));
    EXPECT_TRUE(same128(ps2_ppacw(_mm_setr_epi32(10, 11, 12, 13), _mm_setr_epi32(0, 1, 2, 3)), _mm_setr_epi32(0, 2, 10, 12)));
    // Pairs the low four halfwords of rt with the high four of rs, unlike the next form, which
    // pairs the even halfwords of both.
    EXPECT_TRUE(same128(ps2_pinth(h16(10, 11, 12, 13, 14, 15, 16, 17), h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(0, 14, 1, 15, 2, 16, 3, 17)));
    EXPECT_TRUE(same128(ps2_pinteh(h16(10, 11, 12, 13, 14, 15, 16, 17), h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(0, 10, 2, 12, 4, 14, 6, 16)));
    // Swaps halfwords 1 and 2 inside each doubleword; the next form swaps 0 and 2, and PREVH
    // reverses all four.
    EXPECT_TRUE(same128(ps2_pexch(h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(0, 2, 1, 3, 4, 6, 5, 7)));
    EXPECT_TRUE(same128(ps2_pexeh(h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(2, 1, 0, 3, 6, 5, 4, 7)));
    EXPECT_TRUE(same128(ps2_prevh(h16(0, 1, 2, 3, 4, 5, 6, 7)), h16(3, 2, 1, 0, 7, 6, 5, 4)));
    EXPECT_TRUE(same128(ps2_pexcw(_mm_setr_epi32(0, 1, 2, 3)), _mm_setr_epi32(0, 2, 1, 3)));
    EXPECT_TRUE(same128(ps2_pexew(_mm_setr_epi32(0, 1, 2, 3)), _mm_setr_epi32(2, 1, 0, 3)));
    // Rotates the low three words down by one place and leaves word 3 alone.
    EXPECT_TRUE(same128(ps2_prot3w(_mm_setr_epi32(0, 1, 2, 3)), _mm_setr_epi32(1, 2, 0, 3)));
    // Variable word shifts: words 0 and 2, counts from rs's words 0 and 2, results sign-extended.
    const __m128i counts = _mm_setr_epi32(4, 99, 33, 99);
    // Words 1 and 3 hold 7 with a count of 99 and must not affect any result. The count 33 is
    // above 31 and acts as 1, its low five bits.
    const __m128i words = _mm_setr_epi32(0x0800'0001, 7, static_cast<int>(0x8000'0000u), 7);
    // 0x08000001 << 4 is 0x80000010, whose set bit 31 fills the upper half of the doubleword.
    // 0x80000000 << 1 loses its only bit and gives 0.
    EXPECT_TRUE(same128(ps2_psllvw(counts, words), q128(0, 0xFFFF'FFFF'8000'0010ull)));
    EXPECT_TRUE(same128(ps2_psrlvw(counts, words), q128(0x4000'0000ull, 0x0080'0000ull)));
    // The arithmetic shift turns 0x80000000 into 0xC0000000 before the sign extension, where the
    // logical one above gives 0x40000000.
    EXPECT_TRUE(same128(ps2_psravw(counts, words), q128(0xFFFF'FFFF'C000'0000ull, 0x0080'0000ull)));
    EXPECT_TRUE(same128(ps2_psraw<31>(words), _mm_setr_epi32(0, 0, -1, 0)));
    EXPECT_TRUE(same128(ps2_psllh<4>(h16(0x1234, -1, 0, 0, 0, 0, 0, 1)), h16(0x2340, -16, 0, 0, 0, 0, 0, 16)));
}

// A 256-bit reference shift built from four 64-bit pieces.
__m128i referenceQfsrv(__m128i rs, __m128i rt, std::uint32_t sa) {
    // Lowest piece first: rt supplies bits 0..127 and rs bits 128..255 of the value being shifted.
    const std::uint64_t parts[4] = {lo64(rt), hi64(rt), lo64(rs), hi64(rs)};
    std::uint64_t out[2] = {0, 0};
    for (int bit = 0; bit < 128; ++bit) {
        const std::uint32_t from = static_cast<std::uint32_t>(bit) + sa;
        // Source bits past 255 read as zero. The range test has to come first, as it also keeps
        // the index into parts within 0..3.
        if (from < 256 && ((parts[from / 64] >> (from % 64)) & 1) != 0) {
            out[bit / 64] |= 1ull << (bit % 64);
        }
    }
    return q128(out[1], out[0]);
}

TEST(MmiQfsrv, BitShiftsAndTheRangesBeyondOneQuadword) {
    // The low result byte joins the high nibble of byte 0 (0x00) to the low nibble of byte 1
    // (0x01), giving 0x10.
    EXPECT_TRUE(same128(ps2_qfsrv(kRs, kRt, 4), q128(0x00F0E0D0C0B0A090, 0x8070605040302010))) << "4 bits, not 4 bytes";
    EXPECT_TRUE(same128(ps2_qfsrv(kRs, kRt, 128), kRs));
    // A distance of 200 is 72 bits into rs, so what remains is its high doubleword shifted right
    // by 8.
    EXPECT_TRUE(same128(ps2_qfsrv(kRs, kRt, 200), q128(0, 0x001F1E1D1C1B1A19)));
    EXPECT_TRUE(same128(ps2_qfsrv(kRs, kRt, 256), _mm_setzero_si128()));
    EXPECT_TRUE(same128(ps2_qfsrv(kRs, kRt, 0xFFFF'FFFFu), _mm_setzero_si128()));
}

// Every distance from 0 to 300 on seeded random operands against the bit model.
TEST(MmiQfsrv, MatchesABitByBitModelAtEveryDistance) {
    // The fixed seed repeats the same random sequence on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937_64 rng(0x5A17'2026);
    int mismatches = 0;
    for (int round = 0; round < 8; ++round) {
        const __m128i rs = q128(rng(), rng());
        const __m128i rt = q128(rng(), rng());
        // The range covers results mixed from both operands (below 128), from rs alone (128 to
        // 255) and all zero (from 256). The mismatch count spans the rounds, so the whole test
        // stops comparing after four failures.
        for (std::uint32_t sa = 0; sa <= 300 && mismatches < 4; ++sa) {
            const __m128i got = ps2_qfsrv(rs, rt, sa);
            const __m128i want = referenceQfsrv(rs, rt, sa);
            if (!same128(got, want)) {
                ++mismatches;
                ADD_FAILURE() << "sa=" << sa << " got " << hex128(got) << " expected " << hex128(want);
            }
        }
    }
}

TEST(MmiShiftAmount, MtsabMtsahAndMtsaSetSaInBits) {
    struct Case {
        const char* what;
        std::uint32_t word;
        std::uint32_t rsLow;
        std::uint32_t expectedSa;
    } const cases[] = {
        {"MTSAB rs=0x13, 0: 3 bytes", fixture::mtsab, 0x13, 24},
        {"MTSAB keeps the low four bits only", fixture::mtsab, 0xFFFF'FFF3u, 24},
        {"MTSAB XORs the immediate in", fixture::mtsab_imm, 0x13, 96},
        {"MTSAH counts halfwords", fixture::mtsah, 0x5, 80},
        {"MTSA keeps seven bits", fixture::mtsa, 0x1FF, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctx = freshContext();
        // The next line fills register 5 by number, so a word with another rs field would not
        // match this setup; ASSERT ends the test in that case.
        ASSERT_EQ(rsOf(c.word), 5);
        // The bits above the low word are filled with a pattern to make the operand a full 128-bit
        // register, of which only the low 32 bits are handed on.
        ctx->r[5] = q128(0x7777'7777'7777'7777ull, 0xAAAA'AAAA'0000'0000ull | c.rsLow);
        const std::uint32_t rsLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(ctx->r[5]));
        // The whole word selects the call. Both MTSAB words fall through to the last branch and
        // differ only in their immediate.
        if (c.word == fixture::mtsa) {
            ps2_mtsa(ctx.get(), rsLow);
        } else if (c.word == fixture::mtsah) {
            // Halfwords count 16 bits each: 5 * 16 = 80.
            ps2_mtsah(ctx.get(), rsLow, immOf(c.word));
        } else {
            // Bytes count 8 bits each: 0x13 keeps 3, giving 24, and an expected 96 is 12 bytes,
            // which is 3 XOR 15.
            ps2_mtsab(ctx.get(), rsLow, immOf(c.word));
        }
        EXPECT_EQ(ctx->sa, c.expectedSa);
        EXPECT_EQ(ps2_mfsa(ctx.get()), c.expectedSa);
    }
}

// The unaligned row read of the guest's pixel routines: LQ, LQ, MTSAB, QFSRV
// gives the 16 bytes that start k bytes into the first quadword.
TEST(MmiShiftAmount, MtsabThenQfsrvReadsAnUnalignedRow) {
    // Two quadwords are enough: the last offset, 15, reads bytes 15..30. The values are all
    // different, so a row taken from a wrong offset cannot match.
    std::uint8_t memory[32];
    for (int i = 0; i < 32; ++i) {
        memory[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    for (std::uint32_t k = 0; k < 16; ++k) {
        auto ctx = freshContext();
        // The later quadword goes to rs and the earlier one to rt, because QFSRV shifts rs in
        // above rt. Exchanging them would give the wrong bytes even at k = 0.
        std::memcpy(&ctx->r[5], memory + 16, 16);  // the quadword after
        std::memcpy(&ctx->r[6], memory, 16);       // the quadword holding the row start
        // Turns the byte offset into a bit distance: k = 3 sets SA to 24, and the shift then
        // yields bytes 3..18.
        ps2_mtsab(ctx.get(), k, 0);
        runQfsrv<fixture::qfsrv>(ctx.get());
        __m128i want;
        // memcpy has no alignment requirement, so it serves as the plain unaligned read to compare
        // with.
        std::memcpy(&want, memory + k, 16);
        EXPECT_TRUE(same128(ctx->r[4], want)) << "k=" << k;
    }
}

}  // namespace
