// The installed-disc index ("zarn-disc.index") on arbitrary files, and range
// reads through what loaded: an index either loads with its rules kept
// (entries ascending, inside the disc, on host files under the folder) or
// gives the empty index; a read succeeds only for a request inside the disc,
// and its leading sectors are the index's own header bytes.
//
// Input: u8 read count (at most kMaxReads), that many reads of
// {u32 lbn, u16 count, u16 shortBy}, then the index file. The folder holds
// the small tree of host files that make_seeds.py puts on its disc (see
// kHostFiles), so the seed indexes name files that exist.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cd_drive.h"
#include "fuzz_input.h"

namespace fs = std::filesystem;

using vantorra::fuzz::check;

namespace {

constexpr std::uint32_t kSector = ps2_stubs::kCdSectorSize;
constexpr unsigned kMaxReads = 8;
constexpr std::uint32_t kMaxReadSectors = 64;
// Reads with bit 31 clear land on the disc or just past it.
constexpr std::uint32_t kRawLbn = 0x8000'0000;

// The non-empty files of make_seeds.py's disc tree, with their sizes.
struct HostFile {
    const char* path;
    std::uint32_t size;
};
constexpr HostFile kHostFiles[] = {
    {"SYSTEM.CNF", 41},
    {"NOEXT", 100},
    {"DATA/FILE.BIN", 3000},
    {"DATA/SUB/DEEP.DAT", 5000},
    {"DATA/SUB/README", 17},
    {"BIGDIR/ENTRY_NUMBER_000.DAT", 1},
    {"BIGDIR/ENTRY_NUMBER_008.DAT", 9},
    {"BIGDIR/ENTRY_NUMBER_016.DAT", 17},
    {"BIGDIR/ENTRY_NUMBER_024.DAT", 25},
    {"BIGDIR/ENTRY_NUMBER_032.DAT", 33},
    {"LAST.BIN", 4096},
};

// The per-process folder with the host tree, made once and reused.
const fs::path& folder() {
    static const fs::path* root = [] {
        std::string pattern = (fs::temp_directory_path() / "vantorra-fuzz-cdindex-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        const fs::path made = pattern;
        for (const HostFile& file : kHostFiles) {
            const fs::path path = made / file.path;
            fs::create_directories(path.parent_path());
            std::string bytes(file.size, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>(i * 7 + 1);
            }
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return new fs::path(made);  // lives past the exit handler
    }();
    return *root;
}

bool under(const fs::path& root, const fs::path& path) {
    const fs::path inside = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !inside.empty() && *inside.begin() != ".." && *inside.begin() != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantorra::fuzz::Input in(data, size);
    struct Read {
        std::uint32_t lbn;
        std::uint16_t count;
        std::uint16_t shortBy;
    };
    std::vector<Read> reads(in.take<std::uint8_t>() % (kMaxReads + 1));
    for (Read& read : reads) {
        read.lbn = in.take<std::uint32_t>();
        read.count = in.take<std::uint16_t>();
        read.shortBy = in.take<std::uint16_t>();
    }
    const fs::path& root = folder();
    // One descriptor stays open on the index: rewritten in place and cut to
    // size, never truncated to zero and closed (which makes some file
    // systems write the file out at every input).
    static const int fd = ::open((root / "zarn-disc.index").c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || (in.size() != 0 && ::pwrite(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size())) ||
        ::ftruncate(fd, static_cast<off_t>(in.size())) != 0) {
        std::abort();
    }

    const ps2_stubs::InstalledCdIndex index = ps2_stubs::loadInstalledCdIndex(root);
    if (index.totalSectors == 0) {
        check(index.entries.empty() && index.indexFile.empty());
    } else {
        check(index.headerSectors <= index.totalSectors);
        check(index.headerOffset + std::uint64_t{index.headerSectors} * kSector == in.size());
        std::uint64_t nextFree = index.headerSectors;
        for (const ps2_stubs::CdFileEntry& e : index.entries) {
            check(e.sizeBytes != 0 && e.sectorCount == ps2_stubs::sectorsForBytes(e.sizeBytes));
            check(e.baseLbn >= nextFree && std::uint64_t{e.baseLbn} + e.sectorCount <= index.totalSectors);
            check(under(root, e.hostPath));
            nextFree = std::uint64_t{e.baseLbn} + e.sectorCount;
        }
    }

    for (const Read& read : reads) {
        std::uint32_t lbn = read.lbn;
        if ((lbn & kRawLbn) == 0) {
            lbn %= index.totalSectors + 2;
        }
        const std::uint32_t count = read.count % (kMaxReadSectors + 1);
        const std::uint64_t room = std::uint64_t{count} * kSector;
        // 0 .. room + 1 bytes: the last one asks for more than the sectors hold.
        const std::size_t dstSize = static_cast<std::size_t>(room + 1 - read.shortBy % (room + 2));
        std::vector<std::uint8_t> dst(dstSize);
        if (!ps2_stubs::readInstalledCdRange(index, lbn, count, dst.data(), dst.size())) {
            continue;
        }
        check(std::uint64_t{lbn} + count <= index.totalSectors && dstSize <= room);
        const std::uint64_t start = std::uint64_t{lbn} * kSector;
        const std::uint64_t headerEnd = std::uint64_t{index.headerSectors} * kSector;
        if (start < headerEnd) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dstSize, headerEnd - start));
            check(n == 0 || std::memcmp(dst.data(), in.data() + index.headerOffset + start, n) == 0);
        }
    }
    return 0;
}
