// DMA channel library: host forms of the SDK's sceDma... calls. They program
// the EE DMA controller through the machine's register writes, which start
// the transfer (a GIF-channel transfer completes before the write returns),
// and answer the SDK's completion polls from a small per-channel count, so a
// guest that polls after a send sees its channel busy exactly once. Calls the
// runtime does not implement report through TODO_NAMED.
#pragma once

#include <array>
#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Register bases of channels 0-9; CHCR +0x00, MADR +0x10, QWC +0x20, TADR +0x30.
inline constexpr std::array<std::uint32_t, 10> kDmaChannelBases = {
    0x1000'8000,  // 0 VIF0
    0x1000'9000,  // 1 VIF1
    0x1000'A000,  // 2 GIF
    0x1000'B000,  // 3 from IPU
    0x1000'B400,  // 4 to IPU
    0x1000'C000,  // 5 SIF0
    0x1000'C400,  // 6 SIF1
    0x1000'C800,  // 7 SIF2
    0x1000'D000,  // 8 from scratchpad
    0x1000'D400,  // 9 to scratchpad
};

// D_CTRL field values per channel: stall source (STS, bits 4-5), stall
// drain (STD, bits 6-7), memory FIFO drain (MFD, bits 2-3).
inline constexpr std::array<std::uint8_t, 10> kStsTable = {0, 0, 0, 3, 0, 1, 0, 0, 2, 0};
inline constexpr std::array<std::uint8_t, 10> kStdTable = {0, 1, 2, 0, 0, 0, 3, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 10> kMfdTable = {0, 2, 3, 0, 0, 0, 0, 0, 0, 0};

// The DMA environment record:
//   0 u8 stall-source channel   1 u8 stall-drain channel
//   2 u8 FIFO-drain channel     3 u8 release cycle (0 off, 1-6 RCYC + 1)
//   4 D_PCR   8 D_SQWC   12 D_RBOR   16 D_RBSR
struct DmaEnvMem {
    std::uint8_t stallSource;
    std::uint8_t stallDrain;
    std::uint8_t fifoDrain;
    std::uint8_t releaseCycle;
    std::uint32_t pcr;
    std::uint32_t sqwc;
    std::uint32_t rbor;
    std::uint32_t rbsr;
};
static_assert(sizeof(DmaEnvMem) == 20);

inline constexpr std::uint32_t kDCtrl = 0x1000'E000, kDPcr = 0x1000'E020, kDSqwc = 0x1000'E030,
                               kDRbsr = 0x1000'E040, kDRbor = 0x1000'E050, kDStadr = 0x1000'E060;

// Helpers.
bool isKnownDmaChannelBase(std::uint32_t value);
std::uint32_t resolveDmaChannelBase(const std::uint8_t* rdram, std::uint32_t channel);
std::uint32_t toDmaPhys(std::uint32_t address);
std::uint32_t normalizeQwcFromArg(std::uint32_t size);
// The host copy of the environment and the owed poll answers (tests).
DmaEnvMem currentDmaEnv();
std::uint32_t pendingDmaPolls(std::uint32_t base);
void resetDmaStubState();

void DmaAddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaGetChan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaPutEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaGetEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaPutStallAddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSendI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSendM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSendN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSyncN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaDebug(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaLastSyncTime(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaPause(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecvI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRecvN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaRestart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaWatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
