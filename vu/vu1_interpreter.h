// VU1Interpreter: runs VU1 micro programs from raw instruction words in VU1
// code memory against VU1 data memory; XGKICK sends GIF packets as path 1.
#pragma once

#include <cstdint>

class GS;
class PS2Memory;

class VU1Interpreter {
public:
    VU1Interpreter() { reset(); }

    void reset();
    void execute(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                 PS2Memory* memory, std::uint32_t startAddress, std::uint32_t itop, std::uint32_t maxPairs);
    void resume(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                PS2Memory* memory, std::uint32_t itop, std::uint32_t maxPairs);

    std::uint64_t resetCount() const { return m_resetCount; }

private:
    std::uint64_t m_resetCount = 0;
};
