// DMA channel 1 (VIF1) as the bridge models it: `DmacVif1` holds the
// channel's registers and serves a start, `Vif1DmaChain` walks one source
// chain out of main RAM in tag-bounded slices and feeds its words to the
// VIF1 interpreter. The walk never writes guest memory; a fault leaves the
// chain where it was, so the next slice reports it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vif1.h"

namespace zarn::vu {

enum DmaStatus : std::uint32_t {
    kDmaEnded = 0,          // chain ended and all its words consumed
    kDmaWaiting = 1,        // waiting for the VU1 program
    kDmaBudget = 2,         // tag budget used up
    kDmaTagOutside = 3,     // tag outside main RAM or not 16-byte aligned
    kDmaDataOutside = 4,    // the tag's data outside main RAM or not aligned
    kDmaCallDepth = 5,      // call with the call stack full
    kDmaBadTag = 6,         // refs, IRQ bit, scratchpad address
    kDmaDataAfterEnd = 7,   // a VIF command needs words after the chain's end
    kDmaVifFault = 8,       // unsupported VIF code, unknown upload, refused write
};

struct DmaResult {
    std::uint32_t status = 0;
    std::uint32_t last_tag_address = 0;
    std::optional<VifResult> vif;
};

// The words × 4 bytes at a main-RAM offset; none when the offset is not a
// multiple of 16 or the bytes do not all lie in `ram`.
std::optional<std::span<const std::byte>> dma_region(std::span<const std::byte> ram, std::uint32_t address,
                                                     std::uint64_t words);

class Vif1DmaChain {
public:
    Vif1DmaChain(Vif1& vif1, std::uint32_t tag_address, bool tte);

    DmaResult pump(std::span<const std::byte> ram, std::uint64_t tag_budget);
    std::uint32_t next_tag() const { return m_next; }
    std::uint32_t current_tag() const { return m_current; }
    std::uint64_t call_depth() const { return m_depth; }
    std::size_t buffered_words() const { return m_buffer.size() - m_head; }

private:
    void trace_fault(std::span<const std::byte> ram, const VifResult& r) const;

    Vif1& m_vif1;
    std::uint32_t m_next;
    std::uint32_t m_current;
    std::array<std::uint32_t, 2> m_calls{};
    std::uint64_t m_depth = 0;
    // Words not yet consumed are m_buffer[m_head..]; the consumed front is
    // dropped when it grows past the live part.
    std::vector<std::uint32_t> m_buffer;
    std::size_t m_head = 0;
    bool m_tte;
    bool m_ended = false;
    bool m_waiting = false;
};

enum ChannelStatus : std::uint32_t {
    kChannelIdle = 0,
    kChannelDisabled = 1,   // DMAE clear
    kChannelNotServed = 2,  // not a source chain from memory, or QWC nonzero
    kChannelRunning = 3,
    kChannelFinished = 4,   // finished during this call
};

inline constexpr std::uint32_t kD1Chcr = 0x1000'9000;
inline constexpr std::uint32_t kD1Madr = 0x1000'9010;
inline constexpr std::uint32_t kD1Qwc = 0x1000'9020;
inline constexpr std::uint32_t kD1Tadr = 0x1000'9030;
inline constexpr std::uint32_t kDCtrl = 0x1000'E000;
inline constexpr std::uint32_t kDStat = 0x1000'E010;

struct PumpResult {
    std::uint32_t channel_status = 0;
    std::optional<DmaResult> dma;
};

class DmacVif1 {
public:
    explicit DmacVif1(Vif1& vif1);

    std::optional<std::uint32_t> read32(std::uint32_t address) const;
    bool write32(std::uint32_t address, std::uint32_t value);
    PumpResult pump(std::span<const std::byte> ram, std::uint64_t tag_budget);
    // CHCR.STR clear: pump would answer kChannelIdle and do nothing.
    bool idle() const { return (m_chcr & 0x100u) == 0; }
    bool irq_pending() const { return (m_dstat & 0x2) != 0 && (m_dstat & 0x20000) != 0; }
    const Vif1DmaChain* chain() const { return m_chain.get(); }

private:
    Vif1& m_vif1;
    std::uint32_t m_chcr = 0;
    std::uint32_t m_madr = 0;
    std::uint32_t m_qwc = 0;
    std::uint32_t m_tadr = 0;
    std::uint32_t m_dctrl = 0;
    std::uint32_t m_dstat = 0;  // CIS1 (bit 1) and CIM1 (bit 17) only
    std::unique_ptr<Vif1DmaChain> m_chain;
};

}  // namespace zarn::vu
