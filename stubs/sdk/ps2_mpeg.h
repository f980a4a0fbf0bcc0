// MPEG playback and IPU start-up: host replacements for the guest's sceMpeg
// and sceIpu calls. The MPEG handlers decode nothing; they simulate playback
// (a fixed decoder state, synthetic 320x240 pictures that are only counted)
// and, for the one decoder object a title's compatibility layout names, end
// the stream after a few pictures and write the title's finish values into
// its own state words. sceIpuInit resets the IPU and loads its quantiser
// matrices and VQ colour table from fixed guest tables through the input FIFO.
//
// The state is reset at the start of every run (resetMpegStubState, which
// keeps the layout); the layout is set and cleared by the override rules at
// executable load.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

// Where a title's MPEG library keeps the words that mark the end of playback.
//
//   offset  field            default
//   0x00    mpegObject       0   decoder object the layout is for; 0 = none
//   0x04    finishTarget0    0   word that receives finishValue0; 0 = none
//   0x08    finishTarget1    0   word that receives finishValue1; 0 = none
//   0x0C    syntheticFrames  1   pictures until the stream ends; 0 counts as 1
//   0x10    reserved0        0   carried, never read
//   0x14    reserved1        2   carried, never read
//   0x18    finishValue0     3
//   0x1C    finishValue1     3
struct PS2MpegCompatLayout {
    std::uint32_t mpegObject = 0;
    std::uint32_t finishTarget0 = 0;
    std::uint32_t finishTarget1 = 0;
    std::uint32_t syntheticFrames = 1;
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 2;
    std::uint32_t finishValue0 = 3;
    std::uint32_t finishValue1 = 3;

    // Cached, uncached and mirrored addresses of one object match.
    constexpr bool matchesMpegObject(std::uint32_t address) const {
        return mpegObject != 0 && (address & 0x1FF'FFFFu) == (mpegObject & 0x1FF'FFFFu);
    }
    constexpr bool hasFinishTargets() const { return finishTarget0 != 0 || finishTarget1 != 0; }
    constexpr bool operator==(const PS2MpegCompatLayout&) const = default;
};
static_assert(sizeof(PS2MpegCompatLayout) == 32);

// Pictures until the layout's stream counts as ended (at least 1).
constexpr std::uint32_t mpegCompatSyntheticFrames(const PS2MpegCompatLayout& layout) {
    return layout.syntheticFrames == 0 ? 1 : layout.syntheticFrames;
}

namespace ps2_stubs {

// ---- state and layout ---------------------------------------------------------
void setMpegCompatLayout(const PS2MpegCompatLayout& layout);
void clearMpegCompatLayout();
// A copy of the current layout.
PS2MpegCompatLayout getMpegCompatLayout();
// Empties callbacks and playback, keeps the layout (start of every run).
void resetMpegStubState();

// Pictures served for an object since it was created or reset, and the
// callbacks registered for it (0 and 0 when the object has no state).
std::uint32_t mpegFrameCount(std::uint32_t object);
std::size_t mpegCallbackCount(std::uint32_t object);

// Guest stores of the handlers; nothing is stored where the address does
// not map. A 64-bit store writes the low word at the address.
void mpegGuestWrite32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value);
void mpegGuestWrite64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value);

// ---- MPEG handlers -------------------------------------------------------------
void sceMpegInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegCreate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPicture(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegIsEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDelete(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddStrCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegClearRefBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDemuxPssRing(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Calls with no host implementation: each reports itself by its own name.
void sceMpegFlush(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddBs(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDemuxPss(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDispCenterOffX(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDispCenterOffY(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDispHeight(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDispWidth(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetDecodeMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPictureRAW8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPictureRAW8xy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegIsRefBuffEmpty(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegResetDefaultPtsGap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegSetDecodeMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegSetDefaultPtsGap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegSetImageBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- IPU handlers ----------------------------------------------------------------
void sceIpuInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIpuRestartDMA(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIpuStopDMA(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIpuSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
