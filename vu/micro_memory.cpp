/*
 * Sizes the slot array for the chosen unit and copies a record's pairs in only after the address
 * and range checks have passed.
 */
#include "micro_memory.h"

namespace zarn::vu {

namespace {
constexpr std::size_t kVu0Slots = 4096 / 8;
constexpr std::size_t kVu1Slots = 16384 / 8;
}  // namespace

MicroMemory::MicroMemory(Unit unit)
    : m_slots(unit == 0 ? kVu0Slots : kVu1Slots), m_byte_size(static_cast<std::uint32_t>(m_slots.size() * 8)) {}

bool MicroMemory::upload(const Packet& packet) {
    if ((packet.micro_address & 7) != 0) {
        return false;
    }
    const std::size_t first = packet.micro_address / 8;
    // Testing first before subtracting keeps the difference from wrapping; with 512 slots and
    // first 510, three pairs are refused.
    if (first >= m_slots.size() || packet.pairs.size() > m_slots.size() - first) {
        return false;
    }
    for (std::size_t k = 0; k < packet.pairs.size(); ++k) {
        m_slots[first + k] = packet.pairs[k];
    }
    return true;
}

}  // namespace zarn::vu
