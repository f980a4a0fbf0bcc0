// The EE side of the VIF1/VU1 path: the bridge that owns DMA channel 1 while
// it exists. It claims the channel's registers through the guest machine's
// I/O hooks, and `advance` (called before every guest dispatch) walks the
// channel's chain in a bounded slice and steps the VU1 program the chain
// waits for. Kicks leave through the GIF path 1 sink (gif_path1.h); DIRECT
// data goes to the guest machine's GIF arbiter as path 2.
#pragma once

#include <cstdint>
#include <optional>

#include "gif_path1.h"
#include "micro_executor.h"
#include "vif1.h"
#include "vif1_dma.h"

class PS2Memory;

namespace zarn::vu {

struct AdvanceResult {
    std::uint32_t channel_status = 0;
    std::optional<DmaResult> dma;
    std::optional<StepResult> step;  // the last step executed by this call
};

class EeVif1 {
public:
    EeVif1(PS2Memory& memory, GifPath1* path1);
    ~EeVif1();
    EeVif1(const EeVif1&) = delete;
    EeVif1& operator=(const EeVif1&) = delete;

    AdvanceResult advance(std::uint64_t max_tags, std::uint64_t max_steps);
    // The channel is not started: advance would answer kChannelIdle (a
    // default AdvanceResult) and change nothing.
    bool idle() const { return m_channel.idle(); }
    std::uint64_t path2_packets() const { return m_path2Packets; }

    Vif1& vif1() { return m_vif1; }
    DmacVif1& channel() { return m_channel; }

private:
    void submit_direct(std::span<const std::uint32_t> words, bool directHl);

    PS2Memory& m_memory;
    Vif1 m_vif1;
    DmacVif1 m_channel;
    std::uint64_t m_path2Packets = 0;
};

}  // namespace zarn::vu
