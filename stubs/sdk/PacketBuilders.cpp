// GIF and VIF1 packet builders (ps2_packet_builders.h). Every read of a
// record, tag or code goes through tryReadWord (a host pointer, else the
// machine's byte reads); every write through writeGuestBytes (host pointers
// byte by byte, else the machine's byte writes). A failed write is ignored
// and the call goes on; a record whose current pointer cannot be read makes
// the call write nothing.
#include <cstring>
#include <exception>

#include "ps2_guest_helpers.h"
#include "ps2_memory.h"
#include "ps2_packet_builders.h"
#include "ps2_runtime.h"
#include "sdk_guest_records.h"

namespace ps2_stubs {

namespace {

namespace pf = packet_field;

// Fetches four guest bytes in one copy, with no machine fallback; sceGifPkRefLoadImage also calls
// it directly for its stack arguments. On failure value keeps what it held, so callers set a
// default first or stop.
bool tryReadWordFromRdram(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, 4);
    if (p == nullptr) {
        return false;
    }
    // The guest address need not be word-aligned, so the bytes are copied and not read through a
    // cast pointer.
    std::memcpy(&value, p, 4);
    return true;
}

bool tryReadWord(const std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t& value) {
    if (tryReadWordFromRdram(rdram, address, value)) {
        return true;
    }
    // Without a runtime there is no second route, so an address with no host pointer is simply
    // unreadable.
    if (runtime == nullptr) {
        return false;
    }
    // A machine read that throws becomes a plain false. The word is gathered in v and stored only
    // once all four bytes have arrived, so a throw on the third byte leaves value untouched.
    try {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Lowest address first: bytes 78 56 34 12 give 0x12345678. The widening to 32 bits
            // comes before the shift, so a top byte of 0x80 or more does not shift into the sign
            // bit of an int.
            v |= std::uint32_t{runtime->memory().read8(address + i)} << (8 * i);
        }
        value = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Joins two word reads, the low half at the lower address. Each half picks its own route, and
// value changes only when both succeed.
bool tryReadQword(const std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint64_t& value) {
    std::uint32_t lo = 0, hi = 0;
    if (!tryReadWord(rdram, runtime, address, lo) || !tryReadWord(rdram, runtime, address + 4, hi)) {
        return false;
    }
    value = std::uint64_t{hi} << 32 | lo;
    return true;
}

// Tries host pointers first and the machine second, never a mix of the two for one call. An empty
// write counts as success. False from the machine route can leave the leading bytes written, since
// write8 may throw partway.
bool writeGuestBytes(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, const void* data,
                     std::uint32_t size) {
    if (data == nullptr || size == 0) {
        return true;
    }
    // The sum is taken in 64 bits so that a range running past the top of the guest address space
    // is refused and does not wrap to address 0. Sixteen bytes at 0xFFFFFFF0 end exactly at the
    // limit and pass; at 0xFFFFFFF4 they do not.
    if (std::uint64_t{address} + size > 0x1'0000'0000ull) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bool hostMapped = rdram != nullptr;
    // Every byte is looked up before the first is stored, so one unmapped byte sends the whole
    // range to the machine route with nothing yet written. Looking up each byte by itself also
    // means the range need not be contiguous in host memory.
    for (std::uint32_t i = 0; hostMapped && i < size; ++i) {
        hostMapped = getMemPtr(rdram, address + i) != nullptr;
    }
    if (hostMapped) {
        for (std::uint32_t i = 0; i < size; ++i) {
            *getMemPtr(rdram, address + i) = bytes[i];
        }
        return true;
    }
    if (runtime == nullptr) {
        return false;
    }
    try {
        for (std::uint32_t i = 0; i < size; ++i) {
            runtime->memory().write8(address + i, bytes[i]);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Passes the value's own bytes in host order, which matches the byte-by-byte assembly in
// tryReadWord on a little-endian host.
bool writeGuestU32(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t value) {
    return writeGuestBytes(rdram, runtime, address, &value, 4);
}

bool writeGuestU64(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint64_t value) {
    return writeGuestBytes(rdram, runtime, address, &value, 8);
}

// Goes through a byte array, so neither the guest address nor the host pointer needs the 16-byte
// alignment that a vector store could demand.
bool writeGuestVec128(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, __m128i value) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, &value, 16);
    return writeGuestBytes(rdram, runtime, address, bytes, 16);
}

// Takes lane 0 of the 128-bit register. GS data is 64 bits wide, and getRegU32 would drop its
// upper half.
std::uint64_t regLow64(const R5900Context* ctx, int n) { return Ps2ExtractEpi64(ctx->r[n], 0); }

// Zero words at current until it is 16-byte aligned; the new current.
std::uint32_t padToQuadword(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t current) {
    // current must be a multiple of four, because steps of four reach a multiple of 16 from
    // nowhere else. From 0x1004 three zero words go out and the result is 0x1010; an aligned
    // pointer writes nothing.
    while ((current & 15) != 0) {
        writeGuestU32(rdram, runtime, current, 0);
        current += 4;
    }
    return current;
}

// Sends the four words as one 16-byte write, so they all take the same route. w0 carries the
// quadword count in its low half and the tag kind above it; w1 is the address word.
void writeDmaTag(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t at, std::uint32_t w0, std::uint32_t w1,
                 std::uint32_t w2, std::uint32_t w3) {
    const std::uint32_t words[4] = {w0, w1, w2, w3};
    writeGuestBytes(rdram, runtime, at, words, sizeof(words));
}

// Terminates, then opens a 16-byte DMA tag at the aligned current pointer.
// False when the record cannot be read.
bool openGifFormDmaTag(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t w0,
                       std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    // This value is only a probe. terminatePacketBuilderState answers 0 for an unreadable record,
    // and without the probe the tag would then be written at guest address 0.
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return false;
    }
    // Terminating comes first because it gives the previous tag its final count and clears
    // kOpenDmaTag. Storing the new tag address before that would make the padding count towards
    // the wrong tag.
    const std::uint32_t tag = terminatePacketBuilderState(rdram, runtime, record);
    writeGuestU32(rdram, runtime, record + pf::kOpenDmaTag, tag);
    writeDmaTag(rdram, runtime, tag, w0, w1, w2, w3);
    // The tag must already be in memory here, since moving current patches the count in its first
    // word. At tag + 16 that count is 16 / 16 - 1 = 0, so whatever the caller put in the low half
    // of w0 is replaced and only the upper half survives.
    writePacketBuilderCurrent(rdram, runtime, record, tag + 16);
    return true;
}

// Terminates, then opens an 8-byte VIF1-form DMA tag; abandons an open
// DIRECT code.
void openVifFormDmaTag(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t w0,
                       std::uint32_t w1) {
    // Read only to stop early, as in openGifFormDmaTag; terminatePacketBuilderState fetches the
    // pointer again.
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    const std::uint32_t tag = terminatePacketBuilderState(rdram, runtime, record);
    writeGuestU32(rdram, runtime, record + pf::kOpenDmaTag, tag);
    // With the field at zero, a later sceVif1PkCloseDirectCode returns early and does not measure
    // a size across this new tag.
    writeGuestU32(rdram, runtime, record + pf::kOpenDirect, 0);
    const std::uint32_t words[2] = {w0, w1};
    writeGuestBytes(rdram, runtime, tag, words, sizeof(words));
    // Payload starts at tag + 8, so the first two words added afterwards fill the tag's own
    // quadword. They are not counted: the count stays 0 until a full quadword follows, and reaches
    // 1 at tag + 32.
    writePacketBuilderCurrent(rdram, runtime, record, tag + 8);
}

// Writes the caller's 128-bit tag from a1 as it stands and remembers its address in the given
// field, from which closePacketGifTag later measures the data. GIF and VIF1 records keep that
// address at different offsets, hence the parameter. No padding is added, so current must already
// be where the tag belongs.
void openPacketGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t record,
                      std::uint32_t field) {
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    writeGuestVec128(rdram, runtime, current, ctx->r[5]);
    writePacketBuilderCurrent(rdram, runtime, record, current + 16);
    writeGuestU32(rdram, runtime, record + field, current);
}

// Appends one address-and-data pair of 16 bytes: all 64 bits of a2 first, then the register number
// from a1 widened with zeros. The GIF expects the data in the low half and the register in the
// high half.
void addGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    writeGuestU64(rdram, runtime, current, regLow64(ctx, 6));
    writeGuestU64(rdram, runtime, current + 8, getRegU32(ctx, 5));
    writePacketBuilderCurrent(rdram, runtime, record, current + 16);
}

// Both pointers start at the buffer and nothing is open. The words go straight to the record,
// without writePacketBuilderCurrent, so no count is patched through a stale tag address.
void initRecord(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t buffer) {
    const std::uint32_t words[4] = {buffer, buffer, 0, 0};
    writeGuestBytes(rdram, runtime, record, words, sizeof(words));
}

// v0 := base, or 0 when the record cannot be read.
void resetRecord(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t record) {
    // The base has to be fetched before initRecord overwrites the record. The buffer's contents
    // are left alone; only the pointers and open marks go back to their start.
    std::uint32_t base = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kBase, base)) {
        setReturnU32(ctx, 0);
        return;
    }
    initRecord(rdram, runtime, record, base);
    setReturnU32(ctx, base);
}

}  // namespace

// ---- shared steps -------------------------------------------------------------------

void refreshPacketBuilderPendingCount(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record) {
    // Keeps the open DMA tag's count in step with the bytes behind it. Nothing happens when no tag
    // is open, when current has not passed the tag, or when a read fails; the tests run in that
    // order, so the tag word is fetched only from a nonzero address.
    std::uint32_t current = 0, tag = 0, word = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current) ||
        !tryReadWord(rdram, runtime, record + pf::kOpenDmaTag, tag) || tag == 0 || current <= tag ||
        !tryReadWord(rdram, runtime, tag, word)) {
        return;
    }
    const std::uint32_t bytes = current - tag;
    // The tag's own quadword is taken off. For a tag at 0x1000 and current at 0x1030, 48 / 16 - 1
    // = 2. A part quadword is left out: at 0x1024 the count is 1 until padding brings current to
    // 0x1030.
    const std::uint32_t count = bytes >= 16 ? bytes / 16 - 1 : 0;
    // Only the low 16 bits change, so the tag kind and flags above them stay. The mask makes a
    // count of 65,536 wrap to 0 and not carry into those flags.
    writeGuestU32(rdram, runtime, tag, (word & 0xFFFF'0000u) | (count & 0xFFFFu));
}

// Apart from initRecord, every move of the current pointer comes through here, which is what keeps
// the open tag's count right. The pointer is stored first because the refresh reads it back from
// the record.
void writePacketBuilderCurrent(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t value) {
    writeGuestU32(rdram, runtime, record + pf::kCurrent, value);
    refreshPacketBuilderPendingCount(rdram, runtime, record);
}

// Pads to a quadword and closes the open DMA tag, then answers the aligned address where the next
// tag can go. No end tag is added; the chain is ended by a tag such as the one sceGifPkEnd opens.
// An unreadable record answers 0.
std::uint32_t terminatePacketBuilderState(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record) {
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return 0;
    }
    current = padToQuadword(rdram, runtime, current);
    // This must precede the clearing of kOpenDmaTag, as the refresh patches only an open tag. In
    // the other order the quadword completed by padding would be missing from the count.
    writePacketBuilderCurrent(rdram, runtime, record, current);
    writeGuestU32(rdram, runtime, record + pf::kOpenDmaTag, 0);
    return current;
}

// Hands out the old current pointer and moves past the given number of words. The space is not
// cleared, yet it counts towards the open tag at once, so the caller must fill all of it.
std::uint32_t reservePacketBuilderWords(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record,
                                       std::uint32_t words) {
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return 0;
    }
    writePacketBuilderCurrent(rdram, runtime, record, current + 4 * words);
    return current;
}

void alignPacketBuilderState(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t bit,
                             std::uint32_t words) {
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    // bit names an alignment in words and words an offset within it. With bit 2, s is 4 and the
    // mask 0xF. From 0x1004 with words 3 the target is 0x1000 + 12 = 0x100C, so two zero words are
    // written.
    const std::uint32_t s = (bit + 2) & 31;
    const std::uint32_t mask = 0xFFFF'FFFFu >> ((32 - s) & 31);
    std::uint32_t target = (current & ~mask) + 4 * words;
    // The wanted offset has already gone by in this block, so the same offset in the next one is
    // used. From 0x1008 with bit 2 and words 1, 0x1004 lies behind and the target becomes 0x1014.
    if (target < current) {
        target += mask + 1;
    }
    while (current < target) {
        // A zero word is a VIF NOP, so the filler does nothing when VIF1 reads it as a code.
        writeGuestU32(rdram, runtime, current, 0);
        current += 4;
    }
    writePacketBuilderCurrent(rdram, runtime, record, current);
}

// The loop count is added inside NLOOP's 15 bits, so a count too large for
// the field can never carry into EOP and the fields above it.
void closePacketGifTag(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record, std::uint32_t field) {
    // Measures the data between the open tag and current and adds the matching loop count to the
    // tag. If no tag is open or a read fails, nothing is written, so a second close has no effect.
    std::uint32_t tag = 0, current = 0;
    std::uint64_t lo = 0;
    if (!tryReadWord(rdram, runtime, record + field, tag) ||
        !tryReadWord(rdram, runtime, record + pf::kCurrent, current) || tag == 0 ||
        !tryReadQword(rdram, runtime, tag, lo)) {
        return;
    }
    // Doublewords after the tag, whose own 16 bytes are the 2 taken off. With the tag at 0x1000
    // and current at 0x1050 this gives 80 / 8 - 2 = 8.
    std::uint32_t n = (current - tag) / 8 - 2;
    // FLG decides the unit. REGLIST (1) holds one register per doubleword, so n is not halved;
    // IMAGE (2) counts bare quadwords, so the register division is skipped.
    const std::uint32_t flg = static_cast<std::uint32_t>(lo >> 58) & 3;
    if (flg != 1) {
        n /= 2;
    }
    if (flg != 2) {
        std::uint32_t nreg = static_cast<std::uint32_t>(lo >> 60) & 0xF;
        // NREG has four bits and encodes sixteen registers as 0. The division rounds up, so a
        // part-filled loop still counts: 7 REGLIST doublewords with 3 registers make 3 loops.
        nreg = nreg == 0 ? 16 : nreg;
        n = static_cast<std::uint32_t>((std::uint64_t{n} + nreg - 1) / nreg);
    }
    lo = (lo & ~0x7FFFull) | ((lo + n) & 0x7FFFull);
    writeGuestU32(rdram, runtime, record + field, 0);
    writeGuestU64(rdram, runtime, tag, lo);
    // Padding comes after the loop count is worked out, so the filler is not measured as data. It
    // matters for REGLIST data of an odd number of doublewords, and the DMA count grows by the
    // quadword it completes.
    writePacketBuilderCurrent(rdram, runtime, record, padToQuadword(rdram, runtime, current));
}

// ---- GIF builder ------------------------------------------------------------------------

void sceGifPkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    initRecord(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5));
}

void sceGifPkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    resetRecord(rdram, ctx, runtime, getRegU32(ctx, 4));
}

void sceGifPkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addGsAD(rdram, ctx, runtime); }

void sceGifPkAddGsData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    // Adds a bare doubleword with no register number, so current may stop 8 bytes into a quadword.
    // Closing the GIF tag or terminating pads it.
    writeGuestU64(rdram, runtime, current, regLow64(ctx, 5));
    writePacketBuilderCurrent(rdram, runtime, record, current + 8);
}

void sceGifPkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openPacketGifTag(rdram, ctx, runtime, getRegU32(ctx, 4), pf::kOpenGifTag);
}

void sceGifPkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    closePacketGifTag(rdram, runtime, getRegU32(ctx, 4), pf::kOpenGifTag);
}

void sceGifPkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // a3 supplies extra bits for the first word, and a1 and a2 fill the last two words of the tag.
    // The count field follows the data added later, whatever a3 held there.
    openGifFormDmaTag(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 7) | kDmaTagCnt, 0, getRegU32(ctx, 5),
                      getRegU32(ctx, 6));
}

void sceGifPkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openGifFormDmaTag(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 7) | kDmaTagEnd, getRegU32(ctx, 5),
                      getRegU32(ctx, 6), 0);
}

void sceGifPkRef(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    // The tag address is deliberately not stored in kOpenDmaTag. With no tag open, moving current
    // leaves the count from a2 alone; it describes the data at the referenced address, not what
    // follows in this buffer.
    const std::uint32_t tag = terminatePacketBuilderState(rdram, runtime, record);
    // The count in a2 is ORed in without a mask, so it must fit in the low 16 bits. Payload added
    // after this tag needs a new tag in front of it.
    writeDmaTag(rdram, runtime, tag, getRegU32(ctx, 9) | getRegU32(ctx, 6) | kDmaTagRef,
                getRegU32(ctx, 5) & kDmaTagAddressMask, getRegU32(ctx, 7), getRegU32(ctx, 8));
    writePacketBuilderCurrent(rdram, runtime, record, tag + 16);
}

// Builds an image upload in two parts: one CNT block that sets the GS transfer registers, then for
// each stretch of pixels a CNT block holding an IMAGE tag and a REF tag that points at the data.
// The pixels are not copied, so they must still be in place when the chain is sent.
void sceGifPkRefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint64_t dbp = getRegU32(ctx, 5) & 0xFFFF;
    const std::uint64_t psm = getRegU32(ctx, 6) & 0xFF;
    const std::uint64_t dbw = getRegU32(ctx, 7) & 0xFF;
    std::uint32_t address = getRegU32(ctx, 8);
    std::uint32_t remaining = getRegU32(ctx, 9);
    const std::uint64_t dx = getRegU32(ctx, 10);
    const std::uint64_t dy = getRegU32(ctx, 11);
    // The ninth and tenth arguments sit in the caller's 64-bit stack slots.
    std::uint32_t width = 0, height = 0;
    const std::uint32_t sp = getRegU32(ctx, 29);
    // Only the host pointer route is tried for the stack, and an unreadable slot counts as 0; the
    // packet is still built.
    if (!tryReadWordFromRdram(rdram, sp, width)) {
        width = 0;
    }
    if (!tryReadWordFromRdram(rdram, sp + 8, height)) {
        height = 0;
    }

    if (!openGifFormDmaTag(rdram, runtime, record, kDmaTagCnt, 0, 0, 0)) {
        return;
    }
    std::uint32_t current = 0;
    // Opening the tag may have padded and has moved current by 16, so it is fetched anew.
    tryReadWord(rdram, runtime, record + pf::kCurrent, current);
    // The loop count starts at 0 because closePacketGifTag adds to it. After the four pairs it
    // finds 80 / 8 - 2 = 8 doublewords, or 4 quadwords, and with the single descriptor 0xE
    // (address and data) that makes 4 loops.
    writeGuestU64(rdram, runtime, current, makeGiftagAplusD(0));
    writeGuestU64(rdram, runtime, current + 8, 0xE);
    writePacketBuilderCurrent(rdram, runtime, record, current + 16);
    writeGuestU32(rdram, runtime, record + pf::kOpenGifTag, current);
    current += 16;
    // Data and GS register number for BITBLTBUF, TRXPOS, TRXREG and TRXDIR. The shifts from 32 up
    // select the destination halves of the first two; the source halves stay 0. TRXDIR has to come
    // last, since writing it starts the transfer with the values set before it.
    const std::uint64_t pairs[4][2] = {
        {dbp << 32 | dbw << 48 | psm << 56, 0x50},
        {dx << 32 | dy << 48, 0x51},
        {std::uint64_t{width} | std::uint64_t{height} << 32, 0x52},
        {0, 0x53},
    };
    writeGuestBytes(rdram, runtime, current, pairs, sizeof(pairs));
    writePacketBuilderCurrent(rdram, runtime, record, current + sizeof(pairs));
    closePacketGifTag(rdram, runtime, record, pf::kOpenGifTag);

    // Splits the pixels because one IMAGE tag's NLOOP has only 15 bits. A size of 0 leaves the
    // register set-up with no image data behind it.
    while (remaining != 0) {
        const std::uint32_t n = remaining < kMaxImageTagQwc ? remaining : kMaxImageTagQwc;
        openGifFormDmaTag(rdram, runtime, record, kDmaTagCnt, 0, 0, 0);
        // Room for the IMAGE tag alone, which brings this CNT tag's count to 32 / 16 - 1 = 1.
        const std::uint32_t imageTag = reservePacketBuilderWords(rdram, runtime, record, 4);
        // Bit 59 sets FLG to 2, IMAGE, with n as the loop count in quadwords. Bit 15 is EOP and is
        // set on the last stretch only, so the GIF sees all the stretches as one packet.
        const std::uint64_t lo = n | 0x0800'0000'0000'0000ull | (n == remaining ? 0x8000ull : 0);
        writeGuestU64(rdram, runtime, imageTag, lo);
        writeGuestU64(rdram, runtime, imageTag + 8, 0);
        // Current is already aligned, so nothing is padded; the call is needed to close the CNT
        // tag. Were it still open, moving past the REF tag would add that tag to its count.
        const std::uint32_t ref = terminatePacketBuilderState(rdram, runtime, record);
        writeDmaTag(rdram, runtime, ref, n | kDmaTagRef, address & kDmaTagAddressMask, 0, 0);
        writePacketBuilderCurrent(rdram, runtime, record, ref + 16);
        remaining -= n;
        // n counts quadwords and address counts bytes, hence the factor of 16.
        address += 16 * n;
    }
}

void sceGifPkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, reservePacketBuilderWords(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5)));
}

void sceGifPkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, terminatePacketBuilderState(rdram, runtime, getRegU32(ctx, 4)));
}

// ---- VIF1 builder ---------------------------------------------------------------------------

void sceVif1PkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    initRecord(rdram, runtime, record, getRegU32(ctx, 5));
    // initRecord clears only the first four words, and this field of the VIF1 record is not among
    // them. A stale value would make the next close patch an old address.
    writeGuestU32(rdram, runtime, record + pf::kVifOpenGifTag, 0);
}

void sceVif1PkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    resetRecord(rdram, ctx, runtime, record);
    writeGuestU32(rdram, runtime, record + pf::kVifOpenGifTag, 0);
}

void sceVif1PkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addGsAD(rdram, ctx, runtime); }

void sceVif1PkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openPacketGifTag(rdram, ctx, runtime, getRegU32(ctx, 4), pf::kVifOpenGifTag);
}

void sceVif1PkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    closePacketGifTag(rdram, runtime, getRegU32(ctx, 4), pf::kVifOpenGifTag);
}

void sceVif1PkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // a1 adds bits to the tag's first word; its low half is soon replaced by the measured count.
    openVifFormDmaTag(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5) | kDmaTagCnt, 0);
}

void sceVif1PkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openVifFormDmaTag(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5) | kDmaTagEnd, 0);
}

void sceVif1PkCall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The DMA controller sends the quadwords that follow a CALL tag before it goes to the address,
    // so data may still be added behind this tag and is counted.
    openVifFormDmaTag(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 6) | kDmaTagCall,
                      getRegU32(ctx, 5) & kDmaTagAddressMask);
}

void sceVif1PkAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    alignPacketBuilderState(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5), getRegU32(ctx, 6));
}

void sceVif1PkOpenDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    std::uint32_t current = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current)) {
        return;
    }
    // Puts the code in the last word of a quadword, so that the GIF data behind it starts on a
    // 16-byte boundary. From 0x1008 one zero word is written, the code lands at 0x100C and the
    // data begins at 0x1010.
    alignPacketBuilderState(rdram, runtime, record, 2, 3);
    // The alignment may have moved the pointer, and the value read before it only showed that the
    // record was reachable.
    tryReadWord(rdram, runtime, record + pf::kCurrent, current);
    writeGuestU32(rdram, runtime, current, getRegU32(ctx, 5) != 0 ? kVifDirectIrq : kVifDirect);
    writePacketBuilderCurrent(rdram, runtime, record, current + 4);
    writeGuestU32(rdram, runtime, record + pf::kOpenDirect, current);
}

// The size is added inside the 16-bit IMMEDIATE field, never into the
// command byte above it.
void sceVif1PkCloseDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t record = getRegU32(ctx, 4);
    std::uint32_t current = 0, code = 0, word = 0;
    if (!tryReadWord(rdram, runtime, record + pf::kCurrent, current) ||
        !tryReadWord(rdram, runtime, record + pf::kOpenDirect, code) || code == 0) {
        return;
    }
    // Whole quadwords after the 4-byte code. With the code at 0x100C and current at 0x1050, 64
    // bytes give 16 words and so 4. A part quadword is dropped and nothing is padded here, so the
    // data should end on a quadword.
    const std::uint32_t n = ((current - 4 - code) / 4) / 4;
    // Read before the open mark is cleared, so a failed read leaves the code open and the record
    // unchanged.
    if (!tryReadWord(rdram, runtime, code, word)) {
        return;
    }
    writeGuestU32(rdram, runtime, record + pf::kOpenDirect, 0);
    writeGuestU32(rdram, runtime, code, (word & 0xFFFF'0000u) | ((word + n) & 0xFFFFu));
}

void sceVif1PkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, reservePacketBuilderWords(rdram, runtime, getRegU32(ctx, 4), getRegU32(ctx, 5)));
}

void sceVif1PkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, terminatePacketBuilderState(rdram, runtime, getRegU32(ctx, 4)));
}

}  // namespace ps2_stubs
