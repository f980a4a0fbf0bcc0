// VAG decoding: a committed fixture of hand-made PS-ADPCM blocks against its
// committed table, real tones against ffmpeg's decoder and our script's
// reference decoder, and the header and block edge cases as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_test_support.h"
#include "ps2_vag.h"

namespace {

using namespace audio_test;

// Reads whitespace-separated decimal numbers up to the end or the first thing that isn't a number.
// A file that can't be opened gives an empty vector, which the callers' comparisons with decoded
// samples then expose.
std::vector<std::int16_t> readTable(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::int16_t> out;
    int v;
    while (in >> v) {
        out.push_back(static_cast<std::int16_t>(v));
    }
    return out;
}

// Decodes a file that is expected to be valid. A failure is recorded without ending the test, and
// the caller still gets the vector. Pass rate only where the header's rate matters.
std::vector<std::int16_t> decodeOrDie(const std::vector<std::uint8_t>& file, std::uint32_t* rate = nullptr) {
    std::vector<std::int16_t> pcm{1, 2, 3};  // decode must clear what was there
    std::uint32_t r = 0;
    EXPECT_TRUE(ps2_vag::decode(file.data(), static_cast<std::uint32_t>(file.size()), pcm, r));
    if (rate != nullptr) {
        *rate = r;
    }
    return pcm;
}

TEST(VagDecode, FixtureBlocksMatchTheCommittedTableBitForBit) {
    const std::vector<std::uint8_t> file = readBytes(fixture("blocks.vag"));
    const std::vector<std::int16_t> expected = readTable(fixture("blocks.pcm.txt"));
    // Twelve blocks of 28 samples make 336. A block is 16 bytes: two header bytes and 14 data
    // bytes holding two 4-bit samples each. The check also catches a table that is missing or cut
    // short.
    ASSERT_EQ(expected.size(), 12u * 28u);
    std::uint32_t rate = 0;
    const std::vector<std::int16_t> pcm = decodeOrDie(file, &rate);
    EXPECT_EQ(rate, 22050u);
    ASSERT_EQ(pcm.size(), expected.size());
    // Caps the report at five mismatches, since prediction builds on earlier samples and one wrong
    // value can spoil many that follow.
    int shown = 0;
    for (std::size_t i = 0; i < pcm.size() && shown < 5; ++i) {
        if (pcm[i] != expected[i]) {
            // The block number points to the header byte to look at: sample 100 lies in block 3.
            ADD_FAILURE() << "sample " << i << " (block " << i / 28 << ") got " << pcm[i] << " expected " << expected[i];
            ++shown;
        }
    }
}

struct Tone {
    const char* name;
    const char* synth;  // sox synth arguments
    // Used to make the file and then expected back from its header.
    unsigned rate;
    double seconds;
};

// Tones made by sox, packed by our encoder, decoded by ffmpeg (its "vag"
// demuxer and PS-ADPCM decoder) and by us: same length, at least 40 dB apart.
// Our script's decoder models the same arithmetic independently: equal exactly.
TEST(VagDecode, SoxTonesDecodeLikeFfmpegAndTheReferenceScript) {
    // Checked before any work, because the test shells out to all three programs; a machine
    // without one of them skips instead of failing.
    if (!haveCommand("sox") || !haveCommand("ffmpeg") || !haveCommand("python3")) {
        GTEST_SKIP() << "needs sox, ffmpeg and python3 (tools/test.sh installs them)";
    }
    const Tone tones[] = {
        {"sine440", "sine 440 vol 0.5", 48000, 0.5},          // plain tone at the stream's rate
        {"sweep", "sine 100-9000 vol 0.7", 44100, 0.5},       // every filter gets used
        {"square", "square 300 vol 0.4", 22050, 0.4},         // steps: large shifts, clamping
        {"pluck", "pluck 220 vol 0.9", 32000, 0.4},           // decaying, near full scale
    };
    const fs::path dir = scratchDir("tones");
    for (const Tone& tone : tones) {
        SCOPED_TRACE(tone.name);
        const fs::path vag = dir / (std::string(tone.name) + ".vag");
        const auto made = makeToneVag(vag, tone.synth, tone.rate, tone.seconds);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path raw = dir / (std::string(tone.name) + ".raw");
        // The output is bare little-endian 16-bit samples with no header, so its bytes can be
        // copied straight into a sample vector. -y lets a file left from an earlier run be
        // overwritten.
        const auto ff = vantorra::test::runProcess("ffmpeg -v error -y -f vag -i " + vag.string() +
                                                   " -f s16le -acodec pcm_s16le " + raw.string());
        ASSERT_EQ(ff.exitCode, 0) << ff.err;
        const fs::path table = dir / (std::string(tone.name) + ".txt");
        // Writes its samples as text, in the form readTable() reads.
        const auto ref = vantorra::test::runProcess("python3 " + tool("vag_tool.py") + " decode " + vag.string() + " " +
                                                    table.string());
        ASSERT_EQ(ref.exitCode, 0) << ref.err;

        std::uint32_t rate = 0;
        const std::vector<std::int16_t> ours = decodeOrDie(readBytes(vag), &rate);
        EXPECT_EQ(rate, tone.rate);
        const std::vector<std::uint8_t> ffBytes = readBytes(raw);
        // Two bytes per sample; the copy below relies on a little-endian host.
        std::vector<std::int16_t> theirs(ffBytes.size() / 2);
        std::memcpy(theirs.data(), ffBytes.data(), theirs.size() * 2);
        // Must hold before the loop below, which indexes both vectors with one counter.
        ASSERT_EQ(ours.size(), theirs.size());
        // At least, not exactly, because output comes in whole blocks: 0.5 s at 48000 is 24000
        // samples, which needs 858 blocks, or 24024 samples.
        EXPECT_GE(ours.size(), static_cast<std::size_t>(tone.rate * tone.seconds));
        double signal = 0;
        double noise = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // The sums are kept in double, since the squares of a few full-scale samples already
            // overflow a 32-bit int.
            signal += double(theirs[i]) * theirs[i];
            noise += (double(theirs[i]) - ours[i]) * (double(theirs[i]) - ours[i]);
        }
        // Silence would make the ratio meaningless, and log10 of 0 is minus infinity.
        ASSERT_GT(signal, 0.0);
        // Identical output would divide by zero, so it counts as 200 dB. The 40 dB limit means the
        // signal's energy is at least 10,000 times that of the difference.
        const double snr = noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
        EXPECT_GE(snr, 40.0);
        std::printf("[ snr ] %s %.1f dB against ffmpeg\n", tone.name, snr);
        EXPECT_EQ(ours, readTable(table));
    }
}

struct EdgeCase {
    const char* what;
    std::vector<std::uint8_t> file;
    // When false, only the return value is checked; samples, rate and expect are ignored.
    bool ok;
    // A multiple of 28, as only whole blocks are decoded.
    std::size_t samples;
    std::uint32_t rate;
    std::vector<std::pair<std::size_t, std::int16_t>> expect;  // (index, value) spot checks
};

// Builds one 16-byte block. The high nibble of head is the filter and the low nibble the shift, so
// 0x1C is filter 1 with shift 12. Each fill byte holds two samples, low nibble first: 0x0F gives
// -1, then 0 at shift 12.
std::vector<std::uint8_t> block(std::uint8_t head, std::uint8_t flags, std::uint8_t fill) {
    std::vector<std::uint8_t> b{head, flags};
    b.insert(b.end(), 14, fill);
    return b;
}

// Order matters: the decoder carries its last samples from one block into the next.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Works on its own copy and replaces exactly four bytes, without the terminator. The file must
// hold at least those four.
std::vector<std::uint8_t> withMagic(std::vector<std::uint8_t> file, const char* magic) {
    std::memcpy(file.data(), magic, 4);
    return file;
}

// Cuts the bytes but leaves the size field in the header as it was, so the two disagree on
// purpose.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

TEST(VagDecode, EdgeCases) {
    // Decoded with the same data as shift 9 / filter 0, for the fallbacks.
    const auto shift9 = block(0x09, 0, 0x35);
    // Sizes round up to whole 16-byte blocks, then stop at what the file holds. Adding 15 in 32
    // bits would turn 0xFFFFFFFF into 14 and 0xFFFFFFF1 into 0, giving no blocks. A nibble is
    // scaled by 4096 and shifted right: 7 at shift 0 is 28672, -8 is -32768, and -8 at shift 12 is
    // -8. In the clamp case filter 1 adds 60/64 of the last sample: 26880 + 28672 = 55552, held at
    // 32767.
    const EdgeCase cases[] = {
        {"47 bytes is too short", truncated(makeVag({}, 0), 47), false, 0, 0, {}},
        {"48 bytes decodes to nothing", makeVag({}, 0), true, 0, 44100, {}},
        {"bad magic", withMagic(makeVag(flatBlocks(1)), "VAGx"), false, 0, 0, {}},
        {"reversed magic", withMagic(makeVag(flatBlocks(1)), "pGAV"), true, 28, 44100, {{0, 1}}},
        {"rate 0 reads as 44100", makeVag(flatBlocks(1), 16, 0), true, 28, 44100, {}},
        {"rate from the header", makeVag(flatBlocks(1), 16, 11025), true, 28, 11025, {}},
        {"size 33 is three blocks", makeVag(flatBlocks(3), 33), true, 84, 44100, {}},
        {"size 33, file ends after two", makeVag(flatBlocks(2), 33), true, 56, 44100, {}},
        {"partial last block is dropped", truncated(makeVag(flatBlocks(3), 48), 48 + 40), true, 56, 44100, {}},
        {"size 0 decodes nothing", makeVag(flatBlocks(2), 0), true, 0, 44100, {}},
        {"size 0xFFFFFFFF does not wrap", makeVag(flatBlocks(2), 0xFFFF'FFFF), true, 56, 44100, {}},
        {"size 0xFFFFFFF1 does not wrap", makeVag(flatBlocks(1), 0xFFFF'FFF1), true, 28, 44100, {}},
        {"filter 0 nibble -8 shift 0", makeVag(block(0x00, 0, 0x88)), true, 28, 44100, {{0, -32768}, {27, -32768}}},
        {"filter 0 nibble -8 shift 12", makeVag(block(0x0C, 0, 0x88)), true, 28, 44100, {{0, -8}, {27, -8}}},
        {"filter 0 nibble 7 shift 0", makeVag(block(0x00, 0, 0x77)), true, 28, 44100, {{0, 28672}}},
        // Filter 1 after a -1: (-60 + 32) / 64 truncates to 0, not -1.
        {"prediction truncates toward zero", makeVag(cat({block(0x0C, 0, 0x0F), block(0x1C, 0, 0x00)})), true, 56, 44100,
         {{0, -1}, {1, 0}, {28, 0}, {55, 0}}},
        // Filter 1 climbing past the top clamps at 32767 and stays there.
        {"prediction clamps", makeVag(cat({block(0x00, 0, 0x77), block(0x10, 0, 0x77)})), true, 56, 44100,
         {{28, 32767}, {55, 32767}}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with two stale samples, so a decode that appends instead of replacing fails the
        // size check, even where no samples are expected.
        std::vector<std::int16_t> pcm{9, 9};
        std::uint32_t rate = 0;
        const bool ok = ps2_vag::decode(c.file.data(), static_cast<std::uint32_t>(c.file.size()), pcm, rate);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            continue;
        }
        EXPECT_EQ(pcm.size(), c.samples);
        EXPECT_EQ(rate, c.rate);
        for (const auto& [index, value] : c.expect) {
            // Guards the index below, since a wrong length above is recorded but doesn't stop the
            // test.
            ASSERT_LT(index, pcm.size());
            EXPECT_EQ(pcm[index], value) << "sample " << index;
        }
    }

    // Fallbacks: shifts 13..15 decode as 9, filters 5..7 as 0; the flags byte
    // (loop start, loop, end) never changes the output or stops decoding.
    const std::vector<std::int16_t> reference = decodeOrDie(makeVag(shift9));
    struct Variant {
        const char* what;
        std::uint8_t head;
        std::uint8_t flags;
    };
    // Each row changes one thing against the reference head 0x09: 0x59 keeps shift 9 and changes
    // only the filter. The exception is 0x7F, where filter and shift both fall back at once.
    const Variant variants[] = {
        {"shift 13", 0x0D, 0}, {"shift 14", 0x0E, 0}, {"shift 15", 0x0F, 0}, {"filter 5", 0x59, 0},
        {"filter 6", 0x69, 0}, {"filter 7 shift 15", 0x7F, 0}, {"end flag", 0x09, 0x01}, {"loop flags", 0x09, 0x02},
        {"loop start", 0x09, 0x04}, {"loop end", 0x09, 0x03}, {"all flags", 0x09, 0x07},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(decodeOrDie(makeVag(block(v.head, v.flags, 0x35))), reference);
    }
    // An end flag on the first block does not stop the second.
    const auto twoBlocks = decodeOrDie(makeVag(cat({block(0x09, 0x01, 0x35), block(0x09, 0x07, 0x35)})));
    EXPECT_EQ(twoBlocks.size(), 56u);
    // The second block can equal a lone one because filter 0 ignores the samples before it.
    EXPECT_EQ(std::vector<std::int16_t>(twoBlocks.begin() + 28, twoBlocks.end()), reference);
}

TEST(VagDecode, NullPointerFails) {
    std::vector<std::int16_t> pcm;
    std::uint32_t rate = 0;
    // The length of 100 is more than the 48-byte header, so it gives no reason of its own to
    // refuse.
    EXPECT_FALSE(ps2_vag::decode(nullptr, 100, pcm, rate));
}

}  // namespace
