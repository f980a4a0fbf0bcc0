// The code tables of the IPU's VDEC command: macroblock_address_increment,
// macroblock_type of I, P and B pictures, motion_code and dmvector, equal to
// the tables of MPEG-2 video (ISO/IEC 13818-2). The engine searches them first
// match in table order.
#pragma once

#include <array>
#include <cstdint>

namespace ps2_ipu {

// macroblock_type: value holds 0x10 quant, 0x08 motion forward, 0x04 motion
// backward, 0x02 pattern, 0x01 intra.
struct MpegMacroblockCode {
    std::uint8_t code;
    std::uint8_t length;
    std::uint8_t value;
};

struct MpegAddressCode {
    std::uint16_t code;
    std::uint8_t length;
};

// One code of a VDEC table with its result value.
struct MpegFieldCode {
    std::uint16_t code;
    std::uint8_t length;
};

extern const std::array<MpegMacroblockCode, 2> intraModes;
extern const std::array<MpegMacroblockCode, 7> predictedModes;
extern const std::array<MpegMacroblockCode, 11> bidirectionalModes;
// Increments 1..33 in order, then macroblock_escape, then macroblock_stuffing.
extern const std::array<MpegAddressCode, 35> mpegAddressCodes;
// motion_code magnitudes 0..16, without the sign bit.
extern const std::array<MpegFieldCode, 17> motionCodes;

}  // namespace ps2_ipu
