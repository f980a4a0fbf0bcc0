// A freshly initialised guest memory per test, with a few helpers to poke
// its buffers directly (not through the accesses under test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "ps2_memory.h"

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory = std::make_unique<PS2Memory>();
        ASSERT_TRUE(memory->initialize(0x200'0000));
    }

    void putRam32(std::uint32_t offset, std::uint32_t value) { std::memcpy(memory->getRDRAM() + offset, &value, 4); }
    std::uint32_t ram32(std::uint32_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, memory->getRDRAM() + offset, 4);
        return value;
    }

    std::unique_ptr<PS2Memory> memory;
};

// The message of the AccessError fn throws ("" when it does not throw).
template <typename Fn>
std::string accessErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const PS2Memory::AccessError& e) {
        return e.what();
    }
    return "";
}
