// GS library replacements.
#include "ps2_stubs.h"

namespace ps2_stubs {

void resetGsSyncVCallbackState() {}

// No callback can be registered yet, so there is nothing to run.
void dispatchGsSyncVCallback(std::uint8_t*, PS2Runtime*, std::uint64_t) {}

}  // namespace ps2_stubs
