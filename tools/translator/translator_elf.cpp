// ELF32 little-endian reader for MIPS executables of type EXEC.
#include "translator_elf.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <fstream>
#include <stdexcept>

namespace xlat {
namespace {

constexpr std::uint16_t kTypeExec = 2;
constexpr std::uint16_t kMachineMips = 8;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPfExecute = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShfExecInstr = 4;
constexpr std::uint32_t kShtProgbits = 1;

// Checked access to the file bytes: u8, u16 and u32 go through require before they touch memory,
// so a bad offset in a header ends as an exception. Offsets are 64-bit, so a sum of 32-bit header
// fields can be formed without wrapping before the check.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& file) : m_file(file) {}
    std::uint32_t u32(std::uint64_t offset) const {
        require(offset, 4);
        std::uint32_t v;
        // memcpy works at unaligned offsets. The bytes keep their file order, so the value is
        // right on a little-endian host.
        std::memcpy(&v, m_file.data() + offset, 4);
        return v;
    }
    std::uint16_t u16(std::uint64_t offset) const {
        require(offset, 2);
        std::uint16_t v;
        std::memcpy(&v, m_file.data() + offset, 2);
        return v;
    }
    std::uint8_t u8(std::uint64_t offset) const {
        require(offset, 1);
        return m_file[offset];
    }
    void require(std::uint64_t offset, std::uint64_t size) const {
        // Written as a subtraction so that offset + size cannot overflow; the first test keeps the
        // subtraction from wrapping. In a 10-byte file, offset 10 with size 0 passes and offset 10
        // with size 1 throws.
        if (offset > m_file.size() || size > m_file.size() - offset) {
            throw std::runtime_error("truncated ELF: " + std::to_string(size) + " bytes at file offset " +
                                     std::to_string(offset) + " lie past the end of the file");
        }
    }
    // Unchecked: the caller must have passed the whole span to require first.
    const std::uint8_t* at(std::uint64_t offset) const { return m_file.data() + offset; }
    std::size_t size() const { return m_file.size(); }

private:
    // Held by reference, so the vector must outlive the Reader.
    const std::vector<std::uint8_t>& m_file;
};

}  // namespace

std::optional<std::uint32_t> ElfImage::word(std::uint32_t address) const {
    // Where segments overlap, the first one in program header order answers.
    for (const Segment& s : segments) {
        // All four bytes must lie inside the segment: with memSize 8, offset 4 is the last one
        // accepted. A memSize below 4 makes the subtraction wrap, and the final test then rejects
        // the segment.
        if (address >= s.vaddr && address - s.vaddr <= s.memSize - 4 && s.memSize >= 4) {
            const std::uint32_t off = address - s.vaddr;
            std::uint8_t b[4] = {0, 0, 0, 0};
            for (std::uint32_t i = 0; i < 4; ++i) {
                // Decided per byte, so a word may straddle the end of the file data: with 6 file
                // bytes, the word at offset 4 takes two bytes from the file and two zeros.
                if (off + i < s.bytes.size()) {
                    b[i] = s.bytes[off + i];
                }
            }
            std::uint32_t v;
            std::memcpy(&v, b, 4);
            return v;
        }
    }
    return std::nullopt;
}

bool ElfImage::isCode(std::uint32_t address) const {
    for (const auto& [begin, end] : codeRanges) {
        if (address >= begin && address < end) {
            return true;
        }
    }
    return false;
}

// The first symbol with the name wins. The pointer refers into the symbols vector and is valid
// only while that vector is unchanged.
const Symbol* ElfImage::findSymbol(const std::string& name) const {
    for (const Symbol& s : symbols) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

ElfImage parseElf(const std::vector<std::uint8_t>& file) {
    Reader r(file);
    // 52 bytes is the whole ELF32 header, so the fixed fields read below all lie inside the file.
    r.require(0, 52);
    // The literal is split because a hex escape would otherwise take the E as another digit.
    if (std::memcmp(r.at(0), "\x7F" "ELF", 4) != 0) {
        throw std::runtime_error("not an ELF file");
    }
    if (r.u8(4) != 1 || r.u8(5) != 1) {
        throw std::runtime_error("not a 32-bit little-endian ELF");
    }
    if (r.u16(16) != kTypeExec) {
        throw std::runtime_error("ELF type is not EXEC");
    }
    if (r.u16(18) != kMachineMips) {
        throw std::runtime_error("ELF machine is not MIPS");
    }
    ElfImage image;
    image.entry = r.u32(24);
    const std::uint32_t phoff = r.u32(28);
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t phentsize = r.u16(42);
    const std::uint16_t phnum = r.u16(44);
    const std::uint16_t shentsize = r.u16(46);
    const std::uint16_t shnum = r.u16(48);

    // Larger entries are accepted: the table is walked with the file's own stride and only the
    // first 32 bytes of an entry are used.
    if (phnum != 0 && phentsize < 32) {
        throw std::runtime_error("ELF program header entries are too small");
    }
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
        r.require(ph, 32);
        if (r.u32(ph) != kPtLoad) {
            continue;
        }
        Segment seg;
        const std::uint32_t offset = r.u32(ph + 4);
        seg.vaddr = r.u32(ph + 8);
        const std::uint32_t filesz = r.u32(ph + 16);
        seg.memSize = r.u32(ph + 20);
        seg.executable = (r.u32(ph + 24) & kPfExecute) != 0;
        // Keeps the file bytes a prefix of the segment's memory, which word relies on when it
        // reads the rest as zero.
        if (filesz > seg.memSize) {
            throw std::runtime_error("ELF segment has more file bytes than memory bytes");
        }
        // Computed in 64 bits. A segment may end exactly at the top: 0xFFFFF000 + 0x1000 is
        // accepted, one byte more is not.
        if (std::uint64_t{seg.vaddr} + seg.memSize > 0x1'0000'0000ull) {
            throw std::runtime_error("ELF segment wraps the 32-bit address space");
        }
        // Must come before the copy, since at does no check of its own.
        r.require(offset, filesz);
        seg.bytes.assign(r.at(offset), r.at(offset) + filesz);
        image.segments.push_back(std::move(seg));
    }
    if (image.segments.empty()) {
        throw std::runtime_error("ELF has no loadable segment");
    }

    // Sections: executable spans and the symbol table.
    if (shnum != 0 && shentsize >= 40) {
        for (std::uint32_t i = 0; i < shnum; ++i) {
            const std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
            r.require(sh, 40);
            const std::uint32_t type = r.u32(sh + 4);
            const std::uint32_t flags = r.u32(sh + 8);
            const std::uint32_t addr = r.u32(sh + 12);
            const std::uint32_t size = r.u32(sh + 20);
            if (type == kShtProgbits && (flags & kShfExecInstr) != 0 && size != 0) {
                image.codeRanges.emplace_back(addr, addr + size);
            }
            if (type != kShtSymtab) {
                continue;
            }
            const std::uint32_t symOff = r.u32(sh + 16);
            const std::uint32_t link = r.u32(sh + 24);
            const std::uint32_t entsize = r.u32(sh + 36);
            // 16 bytes cover every symbol field read below, and the lower bound also rules out a
            // zero entsize, with which the loop would not advance. link is the section index of
            // the string table.
            if (entsize < 16 || link >= shnum) {
                throw std::runtime_error("ELF symbol table is malformed");
            }
            const std::uint64_t strSh = shoff + std::uint64_t{link} * shentsize;
            r.require(strSh, 40);
            const std::uint32_t strOff = r.u32(strSh + 16);
            const std::uint32_t strSize = r.u32(strSh + 20);
            // Both tables are checked whole here; the name lookup below uses the unchecked at and
            // depends on it.
            r.require(strOff, strSize);
            r.require(symOff, size);
            // A partial entry at the end is ignored: size 40 with entsize 16 gives two symbols.
            for (std::uint32_t s = 0; s + entsize <= size; s += entsize) {
                const std::uint64_t e = std::uint64_t{symOff} + s;
                const std::uint32_t nameOff = r.u32(e);
                Symbol sym;
                sym.value = r.u32(e + 4);
                sym.size = r.u32(e + 8);
                const std::uint8_t info = r.u8(e + 12);
                // The low four bits hold the symbol type. Symbols of other types are kept with
                // both flags false.
                sym.function = (info & 0xF) == 2;
                sym.object = (info & 0xF) == 1;
                // A name offset outside the string table leaves the name empty. strnlen stops at
                // the table's end if the last name has no terminator.
                if (nameOff < strSize) {
                    const char* p = reinterpret_cast<const char*>(r.at(strOff + nameOff));
                    sym.name.assign(p, strnlen(p, strSize - nameOff));
                }
                image.symbols.push_back(std::move(sym));
            }
        }
    }
    // Without usable section headers the executable segments stand in. Only their file bytes
    // count, so a zero-filled tail is not code.
    if (image.codeRanges.empty()) {
        for (const Segment& s : image.segments) {
            if (s.executable) {
                image.codeRanges.emplace_back(s.vaddr, s.vaddr + static_cast<std::uint32_t>(s.bytes.size()));
            }
        }
    }
    // Section headers may come in any address order, and users of codeRanges are promised
    // ascending spans.
    std::sort(image.codeRanges.begin(), image.codeRanges.end());
    return image;
}

ElfImage readElf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseElf(file);
}

}  // namespace xlat
