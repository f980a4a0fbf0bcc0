// Stands in for the unimplemented-call reporter until that is built: a call
// says which guest function the system does not implement and answers -1.
#include <string>

#include "capped_log.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

void TODO_NAMED(const char* name, std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, std::string("ps2_stubs::TODO_NAMED (") + (name != nullptr ? name : "unknown") + ")");
    setReturnS32(ctx, -1);
}

}  // namespace ps2_stubs
