// ps2_vag: the console's VAG sound files. A VAG file is a 48-byte header
// (magic "VAGp", big-endian data size at 12 and sample rate at 16) followed by
// PS-ADPCM blocks: 16 bytes each, a filter/shift byte, a flags byte and 28
// four-bit samples. decode turns one into 16-bit mono PCM; the audio backend
// stores the result.
#pragma once

#include <cstdint>
#include <vector>

namespace ps2_vag {

constexpr std::uint32_t kHeaderBytes = 48;
constexpr std::uint32_t kBlockBytes = 16;
constexpr std::uint32_t kSamplesPerBlock = 28;
constexpr std::uint32_t kDefaultSampleRate = 44100;
constexpr std::uint32_t kMagic = 0x5641'4770;  // "VAGp" read big-endian

// A four-bit two's-complement value as a signed byte.
constexpr std::int8_t signExtend4(std::uint8_t nibble) {
    return static_cast<std::int8_t>(static_cast<std::int8_t>(nibble << 4) >> 4);
}

constexpr std::int16_t clamp16(int value) {
    return static_cast<std::int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

// Decodes a whole VAG file. False for a null pointer, fewer than 48 bytes or
// a bad magic; otherwise true, with `pcm` holding every block that both the
// header's data size and `size` allow (none is fine) and `sampleRate` the
// header's rate (44100 when it reads 0). Flags, loop and end marks included,
// do not stop decoding.
bool decode(const std::uint8_t* data, std::uint32_t size, std::vector<std::int16_t>& pcm, std::uint32_t& sampleRate);

// One PS-ADPCM block onto the running history (h1 the previous output, h2 the
// one before); writes 28 samples.
void decodeBlock(const std::uint8_t* block, std::int16_t* out, std::int32_t& h1, std::int32_t& h2);

}  // namespace ps2_vag
