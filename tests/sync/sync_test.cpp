// Semaphores, event flags and alarms: waits that block a guest thread with
// the guest lock given back and end by signal, delete, release or
// termination; the parameter-block layouts; event-flag conditions and clear
// modes; alarms firing in due-time order on the worker's stack under the
// guest lock, cancelled, and the worker ending with the runtime stop.
#include <algorithm>
#include <mutex>
#include <vector>

#include "../threads/thread_support.h"

using namespace thread_test;
using Clock = std::chrono::steady_clock;

namespace {

// SetUp registers host functions under these guest addresses, so a thread, exit handler or alarm
// given one of them runs that C++ function instead of translated code.
constexpr std::uint32_t kSemaWaiter = 0x0020'0000;
constexpr std::uint32_t kFlagWaiter = 0x0020'0100;
constexpr std::uint32_t kSpinner = 0x0020'0200;
constexpr std::uint32_t kExitHandler = 0x0020'0300;
constexpr std::uint32_t kAlarmHandler = 0x0020'0400;
constexpr std::uint32_t kAlarmWaiter = 0x0020'0500;
constexpr std::uint32_t kParams = 0x0180'0200;   // the waiters' arguments, one 16-byte row per slot
constexpr std::uint32_t kResults = 0x0180'0400;  // event-flag result words, one per slot
// Scratch for the parameter blocks of new semaphores and flags, overwritten by each create. The
// three areas do not overlap: eight 16-byte rows from kParams end at 0x0180'0280, and eight result
// words from kResults end at 0x0180'0420.
constexpr std::uint32_t kBlock = 0x0180'0600;
// One past the last byte of guest RAM. Tests place blocks just below it to check that a block
// running over the end is refused.
constexpr std::uint32_t kRamEnd = 0x0200'0000;

// What one handler call saw, copied into g->alarms so the test thread can check it later.
struct AlarmRun {
    std::int32_t id;
    std::uint32_t ticks, arg, sp;
    std::uint32_t lockDepth;
    Clock::time_point at;
    // Stays 1 when no nested wait was made, which is neither success (0) nor one of the negative
    // error codes.
    std::int32_t waitSemaResult;
};

// State passed between the test thread and the guest functions, which run on other host threads.
// Waiters write only the entry of their own slot, so several can run at once; alarms is read and
// written under alarmMutex. Each test gets a fresh one.
struct Shared {
    std::atomic<int> results[8];
    std::atomic<int> done[8]{};
    std::atomic<std::uint64_t> progress{0};
    std::atomic<bool> stopSpinning{false};
    std::atomic<bool> exitHandlerRan{false};
    std::mutex alarmMutex;
    std::vector<AlarmRun> alarms;
    // 0 means the alarm handler makes no nested wait. It is a plain integer, so set it before the
    // first alarm that could read it.
    std::int32_t zeroSema = 0;
    Shared() {
        for (auto& r : results) {
            // 1 marks a wait that has not returned. Starting at 0 would let a waiter that never
            // finished pass for a successful one.
            r = 1;
        }
    }
};
// Registered guest functions are plain function pointers and cannot capture the fixture, so they
// reach the current test's state through this pointer. It is valid from SetUp until the base
// TearDown has finished.
Shared* g = nullptr;

// Reads one argument from a slot's row: slot 1, word 2 is at 0x0180'0200 + 16 + 8 = 0x0180'0218.
std::uint32_t param(std::uint8_t* rdram, std::uint32_t slot, int word) {
    return readWord(rdram, kParams + 16 * slot + 4 * static_cast<std::uint32_t>(word));
}

// WaitSema on the semaphore in the slot's first word (a0 is the slot).
void semaWaiter(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The mask keeps the index inside the eight-entry arrays. The slot is read before the syscall,
    // which works on the same context.
    const std::uint32_t slot = reg(*ctx, 4) & 7;
    g->results[slot] = syscallFrom(rdram, ctx, runtime, 68, param(rdram, slot, 0));
    // Reached only when the wait returns. A thread terminated inside the wait leaves done at 0,
    // which is how a test tells the two endings apart.
    g->done[slot] = 1;
    guestReturn(ctx);
}

// WaitEventFlag with the slot's flag, bits and mode; the result word is the slot's.
void flagWaiter(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t slot = reg(*ctx, 4) & 7;
    // The fourth argument is where the kernel stores the pattern that met the wait; slot 1 uses
    // 0x0180'0404.
    g->results[slot] = syscallFrom(rdram, ctx, runtime, 86, param(rdram, slot, 0), param(rdram, slot, 1),
                                   param(rdram, slot, 2), kResults + 4 * slot);
    g->done[slot] = 1;
    guestReturn(ctx);
}

// Guest code that never blocks. Its counter advances only while it gets to run, so a test can use
// it to show that a waiting thread is not holding the guest lock.
void spinner(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    for (;;) {
        g->progress.fetch_add(1, std::memory_order_relaxed);
        if (g->stopSpinning.load(std::memory_order_relaxed)) {
            guestReturn(ctx);
            return;
        }
        // Gives way when asked, leaving pc at its own entry so that the next dispatch continues
        // the loop. The count lives in g, so nothing is lost between the two calls. Without this
        // check the loop would keep other guest threads from running.
        if (runtime->shouldPreemptGuestExecution()) {
            ctx->pc = kSpinner;
            return;
        }
    }
}

// Leaves a mark that the termination path ran the thread's exit handlers.
void exitHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g->exitHandlerRan = true;
    guestReturn(ctx);
}

// Notes how it was called; a call to another guest function completes
// before the handler returns.
void alarmHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The values follow the field order of AlarmRun: registers 4, 5 and 6 carry the alarm id, its
    // ticks and its argument, and register 29 is the stack pointer. They are taken on entry,
    // before the nested syscall uses the same context.
    AlarmRun run{static_cast<std::int32_t>(reg(*ctx, 4)), reg(*ctx, 5), reg(*ctx, 6), reg(*ctx, 29),
                 runtime->guestExecutionDepth(), Clock::now(), 1};
    // The semaphore has count 0 and nobody signals it, so this wait returns only if the kernel
    // refuses to block here; otherwise the worker would hang and no later alarm would fire.
    if (g->zeroSema != 0) {
        run.waitSemaResult = syscallFrom(rdram, ctx, runtime, 68, static_cast<std::uint32_t>(g->zeroSema));
    }
    // Locked only after the nested syscall, so alarmMutex is never held across a call into the
    // kernel.
    std::lock_guard<std::mutex> lock(g->alarmMutex);
    g->alarms.push_back(run);
    guestReturn(ctx);
}

// Adds the guest functions above and typed helpers for the syscalls to the thread fixture. The
// helpers that touch guest memory hold the guest lock just for that access and drop it before the
// syscall that uses the data.
class SyncTest : public GuestThreadTest {
protected:
    void SetUp() override {
        GuestThreadTest::SetUp();
        shared = std::make_unique<Shared>();
        // Set before any guest function can run, since all of them except none-blocking helpers
        // dereference g.
        g = shared.get();
        runtime.registerFunction(kSemaWaiter, &semaWaiter);
        runtime.registerFunction(kFlagWaiter, &flagWaiter);
        runtime.registerFunction(kSpinner, &spinner);
        runtime.registerFunction(kExitHandler, &exitHandler);
        runtime.registerFunction(kAlarmHandler, &alarmHandler);
    }
    void TearDown() override {
        // A test that failed early may leave a spinner running, so it is told to stop before the
        // base class shuts down. g is cleared last because guest code may still use it until then.
        g->stopSpinning = true;
        GuestThreadTest::TearDown();
        g = nullptr;
    }

    // Writes consecutive words under one hold of the guest lock, so no other guest thread runs
    // between them.
    void writeWords(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        for (std::uint32_t w : words) {
            writeWord(rdram, at, w);
            at += 4;
        }
    }
    std::uint32_t word(std::uint32_t at) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        return readWord(rdram, at);
    }
    // The block holds the maximum before the initial count, the reverse of the parameter order:
    // createSema(0, 4) writes {0, 4, 0, 0, 0, 0}. Six words with a null last one make the kernel
    // read it as layout A, described by the rows in CreateSemaLayouts.
    std::int32_t createSema(std::int32_t init, std::int32_t max) {
        writeWords(kBlock, {0, static_cast<std::uint32_t>(max), static_cast<std::uint32_t>(init), 0, 0, 0});
        return guestCall(runtime, 64, kBlock);
    }
    // The attribute is the first word and the initial pattern the third. Attribute 0x2 allows
    // several waiters at once; with 0 a second one is refused.
    std::int32_t createFlag(std::uint32_t attr, std::uint32_t pattern) {
        writeWords(kBlock, {attr, 0, pattern});
        return guestCall(runtime, 80, kBlock);
    }
    // Returns count, maximum, initial count, waiters, attribute and option, in that order, so
    // index 3 is the number of waiting threads. The shared status block is overwritten by every
    // status helper.
    std::vector<std::uint32_t> semaStatus(std::int32_t sid) {
        EXPECT_EQ(guestCall(runtime, 71, static_cast<std::uint32_t>(sid), kStatusBlock), 0);
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < 6; ++i) {
            out.push_back(word(kStatusBlock + 4 * i));
        }
        return out;
    }
    // The word at +12 is the current pattern; the one before it, at +8, keeps the initial pattern.
    std::uint32_t flagPattern(std::int32_t eid) {
        EXPECT_EQ(guestCall(runtime, 89, static_cast<std::uint32_t>(eid), kStatusBlock), 0);
        return word(kStatusBlock + 12);
    }
    // Starts a waiter thread on slot `slot` with the given arguments.
    std::int32_t startWaiter(std::uint32_t entry, std::uint32_t slot, std::uint32_t a, std::uint32_t b = 0,
                             std::uint32_t c = 0) {
        // The row must be complete before the start call below, because the new thread may read it
        // at once. The slot number itself travels as the start argument and arrives in register 4.
        writeWords(kParams + 16 * slot, {a, b, c});
        const std::int32_t tid = createThread(entry);
        EXPECT_EQ(guestCall(runtime, 34, static_cast<std::uint32_t>(tid), slot), 0);
        return tid;
    }
    // Waits until the thread is really blocked on the given object; type 2 is a semaphore and 3 an
    // event flag. Tests call it before they signal or delete, or the wait might begin afterwards
    // and never take the wake-up path. The record's mutex makes the three fields one consistent
    // view.
    bool waitsOn(std::int32_t tid, std::int32_t type, std::int32_t id) {
        return eventually([&] {
            auto record = ks::lookupThreadInfo(tid);
            std::lock_guard<std::mutex> lock(record->mutex);
            return record->status == kWait && record->waitType == type && record->waitId == id;
        });
    }

    std::unique_ptr<Shared> shared;
};

}  // namespace

// ---- semaphores ------------------------------------------------------------------------

TEST_F(SyncTest, WaitOnZeroBlocksWithTheGuestLockFreeUntilSignalled) {
    const std::int32_t sid = createSema(0, 4);
    const std::int32_t spinnerTid = startNew(kSpinner);
    const std::int32_t waiter = startWaiter(kSemaWaiter, 0, static_cast<std::uint32_t>(sid));
    ASSERT_TRUE(waitsOn(waiter, 2, sid));
    EXPECT_EQ(semaStatus(sid)[3], 1u);  // one waiter
    // Other guest code runs while it waits.
    const std::uint64_t before = g->progress.load();
    // The spinner can only get this far if the blocked waiter has given the guest lock back.
    ASSERT_TRUE(eventually([&] { return g->progress.load() > before + 10'000; }));
    EXPECT_EQ(g->done[0].load(), 0);
    EXPECT_EQ(guestCall(runtime, 66, static_cast<std::uint32_t>(sid)), 0);
    ASSERT_TRUE(waitStatus(waiter, kDormant));
    EXPECT_EQ(g->results[0].load(), 0);
    // The count is 0 and not 1: the signal went to the waiter instead of staying in the semaphore.
    EXPECT_EQ(semaStatus(sid), (std::vector<std::uint32_t>{0, 4, 0, 0, 0, 0}));
    g->stopSpinning = true;
    ASSERT_TRUE(waitStatus(spinnerTid, kDormant));
}

TEST_F(SyncTest, WaitEndsByDeleteReleaseOrTermination) {
    const std::int32_t deleted = createSema(0, 1);
    const std::int32_t released = createSema(0, 1);
    const std::int32_t terminated = createSema(0, 1);
    const std::int32_t a = startWaiter(kSemaWaiter, 0, static_cast<std::uint32_t>(deleted));
    const std::int32_t b = startWaiter(kSemaWaiter, 1, static_cast<std::uint32_t>(released));
    // Created and started by hand, unlike the other two, so that an exit handler can be added
    // while the thread exists but has not run.
    const std::int32_t c = createThread(kSemaWaiter);
    // Row of slot 2: 16 * 2 = 32 bytes in.
    writeWords(kParams + 32, {static_cast<std::uint32_t>(terminated)});
    ks::g_exit_handlers[c].push_back({kExitHandler, 0});
    ASSERT_EQ(guestCall(runtime, 34, static_cast<std::uint32_t>(c), 2), 0);
    ASSERT_TRUE(waitsOn(a, 2, deleted));
    ASSERT_TRUE(waitsOn(b, 2, released));
    ASSERT_TRUE(waitsOn(c, 2, terminated));

    // Each waiter is ended in its own way: the delete gives -425, the release -418, and the
    // terminated thread never returns from its wait.
    EXPECT_EQ(guestCall(runtime, 65, static_cast<std::uint32_t>(deleted)), 0);
    EXPECT_EQ(guestCall(runtime, 45, static_cast<std::uint32_t>(b)), 0);
    EXPECT_EQ(guestCall(runtime, 37, static_cast<std::uint32_t>(c)), 0);
    // The terminate returned after the exit path: handler run, record dormant.
    EXPECT_TRUE(g->exitHandlerRan.load());
    EXPECT_EQ(status(c), kDormant);
    ASSERT_TRUE(waitStatus(a, kDormant));
    ASSERT_TRUE(waitStatus(b, kDormant));
    EXPECT_EQ(g->results[0].load(), -425);
    EXPECT_EQ(g->results[1].load(), -418);
    EXPECT_EQ(g->done[2].load(), 0);  // ended inside the wait
    // Termination also takes the thread out of the semaphore's waiter count.
    EXPECT_EQ(semaStatus(terminated)[3], 0u);
    EXPECT_EQ(guestCall(runtime, 65, static_cast<std::uint32_t>(deleted)), -408);
}

// A block that ends 2 bytes before the end of RAM: the word after its last
// one would run past the end, so exactly its words can be read.
TEST_F(SyncTest, CreateSemaLayouts) {
    // Two layouts are told apart by content. Layout A has the maximum at +4 and the initial count
    // at +8; B has the maximum at +12, the initial count at +8 and the option at +4. So {0, 3, 1,
    // 8, 0, 0x0300'0000} gives maximum 8 and option 3, while the same words with a null at +20
    // give maximum 3.
    struct Row {
        std::vector<std::uint32_t> words;  // all of them readable, and no more
        std::int32_t result;
        std::vector<std::uint32_t> status;  // count, max, init, waiters, attr, option
        const char* why;
    } rows[] = {
        {{0, 1, 1, 0, 0, 0}, 1, {1, 1, 1, 0, 0, 0}, "layout A"},
        {{0, 2, 1, 0, 0x11, 0x22}, 1, {1, 2, 1, 0, 0x11, 0x22}, "layout A with attr and option"},
        {{0, 0, 0, 5}, 1, {0, 5, 0, 0, 0, 0}, "layout B: +4 is no plausible maximum"},
        {{0, 3, 1, 8, 0, 0x0300'0000}, 1, {1, 8, 1, 0, 0, 3}, "both plausible, +20 no pointer: B"},
        {{0, 3, 1, 8, 0, 0}, 1, {1, 3, 1, 0, 0, 0}, "both plausible, +20 null: A"},
        {{0, 4, 2}, 1, {2, 4, 2, 0, 0, 0}, "three words: A"},
        {{0, 4}, -1, {}, "two words: refused"},
        {{0, 0, 0, 0, 0, 0}, 1, {0, 1, 0, 0, 0, 0}, "maximum 0 becomes 1"},
        {{0, 3, 7, 0, 0, 0}, 1, {3, 3, 3, 0, 0, 0}, "initial count above the maximum"},
        {{0, 3, 0xFFFF'FFFF, 0, 0, 0}, 1, {0, 3, 0, 0, 0, 0}, "negative initial count"},
    };
    for (const Row& row : rows) {
        // Six words start at 0x01FF'FFE6 and end at 0x01FF'FFFE; a seventh would reach
        // 0x0200'0002, past RAM. The address is deliberately not word-aligned.
        const std::uint32_t at = kRamEnd - 2 - 4 * static_cast<std::uint32_t>(row.words.size());
        {
            PS2Runtime::GuestExecutionScope guest(&runtime);
            for (std::size_t i = 0; i < row.words.size(); ++i) {
                writeWord(rdram, at + 4 * static_cast<std::uint32_t>(i), row.words[i]);
            }
        }
        const std::int32_t sid = guestCall(runtime, 64, at);
        // A refused block creates nothing, so there is no status to compare and nothing to delete.
        if (row.result < 0) {
            EXPECT_EQ(sid, row.result) << row.why;
            continue;
        }
        // A positive result in a row only stands for success; the id itself is not compared with
        // it.
        ASSERT_GT(sid, 0) << row.why;
        EXPECT_EQ(semaStatus(sid), row.status) << row.why;
        EXPECT_EQ(guestCall(runtime, 65, static_cast<std::uint32_t>(sid)), 0);
    }
    EXPECT_EQ(guestCall(runtime, 64, 0), -1);
}

TEST_F(SyncTest, SignalPollAndStatusResults) {
    const std::int32_t sid = createSema(1, 2);
    EXPECT_EQ(guestCall(runtime, 66, static_cast<std::uint32_t>(sid)), 0);
    // The count goes from 1 to 2 with the first signal, and this one is refused without changing
    // it. Two polls then take it to 0, each answering with the semaphore id, and a third gets
    // -419.
    EXPECT_EQ(guestCall(runtime, -67, static_cast<std::uint32_t>(sid)), -420);  // at the maximum
    EXPECT_EQ(semaStatus(sid)[0], 2u);
    EXPECT_EQ(guestCall(runtime, 69, static_cast<std::uint32_t>(sid)), sid);
    EXPECT_EQ(guestCall(runtime, -70, static_cast<std::uint32_t>(sid)), sid);
    EXPECT_EQ(guestCall(runtime, 69, static_cast<std::uint32_t>(sid)), -419);
    // Id 999 was never created, so every service must report an unknown semaphore, whichever of
    // its call numbers is used.
    for (std::int32_t number : {65, -73, 66, -67, 68, 69, -70, 71, -72}) {
        EXPECT_EQ(guestCall(runtime, number, 999, kStatusBlock), -408) << number;
    }
    // Only two of the six status words would fit there.
    EXPECT_EQ(guestCall(runtime, 71, static_cast<std::uint32_t>(sid), kRamEnd - 8), -1);  // block past the end
    EXPECT_EQ(guestCall(runtime, -72, static_cast<std::uint32_t>(sid), kStatusBlock), 0);
}

// A wait that finds a count takes it without blocking; on a kernel worker a
// wait for an empty semaphore is answered at once.
TEST_F(SyncTest, WaitWithCountAndWaitOnAWorker) {
    const std::int32_t sid = createSema(1, 1);
    // Takes the only count, leaving the semaphore empty for the worker's wait below.
    EXPECT_EQ(guestCall(runtime, 68, static_cast<std::uint32_t>(sid)), 0);
    std::int32_t onWorker = 1;
    std::thread worker([&] {
        // Set inside the new thread, so that the wait it makes is treated as a kernel worker's. If
        // that wait blocked, the join would never return.
        ks::g_onKernelWorker = true;
        onWorker = guestCall(runtime, 68, static_cast<std::uint32_t>(sid));
    });
    worker.join();
    EXPECT_EQ(onWorker, -418);
}

// ---- event flags ------------------------------------------------------------------------

TEST_F(SyncTest, PollConditionsAndClearModes) {
    // Bit 0x01 of the mode selects OR, its absence AND; 0x10 clears the requested bits and 0x20
    // the whole pattern. In the first row 0b0110 shares bit 1 with 0b0011, so OR is met, and
    // clearing 0b0011 leaves 0b0100.
    struct Row {
        std::uint32_t bits, mode;
        std::int32_t result;
        std::uint32_t after;
        const char* why;
    } rows[] = {
        {0b0011, 0x11, 0, 0b0100, "OR, clear requested"},
        {0b0011, 0x00, -421, 0b0110, "AND not met"},
        {0b0110, 0x00, 0, 0b0110, "AND met, no clear"},
        {0b0010, 0x20, 0, 0, "clear all"},
        {0b0010, 0x30, 0, 0, "clear all wins over clear requested"},
        {0b0001, 0x01, -421, 0b0110, "OR not met"},
        {0b0110, 0x02, -405, 0b0110, "unknown mode bit"},
        {0, 0x01, -423, 0b0110, "no bits"},
    };
    for (const Row& row : rows) {
        const std::int32_t eid = createFlag(0, 0b0110);
        // A marker that shows whether the poll wrote a result. A successful poll stores the
        // pattern as it was before clearing, 0b0110 in each such row; a failed one leaves the
        // marker alone.
        writeWords(kResults, {0xDEAD});
        EXPECT_EQ(guestCall(runtime, 87, static_cast<std::uint32_t>(eid), row.bits, row.mode, kResults), row.result)
            << row.why;
        EXPECT_EQ(word(kResults), row.result == 0 ? 0b0110u : 0xDEADu) << row.why;
        EXPECT_EQ(flagPattern(eid), row.after) << row.why;
    }
    for (std::int32_t number : {81, 82, -83, 84, -85, 86, 87, -88, 89, -90}) {
        // The bits are 1 because a request for no bits has an error of its own, -423.
        EXPECT_EQ(guestCall(runtime, number, 999, 1, 0, 0), -409) << number;
    }
}

TEST_F(SyncTest, SetClearAndStatus) {
    const std::int32_t eid = createFlag(0x2, 0b1111);
    // The argument is a mask of the bits to keep, not the bits to clear: 0b1111 & 0xFFFF'FFFB =
    // 0b1011.
    EXPECT_EQ(guestCall(runtime, 84, static_cast<std::uint32_t>(eid), 0xFFFF'FFFB), 0);
    EXPECT_EQ(flagPattern(eid), 0b1011u);  // bit 2 only
    EXPECT_EQ(guestCall(runtime, 82, static_cast<std::uint32_t>(eid), 0), 0);
    EXPECT_EQ(guestCall(runtime, -83, static_cast<std::uint32_t>(eid), 0x100), 0);
    EXPECT_EQ(guestCall(runtime, -85, static_cast<std::uint32_t>(eid), 0xFFFF), 0);
    EXPECT_EQ(guestCall(runtime, 89, static_cast<std::uint32_t>(eid), kStatusBlock), 0);
    std::vector<std::uint32_t> status;
    for (std::uint32_t i = 0; i < 7; ++i) {
        status.push_back(word(kStatusBlock + 4 * i));
    }
    // The third word is still the initial pattern. The fourth is 0b1011 with 0x100 added; keeping
    // the low 16 bits afterwards removed nothing.
    EXPECT_EQ(status, (std::vector<std::uint32_t>{0x2, 0, 0b1111, 0b1'0000'1011, 0, 0, 0}));
    EXPECT_EQ(guestCall(runtime, 89, static_cast<std::uint32_t>(eid), 0), -1);
    EXPECT_EQ(guestCall(runtime, -90, static_cast<std::uint32_t>(eid), kRamEnd - 8), -1);
}

TEST_F(SyncTest, AndAndOrWaitsBlockUntilTheirBitsAndWriteThePatternBack) {
    const std::int32_t eid = createFlag(0x2, 0);
    // Needs both low bits and clears them when met; the OR waiter below needs either of bits 2 and
    // 3 and clears nothing.
    const std::int32_t andWaiter = startWaiter(kFlagWaiter, 0, static_cast<std::uint32_t>(eid), 0b0011, 0x10);
    const std::int32_t orWaiter = startWaiter(kFlagWaiter, 1, static_cast<std::uint32_t>(eid), 0b1100, 0x01);
    ASSERT_TRUE(waitsOn(andWaiter, 3, eid));
    ASSERT_TRUE(waitsOn(orWaiter, 3, eid));
    EXPECT_EQ(guestCall(runtime, 82, static_cast<std::uint32_t>(eid), 0b0001), 0);
    // Leaves time for a wrong wake-up to show; checked at once, the thread could still look
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status(andWaiter), kWait);  // one of its two bits
    EXPECT_EQ(guestCall(runtime, 82, static_cast<std::uint32_t>(eid), 0b0100), 0);
    ASSERT_TRUE(waitStatus(orWaiter, kDormant));
    EXPECT_EQ(g->results[1].load(), 0);
    // The pattern is 0b0001 | 0b0100 at this moment. Nothing is cleared, so bit 0 still counts
    // towards the AND wait.
    EXPECT_EQ(word(kResults + 4), 0b0101u);
    EXPECT_EQ(status(andWaiter), kWait);
    EXPECT_EQ(guestCall(runtime, 82, static_cast<std::uint32_t>(eid), 0b0010), 0);
    ASSERT_TRUE(waitStatus(andWaiter, kDormant));
    EXPECT_EQ(g->results[0].load(), 0);
    // The stored result is the full pattern before clearing; removing 0b0011 from 0b0111 then
    // leaves the 0b0100 checked below.
    EXPECT_EQ(word(kResults), 0b0111u);
    EXPECT_EQ(flagPattern(eid), 0b0100u);  // its requested bits cleared
}

TEST_F(SyncTest, SingleWaitFlagRefusesASecondWaiterAndPolls) {
    const std::int32_t eid = createFlag(0, 0b1);
    const std::int32_t waiter = startWaiter(kFlagWaiter, 0, static_cast<std::uint32_t>(eid), 0b10, 0);
    ASSERT_TRUE(waitsOn(waiter, 3, eid));
    // Bit 0 is set, so the condition is already met and only the existing waiter can cause the
    // refusal. The same poll succeeds at the end, once that waiter has been released.
    EXPECT_EQ(guestCall(runtime, 86, static_cast<std::uint32_t>(eid), 0b1, 0x01, 0), -422);
    EXPECT_EQ(guestCall(runtime, 87, static_cast<std::uint32_t>(eid), 0b1, 0x01, 0), -422);  // even when met
    EXPECT_EQ(guestCall(runtime, 45, static_cast<std::uint32_t>(waiter)), 0);
    ASSERT_TRUE(waitStatus(waiter, kDormant));
    EXPECT_EQ(g->results[0].load(), -418);
    EXPECT_EQ(guestCall(runtime, 87, static_cast<std::uint32_t>(eid), 0b1, 0x01, 0), 0);
}

TEST_F(SyncTest, DeletingAFlagEndsItsWaits) {
    const std::int32_t eid = createFlag(0x2, 0);
    const std::int32_t a = startWaiter(kFlagWaiter, 0, static_cast<std::uint32_t>(eid), 0b1, 0);
    const std::int32_t b = startWaiter(kFlagWaiter, 1, static_cast<std::uint32_t>(eid), 0b1, 0);
    ASSERT_TRUE(waitsOn(a, 3, eid));
    ASSERT_TRUE(waitsOn(b, 3, eid));
    // One delete must wake both waiters, each with -425, and leave the id unknown to a second
    // delete.
    EXPECT_EQ(guestCall(runtime, 81, static_cast<std::uint32_t>(eid)), 0);
    ASSERT_TRUE(waitStatus(a, kDormant));
    ASSERT_TRUE(waitStatus(b, kDormant));
    EXPECT_EQ(g->results[0].load(), -425);
    EXPECT_EQ(g->results[1].load(), -425);
    EXPECT_EQ(guestCall(runtime, 81, static_cast<std::uint32_t>(eid)), -409);
}

// ---- alarms -----------------------------------------------------------------------------

TEST_F(SyncTest, AlarmsFireInDueOrderNoEarlierThanDueOnTheWorkersStackUnderTheLock) {
    // Set before any alarm exists, so every handler call tries the nested wait.
    g->zeroSema = createSema(0, 1);
    struct Set {
        std::uint32_t ticks, arg;
        std::int32_t id = 0;
        Clock::time_point at{};
    } sets[] = {{3000, 0xA}, {1000, 0xB}, {2000, 0xC}, {0, 0xD}};
    for (Set& s : sets) {
        // Taken before the syscall, so the span measured from here includes the whole delay and
        // cannot come out shorter than it because of the time the call takes.
        s.at = Clock::now();
        s.id = guestCall(runtime, 24, s.ticks, kAlarmHandler, s.arg);
        ASSERT_GT(s.id, 0);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(g->alarmMutex);
        return g->alarms.size() == 4;
    }));
    std::lock_guard<std::mutex> lock(g->alarmMutex);
    // Ascending ticks: 0, 1000, 2000, 3000. The alarm set last is due first, so firing in the
    // order of setting would fail.
    const std::int32_t order[] = {sets[3].id, sets[1].id, sets[2].id, sets[0].id};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g->alarms[i].id, order[i]) << "firing " << i;
    }
    for (const AlarmRun& run : g->alarms) {
        const Set& s = *std::find_if(std::begin(sets), std::end(sets), [&](const Set& x) { return x.id == run.id; });
        // Only a lower bound is checked; a loaded machine may run a handler late.
        EXPECT_GE(run.at - s.at, ks::alarmTicksToDuration(static_cast<std::uint16_t>(s.ticks))) << run.id;
        EXPECT_EQ(run.ticks, s.ticks);
        EXPECT_EQ(run.arg, s.arg);
        EXPECT_GE(run.lockDepth, 1u) << "handler runs under the guest lock";
        // Equal stack pointers show that each handler starts from the same stack top, not from
        // where the previous one left off. The range below places it above the guest heap.
        EXPECT_EQ(run.sp, g->alarms[0].sp) << "one stack for every handler";
        EXPECT_GT(run.sp, kGuestHeapHardLimit);
        EXPECT_LE(run.sp, 0x01FC'0000u);
        EXPECT_EQ(run.waitSemaResult, -418) << "a blocking wait on the worker is refused";
    }
}

TEST_F(SyncTest, CancelBeforeAndAfterFiring) {
    const std::int32_t cancelled = guestCall(runtime, 24, 3000, kAlarmHandler, 1);
    // Due after the cancelled alarm, 4000 ticks against 3000, so once it has fired the other would
    // have fired too had the cancel not worked.
    const std::int32_t witness = guestCall(runtime, -30, 4000, kAlarmHandler, 2);
    EXPECT_EQ(guestCall(runtime, 25, static_cast<std::uint32_t>(cancelled)), 0);
    EXPECT_EQ(guestCall(runtime, -31, static_cast<std::uint32_t>(cancelled)), -1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(g->alarmMutex);
        return !g->alarms.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(g->alarmMutex);
        ASSERT_EQ(g->alarms.size(), 1u);
        EXPECT_EQ(g->alarms[0].id, witness);
    }
    EXPECT_EQ(guestCall(runtime, 254, static_cast<std::uint32_t>(witness)), -1);  // already fired
    EXPECT_EQ(guestCall(runtime, 25, 0), -1);
    EXPECT_EQ(guestCall(runtime, -255, 12345), -1);
    EXPECT_EQ(guestCall(runtime, 24, 10, 0x0066'0000, 0), -1);  // no translated handler
    EXPECT_EQ(guestCall(runtime, 24, 10, 0, 0), -1);
    R5900Context call;
    // The kernel functions are called directly here, with the id in register 4 and the result in
    // register 2. 0xFFFF is the longest 16-bit delay, which keeps the alarm pending until its
    // release; the second release finds nothing and gives -1.
    setReg(call, 4, static_cast<std::uint32_t>(guestCall(runtime, 252, 0xFFFF, kAlarmHandler, 3)));
    ks::ReleaseAlarm(rdram, &call, &runtime);
    EXPECT_EQ(reg(call, 2), 0u);
    ks::iReleaseAlarm(rdram, &call, &runtime);
    EXPECT_EQ(reg(call, 2), 0xFFFF'FFFFu);
    ks::InitAlarm(rdram, &call, &runtime);
    EXPECT_EQ(reg(call, 2), 0u);
}

// The worker is joined by the stop, also when the stopping thread holds the
// guest lock that a due handler is waiting for.
TEST_F(SyncTest, TheWorkerEndsWithTheRuntimeStop) {
    // A far-off alarm keeps the worker asleep, so the stop has to wake it rather than wait for the
    // due time.
    ASSERT_GT(guestCall(runtime, 24, 0xFFFF, kAlarmHandler, 1), 0);
    EXPECT_TRUE(ks::alarmWorkerRunning());
    ks::notifyRuntimeStop();
    EXPECT_FALSE(ks::alarmWorkerRunning());

    // Setting an alarm after a stop starts a worker again, which the second half relies on.
    ASSERT_GT(guestCall(runtime, 24, 0, kAlarmHandler, 2), 0);
    {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the handler is due and waits for the lock
        // The stop has to let the worker past the guest lock held here; joining it with the lock
        // still held would leave each waiting for the other.
        ks::notifyRuntimeStop();
        EXPECT_FALSE(ks::alarmWorkerRunning());
    }
}

// ---- the wait trace ---------------------------------------------------------------------

// The switch is read once per process at the first blocking wait, so the
// check runs in a fresh process of its own.
TEST_F(SyncTest, TraceSwitchWritesALinePerBlockingWait) {
    // This style runs the child as a new process that enters the test from the start, so no
    // earlier wait can have read the switch.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Makes a blocking call on this thread while a helper thread issues the call that ends it.
    auto blockThenRelease = [&](std::int32_t number, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                std::int32_t wake, std::uint32_t wakeArg, std::uint32_t wakeArg1) {
        std::thread helper([&] {
            // Gives the helper an id other than 1, so its wake-up call comes from a different
            // guest thread than the one waiting.
            ks::g_currentThreadId = 9;
            // The delay lets the wait begin first; a wake-up that came earlier would leave nothing
            // to block on, and no trace line.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            guestCall(runtime, wake, wakeArg, wakeArg1);
        });
        guestCall(runtime, number, a0, a1, a2);
        helper.join();
    };
    // The child makes one sleep, one semaphore wait and one flag wait. The flag holds 0b10 and bit
    // 0 is requested, so the wait blocks and its line shows requested=0x1 actual=0x2. The pattern
    // allows other output between the three lines but fixes their order.
    EXPECT_EXIT(
        {
            setenv("ZARN_TRACE_GUEST_WAIT", "", 1);
            blockThenRelease(50, 0, 0, 0, 51, 1, 0);
            const std::int32_t sid = createSema(0, 1);
            blockThenRelease(68, static_cast<std::uint32_t>(sid), 0, 0, 66, static_cast<std::uint32_t>(sid), 0);
            const std::int32_t eid = createFlag(0, 0b10);
            blockThenRelease(86, static_cast<std::uint32_t>(eid), 0b1, 0x01, 82, static_cast<std::uint32_t>(eid), 0b1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[thread:sleep\\] tid=1 pc=0x100000 ra=0x0\n"
        "(.|\n)*\\[sema:wait\\] tid=1 sid=1 pc=0x100000 ra=0x0\n"
        "(.|\n)*\\[event:wait\\] tid=1 eid=1 requested=0x1 actual=0x2 pc=0x100000 ra=0x0\n");
}
