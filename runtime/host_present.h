// The arithmetic of presenting the GS picture: when to latch a new picture,
// how the latched picture is staged into the 640x512 texture, and where the
// texture is drawn in a window of any size.
#pragma once

#include <cstdint>
#include <vector>

namespace vantorra {

inline constexpr std::uint32_t kPresentTextureWidth = 640;
inline constexpr std::uint32_t kPresentTextureHeight = 512;
inline constexpr std::uint32_t kDefaultDisplayWidth = 640;
inline constexpr std::uint32_t kDefaultDisplayHeight = 448;

struct PresentRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// The destination of a width x height picture scaled to fit a screenW x
// screenH window with its proportions kept, centred.
PresentRect fitPictureInWindow(std::uint32_t width, std::uint32_t height, int screenW, int screenH);

// Latch memory kept across runs: the GS is latched on the first pass and then
// at most once per vertical-blank tick.
class FrameLatchGate {
public:
    // True when the caller should latch now; records the tick.
    bool shouldLatch(std::uint64_t vblankTick) {
        if (s_hasLatchedInitialFrame && vblankTick == s_lastPresentationTick) {
            return false;
        }
        s_hasLatchedInitialFrame = true;
        s_lastPresentationTick = vblankTick;
        return true;
    }

private:
    bool s_hasLatchedInitialFrame = false;
    std::uint64_t s_lastPresentationTick = ~0ull;
};

// Copies a packed width x height RGBA picture into the zeroed 640x512 staging
// picture (rows 2,560 bytes apart), clipping to the staging size.
void stagePicture(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& staging);

// The 640x512 opaque magenta picture shown while the GS has none.
void fillMagenta(std::vector<std::uint8_t>& staging);

// Interleaves one planar block (256 left samples, then 256 right, s16 LE) into
// an interleaved stereo stream buffer at frame `fill`.
void interleavePcmBlock(const std::uint8_t* block1024, std::int16_t* stream, std::uint32_t fill);

}  // namespace vantorra
