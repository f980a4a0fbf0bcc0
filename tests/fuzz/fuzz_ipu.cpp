// The IPU on a guest's terms: up to eight commands (BDEC, VDEC, FDEC, SETIQ,
// SETVQ, CSC, SETTH, BCLR, ...) with a control word, and the bitstream
// behind them fed through the to-IPU channel, the output channel open.
//
// Input: count (low 3 bits), IPU_CTRL, count command words, then the stream.
#include <cstdint>
#include <cstring>

#include "ee_io_registers.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t kInput = 0x10'0000;
    constexpr std::uint32_t kOutput = 0x80'0000;
    constexpr std::size_t kMaxStream = 0xFFFF * 16;
    static std::size_t lastSize = 0;
    vantorra::fuzz::Machine& m = vantorra::fuzz::machine();
    PS2Memory& memory = m.memory;
    vantorra::fuzz::Input in(data, size);
    const std::uint32_t count = in.take<std::uint8_t>() & 7;
    const auto control = in.take<std::uint32_t>();
    std::uint32_t commands[8] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        commands[i] = in.take<std::uint32_t>();
    }
    const std::size_t stream = in.size() < kMaxStream ? in.size() : kMaxStream;
    const std::size_t padded = (stream + 15) / 16 * 16;

    // Abandon both channels and reset the unit, then lay out the stream.
    memory.writeIORegister(ee_io::ipuInputChcr, 0);
    memory.writeIORegister(ee_io::ipuOutputChcr, 0);
    memory.writeIORegister(ee_io::ipuControl, 1u << 30);
    std::uint8_t* ram = memory.getRDRAM();
    std::memset(ram + kInput, 0, lastSize);
    std::memcpy(ram + kInput, in.data(), stream);
    lastSize = padded;

    memory.writeIORegister(ee_io::ipuControl, control & ~(1u << 30));
    memory.writeIORegister(ee_io::ipuOutputMadr, kOutput);
    memory.writeIORegister(ee_io::ipuOutputQwc, 0xFFFF);
    memory.writeIORegister(ee_io::ipuOutputChcr, 0x100);
    memory.writeIORegister(ee_io::ipuInputMadr, kInput);
    memory.writeIORegister(ee_io::ipuInputQwc, static_cast<std::uint32_t>(padded / 16));
    memory.writeIORegister(ee_io::ipuInputChcr, 0x100);
    for (std::uint32_t i = 0; i < count; ++i) {
        memory.writeIORegister(ee_io::ipuCommand, commands[i]);
        memory.read64(ee_io::ipuCommand);
        memory.readIORegister(ee_io::ipuControl);
        memory.readIORegister(ee_io::ipuTop);
    }
    return 0;
}
