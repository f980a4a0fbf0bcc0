// The runtime stop: every kernel object is woken and forgotten, waiters leave
// through ThreadExitException, and blocking waits keep the lock order on
// every path out. Also the bounded guest memory and the zero fill.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "guest_pointers.h"
#include "kernel_test_support.h"

using namespace kernel_test;
namespace ks = ps2_syscalls;

namespace {

class KernelStopTest : public KernelTest {};

// Spins until the predicate holds, for at most about two seconds.
template <class Predicate>
bool eventually(Predicate ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

// Runs as guest thread `tid` on this host thread, holding the guest lock
// like guest code does, and parks in a suspension wait.
void parkSuspended(PS2Runtime* runtime, std::int32_t tid, std::shared_ptr<ks::ThreadInfo>& out,
                   std::atomic<bool>& published, std::atomic<int>& outcome) {
    ks::g_currentThreadId = tid;
    PS2Runtime::GuestExecutionScope guest(runtime);
    auto record = ks::ensureCurrentThreadInfo(nullptr);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->suspendCount = 1;
    }
    out = record;
    published = true;
    try {
        ks::waitWhileSuspended(record, runtime);
        outcome = 1;
    } catch (const ThreadExitException&) {
        outcome = 2;
    }
}

// Waits on a semaphore the way the semaphore wait does: under the
// semaphore's mutex, until the caller's own record is released or ended.
void waitOnSema(PS2Runtime* runtime, std::shared_ptr<ks::SemaInfo> sema, std::shared_ptr<ks::ThreadInfo> self,
                std::atomic<int>& waiting, std::atomic<int>& outcome) {
    PS2Runtime::GuestExecutionScope guest(runtime);
    try {
        ks::KernelWait wait(runtime, sema->mutex);
        ++sema->waitThreads;
        waiting = 1;
        wait.wait(sema->cv, [&] { return sema->count > 0 || self->terminate.load() || self->releaseWait.load(); });
        --sema->waitThreads;
        ks::throwIfTerminated(self);
        outcome = 1;
    } catch (const ThreadExitException&) {
        outcome = 2;
    }
}

}  // namespace

TEST_F(KernelStopTest, WakesASuspendedThreadWhichLeavesThroughThreadExit) {
    std::shared_ptr<ks::ThreadInfo> record;
    std::atomic<bool> published{false};
    std::atomic<int> outcome{0};
    std::thread guest(parkSuspended, &runtime, 7, std::ref(record), std::ref(published), std::ref(outcome));
    ASSERT_TRUE(eventually([&] {
        if (!published.load()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->status == static_cast<std::int32_t>(ks::ThreadStatus::Suspend);
    }));
    ks::notifyRuntimeStop();
    guest.join();
    EXPECT_EQ(outcome.load(), 2);
    EXPECT_TRUE(record->terminate.load());
    EXPECT_TRUE(record->releaseWait.load());
    EXPECT_EQ(ks::lookupThreadInfo(7), nullptr);
    // The waiter let go of the record's mutex on its way out.
    EXPECT_TRUE(record->mutex.try_lock());
    record->mutex.unlock();
}

// A semaphore waiter is woken by the stop through its own thread record;
// repeated so that a wake-up falling between its test and its sleep shows.
TEST_F(KernelStopTest, SemaphoreWaitersNeverMissTheStop) {
    for (int round = 0; round < 50; ++round) {
        auto sema = std::make_shared<ks::SemaInfo>();
        auto self = std::make_shared<ks::ThreadInfo>();
        {
            std::lock_guard<std::mutex> lock(ks::g_sema_map_mutex);
            ks::g_semas[1] = sema;
        }
        {
            std::lock_guard<std::mutex> lock(ks::g_thread_map_mutex);
            ks::g_threads[9] = self;
        }
        std::atomic<int> waiting{0};
        std::atomic<int> outcome{0};
        std::thread waiter(waitOnSema, &runtime, sema, self, std::ref(waiting), std::ref(outcome));
        ASSERT_TRUE(eventually([&] { return waiting.load() == 1; }));
        ks::notifyRuntimeStop();
        waiter.join();
        ASSERT_EQ(outcome.load(), 2) << "round " << round;
        EXPECT_EQ(ks::lookupSemaInfo(1), nullptr);
        EXPECT_FALSE(sema->deleted);
    }
}

TEST_F(KernelStopTest, EmptiesTablesAndResetsCountersTwice) {
    ks::g_nextThreadId = 9;
    ks::g_nextSemaId = 4;
    ks::g_nextEventFlagId = 5;
    ks::g_nextAlarmId = 6;
    ks::g_nextIntcHandlerId = 7;
    ks::g_nextDmacHandlerId = 8;
    ks::interrupt_state::g_enabled_intc_mask = 0x4;
    ks::interrupt_state::g_enabled_dmac_mask = 0x8;
    ks::interrupt_state::g_vsync_tick_counter = 99;
    ks::interrupt_state::g_vsync_registration = {0x1000, 0x2000};
    ks::g_semas[3] = std::make_shared<ks::SemaInfo>();
    ks::g_semas[4] = nullptr;  // a null owner is skipped
    ks::g_eventFlags[2] = std::make_shared<ks::EventFlagInfo>();
    ks::g_alarms[1] = std::make_shared<ks::AlarmInfo>();
    ks::g_intcHandlers[1] = ks::IrqHandlerInfo{};
    ks::g_dmacHandlers[1] = ks::IrqHandlerInfo{};
    ks::g_exit_handlers[1].push_back({0x100, 0});
    ks::g_syscall_overrides[64] = 0x100;
    ks::g_currentThreadId = 5;

    for (int pass = 0; pass < 2; ++pass) {
        ks::notifyRuntimeStop();
        EXPECT_TRUE(ks::g_threads.empty());
        EXPECT_TRUE(ks::g_semas.empty());
        EXPECT_TRUE(ks::g_eventFlags.empty());
        EXPECT_TRUE(ks::g_alarms.empty());
        EXPECT_TRUE(ks::g_intcHandlers.empty());
        EXPECT_TRUE(ks::g_dmacHandlers.empty());
        EXPECT_TRUE(ks::g_exit_handlers.empty());
        EXPECT_TRUE(ks::g_syscall_overrides.empty());
        EXPECT_EQ(ks::g_nextThreadId, 2);
        EXPECT_EQ(ks::g_nextSemaId, 1);
        EXPECT_EQ(ks::g_nextEventFlagId, 1);
        EXPECT_EQ(ks::g_nextAlarmId, 6);  // alarm ids go on
        EXPECT_EQ(ks::g_nextIntcHandlerId, 1);
        EXPECT_EQ(ks::g_nextDmacHandlerId, 1);
        EXPECT_EQ(ks::interrupt_state::g_enabled_intc_mask, 0xFFFF'FFFFu);
        EXPECT_EQ(ks::interrupt_state::g_enabled_dmac_mask, 0xFFFF'FFFFu);
        EXPECT_EQ(ks::interrupt_state::g_vsync_tick_counter, 0u);
        EXPECT_EQ(ks::interrupt_state::g_vsync_registration.flagAddr, 0u);
        EXPECT_EQ(ks::g_currentThreadId, 1);
        EXPECT_EQ(ks::GetCurrentVSyncTick(), 0u);
    }
}

TEST_F(KernelStopTest, JoinKeepsTheCallersOwnEntryAndDetachEmptiesAll) {
    std::atomic<bool> release{false};
    {
        std::lock_guard<std::mutex> lock(ks::g_host_thread_mutex);
        ks::g_hostThreads[2] = std::thread([&] {
            while (!release.load()) {
                std::this_thread::yield();
            }
        });
        ks::g_hostThreads[3] = std::thread();  // not joinable: just removed
    }
    release = true;
    ks::joinAllGuestHostThreads();
    EXPECT_TRUE(ks::g_hostThreads.empty());

    // Called from a guest thread's own host thread, its entry stays.
    std::atomic<bool> done{false};
    std::thread self([&] {
        for (;;) {
            std::lock_guard<std::mutex> lock(ks::g_host_thread_mutex);
            if (ks::g_hostThreads.count(4) != 0) {
                break;
            }
        }
        ks::joinAllGuestHostThreads();
        std::lock_guard<std::mutex> lock(ks::g_host_thread_mutex);
        done = ks::g_hostThreads.count(4) == 1;
    });
    {
        std::lock_guard<std::mutex> lock(ks::g_host_thread_mutex);
        ks::g_hostThreads[4] = std::move(self);
    }
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    ks::detachAllGuestHostThreads();
    EXPECT_TRUE(ks::g_hostThreads.empty());
}

// The wait helper's exits, normal and throwing, leave the object's mutex free
// and the guest lock held as before; the lock-order run under ThreadSanitizer
// sees the guest lock taken only before object mutexes.
TEST_F(KernelStopTest, KernelWaitGivesLocksBackInOrderOnEveryPath) {
    {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        const std::uint32_t levels = runtime.releaseGuestExecution();
        if (levels == 0) {
            GTEST_SKIP() << "the guest execution lock cannot be given back yet";
        }
        runtime.reacquireGuestExecution(levels);
    }
    auto record = std::make_shared<ks::ThreadInfo>();
    std::atomic<bool> waiting{false};
    std::atomic<int> outcome{0};
    std::thread sleeper([&] {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        try {
            ks::KernelWait wait(&runtime, record->mutex);
            waiting = true;
            wait.wait(record->cv, [&] { return record->terminate.load(); });
            ks::throwIfTerminated(record);
        } catch (const ThreadExitException&) {
            outcome = 2;
        }
        // Back under the guest lock and able to take the record's mutex.
        std::lock_guard<std::mutex> lock(record->mutex);
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    {
        // Another thread of guest code: guest lock, then the record's mutex.
        PS2Runtime::GuestExecutionScope guest(&runtime);
        std::lock_guard<std::mutex> lock(record->mutex);
        record->terminate = true;
        record->cv.notify_all();
    }
    sleeper.join();
    EXPECT_EQ(outcome.load(), 2);
}

TEST(GuestSpanTest, RangesStayInsideTheirBuffer) {
    std::vector<std::uint8_t> ram(PS2_RAM_SIZE);
    std::uint8_t* rdram = ram.data();
    struct Case {
        std::uint32_t address;
        std::uint64_t size;
        std::int64_t offset;  // -1: refused
    };
    const Case cases[] = {
        {0x0010'0000, 4, 0x10'0000},    // plain RAM
        {0x8010'0000, 4, 0x10'0000},    // kernel segment
        {0xA010'0000, 4, 0x10'0000},    // uncached segment
        {0x3010'0000, 4, 0x10'0000},    // uncached-accelerated mirror
        {0x0210'0000, 4, 0x10'0000},    // folds modulo 32 MiB
        {0x01FF'FFFC, 4, 0x1FF'FFFC},   // the last word
        {0x01FF'FFFD, 4, -1},           // runs past the end of RAM
        {0x81FF'FFFF, 2, -1},           // ditto through the kernel segment
        {0x0000'0000, PS2_RAM_SIZE, 0},  // all of RAM
        {0x0000'0001, PS2_RAM_SIZE, -1},
        {0x0010'0000, 0xFFFF'FFFF'FFFF'FFF0ull, -1},  // a size that would wrap
    };
    for (const Case& c : cases) {
        const std::uint8_t* p = ks::guestSpan(rdram, c.address, c.size);
        if (c.offset < 0) {
            EXPECT_EQ(p, nullptr) << std::hex << c.address;
        } else {
            EXPECT_EQ(p, rdram + c.offset) << std::hex << c.address;
        }
    }
    EXPECT_EQ(ks::guestSpan(static_cast<std::uint8_t*>(nullptr), 0x100, 4), nullptr);

    // The scratchpad answers within its 16 KiB only.
    std::vector<std::uint8_t> scratch(PS2Memory::kScratchpadSize);
    std::uint8_t* previous = ps2GetScratchpadHostPtr();
    ps2SetScratchpadHostPtr(scratch.data());
    EXPECT_EQ(ks::guestSpan(rdram, 0x7000'3FFC, 4), scratch.data() + 0x3FFC);
    EXPECT_EQ(ks::guestSpan(rdram, 0xF000'0010, 4), scratch.data() + 0x10);
    EXPECT_EQ(ks::guestSpan(rdram, 0x7000'3FFD, 4), nullptr);
    ps2SetScratchpadHostPtr(nullptr);
    EXPECT_EQ(ks::guestSpan(rdram, 0x7000'0000, 4), nullptr);
    ps2SetScratchpadHostPtr(previous);
    EXPECT_FALSE(ks::writeGuestU32(rdram, 0x01FF'FFFE, 1));
    EXPECT_FALSE(ks::writeGuestU64(rdram, 0x01FF'FFFC, 1));
    EXPECT_TRUE(ks::writeGuestU64(rdram, 0x01FF'FFF8, 0x0102'0304'0506'0708ull));
    std::uint32_t word = 0;
    EXPECT_TRUE(ks::readGuestU32(rdram, 0x01FF'FFFC, word));
    EXPECT_EQ(word, 0x0102'0304u);
}

TEST(ZeroFillTest, ClampsToOneMebibyteWithItsCappedLine) {
    std::vector<std::uint8_t> ram(PS2_RAM_SIZE, 0xCC);
    std::uint8_t* rdram = ram.data();
    testing::internal::CaptureStderr();
    ks::rpcZeroRdram(rdram, 0x0010'0000, 0x20'0000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SifCallRpc] clamping zero size from 2097152 to 1048576 bytes (dst=0x100000)\n");
    EXPECT_EQ(ram[0x0010'0000], 0);
    EXPECT_EQ(ram[0x001F'FFFF], 0);
    EXPECT_EQ(ram[0x0020'0000], 0xCC);
    EXPECT_EQ(ram[0x000F'FFFF], 0xCC);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        ks::rpcZeroRdram(rdram, 0x0040'0000, 0x10'0001);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "[SifCallRpc] clamping"), 7u);  // 8 in all

    ks::rpcZeroRdram(rdram, 0x0060'0000, 0);
    ks::rpcZeroRdram(nullptr, 0x0060'0000, 16);
    EXPECT_EQ(ram[0x0060'0000], 0xCC);
}
