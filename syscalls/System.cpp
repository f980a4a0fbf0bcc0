// Start-up and system information services. Not built yet beyond the
// built-in FindAddress search, which the dispatcher compares a guest-installed
// FindAddress with.
#include "ps2_kernel.h"

namespace ps2_syscalls {

std::uint32_t normalizeKernelAlias(std::uint32_t value) {
    return (value >= 0x8000'0000u && value < 0xC000'0000u) ? (value & 0x1FFF'FFFFu) : value;
}

std::uint32_t computeBuiltinFindAddressResult(const std::uint8_t* rdram, std::uint32_t start, std::uint32_t end,
                                              std::uint32_t value) {
    const std::uint64_t alignedStart = (static_cast<std::uint64_t>(start) + 3) & ~std::uint64_t{3};
    const std::uint64_t alignedEnd = end & ~std::uint32_t{3};
    const std::uint32_t key = normalizeKernelAlias(value);
    for (std::uint64_t address = alignedStart; address < alignedEnd; address += 4) {
        std::uint32_t word = 0;
        if (!readGuestU32(rdram, static_cast<std::uint32_t>(address), word)) {
            return 0;
        }
        if (word == value || normalizeKernelAlias(word) == key) {
            return static_cast<std::uint32_t>(address);
        }
    }
    return 0;
}

void GsSetCrt(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GsSetCrt", ctx);
}

void SetGsCrt(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetGsCrt", ctx);
}

void GsSetVideoMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GsSetVideoMode", ctx);
}

void SetupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetupThread", ctx);
}

void SetupHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetupHeap", ctx);
}

void EndOfHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EndOfHeap", ctx);
}

void GetMemorySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GetMemorySize", ctx);
}

void Deci2Call(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "Deci2Call", ctx);
}

void FindAddress(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "FindAddress", ctx);
}

void QueryBootMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "QueryBootMode", ctx);
}

void GetThreadTLS(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GetThreadTLS", ctx);
}

void GsGetIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GsGetIMR", ctx);
}

void iGsGetIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iGsGetIMR", ctx);
}

void GsPutIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GsPutIMR", ctx);
}

void iGsPutIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iGsPutIMR", ctx);
}

void SetOsdConfigParam(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetOsdConfigParam", ctx);
}

void GetOsdConfigParam(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GetOsdConfigParam", ctx);
}

void GetRomName(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GetRomName", ctx);
}

void RegisterExitHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "RegisterExitHandler", ctx);
}

}  // namespace ps2_syscalls
