// Shared fixture and GIF packet builders for the GS tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gs.h"

namespace gstest {

// GIF tag words: lo carries NLOOP, EOP, PRE, PRIM, FLG and NREG; hi the descriptors.
inline std::uint64_t tagLo(std::uint32_t nloop, bool eop, std::uint32_t flg, std::uint32_t nreg, bool pre = false,
                           std::uint32_t primField = 0) {
    return (nloop & 0x7FFFull) | (eop ? 1ull << 15 : 0) | (pre ? 1ull << 46 : 0) |
           (static_cast<std::uint64_t>(primField & 0x7FF) << 47) | (static_cast<std::uint64_t>(flg & 3) << 58) |
           (static_cast<std::uint64_t>(nreg & 0xF) << 60);
}

// A packet as a growing byte buffer of 64-bit words.
struct Packet {
    std::vector<std::uint8_t> bytes;
    Packet& word(std::uint64_t v) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(bytes.data() + at, &v, 8);
        return *this;
    }
    Packet& qword(std::uint64_t lo, std::uint64_t hi) { return word(lo).word(hi); }
    Packet& tag(std::uint32_t nloop, bool eop, std::uint32_t flg, std::uint32_t nreg, std::uint64_t regs,
                bool pre = false, std::uint32_t primField = 0) {
        return qword(tagLo(nloop, eop, flg, nreg, pre, primField), regs);
    }
    // One A+D quadword.
    Packet& ad(std::uint8_t reg, std::uint64_t value) { return qword(value, reg); }
    Packet& raw(const std::vector<std::uint8_t>& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// A GS bound to its own 4 MiB local memory and a register block in the
// state the memory starts with.
class GsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vram.assign(0x40'0000, 0);
        regs = GSRegisters{};
        regs.dispfb1 = regs.dispfb2 = 0x1400;
        regs.display1 = regs.display2 = 0x001B'F27F'0000'0000ull;
        gs.init(vram.data(), static_cast<std::uint32_t>(vram.size()), &regs);
    }

    void send(const Packet& p) { gs.processGIFPacket(p.bytes.data(), p.size()); }

    // BITBLTBUF, TRXPOS, TRXREG and TRXDIR as A+D writes.
    void setupTransfer(std::uint32_t sbp, std::uint32_t sbw, std::uint8_t spsm, std::uint32_t dbp, std::uint32_t dbw,
                       std::uint8_t dpsm, std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax,
                       std::uint32_t dsay, std::uint32_t w, std::uint32_t h, std::uint32_t dir,
                       std::uint32_t trxdir) {
        gs.writeRegister(0x50, sbp | static_cast<std::uint64_t>(sbw) << 16 | static_cast<std::uint64_t>(spsm) << 24 |
                                   static_cast<std::uint64_t>(dbp) << 32 | static_cast<std::uint64_t>(dbw) << 48 |
                                   static_cast<std::uint64_t>(dpsm) << 56);
        gs.writeRegister(0x51, ssax | static_cast<std::uint64_t>(ssay) << 16 | static_cast<std::uint64_t>(dsax) << 32 |
                                   static_cast<std::uint64_t>(dsay) << 48 | static_cast<std::uint64_t>(dir) << 59);
        gs.writeRegister(0x52, w | static_cast<std::uint64_t>(h) << 32);
        gs.writeRegister(0x53, trxdir);
    }

    // Sends data as IMAGE packets of at most `chunk` quadwords each.
    void sendImage(const std::vector<std::uint8_t>& data, std::uint32_t chunkQwords = 0x7FFF) {
        std::vector<std::uint8_t> padded = data;
        padded.resize((padded.size() + 15) / 16 * 16, 0);
        for (std::size_t at = 0; at < padded.size();) {
            const std::size_t n = std::min<std::size_t>(chunkQwords * 16, padded.size() - at);
            Packet p;
            p.tag(static_cast<std::uint32_t>(n / 16), true, 2, 0, 0);
            p.raw(std::vector<std::uint8_t>(padded.begin() + at, padded.begin() + at + n));
            send(p);
            at += n;
        }
    }

    std::uint32_t word32(std::uint32_t address) const {
        std::uint32_t v;
        std::memcpy(&v, vram.data() + address, 4);
        return v;
    }

    std::vector<std::uint8_t> vram;
    GSRegisters regs{};
    GS gs;
};

}  // namespace gstest
