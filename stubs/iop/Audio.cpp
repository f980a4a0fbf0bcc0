// The SPU2 model (g_audio_stub_state) and the sound-library entry points:
// the sound-device remote calls and the reporting handlers of the functions
// the system does not implement. Every model operation holds
// g_audio_stub_mutex for its whole body and takes no other lock inside it.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "ps2_guest_helpers.h"
#include "ps2_spu2.h"
#include "ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Holds the sound model behind the host-side functions and the guest's sound-device calls, all
// under one mutex. The life of the data is initialize, queue, service, read: initializePalOzmSpu2
// sets the control block and empties the rest, a queued transfer waits as a private copy, and
// servicing copies it into sound RAM, where readPalOzmSpu2Ram can see it. The remote-call handlers
// keep their arguments in the same state, and sceSdRemoteInit resets the whole of it. The
// reporting handlers near the end do not touch this state; they are only listed in a table for
// lookup.
struct AudioStubState {
    // Carries the initialized flag that queueing and output-mode changes test first. It can be
    // replaced as a whole by setPalOzmSpu2State without any effect on the RAM or the queue.
    OzmSpu2ControlState control;
    // Sized before a transfer is added, so a non-empty queue implies a full-size RAM. The copy in
    // serviceOzmTransferUnlocked depends on that.
    std::vector<std::uint8_t> soundRam;     // empty until the first queued write, then 2 MiB
    std::vector<OzmSpu2Transfer> transfers;  // oldest first
    // Set by sceSdRemoteInit, but also by any sceSdRemote call, whatever its command.
    bool remoteInitialized = false;
    // Kept to its low 24 bits and returned as the result of sceSdRemote calls.
    std::uint32_t remoteArg0 = 0;
    // Unlike its two neighbours this word is stored with all 32 bits.
    std::uint32_t remoteArg1 = 0;
    std::uint32_t remoteArg2 = 0;
};

// Not recursive: a function that holds it must call the helpers ending in Unlocked, since calling
// a public model function from there would lock it a second time on the same thread.
std::mutex g_audio_stub_mutex;
AudioStubState g_audio_stub_state;

// Twenty-four set bits, one for each voice of an SPU2 core.
constexpr std::uint32_t kVoiceMaskAll = 0xFF'FFFF;
// Has the same value as the voice mask but an unrelated use: it trims remote arguments 0 and 2, so
// 0x12345678 is kept as 0x345678.
constexpr std::uint32_t kRemoteArgMask = 0xFF'FFFF;
// This command and the next are handled alike: both may store arguments. Any other command leaves
// the stored arguments alone and just gets argument 0 back.
constexpr std::uint32_t kSdRemoteSetArgsA = 0x80D0;
constexpr std::uint32_t kSdRemoteSetArgsB = 0x80E0;
// A count, not a highest value: modes 0 to 3 are accepted and 4 is the first one refused.
constexpr std::uint32_t kOutputModes = 4;

// The two PS-ADPCM blocks the sound library expects at the start of its
// sound-RAM area: the voices' idle sample.
constexpr std::array<std::uint8_t, 16> kBootBlock0{0x0C, 0x07};
// Only four bytes are written out; the language fills the other twelve with zero, so the upload
// still sends a whole 16-byte block.
constexpr std::array<std::uint8_t, 16> kBootBlock1{0x00, 0x01, 0x77, 0x77};

// General register numbers of the MIPS calling convention. The argument loop adds 0, 1 and 2 to
// kRegT0, which reaches t0, t1 and t2 because registers 8, 9 and 10 are consecutive.
constexpr int kRegA1 = 5;
constexpr int kRegT0 = 8;
constexpr int kRegSp = 29;

// Builds the start-up control block as a value without touching the shared state, so it needs no
// lock itself; initializePalOzmSpu2 assigns the result while holding the mutex.
OzmSpu2ControlState initializedControl() {
    OzmSpu2ControlState c;
    for (OzmSpu2Core& core : c.cores) {
        for (OzmSpu2Voice& voice : core.voices) {
            // Both addresses of a voice name the place where uploadPalOzmBootBlocks puts its first
            // block. The addresses are set before any data is there, so the upload has to follow
            // initialization for them to reach the idle sample.
            voice = {kSpu2BootBlockAddress, kSpu2BootBlockAddress};
        }
        // The first five masks select all voices and the last two select none. Entry 0 is the one
        // that setPalOzmOutputMode fills again on core 1.
        core.voiceMasks = {kVoiceMaskAll, kVoiceMaskAll, kVoiceMaskAll, kVoiceMaskAll, kVoiceMaskAll, 0, 0};
        core.mixer = 0x0FCC;
        core.volumeLeft = 0x3FFF;
        core.volumeRight = 0x3FFF;
        // With the effect volumes at zero, a later setPalOzmOutputMode spreads zero until someone
        // gives core 0 a left effect volume through setPalOzmSpu2State.
        core.effectLeft = 0;
        core.effectRight = 0;
        core.enabled = true;
    }
    // Counts transfers that have been copied into RAM, not those queued. Starting from zero, a
    // successful boot upload brings it to 2.
    c.transferCount = 0;
    c.spdif = 0x0880;
    c.outputMode = 1;
    // Opens the gate: queueOzmTransferUnlocked and setPalOzmOutputMode refuse to work while this
    // flag is false.
    c.initialized = true;
    return c;
}

// Drops waiting transfers without applying them. The RAM's size becomes 0, so reads fail until the
// next accepted transfer, whose resize fills it with zeros again and leaves no old samples behind.
// Clearing may keep the vectors' storage for reuse, which is where this differs from
// resetAudioStubStateUnlocked.
void clearRamAndQueue(AudioStubState& s) {
    s.soundRam.clear();
    s.transfers.clear();
}

// Checks a transfer and appends a copy of it; the caller must hold g_audio_stub_mutex. False means
// that the queue is unchanged, whether the model is not initialized, the data is empty or out of
// range, the queue is full or memory ran out.
bool queueOzmTransferUnlocked(std::uint32_t spuAddress, std::span<const std::uint8_t> bytes) {
    AudioStubState& s = g_audio_stub_state;
    // The address is tested before the subtraction, which would otherwise wrap for an address past
    // the end. A transfer may end exactly at the end of RAM: with 2 MiB, address 0x1FFFF0 leaves
    // 0x10 bytes, so 16 bytes are accepted and 17 are refused. The size is compared in 64 bits so
    // that a large one is not cut short first.
    if (!s.control.initialized || bytes.empty() || spuAddress >= kSpu2RamBytes ||
        std::uint64_t{bytes.size()} > std::uint64_t{kSpu2RamBytes - spuAddress} ||
        s.transfers.size() >= kSpu2MaxQueuedTransfers) {
        return false;
    }
    try {
        // Done before the transfer is added, so that servicing never meets a queued entry without
        // RAM to copy into. Once the size is right, later calls skip this and keep the contents.
        if (s.soundRam.size() != kSpu2RamBytes) {
            s.soundRam.resize(kSpu2RamBytes, 0);
        }
        // The bytes are copied because the span only borrows the caller's buffer, which may change
        // or disappear before the transfer is serviced.
        s.transfers.push_back({spuAddress, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    } catch (const std::bad_alloc&) {
        // Running out of memory is answered like any other refusal. The RAM may already have been
        // sized by then, which does no harm to the queue, since a failed push_back leaves it as it
        // was.
        return false;
    }
    return true;
}

// Applies one transfer, the oldest, and answers whether there was one; the caller must hold the
// mutex. It repeats no range check and does not look at the initialized flag, because entries are
// checked when they are queued. Where two transfers overlap, the later one wins, as they are
// applied in order.
bool serviceOzmTransferUnlocked() {
    AudioStubState& s = g_audio_stub_state;
    if (s.transfers.empty()) {
        return false;
    }
    // A reference into the queue, valid only until the erase below, so the copy has to come first.
    const OzmSpu2Transfer& t = s.transfers.front();
    std::memcpy(s.soundRam.data() + t.spuAddress, t.data.data(), t.data.size());
    // Removing the front of a vector moves the remaining entries down, a cost kept small by the
    // limit of kSpu2MaxQueuedTransfers.
    s.transfers.erase(s.transfers.begin());
    ++s.control.transferCount;
    return true;
}

// The widest reset: control block, RAM, queue and remote arguments. The caller must hold the
// mutex, which lets sceSdRemoteInit reset and set its flag in one locked step.
void resetAudioStubStateUnlocked() {
    AudioStubState& s = g_audio_stub_state;
    s.control = OzmSpu2ControlState{};
    // Swapping with an empty temporary gives the memory back when the temporary dies; clear()
    // alone would be allowed to keep the whole RAM allocated.
    std::vector<std::uint8_t>().swap(s.soundRam);
    std::vector<OzmSpu2Transfer>().swap(s.transfers);
    s.remoteInitialized = false;
    s.remoteArg0 = 0;
    s.remoteArg1 = 0;
    s.remoteArg2 = 0;
}

}  // namespace

// ---- the model ---------------------------------------------------------------------

void initializePalOzmSpu2() {
    // The control block and the emptied RAM change under one lock, so no other thread can see a
    // fresh block beside old transfers. The remote-call arguments are kept. Calling it again
    // discards boot blocks uploaded earlier, so the upload has to be repeated.
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    g_audio_stub_state.control = initializedControl();
    clearRamAndQueue(g_audio_stub_state);
}

// Queues the two boot blocks and applies them at once under a single lock, so no other transfer
// can slip between them. It needs an initialized model, as the queue helper refuses otherwise.
// After success the queue is empty again and transferCount has grown by 2.
bool uploadPalOzmBootBlocks() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    AudioStubState& s = g_audio_stub_state;
    // An empty queue is required because servicing takes the oldest entry: with something already
    // waiting, the two service calls below would apply that instead of the boot blocks.
    if (!s.transfers.empty()) {
        return false;
    }
    if (!queueOzmTransferUnlocked(kSpu2BootBlockAddress, kBootBlock0)) {
        return false;
    }
    // The second block goes 0x10 bytes further on, directly behind the 16 bytes of the first.
    if (!queueOzmTransferUnlocked(kSpu2BootBlockAddress + 0x10, kBootBlock1)) {
        // Takes the first block back so that a failed upload leaves nothing waiting. Clearing the
        // whole queue is right here since it was empty on entry and the lock has been held since.
        s.transfers.clear();
        return false;
    }
    // One call for each block. The results can be ignored because exactly two entries are known to
    // be waiting.
    serviceOzmTransferUnlocked();
    serviceOzmTransferUnlocked();
    return true;
}

// Only queues: the bytes cannot be read back until servicePalOzmSpu2Transfer has reached this
// entry. The caller may reuse its buffer as soon as this returns.
bool queuePalOzmSpu2Transfer(std::uint32_t spuAddress, std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    return queueOzmTransferUnlocked(spuAddress, bytes);
}

// Handles a single transfer per call, so a caller that wants the queue drained repeats it until it
// answers false. The lock is released between calls, and new transfers may be added there.
bool servicePalOzmSpu2Transfer() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    return serviceOzmTransferUnlocked();
}

// Copies out what serviced transfers have written; waiting ones are not included. On false the
// destination is left as it was.
bool readPalOzmSpu2Ram(std::uint32_t spuAddress, std::span<std::uint8_t> destination) {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    const std::vector<std::uint8_t>& ram = g_audio_stub_state.soundRam;
    // The address is compared first so that the subtraction cannot wrap. With RAM present, an
    // address equal to its size passes for an empty destination and fails for a longer one.
    // Without RAM even an empty read is refused.
    if (ram.empty() || spuAddress > ram.size() || destination.size() > ram.size() - spuAddress) {
        return false;
    }
    std::copy_n(ram.begin() + spuAddress, destination.size(), destination.begin());
    return true;
}

// Silences the effect volumes of each core and leaves the output mode as it is. It does not ask
// for an initialized model.
void clearPalOzmEffect() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    for (OzmSpu2Core& core : g_audio_stub_state.control.cores) {
        core.effectLeft = 0;
        core.effectRight = 0;
    }
}

// Returns 0 when the mode was applied and 1 when it was refused, in which case nothing has
// changed. The mode is stored and the effect volumes are derived again from the left one of core
// 0.
std::uint32_t setPalOzmOutputMode(std::uint32_t mode) {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    OzmSpu2ControlState& c = g_audio_stub_state.control;
    if (!c.initialized || mode >= kOutputModes) {
        return 1;
    }
    // This is the single source for the three other effect volumes and is itself never written
    // here. Switching from mode 2 back to 0 therefore restores the plain value, and repeating a
    // mode changes nothing.
    const std::uint16_t v = c.cores[0].effectLeft;
    c.outputMode = static_cast<std::uint8_t>(mode);
    // Core 0's own right volume is overwritten, so a different value set there earlier is lost.
    c.cores[0].effectRight = v;
    c.cores[1].effectLeft = v;
    // Modes 2 and 3 store the negated volume in 16-bit two's complement. With v = 0x1000, modes 0
    // and 1 give 0x1000 while 2 and 3 give 0xF000, which is -4096 when read as signed. The cast is
    // needed because the negation is done in int.
    c.cores[1].effectRight = (mode == 2 || mode == 3) ? static_cast<std::uint16_t>(-v) : v;
    c.cores[1].voiceMasks[0] = kVoiceMaskAll;
    return 0;
}

// Returns the control block to its defaults and empties RAM and queue, but keeps the remote-call
// arguments; resetAudioStubState clears those as well.
void resetPalOzmSpu2() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    g_audio_stub_state.control = OzmSpu2ControlState{};
    clearRamAndQueue(g_audio_stub_state);
}

// Returns a copy made while the lock is held, so the fields belong together and later model
// changes do not reach it.
OzmSpu2ControlState palOzmSpu2State() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    return g_audio_stub_state.control;
}

// Takes the block as given, without range checks, and leaves RAM and queue alone. A caller that
// edits the result of palOzmSpu2State and writes it back holds no lock in between, so a change
// made by another thread in that gap is overwritten.
void setPalOzmSpu2State(const OzmSpu2ControlState& state) {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    g_audio_stub_state.control = state;
}

void resetAudioStubState() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    resetAudioStubStateUnlocked();
}

// The four values are read under one lock, so they cannot mix two different remote calls. They
// fill SdRemoteState by position and must keep its field order.
SdRemoteState sdRemoteState() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    const AudioStubState& s = g_audio_stub_state;
    return {s.remoteInitialized, s.remoteArg0, s.remoteArg1, s.remoteArg2};
}

// ---- sound-device remote calls -------------------------------------------------

// a1 = command; the argument words are t0, t1 and t2, each taken from the
// stack (sp + 16, + 20, + 24) when the register is 0.
void sceSdRemote(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* /*runtime*/) {
    // The registers and the stack are read before the mutex is taken, which keeps guest access out
    // of the locked part.
    const std::uint32_t command = getRegU32(ctx, kRegA1);
    const std::uint32_t sp = getRegU32(ctx, kRegSp);
    // Starts at zero, and an argument stays zero if its register is 0 and there is either no guest
    // memory or a zero word on the stack.
    std::array<std::uint32_t, 3> args{};
    for (int i = 0; i < 3; ++i) {
        args[i] = getRegU32(ctx, kRegT0 + i);
        // A register that really holds 0 looks the same as an absent argument, so the stack word
        // is used in both cases. For i = 2 that is the word at sp + 24. Without rdram there is
        // nothing to fall back on.
        if (args[i] == 0 && rdram != nullptr) {
            args[i] = Ps2FastRead32(rdram, sp + 16 + 4 * static_cast<std::uint32_t>(i));
        }
    }
    // Declared outside the block so that the lock is gone before the guest's return register is
    // written.
    std::uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
        AudioStubState& s = g_audio_stub_state;
        // Happens before the command is examined, so even an unrecognised command marks the remote
        // side as initialized.
        s.remoteInitialized = true;
        if (command == kSdRemoteSetArgsA || command == kSdRemoteSetArgsB) {
            // Zero means not given and keeps the earlier value. The stored arguments can thus be
            // set one at a time over several calls, but a call cannot set one back to zero;
            // sceSdRemoteInit does that.
            if (args[0] != 0) {
                s.remoteArg0 = args[0] & kRemoteArgMask;
            }
            if (args[1] != 0) {
                s.remoteArg1 = args[1];
            }
            if (args[2] != 0) {
                s.remoteArg2 = args[2] & kRemoteArgMask;
            }
        }
        // Read after the update, so a command that sets argument 0 gets its new value back:
        // 0x12345678 returns 0x345678. Other commands get the value stored last, or 0 after a
        // reset.
        result = s.remoteArg0 & kRemoteArgMask;
    }
    setReturnU32(ctx, result);
}

// Resets the whole model and not just the remote arguments: queued transfers, sound RAM and the
// control block set up by initializePalOzmSpu2 are lost too.
void sceSdRemoteInit(std::uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* /*runtime*/) {
    {
        std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
        resetAudioStubStateUnlocked();
        // Has to follow the reset, which clears this flag. Both happen under the same lock, so
        // sdRemoteState never shows the moment between them.
        g_audio_stub_state.remoteInitialized = true;
    }
    setReturnS32(ctx, 0);
}

// Answers 0 without reading the requested mode or calling setPalOzmOutputMode, so the model's
// outputMode and effect volumes stay as they were.
void sceSSyn_SetOutputMode(std::uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* /*runtime*/) { setReturnS32(ctx, 0); }

// ---- reporting handlers ---------------------------------------------------------

void sceSdCallBack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSdCallBack", rdram, ctx, runtime); }
void sceSdTransToIOP(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSdTransToIOP", rdram, ctx, runtime); }
void sceSSyn_BreakAtick(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_BreakAtick", rdram, ctx, runtime); }
void sceSSyn_ClearBreakAtick(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_ClearBreakAtick", rdram, ctx, runtime); }
void sceSSyn_SendExcMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SendExcMsg", rdram, ctx, runtime); }
void sceSSyn_SendNrpnMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SendNrpnMsg", rdram, ctx, runtime); }
void sceSSyn_SendRpnMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SendRpnMsg", rdram, ctx, runtime); }
void sceSSyn_SendShortMsg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SendShortMsg", rdram, ctx, runtime); }
void sceSSyn_SetChPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetChPriority", rdram, ctx, runtime); }
void sceSSyn_SetMasterVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetMasterVolume", rdram, ctx, runtime); }
void sceSSyn_SetOutPortVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetOutPortVolume", rdram, ctx, runtime); }
void sceSSyn_SetOutputAssign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetOutputAssign", rdram, ctx, runtime); }
void sceSSyn_SetPortMaxPoly(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetPortMaxPoly", rdram, ctx, runtime); }
void sceSSyn_SetPortVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetPortVolume", rdram, ctx, runtime); }
void sceSSyn_SetTvaEnvMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSSyn_SetTvaEnvMode", rdram, ctx, runtime); }
void sceSynthesizerAmpProcI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAmpProcI", rdram, ctx, runtime); }
void sceSynthesizerAmpProcNI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAmpProcNI", rdram, ctx, runtime); }
void sceSynthesizerAssignAllNoteOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAssignAllNoteOff", rdram, ctx, runtime); }
void sceSynthesizerAssignAllSoundOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAssignAllSoundOff", rdram, ctx, runtime); }
void sceSynthesizerAssignHoldChange(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAssignHoldChange", rdram, ctx, runtime); }
void sceSynthesizerAssignNoteOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAssignNoteOff", rdram, ctx, runtime); }
void sceSynthesizerAssignNoteOn(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerAssignNoteOn", rdram, ctx, runtime); }
void sceSynthesizerCalcEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCalcEnv", rdram, ctx, runtime); }
void sceSynthesizerCalcPortamentPitch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCalcPortamentPitch", rdram, ctx, runtime); }
void sceSynthesizerCalcTvfCoefAll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCalcTvfCoefAll", rdram, ctx, runtime); }
void sceSynthesizerCalcTvfCoefF0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCalcTvfCoefF0", rdram, ctx, runtime); }
void sceSynthesizerCent2PhaseInc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCent2PhaseInc", rdram, ctx, runtime); }
void sceSynthesizerChangeEffectSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeEffectSend", rdram, ctx, runtime); }
void sceSynthesizerChangeHsPanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeHsPanpot", rdram, ctx, runtime); }
void sceSynthesizerChangeNrpnCutOff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeNrpnCutOff", rdram, ctx, runtime); }
void sceSynthesizerChangeNrpnLfoDepth(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeNrpnLfoDepth", rdram, ctx, runtime); }
void sceSynthesizerChangeNrpnLfoRate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeNrpnLfoRate", rdram, ctx, runtime); }
void sceSynthesizerChangeOutAttrib(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeOutAttrib", rdram, ctx, runtime); }
void sceSynthesizerChangeOutVol(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangeOutVol", rdram, ctx, runtime); }
void sceSynthesizerChangePanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePanpot", rdram, ctx, runtime); }
void sceSynthesizerChangePartBendSens(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartBendSens", rdram, ctx, runtime); }
void sceSynthesizerChangePartExpression(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartExpression", rdram, ctx, runtime); }
void sceSynthesizerChangePartHsExpression(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartHsExpression", rdram, ctx, runtime); }
void sceSynthesizerChangePartHsPitchBend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartHsPitchBend", rdram, ctx, runtime); }
void sceSynthesizerChangePartModuration(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartModuration", rdram, ctx, runtime); }
void sceSynthesizerChangePartPitchBend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartPitchBend", rdram, ctx, runtime); }
void sceSynthesizerChangePartVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePartVolume", rdram, ctx, runtime); }
void sceSynthesizerChangePortamento(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePortamento", rdram, ctx, runtime); }
void sceSynthesizerChangePortamentoTime(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerChangePortamentoTime", rdram, ctx, runtime); }
void sceSynthesizerClearKeyMap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerClearKeyMap", rdram, ctx, runtime); }
void sceSynthesizerClearSpr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerClearSpr", rdram, ctx, runtime); }
void sceSynthesizerCopyOutput(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerCopyOutput", rdram, ctx, runtime); }
void sceSynthesizerDmaFromSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerDmaFromSPR", rdram, ctx, runtime); }
void sceSynthesizerDmaSpr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerDmaSpr", rdram, ctx, runtime); }
void sceSynthesizerDmaToSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerDmaToSPR", rdram, ctx, runtime); }
void sceSynthesizerGetPartial(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerGetPartial", rdram, ctx, runtime); }
void sceSynthesizerGetPartOutLevel(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerGetPartOutLevel", rdram, ctx, runtime); }
void sceSynthesizerGetSampleParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerGetSampleParam", rdram, ctx, runtime); }
void sceSynthesizerHsMessage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerHsMessage", rdram, ctx, runtime); }
void sceSynthesizerLfoNone(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerLfoNone", rdram, ctx, runtime); }
void sceSynthesizerLfoProc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerLfoProc", rdram, ctx, runtime); }
void sceSynthesizerLfoSawDown(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerLfoSawDown", rdram, ctx, runtime); }
void sceSynthesizerLfoSawUp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerLfoSawUp", rdram, ctx, runtime); }
void sceSynthesizerLfoSquare(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerLfoSquare", rdram, ctx, runtime); }
void sceSynthesizerReadNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadNoise", rdram, ctx, runtime); }
void sceSynthesizerReadNoiseAdd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadNoiseAdd", rdram, ctx, runtime); }
void sceSynthesizerReadSample16(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadSample16", rdram, ctx, runtime); }
void sceSynthesizerReadSample16Add(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadSample16Add", rdram, ctx, runtime); }
void sceSynthesizerReadSample8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadSample8", rdram, ctx, runtime); }
void sceSynthesizerReadSample8Add(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerReadSample8Add", rdram, ctx, runtime); }
void sceSynthesizerResetPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerResetPart", rdram, ctx, runtime); }
void sceSynthesizerRestorDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerRestorDma", rdram, ctx, runtime); }
void sceSynthesizerSelectPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSelectPatch", rdram, ctx, runtime); }
void sceSynthesizerSendShortMessage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSendShortMessage", rdram, ctx, runtime); }
void sceSynthesizerSetMasterVolume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetMasterVolume", rdram, ctx, runtime); }
void sceSynthesizerSetRVoice(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetRVoice", rdram, ctx, runtime); }
void sceSynthesizerSetupDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupDma", rdram, ctx, runtime); }
void sceSynthesizerSetupLfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupLfo", rdram, ctx, runtime); }
void sceSynthesizerSetupMidiModuration(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupMidiModuration", rdram, ctx, runtime); }
void sceSynthesizerSetupMidiPanpot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupMidiPanpot", rdram, ctx, runtime); }
void sceSynthesizerSetupNewNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupNewNoise", rdram, ctx, runtime); }
void sceSynthesizerSetupReleaseEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupReleaseEnv", rdram, ctx, runtime); }
// The odd spelling is the same in the function, its text and its table row, and a change has to
// keep the three alike.
void sceSynthesizerSetuptEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetuptEnv", rdram, ctx, runtime); }
void sceSynthesizerSetupTruncateTvaEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupTruncateTvaEnv", rdram, ctx, runtime); }
void sceSynthesizerSetupTruncateTvfPitchEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerSetupTruncateTvfPitchEnv", rdram, ctx, runtime); }
void sceSynthesizerTonegenerator(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerTonegenerator", rdram, ctx, runtime); }
void sceSynthesizerTransposeMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerTransposeMatrix", rdram, ctx, runtime); }
void sceSynthesizerTvfProcI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerTvfProcI", rdram, ctx, runtime); }
void sceSynthesizerTvfProcNI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerTvfProcNI", rdram, ctx, runtime); }
// No waiting is done here and no transfer state is consulted; the same holds for the ToSPR handler
// that follows.
void sceSynthesizerWaitDmaFromSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerWaitDmaFromSPR", rdram, ctx, runtime); }
void sceSynthesizerWaitDmaToSPR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthesizerWaitDmaToSPR", rdram, ctx, runtime); }
// From here on the names begin with sceSynthsizer or sceSynthSizer, unlike the sceSynthesizer
// group above. A search by the longer prefix misses them.
void sceSynthsizerGetDrumPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthsizerGetDrumPatch", rdram, ctx, runtime); }
void sceSynthsizerGetMeloPatch(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthsizerGetMeloPatch", rdram, ctx, runtime); }
void sceSynthsizerLfoNoise(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthsizerLfoNoise", rdram, ctx, runtime); }
void sceSynthSizerLfoTriangle(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceSynthSizerLfoTriangle", rdram, ctx, runtime); }

namespace {

// Pairs a name with its handler. The array's length comes from the rows, so a new row needs no
// count, but nothing checks that text and function in a row belong together. Handlers that do
// their own work, such as sceSdRemote and sceSSyn_SetOutputMode, are not listed. The rows are not
// in byte order: sceSynthesizerGetPartial stands before sceSynthesizerGetPartOutLevel although 'O'
// sorts before 'i', so a binary search by plain string comparison would fail.
constexpr std::array kSoundLibraryReportingHandlers = std::to_array<SoundLibraryHandler>({
    {"sceSdCallBack", &sceSdCallBack},
    {"sceSdTransToIOP", &sceSdTransToIOP},
    {"sceSSyn_BreakAtick", &sceSSyn_BreakAtick},
    {"sceSSyn_ClearBreakAtick", &sceSSyn_ClearBreakAtick},
    {"sceSSyn_SendExcMsg", &sceSSyn_SendExcMsg},
    {"sceSSyn_SendNrpnMsg", &sceSSyn_SendNrpnMsg},
    {"sceSSyn_SendRpnMsg", &sceSSyn_SendRpnMsg},
    {"sceSSyn_SendShortMsg", &sceSSyn_SendShortMsg},
    {"sceSSyn_SetChPriority", &sceSSyn_SetChPriority},
    {"sceSSyn_SetMasterVolume", &sceSSyn_SetMasterVolume},
    {"sceSSyn_SetOutPortVolume", &sceSSyn_SetOutPortVolume},
    {"sceSSyn_SetOutputAssign", &sceSSyn_SetOutputAssign},
    {"sceSSyn_SetPortMaxPoly", &sceSSyn_SetPortMaxPoly},
    {"sceSSyn_SetPortVolume", &sceSSyn_SetPortVolume},
    {"sceSSyn_SetTvaEnvMode", &sceSSyn_SetTvaEnvMode},
    {"sceSynthesizerAmpProcI", &sceSynthesizerAmpProcI},
    {"sceSynthesizerAmpProcNI", &sceSynthesizerAmpProcNI},
    {"sceSynthesizerAssignAllNoteOff", &sceSynthesizerAssignAllNoteOff},
    {"sceSynthesizerAssignAllSoundOff", &sceSynthesizerAssignAllSoundOff},
    {"sceSynthesizerAssignHoldChange", &sceSynthesizerAssignHoldChange},
    {"sceSynthesizerAssignNoteOff", &sceSynthesizerAssignNoteOff},
    {"sceSynthesizerAssignNoteOn", &sceSynthesizerAssignNoteOn},
    {"sceSynthesizerCalcEnv", &sceSynthesizerCalcEnv},
    {"sceSynthesizerCalcPortamentPitch", &sceSynthesizerCalcPortamentPitch},
    {"sceSynthesizerCalcTvfCoefAll", &sceSynthesizerCalcTvfCoefAll},
    {"sceSynthesizerCalcTvfCoefF0", &sceSynthesizerCalcTvfCoefF0},
    {"sceSynthesizerCent2PhaseInc", &sceSynthesizerCent2PhaseInc},
    {"sceSynthesizerChangeEffectSend", &sceSynthesizerChangeEffectSend},
    {"sceSynthesizerChangeHsPanpot", &sceSynthesizerChangeHsPanpot},
    {"sceSynthesizerChangeNrpnCutOff", &sceSynthesizerChangeNrpnCutOff},
    {"sceSynthesizerChangeNrpnLfoDepth", &sceSynthesizerChangeNrpnLfoDepth},
    {"sceSynthesizerChangeNrpnLfoRate", &sceSynthesizerChangeNrpnLfoRate},
    {"sceSynthesizerChangeOutAttrib", &sceSynthesizerChangeOutAttrib},
    {"sceSynthesizerChangeOutVol", &sceSynthesizerChangeOutVol},
    {"sceSynthesizerChangePanpot", &sceSynthesizerChangePanpot},
    {"sceSynthesizerChangePartBendSens", &sceSynthesizerChangePartBendSens},
    {"sceSynthesizerChangePartExpression", &sceSynthesizerChangePartExpression},
    {"sceSynthesizerChangePartHsExpression", &sceSynthesizerChangePartHsExpression},
    {"sceSynthesizerChangePartHsPitchBend", &sceSynthesizerChangePartHsPitchBend},
    {"sceSynthesizerChangePartModuration", &sceSynthesizerChangePartModuration},
    {"sceSynthesizerChangePartPitchBend", &sceSynthesizerChangePartPitchBend},
    {"sceSynthesizerChangePartVolume", &sceSynthesizerChangePartVolume},
    {"sceSynthesizerChangePortamento", &sceSynthesizerChangePortamento},
    {"sceSynthesizerChangePortamentoTime", &sceSynthesizerChangePortamentoTime},
    {"sceSynthesizerClearKeyMap", &sceSynthesizerClearKeyMap},
    {"sceSynthesizerClearSpr", &sceSynthesizerClearSpr},
    {"sceSynthesizerCopyOutput", &sceSynthesizerCopyOutput},
    {"sceSynthesizerDmaFromSPR", &sceSynthesizerDmaFromSPR},
    {"sceSynthesizerDmaSpr", &sceSynthesizerDmaSpr},
    {"sceSynthesizerDmaToSPR", &sceSynthesizerDmaToSPR},
    {"sceSynthesizerGetPartial", &sceSynthesizerGetPartial},
    {"sceSynthesizerGetPartOutLevel", &sceSynthesizerGetPartOutLevel},
    {"sceSynthesizerGetSampleParam", &sceSynthesizerGetSampleParam},
    {"sceSynthesizerHsMessage", &sceSynthesizerHsMessage},
    {"sceSynthesizerLfoNone", &sceSynthesizerLfoNone},
    {"sceSynthesizerLfoProc", &sceSynthesizerLfoProc},
    {"sceSynthesizerLfoSawDown", &sceSynthesizerLfoSawDown},
    {"sceSynthesizerLfoSawUp", &sceSynthesizerLfoSawUp},
    {"sceSynthesizerLfoSquare", &sceSynthesizerLfoSquare},
    {"sceSynthesizerReadNoise", &sceSynthesizerReadNoise},
    {"sceSynthesizerReadNoiseAdd", &sceSynthesizerReadNoiseAdd},
    {"sceSynthesizerReadSample16", &sceSynthesizerReadSample16},
    {"sceSynthesizerReadSample16Add", &sceSynthesizerReadSample16Add},
    {"sceSynthesizerReadSample8", &sceSynthesizerReadSample8},
    {"sceSynthesizerReadSample8Add", &sceSynthesizerReadSample8Add},
    {"sceSynthesizerResetPart", &sceSynthesizerResetPart},
    {"sceSynthesizerRestorDma", &sceSynthesizerRestorDma},
    {"sceSynthesizerSelectPatch", &sceSynthesizerSelectPatch},
    {"sceSynthesizerSendShortMessage", &sceSynthesizerSendShortMessage},
    {"sceSynthesizerSetMasterVolume", &sceSynthesizerSetMasterVolume},
    {"sceSynthesizerSetRVoice", &sceSynthesizerSetRVoice},
    {"sceSynthesizerSetupDma", &sceSynthesizerSetupDma},
    {"sceSynthesizerSetupLfo", &sceSynthesizerSetupLfo},
    {"sceSynthesizerSetupMidiModuration", &sceSynthesizerSetupMidiModuration},
    {"sceSynthesizerSetupMidiPanpot", &sceSynthesizerSetupMidiPanpot},
    {"sceSynthesizerSetupNewNoise", &sceSynthesizerSetupNewNoise},
    {"sceSynthesizerSetupReleaseEnv", &sceSynthesizerSetupReleaseEnv},
    {"sceSynthesizerSetuptEnv", &sceSynthesizerSetuptEnv},
    {"sceSynthesizerSetupTruncateTvaEnv", &sceSynthesizerSetupTruncateTvaEnv},
    {"sceSynthesizerSetupTruncateTvfPitchEnv", &sceSynthesizerSetupTruncateTvfPitchEnv},
    {"sceSynthesizerTonegenerator", &sceSynthesizerTonegenerator},
    {"sceSynthesizerTransposeMatrix", &sceSynthesizerTransposeMatrix},
    {"sceSynthesizerTvfProcI", &sceSynthesizerTvfProcI},
    {"sceSynthesizerTvfProcNI", &sceSynthesizerTvfProcNI},
    {"sceSynthesizerWaitDmaFromSPR", &sceSynthesizerWaitDmaFromSPR},
    {"sceSynthesizerWaitDmaToSPR", &sceSynthesizerWaitDmaToSPR},
    {"sceSynthsizerGetDrumPatch", &sceSynthsizerGetDrumPatch},
    {"sceSynthsizerGetMeloPatch", &sceSynthsizerGetMeloPatch},
    {"sceSynthsizerLfoNoise", &sceSynthsizerLfoNoise},
    {"sceSynthSizerLfoTriangle", &sceSynthSizerLfoTriangle},
});

}  // namespace

// The one way to the table from outside, as the array is private to this translation unit. The
// span points at constant static storage, so it stays valid for the whole run and can be read
// without the mutex.
std::span<const SoundLibraryHandler> soundLibraryReportingHandlers() { return kSoundLibraryReportingHandlers; }

}  // namespace ps2_stubs
