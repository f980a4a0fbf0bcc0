// GS library replacements: vertical-blank sync and the vertical-blank
// callback. The vertical-blank worker (syscalls/Interrupt.cpp) calls
// dispatchGsSyncVCallback at every tick, holding the guest execution lock;
// while nothing is registered that costs one lock, one copy and a return. A
// registered guest function runs on a fresh context each tick, on one 16 KiB
// guest stack reserved at its first run and kept until the next run reset.
//
// The callback state is guarded by g_gs_sync_v_callback_mutex, which is held
// only to copy or update it: never while guest code runs, never while the
// guest execution lock is being taken.
#include <mutex>
#include <string>

#include "capped_log.h"
#include "ps2_gs.h"
#include "ps2_guest_helpers.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "ps2_syscalls.h"

namespace ps2_stubs {

std::array<std::uint8_t, 4> g_gparam = {1, 2, 1, 3};

namespace {

using vantorra::hex;

std::mutex g_gs_sync_v_callback_mutex;
std::uint32_t g_gs_sync_v_callback_func = 0;
std::uint32_t g_gs_sync_v_callback_gp = 0;
std::uint32_t g_gs_sync_v_callback_stack_top = 0;
std::uint32_t g_gs_sync_v_callback_bad_pc_logs = 0;

std::mutex g_gs_sync_v_mutex;
std::uint64_t g_gs_sync_v_base_tick = 0;

constexpr std::uint32_t kBadPcLogLimit = 16;  // per run
constexpr std::uint32_t kCallLimit = 1024;    // translated functions per tick
constexpr std::uint32_t kCallbackStackBytes = 0x4000;
constexpr std::uint32_t kCallbackStackAlignment = 16;

// Touched by the worker thread only; never reset.
vantorra::CappedLine s_missingCallbackLogCount(32);
vantorra::CappedLine warnCount(8);
vantorra::CappedLine s_callLimitLog(1);

void setGprSigned32(R5900Context& ctx, int n, std::uint32_t value) {
    Ps2SetGprLow64(&ctx, n, _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value))));
}

}  // namespace

// ---- field parity ------------------------------------------------------------------

int getGsSyncVFieldForTick(std::uint64_t tick) {
    std::lock_guard<std::mutex> lock(g_gs_sync_v_mutex);
    return tick > g_gs_sync_v_base_tick ? static_cast<int>((tick - g_gs_sync_v_base_tick - 1) & 1) : 0;
}

void resetGsSyncVState() {
    const std::uint64_t now = ps2_syscalls::GetCurrentVSyncTick();
    std::lock_guard<std::mutex> lock(g_gs_sync_v_mutex);
    g_gs_sync_v_base_tick = now;
}

void resetGsSyncVCallbackState() {
    {
        std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
        g_gs_sync_v_callback_func = 0;
        g_gs_sync_v_callback_gp = 0;
        g_gs_sync_v_callback_stack_top = 0;
        g_gs_sync_v_callback_bad_pc_logs = 0;
    }
    resetGsSyncVState();
}

// ---- guest-call handlers -------------------------------------------------------------

void sceGsSyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint64_t tick = ps2_syscalls::WaitForNextVSyncTick(rdram, runtime);
    setReturnS32(ctx, g_gparam[0] != 0 ? getGsSyncVFieldForTick(tick) : 1);
}

void sceGsSyncVCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t func = getRegU32(ctx, 4);
    const std::uint32_t gp = getRegU32(ctx, 28);
    std::uint32_t old = 0;
    {
        std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
        old = g_gs_sync_v_callback_func;
        g_gs_sync_v_callback_func = func;
        if (func != 0) {
            g_gs_sync_v_callback_gp = gp;
        }
    }
    if (func != 0) {
        ps2_syscalls::EnsureVSyncWorkerRunning(rdram, runtime);
    }
    setReturnU32(ctx, old);
}

// ---- the dispatcher --------------------------------------------------------------------

void dispatchGsSyncVCallback(std::uint8_t* rdram, PS2Runtime* runtime, std::uint64_t tick) {
    if (rdram == nullptr || runtime == nullptr) {
        return;
    }
    std::uint32_t func = 0;
    std::uint32_t gp = 0;
    std::uint32_t stackTop = 0;
    {
        std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
        func = g_gs_sync_v_callback_func;
        gp = g_gs_sync_v_callback_gp;
        stackTop = g_gs_sync_v_callback_stack_top;
    }
    if (func == 0) {
        return;
    }
    if (tick == 0) {
        tick = ps2_syscalls::GetCurrentVSyncTick();
    }

    if (!runtime->hasFunction(func)) {
        if (s_missingCallbackLogCount.admit()) {
            vantorra::writeLine(stderr, "[sceGsSyncVCallback:missing] cb=" + hex(func) + " gp=" + hex(gp) +
                                            " tick=" + hex(tick));
        }
        return;  // the next tick tries again
    }

    if (stackTop == 0) {
        const std::uint32_t top = runtime->reserveAsyncCallbackStack(kCallbackStackBytes, kCallbackStackAlignment);
        if (top != 0) {
            std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
            if (g_gs_sync_v_callback_stack_top == 0) {
                g_gs_sync_v_callback_stack_top = top;
            }
            stackTop = g_gs_sync_v_callback_stack_top;
        }
        if (stackTop == 0) {
            return;  // no room for a stack; the next tick tries again
        }
    }

    R5900Context context;
    setGprSigned32(context, 28, gp);
    setGprSigned32(context, 29, stackTop);
    setGprSigned32(context, 4, static_cast<std::uint32_t>(tick));
    setGprSigned32(context, 31, 0);
    context.pc = func;

    PS2Runtime::GuestExecutionScope guest(runtime);
    try {
        std::uint32_t calls = 0;
        while (context.pc != 0 && !runtime->isStopRequested() && calls < kCallLimit) {
            if (!runtime->hasFunction(context.pc)) {
                bool log = false;
                {
                    std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
                    if (g_gs_sync_v_callback_bad_pc_logs < kBadPcLogLimit) {
                        ++g_gs_sync_v_callback_bad_pc_logs;
                        log = true;
                    }
                }
                if (log) {
                    vantorra::writeLine(stderr, "[sceGsSyncVCallback:bad-pc] pc=" + hex(context.pc) +
                                                    " ra=" + hex(getRegU32(&context, 31)) +
                                                    " sp=" + hex(getRegU32(&context, 29)) +
                                                    " gp=" + hex(getRegU32(&context, 28)));
                }
                context.pc = 0;
                break;
            }
            GuestFunction step = runtime->lookupFunction(context.pc);
            if (step == nullptr) {
                break;
            }
            ++calls;
            step(rdram, &context, runtime);
        }
        // A callback still running after its whole budget is cut off here.
        if (calls >= kCallLimit && context.pc != 0 && !runtime->isStopRequested() && s_callLimitLog.admit()) {
            vantorra::writeLine(stderr, "[sceGsSyncVCallback:limit] cb=" + hex(func) + " calls=" +
                                            std::to_string(kCallLimit) + " pc=" + hex(context.pc) +
                                            " tick=" + hex(tick));
        }
    } catch (const std::exception& e) {
        if (warnCount.admit()) {
            vantorra::writeLine(stderr, std::string("[sceGsSyncVCallback] callback exception: ") + e.what());
        }
    }
}

}  // namespace ps2_stubs
