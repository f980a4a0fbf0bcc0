/*
 * Looks an MPG upload up by comparing its raw words with each catalog record in order, so the
 * pointer returned leads into the caller's catalog and lives only as long as that does.
 */
#include "vu1_catalog.h"

namespace zarn::vu {

bool matches(const Packet& packet, std::uint32_t immediate, std::uint32_t num, std::span<const std::uint32_t> words) {
    const std::uint32_t count = num == 0 ? 256 : num;
    // Testing the size first keeps the loop inside `words`; surplus words are ignored.
    if (packet.micro_address != (immediate & 0x7FF) * 8 || packet.pairs.size() != count ||
        words.size() < 2 * static_cast<std::size_t>(count)) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (words[2 * k] != packet.pairs[k].lower || words[2 * k + 1] != packet.pairs[k].upper) {
            return false;
        }
    }
    return true;
}

const Packet* find_packet(std::span<const Packet> catalog, std::uint32_t immediate, std::uint32_t num,
                          std::span<const std::uint32_t> words) {
    for (const Packet& packet : catalog) {
        if (matches(packet, immediate, num, words)) {
            return &packet;
        }
    }
    return nullptr;
}

}  // namespace zarn::vu
