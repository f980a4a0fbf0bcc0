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
#include "ps2_syscalls.h"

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
    if (m == "display") {
        // Keeps the run alive while rewriting the display registers the
        // present loop latches: GsSetCrt, 32-bit halves and whole 64-bit
        // stores, alternating between two frame buffers.
        static std::uint32_t frame = 0;
        ++frame;
        ctx->r[4] = _mm_set_epi64x(0, frame & 1);
        ctx->r[5] = _mm_set_epi64x(0, 2);
        ctx->r[6] = _mm_set_epi64x(0, (frame >> 1) & 1);
        ps2_syscalls::GsSetCrt(runtime->memory().getRDRAM(), ctx, runtime);
        PS2Memory& memory = runtime->memory();
        memory.write32(0x1200'0000, 0x66 | ((frame & 1) << 1));               // PMODE: circuit 1, sometimes 2
        memory.write32(0x1200'0070, (frame & 1) != 0 ? 0x1400u : 0x1400u + 70);  // DISPFB1 low: FBP, FBW
        memory.write32(0x1200'0074, 0);                                          // DISPFB1 high: DBX, DBY
        memory.write64(0x1200'0080, 0x1B'F27F'0000'0000ull);                     // DISPLAY1: 640x448
        memory.write64(0x1200'0090, 0x1400u);                                    // DISPFB2
        memory.write32(0x1200'00A4, 0x1B'F27Fu);                                 // DISPLAY2 high
        memory.write64(0x1200'00E0, frame & 0xFF);                               // BGCOLOR
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ctx->pc = 0x100000;
        return;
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
