// Guest threads: each started guest thread runs on a host thread of its own,
// serialised with every other thread that runs guest code by the guest
// execution lock. Ending the calling thread is built here; the rest of the
// thread services are not built yet and answer with a report and -1.
#include <vector>

#include "ps2_kernel.h"

namespace ps2_syscalls {

void runExitHandlersForThread(std::int32_t tid, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::vector<ExitHandlerEntry> handlers;
    {
        std::lock_guard<std::mutex> lock(g_exit_handler_mutex);
        auto it = g_exit_handlers.find(tid);
        if (it == g_exit_handlers.end()) {
            return;
        }
        handlers = std::move(it->second);
        g_exit_handlers.erase(it);
    }
    for (const ExitHandlerEntry& entry : handlers) {
        if (entry.func == 0) {
            continue;
        }
        try {
            rpcInvokeFunction(rdram, ctx, runtime, entry.func, entry.arg, 0, 0, 0);
        } catch (const ThreadExitException&) {
        } catch (const std::exception&) {
        }
    }
}

namespace {

// Marks the calling thread's record as ending and wakes whoever waits on it.
void markCallingThreadEnding(const R5900Context* ctx) {
    auto record = ensureCurrentThreadInfo(ctx);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->terminate.store(true);
        record->releaseWait.store(true);
        record->waitType = static_cast<std::int32_t>(ThreadWaitType::None);
        record->waitId = 0;
        record->wakeupCount = 0;
    }
    record->cv.notify_all();
}

}  // namespace

void ExitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    runExitHandlersForThread(g_currentThreadId, rdram, ctx, runtime);
    markCallingThreadEnding(ctx);
    throw ThreadExitException();
}

void ExitDeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    runExitHandlersForThread(g_currentThreadId, rdram, ctx, runtime);
    markCallingThreadEnding(ctx);
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        g_threads.erase(g_currentThreadId);
    }
    throw ThreadExitException();
}

void ResetEE(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ResetEE", ctx);
}

void InitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "InitThread", ctx);
}

void CreateThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "CreateThread", ctx);
}

void DeleteThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DeleteThread", ctx);
}

void StartThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "StartThread", ctx);
}

void TerminateThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "TerminateThread", ctx);
}

void ChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ChangeThreadPriority", ctx);
}

void iChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iChangeThreadPriority", ctx);
}

void RotateThreadReadyQueue(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "RotateThreadReadyQueue", ctx);
}

void iRotateThreadReadyQueue(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iRotateThreadReadyQueue", ctx);
}

void ReleaseWaitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ReleaseWaitThread", ctx);
}

void iReleaseWaitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iReleaseWaitThread", ctx);
}

void GetThreadId(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "GetThreadId", ctx);
}

void ReferThreadStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ReferThreadStatus", ctx);
}

void iReferThreadStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iReferThreadStatus", ctx);
}

void SleepThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SleepThread", ctx);
}

void WakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "WakeupThread", ctx);
}

void iWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iWakeupThread", ctx);
}

void CancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "CancelWakeupThread", ctx);
}

void iCancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iCancelWakeupThread", ctx);
}

void SuspendThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SuspendThread", ctx);
}

void ResumeThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "ResumeThread", ctx);
}

void EnableCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "EnableCache", ctx);
}

void DisableCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "DisableCache", ctx);
}

void FlushCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "FlushCache", ctx);
}

void iFlushCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "iFlushCache", ctx);
}

void SetMemoryMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static vantorra::CappedLine cap(4);
    pendingKernelCall(cap, "SetMemoryMode", ctx);
}

}  // namespace ps2_syscalls
