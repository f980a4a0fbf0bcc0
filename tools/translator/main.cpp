// vantorra_translate: translates a guest R5900 ELF into the generated form.
//
//   vantorra_translate <guest.elf> <output folder> [--namespace NAME] [--prefix NAME]
//                      [--extra-starts FILE] [--no-symbols] [--split N]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "translator.h"

namespace {

// Returns the exit status for a command line that could not be understood. A run that throws
// returns 1 instead, and a completed one returns 0.
int usage() {
    std::cerr << "Usage: vantorra_translate <guest.elf> <output folder> [--namespace NAME] [--prefix NAME]"
                 " [--extra-starts FILE] [--no-symbols] [--split INSTRUCTIONS]\n";
    return 2;
}

// Reads addresses separated by any whitespace; an empty file gives an empty list.
std::vector<std::uint32_t> readStarts(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open extra-starts file " + path);
    }
    std::vector<std::uint32_t> starts;
    std::string token;
    while (in >> token) {
        // A token that begins with # discards the rest of its line, so a remark may also follow an
        // address after a space.
        if (token[0] == '#') {
            std::getline(in, token);
            continue;
        }
        // Base 0 lets the prefix choose the base: 0x100 is 256, 100 is one hundred and 010 is 8.
        // Text that does not begin with a number makes stoul throw, which ends the run in the
        // handler below.
        starts.push_back(static_cast<std::uint32_t>(std::stoul(token, nullptr, 0)));
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    xlat::Options options;
    const std::string elf = argv[1];
    const std::string out = argv[2];
    try {
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the word after the current option by advancing the loop's own index, so the
            // loop never examines that word as an option. Each call consumes one word.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::runtime_error(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--namespace") {
                options.namespaceName = value();
            } else if (arg == "--prefix") {
                options.filePrefix = value();
            } else if (arg == "--extra-starts") {
                options.extraStarts = readStarts(value());
            } else if (arg == "--no-symbols") {
                options.ignoreSymbols = true;
            } else if (arg == "--split") {
                options.instructionsPerFile = std::stoul(value());
            } else {
                return usage();
            }
        }
        const xlat::ElfImage image = xlat::readElf(elf);
        const xlat::Program program = xlat::analyzeProgram(image, options);
        // A line at every tenth of the functions, for a large executable.
        std::size_t tenthsShown = 0;
        std::size_t sourceFiles = 0;  // the callback runs once per source file
        // The callback captures locals of this try block by reference while options outlives them,
        // so it must not be called once the block has ended.
        options.progress = [&](std::size_t done, std::size_t total) {
            ++sourceFiles;
            // Integer division rounds down: 310 of 1000 gives 3. An empty program counts as
            // complete, which also avoids dividing by zero.
            const std::size_t tenths = total == 0 ? 10 : done * 10 / total;
            // Each tenth is reported at most once, and a step that crosses several tenths prints
            // one line.
            if (total >= 1000 && tenths > tenthsShown) {
                tenthsShown = tenths;
                std::cout << "[translator] " << elf << ": translated " << done << " of " << total << " functions ("
                          << sourceFiles << " source files)" << std::endl;
            }
        };
        const auto files = xlat::emitProgram(image, program, options);
        xlat::writeOutput(out, files, options);
        std::cout << "[translator] " << elf << ": " << files.size() << " files in " << out << "\n";
        for (const std::string& line : xlat::describeIndirectJumps(program)) {
            std::cout << "[translator] " << elf << ": " << line << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "[translator] error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
