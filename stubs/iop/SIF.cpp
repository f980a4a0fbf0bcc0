// The host end of SIF: the register file, the SIF DMA system call with its two
// system packets (IOP reset with its replacement image, SIF init), the IOP
// heap, the guest-range helpers and the remaining sceSif entries.
//
// A SIF DMA batch is first offered to the host RPC servers (HostRpc.cpp);
// otherwise each transfer is either one of the two system packets or a copy
// inside guest memory. After a successful batch the guest's SIF0
// DMA-completion handlers run, so the guest's own SIF command code finds the
// host's replies before the system call returns.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capped_log.h"
#include "cd_drive.h"
#include "pad.h"
#include "ps2_compat_layouts.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_spu2.h"
#include "ps2_stubs.h"
#include "sif.h"
#include "sound_library.h"

namespace ps2_stubs {

// ---- state ----------------------------------------------------------------------

std::mutex g_sifCmdStateMutex;
// A register with no entry reads as 0, so just those with a different or explicit default need
// seeding.
std::unordered_map<std::uint32_t, std::uint32_t> g_sifRegs;
std::unordered_map<std::uint32_t, std::uint32_t> g_sifSregs;
std::unordered_map<std::uint32_t, std::uint32_t> g_sifCmdHandlers;
std::uint32_t g_sifCmdBuffer = 0;
std::uint32_t g_sifSysCmdBuffer = 0;
// Set by an IOP reset and used up by the guest's next read of the boot status register, which then
// reports the finished boot.
bool g_iopBootPending = false;
// Physical EE address from the 20-byte init packet, 0 while none is announced. The 16-byte packet
// needs it to place its reply.
std::uint32_t g_sifInitReplyAddress = 0;
std::array<std::uint32_t, kHostRpcServerCount> g_hostRpcServers{};
bool g_sio2Loaded = false;
bool g_padmanLoaded = false;
bool g_mcmanLoaded = false;
bool g_mcservLoaded = false;
bool g_libsdLoaded = false;
bool g_ozmLoaded = false;

// Separate from the state mutex because heap calls are also made without it. Where both are needed
// the state mutex is taken first; the opposite order could deadlock.
std::mutex g_sifHeapMutex;
// Maps a block's start to its rounded length. The ordered map matters: the first-fit search walks
// the blocks by address.
std::map<std::uint32_t, std::uint32_t> g_sifHeapAllocations;

namespace {

std::mutex g_sifDmaTransferMutex;
// 0 is the failure answer of sceSifSetDma, so nextTransferId must not hand it out.
std::uint32_t g_sifDmaNextTransferId = 1;

// The register traces: reset by the seeding step, so counted under the lock.
vantorra::CappedLine g_sifGetRegTrace(128);
vantorra::CappedLine g_sifSetRegTrace(128);

// Game profile: the one IOP reset the guest asks for, and its image.
constexpr const char* kIopResetImageRequest = "rom0:UDNL cdrom0:\\IOPRP243.IMG;1";
constexpr const char* kIopResetImageFile = "IOPRP243.IMG";

// The IOP reset packet: 24-byte header and flag words, an argument text of up
// to 80 bytes at +24.
//   +0  u32 size (low byte 104)   +8  u32 command 0x80000003
//   +16 u32 argument length       +20 u32 flag (0)
//   +24 char argument[80]
constexpr std::uint32_t kIopResetPacketSize = 104;
// 24 + 80 is the packet size of 104, so an argument within its limit ends inside the range that
// was checked.
constexpr std::uint32_t kIopResetArgumentOffset = 24;
constexpr std::uint32_t kIopResetArgumentMax = 80;
// The replacement image's first bytes: "RESET" and "ROMDIR" directory entries
// of 16 bytes {char name[10], u16, u32 size}, the directory ending at a zero
// name byte or at 304 bytes.
constexpr std::size_t kIopImageDirectoryBytes = 304;
constexpr std::size_t kRomdirEntryBytes = 16;
constexpr std::array<const char*, 4> kIopImageRequiredModules = {"SIFCMD", "FILEIO", "CDVDFSV", "EESYNC"};

// The SIF init packets: 20 bytes with option 0 announce the EE receive buffer
// in word 4; 16 bytes with option 1 ask for software register 0.
constexpr std::uint32_t kSifInitAnnounceSize = 20;
constexpr std::uint32_t kSifInitSregSize = 16;
// The reply buffer takes 64-byte RPC end packets.
constexpr std::uint32_t kSifReplyRoom = 64;

std::uint32_t loadU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

void storeU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// A guest range that one host pointer covers: main RAM or the scratchpad, the
// range's first and last bytes copyable addresses.
const std::uint8_t* resolveCopyRange(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count) {
    // The count must be at least 1, since 0 would make the last byte lie before the first. Both
    // callers deal with 0 before they come here.
    if (!isCopyableGuestAddress(address)) {
        return nullptr;
    }
    // Added in 64 bits: address 0xFFFF'FFF0 with 0x20 bytes would wrap to 0xF in 32 bits and look
    // like low memory; here it is seen to pass the end and is refused.
    const std::uint64_t last = std::uint64_t{address} + count - 1;
    if (last > 0xFFFF'FFFFu || !isCopyableGuestAddress(static_cast<std::uint32_t>(last))) {
        return nullptr;
    }
    // Two good ends do not prove the middle: a range from just below 0x4000'0000 into the
    // scratchpad would pass both tests. guestSpan has the final say.
    return ps2_syscalls::guestSpan(rdram, address, count);
}

}  // namespace

// ---- seeding and resets ----------------------------------------------------------------

void seedSifStateLocked() {
    // Nothing here takes the lock, because callers already hold g_sifCmdStateMutex and it is not
    // recursive.
    g_sifRegs.clear();
    g_sifSregs.clear();
    g_sifCmdHandlers.clear();
    g_sifInitReplyAddress = 0;
    g_iopBootPending = false;
    g_hostRpcServers.fill(0);
    g_sio2Loaded = false;
    g_padmanLoaded = false;
    resetPadRpcSlotsLocked();
    // The sound library's tables go with the heap they were in.
    dropPalOzmStateLocked();
    g_mcmanLoaded = false;
    g_mcservLoaded = false;
    g_libsdLoaded = false;
    g_ozmLoaded = false;
    g_sifCmdBuffer = 0;
    g_sifSysCmdBuffer = 0;
    g_sifGetRegTrace.reset();
    g_sifSetRegTrace.reset();
    // The defaults go in after the clear at the top, which would otherwise remove them.
    g_sifRegs[kSifRegBootStatus] = kSifBootStatusSeed;
    g_sifRegs[kSifRegMainAddr] = 0;
    g_sifRegs[kSifRegSubAddr] = 0;
    g_sifRegs[kSifRegMsCom] = 0;
}

namespace {

// The register file holds its defaults before any guest code runs.
struct SifStateInitializer {
    // The object has to stay below the maps and traces it fills: globals in one file are
    // constructed in order, and seeding a map that is not yet built would be undefined.
    SifStateInitializer() {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        seedSifStateLocked();
    }
};
SifStateInitializer g_sifStateInitializer;

}  // namespace

// Forgets the blocks in one step. Addresses handed out earlier become free for reuse, so their
// holders must drop them as well.
void resetSifHeap() {
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    g_sifHeapAllocations.clear();
}

// The wider reset: besides the seeded registers it stops SIO2, resets the SPU2 model and empties
// the heap, the whole of it under the state lock.
void resetSifState() {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    seedSifStateLocked();
    setSio2Started(false);
    resetPalOzmSpu2();
    resetSifHeap();
}

// ---- IOP heap ------------------------------------------------------------------------------

std::uint32_t allocateSifHeapBlock(std::uint32_t size) {
    const std::uint32_t n = alignIopHeapSize(size);
    if (n == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    // 64 bits wide, so adding a large request cannot wrap past the checks against a block start or
    // the heap end.
    std::uint64_t candidate = kIopHeapBase;
    // The candidate moves behind each block that is in the way. With blocks at base + 0 (0x100
    // long) and base + 0x300, a request for 0x200 fails before the first, moves to base + 0x100,
    // and then fits exactly, since it ends at base + 0x300.
    for (const auto& [start, length] : g_sifHeapAllocations) {
        if (candidate + n <= start) {
            break;
        }
        candidate = std::max<std::uint64_t>(candidate, alignIopHeapSize(start + length));
    }
    // Reached with the candidate in a gap or behind the last block; the latter case needs this
    // limit.
    if (candidate + n > kIopHeapEnd) {
        return 0;
    }
    g_sifHeapAllocations.emplace(static_cast<std::uint32_t>(candidate), n);
    return static_cast<std::uint32_t>(candidate);
}

// The address must be the exact start of a block. One inside a block, or one already freed,
// returns false and changes nothing.
bool freeSifHeapBlock(std::uint32_t address) {
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    return g_sifHeapAllocations.erase(address) != 0;
}

// ---- guest ranges ----------------------------------------------------------------------------

bool isCopyableGuestAddress(std::uint32_t address) {
    // The ranges are the low addresses below 0x4000'0000, the 16 KB scratchpad at 0x7000'0000, and
    // the two unmapped kernel segments from 0x8000'0000 to 0xBFFF'FFFF.
    return address < 0x4000'0000u || (address >= 0x7000'0000u && address <= 0x7000'3FFFu) ||
           (address >= 0x8000'0000u && address <= 0xBFFF'FFFFu);
}

// Tests both ranges without copying, so a batch can be checked as a whole before its first byte
// moves. A count of 0 passes whatever the addresses are, as long as there is guest memory.
bool canCopyGuestByteRange(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t b, std::uint32_t count) {
    if (rdram == nullptr) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    return resolveCopyRange(rdram, a, count) != nullptr && resolveCopyRange(rdram, b, count) != nullptr;
}

// Copies the block completely or not at all: both ranges are checked before the first byte is
// written.
bool copyGuestByteRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t count) {
    if (!canCopyGuestByteRange(rdram, destination, source, count)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    // The helper returns a const pointer for both directions. Casting it away is valid here
    // because this function's rdram is itself writable.
    std::uint8_t* to = const_cast<std::uint8_t*>(resolveCopyRange(rdram, destination, count));
    const std::uint8_t* from = resolveCopyRange(rdram, source, count);
    // memmove, since the guest may pass overlapping ranges.
    std::memmove(to, from, count);
    return true;
}

// Maps an EE address to a host pointer in main RAM, or null. The mask drops the segment bits, so
// 0x2010'0000 and 0x8010'0000 both mean 0x0010'0000. Unlike the copy helpers it refuses the
// scratchpad, whose masked address lies beyond RAM.
std::uint8_t* rpcEeRange(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t size) {
    if (rdram == nullptr) {
        return nullptr;
    }
    const std::uint64_t ramSize = runtime != nullptr ? runtime->memory().rdramSize() : PS2_RAM_SIZE;
    const std::uint64_t physical = address & 0x1FFF'FFFFu;
    // Physical address 0 counts as a null pointer. The test against ramSize comes before the
    // subtraction, which could otherwise wrap. With 32 MB of RAM, 0x01FF'FFF0 leaves 16 bytes, so
    // a size of 0x20 is refused.
    if (physical == 0 || physical > ramSize || size > ramSize - physical) {
        return nullptr;
    }
    return rdram + physical;
}


// ---- the two system packets ------------------------------------------------------------------

namespace {

// Declined passes the transfer on to the next candidate and finally to the plain copy, Succeeded
// ends its handling without a copy, and Failed ends the batch.
enum class Claim { Declined, Succeeded, Failed };

// Reads just the first 304 bytes and walks the directory in them. True needs both leading entries,
// file sizes that fit the image and each required module with a non-zero size.
bool iopImageHasRequiredModules(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uint64_t length = std::filesystem::file_size(path, ec);
    if (!in || ec || length < kIopImageDirectoryBytes) {
        return false;
    }
    std::array<std::uint8_t, kIopImageDirectoryBytes> dir{};
    if (!in.read(reinterpret_cast<char*>(dir.data()), dir.size())) {
        return false;
    }
    // The compared lengths include the terminating zero, so a longer name with the same beginning
    // does not match.
    if (std::memcmp(dir.data(), "RESET", 6) != 0 || std::memcmp(dir.data() + 16, "ROMDIR", 7) != 0) {
        return false;
    }
    std::array<bool, kIopImageRequiredModules.size()> present{};
    // Directory entries hold no offsets: files follow one another from the start of the image,
    // each padded to 16 bytes, so positions have to be summed up.
    std::uint64_t cursor = 0;
    // 304 bytes hold at most 19 entries; a zero name byte ends the walk sooner.
    for (std::size_t offset = 0; offset + kRomdirEntryBytes <= dir.size(); offset += kRomdirEntryBytes) {
        const std::uint8_t* entry = dir.data() + offset;
        if (entry[0] == 0) {
            break;
        }
        const std::uint32_t size = loadU32(entry + 12);
        // Padding can carry the cursor past the end of the image, so that is tested first;
        // otherwise the subtraction would wrap and accept a size that does not fit.
        if (cursor > length || length - cursor < size) {
            return false;
        }
        // A file of 100 bytes moves the cursor by 112.
        cursor += (std::uint64_t{size} + 15) & ~std::uint64_t{15};
        for (std::size_t m = 0; m < kIopImageRequiredModules.size(); ++m) {
            const char* name = kIopImageRequiredModules[m];
            // An entry of size 0 does not count as present. Comparing the terminator as well keeps
            // a name that merely starts with a module's name from matching.
            if (size != 0 && std::memcmp(entry, name, std::strlen(name) + 1) == 0) {
                present[m] = true;
            }
        }
    }
    return std::all_of(present.begin(), present.end(), [](bool p) { return p; });
}

// Until the command word matches, a mismatch is Declined and the transfer may still be something
// else. After that it is a reset request, and whatever is wrong with it is Failed, so it is not
// copied as plain data.
Claim offerIopReset(std::uint8_t* rdram, PS2Runtime* runtime, const Ps2SifDmaTransfer& t) {
    if (t.size != static_cast<std::int32_t>(kIopResetPacketSize) || (t.attributes & kSifDmaAttrCommand) == 0) {
        return Claim::Declined;
    }
    const std::uint8_t* packet = rpcEeRange(rdram, runtime, t.source, kIopResetPacketSize);
    if (packet == nullptr || loadU32(packet + 8) != kSifCmdIopReset) {
        return Claim::Declined;
    }
    const std::uint32_t argLength = loadU32(packet + 16);
    // The low byte of the first word repeats the packet size. The length limit keeps the string
    // built below inside the 104 bytes.
    if ((loadU32(packet) & 0xFF) != kIopResetPacketSize || argLength > kIopResetArgumentMax) {
        return Claim::Failed;
    }
    // Built with the stated length, so the comparison is exact: a length that also counted a
    // terminating zero would not match the expected text.
    const std::string argument(reinterpret_cast<const char*>(packet + kIopResetArgumentOffset), argLength);
    const std::uint32_t flag = loadU32(packet + 20);
    if (argument != kIopResetImageRequest || flag != 0) {
        vantorra::writeLine(stderr, "[sif:iop-reset] unsupported request: " + argument);
        return Claim::Failed;
    }
    // Checked before state is changed, so a reset that fails here leaves the old servers, heap and
    // modules in place.
    if (!iopImageHasRequiredModules(PS2Runtime::getIoPaths().cdRoot / kIopResetImageFile)) {
        return Claim::Failed;
    }
    {
        // Narrower than seedSifStateLocked: the command buffers, command handlers and registers
        // other than the boot status survive, as this resets the IOP's side. One lock covers the
        // steps, so nobody sees a half-reset state.
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        g_sifInitReplyAddress = 0;
        g_sifSregs.clear();
        g_hostRpcServers.fill(0);
        resetPadRpcSlotsLocked();
        g_sio2Loaded = g_padmanLoaded = g_mcmanLoaded = g_mcservLoaded = g_libsdLoaded = g_ozmLoaded = false;
        dropPalOzmStateLocked();
        resetSifHeap();
        // The status reads as cleared until the guest asks for it; the pending flag makes
        // sceSifGetReg turn that next read into a finished boot.
        g_sifRegs[kSifRegBootStatus] = 0;
        g_iopBootPending = true;
    }
    setSio2Started(false);
    resetAudioStubState();
    // sceCdInit takes its argument from guest registers. A temporary context passes 2 in register
    // 4 and takes the return value, so the registers of the guest thread that sent the packet stay
    // as they are.
    R5900Context cdContext;
    ps2_syscalls::setRegU32(&cdContext, 4, 2);
    sceCdInit(rdram, &cdContext, runtime);
    vantorra::writeLine(stderr, "[sif:iop-reset] initialized native services for " + argument);
    return Claim::Succeeded;
}

// Two packets work as a pair: the 20-byte one stores the EE receive buffer, the 16-byte one gets
// its reply there. If the second arrives with no address stored, it is declined and copied like
// other data.
Claim offerSifInit(std::uint8_t* rdram, PS2Runtime* runtime, const Ps2SifDmaTransfer& t) {
    if ((t.attributes & kSifDmaAttrCommand) == 0 ||
        (t.size != static_cast<std::int32_t>(kSifInitAnnounceSize) &&
         t.size != static_cast<std::int32_t>(kSifInitSregSize))) {
        return Claim::Declined;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(t.size);
    const std::uint8_t* packet = rpcEeRange(rdram, runtime, t.source, size);
    // The size is tested twice, in the transfer record and in the packet's first word, so ordinary
    // data of 16 or 20 bytes is unlikely to be taken for an init packet.
    if (packet == nullptr || loadU32(packet) != size || loadU32(packet + 8) != kSifCmdInit) {
        return Claim::Declined;
    }
    const std::uint32_t option = loadU32(packet + 12);
    const std::uint64_t ramSize = runtime != nullptr ? runtime->memory().rdramSize() : PS2_RAM_SIZE;
    if (option == 0 && size == kSifInitAnnounceSize) {
        const std::uint32_t address = loadU32(packet + 16) & 0x1FFF'FFFFu;
        // The buffer must be aligned to 16 bytes and have 64 bytes left in RAM, enough for the
        // later RPC end packets and not just the 32-byte reply below.
        if (address == 0 || address % 16 != 0 || address > ramSize || ramSize - address < kSifReplyRoom) {
            return Claim::Declined;
        }
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        g_sifInitReplyAddress = address;
        return Claim::Succeeded;
    }
    if (option == 1 && size == kSifInitSregSize) {
        std::uint32_t address = 0;
        {
            // Held just long enough to read the address; the reply is written without it.
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            address = g_sifInitReplyAddress;
        }
        std::uint8_t* reply = address != 0 ? rpcEeRange(rdram, runtime, address, 32) : nullptr;
        if (reply == nullptr) {
            return Claim::Declined;
        }
        // A 24-byte set-software-register packet: software register 0 := 1.
        const std::uint32_t words[8] = {0x18, 0, kSifCmdSetSreg, 0, 0, 1, 0, 0};
        std::memcpy(reply, words, sizeof(words));
        vantorra::writeLine(stderr, "[sif:init] posted SET_SREG reply at EE " + vantorra::hex(address));
        return Claim::Succeeded;
    }
    return Claim::Declined;
}

// Changes nothing. The cast is needed because rpcEeRange takes a writable pointer; the bytes are
// merely read. The fields go up to word 8, hence the 36 bytes.
void traceBind(const std::uint8_t* rdram, PS2Runtime* runtime, const Ps2SifDmaTransfer& t) {
    static vantorra::CappedLine cap(16);
    if (t.size < 36 || (t.attributes & kSifDmaAttrCommand) == 0) {
        return;
    }
    const std::uint8_t* p = rpcEeRange(const_cast<std::uint8_t*>(rdram), runtime, t.source, 36);
    if (p == nullptr || loadU32(p + 8) != kSifCmdRpcBind ||
        (loadU32(p) & 0xFF) != static_cast<std::uint32_t>(t.size)) {
        return;
    }
    vantorra::writeCapped(cap, stderr,
                          "[sif:bind] service=" + vantorra::hex(loadU32(p + 32)) + " client=" +
                              vantorra::hex(loadU32(p + 28)) + " request=" + vantorra::hex(loadU32(p + 24)));
}

// Counts up from 1. After 0xFFFF'FFFF the counter wraps to 0, which is skipped: that call returns
// 1 and the next one gets 2.
std::uint32_t nextTransferId() {
    std::lock_guard<std::mutex> lock(g_sifDmaTransferMutex);
    if (g_sifDmaNextTransferId == 0) {
        g_sifDmaNextTransferId = 2;
        return 1;
    }
    return g_sifDmaNextTransferId++;
}

// The batch's outcome; the caller reports failures and runs the handlers.
bool runSifDmaBatch(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t table, std::uint32_t count) {
    // The records are read and checked in a first loop, before any takes effect, so a bad third
    // record stops the batch with the first two not yet copied.
    std::array<Ps2SifDmaTransfer, kSifDmaMaxRecords> records{};
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* raw = ps2_syscalls::guestSpan(rdram, table + 16 * i, sizeof(Ps2SifDmaTransfer));
        if (raw == nullptr) {
            return false;
        }
        Ps2SifDmaTransfer t;
        std::memcpy(&t, raw, sizeof(t));
        // Empty and negative sizes are dropped without an error, and so the unsigned casts that
        // follow see positive values.
        if (t.size <= 0) {
            continue;
        }
        // Checked for the system packets as well, although they are not copied: their destination
        // must be a copyable address too.
        if (t.size > kSifDmaMaxSize ||
            !canCopyGuestByteRange(rdram, t.source, t.destination, static_cast<std::uint32_t>(t.size))) {
            return false;
        }
        records[used++] = t;
    }
    const std::span<const Ps2SifDmaTransfer> batch(records.data(), used);
    // An empty optional means the batch was no host RPC call and goes on below. Otherwise the
    // contained bool is the outcome, and a false must not lead to a plain copy.
    if (const std::optional<bool> answered = handleHostRpc(rdram, runtime, batch)) {
        return *answered;
    }
    for (const Ps2SifDmaTransfer& t : batch) {
        traceBind(rdram, runtime, t);
        const Claim reset = offerIopReset(rdram, runtime, t);
        if (reset == Claim::Failed) {
            return false;
        }
        // The order matters: a transfer is offered as a reset, then as an init packet, and is
        // copied when both decline. Transfers done earlier in this loop stay done if a later one
        // fails.
        if (reset == Claim::Succeeded || offerSifInit(rdram, runtime, t) == Claim::Succeeded) {
            continue;
        }
        if (!copyGuestByteRange(rdram, t.destination, t.source, static_cast<std::uint32_t>(t.size))) {
            return false;
        }
        // Reached for plain copies alone, after the data is in place; a claimed system packet
        // skips it.
        ps2_syscalls::noteDtxSifDmaTransfer(rdram, t.source, t.destination, static_cast<std::uint32_t>(t.size));
    }
    return true;
}

}  // namespace

// ---- system calls ------------------------------------------------------------------------------

void sceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t table = getRegU32(ctx, 4);
    const std::uint32_t count = getRegU32(ctx, 5);
    // The upper limit is also the size of the record array in runSifDmaBatch, so it has to be
    // tested before the batch runs.
    if (table == 0 || count < 1 || count > kSifDmaMaxRecords) {
        setReturnU32(ctx, 0);
        return;
    }
    if (!runSifDmaBatch(rdram, runtime, table, count)) {
        static vantorra::CappedLine cap(32);
        vantorra::writeCapped(cap, stderr,
                              "sceSifSetDma failed dmat=" + vantorra::hex(table) + " count=" + vantorra::hex(count));
        setReturnU32(ctx, 0);
        return;
    }
    // Runs before the id is returned and just for a successful batch, so a handler finds the
    // copied data and the replies in memory.
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime, 5);
    setReturnU32(ctx, nextTransferId());
}

void isceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceSifSetDma(rdram, ctx, runtime); }

// Every transfer is complete when its system call returns.
void sceSifDmaStat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, -1); }

void sceSifSetDChain(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void isceSifSetDChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceSifSetDChain(rdram, ctx, runtime);
}

// Drops the announced reply buffer. A 16-byte init packet is then declined until a new 20-byte one
// arrives.
void sceSifStopDma(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        g_sifInitReplyAddress = 0;
    }
    setReturnS32(ctx, 0);
}

namespace {

bool isTracedRegister(std::uint32_t id) {
    return id == 2 || id == kSifRegBootStatus || id == kSifRegMainAddr || id == kSifRegSubAddr || id == kSifRegMsCom;
}

// Uses find, not the index operator, so reading an unknown register does not add an entry for it.
std::uint32_t registerValueLocked(std::uint32_t id) {
    const auto it = g_sifRegs.find(id);
    return it != g_sifRegs.end() ? it->second : 0;
}

}  // namespace

void sceSifGetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t id = getRegU32(ctx, 4);
    std::uint32_t value = 0;
    bool trace = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // The change is made before the value is read, so this same call already returns the
        // status after the reset. Clearing the flag makes it happen once per reset, and later
        // writes by the guest then hold.
        if (id == kSifRegBootStatus && g_iopBootPending) {
            g_sifRegs[kSifRegBootStatus] = kSifBootStatusAfterReset;
            g_iopBootPending = false;
        }
        value = registerValueLocked(id);
        // The register test comes first, so reads of other registers do not use up the trace's
        // limit.
        trace = isTracedRegister(id) && g_sifGetRegTrace.admit();
    }
    // The line is written after the lock is released, so slow output does not hold up other SIF
    // calls.
    if (trace) {
        vantorra::writeLine(stderr, "[sceSifGetReg] reg=" + vantorra::hex(id) + " value=" + vantorra::hex(value) +
                                        " pc=" + vantorra::hex(ctx->pc) + " ra=" + vantorra::hex(getRegU32(ctx, 31)));
    }
    setReturnU32(ctx, value);
}

void sceSifSetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t id = getRegU32(ctx, 4);
    const std::uint32_t value = getRegU32(ctx, 5);
    std::uint32_t previous = 0;
    bool trace = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // Kept because it is both the return value and the base for clearing bits. If the boot
        // status holds 0x6'0000, writing 0x2'0000 leaves 0x4'0000, and writing 0 changes nothing;
        // other registers simply take the new value.
        previous = registerValueLocked(id);
        // The boot status register is write-one-to-clear.
        g_sifRegs[id] = id == kSifRegBootStatus ? (previous & ~value) : value;
        trace = isTracedRegister(id) && g_sifSetRegTrace.admit();
    }
    if (trace) {
        vantorra::writeLine(stderr, "[sceSifSetReg] reg=" + vantorra::hex(id) + " prev=" + vantorra::hex(previous) +
                                        " value=" + vantorra::hex(value) + " pc=" + vantorra::hex(ctx->pc) +
                                        " ra=" + vantorra::hex(getRegU32(ctx, 31)));
    }
    setReturnU32(ctx, previous);
}

// ---- the other sceSif entries -----------------------------------------------------------------------

void sceSifGetOtherData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t record = getRegU32(ctx, 4);
    const std::uint32_t source = getRegU32(ctx, 5);
    const std::uint32_t destination = getRegU32(ctx, 6);
    const std::int32_t size = static_cast<std::int32_t>(getRegU32(ctx, 7));
    // A size of 0 or less is a success with nothing to copy, and the receive record is left
    // untouched.
    if (size <= 0) {
        setReturnS32(ctx, 0);
        return;
    }
    if (size > kSifDmaMaxSize) {
        static vantorra::CappedLine cap(32);
        vantorra::writeCapped(cap, stderr, "sceSifGetOtherData rejected oversized transfer size=" + vantorra::hex(size));
        setReturnS32(ctx, -1);
        return;
    }
    // Has to come before the copy, as it works on the source the copy reads. Its counterpart below
    // runs after the data has arrived, and a failed copy skips it.
    ps2_syscalls::prepareSoundDriverStatusTransfer(rdram, source, static_cast<std::uint32_t>(size));
    if (!copyGuestByteRange(rdram, destination, source, static_cast<std::uint32_t>(size))) {
        static vantorra::CappedLine cap(32);
        vantorra::writeCapped(cap, stderr,
                              "sceSifGetOtherData copy failed src=" + vantorra::hex(source) +
                                  " dst=" + vantorra::hex(destination) + " size=" + vantorra::hex(size));
        setReturnS32(ctx, -1);
        return;
    }
    // The record gets source, destination and size in words 4 to 6. If its address is not valid,
    // this step is skipped and the call still succeeds, since the data has been copied.
    if (std::uint8_t* r = ps2_syscalls::guestSpan(rdram, record, 28)) {
        storeU32(r + 16, source);
        storeU32(r + 20, destination);
        storeU32(r + 24, static_cast<std::uint32_t>(size));
    }
    ps2_syscalls::finalizeSoundDriverStatusTransfer(rdram, source, destination, static_cast<std::uint32_t>(size));
    setReturnS32(ctx, 0);
}

void sceSifAddCmdHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // A second handler for the same command replaces the first.
        g_sifCmdHandlers[getRegU32(ctx, 4)] = getRegU32(ctx, 5);
    }
    setReturnS32(ctx, 0);
}

void sceSifRemoveCmdHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        g_sifCmdHandlers.erase(getRegU32(ctx, 4));
    }
    setReturnS32(ctx, 0);
}

void sceSifAllocIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, allocateSifHeapBlock(getRegU32(ctx, 4)));
}
// The size is the second argument here, register 5, whereas sceSifAllocIopHeap takes it from
// register 4. Both draw on the same heap.
void sceSifAllocSysMemory(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, allocateSifHeapBlock(getRegU32(ctx, 5)));
}
// Answers -1 for an address that does not start a reserved block, which includes freeing twice.
void sceSifFreeIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, freeSifHeapBlock(getRegU32(ctx, 4)) ? 0 : -1);
}
void sceSifFreeSysMemory(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceSifFreeIopHeap(rdram, ctx, runtime);
}

void sceSifLoadIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifLoadFileReset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifExecRequest(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifExitRpc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifGetNextRequest(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifRpcLoop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifWriteBackDCache(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifInitCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
// The answer 1 lets a guest loop that polls for the IOP end at its first try; the same holds for
// sceSifSyncIop.
void sceSifIsAliveIop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
// This entry and sceSifResetIop change no state. The reset that clears servers, modules and heap
// is done by offerIopReset, when the guest sends the packet by DMA.
void sceSifRebootIop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceSifResetIop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceSifSyncIop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

// Takes the registers, handlers, buffers, module flags and server list back to their startup
// values. The lock is taken here because the seeding step expects it to be held.
void sceSifExitCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        seedSifStateLocked();
    }
    setReturnS32(ctx, 0);
}

void sceSifInitIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // The tables lie in the heap that is about to be emptied. Releasing them first sets their
        // addresses to 0; otherwise a later release could free a new block that had been given the
        // same address.
        releasePalOzmTables();
        resetPalOzmSpu2();
        resetSifHeap();
    }
    setReturnS32(ctx, 0);
}

void sceSifGetDataTable(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    setReturnU32(ctx, g_sifCmdBuffer);
}

void sceSifSetCmdBuffer(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // Returns the buffer that was set before, so the guest can put it back later.
    setReturnU32(ctx, std::exchange(g_sifCmdBuffer, getRegU32(ctx, 4)));
}

void sceSifSetSysCmdBuffer(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    setReturnU32(ctx, std::exchange(g_sifSysCmdBuffer, getRegU32(ctx, 4)));
}

void sceSifGetSreg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // A software register that was not set reads as 0, and the lookup adds no entry.
    const auto it = g_sifSregs.find(getRegU32(ctx, 4));
    setReturnU32(ctx, it != g_sifSregs.end() ? it->second : 0);
}

void sceSifSetSreg(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // The index operator adds a missing register with value 0, so the first write to it returns 0
    // as the previous value.
    std::uint32_t& slot = g_sifSregs[getRegU32(ctx, 4)];
    setReturnU32(ctx, std::exchange(slot, getRegU32(ctx, 5)));
}

// Hands the first argument straight back; the setter below returns its second argument and stores
// nothing.
void sceSifGetIopAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, getRegU32(ctx, 4)); }
void sceSifSetIopAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, getRegU32(ctx, 5)); }

// The command packet itself goes nowhere; its extra data (a3, size at sp + 20)
// is copied to the address at sp + 16 as one checked block: nothing is copied
// when either range leaves guest memory, and the call then answers 0.
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t source = getRegU32(ctx, 7);
    // Arguments beyond the registers lie on the guest's stack: the destination at sp + 16 and the
    // size at sp + 20.
    const std::uint32_t destination = readStackU32(rdram, ctx, 16);
    const std::uint32_t size = readStackU32(rdram, ctx, 20);
    // If source, destination or size is 0 there is no extra data, and the call answers 1 without
    // copying.
    if (source != 0 && destination != 0 && size != 0) {
        // Compared as unsigned, so a size with the top bit set counts as too large and not as
        // negative.
        if (size > static_cast<std::uint32_t>(kSifDmaMaxSize) ||
            !copyGuestByteRange(rdram, destination, source, size)) {
            setReturnS32(ctx, 0);
            return;
        }
    }
    setReturnS32(ctx, 1);
}

void sceSifCmdIntrHdlr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TODO_NAMED("sceSifCmdIntrHdlr", rdram, ctx, runtime);
}

// The SDK's RPC client names are the kernel's RPC layer under another name.
void sceSifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifInitRpc(rdram, ctx, runtime);
}
void sceSifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifBindRpc(rdram, ctx, runtime);
}
void sceSifCheckStatRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifCheckStatRpc(rdram, ctx, runtime);
}
void sceSifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRegisterRpc(rdram, ctx, runtime);
}
void sceSifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRemoveRpc(rdram, ctx, runtime);
}
void sceSifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRemoveRpcQueue(rdram, ctx, runtime);
}
void sceSifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifSetRpcQueue(rdram, ctx, runtime);
}
void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifLoadModule(rdram, ctx, runtime);
}
void sceSifLoadElf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceSifLoadElf(rdram, ctx, runtime);
}
void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceSifLoadElfPart(rdram, ctx, runtime);
}
void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceSifLoadModuleBuffer(rdram, ctx, runtime);
}

}  // namespace ps2_stubs
