// System-call dispatch. Every SYSCALL reaches dispatchNumericSyscall with a
// candidate number (PS2Runtime::handleSyscall offers the encoded number, then
// v1, then v0). A handler the guest installed with SetSyscall runs first, as
// guest code on a copy of the caller's context (rpcInvokeFunction); otherwise
// the fixed number table below picks the host handler. Installed handlers are
// mirrored into the guest kernel's table words, which guest code may read.
#include <array>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ps2_guest_helpers.h"
#include "ps2_kernel.h"
#include "ps2_stubs.h"

namespace ps2_syscalls {

namespace {

using vantorra::hex;

// One row of the fixed number table. The number is signed so that the interrupt forms can be
// written as plain negative values; the table below turns it into an index by subtracting
// kTableLow.
struct SyscallEntry {
    std::int32_t number;
    const char* name;
    GuestFunction handler;
};

// The kernel's numbers. Negative numbers are the forms used from interrupt
// context; several numbers share one handler.
constexpr std::array kSyscallEntries = {
    SyscallEntry{1, "ResetEE", &ResetEE},
    SyscallEntry{2, "GsSetCrt", &GsSetCrt},
    SyscallEntry{4, "ExitThread", &ExitThread},
    SyscallEntry{16, "AddIntcHandler", &AddIntcHandler},
    SyscallEntry{17, "RemoveIntcHandler", &RemoveIntcHandler},
    SyscallEntry{18, "AddDmacHandler", &AddDmacHandler},
    SyscallEntry{19, "RemoveDmacHandler", &RemoveDmacHandler},
    SyscallEntry{20, "EnableIntc", &EnableIntc},
    SyscallEntry{21, "DisableIntc", &DisableIntc},
    SyscallEntry{22, "EnableDmac", &EnableDmac},
    SyscallEntry{23, "DisableDmac", &DisableDmac},
    SyscallEntry{24, "SetAlarm", &SetAlarm},
    SyscallEntry{25, "CancelAlarm", &CancelAlarm},
    SyscallEntry{32, "CreateThread", &CreateThread},
    SyscallEntry{33, "DeleteThread", &DeleteThread},
    SyscallEntry{34, "StartThread", &StartThread},
    SyscallEntry{35, "ExitThread", &ExitThread},
    SyscallEntry{36, "ExitDeleteThread", &ExitDeleteThread},
    SyscallEntry{37, "TerminateThread", &TerminateThread},
    SyscallEntry{41, "ChangeThreadPriority", &ChangeThreadPriority},
    SyscallEntry{43, "RotateThreadReadyQueue", &RotateThreadReadyQueue},
    SyscallEntry{45, "ReleaseWaitThread", &ReleaseWaitThread},
    SyscallEntry{47, "GetThreadId", &GetThreadId},
    SyscallEntry{48, "ReferThreadStatus", &ReferThreadStatus},
    SyscallEntry{50, "SleepThread", &SleepThread},
    SyscallEntry{51, "WakeupThread", &WakeupThread},
    SyscallEntry{53, "CancelWakeupThread", &CancelWakeupThread},
    SyscallEntry{55, "SuspendThread", &SuspendThread},
    SyscallEntry{57, "ResumeThread", &ResumeThread},
    SyscallEntry{60, "SetupThread", &SetupThread},
    SyscallEntry{61, "SetupHeap", &SetupHeap},
    SyscallEntry{62, "EndOfHeap", &EndOfHeap},
    SyscallEntry{64, "CreateSema", &CreateSema},
    SyscallEntry{65, "DeleteSema", &DeleteSema},
    SyscallEntry{66, "SignalSema", &SignalSema},
    SyscallEntry{68, "WaitSema", &WaitSema},
    SyscallEntry{69, "PollSema", &PollSema},
    SyscallEntry{71, "ReferSemaStatus", &ReferSemaStatus},
    SyscallEntry{74, "SetOsdConfigParam", &SetOsdConfigParam},
    SyscallEntry{75, "GetOsdConfigParam", &GetOsdConfigParam},
    SyscallEntry{80, "CreateEventFlag", &CreateEventFlag},
    SyscallEntry{81, "DeleteEventFlag", &DeleteEventFlag},
    SyscallEntry{82, "SetEventFlag", &SetEventFlag},
    SyscallEntry{84, "ClearEventFlag", &ClearEventFlag},
    SyscallEntry{86, "WaitEventFlag", &WaitEventFlag},
    SyscallEntry{87, "PollEventFlag", &PollEventFlag},
    SyscallEntry{89, "ReferEventFlagStatus", &ReferEventFlagStatus},
    SyscallEntry{90, "QueryBootMode", &QueryBootMode},
    SyscallEntry{91, "GetThreadTLS", &GetThreadTLS},
    SyscallEntry{92, "EnableIntcHandler", &EnableIntcHandler},
    SyscallEntry{93, "DisableIntcHandler", &DisableIntcHandler},
    SyscallEntry{94, "EnableDmacHandler", &EnableDmacHandler},
    SyscallEntry{95, "DisableDmacHandler", &DisableDmacHandler},
    SyscallEntry{97, "EnableCache", &EnableCache},
    SyscallEntry{98, "DisableCache", &DisableCache},
    SyscallEntry{100, "FlushCache", &FlushCache},
    SyscallEntry{107, "sceSifStopDma", &ps2_stubs::sceSifStopDma},
    SyscallEntry{112, "GsGetIMR", &GsGetIMR},
    SyscallEntry{113, "GsPutIMR", &GsPutIMR},
    SyscallEntry{115, "SetVSyncFlag", &SetVSyncFlag},
    SyscallEntry{116, "SetSyscall", &SetSyscall},
    SyscallEntry{118, "sceSifDmaStat", &ps2_stubs::sceSifDmaStat},
    SyscallEntry{119, "sceSifSetDma", &ps2_stubs::sceSifSetDma},
    SyscallEntry{120, "sceSifSetDChain", &ps2_stubs::sceSifSetDChain},
    SyscallEntry{121, "sceSifSetReg", &ps2_stubs::sceSifSetReg},
    SyscallEntry{122, "sceSifGetReg", &ps2_stubs::sceSifGetReg},
    SyscallEntry{124, "Deci2Call", &Deci2Call},
    SyscallEntry{127, "GetMemorySize", &GetMemorySize},
    SyscallEntry{131, "FindAddress", &FindAddress},
    SyscallEntry{133, "SetMemoryMode", &SetMemoryMode},
    SyscallEntry{252, "SetAlarm", &SetAlarm},
    SyscallEntry{254, "CancelAlarm", &CancelAlarm},
    SyscallEntry{-26, "iEnableIntc", &iEnableIntc},
    SyscallEntry{-27, "iDisableIntc", &iDisableIntc},
    SyscallEntry{-28, "iEnableDmac", &iEnableDmac},
    SyscallEntry{-29, "iDisableDmac", &iDisableDmac},
    SyscallEntry{-30, "iSetAlarm", &iSetAlarm},
    SyscallEntry{-31, "iCancelAlarm", &iCancelAlarm},
    SyscallEntry{-38, "TerminateThread", &TerminateThread},
    SyscallEntry{-42, "iChangeThreadPriority", &iChangeThreadPriority},
    SyscallEntry{-44, "iRotateThreadReadyQueue", &iRotateThreadReadyQueue},
    SyscallEntry{-46, "iReleaseWaitThread", &iReleaseWaitThread},
    SyscallEntry{-47, "GetThreadId", &GetThreadId},
    SyscallEntry{-49, "iReferThreadStatus", &iReferThreadStatus},
    SyscallEntry{-52, "iWakeupThread", &iWakeupThread},
    SyscallEntry{-54, "iCancelWakeupThread", &iCancelWakeupThread},
    SyscallEntry{-56, "SuspendThread", &SuspendThread},
    SyscallEntry{-58, "ResumeThread", &ResumeThread},
    SyscallEntry{-67, "iSignalSema", &iSignalSema},
    SyscallEntry{-70, "iPollSema", &iPollSema},
    SyscallEntry{-72, "iReferSemaStatus", &iReferSemaStatus},
    SyscallEntry{-73, "iDeleteSema", &iDeleteSema},
    SyscallEntry{-83, "iSetEventFlag", &iSetEventFlag},
    SyscallEntry{-85, "iClearEventFlag", &iClearEventFlag},
    SyscallEntry{-88, "iPollEventFlag", &iPollEventFlag},
    SyscallEntry{-90, "iReferEventFlagStatus", &iReferEventFlagStatus},
    SyscallEntry{-92, "EnableIntcHandler", &EnableIntcHandler},
    SyscallEntry{-93, "DisableIntcHandler", &DisableIntcHandler},
    SyscallEntry{-94, "EnableDmacHandler", &EnableDmacHandler},
    SyscallEntry{-95, "DisableDmacHandler", &DisableDmacHandler},
    SyscallEntry{-112, "iGsGetIMR", &iGsGetIMR},
    SyscallEntry{-113, "iGsPutIMR", &iGsPutIMR},
    SyscallEntry{-118, "sceSifDmaStat", &ps2_stubs::sceSifDmaStat},
    SyscallEntry{-119, "sceSifSetDma", &ps2_stubs::sceSifSetDma},
    SyscallEntry{-120, "sceSifSetDChain", &ps2_stubs::sceSifSetDChain},
    SyscallEntry{-253, "iSetAlarm", &iSetAlarm},
    SyscallEntry{-255, "iCancelAlarm", &iCancelAlarm},
};

// The lowest number in the list, which lands in slot 0. The highest, 254, lands in slot 509, so
// both ends of the range are in use. A row outside it would index past the array during constant
// evaluation and stop the build.
constexpr std::int32_t kTableLow = -255;
constexpr std::uint32_t kTableSlots = 510;  // numbers -255..254, indexed by number + 255

// The direct-index table derived from the entries above.
constexpr std::array<const SyscallEntry*, kTableSlots> kSyscallTable = [] {
    // The braces set every slot to null, and a null slot is how dispatchNumericSyscall recognises
    // a number that no row covers.
    std::array<const SyscallEntry*, kTableSlots> table{};
    for (const SyscallEntry& entry : kSyscallEntries) {
        // Number 4 goes to slot 259 and number -26 to slot 229. Slots point into kSyscallEntries
        // rather than holding copies. If two rows had the same number, the later one would take
        // the slot and the earlier one would become unreachable.
        table[static_cast<std::size_t>(entry.number - kTableLow)] = &entry;
    }
    return table;
}();

// Adding or removing a row means changing this count too, so a row lost by accident in an edit
// does not go unnoticed.
static_assert(kSyscallEntries.size() == 107);

// Numbers whose guest-installed handler runs further up this host thread.
thread_local std::vector<std::uint32_t> t_activeOverrides;

// Keeps a number on t_activeOverrides for exactly as long as its guest handler runs, on early
// returns and exceptions too. Scopes nest, so the last element is the object's own number when the
// destructor pops it.
struct ActiveOverride {
    explicit ActiveOverride(std::uint32_t number) { t_activeOverrides.push_back(number); }
    ~ActiveOverride() { t_activeOverrides.pop_back(); }
    // A copy would pop a second time and take an outer handler's number off the list.
    ActiveOverride(const ActiveOverride&) = delete;
    ActiveOverride& operator=(const ActiveOverride&) = delete;
};

// Guest stacks of rpcInvokeFunction on this host thread, one per nesting
// depth: a guest function invoked while another invocation runs on this
// thread gets a stack of its own instead of the one in use further up.
struct InvokeStacks {
    // The runtime whose guest heap the addresses in tops came from; they mean nothing in another
    // one.
    PS2Runtime* runtime = nullptr;
    // Stack top for each nesting depth; 0 marks a depth that has no stack yet.
    std::vector<std::uint32_t> tops;
    // How many invocations are running on this thread now, which is also the slot the next one
    // takes.
    std::size_t depth = 0;
};
thread_local InvokeStacks t_invokeStacks;

// Counts an invocation for the length of its scope, so the depth falls back on each way out of
// rpcInvokeFunction.
struct InvokeDepth {
    InvokeDepth() { ++t_invokeStacks.depth; }
    ~InvokeDepth() { --t_invokeStacks.depth; }
    InvokeDepth(const InvokeDepth&) = delete;
    InvokeDepth& operator=(const InvokeDepth&) = delete;
};

// Returns the stack top for one depth and allocates it on first use. Later invocations at that
// depth on this thread reuse the block, so repeated calls do not keep allocating guest memory. No
// lock is needed because the state belongs to the thread.
std::uint32_t invokeStackTop(PS2Runtime* runtime, std::size_t depth) {
    InvokeStacks& stacks = t_invokeStacks;
    // Addresses from another runtime's heap must not be handed out, so a change of runtime forgets
    // them all and starts again.
    if (stacks.runtime != runtime) {
        stacks.runtime = runtime;
        stacks.tops.clear();
    }
    if (stacks.tops.size() <= depth) {
        stacks.tops.resize(depth + 1, 0);
    }
    // A failed allocation leaves the slot at 0, so the next call at this depth tries again, and
    // the current one returns 0.
    if (stacks.tops[depth] == 0) {
        const std::uint32_t block = runtime->guestMalloc(kRpcStackSize, 16);
        if (block != 0) {
            // The stack grows downward, so the usable address is the end of the block, rounded
            // down to 16 bytes: a sum of 0x104008 would give 0x104000.
            stacks.tops[depth] = (block + kRpcStackSize) & ~0xFu;
        }
    }
    return stacks.tops[depth];
}

// Each kind of line has its own limiter, so a flood of one kind cannot use up the allowance of
// another.
vantorra::CappedLine g_reentryLog(32);
vantorra::CappedLine g_fallbackLog(64);
vantorra::CappedLine g_invokeFailedLog(64);
vantorra::CappedLine g_zeroClampLog(8);
// These two counters only decide which FindAddress comparisons are printed. They are atomic
// because several host threads may dispatch at once.
std::atomic<std::uint64_t> g_findAddressComparisons{0};
std::atomic<std::uint64_t> g_findAddressMismatches{0};

// Guards the map returned by unhandledCounts; hold it for as long as the reference is used.
std::mutex g_unhandledMutex;
std::map<std::uint32_t, std::uint64_t>& unhandledCounts() {
    static std::map<std::uint32_t, std::uint64_t> counts;
    return counts;
}

// Keeps 0 as 0, so a lookup that found nothing is not printed as a huge wrapped number. Otherwise
// it is a plain difference: 0x300 less 0x20C gives 0xF4.
std::uint32_t minus(std::uint32_t value, std::uint32_t base) { return value == 0 ? 0 : value - base; }

}  // namespace

// ---- running guest code from the host -----------------------------------------------

const char* rpcInvokeExitReasonName(RpcInvokeExitReason reason) {
    // There is no default label, so a compiler can warn when a new reason lacks a name; a value
    // outside the enumeration falls through to "unknown".
    switch (reason) {
        case RpcInvokeExitReason::Returned:
            return "returned";
        case RpcInvokeExitReason::NullPc:
            return "null-pc";
        case RpcInvokeExitReason::MissingFunction:
            return "missing-function";
        case RpcInvokeExitReason::StepLimit:
            return "step-limit";
        case RpcInvokeExitReason::SamePcLimit:
            return "same-pc-limit";
    }
    return "unknown";
}

// Writes a 32-bit value the way the R5900 holds one, sign-extended to 64 bits: 0x80001000 becomes
// 0xFFFFFFFF80001000. Register 0 is hardwired to zero on the processor, so index 0 is ignored, as
// are indexes outside the register file.
void setRegU32(R5900Context* ctx, int index, std::uint32_t value) {
    if (ctx == nullptr || index <= 0 || index > 31) {
        return;
    }
    Ps2SetGprLow64(ctx, index, _mm_set_epi64x(0, static_cast<std::int32_t>(value)));
}

// Runs a guest function to its end by calling one host function after another, following the pc
// each leaves behind. True means that it came back through the planted return address; each other
// ending gives false.
bool rpcInvokeFunction(std::uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                       std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3,
                       std::uint32_t* result) {
    // Leaving here does not touch *result, so a caller that reads it after a failure must have set
    // it beforehand.
    if (runtime == nullptr || ctx == nullptr || function == 0 || !runtime->hasFunction(function)) {
        return false;
    }
    // The handler may change any register, the stack pointer and the pc without disturbing the
    // caller's context. Guest memory is not copied, so what the handler writes there stays, even
    // when the run fails later.
    R5900Context copy = *ctx;
    // Registers 4 to 7 carry the first four arguments. The remaining registers start with the
    // caller's values unless set below.
    setRegU32(&copy, 4, a0);
    setRegU32(&copy, 5, a1);
    setRegU32(&copy, 6, a2);
    setRegU32(&copy, 7, a3);

    // Read before the guard raises it, so the outermost invocation uses slot 0 and one started
    // from inside it uses slot 1.
    const std::size_t depth = t_invokeStacks.depth;
    InvokeDepth nested;
    const std::uint32_t top = invokeStackTop(runtime, depth);
    // Without a stack of its own the function runs on the caller's stack pointer, which the copy
    // already holds.
    if (top != 0) {
        setRegU32(&copy, 29, top);
    }

    // The function's final jump to its return address puts this value in pc, which ends the loop
    // and marks a normal return.
    setRegU32(&copy, 31, kRpcReturnSentinel);
    copy.pc = function;
    std::uint32_t steps = 0;
    // No aligned pc has this value, so the first step counts as a new address and not as a repeat.
    std::uint32_t lastPc = 0xFFFF'FFFFu;
    std::uint32_t samePc = 0;
    RpcInvokeExitReason reason = RpcInvokeExitReason::MissingFunction;

    // hasFunction is asked before each lookup because a step can leave any address in pc. The step
    // limit ends guest code that keeps moving between addresses and never returns.
    while (copy.pc != 0 && copy.pc != kRpcReturnSentinel && runtime->hasFunction(copy.pc) && steps < kRpcStepLimit) {
        // Counts repeats in a row. The first run of an address sets the count to 0, so it may run
        // kRpcSamePcLimit + 1 times: with a limit of 3, four runs pass and the fifth attempt stops
        // the loop. A loop over two addresses resets the count each time and is left to the step
        // limit.
        if (copy.pc == lastPc) {
            if (++samePc > kRpcSamePcLimit) {
                reason = RpcInvokeExitReason::SamePcLimit;
                break;
            }
        } else {
            lastPc = copy.pc;
            samePc = 0;
        }
        GuestFunction step = runtime->lookupFunction(copy.pc);
        {
            // The scope covers a single step and ends before the loop looks at the next pc, so it
            // is not held across the whole invocation.
            PS2Runtime::GuestExecutionScope guest(runtime);
            step(rdram, &copy, runtime);
        }
        ++steps;
    }

    // Register 2 is copied out on failed runs as well; only the returned bool tells whether the
    // value is a real result.
    if (result != nullptr) {
        *result = getRegU32(&copy, 2);
    }
    if (copy.pc == kRpcReturnSentinel) {
        return true;
    }
    // The tests run in this order because more than one can hold. After a same-pc stop none of
    // them does: pc is non-zero and known and the step limit was not reached, so the reason set in
    // the loop survives.
    if (copy.pc == 0) {
        reason = RpcInvokeExitReason::NullPc;
    } else if (steps >= kRpcStepLimit) {
        reason = RpcInvokeExitReason::StepLimit;
    } else if (!runtime->hasFunction(copy.pc)) {
        reason = RpcInvokeExitReason::MissingFunction;
    }
    if (g_invokeFailedLog.admit()) {
        vantorra::writeLine(stderr, "[SyscallOverride:invoke-failed] func=" + hex(function) + " exitPc=" +
                                        hex(copy.pc) + " ra=" + hex(getRegU32(&copy, 31)) +
                                        " steps=" + std::to_string(steps) +
                                        " reason=" + rpcInvokeExitReasonName(reason));
    }
    return false;
}

// Clears guest memory byte by byte and stops at the first byte that does not resolve; the bytes
// before it stay cleared.
void rpcZeroRdram(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    if (rdram == nullptr || size == 0) {
        return;
    }
    // A cap of 1 MiB: a request for 0x180000 bytes clears the first 0x100000 and leaves the rest
    // as it was.
    constexpr std::uint64_t kLimit = 0x100000;
    if (size > kLimit) {
        if (g_zeroClampLog.admit()) {
            vantorra::writeLine(stderr, "[SifCallRpc] clamping zero size from " + std::to_string(size) + " to " +
                                            std::to_string(kLimit) + " bytes (dst=" + hex(address) + ")");
        }
        size = kLimit;
    }
    for (std::uint64_t offset = 0; offset < size; ++offset) {
        // Each address is resolved anew, since a range can begin in mapped memory and run out of
        // it. The cast makes the address wrap at 32 bits.
        std::uint8_t* byte = guestSpan(rdram, static_cast<std::uint32_t>(address + offset), 1);
        if (byte == nullptr) {
            return;
        }
        *byte = 0;
    }
}

// ---- dispatch -----------------------------------------------------------------------

bool dispatchSyscallOverride(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The address is copied out and the lock released before any guest code runs. The handler may
    // itself call SetSyscall, which takes the same mutex and would deadlock if it were still held.
    std::uint32_t handler = 0;
    {
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        auto it = g_syscall_overrides.find(number);
        if (it == g_syscall_overrides.end()) {
            return false;
        }
        handler = it->second;
    }
    if (runtime == nullptr || ctx == nullptr || handler == 0) {
        return false;
    }
    const std::uint32_t a0 = getRegU32(ctx, 4);
    const std::uint32_t a1 = getRegU32(ctx, 5);
    const std::uint32_t a2 = getRegU32(ctx, 6);
    const std::uint32_t a3 = getRegU32(ctx, 7);
    const std::uint32_t pc = ctx->pc;
    const std::uint32_t ra = getRegU32(ctx, 31);

    // A handler that issues its own number gets the built-in call instead of entering itself
    // without end. The list is per thread, so another thread can run the same handler at the same
    // time, and handlers for different numbers can nest.
    for (std::uint32_t active : t_activeOverrides) {
        if (active == number) {
            if (g_reentryLog.admit()) {
                vantorra::writeLine(stderr, "[SyscallOverride:reentrant] syscall=" + hex(number) + " handler=" +
                                                hex(handler) + " pc=" + hex(pc) + " ra=" + hex(ra));
            }
            return false;
        }
    }
    // Added only after the search above, which would otherwise find this very call and refuse it.
    ActiveOverride active(number);

    // Stays 0 if rpcInvokeFunction gives up before running a step.
    std::uint32_t result = 0;
    const bool invoked = rpcInvokeFunction(rdram, ctx, runtime, handler, a0, a1, a2, a3, &result);

    // Number 131 is FindAddress. The built-in search is repeated with the same arguments purely to
    // compare and log; the guest still receives its handler's result. It runs after the handler,
    // so it sees memory as the handler left it.
    if (number == 131) {
        const std::uint32_t builtin = computeBuiltinFindAddressResult(rdram, a0, a1, a2);
        const bool mismatch = result != builtin;
        const std::uint64_t compared = g_findAddressComparisons.fetch_add(1);
        // fetch_add returns the count before the increment. The first 64 comparisons are printed
        // whatever they show, and after that only mismatches, while fewer than 128 have been
        // counted. Comparison number 100 is therefore silent when the results agree.
        const std::uint64_t mismatched = mismatch ? g_findAddressMismatches.fetch_add(1) : 0;
        if (compared < 64 || (mismatch && mismatched < 128)) {
            // The 83 in the tag is 131 in hexadecimal.
            vantorra::writeLine(
                stderr, "[Syscall83:override] handler=" + hex(handler) + " invoked=" + (invoked ? "true" : "false") +
                            " pc=" + hex(pc) + " ra=" + hex(ra) + " a0=" + hex(a0) + " a1=" + hex(a1) +
                            " a2=" + hex(a2) + " a3=" + hex(a3) + " guestRet=" + hex(result) +
                            " builtinRet=" + hex(builtin) + " guest-20c=" + hex(minus(result, 0x20C)) +
                            " builtin-20c=" + hex(minus(builtin, 0x20C)) + " guest-168=" +
                            hex(minus(result, 0x168)) + " builtin-168=" + hex(minus(builtin, 0x168)) +
                            " match=" + (mismatch ? "false" : "true"));
        }
    }

    // Only the return value reaches the caller's context; the other register changes vanish with
    // the copy.
    if (invoked) {
        setReturnU32(ctx, result);
        return true;
    }
    // False sends dispatchNumericSyscall on to the built-in handler, so the call is still answered
    // when the guest's own handler could not finish.
    if (g_fallbackLog.admit()) {
        vantorra::writeLine(stderr, "[SyscallOverride:fallback] syscall=" + hex(number) + " handler=" + hex(handler) +
                                        " pc=" + hex(pc) + " ra=" + hex(ra));
    }
    return false;
}

// Returns false when neither an installed handler nor the table takes the number, so the caller
// can try another candidate. Since installed handlers come first, they can replace a built-in call
// or serve a number the table lacks.
bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (dispatchSyscallOverride(number, rdram, ctx, runtime)) {
        return true;
    }
    // Unsigned wrap-around lets one comparison check both ends. Number -26 arrives as 0xFFFFFFE6
    // and gives 229; 300 gives 555 and is refused; -300 gives 0xFFFFFFD3 and is refused as well.
    const std::uint32_t index = number + 255u;
    if (index >= kTableSlots || kSyscallTable[index] == nullptr) {
        return false;
    }
    kSyscallTable[index]->handler(rdram, ctx, runtime);
    return true;
}

// Reports a call that was not dispatched and gives the guest an answer so that it can carry on.
// The registers are read first, before anything below can change them.
void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t encoded) {
    const std::uint32_t v0 = getRegU32(ctx, 2);
    const std::uint32_t v1 = getRegU32(ctx, 3);
    const std::uint32_t a0 = getRegU32(ctx, 4);
    const std::uint32_t a1 = getRegU32(ctx, 5);
    const std::uint32_t a2 = getRegU32(ctx, 6);
    const std::uint32_t a3 = getRegU32(ctx, 7);
    const std::uint32_t pc = ctx->pc;
    const std::uint32_t ra = getRegU32(ctx, 31);

    vantorra::writeLine(stderr, "[Syscall TODO] encoded=" + hex(encoded) + " v1=" + hex(v1) + " v0=" + hex(v0) +
                                    " a0=" + hex(a0) + " a1=" + hex(a1) + " a2=" + hex(a2) + " a3=" + hex(a3) +
                                    " pc=" + hex(pc));
    // The first non-zero value of encoded, v0 and v1 stands for the call: with 0, 0 and 0x7B it is
    // 0x7B.
    const std::uint32_t chosen = encoded != 0 ? encoded : (v0 != 0 ? v0 : v1);
    vantorra::writeLine(stderr, "Warning: Unimplemented PS2 syscall called. PC=" + hex(pc) + ", RA=" + hex(ra) +
                                    ", Encoded=" + hex(encoded) + ", v0=" + hex(v0) + ", v1=" + hex(v1) +
                                    ", Chosen=" + hex(chosen));
    vantorra::writeLine(stderr, "  Args: $a0=" + hex(a0) + ", $a1=" + hex(a1) + ", $a2=" + hex(a2) +
                                    ", $a3=" + hex(a3));
    // Returns without counting the call or setting a result of its own.
    if (chosen == 4) {
        vantorra::writeLine(stderr, "  -> Syscall is Exit(), calling ExitThread stub.");
        ExitThread(rdram, ctx, runtime);
        return;
    }
    // The count is taken under the lock but printed after it, so other threads do not wait for the
    // output.
    std::uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(g_unhandledMutex);
        count = ++unhandledCounts()[chosen];
    }
    // Prints hits 1, 5000, 10000 and so on, so a call made every frame does not flood the log.
    if (count == 1 || count % 5000 == 0) {
        vantorra::writeLine(stderr, "  -> Unknown syscallId=" + hex(chosen) + " hits=" + std::to_string(count));
    }
    setReturnS32(ctx, 0);
}

// ---- guest-installed handlers and their guest mirror ----------------------------------

bool tryResolveGuestSyscallMirrorAddr(std::uint32_t number, std::uint32_t& address) {
    // Computed in signed 64 bits so that negative numbers go below the base instead of wrapping:
    // number -26 lies 104 bytes under kSyscallMirrorBase.
    const std::int64_t word = static_cast<std::int64_t>(kSyscallMirrorBase) +
                              4 * static_cast<std::int64_t>(static_cast<std::int32_t>(number));
    // The whole four-byte word has to fit, so its end may touch kSyscallMirrorEnd but not pass it.
    if (word < 0 || word + 4 > static_cast<std::int64_t>(kSyscallMirrorEnd)) {
        return false;
    }
    address = static_cast<std::uint32_t>(word);
    return true;
}

void writeGuestKernelWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    writeGuestU32(rdram, address, value);
}

// The caller must hold g_syscall_override_mutex, which also guards the address set. A number
// without a mirror word is skipped without a report; its handler still works through the override
// map.
void mirrorGuestSyscallEntryLocked(std::uint8_t* rdram, std::uint32_t number, std::uint32_t handler) {
    std::uint32_t address = 0;
    if (!tryResolveGuestSyscallMirrorAddr(number, address)) {
        return;
    }
    writeGuestKernelWord(rdram, address, handler);
    // The set lists the words that hold something, which is what initializeGuestKernelState has to
    // clear later.
    if (handler != 0) {
        g_syscall_mirror_addrs.insert(address);
    } else {
        g_syscall_mirror_addrs.erase(address);
    }
}

// Needs the same lock as mirrorGuestSyscallEntryLocked. Both addresses join the set so that the
// next initialization clears them with the others.
void seedGuestSyscallTableProbeLocked(std::uint8_t* rdram) {
    writeGuestKernelWord(rdram, 0x2F0, 0x8001);
    writeGuestKernelWord(rdram, 0x2F8, 0x1F80);
    g_syscall_mirror_addrs.insert(0x2F0);
    g_syscall_mirror_addrs.insert(0x2F8);
}

// Rebuilds the mirror in guest memory from the host's state. The order matters: old words are
// zeroed first, then the probe words are written, then the installed handlers, so a handler that
// shares a probe word wins.
void initializeGuestKernelState(std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
    for (std::uint32_t address : g_syscall_mirror_addrs) {
        writeGuestKernelWord(rdram, address, 0);
    }
    g_syscall_mirror_addrs.clear();
    seedGuestSyscallTableProbeLocked(rdram);
    // The override map is not cleared here, so handlers installed earlier stay in force and become
    // visible to the guest again.
    for (const auto& [number, handler] : g_syscall_overrides) {
        mirrorGuestSyscallEntryLocked(rdram, number, handler);
    }
}

// Installs a guest handler, or with handler 0 removes it so that the built-in call answers again.
// Neither argument is checked: an address without a function only shows when the call is made, and
// dispatch then falls back.
void SetSyscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t number = getRegU32(ctx, 4);
    const std::uint32_t handler = getRegU32(ctx, 5);
    {
        // One lock covers the map and the mirror word, so two threads setting the same number
        // cannot leave them disagreeing.
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        if (handler != 0) {
            g_syscall_overrides[number] = handler;
        } else {
            g_syscall_overrides.erase(number);
        }
        mirrorGuestSyscallEntryLocked(rdram, number, handler);
    }
    setReturnS32(ctx, 0);
}

}  // namespace ps2_syscalls
