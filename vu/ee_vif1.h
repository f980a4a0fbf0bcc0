// The EE side of the VIF1/VU1 path: the VIF1 bridge that owns the VIF1 DMA
// channel while it exists and feeds the micro executor (micro_executor.h);
// kicks leave through the GIF path 1 sink (gif_path1.h).
#pragma once

#include <cstdint>
#include <optional>

#include "gif_path1.h"
#include "micro_executor.h"

class PS2Memory;

namespace zarn::vu {

struct VifResult {
    std::uint32_t status = 0;
    std::uint64_t words_consumed = 0;
    std::uint32_t code = 0;
};

struct DmaResult {
    std::uint32_t status = 0;
    std::uint32_t last_tag_address = 0;
    std::optional<VifResult> vif;
};

struct AdvanceResult {
    std::uint32_t channel_status = 0;
    std::optional<DmaResult> dma;
    std::optional<StepResult> step;
};

class EeVif1 {
public:
    EeVif1(PS2Memory& memory, GifPath1* path1);
    ~EeVif1();
    EeVif1(const EeVif1&) = delete;
    EeVif1& operator=(const EeVif1&) = delete;

    AdvanceResult advance(std::uint64_t max_tags, std::uint64_t max_steps);
    std::uint64_t path2_packets() const { return m_path2Packets; }

private:
    PS2Memory& m_memory;
    GifPath1* m_path1;
    std::uint64_t m_path2Packets = 0;
};

}  // namespace zarn::vu
