// The catalog of an executable that uploads no VU1 micro program: linked by
// executables (tests, tools) that carry no generated catalog of their own.
#include "vu1_catalog.h"

namespace zarn::vu {

std::span<const Packet> packets() { return {}; }

}  // namespace zarn::vu
