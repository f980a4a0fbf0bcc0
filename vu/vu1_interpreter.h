// VU1Interpreter: runs VU1 micro programs straight from the raw instruction
// words in VU1 code memory against VU1 data memory; XGKICK sends GIF packets
// as path 1. It is the guest machine's own VIF1 parser's model of VU1 (MSCAL
// runs `execute`, MSCNT `resume`); the pre-decoded micro executor
// (micro_executor.h) serves the VIF1 bridge. Its arithmetic is plain host
// single precision with no clamping and no flags; operand fields are read
// through the shared decoder's helpers (vu_opcodes.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class GS;
class PS2Memory;

class VU1Interpreter {
public:
    using Vec = std::array<float, 4>;

    // The register file; `reset` returns it to these values.
    struct Registers {
        std::array<Vec, 32> vf{};          // VF0 is (0, 0, 0, 1) after every pair
        std::array<std::int32_t, 16> vi{};  // 16-bit values, most sign-extended; VI0 is 0 after every pair
        Vec acc{};
        float q = 1.0f;
        float p = 0.0f;
        float i = 0.0f;
        std::uint32_t pc = 0;      // byte address of the current pair
        std::uint16_t mac = 0;     // no instruction sets it
        std::uint32_t clip = 0;    // 24 bits
        std::uint32_t status = 0;  // 12 bits, written only by FSSET
        bool e_pending = false;
        std::uint32_t itop = 0;
        std::optional<std::uint32_t> pending_branch;
    };

    VU1Interpreter() { reset(); }

    void reset();
    void execute(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                 PS2Memory* memory, std::uint32_t startAddress, std::uint32_t itop, std::uint32_t maxPairs);
    void resume(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
                PS2Memory* memory, std::uint32_t itop, std::uint32_t maxPairs);

    const Registers& registers() const { return m_regs; }
    Registers& registers() { return m_regs; }
    std::uint64_t resetCount() const { return m_resetCount; }

private:
    void run(std::uint8_t* code, std::uint32_t codeSize, std::uint8_t* data, std::uint32_t dataSize, GS& gs,
             PS2Memory* memory, std::uint32_t maxPairs);
    void execUpper(std::uint32_t upper);
    void execLower(std::uint32_t lower, std::uint8_t* data, std::uint32_t dataSize, GS& gs, PS2Memory* memory);
    // The DEST lanes of a result into a VF register or ACC; ft's bc lane in all four.
    static void applyDest(Vec& target, const Vec& value, std::uint32_t dest);
    void applyDestAcc(const Vec& value, std::uint32_t dest);
    static Vec broadcast(const Vec& v, std::uint32_t lane);
    void kick(std::uint32_t lower, std::uint8_t* data, std::uint32_t dataSize, GS& gs, PS2Memory* memory);

    Registers m_regs;
    std::optional<std::uint32_t> m_new_branch;  // taken by the pair being executed
    std::vector<std::uint8_t> m_packet;         // reused wrap-around copy of a kick
    std::uint64_t m_resetCount = 0;
};
