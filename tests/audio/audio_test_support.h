// Helpers shared by the audio tests: scratch folders, VAG images made of
// given blocks, and the tools the references come from (sox for tones, our
// encoder script, ffmpeg as the reference decoder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_process.h"

namespace audio_test {

namespace fs = std::filesystem;

inline fs::path scratchDir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("vantorra-audio-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void putBe32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = static_cast<std::uint8_t>(x >> 24);
    v[at + 1] = static_cast<std::uint8_t>(x >> 16);
    v[at + 2] = static_cast<std::uint8_t>(x >> 8);
    v[at + 3] = static_cast<std::uint8_t>(x);
}

// A VAG image: header with the given data size and rate, then the blocks.
inline std::vector<std::uint8_t> makeVag(const std::vector<std::uint8_t>& blocks, std::uint32_t dataSize,
                                         std::uint32_t rate = 44100) {
    std::vector<std::uint8_t> v(48, 0);
    v[0] = 'V';
    v[1] = 'A';
    v[2] = 'G';
    v[3] = 'p';
    putBe32(v, 4, 0x20);
    putBe32(v, 12, dataSize);
    putBe32(v, 16, rate);
    v.insert(v.end(), blocks.begin(), blocks.end());
    return v;
}

inline std::vector<std::uint8_t> makeVag(const std::vector<std::uint8_t>& blocks) {
    return makeVag(blocks, static_cast<std::uint32_t>(blocks.size()));
}

// n blocks with filter 0, shift 12, every nibble `nibble`.
inline std::vector<std::uint8_t> flatBlocks(std::size_t n, std::uint8_t nibble = 1, std::uint8_t flags = 0) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < n; ++i) {
        b.push_back(0x0C);
        b.push_back(flags);
        b.insert(b.end(), 14, static_cast<std::uint8_t>(nibble | (nibble << 4)));
    }
    return b;
}

inline std::string tool(const std::string& name) { return std::string(VANTORRA_AUDIO_TOOLS) + "/" + name; }
inline fs::path fixture(const std::string& name) { return fs::path(VANTORRA_AUDIO_FIXTURES) / name; }

inline bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// sox makes a mono 16-bit tone; the encoder script packs it as VAG.
inline vantorra::test::ProcessResult makeToneVag(const fs::path& vag, const std::string& soxSynth, unsigned rate,
                                                 double seconds) {
    const fs::path wav = vag.parent_path() / (vag.stem().string() + ".wav");
    return vantorra::test::runProcess("sox -n -r " + std::to_string(rate) + " -b 16 -c 1 " + wav.string() + " synth " +
                                      std::to_string(seconds) + " " + soxSynth + " && python3 " +
                                      tool("vag_tool.py") + " encode " + wav.string() + " " + vag.string());
}

}  // namespace audio_test
