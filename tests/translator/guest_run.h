// Runs a committed guest ELF through its translation under the runtime's
// dispatch loop: segments copied into guest RAM, pc = entry, ra = 0 (the
// final return ends the loop at pc 0), sp at the top of RAM.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "translator_elf.h"
#include "ps2_runtime.h"

namespace translator_test {

inline std::string sourcePath(const std::string& relative) { return std::string(VANTORRA_SOURCE_DIR) + "/" + relative; }
inline std::string elfPath(const std::string& name) { return sourcePath("guest/bin/" + name + ".elf"); }

// Must not exceed the 64 words of the host result arrays, since the corpus test indexes both sides
// up to this bound.
constexpr std::size_t kResultWords = 64;

struct GuestRun {
    std::array<std::uint32_t, kResultWords> results{};
    std::uint32_t exitCode = 0;
};

using Registry = void (*)(PS2Runtime&);

// The mask keeps the low 25 bits, an offset within 32 MB, so 0x80100000 and 0x00100000 read the
// same word.
inline std::uint32_t readGuestWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, rdram + (address & 0x1FF'FFFFu), 4);
    return v;
}

inline GuestRun runGuest(const std::string& name, Registry registry) {
    const xlat::ElfImage image = xlat::readElf(elfPath(name));
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize("translator test", true)) {
        throw std::runtime_error("runtime initialisation failed");
    }
    registry(*runtime);
    std::uint8_t* rdram = runtime->memory().getRDRAM();
    for (const xlat::Segment& s : image.segments) {
        // Clears the full memory size before the copy, so the bytes a segment has beyond its file
        // data start as zero; the reverse order would erase the data.
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    auto ctx = std::make_unique<R5900Context>();
    ctx->pc = image.entry;
    // 0x1FFFFF0 is 16 bytes below the 32 MB end, which keeps the stack pointer 16-byte aligned.
    ctx->r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    runtime->dispatchLoop(rdram, ctx.get());
    GuestRun run;
    const xlat::Symbol* results = image.findSymbol("results");
    if (results == nullptr) {
        throw std::runtime_error(name + " has no results symbol");
    }
    // Read only after the loop has returned; word 3, for example, comes from the symbol's address
    // plus 12.
    for (std::size_t i = 0; i < kResultWords; ++i) {
        run.results[i] = readGuestWord(rdram, results->value + static_cast<std::uint32_t>(4 * i));
    }
    // Unlike results, this symbol is optional: without it the exit code stays 0.
    if (const xlat::Symbol* exit = image.findSymbol("guest_exit_code")) {
        run.exitCode = readGuestWord(rdram, exit->value);
    }
    return run;
}

}  // namespace translator_test
