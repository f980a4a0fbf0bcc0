// The image processing unit's command engine. The register side
// (ps2_io_registers.cpp) decodes IPU_CMD and IPU_CTRL writes into the verbs
// here; the DMA controller (ps2_dma.cpp) calls in when the to-IPU channel 4 or
// the from-IPU channel 3 starts or the DMA suspension lifts. The engine keeps
// the input FIFO (at most eight quadwords, fed by channel 4 or by 128-bit
// stores to 0x1000'7010) with its bit pointer, and one pending command, which
// every service call runs as far as input and output room allow: intra
// macroblock decoding (BDEC), variable- and fixed-length fields (VDEC, FDEC),
// the quantiser matrices and colour table (SETIQ, SETVQ) and colour-space
// conversion to 32-bit RGBA (CSC). Results leave through channel 3. The bit
// stream primitives live in ps2_ipu_intra.h, the VDEC tables in
// ps2_ipu_fields.h.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include <smmintrin.h>

#include "capped_log.h"
#include "ps2_ipu_fields.h"
#include "ps2_ipu_intra.h"
#include "ps2_memory.h"

namespace {

using vantorra::hex;

// IPU_CTRL fields the engine reads and sets.
struct IpuControlView {
    std::uint32_t bits;

    // The field can hold 3, which is treated as 2. writeIpuCommand applies the same limit when it
    // fills the DC predictors, and the two must agree for the DC values to come out right.
    std::uint32_t intraDcPrecision() const { return std::min(2u, (bits >> 16) & 3); }
    bool alternateScan() const { return (bits & (1u << 20)) != 0; }
    bool intraVlcFormat() const { return (bits & (1u << 21)) != 0; }
    bool nonLinearQuantiser() const { return (bits & (1u << 22)) != 0; }
    bool mpeg1() const { return (bits & (1u << 23)) != 0; }
    std::uint32_t pictureType() const { return (bits >> 24) & 7; }
};

constexpr std::uint32_t kCtrlCodedBlockPattern = 0x3F00;
constexpr std::uint32_t kCtrlError = 1u << 14;      // ECD
constexpr std::uint32_t kCtrlStartCode = 1u << 15;  // SCD

// Command codes (IPU_CMD bits 28-31).
enum IpuCommandCode : std::uint32_t {
    kBdec = 2,
    kVdec = 3,
    kFdec = 4,
    kSetIq = 5,
    kSetVq = 6,
    kCsc = 7,
};

constexpr std::uint32_t kChcrStart = 1u << 8;
constexpr std::uint32_t kChcrModeMask = 3u << 2;
constexpr std::uint32_t kRamDmaLimit = 0x0200'0000;
constexpr std::uint32_t kIpuOutputChannel = 3;
constexpr std::uint32_t kIpuInputChannel = 4;
// Six blocks of 64 samples at two bytes each: 6 * 64 * 2 = 768.
constexpr std::uint32_t kMacroblockOutputBytes = 768;

bool traceIpu() {
    static const bool enabled = std::getenv("ZARN_TRACE_IPU") != nullptr;
    return enabled;
}

bool traceIpuResume() {
    static const bool enabled = std::getenv("ZARN_TRACE_IPU_RESUME") != nullptr;
    return enabled;
}

// Per-kind trace counters; each counts every attempt.
struct IpuTraceCounters {
    std::atomic<std::uint64_t> readWaits[2]{};      // VDEC, FDEC
    std::atomic<std::uint64_t> idleReadWaits[2]{};  // ... while channel 4 is not running
    vantorra::CappedLine vdec{16};
    vantorra::CappedLine fdec{16};
    vantorra::CappedLine bdecError{16};
    vantorra::CappedLine bdec{16};
    vantorra::CappedLine output{16};
};

IpuTraceCounters& traceCounters() {
    static IpuTraceCounters counters;
    return counters;
}

// Zeroes the rows of a block's coefficients that `rows` marks.
void clearCoefficientRows(std::int32_t* coefficients, std::uint8_t rows) {
    // left & (left - 1) removes the lowest set bit, so the loop runs once per marked row: 0x81
    // clears rows 0 and 7. A row is eight 32-bit values, hence two 16-byte stores.
    for (unsigned left = rows; left != 0; left &= left - 1) {
        std::int32_t* row = coefficients + 8 * __builtin_ctz(left);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4), _mm_setzero_si128());
    }
}

}  // namespace

// ---- state the register side reads and resets ------------------------------

std::uint32_t PS2Memory::ipuInputFifoBytes() const { return m_ipuFifoBytes; }

// Counted from the first held FIFO byte. Between upkeep calls it can pass 127, so the register
// read masks it.
std::uint32_t PS2Memory::ipuBitPointer() const { return m_ipuBitPointer; }

bool PS2Memory::ipuCommandPending() const { return m_ipuPendingCommand.has_value(); }

// Runs from 0 to 6. At 6 the blocks are decoded, but the command may still be waiting to send them
// or to look at the bits that follow.
std::uint32_t PS2Memory::ipuDecodedBlockCount() const { return m_ipuBlockIndex; }

bool PS2Memory::ipuVariableLengthCommandPending() const {
    if (!m_ipuPendingCommand) {
        return false;
    }
    const std::uint32_t code = *m_ipuPendingCommand >> 28;
    return code == kVdec || code == kFdec;
}

// The pending command goes with the input, since its progress refers to bits that no longer exist.
// Channel 4 is not asked for more here; that happens at the next service call.
void PS2Memory::ipuClearInput(std::uint32_t bitPointer) {
    m_ipuFifoStart = 0;
    m_ipuFifoBytes = 0;
    m_ipuBitPointer = bitPointer;
    m_ipuPendingCommand.reset();
}

void PS2Memory::ipuDropPendingCommand() { m_ipuPendingCommand.reset(); }

void PS2Memory::ipuSetThresholds(std::uint32_t th0, std::uint32_t th1) {
    m_ipuTh0 = static_cast<std::uint16_t>(th0);
    m_ipuTh1 = static_cast<std::uint16_t>(th1);
}

// An empty option keeps the predictors of the previous macroblock, to which the next DC
// differences are added. The coefficients need no clearing here because reading a block's DC
// clears them.
void PS2Memory::ipuBeginIntraBlock(std::optional<std::int32_t> dcPredictorFill) {
    m_ipuBlockIndex = 0;
    m_ipuScanPosition = 0;
    m_ipuOutputBytesSent = 0;
    if (dcPredictorFill) {
        m_ipuDcPredictors.fill(*dcPredictorFill);
    }
}

void PS2Memory::ipuBeginColourConversion(std::uint32_t macroblocks) {
    // Zero output sent and zero input gathered make serviceIpuCsc start with a fresh macroblock.
    // The total is kept beside the remaining count so the index of the current macroblock can be
    // found by subtraction.
    m_ipuOutputBytesSent = 0;
    m_ipuCscInputFill = 0;
    m_ipuCscMacroblocksLeft = macroblocks;
    m_ipuCscMacroblockCount = macroblocks;
}

// Everything the command depends on must be set before this call, since it is serviced at once and
// may already be finished on return. If input or output room is short it stays pending, and a
// later service call goes on with it.
void PS2Memory::ipuStartCommand(std::uint32_t command, std::uint32_t bitAdvance) {
    m_ipuBitPointer += bitAdvance;
    m_ipuPendingCommand = command;
    serviceIpuCommand();
}

void PS2Memory::resetIpu() {
    m_ipuFifoStart = 0;
    m_ipuFifoBytes = 0;
    m_ipuBitPointer = 0;
    m_ipuPendingCommand.reset();
    m_ipuIntraMatrix.fill(0);
    m_ipuNonIntraMatrix.fill(0);
    m_ipuColourTable.fill(0);
    m_ipuTh0 = 0;
    m_ipuTh1 = 0;
    // 128 is the same starting value that a BDEC with a DC reset uses at the lowest precision.
    m_ipuDcPredictors.fill(128);
    m_ipuBlockIndex = 0;
    m_ipuScanPosition = 0;
    m_ipuOutputBytesSent = 0;
}

// ---- input FIFO ---------------------------------------------------------------

// Where `incoming` (at most the free capacity) new bytes go: behind the held
// ones, which move to the front first when the backing store has no room
// left behind them.
std::uint8_t* PS2Memory::ipuFifoRoom(std::uint32_t incoming) {
    // Only the held bytes move, and memmove is needed because source and target may overlap.
    // Pointers taken from ipuFifoHead before this call are stale afterwards. The caller raises the
    // byte count itself once it has copied the data in.
    if (m_ipuFifoStart + m_ipuFifoBytes + incoming > kIpuFifoBacking) {
        std::memmove(m_ipuFifo.data(), m_ipuFifo.data() + m_ipuFifoStart, m_ipuFifoBytes);
        m_ipuFifoStart = 0;
    }
    return m_ipuFifo.data() + m_ipuFifoStart + m_ipuFifoBytes;
}

bool PS2Memory::ipuPushInputQuadword(const std::uint8_t* bytes16) {
    // A full FIFO refuses the quadword and stays unchanged; the result tells the caller whether
    // the data was taken.
    if (m_ipuFifoBytes + 16 > kIpuFifoCapacity) {
        return false;
    }
    std::memcpy(ipuFifoRoom(16), bytes16, 16);
    m_ipuFifoBytes += 16;
    return true;
}

void PS2Memory::refillIpuInputFromDma() {
    // While DMA is suspended the channel keeps its state and moves nothing.
    if ((storedIORegister(ee_io::dmacEnableRead) & ee_io::kDEnableSuspend) != 0) {
        return;
    }
    const std::uint32_t chcr = storedIORegister(ee_io::ipuInputChcr);
    if ((chcr & kChcrStart) == 0 || (chcr & kChcrModeMask) != 0) {
        return;  // not running, or chain mode, which the IPU is not fed from
    }
    const std::uint32_t qwc = storedIORegister(ee_io::ipuInputQwc);
    const std::uint32_t madr = storedIORegister(ee_io::ipuInputMadr);
    // Takes as many quadwords as fit. With 80 of 128 bytes held and a count of 10, three are
    // copied, the address moves on by 48 and 7 remain for later calls.
    const std::uint32_t n = std::min(qwc, (kIpuFifoCapacity - m_ipuFifoBytes) / 16);
    // The end address is computed in 64 bits so that it cannot wrap. When a check fails the
    // registers are left as they were and the channel still counts as running.
    if (madr >= kRamDmaLimit || (madr & 15) != 0 || !m_rdram ||
        static_cast<std::uint64_t>(madr) + 16ull * n > m_rdramSize) {
        return;
    }
    std::memcpy(ipuFifoRoom(16 * n), m_rdram.get() + madr, 16ull * n);
    m_ipuFifoBytes += 16 * n;
    m_ioRegisters.insert_or_assign(ee_io::ipuInputMadr, madr + 16 * n);
    m_ioRegisters.insert_or_assign(ee_io::ipuInputQwc, qwc - n);
    // A channel started with a count of zero also ends here, without moving data. A full FIFO
    // makes n zero as well, but then the count is not zero and the channel keeps running.
    if (qwc - n == 0) {
        m_ioRegisters.insert_or_assign(ee_io::ipuInputChcr, chcr & ~kChcrStart);
        raiseDStatChannel(kIpuInputChannel);
    }
}

void PS2Memory::releaseIpuInputQuadwords() {
    std::uint32_t drop = 0;
    // Drops just whole quadwords that the pointer has passed, and lowers the pointer by the same
    // number of bits so that it still names the same bit. With 48 bytes held and the pointer at
    // 300, 32 bytes go and the pointer becomes 44.
    while (m_ipuBitPointer >= 128 && m_ipuFifoBytes - drop >= 16) {
        drop += 16;
        m_ipuBitPointer -= 128;
    }
    m_ipuFifoStart += drop;
    m_ipuFifoBytes -= drop;
    // The refill comes last so that it can use the room just freed. It may move the held bytes to
    // the front of the store.
    refillIpuInputFromDma();
}

std::uint32_t PS2Memory::peekIpuBits(std::uint32_t start, std::uint32_t count) const {
    // Without this test the shift by 64 - count below would be a shift by 64, which is undefined.
    if (count == 0) {
        return 0;
    }
    const std::uint32_t first = start >> 3;
    if (first + 8 <= m_ipuFifoBytes) {
        // Eight buffered bytes from `first`: one big-endian load holds the
        // at most 39 bits wanted.
        std::uint64_t word;
        std::memcpy(&word, ipuFifoHead() + first, 8);
        word = __builtin_bswap64(word);
        // The left shift drops the bits before the start and the right shift those after the
        // field. For start 10 and count 5 the load begins at byte 1, then shifts left by 2 and
        // right by 59.
        return static_cast<std::uint32_t>((word << (start & 7)) >> (64 - count));
    }
    std::uint64_t gathered = 0;
    // Near the end of the input the bytes are gathered one at a time. Five are enough, as 7
    // skipped bits and a 32-bit field make 39. Bytes beyond the held ones read as zero, so callers
    // compare the length first.
    for (std::uint32_t i = 0; i < 5; ++i) {
        const std::uint32_t at = first + i;
        gathered = (gathered << 8) | (at < m_ipuFifoBytes ? ipuFifoHead()[at] : 0u);
    }
    // gathered holds 40 bits from byte `first`; skip the bits before `start`.
    const std::uint32_t skip = start & 7;
    // Moves the field down to bit 0 and masks off the skipped bits above it: with skip 2 and count
    // 5 the shift is 40 - 2 - 5 = 33.
    return static_cast<std::uint32_t>((gathered >> (40 - skip - count)) & ((1ull << count) - 1));
}

// ---- output ---------------------------------------------------------------------

void PS2Memory::transferIpuOutputToDma(const std::uint8_t* data, std::uint64_t total) {
    if ((storedIORegister(ee_io::dmacEnableRead) & ee_io::kDEnableSuspend) != 0) {
        return;
    }
    const std::uint32_t chcr = storedIORegister(ee_io::ipuOutputChcr);
    if ((chcr & kChcrStart) == 0 || (chcr & kChcrModeMask) != 0) {
        return;
    }
    const std::uint32_t qwc = storedIORegister(ee_io::ipuOutputQwc);
    const std::uint32_t madr = storedIORegister(ee_io::ipuOutputMadr);
    // `total` is the size of the whole result and the sent count says how far it got, so one
    // result can leave over several channel starts. A 768-byte macroblock meeting a count of 32
    // sends 512 bytes and keeps 256 for the next start.
    const std::uint64_t left = total > m_ipuOutputBytesSent ? total - m_ipuOutputBytesSent : 0;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(qwc, left / 16));
    // The top address bit selects the scratchpad and the rest is the offset. The bit stays in the
    // value written back to MADR below, so a continued transfer keeps its target.
    const bool toScratchpad = (madr & 0x8000'0000u) != 0;
    const std::uint32_t address = madr & 0x7FFF'FFFFu;
    std::uint8_t* base = toScratchpad ? m_scratchpad.get() : m_rdram.get();
    const std::uint64_t size = toScratchpad ? kScratchpadSize : m_rdramSize;
    // A misaligned address or a range past the end of the target moves nothing and leaves the
    // channel running, with its registers and the sent count unchanged.
    if ((address & 15) != 0 || base == nullptr || static_cast<std::uint64_t>(address) + 16ull * n > size) {
        return;
    }
    if (n > 0) {
        if (!toScratchpad) {
            // Announced with the range about to be overwritten, for main memory only; scratchpad
            // writes are not reported.
            markModified(address, 16 * n);
        }
        std::memcpy(base + address, data + m_ipuOutputBytesSent, 16ull * n);
        m_ioRegisters.insert_or_assign(ee_io::ipuOutputMadr, madr + 16 * n);
        m_ioRegisters.insert_or_assign(ee_io::ipuOutputQwc, qwc - n);
        m_ipuOutputBytesSent += 16ull * n;
    }
    // The channel ends when its own count is used up, not when the result is. If the result was
    // the shorter one, the channel stays started and takes the next macroblock.
    if (qwc - n == 0) {
        m_ioRegisters.insert_or_assign(ee_io::ipuOutputChcr, chcr & ~kChcrStart);
        raiseDStatChannel(kIpuOutputChannel);
    }
    if (n > 0 && traceIpu() && traceCounters().output.admit()) {
        vantorra::writeLine(stderr, "[ipu:output] bytes=" + std::to_string(16ull * n) +
                                        " macroblock_bytes=" + std::to_string(m_ipuOutputBytesSent) +
                                        " remaining_qwc=" + std::to_string(qwc - n));
    }
}

// ---- service step ---------------------------------------------------------------

void PS2Memory::serviceIpuCommand() {
    if (!m_ipuPendingCommand) {
        return;
    }
    // Done before every command, so each handler starts with the freshest input and, when enough
    // was held, with a bit pointer below 128.
    releaseIpuInputQuadwords();
    // Taken as a copy because the handlers clear the pending command when they finish.
    const std::uint32_t command = *m_ipuPendingCommand;
    switch (command >> 28) {
        case kBdec: serviceIpuIntraBlock(command); break;
        case kCsc: serviceIpuCsc(); break;
        case kSetIq:
        case kSetVq: serviceIpuSetTable(command); break;
        case kVdec:
        case kFdec: serviceIpuFieldDecode(command); break;
        default: break;
    }
}

void PS2Memory::serviceIpuSetTable(std::uint32_t command) {
    const bool colourTable = (command >> 28) == kSetVq;
    // SETVQ loads the colour table; for SETIQ bit 27 chooses between the non-intra and the intra
    // matrix.
    std::uint8_t* destination = colourTable                      ? m_ipuColourTable.data()
                                : (command & (1u << 27)) != 0 ? m_ipuNonIntraMatrix.data()
                                                                  : m_ipuIntraMatrix.data();
    const std::uint32_t size = colourTable ? 32 : 64;
    // Nothing is read until the table is complete, so a half-written table cannot occur. A matrix
    // needs 512 bits, which fit in the FIFO even behind a bit pointer of 127.
    if (m_ipuFifoBytes * 8 < m_ipuBitPointer + 8 * size) {
        return;  // wait for the whole table
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        // Read through the bit pointer since the table need not begin on a byte boundary.
        destination[i] = static_cast<std::uint8_t>(peekIpuBits(m_ipuBitPointer, 8));
        m_ipuBitPointer += 8;
    }
    m_ipuPendingCommand.reset();
}

// VDEC and FDEC: one code or one fixed field of 32 bits.
void PS2Memory::serviceIpuFieldDecode(std::uint32_t command) {
    const bool vdec = (command >> 28) == kVdec;
    const std::uint32_t available = m_ipuFifoBytes * 8;
    // Fewer than 32 bits ahead leaves the command pending with nothing consumed. The trace below
    // samples these waits, counting separately those where channel 4 is not running.
    if (available < m_ipuBitPointer + 32) {
        if (traceIpu()) {
            IpuTraceCounters& counters = traceCounters();
            const std::size_t kind = vdec ? 0 : 1;
            const std::uint32_t chcr = storedIORegister(ee_io::ipuInputChcr);
            bool print = counters.readWaits[kind].fetch_add(1, std::memory_order_relaxed) < 16;
            if (traceIpuResume() && (chcr & kChcrStart) == 0) {
                // The increment stands on the left of the ||, so this counter advances even when
                // the first one has already decided to print.
                print = counters.idleReadWaits[kind].fetch_add(1, std::memory_order_relaxed) < 256 || print;
            }
            if (print) {
                vantorra::writeLine(stderr, "[ipu:read-wait] command=" + hex(command) +
                                                " madr=" + hex(storedIORegister(ee_io::ipuInputMadr)) +
                                                " chcr=" + hex(chcr) +
                                                " qwc=" + std::to_string(storedIORegister(ee_io::ipuInputQwc)) +
                                                " buffered_bytes=" + std::to_string(m_ipuFifoBytes) +
                                                " bit=" + std::to_string(m_ipuBitPointer));
            }
        }
        return;
    }
    const IpuControlView control{storedIORegister(ee_io::ipuControl)};
    std::uint32_t length = 0;
    std::uint32_t result = 0;
    if (vdec) {
        // Eleven bits are enough to compare with the table entries below; a shorter code is tested
        // against just the top bits of the window.
        const std::uint32_t next11 = peekIpuBits(m_ipuBitPointer, 11);
        switch ((command >> 26) & 3) {
            case 0: {  // macroblock_address_increment
                const std::size_t entries = control.mpeg1() ? 35 : 34;
                for (std::size_t i = 0; i < entries; ++i) {
                    const ps2_ipu::MpegAddressCode& code = ps2_ipu::mpegAddressCodes[i];
                    // A code of length 3 is compared with the top three bits, next11 >> 8. The
                    // first match ends the search.
                    if ((next11 >> (11 - code.length)) == code.code) {
                        // The first 33 entries stand for the increments 1 to 33. The next one
                        // reports 35, and the last, searched only when the MPEG-1 bit is set,
                        // reports 34.
                        const std::uint32_t value = i < 33 ? static_cast<std::uint32_t>(i + 1) : (i == 33 ? 35 : 34);
                        length = code.length;
                        result = value | (length << 16);
                        break;
                    }
                }
                break;
            }
            case 1: {  // macroblock_type
                const std::uint32_t next6 = next11 >> 5;
                const std::uint32_t type = control.pictureType();
                const ps2_ipu::MpegMacroblockCode* table = nullptr;
                std::size_t entries = 0;
                if (type <= 1) {
                    table = ps2_ipu::intraModes.data();
                    entries = ps2_ipu::intraModes.size();
                } else if (type == 2) {
                    table = ps2_ipu::predictedModes.data();
                    entries = ps2_ipu::predictedModes.size();
                } else if (type == 3) {
                    table = ps2_ipu::bidirectionalModes.data();
                    entries = ps2_ipu::bidirectionalModes.size();
                }
                // Picture types above 3 select no table, so this loop does not run, the length
                // stays zero and the error path below is taken.
                for (std::size_t i = 0; i < entries; ++i) {
                    if ((next6 >> (6 - table[i].length)) == table[i].code) {
                        length = table[i].length;
                        result = table[i].value;
                        if (type == 2 && (result & 0x08) != 0) {
                            result += 0x80;
                        } else if (type == 3) {
                            result += 0x80 | (length << 16);
                        }
                        break;
                    }
                }
                break;
            }
            case 2: {  // motion_code
                for (std::size_t m = 0; m < ps2_ipu::motionCodes.size(); ++m) {
                    const ps2_ipu::MpegFieldCode& code = ps2_ipu::motionCodes[m];
                    if ((next11 >> (11 - code.length)) != code.code) {
                        continue;
                    }
                    std::int32_t value = static_cast<std::int32_t>(m);
                    length = code.length;
                    // Every code but the first, which means zero, is followed by a sign bit, where
                    // 1 is negative. The sign bit adds to the bits consumed but not to the length
                    // reported in the result.
                    if (m > 0) {
                        if (peekIpuBits(m_ipuBitPointer + code.length, 1) != 0) {
                            value = -value;
                        }
                        length = code.length + 1;
                    }
                    result = static_cast<std::uint32_t>(value) | (static_cast<std::uint32_t>(code.length) << 16);
                    break;
                }
                break;
            }
            default: {  // dmvector
                const std::uint32_t next2 = next11 >> 9;
                // One bit 0 means zero; 10 means 1 and 11 means -1. A window of 0 or 1 therefore
                // consumes a single bit and the others two.
                const std::int32_t value = next2 < 2 ? 0 : (next2 == 2 ? 1 : -1);
                length = next2 < 2 ? 1 : 2;
                result = static_cast<std::uint32_t>(value) | (length << 16);
                break;
            }
        }
        // So far only locals have changed, so a return here makes the next service call decode the
        // same code again from the same bit.
        if (available < m_ipuBitPointer + length + 32) {
            return;  // wait for the field that follows the code
        }
        // No code matched: the error flag is raised and the result is 0, but the command still
        // completes below, without consuming any bits.
        if (length == 0) {
            m_ioRegisters[ee_io::ipuControl] |= kCtrlError;
            result = 0;
        }
    }
    // IPU_TOP gets the 32 bits after the code. For FDEC the length is zero, so it is the field at
    // the pointer itself, and both registers receive it. The pointer was already advanced by the
    // command when it started.
    const std::uint32_t top = peekIpuBits(m_ipuBitPointer + length, 32);
    m_ipuBitPointer += length;
    m_ioRegisters.insert_or_assign(ee_io::ipuCommand, vdec ? result : top);
    m_ioRegisters.insert_or_assign(ee_io::ipuTop, top);
    m_ipuPendingCommand.reset();
    if (traceIpu()) {
        vantorra::writeCapped(vdec ? traceCounters().vdec : traceCounters().fdec, stderr,
                              std::string(vdec ? "[ipu:vdec]" : "[ipu:fdec]") +
                                  " data=" + hex(vdec ? result : top) + " bit=" + hex(m_ipuBitPointer));
    }
}

// ---- BDEC -------------------------------------------------------------------------

void PS2Memory::serviceIpuIntraBlock(std::uint32_t command) {
    const IpuControlView control{storedIORegister(ee_io::ipuControl)};
    const bool mpeg1 = control.mpeg1();
    const std::uint32_t precision = control.intraDcPrecision();
    const std::uint32_t scaleCode = (command >> 16) & 0x1F;
    // The linear scale is twice the code, so 10 gives 20; the non-linear one comes from a 32-entry
    // range of the five-bit code.
    const std::uint32_t quantiserScale =
        control.nonLinearQuantiser() ? ps2_ipu::nonlinearScale[scaleCode] : 2 * scaleCode;
    const std::array<std::uint8_t, 64>& scan = control.alternateScan() ? ps2_ipu::alternateScan : ps2_ipu::zigzagScan;
    const bool intraVlcFormat = control.intraVlcFormat();
    const bool fieldDct = (command & (1u << 25)) != 0;
    const std::array<ps2_ipu::ShortAcRead, ps2_ipu::kShortAcWindow>& shortAc =
        ps2_ipu::shortAcReads(mpeg1, intraVlcFormat);
    // One AC coefficient at a scan position. The matrices arrive in zigzag
    // order; each coefficient takes the weight of its raster position,
    // whichever scan placed it there.
    const auto storeAc = [&](std::uint32_t position, std::int32_t level) {
        const std::uint8_t raster = scan[position];
        const std::uint8_t weight = m_ipuIntraMatrix[ps2_ipu::zigzagIndexOfRaster[raster]];
        const std::int32_t value = ps2_ipu::inverseQuantizeIntraAc(level, quantiserScale, weight, mpeg1);
        m_ipuCoefficients[raster] = value;
        m_ipuCoefficientRows |= static_cast<std::uint8_t>(1u << (raster / 8));
        // XOR keeps the low bit equal to the parity of the sum, so the check at the end of the
        // block needs no pass over all 64 values.
        m_ipuCoefficientParity ^= static_cast<std::uint32_t>(value);
    };

    // Block index, scan position, bit pointer and coefficients are all members, so a return for
    // lack of input anywhere in this loop resumes at the same code on the next service call.
    while (m_ipuBlockIndex <= 5) {
        if (m_ipuScanPosition != 0) {
            // The short AC codes of the block while a whole 32-bit window
            // lies ahead, read by table; the code that ends the run (an end
            // of block, a longer code, an escape or an error) is read below.
            const std::uint8_t* fifo = ipuFifoHead();
            const std::uint32_t limit = m_ipuFifoBytes * 8;
            std::uint32_t bit = m_ipuBitPointer;
            std::uint32_t position = m_ipuScanPosition;
            while (bit + 32 <= limit) {
                std::uint64_t word;
                std::memcpy(&word, fifo + bit / 8, 8);
                // Puts the 32 bits from the bit position at the top of a word: the byte swap makes
                // the load big-endian and the shift drops the bits already used in the first byte.
                const auto bits = static_cast<std::uint32_t>((__builtin_bswap64(word) << (bit & 7)) >> 32);
                const ps2_ipu::ShortAcRead code = shortAc[bits >> (32 - ps2_ipu::kShortAcBits)];
                // None of these codes is consumed here, so the general reader below sees it whole.
                // The position can stand at 64 after the last coefficient, and then any further
                // coefficient fails this test, even with a run of zero.
                if (code.length == 0 || code.run == ps2_ipu::kShortAcEndOfBlock || position + code.run >= 64) {
                    break;
                }
                bit += code.length;
                position += code.run;
                storeAc(position, code.level);
                ++position;
            }
            // Written back before the upkeep below, which works on the member pointer and may drop
            // or move FIFO bytes.
            m_ipuBitPointer = bit;
            m_ipuScanPosition = position;
        }
        // The FIFO upkeep before each code. While 32 bits lie ahead it could
        // only drop consumed quadwords and top the FIFO up, which no code
        // read needs and the upkeep before every return does as well, so it
        // is left for then: the buffered input is used up before the FIFO
        // is moved and refilled, once for several quadwords.
        if (m_ipuFifoBytes * 8 < m_ipuBitPointer + 32) {
            releaseIpuInputQuadwords();
        }
        const std::uint32_t available = m_ipuFifoBytes * 8;
        if (m_ipuBitPointer >= available) {
            return;
        }
        const std::uint32_t n = std::min(32u, available - m_ipuBitPointer);
        // The reader expects its bits at the top of the word, with their number beside them. With
        // 20 bits left they are shifted up by 12, and the count tells real bits from the zeros
        // below.
        const ps2_ipu::BitWindow window{peekIpuBits(m_ipuBitPointer, n) << (32 - n), n};
        const bool dc = m_ipuScanPosition == 0;
        const ps2_ipu::CoefficientRead read = dc ? ps2_ipu::readDcDifference(window, m_ipuBlockIndex > 3)
                                                 : ps2_ipu::readIntraAc(window, mpeg1, intraVlcFormat);
        // The code is cut off by the end of the input. Nothing has been consumed, so it is read
        // again once more data has arrived.
        if (read.status == ps2_ipu::ReadStatus::NeedMoreInput) {
            return;
        }
        const bool runPastBlock =
            !dc && read.status == ps2_ipu::ReadStatus::Coefficient && m_ipuScanPosition + read.run >= 64;
        if (read.status == ps2_ipu::ReadStatus::Invalid || runPastBlock) {
            if (traceIpu()) {
                vantorra::writeCapped(traceCounters().bdecError, stderr,
                                      "[ipu:bdec-error] block=" + std::to_string(m_ipuBlockIndex) +
                                          " scan=" + std::to_string(m_ipuScanPosition) + " bits=" + hex(window.bits) +
                                          " available=" + std::to_string(window.available));
            }
            // An invalid code, or a run leaving the block, ends the command with the error flag
            // set. The pointer stays in front of the bad code and the macroblock is not sent.
            m_ioRegisters[ee_io::ipuControl] |= kCtrlError;
            m_ipuPendingCommand.reset();
            releaseIpuInputQuadwords();
            return;
        }
        m_ipuBitPointer += read.length;
        if (dc) {
            // The four Y blocks share predictor 0; block 4 uses 1 and block 5 uses 2.
            const std::uint32_t predictor = m_ipuBlockIndex <= 3 ? 0 : m_ipuBlockIndex - 3;
            std::int32_t& value = m_ipuDcPredictors[predictor];
            value = std::clamp(value + read.level, -2048, 2047);
            // Every coefficient zero, then the DC: only the rows written
            // since the last clear can be other than zero.
            clearCoefficientRows(m_ipuCoefficients.data(), m_ipuCoefficientRows);
            // The factor is 8, 4 or 2 for precision 0, 1 or 2, which cancels the scale of the
            // predictor: the reset values 128, 256 and 512 all give 1024.
            m_ipuCoefficients[0] = value * (1 << (3 - precision));
            // The row mask starts again with just row 0, where the DC lies, to match the
            // coefficients cleared above.
            m_ipuCoefficientRows = 1;
            m_ipuCoefficientParity = static_cast<std::uint32_t>(m_ipuCoefficients[0]);
            m_ipuScanPosition = 1;
        } else if (read.status == ps2_ipu::ReadStatus::EndOfBlock) {
            // The sum of the coefficients is odd when an odd number of them
            // are: the low bit of all the values written, XORed.
            if (!mpeg1 && (m_ipuCoefficientParity & 1) == 0) {
                // An even sum is made odd by flipping the lowest bit of the last coefficient. Its
                // row is marked too, or the flipped value would be left over in the next block.
                m_ipuCoefficients[63] ^= 1;
                m_ipuCoefficientRows |= 0x80;
            }
            if (m_ipuBlockIndex <= 3) {
                // Y blocks lie in a picture 16 samples wide. Frame DCT puts blocks 0-3 at 0, 8,
                // 128 and 136. Field DCT puts them at 0, 8, 16 and 24 with a stride of 32, so the
                // upper and lower blocks fill alternate lines.
                const std::uint32_t offset =
                    (m_ipuBlockIndex & 1) * 8 + (m_ipuBlockIndex / 2) * (fieldDct ? 16 : 128);
                ps2_ipu::inverseDct(m_ipuCoefficients.data(), m_ipuMacroblock.data() + offset, fieldDct ? 32 : 16);
            } else {
                // The chroma blocks follow the 256 Y samples as packed 8x8 squares, block 4 at 256
                // and block 5 at 320.
                ps2_ipu::inverseDct(m_ipuCoefficients.data(), m_ipuMacroblock.data() + 256 + (m_ipuBlockIndex - 4) * 64,
                                    8);
            }
            ++m_ipuBlockIndex;
            m_ipuScanPosition = 0;
        } else {
            m_ipuScanPosition += read.run;
            storeAc(m_ipuScanPosition, read.level);
            ++m_ipuScanPosition;
        }
        // Reached once per macroblock, since the loop ends at index 6 and a resumed command does
        // not enter it again.
        if (m_ipuBlockIndex == 6) {
            std::uint32_t& ctrl = m_ioRegisters[ee_io::ipuControl];
            if ((ctrl & kCtrlCodedBlockPattern) != kCtrlCodedBlockPattern && traceIpu()) {
                vantorra::writeCapped(traceCounters().bdec, stderr,
                                      "[ipu:bdec] six blocks decoded, bit=" + hex(m_ipuBitPointer));
            }
            ctrl |= kCtrlCodedBlockPattern;
        }
    }
    finishIpuIntraBlock(command);
}

// After the six blocks: send the macroblock, then look at what follows it.
void PS2Memory::finishIpuIntraBlock(std::uint32_t) {
    // A resumed command comes back here with the sent count it had. Once all 768 bytes are out
    // this part is skipped, so the macroblock cannot be sent twice.
    if (m_ipuOutputBytesSent < kMacroblockOutputBytes) {
        // Samples go out as little-endian 16-bit values: on a little-endian
        // host, the samples' own bytes.
        std::uint8_t bytes[kMacroblockOutputBytes];
        const std::uint8_t* out = bytes;
        if constexpr (std::endian::native == std::endian::little) {
            out = reinterpret_cast<const std::uint8_t*>(m_ipuMacroblock.data());
        } else {
            for (std::uint32_t i = 0; i < kIpuMacroblockSamples; ++i) {
                bytes[2 * i] = static_cast<std::uint8_t>(m_ipuMacroblock[i]);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(m_ipuMacroblock[i] >> 8);
            }
        }
        transferIpuOutputToDma(out, kMacroblockOutputBytes);
        // Channel 3 did not take everything. The command stays pending, and the samples stay in
        // place until the channel is started again.
        if (m_ipuOutputBytesSent < kMacroblockOutputBytes) {
            return;
        }
    }
    releaseIpuInputQuadwords();
    if (m_ipuFifoBytes * 8 < m_ipuBitPointer + 8) {
        return;
    }
    // Eight zero bits suggest a start code or padding ahead. Anything else is ordinary data, and
    // only IPU_TOP is filled from it.
    if (peekIpuBits(m_ipuBitPointer, 8) == 0) {
        // Moves up to the next byte boundary, as the search below works in whole bytes: 13 becomes
        // 16, and 16 stays.
        m_ipuBitPointer = (m_ipuBitPointer + 7) & ~7u;
        std::uint32_t next24 = 0;
        for (;;) {
            releaseIpuInputQuadwords();
            if (m_ipuFifoBytes * 8 < m_ipuBitPointer + 24) {
                return;
            }
            // Zero bytes are skipped over the whole buffered input at once;
            // the FIFO is topped up again only once it runs short.
            std::uint32_t at = m_ipuBitPointer / 8;
            // Fetched anew in each round, because the upkeep above may have moved the held bytes.
            const std::uint8_t* fifo = ipuFifoHead();
            // Skips one byte for as long as three zeros stand in a row. The bytes 00 00 00 01 lose
            // the first one and leave 00 00 01, which is the prefix tested below.
            while (at + 3 <= m_ipuFifoBytes && fifo[at] == 0 && fifo[at + 1] == 0 && fifo[at + 2] == 0) {
                ++at;
            }
            // The skipped bytes are consumed for good, even when the input then runs out. A later
            // call finds the pointer further on and continues the search from there.
            m_ipuBitPointer = at * 8;
            if (at + 3 <= m_ipuFifoBytes) {
                next24 = peekIpuBits(m_ipuBitPointer, 24);
                break;
            }
        }
        // Exactly 000001 counts as a start code; any other value after the zeros is an error. The
        // prefix is not consumed, so it also appears at the top of IPU_TOP.
        m_ioRegisters[ee_io::ipuControl] |= next24 == 1 ? kCtrlStartCode : kCtrlError;
    }
    // The command stays pending until IPU_TOP can be filled whole. The checks above are then
    // repeated from the same bit with the same outcome, so setting the flag twice does no harm.
    if (m_ipuFifoBytes * 8 < m_ipuBitPointer + 32) {
        return;
    }
    m_ioRegisters.insert_or_assign(ee_io::ipuTop, peekIpuBits(m_ipuBitPointer, 32));
    m_ipuPendingCommand.reset();
}

// ---- CSC --------------------------------------------------------------------------

void PS2Memory::serviceIpuCsc() {
    // A count of zero skips the loop and completes the command at once.
    while (m_ipuCscMacroblocksLeft > 0) {
        // Input is gathered and converted only while the buffer is not full. When a call resumes
        // with a full buffer, the converted pixels are still waiting, and just the sending goes
        // on.
        if (m_ipuCscInputFill < kIpuCscInputBytes) {
            while (m_ipuCscInputFill < kIpuCscInputBytes) {
                releaseIpuInputQuadwords();
                const std::uint32_t available = m_ipuFifoBytes * 8;
                // Bytes gathered so far stay in the input buffer and are counted, so the command
                // can wait for data in the middle of a macroblock.
                if (available < m_ipuBitPointer + 8) {
                    return;
                }
                const std::uint64_t whole = (available - m_ipuBitPointer) / 8;
                // Never takes more than the current macroblock still needs; what is left in the
                // FIFO belongs to the next macroblock or the next command.
                const std::uint64_t take = std::min<std::uint64_t>(whole, kIpuCscInputBytes - m_ipuCscInputFill);
                if (m_ipuBitPointer % 8 == 0) {  // whole bytes: copy them as they are
                    std::memcpy(m_ipuCscInput.data() + m_ipuCscInputFill, ipuFifoHead() + m_ipuBitPointer / 8, take);
                    m_ipuCscInputFill += take;
                    m_ipuBitPointer += static_cast<std::uint32_t>(8 * take);
                    continue;
                }
                // With the pointer inside a byte, each sample spans two FIFO bytes and has to be
                // put together bit by bit.
                for (std::uint64_t i = 0; i < take; ++i) {
                    m_ipuCscInput[m_ipuCscInputFill++] = static_cast<std::uint8_t>(peekIpuBits(m_ipuBitPointer, 8));
                    m_ipuBitPointer += 8;
                }
            }
            const std::uint32_t index = m_ipuCscMacroblockCount - m_ipuCscMacroblocksLeft;
            if (traceIpu() && (index == 0 || index == m_ipuCscMacroblockCount / 2 ||
                               index + 1 == m_ipuCscMacroblockCount)) {
                const auto nonZero = [&](std::uint32_t from, std::uint32_t count) {
                    return std::to_string(std::count_if(m_ipuCscInput.begin() + from,
                                                        m_ipuCscInput.begin() + from + count,
                                                        [](std::uint8_t b) { return b != 0; }));
                };
                vantorra::writeLine(stderr, "[ipu:csc-input] block=" + std::to_string(index) + "/" +
                                                std::to_string(m_ipuCscMacroblockCount) +
                                                " nonzero_y=" + nonZero(0, 256) + " nonzero_cb=" + nonZero(256, 64) +
                                                " nonzero_cr=" + nonZero(320, 64));
            }
            // Uses the thresholds as they stand when the macroblock is complete. The 256 Y bytes
            // come first, then 64 of Cb and 64 of Cr.
            ps2_ipu::convertMacroblock(m_ipuCscInput.data(), m_ipuCscOutput.data(), m_ipuTh0, m_ipuTh1);
        }
        transferIpuOutputToDma(m_ipuCscOutput.data(), kIpuCscOutputBytes);
        // Output room ran out. The sent count remembers the position, and the input for the next
        // macroblock is not touched until this one has left completely.
        if (m_ipuOutputBytesSent < kIpuCscOutputBytes) {
            return;
        }
        // The three counters change together: a full input buffer left in place would make the
        // loop send the old pixels again as the next macroblock.
        --m_ipuCscMacroblocksLeft;
        m_ipuOutputBytesSent = 0;
        m_ipuCscInputFill = 0;
    }
    if (std::getenv("ZARN_TRACE_IPU") != nullptr) {
        vantorra::writeLine(stderr, "[ipu:csc-complete] d_stat=" + hex(storedIORegister(ee_io::dmacStatus)) +
                                        " input_qwc=" + std::to_string(storedIORegister(ee_io::ipuInputQwc)) +
                                        " output_qwc=" + std::to_string(storedIORegister(ee_io::ipuOutputQwc)));
    }
    // Cleared only after the last macroblock has been handed over, so IPU_CTRL reads as busy for
    // the whole conversion.
    m_ipuPendingCommand.reset();
}
