// The dispatch hook: runs on the GameThread before every translated-function
// call, under the guest execution lock. It drives what no guest store
// triggers: it advances the VIF1 bridge and its VU1 program, and at a fixed
// 60 Hz host rate publishes pad frames and services the sound driver's SPU2
// transfers. It prints the once-only "[bootstrap]" milestones and, in probe
// mode, runs the scripted presses, frame exports and the dispatch limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "probe_settings.h"

class PS2Runtime;
namespace zarn::vu {
class EeVif1;
}

namespace vantorra {

struct DispatchHookState {
    using Clock = std::chrono::steady_clock;

    bool probe = false;
    std::uint32_t dispatchLimit = 2;
    std::uint32_t dispatchCount = 0;
    Clock::time_point nextService{};
    // The clock is read every clockStride dispatches; clockCountdown counts
    // down to the next read; lastClockRead is the previous one (once
    // clockRead is set).
    std::uint32_t clockStride = 1;
    std::uint32_t clockCountdown = 1;
    bool clockRead = false;
    Clock::time_point lastClockRead{};
    std::uint64_t nextStep = 0;
    std::uint32_t holdCountdown = 0;
    std::uint32_t currentMask = 0xFFF7;
    std::uint32_t pressDispatch = 0;
    std::uint64_t pressTick = 0;
    std::uint32_t vblankCapturesRemaining = 0;
    bool probeFailure = false;
    std::uint32_t lastWaitPacket = 0;
    std::uint32_t lastWaitFlags = 0;
    std::uint64_t pressesStarted = 0;

    // Once-only milestones.
    bool timer0Printed = false;
    bool waitTraceSeen = false;
    bool vu1Launched = false;
    bool vifStopped = false;
    bool firstPath2 = false;
    bool firstGsWrite = false;
    bool firstVifActivity = false;
    // Dispatches numbered below this have no counted line, export or limit
    // due (0 until the first dispatch has run).
    std::uint32_t quietBelow = 0;
};

class DispatchHook {
public:
    using Clock = DispatchHookState::Clock;
    using ClockFn = std::function<Clock::time_point()>;
    using TickFn = std::function<std::uint64_t()>;

    static constexpr std::uint64_t kMaxTagsPerDispatch = 8;
    static constexpr std::uint64_t kMaxMicroStepsPerDispatch = 256;
    static constexpr std::chrono::microseconds kServicePeriod{16667};
    static constexpr std::uint32_t kPressServices = 8;
    // The service deadline is tested every kClockStride dispatches while
    // dispatches are short (kClockStride of them at the last measured pace take
    // less than kClockSlip), else at every dispatch: a service starts at most
    // about kClockSlip after it is due, and a steady-clock read (about 25 ns)
    // is not paid on every dispatch.
    static constexpr std::uint32_t kClockStride = 16;
    static constexpr std::chrono::microseconds kClockSlip{100};

    // Clock and tick sources default to the steady clock and the kernel's
    // vertical-blank counter; tests inject their own.
    DispatchHook(PS2Runtime& runtime, zarn::vu::EeVif1& vif1, const ProbeSettings& settings, DispatchHookState& state,
                 ClockFn clock = {}, TickFn vblankTick = {});

    void operator()(std::uint32_t pc);

private:
    void service();
    std::uint32_t nextCountedDispatch(std::uint32_t count) const;
    void exportFrame(const std::string& suffix, const std::string& failureLine);

    PS2Runtime& m_runtime;
    zarn::vu::EeVif1& m_vif1;
    const ProbeSettings& m_settings;
    DispatchHookState& m_state;
    ClockFn m_clock;
    TickFn m_vblankTick;
};

// The summary after a probe run; returns the exit code.
int printProbeSummary(PS2Runtime& runtime, const ProbeSettings& settings, const DispatchHookState& state);

}  // namespace vantorra
