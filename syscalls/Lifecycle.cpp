// Kernel lifecycle: the one instance of every kernel table, lock and counter;
// the routines that act for the calling guest thread; bounded guest memory
// access; and the runtime's stop path (wake and forget every kernel object,
// then join or detach the host threads of guest threads).
#include <algorithm>
#include <cstring>

#include "guest_pointers.h"
#include "ps2_kernel.h"

std::atomic<std::int32_t> g_activeThreads{0};

namespace ps2_syscalls {

// Records are held by shared pointer, so a thread still waiting on one keeps it alive after
// notifyRuntimeStop has emptied the table.
std::unordered_map<std::int32_t, std::shared_ptr<ThreadInfo>> g_threads;
std::mutex g_thread_map_mutex;
// Kept apart from g_threads, because the stop path empties that table at once while the host
// threads must stay here until they are joined or detached.
std::unordered_map<std::int32_t, std::thread> g_hostThreads;
std::mutex g_host_thread_mutex;
std::unordered_map<std::int32_t, std::shared_ptr<SemaInfo>> g_semas;
std::mutex g_sema_map_mutex;
std::unordered_map<std::int32_t, std::shared_ptr<EventFlagInfo>> g_eventFlags;
std::mutex g_event_flag_map_mutex;
std::unordered_map<std::int32_t, std::shared_ptr<AlarmInfo>> g_alarms;
std::mutex g_alarm_mutex;
std::condition_variable g_alarm_cv;
// Both handler tables are emptied under interrupt_state::g_irq_handler_mutex, which is not one of
// the locks defined here.
std::unordered_map<std::int32_t, IrqHandlerInfo> g_intcHandlers;
std::unordered_map<std::int32_t, IrqHandlerInfo> g_dmacHandlers;
std::unordered_map<std::int32_t, std::vector<ExitHandlerEntry>> g_exit_handlers;
std::mutex g_exit_handler_mutex;
std::unordered_map<std::uint32_t, std::uint32_t> g_syscall_overrides;
std::set<std::uint32_t> g_syscall_mirror_addrs;
std::mutex g_syscall_override_mutex;
std::unordered_map<std::uint8_t, std::uint32_t> g_bootmode_addresses;
std::mutex g_bootmode_mutex;
std::unordered_map<std::int32_t, std::FILE*> g_fileDescriptors;
std::mutex g_fd_mutex;
std::unordered_map<std::uint32_t, RpcClientState> g_rpc_clients;
std::unordered_map<std::uint32_t, RpcServerState> g_rpc_servers;
std::mutex g_rpc_mutex;
std::unordered_map<std::int32_t, SifModuleRecord> g_sif_modules_by_id;
std::unordered_map<std::string, std::int32_t> g_sif_module_id_by_path;
std::mutex g_sif_module_mutex;

// Recursive because a call runs guest server and end functions on the calling thread, and such a
// function may itself make another call.
std::recursive_mutex g_sif_call_rpc_mutex;
std::mutex g_osd_mutex;
std::mutex g_tls_mutex;
std::mutex g_sys_fd_mutex;
std::once_flag g_alarm_worker_once;

// Starts at 2 because id 1 is what g_currentThreadId holds on a host thread that has not set its
// own. notifyRuntimeStop restores the same start.
std::int32_t g_nextThreadId = 2;
std::int32_t g_nextSemaId = 1;
std::int32_t g_nextEventFlagId = 1;
std::int32_t g_nextAlarmId = 1;
std::int32_t g_nextIntcHandlerId = 1;
std::int32_t g_nextDmacHandlerId = 1;
std::int32_t g_nextFd = 3;
std::int32_t g_next_sif_module_id = 1;
std::int32_t g_rpc_next_id = 1;
std::uint32_t g_rpc_packet_index = 0;
std::uint32_t g_rpc_server_index = 0;
std::uint32_t g_tls_index = 0;
std::uint32_t g_bootmode_pool_offset = 0;
bool g_bootmode_initialized = false;
bool g_osd_config_initialized = false;
// Makes SifInitRpc clear the client and server tables on its first pass and leave them alone on
// later ones.
bool g_rpc_initialized = false;
std::uint32_t g_osd_config_raw = 0;

// Per host thread, so kernel routines can find the calling guest thread without being passed an
// id.
thread_local std::int32_t g_currentThreadId = 1;
thread_local bool g_onKernelWorker = false;

namespace {
vantorra::CappedLine g_workerBlockLog(16);
}  // namespace

// A true result means the caller must return at once without waiting: the result is already in the
// return register. On an ordinary thread it returns false and leaves the context untouched, and
// the call goes on to block as usual.
bool refuseBlockingOnWorker(const char* call, R5900Context* ctx, std::int32_t result) {
    if (!g_onKernelWorker) {
        return false;
    }
    // The log's admission limits the output alone; the refusal below takes place whether or not a
    // line was written.
    if (g_workerBlockLog.admit()) {
        vantorra::writeLine(stderr, std::string("[kernel:worker-block] call=") + call +
                                        " tid=" + std::to_string(g_currentThreadId) +
                                        " pc=" + vantorra::hex(ctx != nullptr ? ctx->pc : 0) +
                                        " ra=" + vantorra::hex(ctx != nullptr ? getRegU32(ctx, 31) : 0) +
                                        " result=" + std::to_string(result));
    }
    if (ctx != nullptr) {
        setReturnS32(ctx, result);
    }
    return true;
}

// ---- bounded guest memory ------------------------------------------------------

std::uint8_t* guestSpan(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    std::uint8_t* first = getMemPtr(rdram, address);
    if (first == nullptr) {
        return nullptr;
    }
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    // The limit is that of the region the address resolved to, since the offset counts from the
    // start of that region.
    const std::uint64_t limit = inScratchpad ? PS2Memory::kScratchpadSize : PS2_RAM_SIZE;
    // The size is compared first, so that limit - size cannot wrap below zero. With a limit of
    // 0x4000 and a size of 4, offset 0x3FFC passes and 0x3FFD is refused, because its last byte
    // would lie outside.
    if (size > limit || offset > limit - size) {
        return nullptr;
    }
    return first;
}

// The cast lets both overloads share one bounds check. Nothing is written through the pointer
// here, and the caller gets it back as const.
const std::uint8_t* guestSpan(const std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    return guestSpan(const_cast<std::uint8_t*>(rdram), address, size);
}

// On failure value keeps what it held, so callers that ignore the result must preset it, as
// readWord in RPC.cpp does with 0.
bool readGuestU32(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value) {
    const std::uint8_t* p = guestSpan(rdram, address, 4);
    if (p == nullptr) {
        return false;
    }
    // Copying bytes avoids an unaligned or wrongly typed host access, whatever the guest address
    // is.
    std::memcpy(&value, p, 4);
    return true;
}

bool writeGuestU32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    std::uint8_t* p = guestSpan(rdram, address, 4);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, &value, 4);
    return true;
}

// The eight bytes are checked as one span, so a value that would cross the end of the region is
// refused whole and not half written.
bool writeGuestU64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    std::uint8_t* p = guestSpan(rdram, address, 8);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, &value, 8);
    return true;
}

// ---- routines for the calling thread -------------------------------------------

std::shared_ptr<ThreadInfo> ensureCurrentThreadInfo(const R5900Context* ctx) {
    // Lookup and insertion share one lock, so two callers with the same id cannot create two
    // records. An entry holding a null pointer counts as missing and is replaced below.
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    auto it = g_threads.find(g_currentThreadId);
    if (it != g_threads.end() && it->second) {
        return it->second;
    }
    auto record = std::make_shared<ThreadInfo>();
    // The caller is already running, so its new record begins as started and in the Run state, not
    // as a thread waiting to be started.
    record->started = true;
    record->status = static_cast<std::int32_t>(ThreadStatus::Run);
    record->currentPriority = record->initPriority;
    // Registers 29 and 28 are the stack and global pointers. The values are those of this moment;
    // without a context the record keeps its defaults.
    if (ctx != nullptr) {
        record->entry = ctx->pc;
        record->stack = getRegU32(ctx, 29);
        record->gp = getRegU32(ctx, 28);
    }
    g_threads[g_currentThreadId] = record;
    return record;
}

// Returns its own reference, or null for an unknown id. The table lock is released on return, so
// the caller can take the record's mutex without holding both.
std::shared_ptr<ThreadInfo> lookupThreadInfo(std::int32_t tid) {
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    auto it = g_threads.find(tid);
    return it != g_threads.end() ? it->second : nullptr;
}

// Leaves the guest thread by exception, so the frames in between release their locks as they
// unwind. A null record counts as not terminated.
void throwIfTerminated(const std::shared_ptr<ThreadInfo>& record) {
    if (record && record->terminate.load()) {
        throw ThreadExitException();
    }
}

void waitWhileSuspended(const std::shared_ptr<ThreadInfo>& record, PS2Runtime* runtime) {
    if (!record) {
        return;
    }
    KernelWait wait(runtime, record->mutex);
    // A thread that is not suspended returns here with its status and wait fields unchanged.
    if (record->suspendCount <= 0) {
        return;
    }
    record->status = static_cast<std::int32_t>(ThreadStatus::Suspend);
    // A suspended thread waits on no kernel object, so the wait type and id are reset and no older
    // wait shows in the record.
    record->waitType = static_cast<std::int32_t>(ThreadWaitType::None);
    record->waitId = 0;
    // Termination also ends the wait; otherwise a thread whose suspend count stays above 0 could
    // not be brought out by the stop path.
    wait.wait(record->cv, [&] { return record->suspendCount <= 0 || record->terminate.load(); });
    // Tested before the status is set, so a terminated thread leaves by exception and is not
    // marked as running again.
    if (record->terminate.load()) {
        throw ThreadExitException();
    }
    record->status = static_cast<std::int32_t>(ThreadStatus::Run);
}

std::shared_ptr<SemaInfo> lookupSemaInfo(std::int32_t id) {
    std::lock_guard<std::mutex> lock(g_sema_map_mutex);
    auto it = g_semas.find(id);
    return it != g_semas.end() ? it->second : nullptr;
}

std::shared_ptr<EventFlagInfo> lookupEventFlagInfo(std::int32_t id) {
    std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
    auto it = g_eventFlags.find(id);
    return it != g_eventFlags.end() ? it->second : nullptr;
}

// ---- runtime stop ------------------------------------------------------------------

namespace {

// Wakes every waiter of an object. The notification is made while holding
// the object's own mutex: a waiter tests its predicate under that mutex, so
// the wake-up cannot fall between its test and its sleep.
template <class Record>
void wakeAllUnderOwnMutex(Record& record) {
    std::lock_guard<std::mutex> lock(record.mutex);
    notifyWaiters(record, true);
}

// Counts calls of notifyRuntimeStop. Relaxed order is enough because the number stands alone and
// publishes no other data.
std::atomic<std::uint64_t> g_stopNotices{0};

}  // namespace

std::uint64_t runtimeStopNoticeCount() { return g_stopNotices.load(std::memory_order_relaxed); }

// Each object table is handled in the same way: copy the records out and clear the table under its
// lock, then wake the waiters with that lock released. Guest host threads are not waited for here;
// joinAllGuestHostThreads does that and relies on this routine having woken them first.
void notifyRuntimeStop() {
    g_stopNotices.fetch_add(1, std::memory_order_relaxed);
    // Comes before the handler tables are emptied, so that the worker is stopped before its
    // handlers are forgotten.
    stopInterruptWorker();

    {
        std::lock_guard<std::mutex> lock(interrupt_state::g_irq_handler_mutex);
        g_intcHandlers.clear();
        g_dmacHandlers.clear();
        g_nextIntcHandlerId = 1;
        g_nextDmacHandlerId = 1;
        // All bits set leaves no cause masked, so a mask changed by this run does not carry over
        // into the next.
        interrupt_state::g_enabled_intc_mask = 0xFFFF'FFFFu;
        interrupt_state::g_enabled_dmac_mask = 0xFFFF'FFFFu;
    }
    {
        std::lock_guard<std::mutex> lock(interrupt_state::g_vsync_flag_mutex);
        interrupt_state::g_vsync_registration = {};
        interrupt_state::g_vsync_tick_counter = 0;
    }

    // These references keep the records alive after the table is cleared, so they can still be
    // flagged and notified.
    std::vector<std::shared_ptr<ThreadInfo>> threads;
    threads.reserve(32);
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        for (auto& [id, record] : g_threads) {
            if (record) {
                threads.push_back(record);
            }
        }
        g_threads.clear();
        g_nextThreadId = 2;
    }
    // The variable is thread-local, so this resets the id of the thread that runs the stop and of
    // no other.
    g_currentThreadId = 1;
    for (auto& record : threads) {
        {
            // The flags change under the mutex that waitWhileSuspended tests them with. A waiter
            // therefore either sees them or is already asleep when the notification comes, which
            // is why notify_all may follow after the unlock.
            std::lock_guard<std::mutex> lock(record->mutex);
            record->releaseWait.store(true);
            record->terminate.store(true);
        }
        record->cv.notify_all();
    }

    std::vector<std::shared_ptr<SemaInfo>> semas;
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        for (auto& [id, record] : g_semas) {
            if (record) {
                semas.push_back(record);
            }
        }
        g_semas.clear();
        g_nextSemaId = 1;
    }
    // The thread records were flagged earlier, so a thread woken here finds terminate already set
    // on its own record.
    for (auto& record : semas) {
        wakeAllUnderOwnMutex(*record);
    }

    std::vector<std::shared_ptr<EventFlagInfo>> flags;
    {
        std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
        for (auto& [id, record] : g_eventFlags) {
            if (record) {
                flags.push_back(record);
            }
        }
        g_eventFlags.clear();
        g_nextEventFlagId = 1;
    }
    for (auto& record : flags) {
        wakeAllUnderOwnMutex(*record);
    }

    {
        // The block ends before stopAlarmWorker is called, because a waiter on g_alarm_cv must
        // take this mutex again before it can return from its wait.
        std::lock_guard<std::mutex> lock(g_alarm_mutex);
        g_alarms.clear();
        g_alarm_cv.notify_all();
    }
    // The worker holds runtime pointers: it ends with the run, not detached.
    stopAlarmWorker();
    {
        // The registered exit handlers are dropped without being run.
        std::lock_guard<std::mutex> lock(g_exit_handler_mutex);
        g_exit_handlers.clear();
    }
    {
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        g_syscall_overrides.clear();
    }
}

// Threads are moved out under the lock and joined after it is released, so a thread that needs
// this lock while finishing cannot block the join. Call notifyRuntimeStop first, or a guest thread
// asleep on a kernel object may not end.
void joinAllGuestHostThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        threads.reserve(g_hostThreads.size());
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = g_hostThreads.begin(); it != g_hostThreads.end();) {
            // A thread cannot join itself, so the caller's own entry stays in the table.
            if (it->second.joinable() && it->second.get_id() == self) {
                ++it;
                continue;
            }
            threads.push_back(std::move(it->second));
            it = g_hostThreads.erase(it);
        }
    }
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

// Unlike the join this does not wait, and it takes the caller's own entry too. The threads run on
// without a handle.
void detachAllGuestHostThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        threads.reserve(g_hostThreads.size());
        for (auto& [id, thread] : g_hostThreads) {
            threads.push_back(std::move(thread));
        }
        g_hostThreads.clear();
    }
    for (auto& thread : threads) {
        // Destroying a std::thread that is still joinable ends the process, so each one must be
        // detached before the vector goes away. The entries cleared above were already emptied by
        // the move.
        if (thread.joinable()) {
            thread.detach();
        }
    }
}

}  // namespace ps2_syscalls
