// The sound driver's remote calls, answered on the host: a byte stream of
// commands parsed into a status block, and two address queries that tell the
// guest where the status block and the buffer table lie. The areas sit in
// the I/O processor's 2 MiB, which the host keeps in the low part of guest
// main RAM (an IOP address is used as a main-RAM address); they are placed,
// cleared and seeded on first use. Those addresses are also EE main RAM
// above the program's load address: the service is answered whether or not
// a layout is installed, so the first stream or query of a run clears
// 0x120000..0x17D000 of guest memory. A stream ends at its send size or after
// 1 MiB, the most send data a call moves.
//
// Status block (66 bytes):
//   0   12  cleared by command 0x10
//   12  2   flag bits, set by 0x20 and cleared by 0x21
//   30  8   check values of table B, slots 0..3 (signed 16-bit)
//   38  10  check values of table A, slots 0..4
//   48  18  written only with 0, by 0x28/0x29 naming a slot past their table
#include <algorithm>
#include <cstring>

#include "ps2_kernel.h"
#include "rpc_internal.h"

namespace ps2_syscalls {

namespace {

// The hint is already a multiple of 256, so the status block lies exactly here and the other areas
// are chained behind it.
constexpr std::uint32_t kStatusPlacement = 0x120000;
constexpr std::uint32_t kStatusSize = 66;
constexpr std::uint32_t kBufferTableSize = 64;
constexpr std::uint32_t kBuffer0Size = 16 * 1024;
constexpr std::uint32_t kBuffer1Size = 96 * 1024;
constexpr std::uint32_t kBuffer2Size = 256 * 1024;
// Upper bound for the placement, as a guest address: no area may end past 2 MiB.
constexpr std::uint32_t kIopMemoryEnd = 0x200000;
constexpr std::uint32_t kFlagsOffset = 12;
constexpr std::uint32_t kTableBOffset = 30;
constexpr std::uint32_t kTableAOffset = 38;
constexpr std::uint32_t kTableBCount = 4;
constexpr std::uint32_t kTableACount = 5;

// The placement for one runtime. An address of 0 means not placed yet, and the addresses are set
// together, so statusAddr alone can be tested. workAreaReady is separate: it says that the
// contents were cleared and seeded, and it can drop while the addresses stay.
struct SoundDriverRpcState {
    PS2Runtime* owner = nullptr;
    bool workAreaReady = false;
    std::uint32_t workAreaBase = 0;
    std::uint32_t workAreaSize = 0;
    std::uint32_t statusAddr = 0;
    std::uint32_t bufferTableAddr = 0;
    std::uint32_t buffer0Addr = 0;
    std::uint32_t buffer1Addr = 0;
    std::uint32_t buffer2Addr = 0;
};

SoundDriverRpcState g_soundDriverRpcState;  // guarded by g_rpc_mutex

// The alignment must be a power of two, since the mask relies on it: 0x120042 with 256 becomes
// 0x120141 and then 0x120100.
constexpr std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// "The next multiple after": the first multiple strictly past the end.
constexpr std::uint32_t nextMultipleAfter(std::uint32_t end, std::uint32_t alignment) {
    // An end that already lies on a multiple comes back unchanged: 0x125000 with 4096 stays
    // 0x125000, so an area can start right where the one before it ends.
    return alignUp(end, alignment);
}

std::uint8_t* span(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    return guestSpan(rdram, address, size);
}

// Leaves value untouched when the two bytes are not mapped, so callers that ignore the result must
// preset it. The copy through memcpy allows an odd address.
bool readS16(const std::uint8_t* rdram, std::uint32_t address, std::int16_t& value) {
    const std::uint8_t* p = guestSpan(rdram, address, 2);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(&value, p, 2);
    return true;
}

// A write to an address that does not map is dropped without notice.
void writeS16(std::uint8_t* rdram, std::uint32_t address, std::int16_t value) {
    if (std::uint8_t* p = span(rdram, address, 2)) {
        std::memcpy(p, &value, 2);
    }
}

// Places, clears and seeds the areas; the caller holds g_rpc_mutex.
bool prepareWorkAreaLocked(std::uint8_t* rdram, PS2Runtime* runtime) {
    SoundDriverRpcState& state = g_soundDriverRpcState;
    // Another runtime means other guest memory: the old placement and its ready flag are
    // forgotten, so the areas are cleared and seeded again for the new owner.
    if (state.owner != runtime) {
        state = SoundDriverRpcState{};
        state.owner = runtime;
    }
    if (state.statusAddr == 0) {
        // With these constants the status block is at 0x120000, the table at 0x120100, and the
        // buffers at 0x121000, 0x125000 and 0x13D000. The last one ends at 0x17D000, below the
        // 0x200000 limit.
        const std::uint32_t status = alignUp(kStatusPlacement, 256);
        const std::uint32_t table = nextMultipleAfter(status + kStatusSize, 256);
        const std::uint32_t buffer0 = nextMultipleAfter(table + kBufferTableSize, 4096);
        const std::uint32_t buffer1 = nextMultipleAfter(buffer0 + kBuffer0Size, 4096);
        const std::uint32_t buffer2 = nextMultipleAfter(buffer1 + kBuffer1Size, 4096);
        // Checked before anything is stored, so a placement that does not fit leaves statusAddr at
        // 0 and the next call tries again.
        if (buffer2 + kBuffer2Size > kIopMemoryEnd) {
            return false;
        }
        state.statusAddr = status;
        state.bufferTableAddr = table;
        state.buffer0Addr = buffer0;
        state.buffer1Addr = buffer1;
        state.buffer2Addr = buffer2;
        state.workAreaBase = buffer0;
        // One range over the three buffers, 0x5C000 bytes here, so a single clear covers them
        // together with gaps that alignment may leave.
        state.workAreaSize = buffer2 + kBuffer2Size - buffer0;
    }
    if (state.statusAddr == 0 || state.bufferTableAddr == 0 || state.workAreaBase == 0) {
        return false;
    }
    // Later calls stop here. Clearing again would wipe the flags and check values that earlier
    // commands left in the status block.
    if (state.workAreaReady) {
        return true;
    }
    // The clears come before the seeding, because the table is itself one of the cleared areas.
    rpcZeroRdram(rdram, state.statusAddr, kStatusSize);
    rpcZeroRdram(rdram, state.bufferTableAddr, kBufferTableSize);
    rpcZeroRdram(rdram, state.workAreaBase, state.workAreaSize);
    // The table's first three words point to the buffers; its other 52 bytes stay zero.
    writeGuestU32(rdram, state.bufferTableAddr + 0, state.buffer0Addr);
    writeGuestU32(rdram, state.bufferTableAddr + 4, state.buffer1Addr);
    writeGuestU32(rdram, state.bufferTableAddr + 8, state.buffer2Addr);
    state.workAreaReady = true;
    return true;
}

// Looks a slot up in the first table and falls back to the second when the first entry is zero or
// cannot be read. Entries are two bytes, so slot 2 is read at offset 4. A slot past the count
// yields 0 without touching memory.
std::int16_t checkValue(const std::uint8_t* rdram, std::uint32_t slot, std::uint32_t count, std::uint32_t first,
                        std::uint32_t second) {
    if (slot >= count) {
        return 0;
    }
    std::int16_t value = 0;
    if (readS16(rdram, first + slot * 2, value) && value != 0) {
        return value;
    }
    value = 0;
    readS16(rdram, second + slot * 2, value);
    return value;
}

// Walks the command stream; the caller holds g_rpc_mutex and the work area
// exists.
void applyCommandStreamLocked(std::uint8_t* rdram, std::uint32_t sendAddr, std::uint32_t sendSize) {
    const SoundDriverRpcState& state = g_soundDriverRpcState;
    const PS2SoundDriverCompatLayout& layout = g_soundDriverCompatLayout;
    // Each byte is mapped by itself, so a stream that runs off mapped memory ends there, with the
    // commands before that point already applied.
    const auto byteAt = [rdram, sendAddr](std::uint32_t offset, std::uint8_t& out) {
        const std::uint8_t* p = guestSpan(rdram, sendAddr + offset, 1);
        if (p == nullptr) {
            return false;
        }
        out = *p;
        return true;
    };
    // The stream is the call's send data, which a call moves at most
    // kRpcCopyLimit bytes of: a guest size past that would walk gigabytes of
    // guest memory while the RPC tables are locked.
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(sendSize, kRpcCopyLimit));
    std::uint32_t offset = 0;
    while (offset < size) {
        std::uint8_t opcode = 0;
        // 0xFF ends the stream; the bytes after it are not looked at.
        if (!byteAt(offset, opcode) || opcode == 0xFF) {
            return;
        }
        const std::uint32_t length = soundDriverCommandLength(opcode);
        // Without a length the start of the next command is unknown, so an unknown opcode ends the
        // walk. A command cut off by the end is not applied: 0x20 needs five bytes and is dropped
        // with three left. The sum is made in 64 bits so that it cannot wrap.
        if (length == 0 || static_cast<std::uint64_t>(offset) + length > size) {
            return;
        }
        std::uint8_t argument = 0;
        if (length >= 2 && !byteAt(offset + 1, argument)) {
            return;
        }
        // Only the low four bits of the argument select a slot or flag bit: 0x13 means 3.
        const std::uint32_t slot = argument & 15u;
        switch (opcode) {
            case 0x10:
                // Stops just short of the flag bits at offset 12, which survive this command.
                rpcZeroRdram(rdram, state.statusAddr, 12);
                break;
            case 0x20:
            case 0x21: {
                std::int16_t flags = 0;
                readS16(rdram, state.statusAddr + kFlagsOffset, flags);
                // The bit work is done unsigned, so that bit 15 is not treated as a sign. Argument
                // 3 gives the mask 0x0008, which 0x20 sets and 0x21 clears while the other bits
                // stay.
                std::uint16_t bits = static_cast<std::uint16_t>(flags);
                if (opcode == 0x20) {
                    bits = static_cast<std::uint16_t>(bits | (1u << slot));
                } else {
                    bits = static_cast<std::uint16_t>(bits & ~(1u << slot));
                }
                writeS16(rdram, state.statusAddr + kFlagsOffset, static_cast<std::int16_t>(bits));
                break;
            }
            case 0x28:
                // With neither table installed the slot keeps its value. With at least one, the
                // slot is written even if the value found is 0.
                if (layout.checksumTableB != 0 || layout.altChecksumTableB != 0) {
                    writeS16(rdram, state.statusAddr + kTableBOffset + 2 * slot,
                             checkValue(rdram, slot, kTableBCount, layout.checksumTableB, layout.altChecksumTableB));
                }
                break;
            case 0x29:
                // Same rule for table A: slot 2 goes to status offset 42.
                if (layout.checksumTableA != 0 || layout.altChecksumTableA != 0) {
                    writeS16(rdram, state.statusAddr + kTableAOffset + 2 * slot,
                             checkValue(rdram, slot, kTableACount, layout.checksumTableA, layout.altChecksumTableA));
                }
                break;
            // Other opcodes of known length have no effect here and are only stepped over.
            default:
                break;
        }
        // The length is at least 1 at this point, so the walk always moves forward.
        offset += length;
    }
}

// Address 0 stands for no table, and a range that does not map counts as holding no data.
bool holdsNonZeroByte(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t bytes) {
    const std::uint8_t* p = address != 0 ? guestSpan(rdram, address, bytes) : nullptr;
    if (p == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < bytes; ++i) {
        if (p[i] != 0) {
            return true;
        }
    }
    return false;
}

bool tableMaps(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t bytes) {
    return address != 0 && guestSpan(rdram, address, bytes) != nullptr;
}

}  // namespace

// Gives the whole length of a command, opcode byte included, or 0 for an opcode it does not know.
// The stream walk depends on it even for commands it ignores: a wrong length would make argument
// bytes read as opcodes.
std::uint32_t soundDriverCommandLength(std::uint8_t opcode) {
    if (opcode <= 0x0F) {
        // The low three bits add to a base of four: bits 0 and 1 one byte each, bit 2 two bytes.
        // So 0x07 takes 4 + 1 + 1 + 2 = 8, and 0x08 takes 4, as bit 3 adds nothing.
        return 4 + (opcode & 1u) + ((opcode >> 1) & 1u) + ((opcode & 4u) != 0 ? 2u : 0u);
    }
    if (opcode <= 0x1F) {
        return opcode == 0x11 ? 3 : 1;
    }
    switch (opcode) {
        case 0x20:
            return 5;
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
            return 3;
        case 0x26:
            return 4;
        case 0x27:
        case 0x28:
        case 0x29:
        case 0x2C:
        case 0x2D:
            return 8;
        case 0x21:
        case 0x2A:
        case 0x2B:
        case 0x2E:
        case 0x2F:
            return 2;
        case 0x40:
        case 0x43:
        case 0x46:
            return 1;
        case 0x41:
        case 0x42:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
            return 2;
        case 0x4B:
        case 0x4D:
        case 0x4E:
            return 3;
        case 0x45:
        case 0x4C:
            return 4;
        case 0x44:
        case 0x4F:
            return 6;
        default:
            break;
    }
    if (opcode >= 0x51 && opcode <= 0x54) {
        return 8;
    }
    if (opcode == 0x50 || (opcode >= 0x55 && opcode <= 0x6F)) {
        return 2;
    }
    // Reached by 0x30..0x3F and by everything above 0x6F.
    return 0;
}

// Takes g_rpc_mutex itself, so the caller must not hold it. The next stream or query places and
// clears the areas afresh.
void resetSoundDriverRpcState() {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverRpcState = SoundDriverRpcState{};
}

// The caller holds g_rpc_mutex. The addresses stay as they are; the next prepareWorkAreaLocked
// clears and seeds the same places again.
void clearSoundDriverWorkAreaReadyLocked() { g_soundDriverRpcState.workAreaReady = false; }

// Returns true when the call was answered here and false when it is not one of these services or
// the areas could not be placed. The outputs are set on every path, so a false return leaves
// resultAddr at 0 and signalNow false.
bool handleSoundDriverRpcService(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t serverId,
                                 std::uint32_t function, std::uint32_t sendAddr, std::uint32_t sendSize,
                                 std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr,
                                 bool& signalNow) {
    resultAddr = 0;
    signalNow = false;
    if (rdram == nullptr || runtime == nullptr) {
        return false;
    }
    if (serverId == 0 && function == 0) {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // An empty stream is still an answered call, but it does not place or clear the areas.
        if (sendAddr != 0 && sendSize != 0 && prepareWorkAreaLocked(rdram, runtime)) {
            applyCommandStreamLocked(rdram, sendAddr, sendSize);
        }
        return true;
    }
    if (serverId == 1 && (function == 18 || function == 19)) {
        std::uint32_t answer = 0;
        {
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            if (!prepareWorkAreaLocked(rdram, runtime)) {
                return false;
            }
            answer = function == 18 ? g_soundDriverRpcState.statusAddr : g_soundDriverRpcState.bufferTableAddr;
        }
        // The answer was copied out under the lock, so guest memory is written after its release.
        // A receive area under four bytes gets nothing and resultAddr stays 0, yet the call still
        // signals.
        if (recvAddr != 0 && recvSize >= 4) {
            writeGuestU32(rdram, recvAddr, answer);
            // The rest of the receive area is zeroed: 12 bytes for a size of 16.
            rpcZeroRdram(rdram, recvAddr + 4, recvSize - 4);
            resultAddr = recvAddr;
        }
        signalNow = true;
        return true;
    }
    return false;
}

// Fills check values that are still zero in the status block from the installed tables. It acts
// only on a transfer of exactly the whole block from its placed address; any other source or size
// leaves memory alone.
void prepareSoundDriverStatusTransfer(std::uint8_t* rdram, std::uint32_t srcAddr, std::uint32_t size) {
    if (rdram == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const SoundDriverRpcState& state = g_soundDriverRpcState;
    const PS2SoundDriverCompatLayout& layout = g_soundDriverCompatLayout;
    if (state.statusAddr == 0 || srcAddr != state.statusAddr || size != kStatusSize || !layout.hasChecksumTables()) {
        return;
    }
    // One nonzero byte in either table is enough for a pair to count as filled. The tables are
    // chosen as a pair, so A and B never come from different sets.
    const auto pairHoldsData = [rdram](std::uint32_t a, std::uint32_t b) {
        return holdsNonZeroByte(rdram, a, kTableACount * 2) || holdsNonZeroByte(rdram, b, kTableBCount * 2);
    };
    const bool firstMaps = tableMaps(rdram, layout.checksumTableA, kTableACount * 2) &&
                           tableMaps(rdram, layout.checksumTableB, kTableBCount * 2);
    std::uint32_t tableA = 0;
    std::uint32_t tableB = 0;
    // The first pair wins if it maps and holds data, then the alternate pair if it holds data,
    // then the first pair merely because it maps. With none of these there is nothing to copy
    // from.
    if (firstMaps && pairHoldsData(layout.checksumTableA, layout.checksumTableB)) {
        tableA = layout.checksumTableA;
        tableB = layout.checksumTableB;
    } else if (pairHoldsData(layout.altChecksumTableA, layout.altChecksumTableB)) {
        tableA = layout.altChecksumTableA;
        tableB = layout.altChecksumTableB;
    } else if (firstMaps) {
        tableA = layout.checksumTableA;
        tableB = layout.checksumTableB;
    } else {
        return;
    }
    // The alternate pair was chosen on the data of perhaps one table, so both are checked for
    // mapping here, before the first write.
    if (!tableMaps(rdram, tableA, kTableACount * 2) || !tableMaps(rdram, tableB, kTableBCount * 2) ||
        guestSpan(rdram, state.statusAddr, kStatusSize) == nullptr) {
        return;
    }
    // A value already in the status block is kept, so one written by 0x28 or 0x29 is not
    // overwritten. A zero entry is not copied.
    const auto fill = [rdram](std::uint32_t statusSlot, std::uint32_t tableSlot) {
        std::int16_t current = 0;
        std::int16_t entry = 0;
        readS16(rdram, statusSlot, current);
        readS16(rdram, tableSlot, entry);
        if (current == 0 && entry != 0) {
            writeS16(rdram, statusSlot, entry);
        }
    };
    for (std::uint32_t slot = 0; slot < kTableACount; ++slot) {
        fill(state.statusAddr + kTableAOffset + 2 * slot, tableA + 2 * slot);
    }
    for (std::uint32_t slot = 0; slot < kTableBCount; ++slot) {
        fill(state.statusAddr + kTableBOffset + 2 * slot, tableB + 2 * slot);
    }
}

// Nothing is undone after a transfer: values that were filled in stay in the status block.
void finalizeSoundDriverStatusTransfer(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) {}

}  // namespace ps2_syscalls
