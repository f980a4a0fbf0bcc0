// Shared fixture of the kernel tests: a headless runtime with its guest RAM,
// a fresh register context, and a kernel whose tables start empty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ps2_kernel.h"
#include "ps2_runtime.h"

namespace kernel_test {

inline std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

inline void writeWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(rdram + (address & 0x1FF'FFFFu), &value, 4);
}

inline void setReg(R5900Context& ctx, int n, std::uint32_t value) { ps2_syscalls::setRegU32(&ctx, n, value); }
inline std::uint32_t reg(const R5900Context& ctx, int n) { return getRegU32(&ctx, n); }

// Sets pc to the return address: the end of a guest function.
inline void guestReturn(R5900Context* ctx) { ctx->pc = getRegU32(ctx, 31); }

inline std::size_t countOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("kernel-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        ps2_syscalls::notifyRuntimeStop();
        ps2_syscalls::initializeGuestKernelState(rdram);
        setReg(ctx, 29, 0x1FF'0000);
        ctx.pc = 0x0010'0000;
    }

    void TearDown() override { ps2_syscalls::notifyRuntimeStop(); }

    // True when the guest heap hands out blocks (it is another part's work).
    bool heapAvailable() {
        const std::uint32_t probe = runtime.guestMalloc(16, 16);
        if (probe == 0) {
            return false;
        }
        runtime.guestFree(probe);
        return true;
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

}  // namespace kernel_test
