// MPEG library replacements: simulated playback. sceMpegCreate seeds the
// guest's decoder object and work area with a fixed state, sceMpegGetPicture
// serves synthetic 320x240 pictures (no pixels) and counts them per object,
// and for the object the title's compatibility layout names sceMpegIsEnd ends
// the stream after the layout's number of pictures, when sceMpegGetPicture
// also writes the finish values into the title's own state words.
//
// One process-wide state, guarded by g_mpeg_stub_mutex; that mutex is taken
// inside the guest execution lock, never the other way round. Guest words are
// written with it held only in sceMpegGetPicture's first step.
#include "ps2_mpeg.h"

#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

namespace {

// One registration made through sceMpegAddCallback: three guest words kept as they were passed,
// plus the id handed back to the guest.
struct MpegRegisteredCallback {
    std::uint32_t type = 0;
    std::uint32_t function = 0;
    std::uint32_t data = 0;
    std::uint32_t id = 0;
};

struct MpegPlaybackState {
    // Pictures served since the object was created or last reset. sceMpegGetPicture raises it by
    // one per call, and sceMpegIsEnd compares it with the layout's limit.
    std::uint32_t frameCount = 0;
};

// All host-side playback state. A reset clears the callbacks and counts and restarts the ids but
// leaves the layout, which belongs to the title and not to a playback session.
struct MpegStubState {
    bool initialized = false;
    // Starts at 1, so the first callback registered after a reset gets id 1.
    std::uint32_t nextCallbackId = 1;
    // Stored only; nothing ever calls them.
    std::unordered_map<std::uint32_t, std::vector<MpegRegisteredCallback>> callbacks;
    // Keyed by the guest address of the decoder object. An entry appears the first time a handler
    // asks for that object and goes on delete or reset.
    std::unordered_map<std::uint32_t, MpegPlaybackState> playback;
    // Changed only by setMpegCompatLayout and clearMpegCompatLayout.
    PS2MpegCompatLayout layout;
};

// Not recursive: the handlers take it themselves, so helpers that run under it, such as
// resetMpegStubStateUnlocked, must not lock it again.
std::mutex g_mpeg_stub_mutex;
MpegStubState g_mpeg_stub_state;

// Fixed guest addresses of the MPEG library's globals.
constexpr std::uint32_t kMpegCurrentObjectAddr = 0x17'17BC;
// Start of nine consecutive words, 0x17'1800 to 0x17'1820, written by sceMpegCreate and partly
// read back by sceMpegClearRefBuff.
constexpr std::uint32_t kMpegRefTableAddr = 0x17'1800;
constexpr std::uint32_t kMpegResetWordAddr = 0x17'1904;

// Work-area words that sceMpegCreate clears, in the order it clears them.
constexpr std::array<std::uint32_t, 27> s_zeroOffsets = {
    0xB4, 0xB8, 0xBC, 0xC0, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4, 0xE8,
    0xF8, 0x0C, 0x14, 0x2C, 0x34, 0x3C, 0x48, 0xFC, 0x100, 0x104, 0x70, 0x90, 0xAC};

// The reference-buffer table seeded at kMpegRefTableAddr.
constexpr std::array<std::uint32_t, 9> s_refValues = {0x17'1A50, 0x17'1C58, 0x17'1CC0, 0x17'1D28, 0x17'1D90,
                                                      0x17'1AB8, 0x17'1B20, 0x17'1B88, 0x17'1BF0};

// Words 0, 3, 6, 1, 4 and 7 of that table.
constexpr std::array<std::uint32_t, 6> kRefGlobalAddrs = {0x17'1800, 0x17'180C, 0x17'1818,
                                                          0x17'1804, 0x17'1810, 0x17'181C};

// Work-area layout that sceMpegCreate fills.
constexpr std::uint32_t kWorkBufferDescriptor = 0x108;
// The four descriptor words at 0x108 to 0x114 end exactly here, so changing either offset means
// checking the other.
constexpr std::uint32_t kWorkBufferBase = 0x118;  // the picture buffer starts here
// 280 is 0x118, the same as kWorkBufferBase. This keeps the capacity that sceMpegCreate computes
// from going below 0, so the two must change together.
constexpr std::int64_t kMinimumAvailable = 280;  // bytes: the seeded words and an empty buffer
constexpr std::uint32_t kHeapBlockBytes = 1536;
// The size is only reported to the guest in the object's first two words; no pixel data of this
// size is produced.
constexpr std::uint32_t kPictureWidth = 320;
constexpr std::uint32_t kPictureHeight = 240;

// The caller must hold g_mpeg_stub_mutex. It is separate from resetMpegStubState so that
// sceMpegInit can reset and set its flag under a single lock.
void resetMpegStubStateUnlocked() {
    g_mpeg_stub_state.initialized = false;
    g_mpeg_stub_state.nextCallbackId = 1;
    g_mpeg_stub_state.callbacks.clear();
    g_mpeg_stub_state.playback.clear();
}

// The mutex is held by the caller.
MpegPlaybackState& getPlaybackState(std::uint32_t object) { return g_mpeg_stub_state.playback[object]; }

// The result tells an unreadable address from a word that really holds 0; callers that follow the
// value as a pointer test for both.
bool mpegGuestRead32(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value) {
    return ps2_syscalls::readGuestU32(rdram, address, value);
}

}  // namespace

// ---- state and layout -------------------------------------------------------------

void setMpegCompatLayout(const PS2MpegCompatLayout& layout) {
    // The layout is replaced as a whole under the lock, so a handler sees either the old one or
    // the new one and not a mixture.
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    g_mpeg_stub_state.layout = layout;
}

void clearMpegCompatLayout() {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    // A default-constructed layout takes the place of the title's; playback counts stay as they
    // are.
    g_mpeg_stub_state.layout = PS2MpegCompatLayout{};
}

PS2MpegCompatLayout getMpegCompatLayout() {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    // Returns a copy that is made while the lock is still held, so the caller can use it freely
    // afterwards.
    return g_mpeg_stub_state.layout;
}

void resetMpegStubState() {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    resetMpegStubStateUnlocked();
}

std::uint32_t mpegFrameCount(std::uint32_t object) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    // Uses find and not getPlaybackState, so asking about an unknown object gives 0 without
    // creating an entry for it.
    const auto it = g_mpeg_stub_state.playback.find(object);
    return it != g_mpeg_stub_state.playback.end() ? it->second.frameCount : 0;
}

std::size_t mpegCallbackCount(std::uint32_t object) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    const auto it = g_mpeg_stub_state.callbacks.find(object);
    return it != g_mpeg_stub_state.callbacks.end() ? it->second.size() : 0;
}

// A word is stored only where all its bytes lie in one guest memory, so no
// guest address reaches past the end of main RAM or the scratchpad.
void mpegGuestWrite32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    ps2_syscalls::writeGuestU32(rdram, address, value);
}

void mpegGuestWrite64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    // The low half goes to the lower address, as on the little-endian guest: 0x11223344'55667788
    // puts 0x55667788 at address and 0x11223344 at address + 4. The halves are stored separately,
    // each with its own range check.
    mpegGuestWrite32(rdram, address, static_cast<std::uint32_t>(value));
    mpegGuestWrite32(rdram, address + 4, static_cast<std::uint32_t>(value >> 32));
}

// ---- handlers --------------------------------------------------------------------------

void sceMpegInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // Drops the callbacks and picture counts of all objects, not just one; the layout set for
        // the title stays.
        resetMpegStubStateUnlocked();
        g_mpeg_stub_state.initialized = true;
    }
    setReturnS32(ctx, 0);
}

void sceMpegCreate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    const std::uint32_t area = getRegU32(ctx, 5);
    // Read as signed, so a negative size fails the minimum test below instead of looking like a
    // huge area.
    const std::int32_t size = static_cast<std::int32_t>(getRegU32(ctx, 6));
    // Rounds the area up to a multiple of 4. An area at 0x1001 gives work 0x1004, so 3 bytes are
    // lost, and a size of 300 leaves 297 available.
    const std::uint32_t work = (area + 3u) & ~3u;
    const std::int64_t available = std::int64_t{size} - std::int64_t{work - area};
    // Too small an area returns 0 before anything is changed, in guest memory or in the host's
    // state.
    if (available < kMinimumAvailable) {
        setReturnS32(ctx, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // Creating an object again at the same address starts its pictures from 0; callbacks
        // registered for it are kept. The lock ends with this block, so it is not held during the
        // guest writes and guestMalloc below.
        getPlaybackState(mp).frameCount = 0;
    }

    const std::uint32_t buffer = work + kWorkBufferBase;
    // This word links the object to its work area; sceMpegGetPicture and sceMpegReset read it back
    // to find the area.
    mpegGuestWrite32(rdram, mp + 0x40, work);
    // Four words describe the picture buffer: its start, its capacity, and two positions that both
    // equal the start while it is empty. With 297 bytes available the capacity is 297 - 280 = 17.
    mpegGuestWrite32(rdram, work + kWorkBufferDescriptor + 0x0, buffer);
    mpegGuestWrite32(rdram, work + kWorkBufferDescriptor + 0x4, static_cast<std::uint32_t>(available - kWorkBufferBase));
    mpegGuestWrite32(rdram, work + kWorkBufferDescriptor + 0x8, buffer);
    mpegGuestWrite32(rdram, work + kWorkBufferDescriptor + 0xC, buffer);
    const std::uint32_t heapBlock = runtime != nullptr ? runtime->guestMalloc(kHeapBlockBytes, 8) : work + 0x200;
    mpegGuestWrite32(rdram, work + 0x44, heapBlock);
    mpegGuestWrite32(rdram, mp + 0x00, 0);
    mpegGuestWrite32(rdram, mp + 0x04, 0);
    mpegGuestWrite32(rdram, mp + 0x08, 0);
    constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
    mpegGuestWrite64(rdram, mp + 0x10, kAllOnes);
    mpegGuestWrite64(rdram, mp + 0x18, kAllOnes);
    mpegGuestWrite64(rdram, mp + 0x20, 0);
    mpegGuestWrite64(rdram, mp + 0x28, kAllOnes);
    mpegGuestWrite64(rdram, mp + 0x30, kAllOnes);
    mpegGuestWrite64(rdram, mp + 0x38, 0);
    // None of these offsets is among the words seeded before or after the loop, so clearing does
    // not undo a seed. A new offset must keep to that.
    for (std::uint32_t offset : s_zeroOffsets) {
        mpegGuestWrite32(rdram, work + offset, 0);
    }
    mpegGuestWrite64(rdram, work + 0x78, 0);
    mpegGuestWrite64(rdram, work + 0x88, 0);
    mpegGuestWrite64(rdram, work + 0xF0, kAllOnes);
    mpegGuestWrite32(rdram, work + 0x1C, 0x12'09F8);
    mpegGuestWrite32(rdram, work + 0x24, 0x12'0A08);
    mpegGuestWrite32(rdram, work + 0xB0, 1);
    mpegGuestWrite32(rdram, work + 0x9C, 0xFFFF'FFFFu);
    mpegGuestWrite32(rdram, work + 0x80, 0xFFFF'FFFFu);
    mpegGuestWrite32(rdram, work + 0x94, 0xFFFF'FFFFu);
    mpegGuestWrite32(rdram, work + 0x98, 0xFFFF'FFFFu);
    mpegGuestWrite32(rdram, kMpegCurrentObjectAddr, mp);
    // Fills the table with the addresses that sceMpegClearRefBuff later follows.
    for (std::size_t i = 0; i < s_refValues.size(); ++i) {
        mpegGuestWrite32(rdram, kMpegRefTableAddr + static_cast<std::uint32_t>(4 * i), s_refValues[i]);
    }
    // A successful create returns the start of the picture buffer inside the work area, not the
    // object's address.
    setReturnU32(ctx, buffer);
}

void sceMpegGetPicture(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    const std::uint32_t destination = getRegU32(ctx, 5);
    const std::uint32_t count = getRegU32(ctx, 6);
    // The number of pictures served before this call, kept for the finish test after the lock is
    // released.
    std::uint32_t served = 0;
    PS2MpegCompatLayout layout;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& playback = getPlaybackState(mp);
        // The object gets the picture size and the picture's number, counted from 0: the first
        // call writes 0 and leaves frameCount at 1.
        mpegGuestWrite32(rdram, mp + 0x00, kPictureWidth);
        mpegGuestWrite32(rdram, mp + 0x04, kPictureHeight);
        mpegGuestWrite32(rdram, mp + 0x08, playback.frameCount);
        served = playback.frameCount;
        // Copied under the lock so that the finish step works from one consistent layout after the
        // mutex is released.
        layout = g_mpeg_stub_state.layout;
        playback.frameCount += 1;
    }

    // An object that was never created has no work area (its pointer word is
    // 0): nothing is written below guest address 0x100 on its behalf.
    std::uint32_t work = 0;
    if (mpegGuestRead32(rdram, mp + 0x40, work) && work != 0) {
        mpegGuestWrite32(rdram, work + 0xB0, 1);
        // Clears the top four address bits and sets 0x2000'0000, the uncached view of main RAM on
        // the PS2: both 0x0034'5678 and 0x8034'5678 are stored as 0x2034'5678.
        mpegGuestWrite32(rdram, work + 0xD8, (destination & 0x0FFF'FFFFu) | 0x2000'0000u);
        // The count is only noted in the work area; whatever its value, one call counts as one
        // picture.
        mpegGuestWrite32(rdram, work + 0xE4, count);
        mpegGuestWrite32(rdram, work + 0xDC, 0);
        mpegGuestWrite32(rdram, work + 0xE0, 0);
    }

    // served + 1 is the count after this call, so the test agrees with sceMpegIsEnd. With a limit
    // of 3, the calls see served 0, 1 and 2, and the third writes the finish values, just when
    // sceMpegIsEnd starts to return 1. Further calls write them again.
    if (layout.matchesMpegObject(mp) && layout.hasFinishTargets() &&
        served + 1u >= mpegCompatSyntheticFrames(layout)) {
        // An address of 0 means that the target is not used, so either one may be set alone.
        if (layout.finishTarget0 != 0) {
            mpegGuestWrite32(rdram, layout.finishTarget0, layout.finishValue0);
        }
        if (layout.finishTarget1 != 0) {
            mpegGuestWrite32(rdram, layout.finishTarget1, layout.finishValue1);
        }
    }
    setReturnS32(ctx, 0);
}

void sceMpegIsEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    std::int32_t ended = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.initialized = true;
        // An object not seen before gets an entry with count 0 here. The references stay valid
        // because the mutex is held to the end of the block.
        const MpegPlaybackState& playback = getPlaybackState(mp);
        const PS2MpegCompatLayout& layout = g_mpeg_stub_state.layout;
        // For an object that the layout does not name, the answer stays 0 however many pictures
        // were served.
        if (layout.matchesMpegObject(mp)) {
            ended = playback.frameCount >= mpegCompatSyntheticFrames(layout) ? 1 : 0;
        }
    }
    setReturnS32(ctx, ended);
}

// Sets no result: v0 keeps what it held.
void sceMpegReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // The count restarts even for an object without a work area; only the guest writes below
        // depend on that area.
        getPlaybackState(mp).frameCount = 0;
    }
    std::uint32_t work = 0;
    // Without a readable, non-zero work pointer, even the object's own words are left alone.
    if (!mpegGuestRead32(rdram, mp + 0x40, work) || work == 0) {
        return;
    }
    mpegGuestWrite32(rdram, mp + 0x00, 0);
    mpegGuestWrite32(rdram, mp + 0x04, 0);
    mpegGuestWrite32(rdram, mp + 0x08, 0);
    mpegGuestWrite32(rdram, work + 0x00, 0);
    mpegGuestWrite32(rdram, work + 0x04, 0);
    mpegGuestWrite32(rdram, work + 0x08, 0);
    // The words at 0x80 and 0xAC go back to the values that sceMpegCreate gives them.
    mpegGuestWrite32(rdram, work + 0x80, 0xFFFF'FFFFu);
    mpegGuestWrite32(rdram, work + 0xAC, 0);
    mpegGuestWrite32(rdram, kMpegResetWordAddr, 0);
}

void sceMpegDelete(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // Only host-side records are removed. Erasing an unknown object does nothing, so deleting
        // twice also returns 0, and later use of the same address starts again from count 0.
        g_mpeg_stub_state.callbacks.erase(mp);
        g_mpeg_stub_state.playback.erase(mp);
    }
    setReturnS32(ctx, 0);
}

// Ids count across all objects and start again at 1 after a reset.
void sceMpegAddCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mp = getRegU32(ctx, 4);
    MpegRegisteredCallback callback;
    callback.type = getRegU32(ctx, 5);
    callback.function = getRegU32(ctx, 6);
    callback.data = getRegU32(ctx, 7);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.initialized = true;
        // Called only for its side effect: it makes sure that the object has a playback entry, and
        // leaves an existing count unchanged.
        getPlaybackState(mp);
        // The id is taken under the same lock as the insertion, so two threads cannot get the same
        // one.
        callback.id = g_mpeg_stub_state.nextCallbackId++;
        g_mpeg_stub_state.callbacks[mp].push_back(callback);
    }
    setReturnU32(ctx, callback.id);
}

// Accepts the call but records nothing, so mpegCallbackCount does not change.
void sceMpegAddStrCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceMpegClearRefBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Each of the six globals holds a pointer, and the word 40 bytes into its target is cleared.
    // After sceMpegCreate the first global holds 0x17'1A50, so the word at 0x17'1A78 becomes 0.
    for (std::uint32_t address : kRefGlobalAddrs) {
        std::uint32_t reference = 0;
        // A pointer of 0 is skipped; otherwise guest address 40 would be overwritten.
        if (mpegGuestRead32(rdram, address, reference) && reference != 0) {
            mpegGuestWrite32(rdram, reference + 40, 0);
        }
    }
    setReturnS32(ctx, 1);
}

// The whole offered size counts as consumed.
void sceMpegDemuxPssRing(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Argument 2 comes back unchanged and the data is not looked at: an offer of 0x4000 bytes
    // returns 0x4000, and no picture count moves.
    setReturnS32(ctx, static_cast<std::int32_t>(getRegU32(ctx, 6)));
}

// ---- calls without a host implementation ----------------------------------------------

void sceMpegFlush(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegFlush", rdram, ctx, runtime);
}
void sceMpegAddBs(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegAddBs", rdram, ctx, runtime);
}
void sceMpegDemuxPss(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegDemuxPss", rdram, ctx, runtime);
}
void sceMpegDispCenterOffX(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegDispCenterOffX", rdram, ctx, runtime);
}
void sceMpegDispCenterOffY(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegDispCenterOffY", rdram, ctx, runtime);
}
void sceMpegDispHeight(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegDispHeight", rdram, ctx, runtime);
}
void sceMpegDispWidth(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegDispWidth", rdram, ctx, runtime);
}
void sceMpegGetDecodeMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegGetDecodeMode", rdram, ctx, runtime);
}
// Unlike sceMpegGetPicture, this does not count a picture, so it brings sceMpegIsEnd no nearer to
// its limit.
void sceMpegGetPictureRAW8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegGetPictureRAW8", rdram, ctx, runtime);
}
void sceMpegGetPictureRAW8xy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegGetPictureRAW8xy", rdram, ctx, runtime);
}
void sceMpegIsRefBuffEmpty(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegIsRefBuffEmpty", rdram, ctx, runtime);
}
void sceMpegResetDefaultPtsGap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegResetDefaultPtsGap", rdram, ctx, runtime);
}
void sceMpegSetDecodeMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegSetDecodeMode", rdram, ctx, runtime);
}
void sceMpegSetDefaultPtsGap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegSetDefaultPtsGap", rdram, ctx, runtime);
}
void sceMpegSetImageBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceMpegSetImageBuff", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
