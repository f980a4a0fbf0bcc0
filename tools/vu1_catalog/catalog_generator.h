// The VU1 catalog generator: finds the VIF MPG uploads in a guest executable
// and emits them as the pre-decoded catalog the micro executor runs
// (vu/vu1_catalog.h). A host build tool like the translator; the build links
// its output into the executable translated from the same ELF.
//
// Where uploads are found, in the executable's non-code bytes (the code
// sections are skipped: VU0 macro instructions share the MPG code's top byte):
//   - a VIF MPG code (bits 24-30 = 0x4A) at an address 4 past a multiple of 8,
//     its 2 × NUM payload words following it (the 64-bit alignment the VIF
//     requires of MPG data): plain VIF streams in data and DMA chains whose
//     CNT/NEXT/CALL tags carry the code in their VIF words;
//   - the same code as the last VIF word of a DMA REF, REFS or REFE tag, its
//     payload at the tag's address: chains that point at the program.
// Only payload bytes present in the file count (never .bss).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator_elf.h"

namespace vu1catalog {

struct Upload {
    std::uint32_t guest_address = 0;  // the MPG code's address
    std::uint32_t immediate = 0;      // the MPG code's immediate (bits 0-15)
    std::uint32_t micro_address = 0;  // (immediate & 0x7FF) × 8
    std::vector<std::uint32_t> words;  // 2 × NUM payload words, lower word first
};

// Every upload of the image, ascending by guest address.
std::vector<Upload> findUploads(const xlat::ElfImage& image);

// The catalog source text; `source_name` names the ELF in its header line.
std::string emitCatalog(const std::vector<Upload>& uploads, const std::string& source_name);

}  // namespace vu1catalog
