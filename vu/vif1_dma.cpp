/*
 * Moves VIF codes from RAM to VIF1 by walking a chain of DMA tags. Vif1DmaChain appends a tag's
 * payload to a word buffer and lets Vif1::consume take what it can before the next tag is read, so
 * a command may span several tags. Once a program starts, pumping pauses until the executor,
 * stepped elsewhere, has halted. DmacVif1 puts the channel registers in front: a write sets the
 * start bit, the first pump builds the chain, and later pumps continue it until its end clears the
 * bit and raises the channel status.
 */
#include "vif1_dma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zarn::vu {

namespace {

constexpr std::uint32_t kStr = 0x100;
constexpr std::uint32_t kTte = 0x40;
constexpr std::uint32_t kCis1 = 0x2;
constexpr std::uint32_t kCim1 = 0x20000;

enum TagId : std::uint32_t { kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5, kRet = 6, kEnd = 7 };

bool traceFaultEnabled() {
    static const bool enabled = std::getenv("ZARN_TRACE_VIF_DMA") != nullptr;
    return enabled;
}

thread_local std::uint64_t reports = 0;

void appendHex(std::string& line, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, " 0x%x", value);
    line += text;
}

}  // namespace

std::optional<std::span<const std::byte>> dma_region(std::span<const std::byte> ram, std::uint32_t address,
                                                     std::uint64_t words) {
    // Testing the address against the size first keeps the subtraction below from wrapping. In 64
    // bytes of RAM, address 48 has room for four words, not five.
    if ((address & 15) != 0 || address >= ram.size()) {
        return std::nullopt;
    }
    const std::uint64_t bytes = words * 4;
    if (bytes > ram.size() - address) {
        return std::nullopt;
    }
    return ram.subspan(address, static_cast<std::size_t>(bytes));
}

Vif1DmaChain::Vif1DmaChain(Vif1& vif1, std::uint32_t tag_address, bool tte)
    : m_vif1(vif1), m_next(tag_address), m_current(tag_address), m_tte(tte) {}

// Must run before m_head advances, since r.words_consumed counts from the old m_head. Each thread
// prints at most four reports.
void Vif1DmaChain::trace_fault(std::span<const std::byte> ram, const VifResult& r) const {
    if (!traceFaultEnabled()) {
        return;
    }
    if (reports++ >= 4) {
        return;
    }
    const std::span<const std::uint32_t> live(m_buffer.data() + m_head, m_buffer.size() - m_head);
    char head[64];
    std::snprintf(head, sizeof head, "[vif1:dma-fault] tag=0x%x next=0x%x raw", m_current, m_next);
    std::string line = head;
    if (const auto tag = dma_region(ram, m_current, 4)) {
        std::uint32_t words[4];
        std::memcpy(words, tag->data(), sizeof words);
        for (std::uint32_t w : words) {
            appendHex(line, w);
        }
    }
    const std::uint64_t total = live.size();
    line += " consumed=" + std::to_string(r.words_consumed) + " total=" + std::to_string(total) + " prefix";
    for (std::uint64_t k = 0; k < std::min<std::uint64_t>(total, 20); ++k) {
        appendHex(line, live[k]);
    }
    line += " window";
    // Shows up to eight words before the failing code and eight from it on: 10 consumed of 30
    // gives indexes 2 to 17.
    const std::uint64_t from = r.words_consumed > 8 ? r.words_consumed - 8 : 0;
    const std::uint64_t to = std::min<std::uint64_t>(total, r.words_consumed + 8);
    for (std::uint64_t k = from; k < to; ++k) {
        appendHex(line, live[k]);
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

DmaResult Vif1DmaChain::pump(std::span<const std::byte> ram, std::uint64_t tag_budget) {
    // A started program or a stalled code holds the chain until the executor halts; a stalled code
    // is still in the buffer and is then consumed again.
    if (m_waiting) {
        if (!m_vif1.executor().halted()) {
            return DmaResult{kDmaWaiting, m_current, std::nullopt};
        }
        m_waiting = false;
    }
    for (;;) {
        // Buffered words go first. Before the chain has ended, kVifNeedsData falls through to the
        // tag fetch, which appends more payload behind the words already held.
        if (m_head < m_buffer.size()) {
            const std::span<const std::uint32_t> live(m_buffer.data() + m_head, m_buffer.size() - m_head);
            const VifResult r = m_vif1.consume(live);
            if (r.status == kVifUnsupported || r.status == kVifNoProgram || r.status == kVifRefused) {
                trace_fault(ram, r);
            }
            m_head += static_cast<std::size_t>(r.words_consumed);
            if (m_head == m_buffer.size()) {
                m_buffer.clear();
                // Compacts only when the used part outgrows the rest, so less is moved than
                // dropped: 600 used of 1000 moves 400, while 400 used moves nothing.
                m_head = 0;
            } else if (m_head > m_buffer.size() - m_head) {
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_head));
                m_head = 0;
            }
            if (r.status == kVifStarted || r.status == kVifStall) {
                m_waiting = true;
                return DmaResult{kDmaWaiting, m_current, r};
            }
            if (r.status == kVifNeedsData && m_ended) {
                return DmaResult{kDmaDataAfterEnd, m_current, r};
            }
            if (r.status == kVifUnsupported || r.status == kVifNoProgram || r.status == kVifRefused) {
                return DmaResult{kDmaVifFault, m_current, r};
            }
        }
        if (m_ended) {
            return DmaResult{kDmaEnded, m_current, std::nullopt};
        }
        // The budget bounds tags, not words, so a chain that loops back on itself still returns.
        // With 0, buffered words are still consumed above.
        if (tag_budget == 0) {
            return DmaResult{kDmaBudget, m_next, std::nullopt};
        }
        --tag_budget;

        const std::uint32_t t = m_next;
        const auto tagBytes = dma_region(ram, t, 4);
        if (!tagBytes) {
            return DmaResult{kDmaTagOutside, t, std::nullopt};
        }
        std::uint32_t tag[4];
        std::memcpy(tag, tagBytes->data(), sizeof tag);
        const std::uint32_t id = (tag[0] >> 28) & 7;
        const std::uint32_t qwc = tag[0] & 0xFFFF;
        const std::uint32_t addr = tag[1];
        const bool fromAddr = id == kRefe || id == kRef || id == kRefs;
        const bool addrTagged = fromAddr || id == kNext || id == kCall;
        // Refuses REFS, the tag's interrupt bit and scratchpad addresses. This and the later
        // rejections come before the tag changes any member, so the next pump reads the same tag
        // again.
        if (id == kRefs || (tag[0] & 0x8000'0000u) != 0 || (addrTagged && (addr & 0x8000'0000u) != 0)) {
            return DmaResult{kDmaBadTag, t, std::nullopt};
        }
        const std::uint32_t dataAddress = fromAddr ? addr : t + 16;
        const auto data = dma_region(ram, dataAddress, static_cast<std::uint64_t>(qwc) * 4);
        if (!data) {
            return DmaResult{kDmaDataOutside, t, std::nullopt};
        }
        // For a tag at 0x1000 with qwc 2, cnt continues at 0x1030 and ref at 0x1010; call saves
        // 0x1030 and jumps to addr.
        switch (id) {
        case kCnt:
            m_next = t + 16 + qwc * 16;
            break;
        case kNext:
            m_next = addr;
            break;
        case kRef:
            m_next = t + 16;
            break;
        case kCall:
            if (m_depth == m_calls.size()) {
                return DmaResult{kDmaCallDepth, t, std::nullopt};
            }
            m_calls[m_depth++] = t + 16 + qwc * 16;
            m_next = addr;
            break;
        case kRet:
            if (m_depth > 0) {
                m_next = m_calls[--m_depth];
            } else {
                // A ret with nothing saved ends the chain and, like refe and end, leaves m_next on
                // this tag.
                m_ended = true;
            }
            break;
        default:  // refe, end
            m_ended = true;
            break;
        }
        m_current = t;
        // With TTE the tag's last two words precede the payload, so qwc 2 adds 10 words. old is
        // nonzero when a command is still incomplete.
        const std::size_t extra = m_tte ? 2 : 0;
        const std::size_t old = m_buffer.size();
        m_buffer.resize(old + extra + static_cast<std::size_t>(qwc) * 4);
        if (m_tte) {
            m_buffer[old] = tag[2];
            m_buffer[old + 1] = tag[3];
        }
        if (qwc != 0) {
            std::memcpy(m_buffer.data() + old + extra, data->data(), data->size());
        }
    }
}

DmacVif1::DmacVif1(Vif1& vif1) : m_vif1(vif1) {}

std::optional<std::uint32_t> DmacVif1::read32(std::uint32_t address) const {
    switch (address) {
    case kD1Chcr:
        return m_chcr;
    case kD1Madr:
        return m_madr;
    case kD1Qwc:
        return m_qwc;
    case kD1Tadr:
        return m_tadr;
    case kDCtrl:
        return m_dctrl;
    case kDStat:
        return m_dstat;
    default:
        return std::nullopt;
    }
}

bool DmacVif1::write32(std::uint32_t address, std::uint32_t value) {
    const bool running = (m_chcr & kStr) != 0;
    switch (address) {
    case kD1Chcr:
        // A running channel reacts only to a write that clears the start bit, which drops the
        // chain with its unconsumed words; the other bits are ignored.
        if (running) {
            if ((value & kStr) == 0) {
                m_chcr &= ~kStr;
                m_chain.reset();
            }
        } else {
            m_chcr = value & 0x1FD;
        }
        return true;
    case kD1Madr:
        if (!running) {
            m_madr = value & 0xFFFF'FFF0u;
        }
        return true;
    case kD1Qwc:
        if (!running) {
            m_qwc = value & 0xFFFF;
        }
        return true;
    case kD1Tadr:
        if (!running) {
            m_tadr = value & 0xFFFF'FFF0u;
        }
        return true;
    case kDCtrl:
        m_dctrl = value;
        return true;
    case kDStat:
        // Writing 1 clears the status bit but flips the mask bit: from 0x20002, writing 0x20002
        // leaves 0. Zero bits change nothing.
        if ((value & kCis1) != 0) {
            m_dstat &= ~kCis1;
        }
        if ((value & kCim1) != 0) {
            m_dstat ^= kCim1;
        }
        return true;
    default:
        return false;
    }
}

PumpResult DmacVif1::pump(std::span<const std::byte> ram, std::uint64_t tag_budget) {
    if ((m_chcr & kStr) == 0) {
        return PumpResult{kChannelIdle, std::nullopt};
    }
    if ((m_dctrl & 1) == 0) {
        return PumpResult{kChannelDisabled, std::nullopt};
    }
    // Serves only transfers from memory (bit 0) in chain mode (1 in bits 2-3) with QWC zero; CHCR
    // 0x145 passes, with TTE on.
    if ((m_chcr & 0xD) != 5 || m_qwc != 0) {
        return PumpResult{kChannelNotServed, std::nullopt};
    }
    if (!m_chain) {
        m_chain = std::make_unique<Vif1DmaChain>(m_vif1, m_tadr, (m_chcr & kTte) != 0);
    }
    const DmaResult d = m_chain->pump(ram, tag_budget);
    m_tadr = m_chain->next_tag();
    // Faults also return as running with the start bit still set; d.status tells them from a wait.
    if (d.status != kDmaEnded) {
        return PumpResult{kChannelRunning, d};
    }
    m_chcr &= ~kStr;
    m_dstat |= kCis1;
    m_chain.reset();
    return PumpResult{kChannelFinished, d};
}

}  // namespace zarn::vu
