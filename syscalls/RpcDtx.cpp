// DTX streaming emulation. A title's EE side may stream through an IOP
// remote-object service: it creates transfer objects, sends records to them
// by SIF DMA, and drives URPC commands that create and work SJX objects,
// PS2RNA playback objects and SJRMT ring buffers. None of that IOP code runs
// here: the host mirrors the objects in the tables below, answers the
// service's calls, applies the records that arrive by SIF DMA and lets
// playing PS2RNA objects drain their rings, so the guest sees its buffers
// empty and its acknowledgements arrive. Everything keys on the DTX layout;
// without one no call reaches this file and the SIF DMA hook returns at once.
//
// Transfer buffer: u32 record count at 0 (at most 128 read), 16-byte records
// from offset 16, the acknowledge counter in the last word (size - 4).
//
//   SJX record                      PS2RNA record
//   0  u8   kind (0 applied)        0  u16  command 0..5
//   1  u8   channel (0 once done)   4  u32  handle
//   2  u16  tag                     8  u32  value
//   4  u32  SJX handle              12 u32  second value
//   8  u32  data address
//   12 u32  data size
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ps2_kernel.h"
#include "rpc_internal.h"

namespace ps2_syscalls {

namespace {

// One transfer the guest created with function 2. The DMA hook recognises a later transfer by
// eeBufferAddr and size alone, and id then selects the record format, so these three fields decide
// what a DMA does.
struct DtxTransferState {
    std::uint32_t id = 0;
    std::uint32_t remoteAddr = 0;
    // Held as a main-RAM offset, the form the hook compares against. Zero means no usable buffer,
    // and the hook never matches such an entry.
    std::uint32_t eeBufferAddr = 0;
    std::uint32_t iopBufferAddr = 0;
    std::uint32_t size = 0;
};

// Links a stream to its ring by handle, not by pointer. The ring is looked up again for every
// record, so destroying it first leaves the SJX harmlessly pointing at nothing and its records are
// skipped.
struct DtxSjxState {
    std::uint32_t handle = 0;
    std::uint32_t param0 = 0;
    std::uint32_t ringHandle = 0;
    // Compared with the one-byte channel of each record, so a value above 255 matches no record.
    std::uint32_t channel = 0;
    std::uint32_t param3 = 0;
    // Zero accepts every tag; any other value lets through only records carrying that same tag.
    std::uint16_t tagFilter = 0;
};

// A playback object that refers to up to two rings by handle, where 0 means no ring. Only the
// playing flag affects the rings; the settings are just remembered.
struct DtxPs2RnaState {
    std::uint32_t handle = 0;
    std::uint32_t param0 = 0;
    std::uint32_t ringHandle0 = 0;
    std::uint32_t ringHandle1 = 0;
    std::uint32_t setting0 = 0;
    std::uint32_t setting1 = 0;
    std::uint32_t setting2 = 0;
    bool playing = false;
};

// Bookkeeping for a ring whose bytes live in guest memory at buffer. Both positions are offsets
// kept below the capacity. freeBytes and dataBytes are separate counts: a chunk claimed by command
// 38 has left one and has not yet joined the other, so their sum can be below the capacity.
struct DtxSjrmtState {
    std::uint32_t handle = 0;
    std::uint32_t id = 0;
    std::uint32_t buffer = 0;
    std::uint32_t capacity = 0;
    std::uint32_t readPos = 0;
    std::uint32_t writePos = 0;
    std::uint32_t freeBytes = 0;
    std::uint32_t dataBytes = 0;
    // This word and the three copies after it are what command 36 reports; they are set at
    // creation and do not change when command 37 rewinds the ring.
    std::uint32_t magic = 0;
    std::uint32_t handleCopy = 0;
    std::uint32_t bufferCopy = 0;
    std::uint32_t capacityCopy = 0;
};

// The guest picks the id when it creates a transfer, and these two values are the ones whose
// records are interpreted. Transfers with other ids are only acknowledged.
constexpr std::uint32_t kTransferIdSjx = 0;
constexpr std::uint32_t kTransferIdPs2Rna = 1;
constexpr std::uint32_t kMinTransferSize = 64;
constexpr std::uint32_t kMaxRecords = 128;
constexpr std::uint32_t kRecordsOffset = 16;
constexpr std::uint32_t kRecordSize = 16;
constexpr std::uint32_t kDefaultCapacity = 16384;
constexpr std::uint32_t kMaxCapacity = 16'777'216;
constexpr std::uint32_t kRingMagic = 0x53524D54;
constexpr std::uint32_t kHandleAttempts = 4096;

// All guarded by g_dtx_rpc_mutex.
std::unordered_map<std::uint32_t, std::uint32_t> g_dtx_remote_by_id;
std::unordered_map<std::uint32_t, DtxTransferState> g_dtx_transfer_by_id;
std::unordered_map<std::uint32_t, DtxSjxState> g_dtx_sjx_by_handle;
std::unordered_map<std::uint32_t, DtxPs2RnaState> g_dtx_ps2rna_by_handle;
std::unordered_map<std::uint32_t, DtxSjrmtState> g_dtx_sjrmt_by_handle;
std::uint32_t g_dtx_next_urpc_obj = 0;

// The local starts at zero so that a read which stores nothing yields 0 for the caller.
std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    readGuestU32(rdram, address, value);
    return value;
}

// A main-RAM offset, or 0 for a scratchpad address.
std::uint32_t mainRamOffset(std::uint32_t address) {
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    return inScratchpad ? 0 : offset;
}

// Every position is reduced modulo this value, so the fallback also keeps a zero capacity from
// causing a division by zero.
constexpr std::uint32_t ringCapacity(const DtxSjrmtState& ring) {
    return ring.capacity != 0 ? ring.capacity : kDefaultCapacity;
}

// Counts are summed in 64 bits so that a guest size near 2^32 cannot wrap
// past the capacity.
constexpr std::uint32_t cappedSum(std::uint32_t count, std::uint32_t add, std::uint32_t capacity) {
    // For example, 10000 + 10000 with capacity 16384 gives 16384. Adding 0xFFFFFFFF to 1 also
    // gives the capacity, where a 32-bit sum would have wrapped to 0.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(capacity, static_cast<std::uint64_t>(count) + add));
}

// Tests all three object tables and also the remote addresses of transfers, so the search for a
// free handle passes over a value that already names something else. The remote table is keyed by
// id, hence the linear scan.
bool handleInUse(std::uint32_t handle) {
    if (g_dtx_sjrmt_by_handle.contains(handle) || g_dtx_sjx_by_handle.contains(handle) ||
        g_dtx_ps2rna_by_handle.contains(handle)) {
        return true;
    }
    for (const auto& [id, remote] : g_dtx_remote_by_id) {
        if (remote == handle) {
            return true;
        }
    }
    return false;
}

// Walks the layout's object range as a ring of slots, starting after the last one tried, so a
// handle just released is not normally the next one given out. Returns 0 when the layout defines
// no range. The caller must hold g_dtx_rpc_mutex.
std::uint32_t allocateUrpcHandleLocked() {
    const PS2DtxCompatLayout& layout = g_dtxCompatLayout;
    if (!layout.hasUrpcObjectRange()) {
        return 0;
    }
    const auto inRange = [&layout](std::uint32_t value) {
        return value >= layout.urpcObjectBase && value < layout.urpcObjectLimit;
    };
    // The cursor is 0 before the first reset and can lie outside the range if the layout has
    // changed since, so it is pulled back to the base first.
    if (!inRange(g_dtx_next_urpc_obj)) {
        g_dtx_next_urpc_obj = layout.urpcObjectBase;
    }
    for (std::uint32_t attempt = 0; attempt < kHandleAttempts; ++attempt) {
        const std::uint32_t candidate = g_dtx_next_urpc_obj;
        // The sum is taken in 64 bits because a range near the top of the address space could
        // wrap. With base 0x1000, stride 0x20 and limit 0x1040, the candidates run 0x1000, 0x1020
        // and then 0x1000 again.
        const std::uint64_t next = static_cast<std::uint64_t>(candidate) + layout.urpcObjectStride;
        g_dtx_next_urpc_obj = next < layout.urpcObjectLimit ? static_cast<std::uint32_t>(next) : layout.urpcObjectBase;
        if (inRange(candidate) && !handleInUse(candidate)) {
            return candidate;
        }
    }
    return layout.urpcObjectBase;
}

// Returns null for an unknown handle. The pointer refers into the table and stays valid while
// other rings are added, but not after this ring is erased, so use it only under the lock.
DtxSjrmtState* findRing(std::uint32_t handle) {
    const auto it = g_dtx_sjrmt_by_handle.find(handle);
    return it != g_dtx_sjrmt_by_handle.end() ? &it->second : nullptr;
}

// A new ring is empty: all of its capacity is free and both positions are 0. A capacity of zero or
// above the maximum is replaced by the default, not clamped, so a request for 20,000,000 bytes
// gives a 16384-byte ring.
std::uint32_t createRingLocked(std::uint32_t id, std::uint32_t buffer, std::uint32_t capacity) {
    if (capacity == 0 || capacity > kMaxCapacity) {
        capacity = kDefaultCapacity;
    }
    const std::uint32_t handle = allocateUrpcHandleLocked();
    DtxSjrmtState ring;
    ring.handle = handle;
    ring.id = id;
    ring.buffer = buffer;
    ring.capacity = capacity;
    ring.freeBytes = capacity;
    ring.magic = kRingMagic;
    ring.handleCopy = handle;
    ring.bufferCopy = buffer;
    ring.capacityCopy = capacity;
    g_dtx_sjrmt_by_handle[handle] = ring;
    return handle;
}

// Creation replies pass through here so that the guest never receives 0 in place of a handle.
constexpr std::uint32_t visibleHandle(std::uint32_t handle) { return handle != 0 ? handle : 1; }

// Appends guest data to a ring, byte by byte, stopping at the first byte
// that does not map.
void appendToRing(std::uint8_t* rdram, DtxSjrmtState& ring, std::uint32_t data, std::uint32_t size) {
    if (ring.buffer == 0 || ring.freeBytes == 0 || size == 0) {
        return;
    }
    const std::uint32_t capacity = ringCapacity(ring);
    // Only what fits is taken; bytes beyond the free space are dropped, and data not yet consumed
    // is never overwritten.
    const std::uint32_t n = std::min(size, ring.freeBytes);
    std::uint32_t copied = 0;
    for (; copied < n; ++copied) {
        const std::uint8_t* from = guestSpan(static_cast<const std::uint8_t*>(rdram), data + copied, 1);
        // The target wraps at the end of the ring. With capacity 16384 and writePos 16380, ten
        // bytes fill offsets 16380 to 16383 and then 0 to 5, leaving writePos at 6.
        const std::uint32_t at =
            static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring.writePos) + copied) % capacity);
        std::uint8_t* to = guestSpan(rdram, ring.buffer + at, 1);
        if (from == nullptr || to == nullptr) {
            break;
        }
        *to = *from;
    }
    // Position and counts advance by the bytes really copied, not by n, so they stay true when the
    // loop stopped early at an unmapped byte.
    ring.writePos = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring.writePos) + copied) % capacity);
    ring.freeBytes -= copied;
    ring.dataBytes = cappedSum(ring.dataBytes, copied, capacity);
}

// Stands in for playback: each playing object takes everything its rings hold at once, turning
// data into free space. It runs after every SJX or PS2RNA transfer and covers all playing objects,
// not just those named in that transfer. The caller holds the mutex.
void consumePlayingRingsLocked() {
    for (const auto& [handle, rna] : g_dtx_ps2rna_by_handle) {
        if (!rna.playing) {
            continue;
        }
        // If both handles name the same ring, the second pass finds no data left and changes
        // nothing.
        for (const std::uint32_t ringHandle : {rna.ringHandle0, rna.ringHandle1}) {
            DtxSjrmtState* ring = ringHandle != 0 ? findRing(ringHandle) : nullptr;
            if (ring == nullptr) {
                continue;
            }
            const std::uint32_t capacity = ringCapacity(*ring);
            // With capacity 16384, readPos 16000 and 1000 data bytes, readPos wraps to 616,
            // dataBytes becomes 0 and freeBytes grows by 1000.
            const std::uint32_t d = std::min(capacity, ring->dataBytes);
            ring->readPos = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring->readPos) + d) % capacity);
            ring->dataBytes -= d;
            ring->freeBytes = cappedSum(ring->freeBytes, d, capacity);
        }
    }
}

// The records a transfer carries: those that lie inside the transfer, so a
// count word larger than the buffer holds reads nothing past it.
std::uint32_t recordCount(const std::uint8_t* rdram, const DtxTransferState& transfer) {
    const std::uint32_t claimed = readWord(rdram, transfer.eeBufferAddr);
    // A 64-byte transfer has room for (64 - 16) / 16 = 3 records, so a claimed count of 200 is cut
    // to 3. The size test keeps the subtraction from wrapping for tiny transfers.
    const std::uint32_t room = transfer.size > kRecordsOffset ? (transfer.size - kRecordsOffset) / kRecordSize : 0;
    return std::min({claimed, kMaxRecords, room});
}

// Routes each record to a ring in two lookups, record handle to SJX and SJX to ring, then copies
// its data there. A record that fails a check is left unchanged in guest memory and the next one
// is tried; only an unmapped record ends the loop.
void applySjxRecordsLocked(std::uint8_t* rdram, const DtxTransferState& transfer) {
    const std::uint32_t count = recordCount(rdram, transfer);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = transfer.eeBufferAddr + kRecordsOffset + i * kRecordSize;
        std::uint8_t* record = guestSpan(rdram, address, kRecordSize);
        if (record == nullptr) {
            break;
        }
        std::uint16_t tag = 0;
        std::uint32_t handle = 0;
        std::uint32_t data = 0;
        std::uint32_t size = 0;
        // Fields are copied out with memcpy because the record is raw guest memory with no
        // guaranteed host alignment.
        std::memcpy(&tag, record + 2, 2);
        std::memcpy(&handle, record + 4, 4);
        std::memcpy(&data, record + 8, 4);
        std::memcpy(&size, record + 12, 4);
        if (record[0] != 0 || size == 0) {
            continue;
        }
        const auto sjx = g_dtx_sjx_by_handle.find(handle);
        if (sjx == g_dtx_sjx_by_handle.end()) {
            continue;
        }
        if (sjx->second.tagFilter != 0 && sjx->second.tagFilter != tag) {
            continue;
        }
        DtxSjrmtState* ring = findRing(sjx->second.ringHandle);
        if (ring == nullptr || record[1] != sjx->second.channel) {
            continue;
        }
        appendToRing(rdram, *ring, data, size);
        // Written into the guest's own buffer, this marks the record as done. It is set however
        // many bytes the ring accepted.
        record[1] = 0;
    }
    // Draining comes after the loop so that data appended by this same transfer is already
    // consumed when the hook returns.
    consumePlayingRingsLocked();
}

// Applies playback commands in record order to objects found by handle; unknown handles and
// unknown commands are ignored. Unlike the SJX records, these are not modified.
void applyPs2RnaRecordsLocked(std::uint8_t* rdram, const DtxTransferState& transfer) {
    const std::uint32_t count = recordCount(rdram, transfer);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = transfer.eeBufferAddr + kRecordsOffset + i * kRecordSize;
        const std::uint8_t* record = guestSpan(static_cast<const std::uint8_t*>(rdram), address, kRecordSize);
        if (record == nullptr) {
            break;
        }
        std::uint16_t command = 0;
        std::uint32_t handle = 0;
        std::uint32_t value = 0;
        std::uint32_t second = 0;
        std::memcpy(&command, record, 2);
        std::memcpy(&handle, record + 4, 4);
        std::memcpy(&value, record + 8, 4);
        std::memcpy(&second, record + 12, 4);
        const auto it = g_dtx_ps2rna_by_handle.find(handle);
        if (it == g_dtx_ps2rna_by_handle.end()) {
            continue;
        }
        DtxPs2RnaState& rna = it->second;
        // Commands 0 and 1 ignore the value words, command 2 starts or stops according to the
        // first one, and command 5 alone takes its setting from the second.
        switch (command) {
            case 0: rna.playing = true; break;
            case 1: rna.playing = false; break;
            case 2: rna.playing = value != 0; break;
            case 3: rna.setting0 = value; break;
            case 4: rna.setting1 = value; break;
            case 5: rna.setting2 = second; break;
            default: break;
        }
    }
    // The drain sees the state after the last record, so a start followed by a stop in one
    // transfer consumes nothing.
    consumePlayingRingsLocked();
}

// Reply words of one URPC command; the caller holds g_dtx_rpc_mutex.
std::vector<std::uint32_t> urpcCommandLocked(std::uint32_t command, const std::array<std::uint32_t, 4>& w) {
    switch (command) {
        case 0: {
            const std::uint32_t handle = allocateUrpcHandleLocked();
            // The second word names the ring and the third the channel. The filter starts at 0, so
            // all tags pass until command 2 sets one.
            g_dtx_sjx_by_handle[handle] = DtxSjxState{handle, w[0], w[1], w[2], w[3], 0};
            return {visibleHandle(handle)};
        }
        case 1:
            g_dtx_sjx_by_handle.erase(w[0]);
            return {1};
        case 2:
            if (auto it = g_dtx_sjx_by_handle.find(w[0]); it != g_dtx_sjx_by_handle.end()) {
                // Only the low 16 bits are kept, to match the 16-bit tag in a record. Setting 0
                // removes the filter.
                it->second.tagFilter = static_cast<std::uint16_t>(w[1]);
            }
            return {1};
        case 8: {
            const std::uint32_t handle = allocateUrpcHandleLocked();
            // The object starts stopped, and only a PS2RNA record arriving by DMA can start it.
            // setting0 begins with the first argument and can be replaced by record command 3.
            g_dtx_ps2rna_by_handle[handle] = DtxPs2RnaState{handle, w[0], w[2], w[3], w[0], 0, 0, false};
            return {visibleHandle(handle)};
        }
        case 9:
            g_dtx_ps2rna_by_handle.erase(w[0]);
            return {1};
        case 32:
            // The three ring creation commands differ only in where their arguments sit. Here the
            // third word serves as the capacity when the second is 0, and the id is 0; command 34
            // alone takes an id, as its first word.
            return {visibleHandle(createRingLocked(0, w[0], w[1] != 0 ? w[1] : w[2]))};
        case 33:
            return {visibleHandle(createRingLocked(0, w[0], w[1]))};
        case 34:
            return {visibleHandle(createRingLocked(w[0], w[1], w[2]))};
        case 35:
            g_dtx_sjrmt_by_handle.erase(w[0]);
            return {1};
        case 36:
            if (const DtxSjrmtState* ring = findRing(w[0])) {
                return {ring->magic, ring->handleCopy, ring->bufferCopy, ring->capacityCopy};
            }
            return {0, 0, 0, 0};
        case 37:
            // Rewinds the ring to its empty state under the same handle; the bytes in guest memory
            // are not cleared.
            if (DtxSjrmtState* ring = findRing(w[0])) {
                ring->readPos = 0;
                ring->writePos = 0;
                ring->freeBytes = ring->capacity;
                ring->dataBytes = 0;
            }
            return {1};
        // Claims part of a ring for the guest to use directly. Side 0 is free space at the write
        // position, side 1 is data at the read position. With writePos 100, 1000 bytes free and
        // 400 requested, the reply is buffer + 100 and 400, leaving writePos at 500 and 600 bytes
        // free. The other count does not move until command 40 adds to it.
        case 38: {
            DtxSjrmtState* ring = findRing(w[0]);
            if (ring == nullptr || w[1] > 1) {
                return {0, 0};
            }
            const std::uint32_t capacity = ringCapacity(*ring);
            std::uint32_t& position = w[1] == 0 ? ring->writePos : ring->readPos;
            std::uint32_t& count = w[1] == 0 ? ring->freeBytes : ring->dataBytes;
            // A request larger than the count is shortened, which also keeps the subtraction below
            // from wrapping.
            const std::uint32_t n = std::min(w[2], count);
            const std::uint32_t address = ring->buffer + position % capacity;
            position = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) + n) % capacity);
            count -= n;
            return {address, n};
        }
        // Both commands add w[3] bytes to one side's count, capped at the capacity. Command 40
        // does only that, for example adding freshly written bytes to side 1. Command 39 also
        // steps the position back, which undoes a claim made on the same side by command 38.
        case 39:
        case 40:
            if (DtxSjrmtState* ring = findRing(w[0]); ring != nullptr && w[1] <= 1) {
                const std::uint32_t capacity = ringCapacity(*ring);
                std::uint32_t& position = w[1] == 0 ? ring->writePos : ring->readPos;
                std::uint32_t& count = w[1] == 0 ? ring->freeBytes : ring->dataBytes;
                if (command == 39) {
                    // Reducing the step first keeps the subtraction from going negative. With
                    // capacity 16384, position 6 and a step of 10, the result is 16380.
                    const std::uint32_t back = w[3] % capacity;
                    position = static_cast<std::uint32_t>(
                        (static_cast<std::uint64_t>(position) + capacity - back) % capacity);
                }
                count = cappedSum(count, w[3], capacity);
            }
            return {1};
        case 41:
            if (const DtxSjrmtState* ring = findRing(w[0])) {
                // Any nonzero side reads the data count here, whereas commands 38 to 40 accept
                // only sides 0 and 1.
                return {w[1] == 0 ? ring->freeBytes : ring->dataBytes};
            }
            return {0};
        case 42: {
            const DtxSjrmtState* ring = findRing(w[0]);
            // A missing ring counts as 0 bytes. With 300 bytes present and 400 wanted, the reply
            // is 0 and 300; a wanted size of 0 is satisfied even without a ring.
            const std::uint32_t count = ring == nullptr ? 0 : (w[1] == 0 ? ring->freeBytes : ring->dataBytes);
            return {count >= w[2] ? 1u : 0u, count};
        }
        case 43:
        case 44:
            return {1};
        default:
            // Unknown commands change nothing and echo their first argument, or 1 if that is 0, so
            // the reply is never zero.
            return {w[0] != 0 ? w[0] : 1};
    }
}

}  // namespace

// Forgets every mirrored object, so handles the guest still holds stop resolving. The caller holds
// g_dtx_rpc_mutex, and the layout should already be set because the handle cursor restarts from
// its base.
void resetDtxTablesLocked() {
    g_dtx_remote_by_id.clear();
    g_dtx_transfer_by_id.clear();
    g_dtx_sjx_by_handle.clear();
    g_dtx_ps2rna_by_handle.clear();
    g_dtx_sjrmt_by_handle.clear();
    g_dtx_next_urpc_obj = g_dtxCompatLayout.urpcObjectBase;
}

// Returns true when the call was answered, with resultAddr set to the receive buffer; on false,
// resultAddr is untouched. Function 2 creates a transfer, function 3 destroys one, and the URPC
// range carries the object commands.
bool serveDtxRpcCall(std::uint8_t* rdram, std::uint32_t function, std::uint32_t sendAddr, std::uint32_t sendSize,
                     std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr) {
    const auto sendWord = [rdram, sendAddr, sendSize](std::uint32_t index) -> std::uint32_t {
        // Words outside the send buffer read as 0, so short calls need no separate checks. The end
        // offset is computed in 64 bits so that it cannot wrap.
        if (sendAddr == 0 || static_cast<std::uint64_t>(index) * 4 + 4 > sendSize) {
            return 0;
        }
        return readWord(rdram, sendAddr + index * 4);
    };
    if (function == 2) {
        if (recvAddr == 0 || recvSize < 4) {
            return false;
        }
        const std::uint32_t id = sendWord(0);
        // The addresses and size count only when all four words were sent. A shorter call still
        // gets a remote address, but its zero buffer keeps the hook from matching it.
        const std::uint32_t eeBuffer = sendSize >= 16 ? mainRamOffset(sendWord(1)) : 0;
        const std::uint32_t iopBuffer = sendSize >= 16 ? mainRamOffset(sendWord(2)) : 0;
        const std::uint32_t size = sendSize >= 16 ? sendWord(3) : 0;
        std::uint32_t remote = 0;
        {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            // Creating the same id again returns the same remote address while replacing the
            // recorded buffers and size.
            if (auto it = g_dtx_remote_by_id.find(id); it != g_dtx_remote_by_id.end()) {
                remote = it->second;
            } else {
                remote = rpcAllocServerAddr(rdram);
                g_dtx_remote_by_id[id] = remote;
            }
            g_dtx_transfer_by_id[id] = DtxTransferState{id, remote, eeBuffer, iopBuffer, size};
        }
        writeGuestU32(rdram, recvAddr, remote);
        rpcZeroRdram(rdram, recvAddr + 4, recvSize - 4);
        resultAddr = recvAddr;
        return true;
    }
    if (function == 3) {
        const std::uint32_t remote = sendWord(0);
        if (sendSize >= 4 && remote != 0) {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            // The guest names the transfer by remote address but the table is keyed by id, so it
            // is searched by value. The transfer entry goes first because its key is read through
            // the iterator, and the loop must stop once that iterator is erased.
            for (auto it = g_dtx_remote_by_id.begin(); it != g_dtx_remote_by_id.end(); ++it) {
                if (it->second == remote) {
                    g_dtx_transfer_by_id.erase(it->first);
                    g_dtx_remote_by_id.erase(it);
                    break;
                }
            }
        }
        rpcZeroRdram(rdram, recvAddr, recvSize);
        resultAddr = recvAddr;
        return true;
    }
    if (function >= PS2DtxCompatLayout::kUrpcFirstFunction && function <= PS2DtxCompatLayout::kUrpcLastFunction) {
        // The low byte of the function number is the command that urpcCommandLocked switches on.
        const std::uint32_t command = function & 0xFFu;
        const std::array<std::uint32_t, 4> words{sendWord(0), sendWord(1), sendWord(2), sendWord(3)};
        std::vector<std::uint32_t> reply;
        {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            reply = urpcCommandLocked(command, words);
        }
        if (recvAddr != 0 && recvSize != 0) {
            // Only whole words that fit are written and the rest of the buffer is zeroed. Command
            // 36 with a 10-byte buffer writes two of its four words and clears the last two bytes.
            const std::uint32_t written = std::min<std::uint32_t>(static_cast<std::uint32_t>(reply.size()), recvSize / 4);
            for (std::uint32_t i = 0; i < written; ++i) {
                writeGuestU32(rdram, recvAddr + i * 4, reply[i]);
            }
            rpcZeroRdram(rdram, recvAddr + written * 4, recvSize - written * 4);
            if (command == 42 && written < 2) {
                writeGuestU32(rdram, recvAddr + 4, reply[1]);
            }
        }
        resultAddr = recvAddr;
        return true;
    }
    return false;
}

// Matches a DMA to a known transfer, raises its acknowledge counter, then applies its records.
// Records are read from the EE source buffer; the destination serves only to rule out scratchpad
// transfers.
void noteDtxSifDmaTransfer(std::uint8_t* rdram, std::uint32_t srcAddr, std::uint32_t dstAddr, std::uint32_t size) {
    if (rdram == nullptr || size < kMinTransferSize) {
        return;
    }
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    bool sourceScratchpad = false;
    bool destinationScratchpad = false;
    ps2ResolveGuestPointer(srcAddr, source, sourceScratchpad);
    ps2ResolveGuestPointer(dstAddr, destination, destinationScratchpad);
    if (sourceScratchpad || destinationScratchpad) {
        return;
    }
    std::optional<DtxTransferState> match;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        if (!g_dtxCompatLayout.isConfigured()) {
            return;
        }
        // Source and size must both match exactly, so a DMA of only part of a transfer buffer is
        // ignored.
        for (const auto& [id, transfer] : g_dtx_transfer_by_id) {
            if (transfer.eeBufferAddr != 0 && transfer.eeBufferAddr == source && transfer.size >= kMinTransferSize &&
                transfer.size == size) {
                // Taken as a copy because the table may change once the lock is released.
                match = transfer;
                break;
            }
        }
    }
    if (!match) {
        return;
    }
    // The size is at least 64 here, so the subtraction cannot wrap. For a 2080-byte buffer the
    // counter sits at offset 2076.
    const std::uint32_t counterAddr = match->eeBufferAddr + match->size - 4;
    std::uint32_t counter = 0;
    // If the counter cannot be read, the transfer is dropped whole and none of its records are
    // applied.
    if (!readGuestU32(rdram, counterAddr, counter)) {
        return;
    }
    writeGuestU32(rdram, counterAddr, counter + 1);
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    // The counter has already been raised for every matching id; only these two go on to have
    // records applied.
    if (match->id == kTransferIdSjx) {
        applySjxRecordsLocked(rdram, *match);
    } else if (match->id == kTransferIdPs2Rna) {
        applyPs2RnaRecordsLocked(rdram, *match);
    }
}

}  // namespace ps2_syscalls
