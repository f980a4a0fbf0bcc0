// The unimplemented-call reporter. Guest library functions that can be bound
// by name but whose work the system does not do all have the same body: they
// report themselves here under their guest name. The first uses of a name fail
// loudly (two lines on standard error and an exception that ends the calling
// guest thread), the ninth announces that the name goes quiet, and from then on
// the call answers -1 without a word. One counter per name, kept for the whole
// process, decides which.
#include "ps2_stubs.h"

#include <cstdint>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "capped_log.h"

namespace ps2_stubs {
namespace {

// Calls per name that warn and throw before the name goes quiet.
constexpr std::uint32_t kStubWarningLimit = 8;
constexpr vantorra::CountCap kStubWarningCap{kStubWarningLimit};

std::mutex g_stubWarningMutex;
std::unordered_map<std::string, std::uint32_t> g_stubWarningCount;

constexpr int kRegV0 = 2;
constexpr int kRegA0 = 4;
constexpr int kRegRa = 31;

}  // namespace

void TODO_NAMED(const char* name, std::uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* /*runtime*/) {
    const std::string stubName = name != nullptr ? name : "unknown";

    std::uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(g_stubWarningMutex);
        count = ++g_stubWarningCount[stubName];
    }

    if (kStubWarningCap.admits(count)) {
        const std::uint32_t v0 = getRegU32(ctx, kRegV0);
        const std::uint32_t ra = getRegU32(ctx, kRegRa);
        std::ostringstream first;
        first << "Warning: Unimplemented PS2 stub called. name=" << stubName << std::hex << " PC=0x" << ctx->pc
              << ", RA=0x" << ra << ", Stub# guess (from $v0)=0x" << v0 << std::dec;
        // Both lines in one write, so a warning's two lines stay together
        // when several threads report at once.
        std::ostringstream second;
        second << "\n" << std::hex << "  Args: $a0=0x" << getRegU32(ctx, kRegA0) << ", $a1=0x" << getRegU32(ctx, kRegA0 + 1)
               << ", $a2=0x" << getRegU32(ctx, kRegA0 + 2) << ", $a3=0x" << getRegU32(ctx, kRegA0 + 3) << std::dec;
        vantorra::writeLine(stderr, first.str() + second.str());
        throw std::runtime_error("Unimplemented PS2 stub called: " + stubName);
    }

    if (count == kStubWarningLimit + 1) {
        vantorra::writeLine(stderr, "Warning: Further calls to PS2 stub '" + stubName + "' are suppressed after " +
                                        std::to_string(kStubWarningLimit) + " warnings");
    }
    setReturnS32(ctx, -1);
}

void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED(nullptr, rdram, ctx, runtime); }

}  // namespace ps2_stubs
