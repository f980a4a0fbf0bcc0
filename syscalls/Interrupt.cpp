// Interrupt and DMA-completion handlers and the vertical-blank worker. Not
// built yet beyond the shared state: no handler can be registered, no worker
// ticks, and the tick count stays 0.
#include "ps2_kernel.h"

namespace ps2_syscalls {

namespace interrupt_state {

std::mutex g_irq_handler_mutex;
std::int32_t g_intc_head_order = 0;
std::int32_t g_intc_tail_order = 1000;
std::int32_t g_dmac_head_order = 0;
std::int32_t g_dmac_tail_order = 1000;
std::uint32_t g_enabled_intc_mask = 0xFFFF'FFFFu;
std::uint32_t g_enabled_dmac_mask = 0xFFFF'FFFFu;

std::atomic<std::uint32_t> g_guestCrtMode{0};
std::mutex g_irq_worker_mutex;
std::condition_variable g_irq_worker_cv;
std::atomic<bool> g_irq_worker_stop{false};
std::atomic<bool> g_irq_worker_running{false};

std::mutex g_vsync_flag_mutex;
std::condition_variable g_vsync_cv;
std::uint64_t g_vsync_tick_counter = 0;
VSyncRegistration g_vsync_registration;

}  // namespace interrupt_state

void dispatchDmacHandlersForCause(std::uint8_t*, PS2Runtime*, std::uint32_t) {}
void dispatchIntcHandlersForCause(std::uint8_t*, PS2Runtime*, std::uint32_t) {}

void EnsureVSyncWorkerRunning(std::uint8_t*, PS2Runtime*) {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "ps2_syscalls::EnsureVSyncWorkerRunning");
}

void stopInterruptWorker() {}

std::uint64_t GetCurrentVSyncTick() {
    std::lock_guard<std::mutex> lock(interrupt_state::g_vsync_flag_mutex);
    return interrupt_state::g_vsync_tick_counter;
}

void SetGuestCrtMode(std::uint32_t mode) { interrupt_state::g_guestCrtMode.store(mode); }

void AddIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "AddIntcHandler", ctx);
}

void AddIntcHandler2(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "AddIntcHandler2", ctx);
}

void RemoveIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "RemoveIntcHandler", ctx);
}

void AddDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "AddDmacHandler", ctx);
}

void AddDmacHandler2(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "AddDmacHandler2", ctx);
}

void RemoveDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "RemoveDmacHandler", ctx);
}

void EnableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EnableIntc", ctx);
}

void iEnableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iEnableIntc", ctx);
}

void DisableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DisableIntc", ctx);
}

void iDisableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iDisableIntc", ctx);
}

void EnableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EnableDmac", ctx);
}

void iEnableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iEnableDmac", ctx);
}

void DisableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DisableDmac", ctx);
}

void iDisableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iDisableDmac", ctx);
}

void EnableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EnableIntcHandler", ctx);
}

void DisableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DisableIntcHandler", ctx);
}

void EnableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EnableDmacHandler", ctx);
}

void DisableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DisableDmacHandler", ctx);
}

void SetVSyncFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetVSyncFlag", ctx);
}

}  // namespace ps2_syscalls
