// The dispatch round trip as translated code sees it at a back-edge
// preemption: the translated function stores its resume pc and returns, and
// dispatchLoop samples the registers, looks the pc up, takes the guest
// execution lock (kept from one dispatch to the next while no other thread
// asks for it), runs the hook, calls the function and serves the IPU
// completion check. Measured per dispatch, with no hook, with the product's
// dispatch hook (a VIF1 bridge with nothing to do, probe mode off, no service
// due) and, for reference, the pieces on their own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "probe_settings.h"
#include "ps2_runtime.h"

namespace {

constexpr std::uint32_t kResumePc = 0x100040;

benchmark::State* g_state = nullptr;

// Returns at once with its resume pc, as a translated loop does when the
// preemption check says yes; ends the run when the benchmark has enough.
void resumeAtBackEdge(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = kResumePc;
    if (!g_state->KeepRunning()) {
        runtime->requestStop();
    }
}

void runRoundTrips(benchmark::State& state, bool withHook) {
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize("bench", true)) {
        state.SkipWithError("runtime did not initialize");
        return;
    }
    runtime->registerFunction(0x100000, &resumeAtBackEdge);
    runtime->registerFunction(kResumePc, &resumeAtBackEdge);
    zarn::vu::EeVif1 vif1(runtime->memory(), nullptr);
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState hookState;
    hookState.nextService = vantorra::DispatchHookState::Clock::now();
    if (withHook) {
        runtime->setDispatchHook(vantorra::DispatchHook(*runtime, vif1, settings, hookState));
    }
    R5900Context& ctx = runtime->mainContext();
    ctx.pc = 0x100000;
    g_state = &state;
    runtime->dispatchLoop(runtime->memory().getRDRAM(), &ctx);
    g_state = nullptr;
    runtime->setDispatchHook({});
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchRoundTrip(benchmark::State& state) { runRoundTrips(state, false); }
BENCHMARK(BM_DispatchRoundTrip);

void BM_DispatchRoundTripWithHook(benchmark::State& state) { runRoundTrips(state, true); }
BENCHMARK(BM_DispatchRoundTripWithHook);

// The pieces: one level of the guest execution lock taken and given back, and
// the hook on its own.
void BM_GuestExecutionScope(benchmark::State& state) {
    PS2Runtime runtime;
    for (auto _ : state) {
        PS2Runtime::GuestExecutionScope guest(&runtime);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuestExecutionScope);

void BM_DispatchHookAlone(benchmark::State& state) {
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize("bench", true)) {
        state.SkipWithError("runtime did not initialize");
        return;
    }
    zarn::vu::EeVif1 vif1(runtime->memory(), nullptr);
    vantorra::ProbeSettings settings;
    vantorra::DispatchHookState hookState;
    hookState.nextService = vantorra::DispatchHookState::Clock::now();
    vantorra::DispatchHook hook(*runtime, vif1, settings, hookState);
    for (auto _ : state) {
        hook(kResumePc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchHookAlone);

}  // namespace

BENCHMARK_MAIN();
