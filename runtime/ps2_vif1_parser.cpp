// The memory-side VIF1 parser: interprets a VIF1 code stream that the DMA
// controller delivers when no bridge claims the VIF1 channel. It keeps the
// VIF1 register block, loads micro programs (MPG), unpacks data into VU1 data
// memory (UNPACK), sends DIRECT/DIRECTHL data to the GIF as path 2, masks path
// 3, and starts or continues VU1 programs through the two callbacks. Every
// command completes at once.
#include "ps2_memory.h"

#include <algorithm>
#include <cstring>

#include "ee_io_registers.h"

namespace {

using ee_io::Vif1Reg;

constexpr std::uint32_t kStatMark = 1u << 6;
constexpr std::uint32_t kStatDbf = 1u << 7;
constexpr std::uint32_t kStatInterrupt = 1u << 11;
constexpr std::uint32_t kDataQuadwords = 1024;

// One VIF code word.
struct VifCode {
    std::uint32_t bits;
    std::uint32_t immediate() const { return bits & 0xFFFF; }
    std::uint32_t num() const { return (bits >> 16) & 0xFF; }
    std::uint32_t cmd() const { return (bits >> 24) & 0x7F; }
    bool interrupt() const { return (bits >> 31) != 0; }
};

// Copies through memcpy because codes and data may sit at any byte offset, where a direct 32-bit
// load could be misaligned. The caller makes sure four bytes remain.
std::uint32_t readWord(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// NLOOP of the first GIF tag when it is an IMAGE tag, else 0.
std::uint32_t gifImageQwcFromTag(const std::uint8_t* data, std::uint64_t size) {
    if (size < 16) {
        return 0;
    }
    std::uint64_t tag;
    std::memcpy(&tag, data, 8);
    // Bits 58-59 hold the tag's format, where 2 is IMAGE, and the low 15 bits hold NLOOP, which
    // for IMAGE counts quadwords of data after the tag. An IMAGE tag with NLOOP 0 gives the same 0
    // as any other format, and the caller treats both as nothing owed.
    return ((tag >> 58) & 3) == 2 ? static_cast<std::uint32_t>(tag & 0x7FFF) : 0;
}

}  // namespace

void PS2Memory::resetVifBlocks() {
    m_vif1Registers.fill(0);
    // A count left over from before the reset would make the parser take the first codes of the
    // next stream for image data.
    clearVif1DirectContinuation();
}

void PS2Memory::clearVif1DirectContinuation() {
    m_pendingImageQwc = 0;
    m_pendingImageDirectHl = false;
}

void PS2Memory::processVIF1Data(std::uint32_t ramOffset, std::uint32_t size) {
    if (!m_rdram || !m_gsVram || size == 0 || ramOffset >= m_rdramSize) {
        return;
    }
    // Clips a span that would run past the end of RAM instead of refusing it. The offset test
    // above keeps this subtraction from going below zero.
    const std::uint64_t clipped = std::min<std::uint64_t>(size, m_rdramSize - ramOffset);
    processVIF1Data(m_rdram.get() + ramOffset, static_cast<std::uint32_t>(clipped));
}

void PS2Memory::processVIF1Data(const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr || !m_gsVram || size == 0) {
        return;
    }
    auto reg = [this](Vif1Reg r) -> std::uint32_t& { return m_vif1Registers[static_cast<std::size_t>(r)]; };
    // TOPS is derived from BASE, OFST and DBF, so a command that changes one of them has to call
    // this afterwards. With BASE 0x100 and OFST 0x80 it is 0x100 while DBF is clear and 0x180
    // while it is set; sums wrap at 1024 quadwords.
    auto recomputeTops = [&] {
        const std::uint32_t base = reg(Vif1Reg::Base) & 0x3FF;
        reg(Vif1Reg::Tops) = (reg(Vif1Reg::Stat) & kStatDbf) == 0
                                 ? base
                                 : (base + (reg(Vif1Reg::Ofst) & 0x3FF)) & 0x3FF;
    };
    const std::uint64_t end = size;
    std::uint64_t p = 0;
    // One to three bytes left at the end cannot hold a code and are dropped. Only the owed image
    // count and the registers carry over to the next call.
    while (p + 4 <= end) {
        // A DIRECT whose IMAGE data ran past the previous span owes the GIF
        // its quadwords before any further VIF code.
        if (m_pendingImageQwc != 0) {
            // Whole quadwords only. If fewer than 16 bytes remain the count stays owed, and the
            // next call goes on with it from its own first byte.
            const std::uint64_t avail = (end - p) / 16;
            if (avail == 0) {
                return;
            }
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_pendingImageQwc, avail));
            std::vector<std::uint8_t> packet(16 + static_cast<std::size_t>(n) * 16, 0);
            // The continued data needs a GIF tag of its own: IMAGE format, NLOOP n, and the
            // end-of-packet bit only on the piece that pays off the debt. With 60 quadwords owed
            // and 20 available, this piece carries NLOOP 20 without that bit and leaves 40.
            std::uint64_t tag = n | (n == m_pendingImageQwc ? 0x8000ull : 0) | (2ull << 58);
            std::memcpy(packet.data(), &tag, 8);
            std::memcpy(packet.data() + 16, data + p, static_cast<std::size_t>(n) * 16);
            submitGifPacket(GifPathId::Path2, packet.data(), static_cast<std::uint32_t>(packet.size()), true,
                            m_pendingImageDirectHl);
            p += static_cast<std::uint64_t>(n) * 16;
            m_pendingImageQwc -= n;
            if (m_pendingImageQwc == 0) {
                m_pendingImageDirectHl = false;
            }
            continue;
        }

        const VifCode code{readWord(data + p)};
        p += 4;
        reg(Vif1Reg::Code) = code.bits;
        reg(Vif1Reg::Num) = code.num();
        if (code.interrupt()) {
            // Only the status bit is recorded; the command itself still runs and parsing goes on.
            reg(Vif1Reg::Stat) |= kStatInterrupt;
        }
        const std::uint32_t cmd = code.cmd();
        switch (cmd) {
            case 0x00:  // NOP
            case 0x10:  // FLUSHE
            case 0x11:  // FLUSH
            case 0x13:  // FLUSHA
                break;
            case 0x01:  // STCYCL
                reg(Vif1Reg::Cycle) = code.immediate();
                break;
            case 0x02:  // OFFSET
                reg(Vif1Reg::Ofst) = code.immediate() & 0x3FF;
                // Clearing DBF before recomputeTops makes TOPS equal BASE again, so double
                // buffering restarts at the first buffer.
                reg(Vif1Reg::Stat) &= ~kStatDbf;
                recomputeTops();
                break;
            case 0x03:  // BASE
                reg(Vif1Reg::Base) = code.immediate() & 0x3FF;
                recomputeTops();
                break;
            case 0x04:  // ITOP
                reg(Vif1Reg::Itop) = code.immediate() & 0x3FF;
                break;
            case 0x05:  // STMOD
                reg(Vif1Reg::Mode) = code.immediate() & 3;
                break;
            case 0x06:  // MSKPATH3
                setPath3Masked((code.immediate() & 0x8000) != 0);
                break;
            case 0x07:  // MARK
                reg(Vif1Reg::Mark) = code.immediate();
                reg(Vif1Reg::Stat) |= kStatMark;
                break;
            case 0x14:  // MSCAL
            case 0x15:  // MSCALF
            case 0x17:  // MSCNT
                reg(Vif1Reg::Itops) = reg(Vif1Reg::Itop) & 0x3FF;
                // Each program start swaps buffers, so later UNPACKs that add TOPS fill the other
                // one. With BASE 0 and OFST 0x200, successive starts move TOPS to 0x200, then 0,
                // then 0x200.
                reg(Vif1Reg::Stat) ^= kStatDbf;
                recomputeTops();
                if (cmd == 0x17) {
                    if (m_vu1Mscnt) {
                        m_vu1Mscnt(reg(Vif1Reg::Itop));
                    }
                } else if (m_vu1Mscal) {
                    // The immediate counts 8-byte instruction pairs while the callback gets a byte
                    // address: 0x10 becomes 0x80. MSCNT above passes no address because it
                    // continues from where the program stopped.
                    m_vu1Mscal(code.immediate() * 8, reg(Vif1Reg::Itop));
                }
                break;
            case 0x20:  // STMASK
                // A code whose operand is cut off ends the span with the register unchanged. The
                // operand is not awaited in the next call, which begins with a fresh code.
                if (end - p < 4) {
                    return;
                }
                reg(Vif1Reg::Mask) = readWord(data + p);
                p += 4;
                break;
            case 0x30:  // STROW
            case 0x31:  // STCOL
            {
                if (end - p < 16) {
                    return;
                }
                const Vif1Reg first = cmd == 0x30 ? Vif1Reg::Row0 : Vif1Reg::Col0;
                for (int i = 0; i < 4; ++i) {
                    // Relies on the four Row registers, and likewise the four Col registers,
                    // having consecutive indices in Vif1Reg.
                    m_vif1Registers[static_cast<std::size_t>(first) + i] = readWord(data + p + i * 4);
                }
                p += 16;
                break;
            }
            case 0x4A:  // MPG
            {
                const std::uint64_t start = static_cast<std::uint64_t>(code.immediate()) * 8;
                // NUM has eight bits, so 0 stands for 256 pairs, or 2,048 bytes.
                const std::uint64_t pairs = code.num() == 0 ? 256 : code.num();
                const std::uint64_t bytes = pairs * 8;
                if (m_vu1Code && start < kVu1CodeSize) {
                    // A program that runs past the end of VU1 code memory is clipped, not wrapped.
                    // The copy happens only if all of the clipped length is present in the span.
                    const std::uint64_t len = std::min<std::uint64_t>(bytes, kVu1CodeSize - start);
                    if (p + len <= end) {
                        std::memcpy(m_vu1Code.get() + start, data + p, static_cast<std::size_t>(len));
                    }
                }
                // Advances by the full length, not the clipped one, so that the next word read is
                // a code and not the tail of the program.
                p += bytes;
                if (p > end) {
                    return;
                }
                break;
            }
            case 0x50:  // DIRECT
            case 0x51:  // DIRECTHL
            {
                // An immediate of 0 stands for 65,536 quadwords. That is 1 MiB, so the byte count
                // passed below still fits in 32 bits.
                std::uint64_t q = code.immediate() == 0 ? 65536 : code.immediate();
                const std::uint64_t avail = (end - p) / 16;
                const bool cutShort = q > avail;
                q = std::min(q, avail);
                const bool directHl = cmd == 0x51;
                if (q > 0) {
                    submitGifPacket(GifPathId::Path2, data + p, static_cast<std::uint32_t>(q * 16), true, directHl);
                    const std::uint32_t m = gifImageQwcFromTag(data + p, q * 16);
                    // One of the q quadwords sent is the tag itself, so q - 1 were image data. If
                    // the tag announces 100 and 41 quadwords were sent, 40 are delivered and 60
                    // stay owed. The DIRECTHL flag is kept with them so that the continuation is
                    // submitted the same way.
                    if (m > 0 && m > q - 1) {
                        m_pendingImageQwc = static_cast<std::uint32_t>(m - (q - 1));
                        m_pendingImageDirectHl = directHl;
                    }
                }
                p += q * 16;
                if (cutShort) {
                    return;
                }
                break;
            }
            default:
                if (cmd >= 0x60) {
                    p = unpackVif1(code.bits, data, p, end);
                    // A position past the end means the data was cut short; unpackVif1 has then
                    // written nothing.
                    if (p > end) {
                        return;
                    }
                }
                break;  // any other code: only the word is consumed
        }
    }
}

// Expands packed vectors into VU1 data memory, one quadword per write, and returns the position
// after the packed data. The size is worked out before anything is written, so the caller can step
// over the data even when no write takes place.
std::uint64_t PS2Memory::unpackVif1(std::uint32_t codeBits, const std::uint8_t* data, std::uint64_t p,
                                    std::uint64_t end) {
    auto reg = [this](Vif1Reg r) -> std::uint32_t& { return m_vif1Registers[static_cast<std::size_t>(r)]; };
    const VifCode code{codeBits};
    const std::uint32_t cmd = code.cmd();
    const std::uint32_t vn = (cmd >> 2) & 3;
    const std::uint32_t vl = cmd & 3;
    const bool masking = (cmd & 0x10) != 0;
    const std::uint32_t components = vn + 1;

    const std::uint32_t bitsPerComponent = vl == 0 ? 32 : vl == 1 ? 16 : vl == 2 ? 8 : (vn == 3 ? 4 : 16);
    const bool v45 = vl == 3 && vn == 3;
    const bool decodable = vl != 3 || v45;
    const std::uint32_t elementBits = v45 ? 16 : components * bitsPerComponent;
    const std::uint32_t elementBytes = (elementBits + 7) / 8;

    const std::uint32_t writes = code.num() == 0 ? 256 : code.num();
    std::uint32_t cl = reg(Vif1Reg::Cycle) & 0xFF;
    std::uint32_t wl = (reg(Vif1Reg::Cycle) >> 8) & 0xFF;
    // Zero is read as 1, which also keeps the divisions by wl below defined.
    cl = cl == 0 ? 1 : cl;
    wl = wl == 0 ? 1 : wl;
    // With CL below WL, only the first CL writes of every WL consume data; the rest are filled.
    // For 10 writes with WL 4 and CL 1, that is 2 * 1 + min(2, 1) = 3 elements. Otherwise each
    // write takes one.
    const std::uint64_t elements =
        cl >= wl ? writes : static_cast<std::uint64_t>(writes / wl) * cl + std::min(writes % wl, cl);
    // Packed data is padded to a whole word so the next code stays aligned: five elements of three
    // 16-bit components take 30 bytes, rounded up to 32.
    const std::uint64_t dataBytes = (elements * elementBytes + 3) & ~3ull;

    std::uint32_t address = code.immediate() & 0x3FF;
    if ((code.immediate() & 0x8000) != 0) {
        address = (address + (reg(Vif1Reg::Tops) & 0x3FF)) & 0x3FF;
    }
    const bool isUnsigned = (code.immediate() & 0x4000) != 0;
    const std::uint32_t mode = reg(Vif1Reg::Mode) & 3;

    if (m_vu1Data && dataBytes > 0 && p + dataBytes <= end) {
        std::uint64_t taken = 0;
        const std::uint8_t* src = data + p;
        for (std::uint32_t j = 0; j < writes; ++j) {
            const std::uint32_t cycle = j % wl;
            const bool takesData = (cl >= wl || cycle < cl) && taken < elements;
            // Filling writes go to consecutive quadwords. Otherwise each group of WL writes starts
            // CL quadwords after the last: with CL 4 and WL 2 the offsets are 0, 1, 4, 5, 8, 9.
            // Both forms wrap at 1024.
            const std::uint32_t target =
                cl < wl ? (address + j) & 0x3FF : (address + (j / wl) * cl + cycle) & (kDataQuadwords - 1);
            std::uint8_t* dst = m_vu1Data.get() + static_cast<std::size_t>(target) * 16;
            std::uint32_t old[4];
            std::memcpy(old, dst, 16);
            // Starting from the old contents lets two- and three-component formats leave the
            // remaining fields as they were.
            std::uint32_t decoded[4] = {old[0], old[1], old[2], old[3]};
            const std::uint8_t* s = src + taken * elementBytes;
            bool wasDecoded = false;
            if (takesData) {
                ++taken;
                if (decodable) {
                    wasDecoded = true;
                    if (v45) {
                        std::uint16_t v;
                        std::memcpy(&v, s, 2);
                        decoded[0] = v & 0x1F;
                        decoded[1] = (v >> 5) & 0x1F;
                        decoded[2] = (v >> 10) & 0x1F;
                        decoded[3] = (v >> 15) & 1;
                    } else {
                        auto component = [&](std::uint32_t i) -> std::uint32_t {
                            if (vl == 0) {
                                return readWord(s + i * 4);
                            }
                            if (vl == 1) {
                                std::uint16_t h;
                                std::memcpy(&h, s + i * 2, 2);
                                return isUnsigned ? h : static_cast<std::uint32_t>(static_cast<std::int16_t>(h));
                            }
                            const std::uint8_t b = s[i];
                            return isUnsigned ? b : static_cast<std::uint32_t>(static_cast<std::int8_t>(b));
                        };
                        if (components == 1) {
                            const std::uint32_t v = component(0);
                            // A single component is spread over all four fields.
                            decoded[0] = decoded[1] = decoded[2] = decoded[3] = v;
                        } else {
                            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(components, 4); ++i) {
                                decoded[i] = component(i);
                            }
                        }
                    }
                } else if (!masking && (mode == 0 || mode == 3)) {
                    std::memcpy(dst, s, std::min<std::uint32_t>(elementBytes, 16));
                    continue;
                }
            }
            std::uint32_t result[4];
            // The mask register describes four cycles of four fields at two bits each; cycles
            // after the fourth reuse the last group. Cycle 1, field 2 uses bits 12-13.
            const std::uint32_t row = std::min<std::uint32_t>(cycle, 3);
            for (std::uint32_t n = 0; n < 4; ++n) {
                std::uint32_t maskBits = masking ? (reg(Vif1Reg::Mask) >> ((row * 4 + n) * 2)) & 3 : 0;
                // A filling write has no data of its own, so an unmasked field takes the row
                // register instead.
                if (!takesData && maskBits == 0) {
                    maskBits = 1;
                }
                std::uint32_t& rowReg = m_vif1Registers[static_cast<std::size_t>(Vif1Reg::Row0) + n];
                switch (maskBits) {
                    case 0:
                        if (wasDecoded) {
                            std::uint32_t value = decoded[n];
                            // Mode 1 adds the row register as a fixed offset. Mode 2 also stores
                            // the sum back, so the data acts as differences: a row of 10 with
                            // inputs 1 and 2 writes 11, then 13. Fields masked away from data
                            // leave the row register alone.
                            if (!v45 && (mode == 1 || mode == 2)) {
                                value += rowReg;
                                if (mode == 2) {
                                    rowReg = value;
                                }
                            }
                            result[n] = value;
                        } else {
                            result[n] = old[n];
                        }
                        break;
                    case 1:
                        result[n] = rowReg;
                        break;
                    case 2:
                        // Column values are chosen by write cycle, whereas row values are chosen
                        // by field.
                        result[n] = m_vif1Registers[static_cast<std::size_t>(Vif1Reg::Col0) + row];
                        break;
                    default:
                        result[n] = old[n];
                        break;
                }
            }
            std::memcpy(dst, result, 16);
        }
    }
    return p + dataBytes;
}
