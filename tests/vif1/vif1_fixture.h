// Builders for VIF codes, DMA tags in a main-RAM image and small catalog
// programs, shared by the VIF1 tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vu1_fixture.h"

namespace vif1test {

using u32 = std::uint32_t;

constexpr u32 code(u32 command, u32 num = 0, u32 immediate = 0) { return command << 24 | num << 16 | immediate; }
constexpr u32 NOPc() { return 0; }
constexpr u32 STCYCL(u32 cl, u32 wl) { return code(0x01, 0, wl << 8 | cl); }
constexpr u32 OFFSET(u32 v) { return code(0x02, 0, v); }
constexpr u32 BASE(u32 v) { return code(0x03, 0, v); }
constexpr u32 ITOP(u32 v) { return code(0x04, 0, v); }
constexpr u32 STMOD(u32 v) { return code(0x05, 0, v); }
constexpr u32 MSKPATH3(bool masked) { return code(0x06, 0, masked ? 0x8000 : 0); }
constexpr u32 FLUSH() { return code(0x11); }
constexpr u32 FLUSHA() { return code(0x13); }
constexpr u32 MSCAL(u32 pairAddress) { return code(0x14, 0, pairAddress); }
constexpr u32 MSCALF(u32 pairAddress) { return code(0x15, 0, pairAddress); }
constexpr u32 MPG(u32 num, u32 immediate) { return code(0x4A, num, immediate); }
constexpr u32 DIRECT(u32 quads) { return code(0x50, 0, quads); }
constexpr u32 DIRECTHL(u32 quads) { return code(0x51, 0, quads); }
constexpr u32 UNPACK_V4_32(u32 num, u32 immediate) { return code(0x6C, num, immediate); }

enum TagId : u32 { kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5, kRet = 6, kEnd = 7 };

// A main-RAM image with tag and word writers.
struct Ram {
    std::vector<std::byte> bytes = std::vector<std::byte>(1u << 20);

    void word(u32 address, u32 value) { std::memcpy(bytes.data() + address, &value, 4); }
    // A tag at `address`; `upper` are the two words VIF1 sees with TTE.
    void tag(u32 address, u32 id, u32 qwc, u32 addr = 0, u32 upper0 = 0, u32 upper1 = 0, bool irq = false) {
        word(address, (irq ? 0x8000'0000u : 0) | id << 28 | qwc);
        word(address + 4, addr);
        word(address + 8, upper0);
        word(address + 12, upper1);
    }
    // Words at `address`, padded with NOP codes to whole quadwords; returns
    // the quadword count.
    u32 words(u32 address, const std::vector<u32>& w) {
        const u32 qwc = static_cast<u32>((w.size() + 3) / 4);
        for (u32 k = 0; k < qwc * 4; ++k) {
            word(address + 4 * k, k < w.size() ? w[k] : 0);
        }
        return qwc;
    }
    // A cnt tag at `address` carrying `w`; returns the address after it.
    u32 cnt(u32 address, const std::vector<u32>& w) {
        const u32 qwc = words(address + 16, w);
        tag(address, kCnt, qwc);
        return address + 16 + qwc * 16;
    }
    // An end tag carrying `w`.
    u32 end(u32 address, const std::vector<u32>& w = {}) {
        const u32 qwc = words(address + 16, w);
        tag(address, kEnd, qwc);
        return address + 16 + qwc * 16;
    }
    std::span<const std::byte> span() const { return bytes; }
};

// A catalog record that owns its pairs.
struct Program {
    std::vector<vu1test::Words> words;
    std::vector<zarn::vu::Pair> pairs;
    u32 micro = 0;

    Program(std::vector<vu1test::Words> w, u32 microAddress) : words(std::move(w)), pairs(vu1test::decode(words)), micro(microAddress) {}
    zarn::vu::Packet packet() const { return zarn::vu::Packet{0, micro, pairs}; }
    // The MPG code and its payload (lower, upper per pair).
    std::vector<u32> upload() const {
        std::vector<u32> out{MPG(static_cast<u32>(words.size() & 0xFF), micro / 8)};
        for (const vu1test::Words& w : words) {
            out.push_back(w.second);
            out.push_back(w.first);
        }
        return out;
    }
};

// `count` no-operation pairs, then the E-bit pair and its delay pair.
inline std::vector<vu1test::Words> idle_program(std::size_t count) {
    std::vector<vu1test::Words> w(count, vu1test::U(vu_enc::NOP()));
    for (const vu1test::Words& e : vu1test::end_pairs()) {
        w.push_back(e);
    }
    return w;
}

inline std::vector<u32> cat(std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace vif1test
