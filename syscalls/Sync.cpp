// Semaphores, event flags and alarms. Semaphores and event flags are shared
// records in their tables; a thread that has to wait on one takes the
// object's mutex under the guest execution lock, notes its wait in its own
// thread record, gives every level of the guest lock back and sleeps on the
// object's condition variable (KernelWait) until the object is signalled or
// deleted, its wait is released (ReleaseWaitThread) or it is terminated.
// Whoever changes what a waiter tests does so under the object's mutex, or
// takes and releases that mutex before notifying, so no wake-up falls
// between a waiter's test and its sleep.
//
// Alarms wait in a table by id. One alarm worker fires them in due-time
// order, one at a time, running each guest handler to its return on a 16 KiB
// guest stack of its own under the guest execution lock. The worker starts
// with the first alarm of a run and is stopped and joined by the runtime stop.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "host_platform.h"
#include "ps2_kernel.h"

namespace ps2_syscalls {

namespace {

using vantorra::hex;
using Clock = std::chrono::steady_clock;

// How many ids CreateSema tries before it gives up; it is not an upper bound on the ids
// themselves.
constexpr std::int32_t kSemaIdCandidates = 32'767;
// Used only to tell the two parameter layouts apart. A larger maximum is still accepted once the
// layout is chosen.
constexpr std::int32_t kPlausibleMaxCount = 0x10000;
constexpr std::uint32_t kSemaStatusBytes = 24;
constexpr std::uint32_t kEventFlagParamBytes = 12;
constexpr std::uint32_t kEventFlagStatusBytes = 28;
// Without this bit an event flag takes one waiter at a time, and further waits and polls get
// EventBusy.
constexpr std::uint32_t kEventAttrMultiWait = 0x02;
// Set, any requested bit is enough; clear, all requested bits must be there.
constexpr std::uint32_t kWaitModeOr = 0x01;
constexpr std::uint32_t kWaitModeClearRequested = 0x10;
constexpr std::uint32_t kWaitModeClearAll = 0x20;
// A mode with a bit outside this mask is refused as IllegalMode.
constexpr std::uint32_t kWaitModeKnown = kWaitModeOr | kWaitModeClearRequested | kWaitModeClearAll;
constexpr std::uint32_t kAlarmStackSize = 0x4000;
// Sixteen bytes below the end of 32 MiB of main RAM, used when no alarm stack could be reserved.
constexpr std::uint32_t kAlarmFallbackSp = 0x1FF'FFF0;
// The length of one alarm tick: 100 ticks are 6.4 ms.
constexpr auto kAlarmTick = std::chrono::microseconds(64);

constexpr std::int32_t st(ThreadStatus s) { return static_cast<std::int32_t>(s); }
constexpr std::int32_t wt(ThreadWaitType w) { return static_cast<std::int32_t>(w); }

std::int32_t argS32(const R5900Context* ctx, int reg) { return static_cast<std::int32_t>(getRegU32(ctx, reg)); }

// The environment is looked up on the first call and the answer kept, so a later change of the
// variable has no effect.
bool traceSemaWait() {
    static const bool on = vantorra::host::envPresent("ZARN_TRACE_GUEST_WAIT");
    return on;
}

bool traceEventWait() {
    static const bool on = vantorra::host::envPresent("ZARN_TRACE_GUEST_WAIT");
    return on;
}

vantorra::CappedLine g_semaWaitTrace(256);
vantorra::CappedLine g_eventWaitTrace(256);
vantorra::CappedLine g_alarmExceptionLog(8);

// Notes a wait on an object in the calling thread's record; the object's
// mutex is held.
void enterObjectWait(ThreadInfo& thread, ThreadWaitType type, std::int32_t id) {
    // Lock order is the object's mutex first, then the thread's; leaveObjectWait keeps the same
    // order.
    std::lock_guard<std::mutex> lock(thread.mutex);
    // A thread can be suspended and waiting at once, and the status has to show both.
    thread.status = thread.suspendCount > 0 ? st(ThreadStatus::WaitSuspend) : st(ThreadStatus::Wait);
    thread.waitType = wt(type);
    thread.waitId = id;
    // Drops a release left from before this wait, so that only one made after this point ends it.
    thread.releaseWait.store(false);
}

// Ends that wait; true when it was released from outside (the flag is
// cleared). The object's mutex is held.
bool leaveObjectWait(ThreadInfo& thread) {
    std::lock_guard<std::mutex> lock(thread.mutex);
    // A thread suspended during its wait goes back to Suspend, not Run; its caller then holds it
    // in waitWhileSuspended.
    thread.status = thread.suspendCount > 0 ? st(ThreadStatus::Suspend) : st(ThreadStatus::Run);
    thread.waitType = wt(ThreadWaitType::None);
    thread.waitId = 0;
    // The flag is used up here, so one release ends one wait and does not leak into the next.
    if (thread.releaseWait.load()) {
        thread.releaseWait.store(false);
        return true;
    }
    return false;
}

// With pattern 0x5 and bits 0x6 the shared bit is 0x4: that meets an OR wait, but not an AND wait,
// which needs both bits.
bool eventConditionMet(std::uint32_t pattern, std::uint32_t bits, std::uint32_t mode) {
    return (mode & kWaitModeOr) != 0 ? (pattern & bits) != 0 : (pattern & bits) == bits;
}

// Clear-all wins when both clear bits are set, and with neither the pattern stays. From pattern
// 0x0F and bits 0x03, mode 0x10 leaves 0x0C and mode 0x20 leaves 0.
void applyClearMode(EventFlagInfo& flag, std::uint32_t bits, std::uint32_t mode) {
    if ((mode & kWaitModeClearAll) != 0) {
        flag.currPattern = 0;
    } else if ((mode & kWaitModeClearRequested) != 0) {
        flag.currPattern &= ~bits;
    }
}

void writeStatusWords(std::uint8_t* out, const std::uint32_t* words, std::size_t count) {
    std::memcpy(out, words, count * 4);
}

// Takes the semaphore or event flag with this id out of its table and wakes
// its waiters, which then see it deleted; false when the table has no such id.
// The wake-up is made under the object's own mutex, so no waiter misses it.
template <typename Table>
bool removeAndWakeWaiters(std::mutex& tableMutex, Table& table, std::int32_t id) {
    // This copy of the shared pointer keeps the record and its mutex alive after the table entry
    // is gone.
    typename Table::mapped_type object;
    {
        // The table's mutex is given back before the object's is taken, so the two are not held
        // together. Erasing under it means that of two deletes of one id only one succeeds.
        std::lock_guard<std::mutex> lock(tableMutex);
        auto it = table.find(id);
        if (it == table.end()) {
            return false;
        }
        object = it->second;
        table.erase(it);
    }
    if (object) {
        std::lock_guard<std::mutex> lock(object->mutex);
        // Set before the wake-up, so a woken waiter finds its condition true and does not go back
        // to sleep.
        object->deleted = true;
        notifyWaiters(*object, true);
    }
    return true;
}

// ---- semaphores ----------------------------------------------------------------------

void deleteSema(R5900Context* ctx) {
    const bool removed = removeAndWakeWaiters(g_sema_map_mutex, g_semas, argS32(ctx, 4));
    setReturnS32(ctx, removed ? 0 : code(KernelError::UnknownSemaId));
}

// Adds one to the count and leaves the taking to whoever waits. A woken WaitSema lowers the count
// itself, so a poll that gets the mutex first can take it and the waiter sleeps on.
void signalSema(R5900Context* ctx) {
    auto sema = lookupSemaInfo(argS32(ctx, 4));
    if (!sema) {
        setReturnS32(ctx, code(KernelError::UnknownSemaId));
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    // A full semaphore is left unchanged and nobody is woken.
    if (sema->count >= sema->maxCount) {
        setReturnS32(ctx, code(KernelError::SemaOverflow));
        return;
    }
    ++sema->count;
    notifyWaiters(*sema, false);
    setReturnS32(ctx, 0);
}

// Takes a count without waiting. Success returns the semaphore's id, where WaitSema returns 0.
void pollSema(R5900Context* ctx) {
    const std::int32_t id = argS32(ctx, 4);
    auto sema = lookupSemaInfo(id);
    if (!sema) {
        setReturnS32(ctx, code(KernelError::UnknownSemaId));
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    if (sema->count < 1) {
        setReturnS32(ctx, code(KernelError::SemaZero));
        return;
    }
    --sema->count;
    setReturnS32(ctx, id);
}

// An unknown id is reported before a bad output address, and nothing is written in either case.
void referSemaStatus(std::uint8_t* rdram, R5900Context* ctx) {
    auto sema = lookupSemaInfo(argS32(ctx, 4));
    if (!sema) {
        setReturnS32(ctx, code(KernelError::UnknownSemaId));
        return;
    }
    std::uint8_t* out = guestSpan(rdram, getRegU32(ctx, 5), kSemaStatusBytes);
    if (out == nullptr) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    std::uint32_t words[6];
    {
        // The six words are read under one lock, so they belong to one moment; the copy to guest
        // memory follows after the release.
        std::lock_guard<std::mutex> lock(sema->mutex);
        words[0] = static_cast<std::uint32_t>(sema->count);
        words[1] = static_cast<std::uint32_t>(sema->maxCount);
        words[2] = static_cast<std::uint32_t>(sema->initCount);
        words[3] = static_cast<std::uint32_t>(sema->waitThreads);
        words[4] = sema->attr;
        words[5] = sema->option;
    }
    writeStatusWords(out, words, 6);
    setReturnS32(ctx, 0);
}

// ---- event flags -----------------------------------------------------------------------

void setEventFlag(R5900Context* ctx) {
    auto flag = lookupEventFlagInfo(argS32(ctx, 4));
    if (!flag) {
        setReturnS32(ctx, code(KernelError::UnknownEventFlagId));
        return;
    }
    const std::uint32_t bits = getRegU32(ctx, 5);
    // Zero bits change nothing and wake nobody, but still count as success.
    if (bits != 0) {
        std::lock_guard<std::mutex> lock(flag->mutex);
        flag->currPattern |= bits;
        // More than one waiter may be satisfied by the same bits, so the wake-up is not limited to
        // one; each tests its own pattern again.
        notifyWaiters(*flag, true);
    }
    setReturnS32(ctx, 0);
}

void clearEventFlag(R5900Context* ctx) {
    auto flag = lookupEventFlagInfo(argS32(ctx, 4));
    if (!flag) {
        setReturnS32(ctx, code(KernelError::UnknownEventFlagId));
        return;
    }
    std::lock_guard<std::mutex> lock(flag->mutex);
    // The argument is a mask of bits to keep: pattern 0x0F with argument 0x0C leaves 0x0C, and
    // argument 0 clears everything.
    flag->currPattern &= getRegU32(ctx, 5);
    notifyWaiters(*flag, true);
    setReturnS32(ctx, 0);
}

// The mode is checked first, then the bits, then the id, so a call with several bad arguments
// reports the earliest in that order. WaitEventFlag checks in the same order.
void pollEventFlag(std::uint8_t* rdram, R5900Context* ctx) {
    const std::uint32_t mode = getRegU32(ctx, 6);
    if ((mode & ~kWaitModeKnown) != 0) {
        setReturnS32(ctx, code(KernelError::IllegalMode));
        return;
    }
    const std::uint32_t bits = getRegU32(ctx, 5);
    if (bits == 0) {
        setReturnS32(ctx, code(KernelError::ZeroWaitPattern));
        return;
    }
    auto flag = lookupEventFlagInfo(argS32(ctx, 4));
    if (!flag) {
        setReturnS32(ctx, code(KernelError::UnknownEventFlagId));
        return;
    }
    const std::uint32_t resultAddr = getRegU32(ctx, 7);
    std::lock_guard<std::mutex> lock(flag->mutex);
    // On a single-waiter flag even a poll is refused while a thread waits, whether or not its
    // condition holds.
    if ((flag->attr & kEventAttrMultiWait) == 0 && flag->waitThreads >= 1) {
        setReturnS32(ctx, code(KernelError::EventBusy));
        return;
    }
    if (!eventConditionMet(flag->currPattern, bits, mode)) {
        setReturnS32(ctx, code(KernelError::EventCondition));
        return;
    }
    // The guest gets the pattern as it was before the clear mode takes bits out of it. Result
    // address 0 means it is not wanted.
    if (resultAddr != 0) {
        writeGuestU32(rdram, resultAddr, flag->currPattern);
    }
    applyClearMode(*flag, bits, mode);
    setReturnS32(ctx, 0);
}

void referEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx) {
    auto flag = lookupEventFlagInfo(argS32(ctx, 4));
    if (!flag) {
        setReturnS32(ctx, code(KernelError::UnknownEventFlagId));
        return;
    }
    const std::uint32_t addr = getRegU32(ctx, 5);
    // Address 0 is refused explicitly here and gives Failure, like a range that does not map.
    std::uint8_t* out = addr != 0 ? guestSpan(rdram, addr, kEventFlagStatusBytes) : nullptr;
    if (out == nullptr) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    std::uint32_t words[7];
    {
        std::lock_guard<std::mutex> lock(flag->mutex);
        words[0] = flag->attr;
        words[1] = flag->option;
        words[2] = flag->initPattern;
        words[3] = flag->currPattern;
        words[4] = static_cast<std::uint32_t>(flag->waitThreads);
        // The last two of the seven words are always written as zero.
        words[5] = 0;
        words[6] = 0;
    }
    writeStatusWords(out, words, 7);
    setReturnS32(ctx, 0);
}

// ---- alarms ------------------------------------------------------------------------------

// The worker, per run: started by the first alarm, stopped by the runtime stop.
std::thread g_alarmWorker;
// Set by the starter before the thread exists and cleared by the worker on its way out, so two
// first alarms cannot start two workers.
bool g_alarmWorkerRunning = false;  // under g_alarm_mutex
bool g_alarmWorkerStop = false;     // under g_alarm_mutex
// Kept so that the stop knows which runtime's guest lock to give back while it joins.
PS2Runtime* g_alarmWorkerRuntime = nullptr;  // under g_alarm_mutex
std::mutex g_alarmWorkerThreadMutex;          // g_alarmWorker itself

// Kept per thread, so one worker reserves its stack once and reuses it for each alarm, while a new
// worker reserves its own.
thread_local PS2Runtime* s_alarmStackRuntime = nullptr;
thread_local std::uint32_t s_alarmStackTop = 0;

// Runs one guest handler to its end on the worker thread. The caller must not hold g_alarm_mutex,
// since the handler may set or cancel alarms. An alarm without runtime, memory or known handler is
// dropped silently.
void runAlarmHandler(const AlarmInfo& alarm) {
    PS2Runtime* runtime = alarm.runtime;
    if (runtime == nullptr || alarm.rdram == nullptr || alarm.handler == 0 || !runtime->hasFunction(alarm.handler)) {
        return;
    }
    // A failed reservation leaves the top at 0, so this alarm runs on the fallback stack and the
    // next one tries to reserve again.
    if (s_alarmStackRuntime != runtime || s_alarmStackTop == 0) {
        s_alarmStackRuntime = runtime;
        s_alarmStackTop = runtime->reserveAsyncCallbackStack(kAlarmStackSize, 16);
    }
    // A fresh context for each alarm, so no register value carries over from an earlier handler.
    auto ctx = std::make_unique<R5900Context>();
    setRegU32(ctx.get(), 28, alarm.gp);
    setRegU32(ctx.get(), 29, s_alarmStackTop != 0 ? s_alarmStackTop : kAlarmFallbackSp);
    // Register 31 is the return address. Zero makes the handler's final return set pc to 0, which
    // is what ends the loop below.
    setRegU32(ctx.get(), 31, 0);
    // Registers 4 to 6 are the handler's first three arguments: the alarm id, the ticks as asked
    // for, and the caller's own value.
    setRegU32(ctx.get(), 4, static_cast<std::uint32_t>(alarm.id));
    setRegU32(ctx.get(), 5, alarm.ticks);
    setRegU32(ctx.get(), 6, alarm.commonArg);
    setRegU32(ctx.get(), 7, 0);
    ctx->pc = alarm.handler;
    try {
        // The guest lock is held for the whole handler and given back when the try block is left,
        // also by an exception.
        PS2Runtime::GuestExecutionScope guest(runtime);
        // Each pass runs one host function, which leaves in pc where the guest goes next. Besides
        // a return to 0, a runtime stop or a pc without a function ends the handler.
        while (ctx->pc != 0 && !runtime->isStopRequested()) {
            if (!runtime->hasFunction(ctx->pc)) {
                break;
            }
            runtime->lookupFunction(ctx->pc)(alarm.rdram, ctx.get(), runtime);
        }
    } catch (const ThreadExitException&) {
    } catch (const std::exception& e) {
        // The exception ends only this handler; the worker goes on with the next alarm. The log is
        // capped so that a failing repeated alarm cannot flood the output.
        if (g_alarmExceptionLog.admit()) {
            vantorra::writeLine(stderr, std::string("[SetAlarm] callback exception: ") + e.what());
        }
    }
}

void alarmWorkerMain() {
    // Marks the thread so that WaitSema and WaitEventFlag refuse to block: a handler asleep here
    // would hold up all later alarms.
    g_onKernelWorker = true;
    std::unique_lock<std::mutex> lock(g_alarm_mutex);
    while (!g_alarmWorkerStop) {
        if (g_alarms.empty()) {
            // After any wake-up the loop starts over, so the stop flag and the table are looked at
            // again before anything is done.
            g_alarm_cv.wait(lock);
            continue;
        }
        // The table is ordered by id, not by due time, so the earliest is searched for. The strict
        // comparison keeps the first one met when two are due at the same moment.
        auto earliest = g_alarms.end();
        for (auto it = g_alarms.begin(); it != g_alarms.end(); ++it) {
            if (it->second && (earliest == g_alarms.end() || it->second->dueTime < earliest->second->dueTime)) {
                earliest = it;
            }
        }
        // Only empty entries were found. They are thrown out so that the next pass sleeps instead
        // of spinning on a table that is not empty.
        if (earliest == g_alarms.end()) {
            g_alarms.clear();
            continue;
        }
        // Copied out of the record, because a cancel during the wait may remove the entry and with
        // it the alarm.
        const Clock::time_point due = earliest->second->dueTime;
        if (due > Clock::now()) {
            // A notify cuts this short. With an alarm due in 50 ms and a new one set for 5 ms, the
            // worker wakes, searches again and sleeps for the nearer one.
            g_alarm_cv.wait_until(lock, due);
            continue;
        }
        // The local pointer keeps the alarm alive once it leaves the table. It is erased before
        // the handler runs, so it fires once and a cancel from then on fails.
        const std::shared_ptr<AlarmInfo> alarm = earliest->second;
        g_alarms.erase(earliest);
        // The handler may call SetAlarm or CancelAlarm, which take this same mutex on this same
        // thread.
        lock.unlock();
        runAlarmHandler(*alarm);
        lock.lock();
    }
    // Cleared under the mutex, so a starter sees either a worker that is still running or one that
    // has left its loop.
    g_alarmWorkerRunning = false;
    g_alarm_cv.notify_all();
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------------

bool readGuestU32Safe(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& out) {
    // The word as one bounded range: one that runs past the end of RAM or
    // the scratchpad is not assembled from both ends.
    const std::uint8_t* p = guestSpan(rdram, address, 4);
    if (p == nullptr) {
        // The output is zeroed on failure, so the caller never sees a stale word.
        out = 0;
        return false;
    }
    std::memcpy(&out, p, 4);
    return true;
}

// The top three address bits are ignored, so a main-RAM address in a mirrored segment passes:
// 0x80100000 counts as 0x00100000. What remains must lie below 32 MiB; 0x02000000 is refused.
bool looksLikeGuestPointerOrNull(std::uint32_t value) { return value == 0 || (value & 0x1FFF'FFFFu) < 0x200'0000u; }

// Tells two word orders apart by which word looks like a maximum count. One has the maximum in
// word 1, the initial count in word 2, and attribute and option in words 4 and 5; the other holds
// attribute, option, initial count and maximum in words 0 to 3. With fewer than four words the
// first is taken.
SemaParams decodeCreateSemaParams(const std::uint32_t* words, std::size_t count) {
    auto plausibleMax = [](std::uint32_t v) {
        const std::int32_t s = static_cast<std::int32_t>(v);
        return s > 0 && s <= kPlausibleMaxCount;
    };
    // Words that could not be read count as 0.
    auto word = [&](std::size_t index) { return index < count ? words[index] : 0u; };
    bool layoutB = false;
    if (count >= 4) {
        const bool max12 = plausibleMax(word(3));
        const bool max4 = plausibleMax(word(1));
        // A plausible word 3 beside an implausible word 1 settles it: {1, 0, 0, 1} gives maximum 1
        // and attribute 1. If both are plausible, word 5 decides: in the first order it is the
        // option, so a value that is not pointer-like there speaks for the second. In all other
        // cases the first order stands.
        layoutB = (max12 && !max4) ||
                  (max12 && max4 && !looksLikeGuestPointerOrNull(word(5)) && looksLikeGuestPointerOrNull(word(1)));
    }
    SemaParams params;
    if (layoutB) {
        params.attr = word(0);
        params.option = word(1);
        params.initCount = static_cast<std::int32_t>(word(2));
        params.maxCount = static_cast<std::int32_t>(word(3));
    } else {
        params.maxCount = static_cast<std::int32_t>(word(1));
        params.initCount = static_cast<std::int32_t>(word(2));
        params.attr = word(4);
        params.option = word(5);
    }
    return params;
}

// Zero ticks count as one, so the shortest alarm is 64 microseconds; the longest, 65535 ticks, is
// about 4.19 seconds.
std::chrono::microseconds alarmTicksToDuration(std::uint16_t ticks) {
    return kAlarmTick * (ticks == 0 ? 1 : ticks);
}

void ensureAlarmWorkerRunning(PS2Runtime* runtime) {
    std::thread finished;
    {
        // The thread mutex is taken before g_alarm_mutex here, in stopAlarmWorker and in
        // alarmWorkerRunning; taking them the other way round could deadlock.
        std::lock_guard<std::mutex> threadLock(g_alarmWorkerThreadMutex);
        {
            std::lock_guard<std::mutex> lock(g_alarm_mutex);
            // Once a stop is requested no worker is started, so an alarm set that late stays in
            // the table.
            if (g_alarmWorkerRunning || runtime == nullptr || runtime->isStopRequested()) {
                return;
            }
            // A stop flag left from an earlier run would make the new worker leave at once.
            g_alarmWorkerStop = false;
            g_alarmWorkerRunning = true;
            g_alarmWorkerRuntime = runtime;
        }
        // A worker of an earlier run that ended on its own thread is reaped here.
        finished = std::move(g_alarmWorker);
        try {
            g_alarmWorker = std::thread(alarmWorkerMain);
        } catch (...) {
            // If the thread could not be created the flag is taken back, or no later alarm would
            // start a worker.
            std::lock_guard<std::mutex> lock(g_alarm_mutex);
            g_alarmWorkerRunning = false;
            throw;
        }
    }
    // Joined with both mutexes released, so neither is held while the old thread finishes.
    if (finished.joinable()) {
        finished.join();
    }
}

// Asks the worker to leave and waits for it. Alarms still in the table are neither fired nor
// removed here.
void stopAlarmWorker() {
    PS2Runtime* runtime = nullptr;
    std::thread worker;
    {
        // One step under the thread lock: a worker started after this stop
        // is not the one taken out here.
        std::lock_guard<std::mutex> threadLock(g_alarmWorkerThreadMutex);
        {
            std::lock_guard<std::mutex> lock(g_alarm_mutex);
            // The flag is set under the mutex the worker sleeps with, so the notify cannot fall
            // between its test and its sleep.
            g_alarmWorkerStop = true;
            runtime = g_alarmWorkerRuntime;
            g_alarm_cv.notify_all();
        }
        worker = std::move(g_alarmWorker);
    }
    // No worker was started, or another stop has already taken it out.
    if (!worker.joinable()) {
        return;
    }
    // A thread cannot join itself.
    if (worker.get_id() == std::this_thread::get_id()) {
        // A handler asked for the stop: the worker leaves once it returns.
        worker.detach();
        return;
    }
    // A handler that is running or due needs the guest lock to finish.
    PS2Runtime::GuestExecutionReleaseScope released(runtime);
    worker.join();
}

// Also true for a worker that has left its loop but has not been joined yet.
bool alarmWorkerRunning() {
    std::lock_guard<std::mutex> threadLock(g_alarmWorkerThreadMutex);
    std::lock_guard<std::mutex> lock(g_alarm_mutex);
    return g_alarmWorkerRunning || g_alarmWorker.joinable();
}

// ---- semaphores --------------------------------------------------------------------------------

void CreateSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t addr = getRegU32(ctx, 4);
    if (addr == 0) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    std::uint32_t words[6] = {};
    std::size_t count = 0;
    // Read word by word, so a shorter block at the very end of memory still gives the words that
    // exist; the layout choice takes the count into account.
    while (count < 6 && readGuestU32Safe(rdram, addr + 4 * static_cast<std::uint32_t>(count), words[count])) {
        ++count;
    }
    // Both layouts need word 2 for the initial count, so fewer than three words cannot be decoded.
    if (count < 3) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    SemaParams params = decodeCreateSemaParams(words, count);
    // The maximum is raised to at least 1 first, because clamp needs an upper bound that is not
    // below 0. A maximum of 4 with an initial count of 9 starts at 4.
    params.maxCount = std::max(params.maxCount, 1);
    params.initCount = std::clamp(params.initCount, 0, params.maxCount);

    auto sema = std::make_shared<SemaInfo>();
    sema->count = params.initCount;
    sema->maxCount = params.maxCount;
    sema->initCount = params.initCount;
    sema->attr = params.attr;
    sema->option = params.option;

    // Stays -1, and is returned as such, if every id tried is taken.
    std::int32_t id = -1;
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        for (std::int32_t attempt = 0; attempt < kSemaIdCandidates; ++attempt) {
            // Ids handed out are positive, so a counter below 1 is put back to 1.
            if (g_nextSemaId < 1) {
                g_nextSemaId = 1;
            }
            const std::int32_t candidate = g_nextSemaId;
            // The counter moves on even when the candidate is taken, so a freed id is not handed
            // out again at once. After the largest value it returns to 1.
            g_nextSemaId = candidate == std::numeric_limits<std::int32_t>::max() ? 1 : candidate + 1;
            if (g_semas.find(candidate) == g_semas.end()) {
                id = candidate;
                g_semas[id] = sema;
                break;
            }
        }
    }
    setReturnS32(ctx, id);
}

// The i-prefixed calls behave exactly like their plain forms; both names lead to the same helper.
void DeleteSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { deleteSema(ctx); }
void iDeleteSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { deleteSema(ctx); }
void SignalSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { signalSema(ctx); }
void iSignalSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { signalSema(ctx); }
void PollSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { pollSema(ctx); }
void iPollSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { pollSema(ctx); }
void ReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referSemaStatus(rdram, ctx); }
void iReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referSemaStatus(rdram, ctx); }

void WaitSema(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::int32_t id = argS32(ctx, 4);
    auto sema = lookupSemaInfo(id);
    if (!sema) {
        setReturnS32(ctx, code(KernelError::UnknownSemaId));
        return;
    }
    // Tested before any thread record is looked up, so a worker gets by without one.
    if (g_onKernelWorker) {
        // A worker takes a count that is there and never waits for one.
        std::lock_guard<std::mutex> lock(sema->mutex);
        if (sema->count > 0) {
            --sema->count;
            setReturnS32(ctx, 0);
            return;
        }
        refuseBlockingOnWorker("WaitSema", ctx, code(KernelError::ReleasedWait));
        return;
    }
    auto thread = ensureCurrentThreadInfo(ctx);
    throwIfTerminated(thread);
    std::int32_t result = 0;
    {
        KernelWait wait(runtime, sema->mutex);
        // A count that is already there is taken below without entering a wait. The count never
        // goes below zero, so zero is the only case to wait for.
        if (sema->count == 0) {
            if (g_semaWaitTrace.admit() && traceSemaWait()) {
                vantorra::writeLine(stderr, "[sema:wait] tid=" + std::to_string(g_currentThreadId) + " sid=" +
                                                std::to_string(id) + " pc=" + hex(ctx->pc) +
                                                " ra=" + hex(getRegU32(ctx, 31)));
            }
            enterObjectWait(*thread, ThreadWaitType::Semaphore, id);
            ++sema->waitThreads;
            wait.wait(sema->cv, sema->changes, [&] {
                // Besides a count, deletion, release and termination also end the sleep; each of
                // them is sorted out below, still under the semaphore's mutex.
                return sema->count > 0 || sema->deleted || thread->releaseWait.load() || thread->terminate.load();
            });
            --sema->waitThreads;
            // A release overrides deletion: if both happened, the guest sees ReleasedWait.
            if (sema->deleted) {
                result = code(KernelError::ObjectDeleted);
            }
            if (leaveObjectWait(*thread)) {
                result = code(KernelError::ReleasedWait);
            }
            // Thrown only after the waiter count and the thread record are put back, and before a
            // count is taken, so a terminated thread leaves no trace in the semaphore.
            if (thread->terminate.load()) {
                throw ThreadExitException();
            }
        }
        // Only a wait that ended normally takes a count; a released or deleted one leaves it for
        // others.
        if (result == 0 && sema->count > 0) {
            --sema->count;
        }
        // A suspended thread may stay below for long, so the semaphore's mutex is given back first
        // and others can go on using the semaphore.
        wait.lock().unlock();
        waitWhileSuspended(thread, runtime);
    }
    setReturnS32(ctx, result);
}

// ---- event flags ----------------------------------------------------------------------------------

void CreateEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    auto flag = std::make_shared<EventFlagInfo>();
    // A block that does not map is no error: the flag is still created, with the record's default
    // values.
    if (const std::uint8_t* block = guestSpan(rdram, getRegU32(ctx, 4), kEventFlagParamBytes)) {
        std::uint32_t words[3];
        std::memcpy(words, block, sizeof(words));
        flag->attr = words[0];
        flag->option = words[1];
        flag->initPattern = words[2];
        // The initial pattern is kept beside the current one only to be reported by the status
        // call.
        flag->currPattern = words[2];
    }
    std::int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
        id = g_nextEventFlagId;
        // Event flag ids count up and return to 1 after the largest value.
        g_nextEventFlagId = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
        g_eventFlags[id] = flag;
    }
    setReturnS32(ctx, id);
}

void DeleteEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const bool removed = removeAndWakeWaiters(g_event_flag_map_mutex, g_eventFlags, argS32(ctx, 4));
    setReturnS32(ctx, removed ? 0 : code(KernelError::UnknownEventFlagId));
}

void SetEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setEventFlag(ctx); }
void iSetEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setEventFlag(ctx); }
void ClearEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { clearEventFlag(ctx); }
void iClearEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { clearEventFlag(ctx); }
void PollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pollEventFlag(rdram, ctx); }
void iPollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pollEventFlag(rdram, ctx); }
void ReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referEventFlagStatus(rdram, ctx); }
void iReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { referEventFlagStatus(rdram, ctx); }

void WaitEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t mode = getRegU32(ctx, 6);
    if ((mode & ~kWaitModeKnown) != 0) {
        setReturnS32(ctx, code(KernelError::IllegalMode));
        return;
    }
    const std::uint32_t bits = getRegU32(ctx, 5);
    if (bits == 0) {
        setReturnS32(ctx, code(KernelError::ZeroWaitPattern));
        return;
    }
    const std::int32_t id = argS32(ctx, 4);
    auto flag = lookupEventFlagInfo(id);
    if (!flag) {
        setReturnS32(ctx, code(KernelError::UnknownEventFlagId));
        return;
    }
    if (g_onKernelWorker) {
        // A worker gets the answer of a poll when the condition holds, and
        // never waits for it.
        pollEventFlag(rdram, ctx);
        // The poll has left its answer in register 2. Only an unmet condition is turned into a
        // refusal; success and the other errors pass through.
        if (argS32(ctx, 2) == code(KernelError::EventCondition)) {
            refuseBlockingOnWorker("WaitEventFlag", ctx, code(KernelError::ReleasedWait));
        }
        return;
    }
    const std::uint32_t resultAddr = getRegU32(ctx, 7);
    auto thread = ensureCurrentThreadInfo(ctx);
    std::int32_t result = 0;
    std::uint32_t reported = 0;
    {
        KernelWait wait(runtime, flag->mutex);
        // Tested under the flag's mutex, so two threads cannot both become the waiter of a
        // single-waiter flag.
        if ((flag->attr & kEventAttrMultiWait) == 0 && flag->waitThreads >= 1) {
            setReturnS32(ctx, code(KernelError::EventBusy));
            return;
        }
        throwIfTerminated(thread);
        // A condition that holds already skips the wait, and the thread record is never marked as
        // waiting.
        if (!thread->releaseWait.load() && !thread->terminate.load() && !flag->deleted &&
            !eventConditionMet(flag->currPattern, bits, mode)) {
            if (g_eventWaitTrace.admit() && traceEventWait()) {
                vantorra::writeLine(stderr, "[event:wait] tid=" + std::to_string(g_currentThreadId) + " eid=" +
                                                std::to_string(id) + " requested=" + hex(bits) + " actual=" +
                                                hex(flag->currPattern) + " pc=" + hex(ctx->pc) +
                                                " ra=" + hex(getRegU32(ctx, 31)));
            }
            enterObjectWait(*thread, ThreadWaitType::EventFlag, id);
            ++flag->waitThreads;
            // The test runs again after each wake-up. If two threads wait for bit 0x1 with mode
            // 0x10 and it is set once, the first to wake clears it and the other sleeps on.
            wait.wait(flag->cv, flag->changes, [&] {
                return thread->releaseWait.load() || thread->terminate.load() || flag->deleted ||
                       eventConditionMet(flag->currPattern, bits, mode);
            });
            --flag->waitThreads;
            if (leaveObjectWait(*thread)) {
                result = code(KernelError::ReleasedWait);
            }
            // The waiter count is already lowered here; otherwise a terminated waiter would keep a
            // single-waiter flag busy for good.
            if (thread->terminate.load()) {
                throw ThreadExitException();
            }
        }
        // A release keeps its own result even if the flag was deleted too.
        if (result == 0 && flag->deleted) {
            result = code(KernelError::ObjectDeleted);
        }
        if (result == 0) {
            // Read before the clear and still under the mutex, so the guest is told the very
            // pattern that ended its wait.
            reported = flag->currPattern;
            applyClearMode(*flag, bits, mode);
        }
    }
    // Guest memory only with the guest lock back.
    if (result == 0 && resultAddr != 0) {
        writeGuestU32(rdram, resultAddr, reported);
    }
    // Runs after the wait's scope has closed, so a suspended thread does not hold the flag's
    // mutex.
    waitWhileSuspended(thread, runtime);
    setReturnS32(ctx, result);
}

// ---- alarms ----------------------------------------------------------------------------------------

void SetAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Only the low 16 bits count: 0x10001 asks for one tick.
    const std::uint16_t ticks = static_cast<std::uint16_t>(getRegU32(ctx, 4) & 0xFFFF);
    const std::uint32_t handler = getRegU32(ctx, 5);
    // A handler the runtime does not know is refused now, while the caller can still be told.
    if (runtime == nullptr || handler == 0 || !runtime->hasFunction(handler)) {
        setReturnS32(ctx, code(KernelError::Failure));
        return;
    }
    auto alarm = std::make_shared<AlarmInfo>();
    alarm->ticks = ticks;
    alarm->handler = handler;
    alarm->commonArg = getRegU32(ctx, 6);
    alarm->gp = getRegU32(ctx, 28);
    alarm->sp = getRegU32(ctx, 29);
    alarm->rdram = rdram;
    alarm->runtime = runtime;
    // The time runs from this call, not from when the worker first sees the alarm.
    alarm->dueTime = Clock::now() + alarmTicksToDuration(ticks);
    std::int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_alarm_mutex);
        id = g_nextAlarmId;
        g_nextAlarmId = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
        // Stored before the alarm enters the table, because the worker hands this id to the
        // handler.
        alarm->id = id;
        g_alarms[id] = alarm;
    }
    // Called with g_alarm_mutex released, since it takes that mutex itself after the thread mutex.
    ensureAlarmWorkerRunning(runtime);
    {
        std::lock_guard<std::mutex> lock(g_alarm_mutex);
        // A worker that is already asleep until a later alarm must search again, as this one may
        // be due first.
        g_alarm_cv.notify_all();
    }
    setReturnS32(ctx, id);
}

void iSetAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SetAlarm(rdram, ctx, runtime); }

void CancelAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t id = argS32(ctx, 4);
    bool erased = false;
    if (id > 0) {
        std::lock_guard<std::mutex> lock(g_alarm_mutex);
        // An alarm whose handler has started or finished is no longer in the table, so cancelling
        // it gives Failure; a handler that is running is not interrupted.
        erased = g_alarms.erase(id) == 1;
        if (erased) {
            // The worker may be sleeping until this alarm's due time and has to pick another.
            g_alarm_cv.notify_all();
        }
    }
    setReturnS32(ctx, erased ? 0 : code(KernelError::Failure));
}

void iCancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { CancelAlarm(rdram, ctx, runtime); }
void ReleaseAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { CancelAlarm(rdram, ctx, runtime); }
void iReleaseAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { CancelAlarm(rdram, ctx, runtime); }
// Reports success and leaves alarms that are already set as they are.
void InitAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

}  // namespace ps2_syscalls
