// The function table and the dispatch loop. The table maps guest addresses
// (function starts and resume labels) to translated functions; every dispatch
// and every indirect guest call goes through lookupFunction, which also keeps
// the calling thread's dispatch history. An address without a translation
// gives the default function, which repairs the program counter from the
// return address, the stack or the history, or stops the run with a report.
// The dispatch loop runs one translated function per pass under the guest
// execution lock, then serves the IPU channels' DMA-completion handlers.
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capped_log.h"
#include "dispatch_history.h"
#include "host_platform.h"
#include "ps2_runtime.h"
#include "ps2_syscalls.h"

namespace {

using namespace vantorra::dispatch;
using vantorra::hex;

struct DispatchHistory {
    std::array<std::uint32_t, kHistoryLength> addresses{};
    std::uint32_t next = 0;
    bool wrapped = false;

    std::uint32_t count() const { return wrapped ? kHistoryLength : next; }

    // The i-th most recent entry, i = 1 for the newest.
    std::uint32_t newest(std::uint32_t i) const { return addresses[(next + kHistoryLength - i) % kHistoryLength]; }

    void append(std::uint32_t address) {
        addresses[next] = address;
        next = (next + 1) % kHistoryLength;
        if (next == 0) {
            wrapped = true;
        }
    }
};

thread_local DispatchHistory g_dispatchHistory;
thread_local std::uint64_t g_tracedLookups = 0;

// The default function's per-thread state.
struct RecoveryState {
    std::uint32_t objectCallSamples = 0;
    std::uint32_t resourceCallSamples = 0;
    std::uint32_t recoveries = 0;
    bool contextLogged = false;
};
thread_local RecoveryState g_recovery;

bool traceDispatch() {
    static const bool enabled = vantorra::host::envPresent("ZARN_TRACE_DISPATCH");
    return enabled;
}

bool traceObjectCalls() {
    static const bool enabled = vantorra::host::envPresent("ZARN_TRACE_OBJECT_CALLS");
    return enabled;
}

std::mutex& fatalReportMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guest reads that never fail: each byte wraps inside the 32 MiB of main RAM
// on its own; 0 without RAM.
std::uint32_t wrappedRead32(const std::uint8_t* rdram, std::uint32_t address) {
    if (rdram == nullptr) {
        return 0;
    }
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{rdram[(address + i) & (PS2_RAM_SIZE - 1)]} << (8 * i);
    }
    return value;
}

std::uint64_t wrappedRead64(const std::uint8_t* rdram, std::uint32_t address) {
    return std::uint64_t{wrappedRead32(rdram, address)} | (std::uint64_t{wrappedRead32(rdram, address + 4)} << 32);
}

std::uint32_t reg(const R5900Context* ctx, int index) { return ctx != nullptr ? getRegU32(ctx, index) : 0; }

// The registers the default function reports, read once.
struct Registers {
    std::uint32_t pc, ra, sp, gp, a0, a1, v0, v1, s0;

    explicit Registers(const R5900Context* ctx)
        : pc(ctx != nullptr ? ctx->pc : 0),
          ra(reg(ctx, 31)),
          sp(reg(ctx, 29)),
          gp(reg(ctx, 28)),
          a0(reg(ctx, 4)),
          a1(reg(ctx, 5)),
          v0(reg(ctx, 2)),
          v1(reg(ctx, 3)),
          s0(reg(ctx, 16)) {}
};

bool isCandidate(const PS2Runtime* runtime, std::uint32_t address) {
    return address >= kLowestCandidate && runtime->hasFunction(address);
}

// A registered address saved on the stack: 64-bit slots first (the form the
// game's prologues save ra in), then every word.
std::uint32_t scanStack(const std::uint8_t* rdram, const R5900Context* ctx, const PS2Runtime* runtime) {
    if (rdram == nullptr || ctx == nullptr || runtime == nullptr) {
        return 0;
    }
    const std::uint32_t sp = getRegU32(ctx, 29);
    for (std::uint32_t offset = 0; offset <= 0x1F8; offset += 8) {
        const auto value = static_cast<std::uint32_t>(wrappedRead64(rdram, sp + offset));
        if (isCandidate(runtime, value)) {
            return value;
        }
    }
    for (std::uint32_t offset = 0; offset <= 0x1FC; offset += 4) {
        const std::uint32_t value = wrappedRead32(rdram, sp + offset);
        if (isCandidate(runtime, value)) {
            return value;
        }
    }
    return 0;
}

// The second most recent registered address of the history (the most recent
// one when only one exists); the newest is skipped because it is usually the
// function that jumped to the bad address.
std::uint32_t scanHistory(const PS2Runtime* runtime) {
    const DispatchHistory& history = g_dispatchHistory;
    const std::uint32_t n = history.count();
    std::uint32_t first = 0;
    bool found = false;
    for (std::uint32_t i = 1; i <= n; ++i) {
        const std::uint32_t address = history.newest(i);
        const bool accepted = runtime != nullptr ? isCandidate(runtime, address) : address >= kLowestCandidate;
        if (!accepted) {
            continue;
        }
        if (found) {
            return address;
        }
        first = address;
        found = true;
    }
    return first;
}

void objectCallProbe(PS2Runtime* runtime, const Registers& r) {
    const bool v1Site = r.ra == kObjectCallSiteV1;
    const std::uint32_t table = v1Site ? r.v1 : r.s0;
    const std::uint32_t slot = table + (v1Site ? 0x94 : 4);
    if (!kCallProbeCap.admits(++g_recovery.objectCallSamples)) {
        return;
    }
    std::string line = "[probe:object-call] site=" + hex(r.ra - 8) + " target=" + hex(r.pc) + " table=" + hex(table) +
                       " slot=" + hex(slot) + " a0=" + hex(r.a0);
    if (slot >= 4 && slot <= 0x1FF'FFF8) {
        const std::uint8_t* ram = runtime->memory().getRDRAM();
        line += " adjacent=" + hex(wrappedRead32(ram, slot - 4)) + "/" + hex(wrappedRead32(ram, slot)) + "/" +
                hex(wrappedRead32(ram, slot + 4));
    }
    vantorra::writeLine(stderr, line);
}

void resourceCallProbe(PS2Runtime* runtime, const Registers& r) {
    if (!kCallProbeCap.admits(++g_recovery.resourceCallSamples)) {
        return;
    }
    const std::uint8_t* ram = runtime->memory().getRDRAM();
    std::string line = "[probe:resource-call] object=" + hex(r.s0) + " table=" + hex(r.v1) + " target=" + hex(r.pc) +
                       " sp=" + hex(r.sp) + " a0=" + hex(r.a0) + " a1=" + hex(r.a1);
    if (r.s0 <= 0x1FF'FFD4) {
        line += " object_table=" + hex(wrappedRead32(ram, r.s0 + 40));
    }
    if (r.v1 <= 0x1FF'FFE8) {
        line += " table_slot=" + hex(wrappedRead32(ram, r.v1 + 20));
    }
    vantorra::writeLine(stderr, line);
}

void logFirstBadPc(const std::uint8_t* rdram, const Registers& r) {
    std::string line = "[dispatch:first-bad-pc] bad=" + hex(r.pc) + " ra=" + hex(r.ra) + " sp=" + hex(r.sp) +
                       " gp=" + hex(r.gp) + " v0=" + hex(r.v0) + " v1=" + hex(r.v1) + " a0=" + hex(r.a0) +
                       " a1=" + hex(r.a1) + " trace=" + formatDispatchHistory();
    if (rdram != nullptr) {
        line += " [stack]";
        for (std::uint32_t offset = 0; offset <= 0x3C; offset += 4) {
            line += " +" + hex(offset).substr(2) + "=" + hex(wrappedRead32(rdram, r.sp + offset));
        }
    }
    vantorra::writeLine(stderr, line);
}

std::string hostThreadId() {
    const std::size_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return hex(id).substr(2);
}

void defaultGuestFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Registers r(ctx);
    if (ctx != nullptr && runtime != nullptr) {
        if (traceObjectCalls() && (r.ra == kObjectCallSiteV1 || r.ra == kObjectCallSiteS0)) {
            objectCallProbe(runtime, r);
        }
        const bool known = runtime->hasFunction(r.pc);
        if (traceObjectCalls() && !known && r.ra == kResourceCallSite) {
            resourceCallProbe(runtime, r);
        }
        if (!known && g_recovery.recoveries < kRecoveryLimit) {
            if (!g_recovery.contextLogged) {
                logFirstBadPc(rdram, r);
                g_recovery.contextLogged = true;
            }
            std::uint32_t candidate = 0;
            if (r.ra != 0 && runtime->hasFunction(r.ra)) {
                candidate = r.ra;
            } else if ((candidate = scanStack(rdram, ctx, runtime)) == 0) {
                candidate = scanHistory(runtime);
            }
            if (candidate != 0 && candidate != r.pc) {
                if (kRecoveryLineCap.admits(g_recovery.recoveries + 1)) {
                    vantorra::writeLine(stderr, "[dispatch:recover-pc] bad=" + hex(r.pc) + " ra=" + hex(r.ra) +
                                                    " fallback=" + hex(candidate) + " sp=" + hex(r.sp));
                }
                ++g_recovery.recoveries;
                ctx->pc = candidate;
                return;
            }
        }
        if (known) {
            g_recovery.recoveries = 0;
            g_recovery.contextLogged = false;
        }
    }

    const std::string line = "Error: Called unimplemented function at address " + hex(r.pc) + " ra=" + hex(r.ra) +
                             " sp=" + hex(r.sp) + " gp=" + hex(r.gp) + " a0=" + hex(r.a0) +
                             " hostTid=" + hostThreadId() + " pcTrace=" + formatDispatchHistory();
    {
        std::lock_guard<std::mutex> lock(fatalReportMutex());
        vantorra::writeLine(stderr, line);
    }
    if (runtime != nullptr) {
        runtime->requestStop();
    }
}

}  // namespace

std::string formatDispatchHistory() {
    const DispatchHistory& history = g_dispatchHistory;
    const std::uint32_t n = history.count();
    if (n == 0) {
        return "(empty)";
    }
    std::string text;
    text.reserve(n * 14);
    for (std::uint32_t i = n; i >= 1; --i) {
        if (i != n) {
            text += " -> ";
        }
        text += hex(history.newest(i));
    }
    return text;
}

GuestFunction PS2Runtime::defaultFunction() { return &defaultGuestFunction; }

void PS2Runtime::registerFunction(std::uint32_t address, GuestFunction function) {
    m_functionTable.insert(address, function);
}

GuestFunction PS2Runtime::lookupFunction(std::uint32_t address) {
    g_dispatchHistory.append(address);
    if (traceDispatch() && kLookupTraceCap.admits(++g_tracedLookups)) {
        vantorra::writeLine(stderr,
                            "[dispatch:probe] #" + std::to_string(g_tracedLookups) + " pc=" + hex(address));
    }
    if (const GuestFunction function = m_functionTable.find(address)) {
        return function;
    }
    vantorra::writeLine(stderr, "Warning: Function at address " + hex(address) + " not found");
    return &defaultGuestFunction;
}

void PS2Runtime::setDispatchHook(DispatchHook hook) { m_dispatchHook = std::move(hook); }

namespace {

// The dispatch loop's level of the guest execution lock. Between two
// dispatches the level is given back whenever another thread asks for the
// lock (a contender); with none, giving it back and taking it again at once
// would change nothing, so the level is kept. On the way out (return or
// exception) a kept level is given back.
class DispatchLevel {
public:
    explicit DispatchLevel(PS2Runtime* runtime) : m_runtime(runtime) {}
    ~DispatchLevel() { release(); }
    DispatchLevel(const DispatchLevel&) = delete;
    DispatchLevel& operator=(const DispatchLevel&) = delete;

    void take() {
        if (!m_held) {
            m_runtime->enterGuestExecution();
            m_held = true;
        }
    }
    void release() {
        if (m_held) {
            m_held = false;
            m_runtime->leaveGuestExecution();
        }
    }
    // At a dispatch boundary: gives the level back when another thread wants
    // the lock.
    void offer() {
        if (m_runtime->guestExecutionContenders() != 0) [[unlikely]] {
            release();
        }
    }

private:
    PS2Runtime* m_runtime;
    bool m_held = false;
};

}  // namespace

void PS2Runtime::dispatchLoop(std::uint8_t* rdram, R5900Context* ctx) {
    std::uint32_t lastPc = 0xFFFF'FFFFu;
    std::uint32_t repeats = 0;
    DispatchLevel level(this);
    while (!isStopRequested()) {
        const std::uint32_t pc = ctx->pc;
        if (pc == lastPc) {
            if ((++repeats & kRepeatYieldMask) == 0) {
                // A guest spinning at one address: other threads get the lock
                // and the core.
                level.release();
                std::this_thread::yield();
            }
        } else {
            repeats = 0;
            lastPc = pc;
        }
        m_sampledPc.store(pc, std::memory_order_relaxed);
        m_sampledRa.store(getRegU32(ctx, 31), std::memory_order_relaxed);
        m_sampledSp.store(getRegU32(ctx, 29), std::memory_order_relaxed);
        m_sampledGp.store(getRegU32(ctx, 28), std::memory_order_relaxed);

        const GuestFunction function = lookupFunction(pc);
        const std::uint32_t fromPc = pc;
        const std::uint32_t fromRa = getRegU32(ctx, 31);
        level.take();
        if (m_dispatchHook) {
            m_dispatchHook(pc);
            if (isStopRequested()) {
                return;
            }
        }
        function(rdram, ctx, this);
        serviceIpuDmaCompletion(rdram);
        level.offer();

        if (ctx->pc == 0) {
            level.release();
            vantorra::writeLine(stderr, "[dispatch:pc-zero] from=" + hex(fromPc) + " fromRa=" + hex(fromRa) +
                                            " ra=" + hex(getRegU32(ctx, 31)) + " sp=" + hex(getRegU32(ctx, 29)) +
                                            " gp=" + hex(getRegU32(ctx, 28)) + " trace=" + formatDispatchHistory());
            return;
        }
    }
}

void PS2Runtime::serviceIpuDmaCompletion(std::uint8_t* rdram) {
    // The IPU bits of D_STAT are the stored register's, kept beside it,
    // unless a read hook may answer otherwise.
    if (m_memory.dStatIpuBitsStored() && m_memory.dStatIpuCompletionBits() == 0) [[likely]] {
        return;
    }
    const std::uint32_t stat = m_memory.readIORegister(kDmacStatAddress);
    const std::uint32_t pending = ipuCompletionPending(stat);
    if (pending == 0) {
        return;
    }
    // Writing a status bit as 1 clears it; the mask half is written as 0 and
    // so stays as it is.
    m_memory.writeIORegister(kDmacStatAddress, pending);
    for (const std::uint32_t channel : {kIpuFromChannel, kIpuToChannel}) {
        if ((pending & (1u << channel)) != 0) {
            ps2_syscalls::dispatchDmacHandlersForCause(rdram, this, channel);
        }
    }
}
