/*
 * Connects the VIF1 unit and its DMA channel to the guest machine: register accesses come in
 * through memory hooks, and path 2 packets and path 3 masking go out through callbacks. The
 * constructor seeds the channel's registers and then installs the hooks; the destructor removes
 * them. Between the two, repeated calls to advance pump the DMA chain and, when it waits, step the
 * microprogram. A wait that ends during the stepping is noticed by the pump of the next call.
 */
#include "ee_vif1.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gif_arbiter.h"
#include "ps2_memory.h"

namespace zarn::vu {

// The callbacks and hooks capture this, so the object must stay at one address. m_channel is built
// on m_vif1, which must therefore be declared before it.
EeVif1::EeVif1(PS2Memory& memory, GifPath1* path1)
    : m_memory(memory),
      m_vif1(
          path1, [this](bool masked) { m_memory.setPath3Masked(masked); },
          [this] { m_memory.flushMaskedPath3Packets(true); },
          [this](std::span<const std::uint32_t> words, bool directHl) { submit_direct(words, directHl); }),
      m_channel(m_vif1) {
    m_channel.write32(kDCtrl, m_memory.readIORegister(kDCtrl));
    // Only bit 17 is carried over; the other D_STAT bits are left to the stored register.
    m_channel.write32(kDStat, m_memory.readIORegister(kDStat) & 0x20000);
    m_memory.setEeMmioHooks(
        [this](std::uint32_t address, std::uint32_t stored) -> std::optional<std::uint32_t> {
            const std::optional<std::uint32_t> own = m_channel.read32(address);
            // D_CTRL is not answered here although the channel keeps a copy of it.
            if (!own || address == kDCtrl) {
                return std::nullopt;
            }
            if (address == kDStat) {
                // D_STAT is shared: bits 1, 17 and 31 of the stored value are dropped and the
                // channel's own bits merged in. Bit 31 is then rebuilt, set when any status bit
                // 0-9 has its mask bit 16-25 set. With bits 1 and 17 both set, v & (v >> 16) is 2,
                // so bit 31 goes on.
                std::uint32_t v = (stored & 0x7FFD'FFFDu) | *own;
                if (((v & (v >> 16)) & 0x3FF) != 0) {
                    v |= 0x8000'0000u;
                }
                return v;
            }
            return own;
        },
        [this](std::uint32_t address, std::uint32_t value) {
            // The channel sees every write, but the two shared registers are reported as not
            // claimed.
            return m_channel.write32(address, value) && address != kDCtrl && address != kDStat;
        },
        /*keepsDStatIpuBits=*/true);
}

// The installed hooks point at this object and must not outlive it.
EeVif1::~EeVif1() { m_memory.setEeMmioHooks({}, {}); }

void EeVif1::submit_direct(std::span<const std::uint32_t> words, bool directHl) {
    // The environment is looked up only until the first packet has been counted.
    if (m_path2Packets == 0 && std::getenv("ZARN_TRACE_GS_BOOT") != nullptr) {
        std::string line = "[bootstrap:gif2] first packet words=" + std::to_string(words.size()) + " prefix";
        for (std::size_t k = 0; k < words.size() && k < 12; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, " 0x%x", words[k]);
            line += text;
        }
        line += '\n';
        std::fputs(line.c_str(), stderr);
    }
    m_memory.submitGifPacket(GifPathId::Path2, reinterpret_cast<const std::uint8_t*>(words.data()),
                             static_cast<std::uint32_t>(words.size() * 4), true, directHl);
    ++m_path2Packets;
}

AdvanceResult EeVif1::advance(std::uint64_t max_tags, std::uint64_t max_steps) {
    const std::span<const std::byte> ram(reinterpret_cast<const std::byte*>(m_memory.getRDRAM()),
                                         static_cast<std::size_t>(m_memory.rdramSize()));
    const PumpResult r = m_channel.pump(ram, max_tags);
    // Channel status and DMA result are those from before the stepping below.
    AdvanceResult result{r.channel_status, r.dma, std::nullopt};
    if (r.dma && r.dma->status == kDmaWaiting) {
        MicroExecutor& executor = m_vif1.executor();
        // Stops at the first status other than kStepOk, a normal halt included. With max_steps 0
        // the step result stays empty.
        for (std::uint64_t k = 0; k < max_steps; ++k) {
            const StepResult s = executor.step();
            result.step = s;
            if (s.status != kStepOk) {
                break;
            }
        }
    }
    return result;
}

}  // namespace zarn::vu
