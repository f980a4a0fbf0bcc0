// One machine per harness process: 32 MiB of RAM, the GIF arbiter and a GS
// on the memory's local memory and register block, wired as the runtime
// wires them; VU1 starts are accepted and ignored. The packets the arbiter
// sends end in a sink that reads each one whole: the GS's own parsing has
// its harness (fuzz_gif_gs), and drawing would take most of every run.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "gif_arbiter.h"
#include "gs.h"
#include "ps2_memory.h"

namespace vantorra::fuzz {

struct Machine {
    PS2Memory memory;
    GifArbiter arbiter;
    GS gs;
    std::uint64_t packetChecksum = 0;

    Machine() {
        if (!memory.initialize(0x200'0000)) {
            std::abort();
        }
        gs.init(memory.getGSVRAM(), PS2Memory::kGsVramSize, &memory.gs());
        arbiter.setProcessPacketFn([this](const std::uint8_t* data, std::uint32_t size) {
            std::uint8_t sum = 0;
            for (std::uint32_t i = 0; i < size; ++i) {
                sum = static_cast<std::uint8_t>(sum + data[i]);
            }
            packetChecksum += sum;
        });
        memory.setGifArbiter(&arbiter);
        memory.setVu1MscalCallback([](std::uint32_t, std::uint32_t) {});
        memory.setVu1MscntCallback([](std::uint32_t) {});
    }
};

inline Machine& machine() {
    static Machine* instance = new Machine;  // lives for the whole process
    return *instance;
}

}  // namespace vantorra::fuzz
