// Timer0: the EE's timer 0 (COUNT, MODE, COMP at 0x10000000-0x10000020),
// counted on demand from the host bus clock instead of being ticked. The
// register file owns one, guards it with its timer lock and brings it up to
// the current bus tick before every access. Timer 0 raises no interrupt: the
// equal and overflow flags only show in MODE.
#pragma once

#include <cstdint>

class Timer0 {
public:
    // MODE bits.
    static constexpr std::uint32_t kClockSelectMask = 0x3;     // 0: bus, 1: bus/16, 2: bus/256, 3: external
    static constexpr std::uint32_t kGateEnable = 1u << 2;
    static constexpr std::uint32_t kZeroReturn = 1u << 6;
    static constexpr std::uint32_t kCountEnable = 1u << 7;
    static constexpr std::uint32_t kCompareEnable = 1u << 8;
    static constexpr std::uint32_t kOverflowEnable = 1u << 9;
    static constexpr std::uint32_t kEqualFlag = 1u << 10;
    static constexpr std::uint32_t kOverflowFlag = 1u << 11;
    static constexpr std::uint32_t kFlagMask = kEqualFlag | kOverflowFlag;
    static constexpr std::uint32_t kControlMask = 0x3FF;

    void reset(std::uint64_t busTick);

    // Counts up to busTick. A tick earlier than the last one counted changes
    // nothing.
    void update(std::uint64_t busTick);

    std::uint32_t count() const { return m_count; }
    std::uint32_t mode() const { return m_mode; }
    std::uint32_t compare() const { return m_compare; }
    std::uint64_t lastTick() const { return timer0LastTick; }

    // Register writes; the caller has counted up to busTick first. Each write
    // restarts the count at busTick.
    void writeCount(std::uint32_t value, std::uint64_t busTick);
    void writeMode(std::uint32_t value, std::uint64_t busTick);
    void writeCompare(std::uint32_t value, std::uint64_t busTick);

private:
    std::uint32_t m_count = 0;
    std::uint32_t m_mode = 0;
    std::uint32_t m_compare = 0;
    std::uint64_t timer0LastTick = 0;
};
