// GSRegisters: the Graphics Synthesizer's 19 privileged registers as the EE
// sees them at 0x12000000-0x12001FFF. PS2Memory holds the block; the GS model
// reads the display registers from it when it latches a picture. The block is
// described once, by kGsPrivRegisters; the slot lookup by address is derived
// from that table at compile time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

struct GSRegisters {
    std::uint64_t pmode;     // 0x12000000
    std::uint64_t smode1;    // 0x12000010
    std::uint64_t smode2;    // 0x12000020
    std::uint64_t srfsh;     // 0x12000030
    std::uint64_t synch1;    // 0x12000040
    std::uint64_t synch2;    // 0x12000050
    std::uint64_t syncv;     // 0x12000060
    std::uint64_t dispfb1;   // 0x12000070
    std::uint64_t display1;  // 0x12000080
    std::uint64_t dispfb2;   // 0x12000090
    std::uint64_t display2;  // 0x120000A0
    std::uint64_t extbuf;    // 0x120000B0
    std::uint64_t extdata;   // 0x120000C0
    std::uint64_t extwrite;  // 0x120000D0
    std::uint64_t bgcolor;   // 0x120000E0
    std::uint64_t csr;       // 0x12001000
    std::uint64_t imr;       // 0x12001010
    std::uint64_t busdir;    // 0x12001040
    std::uint64_t siglblid;  // 0x12001080
};
static_assert(sizeof(GSRegisters) == 19 * 8);

struct GsPrivRegisterInfo {
    std::uint32_t address;
    std::string_view name;
    std::uint64_t GSRegisters::*member;
};

// Every privileged register, in block order.
inline constexpr std::array<GsPrivRegisterInfo, 19> kGsPrivRegisters{{
    {0x1200'0000, "PMODE", &GSRegisters::pmode},
    {0x1200'0010, "SMODE1", &GSRegisters::smode1},
    {0x1200'0020, "SMODE2", &GSRegisters::smode2},
    {0x1200'0030, "SRFSH", &GSRegisters::srfsh},
    {0x1200'0040, "SYNCH1", &GSRegisters::synch1},
    {0x1200'0050, "SYNCH2", &GSRegisters::synch2},
    {0x1200'0060, "SYNCV", &GSRegisters::syncv},
    {0x1200'0070, "DISPFB1", &GSRegisters::dispfb1},
    {0x1200'0080, "DISPLAY1", &GSRegisters::display1},
    {0x1200'0090, "DISPFB2", &GSRegisters::dispfb2},
    {0x1200'00A0, "DISPLAY2", &GSRegisters::display2},
    {0x1200'00B0, "EXTBUF", &GSRegisters::extbuf},
    {0x1200'00C0, "EXTDATA", &GSRegisters::extdata},
    {0x1200'00D0, "EXTWRITE", &GSRegisters::extwrite},
    {0x1200'00E0, "BGCOLOR", &GSRegisters::bgcolor},
    {0x1200'1000, "CSR", &GSRegisters::csr},
    {0x1200'1010, "IMR", &GSRegisters::imr},
    {0x1200'1040, "BUSDIR", &GSRegisters::busdir},
    {0x1200'1080, "SIGLBLID", &GSRegisters::siglblid},
}};

inline constexpr std::uint32_t kGsPrivBase = 0x1200'0000;
inline constexpr std::uint32_t kGsPrivWindowSize = 0x2000;
inline constexpr std::uint32_t kGsCsrAddress = 0x1200'1000;

// True for the privileged register window 0x12000000-0x12001FFF.
constexpr bool isGsPrivReg(std::uint32_t address) { return address - kGsPrivBase < kGsPrivWindowSize; }

namespace gs_priv_detail {
// Slot (index into kGsPrivRegisters) per 8-byte unit of the window; -1 where
// the window has no register.
inline constexpr auto kSlotByUnit = [] {
    std::array<std::int8_t, kGsPrivWindowSize / 8> slots{};
    slots.fill(-1);
    for (std::size_t i = 0; i < kGsPrivRegisters.size(); ++i) {
        slots[(kGsPrivRegisters[i].address - kGsPrivBase) / 8] = static_cast<std::int8_t>(i);
    }
    return slots;
}();
}  // namespace gs_priv_detail

// The slot of the register an address of the window selects (its low 3 bits
// ignored), or -1 where the address has none.
constexpr int gsPrivSlot(std::uint32_t address) {
    return isGsPrivReg(address) ? gs_priv_detail::kSlotByUnit[(address - kGsPrivBase) / 8] : -1;
}

// The register an address of the window selects, or null where the window
// has no register.
inline std::uint64_t* gsRegPtr(GSRegisters& regs, std::uint32_t address) {
    const int slot = gsPrivSlot(address);
    return slot < 0 ? nullptr : &(regs.*kGsPrivRegisters[static_cast<std::size_t>(slot)].member);
}

inline const std::uint64_t* gsRegPtr(const GSRegisters& regs, std::uint32_t address) {
    const int slot = gsPrivSlot(address);
    return slot < 0 ? nullptr : &(regs.*kGsPrivRegisters[static_cast<std::size_t>(slot)].member);
}

// The block is shared between threads: the GameThread writes it (guest
// stores, GsSetCrt, the GS's own SIGNAL/FINISH/LABEL) while the present
// loop's latch reads the display registers. Every access to a register is
// one whole 64-bit atomic load, store or read-modify-write, so no reader
// sees half a write and no access is a data race. Relaxed order suffices:
// each register stands alone, and the latch only needs a value the guest
// wrote.
inline std::uint64_t gsPrivLoad(const std::uint64_t& cell) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(cell)).load(std::memory_order_relaxed);
}

inline void gsPrivStore(std::uint64_t& cell, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(cell).store(value, std::memory_order_relaxed);
}

// Replaces the register by next(old) in one atomic step; returns the new
// value.
template <typename Next>
std::uint64_t gsPrivUpdate(std::uint64_t& cell, Next next) {
    std::atomic_ref<std::uint64_t> ref(cell);
    std::uint64_t old = ref.load(std::memory_order_relaxed);
    std::uint64_t value = next(old);
    while (!ref.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
        value = next(old);
    }
    return value;
}
