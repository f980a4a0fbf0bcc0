// Micro memory: the code memory of a vector unit as slots of pre-decoded
// instruction pairs, one per 8 bytes. Catalog uploads fill slots; a slot no
// upload has covered stays empty, and fetching it gives null.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vu1_catalog.h"

namespace zarn::vu {

// 0 is VU0 (4 KiB of code), anything else VU1 (16 KiB).
using Unit = std::uint32_t;

class MicroMemory {
public:
    explicit MicroMemory(Unit unit);

    // Copies the record's pairs into the slots from micro_address / 8 on.
    // False, with nothing written, when the address is not a multiple of 8
    // or the pairs do not fit before the end.
    bool upload(const Packet& packet);

    // The pair at a byte address; null when the address is not a multiple of
    // 8, lies past the end, or its slot is empty.
    const Pair* fetch(std::uint32_t byte_address) const {
        if (byte_address >= m_byte_size || (byte_address & 7) != 0) {
            return nullptr;
        }
        const std::optional<Pair>& slot = m_slots[byte_address / 8];
        return slot ? &*slot : nullptr;
    }

    std::uint32_t byte_size() const { return m_byte_size; }

private:
    std::vector<std::optional<Pair>> m_slots;
    std::uint32_t m_byte_size;
};

}  // namespace zarn::vu
