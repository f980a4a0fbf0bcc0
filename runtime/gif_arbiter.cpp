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
    if (data == nullptr || size < 16 || !m_processPacket) {
        return;
    }
    GifArbiterPacket packet;
    packet.path = path;
    packet.directHl = path == GifPathId::Path2 && directHl;
    packet.path3Image = path == GifPathId::Path3 && isImagePacket(data, size);
    packet.bytes.assign(data, data + size);
    m_queue.push_back(std::move(packet));
}

// The pairwise rule (lower path first; a DIRECTHL packet after a path 3 image
// packet) is not transitive once one queue mixes DIRECTHL, path 3 image and
// other path 3 packets, so it is applied as an explicit order of buckets:
// path 1, path 2, path 3, each in arrival order, with the DIRECTHL packets
// moved to just after the last path 3 image packet when there is one. Every
// pair the rule orders on its own comes out in the rule's order.
std::vector<std::size_t> GifArbiter::drainOrder(const std::vector<GifArbiterPacket>& queue) {
    std::size_t lastImage = queue.size();
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].path3Image) {
            lastImage = i;
        }
    }
    const bool holdDirectHl = lastImage != queue.size();
    std::vector<std::size_t> order;
    order.reserve(queue.size());
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].path == GifPathId::Path1) {
            order.push_back(i);
        }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].path == GifPathId::Path2 && !(holdDirectHl && queue[i].directHl)) {
            order.push_back(i);
        }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].path == GifPathId::Path3) {
            order.push_back(i);
        }
        if (i == lastImage) {
            for (std::size_t j = 0; j < queue.size(); ++j) {
                if (queue[j].directHl) {
                    order.push_back(j);
                }
            }
        }
    }
    return order;
}

void GifArbiter::drain() {
    if (!m_processPacket) {
        return;
    }
    std::vector<GifArbiterPacket> queue;
    queue.swap(m_queue);
    for (std::size_t index : drainOrder(queue)) {
        const GifArbiterPacket& packet = queue[index];
        if (!packet.bytes.empty()) {
            m_processPacket(packet.bytes.data(), static_cast<std::uint32_t>(packet.bytes.size()));
        }
    }
}
