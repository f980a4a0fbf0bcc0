// System-call dispatch by number.
#include "ps2_syscalls.h"

#include "capped_log.h"

namespace ps2_syscalls {

// No handler table yet: every number is reported as unhandled.
bool dispatchNumericSyscall(std::uint32_t, std::uint8_t*, R5900Context*, PS2Runtime*) { return false; }

void TODO(std::uint8_t*, R5900Context* ctx, PS2Runtime*, std::uint32_t code) {
    static vantorra::CappedLine cap(8);
    if (cap.admit()) {
        vantorra::writeLine(stderr, "[syscall] unhandled code=" + vantorra::hex(code) +
                                        " pc=" + vantorra::hex(ctx ? ctx->pc : 0) + " (kernel not built yet)");
    }
}

}  // namespace ps2_syscalls
