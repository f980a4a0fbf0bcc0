// The host side of SIF.
#include "ps2_stubs.h"

namespace ps2_stubs {

void resetSifState() {}

}  // namespace ps2_stubs
