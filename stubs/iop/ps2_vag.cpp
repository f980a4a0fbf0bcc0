// PS-ADPCM decoding of VAG files: each block predicts from the last two
// outputs with one of five fixed filters and adds its four-bit residuals
// scaled by the block's shift.
#include "ps2_vag.h"

#include <algorithm>
#include <array>

namespace ps2_vag {
namespace {

// Weights for the last output and the one before it. With {115, -52}, a last output of 1000 and
// 900 before it, the prediction is (115000 - 46800 + 32) / 64 = 1066.
struct Filter {
    std::int32_t previous;
    std::int32_t beforePrevious;
};

// Coefficients in 64ths.
constexpr std::array<Filter, 5> kFilters{{{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}}};
constexpr std::uint32_t kMaxShift = 12;
constexpr std::uint32_t kFallbackShift = 9;

std::uint32_t readBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

// Blocks must come in file order with the same h1 and h2, since a block's first predictions use
// the previous block's last two samples.
void decodeBlock(const std::uint8_t* block, std::int16_t* out, std::int32_t& h1, std::int32_t& h2) {
    std::uint32_t shift = block[0] & 0x0F;
    // A shift of 13 to 15 would wrap the unsigned 12 - shift below and make that shift undefined.
    if (shift > kMaxShift) {
        shift = kFallbackShift;
    }
    std::uint32_t filterIndex = (block[0] >> 4) & 0x07;
    // Three bits can hold 5 to 7, which would index past the table; such blocks decode without
    // prediction.
    if (filterIndex >= kFilters.size()) {
        filterIndex = 0;
    }
    const Filter filter = kFilters[filterIndex];
    std::int32_t p1 = h1;
    std::int32_t p2 = h2;
    for (std::uint32_t j = 0; j < kSamplesPerBlock; ++j) {
        // The low nibble comes first: samples 0 and 1 share byte 2, samples 26 and 27 share byte
        // 15.
        const std::uint8_t byte = block[2 + j / 2];
        const std::uint8_t nibble = (j & 1) != 0 ? static_cast<std::uint8_t>(byte >> 4) : static_cast<std::uint8_t>(byte & 0x0F);
        // Multiplying avoids left-shifting a negative value. Nibble 0xF is -1, giving -4096 at
        // shift 0 and -1 at shift 12.
        std::int32_t s = static_cast<std::int32_t>(signExtend4(nibble)) * (std::int32_t{1} << (12 - shift));
        if (filterIndex != 0) {
            // Integer division truncates toward zero, as the prediction must.
            s += (p1 * filter.previous + p2 * filter.beforePrevious + 32) / 64;
        }
        const std::int16_t sample = clamp16(s);
        out[j] = sample;
        // History takes the clamped sample, which keeps later products well inside 32 bits.
        p2 = p1;
        p1 = sample;
    }
    h1 = p1;
    h2 = p2;
}

bool decode(const std::uint8_t* data, std::uint32_t size, std::vector<std::int16_t>& pcm, std::uint32_t& sampleRate) {
    if (data == nullptr || size < kHeaderBytes) {
        return false;
    }
    const std::uint32_t magicBe = readBe32(data);
    const std::uint32_t magicLe = std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                                  (std::uint32_t{data[3]} << 24);
    if (magicBe != kMagic && magicLe != kMagic) {
        return false;
    }
    const std::uint32_t rate = readBe32(data + 16);
    sampleRate = rate != 0 ? rate : kDefaultSampleRate;
    // 64-bit, so a data size near 4 GiB cannot wrap to a few blocks.
    const std::uint64_t headerBlocks = (std::uint64_t{readBe32(data + 12)} + (kBlockBytes - 1)) / kBlockBytes;
    // The size check above keeps this subtraction from wrapping. A partial last block in the
    // buffer is dropped, while the header's count rounds up.
    const std::uint64_t bufferBlocks = (std::uint64_t{size} - kHeaderBytes) / kBlockBytes;
    const std::uint64_t blocks = std::min(headerBlocks, bufferBlocks);

    pcm.clear();
    pcm.resize(static_cast<std::size_t>(blocks * kSamplesPerBlock));
    std::int32_t h1 = 0;
    std::int32_t h2 = 0;
    const std::uint8_t* block = data + kHeaderBytes;
    std::int16_t* out = pcm.data();
    for (std::uint64_t i = 0; i < blocks; ++i) {
        decodeBlock(block, out, h1, h2);
        block += kBlockBytes;
        out += kSamplesPerBlock;
    }
    return true;
}

}  // namespace ps2_vag
