// A small intra-only MPEG-1/MPEG-2 video decoder built on the IPU, the way a
// guest drives it: the elementary stream goes in through channel 4 in one
// transfer; headers are read with FDEC, macroblock fields with VDEC and FDEC,
// quantiser matrices with SETIQ, blocks with BDEC; each macroblock comes back
// through channel 3 and is placed into a planar 4:2:0 picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipu_fixture.h"

namespace ipu_test {

struct DecodedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> yuv;  // Y, then Cb, then Cr, planar 4:2:0
};

struct DecodeResult {
    std::vector<DecodedPicture> pictures;
    std::string error;                 // empty on success
    std::uint64_t macroblocks = 0;
    bool sawAlternateScan = false;
    bool sawIntraVlc = false;
    bool sawNonLinear = false;
    bool sawCustomMatrix = false;
    bool sawQuantChange = false;
    bool sawFieldDct = false;
    std::uint32_t maxDcPrecision = 0;
};

// Decodes every picture of the stream (which must be intra-only).
DecodeResult decodeIntraStream(IpuMachine& machine, const Bytes& stream);
// The same into `result`, reusing the buffers of the pictures it holds (a
// player decoding one picture after another allocates nothing).
void decodeIntraStream(IpuMachine& machine, const Bytes& stream, DecodeResult& result);

}  // namespace ipu_test
