// A VU1 micro executor over a fresh micro memory, with a GIF path 1 sink that
// records (or refuses) what XGKICK sends, and helpers to load encoded
// programs and run them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <vector>

#include "micro_executor.h"
#include "vu_encoder.h"

namespace vu1test {

using zarn::vu::Quad;

inline std::uint32_t fb(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float bf(std::uint32_t b) { return std::bit_cast<float>(b); }

struct RecordingSink : zarn::vu::GifPath1 {
    bool accept = true;
    std::vector<std::vector<Quad>> packets;
    bool submit(std::span<const Quad> quadwords) override {
        packets.emplace_back(quadwords.begin(), quadwords.end());
        return accept;
    }
};

// One instruction pair as {upper, lower}.
using Words = std::pair<std::uint32_t, std::uint32_t>;

inline Words P(std::uint32_t upper, std::uint32_t lower) { return {upper, lower}; }
inline Words L(std::uint32_t lower) { return {vu_enc::NOP(), lower}; }
inline Words U(std::uint32_t upper) { return {upper, vu_enc::LNOP()}; }
// The closing pairs of a program: E bit, then its delay pair.
inline std::vector<Words> end_pairs() { return {U(vu_enc::ebit(vu_enc::NOP())), U(vu_enc::NOP())}; }

// Decodes the words as the catalog generator does and uploads them.
inline std::vector<zarn::vu::Pair> decode(const std::vector<Words>& words) {
    std::vector<zarn::vu::Pair> pairs;
    for (const Words& w : words) {
        pairs.push_back(zarn::vu::decode_pair(w.first, w.second));
    }
    return pairs;
}
inline bool upload(zarn::vu::MicroMemory& memory, const std::vector<Words>& words, std::uint32_t micro) {
    const std::vector<zarn::vu::Pair> pairs = decode(words);
    return memory.upload(zarn::vu::Packet{0, micro, pairs});
}

class Vu1Test : public testing::Test {
protected:
    RecordingSink sink;
    zarn::vu::MicroMemory code{1};
    zarn::vu::MicroExecutor vu{code, &sink};

    // Uploads a program (with the closing pairs appended) and starts it.
    void load(std::vector<Words> words, std::uint32_t micro = 0, zarn::vu::VifRegisters vif = {}) {
        for (const Words& w : end_pairs()) {
            words.push_back(w);
        }
        ASSERT_TRUE(upload(code, words, micro));
        vu.start(micro, vif);
    }

    // Steps until a status other than 0; returns that result.
    zarn::vu::StepResult run(std::size_t limit = 10000) {
        zarn::vu::StepResult r;
        for (std::size_t n = 0; n < limit; ++n) {
            r = vu.step();
            if (r.status != 0) {
                return r;
            }
        }
        ADD_FAILURE() << "program did not stop";
        return r;
    }

    zarn::vu::MicroState& s() { return vu.state(); }
    void set_vf(std::uint32_t n, float x, float y, float z, float w) { s().vf[n] = Quad{fb(x), fb(y), fb(z), fb(w)}; }
    void set_vf_bits(std::uint32_t n, Quad bits) { s().vf[n] = bits; }
    float vfx(std::uint32_t n, int field = 0) { return bf(s().vf[n][field]); }
};

}  // namespace vu1test
