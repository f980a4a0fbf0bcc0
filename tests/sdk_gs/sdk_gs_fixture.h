// A fresh runtime and a guest-call context for calling the GS library,
// packet-builder and DMA handlers directly, as a bound guest call would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "gs.h"
#include "ps2_runtime.h"
#include "sdk/ps2_gs.h"

namespace sdk_gs_test {

// Guest scratch area the tests put records and buffers in.
inline constexpr std::uint32_t kArena = 0x0080'0000;
// Lies 1 MiB above kArena, so arena data can take 0x100000 bytes before it reaches the stack
// words.
inline constexpr std::uint32_t kStack = 0x0090'0000;

class SdkGsFixture : public ::testing::Test {
public:
    // g_gparam is global and outlives the fixture, so it is put back here as well as in SetUp. A
    // test that changes it then can't affect later tests that don't use this fixture.
    void TearDown() override { ps2_stubs::g_gparam = {1, 2, 1, 3}; }

    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("sdk-gs-test", true));
        rdram = runtime.memory().getRDRAM();
        ctx = R5900Context{};
        ps2_stubs::g_gparam = {1, 2, 1, 3};
        setReg(29, kStack);
    }

    // Writes all 128 bits: with hi left out, the upper half becomes zero instead of keeping its
    // old value.
    void setReg(int n, std::uint64_t lo, std::uint64_t hi = 0) {
        ctx.r[n] = _mm_set_epi64x(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(lo));
    }

    // a0..a3 then t0..t3 in order.
    void setArgs(std::initializer_list<std::uint64_t> args) {
        // Register 4 is a0, and the numbers run on without a gap, so a fifth argument lands in
        // register 8 (t0).
        int n = 4;
        for (const std::uint64_t a : args) {
            setReg(n++, a);
        }
    }

    void call(GuestFunction handler, std::initializer_list<std::uint64_t> args) {
        // Clears registers 4 to 11 first, so an argument the test leaves out reads as zero, not as
        // a leftover from the previous call.
        for (int n = 4; n < 12; ++n) {
            setReg(n, 0);
        }
        setArgs(args);
        handler(rdram, &ctx, &runtime);
    }

    std::int32_t v0() const { return static_cast<std::int32_t>(_mm_cvtsi128_si32(ctx.r[2])); }

    void stackWord(std::uint32_t offset, std::uint32_t value) { put32(kStack + offset, value); }

    // The address is a plain offset into rdram with no mirror masking. memcpy lets it be
    // unaligned.
    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    std::uint32_t get32(std::uint32_t address) const {
        std::uint32_t v = 0;
        std::memcpy(&v, rdram + address, 4);
        return v;
    }
    std::uint64_t get64(std::uint32_t address) const {
        std::uint64_t v = 0;
        std::memcpy(&v, rdram + address, 8);
        return v;
    }
    void put64(std::uint32_t address, std::uint64_t value) { std::memcpy(rdram + address, &value, 8); }

    template <typename T>
    T getRecord(std::uint32_t address) const {
        T value{};
        std::memcpy(&value, rdram + address, sizeof(T));
        return value;
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

}  // namespace sdk_gs_test
