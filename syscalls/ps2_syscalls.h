// ps2_syscalls: the EE kernel the guest reaches through SYSCALL, and the
// kernel state the runtime core starts, services and stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "r5900_context.h"

class PS2Runtime;

// Unwinds a guest thread out of translated code when it exits or is
// terminated; the thread's dispatcher catches it and ends only that thread.
class ThreadExitException : public std::exception {
public:
    const char* what() const noexcept override { return "PS2 Thread Exit"; }
};

// Guest threads currently running on host threads (the GameThread included).
extern std::atomic<std::int32_t> g_activeThreads;

namespace ps2_syscalls {

bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t code);

void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t channel);
void dispatchIntcHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause);

void EnsureVSyncWorkerRunning(std::uint8_t* rdram, PS2Runtime* runtime);
std::uint64_t GetCurrentVSyncTick();
void SetGuestCrtMode(std::uint32_t mode);

void initializeGuestKernelState(std::uint8_t* rdram);
void notifyRuntimeStop();
// How many stop notices the kernel has taken since the process started.
std::uint64_t runtimeStopNoticeCount();
void joinAllGuestHostThreads();
void detachAllGuestHostThreads();

void resetSoundDriverRpcState();

}  // namespace ps2_syscalls
