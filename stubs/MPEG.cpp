// MPEG library replacements.
#include "ps2_stubs.h"

namespace ps2_stubs {

void resetMpegStubState() {}

}  // namespace ps2_stubs
