// Disc file search on host folders: sceCdSearchFile when the disc exists only
// as extracted files in the disc root. The guest path is matched to a host
// file exactly, then without letter case, then by file name anywhere in the
// root, then by a loose key that also ignores version suffixes and leading
// zeros in numbers; the file found is registered under a range of pseudo LBNs
// that the folder sector source (cd_readers.cpp) then serves.
//
// Pseudo LBNs start at 0x00100000, at 0x10000000 with an installed disc, and
// never inside a configured image; one free sector separates two files.
#include <algorithm>
#include <sstream>
#include <system_error>

#include "capped_log.h"
#include "cd_drive.h"
#include "ps2_kernel.h"
#include "ps2_stubs.h"

namespace fs = std::filesystem;

namespace ps2_stubs {

namespace {

constexpr int kRegA0 = 4;
constexpr int kRegA1 = 5;
constexpr int kRegRa = 31;
constexpr std::size_t kCdSearchPathMax = 260;
constexpr std::size_t kCdPreviewBytes = 16;
// Serves both as the ceiling when the counter is raised above an image and as the limit of the fit
// check in registerCdFile, so g_nextPseudoLbn can reach this value but does not wrap to zero.
constexpr std::uint64_t kPseudoLbnLimit = 0xFFFF'FFFFu;

// Empty-path and empty-normalised lines: the first 64, then every call whose
// count before it is a multiple of 512.
constexpr vantorra::CountCap kEmptyPathCapFirst{64};
constexpr vantorra::CountCap kEmptyPathCapEvery{0, 512};
// A path failing again and again: its first 16 failures, then every 512th.
constexpr vantorra::CountCap kRepeatFailureCap{16, 512};

// Counters that only decide which failure lines are printed; no lookup result depends on them. The
// two failure fields describe a run of one path, not a history of all failed paths.
struct SearchDiagnostics {
    std::uint64_t emptyPathCount = 0;
    std::uint64_t emptyNormalizedCount = 0;
    std::string lastFailedPath;
    std::uint64_t lastFailedRepeat = 0;
};
SearchDiagnostics g_searchDiagnostics;

// `count` already includes the current call, so `count - 1` is the number of calls before it: call
// 513 has 512 before it and prints again. The `count > 1` test leaves the very first call to the
// first cap alone.
bool admitsEmptyLine(std::uint64_t count) {
    return kEmptyPathCapFirst.admits(count) || (count > 1 && kEmptyPathCapEvery.admits(count - 1));
}

// Uses the error_code overload, so a missing or unreadable path gives false instead of throwing
// into the guest call.
bool isRegularFileNoError(const fs::path& path) {
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    return regular && !ec;
}

// A normalised disc path names a file inside the disc root only when it has
// no drive name and no ".." component.
bool staysInsideRoot(const std::string& normalized) {
    if (normalized.find(':') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // Compares whole components, so "a/.." is refused while "a..b" passes. The `<=` lets a last,
    // empty component after a trailing slash be visited; `start` then becomes size + 1 and the
    // loop ends.
    while (start <= normalized.size()) {
        const std::size_t end = std::min(normalized.find('/', start), normalized.size());
        if (std::string_view(normalized.data() + start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first pseudo LBN for a new file: above an installed disc, and above
// every sector of a configured image.
void placePseudoLbnAboveDisc() {
    std::uint64_t imageSectors = 0;
    if (getCdImagePath().empty()) {
        // Only a counter still at its start value moves, so files registered later continue after
        // the earlier ones instead of going back to the installed-disc start.
        if (g_nextPseudoLbn == kCdPseudoLbnStart && getInstalledCdIndex().totalSectors != 0) {
            g_nextPseudoLbn = kCdInstalledPseudoLbnStart;
        }
    } else if (tryGetCdImageTotalSectors(imageSectors) && g_nextPseudoLbn < imageSectors) {
        // An image of 2,000,000 sectors lifts the start value 1,048,576 to 2,000,000; a smaller
        // image leaves it alone. Folder files are picked before the image, so an overlapping range
        // would hide image sectors.
        g_nextPseudoLbn = static_cast<std::uint32_t>(std::min(imageSectors, kPseudoLbnLimit));
    }
}

}  // namespace

// Clears the log counters only; registered files and the scan indexes are left as they are.
void resetCdHostSearchState() { g_searchDiagnostics = SearchDiagnostics{}; }

// Spellings that differ only in ASCII letter case share one key, and so one registration and one
// LBN range.
std::string cdPathKey(const std::string& guestPath) {
    return ps2_syscalls::toLowerAscii(normalizeCdPathNoPrefix(guestPath));
}

// Works on the text alone and does not look at the disk. It does not check for ".." itself;
// registerCdFile does that before calling it.
fs::path cdHostPath(const std::string& guestPath) {
    const std::string normalized = normalizeCdPathNoPrefix(guestPath);
    const fs::path root = getCdRootPath();
    return (normalized.empty() ? root : root / fs::path(normalized)).lexically_normal();
}

// Walks down from `root` one component at a time and writes `out` only on success. An empty
// `relative` ends at the root folder, which fails the regular-file test.
bool resolveCaseInsensitivePath(const fs::path& root, const fs::path& relative, fs::path& out) {
    fs::path current = root;
    for (const fs::path& component : relative) {
        if (component.empty()) {
            continue;
        }
        std::error_code ec;
        const fs::path direct = current / component;
        // The exact spelling is tried first, which saves a folder scan and, on a case-sensitive
        // host, prefers it to a sibling differing only in case.
        if (fs::exists(direct, ec) && !ec) {
            current = direct;
            continue;
        }
        const std::string wanted = ps2_syscalls::toLowerAscii(component.string());
        fs::directory_iterator it(current, ec);
        if (ec) {
            return false;
        }
        bool matched = false;
        // A failed increment turns the iterator into the end iterator, so the loop stops and the
        // error is caught by the `ec` test below.
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ps2_syscalls::toLowerAscii(it->path().filename().string()) == wanted) {
                current = it->path();
                matched = true;
                break;
            }
        }
        if (!matched || ec) {
            return false;
        }
    }
    if (!isRegularFileNoError(current)) {
        return false;
    }
    out = current;
    return true;
}

// Scans the tree once per root. Files added afterwards are not seen until the root changes or the
// built flag is cleared.
void ensureCdLeafIndex(const fs::path& root) {
    if (g_cdLeafIndexBuilt && g_cdLeafIndexRoot == root) {
        return;
    }
    g_cdLeafIndex.clear();
    g_cdLoosePathIndex.clear();
    g_cdLeafIndexRoot = root;
    // Set before the scan, so a missing root or a scan cut short also counts as built and is not
    // walked again on every failed search.
    g_cdLeafIndexBuilt = true;
    std::error_code ec;
    if (!fs::exists(root, ec) || ec) {
        return;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Separate from `ec`, which ends the whole walk: an entry that cannot be examined is
        // merely skipped.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) {
            continue;
        }
        const fs::path& path = it->path();
        // emplace keeps the first path for a name, so when two folders hold the same file name,
        // the one the walk reaches first wins.
        g_cdLeafIndex.emplace(ps2_syscalls::toLowerAscii(path.filename().string()), path);
        std::error_code relEc;
        const fs::path relative = fs::relative(path, root, relEc);
        if (relEc || relative.empty()) {
            continue;
        }
        const std::string looseKey = cdLoosePathKeyFromRelative(relative.generic_string());
        if (!looseKey.empty()) {
            g_cdLoosePathIndex.emplace(looseKey, path);
        }
    }
}

// Drops leading zeros from each run of digits: "Map007_00.BIN" becomes "map7_0.bin". The index and
// the lookup must both use this form, or their keys would not meet.
std::string normalizeCdLooseNumericKey(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    name = ps2_syscalls::toLowerAscii(ps2_syscalls::stripIsoVersionSuffix(name));
    std::string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] < '0' || name[i] > '9') {
            key.push_back(name[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
            ++end;
        }
        std::size_t firstKept = i;
        // Stops before the last digit, so "000" becomes "0" and the number does not vanish from
        // the key.
        while (firstKept + 1 < end && name[firstKept] == '0') {
            ++firstKept;
        }
        key.append(name, firstKept, end - firstKept);
        i = end;
    }
    return key;
}

std::string cdLoosePathKeyFromRelative(const std::string& relative) {
    std::string forward = relative;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::string s = normalizeCdPathNoPrefix(forward);
    if (s.empty()) {
        // "cdLoosePathKeyFromRelative: normalized path is empty": no key.
        return {};
    }
    const std::size_t slash = s.rfind('/');
    // Only the file name is loosened; the folder is just lower-cased. Thus "Data01/File002.bin"
    // gives "data01/file2.bin", and "Data1" remains a different folder.
    const std::string folder = slash == std::string::npos ? std::string() : ps2_syscalls::toLowerAscii(s.substr(0, slash));
    const std::string leaf = normalizeCdLooseNumericKey(slash == std::string::npos ? s : s.substr(slash + 1));
    return folder.empty() ? leaf : folder + "/" + leaf;
}

std::string cdLoosePathKey(const std::string& guestPath) {
    return cdLoosePathKeyFromRelative(normalizeCdPathNoPrefix(guestPath));
}

std::string sanitizeForLog(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && byte != '\r' && byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            c = '.';
        }
    }
    return out;
}

// Tries the cheap lookups first and assigns LBNs last, so a failed search uses up no range. `out`
// is written only on success, and each return sets g_lastCdError.
bool registerCdFile(const std::string& guestPath, CdFileEntry& out) {
    const std::string key = cdPathKey(guestPath);
    const std::string normalized = normalizeCdPathNoPrefix(guestPath);
    if (key.empty() || !staysInsideRoot(normalized)) {
        g_lastCdError = -1;
        return false;
    }
    // A repeated search returns the same LBN range without looking at the host again, so size and
    // sector count stay as they were at first registration.
    if (const auto known = g_cdFilesByKey.find(key); known != g_cdFilesByKey.end()) {
        out = known->second;
        g_lastCdError = 0;
        return true;
    }

    const fs::path root = getCdRootPath();
    fs::path host = cdHostPath(guestPath);
    if (!isRegularFileNoError(host)) {
        fs::path resolved;
        if (resolveCaseInsensitivePath(root, fs::path(normalized), resolved)) {
            host = resolved;
        } else {
            // Reached only when both direct lookups miss, which puts off the full tree scan until
            // it is needed.
            ensureCdLeafIndex(root);
            const auto byLeaf = g_cdLeafIndex.find(ps2_syscalls::toLowerAscii(fileNameOf(normalized)));
            const std::string looseKey = cdLoosePathKey(guestPath);
            const auto byLoose = looseKey.empty() ? g_cdLoosePathIndex.end() : g_cdLoosePathIndex.find(looseKey);
            // The name match ignores the folder and wins over the loose match, which still
            // requires the folder to agree.
            if (byLeaf != g_cdLeafIndex.end()) {
                host = byLeaf->second;
            } else if (byLoose != g_cdLoosePathIndex.end()) {
                host = byLoose->second;
            } else {
                g_lastCdError = -1;
                return false;
            }
        }
    }

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(host, ec);
    if (ec) {
        g_lastCdError = -1;
        return false;
    }
    placePseudoLbnAboveDisc();
    // An empty file still counts as one sector, so every registered file has an LBN that resolves.
    const std::uint32_t sectors = sectorsForBytes(size);
    // The range and its one free sector must fit below 2^32.
    if (std::uint64_t{g_nextPseudoLbn} + sectors + 1 > kPseudoLbnLimit) {
        g_lastCdError = -1;
        return false;
    }
    // The byte size is clipped for the 32-bit guest field, while the sector count comes from the
    // unclipped size.
    CdFileEntry entry{host, static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, 0xFFFF'FFFFu)), g_nextPseudoLbn,
                      sectors};
    // A first file of 5,000 bytes at 0x00100000 takes three sectors, up to 0x00100002; 0x00100003
    // stays free and the next file starts at 0x00100004.
    g_nextPseudoLbn += sectors + 1;
    g_cdFilesByKey.emplace(key, entry);
    out = std::move(entry);
    g_lastCdError = 0;
    return true;
}

void sceCdSearchFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t resultAddress = getRegU32(ctx, kRegA0);
    const std::uint32_t pathAddress = getRegU32(ctx, kRegA1);
    const std::string path = readPs2CStringBounded(rdram, nullptr, pathAddress, kCdSearchPathMax);
    const std::string normalized = normalizeCdPathNoPrefix(path);

    if (path.empty()) {
        if (admitsEmptyLine(++g_searchDiagnostics.emptyPathCount)) {
            std::ostringstream line;
            line << std::hex << "[sceCdSearchFile] empty path at 0x" << pathAddress << " preview=";
            for (std::size_t i = 0; i < kCdPreviewBytes; ++i) {
                std::uint8_t byte = 0;
                line << (i == 0 ? "" : " ");
                if (tryReadByteFromGuest(rdram, nullptr, static_cast<std::uint32_t>(pathAddress + i), byte)) {
                    // Without the cast the stream would print the byte as a character rather than
                    // as a hex number.
                    line << static_cast<unsigned>(byte);
                } else {
                    line << "??";
                }
            }
            line << " ra=0x" << getRegU32(ctx, kRegRa);
            vantorra::writeLine(stderr, line.str());
        }
        g_lastCdError = -1;
        setReturnS32(ctx, 0);
        return;
    }
    if (normalized.empty()) {
        if (admitsEmptyLine(++g_searchDiagnostics.emptyNormalizedCount)) {
            vantorra::writeLine(stderr, "sceCdSearchFile failed: " + sanitizeForLog(path) +
                                            " (normalized path is empty, root: " + getCdRootPath().string() + ")");
        }
        g_lastCdError = -1;
        setReturnS32(ctx, 0);
        return;
    }

    CdFileEntry entry;
    if (registerCdFile(path, entry)) {
        if (writeCdSearchResult(rdram, resultAddress, normalized, entry)) {
            // The streaming position moves only once the guest has its record. If that write fails
            // the file stays registered, and a later search finds it by key.
            g_cdStreamingLbn = entry.baseLbn;
            setReturnS32(ctx, 1);
        } else {
            g_lastCdError = -1;
            setReturnS32(ctx, 0);
        }
        return;
    }

    // Only an unbroken run of one failing path is counted: failures A, A, B, A give 1, 2, 1, 1. A
    // successful search in between does not restart the count.
    if (path == g_searchDiagnostics.lastFailedPath) {
        ++g_searchDiagnostics.lastFailedRepeat;
    } else {
        g_searchDiagnostics.lastFailedPath = path;
        g_searchDiagnostics.lastFailedRepeat = 1;
    }
    if (kRepeatFailureCap.admits(g_searchDiagnostics.lastFailedRepeat)) {
        vantorra::writeLine(stderr, "sceCdSearchFile failed: " + sanitizeForLog(path) + " (root: " +
                                        getCdRootPath().string() + ", repeat=" +
                                        std::to_string(g_searchDiagnostics.lastFailedRepeat) + ")");
    }
    // g_lastCdError is already -1 here, set by registerCdFile on each of its failure returns.
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
