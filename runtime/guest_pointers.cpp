// The host bus clock: the steady clock counted in EE bus ticks.
#include "guest_pointers.h"

#include <chrono>

std::uint64_t hostBusTick() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return ps2BusTicksFromNanoseconds(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
}
