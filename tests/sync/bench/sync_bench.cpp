// Semaphores between guest threads: the main guest thread signals one
// semaphore and waits on another, a started guest thread does the reverse
// (two hand-overs a round); beside it the same hand-over between two bare
// host threads on a mutex and condition variables. And PollSema made the way
// translated code makes it, on a semaphore nobody else touches.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ps2_kernel.h"
#include "ps2_runtime.h"

namespace {

namespace ks = ps2_syscalls;

constexpr std::uint32_t kPonger = 0x0020'0000;
constexpr std::uint32_t kParam = 0x0180'0000;
std::int32_t g_ping = 0;
std::int32_t g_pong = 0;

std::int32_t call(PS2Runtime& runtime, R5900Context& ctx, std::int32_t number, std::uint32_t a0 = 0,
                  std::uint32_t a1 = 0) {
    ks::setRegU32(&ctx, 3, static_cast<std::uint32_t>(number));
    ks::setRegU32(&ctx, 4, a0);
    ks::setRegU32(&ctx, 5, a1);
    runtime.handleSyscall(runtime.memory().getRDRAM(), &ctx);
    return static_cast<std::int32_t>(getRegU32(&ctx, 2));
}

// The other side in translated form: wait for the ping, signal the pong.
void ponger(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    call(*runtime, *ctx, 68, static_cast<std::uint32_t>(g_ping));
    call(*runtime, *ctx, 66, static_cast<std::uint32_t>(g_pong));
    ctx->pc = kPonger;
}

struct Kernel {
    Kernel() {
        runtime.initialize("sync bench", true);
        ks::notifyRuntimeStop();
        runtime.registerFunction(kPonger, &ponger);
        ks::setRegU32(&ctx, 29, 0x01F8'0000);
        ks::g_currentThreadId = 1;
    }
    ~Kernel() {
        runtime.requestStop();
        ks::joinAllGuestHostThreads();
    }
    std::int32_t createSema(std::int32_t init, std::int32_t max) {
        const std::uint32_t block[6] = {0, static_cast<std::uint32_t>(max), static_cast<std::uint32_t>(init), 0, 0, 0};
        std::memcpy(runtime.memory().getRDRAM() + kParam, block, sizeof(block));
        return call(runtime, ctx, 64, kParam);
    }
    PS2Runtime runtime;
    R5900Context ctx;
};

void BM_GuestSignalWaitSemaPingPong(benchmark::State& state) {
    auto k = std::make_unique<Kernel>();
    {
        PS2Runtime::GuestExecutionScope guest(&k->runtime);
        g_ping = k->createSema(0, 1);
        g_pong = k->createSema(0, 1);
        const std::uint32_t param[12] = {0, kPonger, 0, 0x1000, 0, 10, 0, 0, 0, 0, 0, 0};
        std::memcpy(k->runtime.memory().getRDRAM() + kParam, param, sizeof(param));
        const std::int32_t other = call(k->runtime, k->ctx, 32, kParam);
        call(k->runtime, k->ctx, 34, static_cast<std::uint32_t>(other), 0);
    }
    for (auto _ : state) {
        PS2Runtime::GuestExecutionScope guest(&k->runtime);
        call(k->runtime, k->ctx, 66, static_cast<std::uint32_t>(g_ping));
        call(k->runtime, k->ctx, 68, static_cast<std::uint32_t>(g_pong));
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["handovers/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HostConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int ping = 0;
    int pong = 0;
    bool done = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return ping > 0 || done; });
            if (done) {
                return;
            }
            --ping;
            ++pong;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++ping;
        cv.notify_all();
        cv.wait(lock, [&] { return pong > 0; });
        --pong;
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

// One PollSema per iteration on a semaphore at count 0 (the -419 answer),
// the calling thread holding the guest lock as translated code does.
void BM_GuestPollSemaUncontended(benchmark::State& state) {
    auto k = std::make_unique<Kernel>();
    PS2Runtime::GuestExecutionScope guest(&k->runtime);
    const std::int32_t sid = k->createSema(0, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(k->runtime, k->ctx, 69, static_cast<std::uint32_t>(sid)));
    }
    state.SetItemsProcessed(state.iterations());
}

// A SignalSema and a successful PollSema per iteration.
void BM_GuestSignalThenPollSema(benchmark::State& state) {
    auto k = std::make_unique<Kernel>();
    PS2Runtime::GuestExecutionScope guest(&k->runtime);
    const std::int32_t sid = k->createSema(0, 1);
    for (auto _ : state) {
        call(k->runtime, k->ctx, 66, static_cast<std::uint32_t>(sid));
        benchmark::DoNotOptimize(call(k->runtime, k->ctx, 69, static_cast<std::uint32_t>(sid)));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GuestSignalWaitSemaPingPong)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_HostConditionVariablePingPong)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_GuestPollSemaUncontended);
BENCHMARK(BM_GuestSignalThenPollSema);

}  // namespace

BENCHMARK_MAIN();
