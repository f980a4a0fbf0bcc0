// The intra coefficient primitives: code tables, DC and AC readers, inverse
// quantisation and the inverse DCT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ps2_ipu_intra.h"

namespace {

using ps2_ipu::BitWindow;
using ps2_ipu::ReadStatus;

// A window holding the given bit string ("0010 1" style, spaces ignored).
BitWindow windowOf(const std::string& bits) {
    // Fills the window from its top bit down, relying on a fresh BitWindow being empty. "0010 1"
    // sets bits 29 and 27, giving bits 0x28000000 and available 5. The string may hold at most 32
    // binary digits, because the shift below runs out of range after that; the longest case in
    // this file has 28.
    BitWindow w;
    for (const char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (c == '1') {
            w.bits |= 1u << (31 - w.available);
        }
        ++w.available;
    }
    return w;
}

// A code of length L claims 2^-L of all bit patterns, so a prefix-free table sums to exactly 1
// when no pattern is left over, and to less by the share of the unused ones. The terms are powers
// of two, which a double adds without rounding at these lengths.
template <std::size_t N>
double kraftSum(const std::array<ps2_ipu::Vlc, N>& table) {
    double sum = 0;
    for (const auto& v : table) {
        sum += std::ldexp(1.0, -v.length);
    }
    return sum;
}

// Codes are stored right-aligned, so a longer code is cut to the shorter one's length by shifting
// out its low bits. With 10 (length 2) and 101 (length 3), 5 >> 1 = 2 matches and the table fails.
// Pairs of equal length shift by zero, so duplicate codes are caught too.
template <std::size_t N>
bool prefixFree(const std::array<ps2_ipu::Vlc, N>& table) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            if (i == j || table[i].length > table[j].length) {
                continue;
            }
            if ((table[j].code >> (table[j].length - table[i].length)) == table[i].code) {
                return false;
            }
        }
    }
    return true;
}

// Structural checks that catch a mistyped code: no code is a prefix of
// another, the DC tables cover every bit pattern, and the coefficient tables
// leave unused exactly the patterns the standard leaves unused.
TEST(IpuIntraTables, CodesArePrefixFreeAndComplete) {
    EXPECT_TRUE(prefixFree(ps2_ipu::dcLum));
    EXPECT_TRUE(prefixFree(ps2_ipu::dcChroma));
    EXPECT_TRUE(prefixFree(ps2_ipu::ac1));
    EXPECT_TRUE(prefixFree(ps2_ipu::ac2));
    EXPECT_DOUBLE_EQ(kraftSum(ps2_ipu::dcLum), 1.0);
    EXPECT_DOUBLE_EQ(kraftSum(ps2_ipu::dcChroma), 1.0);
    // Sign bits are not part of the stored codes, so each run/level code
    // counts for its whole subtree. Table zero leaves only the 12-zero prefix
    // unused; table one also leaves six 12-bit and four 13-bit patterns.
    EXPECT_DOUBLE_EQ(kraftSum(ps2_ipu::ac1), 1.0 - std::ldexp(1.0, -12));
    EXPECT_DOUBLE_EQ(kraftSum(ps2_ipu::ac2), 1.0 - 7 * std::ldexp(1.0, -12) - 4 * std::ldexp(1.0, -13));
}

TEST(IpuIntraTables, BothCoefficientTablesCodeTheSameRunLevelPairs) {
    std::set<std::pair<int, int>> zero;
    std::set<std::pair<int, int>> one;
    // The last two table entries are escape and end of block, which carry no run/level pair, so
    // the loop stops before them. Comparing sets makes the check independent of the order in which
    // each table lists its codes.
    for (std::size_t i = 0; i + 2 < ps2_ipu::kAcTableSize; ++i) {
        zero.insert({ps2_ipu::ac1[i].run, ps2_ipu::ac1[i].value});
        one.insert({ps2_ipu::ac2[i].run, ps2_ipu::ac2[i].value});
    }
    EXPECT_EQ(zero.size(), 111u);
    EXPECT_EQ(zero, one);
    // Levels per run as the standard's tables give them.
    std::map<int, int> maxLevel;
    // The maxima below add up to 40 + 18 + 5 + 4 + 3 * 3 + 10 * 2 + 15 * 1 = 111, the number of
    // distinct pairs checked above. With levels starting at 1, that leaves no gap: each run codes
    // all levels up to its maximum.
    for (const auto& [run, level] : zero) {
        maxLevel[run] = std::max(maxLevel[run], level);
    }
    const std::map<int, int> expected = {{0, 40}, {1, 18}, {2, 5}, {3, 4}, {4, 3}, {5, 3}, {6, 3}, {7, 2},
                                         {8, 2},  {9, 2},  {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2},
                                         {16, 2}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {22, 1}, {23, 1},
                                         {24, 1}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 1}};
    EXPECT_EQ(maxLevel, expected);
}

TEST(IpuIntraTables, ScansArePermutationsAndScaleMatchesTheStandard) {
    for (const auto* scan : {&ps2_ipu::zigzagScan, &ps2_ipu::alternateScan}) {
        // The set drops repeats, so a size of 64 means that no position is visited twice.
        std::set<int> seen(scan->begin(), scan->end());
        EXPECT_EQ(seen.size(), 64u);
        EXPECT_EQ((*scan)[0], 0);
        EXPECT_EQ((*scan)[63], 63);
    }
    // zigzagIndexOfRaster must be the exact inverse of zigzagScan: looking up a raster position
    // and then scanning from that index leads back to the same position. It also proves that the
    // zigzag scan reaches each of the 64 positions.
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(ps2_ipu::zigzagScan[ps2_ipu::zigzagIndexOfRaster[p]], p);
    }
    EXPECT_EQ(ps2_ipu::zigzagScan[2], 8);      // down first
    EXPECT_EQ(ps2_ipu::alternateScan[1], 8);   // column-first start
    EXPECT_EQ(ps2_ipu::alternateScan[4], 1);
    EXPECT_EQ(ps2_ipu::nonlinearScale[0], 0);
    EXPECT_EQ(ps2_ipu::nonlinearScale[8], 8);
    EXPECT_EQ(ps2_ipu::nonlinearScale[9], 10);
    EXPECT_EQ(ps2_ipu::nonlinearScale[17], 28);
    EXPECT_EQ(ps2_ipu::nonlinearScale[25], 64);
    EXPECT_EQ(ps2_ipu::nonlinearScale[31], 112);
}

// Each value picks one reader call in DcAndAcCases. Ac1 and Ac2 set the flag that asks for table
// zero or table one, and the Mpeg suffix sets the MPEG-1 flag, which also decides the escape
// format.
enum class Reader { DcLum, DcChroma, Ac1Mpeg2, Ac1Mpeg1, Ac2Mpeg2, Ac2Mpeg1 };

// One read from a fixed window. The expected length, run and level are compared in full only for
// Coefficient and EndOfBlock; for the other statuses the row's zeros stand for "nothing read".
struct ReadCase {
    const char* what;
    Reader reader;
    const char* bits;
    ReadStatus status;
    // Total bits the read takes up, including the sign bit, the DC size bits or the escape's run
    // and level fields, and not just the table code.
    std::uint32_t length;
    std::uint32_t run;
    // Signed result: the DC difference for the DC readers, the coefficient level for the AC
    // readers.
    std::int32_t level;
};

// DC size bits that start with 1 are the value itself; those that start with 0 are the value minus
// (2^size - 1). For luma size 8, 1000 0000 gives 128 and 0000 0000 gives 0 - 255 = -255, each
// using 7 + 8 = 15 bits. Several rows add bits after the code to show that they are ignored, and
// the cut rows stop short to show that the reader reports NeedMoreInput and does not guess from a
// partial code.
const ReadCase kReadCases[] = {
    {"luma size 0", Reader::DcLum, "100 1111", ReadStatus::Coefficient, 3, 0, 0},
    {"chroma size 0", Reader::DcChroma, "00 11", ReadStatus::Coefficient, 2, 0, 0},
    {"luma size 1, bit 1", Reader::DcLum, "00 1", ReadStatus::Coefficient, 3, 0, 1},
    {"luma size 1, bit 0", Reader::DcLum, "00 0", ReadStatus::Coefficient, 3, 0, -1},
    {"luma size 8, lowest", Reader::DcLum, "1111 110 0000 0000", ReadStatus::Coefficient, 15, 0, -255},
    {"luma size 8, highest", Reader::DcLum, "1111 110 1111 1111", ReadStatus::Coefficient, 15, 0, 255},
    {"luma size 8, +128", Reader::DcLum, "1111 110 1000 0000", ReadStatus::Coefficient, 15, 0, 128},
    {"chroma size 11, lowest", Reader::DcChroma, "1111 1111 11 000 0000 0000", ReadStatus::Coefficient, 21, 0,
     -2047},
    {"luma code cut after one bit", Reader::DcLum, "1", ReadStatus::NeedMoreInput, 0, 0, 0},
    {"luma size bits missing", Reader::DcLum, "1111 110 0000", ReadStatus::NeedMoreInput, 0, 0, 0},
    {"empty window", Reader::DcChroma, "", ReadStatus::NeedMoreInput, 0, 0, 0},
    {"end of block, table zero", Reader::Ac1Mpeg2, "10", ReadStatus::EndOfBlock, 2, 0, 0},
    {"end of block, table one", Reader::Ac2Mpeg2, "0110", ReadStatus::EndOfBlock, 4, 0, 0},
    {"table one ignored for MPEG-1", Reader::Ac2Mpeg1, "10", ReadStatus::EndOfBlock, 2, 0, 0},
    {"run 0 level 1 positive", Reader::Ac1Mpeg2, "11 0", ReadStatus::Coefficient, 3, 0, 1},
    {"run 0 level 1 negative", Reader::Ac1Mpeg2, "11 1", ReadStatus::Coefficient, 3, 0, -1},
    {"sign bit missing", Reader::Ac1Mpeg2, "11", ReadStatus::NeedMoreInput, 0, 0, 0},
    {"table one run 0 level 1", Reader::Ac2Mpeg2, "10 1", ReadStatus::Coefficient, 3, 0, -1},
    {"table one 0,15", Reader::Ac2Mpeg2, "1111 1111 0", ReadStatus::Coefficient, 9, 0, 15},
    {"run 31 level 1", Reader::Ac1Mpeg2, "0000 0000 0001 1011 1", ReadStatus::Coefficient, 17, 31, -1},
    {"run 1 level 18", Reader::Ac2Mpeg2, "0000 0000 0001 0000 0", ReadStatus::Coefficient, 17, 1, 18},
    {"MPEG-2 escape", Reader::Ac1Mpeg2, "0000 01 000011 0000 0000 0101", ReadStatus::Coefficient, 24, 3, 5},
    {"MPEG-2 escape negative", Reader::Ac1Mpeg2, "0000 01 111111 1111 1111 1111", ReadStatus::Coefficient, 24,
     63, -1},
    {"MPEG-2 escape -2048", Reader::Ac2Mpeg2, "0000 01 000000 1000 0000 0000", ReadStatus::Coefficient, 24, 0,
     -2048},
    {"MPEG-2 escape level 0", Reader::Ac1Mpeg2, "0000 01 000001 0000 0000 0000", ReadStatus::Invalid, 0, 0, 0},
    {"MPEG-2 escape cut short", Reader::Ac1Mpeg2, "0000 01 000001 0000 0000 000", ReadStatus::NeedMoreInput, 0,
     0, 0},
    {"MPEG-1 escape short form", Reader::Ac1Mpeg1, "0000 01 000010 0111 1111", ReadStatus::Coefficient, 20, 2,
     127},
    {"MPEG-1 escape short negative", Reader::Ac1Mpeg1, "0000 01 000010 1000 0001", ReadStatus::Coefficient, 20,
     2, -127},
    {"MPEG-1 long escape negative", Reader::Ac1Mpeg1, "0000 01 000000 1000 0000 0000 0001",
     ReadStatus::Coefficient, 28, 0, -255},
    {"MPEG-1 long escape positive", Reader::Ac1Mpeg1, "0000 01 000101 0000 0000 1000 0000",
     ReadStatus::Coefficient, 28, 5, 128},
    {"MPEG-1 long escape cut short", Reader::Ac1Mpeg1, "0000 01 000000 1000 0000 0000 000",
     ReadStatus::NeedMoreInput, 0, 0, 0},
    {"no code, 16 bits", Reader::Ac1Mpeg2, "0000 0000 0000 0000", ReadStatus::Invalid, 0, 0, 0},
    {"no code yet, 15 bits", Reader::Ac1Mpeg2, "0000 0000 0000 000", ReadStatus::NeedMoreInput, 0, 0, 0},
    {"table one unused 12-bit code", Reader::Ac2Mpeg2, "0000 0001 1101 0000", ReadStatus::Invalid, 0, 0, 0},
};

TEST(IpuIntraReaders, DcAndAcCases) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        const BitWindow w = windowOf(c.bits);
        ps2_ipu::CoefficientRead r;
        switch (c.reader) {
            case Reader::DcLum: r = ps2_ipu::readDcDifference(w, false); break;
            case Reader::DcChroma: r = ps2_ipu::readDcDifference(w, true); break;
            // An MPEG-2 escape is 6 code bits, a 6-bit run and a 12-bit two's complement level, 24
            // bits in all, so 1111 1111 1111 reads as -1. A level of 0 is Invalid, as a
            // coefficient that codes nothing.
            case Reader::Ac1Mpeg2: r = ps2_ipu::readIntraAc(w, false, false); break;
            // An MPEG-1 escape has an 8-bit level, 20 bits in all, unless that byte is 0000 0000
            // or 1000 0000; then a second byte follows and the read takes 28 bits. 1000 0000 0000
            // 0001 gives 1 - 256 = -255, and 0000 0000 1000 0000 gives 128.
            case Reader::Ac1Mpeg1: r = ps2_ipu::readIntraAc(w, true, false); break;
            case Reader::Ac2Mpeg2: r = ps2_ipu::readIntraAc(w, false, true); break;
            // Asks for table one together with MPEG-1. The expected result is table zero's two-bit
            // end of block, so the MPEG-1 flag must win over the table flag.
            case Reader::Ac2Mpeg1: r = ps2_ipu::readIntraAc(w, true, true); break;
        }
        EXPECT_EQ(r.status, c.status);
        if (c.status == ReadStatus::Coefficient || c.status == ReadStatus::EndOfBlock) {
            EXPECT_EQ(r.length, c.length);
            EXPECT_EQ(r.run, c.run);
            EXPECT_EQ(r.level, c.level);
        } else {
            // A read that fails or wants more input must report zero length. Run and level are not
            // looked at here.
            EXPECT_EQ(r.length, 0u);
        }
    }
}

// Every DC code is found at its own length whatever bits follow it, and a
// window one bit short of code plus size bits asks for more input.
TEST(IpuIntraReaders, EveryDcCodeAtEveryCut) {
    for (const bool chroma : {false, true}) {
        const auto& table = chroma ? ps2_ipu::dcChroma : ps2_ipu::dcLum;
        for (const auto& entry : table) {
            BitWindow w;
            // Puts the code at the top of the window and fills the rest with alternating bits, so
            // that a lookup that wrongly depends on later bits shows up. For the 3-bit code 100
            // this gives 0x80000000 | 0x15555555 = 0x95555555.
            w.bits = (static_cast<std::uint32_t>(entry.code) << (32 - entry.length)) | ((0xFFFFFFFFu >> entry.length) & 0x5555'5555u);
            for (std::uint32_t avail = 0; avail <= 32; ++avail) {
                // Keeps the top avail bits and clears the rest, as in a window that really ends
                // there: for avail 5 the mask clears 0x07FFFFFF. The full window is handled apart
                // because shifting a 32-bit value by 32 is undefined.
                BitWindow cut{avail == 0 ? 0 : (w.bits & ~(avail == 32 ? 0u : 0xFFFFFFFFu >> avail)), avail};
                const auto r = ps2_ipu::readDcDifference(cut, chroma);
                // For a DC entry, value is the number of size bits that follow the code, so this
                // sum is the whole length of the read. A size of 0 needs no further bits and
                // succeeds as soon as the code itself fits.
                if (avail < entry.length + entry.value) {
                    EXPECT_EQ(r.status, ReadStatus::NeedMoreInput);
                } else {
                    ASSERT_EQ(r.status, ReadStatus::Coefficient);
                    EXPECT_EQ(r.length, entry.length + entry.value);
                }
            }
        }
    }
}

// One call of the AC inverse quantiser: level * scale * weight / 16, with the fraction dropped
// towards zero, then for MPEG-1 an even result moved to an odd one, then a clamp to -2048..2047.
struct QuantCase {
    std::int32_t level;
    std::uint32_t scale;
    std::uint8_t weight;
    bool mpeg1;
    std::int32_t expected;
};

// The last row fixes the order of the steps: 2047 * 62 * 83 / 16 is far past the limit, and the
// expected -2048 is even, so MPEG-1's odd rule has to come before the clamp. Done the other way
// round, the result would be odd.
TEST(IpuIntraQuantisation, Examples) {
    const QuantCase cases[] = {
        {1, 2, 8, true, 1},        // v = 1 stays odd
        {2, 2, 16, true, 3},       // v = 4 drops to 3
        {1, 2, 8, false, 1},
        {2, 2, 16, false, 4},
        {-2, 2, 16, true, -3},     // sign kept, magnitude made odd
        {-2, 2, 16, false, -4},
        {1, 1, 1, true, 1},        // v = 0 becomes 1 for MPEG-1
        {1, 1, 1, false, 0},
        {3, 10, 16, false, 30},
        {5, 62, 19, false, 368},   // (5 * 62 * 19) / 16 = 368
        {2047, 62, 83, false, 2047},   // saturates
        {-2048, 112, 255, false, -2048},
        {-2047, 62, 83, true, -2048},  // MPEG-1 clamps too
    };
    for (const QuantCase& c : cases) {
        // The weight is cast to int because a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << c.level << " " << c.scale << " " << int(c.weight) << " " << c.mpeg1);
        EXPECT_EQ(ps2_ipu::inverseQuantizeIntraAc(c.level, c.scale, c.weight, c.mpeg1), c.expected);
    }
}

TEST(IpuInverseDct, ZeroAndDcOnlyBlocks) {
    std::int32_t coefficients[64] = {};
    // Rows are 10 samples apart but only 8 wide, so two samples per row must keep the 0xBEEF
    // marker. Any write past the eighth column would replace it.
    std::uint16_t out[8 * 10];
    std::fill(std::begin(out), std::end(out), 0xBEEF);
    ps2_ipu::inverseDct(coefficients, out, 10);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(out[y * 10 + x], x < 8 ? 0 : 0xBEEF) << y << "," << x;  // stride gaps untouched
        }
    }
    // A block with only DC is flat, each sample being DC / 8: 1024 / 8 = 128.
    coefficients[0] = 1024;
    ps2_ipu::inverseDct(coefficients, out, 10);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(out[y * 10 + x], 128);
        }
    }
    // -8 / 8 = -1, just below the sample range. This call and the next use stride 8, so the block
    // now fills out[0] to out[63] without gaps, and out[63] is its last sample.
    coefficients[0] = -8;  // clamps to 0
    ps2_ipu::inverseDct(coefficients, out, 8);
    EXPECT_EQ(out[0], 0);
    coefficients[0] = 2047;  // 255.875 clamps to 255
    ps2_ipu::inverseDct(coefficients, out, 8);
    EXPECT_EQ(out[63], 255);
}

// An independent reference: the two-dimensional formula evaluated directly in
// long double for every sample, on seeded random blocks.
TEST(IpuInverseDct, AgreesWithDirectFormulaOnRandomBlocks) {
    // The seed is fixed, so a failure can be repeated with the same standard library. The
    // distributions may turn the same generator output into other values elsewhere, as the C++
    // standard does not fix their algorithms.
    std::mt19937 rng(0x1DC7);
    int worst = 0;
    for (int block = 0; block < 400; ++block) {
        std::int32_t coefficients[64];
        // Mostly sparse blocks with a DC near mid grey, as real streams give,
        // and some dense ones across the whole range.
        const bool dense = block % 4 == 0;
        // The full range of a 12-bit signed coefficient, the same range the quantiser clamps to.
        std::uniform_int_distribution<int> any(-2048, 2047);
        std::uniform_int_distribution<int> small(-64, 64);
        std::uniform_int_distribution<int> pick(0, 5);
        for (int i = 0; i < 64; ++i) {
            // In a sparse block each position has a one in six chance of being drawn from the
            // small range; the others are zero.
            coefficients[i] = dense ? any(rng) : (pick(rng) == 0 ? small(rng) : 0);
        }
        // Replaces whatever the loop drew for DC, in dense blocks as well. 0..2040 divided by 8
        // gives a mean level of 0..255, so the block's average stays within the sample range.
        coefficients[0] = std::uniform_int_distribution<int>(0, 2040)(rng);
        std::uint16_t out[64];
        ps2_ipu::inverseDct(coefficients, out, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                long double sum = 0;
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        // The zero frequency term is scaled by 1/sqrt(2) in each direction. With
                        // the division by 4 below, DC alone comes out as 1/2 / 4 = 1/8 of its
                        // value.
                        const long double cu = u == 0 ? 1.0L / std::sqrt(2.0L) : 1.0L;
                        const long double cv = v == 0 ? 1.0L / std::sqrt(2.0L) : 1.0L;
                        // Coefficients are stored by rows: u is the horizontal frequency and goes
                        // with x, v the vertical one and goes with y. Swapping them would
                        // transpose the block.
                        sum += cu * cv * coefficients[v * 8 + u] *
                               std::cos((2 * x + 1) * u * 3.14159265358979323846264338327950288L / 16) *
                               std::cos((2 * y + 1) * v * 3.14159265358979323846264338327950288L / 16);
                    }
                }
                sum /= 4;
                const long double clamped = std::clamp(sum, 0.0L, 255.0L);
                const int diff = std::abs(static_cast<int>(out[y * 8 + x]) - static_cast<int>(std::lround(clamped)));
                worst = std::max(worst, diff);
            }
        }
    }
    // One step of difference is allowed because a sum very close to a half can round either way in
    // the two precisions.
    EXPECT_LE(worst, 1);
}

// The reader's result against a plain first-match search over the table, as
// the algorithm is stated, for every 18-bit pattern at several window lengths
// (the reader narrows the search with an index of the short codes).
ps2_ipu::CoefficientRead plainAcSearch(BitWindow w, const std::array<ps2_ipu::Vlc, ps2_ipu::kAcTableSize>& table) {
    // Relies on a fresh CoefficientRead meaning NeedMoreInput with zero length, run and level,
    // since it is returned untouched when the code fits but its sign bit does not.
    ps2_ipu::CoefficientRead r;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        // A code longer than the window is passed over, even if the bits present agree with its
        // start. As the table is prefix-free, at most one entry can match.
        if (e.length > w.available || e.code != w.prefix(e.length)) {
            continue;
        }
        // The last two entries have their own formats, so they are handed back to the reader. The
        // address comparison tells which table is in use, so callers must pass ac1 or ac2 itself
        // and not a copy.
        if (i + 2 >= table.size()) {
            return ps2_ipu::readIntraAc(w, false, &table == &ps2_ipu::ac2);  // escape and end of block
        }
        if (e.length + 1u > w.available) {
            return r;
        }
        r.status = ReadStatus::Coefficient;
        r.length = e.length + 1u;
        r.run = e.run;
        // Shifting the code out brings the sign bit to the top. For 11 1 the code length is 2, the
        // next bit is 1 and the level becomes -1.
        const bool negative = ((w.bits << e.length) >> 31) != 0;
        r.level = negative ? -static_cast<int>(e.value) : static_cast<int>(e.value);
        return r;
    }
    // The longest codes have 16 bits, so with 16 or more present further input cannot produce a
    // match. With fewer, the answer stays NeedMoreInput, even for 15 zeros.
    r.status = w.available >= 16 ? ReadStatus::Invalid : ReadStatus::NeedMoreInput;
    return r;
}

TEST(IpuIntraReaders, AcReaderAgreesWithAPlainTableSearch) {
    int mismatches = 0;
    for (const bool tableOne : {false, true}) {
        // Both arms name existing arrays of one type, so this binds to the array itself.
        // plainAcSearch needs that for its address comparison.
        const auto& table = tableOne ? ps2_ipu::ac2 : ps2_ipu::ac1;
        for (std::uint32_t pattern = 0; pattern < (1u << 18); ++pattern) {
            // 3, 7 and 9 cut many codes short, 17 just holds a 16-bit code with its sign, and 18
            // shows every bit of the pattern.
            for (const std::uint32_t available : {3u, 7u, 9u, 17u, 18u}) {
                // Moves the 18-bit pattern to the top of the window (32 - 18 = 14) and clears the
                // bits beyond the window's end. No length here is 32, so the mask's shift stays in
                // range.
                BitWindow w{(pattern << 14) & ~(0xFFFFFFFFu >> available), available};
                const auto fast = ps2_ipu::readIntraAc(w, false, tableOne);
                const auto plain = plainAcSearch(w, table);
                // The counter is raised only when a field differs, so it counts each mismatch,
                // while just the first five are printed. Without that limit one wrong table entry
                // could flood the log.
                if ((fast.status != plain.status || fast.length != plain.length || fast.run != plain.run ||
                     fast.level != plain.level) &&
                    mismatches++ < 5) {
                    ADD_FAILURE() << "table " << tableOne << " pattern " << pattern << " available " << available;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every entry of the short-code table BDEC reads by is what the reader gives
// for any window that starts with its bits and holds at least kShortAcBits
// bits, whatever follows; and the table leaves out no short coefficient or
// end of block the reader finds.
TEST(IpuIntraReaders, ShortCodeTableAgreesWithTheReader) {
    int mismatches = 0;
    for (const bool mpeg1 : {false, true}) {
        for (const bool intraVlc : {false, true}) {
            const auto& table = ps2_ipu::shortAcReads(mpeg1, intraVlc);
            for (std::uint32_t pattern = 0; pattern < (1u << 18); ++pattern) {
                for (const std::uint32_t available : {ps2_ipu::kShortAcBits, 17u, 32u}) {
                    // The bits past the window's end are zero; a full window keeps all 32.
                    const std::uint32_t kept = available >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> available);
                    const BitWindow w{(pattern << 14) & kept, available};
                    // The table is indexed by the window's top kShortAcBits bits alone, which is
                    // why no window length tried here is smaller than that.
                    const ps2_ipu::ShortAcRead entry = table[w.bits >> (32 - ps2_ipu::kShortAcBits)];
                    const auto read = ps2_ipu::readIntraAc(w, mpeg1, intraVlc);
                    // A read counts as short when its full length, sign bit included, fits in the
                    // index. Only then do the index bits settle the result.
                    const bool shortRead = (read.status == ReadStatus::Coefficient ||
                                            read.status == ReadStatus::EndOfBlock) &&
                                           read.length <= ps2_ipu::kShortAcBits;
                    // Length 0 marks an index the table does not answer, so this catches both an
                    // entry that should not be there and one that is missing.
                    bool same = entry.length == (shortRead ? read.length : 0);
                    if (shortRead && read.status == ReadStatus::EndOfBlock) {
                        // End of block is marked by a special run value, and the entry's level has
                        // no meaning then, so it is not compared.
                        same = same && entry.run == ps2_ipu::kShortAcEndOfBlock;
                    } else if (shortRead) {
                        same = same && entry.run == read.run && entry.level == read.level;
                    }
                    if (!same && mismatches++ < 5) {
                        ADD_FAILURE() << "mpeg1 " << mpeg1 << " intra_vlc " << intraVlc << " pattern " << pattern
                                      << " available " << available;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The inverse DCT skips zero terms; its samples must be exactly those of the
// full direct form on sparse and dense blocks alike.
TEST(IpuInverseDct, SkippingZerosChangesNoSample) {
    // One-dimensional basis with the scale factors folded in. sqrt(1/8) applied in both passes
    // gives DC / 8, and 0.5 * 0.5 gives the formula's factor of 1/4.
    double c[8][8];
    for (int x = 0; x < 8; ++x) {
        for (int u = 0; u < 8; ++u) {
            c[x][u] = u == 0 ? std::sqrt(1.0 / 8.0) : 0.5 * std::cos(u * (2 * x + 1) * 3.14159265358979323846 / 16.0);
        }
    }
    std::mt19937 rng(77);
    for (int block = 0; block < 2000; ++block) {
        std::int32_t coefficients[64] = {};
        // Upper limit on the nonzero coefficients, running from 0 to 63. Positions are drawn at
        // random and may repeat, so a block can end up with fewer; every 64th block is all zero.
        const int count = block % 64;
        for (int i = 0; i < count; ++i) {
            coefficients[rng() % 64] = static_cast<int>(rng() % 4095) - 2048;
        }
        std::uint16_t out[64];
        ps2_ipu::inverseDct(coefficients, out, 8);
        // Rows first, then columns. Floating-point sums depend on the order of the additions, so
        // an exact match needs the same passes and the same order of terms. Leaving out a zero
        // term is harmless, since adding zero does not change a sum.
        double t[8][8];
        for (int row = 0; row < 8; ++row) {
            for (int x = 0; x < 8; ++x) {
                double sum = 0.0;
                for (int u = 0; u < 8; ++u) {
                    sum += coefficients[row * 8 + u] * c[x][u];
                }
                t[row][x] = sum;
            }
        }
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double sum = 0.0;
                for (int v = 0; v < 8; ++v) {
                    sum += t[v][x] * c[y][v];
                }
                // Rounds halves away from zero and then clamps. The comparison below allows no
                // difference, unlike the test against the direct formula.
                const auto expected = static_cast<std::uint16_t>(std::clamp(std::round(sum), 0.0, 255.0));
                ASSERT_EQ(out[y * 8 + x], expected) << "block " << block << " sample " << y * 8 + x;
            }
        }
    }
}

}  // namespace

// The SSE4.1, AVX2 and AVX-512 forms of the inverse DCT give the scalar form's
// samples exactly, on sparse, dense and out-of-range blocks, leaving the
// stride gaps alone.
TEST(IpuInverseDct, VectorFormsMatchTheScalarFormExactly) {
    std::mt19937 rng(0x5EED);
    // SSE4.1 is taken as given, while the wider forms join only when the host reports them,
    // because a CPU that lacks the instructions would fault on them.
    std::vector<ps2_ipu::IdctPath> paths = {ps2_ipu::IdctPath::Sse41};
    if (ps2_ipu::hostHasAvx2()) {
        paths.push_back(ps2_ipu::IdctPath::Avx2);
    }
    if (ps2_ipu::hostHasAvx512()) {
        paths.push_back(ps2_ipu::IdctPath::Avx512);
    }
    for (int block = 0; block < 4000; ++block) {
        std::int32_t coefficients[64];
        // Kind 0 is dense and in range, kind 1 dense and far out of range, kinds 2 and 3 sparse.
        // Half of the blocks of kinds 2 and 3 are then reshaped below into special layouts.
        const int kind = block % 4;
        std::uniform_int_distribution<int> any(-2048, 2047);
        std::uniform_int_distribution<int> huge(-40000, 40000);
        std::uniform_int_distribution<int> small(-64, 64);
        std::uniform_int_distribution<int> pick(0, 7);
        for (int i = 0; i < 64; ++i) {
            coefficients[i] = kind == 0 ? any(rng) : kind == 1 ? huge(rng) : (pick(rng) == 0 ? small(rng) : 0);
        }
        if (kind >= 2) {
            // DC / 8 runs from -12.5 to 262.5, so flat areas cross both ends of the sample range
            // and exercise the clamps.
            coefficients[0] = std::uniform_int_distribution<int>(-100, 2100)(rng);
        }
        if (kind == 3 && block % 8 == 3) {  // DC only, AC last or nowhere
            std::fill(coefficients + 1, coefficients + 64, 0);
            // Of these blocks, those with block % 16 == 3 get a lone 1 in the very last position
            // and the others stay pure DC. A form with a shortcut for DC-only blocks must still
            // notice that last coefficient.
            coefficients[63] = block % 16 == 3 ? 1 : 0;
        }
        if (kind == 2 && block % 8 == 2) {  // the first row only, any values
            for (int i = 0; i < 8; ++i) {
                // Overwrites all of row 0, including the DC set above, with in-range values when
                // block % 16 is 2 and huge ones when it is 10.
                coefficients[i] = block % 16 == 2 ? any(rng) : huge(rng);
            }
            std::fill(coefficients + 8, coefficients + 64, 0);
        }
        // Stride 12 leaves four gap samples per row. Both arrays start with the same marker and
        // are compared whole, so a stray write into a gap fails the test just as a wrong sample
        // does.
        std::uint16_t expected[8 * 12], actual[8 * 12];
        std::fill(std::begin(expected), std::end(expected), 0xBEEF);
        ps2_ipu::inverseDctWith(ps2_ipu::IdctPath::Scalar, coefficients, expected, 12);
        for (const ps2_ipu::IdctPath path : paths) {
            // Refilled for each path, so that samples left by the previous form cannot hide ones
            // that this form fails to write.
            std::fill(std::begin(actual), std::end(actual), 0xBEEF);
            ps2_ipu::inverseDctWith(path, coefficients, actual, 12);
            ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(actual)))
                << "block " << block << " path " << static_cast<int>(path);
        }
    }
}

// The SSE4.1 and AVX2 colour conversions give the scalar form's bytes for random and
// extreme macroblocks and thresholds across, below and above the byte range.
TEST(IpuColourConversion, VectorFormMatchesTheScalarFormExactly) {
    std::mt19937 rng(0xC5C);
    const std::uint32_t thresholds[] = {0, 1, 2, 17, 64, 128, 200, 254, 255, 256, 300, 511};
    std::vector<ps2_ipu::CscPath> paths = {ps2_ipu::CscPath::Sse41};
    if (ps2_ipu::hostHasAvx2()) {
        paths.push_back(ps2_ipu::CscPath::Avx2);
    }
    for (int block = 0; block < 600; ++block) {
        // 384 bytes are a 4:2:0 macroblock, 256 luma and 2 * 64 chroma. The output of 1024 bytes
        // is 16 * 16 pixels of four bytes.
        std::uint8_t in[384];
        const int kind = block % 3;
        for (std::uint8_t& b : in) {
            const auto v = static_cast<std::uint8_t>(rng());
            // Kind 0 takes any byte, kind 1 only 0 or 255 to drive the sums to their limits, and
            // kind 2 the narrow band 100..139. The generator is called once per byte whatever the
            // kind.
            b = kind == 0 ? v : kind == 1 ? static_cast<std::uint8_t>(v & 1 ? 255 : 0) : static_cast<std::uint8_t>(v % 40 + 100);
        }
        for (const std::uint32_t th0 : thresholds) {
            // Each th0 is paired with one random th1, in either order of size. That keeps a block
            // to 12 conversions per form instead of 144, and the 600 blocks spread the draws over
            // the pairs.
            const std::uint32_t th1 = thresholds[rng() % std::size(thresholds)];
            std::uint8_t expected[1024], actual[1024];
            ps2_ipu::convertMacroblockWith(ps2_ipu::CscPath::Scalar, in, expected, th0, th1);
            for (const ps2_ipu::CscPath path : paths) {
                ps2_ipu::convertMacroblockWith(path, in, actual, th0, th1);
                ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(actual)))
                    << "block " << block << " th0 " << th0 << " th1 " << th1 << " path " << static_cast<int>(path);
            }
        }
    }
}
