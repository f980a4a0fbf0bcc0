// A fresh runtime and a guest-call context for calling the VU0, system and
// font handlers directly, as a bound guest call would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "guest_pointers.h"
#include "ps2_runtime.h"

namespace sdk_vu0font_test {

inline constexpr std::uint32_t kArena = 0x0080'0000;
inline constexpr std::uint32_t kStack = 0x0090'0000;
inline constexpr std::uint32_t kScratchpad = 0x7000'0000;
inline constexpr std::uint32_t kHeapBase = 0x0100'0000, kHeapLimit = 0x01E0'0000;

class Fixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("sdk-vu0font-test", true));
        rdram = runtime.memory().getRDRAM();
        // The heap away from the records and buffers the tests place.
        runtime.configureGuestHeap(kHeapBase, kHeapLimit);
        ctx = R5900Context{};
        setReg(29, kStack);
    }

    // Upper bits that are not the sign extension: handlers must read only
    // what they are meant to.
    void setReg(int n, std::uint64_t lo, std::uint64_t hi = 0x5A5A'5A5A'5A5A'5A5Aull) {
        ctx.r[n] = _mm_set_epi64x(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo));
    }

    // a0..a3 then t0..t3, 32-bit values sign-extended into the low 64 bits.
    void call(GuestFunction handler, std::initializer_list<std::uint32_t> args) {
        int n = 4;
        for (const std::uint32_t a : args) {
            setReg(n++, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a))));
        }
        handler(rdram, &ctx, &runtime);
    }

    std::int32_t v0() const { return static_cast<std::int32_t>(_mm_cvtsi128_si32(ctx.r[2])); }
    std::uint64_t v0Full() const {
        std::uint64_t lanes[2];
        std::memcpy(lanes, &ctx.r[2], 16);
        return lanes[0];
    }

    std::uint8_t* host(std::uint32_t address) { return getMemPtr(rdram, address); }

    template <typename T>
    void put(std::uint32_t address, const T& value) {
        std::memcpy(host(address), &value, sizeof(T));
    }
    template <typename T>
    T get(std::uint32_t address) {
        T value{};
        std::memcpy(&value, host(address), sizeof(T));
        return value;
    }
    void put32(std::uint32_t address, std::uint32_t value) { put(address, value); }
    std::uint32_t get32(std::uint32_t address) { return get<std::uint32_t>(address); }
    std::uint64_t get64(std::uint32_t address) { return get<std::uint64_t>(address); }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

}  // namespace sdk_vu0font_test
