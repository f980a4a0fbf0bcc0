// Stand-in for the unimplemented-call reporter (stubs/iop/Unimplemented.cpp),
// which is not built yet. It is a weak definition, so the reporter's own
// definition replaces it as soon as that file exists; delete this file then.
// Until then a reporting handler says so (first 4 calls of each name) and
// answers -1, the reporter's quiet answer.
#include <map>
#include <mutex>
#include <string>

#include "capped_log.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

[[gnu::weak]] void TODO_NAMED(const char* name, std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static std::mutex mutex;
    static std::map<std::string, std::uint64_t> calls;
    const std::string key = name != nullptr ? name : "unknown";
    std::uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        count = ++calls[key];
    }
    if (vantorra::CountCap{4}.admits(count)) {
        vantorra::writeLine(stderr, "[not-built] ps2_stubs::TODO_NAMED (" + key + ") is not built yet");
    }
    setReturnS32(ctx, -1);
}

}  // namespace ps2_stubs
