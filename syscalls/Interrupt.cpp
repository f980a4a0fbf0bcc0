// Interrupt (INTC) and DMA-completion (DMAC) handlers and the vertical-blank
// worker. The guest registers handlers per cause or channel; the runtime has
// no interrupt hardware, so two sources run them:
//  - the vertical-blank worker, a detached host thread that ticks at the
//    guest's video rate (16,667 us, or 20,000 us in CRT mode 3) against
//    absolute deadlines, advances the VSync count and the guest's flag words,
//    flips the GS field bit, runs the GS library's VSync callback and the
//    cause 2 handlers, and 500 us later the cause 3 handlers;
//  - the threads that complete a DMA transfer, which run the channel's
//    DMA-completion handlers at once, on their own thread.
// Every guest function run here runs under the guest execution lock, on a
// guest stack that belongs to the running host thread and nesting depth.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ps2_guest_helpers.h"
#include "ps2_kernel.h"
#include "ps2_stubs.h"

namespace ps2_syscalls {

namespace interrupt_state {

// Guards both handler tables, their order counters, id counters and enable masks. dispatchHandlers
// releases it before any guest code runs, because a handler may itself register or remove handlers
// and this mutex is not recursive.
std::mutex g_irq_handler_mutex;
// Head registrations count down from here and tail registrations count up from 1000, so the two
// ranges stay apart and a plain ascending sort gives the call order.
std::int32_t g_intc_head_order = 0;
std::int32_t g_intc_tail_order = 1000;
std::int32_t g_dmac_head_order = 0;
std::int32_t g_dmac_tail_order = 1000;
// Every bit starts set, so a cause is dispatched until the guest disables it.
std::uint32_t g_enabled_intc_mask = 0xFFFF'FFFFu;
std::uint32_t g_enabled_dmac_mask = 0xFFFF'FFFFu;

// Atomic because a thread setting the mode and the worker computing its next deadline touch it
// without a common lock.
std::atomic<std::uint32_t> g_guestCrtMode{0};
// Guards starting and stopping the worker. The condition variable serves both directions: a stop
// request wakes the worker, and the worker's exit wakes whoever is waiting for it to end.
std::mutex g_irq_worker_mutex;
std::condition_variable g_irq_worker_cv;
std::atomic<bool> g_irq_worker_stop{false};
std::atomic<bool> g_irq_worker_running{false};

// Guards the tick counter and the registered flag addresses. Threads waiting for a tick sleep on
// g_vsync_cv with this mutex.
std::mutex g_vsync_flag_mutex;
std::condition_variable g_vsync_cv;
std::uint64_t g_vsync_tick_counter = 0;
VSyncRegistration g_vsync_registration;

}  // namespace interrupt_state

namespace {

using namespace interrupt_state;
using vantorra::hex;

constexpr std::uint32_t kDStatAddress = 0x1000'E010;
constexpr std::uint32_t kDmacChannels = 10;
constexpr std::uint32_t kHandlerStackSize = 0x4000;
constexpr std::uint32_t kCrtModePal = 3;
constexpr std::uint32_t kPeriodNtscUs = 16'667;
constexpr std::uint32_t kPeriodPalUs = 20'000;
// Limits how many overdue ticks one wake-up runs before the stop flags are tested again. Overdue
// ticks beyond the limit are not dropped, since the deadline stays in the past and the next wait
// ends at once.
constexpr std::uint32_t kMaxTicksPerWake = 4;
constexpr auto kEndOfBlankDelay = std::chrono::microseconds(500);
constexpr auto kStopWait = std::chrono::milliseconds(500);

// Only the variable's presence counts, so setting it to 0 also turns the trace on.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

bool traceVblank() {
    // Read once, on the first call; a later change to the environment has no effect.
    static const bool on = envSet("ZARN_TRACE_VBLANK");
    return on;
}

bool traceIpu() {
    static const bool on = envSet("ZARN_TRACE_IPU");
    return on;
}

// The two handler tables with what tells them apart.
struct HandlerTable {
    // These members are references, so a HandlerTable passed by value still changes the shared
    // globals. Apart from label and warnings, use them only with g_irq_handler_mutex held.
    std::unordered_map<std::int32_t, IrqHandlerInfo>& handlers;
    std::int32_t& nextId;
    std::int32_t& headOrder;
    std::int32_t& tailOrder;
    std::uint32_t& mask;
    const char* label;  // "[INTC]" or "[DMAC]"
    vantorra::CappedLine& warnings;
};

vantorra::CappedLine g_intcWarnings(8);
vantorra::CappedLine g_dmacWarnings(8);

HandlerTable intcTable() {
    return {g_intcHandlers, g_nextIntcHandlerId, g_intc_head_order, g_intc_tail_order, g_enabled_intc_mask,
            "[INTC]", g_intcWarnings};
}

HandlerTable dmacTable() {
    return {g_dmacHandlers, g_nextDmacHandlerId, g_dmac_head_order, g_dmac_tail_order, g_enabled_dmac_mask,
            "[DMAC]", g_dmacWarnings};
}

// Builds an entry from the guest's argument registers and returns its new id. Nothing is checked
// for duplicates: registering the same function twice gives two entries, and both run. A zero
// handler address is stored too, but dispatchHandlers passes over it.
std::int32_t addHandler(HandlerTable table, const R5900Context* ctx) {
    IrqHandlerInfo info;
    info.cause = getRegU32(ctx, 4);
    info.handler = getRegU32(ctx, 5);
    const std::uint32_t position = getRegU32(ctx, 6);
    info.arg = getRegU32(ctx, 7);
    info.gp = getRegU32(ctx, 28);
    // Recorded only; dispatchHandlers runs the handler on a stack from getAsyncHandlerStackTop,
    // not on this one.
    info.sp = getRegU32(ctx, 29);
    info.enabled = true;
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    // A zero position puts the handler in front of all earlier ones, any other value behind them.
    // From the starting values, two head registrations get -1 and -2 and two tail registrations
    // get 1001 and 1002, so they run as -2, -1, 1001, 1002.
    info.order = position != 0 ? ++table.tailOrder : --table.headOrder;
    info.id = table.nextId++;
    table.handlers[info.id] = info;
    return info.id;
}

void removeHandler(HandlerTable table, const R5900Context* ctx) {
    const std::uint32_t cause = getRegU32(ctx, 4);
    const std::int32_t id = static_cast<std::int32_t>(getRegU32(ctx, 5));
    // The id is compared as signed, so a guest value of 0xFFFFFFFF becomes -1 and is ignored like
    // 0.
    if (id <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    auto it = table.handlers.find(id);
    // The id alone is not enough: the cause must match the one registered, otherwise the entry
    // stays. The callers return 0 in either case.
    if (it != table.handlers.end() && it->second.cause == cause) {
        table.handlers.erase(it);
    }
}

// Finds the entry by the id in register 5; an unknown id changes nothing. A dispatch already under
// way works on its own copy, so the new state counts from the next dispatch.
void setHandlerEnabled(HandlerTable table, const R5900Context* ctx, bool enabled) {
    const std::int32_t id = static_cast<std::int32_t>(getRegU32(ctx, 5));
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    auto it = table.handlers.find(id);
    if (it != table.handlers.end()) {
        it->second.enabled = enabled;
    }
}

void setMaskBit(HandlerTable table, std::uint32_t cause, bool enabled) {
    // The mask has 32 bits, and shifting a 32-bit value by 32 or more is undefined in C++.
    if (cause >= 32) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    if (enabled) {
        table.mask |= 1u << cause;
    } else {
        table.mask &= ~(1u << cause);
    }
}

// Handler stacks of this host thread, one per nesting depth of dispatches: a
// DMA-completion dispatch started from inside a running handler (a handler's
// SIF DMA call) gets a stack of its own instead of the one in use.
struct HandlerStacks {
    // The runtime that the cached stacks were reserved from; they mean nothing to another one.
    PS2Runtime* runtime = nullptr;
    // Indexed by nesting depth minus one; 0 marks a slot with no stack reserved yet.
    std::vector<std::uint32_t> tops;
    std::size_t depth = 0;
};
// Being thread-local, it needs no lock.
thread_local HandlerStacks t_handlerStacks;

// Holds the nesting depth up for the length of a scope, so it drops again even when an exception
// leaves the dispatch. Copying is deleted because a copy would decrement without having
// incremented.
struct DispatchDepth {
    DispatchDepth() { ++t_handlerStacks.depth; }
    ~DispatchDepth() { --t_handlerStacks.depth; }
    DispatchDepth(const DispatchDepth&) = delete;
    DispatchDepth& operator=(const DispatchDepth&) = delete;
};

// Runs the enabled handlers for one cause or channel, one after another on the calling thread, and
// returns when the last has finished. It works in three steps: copy the matching entries under the
// lock, sort them, then run each with a register context of its own.
void dispatchHandlers(HandlerTable table, std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause, bool ipuTrace) {
    if (rdram == nullptr || runtime == nullptr) {
        return;
    }
    // A copy, so that guest code runs with the mutex free. As a result, a handler removed or
    // disabled by an earlier one in the same dispatch still runs this time, and one added
    // meanwhile waits for the next dispatch.
    std::vector<IrqHandlerInfo> list;
    {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        // Cause 2, for example, is tested against bit 0x4. Causes of 32 and above have no mask bit
        // and so are not filtered here.
        if (cause < 32 && (table.mask & (1u << cause)) == 0) {
            return;
        }
        for (const auto& [id, info] : table.handlers) {
            if (info.enabled && info.cause == cause && info.handler != 0) {
                list.push_back(info);
            }
        }
    }
    // The table is an unordered map, so its iteration order says nothing about the registration
    // order.
    std::sort(list.begin(), list.end(),
              [](const IrqHandlerInfo& a, const IrqHandlerInfo& b) { return a.order < b.order; });
    if (ipuTrace) {
        vantorra::writeLine(stderr, "[ipu:dmac-irq] channel=" + std::to_string(cause) +
                                        " handlers=" + std::to_string(list.size()));
    }

    // Must come before getAsyncHandlerStackTop is called, which picks the stack by this depth. The
    // handlers in the list share one stack, since each ends before the next begins.
    DispatchDepth nested;
    for (const IrqHandlerInfo& info : list) {
        const bool registered = runtime->hasFunction(info.handler);
        if (ipuTrace) {
            vantorra::writeLine(stderr, "[ipu:dmac-handler] target=" + hex(info.handler) +
                                            " registered=" + (registered ? "1" : "0"));
        }
        if (!registered) {
            continue;
        }
        const std::uint32_t stack = getAsyncHandlerStackTop(runtime);
        // Without a stack the handler is skipped for this dispatch only; the slot stays 0, so the
        // next request tries to reserve again.
        if (stack == 0) {
            continue;
        }
        // One context per handler, so no handler sees registers left behind by the one before.
        R5900Context handlerCtx;
        setRegU32(&handlerCtx, 28, info.gp);
        setRegU32(&handlerCtx, 29, stack);
        // A return address of 0 makes the handler's final return set pc to 0, which is what ends
        // the loop below.
        setRegU32(&handlerCtx, 31, 0);
        // The handler receives the cause or channel as its first argument and the value given at
        // registration as its second.
        setRegU32(&handlerCtx, 4, cause);
        setRegU32(&handlerCtx, 5, info.arg);
        setRegU32(&handlerCtx, 6, 0);
        setRegU32(&handlerCtx, 7, 0);
        handlerCtx.pc = info.handler;
        // An exception caught here ends only the handler that threw it, and the loop goes on to
        // the next. ThreadExitException passes without a message; other standard exceptions are
        // logged as far as the table's warning limiter admits them.
        try {
            // A handler may take several steps: each call runs from the current pc and leaves the
            // next one in the context. The loop ends at pc 0, at an address with no function, or
            // on a stop request, which is noticed only between steps.
            while (handlerCtx.pc != 0 && !runtime->isStopRequested()) {
                GuestFunction step = runtime->lookupFunction(handlerCtx.pc);
                if (step == nullptr) {
                    break;
                }
                step(rdram, &handlerCtx, runtime);
            }
        } catch (const ThreadExitException&) {
        } catch (const std::exception& e) {
            if (table.warnings.admit()) {
                vantorra::writeLine(stderr, std::string(table.label) + " handler " + hex(info.handler) +
                                                " threw exception: " + e.what());
            }
        }
    }
}

std::chrono::microseconds periodDuration() { return std::chrono::microseconds(guestVblankPeriod()); }

}  // namespace

// ---- handler registration --------------------------------------------------------------

void AddIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Registered before the worker is started, so the first tick already finds the handler.
    const std::int32_t id = addHandler(intcTable(), ctx);
    ensureInterruptWorkerRunning(rdram, runtime);
    setReturnS32(ctx, id);
}

void AddIntcHandler2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { AddIntcHandler(rdram, ctx, runtime); }

void RemoveIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    removeHandler(intcTable(), ctx);
    setReturnS32(ctx, 0);
}

// Does not start the worker, because DMAC handlers are run by the thread that completes the
// transfer.
void AddDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, addHandler(dmacTable(), ctx)); }

void AddDmacHandler2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { AddDmacHandler(rdram, ctx, runtime); }

void RemoveDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    removeHandler(dmacTable(), ctx);
    setReturnS32(ctx, 0);
}

void EnableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setHandlerEnabled(intcTable(), ctx, true);
    setReturnS32(ctx, 0);
}

void DisableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setHandlerEnabled(intcTable(), ctx, false);
    setReturnS32(ctx, 0);
}

void EnableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setHandlerEnabled(dmacTable(), ctx, true);
    setReturnS32(ctx, 0);
}

void DisableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setHandlerEnabled(dmacTable(), ctx, false);
    setReturnS32(ctx, 0);
}

// ---- masks -------------------------------------------------------------------------------

void EnableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setMaskBit(intcTable(), getRegU32(ctx, 4), true);
    setReturnS32(ctx, 0);
}

void DisableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setMaskBit(intcTable(), getRegU32(ctx, 4), false);
    setReturnS32(ctx, 0);
}

void iEnableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { EnableIntc(rdram, ctx, runtime); }
void iDisableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { DisableIntc(rdram, ctx, runtime); }

void EnableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t channel = getRegU32(ctx, 4);
    // Two masks are kept in step: the one dispatchHandlers tests, and the channel's mask bit in
    // the register at kDStatAddress. Channels 10 to 31 change only the first, and higher numbers
    // change neither.
    setMaskBit(dmacTable(), channel, true);
    setDmacChannelMask(runtime, channel, true);
    setReturnS32(ctx, 0);
}

void DisableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t channel = getRegU32(ctx, 4);
    setMaskBit(dmacTable(), channel, false);
    setDmacChannelMask(runtime, channel, false);
    setReturnS32(ctx, 0);
}

void iEnableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { EnableDmac(rdram, ctx, runtime); }
void iDisableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { DisableDmac(rdram, ctx, runtime); }

void setDmacChannelMask(PS2Runtime* runtime, std::uint32_t channel, bool enable) {
    if (runtime == nullptr || channel >= kDmacChannels) {
        return;
    }
    // The mask bits start at bit 16, so channel 2 uses bit 18, the value 0x40000.
    const std::uint32_t bit = 1u << (16 + channel);
    const std::uint32_t dstat = runtime->memory().read32(kDStatAddress);
    // Write only when the state differs. Enabling a channel whose bit is already set would
    // otherwise flip it off.
    if (((dstat & bit) != 0) != enable) {
        // A 1 written to a mask bit flips it; status bits see only 0s here.
        runtime->memory().write32(kDStatAddress, bit);
    }
}

// ---- dispatch ------------------------------------------------------------------------------

void dispatchIntcHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause) {
    dispatchHandlers(intcTable(), rdram, runtime, cause, false);
}

void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t channel) {
    // The channel number takes the place of the cause, both in the mask test and in the handler's
    // first argument.
    dispatchHandlers(dmacTable(), rdram, runtime, channel, traceIpu() && (channel == 3 || channel == 4));
}

// Returns the stack for the current nesting depth on this thread, reserving it on first use and
// reusing it afterwards. At depth 2, slot 1 is used and slot 0, still in use by the outer handler,
// is left alone. Returns 0 without a runtime.
std::uint32_t getAsyncHandlerStackTop(PS2Runtime* runtime) {
    if (runtime == nullptr) {
        return 0;
    }
    HandlerStacks& stacks = t_handlerStacks;
    // Stacks reserved from another runtime must not be handed out for this one, so the cache
    // starts afresh.
    if (stacks.runtime != runtime) {
        stacks.runtime = runtime;
        stacks.tops.clear();
    }
    // Depth 1 is the outermost dispatch on this thread.
    const std::size_t slot = stacks.depth > 0 ? stacks.depth - 1 : 0;
    if (stacks.tops.size() <= slot) {
        stacks.tops.resize(slot + 1, 0);
    }
    if (stacks.tops[slot] == 0) {
        stacks.tops[slot] = runtime->reserveAsyncCallbackStack(kHandlerStackSize, 16);
    }
    return stacks.tops[slot];
}

// ---- vertical blank ---------------------------------------------------------------------------

std::uint32_t guestVblankPeriod() { return g_guestCrtMode.load() == kCrtModePal ? kPeriodPalUs : kPeriodNtscUs; }

// The new period is used when the worker next advances or sets its deadline; a deadline already
// set does not move. The exchange yields the old mode, so the trace reports real changes only.
void SetGuestCrtMode(std::uint32_t mode) {
    const std::uint32_t previous = g_guestCrtMode.exchange(mode);
    if (traceVblank() && previous != mode) {
        vantorra::writeLine(stderr, "[vblank] CRT mode=" + hex(mode) + " period_us=" +
                                        std::to_string(guestVblankPeriod()));
    }
}

std::uint64_t GetCurrentVSyncTick() {
    std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
    return g_vsync_tick_counter;
}

// Address 0 stands for "not registered" and is never written; the result is then false.
bool writeGuestU32NoThrow(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    return address != 0 && writeGuestU32(rdram, address, value);
}

bool writeGuestU64NoThrow(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    return address != 0 && writeGuestU64(rdram, address, value);
}

// Counts one tick, wakes the waiters and writes 1 and the new count to the guest's registered
// words. Call it with the guest execution lock held, since it writes guest memory.
std::uint64_t signalVSyncFlag(std::uint8_t* rdram) {
    VSyncRegistration registration;
    std::uint64_t tick = 0;
    {
        std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
        // Copied with the increment under one lock, so the two addresses belong to the same
        // SetVSyncFlag call even if another replaces them meanwhile.
        registration = g_vsync_registration;
        tick = ++g_vsync_tick_counter;
        g_vsync_cv.notify_all();
    }
    writeGuestU32NoThrow(rdram, registration.flagAddr, 1);
    writeGuestU64NoThrow(rdram, registration.tickAddr, tick);
    return tick;
}

// Replaces any earlier registration, as there is only one. Passing 0 for an address turns off the
// writes to that word.
void SetVSyncFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t flagAddr = getRegU32(ctx, 4);
    const std::uint32_t tickAddr = getRegU32(ctx, 5);
    {
        std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
        g_vsync_registration = {flagAddr, tickAddr};
    }
    writeGuestU32NoThrow(rdram, flagAddr, 0);
    writeGuestU64NoThrow(rdram, tickAddr, 0);
    ensureInterruptWorkerRunning(rdram, runtime);
    setReturnS32(ctx, 0);
}

// Blocks until at least one tick after the call and returns the count at that point. On a stop
// request it returns early, possibly with the count unchanged.
std::uint64_t WaitForNextVSyncTick(std::uint8_t* rdram, PS2Runtime* runtime) {
    ensureInterruptWorkerRunning(rdram, runtime);
    KernelWait wait(runtime, g_vsync_flag_mutex);
    const std::uint64_t start = g_vsync_tick_counter;
    wait.wait(g_vsync_cv, [&] {
        // Compared with "greater than" because several ticks may pass before the waiter gets to
        // run. The test also sends a wake-up without a new tick back to sleep.
        return g_vsync_tick_counter > start || (runtime != nullptr && runtime->isStopRequested());
    });
    return g_vsync_tick_counter;
}

std::uint64_t WaitVSyncTick(std::uint8_t* rdram, PS2Runtime* runtime) { return WaitForNextVSyncTick(rdram, runtime); }

// ---- the worker ---------------------------------------------------------------------------------

void interruptWorkerMain(std::uint8_t* rdram, PS2Runtime* runtime) {
    g_currentThreadId = -1;
    g_onKernelWorker = true;
    using Clock = std::chrono::steady_clock;
    // The first tick comes one full period after the start.
    Clock::time_point deadline = Clock::now() + periodDuration();
    while (!runtime->isStopRequested()) {
        {
            std::unique_lock<std::mutex> lock(g_irq_worker_mutex);
            // Sleeps until the deadline, or less if a stop is requested. The wait releases the
            // mutex, so stopInterruptWorker can set the flag meanwhile.
            g_irq_worker_cv.wait_until(lock, deadline, [] { return g_irq_worker_stop.load(); });
            if (g_irq_worker_stop.load()) {
                break;
            }
        }
        const Clock::time_point now = Clock::now();
        std::uint32_t ticks = 0;
        // Counts the periods that have fallen due. If the worker wakes 100 ms past a deadline at
        // 16,667 us per tick, six are due: four run now and the other two on the next pass, along
        // with any that fall due meanwhile.
        while (now >= deadline && ticks < kMaxTicksPerWake) {
            ++ticks;
            // Advanced from the old deadline, not from the current time, so time spent in handlers
            // does not add up to drift.
            deadline += periodDuration();
        }
        for (std::uint32_t i = 0; i < ticks; ++i) {
            {
                // Guest memory (the VSync words) and guest code only under
                // the guest execution lock.
                PS2Runtime::GuestExecutionScope guest(runtime);
                // Comes first, so that the callback and the handlers already see the new count and
                // the guest's updated words.
                const std::uint64_t tick = signalVSyncFlag(rdram);
                // Odd ticks set the field bit and even ticks clear it: tick 1 gives true, tick 2
                // false.
                runtime->memory().setGsVblankField((tick & 1) != 0);
                ps2_stubs::dispatchGsSyncVCallback(rdram, runtime, tick);
                dispatchIntcHandlersForCause(rdram, runtime, 2);
            }
            // Slept outside the guest scopes, so that guest threads can run between the start and
            // the end of the blank.
            std::this_thread::sleep_for(kEndOfBlankDelay);
            {
                PS2Runtime::GuestExecutionScope guest(runtime);
                dispatchIntcHandlersForCause(rdram, runtime, 3);
            }
        }
    }
    // The running flag is cleared under the mutex, so a thread in stopInterruptWorker cannot miss
    // the change between its test and its sleep.
    std::lock_guard<std::mutex> lock(g_irq_worker_mutex);
    g_irq_worker_running.store(false);
    g_irq_worker_cv.notify_all();
}

// May be called any number of times. The test and the setting of the running flag happen under one
// lock, so two callers cannot both start a worker.
void ensureInterruptWorkerRunning(std::uint8_t* rdram, PS2Runtime* runtime) {
    if (rdram == nullptr || runtime == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_irq_worker_mutex);
    if (g_irq_worker_running.load()) {
        return;
    }
    // Clears a request left by an earlier stopInterruptWorker; otherwise the new worker would
    // leave at its first wait.
    g_irq_worker_stop.store(false);
    g_irq_worker_running.store(true);
    try {
        // Nobody joins the detached thread; its end shows only in g_irq_worker_running. Both rdram
        // and runtime must stay valid until then.
        std::thread(interruptWorkerMain, rdram, runtime).detach();
    } catch (const std::exception&) {
        // Starting a thread can fail with an exception. Taking the flag back lets a later call try
        // again.
        g_irq_worker_running.store(false);
    }
}

void EnsureVSyncWorkerRunning(std::uint8_t* rdram, PS2Runtime* runtime) { ensureInterruptWorkerRunning(rdram, runtime); }

// Asks the worker to stop and waits at most kStopWait for it to leave, so on return it may still
// be finishing a tick. The limit keeps the caller from hanging when the worker is held up, for
// instance waiting for the guest execution lock.
void stopInterruptWorker() {
    {
        // Set under the worker's mutex: the worker tests the flag under it,
        // so the wake-up cannot fall between its test and its sleep.
        std::unique_lock<std::mutex> lock(g_irq_worker_mutex);
        g_irq_worker_stop.store(true);
        g_irq_worker_cv.notify_all();
        g_irq_worker_cv.wait_for(lock, kStopWait, [] { return !g_irq_worker_running.load(); });
    }
    std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
    // Lets threads in WaitForNextVSyncTick test their condition again. They return only if the
    // runtime's stop was requested, so that request has to come before this call.
    g_vsync_cv.notify_all();
}

}  // namespace ps2_syscalls
