// Independent reference: intra-only MPEG-1 and MPEG-2 streams encoded by
// ffmpeg, decoded macroblock by macroblock through the IPU (VDEC, FDEC,
// SETIQ, BDEC over channels 4 and 3), must match ffmpeg's own decoding within
// +-1 per sample. The streams and ffmpeg's pictures are committed fixtures
// (tests/ipu/fixtures/make_fixtures.sh regenerates them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpeg_driver.h"
#include "ps2_ipu_intra.h"

namespace {

using ipu_test::Bytes;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every picture of a stream decoded on a fresh machine, one after another.
Bytes decodeAllPictures(const Bytes& stream, std::string& error) {
    ipu_test::IpuMachine machine;
    const ipu_test::DecodeResult result = ipu_test::decodeIntraStream(machine, stream);
    error = result.error;
    Bytes all;
    for (const auto& picture : result.pictures) {
        all.insert(all.end(), picture.yuv.begin(), picture.yuv.end());
    }
    return all;
}

struct ReferenceStream {
    const char* name;
    const char* extension;
    bool alternateScan;
    bool intraVlc;
    bool nonLinear;
    bool customMatrix;
    bool quantChanges;
    std::uint32_t dcPrecision;
    bool fieldDct = false;
};

// What each fixture is there to exercise (checked against what the driver
// saw in the stream, so a regenerated fixture cannot silently lose it).
const ReferenceStream kStreams[] = {
    {"mpeg1_q2", "m1v", false, false, false, false, false, 0},
    {"mpeg1_q1_escape", "m1v", false, false, false, false, false, 0},
    {"mpeg2_plain", "m2v", false, false, false, false, false, 0},
    {"mpeg2_intra_vlc", "m2v", false, true, false, false, false, 0},
    {"mpeg2_nonlinear", "m2v", false, true, true, false, false, 2},
    {"mpeg2_alternate", "m2v", true, false, false, false, false, 0},
    {"mpeg2_alternate_matrix", "m2v", true, false, false, true, false, 1},
    {"mpeg2_adaptive_quant", "m2v", false, false, false, false, true, 2},
    {"mpeg2_field_dct", "m2v", true, true, false, false, false, 0, true},
};

class MpegReference : public ::testing::TestWithParam<ReferenceStream> {};

TEST_P(MpegReference, MatchesFfmpegWithinOne) {
    const ReferenceStream& s = GetParam();
    const std::string base = std::string(VANTORRA_IPU_FIXTURES) + "/" + s.name;
    const Bytes stream = readFile(base + "." + s.extension);
    const Bytes expected = readFile(base + ".yuv");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(expected.empty());

    ipu_test::IpuMachine machine;
    const ipu_test::DecodeResult result = ipu_test::decodeIntraStream(machine, stream);
    ASSERT_EQ(result.error, "");
    ASSERT_FALSE(result.pictures.empty());
    EXPECT_EQ(result.sawAlternateScan, s.alternateScan);
    EXPECT_EQ(result.sawIntraVlc, s.intraVlc);
    EXPECT_EQ(result.sawNonLinear, s.nonLinear);
    EXPECT_EQ(result.sawCustomMatrix, s.customMatrix);
    if (s.quantChanges) {
        EXPECT_TRUE(result.sawQuantChange);
    }
    EXPECT_EQ(result.maxDcPrecision, s.dcPrecision);
    EXPECT_EQ(result.sawFieldDct, s.fieldDct);

    const std::size_t frameBytes = result.pictures[0].yuv.size();
    ASSERT_EQ(expected.size(), frameBytes * result.pictures.size());
    int worst = 0;
    std::size_t offByOne = 0;
    int reported = 0;
    for (std::size_t p = 0; p < result.pictures.size(); ++p) {
        for (std::size_t i = 0; i < frameBytes; ++i) {
            const int diff = std::abs(int(result.pictures[p].yuv[i]) - int(expected[p * frameBytes + i]));
            worst = std::max(worst, diff);
            offByOne += diff == 1;
            if (diff > 1 && reported++ < 5) {
                ADD_FAILURE() << "picture " << p << " byte " << i << ": ipu "
                              << int(result.pictures[p].yuv[i]) << " ffmpeg " << int(expected[p * frameBytes + i]);
            }
        }
    }
    EXPECT_LE(worst, 1);
    RecordProperty("off_by_one", static_cast<int>(offByOne));
    RecordProperty("macroblocks", static_cast<int>(result.macroblocks));
}

// The scalar, SSE4.1, AVX2 and AVX-512 inverse DCTs decode every stream to the same
// bytes.
TEST_P(MpegReference, EveryIdctFormDecodesTheSameBytes) {
    const ReferenceStream& s = GetParam();
    const Bytes stream = readFile(std::string(VANTORRA_IPU_FIXTURES) + "/" + s.name + "." + s.extension);
    ASSERT_FALSE(stream.empty());
    const ps2_ipu::IdctPath saved = ps2_ipu::activeIdctPath();
    std::vector<ps2_ipu::IdctPath> paths = {ps2_ipu::IdctPath::Scalar, ps2_ipu::IdctPath::Sse41};
    if (ps2_ipu::hostHasAvx2()) {
        paths.push_back(ps2_ipu::IdctPath::Avx2);
    }
    if (ps2_ipu::hostHasAvx512()) {
        paths.push_back(ps2_ipu::IdctPath::Avx512);
    }
    std::vector<Bytes> decoded;
    for (const ps2_ipu::IdctPath path : paths) {
        ps2_ipu::useIdctPath(path);
        std::string error;
        decoded.push_back(decodeAllPictures(stream, error));
        ASSERT_EQ(error, "");
    }
    ps2_ipu::useIdctPath(saved);
    for (std::size_t i = 1; i < decoded.size(); ++i) {
        EXPECT_TRUE(decoded[i] == decoded[0]) << "form " << i;
    }
}

// The decoded bytes of every stream, as a 64-bit FNV-1a hash of all its
// pictures, are those the decoder gave before its fast paths: a speed-up
// must not move a single sample, not even within ffmpeg's +-1.
std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325ull;
    for (const std::uint8_t b : bytes) {
        h = (h ^ b) * 0x100'0000'01B3ull;
    }
    return h;
}

struct DecodedHash {
    const char* name;
    std::uint64_t hash;
};

const DecodedHash kDecodedHashes[] = {
    {"mpeg1_q2", 0x5d0c9918855831c4ull},
    {"mpeg1_q1_escape", 0xa4d54ae5ce177131ull},
    {"mpeg2_plain", 0xaec4bb9e3d618d62ull},
    {"mpeg2_intra_vlc", 0x12a6d0f9bc69b19full},
    {"mpeg2_nonlinear", 0xf17c6927b4f484dbull},
    {"mpeg2_alternate", 0xaec4bb9e3d618d62ull},
    {"mpeg2_alternate_matrix", 0x9065dc0037296202ull},
    {"mpeg2_adaptive_quant", 0x341adc583ede7ee2ull},
    {"mpeg2_field_dct", 0x0e806dfe0c4b6b66ull},
};

TEST_P(MpegReference, DecodesTheSameBytesAsBefore) {
    const ReferenceStream& s = GetParam();
    const Bytes stream = readFile(std::string(VANTORRA_IPU_FIXTURES) + "/" + s.name + "." + s.extension);
    ASSERT_FALSE(stream.empty());
    std::string error;
    const Bytes all = decodeAllPictures(stream, error);
    ASSERT_EQ(error, "");
    const auto expected = std::find_if(std::begin(kDecodedHashes), std::end(kDecodedHashes),
                                       [&](const DecodedHash& h) { return std::string(h.name) == s.name; });
    ASSERT_NE(expected, std::end(kDecodedHashes));
    EXPECT_EQ(fnv1a(all), expected->hash) << std::hex << "0x" << fnv1a(all);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MpegReference, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
