// The disc drive: the console's DVD drive and the I/O processor's disc module
// as the guest's disc library sees them. Three things are served on the host:
// 2,048-byte sectors by logical block number (LBN), the lookup of a disc file
// by its ISO 9660 path, and the small status, position and clock calls.
//
// Sectors come from one of three sources behind the CdSectorReader interface
// (cd_readers.cpp), picked for each LBN by selectCdSectorReader in this order:
//   1. host files registered by the name search on the disc root folder
//      (cd_host_search.cpp), each under a range of pseudo LBNs;
//   2. the ISO 9660 image given on the command line;
//   3. the installed copy of the disc described by "zarn-disc.index".
// The guest handlers (CD.cpp) answer 1 for success and 0 for failure and keep
// the last sector error for sceCdGetError. The drive keeps no lock: every
// caller runs on a guest thread holding the guest execution lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guest_memory_readers.h"
#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

constexpr std::uint32_t kCdSectorSize = 2'048;

// One disc file known to the drive: a registered host file, an index entry or
// a search result.
struct CdFileEntry {
    std::filesystem::path hostPath;
    std::uint32_t sizeBytes = 0;  // host sizes above 0xFFFFFFFF clip to 0xFFFFFFFF
    std::uint32_t baseLbn = 0;
    std::uint32_t sectorCount = 0;
};

// The guest record a successful file search writes (little-endian):
//   0  u32  LBN of the file's first sector
//   4  u32  file size in bytes
//   8  16   file name, at most 15 bytes, the rest zero
//  24  8    zero (no date and time)
constexpr std::uint32_t kCdSearchResultSize = 32;
constexpr std::uint32_t kCdSearchResultNameOffset = 8;
constexpr std::uint32_t kCdSearchResultNameMax = 15;

// One loaded installed-disc index; totalSectors 0 means no installed disc.
struct InstalledCdIndex {
    std::filesystem::path indexFile;
    std::uint32_t totalSectors = 0;
    std::uint32_t headerSectors = 0;
    std::uint64_t headerOffset = 0;
    std::vector<CdFileEntry> entries;  // ascending by baseLbn, non-overlapping
};

// ---- drive state (defined once, in CD.cpp) ---------------------------------------

extern std::map<std::string, CdFileEntry> g_cdFilesByKey;
extern std::uint32_t g_nextPseudoLbn;
extern std::uint32_t g_cdStreamingLbn;
extern std::int32_t g_lastCdError;
extern bool g_cdInitialized;
extern std::filesystem::path g_cdImageSizePath;
extern std::uint64_t g_cdImageSizeBytes;
extern bool g_cdImageSizeValid;
extern std::map<std::string, std::filesystem::path> g_cdLeafIndex;
extern std::map<std::string, std::filesystem::path> g_cdLoosePathIndex;
extern std::filesystem::path g_cdLeafIndexRoot;
extern bool g_cdLeafIndexBuilt;

constexpr std::uint32_t kCdPseudoLbnStart = 0x0010'0000;
constexpr std::uint32_t kCdInstalledPseudoLbnStart = 0x1000'0000;

// Back to the program-start state: no registered files, pseudo LBNs from
// 0x00100000, position 0, no error, not initialised, no size cache, no scan
// indexes, no failure counters. For tests.
void resetCdDriveState();

// ---- sector sources --------------------------------------------------------------

// One source of disc sectors.
class CdSectorReader {
public:
    virtual ~CdSectorReader() = default;
    // Whether this source can serve `lbn`.
    virtual bool resolves(std::uint32_t lbn) = 0;
    // Copies dstSize bytes of the disc from sector lbn (count sectors were
    // asked for; dstSize <= count * 2,048) and sets g_lastCdError.
    virtual bool read(std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst, std::size_t dstSize) = 0;
};

// The source that serves `lbn` (registered host file, image, installed disc),
// or null when none applies.
CdSectorReader* selectCdSectorReader(std::uint32_t lbn);

// The whole disc for the ISO 9660 walk: the image when one is configured,
// else the installed disc. The walk reads one sector at a time.
class CdDiscSectors {
public:
    virtual ~CdDiscSectors() = default;
    std::uint64_t totalSectors = 0;
    // Reads one sector; false for LBNs past the disc or a host failure.
    // Never changes g_lastCdError.
    virtual bool readSector(std::uint64_t lbn, std::uint8_t* sector) = 0;
};
// Null when no disc (or an image whose size cannot be determined).
std::unique_ptr<CdDiscSectors> openCdDiscSectors();

bool readCdSectors(std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst, std::size_t dstSize);
bool isResolvableCdLbn(std::uint32_t lbn);
bool readHostRange(const std::filesystem::path& path, std::uint64_t offset, std::uint8_t* dst, std::size_t length);
std::uint32_t sectorsForBytes(std::uint64_t bytes);
std::filesystem::path getCdRootPath();
std::filesystem::path getCdImagePath();
bool tryGetCdImageTotalSectors(std::uint64_t& out);

// ---- installed disc --------------------------------------------------------------

InstalledCdIndex loadInstalledCdIndex(const std::filesystem::path& root);
const InstalledCdIndex& getInstalledCdIndex();
bool readInstalledCdRange(const InstalledCdIndex& index, std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst,
                          std::size_t dstSize);

// ---- paths and guest strings -----------------------------------------------------

std::string normalizeCdPathNoPrefix(std::string text);
bool writeCdSearchResult(std::uint8_t* rdram, std::uint32_t address, const std::string& searchPath,
                         const CdFileEntry& entry);

// ---- disc file search on host folders --------------------------------------------

bool registerCdFile(const std::string& guestPath, CdFileEntry& out);
std::string cdPathKey(const std::string& guestPath);
std::filesystem::path cdHostPath(const std::string& guestPath);
bool resolveCaseInsensitivePath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                std::filesystem::path& out);
void ensureCdLeafIndex(const std::filesystem::path& root);
std::string cdLoosePathKey(const std::string& guestPath);
// Empty when the relative path has no loose key.
std::string cdLoosePathKeyFromRelative(const std::string& relative);
std::string normalizeCdLooseNumericKey(std::string name);
std::string sanitizeForLog(const std::string& text);
void resetCdHostSearchState();

// ---- guest calls (guest-function signature) --------------------------------------

void sceCdInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdMmode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdGetDiskType(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdDiskReady(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdNcmdDiskReady(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdGetError(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdGetReadPos(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSeek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStSeek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStSeekF(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdReadIOPm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdReadChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchIsoFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdGetToc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdTrayReq(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdReadClock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdIntToPos(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdPosToInt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSyncS(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdDelayThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdApplyNCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdBreak(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdChangeThreadPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdInitEeCB(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdPause(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStandby(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStPause(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStResume(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStream(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// BCD of v mod 100, and back.
constexpr std::uint8_t toBcd(std::uint32_t v) {
    return static_cast<std::uint8_t>(((v % 100) / 10) * 16 + (v % 100) % 10);
}
constexpr std::uint32_t fromBcd(std::uint8_t b) { return (b / 16u) * 10u + (b & 15u); }

}  // namespace ps2_stubs
