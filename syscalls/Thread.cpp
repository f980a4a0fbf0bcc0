// Guest threads: each started guest thread runs on a host thread of its own
// ("PS2Thread_<id>"), which dispatches translated functions from the thread's
// own register context and takes the guest execution lock for one translated
// call at a time. There is no scheduler: statuses, priorities and wait
// records are bookkeeping the guest reads back, and which thread runs is up
// to the host and to who holds the guest lock.
//
// Life cycle, sleep and wake-up, suspension, wait release and priorities all
// work on the shared ThreadInfo records. A blocking call (sleep, suspension
// of the caller itself, the wait of TerminateThread for another thread's end)
// gives back every level of the guest lock while it waits on the record's
// condition variable (KernelWait). The semaphore and event-flag waits live in
// Sync.cpp; ReleaseWaitThread and TerminateThread wake them through
// wakeWaitObject.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_platform.h"
#include "ps2_kernel.h"

namespace ps2_syscalls {

namespace {

using vantorra::hex;

constexpr std::int32_t kFirstThreadId = 2;
constexpr std::int32_t kLastThreadId = 255;
// Equals 255 - 2 + 1, the number of ids CreateThread may hand out, so one pass of its search tries
// each id exactly once. Change it together with the two bounds above.
constexpr std::int32_t kThreadIdCandidates = 254;
// Twelve 4-byte words, the size of the status block that referThreadStatus writes; it must stay
// equal to the size of that routine's word array.
constexpr std::uint32_t kThreadParamBytes = 48;
constexpr std::uint32_t kThreadParamReadBytes = 36;  // CreateThread reads up to the option word at +32
// Used where a record has a stack address but a size of 0.
constexpr std::int32_t kDefaultStackSize = 2048;
constexpr std::int32_t kMinPriority = 1;
constexpr std::int32_t kMaxPriority = 127;
constexpr std::uint32_t kSamePcYieldPeriod = 16'384;

// ThreadInfo holds status and wait type as plain integers, which referThreadStatus copies to the
// guest as they are, so enum values pass through these two helpers before they are stored or
// compared.
constexpr std::int32_t st(ThreadStatus s) { return static_cast<std::int32_t>(s); }
constexpr std::int32_t wt(ThreadWaitType w) { return static_cast<std::int32_t>(w); }

// Register numbers follow the MIPS convention: 4 is a0, 5 is a1, 28 is gp, 29 is sp and 31 is ra.
std::int32_t argS32(const R5900Context* ctx, int reg) { return static_cast<std::int32_t>(getRegU32(ctx, reg)); }

// The record a call names: the calling thread's own (adopted on demand) when
// tid is its id, else the one in the table.
std::shared_ptr<ThreadInfo> recordFor(std::int32_t tid, const R5900Context* ctx) {
    return tid == g_currentThreadId ? ensureCurrentThreadInfo(ctx) : lookupThreadInfo(tid);
}

// tid from a0, the calling thread when a0 is 0.
std::int32_t tidOrSelf(const R5900Context* ctx) {
    const std::int32_t tid = argS32(ctx, 4);
    return tid == 0 ? g_currentThreadId : tid;
}

// The record of the thread a0 names (the caller's own when a0 is 0); null,
// with v0 set to the unknown-id error, when there is none.
std::shared_ptr<ThreadInfo> namedOrOwnRecord(R5900Context* ctx) {
    auto record = recordFor(tidOrSelf(ctx), ctx);
    if (!record) {
        setReturnS32(ctx, code(KernelError::UnknownThreadId));
    }
    return record;
}

// The record of another thread named by a0; null, with v0 set to the error,
// when a0 is 0, the caller itself or an unknown id.
std::shared_ptr<ThreadInfo> otherThreadRecord(R5900Context* ctx) {
    const std::int32_t tid = argS32(ctx, 4);
    if (tid == 0 || tid == g_currentThreadId) {
        setReturnS32(ctx, code(KernelError::IllegalThreadId));
        return nullptr;
    }
    auto record = lookupThreadInfo(tid);
    if (!record) {
        setReturnS32(ctx, code(KernelError::UnknownThreadId));
    }
    return record;
}

// The mask drops the top three address bits, so 0x80100000 is tested as 0x00100000. Accepted are
// 64 KB up to just below 32 MB, and also 0, which stands for no gp given; guestThreadBody later
// replaces that with the caller's gp.
bool looksLikeGp(std::uint32_t value) {
    const std::uint32_t low = value & 0x1FFF'FFFFu;
    return value == 0 || (low >= 0x10000u && low <= 0x1FF'FFFFu);
}

// Wider than the valid range on purpose of the guess only: 128 to 1024 still pass here and are
// clamped afterwards. Since the limit lies below 0x10000, 0 is the one value that passes both this
// test and looksLikeGp.
bool looksLikePriority(std::uint32_t value) { return value <= 1024u; }

// 0 becomes 1, 64 stays 64 and 200 becomes 127. The comparison is unsigned, so a guest value of -1
// (0xFFFFFFFF) also ends up as 127.
std::int32_t clampInitPriority(std::uint32_t value) {
    if (value == 0) {
        return kMinPriority;
    }
    if (value >= 128u) {
        return kMaxPriority;
    }
    return static_cast<std::int32_t>(value);
}

// Clears what a started thread leaves in its record; the mutex is held.
void resetRunStateLocked(ThreadInfo& record) {
    // Entry, stack and gp stay in the record so that the thread can be started again. The started
    // flag and the Dormant status have to change under the same lock, because StartThread,
    // DeleteThread and the wait in TerminateThread test the two together.
    record.started = false;
    record.hostThread = false;
    record.status = st(ThreadStatus::Dormant);
    record.waitType = wt(ThreadWaitType::None);
    record.waitId = 0;
    record.wakeupCount = 0;
    record.suspendCount = 0;
    record.releaseWait.store(false);
    record.terminate.store(false);
}

// Takes an owned stack block out of the record; 0 when it owns none. The
// mutex is held.
std::uint32_t takeOwnedStackLocked(ThreadInfo& record) {
    // Ownership moves to the caller, who frees the block after releasing the mutex. Since the
    // record forgets the block, a second call returns 0, and DeleteThread and the thread's own
    // exit path cannot both free it. A stack that the guest supplied itself is never returned.
    if (!record.ownsStack || record.stack == 0) {
        return 0;
    }
    const std::uint32_t block = record.stack;
    record.stack = 0;
    record.stackSize = 0;
    record.ownsStack = false;
    return block;
}

bool traceGuestWait() {
    // The environment is looked up once, on the first call; a later change of the variable has no
    // effect.
    static const bool on = vantorra::host::envPresent("ZARN_TRACE_GUEST_WAIT");
    return on;
}

vantorra::CappedLine g_sleepTrace(256);
vantorra::CappedLine g_resetLog(8);

// The thread body: runs on the new host thread until the guest thread ends.
void guestThreadBody(std::int32_t tid, std::shared_ptr<ThreadInfo> record, std::uint32_t callerSp,
                     std::uint32_t callerGp, PS2Runtime* runtime, std::uint8_t* rdram) {
    ThreadNaming::SetCurrentThreadName(("PS2Thread_" + std::to_string(tid)).c_str());
    // The register context belongs to this host thread alone. The exit handlers below still run on
    // it, so it has to outlive the dispatch loop.
    auto ctx = std::make_unique<R5900Context>();
    std::uint32_t entry = 0;
    std::uint32_t stack = 0;
    std::int32_t stackSize = 0;
    std::uint32_t gp = 0;
    std::uint32_t arg = 0;
    {
        // The start values are copied out under the mutex, which is then released: guest code must
        // not run with it held, as the thread's own system calls lock the same record.
        std::lock_guard<std::mutex> lock(record->mutex);
        record->status = st(ThreadStatus::Run);
        entry = record->entry;
        stack = record->stack;
        stackSize = record->stackSize;
        gp = record->gp;
        arg = record->arg;
    }
    std::uint32_t sp = callerSp;
    if (stack != 0) {
        // The stack grows downwards, so sp starts at the top of the block, rounded down to 16
        // bytes. A stack at 0x00201008 with size 0x800 ends at 0x00201808, which gives an sp of
        // 0x00201800.
        sp = (stack + static_cast<std::uint32_t>(stackSize != 0 ? stackSize : kDefaultStackSize)) & ~0xFu;
    }
    const std::uint32_t gpLow = gp & 0x1FFF'FFFFu;
    // The same range as in looksLikeGp, except that 0 is rejected here, so a thread created
    // without a usable gp takes over the one of the thread that started it.
    if (gp == 0 || gpLow < 0x10000u || gpLow >= 0x200'0000u) {
        gp = callerGp;
    }
    setRegU32(ctx.get(), 29, sp);
    setRegU32(ctx.get(), 28, gp);
    setRegU32(ctx.get(), 4, arg);
    // A return address of 0 is the end mark: when the entry function returns through it, pc
    // becomes 0 and the loop below stops normally.
    setRegU32(ctx.get(), 31, 0);
    ctx->pc = entry;
    // Has to be set before any guest code runs on this host thread, since the system calls use it
    // to tell the caller itself from other threads.
    g_currentThreadId = tid;

    try {
        std::uint32_t lastPc = 0xFFFF'FFFFu;
        std::uint32_t samePc = 0;
        // Each pass dispatches one translated call. Termination, suspension and a stop request are
        // looked at between calls, so a call that is under way finishes or blocks before the loop
        // notices them.
        while (runtime != nullptr && !runtime->isStopRequested()) {
            if (record->terminate.load()) {
                throw ThreadExitException();
            }
            // Done before the guest lock is taken further down, so a suspended thread parks here
            // without keeping the others from running.
            waitWhileSuspended(record, runtime);
            const std::uint32_t pc = ctx->pc;
            if (pc == 0) {
                break;
            }
            // Counts how often the same pc is dispatched in a row, the sign of a guest busy-wait.
            // The host thread yields on repeat 16384, 32768 and so on, at a point where this pass
            // has not yet taken the guest lock; a different pc starts the count again at 0.
            if (pc == lastPc) {
                if (++samePc % kSamePcYieldPeriod == 0) {
                    std::this_thread::yield();
                }
            } else {
                samePc = 0;
                lastPc = pc;
            }
            // Tested before the lookup: the lookup's fallback for a missing
            // function acts on the whole run, and this ends only this thread.
            if (!runtime->hasFunction(pc)) {
                vantorra::writeLine(stderr, "[StartThread] id=" + std::to_string(tid) + " missing function for pc=" +
                                                hex(pc));
                throw ThreadExitException();
            }
            const GuestFunction fn = runtime->lookupFunction(pc);
            // Holds the guest lock until the end of this pass. An exception from the call releases
            // it too during unwinding, before the handlers below run.
            PS2Runtime::GuestExecutionScope guest(runtime);
            fn(rdram, ctx.get(), runtime);
        }
    } catch (const ThreadExitException&) {
    } catch (const std::exception& e) {
        // The error ends this guest thread only and goes on into the exit path below. If it left
        // the body of a std::thread, the whole process would be terminated.
        vantorra::writeLine(stderr, "[StartThread] id=" + std::to_string(tid) + " exception: " + e.what());
    }

    // Exit path.
    runExitHandlersForThread(tid, rdram, ctx.get(), runtime);
    {
        // Only now, after the exit handlers, does the record become Dormant. A TerminateThread
        // caller waiting for that state therefore returns after the handlers have finished.
        std::lock_guard<std::mutex> lock(record->mutex);
        resetRunStateLocked(*record);
    }
    bool stillListed = false;
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        auto it = g_threads.find(tid);
        // The record itself, not only the id: an id deleted and handed out
        // again to a new thread must not keep this thread's stack.
        stillListed = it != g_threads.end() && it->second == record;
    }
    // An unlisted record is what ExitDeleteThread leaves behind: DeleteThread can no longer find
    // it, so its stack has to be freed here, after its last use. A listed record keeps its stack
    // for the next start or for DeleteThread.
    if (!stillListed) {
        std::uint32_t block = 0;
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            block = takeOwnedStackLocked(*record);
        }
        if (block != 0 && runtime != nullptr) {
            runtime->guestFree(block);
        }
    }
    // Wakes callers of TerminateThread, whose condition became true with the reset above.
    record->cv.notify_all();
    // Balances the increment in StartThread and comes last, when this thread is done with the
    // runtime and guest memory.
    g_activeThreads.fetch_sub(1);
}

// Marks the calling thread's record as ending and wakes whoever waits on it.
void markCallingThreadEnding(const R5900Context* ctx) {
    // Status and started flag are left alone on purpose of the order: the record turns Dormant
    // only in guestThreadBody. A TerminateThread caller woken from here tests again and goes on
    // waiting until then.
    auto record = ensureCurrentThreadInfo(ctx);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->terminate.store(true);
        record->releaseWait.store(true);
        record->waitType = wt(ThreadWaitType::None);
        record->waitId = 0;
        record->wakeupCount = 0;
    }
    record->cv.notify_all();
}

void suspendThread(R5900Context* ctx, PS2Runtime* runtime) {
    const std::int32_t tid = tidOrSelf(ctx);
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    {
        // The Dormant test and the count change share one lock, so the thread cannot end between
        // them and leave a count on a dormant record.
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->status == st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::DormantThread));
            return;
        }
        // Suspensions nest: two calls need two ResumeThread calls. For another thread this only
        // records the request, and the call returns 0 without waiting until that thread has
        // actually parked at its next check.
        ++record->suspendCount;
        applySuspendStatusLocked(*record);
    }
    record->cv.notify_all();
    // A kernel worker never parks: the suspension stays counted and the
    // record it names parks itself where it next checks.
    if (tid != g_currentThreadId || g_onKernelWorker) {
        setReturnS32(ctx, 0);
        return;
    }
    {
        // The guest lock is given up for the wait; if it were kept, no other guest thread could
        // run to call ResumeThread.
        KernelWait wait(runtime, record->mutex);
        // Termination has to end the wait as well, or a thread that suspended itself could never
        // be terminated.
        wait.wait(record->cv, [&] { return record->suspendCount <= 0 || record->terminate.load(); });
        if (record->terminate.load()) {
            throw ThreadExitException();
        }
        // ResumeThread called by another thread leaves the status at Ready; the resumed thread
        // marks itself as running here.
        record->status = st(ThreadStatus::Run);
    }
    setReturnS32(ctx, 0);
}

void releaseWaitThread(R5900Context* ctx) {
    auto record = otherThreadRecord(ctx);
    if (!record) {
        return;
    }
    // Both values are copied before the record is cleared, because wakeWaitObject needs them after
    // the mutex has been released.
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->status != st(ThreadStatus::Wait) && record->status != st(ThreadStatus::WaitSuspend)) {
            setReturnS32(ctx, code(KernelError::NotWaiting));
            return;
        }
        waitType = record->waitType;
        waitId = record->waitId;
        // This flag is how the waiter tells a forced release from a real wake-up: SleepThread
        // returns ReleasedWait when it finds it set.
        record->releaseWait.store(true);
        record->waitType = wt(ThreadWaitType::None);
        record->waitId = 0;
        // Releasing the wait does not lift a suspension. A thread in WaitSuspend with a count of 1
        // moves to Suspend and still needs its ResumeThread.
        record->status = record->suspendCount <= 0 ? st(ThreadStatus::Ready) : st(ThreadStatus::Suspend);
    }
    record->cv.notify_all();
    // Notifying the record reaches a sleeper; semaphore and event-flag waiters are reached through
    // their object. The record's mutex is already free here, so it is never held while the
    // object's mutex is taken.
    wakeWaitObject(waitType, waitId);
    setReturnS32(ctx, 0);
}

void changeThreadPriority(R5900Context* ctx) {
    std::int32_t priority = argS32(ctx, 5);
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    // Held to the end of the function, so the state test, the lookup of the current priority and
    // the store form one step.
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->status == st(ThreadStatus::Dormant)) {
        setReturnS32(ctx, code(KernelError::DormantThread));
        return;
    }
    if (priority == 0) {
        // A priority of 0 selects the thread's current one, so the store below leaves a valid
        // priority as it was; a current value below 1 is raised to 1.
        priority = record->currentPriority < kMinPriority ? kMinPriority : record->currentPriority;
    }
    if (priority < kMinPriority || priority > kMaxPriority) {
        setReturnS32(ctx, code(KernelError::IllegalPriority));
        return;
    }
    // Changes only the recorded value that the guest can read back; the priority of the host
    // thread is not touched.
    record->currentPriority = priority;
    setReturnS32(ctx, 0);
}

void rotateThreadReadyQueue(R5900Context* ctx) {
    std::int32_t priority = argS32(ctx, 4);
    // 0 means the caller's own current priority, raised to at least 1.
    if (priority == 0) {
        auto record = ensureCurrentThreadInfo(ctx);
        std::lock_guard<std::mutex> lock(record->mutex);
        priority = record->currentPriority < kMinPriority ? kMinPriority : record->currentPriority;
    }
    if (priority < kMinPriority || priority > kMaxPriority) {
        setReturnS32(ctx, code(KernelError::IllegalPriority));
        return;
    }
    // There is no queue to rotate, so any valid priority leads to the same host yield; the level
    // matters only for the range check.
    std::this_thread::yield();
    setReturnS32(ctx, 0);
}

void wakeupThread(R5900Context* ctx) {
    auto record = otherThreadRecord(ctx);
    if (!record) {
        return;
    }
    bool woken = false;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->status == st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::DormantThread));
            return;
        }
        // Counted even if the thread is not asleep: its next SleepThread then uses up the count
        // and returns at once, so a wake-up that arrives early is not lost.
        ++record->wakeupCount;
        // A sleeper that is also suspended is in WaitSuspend and does not match. Only its count
        // goes up; when ResumeThread later notifies the record, the sleeper tests again and finds
        // the count.
        if (record->status == st(ThreadStatus::Wait) && record->waitType == wt(ThreadWaitType::Sleep)) {
            record->status = record->suspendCount <= 0 ? st(ThreadStatus::Ready) : st(ThreadStatus::Suspend);
            record->waitType = wt(ThreadWaitType::None);
            record->waitId = 0;
            woken = true;
        }
    }
    // After the mutex is released, so the sleeper does not wake only to wait
    // for it; the count it waits for was changed under the mutex, so the
    // wake-up cannot be lost. All waiters: a TerminateThread caller may wait
    // on the same record.
    if (woken) {
        record->cv.notify_all();
    }
    setReturnS32(ctx, 0);
}

void referThreadStatus(std::uint8_t* rdram, R5900Context* ctx) {
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    // The whole 48-byte block must lie in guest memory before anything is written, so an address
    // that does not fit fails without a partial write.
    std::uint8_t* out = guestSpan(rdram, getRegU32(ctx, 5), kThreadParamBytes);
    if (out == nullptr) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    std::uint32_t words[12];
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        // Word i goes to byte offset 4 * i, so the current priority is at +24 and the wake-up
        // count at +44. Words 1 to 5, 7 and 8 sit where CreateThread reads them in its parameter
        // block, so the two layouts have to be changed together.
        words[0] = static_cast<std::uint32_t>(record->status);
        words[1] = record->entry;
        words[2] = record->stack;
        words[3] = static_cast<std::uint32_t>(record->stackSize);
        words[4] = record->gp;
        words[5] = static_cast<std::uint32_t>(record->initPriority);
        words[6] = static_cast<std::uint32_t>(record->currentPriority);
        words[7] = record->attr;
        words[8] = record->option;
        words[9] = static_cast<std::uint32_t>(record->waitType);
        words[10] = static_cast<std::uint32_t>(record->waitId);
        words[11] = static_cast<std::uint32_t>(record->wakeupCount);
    }
    // Copied after the mutex is released, from a snapshot whose fields all belong to the same
    // moment.
    std::memcpy(out, words, sizeof(words));
    setReturnS32(ctx, 0);
}

}  // namespace

// ---- shared routines ------------------------------------------------------------------

void runExitHandlersForThread(std::int32_t tid, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr || ctx == nullptr) {
        return;
    }
    std::vector<ExitHandlerEntry> handlers;
    {
        std::lock_guard<std::mutex> lock(g_exit_handler_mutex);
        auto it = g_exit_handlers.find(tid);
        if (it == g_exit_handlers.end()) {
            return;
        }
        // The list is taken out of the table under the lock and run without it, so a handler may
        // itself use calls that lock the table. It also makes a second call find nothing:
        // ExitThread runs the handlers first, and guestThreadBody then asks again without running
        // them twice.
        handlers = std::move(it->second);
        g_exit_handlers.erase(it);
    }
    for (const ExitHandlerEntry& entry : handlers) {
        if (entry.func == 0) {
            continue;
        }
        try {
            // An exception ends only the handler that raised it and the next one still runs. A
            // handler that calls ExitThread, for example, comes back here through
            // ThreadExitException.
            rpcInvokeFunction(rdram, ctx, runtime, entry.func, entry.arg, 0, 0, 0);
        } catch (const ThreadExitException&) {
        } catch (const std::exception&) {
        }
    }
}

void applySuspendStatusLocked(ThreadInfo& record) {
    // The caller holds the mutex. The wait type is kept, so ResumeThread can tell whether to put
    // the thread back to Wait.
    record.status = record.waitType != wt(ThreadWaitType::None) ? st(ThreadStatus::WaitSuspend)
                                                                 : st(ThreadStatus::Suspend);
}

// A Sleep wait or no wait falls through, since a sleeper waits on its own record, which the
// callers have already notified. If the object no longer exists, the lookup gives null and there
// is nothing to wake.
void wakeWaitObject(std::int32_t waitType, std::int32_t waitId) {
    if (waitType == wt(ThreadWaitType::Semaphore)) {
        if (auto sema = lookupSemaInfo(waitId)) {
            std::lock_guard<std::mutex> lock(sema->mutex);
            notifyWaiters(*sema, true);
        }
    } else if (waitType == wt(ThreadWaitType::EventFlag)) {
        if (auto flag = lookupEventFlagInfo(waitId)) {
            std::lock_guard<std::mutex> lock(flag->mutex);
            notifyWaiters(*flag, true);
        }
    }
}

void registerHostThread(std::int32_t tid, std::thread thread) {
    // The old handle is moved out and dealt with after the lock is released. Joining may take long
    // and would block every other user of the table, while destroying or overwriting a joinable
    // std::thread would terminate the process.
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        auto it = g_hostThreads.find(tid);
        if (it != g_hostThreads.end()) {
            previous = std::move(it->second);
            g_hostThreads.erase(it);
        }
        g_hostThreads.emplace(tid, std::move(thread));
    }
    if (previous.joinable()) {
        // A thread cannot join itself, so when the old handle is the calling thread's own it is
        // detached instead.
        if (previous.get_id() == std::this_thread::get_id()) {
            previous.detach();
        } else {
            previous.join();
        }
    }
}

// Blocks until the old host thread has left guestThreadBody completely. No record mutex may be
// held by the caller, as that thread still locks its record on the way out.
void joinHostThreadById(std::int32_t tid) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        auto it = g_hostThreads.find(tid);
        if (it == g_hostThreads.end()) {
            return;
        }
        previous = std::move(it->second);
        g_hostThreads.erase(it);
    }
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id()) {
            previous.detach();
        } else {
            previous.join();
        }
    }
}

namespace {
// Whether another started, not terminating thread with this entry is in a
// state the caller accepts.
bool otherGuestThreadIs(std::int32_t tid, std::uint32_t entry, bool acceptWaiting) {
    // The calling thread never counts as another one, even if its id and entry match.
    if (tid < 1 || tid == g_currentThreadId) {
        return false;
    }
    auto record = lookupThreadInfo(tid);
    if (!record) {
        return false;
    }
    std::lock_guard<std::mutex> lock(record->mutex);
    // Comparing the entry guards against an id that was deleted and given to a different thread.
    // Suspended states are never accepted. The answer is a snapshot and can be out of date as soon
    // as the mutex is released.
    return record->entry == entry && record->started && !record->terminate.load() &&
           (record->status == st(ThreadStatus::Run) || record->status == st(ThreadStatus::Ready) ||
            (acceptWaiting && record->status == st(ThreadStatus::Wait)));
}
}  // namespace

bool isGuestThreadRunnable(std::int32_t tid, std::uint32_t entry) {
    return otherGuestThreadIs(tid, entry, false);
}

// Differs from isGuestThreadRunnable in one state only: a thread in Wait counts here, because it
// can still go on once its wait ends.
bool isGuestThreadAwaitable(std::int32_t tid, std::uint32_t entry) {
    return otherGuestThreadIs(tid, entry, true);
}

// ---- life cycle -----------------------------------------------------------------------

void CreateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t addr = getRegU32(ctx, 4);
    if (addr == 0) {
        vantorra::writeLine(stderr, "CreateThread error: null ThreadParam pointer");
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    const std::uint8_t* block = guestSpan(rdram, addr, kThreadParamReadBytes);
    if (block == nullptr) {
        vantorra::writeLine(stderr, "CreateThread error: invalid ThreadParam address " + hex(addr));
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    // Nine words, offsets 0 to +32. Copying them with memcpy avoids any demand on the alignment of
    // the guest address.
    std::uint32_t words[9];
    std::memcpy(words, block, sizeof(words));

    auto record = std::make_shared<ThreadInfo>();
    record->entry = words[1];
    record->stack = words[2];
    record->stackSize = static_cast<std::int32_t>(words[3]);
    record->attr = words[7];
    record->option = words[8];
    const std::uint32_t w16 = words[4];
    const std::uint32_t w20 = words[5];
    std::uint32_t gp = w16;
    std::uint32_t priority = w20;
    // Words 4 and 5 are accepted in either order, and they are swapped only if the given order is
    // implausible and the reverse fits. With 64 and 0x00180000, 64 is no gp, but the reverse gives
    // gp 0x00180000 and priority 64. If neither order fits, the given one stays.
    if (!(looksLikeGp(w16) && looksLikePriority(w20)) && looksLikeGp(w20) && looksLikePriority(w16)) {
        gp = w20;
        priority = w16;
    }
    record->gp = gp;
    record->initPriority = clampInitPriority(priority);
    record->currentPriority = record->initPriority;

    // Remains -1, and is returned as such, if all ids from 2 to 255 are taken.
    std::int32_t id = -1;
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        for (std::int32_t attempt = 0; attempt < kThreadIdCandidates; ++attempt) {
            if (g_nextThreadId < kFirstThreadId || g_nextThreadId > kLastThreadId) {
                g_nextThreadId = kFirstThreadId;
            }
            const std::int32_t candidate = g_nextThreadId;
            // The search goes on from the last id handed out instead of the lowest free one, so a
            // deleted id is not reused at once: after 5 comes 6, even if 5 is free again, and
            // after 255 comes 2.
            g_nextThreadId = candidate == kLastThreadId ? kFirstThreadId : candidate + 1;
            if (g_threads.find(candidate) == g_threads.end()) {
                id = candidate;
                // Entered under the same lock as the search, so two creators cannot pick the same
                // id.
                g_threads[id] = record;
                break;
            }
        }
    }
    setReturnS32(ctx, id);
}

void StartThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::int32_t tid = argS32(ctx, 4);
    const std::uint32_t arg = getRegU32(ctx, 5);
    if (tid == 0) {
        setReturnS32(ctx, code(KernelError::IllegalThreadId));
        return;
    }
    auto record = lookupThreadInfo(tid);
    if (!record) {
        vantorra::writeLine(stderr, "StartThread error: unknown thread id " + std::to_string(tid));
        setReturnS32(ctx, code(KernelError::UnknownThreadId));
        return;
    }
    std::uint32_t entry = 0;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        entry = record->entry;
    }
    // Checked before the record is changed, so a start with an unknown entry leaves the thread
    // dormant and unchanged.
    if (runtime == nullptr || !runtime->hasFunction(entry)) {
        vantorra::writeLine(stderr, "[StartThread] entry " + hex(entry) + " is not registered");
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    if (runtime->isStopRequested()) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    {
        // This first test must come before the join below: for a thread that is still running, the
        // join would wait for its end instead of reporting NotDormant.
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->started || record->status != st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::NotDormant));
            return;
        }
    }
    // The previous run may have set Dormant and still be finishing its exit path. It locks the
    // record there, so joining it with the record's mutex held could deadlock.
    joinHostThreadById(tid);
    // Read now, because the caller's context changes as soon as the caller goes on; the new thread
    // gets the values as copies.
    const std::uint32_t callerSp = getRegU32(ctx, 29);
    const std::uint32_t callerGp = getRegU32(ctx, 28);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        // Tested again: another caller may have started it while the old host
        // thread was reaped.
        if (record->started || record->status != st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::NotDormant));
            return;
        }
        // Setting this under the mutex claims the start: a second caller arriving now fails the
        // test above.
        record->started = true;
        // Tells TerminateThread that a host thread exists whose exit path will report the end, so
        // that waiting for it makes sense.
        record->hostThread = true;
        record->status = st(ThreadStatus::Ready);
        record->arg = arg;
        record->terminate.store(false);
        record->releaseWait.store(false);
        record->waitType = wt(ThreadWaitType::None);
        record->waitId = 0;
        record->wakeupCount = 0;
        record->suspendCount = 0;
        // A stack is allocated at the first start, not at creation, and only if the guest gave a
        // size but no address. At a restart the address is already set, so the block is used
        // again.
        if (record->stack == 0 && record->stackSize != 0) {
            const std::uint32_t block = runtime->guestMalloc(static_cast<std::uint32_t>(record->stackSize), 16);
            if (block != 0) {
                record->stack = block;
                record->ownsStack = true;
            }
        } else if (record->stack != 0 && record->stackSize == 0) {
            // Stored in the record, so guestThreadBody and a later status query both see the 2048
            // bytes.
            record->stackSize = kDefaultStackSize;
        }
    }

    // Raised before the host thread exists, since a thread that ends quickly could otherwise lower
    // the count first.
    g_activeThreads.fetch_add(1);
    std::thread previous;
    try {
        // Spawned and stored in one step: a later StartThread of this id that
        // reaps the host thread after the guest thread has ended then finds
        // this one, however quickly it ended.
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        std::thread host(guestThreadBody, tid, record, callerSp, callerGp, runtime, rdram);
        auto it = g_hostThreads.find(tid);
        if (it != g_hostThreads.end()) {
            // The old handle is moved out before the new one is assigned, as assigning over a
            // joinable std::thread would terminate the process.
            previous = std::move(it->second);
            it->second = std::move(host);
        } else {
            g_hostThreads.emplace(tid, std::move(host));
        }
    } catch (const std::exception& e) {
        vantorra::writeLine(stderr, "[StartThread] failed to spawn host thread for tid=" + std::to_string(tid) +
                                        ": " + e.what());
        // Undoes the claim made above, so the start can be tried again. A stack allocated for it
        // stays with the record, for the next start or for DeleteThread.
        g_activeThreads.fetch_sub(1);
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            resetRunStateLocked(*record);
        }
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    // Joined only after the table's lock has been released with the end of the try block, so other
    // threads can use the table in the meantime.
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id()) {
            previous.detach();
        } else {
            previous.join();
        }
    }
    setReturnS32(ctx, 0);
}

void ExitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The handlers run before the thread is marked as ending: with the terminate flag already set,
    // a handler that went to sleep would be cut off by ThreadExitException.
    runExitHandlersForThread(g_currentThreadId, rdram, ctx, runtime);
    markCallingThreadEnding(ctx);
    // Unwinds the translated calls back to guestThreadBody, which does the rest of the clean-up;
    // the guest never sees a return value.
    throw ThreadExitException();
}

void ExitDeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    runExitHandlersForThread(g_currentThreadId, rdram, ctx, runtime);
    markCallingThreadEnding(ctx);
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        // Must happen before the throw: the exit path takes the missing entry as its sign to free
        // an owned stack. The record itself lives on through the shared pointer held by
        // guestThreadBody, while the id is free for CreateThread at once.
        g_threads.erase(g_currentThreadId);
    }
    throw ThreadExitException();
}

void TerminateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::int32_t tid = tidOrSelf(ctx);
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    bool hasHostThread = false;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->status == st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::DormantThread));
            return;
        }
        // Only a request. The status stays as it is until the target's own exit path resets it,
        // and the wait fields are copied so that the target can be woken from whatever it waits
        // on.
        record->terminate.store(true);
        record->releaseWait.store(true);
        waitType = record->waitType;
        waitId = record->waitId;
        hasHostThread = record->hostThread;
    }
    record->cv.notify_all();
    wakeWaitObject(waitType, waitId);

    // The caller has nobody to wait for, so it runs its handlers here and leaves by exception. The
    // handlers of another thread run on that thread, in its own register context.
    if (tid == g_currentThreadId) {
        runExitHandlersForThread(tid, rdram, ctx, runtime);
        throw ThreadExitException();
    }
    // The main guest thread and other adopted records have no exit path that
    // would report their end, and a kernel worker must not park: the request
    // stands and the call returns at once.
    if (!hasHostThread || g_onKernelWorker) {
        setReturnS32(ctx, 0);
        return;
    }
    {
        // The guest lock is given up meanwhile, because the target may need it to reach its next
        // check and to run its exit handlers.
        KernelWait wait(runtime, record->mutex);
        // A stop ends the target anyway; the caller need not outlive it.
        wait.wait(record->cv, [&] {
            return (!record->started && record->status == st(ThreadStatus::Dormant)) || (runtime != nullptr && runtime->isStopRequested());
        });
    }
    setReturnS32(ctx, 0);
}

void DeleteThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::int32_t tid = argS32(ctx, 4);
    if (tid == 0) {
        setReturnS32(ctx, code(KernelError::IllegalThreadId));
        return;
    }
    auto record = lookupThreadInfo(tid);
    if (!record) {
        setReturnS32(ctx, code(KernelError::UnknownThreadId));
        return;
    }
    std::uint32_t block = 0;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        // A running thread is refused, which includes a running caller that names itself;
        // ExitDeleteThread is the call for that.
        if (record->started || record->status != st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::NotDormant));
            return;
        }
        block = takeOwnedStackLocked(*record);
    }
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        // Only the record leaves the table. The handle of an ended host thread stays in
        // g_hostThreads until a later start under the same id reaps it.
        g_threads.erase(tid);
    }
    {
        std::lock_guard<std::mutex> lock(g_exit_handler_mutex);
        // Without this, a new thread that gets the same id would run the handlers left by the old
        // one.
        g_exit_handlers.erase(tid);
    }
    if (runtime != nullptr && block != 0) {
        // The block was taken out of the record under its mutex, so this is the only place that
        // can still free it.
        runtime->guestFree(block);
    }
    setReturnS32(ctx, 0);
}

// ---- thread state -----------------------------------------------------------------------

void GetThreadId(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, g_currentThreadId); }

void ReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referThreadStatus(rdram, ctx); }

// Same behaviour as the plain form, including a0 of 0 for the calling thread.
void iReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referThreadStatus(rdram, ctx); }

// ---- sleep and wake-up ----------------------------------------------------------------------

void SleepThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // A worker sleeps for no thread of its own (the alarm worker would take
    // the main thread's wake-ups).
    if (refuseBlockingOnWorker("SleepThread", ctx, code(KernelError::ReleasedWait))) {
        return;
    }
    auto record = ensureCurrentThreadInfo(ctx);
    // A termination requested earlier has to take effect before the thread goes to sleep.
    throwIfTerminated(record);
    std::int32_t result = 0;
    {
        KernelWait wait(runtime, record->mutex);
        // Earlier wake-ups are used up one per call: with a count of 3, the next three sleeps
        // return 0 at once.
        if (record->wakeupCount >= 1) {
            --record->wakeupCount;
            record->status = st(ThreadStatus::Run);
            record->waitType = wt(ThreadWaitType::None);
            record->waitId = 0;
            setReturnS32(ctx, 0);
            return;
        }
        if (g_sleepTrace.admit() && traceGuestWait()) {
            vantorra::writeLine(stderr, "[thread:sleep] tid=" + std::to_string(g_currentThreadId) + " pc=" +
                                            hex(ctx->pc) + " ra=" + hex(getRegU32(ctx, 31)));
        }
        record->status = st(ThreadStatus::Wait);
        record->waitType = wt(ThreadWaitType::Sleep);
        record->waitId = 0;
        // Drops a release left over from before. A new one cannot be lost, as ReleaseWaitThread
        // sets the flag under the same mutex and only once the status says Wait.
        record->releaseWait.store(false);
        // The record's condition variable is also notified for suspension, resumption and thread
        // end, so the sleeper has to test whether the notice was meant for it.
        wait.wait(record->cv, [&] {
            return record->wakeupCount > 0 || record->releaseWait.load() || record->terminate.load();
        });
        // Termination is tested first and wins over a wake-up or release that came at the same
        // time.
        if (record->terminate.load()) {
            throw ThreadExitException();
        }
        record->status = st(ThreadStatus::Run);
        record->waitType = wt(ThreadWaitType::None);
        record->waitId = 0;
        // A release takes precedence over a wake-up. If both arrived, the call returns
        // ReleasedWait and the count stays, so the next SleepThread returns at once.
        if (record->releaseWait.load()) {
            record->releaseWait.store(false);
            result = code(KernelError::ReleasedWait);
        } else if (record->wakeupCount > 0) {
            --record->wakeupCount;
        }
        // waitWhileSuspended is called without the record's mutex, as in guestThreadBody, because
        // a std::mutex cannot be locked twice by the same thread.
        wait.lock().unlock();
        // Still without the guest lock: a suspension that came meanwhile
        // parks the thread here.
        waitWhileSuspended(record, runtime);
    }
    setReturnS32(ctx, result);
}

void WakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { wakeupThread(ctx); }

void iWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { wakeupThread(ctx); }

void CancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    std::lock_guard<std::mutex> lock(record->mutex);
    // Returns how many wake-ups are dropped. Reading and clearing under one lock means that a
    // wake-up arriving at the same time is either counted in the result or kept for the next
    // sleep.
    setReturnS32(ctx, record->wakeupCount);
    record->wakeupCount = 0;
}

void iCancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t tid = argS32(ctx, 4);
    // Unlike CancelWakeupThread, 0 is not taken as the calling thread here but is an error.
    if (tid == 0) {
        setReturnS32(ctx, code(KernelError::IllegalThreadId));
        return;
    }
    auto record = lookupThreadInfo(tid);
    if (!record) {
        setReturnS32(ctx, code(KernelError::UnknownThreadId));
        return;
    }
    std::lock_guard<std::mutex> lock(record->mutex);
    setReturnS32(ctx, record->wakeupCount);
    record->wakeupCount = 0;
}

// ---- suspension, wait release and priorities ----------------------------------------------

void SuspendThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { suspendThread(ctx, runtime); }

void ResumeThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t tid = tidOrSelf(ctx);
    auto record = namedOrOwnRecord(ctx);
    if (!record) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (record->status == st(ThreadStatus::Dormant)) {
            setReturnS32(ctx, code(KernelError::DormantThread));
            return;
        }
        if (record->suspendCount <= 0) {
            setReturnS32(ctx, code(KernelError::NotSuspended));
            return;
        }
        // Only the last resume changes the status: with a count of 2, the first call leaves 1 and
        // the thread stays suspended.
        if (--record->suspendCount == 0) {
            // A wait type that is still set means that the thread was suspended during a wait
            // which has not ended, so it goes back to Wait and not to Ready.
            if (record->waitType != wt(ThreadWaitType::None)) {
                record->status = st(ThreadStatus::Wait);
            } else {
                record->status = tid == g_currentThreadId ? st(ThreadStatus::Run) : st(ThreadStatus::Ready);
            }
        }
    }
    // Sent even if suspensions remain, since the parked thread tests the count itself. It also
    // lets a sleeper notice a wake-up that was only counted while it was suspended.
    record->cv.notify_all();
    setReturnS32(ctx, 0);
}

void ReleaseWaitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { releaseWaitThread(ctx); }

void iReleaseWaitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { releaseWaitThread(ctx); }

void ChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { changeThreadPriority(ctx); }

void iChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { changeThreadPriority(ctx); }

void RotateThreadReadyQueue(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { rotateThreadReadyQueue(ctx); }

void iRotateThreadReadyQueue(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { rotateThreadReadyQueue(ctx); }

// ---- cache, memory mode and reset ----------------------------------------------------------

void EnableCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void DisableCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// No cache is modelled here, so the cache calls have nothing to do and report success.
void FlushCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Forwards to FlushCache, so a change there applies to both forms.
void iFlushCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { FlushCache(rdram, ctx, runtime); }

// The requested mode is ignored and 0 is returned.
void SetMemoryMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Returns 1, unlike the neighbouring calls, which return 0.
void InitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

// Nothing is reset: the call logs where it came from and the mask in a0, then returns 0, so the
// guest simply goes on.
void ResetEE(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    if (g_resetLog.admit()) {
        vantorra::writeLine(stderr, "[ResetEE] pc=" + hex(ctx->pc) + " ra=" + hex(getRegU32(ctx, 31)) + " mask=" +
                                        hex(getRegU32(ctx, 4)) + " (hardware reset unavailable)");
    }
    setReturnS32(ctx, 0);
}

}  // namespace ps2_syscalls
