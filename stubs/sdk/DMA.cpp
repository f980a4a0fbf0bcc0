// DMA channel library (ps2_dma_library.h). Sends program a channel's
// registers in the order QWC, MADR, TADR, CHCR and then let the machine
// perform its pending transfers; syncs answer from g_dmaPendingPolls and the
// channel's read-back STR bit. g_dmaEnvMutex guards the environment copy and
// g_dmaStubMutex the poll map; neither is held across register writes, and
// never both at once.
#include <cstring>
#include <map>
#include <mutex>

#include "ps2_dma_library.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sdk_guest_records.h"

namespace ps2_stubs {

namespace {

std::mutex g_dmaEnvMutex;
DmaEnvMem g_dmaCurrentEnv{};

std::mutex g_dmaStubMutex;
// Keyed by channel base address. A send sets the entry to 1 rather than adding to it, so two sends
// before a sync leave one pending poll; a missing entry means none.
std::map<std::uint32_t, std::uint32_t> g_dmaPendingPolls;

constexpr std::uint32_t kChcrOffset = 0x00, kMadrOffset = 0x10, kQwcOffset = 0x20, kTadrOffset = 0x30;
constexpr std::uint32_t kChcrStr = 0x100;
// Start, tag interrupt enable, from memory; chain mode adds MOD 1.
constexpr std::uint32_t kChcrNormalSend = 0x181;
constexpr std::uint32_t kChcrChainSend = 0x185;

// On failure value is left untouched. The copy through memcpy means the guest address need not be
// aligned for the host.
bool tryReadWordFromRdram(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, 4);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(&value, p, 4);
    return true;
}

// Reads the channel from register 4, the data or tag address from register 5 and, in normal mode
// only, the size from register 6. A null runtime and an unknown channel both end in -1 with no
// register written.
void submitDmaSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool chain) {
    const std::uint32_t base = runtime != nullptr ? resolveDmaChannelBase(rdram, getRegU32(ctx, 4)) : 0;
    if (base == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    const std::uint32_t address = toDmaPhys(getRegU32(ctx, 5));
    // Chain mode starts with a zero count so that the channel begins by fetching the tag at TADR,
    // which then supplies the count and address.
    const std::uint32_t qwc = chain ? 0 : normalizeQwcFromArg(getRegU32(ctx, 6));
    const std::uint32_t madr = chain ? 0 : address;
    PS2Memory& memory = runtime->memory();
    memory.writeIORegister(base + kQwcOffset, qwc & 0xFFFF);
    memory.writeIORegister(base + kMadrOffset, madr);
    memory.writeIORegister(base + kTadrOffset, address);
    // CHCR goes last because its STR bit starts the channel, and the count and addresses must
    // already be in place by then.
    memory.writeIORegister(base + kChcrOffset, chain ? kChcrChainSend : kChcrNormalSend);
    memory.processPendingTransfers();
    {
        std::lock_guard<std::mutex> lock(g_dmaStubMutex);
        // Set even if the transfer has already finished, so the first polling sync after a send
        // reports busy once and a later one can report done.
        g_dmaPendingPolls[base] = 1;
    }
    setReturnS32(ctx, 0);
}

// A nonzero register 5 polls and gets 1 while busy, else 0. Zero is the waiting form: it does not
// block, it drops the pending mark and returns 0.
void submitDmaSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t base = runtime != nullptr ? resolveDmaChannelBase(rdram, getRegU32(ctx, 4)) : 0;
    if (base == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    const bool poll = getRegU32(ctx, 5) != 0;
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(g_dmaStubMutex);
        const auto it = g_dmaPendingPolls.find(base);
        pending = it != g_dmaPendingPolls.end() && it->second > 0;
        if (pending) {
            // The pending flag was taken before this decrement, so the poll that uses up the count
            // still returns 1. After one send, the first poll gives 1 and erases the entry; the
            // second depends on STR alone.
            if (!poll || --it->second == 0) {
                g_dmaPendingPolls.erase(it);
            }
        }
    }
    const bool busy = (runtime->memory().readIORegister(base + kChcrOffset) & kChcrStr) != 0;
    setReturnS32(ctx, poll && (pending || busy) ? 1 : 0);
}

}  // namespace

// ---- helpers ----------------------------------------------------------------------------

bool isKnownDmaChannelBase(std::uint32_t value) {
    for (const std::uint32_t base : kDmaChannelBases) {
        if (base == value) {
            return true;
        }
    }
    return false;
}

// Accepts several forms of channel argument, tried from the most direct to the least: a base
// address, a table index, an address within the 256 bytes from a base, and last a guest address
// whose first or second word holds a base. Returns 0 when none fits, which callers treat as
// failure.
std::uint32_t resolveDmaChannelBase(const std::uint8_t* rdram, std::uint32_t channel) {
    if (isKnownDmaChannelBase(channel)) {
        return channel;
    }
    if (channel < kDmaChannelBases.size()) {
        return kDmaChannelBases[channel];
    }
    // Clearing the low byte lets the address of one of the channel's registers stand for the
    // channel: base + 0x10 resolves to base.
    if (isKnownDmaChannelBase(channel & ~0xFFu)) {
        return channel & ~0xFFu;
    }
    std::uint32_t word = 0;
    // Guest memory is read only after the numeric forms fail, and the word counts only if it is
    // itself a known base, so an unrelated pointer is rejected.
    if (tryReadWordFromRdram(rdram, channel, word) && isKnownDmaChannelBase(word)) {
        return word;
    }
    if (tryReadWordFromRdram(rdram, channel + 4, word) && isKnownDmaChannelBase(word)) {
        return word;
    }
    return 0;
}

std::uint32_t toDmaPhys(std::uint32_t address) {
    const std::uint32_t low = address & 0x7FFF'FFFFu;
    // One unsigned compare checks both ends of the 16 KiB range, since a value below 0x70000000
    // wraps to a large number and fails.
    if ((address & 0x8000'0000u) != 0 && low - 0x7000'0000u < 0x4000u) {
        return low;
    }
    // Drops the segment bits, so 0x20100000 and 0x80100000 both become 0x00100000.
    return address & 0x1FFF'FFFFu;
}

// A value that fits the 16-bit count is taken as quadwords; a larger one is taken as bytes and
// rounded up. 0x10000 becomes 0x1000 quadwords, and anything above 0xFFFF0 bytes is capped at
// 0xFFFF.
std::uint32_t normalizeQwcFromArg(std::uint32_t size) {
    if (size <= 0xFFFF) {
        return size;
    }
    // The sum is 64-bit because adding 15 to a size near 4 GiB would wrap in 32 bits.
    const std::uint32_t qwc = static_cast<std::uint32_t>((std::uint64_t{size} + 15) / 16);
    return qwc < 0xFFFF ? qwc : 0xFFFF;
}

DmaEnvMem currentDmaEnv() {
    std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
    return g_dmaCurrentEnv;
}

std::uint32_t pendingDmaPolls(std::uint32_t base) {
    std::lock_guard<std::mutex> lock(g_dmaStubMutex);
    const auto it = g_dmaPendingPolls.find(base);
    return it != g_dmaPendingPolls.end() ? it->second : 0;
}

// Clears only the host's own records; unlike sceDmaReset it writes no DMA registers.
void resetDmaStubState() {
    {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        g_dmaCurrentEnv = DmaEnvMem{};
    }
    std::lock_guard<std::mutex> lock(g_dmaStubMutex);
    g_dmaPendingPolls.clear();
}

// ---- guest-call handlers --------------------------------------------------------------------

void DmaAddr(std::uint8_t*, R5900Context*, PS2Runtime*) {}

// The result can be passed back as the channel of a send or sync, because a base address resolves
// to itself. An unrecognised argument gives 0.
void sceDmaGetChan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, resolveDmaChannelBase(rdram, getRegU32(ctx, 4)));
}

void sceDmaReset(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr) {
        PS2Memory& memory = runtime->memory();
        for (const std::uint32_t reg : {kDCtrl, kDPcr, kDSqwc, kDRbor, kDRbsr, kDStadr}) {
            memory.writeIORegister(reg, 0);
        }
        // The control register is set to 1 only after the others are cleared, so DMA is enabled
        // again from a clean setup. Pending poll marks are not touched.
        memory.writeIORegister(kDCtrl, 1);
    }
    {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        g_dmaCurrentEnv = DmaEnvMem{};
    }
    setReturnS32(ctx, 0);
}

// Checks the whole record before the first write, so a rejected environment changes neither the
// registers nor the stored copy. The negative result tells which field failed, except that -1 also
// covers a null runtime or an unreadable record.
void sceDmaPutEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    DmaEnvMem env{};
    if (runtime == nullptr || !readGuestRecord(rdram, getRegU32(ctx, 4), env)) {
        setReturnS32(ctx, -1);
        return;
    }
    if (env.stallSource >= 10) {
        setReturnS32(ctx, -1);
        return;
    }
    if (env.stallDrain >= 10) {
        setReturnS32(ctx, -2);
        return;
    }
    if (env.fifoDrain >= 10) {
        setReturnS32(ctx, -3);
        return;
    }
    if (env.releaseCycle >= 7) {
        setReturnS32(ctx, -4);
        return;
    }
    PS2Memory& memory = runtime->memory();
    // Starts from the current value so that bits outside the replaced fields, the enable bit among
    // them, survive.
    std::uint32_t value = memory.readIORegister(kDCtrl);
    value = (value & ~0x30u) | std::uint32_t{kStsTable[env.stallSource]} << 4;
    value = (value & ~0xC0u) | std::uint32_t{kStdTable[env.stallDrain]} << 6;
    value = (value & ~0x0Cu) | std::uint32_t{kMfdTable[env.fifoDrain]} << 2;
    // Zero turns the release bit off and leaves the cycle field as it was. Values 1 to 6 turn it
    // on and store one less: 3 puts 2 in bits 8 to 10, which is 0x200.
    if (env.releaseCycle == 0) {
        value &= ~0x2u;
    } else {
        value = (value | 0x2u) & ~0x700u;
        value |= ((env.releaseCycle - 1u) & 7u) << 8;
    }
    memory.writeIORegister(kDCtrl, value);
    memory.writeIORegister(kDPcr, env.pcr);
    memory.writeIORegister(kDSqwc, env.sqwc);
    memory.writeIORegister(kDRbor, env.rbor);
    memory.writeIORegister(kDRbsr, env.rbsr);
    {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        g_dmaCurrentEnv = env;
    }
    setReturnS32(ctx, 0);
}

// Returns the address it was given even when that is not writable guest memory; in that case
// nothing is stored.
void sceDmaGetEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    if (guestRecordPtr(rdram, address, sizeof(DmaEnvMem)) != nullptr) {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        writeGuestRecord(rdram, address, g_dmaCurrentEnv);
    }
    setReturnU32(ctx, address);
}

void sceDmaPutStallAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) {
        setReturnU32(ctx, 0);
        return;
    }
    const std::uint32_t address = getRegU32(ctx, 4);
    const std::uint32_t previous = runtime->memory().readIORegister(kDStadr);
    // All ones is a query: the register keeps its value and the caller just gets it back. Other
    // addresses are stored as given, and the result is the value from before the write.
    if (address != 0xFFFF'FFFFu) {
        runtime->memory().writeIORegister(kDStadr, address);
    }
    setReturnU32(ctx, previous);
}

// The three chain sends behave alike: register 5 is the address of the first tag, and register 6
// is not read.
void sceDmaSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    submitDmaSend(rdram, ctx, runtime, true);
}
void sceDmaSendI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    submitDmaSend(rdram, ctx, runtime, true);
}
void sceDmaSendM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    submitDmaSend(rdram, ctx, runtime, true);
}
// Normal mode: register 5 addresses the data itself, and register 6 gives its size.
void sceDmaSendN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    submitDmaSend(rdram, ctx, runtime, false);
}
void sceDmaSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { submitDmaSync(rdram, ctx, runtime); }
void sceDmaSyncN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    submitDmaSync(rdram, ctx, runtime);
}

// This handler and those after it program no channel; each passes its own name so that the report
// identifies the guest call.
void sceDmaCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaCallback", rdram, ctx, runtime);
}
void sceDmaDebug(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaDebug", rdram, ctx, runtime);
}
void sceDmaLastSyncTime(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaLastSyncTime", rdram, ctx, runtime);
}
void sceDmaPause(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaPause", rdram, ctx, runtime);
}
// The receive calls leave no pending mark, so a later sync on the channel answers from earlier
// sends and the STR bit.
void sceDmaRecv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaRecv", rdram, ctx, runtime);
}
void sceDmaRecvI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaRecvI", rdram, ctx, runtime);
}
void sceDmaRecvN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaRecvN", rdram, ctx, runtime);
}
void sceDmaRestart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaRestart", rdram, ctx, runtime);
}
void sceDmaWatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceDmaWatch", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
