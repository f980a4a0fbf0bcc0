// GSRegisters: the Graphics Synthesizer's 19 privileged registers as the EE
// sees them at 0x12000000-0x12001FFF. PS2Memory holds the block; the GS model
// reads the display registers from it when it latches a picture.
#pragma once

#include <cstdint>

struct GSRegisters {
    std::uint64_t pmode;     // 0x12000000
    std::uint64_t smode1;    // 0x12000010
    std::uint64_t smode2;    // 0x12000020
    std::uint64_t srfsh;     // 0x12000030
    std::uint64_t synch1;    // 0x12000040
    std::uint64_t synch2;    // 0x12000050
    std::uint64_t syncv;     // 0x12000060
    std::uint64_t dispfb1;   // 0x12000070
    std::uint64_t display1;  // 0x12000080
    std::uint64_t dispfb2;   // 0x12000090
    std::uint64_t display2;  // 0x120000A0
    std::uint64_t extbuf;    // 0x120000B0
    std::uint64_t extdata;   // 0x120000C0
    std::uint64_t extwrite;  // 0x120000D0
    std::uint64_t bgcolor;   // 0x120000E0
    std::uint64_t csr;       // 0x12001000
    std::uint64_t imr;       // 0x12001010
    std::uint64_t busdir;    // 0x12001040
    std::uint64_t siglblid;  // 0x12001080
};
static_assert(sizeof(GSRegisters) == 19 * 8);
