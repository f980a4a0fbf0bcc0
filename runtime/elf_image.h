// A read-only view of the parts of a 32-bit little-endian ELF file that the
// guest-executable loader uses: the file header and the program headers.
// Fields are decoded byte by byte, so the view does not depend on the host's
// byte order or on the structure layout of any system header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantorra::elf {

// ELF32 file header, the fields read (52 bytes in all):
//   0  magic       4  0x7F 'E' 'L' 'F'
//   4  class       1  1 = 32-bit
//   5  data        1  1 = little-endian
//  16  e_type      2  2 = executable
//  18  e_machine   2  8 = MIPS
//  24  e_entry     4  entry point
//  28  e_phoff     4  program-header table offset
//  42  e_phentsize 2  program-header entry size
//  44  e_phnum     2  program-header count
struct FileHeader {
    static constexpr std::size_t kSize = 52;
    static constexpr std::uint32_t kMagic = 0x464C'457F;  // 0x7F 'E' 'L' 'F', little-endian
    static constexpr std::uint8_t kClass32 = 1;
    static constexpr std::uint8_t kDataLittleEndian = 1;
    static constexpr std::uint16_t kTypeExecutable = 2;
    static constexpr std::uint16_t kMachineMips = 8;

    std::uint32_t magic = 0;
    std::uint8_t fileClass = 0;
    std::uint8_t data = 0;
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint32_t entry = 0;
    std::uint32_t phoff = 0;
    std::uint16_t phentsize = 0;
    std::uint16_t phnum = 0;

    // End of the program-header table in the file, computed without overflow.
    std::uint64_t programHeaderTableEnd() const {
        return std::uint64_t{phoff} + std::uint64_t{phnum} * std::uint64_t{phentsize};
    }
    // File offset of program header i.
    std::uint64_t programHeaderOffset(std::uint32_t i) const {
        return std::uint64_t{phoff} + std::uint64_t{i} * std::uint64_t{phentsize};
    }
};

// ELF32 program header, the fields read (first 32 bytes of each entry):
//   0  p_type    4  1 = PT_LOAD
//   4  p_offset  4  file offset of the segment's bytes
//   8  p_vaddr   4  guest virtual address
//  12  p_paddr   4  (unused)
//  16  p_filesz  4  bytes present in the file
//  20  p_memsz   4  bytes in memory
//  24  p_flags   4  bit 0: executable
//  28  p_align   4  (unused)
struct ProgramHeader {
    static constexpr std::size_t kSize = 32;
    static constexpr std::uint32_t kTypeLoad = 1;
    static constexpr std::uint32_t kFlagExecute = 1;

    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
    std::uint32_t flags = 0;

    // A PT_LOAD entry that occupies memory.
    bool loadable() const { return type == kTypeLoad && memsz != 0; }
    bool executable() const { return (flags & kFlagExecute) != 0; }
    std::uint64_t fileEnd() const { return std::uint64_t{offset} + filesz; }
    std::uint64_t memoryEnd() const { return std::uint64_t{vaddr} + memsz; }
};

namespace detail {
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
}  // namespace detail

inline FileHeader decodeFileHeader(const std::array<std::uint8_t, FileHeader::kSize>& bytes) {
    FileHeader h;
    h.magic = detail::le32(&bytes[0]);
    h.fileClass = bytes[4];
    h.data = bytes[5];
    h.type = detail::le16(&bytes[16]);
    h.machine = detail::le16(&bytes[18]);
    h.entry = detail::le32(&bytes[24]);
    h.phoff = detail::le32(&bytes[28]);
    h.phentsize = detail::le16(&bytes[42]);
    h.phnum = detail::le16(&bytes[44]);
    return h;
}

inline ProgramHeader decodeProgramHeader(const std::array<std::uint8_t, ProgramHeader::kSize>& bytes) {
    ProgramHeader p;
    p.type = detail::le32(&bytes[0]);
    p.offset = detail::le32(&bytes[4]);
    p.vaddr = detail::le32(&bytes[8]);
    p.filesz = detail::le32(&bytes[16]);
    p.memsz = detail::le32(&bytes[20]);
    p.flags = detail::le32(&bytes[24]);
    return p;
}

}  // namespace vantorra::elf
