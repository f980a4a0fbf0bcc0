// WAV images of decoded samples, read back by Python's wave module and by
// ffprobe: 16-bit PCM, mono, the sample's rate and length, the same samples.
#include <gtest/gtest.h>

#include <cstring>

#include "audio_test_support.h"
#include "ps2_audio_backend.h"

namespace {

using namespace audio_test;

// Copies the bytes because a field in a byte vector need not be aligned for a 32-bit read. The
// value is in host order, which matches the file on a little-endian machine. The caller keeps at +
// 4 within the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
    std::uint32_t x;
    std::memcpy(&x, &v[at], 4);
    return x;
}

std::uint16_t le16(const std::vector<std::uint8_t>& v, std::size_t at) {
    std::uint16_t x;
    std::memcpy(&x, &v[at], 2);
    return x;
}

TEST(WavOutput, HeaderFieldsAndSamples) {
    // Covers both ends of the range and both signs near zero; 0x1234 has two different bytes, so
    // swapped byte order would show.
    const std::vector<std::int16_t> pcm{0, 1, -1, 32767, -32768, 0x1234};
    const std::vector<std::uint8_t> wav = buildWavFromPcm(pcm.data(), pcm.size(), 22050);
    // A 44-byte header plus six samples of two bytes. It stops the test on failure because the
    // fixed offsets below depend on it.
    ASSERT_EQ(wav.size(), 44u + 12u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // Counts what follows this field, so the first 8 of the 56 bytes are left out: 48.
    EXPECT_EQ(le32(wav, 4), 36u + 12u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1);        // PCM
    EXPECT_EQ(le16(wav, 22), 1);        // mono
    EXPECT_EQ(le32(wav, 24), 22050u);
    EXPECT_EQ(le32(wav, 28), 44100u);   // bytes per second
    // Bytes per frame: one channel of two bytes. Times the rate, this gives the 44100 above.
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 12u);
    std::vector<std::int16_t> back(pcm.size());
    std::memcpy(back.data(), &wav[44], 12);
    EXPECT_EQ(back, pcm);
    // No samples is valid input, even with a null pointer, and gives just the header.
    EXPECT_EQ(buildWavFromPcm(nullptr, 0, 8000).size(), 44u);
    // 0x80000000 samples need 2^32 bytes, one more than a 32-bit field can hold. The refusal has
    // to come before any sample is read, as pcm holds only six.
    EXPECT_TRUE(buildWavFromPcm(pcm.data(), 0x8000'0000ull, 8000).empty()) << "more than a WAV's 32-bit sizes hold";
}

TEST(WavOutput, PythonWaveAndFfprobeReadItBack) {
    if (!haveCommand("python3") || !haveCommand("ffprobe")) {
        GTEST_SKIP() << "needs python3 and ffprobe";
    }
    struct Case {
        std::uint64_t count;
        std::uint32_t rate;
    };
    // From a single sample to 88207, an odd count; the counts also differ so that each case gets a
    // file name of its own.
    const Case cases[] = {{1, 8000}, {28 * 100, 22050}, {44100 * 2 + 7, 44100}, {48000, 48000}};
    const fs::path dir = scratchDir("wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " samples at " + std::to_string(c.rate));
        std::vector<std::int16_t> pcm(c.count);
        // A fixed seed gives the same noise in every run, so a failure can be repeated. The
        // multiplication wraps, which is well defined for unsigned values.
        std::uint32_t seed = 12345;
        for (std::int16_t& s : pcm) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper half, because the low bits of such a generator repeat after short
            // cycles.
            s = static_cast<std::int16_t>(seed >> 16);
        }
        const fs::path path = dir / ("s" + std::to_string(c.count) + ".wav");
        writeBytes(path, buildWavFromPcm(pcm.data(), pcm.size(), c.rate));
        const fs::path raw = dir / "frames.raw";
        const auto py = vantorra::test::runProcess(
            "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
            "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype()); "
            "open(sys.argv[2],'wb').write(w.readframes(w.getnframes()))\" " +
            path.string() + " " + raw.string());
        ASSERT_EQ(py.exitCode, 0) << py.err;
        // Mono, two bytes per sample, then rate and frame count; NONE is the module's word for
        // uncompressed. For the second case the line is "1 2 22050 2800 NONE".
        EXPECT_EQ(py.out, "1 2 " + std::to_string(c.rate) + " " + std::to_string(c.count) + " NONE\n");
        const std::vector<std::uint8_t> frames = readBytes(raw);
        // The comparison below reads frames.size() bytes from pcm, so the sizes must agree first.
        ASSERT_EQ(frames.size(), c.count * 2);
        EXPECT_EQ(std::memcmp(frames.data(), pcm.data(), frames.size()), 0);

        const auto probe = vantorra::test::runProcess(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts,bits_per_sample "
            "-of default=noprint_wrappers=1 " + path.string());
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        // Each key is searched on its own, so their order doesn't matter. The closing newline
        // keeps a longer value from matching: channels=1 is not found in channels=16.
        EXPECT_NE(probe.out.find("codec_name=pcm_s16le\n"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(c.rate) + "\n"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("channels=1\n"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("bits_per_sample=16\n"), std::string::npos) << probe.out;
        // Counted in the stream's time base, which for WAV is one tick per sample, so it equals
        // the sample count.
        EXPECT_NE(probe.out.find("duration_ts=" + std::to_string(c.count) + "\n"), std::string::npos) << probe.out;
    }
}

}  // namespace
