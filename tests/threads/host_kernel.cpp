// The host side of guest/include/ps2_thread.h: the same thread and semaphore
// calls on host threads, for the host builds of our guest C programs. Thread
// ids start at 2 (1 is the calling main thread), wake-ups are counted, and
// serial output is collected for the test to compare.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host_kernel.h"
#include "ps2_thread.h"

namespace {

// One created thread. `wakeups` and `running` are guarded by `mutex`. `thread` is touched only by
// ps2_start_thread and ps2_delete_thread, outside that mutex. The table and the running thread's
// lambda each hold a shared_ptr to the record.
struct HostThread {
    void (*entry)(void*) = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    // Wake-ups not yet used up by a sleep. One that arrives early is kept, so after two wake-ups
    // two sleeps return at once and a third blocks.
    int wakeups = 0;
    bool running = false;
};

struct HostSema {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    int max = 1;
};

// Guards both tables and both id counters. The find functions release it before the caller locks a
// record, so a thread blocked in a sleep or a semaphore wait never holds it.
std::mutex g_tableMutex;
std::map<std::int32_t, std::shared_ptr<HostThread>> g_hostThreadTable;
std::map<std::int32_t, std::shared_ptr<HostSema>> g_hostSemaTable;
std::int32_t g_nextTid = 2;
std::int32_t g_nextSid = 1;
std::mutex g_serialMutex;
std::string g_serial;
// ps2_start_thread sets this on each thread it launches; a host thread launched any other way
// keeps 1 and so counts as main.
thread_local std::int32_t t_tid = 1;
HostThread g_mainThread;

std::shared_ptr<HostThread> findThread(std::int32_t tid) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_hostThreadTable.find(tid);
    return it == g_hostThreadTable.end() ? nullptr : it->second;
}

// Main has no table entry, so id 1 is answered from g_mainThread; an unknown id gives null.
HostThread* threadOrMain(std::int32_t tid) {
    if (tid == 1) {
        return &g_mainThread;
    }
    return findThread(tid).get();
}

std::shared_ptr<HostSema> findSema(std::int32_t sid) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_hostSemaTable.find(sid);
    return it == g_hostSemaTable.end() ? nullptr : it->second;
}

}  // namespace

namespace host_kernel {

// Destroying a record whose std::thread is still joinable calls std::terminate, so started threads
// must have been joined by ps2_delete_thread before this runs.
void reset() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_hostThreadTable.clear();
    g_hostSemaTable.clear();
    g_nextTid = 2;
    g_nextSid = 1;
    std::lock_guard<std::mutex> serial(g_serialMutex);
    g_serial.clear();
}

std::string serialOutput() {
    std::lock_guard<std::mutex> lock(g_serialMutex);
    return g_serial;
}

}  // namespace host_kernel

extern "C" {

// Only `entry` matters here; the unnamed parameters have no effect. Ids count up and are not
// reused until reset().
int32_t ps2_create_thread(void (*entry)(void*), void*, int32_t, int32_t) {
    auto t = std::make_shared<HostThread>();
    t->entry = entry;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const std::int32_t tid = g_nextTid++;
    g_hostThreadTable[tid] = t;
    return tid;
}

int32_t ps2_start_thread(int32_t tid, void* arg) {
    auto t = findThread(tid);
    if (!t) {
        return -407;
    }
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->running) {
            return -414;
        }
        // Set under the lock before the host thread exists, so a second start gets -414 instead of
        // launching the entry twice.
        t->running = true;
    }
    // On a restart the finished run's std::thread is still joinable, and assigning over a joinable
    // one would call std::terminate.
    if (t->thread.joinable()) {
        t->thread.join();
    }
    // The id is set before the entry runs so that ps2_sleep_thread finds this thread's own record.
    // `running` is cleared last, once the entry has returned.
    t->thread = std::thread([t, tid, arg] {
        t_tid = tid;
        t->entry(arg);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->running = false;
    });
    return 0;
}

int32_t ps2_delete_thread(int32_t tid) {
    auto t = findThread(tid);
    if (!t) {
        return -407;
    }
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->running) {
            return -414;
        }
    }
    if (t->thread.joinable()) {
        t->thread.join();
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_hostThreadTable.erase(tid);
    return 0;
}

int32_t ps2_thread_status(int32_t tid) {
    auto t = findThread(tid);
    if (!t) {
        return -407;
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    // A thread blocked in a sleep or a semaphore wait also reports 1; only one that has not
    // started or has returned is dormant.
    return t->running ? 1 : PS2_THREAD_DORMANT;
}

int32_t ps2_sleep_thread(void) {
    HostThread* self = threadOrMain(t_tid);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->cv.wait(lock, [&] { return self->wakeups > 0; });
    --self->wakeups;
    return 0;
}

int32_t ps2_wakeup_thread(int32_t tid) {
    HostThread* t = threadOrMain(tid);
    if (t == nullptr) {
        return -407;
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    ++t->wakeups;
    t->cv.notify_all();
    return 0;
}

int32_t ps2_yield(void) {
    std::this_thread::yield();
    return 0;
}

int32_t ps2_create_sema(int32_t init_count, int32_t max_count) {
    auto s = std::make_shared<HostSema>();
    s->count = init_count;
    s->max = max_count;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const std::int32_t sid = g_nextSid++;
    g_hostSemaTable[sid] = s;
    return sid;
}

int32_t ps2_delete_sema(int32_t sid) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return g_hostSemaTable.erase(sid) == 1 ? 0 : -408;
}

int32_t ps2_signal_sema(int32_t sid) {
    auto s = findSema(sid);
    if (!s) {
        return -408;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    // A signal at the maximum is refused and the count kept: with max 1 and count 1 the result is
    // -420.
    if (s->count >= s->max) {
        return -420;
    }
    ++s->count;
    // One signal adds one unit, which only one waiter can take.
    s->cv.notify_one();
    return 0;
}

int32_t ps2_wait_sema(int32_t sid) {
    auto s = findSema(sid);
    if (!s) {
        return -408;
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    s->cv.wait(lock, [&] { return s->count > 0; });
    --s->count;
    return 0;
}

int32_t ps2_poll_sema(int32_t sid) {
    auto s = findSema(sid);
    if (!s) {
        return -408;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->count < 1) {
        return -419;
    }
    --s->count;
    // A successful poll returns the semaphore's id, where ps2_wait_sema returns 0.
    return sid;
}

void ps2_serial_putc(char c) {
    std::lock_guard<std::mutex> lock(g_serialMutex);
    g_serial.push_back(c);
}

}  // extern "C"
