// vantorra_vu1_catalog: writes the VU1 program catalog of a guest ELF.
//
//   vantorra_vu1_catalog <guest.elf> <output.cpp>
//
// The output is written only when its text changed, so a re-run leaves the
// build untouched.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalog_generator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: vantorra_vu1_catalog <guest.elf> <output.cpp>\n";
        // Wrong usage exits with 2, a failed run with 1.
        return 2;
    }
    try {
        const std::filesystem::path elf = argv[1];
        const std::filesystem::path output = argv[2];
        // Parsing and emission finish before the output is opened for writing, so an exception
        // from them leaves an existing catalog as it was.
        const auto uploads = vu1catalog::findUploads(xlat::readElf(elf));
        const std::string text = vu1catalog::emitCatalog(uploads, elf.filename().string());
        std::string current;
        // A missing or unreadable output leaves current empty, which differs from any non-empty
        // text. Binary mode here and below keeps line endings out of the comparison.
        if (std::ifstream in(output, std::ios::binary); in) {
            std::ostringstream s;
            s << in.rdbuf();
            current = s.str();
        }
        if (current != text) {
            // A bare file name has an empty parent path, which is no directory to create.
            if (output.has_parent_path()) {
                std::filesystem::create_directories(output.parent_path());
            }
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) {
                std::cerr << "vantorra_vu1_catalog: cannot write " << output.string() << "\n";
                return 1;
            }
        }
        std::size_t pairs = 0;
        for (const auto& u : uploads) {
            // Two words, lower and upper, make one pair. The totals are printed even when nothing
            // was written.
            pairs += u.words.size() / 2;
        }
        std::cout << "vantorra_vu1_catalog: " << uploads.size() << " uploads, " << pairs << " pairs -> "
                  << output.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vantorra_vu1_catalog: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
