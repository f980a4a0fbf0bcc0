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

// True for the privileged register window 0x12000000-0x12001FFF.
constexpr bool isGsPrivReg(std::uint32_t address) { return address - 0x1200'0000u < 0x2000u; }

// The register an address of the window selects (its low 3 bits ignored), or
// null where the window has no register.
inline std::uint64_t* gsRegPtr(GSRegisters& regs, std::uint32_t address) {
    if (!isGsPrivReg(address)) {
        return nullptr;
    }
    switch ((address - 0x1200'0000u) & ~7u) {
        case 0x0000: return &regs.pmode;
        case 0x0010: return &regs.smode1;
        case 0x0020: return &regs.smode2;
        case 0x0030: return &regs.srfsh;
        case 0x0040: return &regs.synch1;
        case 0x0050: return &regs.synch2;
        case 0x0060: return &regs.syncv;
        case 0x0070: return &regs.dispfb1;
        case 0x0080: return &regs.display1;
        case 0x0090: return &regs.dispfb2;
        case 0x00A0: return &regs.display2;
        case 0x00B0: return &regs.extbuf;
        case 0x00C0: return &regs.extdata;
        case 0x00D0: return &regs.extwrite;
        case 0x00E0: return &regs.bgcolor;
        case 0x1000: return &regs.csr;
        case 0x1010: return &regs.imr;
        case 0x1040: return &regs.busdir;
        case 0x1080: return &regs.siglblid;
        default: return nullptr;
    }
}
