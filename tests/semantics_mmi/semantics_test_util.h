// Shared pieces of the multimedia and VU0 tests: 128-bit literals, the R-type
// fields of an assembled word, float bit patterns and a guest RAM buffer.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <string>
#include <vector>

#include "instruction_words.h"
#include "r5900_context.h"

namespace semtest {

// A 128-bit value written as its high and low doublewords, as in a hex dump.
inline __m128i q128(std::uint64_t hi, std::uint64_t lo) {
    return _mm_set_epi64x(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo));
}
inline std::uint64_t lo64(__m128i v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); }
inline std::uint64_t hi64(__m128i v) { return static_cast<std::uint64_t>(_mm_extract_epi64(v, 1)); }

inline std::string hex128(__m128i v) {
    char text[40];
    std::snprintf(text, sizeof(text), "0x%016llX%016llX", static_cast<unsigned long long>(hi64(v)),
                  static_cast<unsigned long long>(lo64(v)));
    return text;
}

inline bool same128(__m128i a, __m128i b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF;
}

// Fields of an R-type (and MMI) instruction word.
constexpr int rsOf(std::uint32_t word) { return static_cast<int>((word >> 21) & 31); }
constexpr int rtOf(std::uint32_t word) { return static_cast<int>((word >> 16) & 31); }
constexpr int rdOf(std::uint32_t word) { return static_cast<int>((word >> 11) & 31); }
constexpr unsigned saOf(std::uint32_t word) { return (word >> 6) & 31; }
constexpr std::uint32_t immOf(std::uint32_t word) { return word & 0xFFFF; }

inline std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

inline __m128 vec(float x, float y, float z, float w) { return _mm_setr_ps(x, y, z, w); }
inline float laneOf(__m128 v, int lane) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[lane];
}
inline std::uint32_t laneBits(__m128 v, int lane) { return bitsOf(laneOf(v, lane)); }

// Four lanes compared by bit pattern, so -0 and NaN payloads count.
inline ::testing::AssertionResult sameLanes(__m128 actual, __m128 expected) {
    for (int i = 0; i < 4; ++i) {
        if (laneBits(actual, i) != laneBits(expected, i)) {
            return ::testing::AssertionFailure()
                   << "lane " << i << ": got " << laneOf(actual, i) << " (0x" << std::hex << laneBits(actual, i)
                   << "), expected " << laneOf(expected, i) << " (0x" << laneBits(expected, i) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// 32 MiB of zeroed guest RAM.
struct GuestRam {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x200'0000, 0);
    std::uint8_t* data() { return bytes.data(); }
    __m128i quad(std::uint32_t address) const {
        __m128i v;
        std::memcpy(&v, bytes.data() + address, 16);
        return v;
    }
    void setQuad(std::uint32_t address, __m128i v) { std::memcpy(bytes.data() + address, &v, 16); }
};

inline std::unique_ptr<R5900Context> freshContext() { return std::make_unique<R5900Context>(); }

}  // namespace semtest
