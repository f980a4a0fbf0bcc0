// One machine per harness process: main RAM (32 MiB unless the harness asks
// for less), the GIF arbiter and a GS on the memory's local memory and
// register block, wired as the runtime wires them; VU1 starts are accepted
// and ignored. The packets the arbiter sends end in a sink that reads each
// one whole (a copy, so the address sanitizer checks every byte): the GS's
// own parsing has its harness (fuzz_gif_gs), and drawing would take most of
// every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gif_arbiter.h"
#include "gs.h"
#include "ps2_memory.h"

namespace vantorra::fuzz {

struct Machine {
    PS2Memory memory;
    GifArbiter arbiter;
    GS gs;
    std::uint64_t packetChecksum = 0;

    explicit Machine(std::uint64_t ramBytes) {
        if (!memory.initialize(ramBytes)) {
            std::abort();
        }
        gs.init(memory.getGSVRAM(), PS2Memory::kGsVramSize, &memory.gs());
        arbiter.setProcessPacketFn([this](const std::uint8_t* data, std::uint32_t size) {
            static std::uint8_t copy[0x1'0000];
            for (std::uint32_t done = 0; done < size;) {
                const std::uint32_t n = std::min<std::uint32_t>(size - done, sizeof copy);
                std::memcpy(copy, data + done, n);
                packetChecksum += copy[0] + copy[n - 1];
                done += n;
            }
        });
        memory.setGifArbiter(&arbiter);
        memory.setVu1MscalCallback([](std::uint32_t, std::uint32_t) {});
        memory.setVu1MscntCallback([](std::uint32_t) {});
    }
};

inline Machine& machine(std::uint64_t ramBytes = 0x200'0000) {
    static Machine* instance = new Machine(ramBytes);  // lives for the whole process
    return *instance;
}

}  // namespace vantorra::fuzz
