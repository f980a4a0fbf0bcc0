// Loading the guest executable and the host paths derived from it. loadELF
// checks the file, copies every loadable segment into main RAM or the
// scratchpad, points the main context at the entry, registers executable
// segments as translated-code regions, places the guest heap and the handler
// stacks after the image, records the module and applies the per-game
// override rules. The host paths (PS2Runtime::IoPaths) are one process-wide
// record that the guest device layer reads to map "host0:", "cdrom0:" and
// "mc0:" paths, the disc image and the ROMVER file onto the host.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "capped_log.h"
#include "elf_image.h"
#include "io_paths.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace {

using vantorra::hex;
using vantorra::elf::FileHeader;
using vantorra::elf::ProgramHeader;

// The heap starts at least one page above the image and never below 1 MiB.
constexpr std::uint32_t kFirstHeapCandidate = 0x10'0000;
constexpr std::uint32_t kHeapGap = 0x1000;
constexpr std::uint32_t kHandlerStackTop = 0x1FC'0000;

std::filesystem::path defaultBaseDirectory() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec || cwd.empty()) {
        return ".";
    }
    return cwd.lexically_normal();
}

PS2Runtime::IoPaths defaultIoPaths() {
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = defaultBaseDirectory();
    paths.hostRoot = paths.baseDirectory;
    paths.cdRoot = paths.baseDirectory;
    paths.memoryCardRoot = paths.baseDirectory / "mc0";
    return paths;
}

// The process-wide record. It is written on the main thread before the run
// and read by the guest device layer afterwards; the mutex keeps a copy whole
// should anyone change it later.
std::mutex& ioPathsMutex() {
    static std::mutex mutex;
    return mutex;
}

PS2Runtime::IoPaths& ioPathsStorage() {
    static PS2Runtime::IoPaths paths = defaultIoPaths();
    return paths;
}

// The text after the last slash or backslash; the whole text without one.
std::string moduleNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool fail(const std::string& line) {
    vantorra::writeLine(stderr, line);
    return false;
}

bool readAt(std::ifstream& file, std::uint64_t offset, void* out, std::size_t size) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!file) {
        return false;
    }
    file.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(file.gcount()) == size;
}

}  // namespace

namespace vantorra {

std::filesystem::path normalizeAbsolutePath(const std::filesystem::path& path) {
    if (path.empty()) {
        return path;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return path.lexically_normal();
    }
    return absolute.lexically_normal();
}

}  // namespace vantorra

PS2Runtime::IoPaths PS2Runtime::getIoPaths() {
    std::lock_guard<std::mutex> lock(ioPathsMutex());
    return ioPathsStorage();
}

void PS2Runtime::setIoPaths(const IoPaths& paths) {
    using vantorra::normalizeAbsolutePath;
    IoPaths next = paths;
    next.elfPath = normalizeAbsolutePath(next.elfPath);
    next.baseDirectory = normalizeAbsolutePath(next.baseDirectory);
    next.hostRoot = normalizeAbsolutePath(next.hostRoot);
    next.cdRoot = normalizeAbsolutePath(next.cdRoot);
    next.memoryCardRoot = normalizeAbsolutePath(next.memoryCardRoot);
    next.discImagePath = normalizeAbsolutePath(next.discImagePath);
    if (next.baseDirectory.empty() && !next.elfPath.empty()) {
        next.baseDirectory = next.elfPath.parent_path();
    }
    if (next.hostRoot.empty()) {
        next.hostRoot = next.baseDirectory;
    }
    if (next.cdRoot.empty()) {
        next.cdRoot = next.baseDirectory;
    }
    if (next.memoryCardRoot.empty()) {
        next.memoryCardRoot = next.baseDirectory / "mc0";
    }
    std::lock_guard<std::mutex> lock(ioPathsMutex());
    ioPathsStorage() = std::move(next);
}

void PS2Runtime::configureIoPathsFromElf(const std::string& path) {
    IoPaths paths = getIoPaths();
    paths.elfPath = vantorra::normalizeAbsolutePath(path);
    if (!paths.elfPath.empty()) {
        paths.baseDirectory = paths.elfPath.parent_path();
    }
    if (!paths.baseDirectory.empty()) {
        paths.hostRoot = paths.baseDirectory;
        paths.cdRoot = paths.baseDirectory;
        paths.memoryCardRoot = paths.baseDirectory / "mc0";
    }
    setIoPaths(paths);
}

bool PS2Runtime::loadELF(const std::string& path) {
    configureIoPathsFromElf(path);

    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return fail("Failed to open ELF file: " + path);
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < static_cast<std::streamoff>(FileHeader::kSize)) {
        return fail("ELF file is too small: " + path);
    }
    const auto fileSize = static_cast<std::uint64_t>(end);

    std::array<std::uint8_t, FileHeader::kSize> headerBytes{};
    if (!readAt(file, 0, headerBytes.data(), headerBytes.size())) {
        return fail("Failed to read ELF header from: " + path);
    }
    const FileHeader header = vantorra::elf::decodeFileHeader(headerBytes);
    if (header.magic != FileHeader::kMagic) {
        return fail("Invalid ELF magic number");
    }
    if (header.fileClass != FileHeader::kClass32 || header.data != FileHeader::kDataLittleEndian) {
        return fail("Unsupported ELF format (expected 32-bit little-endian).");
    }
    if (header.machine != FileHeader::kMachineMips || header.type != FileHeader::kTypeExecutable) {
        return fail("Not a MIPS executable ELF file");
    }
    if (header.phnum != 0 && header.phentsize < ProgramHeader::kSize) {
        return fail("Unsupported ELF program-header entry size: " + std::to_string(header.phentsize));
    }
    if (header.programHeaderTableEnd() > fileSize) {
        return fail("ELF program-header table is out of range.");
    }

    m_cpuContext.pc = header.entry;
    m_sampledPc.store(header.entry, std::memory_order_relaxed);

    std::uint64_t heapCandidate = kFirstHeapCandidate;
    std::uint32_t lowestAddress = 0xFFFF'FFFFu;
    std::uint32_t imageEnd = 0;
    bool loadedAny = false;
    std::vector<std::uint8_t> payload;

    for (std::uint32_t i = 0; i < header.phnum; ++i) {
        const std::string index = std::to_string(i);
        const std::uint64_t entryOffset = header.programHeaderOffset(i);
        if (entryOffset + ProgramHeader::kSize > fileSize) {
            return fail("ELF program header " + index + " is out of range.");
        }
        std::array<std::uint8_t, ProgramHeader::kSize> entryBytes{};
        if (!readAt(file, entryOffset, entryBytes.data(), entryBytes.size())) {
            return fail("Failed to read ELF program header " + index);
        }
        const ProgramHeader segment = vantorra::elf::decodeProgramHeader(entryBytes);
        if (!segment.loadable()) {
            continue;
        }
        if (segment.filesz > segment.memsz) {
            return fail("ELF segment " + index + " has filesz > memsz.");
        }
        if (segment.fileEnd() > fileSize) {
            return fail("ELF segment " + index + " exceeds file bounds.");
        }

        // Both scratchpad windows (0x70000000 and its kernel mirror at
        // 0xF0000000) go to the scratchpad; everything else to main RAM.
        const bool toScratchpad = m_memory.isScratchpad(segment.vaddr);
        std::uint32_t offset = 0;
        try {
            offset = m_memory.translateAddress(segment.vaddr);
        } catch (const std::exception& e) {
            return fail("Failed to translate ELF segment " + index + " virtual address " + hex(segment.vaddr) +
                        ": " + e.what());
        }
        const std::uint64_t capacity = toScratchpad ? PS2Memory::kScratchpadSize : PS2_RAM_SIZE;
        if (std::uint64_t{offset} + segment.memsz > capacity) {
            return fail("ELF segment " + index + " exceeds " + (toScratchpad ? "scratchpad" : "RDRAM") +
                        " bounds (vaddr=" + hex(segment.vaddr) + " memsz=" + hex(segment.memsz) + ").");
        }
        std::uint8_t* const destination = toScratchpad ? m_memory.getScratchpad() : m_memory.getRDRAM();
        const bool backed = destination != nullptr && (toScratchpad || m_memory.rdramSize() >= PS2_RAM_SIZE);
        if (!backed) {
            return fail("ELF segment " + index + " has no destination memory backing.");
        }

        // The bytes are read in full before guest memory is touched, so a
        // failed read leaves the destination as it was.
        payload.resize(segment.filesz);
        if (segment.filesz != 0 && !readAt(file, segment.offset, payload.data(), payload.size())) {
            return fail("Failed to read ELF segment " + index + " payload.");
        }
        // A bss-only segment (filesz 0) has no bytes to copy, and an empty
        // vector's data() may be null.
        if (!payload.empty()) {
            std::memcpy(destination + offset, payload.data(), payload.size());
        }
        std::memset(destination + offset + segment.filesz, 0, segment.memsz - segment.filesz);

        if (!toScratchpad) {
            heapCandidate = std::max(heapCandidate, std::uint64_t{offset} + segment.memsz);
        }
        if (segment.executable() && segment.memoryEnd() <= 0xFFFF'FFFFu) {
            m_memory.registerCodeRegion(segment.vaddr, static_cast<std::uint32_t>(segment.memoryEnd()));
        }
        loadedAny = true;
        lowestAddress = std::min(lowestAddress, segment.vaddr);
        imageEnd = std::max(imageEnd, static_cast<std::uint32_t>(std::min<std::uint64_t>(segment.memoryEnd(),
                                                                                          0xFFFF'FFFFu)));
    }
    if (!loadedAny) {
        return fail("ELF contains no loadable PT_LOAD segments.");
    }

    // The heap follows the image by one page; the handler stacks sit between
    // the heap's hard limit and the top of main RAM.
    const auto candidate = static_cast<std::uint32_t>(std::min<std::uint64_t>(heapCandidate, PS2_RAM_SIZE));
    const std::uint32_t heapStart =
        alignGuestHeapValue(candidate <= PS2_RAM_SIZE - kHeapGap ? candidate + kHeapGap : PS2_RAM_SIZE, 16);
    {
        std::lock_guard<std::mutex> lock(m_heapMutex);
        if (!m_heapInitialized) {
            m_heapBase = std::min(heapStart, kGuestHeapLimit);
            m_suggestedHeapBase = m_heapBase;
            m_heapLimit = kGuestHeapLimit;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_stackCarveMutex);
        m_stackCarveFloor = std::min(std::max(kGuestHeapHardLimit, heapStart), PS2_RAM_SIZE);
        m_stackCarveTop = kHandlerStackTop;
    }

    LoadedModule module;
    module.name = moduleNameOf(path);
    module.base = lowestAddress;
    module.size = imageEnd > lowestAddress ? imageEnd - lowestAddress : 0;
    module.loaded = true;
    m_loadedModules.push_back(std::move(module));

    ps2_game_overrides::applyMatching(*this, path, header.entry);
    return true;
}
