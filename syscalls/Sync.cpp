// Semaphores, event flags and alarms. Not built yet: every call answers with
// a report and -1. Their records, tables and the blocking-wait helper they
// will use live in the shared kernel header.
#include "ps2_kernel.h"

namespace ps2_syscalls {

void SetAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetAlarm", ctx);
}

void iSetAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iSetAlarm", ctx);
}

void CancelAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "CancelAlarm", ctx);
}

void iCancelAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iCancelAlarm", ctx);
}

void CreateSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "CreateSema", ctx);
}

void DeleteSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DeleteSema", ctx);
}

void iDeleteSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iDeleteSema", ctx);
}

void SignalSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SignalSema", ctx);
}

void iSignalSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iSignalSema", ctx);
}

void WaitSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "WaitSema", ctx);
}

void PollSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "PollSema", ctx);
}

void iPollSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iPollSema", ctx);
}

void ReferSemaStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ReferSemaStatus", ctx);
}

void iReferSemaStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iReferSemaStatus", ctx);
}

void CreateEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "CreateEventFlag", ctx);
}

void DeleteEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DeleteEventFlag", ctx);
}

void SetEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetEventFlag", ctx);
}

void iSetEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iSetEventFlag", ctx);
}

void ClearEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ClearEventFlag", ctx);
}

void iClearEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iClearEventFlag", ctx);
}

void WaitEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "WaitEventFlag", ctx);
}

void PollEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "PollEventFlag", ctx);
}

void iPollEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iPollEventFlag", ctx);
}

void ReferEventFlagStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ReferEventFlagStatus", ctx);
}

void iReferEventFlagStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iReferEventFlagStatus", ctx);
}

}  // namespace ps2_syscalls
