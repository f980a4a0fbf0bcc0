// GS library replacements.
#include "ps2_stubs.h"

namespace ps2_stubs {

void resetGsSyncVCallbackState() {}

}  // namespace ps2_stubs
