// The intra coefficient code tables and their readers (see ps2_ipu_intra.h).
// Codes are written as the bit strings of MPEG-2 video (ISO/IEC 13818-2)
// without the sign bit, spaces only for reading; searches are first match in
// table order, which matters only for the escape and end-of-block entries.
#include "ps2_ipu_intra.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace ps2_ipu {
namespace {

// A code given as its bit string: "0010 0110" is code 0x26 of length 8.
constexpr Vlc vlc(std::string_view bits, std::uint8_t run, std::uint16_t value) {
    // Only '0' and '1' add to the code and its length, so leading zeros count: "0000 01" gives
    // code 1 with length 6. The length is what tells it from other codes of the same value, and 16
    // digits are the most that fit in code.
    std::uint16_t code = 0;
    std::uint8_t length = 0;
    for (const char c : bits) {
        if (c == '0' || c == '1') {
            code = static_cast<std::uint16_t>((code << 1) | (c == '1' ? 1 : 0));
            ++length;
        }
    }
    return Vlc{code, length, run, value};
}

// A DC size code has no run, so that field stays 0 and value carries the size, the number of
// difference bits that follow the code.
constexpr Vlc dc(std::string_view bits, std::uint16_t size) { return vlc(bits, 0, size); }

// Run and value are placeholders here: readIntraAc knows the escape by its place in the table and
// reads both from the stream.
constexpr Vlc kEscape = vlc("0000 01", 0, 0);

// The codes of 16 bits and more, the same in both coefficient tables.
constexpr std::array<Vlc, 48> kLongAcCodes = {
    vlc("0000 0000 0111 11", 0, 16),   vlc("0000 0000 0111 10", 0, 17),   vlc("0000 0000 0111 01", 0, 18),
    vlc("0000 0000 0111 00", 0, 19),   vlc("0000 0000 0110 11", 0, 20),   vlc("0000 0000 0110 10", 0, 21),
    vlc("0000 0000 0110 01", 0, 22),   vlc("0000 0000 0110 00", 0, 23),   vlc("0000 0000 0101 11", 0, 24),
    vlc("0000 0000 0101 10", 0, 25),   vlc("0000 0000 0101 01", 0, 26),   vlc("0000 0000 0101 00", 0, 27),
    vlc("0000 0000 0100 11", 0, 28),   vlc("0000 0000 0100 10", 0, 29),   vlc("0000 0000 0100 01", 0, 30),
    vlc("0000 0000 0100 00", 0, 31),   vlc("0000 0000 0011 000", 0, 32),  vlc("0000 0000 0010 111", 0, 33),
    vlc("0000 0000 0010 110", 0, 34),  vlc("0000 0000 0010 101", 0, 35),  vlc("0000 0000 0010 100", 0, 36),
    vlc("0000 0000 0010 011", 0, 37),  vlc("0000 0000 0010 010", 0, 38),  vlc("0000 0000 0010 001", 0, 39),
    vlc("0000 0000 0010 000", 0, 40),  vlc("0000 0000 0011 111", 1, 8),   vlc("0000 0000 0011 110", 1, 9),
    vlc("0000 0000 0011 101", 1, 10),  vlc("0000 0000 0011 100", 1, 11),  vlc("0000 0000 0011 011", 1, 12),
    vlc("0000 0000 0011 010", 1, 13),  vlc("0000 0000 0011 001", 1, 14),  vlc("0000 0000 0001 0011", 1, 15),
    vlc("0000 0000 0001 0010", 1, 16), vlc("0000 0000 0001 0001", 1, 17), vlc("0000 0000 0001 0000", 1, 18),
    vlc("0000 0000 0001 0100", 6, 3),  vlc("0000 0000 0001 1010", 11, 2), vlc("0000 0000 0001 1001", 12, 2),
    vlc("0000 0000 0001 1000", 13, 2), vlc("0000 0000 0001 0111", 14, 2), vlc("0000 0000 0001 0110", 15, 2),
    vlc("0000 0000 0001 0101", 16, 2), vlc("0000 0000 0001 1111", 27, 1), vlc("0000 0000 0001 1110", 28, 1),
    vlc("0000 0000 0001 1101", 29, 1), vlc("0000 0000 0001 1100", 30, 1), vlc("0000 0000 0001 1011", 31, 1),
};

// Table zero below 16 bits, without the first-coefficient form "1s".
constexpr std::array<Vlc, 63> kShortAcCodesZero = {
    vlc("11", 0, 1),              vlc("011", 1, 1),             vlc("0100", 0, 2),
    vlc("0101", 2, 1),            vlc("0010 1", 0, 3),          vlc("0011 1", 3, 1),
    vlc("0011 0", 4, 1),          vlc("0001 10", 1, 2),         vlc("0001 11", 5, 1),
    vlc("0001 01", 6, 1),         vlc("0001 00", 7, 1),         vlc("0000 110", 0, 4),
    vlc("0000 100", 2, 2),        vlc("0000 111", 8, 1),        vlc("0000 101", 9, 1),
    vlc("0010 0110", 0, 5),       vlc("0010 0001", 0, 6),       vlc("0010 0101", 1, 3),
    vlc("0010 0100", 3, 2),       vlc("0010 0111", 10, 1),      vlc("0010 0011", 11, 1),
    vlc("0010 0010", 12, 1),      vlc("0010 0000", 13, 1),      vlc("0000 0010 10", 0, 7),
    vlc("0000 0011 00", 1, 4),    vlc("0000 0010 11", 2, 3),    vlc("0000 0011 11", 4, 2),
    vlc("0000 0010 01", 5, 2),    vlc("0000 0011 10", 14, 1),   vlc("0000 0011 01", 15, 1),
    vlc("0000 0010 00", 16, 1),   vlc("0000 0001 1101", 0, 8),  vlc("0000 0001 1000", 0, 9),
    vlc("0000 0001 0011", 0, 10), vlc("0000 0001 0000", 0, 11), vlc("0000 0001 1011", 1, 5),
    vlc("0000 0001 0100", 2, 4),  vlc("0000 0001 1100", 3, 3),  vlc("0000 0001 0010", 4, 3),
    vlc("0000 0001 1110", 6, 2),  vlc("0000 0001 0101", 7, 2),  vlc("0000 0001 0001", 8, 2),
    vlc("0000 0001 1111", 17, 1), vlc("0000 0001 1010", 18, 1), vlc("0000 0001 1001", 19, 1),
    vlc("0000 0001 0111", 20, 1), vlc("0000 0001 0110", 21, 1), vlc("0000 0000 1101 0", 0, 12),
    vlc("0000 0000 1100 1", 0, 13), vlc("0000 0000 1100 0", 0, 14), vlc("0000 0000 1011 1", 0, 15),
    vlc("0000 0000 1011 0", 1, 6),  vlc("0000 0000 1010 1", 1, 7),  vlc("0000 0000 1010 0", 2, 5),
    vlc("0000 0000 1001 1", 3, 4),  vlc("0000 0000 1001 0", 5, 3),  vlc("0000 0000 1000 1", 9, 2),
    vlc("0000 0000 1000 0", 10, 2), vlc("0000 0000 1111 1", 22, 1), vlc("0000 0000 1111 0", 23, 1),
    vlc("0000 0000 1110 1", 24, 1), vlc("0000 0000 1110 0", 25, 1), vlc("0000 0000 1101 1", 26, 1),
};

// Table one below 16 bits.
constexpr std::array<Vlc, 63> kShortAcCodesOne = {
    vlc("10", 0, 1),              vlc("010", 1, 1),             vlc("110", 0, 2),
    vlc("0010 1", 2, 1),          vlc("0111", 0, 3),            vlc("0011 1", 3, 1),
    vlc("0001 10", 4, 1),         vlc("0011 0", 1, 2),          vlc("0001 11", 5, 1),
    vlc("0000 110", 6, 1),        vlc("0000 100", 7, 1),        vlc("1110 0", 0, 4),
    vlc("0000 111", 2, 2),        vlc("0000 101", 8, 1),        vlc("1111 000", 9, 1),
    vlc("1110 1", 0, 5),          vlc("0001 01", 0, 6),         vlc("1111 001", 1, 3),
    vlc("0010 0110", 3, 2),       vlc("1111 010", 10, 1),       vlc("0010 0001", 11, 1),
    vlc("0010 0101", 12, 1),      vlc("0010 0100", 13, 1),      vlc("0001 00", 0, 7),
    vlc("0010 0111", 1, 4),       vlc("1111 1100", 2, 3),       vlc("1111 1101", 4, 2),
    vlc("0000 0010 0", 5, 2),     vlc("0000 0010 1", 14, 1),    vlc("0000 0011 1", 15, 1),
    vlc("0000 0011 01", 16, 1),   vlc("1111 011", 0, 8),        vlc("1111 100", 0, 9),
    vlc("0010 0011", 0, 10),      vlc("0010 0010", 0, 11),      vlc("0010 0000", 1, 5),
    vlc("0000 0011 00", 2, 4),    vlc("0000 0001 1100", 3, 3),  vlc("0000 0001 0010", 4, 3),
    vlc("0000 0001 1110", 6, 2),  vlc("0000 0001 0101", 7, 2),  vlc("0000 0001 0001", 8, 2),
    vlc("0000 0001 1111", 17, 1), vlc("0000 0001 1010", 18, 1), vlc("0000 0001 1001", 19, 1),
    vlc("0000 0001 0111", 20, 1), vlc("0000 0001 0110", 21, 1), vlc("1111 1010", 0, 12),
    vlc("1111 1011", 0, 13),      vlc("1111 1110", 0, 14),      vlc("1111 1111", 0, 15),
    vlc("0000 0000 1011 0", 1, 6),  vlc("0000 0000 1010 1", 1, 7),  vlc("0000 0000 1010 0", 2, 5),
    vlc("0000 0000 1001 1", 3, 4),  vlc("0000 0000 1001 0", 5, 3),  vlc("0000 0000 1000 1", 9, 2),
    vlc("0000 0000 1000 0", 10, 2), vlc("0000 0000 1111 1", 22, 1), vlc("0000 0000 1111 0", 23, 1),
    vlc("0000 0000 1110 1", 24, 1), vlc("0000 0000 1110 0", 25, 1), vlc("0000 0000 1101 1", 26, 1),
};

// Joins the parts into the fixed layout that readIntraAc depends on: 63 short codes, 48 long ones,
// the escape at index 111 and the end of block at index 112, which fills all 113 entries. The last
// two are recognised by index alone, so a new code must go in before them and kAcTableSize must
// grow with it.
constexpr std::array<Vlc, kAcTableSize> acTable(const std::array<Vlc, 63>& shortCodes, Vlc endOfBlock) {
    std::array<Vlc, kAcTableSize> table{};
    std::size_t i = 0;
    for (const Vlc& v : shortCodes) {
        table[i++] = v;
    }
    for (const Vlc& v : kLongAcCodes) {
        table[i++] = v;
    }
    table[i++] = kEscape;
    table[i++] = endOfBlock;
    return table;
}

// Turns a scan (index to raster position) into its inverse (raster position to index). The scan
// must hold each of 0..63 once, or some entries would stay 0. For the zigzag scan, entry 2 is
// position 8, so inverse[8] becomes 2.
constexpr std::array<std::uint8_t, 64> inverseScan(const std::array<std::uint8_t, 64>& scan) {
    std::array<std::uint8_t, 64> inverse{};
    for (std::size_t i = 0; i < 64; ++i) {
        inverse[scan[i]] = static_cast<std::uint8_t>(i);
    }
    return inverse;
}

// Held as a constexpr array so that zigzagScan and its inverse both come from this one list, and
// the inverse can be computed as a constant.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

}  // namespace

// No code here is the start of another, and together they cover every bit pattern within 9 bits,
// so a full window matches exactly one entry.
const std::array<Vlc, 12> dcLum = {
    dc("100", 0),      dc("00", 1),        dc("01", 2),           dc("101", 3),
    dc("110", 4),      dc("1110", 5),      dc("1111 0", 6),       dc("1111 10", 7),
    dc("1111 110", 8), dc("1111 1110", 9), dc("1111 1111 0", 10), dc("1111 1111 1", 11),
};

// Prefix-free and complete like the luminance codes, but up to 10 bits long. With the 11
// difference bits of the largest size, a read takes at most 21 bits, which a 32-bit window can
// hold.
const std::array<Vlc, 12> dcChroma = {
    dc("00", 0),        dc("01", 1),          dc("10", 2),            dc("110", 3),
    dc("1110", 4),      dc("1111 0", 5),      dc("1111 10", 6),       dc("1111 110", 7),
    dc("1111 1110", 8), dc("1111 1111 0", 9), dc("1111 1111 10", 10), dc("1111 1111 11", 11),
};

// The end-of-block code "10" is why the first-coefficient form "1s" cannot be in this table: with
// a sign bit of 0 it would be the same two bits.
const std::array<Vlc, kAcTableSize> ac1 = acTable(kShortAcCodesZero, vlc("10", 0, 0));
// Here "10" is the code of run 0, level 1, so the end of block has the four-bit code "0110"
// instead.
const std::array<Vlc, kAcTableSize> ac2 = acTable(kShortAcCodesOne, vlc("0110", 0, 0));

const std::array<std::uint8_t, 64> zigzagScan = kZigzag;

// Each value is row * 8 + column. Entries 0 to 3 go down the first column (0, 8, 16, 24) before
// entry 4 moves to position 1, the second column of the first row.
const std::array<std::uint8_t, 64> alternateScan = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

const std::array<std::uint8_t, 64> zigzagIndexOfRaster = inverseScan(kZigzag);

// The index must be 0..31. The steps widen as the code grows: by 1 up to 8, by 2 up to 24, by 4 up
// to 56 and by 8 up to 112, so code 9 gives 10 and code 31 gives 112.
const std::array<std::uint8_t, 32> nonlinearScale = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

// Finds the size code at the head of the window, then reads that many further bits as the
// difference. Nothing is consumed here: the caller advances by the returned length, which stays 0
// unless a whole difference was read.
CoefficientRead readDcDifference(BitWindow window, bool chroma) {
    const std::array<Vlc, 12>& table = chroma ? dcChroma : dcLum;
    for (const Vlc& entry : table) {
        // The length test has to come with the comparison because bits past the available ones
        // read as zero. With a single 0 bit available, the padded window would otherwise pass for
        // the code "00".
        if (entry.length > window.available || entry.code != window.prefix(entry.length)) {
            continue;
        }
        const std::uint32_t size = entry.value;
        CoefficientRead read;
        if (entry.length + size > window.available) {
            return read;  // more input needed
        }
        std::int32_t difference = 0;
        // Size 0 means a difference of 0 with no further bits. It must skip the extraction, where
        // a shift by 32 - 0 would be undefined for a 32-bit value.
        if (size > 0) {
            const std::uint32_t v = (window.bits << entry.length) >> (32 - size);
            difference = static_cast<std::int32_t>(v);
            // A leading 0 bit marks a negative difference. With size 3, the bits 101 give 5, while
            // 010 is 2, below 4, and gives 2 + 1 - 8 = -5. Size 3 thus covers -7..-4 and 4..7, and
            // the smaller magnitudes belong to the smaller sizes.
            if (v < (1u << (size - 1))) {
                difference = static_cast<std::int32_t>(v) + 1 - (1 << size);
            }
        }
        read.status = ReadStatus::Coefficient;
        read.length = entry.length + size;
        read.level = difference;
        return read;
    }
    CoefficientRead read;
    // A window that ends inside a size code lands here and asks for more input; the longest code
    // has 10 bits.
    read.status = window.available > 10 ? ReadStatus::Invalid : ReadStatus::NeedMoreInput;
    return read;
}

namespace {

// The n bits starting at bit offset `from` of the window (n > 0).
constexpr std::uint32_t windowBits(BitWindow window, std::uint32_t from, std::uint32_t n) {
    // The 64-bit shift keeps the bits before `from` instead of dropping them off the top, so the
    // mask has to remove them. The bits asked for must lie inside the window (from + n at most
    // 32), and n must stay below 32 for the mask's shift; the callers here ask for 12 at most.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(window.bits) << from) >> (32 - n)) &
           ((1u << n) - 1);
}

}  // namespace

namespace {

// For each value of a window's first 8 bits, the entry (index + 1) of the one
// code of at most 8 bits those bits begin with, or 0 when they begin a longer
// code. The codes are prefix-free, so this finds exactly what the linear
// first-match search would among the codes that short; longer codes fall
// back to the search.
using ShortCodeIndex = std::array<std::uint8_t, 256>;

// Gives each code every byte value that begins with it. In table zero "0101" is entry 3 with
// length 4, so the 16 slots 0x50..0x5F all hold 4. Storing index + 1 leaves 0 free to mean no
// short code, and 113 entries still fit in a byte.
ShortCodeIndex buildShortCodeIndex(const std::array<Vlc, kAcTableSize>& table) {
    ShortCodeIndex index{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Vlc& entry = table[i];
        if (entry.length > 8) {
            continue;
        }
        const std::uint32_t first = static_cast<std::uint32_t>(entry.code) << (8 - entry.length);
        for (std::uint32_t tail = 0; tail < (1u << (8 - entry.length)); ++tail) {
            index[first | tail] = static_cast<std::uint8_t>(i + 1);
        }
    }
    return index;
}

// The same for the codes longer than 8 bits, by a window's first 16 bits
// (every code, without its sign bit, is at most 16 bits long).
using LongCodeIndex = std::array<std::uint8_t, 65536>;

// Fills 16-bit slots in the same way. "0000 0000 0111 11" has 14 bits and is entry 63, so slots
// 0x007C..0x007F hold 64. A slot left at 0 either begins with a code of 8 bits or fewer, which
// readIntraAc looks up first, or matches no code at all.
LongCodeIndex buildLongCodeIndex(const std::array<Vlc, kAcTableSize>& table) {
    LongCodeIndex index{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Vlc& entry = table[i];
        if (entry.length <= 8) {
            continue;
        }
        const std::uint32_t first = static_cast<std::uint32_t>(entry.code) << (16 - entry.length);
        for (std::uint32_t tail = 0; tail < (1u << (16 - entry.length)); ++tail) {
            index[first | tail] = static_cast<std::uint8_t>(i + 1);
        }
    }
    return index;
}

// The first call builds the indexes of both tables, whichever one is asked for; later calls only
// pick one. Initialisation of function statics is thread-safe, and the result is read-only
// afterwards.
const LongCodeIndex& longCodeIndex(bool tableOne) {
    static const LongCodeIndex zero = buildLongCodeIndex(ac1);
    static const LongCodeIndex one = buildLongCodeIndex(ac2);
    return tableOne ? one : zero;
}

const ShortCodeIndex& shortCodeIndex(bool tableOne) {
    static const ShortCodeIndex zero = buildShortCodeIndex(ac1);
    static const ShortCodeIndex one = buildShortCodeIndex(ac2);
    return tableOne ? one : zero;
}

}  // namespace

// Looks up the one table entry that can match, then decodes it as an end of block, an escape or a
// plain code with a sign bit. For example, the bits 0101 1 in table zero are run 2, level 1 with
// the sign set: length 5, run 2, level -1. Whenever the status is NeedMoreInput or Invalid, length
// stays 0, so the caller can retry from the same bit.
CoefficientRead readIntraAc(BitWindow window, bool mpeg1, bool intraVlcFormat) {
    // MPEG-1 streams use table zero whatever intraVlcFormat says.
    const bool tableOne = intraVlcFormat && !mpeg1;
    const std::array<Vlc, kAcTableSize>& table = tableOne ? ac2 : ac1;
    CoefficientRead read;  // NeedMoreInput, length 0
    std::size_t from = 0;
    std::size_t to = table.size();
    // The lookup uses 8 bits even if fewer are available, so zero padding may select an entry
    // whose code has not fully arrived. The length test in the loop rejects it, and the read ends
    // as NeedMoreInput.
    if (const std::uint8_t hit = shortCodeIndex(tableOne)[window.bits >> 24]; hit != 0) {
        from = hit - 1u;  // the only entry that can match
        to = hit;
    } else {
        const std::uint8_t longHit = longCodeIndex(tableOne)[window.bits >> 16];
        // With no hit in either index the range is empty, the loop does not run, and the status
        // after it decides the result.
        from = longHit == 0 ? to : longHit - 1u;
        to = longHit == 0 ? to : longHit;
    }
    for (std::size_t i = from; i < to; ++i) {
        const Vlc& entry = table[i];
        if (entry.length > window.available || entry.code != window.prefix(entry.length)) {
            continue;
        }
        // The end of block has no sign bit, so it must be told apart before the sign handling
        // below.
        if (i == table.size() - 1) {
            read.status = ReadStatus::EndOfBlock;
            read.length = entry.length;
            return read;
        }
        if (i == table.size() - 2) {
            // An escape is 6 code bits, 6 run bits and a level of 12 bits, or 8 for the short
            // MPEG-1 form: 24 or 20 bits in all.
            const std::uint32_t levelBits = mpeg1 ? 8 : 12;
            if (entry.length + 6 + levelBits > window.available) {
                return read;
            }
            const std::uint32_t run = windowBits(window, entry.length, 6);
            const std::uint32_t l = windowBits(window, entry.length + 6, levelBits);
            std::int32_t level = static_cast<std::int32_t>(l);
            // The level is two's complement, so values with the top bit set are negative: 0xFFF in
            // 12 bits becomes 4095 - 4096 = -1.
            if (l >= (1u << (levelBits - 1))) {
                level -= 1 << levelBits;
            }
            // In MPEG-1 the level bytes 0 and 128 are not levels but announce a second byte, so
            // only other values end here. In the 12-bit form a level of 0 is refused as invalid.
            if (!mpeg1 || (l != 0 && l != 128)) {
                if (level == 0) {
                    read.status = ReadStatus::Invalid;
                    return read;
                }
                read.status = ReadStatus::Coefficient;
                read.length = entry.length + 6 + levelBits;
                read.run = run;
                read.level = level;
                return read;
            }
            // MPEG-1 long escape: the level follows in a second byte.
            if (entry.length + 6u + 16u > window.available) {
                return read;
            }
            // The second byte starts at bit 20, after the code, the run and the first byte. After
            // a first byte of 0 it is the level itself, so 200 means 200; after 128 it is taken
            // less 256, so 56 means -200. The whole escape is 28 bits long.
            std::int32_t longLevel = static_cast<std::int32_t>(windowBits(window, entry.length + 14, 8));
            if (l == 128) {
                longLevel -= 256;
            }
            read.status = ReadStatus::Coefficient;
            read.length = entry.length + 22;
            read.run = run;
            read.level = longLevel;
            return read;
        }
        // The code alone is not enough: without its sign bit the read reports nothing and is
        // repeated once more bits are there.
        if (entry.length + 1u > window.available) {
            return read;
        }
        const bool negative = windowBits(window, entry.length, 1) != 0;
        read.status = ReadStatus::Coefficient;
        read.length = entry.length + 1u;
        read.run = entry.run;
        read.level = negative ? -static_cast<std::int32_t>(entry.value) : static_cast<std::int32_t>(entry.value);
        return read;
    }
    // No code is longer than 16 bits, so with 16 available and no match, further input cannot
    // help; with fewer, the rest of the code may still come.
    read.status = window.available >= 16 ? ReadStatus::Invalid : ReadStatus::NeedMoreInput;
    return read;
}

namespace {

using ShortAcTable = std::array<ShortAcRead, kShortAcWindow>;

// Every entry is what readIntraAc itself gives for a window starting with
// the entry's bits, kept where it is a coefficient or an end of block that
// short: such a read looks at no bit past its own length.
ShortAcTable buildShortAcTable(bool mpeg1, bool intraVlcFormat) {
    // Tries each of the 2,048 prefixes at the top of a window whose other 21 bits are zero.
    // Claiming 32 available bits keeps readIntraAc from stopping for lack of input.
    ShortAcTable table{};
    for (std::uint32_t prefix = 0; prefix < kShortAcWindow; ++prefix) {
        const CoefficientRead read = readIntraAc(BitWindow{prefix << (32 - kShortAcBits), 32}, mpeg1, intraVlcFormat);
        // A read longer than 11 bits has used the zero filler, so its result holds for this window
        // only and is dropped; that excludes every escape, at 20 bits or more. The status test is
        // needed as well, because an invalid read has length 0 and would pass the length test.
        if (read.length > kShortAcBits ||
            (read.status != ReadStatus::Coefficient && read.status != ReadStatus::EndOfBlock)) {
            continue;
        }
        table[prefix].length = static_cast<std::uint8_t>(read.length);
        // The runs of the code tables go no higher than 31, so the end-of-block marker 0xFF cannot
        // be mistaken for one.
        table[prefix].run =
            read.status == ReadStatus::EndOfBlock ? kShortAcEndOfBlock : static_cast<std::uint8_t>(read.run);
        table[prefix].level = static_cast<std::int16_t>(read.level);
    }
    return table;
}

}  // namespace

const std::array<ShortAcRead, kShortAcWindow>& shortAcReads(bool mpeg1, bool intraVlcFormat) {
    // All four tables are built on the first call, through readIntraAc. That function must
    // therefore not use shortAcReads itself, as it would re-enter this initialisation.
    static const ShortAcTable tables[4] = {buildShortAcTable(false, false), buildShortAcTable(false, true),
                                           buildShortAcTable(true, false), buildShortAcTable(true, true)};
    // The index follows the order of the initialisers: mpeg1 counts 2 and intraVlcFormat 1. Tables
    // 2 and 3 have the same contents, since MPEG-1 ignores the format flag.
    return tables[(mpeg1 ? 2 : 0) + (intraVlcFormat ? 1 : 0)];
}

}  // namespace ps2_ipu
