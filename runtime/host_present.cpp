/*
 * Does the pixel and sample arithmetic between the guest's output and the host's window, texture
 * and sound buffers, and keeps no state between calls. A picture is placed with one uniform scale
 * and copied row by row into a fixed-size staging buffer, or a solid colour fills that buffer
 * instead. Results go into buffers the caller owns and can reuse.
 */
#include "host_present.h"

#include <algorithm>
#include <cstring>

namespace vantorra {

PresentRect fitPictureInWindow(std::uint32_t width, std::uint32_t height, int screenW, int screenH) {
    const float fw = static_cast<float>(std::max<std::uint32_t>(1, width));
    const float fh = static_cast<float>(std::max<std::uint32_t>(1, height));
    const float sw = static_cast<float>(screenW);
    const float sh = static_cast<float>(screenH);
    // The smaller ratio keeps both sides inside the window: 640x448 in 1920x1080 takes min(3,
    // 2.41), giving about 1543x1080 at x = 189, y = 0.
    const float s = std::min(sw / fw, sh / fh);
    return PresentRect{(sw - fw * s) * 0.5f, (sh - fh * s) * 0.5f, fw * s, fh * s};
}

void stagePicture(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& staging) {
    constexpr std::size_t kRowBytes = kPresentTextureWidth * 4;
    staging.assign(static_cast<std::size_t>(kRowBytes) * kPresentTextureHeight, 0);
    if (picture.empty() || width == 0 || height == 0) {
        return;
    }
    const std::size_t rows = std::min<std::uint32_t>(height, kPresentTextureHeight);
    const std::size_t rowBytes = static_cast<std::size_t>(std::min<std::uint32_t>(width, kPresentTextureWidth)) * 4;
    // The source steps by the full picture width even when the copy is clipped: a 720-wide picture
    // advances 2,880 bytes a row but copies 2,560.
    const std::size_t srcStride = static_cast<std::size_t>(width) * 4;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t src = i * srcStride;
        const std::size_t dst = i * kRowBytes;
        // A buffer shorter than its stated size ends the copy here, and the remaining rows stay
        // zero.
        if (src + rowBytes > picture.size() || dst + rowBytes > staging.size()) {
            break;
        }
        std::memcpy(staging.data() + dst, picture.data() + src, rowBytes);
    }
}

void fillMagenta(std::vector<std::uint8_t>& staging) {
    staging.resize(static_cast<std::size_t>(kPresentTextureWidth) * kPresentTextureHeight * 4);
    for (std::size_t i = 0; i < staging.size(); i += 4) {
        staging[i + 0] = 255;
        staging[i + 1] = 0;
        staging[i + 2] = 255;
        staging[i + 3] = 255;
    }
}

void interleavePcmBlock(const std::uint8_t* block1024, std::int16_t* stream, std::uint32_t fill) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const std::uint8_t* p = block1024 + c * 512 + i * 2;
            // With fill = 256, i = 0 and c = 1, bytes 512 and 513 become stream[513]. The stream
            // needs room for (fill + 256) * 2 samples.
            stream[(fill + i) * 2 + c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        }
    }
}

}  // namespace vantorra
