// Crafted guest executables for loader tests: a valid ELF32 MIPS file by
// default, with every header field and segment open to breaking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace crafted_elf {

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A crafted executable: header, program-header table right after it, then
// each segment's bytes. Fields left at their defaults describe a valid file.
struct Segment {
    std::uint32_t type = 1;
    std::uint32_t vaddr = 0x100000;
    std::vector<std::uint8_t> bytes;
    std::uint32_t memsz = 0;  // 0: the size of bytes
    std::uint32_t flags = 5;
    // Overrides of the values the builder would write.
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> filesz;
    bool zeroMemsz = false;
};

struct CraftedElf {
    std::array<std::uint8_t, 4> magic{0x7F, 'E', 'L', 'F'};
    std::uint8_t fileClass = 1;
    std::uint8_t data = 1;
    std::uint16_t type = 2;
    std::uint16_t machine = 8;
    std::uint32_t entry = 0x100008;
    std::uint16_t phentsize = 32;
    std::optional<std::uint32_t> phoff;
    std::optional<std::uint16_t> phnum;
    std::vector<Segment> segments;

    std::vector<std::uint8_t> build() const {
        const std::uint32_t tableOffset = 52;
        const std::size_t tableSize = segments.size() * phentsize;
        std::vector<std::uint8_t> b(52 + tableSize, 0);
        std::copy(magic.begin(), magic.end(), b.begin());
        b[4] = fileClass;
        b[5] = data;
        b[6] = 1;
        put16(b, 16, type);
        put16(b, 18, machine);
        put32(b, 20, 1);
        put32(b, 24, entry);
        put32(b, 28, phoff.value_or(segments.empty() ? 0 : tableOffset));
        put16(b, 40, 52);
        put16(b, 42, phentsize);
        put16(b, 44, phnum.value_or(static_cast<std::uint16_t>(segments.size())));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const std::size_t at = tableOffset + i * phentsize;
            const auto dataOffset = static_cast<std::uint32_t>(b.size());
            b.insert(b.end(), s.bytes.begin(), s.bytes.end());
            put32(b, at + 0, s.type);
            put32(b, at + 4, s.offset.value_or(dataOffset));
            put32(b, at + 8, s.vaddr);
            put32(b, at + 12, s.vaddr);
            put32(b, at + 16, s.filesz.value_or(static_cast<std::uint32_t>(s.bytes.size())));
            put32(b, at + 20, s.zeroMemsz ? 0 : (s.memsz != 0 ? s.memsz : static_cast<std::uint32_t>(s.bytes.size())));
            put32(b, at + 24, s.flags);
            put32(b, at + 28, 4);
        }
        return b;
    }
};

// Segments of the crafted files: loadable, with memsz 0, or of another type.
inline Segment seg(std::uint32_t vaddr, std::vector<std::uint8_t> bytes, std::uint32_t memsz = 0) {
    Segment s;
    s.vaddr = vaddr;
    s.bytes = std::move(bytes);
    s.memsz = memsz;
    return s;
}
inline Segment sizeless(std::uint32_t vaddr, std::vector<std::uint8_t> bytes) {
    Segment s = seg(vaddr, std::move(bytes));
    s.zeroMemsz = true;
    return s;
}
inline Segment ofType(std::uint32_t type, std::uint32_t vaddr, std::vector<std::uint8_t> bytes) {
    Segment s = seg(vaddr, std::move(bytes));
    s.type = type;
    return s;
}

inline std::vector<std::uint8_t> countingBytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

}  // namespace crafted_elf
