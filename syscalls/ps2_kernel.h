// The EE kernel's shared state: the records and tables every kernel source
// file works on (threads, semaphores, event flags, alarms, interrupt and
// DMA-completion handlers, exit handlers, guest-installed system calls, boot
// modes, file descriptors, RPC and module records), their locks and id
// counters, and the small routines all kernel files use on behalf of the
// calling guest thread.
//
// Lock order, everywhere in the kernel: the runtime's guest execution lock
// first, then a semaphore's or event flag's mutex, then a thread record's
// mutex. Table locks are leaves: held only to find, insert or erase, never
// while another lock is taken. A blocking wait takes the object's mutex under
// the guest execution lock, gives every level of the guest lock back for the
// wait, and releases the object's mutex before it takes the guest lock back,
// on every path out, the throwing one included (`KernelWait`).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capped_log.h"
#include "ps2_runtime.h"
#include "ps2_syscalls.h"
#include "r5900_context.h"
#include "spin_wait.h"

namespace ps2_syscalls {

// ---- guest result codes ------------------------------------------------------

// Kernel error codes the guest sees in v0.
enum class KernelError : std::int32_t {
    Failure = -1,             // generic failure, bad guest address
    IllegalThreadId = -406,   // thread id 0 where the call needs another
    UnknownThreadId = -407,   // no thread with that id
    UnknownSemaId = -408,     // no semaphore with that id
    UnknownEventFlagId = -409,  // no event flag with that id
    DormantThread = -413,     // the thread was never started or has ended
    ReleasedWait = -418,      // the wait was released from outside
    SemaZero = -419,          // poll of a semaphore whose count is 0
    SemaOverflow = -420,      // signal of a semaphore at its maximum
    IllegalPriority = -403,   // priority outside 1..127
    IllegalMode = -405,       // event-flag wait mode with unknown bits
    NotDormant = -414,        // the thread runs or waits to run
    NotSuspended = -415,      // resume of a thread that is not suspended
    NotWaiting = -416,        // wait release of a thread that does not wait
    EventCondition = -421,    // event-flag poll whose condition is not met
    EventBusy = -422,         // second waiter on a single-wait event flag
    ZeroWaitPattern = -423,   // event-flag wait for no bits
    ObjectDeleted = -425,     // the object waited on was deleted
};

constexpr std::int32_t code(KernelError e) { return static_cast<std::int32_t>(e); }

// ---- records -------------------------------------------------------------------

enum class ThreadStatus : std::int32_t { Run = 1, Ready = 2, Wait = 4, Suspend = 8, WaitSuspend = 12, Dormant = 16 };
enum class ThreadWaitType : std::int32_t { None = 0, Sleep = 1, Semaphore = 2, EventFlag = 3 };

struct ThreadInfo {
    std::uint32_t entry = 0;
    std::uint32_t stack = 0;
    std::int32_t stackSize = 0;
    std::uint32_t gp = 0;
    std::int32_t initPriority = 0;
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
    std::uint32_t arg = 0;
    bool started = false;
    bool ownsStack = false;
    std::uint32_t tlsAddr = 0;
    std::int32_t status = static_cast<std::int32_t>(ThreadStatus::Dormant);
    std::int32_t waitType = static_cast<std::int32_t>(ThreadWaitType::None);
    std::int32_t waitId = 0;
    std::int32_t wakeupCount = 0;
    std::int32_t currentPriority = 0;
    std::int32_t suspendCount = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> releaseWait{false};
    std::atomic<bool> terminate{false};
    // A host thread of the kernel runs this record's body (set by StartThread,
    // cleared by the body's exit path); false for adopted records such as the
    // main guest thread, whose end nothing in the kernel reports.
    bool hostThread = false;
};

struct SemaInfo {
    std::int32_t count = 0;
    std::int32_t maxCount = 0;
    std::int32_t initCount = 0;
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
    std::int32_t waitThreads = 0;
    bool deleted = false;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<std::uint32_t> changes{0};  // see notifyWaiters
};

struct EventFlagInfo {
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
    std::uint32_t initPattern = 0;
    std::uint32_t currPattern = 0;
    std::int32_t waitThreads = 0;
    bool deleted = false;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<std::uint32_t> changes{0};  // see notifyWaiters
};

// Wakes the waiters of a semaphore or event flag; called with the object's
// mutex held, after the change. `changes` counts the wake-ups, so that a
// waiter can watch it for a few microseconds before it sleeps on the
// condition variable (KernelWait::wait). It is a hint only: whether a wait
// ends is always decided under the mutex.
template <class Object>
void notifyWaiters(Object& object, bool all) {
    object.changes.fetch_add(1, std::memory_order_release);
    if (all) {
        object.cv.notify_all();
    } else {
        object.cv.notify_one();
    }
}

struct AlarmInfo {
    std::int32_t id = 0;
    std::uint16_t ticks = 0;  // delay in ticks of 64 microseconds
    std::uint32_t handler = 0;
    std::uint32_t commonArg = 0;
    std::uint32_t gp = 0;
    std::uint32_t sp = 0;
    std::uint8_t* rdram = nullptr;
    PS2Runtime* runtime = nullptr;
    std::chrono::steady_clock::time_point dueTime{};
};

struct IrqHandlerInfo {
    std::int32_t id = 0;
    std::uint32_t cause = 0;  // INTC cause or DMAC channel
    std::uint32_t handler = 0;
    std::uint32_t arg = 0;
    std::uint32_t gp = 0;
    std::uint32_t sp = 0;
    bool enabled = true;
    std::int32_t order = 0;  // lower runs first
};

struct ExitHandlerEntry {
    std::uint32_t func = 0;
    std::uint32_t arg = 0;
};

struct SifModuleRecord {
    std::int32_t id = 0;
    std::string path;
    std::string key;
    std::uint32_t refCount = 0;
    bool loaded = false;
};

struct RpcClientState {
    bool busy = false;
    std::uint32_t rpcNumber = 0;
    std::uint32_t serverId = 0;
};

struct RpcServerState {
    std::uint32_t serverId = 0;
    std::uint32_t serverAddr = 0;
};

// ---- tables, locks and counters (one instance each, Lifecycle.cpp) -----------

extern std::unordered_map<std::int32_t, std::shared_ptr<ThreadInfo>> g_threads;
extern std::mutex g_thread_map_mutex;
extern std::unordered_map<std::int32_t, std::thread> g_hostThreads;
extern std::mutex g_host_thread_mutex;
extern std::unordered_map<std::int32_t, std::shared_ptr<SemaInfo>> g_semas;
extern std::mutex g_sema_map_mutex;
extern std::unordered_map<std::int32_t, std::shared_ptr<EventFlagInfo>> g_eventFlags;
extern std::mutex g_event_flag_map_mutex;
extern std::unordered_map<std::int32_t, std::shared_ptr<AlarmInfo>> g_alarms;
extern std::mutex g_alarm_mutex;
extern std::condition_variable g_alarm_cv;
extern std::unordered_map<std::int32_t, IrqHandlerInfo> g_intcHandlers;
extern std::unordered_map<std::int32_t, IrqHandlerInfo> g_dmacHandlers;
extern std::unordered_map<std::int32_t, std::vector<ExitHandlerEntry>> g_exit_handlers;
extern std::mutex g_exit_handler_mutex;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_syscall_overrides;
extern std::set<std::uint32_t> g_syscall_mirror_addrs;
extern std::mutex g_syscall_override_mutex;
extern std::unordered_map<std::uint8_t, std::uint32_t> g_bootmode_addresses;
extern std::mutex g_bootmode_mutex;
extern std::unordered_map<std::int32_t, std::FILE*> g_fileDescriptors;
extern std::mutex g_fd_mutex;
extern std::unordered_map<std::uint32_t, RpcClientState> g_rpc_clients;
extern std::unordered_map<std::uint32_t, RpcServerState> g_rpc_servers;
extern std::mutex g_rpc_mutex;
extern std::unordered_map<std::int32_t, SifModuleRecord> g_sif_modules_by_id;
extern std::unordered_map<std::string, std::int32_t> g_sif_module_id_by_path;
extern std::mutex g_sif_module_mutex;

extern std::recursive_mutex g_sif_call_rpc_mutex;
extern std::mutex g_osd_mutex;
extern std::mutex g_tls_mutex;
extern std::mutex g_sys_fd_mutex;
extern std::once_flag g_alarm_worker_once;

extern std::int32_t g_nextThreadId;
extern std::int32_t g_nextSemaId;
extern std::int32_t g_nextEventFlagId;
extern std::int32_t g_nextAlarmId;
extern std::int32_t g_nextIntcHandlerId;
extern std::int32_t g_nextDmacHandlerId;
extern std::int32_t g_nextFd;
extern std::int32_t g_next_sif_module_id;
extern std::int32_t g_rpc_next_id;
extern std::uint32_t g_rpc_packet_index;
extern std::uint32_t g_rpc_server_index;
extern std::uint32_t g_tls_index;
extern std::uint32_t g_bootmode_pool_offset;
extern bool g_bootmode_initialized;
extern bool g_osd_config_initialized;
extern bool g_rpc_initialized;
extern std::uint32_t g_osd_config_raw;

// The guest thread the calling host thread runs: 1 (the main guest thread)
// unless the thread sets it; -1 on the vertical-blank worker.
extern thread_local std::int32_t g_currentThreadId;

// True on the kernel's own workers (vertical blank, alarms), which run guest
// handlers on behalf of no thread of their own: a blocking call made there is
// refused instead of parking the worker.
extern thread_local bool g_onKernelWorker;

// Answers a blocking call made on a kernel worker: a capped line and v0 :=
// `result`. True when the caller must return at once.
bool refuseBlockingOnWorker(const char* call, R5900Context* ctx, std::int32_t result);

// ---- interrupt and vertical-blank state (Interrupt.cpp) ------------------------

namespace interrupt_state {

extern std::mutex g_irq_handler_mutex;  // both handler tables, their counters and masks
extern std::int32_t g_intc_head_order;
extern std::int32_t g_intc_tail_order;
extern std::int32_t g_dmac_head_order;
extern std::int32_t g_dmac_tail_order;
extern std::uint32_t g_enabled_intc_mask;
extern std::uint32_t g_enabled_dmac_mask;

extern std::atomic<std::uint32_t> g_guestCrtMode;
extern std::mutex g_irq_worker_mutex;
extern std::condition_variable g_irq_worker_cv;
extern std::atomic<bool> g_irq_worker_stop;
extern std::atomic<bool> g_irq_worker_running;

struct VSyncRegistration {
    std::uint32_t flagAddr = 0;
    std::uint32_t tickAddr = 0;
};

extern std::mutex g_vsync_flag_mutex;
extern std::condition_variable g_vsync_cv;
extern std::uint64_t g_vsync_tick_counter;
extern VSyncRegistration g_vsync_registration;

}  // namespace interrupt_state

// ---- bounded guest memory --------------------------------------------------------

// Host pointer to `size` bytes of guest memory at `address` (the guest
// pointer rule of getMemPtr), or null when the range does not lie wholly
// inside main RAM or wholly inside the scratchpad. Every kernel read or write of a
// guest range goes through it, so no guest value reaches past host memory.
std::uint8_t* guestSpan(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size);
const std::uint8_t* guestSpan(const std::uint8_t* rdram, std::uint32_t address, std::uint64_t size);

bool readGuestU32(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value);
bool writeGuestU32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value);
bool writeGuestU64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value);

// ---- routines for the calling thread ---------------------------------------------

std::shared_ptr<ThreadInfo> ensureCurrentThreadInfo(const R5900Context* ctx);
std::shared_ptr<ThreadInfo> lookupThreadInfo(std::int32_t tid);
void throwIfTerminated(const std::shared_ptr<ThreadInfo>& record);
void waitWhileSuspended(const std::shared_ptr<ThreadInfo>& record, PS2Runtime* runtime);
std::shared_ptr<SemaInfo> lookupSemaInfo(std::int32_t id);
std::shared_ptr<EventFlagInfo> lookupEventFlagInfo(std::int32_t id);

// One blocking kernel wait in the kernel's lock order. Construct it while the
// guest execution lock is held: it takes the object's mutex at once. `wait`
// gives every level of the guest lock back and sleeps on the condition
// variable; leaving the scope (normally or by an exception) releases the
// object's mutex first and only then takes the guest lock back.
class KernelWait {
public:
    KernelWait(PS2Runtime* runtime, std::mutex& objectMutex) : m_runtime(runtime), m_lock(objectMutex) {}
    ~KernelWait() {
        if (m_lock.owns_lock()) {
            m_lock.unlock();
        }
        m_released.reset();
    }
    KernelWait(const KernelWait&) = delete;
    KernelWait& operator=(const KernelWait&) = delete;

    std::unique_lock<std::mutex>& lock() { return m_lock; }

    template <class Predicate>
    void wait(std::condition_variable& cv, Predicate ready) {
        releaseGuest();
        cv.wait(m_lock, ready);
    }

    // The same for an object that counts its wake-ups (notifyWaiters): with
    // the guest lock given back and the object's mutex released, it first
    // watches the count for a few microseconds (the other thread, on another
    // core or ready on this one, often signals within that time), then
    // sleeps on the condition variable as above. The condition is decided
    // under the mutex either way.
    template <class Predicate>
    void wait(std::condition_variable& cv, const std::atomic<std::uint32_t>& changes, Predicate ready) {
        releaseGuest();
        const std::uint32_t seen = changes.load(std::memory_order_relaxed);
        m_lock.unlock();
        vantorra::spinWait(s_objectWaitSpin, [&] { return changes.load(std::memory_order_acquire) != seen; });
        m_lock.lock();
        cv.wait(m_lock, ready);
    }

    template <class Predicate, class Clock, class Duration>
    bool waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate ready) {
        releaseGuest();
        return cv.wait_until(m_lock, deadline, ready);
    }

private:
    void releaseGuest() {
        if (!m_released) {
            m_released.emplace(m_runtime);
        }
    }

    PS2Runtime* m_runtime;
    std::unique_lock<std::mutex> m_lock;
    std::optional<PS2Runtime::GuestExecutionReleaseScope> m_released;
    static inline vantorra::SpinGate s_objectWaitSpin;  // every semaphore and event-flag wait
};

// ---- running guest code from the host (Dispatcher.cpp) --------------------------

enum class RpcInvokeExitReason : std::int32_t {
    Returned = 0,
    NullPc = 1,
    MissingFunction = 2,
    StepLimit = 3,
    SamePcLimit = 4,
};

const char* rpcInvokeExitReasonName(RpcInvokeExitReason reason);

constexpr std::uint32_t kRpcReturnSentinel = 0xFFF000;
constexpr std::uint32_t kRpcStepLimit = 0x8000;
constexpr std::uint32_t kRpcSamePcLimit = 8192;
constexpr std::uint32_t kRpcStackSize = 0x4000;

bool rpcInvokeFunction(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                       std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3,
                       std::uint32_t* result = nullptr);

// The low 64 bits of register `index` := value sign-extended from bit 31;
// bits 64..127 stay. Index 0 and indices outside 1..31 change nothing.
void setRegU32(R5900Context* ctx, int index, std::uint32_t value);

void rpcZeroRdram(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size);

// ---- guest-memory rings above the heap (System.cpp) ---------------------------------

// The next zeroed 64-byte RPC packet slot and 128-byte server record slot.
std::uint32_t rpcAllocPacketAddr(std::uint8_t* rdram);
std::uint32_t rpcAllocServerAddr(std::uint8_t* rdram);

// ---- exit handlers and thread state (Thread.cpp) ---------------------------------------

void runExitHandlersForThread(std::int32_t tid, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// status := WaitSuspend when the record waits for something, else Suspend.
// The caller holds the record's mutex.
void applySuspendStatusLocked(ThreadInfo& record);

// The host-thread table: store a started host thread under its id, and take
// one out and join it (detach when it is the calling thread).
void registerHostThread(std::int32_t tid, std::thread thread);
void joinHostThreadById(std::int32_t tid);

// Wakes the waiters of the semaphore or event flag a thread waited on,
// taking and releasing the object's mutex first.
void wakeWaitObject(std::int32_t waitType, std::int32_t waitId);

// ---- semaphores, event flags and alarms (Sync.cpp) -----------------------------------

// The little-endian word at address..address+3, read as one bounded range;
// false (and 0) when the range does not lie inside guest memory.
bool readGuestU32Safe(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& out);

// What CreateSema takes from a parameter block, before its clamps.
struct SemaParams {
    std::int32_t initCount = 0;
    std::int32_t maxCount = 0;
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
};

// The block's layout (the kernel's own, or attr/option first) chosen from
// the `count` words that could be read.
SemaParams decodeCreateSemaParams(const std::uint32_t* words, std::size_t count);
bool looksLikeGuestPointerOrNull(std::uint32_t value);

// Alarm time: ticks of 64 microseconds, 0 counted as 1.
std::chrono::microseconds alarmTicksToDuration(std::uint16_t ticks);
// Starts the alarm worker for this run unless it runs or a stop is requested.
void ensureAlarmWorkerRunning(PS2Runtime* runtime);
// Stops the alarm worker and joins it (giving back the caller's guest lock
// while a handler finishes); called by the runtime stop.
void stopAlarmWorker();
// True while an alarm worker thread exists (running, or ended and not joined).
bool alarmWorkerRunning();

// ---- guest kernel mirror (Dispatcher.cpp) --------------------------------------------

constexpr std::uint32_t kSyscallMirrorBase = 0x11F80;
constexpr std::uint32_t kSyscallMirrorEnd = 0x80000;

bool tryResolveGuestSyscallMirrorAddr(std::uint32_t number, std::uint32_t& address);
void mirrorGuestSyscallEntryLocked(std::uint8_t* rdram, std::uint32_t number, std::uint32_t handler);
void seedGuestSyscallTableProbeLocked(std::uint8_t* rdram);
void writeGuestKernelWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value);

}  // namespace ps2_syscalls

// ---- guest paths and file descriptors (FileIO.cpp) -------------------------------------

namespace ps2_syscalls {

// Guest device path to host path: "host0:"/"host:" under the host root,
// "cdrom0:"/"cdrom:", "/" and device-less paths under the disc root, "mc0:"
// under the memory-card root, "rom0:romver" the ROMVER file. Empty when the
// path is null, empty, means nothing on the host, or would leave its root.
// allowFallback enables the ROM-relative look-ups of reads.
std::string translatePs2Path(const char* path, bool allowFallback);
std::string translatePs2Path(const char* path);
std::string toLowerAscii(std::string text);
std::string stripIsoVersionSuffix(const std::string& text);
std::string normalizePs2PathSuffix(std::string text);
std::filesystem::path getConfiguredHostRoot();
std::filesystem::path getConfiguredCdRoot();
std::filesystem::path getConfiguredMcRoot();

// Descriptor table: each operation holds g_fd_mutex for the table access only.
std::int32_t allocatePs2Fd(std::FILE* file);  // -1 for a null file
std::FILE* getHostFile(std::int32_t fd);
void releasePs2Fd(std::int32_t fd);
// Guest open flags (0x1 read, 0x2 write, 0x100 append, 0x200 create, 0x400
// truncate) to a host fopen mode.
std::string translateFioMode(std::uint32_t flags);

// A VAG file being read: everything read on the descriptor since the read
// that began with the magic, handed to the audio backend at close.
struct VagAccumEntry {
    std::vector<std::uint8_t> bytes;
    std::uint32_t guestAddress = 0;
};
constexpr std::size_t kVagCaptureLimit = 0x100'0000;  // 16 MiB per file
constexpr std::size_t kVagMinimumSize = 48;           // header size
extern std::unordered_map<std::int32_t, VagAccumEntry> g_vagAccum;
extern std::mutex g_vagAccumMutex;
// How many captured VAG files went to the audio backend since the process started.
std::uint64_t vagCaptureHandOverCount();

// ---- executable and module loading (System.cpp) -------------------------------------

// The guest's 16-byte execution record: entry, gp, sp, 0.
struct GuestExecData {
    std::uint32_t entry = 0;
    std::uint32_t gp = 0;
    std::uint32_t sp = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(GuestExecData) == 16);

// Bytes at address (wrapping inside the 32 MiB of main RAM) up to a zero byte
// or max bytes.
std::string readGuestCStringBounded(const std::uint8_t* rdram, std::uint32_t address, std::size_t max);
std::string normalizeSifModulePathKey(const std::string& path);
// Registers one load of the module; its id (from 1, never reused), or -1.
std::int32_t trackSifModuleLoad(const std::string& path);
std::uint64_t hashGuestBytesFnv1a64(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count);
std::string makeSifModuleBufferTag(const std::uint8_t* rdram, std::uint32_t address);

bool readFileBlockAt(std::istream& in, std::uint64_t offset, void* destination, std::size_t count);
bool tryExtractElfGpValue(std::istream& in, const std::uint8_t* header, std::uint32_t& gp);
bool loadElfIntoGuestMemory(const std::string& hostPath, std::uint8_t* rdram, PS2Runtime* runtime,
                            const std::string& section, GuestExecData& out, std::string& reason);
std::int32_t runSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                               std::uint32_t pathAddress, const std::string& section, std::uint32_t execDataAddress);

}  // namespace ps2_syscalls
