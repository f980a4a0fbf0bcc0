// The pad library's guest calls that the pad model does not serve yet: each
// answers with a "[not-built]" line and v0 = -1, never a pretended success.
// The pad model's own handlers take these names over; this file then goes.
#include <cstdint>
#include <string>

#include "capped_log.h"
#include "r5900_context.h"

// Gives the guest's pad calls a uniform refusal. The handlers share one shape: a call enters with
// the register context, the handler passes its own log cap and its own name to padLibraryPending,
// and that helper reports the call and sets the return value. The guest memory and runtime
// pointers are unnamed and so cannot be used, which means no guest buffer is filled. The only
// state kept from one call to the next is the function-local cap in each handler.
class PS2Runtime;

namespace ps2_stubs {
namespace {

// Keeps both halves of the answer together, so a handler cannot report without also setting a
// result. The cap comes in by reference because its state has to outlive the call; a copy would
// leave the handler's own object unchanged. The name must be a non-null, zero-terminated string,
// as it is appended to a std::string.
void padLibraryPending(vantorra::CappedLine& cap, const char* name, R5900Context* ctx) {
    vantorra::reportNotBuilt(cap, std::string("ps2_stubs::") + name);
    // Does not depend on what the cap did with the line, so the guest gets its result on the fifth
    // call just as on the first.
    setReturnS32(ctx, -1);
}

}  // namespace

void scePadEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Static, so it is built on the first call and kept; a plain local would start afresh at each
    // call. Being local to the handler, it also keeps a guest that polls one function from using
    // up the cap of another.
    static vantorra::CappedLine cap(4);
    // The literal is the only link between the log line and the function, so a copied handler
    // needs it changed by hand.
    padLibraryPending(cap, "scePadEnd", ctx);
}

void scePadEnterPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadEnterPressMode", ctx);
}

void scePadExitPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadExitPressMode", ctx);
}

void scePadGetButtonMask(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetButtonMask", ctx);
}

void scePadGetDmaStr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetDmaStr", ctx);
}

void scePadGetFrameCount(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetFrameCount", ctx);
}

void scePadGetModVersion(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetModVersion", ctx);
}

void scePadGetPortMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetPortMax", ctx);
}

void scePadGetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetReqState", ctx);
}

void scePadGetSlotMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetSlotMax", ctx);
}

void scePadGetState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadGetState", ctx);
}

void scePadInfoAct(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadInfoAct", ctx);
}

void scePadInfoComb(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadInfoComb", ctx);
}

void scePadInfoMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadInfoMode", ctx);
}

void scePadInfoPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadInfoPressMode", ctx);
}

// Separate from scePadInit, which the module-loading server calls when the pad module is first
// loaded; this one starts nothing.
void scePadInit2(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadInit2", ctx);
}

void scePadPortClose(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadPortClose", ctx);
}

void scePadPortOpen(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadPortOpen", ctx);
}

// The guest's data buffer is neither cleared nor written, so it holds whatever it held before and
// only the return value tells the caller so.
void scePadRead(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadRead", ctx);
}

void scePadReqIntToStr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadReqIntToStr", ctx);
}

void scePadSetActAlign(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetActAlign", ctx);
}

void scePadSetActDirect(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetActDirect", ctx);
}

void scePadSetButtonInfo(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetButtonInfo", ctx);
}

void scePadSetMainMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetMainMode", ctx);
}

void scePadSetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetReqState", ctx);
}

void scePadSetVrefParam(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetVrefParam", ctx);
}

void scePadSetWarningLevel(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadSetWarningLevel", ctx);
}

void scePadStateIntToStr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    padLibraryPending(cap, "scePadStateIntToStr", ctx);
}

}  // namespace ps2_stubs
