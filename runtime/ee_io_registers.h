// The EE's I/O register window 0x10000000-0x1000FFFF as data: the addresses
// the register file treats specially, the VIF1 register block, the DMA
// channel table and the DMA controller registers, each described once. The
// register file (ps2_io_registers.cpp) and the DMA controller (ps2_dma.cpp)
// route by these tables; tests walk the same tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ee_io {

// ---- the window and its blocks --------------------------------------------
inline constexpr std::uint32_t kWindowBase = 0x1000'0000;
inline constexpr std::uint32_t kWindowSize = 0x1'0000;

constexpr bool inRange(std::uint32_t address, std::uint32_t first, std::uint32_t last) {
    return address - first <= last - first;
}

// Timer 0
inline constexpr std::uint32_t kTimer0Count = 0x1000'0000;
inline constexpr std::uint32_t kTimer0Mode = 0x1000'0010;
inline constexpr std::uint32_t kTimer0Compare = 0x1000'0020;
inline constexpr std::uint32_t kTimer0Hold = 0x1000'0030;

// IPU registers and the two IPU DMA channels
inline constexpr std::uint32_t ipuCommand = 0x1000'2000;
inline constexpr std::uint32_t ipuControl = 0x1000'2010;
inline constexpr std::uint32_t ipuBitPointer = 0x1000'2020;
inline constexpr std::uint32_t ipuTop = 0x1000'2030;
inline constexpr std::uint32_t ipuOutputChcr = 0x1000'B000;
inline constexpr std::uint32_t ipuOutputMadr = 0x1000'B010;
inline constexpr std::uint32_t ipuOutputQwc = 0x1000'B020;
inline constexpr std::uint32_t ipuInputChcr = 0x1000'B400;
inline constexpr std::uint32_t ipuInputMadr = 0x1000'B410;
inline constexpr std::uint32_t ipuInputQwc = 0x1000'B420;
inline constexpr std::uint32_t ipuInputTadr = 0x1000'B430;

// DMA controller
inline constexpr std::uint32_t dmacControl = 0x1000'E000;
inline constexpr std::uint32_t dmacStatus = 0x1000'E010;
inline constexpr std::uint32_t dmacEnableRead = 0x1000'F520;
inline constexpr std::uint32_t dmacEnableWrite = 0x1000'F590;

// ---- SIF registers that read as constants ----------------------------------
struct ConstantRead {
    std::uint32_t address;
    std::uint32_t value;
};
inline constexpr std::uint32_t kSifFirst = 0x1000'F200;
inline constexpr std::uint32_t kSifLast = 0x1000'F260;
inline constexpr std::array<ConstantRead, 2> kSifConstantReads{{
    {0x1000'F230, 0x0006'0000},
    {0x1000'F240, 0xF000'0002},
}};

// ---- VIF register blocks ------------------------------------------------------
inline constexpr std::uint32_t kVif0First = 0x1000'3800;
inline constexpr std::uint32_t kVif0Last = 0x1000'39FF;
inline constexpr std::uint32_t kVif1First = 0x1000'3C00;
inline constexpr std::uint32_t kVif1Last = 0x1000'3DFF;

// Slots of the VIF1 register block PS2Memory keeps beside the register map.
enum class Vif1Reg : std::uint8_t {
    Stat, Fbrst, Err, Mark, Cycle, Mode, Num, Mask, Code, Itops, Base, Ofst, Tops, Itop, Top,
    Row0, Row1, Row2, Row3, Col0, Col1, Col2, Col3,
};
inline constexpr std::size_t kVif1RegisterCount = 23;

// What a register-file write does to the VIF1 block besides being stored.
enum class Vif1WriteEffect : std::uint8_t {
    None,    // only the register map changes
    Masked,  // slot := value & mask
    Reset,   // FBRST: bit 0 resets the block, bit 3 clears STAT bits 8-13
    Mark,    // slot := value & mask, STAT bit 6 cleared
};

struct Vif1RegisterInfo {
    std::uint32_t address;
    std::string_view name;
    Vif1Reg slot;
    std::uint32_t writeMask;
    Vif1WriteEffect effect;
};

inline constexpr std::array<Vif1RegisterInfo, kVif1RegisterCount> kVif1Registers{{
    {0x1000'3C00, "VIF1_STAT", Vif1Reg::Stat, 0, Vif1WriteEffect::None},
    {0x1000'3C10, "VIF1_FBRST", Vif1Reg::Fbrst, 0, Vif1WriteEffect::Reset},
    {0x1000'3C20, "VIF1_ERR", Vif1Reg::Err, 0, Vif1WriteEffect::None},
    {0x1000'3C30, "VIF1_MARK", Vif1Reg::Mark, 0xFFFF, Vif1WriteEffect::Mark},
    {0x1000'3C40, "VIF1_CYCLE", Vif1Reg::Cycle, 0xFFFF, Vif1WriteEffect::Masked},
    {0x1000'3C50, "VIF1_MODE", Vif1Reg::Mode, 0x3, Vif1WriteEffect::Masked},
    {0x1000'3C60, "VIF1_NUM", Vif1Reg::Num, 0xFF, Vif1WriteEffect::Masked},
    {0x1000'3C70, "VIF1_MASK", Vif1Reg::Mask, 0xFFFF'FFFF, Vif1WriteEffect::Masked},
    {0x1000'3C80, "VIF1_CODE", Vif1Reg::Code, 0xFFFF'FFFF, Vif1WriteEffect::Masked},
    {0x1000'3C90, "VIF1_ITOPS", Vif1Reg::Itops, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3CA0, "VIF1_BASE", Vif1Reg::Base, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3CB0, "VIF1_OFST", Vif1Reg::Ofst, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3CC0, "VIF1_TOPS", Vif1Reg::Tops, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3CD0, "VIF1_ITOP", Vif1Reg::Itop, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3CE0, "VIF1_TOP", Vif1Reg::Top, 0x3FF, Vif1WriteEffect::Masked},
    {0x1000'3D00, "VIF1_R0", Vif1Reg::Row0, 0, Vif1WriteEffect::None},
    {0x1000'3D10, "VIF1_R1", Vif1Reg::Row1, 0, Vif1WriteEffect::None},
    {0x1000'3D20, "VIF1_R2", Vif1Reg::Row2, 0, Vif1WriteEffect::None},
    {0x1000'3D30, "VIF1_R3", Vif1Reg::Row3, 0, Vif1WriteEffect::None},
    {0x1000'3D40, "VIF1_C0", Vif1Reg::Col0, 0, Vif1WriteEffect::None},
    {0x1000'3D50, "VIF1_C1", Vif1Reg::Col1, 0, Vif1WriteEffect::None},
    {0x1000'3D60, "VIF1_C2", Vif1Reg::Col2, 0, Vif1WriteEffect::None},
    {0x1000'3D70, "VIF1_C3", Vif1Reg::Col3, 0, Vif1WriteEffect::None},
}};

namespace detail {
// Table row per 16-byte unit of the VIF1 window, -1 where no register sits.
inline constexpr auto kVif1RowByUnit = [] {
    std::array<std::int8_t, (kVif1Last - kVif1First + 1) / 16> rows{};
    rows.fill(-1);
    for (std::size_t i = 0; i < kVif1Registers.size(); ++i) {
        rows[(kVif1Registers[i].address - kVif1First) / 16] = static_cast<std::int8_t>(i);
    }
    return rows;
}();
}  // namespace detail

// The VIF1 register at exactly this address, or null.
constexpr const Vif1RegisterInfo* findVif1Register(std::uint32_t address) {
    if (!inRange(address, kVif1First, kVif1Last) || (address & 15) != 0) {
        return nullptr;
    }
    const int row = detail::kVif1RowByUnit[(address - kVif1First) / 16];
    return row < 0 ? nullptr : &kVif1Registers[static_cast<std::size_t>(row)];
}

// ---- DMA channels ------------------------------------------------------------
inline constexpr std::uint32_t kDmaFirst = 0x1000'8000;
inline constexpr std::uint32_t kDmaLast = 0x1000'EFFF;

// Channel register offsets from the channel base.
inline constexpr std::uint32_t kChcr = 0x00;
inline constexpr std::uint32_t kMadr = 0x10;
inline constexpr std::uint32_t kQwc = 0x20;
inline constexpr std::uint32_t kTadr = 0x30;
inline constexpr std::uint32_t kAsr0 = 0x40;
inline constexpr std::uint32_t kAsr1 = 0x50;

// What a start of the channel does.
enum class DmaChannelKind : std::uint8_t {
    Inert,      // accepts the start, moves nothing
    Vif1,       // to the VIF1 parser
    Gif,        // to GIF path 3
    IpuOutput,  // the IPU services its pending command
    IpuInput,   // the IPU input FIFO refills, then the IPU services
};

struct DmaChannelInfo {
    std::uint32_t index;  // bit number in D_STAT
    std::string_view name;
    std::uint32_t base;
    DmaChannelKind kind;
};

inline constexpr std::array<DmaChannelInfo, 10> kDmaChannels{{
    {0, "VIF0", 0x1000'8000, DmaChannelKind::Inert},
    {1, "VIF1", 0x1000'9000, DmaChannelKind::Vif1},
    {2, "GIF", 0x1000'A000, DmaChannelKind::Gif},
    {3, "IPU_FROM", 0x1000'B000, DmaChannelKind::IpuOutput},
    {4, "IPU_TO", 0x1000'B400, DmaChannelKind::IpuInput},
    {5, "SIF0", 0x1000'C000, DmaChannelKind::Inert},
    {6, "SIF1", 0x1000'C400, DmaChannelKind::Inert},
    {7, "SIF2", 0x1000'C800, DmaChannelKind::Inert},
    {8, "SPR_FROM", 0x1000'D000, DmaChannelKind::Inert},
    {9, "SPR_TO", 0x1000'D400, DmaChannelKind::Inert},
}};

inline constexpr const DmaChannelInfo& kVif1Channel = kDmaChannels[1];
inline constexpr const DmaChannelInfo& kGifChannel = kDmaChannels[2];

// The channel whose CHCR is exactly this address, or null.
constexpr const DmaChannelInfo* findDmaChannel(std::uint32_t chcrAddress) {
    for (const DmaChannelInfo& channel : kDmaChannels) {
        if (channel.base == chcrAddress) {
            return &channel;
        }
    }
    return nullptr;
}

// The fields of a stored CHCR that the controller consults.
struct ChcrView {
    static constexpr std::uint32_t kStart = 1u << 8;
    static constexpr std::uint32_t kAspMask = 3u << 4;

    std::uint32_t bits = 0;

    constexpr std::uint32_t mode() const { return (bits >> 2) & 3; }  // 1 chain, else one block
    constexpr bool chain() const { return mode() == 1; }
    constexpr std::uint32_t stackDepth() const { return (bits >> 4) & 3; }
    constexpr bool tagInterruptEnable() const { return ((bits >> 7) & 1) != 0; }
    constexpr bool start() const { return (bits & kStart) != 0; }
    constexpr std::uint32_t withStackDepth(std::uint32_t depth) const {
        return (bits & ~kAspMask) | ((depth & 3) << 4);
    }
};

// ---- DMA controller registers -------------------------------------------------
// D_STAT: bits 0-9 status (write one to clear), bits 16-25 mask (write one to
// toggle), bit 31 "some channel has status and mask", the rest kept.
inline constexpr std::uint32_t kDStatStatusMask = 0x3FF;
inline constexpr std::uint32_t kDStatKeptMask = 0x7C00'FC00;
inline constexpr std::uint32_t kDStatInterrupt = 1u << 31;

// D_ENABLER / D_ENABLEW bit 16: DMA suspended.
inline constexpr std::uint32_t kDEnableSuspend = 1u << 16;

// Bit 0 of D_CTRL: DMA enabled.
inline constexpr std::uint32_t kDCtrlEnable = 1u << 0;

struct NamedRegister {
    std::uint32_t address;
    std::string_view name;
};

inline constexpr std::array<NamedRegister, 9> kDmaControllerRegisters{{
    {0x1000'E000, "D_CTRL"},
    {0x1000'E010, "D_STAT"},
    {0x1000'E020, "D_PCR"},
    {0x1000'E030, "D_SQWC"},
    {0x1000'E040, "D_RBSR"},
    {0x1000'E050, "D_RBOR"},
    {0x1000'E060, "D_STADR"},
    {0x1000'F520, "D_ENABLER"},
    {0x1000'F590, "D_ENABLEW"},
}};

// D_STAT with bit 31 recomputed from its status and mask halves.
constexpr std::uint32_t withDStatInterrupt(std::uint32_t dstat) {
    const std::uint32_t pending = (dstat & kDStatStatusMask) & ((dstat >> 16) & kDStatStatusMask);
    return pending != 0 ? (dstat | kDStatInterrupt) : (dstat & ~kDStatInterrupt);
}

// The D_STAT a guest write of `value` leaves behind `old`.
constexpr std::uint32_t dStatAfterWrite(std::uint32_t old, std::uint32_t value) {
    const std::uint32_t status = old & kDStatStatusMask & ~(value & kDStatStatusMask);
    const std::uint32_t mask = ((old >> 16) ^ (value >> 16)) & kDStatStatusMask;
    return withDStatInterrupt(status | (mask << 16) | (old & kDStatKeptMask));
}

}  // namespace ee_io
