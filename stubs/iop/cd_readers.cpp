// The disc drive's sector sources (see cd_drive.h): host files registered by
// the name search, the ISO 9660 image and the installed disc, each behind
// CdSectorReader, and the one place that picks the source of an LBN. Below
// them the host range read, the image size cache and the installed-disc index
// ("zarn-disc.index"): its reader, its per-thread cache and its range read.
//
// Every host read opens its file, seeks and reads; no stream stays open
// between requests. All byte positions derived from LBNs are 64-bit.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "cd_drive.h"
#include "ps2_runtime.h"

namespace fs = std::filesystem;

namespace ps2_stubs {

namespace {

constexpr std::uint64_t kSector = kCdSectorSize;

// ---- installed-disc index file ---------------------------------------------------
//
//   line 1            "VANTORRA-DISC-1"
//   line 2            totalSectors headerSectors entryCount [ignored text]
//   entryCount lines  lbn size <one space> relative/path
//   then exactly headerSectors * 2,048 bytes: the disc's leading sectors.
// Lines end at a single line feed.
constexpr const char* kIndexFileName = "zarn-disc.index";
constexpr const char* kIndexMagic = "VANTORRA-DISC-1";
constexpr std::uint32_t kIndexMinHeaderSectors = 18;  // through the descriptor-set terminator at LBN 17
constexpr std::uint32_t kIndexMaxTotalSectors = 0x1000'0000;
constexpr std::uint32_t kIndexMaxEntries = 65'536;
// No honest line comes near this; a longer one marks a garbage file.
constexpr std::size_t kIndexMaxLineBytes = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Reads up to (not including) the next line feed; false at end of file
// without a line feed, or for an overlong line.
bool readIndexLine(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (line.size() >= kIndexMaxLineBytes) {
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
}

// An unsigned 32-bit decimal number at `pos` after optional white space;
// `pos` moves past its last digit.
bool parseU32(const std::string& text, std::size_t& pos, std::uint32_t& out) {
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        ++pos;
    }
    if (pos == start) {
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool isAcceptableIndexPath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    if (path.find_first_of("\\:\r\t") != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component(path.data() + start, end - start);
        if (component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<InstalledCdIndex> parseInstalledCdIndex(const fs::path& root) {
    const fs::path file = root / kIndexFileName;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    if (!readIndexLine(in, line) || line != kIndexMagic) {
        return std::nullopt;
    }
    if (!readIndexLine(in, line)) {
        return std::nullopt;
    }
    InstalledCdIndex index;
    std::uint32_t entryCount = 0;
    std::size_t pos = 0;
    if (!parseU32(line, pos, index.totalSectors) || !parseU32(line, pos, index.headerSectors) ||
        !parseU32(line, pos, entryCount)) {
        return std::nullopt;
    }
    if (index.headerSectors < kIndexMinHeaderSectors || index.headerSectors > index.totalSectors ||
        index.totalSectors >= kIndexMaxTotalSectors || entryCount < 1 || entryCount > kIndexMaxEntries) {
        return std::nullopt;
    }

    std::uint64_t nextFree = index.headerSectors;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        if (!readIndexLine(in, line)) {
            return std::nullopt;
        }
        std::uint32_t lbn = 0;
        std::uint32_t size = 0;
        pos = 0;
        if (!parseU32(line, pos, lbn) || !parseU32(line, pos, size) || pos >= line.size() || line[pos] != ' ') {
            return std::nullopt;
        }
        const std::string path = line.substr(pos + 1);
        if (!isAcceptableIndexPath(path)) {
            return std::nullopt;
        }
        const std::uint64_t sectors = size == 0 ? 0 : sectorsForBytes(size);
        if (lbn < nextFree || std::uint64_t{lbn} + sectors > index.totalSectors) {
            return std::nullopt;
        }
        nextFree = std::uint64_t{lbn} + sectors;
        if (size != 0) {
            index.entries.push_back(
                CdFileEntry{root / fs::path(path), size, lbn, static_cast<std::uint32_t>(sectors)});
        }
    }

    const std::streamoff headerStart = in.tellg();
    if (headerStart < 0) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff fileEnd = in.tellg();
    if (fileEnd < headerStart ||
        static_cast<std::uint64_t>(fileEnd - headerStart) != std::uint64_t{index.headerSectors} * kSector) {
        return std::nullopt;
    }
    index.indexFile = file;
    index.headerOffset = static_cast<std::uint64_t>(headerStart);
    return index;
}

// Exactly `length` bytes of a host file at `offset`; a missing file, a failed
// seek or a short read is a failure.
bool readExactHostBytes(const fs::path& path, std::uint64_t offset, std::uint8_t* dst, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) {
        return false;
    }
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(length));
    return static_cast<std::uint64_t>(in.gcount()) == length;
}

struct InstalledCdIndexCache {
    bool loaded = false;
    fs::path root;
    InstalledCdIndex index;
};
thread_local InstalledCdIndexCache t_installedIndex;

// ---- the three sources ----------------------------------------------------------

// The first registered host file (in key order) that covers the LBN.
const CdFileEntry* findRegisteredCdFile(std::uint32_t lbn) {
    for (const auto& [key, entry] : g_cdFilesByKey) {
        if (entry.baseLbn <= lbn && std::uint64_t{lbn} < std::uint64_t{entry.baseLbn} + entry.sectorCount) {
            return &entry;
        }
    }
    return nullptr;
}

// Host files found by the name search on the disc root folder. Reads are not
// clipped to the file: bytes past its end read as zeros.
class CdFolderReader final : public CdSectorReader {
public:
    bool resolves(std::uint32_t lbn) override { return findRegisteredCdFile(lbn) != nullptr; }
    bool read(std::uint32_t lbn, std::uint32_t, std::uint8_t* dst, std::size_t dstSize) override {
        const CdFileEntry* entry = findRegisteredCdFile(lbn);
        if (entry == nullptr) {
            g_lastCdError = -1;
            return false;
        }
        return readHostRange(entry->hostPath, std::uint64_t{lbn - entry->baseLbn} * kSector, dst, dstSize);
    }
};

// The ISO 9660 image of the command line.
class CdImageReader final : public CdSectorReader {
public:
    bool resolves(std::uint32_t lbn) override {
        std::uint64_t total = 0;
        return tryGetCdImageTotalSectors(total) && lbn < total;
    }
    bool read(std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst, std::size_t dstSize) override {
        std::uint64_t total = 0;
        if (tryGetCdImageTotalSectors(total) && (lbn >= total || std::uint64_t{lbn} + count > total)) {
            g_lastCdError = -1;
            return false;
        }
        return readHostRange(getCdImagePath(), std::uint64_t{lbn} * kSector, dst, dstSize);
    }
};

// The installed copy of the disc described by its index.
class CdIndexReader final : public CdSectorReader {
public:
    bool resolves(std::uint32_t lbn) override { return lbn < getInstalledCdIndex().totalSectors; }
    bool read(std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst, std::size_t dstSize) override {
        const bool ok = readInstalledCdRange(getInstalledCdIndex(), lbn, count, dst, dstSize);
        g_lastCdError = ok ? 0 : -1;
        return ok;
    }
};

CdFolderReader g_folderReader;
CdImageReader g_imageReader;
CdIndexReader g_indexReader;

// The image for the ISO walk: one stream for the whole search.
class CdImageDiscSectors final : public CdDiscSectors {
public:
    explicit CdImageDiscSectors(const fs::path& image) : m_in(image, std::ios::binary) {}
    bool readSector(std::uint64_t lbn, std::uint8_t* sector) override {
        if (lbn >= totalSectors || !m_in) {
            return false;
        }
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(lbn * kSector), std::ios::beg);
        m_in.read(reinterpret_cast<char*>(sector), kSector);
        return m_in.gcount() == static_cast<std::streamsize>(kSector);
    }

private:
    std::ifstream m_in;
};

class CdIndexDiscSectors final : public CdDiscSectors {
public:
    explicit CdIndexDiscSectors(const InstalledCdIndex& index) : m_index(index) {}
    bool readSector(std::uint64_t lbn, std::uint8_t* sector) override {
        return lbn < totalSectors &&
               readInstalledCdRange(m_index, static_cast<std::uint32_t>(lbn), 1, sector, kSector);
    }

private:
    const InstalledCdIndex& m_index;
};

}  // namespace

// The one choice of source, in the drive's order: registered host file, then
// the image when one is configured, then the installed disc.
CdSectorReader* selectCdSectorReader(std::uint32_t lbn) {
    if (g_folderReader.resolves(lbn)) {
        return &g_folderReader;
    }
    if (!getCdImagePath().empty()) {
        return &g_imageReader;
    }
    if (getInstalledCdIndex().totalSectors != 0) {
        return &g_indexReader;
    }
    return nullptr;
}

std::unique_ptr<CdDiscSectors> openCdDiscSectors() {
    const fs::path image = getCdImagePath();
    if (!image.empty()) {
        std::uint64_t total = 0;
        if (!tryGetCdImageTotalSectors(total)) {
            return nullptr;
        }
        auto sectors = std::make_unique<CdImageDiscSectors>(image);
        sectors->totalSectors = total;
        return sectors;
    }
    const InstalledCdIndex& index = getInstalledCdIndex();
    if (index.totalSectors == 0) {
        return nullptr;
    }
    auto sectors = std::make_unique<CdIndexDiscSectors>(index);
    sectors->totalSectors = index.totalSectors;
    return sectors;
}

bool isResolvableCdLbn(std::uint32_t lbn) {
    CdSectorReader* reader = selectCdSectorReader(lbn);
    return reader != nullptr && reader->resolves(lbn);
}

bool readHostRange(const fs::path& path, std::uint64_t offset, std::uint8_t* dst, std::size_t length) {
    if (dst == nullptr) {
        g_lastCdError = -1;
        return false;
    }
    if (length == 0) {
        g_lastCdError = 0;
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::memset(dst, 0, length);
        g_lastCdError = -1;
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in.good()) {
        std::memset(dst, 0, length);
        g_lastCdError = -1;
        return false;
    }
    in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(length));
    const auto arrived = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    // Whatever did not arrive reads as zeros.
    std::memset(dst + arrived, 0, length - arrived);
    g_lastCdError = 0;
    return true;
}

std::uint32_t sectorsForBytes(std::uint64_t bytes) {
    const std::uint64_t sectors = (bytes + kSector - 1) / kSector;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(sectors, 1, std::numeric_limits<std::uint32_t>::max()));
}

fs::path getCdRootPath() {
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (!paths.cdRoot.empty()) {
        return paths.cdRoot;
    }
    if (!paths.baseDirectory.empty()) {
        return paths.baseDirectory;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        return ".";
    }
    return cwd.lexically_normal();
}

fs::path getCdImagePath() { return PS2Runtime::getIoPaths().discImagePath; }

bool tryGetCdImageTotalSectors(std::uint64_t& out) {
    const fs::path image = getCdImagePath();
    if (image.empty()) {
        return false;
    }
    if (!g_cdImageSizeValid || g_cdImageSizePath != image) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(image, ec);
        g_cdImageSizePath = image;
        g_cdImageSizeValid = !ec;
        g_cdImageSizeBytes = ec ? 0 : static_cast<std::uint64_t>(size);
    }
    if (!g_cdImageSizeValid) {
        return false;
    }
    out = g_cdImageSizeBytes / kSector;
    return true;
}

InstalledCdIndex loadInstalledCdIndex(const fs::path& root) {
    std::optional<InstalledCdIndex> index = parseInstalledCdIndex(root);
    return index ? std::move(*index) : InstalledCdIndex{};
}

const InstalledCdIndex& getInstalledCdIndex() {
    const fs::path root = getCdRootPath();
    if (!t_installedIndex.loaded || t_installedIndex.root != root) {
        t_installedIndex.index = loadInstalledCdIndex(root);
        t_installedIndex.root = root;
        t_installedIndex.loaded = true;
    }
    return t_installedIndex.index;
}

bool readInstalledCdRange(const InstalledCdIndex& index, std::uint32_t lbn, std::uint32_t count, std::uint8_t* dst,
                          std::size_t dstSize) {
    if (dst == nullptr || std::uint64_t{lbn} + count > index.totalSectors ||
        std::uint64_t{dstSize} > std::uint64_t{count} * kSector) {
        return false;
    }
    const auto& entries = index.entries;
    auto current = std::upper_bound(entries.begin(), entries.end(), lbn,
                                    [](std::uint32_t value, const CdFileEntry& e) { return value < e.baseLbn; });
    if (current != entries.begin()) {
        const auto previous = std::prev(current);
        if (std::uint64_t{lbn} < std::uint64_t{previous->baseLbn} + previous->sectorCount) {
            current = previous;
        }
    }

    const std::uint64_t headerEnd = std::uint64_t{index.headerSectors} * kSector;
    std::uint64_t pos = std::uint64_t{lbn} * kSector;
    std::uint64_t remaining = dstSize;
    while (remaining > 0) {
        std::uint64_t handled = 0;
        if (pos < headerEnd) {
            handled = std::min(remaining, headerEnd - pos);
            if (!readExactHostBytes(index.indexFile, index.headerOffset + pos, dst, handled)) {
                return false;
            }
        } else {
            const std::uint64_t start = current != entries.end() ? std::uint64_t{current->baseLbn} * kSector
                                                                 : std::uint64_t{index.totalSectors} * kSector;
            if (pos < start || current == entries.end()) {
                // The gap before the next listed file (or the disc's tail).
                handled = current == entries.end() ? remaining : std::min(remaining, start - pos);
                std::memset(dst, 0, handled);
            } else {
                const std::uint64_t off = pos - start;
                const std::uint64_t span = std::min(remaining, std::uint64_t{current->sectorCount} * kSector - off);
                const std::uint64_t fromFile =
                    off >= current->sizeBytes ? 0 : std::min<std::uint64_t>(span, current->sizeBytes - off);
                if (fromFile != 0 && !readExactHostBytes(current->hostPath, off, dst, fromFile)) {
                    return false;
                }
                std::memset(dst + fromFile, 0, span - fromFile);
                handled = span;
                ++current;
            }
        }
        pos += handled;
        dst += handled;
        remaining -= handled;
    }
    return true;
}

}  // namespace ps2_stubs
