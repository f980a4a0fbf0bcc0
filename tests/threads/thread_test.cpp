// Guest threads on host threads: preemption at back-edges under one guest
// lock, the life cycle with exit handlers and restarts, ids, termination of a
// blocked thread, stacks, and the sleep, suspension, release and priority
// calls. The guest functions here are written in the translated form: they
// run on a context, make system calls through the runtime and return with
// the next pc.
#include <pthread.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "thread_support.h"

using namespace thread_test;

namespace {

// Guest addresses at which SetUp registers the functions below. A thread's entry, an exit handler
// or a next pc names a function by its address.
constexpr std::uint32_t kSpinner = 0x0020'0000;
constexpr std::uint32_t kReturner = 0x0020'0100;
constexpr std::uint32_t kExitHandler = 0x0020'0200;
constexpr std::uint32_t kSleeper = 0x0020'0300;
constexpr std::uint32_t kGatedSleeper = 0x0020'0400;
constexpr std::uint32_t kSelfSuspender = 0x0020'0500;
constexpr std::uint32_t kSpRecorder = 0x0020'0600;
constexpr std::uint32_t kSlowExitHandler = 0x0020'0700;
constexpr std::uint32_t kTerminateMain = 0x0020'0800;
constexpr std::uint32_t kExitDeleter = 0x0020'0900;
constexpr std::uint32_t kJumpToNowhere = 0x0020'0A00;

// What the guest functions report to the test, made anew for each test. The atomics are read by
// the test thread without the guest lock; `names` has its own mutex, and `exitOrder` may only be
// read inside a GuestExecutionScope.
struct Shared {
    std::atomic<int> inGuest{0};
    std::atomic<int> overlaps{0};
    std::atomic<std::uint64_t> progress[4]{};
    std::atomic<bool> stopSpinning{false};
    std::mutex namesMutex;
    std::set<std::string> names;
    std::vector<std::uint32_t> exitOrder;  // written under the guest lock
    std::atomic<int> sleepResults[8]{};
    std::atomic<int> sleepsDone{0};
    std::atomic<bool> gate{false};
    // Starts at 1 because the tests expect 0 from the call: a 1 still here means that the call has
    // not returned. `terminateMainResult` starts at 1 in the same way.
    std::atomic<int> suspendResult{1};
    std::atomic<std::uint32_t> sp{0};
    std::atomic<std::uint32_t> gp{0};
    std::atomic<bool> slowExitDone{false};
    std::atomic<std::uint64_t> slowExitSawProgress{0};
    std::atomic<int> terminateMainResult{1};
    std::atomic<bool> terminateMainDone{false};
};
// Registered functions are plain function pointers and carry no state, so they reach the fixture's
// Shared through this. It must stay set until every guest thread has been joined.
Shared* g = nullptr;

// Counts entries into guest code: nobody else may be inside.
struct InGuest {
    // fetch_add returns the old count, so anything but 0 means someone else was already inside: a
    // second entrant sees 1 and records an overlap. The functions that make blocking system calls
    // don't use this guard, since others may rightly run guest code while they wait.
    InGuest() {
        if (g->inGuest.fetch_add(1) != 0) {
            g->overlaps.fetch_add(1);
        }
    }
    ~InGuest() { g->inGuest.fetch_sub(1); }
};

// Linux limits a thread name to 16 bytes with its terminator; the longest name expected here,
// PS2Thread_255, takes 14.
void noteThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(g->namesMutex);
    g->names.insert(name);
}

// Loops on its slot's counter (a0) and gives the lock back at a back-edge
// whenever the runtime asks; returns once told to stop.
void spinner(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    InGuest inside;
    // Destroyed on each return, so a spinner that hands back the lock no longer counts as inside
    // when the other one enters.
    thread_local bool named = false;
    // The function is entered again after every preemption on the same host thread; this flag
    // keeps it from looking up the name each time.
    if (!named) {
        noteThreadName();
        named = true;
    }
    // The mask keeps the index inside progress[4]. The register is not changed here, so a re-entry
    // finds the same slot.
    const std::uint32_t slot = reg(*ctx, 4) & 3;
    for (;;) {
        g->progress[slot].fetch_add(1, std::memory_order_relaxed);
        if (g->stopSpinning.load(std::memory_order_relaxed)) {
            guestReturn(ctx);
            return;
        }
        if (runtime->shouldPreemptGuestExecution()) {
            // Pointing the pc at its own entry makes the dispatcher call the function again later.
            // Nothing is lost in between, because the counter lives in Shared and not in a local.
            ctx->pc = kSpinner;
            return;
        }
    }
}

// Registers two exit handlers (arguments 1 and 2) and returns to ra = 0.
void returner(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    InGuest inside;
    for (std::uint32_t arg : {1u, 2u}) {
        setReg(*ctx, 4, kExitHandler);
        setReg(*ctx, 5, arg);
        // This only registers the handler. Both run after the function has returned, and the
        // life-cycle test expects them in the order 1, 2.
        ks::RegisterExitHandler(rdram, ctx, runtime);
    }
    guestReturn(ctx);
}

void exitHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    InGuest inside;
    // The vector needs no mutex of its own, because handlers run under the guest lock.
    g->exitOrder.push_back(reg(*ctx, 4));
    guestReturn(ctx);
}

// Sleeps once and keeps the result in slot a0.
void sleeper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t slot = reg(*ctx, 4) & 7;
    // Blocks until a wake-up (0) or a released wait (-418). If the thread is terminated in here,
    // the lines below do not run and `sleepsDone` stays as it was.
    const std::int32_t result = syscallFrom(rdram, ctx, runtime, 50);
    g->sleepResults[slot] = result;
    g->sleepsDone.fetch_add(1);
    guestReturn(ctx);
}

// Waits for the gate with the guest lock given back (as a blocking call
// would), then sleeps three times, keeping each result.
void gatedSleeper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    {
        // Without this release the test could not make its guest calls while the gate is closed.
        // The inner block ends before the first sleep, so the lock is held again when the system
        // calls are made.
        PS2Runtime::GuestExecutionReleaseScope released(runtime);
        while (!g->gate.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    for (int i = 0; i < 3; ++i) {
        g->sleepResults[i] = syscallFrom(rdram, ctx, runtime, 50);
        g->sleepsDone.fetch_add(1);
    }
    guestReturn(ctx);
}

void selfSuspender(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Id 0 means the calling thread. The store happens only after another thread has resumed this
    // one, so `suspendResult` shows whether the call is still blocked.
    g->suspendResult = syscallFrom(rdram, ctx, runtime, 55, 0);
    guestReturn(ctx);
}

void spRecorder(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g->sp = reg(*ctx, 29);
    g->gp = reg(*ctx, 28);
    guestReturn(ctx);
}

// An exit handler that takes its time without the guest lock, until the
// spinner in slot 3 has gone on for a while.
void slowExitHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    {
        PS2Runtime::GuestExecutionReleaseScope released(runtime);
        // Slot 3 can only advance if the spinner gets the guest lock, so progress measured from
        // here shows that other guest code ran during the exit path. The wait gives up after about
        // ten seconds, and the recorded difference then reveals the failure.
        const std::uint64_t start = g->progress[3].load();
        eventually([&] { return g->progress[3].load() > start + 1000; });
        g->slowExitSawProgress = g->progress[3].load() - start;
    }
    g->slowExitDone = true;
    guestReturn(ctx);
}

void terminateMain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    g->terminateMainResult = syscallFrom(rdram, ctx, runtime, 37, 1);
    g->terminateMainDone = true;
    guestReturn(ctx);
}

// Call 36 ends the thread and removes its record as well, so no next pc is set here.
void exitDeleter(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { syscallFrom(rdram, ctx, runtime, 36); }

// The fixture registers nothing at this address, so the dispatcher finds no function to go on
// with.
void jumpToNowhere(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0x0066'6660; }

class ThreadTest : public GuestThreadTest {
protected:
    // The base fixture comes first because the runtime must be ready for registration. `g` is set
    // before a test can start a thread, since nearly all of these functions use it.
    void SetUp() override {
        GuestThreadTest::SetUp();
        shared = std::make_unique<Shared>();
        g = shared.get();
        runtime.registerFunction(kSpinner, &spinner);
        runtime.registerFunction(kReturner, &returner);
        runtime.registerFunction(kExitHandler, &exitHandler);
        runtime.registerFunction(kSleeper, &sleeper);
        runtime.registerFunction(kGatedSleeper, &gatedSleeper);
        runtime.registerFunction(kSelfSuspender, &selfSuspender);
        runtime.registerFunction(kSpRecorder, &spRecorder);
        runtime.registerFunction(kSlowExitHandler, &slowExitHandler);
        runtime.registerFunction(kTerminateMain, &terminateMain);
        runtime.registerFunction(kExitDeleter, &exitDeleter);
        runtime.registerFunction(kJumpToNowhere, &jumpToNowhere);
    }
    // The flags come first: a gated sleeper polls only its gate, and joining it with the gate
    // closed would hang. This also covers a test that left early through a failed ASSERT. `g` is
    // cleared only after the base class has joined the guest threads.
    void TearDown() override {
        g->stopSpinning = true;
        g->gate = true;
        GuestThreadTest::TearDown();
        g = nullptr;
    }

    // Has the kernel write the thread's status block, then reads one word of it under the guest
    // lock; word 6 is at 0x01800100 + 24 = 0x01800118. The tests below use word 0 for the status,
    // 1 to 4 for entry, stack, size and gp, 5 and 6 for the initial and current priority, and 9
    // for the kind of wait. Id 0 asks about the caller.
    std::uint32_t statusWord(std::int32_t tid, int word) {
        EXPECT_EQ(guestCall(runtime, 48, tid, kStatusBlock), 0);
        PS2Runtime::GuestExecutionScope guest(&runtime);
        return readWord(rdram, kStatusBlock + 4 * word);
    }

    std::unique_ptr<Shared> shared;
};

}  // namespace

TEST_F(ThreadTest, TwoSpinningThreadsShareTheGuestLockAndCarryTheirNames) {
    const std::int32_t a = startNew(kSpinner, 0);
    const std::int32_t b = startNew(kSpinner, 1);
    // Both make progress while the other keeps asking for the lock.
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > 200'000 && g->progress[1].load() > 200'000; }));
    // A second round from fresh baselines: the first would also pass if one thread had reached its
    // goal and then never run again.
    const std::uint64_t a0 = g->progress[0].load();
    const std::uint64_t b0 = g->progress[1].load();
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > a0 + 100'000 && g->progress[1].load() > b0 + 100'000; }));
    g->stopSpinning = true;
    ASSERT_TRUE(waitStatus(a, kDormant));
    ASSERT_TRUE(waitStatus(b, kDormant));
    EXPECT_EQ(g->overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(g->namesMutex);
    // Each host thread carries its guest id in its name. Comparing the whole set also shows that
    // no third thread ran the spinner.
    EXPECT_EQ(g->names, (std::set<std::string>{"PS2Thread_" + std::to_string(a), "PS2Thread_" + std::to_string(b)}));
}

TEST_F(ThreadTest, ReturningEntryRunsExitHandlersOnceGoesDormantAndStartsAgain) {
    // The count is compared with its value before the start. The test waits for the dormant status
    // and for this count, so the first run is wholly over before the thread is started again.
    const std::int32_t active = g_activeThreads.load();
    const std::int32_t tid = startNew(kReturner);
    ASSERT_TRUE(eventually([&] { return status(tid) == kDormant && g_activeThreads.load() == active; }));
    {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        EXPECT_EQ(g->exitOrder, (std::vector<std::uint32_t>{1, 2}));
    }
    EXPECT_EQ(guestCall(runtime, 34, tid, 0), 0);
    ASSERT_TRUE(eventually([&] { return status(tid) == kDormant && g_activeThreads.load() == active; }));
    PS2Runtime::GuestExecutionScope guest(&runtime);
    // The second run registers its two handlers afresh. Had the first run's registrations
    // survived, the restart would have added four entries instead of two.
    EXPECT_EQ(g->exitOrder, (std::vector<std::uint32_t>{1, 2, 1, 2}));
}

TEST_F(ThreadTest, StartErrors) {
    const std::int32_t tid = startNew(kSleeper);
    // The sleeper must be blocked before the next call, so that the start meets a live thread and
    // not one that has already ended.
    ASSERT_TRUE(waitStatus(tid, kWait));
    EXPECT_EQ(guestCall(runtime, 34, tid, 0), -414);  // running: refused at once
    EXPECT_EQ(guestCall(runtime, 34, 0, 0), -406);
    EXPECT_EQ(guestCall(runtime, 34, 77, 0), -407);
    // Creating a thread does not check its entry. Only the start finds that no function is
    // registered at that address, and answers -1.
    const std::int32_t unregistered = createThread(0x0030'0000);
    EXPECT_EQ(guestCall(runtime, 34, unregistered, 0), -1);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(g->sleepResults[0].load(), 0);
}

TEST_F(ThreadTest, IdsComeFromTheCursorAndAreReusedAfterDelete) {
    // A new kernel gives out 2 first, as 1 is the main thread.
    const std::int32_t first = createThread(kSpinner);
    const std::int32_t second = createThread(kSpinner);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(guestCall(runtime, 33, first), 0);
    EXPECT_EQ(createThread(kSpinner), 4);  // the cursor goes on; 2 is not taken back yet
    // Fills the table up to 255, the highest id. Ids 3 to 255 are then taken and only the deleted
    // 2 is free.
    for (std::int32_t expected = 5; expected <= 255; ++expected) {
        ASSERT_EQ(createThread(kSpinner), expected);
    }
    // The cursor wrapped: 2 is free again and the table has room for it only.
    EXPECT_EQ(createThread(kSpinner), 2);
    EXPECT_EQ(createThread(kSpinner), -1);
    // With the table full again, the one gap is 100. The cursor has to pass over every id in use
    // to find it.
    EXPECT_EQ(guestCall(runtime, 33, 100), 0);
    EXPECT_EQ(createThread(kSpinner), 100);
    EXPECT_EQ(createThread(kSpinner), -1);
}

TEST_F(ThreadTest, DeleteErrors) {
    EXPECT_EQ(guestCall(runtime, 33, 0), -406);
    EXPECT_EQ(guestCall(runtime, 33, 99), -407);
    // A blocked thread is still live, so deleting it is refused with -414 until a wake-up has let
    // it run to its end.
    const std::int32_t tid = startNew(kSleeper);
    ASSERT_TRUE(waitStatus(tid, kWait));
    EXPECT_EQ(guestCall(runtime, 33, tid), -414);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(guestCall(runtime, 33, tid), 0);
    // The delete removes the record itself, so a later start reports an unknown id (-407) and no
    // longer a wrong state.
    EXPECT_EQ(ks::lookupThreadInfo(tid), nullptr);
    EXPECT_EQ(guestCall(runtime, 34, tid, 0), -407);
}

// The terminate waits for the target's exit path, which here takes its time
// without the guest lock; a third thread keeps running guest code meanwhile.
TEST_F(ThreadTest, TerminateOfASleeperReturnsAfterItsExitPathWhileOthersRun) {
    const std::int32_t spinnerTid = startNew(kSpinner, 3);
    const std::int32_t target = createThread(kSleeper);
    // sleeper registers no handler, so one is put straight into the kernel's table. This comes
    // before the start, so that it is there whenever the thread ends.
    ks::g_exit_handlers[target].push_back({kSlowExitHandler, 0});
    ASSERT_EQ(guestCall(runtime, 34, target, 0), 0);
    ASSERT_TRUE(waitStatus(target, kWait));
    // The slow handler waits for slot 3 to advance, so the spinner has to be running before the
    // terminate.
    ASSERT_TRUE(eventually([&] { return g->progress[3].load() > 1000; }));

    // guestCall holds the guest lock on this host thread. The handler and the spinner can only run
    // if the terminate gives the lock up while it waits. The checks that follow don't poll, so
    // they also show that the exit path was over when the call returned.
    EXPECT_EQ(guestCall(runtime, 37, target), 0);
    EXPECT_TRUE(g->slowExitDone.load());
    EXPECT_GT(g->slowExitSawProgress.load(), 1000u);
    EXPECT_EQ(status(target), kDormant);
    EXPECT_EQ(g->sleepsDone.load(), 0);  // ended inside its sleep
    // The target is dormant by now, so a second terminate is refused with -413; an id that was
    // never created gives -407.
    EXPECT_EQ(guestCall(runtime, 37, target), -413);
    EXPECT_EQ(guestCall(runtime, 37, 4321), -407);
    EXPECT_EQ(g->overlaps.load(), 0);
    g->stopSpinning = true;
    ASSERT_TRUE(waitStatus(spinnerTid, kDormant));
}

// The main guest thread has no exit path that would report its end: the
// request stands and the call returns.
TEST_F(ThreadTest, TerminateOfTheMainThreadDoesNotWaitForever) {
    // Call 47 returns the caller's id, which is 1 on this host thread.
    EXPECT_EQ(guestCall(runtime, 47), 1);
    EXPECT_EQ(guestCall(runtime, 48, 0, kStatusBlock), 0);  // adopts record 1
    startNew(kTerminateMain);
    ASSERT_TRUE(eventually([&] { return g->terminateMainDone.load(); }));
    EXPECT_EQ(g->terminateMainResult.load(), 0);
    // The request stays in the record as a flag, though nothing on the main thread has acted on
    // it.
    EXPECT_TRUE(ks::lookupThreadInfo(1)->terminate.load());
}

TEST_F(ThreadTest, MissingFunctionEndsOnlyThatThread) {
    const std::int32_t lost = startNew(kJumpToNowhere);
    const std::int32_t other = startNew(kSpinner, 2);
    ASSERT_TRUE(waitStatus(lost, kDormant));
    // Read after the lost thread has gone dormant, so the progress waited for next was made after
    // that thread's failure.
    const std::uint64_t before = g->progress[2].load();
    ASSERT_TRUE(eventually([&] { return g->progress[2].load() > before + 10'000; }));
    EXPECT_FALSE(runtime.isStopRequested());
    g->stopSpinning = true;
    ASSERT_TRUE(waitStatus(other, kDormant));
}

// The ThreadParam words and what the record makes of them.
TEST_F(ThreadTest, ThreadParamLayoutAndPriorityClamps) {
    struct Row {
        // The words at byte offsets 16 and 20 of the parameter block, then the gp and priority
        // expected back. In the swapped row, {10, 0x00123450}, the 10 must come back as the
        // priority and the address as gp.
        std::uint32_t w16, w20;
        std::uint32_t gp;
        std::int32_t priority;
        const char* why;
    } rows[] = {
        {0x0012'3450, 10, 0x0012'3450, 10, "gp then priority"},
        {10, 0x0012'3450, 0x0012'3450, 10, "priority then gp: swapped"},
        {0x4000'0000, 2000, 0x4000'0000, 127, "neither layout fits: +16 stays gp"},
        {0, 0, 0, 1, "priority 0 becomes 1"},
        {0, 128, 0, 127, "128 becomes 127"},
        {0, 1000, 0, 127, "1000 becomes 127"},
        {0, 0xFFFF'FFFB, 0, 127, "-5 becomes 127"},
        {0x8012'0000, 127, 0x8012'0000, 127, "kseg0 gp"},
    };
    for (const Row& row : rows) {
        // The thread is never started, so its status stays 16 (dormant) and the words can be read
        // without a race. The given stack and size must come back unchanged in words 2 and 3.
        const std::int32_t tid = createThread(kSpinner, 0x0100'0000, 0x800, row.w16, row.w20);
        ASSERT_GT(tid, 1) << row.why;
        EXPECT_EQ(statusWord(tid, 0), 16u) << row.why;
        EXPECT_EQ(statusWord(tid, 1), kSpinner) << row.why;
        EXPECT_EQ(statusWord(tid, 2), 0x0100'0000u) << row.why;
        EXPECT_EQ(statusWord(tid, 3), 0x800u) << row.why;
        EXPECT_EQ(statusWord(tid, 4), row.gp) << row.why;
        EXPECT_EQ(statusWord(tid, 5), static_cast<std::uint32_t>(row.priority)) << row.why;
        // Words 5 and 6, the initial and the current priority, are equal until a priority change
        // moves the second. A given 128 must read as 127 in both.
        EXPECT_EQ(statusWord(tid, 6), static_cast<std::uint32_t>(row.priority)) << row.why;
        EXPECT_EQ(statusWord(tid, 7), 0xA77u) << row.why;
        EXPECT_EQ(statusWord(tid, 8), 0x0B7u) << row.why;
    }
    EXPECT_EQ(guestCall(runtime, 32, 0), -1);
    EXPECT_EQ(guestCall(runtime, 32, 0x01FF'FFF0), -1);  // the block runs past the end of RAM
    // Thread 2 exists, so it is the address that is refused: from 0x01FFFFE0 only 32 bytes are
    // left before RAM ends at 0x02000000, while the block reaches at least to word 9, which is 40
    // bytes.
    EXPECT_EQ(guestCall(runtime, 48, 2, 0x01FF'FFE0), -1);
    EXPECT_EQ(guestCall(runtime, 48, 200, kStatusBlock), -407);
}

TEST_F(ThreadTest, StartingStackAndGp) {
    // The starting sp is the top of the stack. In the second row 0x01000008 + 0x800 = 0x01000808,
    // which is rounded down to 0x01000800. With no stack at all the thread gets the 0x01F80000
    // that guestCall sets.
    struct Row {
        std::uint32_t stack, size, sp;
        const char* why;
    } rows[] = {
        {0, 0, 0x01F8'0000, "no stack: the caller's sp"},
        {0x0100'0008, 0, 0x0100'0800, "stack without size: 2048 bytes, rounded down"},
        {0x0100'0000, 0x1000, 0x0100'1000, "stack and size"},
    };
    for (const Row& row : rows) {
        const std::int32_t tid = createThread(kSpRecorder, row.stack, row.size, 0, 10);
        // Cleared so that the wait below cannot be satisfied by the previous row's value.
        g->sp = 0;
        ASSERT_EQ(guestCall(runtime, 34, tid, 0), 0);
        // The recorder stores sp before gp. Waiting for the dormant status as well makes sure that
        // gp is there too.
        ASSERT_TRUE(eventually([&] { return g->sp.load() != 0 && status(tid) == kDormant; })) << row.why;
        EXPECT_EQ(g->sp.load(), row.sp) << row.why;
        EXPECT_EQ(g->gp.load(), 0x0012'0000u) << row.why << " (gp 0 inherits the caller's)";
    }
}

// A heap stack goes back to the heap once, by whichever path ends the thread:
// after the free, the same block is handed out again and must stay in use.
TEST_F(ThreadTest, HeapStackIsFreedExactlyOnce) {
    ASSERT_TRUE(heapAvailable());
    enum class End { ReturnThenDelete, ExitDelete, TerminateThenDelete };
    for (End end : {End::ReturnThenDelete, End::ExitDelete, End::TerminateThenDelete}) {
        // The entry fits the way the thread is to end: exitDeleter removes itself, spRecorder
        // returns at once, and sleeper stays blocked until it is terminated.
        const std::uint32_t entry = end == End::ExitDelete ? kExitDeleter : end == End::ReturnThenDelete ? kSpRecorder : kSleeper;
        // A stack of 0 with a size takes the stack from the guest heap; with a size of 0 as well,
        // the thread would run on the caller's sp.
        const std::int32_t tid = createThread(entry, 0, 0x1000, 0, 10);
        ASSERT_EQ(guestCall(runtime, 34, tid, 0), 0);
        const std::uint32_t stack = ks::lookupThreadInfo(tid)->stack;
        ASSERT_NE(stack, 0u);
        if (end == End::TerminateThenDelete) {
            ASSERT_TRUE(waitStatus(tid, kWait));
            EXPECT_EQ(guestCall(runtime, 37, tid), 0);
        }
        if (end == End::ExitDelete) {
            // This path leaves no record whose status could be polled, so the test waits for the
            // record to disappear. Both branches also wait until no guest thread is active before
            // they look at the heap.
            ASSERT_TRUE(eventually([&] { return ks::lookupThreadInfo(tid) == nullptr && g_activeThreads.load() == 0; }));
        } else {
            ASSERT_TRUE(waitStatus(tid, kDormant));
            ASSERT_TRUE(eventually([&] { return g_activeThreads.load() == 0; }));
            EXPECT_EQ(guestCall(runtime, 33, tid), 0);
        }
        // Asks for the same size again. Getting the same address back shows that the stack was
        // really freed.
        const std::uint32_t again = runtime.guestMalloc(0x1000, 16);
        EXPECT_EQ(again, stack) << "the stack went back to the heap";
        EXPECT_EQ(guestCall(runtime, 33, tid), -407);  // nothing left to free twice
        bool inUse = false;
        // If the second delete had freed the stack again, the block just handed out would be
        // marked free here although the test still owns it.
        for (const auto& block : runtime.guestHeapBlocks()) {
            if (block.address == again) {
                inUse = !block.free;
            }
        }
        EXPECT_TRUE(inUse);
        runtime.guestFree(again);
    }
}

TEST_F(ThreadTest, WakeupsAreCountedAndCancelled) {
    // The gate is closed, so the thread cannot sleep yet and the wake-ups below pile up in its
    // count.
    const std::int32_t tid = startNew(kGatedSleeper);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    // Cancelling returns the pending count and sets it to zero: 3 the first time, 0 the second.
    // Only the two wake-ups sent after it can then be used by the three sleeps.
    EXPECT_EQ(guestCall(runtime, 53, tid), 3);
    EXPECT_EQ(guestCall(runtime, 53, tid), 0);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    g->gate = true;
    // Two sleeps return at once; the third blocks.
    ASSERT_TRUE(waitStatus(tid, kWait));
    EXPECT_EQ(g->sleepsDone.load(), 2);
    EXPECT_EQ(statusWord(tid, 9), 1u);  // waiting for a wake-up
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(g->sleepsDone.load(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g->sleepResults[i].load(), 0);
    }
    // A dormant thread takes no wake-ups (-413). Its three sleeps have used up all that were sent
    // after the cancel.
    EXPECT_EQ(guestCall(runtime, 51, tid), -413);
    EXPECT_EQ(guestCall(runtime, 51, 0), -406);
    EXPECT_EQ(guestCall(runtime, 51, 1), -406);  // the caller itself
    EXPECT_EQ(guestCall(runtime, 51, 222), -407);
    // Call 53 takes id 0 as the caller, which has no wake-ups pending, so the 0 is a count. Under
    // -54 the same id is refused with -406.
    EXPECT_EQ(guestCall(runtime, 53, 0), 0);
    EXPECT_EQ(guestCall(runtime, -54, 0), -406);
    EXPECT_EQ(guestCall(runtime, -54, 222), -407);
}

TEST_F(ThreadTest, NestedSuspensionNeedsAsManyResumes) {
    const std::int32_t tid = startNew(kSpinner, 0);
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > 1000; }));
    // Two suspensions, one through each form of the call, nest to a depth of 2. The first resume
    // below lowers it to 1 and the thread stays parked; the second lets it run.
    EXPECT_EQ(guestCall(runtime, 55, tid), 0);
    EXPECT_EQ(guestCall(runtime, -56, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kSuspend));
    // The status changes at once; the thread parks when its current call
    // returns. Parked, its counter stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t parked = g->progress[0].load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g->progress[0].load(), parked);
    EXPECT_EQ(guestCall(runtime, 57, tid), 0);
    EXPECT_EQ(status(tid), kSuspend);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g->progress[0].load(), parked);
    EXPECT_EQ(guestCall(runtime, -58, tid), 0);
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > parked + 1000; }));
    // The depth is 0 again, so one more resume has nothing to undo and gives -415. Once the thread
    // is dormant, both calls answer -413 instead.
    EXPECT_EQ(guestCall(runtime, 57, tid), -415);
    EXPECT_EQ(guestCall(runtime, 55, 444), -407);
    g->stopSpinning = true;
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(guestCall(runtime, 55, tid), -413);
    EXPECT_EQ(guestCall(runtime, 57, tid), -413);
}

TEST_F(ThreadTest, SelfSuspensionBlocksUntilResumed) {
    const std::int32_t tid = startNew(kSelfSuspender);
    ASSERT_TRUE(waitStatus(tid, kSuspend));
    // Gives a call that wrongly returned at once the time to store its result; otherwise the check
    // below could pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g->suspendResult.load(), 1);  // still inside the call
    EXPECT_EQ(guestCall(runtime, 57, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(g->suspendResult.load(), 0);
}

TEST_F(ThreadTest, SuspendingASleeperThenWakingAndResumingIt) {
    const std::int32_t tid = startNew(kSleeper, 1);
    ASSERT_TRUE(waitStatus(tid, kWait));
    EXPECT_EQ(guestCall(runtime, 55, tid), 0);
    // The two states combine: waiting (4) and suspended (8) make 12.
    EXPECT_EQ(status(tid), kWaitSuspend);
    // Counted, and not delivered while the sleeper is suspended: it stays
    // waiting, or (when the suspension's own wake-up let it see the count)
    // it took the wake-up and parks in the suspension.
    EXPECT_EQ(guestCall(runtime, 51, tid), 0);
    const std::int32_t afterWakeup = status(tid);
    EXPECT_TRUE(afterWakeup == kWaitSuspend || afterWakeup == kSuspend) << afterWakeup;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g->sleepsDone.load(), 0);
    // Only the resume lets the sleep finish. It still returns 0, so the wake-up sent during the
    // suspension was not lost.
    EXPECT_EQ(guestCall(runtime, 57, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(g->sleepResults[1].load(), 0);
}

TEST_F(ThreadTest, ReleasingAWaitEndsItWithReleasedWait) {
    const std::int32_t tid = startNew(kSleeper, 2);
    ASSERT_TRUE(waitStatus(tid, kWait));
    EXPECT_EQ(guestCall(runtime, 45, tid), 0);
    ASSERT_TRUE(waitStatus(tid, kDormant));
    EXPECT_EQ(g->sleepResults[2].load(), -418);
    // A spinner is live but waits for nothing, so releasing it is refused with -416 through either
    // form of the call.
    const std::int32_t runner = startNew(kSpinner, 0);
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > 0; }));
    EXPECT_EQ(guestCall(runtime, 45, runner), -416);
    EXPECT_EQ(guestCall(runtime, -46, runner), -416);
    EXPECT_EQ(guestCall(runtime, 45, 0), -406);
    EXPECT_EQ(guestCall(runtime, 45, 1), -406);
    EXPECT_EQ(guestCall(runtime, 45, 333), -407);
}

TEST_F(ThreadTest, PriorityRangeAndRotation) {
    // Started because a priority change on a dormant thread is refused, as the -413 further down
    // shows.
    const std::int32_t tid = startNew(kSpinner, 0);
    struct Row {
        std::uint32_t priority;
        std::int32_t result;
        std::uint32_t current;
    } rows[] = {{128, -403, 10}, {0xFFFF'FFFF, -403, 10}, {0, 0, 10}, {50, 0, 50}, {127, 0, 127}, {1, 0, 1}};
    for (const Row& row : rows) {
        EXPECT_EQ(guestCall(runtime, 41, tid, row.priority), row.result) << row.priority;
        EXPECT_EQ(statusWord(tid, 6), row.current) << row.priority;
        EXPECT_EQ(statusWord(tid, 5), 10u) << "initial priority stays";
    }
    EXPECT_EQ(guestCall(runtime, -42, tid, 7), 0);
    EXPECT_EQ(guestCall(runtime, 41, 555, 7), -407);
    const std::int32_t dormant = createThread(kSpinner);
    EXPECT_EQ(guestCall(runtime, 41, dormant, 7), -413);
    // The main thread's adopted record has priority 0: 0 keeps it as 1.
    EXPECT_EQ(guestCall(runtime, 41, 0, 0), 0);
    EXPECT_EQ(statusWord(1, 6), 1u);
    // A rotation names a priority, not a thread, and 200 and -1 are out of range. Unlike creation,
    // which clamps such values, these calls answer -403.
    EXPECT_EQ(guestCall(runtime, 43, 200), -403);
    EXPECT_EQ(guestCall(runtime, -44, 0xFFFF'FFFF), -403);
    EXPECT_EQ(guestCall(runtime, 43, 0), 0);
    EXPECT_EQ(guestCall(runtime, -44, 64), 0);
}

// The kernel's workers run guest handlers for no thread of their own: a
// blocking call there is answered at once.
TEST_F(ThreadTest, BlockingCallsOnAKernelWorkerDoNotPark) {
    std::int32_t result = 1;
    std::thread worker([&] {
        // Set on the worker's own host thread before the call. Nobody would wake this thread, so
        // if the sleep parked, the join below would never return. Instead it answers -418, as a
        // released wait does.
        ks::g_onKernelWorker = true;
        result = guestCall(runtime, 50);
    });
    worker.join();
    EXPECT_EQ(result, -418);
}

TEST_F(ThreadTest, CacheModeAndResetCallsAnswerAndDoNothing) {
    for (std::int32_t number : {97, 98, 100, 133, 1}) {
        EXPECT_EQ(guestCall(runtime, number, 0xFF), 0) << number;
    }
    // These two are called directly and not by number, so their results are read from v0 in the
    // context. InitThread answers 1 where the others give 0.
    R5900Context call;
    ks::iFlushCache(rdram, &call, &runtime);
    EXPECT_EQ(reg(call, 2), 0u);
    ks::InitThread(rdram, &call, &runtime);
    EXPECT_EQ(reg(call, 2), 1u);
}

TEST_F(ThreadTest, RunnableAsksForAnotherLiveThreadWithThatEntry) {
    const std::int32_t tid = startNew(kSpinner, 0);
    ASSERT_TRUE(eventually([&] { return g->progress[0].load() > 0; }));
    EXPECT_TRUE(ks::isGuestThreadRunnable(tid, kSpinner));
    // The thread is runnable, but the entry asked about must match its own. Id 0 is not taken as
    // the caller here and gives false.
    EXPECT_FALSE(ks::isGuestThreadRunnable(tid, kSleeper));
    EXPECT_FALSE(ks::isGuestThreadRunnable(0, kSpinner));
    const std::int32_t sleeping = startNew(kSleeper);
    ASSERT_TRUE(waitStatus(sleeping, kWait));
    // The entry matches this time, but a thread blocked in its sleep is not runnable.
    EXPECT_FALSE(ks::isGuestThreadRunnable(sleeping, kSleeper));
}
