// GifArbiter: collects GIF packets from paths 1, 2 and 3 and, when drained,
// hands them to one packet function (the GS) in path order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class GifPathId : std::uint8_t { Path1 = 1, Path2 = 2, Path3 = 3 };

struct GifArbiterPacket {
    GifPathId path = GifPathId::Path3;
    bool directHl = false;
    bool path3Image = false;
    std::vector<std::uint8_t> bytes;
};

class GifArbiter {
public:
    using ProcessPacketFn = std::function<void(const std::uint8_t*, std::uint32_t)>;

    GifArbiter() = default;
    explicit GifArbiter(ProcessPacketFn fn) : m_processPacket(std::move(fn)) {}

    void setProcessPacketFn(ProcessPacketFn fn) { m_processPacket = std::move(fn); }

    void submit(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl);
    void drain();

    static bool isImagePacket(const std::uint8_t* data, std::uint32_t size);
    static std::uint8_t pathPriority(GifPathId path) { return static_cast<std::uint8_t>(path); }

    std::size_t queuedPackets() const { return m_queue.size(); }

private:
    ProcessPacketFn m_processPacket;
    std::vector<GifArbiterPacket> m_queue;
};
