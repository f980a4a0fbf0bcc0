// The memory's GIF entry: every path's packets pass here on their way to the
// arbiter. Path 3 packets are held back while the guest masks path 3 and sent,
// in order, ahead of the next unmasked path 3 packet or when the mask clears.
#include "ps2_memory.h"

#include <string>

#include "capped_log.h"

// Mask, held packets and byte count are cleared together because the count must equal the sum of
// the held sizes for the cap check in submitGifPacket to work. Held packets are discarded here,
// not sent.
void PS2Memory::resetGifPath3() {
    m_path3Masked = false;
    m_maskedPath3Packets.clear();
    m_maskedPath3Bytes = 0;
}

void PS2Memory::submitGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool drain,
                                bool directHl) {
    // A packet needs at least one 16-byte quadword; null or shorter input is ignored before the
    // mask is looked at.
    if (data == nullptr || size < 16) {
        return;
    }
    if (path == GifPathId::Path3 && m_path3Masked) {
        // A packet that would take the total over the cap is dropped whole and the ones already
        // held stay. A packet that lands exactly on the cap is kept.
        if (m_maskedPath3Bytes + size > kMaxHeldPath3Bytes) {
            static vantorra::CappedLine cap(8, 1024);
            std::uint64_t hit = 0;
            if (cap.admit(&hit)) {
                vantorra::writeLine(stderr, "[gif:path3-held] dropped bytes=" + std::to_string(size) +
                                                " held_packets=" + std::to_string(m_maskedPath3Packets.size()) +
                                                " held_bytes=" + std::to_string(m_maskedPath3Bytes) +
                                                " hits=" + std::to_string(hit));
            }
            return;
        }
        // The bytes are copied, so the caller's buffer may change while the packet waits.
        m_maskedPath3Packets.emplace_back(data, data + size);
        m_maskedPath3Bytes += size;
        return;
    }
    if (path == GifPathId::Path3) {
        flushMaskedPath3Packets(false);
    }
    if (m_gifArbiter == nullptr) {
        return;
    }
    m_gifArbiter->submit(path, data, size, directHl);
    if (drain) {
        m_gifArbiter->drain();
    }
}

void PS2Memory::setPath3Masked(bool masked) {
    const bool wasMasked = m_path3Masked;
    // The new state must be stored before the flush, which leaves held packets alone while the
    // flag is set.
    m_path3Masked = masked;
    if (wasMasked && !masked) {
        flushMaskedPath3Packets(true);
    }
}

void PS2Memory::flushMaskedPath3Packets(bool drain) {
    if (!m_path3Masked && !m_maskedPath3Packets.empty()) {
        std::vector<std::vector<std::uint8_t>> held;
        // The swap empties the member before the first submit, so the list being walked cannot
        // change under the loop. Without an arbiter the held packets are released unsent.
        held.swap(m_maskedPath3Packets);
        m_maskedPath3Bytes = 0;
        if (m_gifArbiter != nullptr) {
            for (const auto& packet : held) {
                if (packet.size() >= 16) {
                    m_gifArbiter->submit(GifPathId::Path3, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                         false);
                }
            }
        }
    }
    if (m_gifArbiter != nullptr && drain) {
        m_gifArbiter->drain();
    }
}

void PS2Memory::processGIFPacket(std::uint32_t ramOffset, std::uint32_t qwc) {
    if (!m_rdram || qwc == 0 || ramOffset >= m_rdramSize) {
        return;
    }
    std::uint64_t bytes = static_cast<std::uint64_t>(qwc) * 16;
    // The transfer is cut at the end of RAM: with 32 bytes left, a qwc of 5 (80 bytes) sends 32.
    bytes = std::min<std::uint64_t>(bytes, m_rdramSize - ramOffset);
    if (bytes < 16) {
        return;
    }
    submitGifPacket(GifPathId::Path3, m_rdram.get() + ramOffset, static_cast<std::uint32_t>(bytes), true, false);
}

void PS2Memory::processGIFPacket(const std::uint8_t* data, std::uint32_t size) {
    if (m_gifArbiter != nullptr) {
        submitGifPacket(GifPathId::Path3, data, size, true, false);
    }
}
