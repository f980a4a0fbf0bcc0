// PS2Runtime: the single object that hosts the translated guest program. It
// owns the guest machine (memory and devices, the GIF arbiter, the GS, the
// I/O-processor state, the audio backend, the VU1 interpreter), the GameThread's
// register context, the table of translated functions, the guest execution
// lock, the guest heap and the stop flag. Every translated function and every
// guest-call handler receives a pointer to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gif_arbiter.h"
#include "gs.h"
#include "guest_function_table.h"
#include "ps2_audio_backend.h"
#include "ps2_iop.h"
#include "ps2_memory.h"
#include "ps2_pad_backend.h"
#include "r5900_context.h"
#include "vu1_interpreter.h"

class PS2Runtime;

// GuestFunction, the signature shared by translated functions and guest-call
// handlers, comes with the function table (guest_function_table.h).

// COP0 exception codes raised by the runtime's exception step.
enum PS2Exception : std::uint32_t {
    EXCEPTION_TLB_REFILL_LOAD = 2,
    EXCEPTION_ADDRESS_ERROR_LOAD = 4,
    EXCEPTION_ADDRESS_ERROR_STORE = 5,
    EXCEPTION_BREAKPOINT = 9,
    EXCEPTION_RESERVED_INSTRUCTION = 10,
    EXCEPTION_INTEGER_OVERFLOW = 12,
    EXCEPTION_TRAP = 13,
};

constexpr std::uint32_t PS2_RAM_SIZE = 0x2000000;
constexpr std::uint32_t kGuestHeapHardLimit = 0x1F00000;
// The guest heap ends where the IOP heap window (0x1A00000..0x1F00000, handed
// out by the SIF side) begins, so the two allocators never share addresses.
constexpr std::uint32_t kGuestHeapLimit = 0x1A00000;
constexpr std::uint32_t kGuestHeapDefaultAlignment = 16;

class PS2Runtime {
public:
    using DispatchHook = std::function<void(std::uint32_t pc)>;

    struct GuestHeapBlock {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        bool free = true;
    };

    // One entry of the loaded-module list: the executable's file name, the
    // lowest loaded address and the span up to the highest segment end.
    struct LoadedModule {
        std::string name;
        std::uint32_t base = 0;
        std::uint64_t size = 0;
        bool loaded = false;
    };

    // Host paths that guest device paths map to; one process-wide copy.
    struct IoPaths {
        std::filesystem::path elfPath;         // the executable, absolute and normal
        std::filesystem::path baseDirectory;   // the executable's folder
        std::filesystem::path hostRoot;        // behind "host0:"
        std::filesystem::path cdRoot;          // extracted disc files behind "cdrom0:"
        std::filesystem::path memoryCardRoot;  // memory-card port 0
        std::filesystem::path discImagePath;   // optional ISO 9660 image
        std::filesystem::path romverPath;      // optional 16-byte ROMVER file
    };

    class GuestExecutionScope {
    public:
        explicit GuestExecutionScope(PS2Runtime* runtime);
        ~GuestExecutionScope();
        GuestExecutionScope(const GuestExecutionScope&) = delete;
        GuestExecutionScope& operator=(const GuestExecutionScope&) = delete;

    private:
        PS2Runtime* m_runtime;
    };

    class GuestExecutionReleaseScope {
    public:
        explicit GuestExecutionReleaseScope(PS2Runtime* runtime);
        ~GuestExecutionReleaseScope();
        GuestExecutionReleaseScope(const GuestExecutionReleaseScope&) = delete;
        GuestExecutionReleaseScope& operator=(const GuestExecutionReleaseScope&) = delete;

    private:
        PS2Runtime* m_runtime;
        std::uint32_t m_levels = 0;
    };

    PS2Runtime();
    ~PS2Runtime();
    PS2Runtime(const PS2Runtime&) = delete;
    PS2Runtime& operator=(const PS2Runtime&) = delete;

    // ---- runtime object and core wiring --------------------------------------
    bool initialize(const char* title, bool headless);
    bool syncCoreSubsystems();
    void requestStop();
    bool isStopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }
    PS2Memory& memory() { return m_memory; }
    GS& gs() { return m_gs; }
    GifArbiter& gifArbiter() { return m_gifArbiter; }
    ps2_iop& iop() { return m_iop; }
    PS2AudioBackend& audioBackend() { return m_audioBackend; }
    PSPadBackend& padBackend() { return m_padBackend; }
    VU1Interpreter& vu1Interpreter() { return m_vu1Interpreter; }
    R5900Context& mainContext() { return m_cpuContext; }

    // ---- host loop -------------------------------------------------------------
    void run();
    // True once a run had to detach a thread that may still reach this
    // runtime: the process must then end without destroying it.
    bool leftThreadsRunning() const { return m_leftThreadsRunning.load(std::memory_order_relaxed); }

    // ---- ELF loader and host paths ---------------------------------------------
    // Loads the guest executable into guest memory; false (after one line on
    // standard error) when the file is unusable.
    bool loadELF(const std::string& path);
    // Derives the host paths from the executable's folder.
    void configureIoPathsFromElf(const std::string& path);
    // The process-wide host paths (no runtime object needed).
    static IoPaths getIoPaths();
    // Normalises the record, fills its defaults and makes it the process-wide one.
    static void setIoPaths(const IoPaths& paths);
    const std::vector<LoadedModule>& loadedModules() const { return m_loadedModules; }

    // ---- function table and dispatch loop --------------------------------------
    // Adds or replaces the translated function of a guest address.
    void registerFunction(std::uint32_t address, GuestFunction function);
    // Inline: the first half of every call-out of translated code.
    bool hasFunction(std::uint32_t address) const { return m_functionTable.contains(address); }
    // The function of the address, or the default function; never null.
    GuestFunction lookupFunction(std::uint32_t address);
    void setDispatchHook(DispatchHook hook);
    // Runs translated functions one after another until a stop is requested
    // or the program counter becomes 0.
    void dispatchLoop(std::uint8_t* rdram, R5900Context* ctx);
    std::size_t functionCount() const { return m_functionTable.size(); }
    // What lookupFunction gives for an address without a translation: it moves
    // the program counter to a plausible registered address, or stops the run
    // with a report.
    static GuestFunction defaultFunction();

    // ---- guest execution lock and cooperative preemption ----------------------
    // One level of the recursive guest execution lock, blocking.
    void enterGuestExecution();
    // Gives back one level; nothing when the calling thread holds none.
    void leaveGuestExecution();
    // Gives back every level the calling thread holds; returns how many.
    std::uint32_t releaseGuestExecution();
    // Takes that many levels back, blocking.
    void reacquireGuestExecution(std::uint32_t levels);
    // Asked at every taken loop back-edge of translated code, so it stays
    // inline: yes every kPreemptBackEdges back-edges of this thread
    // (kPreemptBackEdgesContended while another thread waits for the lock).
    // The waiters keep the period that applies beside their count, in the
    // same word, so the check is one load and one compare whoever waits.
    bool shouldPreemptGuestExecution() { return shouldPreemptGuestExecution(s_backEdgeCount); }
    // The same on a copy of this thread's count that a translated function
    // keeps in a host register while it runs (backEdgeCount() in, back out
    // before anything else can run on the thread).
    bool shouldPreemptGuestExecution(std::uint32_t& backEdges) {
        const std::uint32_t count = ++backEdges;
        if (count < preemptPeriod(m_guestExecutionWaiters.load(std::memory_order_acquire))) [[likely]] {
            return false;
        }
        backEdges = 0;
        return true;
    }
    // Loop back-edges the calling thread has taken since its last preemption.
    static std::uint32_t& backEdgeCount() { return s_backEdgeCount; }
    // Levels of this runtime's lock the calling thread holds.
    std::uint32_t guestExecutionDepth() const;
    // Threads currently blocked taking the lock.
    std::uint32_t guestExecutionWaiters() const {
        return waiterCount(m_guestExecutionWaiters.load(std::memory_order_acquire));
    }
    // Threads that found the lock taken and do not hold it yet, spinning or
    // blocked.
    std::uint32_t guestExecutionContenders() const {
        return m_guestExecutionContenders.load(std::memory_order_acquire);
    }

    // ---- CPU exceptions, TLB instructions and system-call entry ---------------
    void SignalException(R5900Context* ctx, PS2Exception code);
    void HandleIntegerOverflow(R5900Context* ctx);
    void handleBreak(std::uint8_t* rdram, R5900Context* ctx);
    void handleTrap(std::uint8_t* rdram, R5900Context* ctx);
    void handleTLBR(std::uint8_t* rdram, R5900Context* ctx);
    void handleTLBWI(std::uint8_t* rdram, R5900Context* ctx);
    void handleTLBWR(std::uint8_t* rdram, R5900Context* ctx);
    void handleTLBP(std::uint8_t* rdram, R5900Context* ctx);
    void clearLLBit(R5900Context* ctx);
    void handleSyscall(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t code);
    void handleSyscall(std::uint8_t* rdram, R5900Context* ctx) { handleSyscall(rdram, ctx, 0); }
    void vu0StartMicroProgram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress);
    void executeVU0Microprogram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress);

    std::uint8_t Load8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint16_t Load16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint32_t Load32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint64_t Load64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    __m128i Load128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    void Store8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint8_t value);
    void Store16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint16_t value);
    void Store32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint32_t value);
    void Store64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint64_t value);
    void Store128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, __m128i value);

    // ---- guest memory address rule of the translated fast path ---------------
    // True when a guest access must take the runtime's slow path.
    static inline bool isSpecialAddress(std::uint32_t address) {
        // Almost every translated access is a plain RAM address: one compare.
        if (address < 0x1000'0000u) [[likely]] {
            return false;
        }
        if (address >= 0xC000'0000u) {
            return true;
        }
        const std::uint32_t p = address >= 0x8000'0000u ? (address & 0x1FFF'FFFFu) : address;
        if (p < 0x1000'0000u) {
            return false;  // main RAM and its folds: no slow-path range lies below
        }
        return (p - 0x1FC0'0000u) < 0x0040'0000u || (p - 0x7000'0000u) < 0x0000'4000u ||
               (p - 0x1000'0000u) < 0x0001'0000u || (p - 0x1200'0000u) < 0x0000'2000u ||
               (p - 0x1100'0000u) < 0x0001'0000u;
    }

    // ---- guest heap and handler stacks -----------------------------------------
    void configureGuestHeap(std::uint32_t base, std::uint32_t limit);
    std::uint32_t guestMalloc(std::uint32_t size, std::uint32_t alignment = kGuestHeapDefaultAlignment);
    std::uint32_t guestCalloc(std::uint32_t count, std::uint32_t size,
                              std::uint32_t alignment = kGuestHeapDefaultAlignment);
    std::uint32_t guestRealloc(std::uint32_t address, std::uint32_t size,
                               std::uint32_t alignment = kGuestHeapDefaultAlignment);
    void guestFree(std::uint32_t address);
    std::uint32_t guestHeapBase();
    std::uint32_t guestHeapEnd();
    std::uint32_t reserveAsyncCallbackStack(std::uint32_t size, std::uint32_t alignment);
    // A copy of the block list, taken under the heap mutex (diagnostics, tests).
    std::vector<GuestHeapBlock> guestHeapBlocks();

    static std::uint32_t alignGuestHeapValue(std::uint32_t value, std::uint32_t alignment);
    static bool isGuestHeapAlignmentValid(std::uint32_t alignment);
    static std::uint32_t normalizeGuestHeapAlignment(std::uint32_t alignment);
    static std::uint32_t clampGuestHeapBase(std::uint32_t address);
    static std::uint32_t clampGuestHeapLimit(std::uint32_t address);

private:
    // Heap internals; the caller holds m_heapMutex.
    void resetGuestHeapLocked(std::uint32_t base, std::uint32_t limit);
    void ensureGuestHeapInitializedLocked();
    std::ptrdiff_t findGuestHeapBlockIndexLocked(std::uint32_t address) const;
    std::uint32_t allocateGuestBlockLocked(std::uint32_t size, std::uint32_t alignment);
    void freeGuestBlockLocked(std::uint32_t address);
    void coalesceGuestHeapLocked();

public:

    // Sampled registers for diagnostics on other threads.
    std::atomic<std::uint32_t>& sampledPc() { return m_sampledPc; }
    std::atomic<std::uint32_t>& sampledRa() { return m_sampledRa; }
    std::atomic<std::uint32_t>& sampledSp() { return m_sampledSp; }
    std::atomic<std::uint32_t>& sampledGp() { return m_sampledGp; }

private:
    static constexpr std::uint32_t kPreemptBackEdges = 100;
    static constexpr std::uint32_t kPreemptBackEdgesContended = 64;
    // The waiter word: the count of blocked waiters in the upper half, the
    // preemption period it implies in the lower one.
    static constexpr std::uint64_t waiterWord(std::uint32_t waiters) {
        return std::uint64_t{waiters} << 32 | (waiters != 0 ? kPreemptBackEdgesContended : kPreemptBackEdges);
    }
    static constexpr std::uint32_t waiterCount(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
    static constexpr std::uint32_t preemptPeriod(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
    // Changes the waiter count by delta (+1 or -1), the period with it.
    void addWaiter(std::int32_t delta);
    // Loop back-edges this thread has taken since its last preemption.
    static inline thread_local std::uint32_t s_backEdgeCount = 0;

    // Members in construction order; destruction runs in reverse.
    PS2Memory m_memory;
    DispatchHook m_dispatchHook;
    GifArbiter m_gifArbiter;
    GS m_gs;
    ps2_iop m_iop;
    PS2AudioBackend m_audioBackend;
    PSPadBackend m_padBackend;
    VU1Interpreter m_vu1Interpreter;
    R5900Context m_cpuContext;
    std::mutex m_guestExecutionMutex;
    // The running thread reads the waiter word at its back-edges; only the
    // threads that wait write it and the contender count, on a cache line of
    // their own.
    alignas(64) std::atomic<std::uint64_t> m_guestExecutionWaiters{waiterWord(0)};
    // Threads that found the mutex taken and have not got it yet (spinning or
    // blocked): while there are none, the dispatch loop keeps its level from
    // one dispatch to the next instead of giving the mutex back and taking it
    // again at once.
    std::atomic<std::uint32_t> m_guestExecutionContenders{0};
    alignas(64) std::mutex m_heapMutex;
    std::mutex m_stackCarveMutex;
    std::vector<GuestHeapBlock> m_heapBlocks;
    std::uint32_t m_heapBase = 0x100000;
    std::uint32_t m_heapLimit = kGuestHeapLimit;
    std::uint32_t m_suggestedHeapBase = 0x100000;
    bool m_heapInitialized = false;
    std::uint32_t m_stackCarveFloor = kGuestHeapHardLimit;
    std::uint32_t m_stackCarveTop = 0x1FC0000;
    GuestFunctionTable m_functionTable;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::uint32_t> m_sampledPc{0};
    std::atomic<std::uint32_t> m_sampledRa{0};
    std::atomic<std::uint32_t> m_sampledSp{0};
    std::atomic<std::uint32_t> m_sampledGp{0};
    std::vector<LoadedModule> m_loadedModules;
    std::uint8_t* m_boundRdram = nullptr;
    std::uint8_t* m_boundGsVram = nullptr;

    // ---- function table and dispatch loop: internals ---------------------------
    // Runs the DMA-completion handlers of the IPU channels 3 and 4 whose D_STAT
    // status and mask bits are both set, clearing those status bits first.
    void serviceIpuDmaCompletion(std::uint8_t* rdram);
    // Takes the guest execution mutex, counted as a waiter while blocked.
    void lockGuestExecutionMutex();

    // host loop
    std::atomic<bool> m_leftThreadsRunning{false};
};
