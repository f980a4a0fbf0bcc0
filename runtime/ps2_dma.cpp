// The EE DMA controller. The register file stores every channel register in
// its map and hands a CHCR write with the start bit here. A GIF or VIF1 start
// gathers its transfer at once (one block in normal mode, a walk of source
// tags in chain mode), queues it and processes the queues before the store
// returns: GIF data goes to the arbiter as path 3 packets, VIF1 data to the
// memory-side VIF1 parser; then the channel's D_STAT bit is raised, its start
// bit cleared and its QWC zeroed. The IPU channels hand control to the IPU
// engine, which finishes them as it decodes. Other channels accept a start and
// move nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "capped_log.h"
#include "dma_tag.h"
#include "ps2_memory.h"

namespace {

using ee_io::ChcrView;
using ee_io::DmaChannelInfo;
using ee_io::DmaChannelKind;

// The largest gather buffer kept between chain transfers.
constexpr std::size_t kKeptChainBufferBytes = 4u << 20;

bool traceIpu() {
    static const bool enabled = std::getenv("ZARN_TRACE_IPU") != nullptr;
    return enabled;
}

bool traceIpuResume() {
    static const bool enabled = std::getenv("ZARN_TRACE_IPU_RESUME") != nullptr;
    return enabled;
}

}  // namespace

// ---- address resolution -----------------------------------------------------

std::optional<PS2Memory::DmaSpan> PS2Memory::locateDmaMemory(std::uint32_t address) {
    if (isScratchpad(address)) {
        if (!m_scratchpad) {
            return std::nullopt;
        }
        return DmaSpan{m_scratchpad.get(), kScratchpadSize, ps2ScratchpadOffset(address), true};
    }
    if (!m_rdram) {
        return std::nullopt;
    }
    std::uint32_t physical = 0;
    try {
        physical = translateAddress(address);
    } catch (const AccessError&) {
        return std::nullopt;  // a TLB miss ends a walk or drops a block
    }
    return DmaSpan{m_rdram.get(), m_rdramSize, physical, false};
}

// ---- channel starts ---------------------------------------------------------

void PS2Memory::startDmaChannel(std::uint32_t chcrAddress) {
    const auto control = m_ioRegisters.find(ee_io::dmacControl);
    if (control != m_ioRegisters.end() && (control->second & ee_io::kDCtrlEnable) == 0) {
        return;
    }
    const DmaChannelInfo* channel = ee_io::findDmaChannel(chcrAddress);
    if (channel == nullptr) {
        return;  // D_CTRL and the reserved CHCR-like words
    }
    const std::uint32_t madr = storedIORegister(channel->base + ee_io::kMadr);
    const std::uint32_t qwc = storedIORegister(channel->base + ee_io::kQwc);
    switch (channel->kind) {
        case DmaChannelKind::Inert:
            return;
        case DmaChannelKind::IpuOutput: {
            static vantorra::CappedLine cap(16);
            if (traceIpu() && cap.admit()) {
                vantorra::writeLine(stderr, "[ipu:output-start] destination=" + vantorra::hex(madr) +
                                                " qwc=" + std::to_string(qwc) +
                                                " decoded_blocks=" + std::to_string(ipuDecodedBlockCount()));
            }
            serviceIpuCommand();
            return;
        }
        case DmaChannelKind::IpuInput: {
            refillIpuInputFromDma();
            serviceIpuCommand();
            static vantorra::CappedLine cap(16);
            if (traceIpu() && cap.admit()) {
                vantorra::writeLine(stderr, "[ipu:dma] source=" + vantorra::hex(madr) +
                                                " requested_qwc=" + std::to_string(qwc) + " remaining_qwc=" +
                                                std::to_string(storedIORegister(ee_io::ipuInputQwc)) +
                                                " fifo_bytes=" + std::to_string(ipuInputFifoBytes()));
            }
            return;
        }
        case DmaChannelKind::Gif:
        case DmaChannelKind::Vif1:
            break;
    }
    if (!m_gsVram) {
        return;
    }
    const ChcrView chcr{storedIORegister(chcrAddress)};
    std::vector<PendingTransfer>& queue =
        channel->kind == DmaChannelKind::Gif ? m_pendingGifTransfers : m_pendingVif1Transfers;
    if (chcr.chain()) {
        walkDmaChain(*channel);
    } else if (qwc > 0) {
        queue.push_back(PendingTransfer{isScratchpad(madr), madr, qwc, {}});
    }
    if (channel->kind == DmaChannelKind::Vif1 || m_gifArbiter != nullptr) {
        processPendingTransfers();
    }
}

// ---- chain walk ---------------------------------------------------------------

PS2Memory::ChainWalk PS2Memory::walkSourceChain(const DmaChannelInfo& channel, std::uint32_t chcrBits,
                                                std::uint32_t tadr, std::uint32_t asr0, std::uint32_t asr1) {
    const ChcrView chcr{chcrBits};
    const bool vif = channel.kind == DmaChannelKind::Vif1;
    ChainWalk walk;
    walk.tadr = tadr;
    walk.asr0 = asr0;
    walk.asr1 = asr1;
    walk.depth = std::min(chcr.stackDepth(), 2u);
    std::vector<std::uint8_t>& gathered = walk.data;
    gathered.swap(m_chainGatherSpare);
    gathered.clear();

    // Appends up to `bytes` from a guest address, clipped to the end of the
    // memory it lies in.
    auto append = [&](std::uint32_t address, std::uint64_t bytes) {
        const std::optional<DmaSpan> span = locateDmaMemory(address);
        if (!span || span->offset >= span->size) {
            return;
        }
        const std::uint64_t take = std::min(bytes, span->size - span->offset);
        const std::uint8_t* from = span->base + span->offset;
        gathered.insert(gathered.end(), from, from + take);
    };

    // The walk is a function of (TADR, stack): memory does not change while
    // it runs. Coming back to a state it has been in means the chain loops
    // for ever (on the console the channel never finishes), so the walk ends
    // there, having gathered one pass of the loop, with TADR at the tag not
    // taken; sending the same loop round after round up to the tag cap only
    // repeats its drawing.
    struct WalkState {
        std::uint32_t tadr, asr0, asr1, depth;
        bool operator==(const WalkState&) const = default;
    };
    struct WalkStateHash {
        std::size_t operator()(const WalkState& s) const {
            const std::uint64_t a = (std::uint64_t{s.tadr} << 32) ^ s.asr0;
            const std::uint64_t b = (std::uint64_t{s.asr1} << 2) ^ s.depth;
            return std::hash<std::uint64_t>{}(a * 0x9E37'79B9'7F4A'7C15ull ^ b);
        }
    };
    std::unordered_set<WalkState, WalkStateHash> visited;

    while (walk.tags < kMaxChainTags) {
        const std::uint32_t t = walk.tadr;
        if (!visited.insert(WalkState{t, walk.asr0, walk.asr1, walk.depth}).second) {
            walk.loopDetected = true;
            break;
        }
        const std::optional<DmaSpan> span = locateDmaMemory(t);
        if (!span || span->offset + DmaSourceTag::kBytes > span->size) {
            break;
        }
        const DmaSourceTag tag = DmaSourceTag::fromBytes(span->base + span->offset);
        const DmaTagId id = tag.id();
        const std::uint32_t qwc = tag.qwc();
        const std::uint32_t following = t + DmaSourceTag::kBytes;
        const std::uint32_t afterData = following + qwc * 16;
        const bool dataFollowsTag = id != DmaTagId::Refe && id != DmaTagId::Ref && id != DmaTagId::Refs;
        const bool sendsVifWords = vif && dataFollowsTag;

        // A looping chain of large tags would ask for gigabytes: stop at the
        // gather budget, leaving TADR at the tag not taken.
        const std::uint64_t tagBytes = qwc == 0 ? 0 : std::uint64_t{qwc} * 16 + (sendsVifWords ? 8 : 0);
        if (gathered.size() + tagBytes > kMaxChainGatherBytes) {
            walk.gatherLimitReached = true;
            static vantorra::CappedLine cap(8, 1024);
            vantorra::writeCapped(cap, stderr,
                                  "[dma:chain-bound] channel=" + std::string(channel.name) + " tadr=" +
                                      vantorra::hex(t) + " tags=" + std::to_string(walk.tags) +
                                      " gathered_bytes=" + std::to_string(gathered.size()) +
                                      " limit_bytes=" + std::to_string(kMaxChainGatherBytes));
            break;
        }
        ++walk.tags;

        std::uint32_t dataAddress = following;
        bool ends = false;
        switch (id) {
            case DmaTagId::Refe:
                dataAddress = tag.address();
                walk.tadr = following;
                ends = true;
                break;
            case DmaTagId::Cnt:
                walk.tadr = afterData;
                break;
            case DmaTagId::Next:
                walk.tadr = tag.address();
                break;
            case DmaTagId::Ref:
            case DmaTagId::Refs:
                dataAddress = tag.address();
                walk.tadr = following;
                break;
            case DmaTagId::Call:
                walk.tadr = tag.address();
                if (walk.depth == 0) {
                    walk.asr0 = afterData;
                    walk.depth = 1;
                } else if (walk.depth == 1) {
                    walk.asr1 = afterData;
                    walk.depth = 2;
                }  // at depth 2 the return address is lost
                break;
            case DmaTagId::Ret:
                if (walk.depth == 2) {
                    walk.tadr = walk.asr1;
                    walk.depth = 1;
                } else if (walk.depth == 1) {
                    walk.tadr = walk.asr0;
                    walk.depth = 0;
                } else {
                    ends = true;  // TADR stays at the ret tag
                }
                break;
            case DmaTagId::End:
                ends = true;  // TADR stays at the end tag
                break;
        }

        if (qwc > 0) {
            if (sendsVifWords) {
                const auto bytes = tag.bytes();
                gathered.insert(gathered.end(), bytes.begin() + 8, bytes.end());
            }
            append(dataAddress, std::uint64_t{qwc} * 16);
        }
        if ((tag.irq() && chcr.tagInterruptEnable()) || ends) {
            break;
        }
    }
    return walk;
}

void PS2Memory::walkDmaChain(const DmaChannelInfo& channel) {
    const std::uint32_t base = channel.base;
    const ChcrView chcr{storedIORegister(base + ee_io::kChcr)};
    ChainWalk walk = walkSourceChain(channel, chcr.bits, storedIORegister(base + ee_io::kTadr),
                                     storedIORegister(base + ee_io::kAsr0), storedIORegister(base + ee_io::kAsr1));
    m_ioRegisters.insert_or_assign(base + ee_io::kTadr, walk.tadr);
    m_ioRegisters.insert_or_assign(base + ee_io::kAsr0, walk.asr0);
    m_ioRegisters.insert_or_assign(base + ee_io::kAsr1, walk.asr1);
    m_ioRegisters.insert_or_assign(base + ee_io::kChcr, chcr.withStackDepth(walk.depth));
    if (!walk.data.empty()) {
        std::vector<PendingTransfer>& queue =
            channel.kind == DmaChannelKind::Vif1 ? m_pendingVif1Transfers : m_pendingGifTransfers;
        queue.push_back(PendingTransfer{false, 0, 0, std::move(walk.data)});
    }
}

// ---- sending the queues -------------------------------------------------------

void PS2Memory::processPendingTransfers() {
    // Taken out first: a consumer may start another transfer while these run.
    std::vector<PendingTransfer> gif;
    gif.swap(m_pendingGifTransfers);
    for (const PendingTransfer& transfer : gif) {
        if (!transfer.data.empty()) {
            submitGifPacket(GifPathId::Path3, transfer.data.data(), static_cast<std::uint32_t>(transfer.data.size()),
                            false, false);
            continue;
        }
        const std::uint64_t bytes = std::uint64_t{transfer.qwc} * 16;
        const std::optional<DmaSpan> span = locateDmaMemory(transfer.madr);
        if (!span) {
            continue;
        }
        if (span->scratchpad) {
            if (span->offset + bytes > span->size || bytes < 16) {
                continue;
            }
            submitGifPacket(GifPathId::Path3, span->base + span->offset, static_cast<std::uint32_t>(bytes), false,
                            false);
        } else {
            if (span->offset >= span->size) {
                continue;
            }
            const std::uint64_t clipped = std::min(bytes, span->size - span->offset);
            if (clipped < 16) {
                continue;
            }
            submitGifPacket(GifPathId::Path3, span->base + span->offset, static_cast<std::uint32_t>(clipped), false,
                            false);
        }
    }

    std::vector<PendingTransfer> vif1;
    vif1.swap(m_pendingVif1Transfers);
    for (const PendingTransfer& transfer : vif1) {
        if (!transfer.data.empty()) {
            processVIF1Data(transfer.data.data(), static_cast<std::uint32_t>(transfer.data.size()));
            continue;
        }
        const std::uint64_t bytes = std::uint64_t{transfer.qwc} * 16;
        const std::optional<DmaSpan> span = locateDmaMemory(transfer.madr);
        if (!span) {
            continue;
        }
        if (span->scratchpad) {
            if (span->offset + bytes <= span->size && bytes != 0) {
                processVIF1Data(span->base + span->offset, static_cast<std::uint32_t>(bytes));
            }
        } else if (span->offset < span->size) {
            const std::uint64_t clipped = std::min(bytes, span->size - span->offset);
            if (clipped != 0) {
                processVIF1Data(static_cast<std::uint32_t>(span->offset), static_cast<std::uint32_t>(clipped));
            }
        }
    }

    if (m_gifArbiter != nullptr) {
        m_gifArbiter->drain();
    }
    // Keep the largest sent buffer of moderate size for the next walk.
    for (std::vector<PendingTransfer>* sent : {&gif, &vif1}) {
        for (PendingTransfer& transfer : *sent) {
            if (transfer.data.capacity() > m_chainGatherSpare.capacity() &&
                transfer.data.capacity() <= kKeptChainBufferBytes) {
                m_chainGatherSpare = std::move(transfer.data);
            }
        }
    }
    auto finish = [this](const DmaChannelInfo& channel) {
        raiseDStatChannel(channel.index);
        m_ioRegisters[channel.base + ee_io::kChcr] &= ~ChcrView::kStart;
        m_ioRegisters.insert_or_assign(channel.base + ee_io::kQwc, 0u);
    };
    if (!gif.empty()) {
        finish(ee_io::kGifChannel);
    }
    if (!vif1.empty()) {
        finish(ee_io::kVif1Channel);
    }
}

// ---- controller registers -----------------------------------------------------

void PS2Memory::raiseDStatChannel(std::uint32_t channel) {
    if (channel >= ee_io::kDmaChannels.size()) {
        return;
    }
    std::uint32_t& dstat = m_ioRegisters[ee_io::dmacStatus];
    dstat = ee_io::withDStatInterrupt(dstat | (1u << channel));
    noteDStat(dstat);
}

void PS2Memory::writeDStat(std::uint32_t value) {
    std::uint32_t& dstat = m_ioRegisters[ee_io::dmacStatus];
    const std::uint32_t old = dstat;
    dstat = ee_io::dStatAfterWrite(old, value);
    noteDStat(dstat);
    constexpr std::uint32_t kIpuMaskBits = (1u << 19) | (1u << 20);
    if (traceIpuResume() && ((old ^ dstat) & kIpuMaskBits) != 0) {
        const std::uint32_t after = dstat;
        vantorra::writeLine(stderr, "[ipu:dstat-mask] write=" + vantorra::hex(value) + " before=" + vantorra::hex(old) +
                                        " after=" + vantorra::hex(after) +
                                        " in_chcr=" + vantorra::hex(readIORegister(ee_io::ipuInputChcr)) +
                                        " in_qwc=" + std::to_string(readIORegister(ee_io::ipuInputQwc)));
    }
}

void PS2Memory::writeDEnableW(std::uint32_t value) {
    const std::uint32_t before = storedIORegister(ee_io::dmacEnableRead);
    m_ioRegisters.insert_or_assign(ee_io::dmacEnableWrite, value);
    m_ioRegisters.insert_or_assign(ee_io::dmacEnableRead, value);
    if ((before & ee_io::kDEnableSuspend) != 0 && (value & ee_io::kDEnableSuspend) == 0) {
        refillIpuInputFromDma();
        serviceIpuCommand();
    }
}

void PS2Memory::writeIpuChcr(std::uint32_t address, std::uint32_t value) {
    std::uint32_t& chcr = m_ioRegisters[address];
    if ((chcr & ChcrView::kStart) != 0) {
        // Busy: only abandoning the transfer is accepted.
        if ((value & ChcrView::kStart) == 0) {
            chcr &= ~ChcrView::kStart;
        }
        return;
    }
    chcr = value;
    if ((value & ChcrView::kStart) != 0) {
        startDmaChannel(address);
    }
}

void PS2Memory::resetDmaController() {
    m_pendingGifTransfers.clear();
    m_pendingVif1Transfers.clear();
    m_chainGatherSpare.clear();
}
