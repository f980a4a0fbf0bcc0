// The SPU2 model and the sound-library entry points of the I/O-processor side.
//
// The host keeps a small model of the sound processor as the guest's sound
// library programs it: two cores of 24 voices, their mixer, volume and effect
// words, the output mode, and 2 MiB of sound RAM that receives queued writes,
// one applied per frame by the dispatch hook. The model makes no sound (the
// guest's own sound server feeds the PCM stream); the sound-library server sets
// it up at start, resets it at shutdown and asks it for the output mode. The
// sound-device remote calls and the sound-library functions the system does
// not implement (reported by name) are declared here too.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "r5900_context.h"

// Declares free functions over one shared sound-processor model, which callers reach only through
// these calls and never hold directly. Sample bytes enter as an address and a span, wait in a
// short queue, land in sound RAM when the frame hook services it, and can be read back from there.
// Register words travel separately, as one value block that can be taken, changed and put back.
// The guest-facing functions all share one signature, which lets the unimplemented ones be listed
// in a table by name.
class PS2Runtime;

namespace ps2_stubs {

// Both addresses count bytes from the start of the model's sound RAM, not guest main RAM, so they
// are not pointers into rdram.
struct OzmSpu2Voice {
    std::uint32_t startAddress = 0;  // sound-RAM byte addresses
    std::uint32_t loopAddress = 0;
};

// Every member has a zero default, so a freshly made core is disabled, with all volumes 0 and no
// voice bit set. It holds plain values and no pointers, so copying a core copies all of it.
struct OzmSpu2Core {
    std::array<OzmSpu2Voice, 24> voices{};
    // Bit n stands for voice n, so the 24 voices occupy bits 0 to 23: voice 5 is 0x20 and all
    // voices together are 0xFF'FFFF. Bits 24 to 31 match no entry of voices.
    std::array<std::uint32_t, 7> voiceMasks{};  // one bit per voice
    std::uint16_t mixer = 0;
    std::uint16_t volumeLeft = 0;
    std::uint16_t volumeRight = 0;
    std::uint16_t effectLeft = 0;
    std::uint16_t effectRight = 0;
    // This flag belongs to one core; whether the model as a whole accepts work is decided by
    // initialized in OzmSpu2ControlState.
    bool enabled = false;
};

// The register part of the model, set and copied as one block.
struct OzmSpu2ControlState {
    // Two cores of 24 voices make 48 voices, each addressed by core index and then voice index.
    std::array<OzmSpu2Core, 2> cores{};
    // A write still waiting in the queue is not counted yet, so comparing this value before and
    // after a frame shows whether one was applied. Being unsigned and 32 bits wide, it wraps to 0
    // after 0xFFFF'FFFF.
    std::uint32_t transferCount = 0;  // writes applied to sound RAM
    std::uint16_t spdif = 0;          // S/PDIF output word
    // Only eight bits wide, while setPalOzmOutputMode takes a 32-bit mode, so a mode above 255
    // cannot be held here unchanged.
    std::uint8_t outputMode = 0;
    bool initialized = false;         // writes and mode changes are refused while false
};

// Owns its bytes in a vector, because a queued write is applied in a later frame, when the guest
// may already have reused the memory the bytes came from.
struct OzmSpu2Transfer {
    std::uint32_t spuAddress = 0;
    std::vector<std::uint8_t> data;
};

// 0x20'0000 is 2,097,152 bytes, so the last valid address is 0x1F'FFFF. A range check has to cover
// address plus length: a write at 0x1F'FFF0 has room for 16 bytes and no more.
constexpr std::uint32_t kSpu2RamBytes = 0x20'0000;
// With one write applied per frame, a full queue of two needs two frames to drain, so a longer
// upload has to be spread over frames.
constexpr std::size_t kSpu2MaxQueuedTransfers = 2;
// Counted in bytes from the start of sound RAM; 0x1F'B000 bytes remain from here to its end.
constexpr std::uint32_t kSpu2BootBlockAddress = 0x5000;

// Comes before any queued write or mode change, since both are refused until the model's
// initialized flag is set.
void initializePalOzmSpu2();
bool uploadPalOzmBootBlocks();
// Success means queued, not written: readPalOzmSpu2Ram called straight afterwards can still return
// the old bytes. Note the opposite sense of setPalOzmOutputMode, where 0 is the accepted result.
bool queuePalOzmSpu2Transfer(std::uint32_t spuAddress, std::span<const std::uint8_t> bytes);
// resetAudioStubState and servicePalOzmSpu2Transfer are declared with the
// core's calls in ps2_stubs.h.
bool readPalOzmSpu2Ram(std::uint32_t spuAddress, std::span<std::uint8_t> destination);
// Takes no core index, so a caller cannot limit it to one of the two cores.
void clearPalOzmEffect();
// 0 accepted, 1 refused.
std::uint32_t setPalOzmOutputMode(std::uint32_t mode);
void resetPalOzmSpu2();
// Returns a copy, so changing it does not touch the model. To alter one field, take this copy,
// edit it and pass it to setPalOzmSpu2State; the whole block is replaced, so building one from
// defaults would also reset initialized to false and transferCount to 0.
OzmSpu2ControlState palOzmSpu2State();
// Replaces the register part as one block (sound RAM and queue unchanged).
void setPalOzmSpu2State(const OzmSpu2ControlState& state);

// The last sound-device remote command's stored words, for inspection.
struct SdRemoteState {
    // Separate from the flag of the same name in OzmSpu2ControlState; one being true says nothing
    // about the other.
    bool initialized = false;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::uint32_t arg2 = 0;
};
// Returned by value and holding one command only, so an earlier command's words are gone once a
// later one is stored.
SdRemoteState sdRemoteState();

// Sound-device remote calls.
void sceSdRemote(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// These handlers return void, so a result for the guest can only travel through ctx or guest
// memory.
void sceSdRemoteInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Kept apart from the other sceSSyn_ names below because it is not one of the functions that
// merely report themselves.
void sceSSyn_SetOutputMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The sound-library functions the system does not implement: each reports its
// own name through TODO_NAMED.
void sceSdCallBack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSdTransToIOP(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_BreakAtick(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_ClearBreakAtick(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SendExcMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SendNrpnMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SendRpnMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SendShortMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetChPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The volume functions of this group are reporters too, so the core's volume words do not follow
// what the guest asks for here.
void sceSSyn_SetMasterVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetOutPortVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetOutputAssign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetPortMaxPoly(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetPortVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSSyn_SetTvaEnvMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAmpProcI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAmpProcNI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The note functions only report as well; they start and stop no voice of the model.
void sceSynthesizerAssignAllNoteOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAssignAllSoundOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAssignHoldChange(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAssignNoteOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerAssignNoteOn(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCalcEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCalcPortamentPitch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCalcTvfCoefAll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCalcTvfCoefF0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCent2PhaseInc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeEffectSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeHsPanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeNrpnCutOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeNrpnLfoDepth(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeNrpnLfoRate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeOutAttrib(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangeOutVol(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartBendSens(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartExpression(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartHsExpression(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartHsPitchBend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartModuration(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartPitchBend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePartVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePortamento(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerChangePortamentoTime(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerClearKeyMap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerClearSpr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerCopyOutput(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The DMA functions of this group move no data. Bytes for sound RAM go through
// queuePalOzmSpu2Transfer instead.
void sceSynthesizerDmaFromSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerDmaSpr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerDmaToSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerGetPartial(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerGetPartOutLevel(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerGetSampleParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerHsMessage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerLfoNone(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerLfoProc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerLfoSawDown(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerLfoSawUp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerLfoSquare(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadNoiseAdd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadSample16(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadSample16Add(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadSample8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerReadSample8Add(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerResetPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerRestorDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSelectPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSendShortMessage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetMasterVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetRVoice(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupLfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupMidiModuration(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupMidiPanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupNewNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupReleaseEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetuptEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupTruncateTvaEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerSetupTruncateTvfPitchEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerTonegenerator(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerTransposeMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerTvfProcI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerTvfProcNI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Has nothing to wait for, since the matching DMA function above starts no transfer.
void sceSynthesizerWaitDmaFromSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthesizerWaitDmaToSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The spelling differs from the sceSynthesizer names above, and the last of these four differs
// again in its capital S. Each function reports its own name, so a tidied spelling would change
// what is reported and the name it is listed under; the same goes for sceSynthesizerRestorDma and
// sceSynthesizerSetuptEnv.
void sceSynthsizerGetDrumPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthsizerGetMeloPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthsizerLfoNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSynthSizerLfoTriangle(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Pairs a guest name with its function. The name is a borrowed pointer, and the span returned
// below owns nothing either, so both the strings and the table must outlive their users. A new
// reporting function needs an entry in that table as well as its declaration above.
struct SoundLibraryHandler {
    const char* name;
    // A plain function pointer with the handlers' exact signature: a free function or a lambda
    // without captures fits, while one that carries state does not.
    void (*handler)(std::uint8_t*, R5900Context*, PS2Runtime*);
};
// Every reporting handler above, by its guest name.
std::span<const SoundLibraryHandler> soundLibraryReportingHandlers();

}  // namespace ps2_stubs
