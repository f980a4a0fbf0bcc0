// The EE side of the VIF1/VU1 path: the GIF path 1 sink interface and the
// VIF1 bridge that owns the VIF1 DMA channel while it exists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class PS2Memory;

namespace zarn::vu {

class GifPath1 {
public:
    virtual ~GifPath1() = default;
    virtual bool submit(std::span<const std::array<std::uint32_t, 4>> quadwords) = 0;
};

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

struct StepResult {
    std::uint32_t status = 0;
    std::uint32_t pc = 0;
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
