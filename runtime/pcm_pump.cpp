/*
 * Moves sound blocks from the source to the host stream, paced by the stream when there is one and
 * by the steady clock otherwise. Each delivered block is counted, then interleaved into a local
 * buffer that is handed over once full. The stream is loaded, fed and unloaded inside run, so
 * these calls stay on one thread.
 */
#include "pcm_pump.h"

#include <array>
#include <thread>

#include "capped_log.h"
#include "host_platform.h"
#include "host_present.h"

namespace vantorra {

void PcmPump::run(std::stop_token stop) {
    host::AudioStream stream{};
    const bool hasStream = m_audioReady;
    if (hasStream) {
        stream = host::loadAudioStream(48000, 2, kFramesPerUpdate);
    }
    std::array<std::uint8_t, 1024> block{};
    std::array<std::int16_t, kFramesPerUpdate * 2> streamBuffer{};
    std::uint32_t fill = 0;
    bool playing = false;
    auto nextPull = std::chrono::steady_clock::now();

    while (!stop.stop_requested() && !m_runtimeStopped()) {
        const bool ready = hasStream ? host::isAudioStreamProcessed(stream)
                                     : std::chrono::steady_clock::now() >= nextPull;
        // The source is asked only once the pacing test passes; either failure sleeps briefly,
        // then rechecks both stop conditions.
        if (!ready || !m_source(block.data())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!hasStream) {
            // Counting from now means a late pull is not followed by a burst of catch-up pulls.
            nextPull = std::chrono::steady_clock::now() + kTimedPullPeriod;
        }
        const std::uint64_t count = m_blocks.fetch_add(1, std::memory_order_relaxed) + 1;
        if (m_trace && count <= 8) {
            writeLine(stderr, "[ozm:pcm] received 256 stereo sampleframes");
        }
        if (!hasStream) {
            continue;
        }
        interleavePcmBlock(block.data(), streamBuffer.data(), fill);
        fill += kFramesPerBlock;
        // Equality is enough because fill steps 256, 512, 768, 1024. Playback starts only after
        // the first full buffer is uploaded.
        if (fill == kFramesPerUpdate) {
            host::updateAudioStream(stream, streamBuffer.data(), kFramesPerUpdate);
            fill = 0;
            if (!playing) {
                host::playAudioStream(stream);
                playing = true;
            }
        }
    }
    if (hasStream) {
        host::unloadAudioStream(stream);
    }
}

}  // namespace vantorra
