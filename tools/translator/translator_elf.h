// A 32-bit little-endian MIPS executable as the translator sees it: its
// loadable segments (guest address to file bytes), its entry point and its
// function symbols. Every field read from the file is bounds-checked; a
// malformed file is rejected with a message, never read past its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xlat {

struct Segment {
    std::uint32_t vaddr = 0;
    std::uint32_t memSize = 0;
    std::vector<std::uint8_t> bytes;  // file bytes; memSize beyond them reads zero
    bool executable = false;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool function = false;  // STT_FUNC
    bool object = false;    // STT_OBJECT
};

struct ElfImage {
    std::uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
    // Executable section spans (from the section headers when present, the
    // executable segments otherwise), ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> codeRanges;  // [begin, end)

    // The 32-bit word at a guest address, when a segment holds it.
    std::optional<std::uint32_t> word(std::uint32_t address) const;
    bool isCode(std::uint32_t address) const;
    const Symbol* findSymbol(const std::string& name) const;
};

// Reads and validates the file; throws std::runtime_error naming the fault.
ElfImage readElf(const std::filesystem::path& path);
ElfImage parseElf(const std::vector<std::uint8_t>& file);

}  // namespace xlat
