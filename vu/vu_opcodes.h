// The VU instruction set as the micro executor and the catalog generator see
// it: the mnemonic enumeration `Opcode`, the instruction pair `Pair`, and the
// decoders that name the upper and the lower word of a pair. Header-only and
// free of runtime dependencies, so the host build tools (the catalog
// generator) and the run time share the one meaning of every encoding.
//
// Upper word: bits 0-5 select the operation, bits 0-10 when bits 2-5 are all
// ones (the extended group); bits 27-31 are the T, D, M, E and I flags and take
// no part in the mnemonic. Lower word: bits 25-31 select the operation; within
// group 0x40, bits 0-5, or bits 0-10 for the extended group. A pair whose upper
// word has the I bit carries the I register's value in its lower word (`Ibit`).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zarn::vu {

// The VU mnemonics the executor knows, numbered in ascending ASCII order of
// the mnemonic. `Unknown` marks any other encoding: the generator still
// records its raw word, and the executor stops with "not supported" there.
enum class Opcode : std::uint16_t {
    ABS, ADD, ADDi, ADDq, ADDw, ADDx, ADDy, ADDz, B, BAL,
    CLIP, DIV, EATANxz, ERCPR, ERSQRT, FCAND, FCGET, FCOR, FCSET, FMAND,
    FTOI0, FTOI4, IADD, IADDI, IADDIU, IAND, IBEQ, IBGTZ, IBLTZ, IBNE,
    ILW, ILWR, IOR, ISUBIU, ISW, ISWR, ITOF0, Ibit, JALR, JR,
    LQ, LQI, MADDAx, MADDAy, MADDAz, MADDw, MADDz, MAXi, MAXx, MFIR,
    MFP, MINIi, MINIw, MOVE, MR32, MTIR, MUL, MULAw, MULAx, MULi,
    MULq, MULw, MULx, MULy, MULz, NOP, OPMSUB, OPMULA, RSQRT, SQ,
    SQD, SQI, SQRT, SUB, SUBi, SUBw, SUBx, WAITP, WAITQ, XGKICK,
    XITOP, XTOP,
    Unknown = 0xFFFF,
};

inline constexpr std::size_t kOpcodeCount = 82;

// Mnemonic text per opcode, index = enumeration value (the generator emits it).
inline constexpr std::array<std::string_view, kOpcodeCount> kOpcodeNames = {
    "ABS", "ADD", "ADDi", "ADDq", "ADDw", "ADDx", "ADDy", "ADDz", "B", "BAL",
    "CLIP", "DIV", "EATANxz", "ERCPR", "ERSQRT", "FCAND", "FCGET", "FCOR", "FCSET", "FMAND",
    "FTOI0", "FTOI4", "IADD", "IADDI", "IADDIU", "IAND", "IBEQ", "IBGTZ", "IBLTZ", "IBNE",
    "ILW", "ILWR", "IOR", "ISUBIU", "ISW", "ISWR", "ITOF0", "Ibit", "JALR", "JR",
    "LQ", "LQI", "MADDAx", "MADDAy", "MADDAz", "MADDw", "MADDz", "MAXi", "MAXx", "MFIR",
    "MFP", "MINIi", "MINIw", "MOVE", "MR32", "MTIR", "MUL", "MULAw", "MULAx", "MULi",
    "MULq", "MULw", "MULx", "MULy", "MULz", "NOP", "OPMSUB", "OPMULA", "RSQRT", "SQ",
    "SQD", "SQI", "SQRT", "SUB", "SUBi", "SUBw", "SUBx", "WAITP", "WAITQ", "XGKICK",
    "XITOP", "XTOP",
};

constexpr std::string_view opcode_name(Opcode op) {
    const auto index = static_cast<std::size_t>(op);
    return index < kOpcodeCount ? kOpcodeNames[index] : std::string_view("Unknown");
}

// One instruction pair: the unit of the catalog and of micro memory.
//   offset 0  u32 upper word      offset 8   u16 upper opcode
//   offset 4  u32 lower word      offset 10  u16 lower opcode
struct Pair {
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    Opcode upper_op = Opcode::NOP;
    Opcode lower_op = Opcode::MOVE;
};
static_assert(sizeof(Pair) == 12);

// Flag bits of the upper word.
inline constexpr std::uint32_t kUpperIBit = 1u << 31;
inline constexpr std::uint32_t kUpperEBit = 1u << 30;
inline constexpr std::uint32_t kUpperMdtBits = 0x3800'0000u;  // M (29), D (28), T (27)

// Encodings of the no-operation pair.
inline constexpr std::uint32_t kUpperNop = 0x0000'02FFu;
inline constexpr std::uint32_t kLowerNop = 0x8000'033Cu;  // decodes as MOVE with an empty mask

namespace detail {

inline constexpr Opcode X = Opcode::Unknown;

// Upper word, bits 0-5 (0x3C-0x3F lead to the extended table).
inline constexpr std::array<Opcode, 64> kUpperPrimary = {
    Opcode::ADDx, Opcode::ADDy, Opcode::ADDz, Opcode::ADDw,  // 0x00 ADDbc
    Opcode::SUBx, X, X, Opcode::SUBw,                        // 0x04 SUBbc
    X, X, Opcode::MADDz, Opcode::MADDw,                      // 0x08 MADDbc
    X, X, X, X,                                              // 0x0C MSUBbc
    Opcode::MAXx, X, X, X,                                   // 0x10 MAXbc
    X, X, X, Opcode::MINIw,                                  // 0x14 MINIbc
    Opcode::MULx, Opcode::MULy, Opcode::MULz, Opcode::MULw,  // 0x18 MULbc
    Opcode::MULq, Opcode::MAXi, Opcode::MULi, Opcode::MINIi, // 0x1C
    Opcode::ADDq, X, Opcode::ADDi, X,                        // 0x20 ADDq MADDq ADDi MADDi
    X, X, Opcode::SUBi, X,                                   // 0x24 SUBq MSUBq SUBi MSUBi
    Opcode::ADD, X, Opcode::MUL, X,                          // 0x28 ADD MADD MUL MAX
    Opcode::SUB, X, Opcode::OPMSUB, X,                       // 0x2C SUB MSUB OPMSUB MINI
    X, X, X, X, X, X, X, X, X, X, X, X,                      // 0x30-0x3B
    X, X, X, X,                                              // 0x3C-0x3F: extended
};

// Upper extended group, index = bits 6-10 × 4 + bits 0-1.
inline constexpr std::array<Opcode, 128> kUpperExtended = [] {
    std::array<Opcode, 128> t{};
    for (Opcode& op : t) {
        op = Opcode::Unknown;
    }
    t[0x02 * 4 + 0] = Opcode::MADDAx;  // row MADDAbc
    t[0x02 * 4 + 1] = Opcode::MADDAy;
    t[0x02 * 4 + 2] = Opcode::MADDAz;
    t[0x04 * 4 + 0] = Opcode::ITOF0;
    t[0x05 * 4 + 0] = Opcode::FTOI0;
    t[0x05 * 4 + 1] = Opcode::FTOI4;
    t[0x06 * 4 + 0] = Opcode::MULAx;   // row MULAbc
    t[0x06 * 4 + 3] = Opcode::MULAw;
    t[0x07 * 4 + 1] = Opcode::ABS;     // row MULAq ABS MULAi CLIP
    t[0x07 * 4 + 3] = Opcode::CLIP;
    t[0x0B * 4 + 2] = Opcode::OPMULA;  // row SUBA MSUBA OPMULA NOP
    t[0x0B * 4 + 3] = Opcode::NOP;
    return t;
}();

// Lower word, bits 25-31 (group 0x40 leads to the tables below).
inline constexpr std::array<Opcode, 128> kLowerPrimary = [] {
    std::array<Opcode, 128> t{};
    for (Opcode& op : t) {
        op = Opcode::Unknown;
    }
    t[0x00] = Opcode::LQ;
    t[0x01] = Opcode::SQ;
    t[0x04] = Opcode::ILW;
    t[0x05] = Opcode::ISW;
    t[0x08] = Opcode::IADDIU;
    t[0x09] = Opcode::ISUBIU;
    t[0x11] = Opcode::FCSET;
    t[0x12] = Opcode::FCAND;
    t[0x13] = Opcode::FCOR;
    t[0x1A] = Opcode::FMAND;
    t[0x1C] = Opcode::FCGET;
    t[0x20] = Opcode::B;
    t[0x21] = Opcode::BAL;
    t[0x24] = Opcode::JR;
    t[0x25] = Opcode::JALR;
    t[0x28] = Opcode::IBEQ;
    t[0x29] = Opcode::IBNE;
    t[0x2C] = Opcode::IBLTZ;
    t[0x2D] = Opcode::IBGTZ;
    return t;
}();

// Lower group 0x40, bits 0-5.
inline constexpr std::array<Opcode, 64> kLowerGroup = [] {
    std::array<Opcode, 64> t{};
    for (Opcode& op : t) {
        op = Opcode::Unknown;
    }
    t[0x30] = Opcode::IADD;
    t[0x32] = Opcode::IADDI;
    t[0x34] = Opcode::IAND;
    t[0x35] = Opcode::IOR;
    return t;
}();

// Lower group 0x40 extended, index = bits 6-10 × 4 + bits 0-1.
inline constexpr std::array<Opcode, 128> kLowerExtended = [] {
    std::array<Opcode, 128> t{};
    for (Opcode& op : t) {
        op = Opcode::Unknown;
    }
    t[0x0C * 4 + 0] = Opcode::MOVE;
    t[0x0C * 4 + 1] = Opcode::MR32;
    t[0x0D * 4 + 0] = Opcode::LQI;
    t[0x0D * 4 + 1] = Opcode::SQI;
    t[0x0D * 4 + 3] = Opcode::SQD;
    t[0x0E * 4 + 0] = Opcode::DIV;
    t[0x0E * 4 + 1] = Opcode::SQRT;
    t[0x0E * 4 + 2] = Opcode::RSQRT;
    t[0x0E * 4 + 3] = Opcode::WAITQ;
    t[0x0F * 4 + 0] = Opcode::MTIR;
    t[0x0F * 4 + 1] = Opcode::MFIR;
    t[0x0F * 4 + 2] = Opcode::ILWR;
    t[0x0F * 4 + 3] = Opcode::ISWR;
    t[0x19 * 4 + 0] = Opcode::MFP;
    t[0x1A * 4 + 0] = Opcode::XTOP;
    t[0x1A * 4 + 1] = Opcode::XITOP;
    t[0x1B * 4 + 0] = Opcode::XGKICK;
    t[0x1D * 4 + 1] = Opcode::EATANxz;
    t[0x1E * 4 + 1] = Opcode::ERSQRT;
    t[0x1E * 4 + 2] = Opcode::ERCPR;
    t[0x1E * 4 + 3] = Opcode::WAITP;
    return t;
}();

constexpr std::uint32_t extended_index(std::uint32_t word) { return ((word >> 6) & 0x1F) * 4 + (word & 3); }

}  // namespace detail

// The mnemonic of an upper word; bits 27-31 do not take part.
constexpr Opcode decode_upper(std::uint32_t upper) {
    if ((upper & 0x3C) == 0x3C) {
        return detail::kUpperExtended[detail::extended_index(upper)];
    }
    return detail::kUpperPrimary[upper & 0x3F];
}

// The mnemonic of a lower word as it would execute (no I-bit rule).
constexpr Opcode decode_lower_word(std::uint32_t lower) {
    const std::uint32_t group = lower >> 25;
    if (group != 0x40) {
        return detail::kLowerPrimary[group];
    }
    if ((lower & 0x3C) == 0x3C) {
        return detail::kLowerExtended[detail::extended_index(lower)];
    }
    return detail::kLowerGroup[lower & 0x3F];
}

// The lower opcode of a pair: `Ibit` when the upper word carries the I bit.
constexpr Opcode decode_lower(std::uint32_t upper, std::uint32_t lower) {
    return (upper & kUpperIBit) != 0 ? Opcode::Ibit : decode_lower_word(lower);
}

// Operand fields of an instruction word (both units share the layout).
namespace field {
constexpr std::uint32_t fd(std::uint32_t w) { return (w >> 6) & 0x1F; }
constexpr std::uint32_t fs(std::uint32_t w) { return (w >> 11) & 0x1F; }
constexpr std::uint32_t ft(std::uint32_t w) { return (w >> 16) & 0x1F; }
constexpr std::uint32_t id(std::uint32_t w) { return (w >> 6) & 0xF; }
constexpr std::uint32_t is(std::uint32_t w) { return (w >> 11) & 0xF; }
constexpr std::uint32_t it(std::uint32_t w) { return (w >> 16) & 0xF; }
constexpr std::uint32_t dest(std::uint32_t w) { return (w >> 21) & 0xF; }
constexpr std::uint32_t fsf(std::uint32_t w) { return (w >> 21) & 3; }
constexpr std::uint32_t ftf(std::uint32_t w) { return (w >> 23) & 3; }
// Field i (0 x .. 3 w) is selected by dest-mask bit 3 - i (word bit 24 - i).
constexpr bool selected(std::uint32_t dest, int i) { return ((dest >> (3 - i)) & 1) != 0; }
constexpr std::int32_t imm11(std::uint32_t w) { return static_cast<std::int32_t>(w << 21) >> 21; }
constexpr std::int32_t imm5(std::uint32_t w) { return static_cast<std::int32_t>(w << 21) >> 27; }
constexpr std::uint32_t imm15(std::uint32_t w) { return ((w >> 10) & 0x7800) | (w & 0x7FF); }
constexpr std::uint32_t imm24(std::uint32_t w) { return w & 0xFF'FFFF; }
}  // namespace field

constexpr Pair decode_pair(std::uint32_t upper, std::uint32_t lower) {
    return Pair{upper, lower, decode_upper(upper), decode_lower(upper, lower)};
}

}  // namespace zarn::vu
