// The VU1 program catalog: every micro-program upload of the guest executable,
// decoded ahead of time by tools/vu1_catalog into instruction pairs. The VIF1
// MPG command matches an upload against these records word for word
// (`matches`) and places the first matching record into micro memory; there is
// no decoder at run time.
//
// `packets` is defined by the generated catalog source that the build links
// into the executable (one per executable: the catalog of the ELF it was
// translated from). An executable without a translated program links
// `vantorra_vu_catalog_empty` instead.
#pragma once

#include <cstdint>
#include <span>

#include "vu_opcodes.h"

namespace zarn::vu {

// One catalog record: one MPG upload found in the executable.
struct Packet {
    std::uint32_t guest_address = 0;  // where the upload lies in the image; informational
    std::uint32_t micro_address = 0;  // destination byte address in micro memory (MPG address field × 8)
    std::span<const Pair> pairs;      // the program, 1 to 256 pairs
};

std::span<const Packet> packets();

// True when an MPG upload (its immediate, NUM with 0 meaning 256, and its
// 2 × NUM payload words) is this record: same micro address, same pair count,
// word 2k equal to pair k's lower word and word 2k + 1 to its upper word.
bool matches(const Packet& packet, std::uint32_t immediate, std::uint32_t num, std::span<const std::uint32_t> words);

// The first record of `catalog` that matches the upload, or null.
const Packet* find_packet(std::span<const Packet> catalog, std::uint32_t immediate, std::uint32_t num,
                          std::span<const std::uint32_t> words);

}  // namespace zarn::vu
