// What the code of one function leaves in its general registers, as far as
// the translator can follow it: constants the code builds (LUI with ADDIU or
// ORI, sums and differences of such constants, through delay slots and
// along every branch), addresses built from such a constant plus an unknown
// index, words loaded from there, and a constant plus such a word. The
// analysis (analysis.cpp) turns the code addresses among those values into
// resume labels and classifies every register jump by whether its targets
// are known.
#pragma once

#include <cstdint>
#include <vector>

#include "translator.h"

namespace xlat {

struct RegisterValueFacts {
    // Addresses inside translated functions, other than a function's start,
    // that the code builds or jumps to through a table of offsets.
    std::vector<std::uint32_t> codeAddresses;
    // The function's register jumps (JR other than ra, JALR), ascending.
    std::vector<IndirectJump> jumps;
};

// Follows the emitted code of f (its reachability and labels as analyzed so
// far) from its start and from each resume label.
RegisterValueFacts followRegisterValues(const ElfImage& image, const Program& program, const Function& f);

}  // namespace xlat
