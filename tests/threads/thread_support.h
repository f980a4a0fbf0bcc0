// Shared by the thread and synchronisation tests: a runtime whose guest
// threads are joined before it goes, system calls made the way guest code
// makes them (holding the guest execution lock), and small guest functions
// written in the translated form.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../kernel/kernel_test_support.h"

namespace thread_test {

using namespace kernel_test;
namespace ks = ps2_syscalls;

constexpr std::int32_t kDormant = 16;
constexpr std::int32_t kRun = 1;
constexpr std::int32_t kReady = 2;
constexpr std::int32_t kWait = 4;
constexpr std::int32_t kSuspend = 8;
constexpr std::int32_t kWaitSuspend = 12;

// Spins until the predicate holds, for at most about ten seconds.
template <class Predicate>
bool eventually(Predicate ready, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ready();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A guest call made on the calling host thread as guest code makes it: under
// the guest execution lock, with the given registers; v0 comes back.
inline std::int32_t guestCall(PS2Runtime& runtime, std::int32_t number, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
                              std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
    R5900Context call;
    setReg(call, 4, a0);
    setReg(call, 5, a1);
    setReg(call, 6, a2);
    setReg(call, 7, a3);
    setReg(call, 28, 0x0012'0000);
    setReg(call, 29, 0x01F8'0000);
    call.pc = 0x0010'0000;
    PS2Runtime::GuestExecutionScope guest(&runtime);
    EXPECT_TRUE(ks::dispatchNumericSyscall(static_cast<std::uint32_t>(number), runtime.memory().getRDRAM(), &call,
                                           &runtime));
    return static_cast<std::int32_t>(reg(call, 2));
}

// The system call of a translated function: number in v1, result in v0.
inline std::int32_t syscallFrom(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number,
                                std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                                std::uint32_t a3 = 0) {
    setReg(*ctx, 3, static_cast<std::uint32_t>(number));
    setReg(*ctx, 4, a0);
    setReg(*ctx, 5, a1);
    setReg(*ctx, 6, a2);
    setReg(*ctx, 7, a3);
    runtime->handleSyscall(rdram, ctx);
    return static_cast<std::int32_t>(reg(*ctx, 2));
}

// A fixture whose guest threads all end before the runtime does.
class GuestThreadTest : public KernelTest {
protected:
    void TearDown() override {
        runtime.requestStop();
        ks::joinAllGuestHostThreads();
        KernelTest::TearDown();
    }

    // Writes a ThreadParam block at `at` and creates the thread.
    std::int32_t createThread(std::uint32_t entry, std::uint32_t stack = 0, std::uint32_t stackSize = 0,
                              std::uint32_t w16 = 0, std::uint32_t w20 = 10, std::uint32_t at = kParamBlock) {
        const std::uint32_t words[12] = {0, entry, stack, stackSize, w16, w20, 0, 0xA77, 0x0B7, 0, 0, 0};
        {
            PS2Runtime::GuestExecutionScope guest(&runtime);
            for (int i = 0; i < 12; ++i) {
                writeWord(rdram, at + 4 * i, words[i]);
            }
        }
        return guestCall(runtime, 32, at);
    }

    std::int32_t startNew(std::uint32_t entry, std::uint32_t arg = 0) {
        const std::int32_t tid = createThread(entry);
        EXPECT_GT(tid, 1);
        EXPECT_EQ(guestCall(runtime, 34, static_cast<std::uint32_t>(tid), arg), 0);
        return tid;
    }

    bool waitStatus(std::int32_t tid, std::int32_t wanted) {
        return eventually([&] { return status(tid) == wanted; });
    }

    std::int32_t status(std::int32_t tid) {
        auto record = ks::lookupThreadInfo(tid);
        if (!record) {
            return -1;
        }
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->status;
    }

    static constexpr std::uint32_t kParamBlock = 0x0180'0000;
    static constexpr std::uint32_t kStatusBlock = 0x0180'0100;
};

}  // namespace thread_test
