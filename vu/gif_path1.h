// GIF path 1 sink: where a VU1 program's XGKICK sends its packet. The entry
// program's implementation hands the quadwords to the GIF arbiter as path 1;
// tests plug in their own to see or refuse what was kicked.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zarn::vu {

class GifPath1 {
public:
    virtual ~GifPath1() = default;
    // One whole GIF packet (every tag up to the EOP tag, with its data);
    // true when the sink accepted it.
    virtual bool submit(std::span<const std::array<std::uint32_t, 4>> quadwords) = 0;
};

}  // namespace zarn::vu
