// ps2_syscalls: the EE kernel the guest reaches through SYSCALL, and the
// kernel state the runtime core starts, services and stops.
//
// Every guest-call handler below has the translated-function signature
// (main RAM, context, runtime), takes its arguments from a0..a3 and leaves its
// result in v0 (and v1). The dispatcher reaches them by system-call number;
// handlers without a number are bound by name at guest addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "r5900_context.h"

// Host side and guest side of an emulated EE kernel meet here. The runtime core calls functions
// with ordinary C++ parameters and results to dispatch system calls, deliver interrupts, drive the
// vertical blank and stop, while guest code reaches handlers that exchange values through the
// register context. Because those handlers share one signature, a single function-pointer type can
// hold them, whether they are found by number or by name. Guest threads run on host threads, so
// kernel state is touched concurrently, and a thread leaves translated code by a C++ exception
// rather than a return. PS2Runtime is used here just through pointers, so a forward declaration is
// enough.
class PS2Runtime;

// Unwinds a guest thread out of translated code when it exits or is
// terminated; the thread's dispatcher catches it and ends only that thread.
class ThreadExitException : public std::exception {
public:
    // The class derives from std::exception, so a catch of std::exception or a catch-all placed
    // between a handler and the thread's dispatcher would also take this one. It must rethrow, or
    // the guest thread carries on running after its own exit.
    ~ThreadExitException() override = default;
    // Returns a string literal, which has static storage, so the pointer stays valid after the
    // exception object is gone.
    const char* what() const noexcept override { return "PS2 Thread Exit"; }
};

// Guest threads currently running on host threads (the GameThread included).
extern std::atomic<std::int32_t> g_activeThreads;

namespace ps2_syscalls {

// ---- dispatch, entry from the runtime core -----------------------------------
bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Takes the same arguments as dispatchNumericSyscall, so a caller can try one after the other with
// an unchanged context. The bool goes to the host caller, while the guest's own result travels in
// the context.
bool dispatchSyscallOverride(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The code comes last here, whereas the two dispatchers take the number first. The fourth
// parameter also keeps this function out of a table of ordinary handlers, whose pointer type has
// three.
void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t code);
// Needs main RAM alone, so it can be called with no guest context or PS2Runtime at hand.
void initializeGuestKernelState(std::uint8_t* rdram);

// ---- runtime stop ---------------------------------------------------------------
void notifyRuntimeStop();
// How many stop notices the kernel has taken since the process started.
std::uint64_t runtimeStopNoticeCount();
// Joining blocks until the host threads have finished, so the threads must be told to stop first.
// It must not be called from a guest thread, which would then be waiting for itself.
void joinAllGuestHostThreads();
// A detached thread runs on with nobody waiting for it. The RAM and runtime pointers given to
// guest code are raw, so what they point to has to outlive such threads.
void detachAllGuestHostThreads();

// ---- interrupts and vertical blank ---------------------------------------------
void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t channel);
// Takes an interrupt cause where the DMA counterpart takes a channel. Both are plain 32-bit
// integers, so the compiler will not notice one passed for the other.
void dispatchIntcHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause);
// The flag says enable, so true means the channel is on, the opposite of what "mask" suggests at a
// call site.
void setDmacChannelMask(PS2Runtime* runtime, std::uint32_t channel, bool enable);
// Receives raw pointers, so the RAM and the runtime must stay valid for as long as a host thread
// is inside this function.
void interruptWorkerMain(std::uint8_t* rdram, PS2Runtime* runtime);
void ensureInterruptWorkerRunning(std::uint8_t* rdram, PS2Runtime* runtime);
void EnsureVSyncWorkerRunning(std::uint8_t* rdram, PS2Runtime* runtime);
// Takes no runtime, so the worker it acts on is process-wide state and does not belong to a
// particular PS2Runtime object.
void stopInterruptWorker();
// At 60 ticks a second a 32-bit count would wrap after about 828 days; 64 bits remove that case,
// so ticks can be compared directly.
std::uint64_t GetCurrentVSyncTick();
std::uint64_t WaitForNextVSyncTick(std::uint8_t* rdram, PS2Runtime* runtime);
std::uint64_t WaitVSyncTick(std::uint8_t* rdram, PS2Runtime* runtime);
std::uint64_t signalVSyncFlag(std::uint8_t* rdram);
void SetGuestCrtMode(std::uint32_t mode);
// Whole microseconds cannot hold such periods exactly: at 59.94 Hz, 1,000,000 / 59.94 is about
// 16683.35. A schedule built by adding this value up drifts by a fraction of a microsecond per
// frame.
std::uint32_t guestVblankPeriod();  // microseconds
bool writeGuestU32NoThrow(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value);
// The EE is little-endian, so 0x1'0000'0002 puts 2 in the word at the address and 1 in the word at
// address + 4.
bool writeGuestU64NoThrow(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value);
// The result is a guest address, not a host pointer. MIPS stacks grow downwards, so a handler's
// frames occupy the memory below it.
std::uint32_t getAsyncHandlerStackTop(PS2Runtime* runtime);

// ---- start-up and system information helpers ------------------------------------
std::uint32_t computeBuiltinFindAddressResult(const std::uint8_t* rdram, std::uint32_t start, std::uint32_t end,
                                              std::uint32_t value);
// MIPS reaches the same physical memory through several segments: 0x80001000 and 0xA0001000 both
// name physical 0x1000. Addresses therefore need one common form before they are compared.
std::uint32_t normalizeKernelAlias(std::uint32_t value);

// ---- per-run reset of the sound driver's RPC state ---------------------------------
void resetSoundDriverRpcState();

// ---- guest-call handlers ------------------------------------------------------------
// Threads.
void ResetEE(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// On the EE kernel a thread can be deleted only while dormant, so a running one has to exit or be
// terminated first.
void DeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void StartThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Leaves by ThreadExitException, so control does not come back to the guest code that called it.
// Host objects on the way are destroyed as the stack unwinds, which releases scoped locks.
void ExitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitDeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// C++ cannot throw into another thread. A target on a different host thread has to raise
// ThreadExitException itself, so it ends when it next reaches a point that notices the request.
void TerminateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ChangeThreadPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// On the EE, the i-prefixed forms are the ones meant for interrupt handlers, where the caller must
// not be rescheduled.
void iChangeThreadPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The EE kernel has no time slicing between threads of equal priority, so rotating their queue is
// how one of them gives the others a turn.
void RotateThreadReadyQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iRotateThreadReadyQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseWaitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseWaitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadId(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SleepThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Wakeups are counted on the EE kernel, so one sent before the target sleeps is not lost. After
// two early wakeups, two SleepThread calls return at once and the third blocks.
void WakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iWakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelWakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelWakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// On the EE kernel suspension is separate from waiting: a thread suspended during a wait needs
// both the end of that wait and ResumeThread before it can run.
void SuspendThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResumeThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FlushCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iFlushCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetMemoryMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// True when `tid` names another started, live guest thread with that entry
// whose status is Run or Ready.
bool isGuestThreadRunnable(std::int32_t tid, std::uint32_t entry);
// The same, but a thread that waits (a semaphore, an event flag, a sleep, the
// vertical blank) also counts: it will run again on its own.
bool isGuestThreadAwaitable(std::int32_t tid, std::uint32_t entry);

// Semaphores, event flags and alarms.
void SetAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDeleteSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SignalSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSignalSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The polling form reports an empty semaphore through v0 where WaitSema would block, so the caller
// has to check the result before using what the semaphore protects.
void PollSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ClearEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iClearEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// An event flag holds bits, not a count, so setting a bit twice leaves no second event. With 0x4
// set, a wait for 0x5 is met in OR mode but not in AND mode.
void WaitEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Interrupt and DMA-completion handlers, vertical blank.
void AddIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddIntcHandler2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// On the EE this call hands over the addresses of a 32-bit flag and a 64-bit GS status value, both
// filled in at a later vertical blank. That guest memory must therefore stay in place after the
// call has returned.
void SetVSyncFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Start-up and system information.
void GsSetCrt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A separate function from GsSetCrt: handlers can be bound by symbol name, so each spelling a
// guest may carry needs its own definition. The Sif and sceSif pairs further down follow the same
// pattern.
void SetGsCrt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsSetVideoMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// EE start-up code loads v0 from this call into sp, so the value returned decides where the main
// thread's stack lies.
void SetupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EndOfHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetMemorySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Deci2Call(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FindAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void QueryBootMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadTLS(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsGetIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsGetIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A set bit in the GS interrupt mask register blocks its interrupt, so writing a 1 turns a source
// off, the reverse of an enable mask.
void GsPutIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsPutIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetRomName(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RegisterExitHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Guest-installed system calls.
void SetSyscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls

namespace ps2_syscalls {

// ---- guest files (FileIO.cpp) -------------------------------------------------------
// Bound by name; no system-call numbers.
void fioOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioLseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioMkdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioChdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRmdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRemove(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioGetstat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- executable and module loading (System.cpp, RPC.cpp) ---------------------------------
void SifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls

namespace ps2_syscalls {

// ---- SIF remote procedure calls and module stops (RPC.cpp) ------------------------------
// Bound by name; no system-call numbers.
void SifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Binding links the guest's client structure to a server and has to come before a call through
// that client. Guest code commonly repeats the bind until the structure's server field is
// non-zero.
void SifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Takes nine arguments: four in a0..a3 and five more, either from t0..t3 and sp+0 or from the
// stack words at sp+16, 20, 24, 28 and 32, as rpcChooseStackArgSet decides. Data is cut at
// kRpcCopyLimit, so of a 0x180000-byte send the first 0x100000 bytes are moved.
void SifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Lets a guest that made a call without waiting find out whether it is still in progress; until it
// has finished, the receive buffer must not be relied on.
void SifCheckStatRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetPacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifStopModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
