// Timer 0 counting: whole counts since the last update at the selected bus
// divider, the remainder carried to the next update, the compare and overflow
// flags decided from how far the count moved.
#include "ps2_timer0.h"

namespace {
// Bus ticks per count for clock selects 0-2.
constexpr std::uint64_t kTicksPerCount[3] = {1, 16, 256};
}  // namespace

void Timer0::reset(std::uint64_t busTick) {
    m_count = 0;
    m_mode = 0;
    m_compare = 0;
    timer0LastTick = busTick;
}

void Timer0::update(std::uint64_t busTick) {
    const std::uint32_t clock = m_mode & kClockSelectMask;
    if ((m_mode & kCountEnable) == 0 || (m_mode & kGateEnable) != 0 || clock == 3 || busTick < timer0LastTick) {
        return;
    }
    const std::uint64_t perCount = kTicksPerCount[clock];
    const std::uint64_t n = (busTick - timer0LastTick) / perCount;
    if (n == 0) {
        return;
    }
    timer0LastTick += n * perCount;

    std::uint64_t sum = m_count + n;
    bool overflow = sum >= 0x1'0000;
    std::uint64_t distance = (m_compare - m_count) & 0xFFFF;
    if (distance == 0) {
        distance = 0x1'0000;
    }
    if (n >= distance && (m_mode & kCompareEnable) != 0) {
        m_mode |= kEqualFlag;
        if ((m_mode & kZeroReturn) != 0 && m_compare != 0) {
            sum = (n - distance) % m_compare;
            overflow = m_count >= m_compare;
        }
    }
    if (overflow && (m_mode & kOverflowEnable) != 0) {
        m_mode |= kOverflowFlag;
    }
    m_count = static_cast<std::uint32_t>(sum & 0xFFFF);
}

void Timer0::writeCount(std::uint32_t value, std::uint64_t busTick) {
    m_count = value & 0xFFFF;
    timer0LastTick = busTick;
}

void Timer0::writeMode(std::uint32_t value, std::uint64_t busTick) {
    m_mode = (m_mode & kFlagMask & ~value) | (value & kControlMask);
    timer0LastTick = busTick;
}

void Timer0::writeCompare(std::uint32_t value, std::uint64_t busTick) {
    m_compare = value & 0xFFFF;
    timer0LastTick = busTick;
}
