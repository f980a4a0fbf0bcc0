// Shared pieces of the IPU tests: a machine with 32 MiB of RAM, the register
// and channel moves a guest makes, and a bit writer for hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ee_io_registers.h"
#include "ps2_memory.h"

namespace ipu_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFifoAddress = 0x1000'7010;
constexpr std::uint32_t kCtrlBusy = 1u << 31;
constexpr std::uint32_t kCtrlError = 1u << 14;
constexpr std::uint32_t kCtrlStartCode = 1u << 15;
constexpr std::uint32_t kDStatIpuOut = 1u << 3;
constexpr std::uint32_t kDStatIpuIn = 1u << 4;

// The quantiser code starts at bit 16 and is not masked, so it must fit in five bits. For example,
// bdec(5, true) gives 0x2C050000.
constexpr std::uint32_t bdec(std::uint32_t quantiserCode, bool resetDc, bool fieldDct = false, std::uint32_t advance = 0) {
    return (2u << 28) | (1u << 27) | (resetDc ? 1u << 26 : 0) | (fieldDct ? 1u << 25 : 0) | (quantiserCode << 16) |
           advance;
}
// The table number fills bits 26 and 27, so it must be 0 to 3. The driver reads address increments
// from table 0 and macroblock types from table 1.
constexpr std::uint32_t vdec(std::uint32_t table, std::uint32_t advance = 0) {
    return (3u << 28) | (table << 26) | advance;
}
constexpr std::uint32_t fdec(std::uint32_t advance = 0) { return (4u << 28) | advance; }
// BCLR has opcode 0, so the word is just a bit position within one 128-bit quadword; 128 wraps to
// 0.
constexpr std::uint32_t bclr(std::uint32_t bitPointer) { return bitPointer & 0x7F; }
constexpr std::uint32_t setiq(bool nonIntra = false, std::uint32_t advance = 0) {
    return (5u << 28) | (nonIntra ? 1u << 27 : 0) | advance;
}
constexpr std::uint32_t setvq() { return 6u << 28; }
constexpr std::uint32_t csc(std::uint32_t macroblocks) { return (7u << 28) | macroblocks; }
constexpr std::uint32_t setth(std::uint32_t th0, std::uint32_t th1) { return (9u << 28) | (th1 << 16) | th0; }

// Bits written most significant first; the last byte padded with zeros.
class BitWriter {
public:
    // Takes the low `bits` bits of value, so put(5, 3) writes 1, 0, 1. Zero writes nothing; above
    // 32 the shift would be undefined.
    void put(std::uint32_t value, std::uint32_t bits) {
        for (std::uint32_t i = bits; i-- > 0;) {
            putBit((value >> i) & 1);
        }
    }
    // Characters other than 0 and 1 are passed over, so a code can be spaced for reading: "0000 1"
    // writes five bits.
    void put(const std::string& bitString) {
        for (const char c : bitString) {
            if (c == '0' || c == '1') {
                putBit(c == '1');
            }
        }
    }
    void alignByte() {
        while (m_bits % 8 != 0) {
            putBit(false);
        }
    }
    std::uint64_t bitCount() const { return m_bits; }
    const Bytes& bytes() const { return m_bytes; }

private:
    void putBit(bool bit) {
        // A new byte starts as zero, so bits not yet written already read as padding and back()
        // below has a byte to refer to.
        if (m_bits % 8 == 0) {
            m_bytes.push_back(0);
        }
        if (bit) {
            // With 9 bits written, the next one is 0x80 >> 1 = 0x40 of the second byte.
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
        }
        ++m_bits;
    }
    Bytes m_bytes;
    std::uint64_t m_bits = 0;
};

// The guest side of the IPU on a fresh machine.
class IpuMachine {
public:
    IpuMachine() { EXPECT_TRUE(memory.initialize(0x200'0000)); }

    void command(std::uint32_t value) { memory.writeIORegister(ee_io::ipuCommand, value); }
    void control(std::uint32_t value) { memory.writeIORegister(ee_io::ipuControl, value); }
    std::uint32_t ctrl() { return memory.readIORegister(ee_io::ipuControl); }
    // Reads the register that command() writes, so fetch a result before issuing the next command.
    std::uint32_t cmdResult() { return memory.readIORegister(ee_io::ipuCommand); }
    std::uint32_t top() { return memory.readIORegister(ee_io::ipuTop); }
    bool busy() { return (ctrl() & kCtrlBusy) != 0; }
    std::uint32_t dstat() { return memory.readIORegister(ee_io::dmacStatus); }

    // A 128-bit store to the FIFO register.
    void storeQuadword(const std::uint8_t* bytes16) {
        __m128i v;
        std::memcpy(&v, bytes16, 16);
        memory.write128(kFifoAddress, v);
    }
    // Copies bytes to RAM (zero padding to whole quadwords) and starts the
    // to-IPU channel on them.
    void startInput(std::uint32_t madr, const std::uint8_t* data, std::size_t size) {
        // Rounds up to whole quadwords, for example 20 bytes to 32. The caller keeps madr plus
        // this length inside RAM.
        const std::size_t padded = (size + 15) / 16 * 16;
        std::memset(memory.getRDRAM() + madr, 0, padded);
        std::memcpy(memory.getRDRAM() + madr, data, size);
        startInputChannel(madr, static_cast<std::uint32_t>(padded / 16));
    }
    void startInputChannel(std::uint32_t madr, std::uint32_t qwc, std::uint32_t chcr = 0x100) {
        memory.writeIORegister(ee_io::ipuInputMadr, madr);
        memory.writeIORegister(ee_io::ipuInputQwc, qwc);
        // Written last because it starts the transfer, which needs the address and count already
        // set.
        memory.writeIORegister(ee_io::ipuInputChcr, chcr);
    }
    // The count is in quadwords: one macroblock of 384 16-bit samples takes 48.
    void startOutput(std::uint32_t madr, std::uint32_t qwc) {
        memory.writeIORegister(ee_io::ipuOutputMadr, madr);
        memory.writeIORegister(ee_io::ipuOutputQwc, qwc);
        memory.writeIORegister(ee_io::ipuOutputChcr, 0x100);
    }
    Bytes ram(std::uint32_t address, std::size_t size) {
        const std::uint8_t* at = memory.getRDRAM() + address;
        return Bytes(at, at + size);
    }

    PS2Memory memory;
};

}  // namespace ipu_test
