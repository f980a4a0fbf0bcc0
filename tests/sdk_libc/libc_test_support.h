// A runtime with guest memory, a guest-call context and helpers to place
// words and strings in guest memory and call a handler with a0..a3.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guest_pointers.h"
#include "ps2_libc.h"
#include "ps2_runtime.h"

namespace libc_test {

inline void setReg(R5900Context& ctx, int n, std::uint32_t value) {
    // Upper bits that are not the sign extension: handlers must read only
    // the low 32.
    ctx.r[n] = _mm_set_epi64x(0x5A5A'5A5A'5A5A'5A5All, static_cast<std::int64_t>(0xA5A5'A5A5'0000'0000ull | value));
}

class GuestFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kStack = 0x0018'0000;
    static constexpr std::uint32_t kV0Marker = 0x5EED'0002u;

    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("sdk-libc-test", true));
        rdram = runtime.memory().getRDRAM();
        scratchpad = runtime.memory().getScratchpad();
        ASSERT_NE(rdram, nullptr);
        ASSERT_NE(scratchpad, nullptr);
        setReg(ctx, 29, kStack);
    }

    std::uint8_t* host(std::uint32_t address) { return getMemPtr(rdram, address); }

    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(host(address), &value, 4); }
    std::uint32_t get32(std::uint32_t address) {
        std::uint32_t value = 0;
        std::memcpy(&value, host(address), 4);
        return value;
    }
    void putBytes(std::uint32_t address, const void* bytes, std::size_t n) { std::memcpy(host(address), bytes, n); }
    // The text and its NUL.
    void putString(std::uint32_t address, const std::string& text) {
        putBytes(address, text.c_str(), text.size() + 1);
    }
    std::string getString(std::uint32_t address) { return reinterpret_cast<const char*>(host(address)); }

    // Calls a handler with a0..a3 (v0 preset to a marker); returns v0.
    std::uint32_t call(GuestFunction handler, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                       std::uint32_t a3 = 0) {
        setReg(ctx, 2, kV0Marker);
        setReg(ctx, 4, a0);
        setReg(ctx, 5, a1);
        setReg(ctx, 6, a2);
        setReg(ctx, 7, a3);
        handler(rdram, &ctx, &runtime);
        return getRegU32(&ctx, 2);
    }
    std::int32_t callS(GuestFunction handler, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                       std::uint32_t a3 = 0) {
        return static_cast<std::int32_t>(call(handler, a0, a1, a2, a3));
    }

    PS2Runtime runtime;
    R5900Context ctx;
    std::uint8_t* rdram = nullptr;
    std::uint8_t* scratchpad = nullptr;
};

}  // namespace libc_test
