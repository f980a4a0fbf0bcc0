// The translator's ELF reader on arbitrary files: a file is either read into
// an image whose lookups stay inside it, or refused with std::runtime_error.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "translator_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    try {
        const xlat::ElfImage image = xlat::parseElf(file);
        volatile std::uint32_t sink = image.entry;
        for (const auto& [begin, end] : image.codeRanges) {
            // A few words of each code range, and its edges.
            for (std::uint32_t a = begin; a < end && a - begin < 64; a += 4) {
                sink = sink + image.word(a).value_or(0) + image.isCode(a);
            }
            sink = sink + image.word(end - 4).value_or(0) + image.isCode(end);
        }
        for (const xlat::Symbol& symbol : image.symbols) {
            sink = sink + (image.findSymbol(symbol.name) != nullptr);
        }
        static_cast<void>(sink);
    } catch (const std::runtime_error&) {
        // refused with its reason
    }
    return 0;
}
