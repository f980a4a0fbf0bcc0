// A registry for the entry program under test: the guest entry function
// behaves as VANTORRA_TEST_GUEST says, so the host loop's shutdown paths can
// be driven through the real executable.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "ps2_registry.h"
#include "ps2_runtime.h"

namespace {

std::string mode() {
    const char* value = std::getenv("VANTORRA_TEST_GUEST");
    return value != nullptr ? value : "";
}

void entry(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    static const std::string m = mode();
    if (m == "hang") {
        // A GameThread stuck in guest code that ignores the stop flag.
        runtime->requestStop();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (m == "throw") {
        ctx->r[31] = _mm_set_epi64x(0, 0x100abc);
        throw std::runtime_error("guest fault for the test");
    }
    if (m == "spin") {
        // Keeps the run alive: every dispatch comes back here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ctx->pc = 0x100000;
        return;
    }
    ctx->pc = 0;  // return to nowhere: the dispatch loop ends
}

}  // namespace

void registerAllFunctions(PS2Runtime& runtime) { runtime.registerFunction(0x100000u, &entry); }
