#include "gif_arbiter.h"

#include <cstring>

bool GifArbiter::isImagePacket(const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr || size < 16) {
        return false;
    }
    std::uint64_t tag = 0;
    std::memcpy(&tag, data, sizeof(tag));
    return ((tag >> 58) & 3) == 2;
}

void GifArbiter::submit(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl) {
    if (data == nullptr || size < 16) {
        return;
    }
    GifArbiterPacket packet;
    packet.path = path;
    packet.directHl = path == GifPathId::Path2 && directHl;
    packet.path3Image = path == GifPathId::Path3 && isImagePacket(data, size);
    packet.bytes.assign(data, data + size);
    m_queue.push_back(std::move(packet));
}

// Path ordering is not built yet: packets leave in arrival order.
void GifArbiter::drain() {
    std::vector<GifArbiterPacket> queue;
    queue.swap(m_queue);
    for (const GifArbiterPacket& packet : queue) {
        if (m_processPacket) {
            m_processPacket(packet.bytes.data(), static_cast<std::uint32_t>(packet.bytes.size()));
        }
    }
}
