// The disc drive's state and guest calls (see cd_drive.h for how the drive
// meets its sector sources). This file holds the drive objects (each defined
// here once), the sector read with its tracing, the disc path normalisation,
// the ISO 9660 walk behind sceCdSearchIsoFile, the read handlers with their
// argument-order recovery, and the small status, position and clock calls.
//
// The host RPC servers call sceCdInit, sceCdMmode, sceCdGetDiskType and
// sceCdSearchIsoFile; the I/O-processor reset calls sceCdInit with mode 2.
// Every other handler is reached when the SDK replacements bind it by name.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <sstream>
#include <string_view>

#include "capped_log.h"
#include "cd_drive.h"
#include "guest_pointers.h"
#include "host_platform.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace fs = std::filesystem;

namespace ps2_stubs {

// ---- drive state ---------------------------------------------------------------

std::map<std::string, CdFileEntry> g_cdFilesByKey;
// Returns to its start value in resetCdDriveState together with the emptied g_cdFilesByKey.
std::uint32_t g_nextPseudoLbn = kCdPseudoLbnStart;
// The next sector sceCdStRead takes. Successful reads and chain records move it past their last
// sector, the seek calls set it directly, and sceCdInit and resetCdDriveState zero it.
std::uint32_t g_cdStreamingLbn = 0;
// Becomes -1 here when a read has no host destination or no sector reader. sceCdGetError returns
// it and sceCdStRead copies it to the guest's error word.
std::int32_t g_lastCdError = 0;
// Decides the answer of sceCdStatus; the read handlers here do not test it.
bool g_cdInitialized = false;
fs::path g_cdImageSizePath;
std::uint64_t g_cdImageSizeBytes = 0;
bool g_cdImageSizeValid = false;
std::map<std::string, fs::path> g_cdLeafIndex;
std::map<std::string, fs::path> g_cdLoosePathIndex;
fs::path g_cdLeafIndexRoot;
bool g_cdLeafIndexBuilt = false;

namespace {

constexpr int kRegA0 = 4;
constexpr int kRegA1 = 5;
constexpr int kRegA2 = 6;
constexpr int kRegA3 = 7;
constexpr int kRegRa = 31;

constexpr std::uint64_t kSector = kCdSectorSize;
constexpr std::uint32_t kMainRamSize = 0x0200'0000;
constexpr std::uint32_t kScratchpadSize = 0x4000;

// Argument-order recovery of sceCdRead: a candidate count above this is not a
// sector count (and a failed read never zero-fills for one).
constexpr std::uint32_t kCdMaxPlausibleCount = 0x4000;
// Bounds the walk of a list without an end mark: 64 records of 16 bytes are 1,024 bytes of guest
// memory at most.
constexpr std::uint32_t kCdChainMaxRecords = 64;
constexpr std::uint32_t kCdChainRecordSize = 16;
constexpr std::uint32_t kCdChainEnd = 0xFFFF'FFFF;
constexpr std::size_t kCdIsoPathMax = 256;
constexpr std::uint32_t kCdTocSize = 1'024;

// ISO 9660: the primary volume descriptor and the directory record fields.
constexpr std::uint32_t kIsoPvdLbn = 16;
// The root directory's record is embedded in the descriptor at this offset. The kIsoRecord offsets
// below count from the start of a record, so they serve for the root and for records found in a
// directory alike.
constexpr std::size_t kIsoPvdRootRecord = 156;
constexpr std::size_t kIsoRecordExtent = 2;
constexpr std::size_t kIsoRecordDataLength = 10;
constexpr std::size_t kIsoRecordFlags = 25;
constexpr std::size_t kIsoRecordFileUnitSize = 26;
constexpr std::size_t kIsoRecordInterleaveGap = 27;
constexpr std::size_t kIsoRecordNameLength = 32;
constexpr std::size_t kIsoRecordName = 33;
// The 33 fixed bytes plus at least one name byte. findInIsoDirectory relies on this minimum before
// it subtracts kIsoRecordName from a record length.
constexpr std::size_t kIsoRecordMinLength = 34;
constexpr std::uint8_t kIsoFlagDirectory = 0x02;
constexpr std::uint8_t kIsoFlagMultiExtent = 0x80;

constexpr std::int32_t kDiskTypeDvd = 0x14;
constexpr std::int32_t kCdStatusPaused = 6;
constexpr std::int32_t kCdDiskReady = 2;

// Consulted only by sceCdRead for its failed-request line; the unresolved-LBN line in
// readCdSectors does not pass through it.
vantorra::CappedLine g_cdReadFailureCap(32);

// The sector after this thread's previous traced read, kept in 64 bits so that lbn + count cannot
// wrap.
thread_local std::uint64_t t_cdTraceExpectedLbn = 0;

bool cdTraceEnabled() {
    // The environment is looked up once, on the first call; later changes to the variable have no
    // effect.
    static const bool enabled = vantorra::host::envPresent("ZARN_TRACE_CD_READS");
    return enabled;
}

std::uint32_t loadLe32(const std::uint8_t* p) {
    // Assembling the value byte by byte works at any alignment and on any host byte order. Each
    // byte is widened to unsigned before its shift, so the top byte never lands in a sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void storeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Where a guest buffer lies and how many bytes of its memory region (main RAM
// or scratchpad) follow it.
struct GuestDestination {
    std::uint8_t* host = nullptr;
    std::uint64_t room = 0;
};

// An offset of 0x01FFF800 in main RAM leaves room = 0x02000000 - 0x01FFF800 = 0x800 bytes. The
// subtraction is unsigned and depends on the offset staying within its region.
GuestDestination resolveDestination(std::uint8_t* rdram, std::uint32_t buffer) {
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(buffer, offset, inScratchpad);
    std::uint8_t* base = inScratchpad ? ps2GetScratchpadHostPtr() : rdram;
    // Without a base the result has a null host and no room; callers test host before they touch
    // memory.
    if (base == nullptr) {
        return {};
    }
    return {base + offset, (inScratchpad ? kScratchpadSize : kMainRamSize) - std::uint64_t{offset}};
}

std::size_t clippedBytes(const GuestDestination& dst, std::uint32_t count) {
    // The product is formed in 64 bits, because with 2048-byte sectors a count of 0x200000 would
    // already wrap a 32-bit product to zero.
    return static_cast<std::size_t>(std::min(std::uint64_t{count} * kSector, dst.room));
}

// Step 1 of sceCdRead: one read of (lbn, count, buffer), clipped at the end
// of the buffer's memory region. A zero count succeeds without transfer when
// allowed.
bool attemptCdRead(std::uint8_t* rdram, std::uint32_t lbn, std::uint32_t count, std::uint32_t buffer,
                   bool zeroCountSucceeds) {
    // This returns before the buffer or the LBN is looked at, so neither has to be valid.
    // sceCdRead allows it; the chain and stream reads pass false.
    if (count == 0 && zeroCountSucceeds) {
        return true;
    }
    const GuestDestination dst = resolveDestination(rdram, buffer);
    if (dst.host == nullptr) {
        g_lastCdError = -1;
        return false;
    }
    // The reader gets the full sector count but possibly a smaller byte size, which is the limit
    // on what may be written to dst.
    return readCdSectors(lbn, count, dst.host, clippedBytes(dst, count));
}

// The file-name component of a normalised disc path.
std::string leafName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extent is a sector number while the length is in bytes, so the two need converting before
// they are combined.
struct IsoEntry {
    std::uint32_t extent = 0;
    std::uint32_t length = 0;
    bool directory = false;
};

bool insideDisc(std::uint64_t totalSectors, const IsoEntry& entry) {
    // An entry that ends exactly at the end of the disc is accepted. With 2048-byte sectors, 100
    // sectors hold 204,800 bytes: extent 98 with length 4,096 just fits, and length 4,097 does
    // not.
    return std::uint64_t{entry.extent} * kSector + entry.length <= totalSectors * kSector;
}

enum class IsoLookup { Found, Missing, Malformed };

// Looks for `wanted` (lower case) among the records of `dir`; a malformed
// record anywhere before the match fails the lookup.
IsoLookup findInIsoDirectory(CdDiscSectors& disc, const IsoEntry& dir, const std::string& wanted, IsoEntry& found) {
    std::array<std::uint8_t, kCdSectorSize> sector{};
    std::uint64_t offset = 0;
    // Records do not cross sector boundaries in ISO 9660, so each sector can be parsed alone. The
    // offset counts directory bytes and ends the loop once dir.length is covered.
    for (std::uint64_t lbn = dir.extent; offset < dir.length; ++lbn, offset += kSector) {
        if (!disc.readSector(lbn, sector.data())) {
            return IsoLookup::Malformed;
        }
        // The last sector may be only partly used: a directory of 3,000 bytes has a span of 952 in
        // its second 2048-byte sector, and what lies beyond is not parsed.
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(kSector, dir.length - offset));
        std::size_t pos = 0;
        // A zero length byte marks the unused tail of a sector, not the end of the directory, so
        // the outer loop goes on with the next sector.
        while (pos < span && sector[pos] != 0) {
            const std::uint8_t* record = sector.data() + pos;
            const std::size_t recordLength = record[0];
            // This must come before the other fields are read: it keeps them inside the span,
            // keeps the name-length subtraction below from going under zero, and makes sure that
            // pos advances.
            if (recordLength < kIsoRecordMinLength || pos + recordLength > span) {
                return IsoLookup::Malformed;
            }
            const std::size_t nameLength = record[kIsoRecordNameLength];
            if (nameLength > recordLength - kIsoRecordName) {
                return IsoLookup::Malformed;
            }
            // The one-byte names 0 and 1 stand for the directory itself and its parent, so they
            // are never compared with a wanted name.
            const bool selfOrParent = nameLength == 1 && record[kIsoRecordName] <= 1;
            if (!selfOrParent) {
                const std::string name(reinterpret_cast<const char*>(record + kIsoRecordName), nameLength);
                // The caller lowers the wanted component and the path has lost its version suffix
                // already, so the disc name gets the same treatment to make the comparison meet.
                if (ps2_syscalls::toLowerAscii(ps2_syscalls::stripIsoVersionSuffix(name)) == wanted) {
                    const std::uint8_t flags = record[kIsoRecordFlags];
                    // A single extent and length cannot describe an interleaved or multi-extent
                    // file, so a match of that kind is refused. Other records with these traits
                    // are passed over.
                    if (record[kIsoRecordFileUnitSize] != 0 || record[kIsoRecordInterleaveGap] != 0 ||
                        (flags & kIsoFlagMultiExtent) != 0) {
                        return IsoLookup::Malformed;
                    }
                    // ISO 9660 stores both numbers in each byte order, little-endian first, so
                    // loadLe32 at the field's start reads the right half.
                    found = {loadLe32(record + kIsoRecordExtent), loadLe32(record + kIsoRecordDataLength),
                             (flags & kIsoFlagDirectory) != 0};
                    return IsoLookup::Found;
                }
            }
            pos += recordLength;
        }
    }
    return IsoLookup::Missing;
}

// The ISO 9660 walk of a normalised path; false for anything but a file
// inside the disc.
bool searchIsoPath(CdDiscSectors& disc, const std::string& path, IsoEntry& out) {
    // The descriptor is sector 16, so a disc needs at least 17 sectors to be searched.
    if (disc.totalSectors <= kIsoPvdLbn) {
        return false;
    }
    std::array<std::uint8_t, kCdSectorSize> pvd{};
    if (!disc.readSector(kIsoPvdLbn, pvd.data()) || pvd[0] != 1 || std::memcmp(pvd.data() + 1, "CD001", 5) != 0) {
        return false;
    }
    const std::uint8_t* root = pvd.data() + kIsoPvdRootRecord;
    // The root is taken to be a directory without looking at its flags; its extent is checked by
    // the loop before it is read.
    IsoEntry current{loadLe32(root + kIsoRecordExtent), loadLe32(root + kIsoRecordDataLength), true};

    std::size_t start = 0;
    while (start < path.size()) {
        // For "DATA/A.BIN" the components are [0,4) and [5,10). On the last one find returns npos,
        // min turns that into the path size, and start becomes 11, which ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        // Doubled and trailing slashes give empty components, which leave the current entry as it
        // is.
        if (component.empty()) {
            continue;
        }
        // Checked before the directory is read: a file in the middle of a path fails, and an
        // extent running past the disc is refused, so the sector walk cannot follow an oversized
        // length.
        if (!current.directory || component == "." || component == ".." || !insideDisc(disc.totalSectors, current)) {
            return false;
        }
        IsoEntry next;
        if (findInIsoDirectory(disc, current, ps2_syscalls::toLowerAscii(component), next) != IsoLookup::Found) {
            return false;
        }
        current = next;
    }
    // The loop checks an entry only when it descends into it, so the final one is checked here. A
    // path of slashes alone ends at the root and fails as a directory.
    if (current.directory || !insideDisc(disc.totalSectors, current)) {
        return false;
    }
    out = current;
    return true;
}

}  // namespace

// The index maps go together with their built flag, and the image size with its valid flag, so
// that neither flag vouches for data that has been cleared.
void resetCdDriveState() {
    g_cdFilesByKey.clear();
    g_nextPseudoLbn = kCdPseudoLbnStart;
    g_cdStreamingLbn = 0;
    g_lastCdError = 0;
    g_cdInitialized = false;
    g_cdImageSizePath.clear();
    g_cdImageSizeBytes = 0;
    g_cdImageSizeValid = false;
    g_cdLeafIndex.clear();
    g_cdLoosePathIndex.clear();
    g_cdLeafIndexRoot.clear();
    g_cdLeafIndexBuilt = false;
    g_cdReadFailureCap.reset();
    // Being thread-local, this clears the expectation of the calling thread only.
    t_cdTraceExpectedLbn = 0;
    resetCdHostSearchState();
}

// ---- sector read -----------------------------------------------------------------

bool readCdSectors(std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst, std::size_t dstSize) {
    // Only jumps are logged. After lbn 100 with 4 sectors the expected LBN is 104, so a read at
    // 104 stays silent and one at 200 is printed. The expectation moves on even if the read then
    // fails.
    if (cdTraceEnabled() && lbn != t_cdTraceExpectedLbn) {
        vantorra::writeLine(stderr,
                            "[cd:extent-read] lbn=" + std::to_string(lbn) + " sectors=" + std::to_string(count));
    }
    if (cdTraceEnabled()) {
        t_cdTraceExpectedLbn = std::uint64_t{lbn} + count;
    }
    // The reader is chosen by the first sector alone and is then handed the whole range. It is
    // borrowed, not freed here.
    CdSectorReader* reader = selectCdSectorReader(lbn);
    if (reader == nullptr) {
        std::ostringstream line;
        line << "sceCdRead unresolved LBN 0x" << std::hex << lbn << std::dec << " sectors=" << count
             << " (no mapped file and no configured CD image)";
        vantorra::writeLine(stderr, line.str());
        // On this path dst is left untouched; sceCdRead does its own zero fill afterwards.
        g_lastCdError = -1;
        return false;
    }
    return reader->read(lbn, count, dst, dstSize);
}

// ---- paths, strings and search results -------------------------------------------

std::string normalizeCdPathNoPrefix(std::string text) {
    // Separators are unified first, so the later steps see one style: "cdrom0:\DATA\A.BIN;1" loses
    // its prefix, then its leading slash, and last its version suffix. Letter case is kept.
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Only the first seven characters are lowered, enough for the longer prefix, so the test
    // ignores case while the text keeps its own.
    const std::string lowered = ps2_syscalls::toLowerAscii(text.substr(0, 7));
    if (lowered.rfind("cdrom0:", 0) == 0) {
        text.erase(0, 7);
    } else if (lowered.rfind("cdrom:", 0) == 0) {
        text.erase(0, 6);
    }
    // Slashes are trimmed before blanks, so a slash behind leading blanks survives. searchIsoPath
    // tolerates it by skipping empty components.
    const std::size_t firstKept = text.find_first_not_of("/\\");
    text.erase(0, firstKept == std::string::npos ? text.size() : firstKept);
    constexpr const char* kWhite = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kWhite);
    text.erase(0, first == std::string::npos ? text.size() : first);
    const std::size_t last = text.find_last_not_of(kWhite);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return ps2_syscalls::stripIsoVersionSuffix(text);
}

// Either the whole record is accessible and gets written, or nothing is and the result is false.
// The name comes from the searched path, so it has the guest's letter case, not the disc's.
bool writeCdSearchResult(std::uint8_t* rdram, std::uint32_t address, const std::string& searchPath,
                         const CdFileEntry& entry) {
    std::uint8_t* record = ps2_syscalls::guestSpan(rdram, address, kCdSearchResultSize);
    if (record == nullptr) {
        return false;
    }
    // Zeroing first pads a short name with null bytes and clears the fields that are not set
    // below.
    std::memset(record, 0, kCdSearchResultSize);
    storeLe32(record, entry.baseLbn);
    storeLe32(record + 4, entry.sizeBytes);
    const std::string name = ps2_syscalls::stripIsoVersionSuffix(leafName(searchPath));
    std::memcpy(record + kCdSearchResultNameOffset, name.data(),
                std::min<std::size_t>(name.size(), kCdSearchResultNameMax));
    return true;
}

// ---- guest calls -------------------------------------------------------------------

void sceCdInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t mode = getRegU32(ctx, kRegA0);
    if (mode > 2) {
        setReturnS32(ctx, 0);
        return;
    }
    g_cdInitialized = mode != 2;
    g_lastCdError = 0;
    g_cdStreamingLbn = 0;
    setReturnS32(ctx, 1);
}

void sceCdMmode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

// Recognises a disc by the ISO 9660 descriptor at sector 16 and reports every such disc as a DVD.
// The probe goes through readCdSectors, so an unresolved sector also sets g_lastCdError.
void sceCdGetDiskType(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::array<std::uint8_t, kCdSectorSize> pvd{};
    const bool ok = readCdSectors(kIsoPvdLbn, 1, pvd.data(), pvd.size());
    setReturnS32(ctx, ok && pvd[0] == 1 && std::memcmp(pvd.data() + 1, "CD001", 5) == 0 ? kDiskTypeDvd : 0);
}

void sceCdStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, g_cdInitialized ? kCdStatusPaused : 0);
}
// Ready is reported whatever g_cdInitialized says.
void sceCdDiskReady(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, kCdDiskReady); }
void sceCdNcmdDiskReady(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, kCdDiskReady); }
void sceCdGetError(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, g_lastCdError); }
void sceCdGetReadPos(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, g_cdStreamingLbn); }

// Only moves the position and does not test the LBN, so an unreadable one shows up at the next
// sceCdStRead. The stream seek and start calls below share this and read just a0.
void sceCdSeek(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_cdStreamingLbn = getRegU32(ctx, kRegA0);
    setReturnS32(ctx, 1);
}
void sceCdStSeek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdSeek(rdram, ctx, runtime); }
void sceCdStSeekF(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdSeek(rdram, ctx, runtime); }
void sceCdStStart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdSeek(rdram, ctx, runtime); }

void sceCdRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t a0 = getRegU32(ctx, kRegA0);
    const std::uint32_t a1 = getRegU32(ctx, kRegA1);
    const std::uint32_t a2 = getRegU32(ctx, kRegA2);

    struct Triple {
        std::uint32_t lbn, count, buffer;
    };
    std::optional<Triple> taken;
    // The documented order goes first. A zero a1 succeeds at once, so it never leads to a
    // reordering.
    if (attemptCdRead(rdram, a0, a1, a2, true)) {
        // Another order is considered only when a0 cannot be an LBN; a failed read at a resolvable
        // LBN stays a failure.
        taken = Triple{a0, a1, a2};
    } else if (!isResolvableCdLbn(a0)) {
        // Callers that pass the arguments in another order: try the other
        // five orders that give a plausible count and a resolvable LBN.
        const std::array<Triple, 5> orders{{{a2, a1, a0}, {a0, a2, a1}, {a1, a0, a2}, {a1, a2, a0}, {a2, a0, a1}}};
        for (const Triple& t : orders) {
            // The cheap tests come first, so a buffer address posing as a count or an LBN is
            // dropped before any guest memory is written.
            if (t.count <= kCdMaxPlausibleCount && isResolvableCdLbn(t.lbn) &&
                attemptCdRead(rdram, t.lbn, t.count, t.buffer, true)) {
                taken = t;
                break;
            }
        }
    }
    if (taken) {
        // Uses the order that worked, not the raw registers: LBN 16 with 4 sectors leaves the
        // position at 20, where a following sceCdStRead continues.
        g_cdStreamingLbn = taken->lbn + taken->count;
        setReturnS32(ctx, 1);
        return;
    }

    // The bytes the request names, and only for a count that can be one.
    if (a1 <= kCdMaxPlausibleCount) {
        const GuestDestination dst = resolveDestination(rdram, a2);
        if (dst.host != nullptr) {
            std::memset(dst.host, 0, clippedBytes(dst, a1));
        }
    }
    if (g_cdReadFailureCap.admit()) {
        std::ostringstream line;
        // std::hex stays in force for the whole stream, so all the register values come out in
        // hexadecimal.
        line << std::hex << "[sceCdRead] unresolved request pc=0x" << ctx->pc << " ra=0x" << getRegU32(ctx, kRegRa)
             << " a0=0x" << a0 << " a1=0x" << a1 << " a2=0x" << a2;
        vantorra::writeLine(stderr, line.str());
    }
    setReturnS32(ctx, 0);
}

// Shares the argument recovery and the destination lookup of sceCdRead; further registers are not
// read.
void sceCdReadIOPm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdRead(rdram, ctx, runtime); }

// Each record holds LBN, count and buffer in its first three words; the fourth is not read. A
// failure returns 0 but keeps what earlier records transferred, with the position after the last
// good one.
void sceCdReadChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t chain = getRegU32(ctx, kRegA0);
    for (std::uint32_t i = 0; i < kCdChainMaxRecords; ++i) {
        // In 64 bits a list near the top of the address space cannot wrap to address 0: from
        // 0xFFFFFFF0 the second record is at 0x100000000 and fails the call.
        const std::uint64_t at = std::uint64_t{chain} + std::uint64_t{i} * kCdChainRecordSize;
        const std::uint8_t* record =
            at > 0xFFFF'FFFFu ? nullptr
                              : ps2_syscalls::guestSpan(rdram, static_cast<std::uint32_t>(at), kCdChainRecordSize);
        if (record == nullptr) {
            setReturnS32(ctx, 0);
            return;
        }
        const std::uint32_t lbn = loadLe32(record);
        const std::uint32_t count = loadLe32(record + 4);
        const std::uint32_t buffer = loadLe32(record + 8);
        // Both end marks are tested before the read, so a zero count finishes the chain
        // successfully.
        if (lbn == kCdChainEnd || count == 0) {
            setReturnS32(ctx, 1);
            return;
        }
        if (!attemptCdRead(rdram, lbn, count, buffer, false)) {
            setReturnS32(ctx, 0);
            return;
        }
        g_cdStreamingLbn = lbn + count;
    }
    // 64 records without an end mark also count as success; the rest of the list is not looked at.
    setReturnS32(ctx, 1);
}

// Reads from the shared position and advances it only on success, so a repeated call after a
// failure asks for the same sectors. Returns the sector count, or 0 on failure.
void sceCdStRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t count = getRegU32(ctx, kRegA0);
    const std::uint32_t buffer = getRegU32(ctx, kRegA1);
    const std::uint32_t errorWord = getRegU32(ctx, kRegA3);
    const bool ok = attemptCdRead(rdram, g_cdStreamingLbn, count, buffer, false);
    if (ok) {
        g_cdStreamingLbn += count;
    }
    // A null error pointer means "no error word".
    if (errorWord != 0) {
        ps2_syscalls::writeGuestU32(rdram, errorWord, ok ? 0u : static_cast<std::uint32_t>(g_lastCdError));
    }
    setReturnS32(ctx, ok ? static_cast<std::int32_t>(count) : 0);
}

void sceCdSearchIsoFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Failure is set up front, so each early return below reports it; only a written result
    // replaces it with 1.
    setReturnS32(ctx, 0);
    const std::uint32_t resultAddress = getRegU32(ctx, kRegA0);
    const std::string path =
        normalizeCdPathNoPrefix(readPs2CStringBounded(rdram, nullptr, getRegU32(ctx, kRegA1), kCdIsoPathMax));
    // A drive name left in the path is not a disc path.
    if (path.empty() || path.find(':') != std::string::npos) {
        return;
    }
    // Owned by this call and kept open through the walk, which reads its directory sectors from
    // it.
    std::unique_ptr<CdDiscSectors> disc = openCdDiscSectors();
    IsoEntry found;
    if (disc == nullptr || !searchIsoPath(*disc, path, found)) {
        return;
    }
    // Only the LBN and the byte size reach the guest record, so the first field can stay empty.
    const CdFileEntry entry{{}, found.length, found.extent, sectorsForBytes(found.length)};
    if (writeCdSearchResult(rdram, resultAddress, path, entry)) {
        setReturnS32(ctx, 1);
    }
}

// Gives an empty table and reports success, even when the guest buffer is not accessible.
void sceCdGetToc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (std::uint8_t* toc = ps2_syscalls::guestSpan(rdram, getRegU32(ctx, kRegA0), kCdTocSize)) {
        std::memset(toc, 0, kCdTocSize);
    }
    setReturnS32(ctx, 1);
}

// Writes 0 to the word at a1 and succeeds; the request in a0 is not looked at.
void sceCdTrayReq(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    ps2_syscalls::writeGuestU32(rdram, getRegU32(ctx, kRegA1), 0);
    setReturnS32(ctx, 1);
}

void sceCdReadClock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::uint8_t* clock = ps2_syscalls::guestSpan(rdram, getRegU32(ctx, kRegA0), 8);
    if (clock == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::tm local{};
    // If the conversion fails, the zeroed time gives day 0, month 1 and year 00, and the call
    // still succeeds.
    if (!vantorra::host::localCalendarTime(seconds, local)) {
        local = std::tm{};
    }
    clock[0] = 0;
    clock[1] = toBcd(static_cast<std::uint32_t>(local.tm_sec));
    clock[2] = toBcd(static_cast<std::uint32_t>(local.tm_min));
    clock[3] = toBcd(static_cast<std::uint32_t>(local.tm_hour));
    clock[4] = 0;
    clock[5] = toBcd(static_cast<std::uint32_t>(local.tm_mday));
    // tm_mon counts from 0 and tm_year from 1900, so both need shifting: a tm_year of 124 gives
    // 2024 % 100 = 24.
    clock[6] = toBcd(static_cast<std::uint32_t>(local.tm_mon + 1));
    clock[7] = toBcd(static_cast<std::uint32_t>((local.tm_year + 1900) % 100));
    setReturnS32(ctx, 1);
}

void sceCdIntToPos(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::uint8_t* pos = ps2_syscalls::guestSpan(rdram, getRegU32(ctx, kRegA1), 4);
    if (pos == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // Disc time runs at 75 sectors a second and sector 0 lies at 00:02:00, hence the 150. Sector
    // 10,000 becomes 10,150: 2 minutes, 1,150 / 75 = 15 seconds and 25 frames. The 64-bit sum
    // keeps the highest sector numbers from wrapping.
    const std::uint64_t n = std::uint64_t{getRegU32(ctx, kRegA0)} + 150;
    pos[0] = toBcd(static_cast<std::uint32_t>(n / 4'500));
    pos[1] = toBcd(static_cast<std::uint32_t>((n % 4'500) / 75));
    pos[2] = toBcd(static_cast<std::uint32_t>(n % 75));
    pos[3] = 0;
    setReturnS32(ctx, 1);
}

void sceCdPosToInt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint8_t* pos = ps2_syscalls::guestSpan(rdram, getRegU32(ctx, kRegA0), 3);
    if (pos == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // The inverse of sceCdIntToPos: 02:15:25 gives 9,000 + 1,125 + 25 - 150 = 10,000. The sum
    // becomes signed before the subtraction, so times before 00:02:00 give negative numbers.
    setReturnS32(ctx, static_cast<std::int32_t>(fromBcd(pos[0]) * 4'500 + fromBcd(pos[1]) * 75 + fromBcd(pos[2])) -
                          150);
}

namespace {
void answer(R5900Context* ctx, std::int32_t value) { setReturnS32(ctx, value); }
}  // namespace

// The read handlers finish their transfer before they return, so there is no pending command to
// wait for and 0 is given at once.
void sceCdSync(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 0); }
void sceCdSyncS(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 0); }
void sceCdCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 0); }
void sceCdDelayThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 0); }
void sceCdStStat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 0); }
// From here on the calls report success without changing state; pausing or stopping a stream
// leaves g_cdStreamingLbn where it was.
void sceCdApplyNCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdBreak(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdInitEeCB(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdPause(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStandby(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStPause(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStResume(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStStop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }
void sceCdStream(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, 1); }

void sceCdRI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceCdRI", rdram, ctx, runtime); }
void sceCdRM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("sceCdRM", rdram, ctx, runtime); }

}  // namespace ps2_stubs
