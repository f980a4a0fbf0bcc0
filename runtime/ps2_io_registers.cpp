// The EE I/O register file: every word access to 0x10000000-0x1000FFFF and to
// the GS privileged window 0x12000000-0x12001FFF that reaches PS2Memory.
// Reads and writes are routed by one ordered ladder each: the host hooks
// first (the VIF1 bridge owns its channel through them), then the registers
// that compute their value (timer 0, GS, IPU, DMA CHCR, SIF constants), then
// plain storage in the register map. Writes that act hand on to timer 0, the
// GS block, the IPU command engine, the VIF1 block and the DMA controller
// (ps2_dma.cpp). Every path makes at most one register-map lookup.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <string>

#include "capped_log.h"
#include "ps2_memory.h"

namespace {

using ee_io::inRange;

// The GS block is read by the picture latch on another thread (see
// gsPrivLoad in gs_registers.h).
std::uint64_t loadRelaxed(const std::uint64_t& cell) { return gsPrivLoad(cell); }

// Only the presence of the variable counts: set to an empty string or to 0 it still turns the
// trace on.
bool envFlag(const char* name) { return std::getenv(name) != nullptr; }

bool traceIpu() {
    // Looked up once, at the first call, so a later change of the environment has no effect. The
    // other trace switch works the same way.
    static const bool enabled = envFlag("ZARN_TRACE_IPU");
    return enabled;
}

bool traceIpuResume() {
    static const bool enabled = envFlag("ZARN_TRACE_IPU_RESUME");
    return enabled;
}

// "[ipu:mmio]" samples: one counter per IPU_CMD command code, one shared by
// IPU_CTRL and the two IPU channel CHCRs.
struct IpuMmioSamples {
    // A deque builds each counter in place and does not move the earlier ones as it grows, so the
    // counter type need not be movable.
    std::deque<vantorra::CappedLine> commandSamples;
    vantorra::CappedLine registerSamples;

    explicit IpuMmioSamples(std::uint64_t cap) : registerSamples(cap) {
        for (int code = 0; code < 16; ++code) {
            commandSamples.emplace_back(cap);
        }
    }
};

IpuMmioSamples& ipuMmioSamples() {
    static IpuMmioSamples samples(traceIpuResume() ? 256 : 16);
    return samples;
}

constexpr bool isTimer0Register(std::uint32_t address) {
    return address == ee_io::kTimer0Count || address == ee_io::kTimer0Mode || address == ee_io::kTimer0Compare;
}

constexpr bool isIpuChcr(std::uint32_t address) {
    return address == ee_io::ipuOutputChcr || address == ee_io::ipuInputChcr;
}

// IPU_CTRL bits the register side touches.
constexpr std::uint32_t kIpuCtrlCodedBlockPattern = 0x3F00;
constexpr std::uint32_t kIpuCtrlError = 1u << 14;
constexpr std::uint32_t kIpuCtrlStartCode = 1u << 15;
constexpr std::uint32_t kIpuCtrlReset = 1u << 30;
constexpr std::uint32_t kIpuCtrlBusy = 1u << 31;
// Leaves out bits 30 and 31. Reset acts once at the write and busy is worked out at the read, so
// neither is kept in the stored word.
constexpr std::uint32_t kIpuCtrlStoredMask = 0x3FFF'FFFF;

// GS CSR low-word bits 0-1 (SIGNAL, FINISH) are cleared by writing one.
constexpr std::uint64_t kGsCsrWriteOneToClear = 0x3;
constexpr std::uint64_t kGsCsrField = 1ull << 13;

}  // namespace

// ---- reads --------------------------------------------------------------------

std::uint32_t PS2Memory::storedIORegister(std::uint32_t address) const {
    // A register that was never written reads as 0, and the lookup does not add an entry for it.
    const auto it = m_ioRegisters.find(address);
    return it == m_ioRegisters.end() ? 0 : it->second;
}

std::uint32_t PS2Memory::readIORegister(std::uint32_t address) {
    if (m_eeMmioReadHook) {
        // The hook gets the stored value along with the address and may answer in its place. An
        // empty answer passes the read on to the ordinary ladder.
        if (const std::optional<std::uint32_t> answer = m_eeMmioReadHook(address, storedIORegister(address))) {
            return *answer;
        }
    }
    return readUnhookedIORegister(address);
}

std::uint32_t PS2Memory::readUnhookedIORegister(std::uint32_t address) {
    using namespace ee_io;
    if (isTimer0Register(address)) {
        std::lock_guard lock(m_timer0Mutex);
        // The timer only moves when it is asked to, so it is brought up to the present tick before
        // any of its registers is read. The tick is taken inside the lock, so a thread that had to
        // wait does not bring an older one with it.
        updateTimer0(currentBusTick());
        return address == kTimer0Count ? m_timer0.count()
             : address == kTimer0Mode  ? m_timer0.mode()
                                       : m_timer0.compare();
    }
    if (isGsPrivReg(address)) {
        std::uint64_t* reg = gsRegPtr(m_gsRegisters, address);
        if (reg == nullptr) {
            return 0;
        }
        // GS registers are 64 bits wide and read by 32-bit words: an address ending in 4 shifts by
        // 32 and gives the upper half, one ending in 0 gives the lower half.
        return static_cast<std::uint32_t>(loadRelaxed(*reg) >> (8 * (address & 7)));
    }
    if (inRange(address, ipuCommand, ipuTop)) {
        return readIpuRegister(address, storedIORegister(address));
    }
    if (inRange(address, kWindowBase, kWindowBase + kWindowSize - 1)) {
        if (address < 0x1000'0100 && (address & 15) == 0) {  // rest of the timer-0 block (T0_HOLD)
            return 0;
        }
        if (inRange(address, kDmaFirst, kDmaLast) && (address & 0xFF) == 0) {  // channel CHCRs, D_CTRL
            const auto it = m_ioRegisters.find(address);
            if (it == m_ioRegisters.end()) {
                return 0;
            }
            // This read changes state: the start bit is cleared in the stored register too, not
            // just in the answer. The two IPU channels are left out because their transfers can
            // wait for room or data, and the IPU engine clears their start bit when the count
            // reaches zero.
            if (!isIpuChcr(address)) {
                it->second &= ~ChcrView::kStart;  // a started channel reads as finished
            }
            return it->second;
        }
        if (inRange(address, 0x1000'0200, 0x1000'02FF)) {
            return 0;
        }
        if (inRange(address, kSifFirst, kSifLast)) {
            // SIF registers answer from a fixed table and ignore what was written to them; an
            // address in the range without an entry reads 0.
            for (const ConstantRead& constant : kSifConstantReads) {
                if (constant.address == address) {
                    return constant.value;
                }
            }
            return 0;
        }
    }
    return storedIORegister(address);
}

std::uint32_t PS2Memory::readIpuRegister(std::uint32_t address, std::uint32_t stored) const {
    switch (address) {
        case ee_io::ipuCommand:
        case ee_io::ipuTop:
            return stored;
        case ee_io::ipuControl: {
            // The FIFO fill is computed at each read and replaces the low four bits of the stored
            // word, so it cannot go stale. Busy is likewise set just while a command is pending.
            const std::uint32_t quadwords = (ipuInputFifoBytes() / 16) & 0xF;
            return (stored & ~0xFu) | quadwords | (ipuCommandPending() ? kIpuCtrlBusy : 0);
        }
        case ee_io::ipuBitPointer:
            // The bit position takes the low seven bits and the held quadwords start at bit 8: 48
            // bytes held with the pointer at 5 read as 0x305.
            return (ipuBitPointer() & 0x7F) | ((ipuInputFifoBytes() / 16) << 8);
        default:
            return 0;
    }
}

std::uint64_t PS2Memory::readGsCsr() const {
    const std::uint64_t csr = loadRelaxed(m_gsRegisters.csr);
    const bool interlaced = (loadRelaxed(m_gsRegisters.smode2) & 1) != 0;
    // The field bit follows the vblank field only in interlaced mode; otherwise it reads as 1. The
    // copy stored in CSR is ignored either way.
    const bool field = interlaced ? gsVblankField() : true;
    return (csr & ~kGsCsrField) | (field ? kGsCsrField : 0);
}

// ---- writes -------------------------------------------------------------------

void PS2Memory::writeIORegister(std::uint32_t address, std::uint32_t value) {
    using namespace ee_io;
    // Traced before the hook, so writes that the hook takes for itself show up as well.
    traceIpuRegisterWrite(address, value);
    // A hook that returns true has consumed the write: nothing is stored and no later step sees
    // it.
    if (m_eeMmioWriteHook && m_eeMmioWriteHook(address, value)) {
        return;
    }
    if (isTimer0Register(address)) {
        std::lock_guard lock(m_timer0Mutex);
        const std::uint64_t tick = currentBusTick();
        // The time that has passed is accounted for under the old settings first. Changing the
        // mode or count before this update would apply the new setting to ticks that came before
        // the write.
        updateTimer0(tick);
        if (address == kTimer0Count) {
            m_timer0.writeCount(value, tick);
        } else if (address == kTimer0Mode) {
            m_timer0.writeMode(value, tick);
        } else {
            m_timer0.writeCompare(value, tick);
        }
        return;
    }
    if (isGsPrivReg(address)) {
        writeGsPrivRegister(address, value);
        return;
    }
    if (inRange(address, ipuCommand, ipuTop)) {
        writeIpuRegister(address, value);
        return;
    }
    if (address == dmacEnableWrite) {
        writeDEnableW(value);
        return;
    }
    if (isIpuChcr(address)) {
        writeIpuChcr(address, value);
        return;
    }
    if (address == dmacStatus) {
        writeDStat(value);
        return;
    }

    // Stored before any action below, so the register map already holds the new CHCR when
    // startDmaChannel runs. The registers handled above return early and do their own storing.
    m_ioRegisters.insert_or_assign(address, value);
    if (inRange(address, kVif1First, kVif1Last)) {
        m_vifWriteCount.fetch_add(1, std::memory_order_relaxed);
        writeVif1Register(address, value);
    } else if (inRange(address, kVif0First, kVif0Last)) {
        // VIF0 writes are just stored and counted; nothing is started from here.
        m_vifWriteCount.fetch_add(1, std::memory_order_relaxed);
    } else if (inRange(address, kDmaFirst, kDmaLast) && (address & 0xFF) == 0 && (value & ChcrView::kStart) != 0) {
        startDmaChannel(address);
    }
}

void PS2Memory::writeGsPrivRegister(std::uint32_t address, std::uint32_t value) {
    if (std::uint64_t* reg = gsRegPtr(m_gsRegisters, address)) {
        // Whole-register updates, so the picture latch never sees half a write.
        gsPrivUpdate(*reg, [address, value](std::uint64_t old) {
            if (address == kGsCsrAddress) {
                // Bits 0 and 1 start from their old state and the rest of the low word from the
                // written value; the next line then clears the bits written as one. With both
                // flags set, writing 1 leaves 2: the first is cleared and the second stays.
                std::uint64_t low = (old & kGsCsrWriteOneToClear) | (value & ~kGsCsrWriteOneToClear);
                low &= ~(value & kGsCsrWriteOneToClear);
                return (old & 0xFFFF'FFFF'0000'0000ull) | (low & 0xFFFF'FFFFull);
            }
            if ((address & 4) == 0) {
                // A write to one half keeps the other half of the 64-bit register, so the guest
                // can set a register with two word writes in either order.
                return (old & 0xFFFF'FFFF'0000'0000ull) | value;
            }
            return (old & 0xFFFF'FFFFull) | (std::uint64_t{value} << 32);
        });
    }
    m_gsWriteCount.fetch_add(1, std::memory_order_relaxed);
}

void PS2Memory::writeIpuRegister(std::uint32_t address, std::uint32_t value) {
    if (address == ee_io::ipuCommand) {
        writeIpuCommand(value);
        return;
    }
    if (address != ee_io::ipuControl) {
        return;  // IPU_BP, IPU_TOP and unaligned words are read-only
    }
    // The reset below does not undo this store: after a reset write, IPU_CTRL holds the other bits
    // of that same write.
    m_ioRegisters.insert_or_assign(ee_io::ipuControl, value & kIpuCtrlStoredMask);
    if ((value & kIpuCtrlReset) != 0) {
        // Clears the FIFO and bit pointer and drops the pending command, so the IPU no longer
        // reads as busy. The quantiser matrices and the colour table are not touched.
        ipuClearInput(0);
        m_ioRegisters.insert_or_assign(ee_io::ipuCommand, 0u);
        m_ioRegisters.insert_or_assign(ee_io::ipuTop, 0u);
        ipuSetThresholds(0, 0);
    }
}

void PS2Memory::writeIpuCommand(std::uint32_t value) {
    // References into the map stay valid across inserts.
    std::uint32_t& control = m_ioRegisters[ee_io::ipuControl];
    // The error and start code flags describe the latest command, so they are cleared before it
    // runs. This must come first: ipuStartCommand services the command at once and may set them
    // again in this same map entry.
    control &= ~(kIpuCtrlError | kIpuCtrlStartCode);
    const std::uint32_t bitAdvance = value & 0x3F;
    switch (value >> 28) {
        case 0:  // BCLR
            // The low seven bits become the new bit pointer, counted into the input that arrives
            // after the clear.
            ipuClearInput(value & 0x7F);
            break;
        case 2:  // BDEC
            if ((value & (1u << 27)) == 0) {
                ipuDropPendingCommand();  // only intra blocks are decoded
                control |= kIpuCtrlError;
                break;
            }
            // Must precede ipuStartCommand, as the engine sets these bits when the sixth block is
            // done and that can happen within the call.
            control &= ~kIpuCtrlCodedBlockPattern;
            // Bit 26 asks for fresh DC predictors, 128 shifted by the DC precision: 128, 256 or
            // 512. Without it the predictors carry on from the previous macroblock.
            if ((value & (1u << 26)) != 0) {
                ipuBeginIntraBlock(std::int32_t{128} << std::min(2u, (control >> 16) & 3));
            } else {
                ipuBeginIntraBlock(std::nullopt);
            }
            m_ioRegisters.insert_or_assign(ee_io::ipuTop, 0u);
            ipuStartCommand(value, bitAdvance);
            break;
        case 3:  // VDEC
        case 4:  // FDEC
        case 5:  // SETIQ
            ipuStartCommand(value, bitAdvance);
            break;
        case 6:  // SETVQ
            // No bit advance is taken from the command word here, so the table is read from the
            // present bit position.
            ipuStartCommand(value, 0);
            break;
        case 7:  // CSC
            if ((value & (1u << 27)) != 0) {
                ipuDropPendingCommand();  // 16-bit output is not converted
                control |= kIpuCtrlError;
                break;
            }
            // The low 11 bits are the macroblock count. The counters are set before
            // ipuStartCommand because the conversion may begin, and even end, inside that call.
            ipuBeginColourConversion(value & 0x7FF);
            if (traceIpu()) {
                vantorra::writeLine(
                    stderr, "[ipu:csc] macroblocks=" + std::to_string(value & 0x7FF) +
                                " in_chcr=" + vantorra::hex(storedIORegister(ee_io::ipuInputChcr)) +
                                " in_madr=" + vantorra::hex(storedIORegister(ee_io::ipuInputMadr)) +
                                " in_tadr=" + vantorra::hex(storedIORegister(ee_io::ipuInputTadr)) +
                                " out_chcr=" + vantorra::hex(storedIORegister(ee_io::ipuOutputChcr)) +
                                " out_madr=" + vantorra::hex(storedIORegister(ee_io::ipuOutputMadr)) +
                                " in_qwc=" + std::to_string(storedIORegister(ee_io::ipuInputQwc)) +
                                " out_qwc=" + std::to_string(storedIORegister(ee_io::ipuOutputQwc)));
            }
            ipuStartCommand(value, 0);
            break;
        case 9:  // SETTH
            ipuSetThresholds(value & 0x1FF, (value >> 16) & 0x1FF);
            ipuDropPendingCommand();
            break;
        default:  // IDEC, PACK and the unassigned codes
            ipuDropPendingCommand();
            // Nothing is executed for these codes: the command word is stored, so a read of
            // IPU_CMD gives it back, and the IPU is left idle.
            m_ioRegisters.insert_or_assign(ee_io::ipuCommand, value);
            break;
    }
}

void PS2Memory::writeVif1Register(std::uint32_t address, std::uint32_t value) {
    const ee_io::Vif1RegisterInfo* reg = ee_io::findVif1Register(address);
    if (reg == nullptr) {
        return;
    }
    auto slot = [](ee_io::Vif1Reg r) { return static_cast<std::size_t>(r); };
    // The reference stays good across the reset case below, since fill overwrites the array in
    // place.
    std::uint32_t& stat = m_vif1Registers[slot(ee_io::Vif1Reg::Stat)];
    switch (reg->effect) {
        case ee_io::Vif1WriteEffect::None:
            break;
        case ee_io::Vif1WriteEffect::Masked:
            m_vif1Registers[slot(reg->slot)] = value & reg->writeMask;
            break;
        case ee_io::Vif1WriteEffect::Mark:
            m_vif1Registers[slot(reg->slot)] = value & reg->writeMask;
            stat &= ~(1u << 6);
            break;
        // The two bits act independently: bit 0 zeroes all VIF1 registers and drops a DIRECT
        // transfer in progress, bit 3 clears just one field of the status register.
        case ee_io::Vif1WriteEffect::Reset:
            if ((value & 1) != 0) {
                m_vif1Registers.fill(0);
                clearVif1DirectContinuation();
            }
            if ((value & 8) != 0) {
                stat &= ~0x3F00u;
            }
            break;
    }
}

void PS2Memory::traceIpuRegisterWrite(std::uint32_t address, std::uint32_t value) {
    // The cheap address test comes first, so ordinary register writes pay nothing more for the
    // trace.
    if (address != ee_io::ipuCommand && address != ee_io::ipuControl && !isIpuChcr(address)) {
        return;
    }
    if (!traceIpu()) {
        return;
    }
    IpuMmioSamples& samples = ipuMmioSamples();
    // Each command code has its own sample budget, so a frequent command cannot use up the lines
    // of a rare one. The top four bits give 0 to 15, which matches the sixteen counters.
    vantorra::CappedLine& cap = address == ee_io::ipuCommand ? samples.commandSamples[value >> 28] : samples.registerSamples;
    if (!cap.admit()) {
        return;
    }
    vantorra::writeLine(stderr, "[ipu:mmio] address=" + vantorra::hex(address) + " value=" + vantorra::hex(value) +
                                    " in_chcr=" + vantorra::hex(storedIORegister(ee_io::ipuInputChcr)) +
                                    " in_madr=" + vantorra::hex(storedIORegister(ee_io::ipuInputMadr)) +
                                    " in_qwc=" + std::to_string(storedIORegister(ee_io::ipuInputQwc)) +
                                    " buffered_bytes=" + std::to_string(ipuInputFifoBytes()) +
                                    " bit=" + std::to_string(ipuBitPointer()));
}

// ---- timer 0 ------------------------------------------------------------------

void PS2Memory::updateTimer0(std::uint64_t busTick) { m_timer0.update(busTick); }

// An empty source is allowed and puts the timer back on the host clock, through currentBusTick.
void PS2Memory::setBusTickSource(BusTickSource source) { m_busTickSource = std::move(source); }

std::uint64_t PS2Memory::currentBusTick() const {
    return m_busTickSource ? m_busTickSource() : hostBusTick();
}

// ---- reset --------------------------------------------------------------------

void PS2Memory::resetIoRegisters() {
    m_ioRegisters.clear();
    noteDStat(0);
    m_vif1Registers.fill(0);
    m_gsWriteCount.store(0, std::memory_order_relaxed);
    m_vifWriteCount.store(0, std::memory_order_relaxed);
    m_gsVblankField.store(false, std::memory_order_relaxed);
    // Only the timer needs this lock, so it is taken last. The timer restarts from the present
    // tick, not from zero, or the next update would count all the ticks before the reset.
    std::lock_guard lock(m_timer0Mutex);
    m_timer0.reset(currentBusTick());
}
