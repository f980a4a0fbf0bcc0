// Per-game override rules, matched against every loaded executable.
#include "ps2_stubs.h"

namespace ps2_game_overrides {

// No rule is registered, so no rule can match.
void applyMatching(PS2Runtime&, const char*, std::uint32_t) {}

}  // namespace ps2_game_overrides
