// GifArbiter: collects GIF packets from the three paths (1: VU1 XGKICK, 2:
// VIF1 DIRECT/DIRECTHL, 3: GIF DMA) and, when drained, hands them to one
// packet function, the GS, in path order: path 1, then path 2, then path 3,
// arrival order within a path, except that a DIRECTHL packet waits behind the
// path 3 image packets queued with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class GifPathId : std::uint8_t { Path1 = 1, Path2 = 2, Path3 = 3 };

struct GifArbiterPacket {
    GifPathId path = GifPathId::Path3;
    bool directHl = false;    // a path 2 packet from DIRECTHL
    bool path3Image = false;  // a path 3 packet whose first tag is IMAGE
    std::vector<std::uint8_t> bytes;
};

class GifArbiter {
public:
    using ProcessPacketFn = std::function<void(const std::uint8_t*, std::uint32_t)>;

    GifArbiter() = default;
    explicit GifArbiter(ProcessPacketFn fn) : m_processPacket(std::move(fn)) {}

    void setProcessPacketFn(ProcessPacketFn fn) { m_processPacket = std::move(fn); }

    // Queues a private copy; packets under 16 bytes, null packets and packets
    // without a packet function are dropped.
    void submit(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl);
    // Sends the queue in path order and empties it; without a packet function
    // the queue is kept for a later drain.
    void drain();

    // At least 16 bytes and the first tag's FLG (bits 58-59) is IMAGE.
    static bool isImagePacket(const std::uint8_t* data, std::uint32_t size);
    static std::uint8_t pathPriority(GifPathId path) { return static_cast<std::uint8_t>(path); }

    // The order drain() sends a queue in, as indices into it.
    static std::vector<std::size_t> drainOrder(const std::vector<GifArbiterPacket>& queue);

    std::size_t queuedPackets() const { return m_queue.size(); }

private:
    ProcessPacketFn m_processPacket;
    std::vector<GifArbiterPacket> m_queue;
};
