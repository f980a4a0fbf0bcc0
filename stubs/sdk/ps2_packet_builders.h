// GIF and VIF1 packet builders: host forms of the SDK's sceGifPk... and
// sceVif1Pk... calls. The guest owns a small builder record and a packet
// buffer; each call appends DMA chain tags, GIF tags, A+D register writes or
// VIF codes to the buffer and advances the record. The host keeps nothing
// between calls, so guest code may mix its own writes with these calls on the
// same record. The packets are sent later (ps2_dma_library.h or the guest's
// own register writes) and reach the GS over the GIF or the VIF1 path.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// The builder record (little-endian guest addresses):
//   0  current   next free byte of the buffer
//   4  base      start of the buffer
//   8  open DMA tag whose quadword count follows current (0: none)
//   12 open GIF tag (GIF form) / open DIRECT code (VIF1 form)
//   16 (VIF1 form) not used by these calls
//   20 (VIF1 form) open GIF tag
// The GIF form is 16 bytes, the VIF1 form 24.
struct PacketBuilderState {
    std::uint32_t current;
    std::uint32_t base;
    std::uint32_t openDmaTag;
    std::uint32_t openTagOrDirect;
    std::uint32_t reserved;
    std::uint32_t vifOpenGifTag;
};
static_assert(sizeof(PacketBuilderState) == 24);

namespace packet_field {
inline constexpr std::uint32_t kCurrent = 0, kBase = 4, kOpenDmaTag = 8, kOpenGifTag = 12, kOpenDirect = 12,
                               kVifOpenGifTag = 20;
}  // namespace packet_field

// DMA source-chain tag IDs in word 0.
inline constexpr std::uint32_t kDmaTagCnt = 0x1000'0000, kDmaTagRef = 0x3000'0000, kDmaTagCall = 0x5000'0000,
                               kDmaTagEnd = 0x7000'0000;
// A DMA tag address keeps its scratchpad bit (31) and its low 29 bits.
inline constexpr std::uint32_t kDmaTagAddressMask = 0x9FFF'FFFF;
// VIF DIRECT, and DIRECT with the interrupt bit.
inline constexpr std::uint32_t kVifDirect = 0x5000'0000, kVifDirectIrq = 0xD000'0000;
// Quadwords one IMAGE tag carries.
inline constexpr std::uint32_t kMaxImageTagQwc = 0x7FFF;

// The low half of a PACKED A+D GIF tag: NLOOP n (15 bits), EOP, NREG 1.
constexpr std::uint64_t makeGiftagAplusD(std::uint32_t n) { return (n & 0x7FFFull) | 0x1000'0000'0000'8000ull; }

// Shared steps over a record at a guest address.
void writePacketBuilderCurrent(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t value);
void refreshPacketBuilderPendingCount(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record);
std::uint32_t terminatePacketBuilderState(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record);
std::uint32_t reservePacketBuilderWords(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record,
                                       std::uint32_t words);
void alignPacketBuilderState(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t bit,
                             std::uint32_t words);
void closePacketGifTag(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t field);

// GIF builder.
void sceGifPkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkAddGsData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkRef(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkRefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// VIF1 builder.
void sceVif1PkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkCall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkOpenDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkCloseDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVif1PkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
