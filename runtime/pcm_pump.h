// The PCM pump: pulls 256-frame blocks of the guest's sound and feeds them,
// four at a time, to a 48 kHz stereo host audio stream. Without an audio
// device it still pulls one block every 5,333 microseconds (one block's worth
// of time) so the guest's sound driver keeps running, and drops the blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace vantorra {

class PcmPump {
public:
    // Fills the 1,024-byte planar block; false when no block was delivered.
    using BlockSource = std::function<bool(std::uint8_t* block1024)>;
    using StopCheck = std::function<bool()>;

    static constexpr std::uint32_t kFramesPerBlock = 256;
    static constexpr std::uint32_t kFramesPerUpdate = 1024;
    static constexpr std::chrono::microseconds kTimedPullPeriod{5333};

    PcmPump(BlockSource source, StopCheck runtimeStopped, bool audioReady, bool trace)
        : m_source(std::move(source)), m_runtimeStopped(std::move(runtimeStopped)), m_audioReady(audioReady),
          m_trace(trace) {}

    // The thread body; returns once its own stop or the runtime's is set.
    void run(std::stop_token stop);

    std::uint64_t transferredBlocks() const { return m_blocks.load(std::memory_order_relaxed); }

private:
    BlockSource m_source;
    StopCheck m_runtimeStopped;
    bool m_audioReady;
    bool m_trace;
    std::atomic<std::uint64_t> m_blocks{0};
};

}  // namespace vantorra
