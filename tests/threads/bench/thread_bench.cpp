// How fast two guest threads hand control to each other through the kernel:
// the main guest thread wakes a started guest thread and sleeps, the other
// sleeps and wakes it back (two hand-overs a round). Beside it, the same
// ping-pong between two bare host threads on a mutex and condition variables.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ps2_kernel.h"
#include "ps2_runtime.h"

namespace {

namespace ks = ps2_syscalls;

constexpr std::uint32_t kPonger = 0x0020'0000;
constexpr std::uint32_t kParam = 0x0180'0000;

std::int32_t call(PS2Runtime& runtime, R5900Context& ctx, std::int32_t number, std::uint32_t a0 = 0) {
    ks::setRegU32(&ctx, 3, static_cast<std::uint32_t>(number));
    ks::setRegU32(&ctx, 4, a0);
    runtime.handleSyscall(runtime.memory().getRDRAM(), &ctx);
    return static_cast<std::int32_t>(getRegU32(&ctx, 2));
}

// The other side in translated form: sleep, wake the main thread, and come
// back through the dispatcher.
void ponger(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    call(*runtime, *ctx, 50);
    call(*runtime, *ctx, 51, 1);
    ctx->pc = kPonger;
}

struct GuestPair {
    GuestPair() {
        runtime.initialize("thread bench", true);
        ks::notifyRuntimeStop();
        runtime.registerFunction(kPonger, &ponger);
        std::uint8_t* rdram = runtime.memory().getRDRAM();
        const std::uint32_t param[12] = {0, kPonger, 0, 0x1000, 0, 10, 0, 0, 0, 0, 0, 0};
        std::memcpy(rdram + kParam, param, sizeof(param));
        ks::setRegU32(&ctx, 29, 0x01F8'0000);
        PS2Runtime::GuestExecutionScope guest(&runtime);
        other = call(runtime, ctx, 32, kParam);
        ks::setRegU32(&ctx, 5, 0);
        ks::setRegU32(&ctx, 3, 34);
        ks::setRegU32(&ctx, 4, static_cast<std::uint32_t>(other));
        runtime.handleSyscall(rdram, &ctx);
    }
    ~GuestPair() {
        runtime.requestStop();
        ks::joinAllGuestHostThreads();
    }
    PS2Runtime runtime;
    R5900Context ctx;
    std::int32_t other = 0;
};

void BM_GuestWakeupSleepPingPong(benchmark::State& state) {
    auto pair = std::make_unique<GuestPair>();
    ks::g_currentThreadId = 1;
    for (auto _ : state) {
        PS2Runtime::GuestExecutionScope guest(&pair->runtime);
        call(pair->runtime, pair->ctx, 51, static_cast<std::uint32_t>(pair->other));
        call(pair->runtime, pair->ctx, 50);
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["handovers/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HostConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int turn = 0;  // 0: this thread, 1: the other
    bool done = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || done; });
            if (done) {
                return;
            }
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cv.notify_all();
    }
    other.join();
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["handovers/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GuestWakeupSleepPingPong)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_HostConditionVariablePingPong)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
