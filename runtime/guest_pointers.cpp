// The host bus clock: the steady clock converted to EE bus ticks without
// overflow (whole seconds and the nanosecond remainder scaled separately).
#include "guest_pointers.h"

#include <chrono>

namespace {
constexpr std::uint64_t kBusTicksPerSecond = 147'456'000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

std::uint64_t hostBusTick() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto n = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return (n / kNanosPerSecond) * kBusTicksPerSecond + ((n % kNanosPerSecond) * kBusTicksPerSecond) / kNanosPerSecond;
}
