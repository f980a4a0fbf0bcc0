// VDEC code tables (see ps2_ipu_fields.h), written as bit strings.
#include "ps2_ipu_fields.h"

#include <string_view>

namespace ps2_ipu {
namespace {

// The length is kept beside the value because leading zeros count: "01" and "0000 1" both give
// code 1, but with lengths 2 and 5.
struct Bits {
    std::uint16_t code = 0;
    std::uint8_t length = 0;
};

// Shifts in one digit at a time, first digit highest, so the code ends up right-aligned. Other
// characters are skipped, which lets the tables group digits with spaces: "0001 1" gives code 3,
// length 5. Beyond 16 digits the leading ones would be lost.
constexpr Bits bits(std::string_view text) {
    Bits b;
    for (const char c : text) {
        if (c == '0' || c == '1') {
            b.code = static_cast<std::uint16_t>((b.code << 1) | (c == '1' ? 1 : 0));
            ++b.length;
        }
    }
    return b;
}

// The code is narrowed to 8 bits, so a mode string may have at most 8 digits; the longest here has
// 6.
constexpr MpegMacroblockCode mode(std::string_view text, std::uint8_t value) {
    const Bits b = bits(text);
    return MpegMacroblockCode{static_cast<std::uint8_t>(b.code), b.length, value};
}

constexpr MpegAddressCode address(std::string_view text) {
    const Bits b = bits(text);
    return MpegAddressCode{b.code, b.length};
}

constexpr MpegFieldCode field(std::string_view text) {
    const Bits b = bits(text);
    return MpegFieldCode{b.code, b.length};
}

}  // namespace

const std::array<MpegMacroblockCode, 2> intraModes = {mode("1", 0x01), mode("01", 0x11)};

// No string is the beginning of another, so at most one entry can match the upcoming bits.
const std::array<MpegMacroblockCode, 7> predictedModes = {
    mode("1", 0x0A),      mode("01", 0x02),     mode("001", 0x08),    mode("0001 1", 0x01),
    mode("0001 0", 0x1A), mode("0000 1", 0x12), mode("0000 01", 0x11),
};

const std::array<MpegMacroblockCode, 11> bidirectionalModes = {
    mode("10", 0x0C),      mode("11", 0x0E),      mode("010", 0x04),     mode("011", 0x06),
    mode("0010", 0x08),    mode("0011", 0x0A),    mode("0001 1", 0x01),  mode("0001 0", 0x1E),
    mode("0000 11", 0x1A), mode("0000 10", 0x16), mode("0000 01", 0x11),
};

// Entries carry no value, so order is meaning: index n stands for an address increment of n + 1,
// from "1" for 1 to "0000 0011 000" for 33. Escape and stuffing must stay at indexes 33 and 34.
const std::array<MpegAddressCode, 35> mpegAddressCodes = {
    address("1"),             address("011"),           address("010"),           address("0011"),
    address("0010"),          address("0001 1"),        address("0001 0"),        address("0000 111"),
    address("0000 110"),      address("0000 1011"),     address("0000 1010"),     address("0000 1001"),
    address("0000 1000"),     address("0000 0111"),     address("0000 0110"),     address("0000 0101 11"),
    address("0000 0101 10"),  address("0000 0101 01"),  address("0000 0101 00"),  address("0000 0100 11"),
    address("0000 0100 10"),  address("0000 0100 011"), address("0000 0100 010"), address("0000 0100 001"),
    address("0000 0100 000"), address("0000 0011 111"), address("0000 0011 110"), address("0000 0011 101"),
    address("0000 0011 100"), address("0000 0011 011"), address("0000 0011 010"), address("0000 0011 001"),
    address("0000 0011 000"), address("0000 0001 000"),  // escape
    address("0000 0001 111"),                            // stuffing
};

// The index is the motion code's magnitude, 0 to 16. The sign bit that follows a nonzero code in
// the stream is not part of these strings.
const std::array<MpegFieldCode, 17> motionCodes = {
    field("1"),           field("01"),          field("001"),         field("0001"),
    field("0000 11"),     field("0000 101"),    field("0000 100"),    field("0000 011"),
    field("0000 0101 1"), field("0000 0101 0"), field("0000 0100 1"), field("0000 0100 01"),
    field("0000 0100 00"), field("0000 0011 11"), field("0000 0011 10"), field("0000 0011 01"),
    field("0000 0011 00"),
};

}  // namespace ps2_ipu
