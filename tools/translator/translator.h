// The translator: guest ELF in, generated C++ out.
//
// analyzeProgram finds the guest functions and, per function, its range, the
// instructions reachable inside it, its resume labels, jump labels and slot
// labels. emitProgram writes the translated functions, the shared
// declarations, the registry and the split into source files. Both stop with
// a TranslationError naming the guest address and word when an instruction
// cannot be translated faithfully.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "translator_elf.h"
#include "r5900_decoder.h"

namespace xlat {

class TranslationError : public std::runtime_error {
public:
    TranslationError(std::uint32_t address, std::uint32_t word, const std::string& what);
    std::uint32_t address() const { return m_address; }
    std::uint32_t word() const { return m_word; }

private:
    std::uint32_t m_address;
    std::uint32_t m_word;
};

struct Options {
    // Function starts to add to those the executable gives.
    std::vector<std::uint32_t> extraStarts;
    // Ignore the symbol table and discover functions as for a stripped file.
    bool ignoreSymbols = false;
    // C++ namespace of the translated functions and of the program's registry.
    std::string namespaceName = "guest";
    // Prefix of every generated file name.
    std::string filePrefix = "translated";
    // Upper bound of emitted instructions per generated source file.
    std::size_t instructionsPerFile = 12000;
    // Told after each source file of functions is emitted: the functions
    // emitted so far and in all.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

struct Function {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // one past the last word of the range
    std::string name;
    std::vector<Instruction> words;               // every word of the range, decoded
    std::vector<bool> emitted;                    // per word: an emitted instruction start
    std::set<std::uint32_t> resumeLabels;         // registered entry points other than the start
    std::set<std::uint32_t> jumpLabels;           // addresses a register jump may reach in the function
    std::set<std::uint32_t> slotLabels;           // jump labels that fall on an emitted delay slot
    std::size_t emittedCount = 0;

    bool contains(std::uint32_t a) const { return a >= start && a < end; }
    const Instruction& at(std::uint32_t a) const { return words[(a - start) / 4]; }
    bool isEmitted(std::uint32_t a) const { return contains(a) && emitted[(a - start) / 4]; }
};

// A register jump other than a return (JR through a register other than ra,
// or JALR) and what the analysis knows of where it can go.
struct IndirectJump {
    std::uint32_t address = 0;
    Op op = Op::JR;
    std::uint8_t rs = 0;
    // The targets are known: constants the code builds, or the words of a
    // table whose address the code builds (each plus a base, for a table of
    // offsets).
    bool bounded = false;
    // The known targets, ascending (a JALR's null target left out).
    std::vector<std::uint32_t> targets;
    // Known targets that no translated function holds: the jump leaves the
    // translated code there.
    std::vector<std::uint32_t> outside;
};

struct Program {
    std::uint32_t entry = 0;
    std::vector<Function> functions;  // ascending, non-overlapping
    std::vector<IndirectJump> indirectJumps;  // ascending by address
    // Index of the function whose range holds an address, or -1.
    int functionAt(std::uint32_t address) const;
    int functionStartingAt(std::uint32_t address) const;
};

struct OutputFile {
    std::string name;
    std::string text;
};

std::string functionName(std::uint32_t start);

// Function starts of an executable: symbols (unless ignored), entry point,
// extra starts, and for stripped files call targets and code address constants.
std::vector<std::uint32_t> discoverFunctionStarts(const ElfImage& image, const Options& options);

Program analyzeProgram(const ElfImage& image, const Options& options);

// Checks the registry invariants: no address twice, no resume label on a
// function start, every label strictly inside its function's range.
void checkRegistryInvariants(const Program& program);

// What the analysis found of the program's register jumps, as lines for the
// user: the count of register jumps (JR other than ra, JALR), how many of
// them have targets the analysis could not bound, and where those and any
// known target outside the translated code are (the first maxListed).
std::vector<std::string> describeIndirectJumps(const Program& program, std::size_t maxListed = 16);

std::vector<OutputFile> emitProgram(const ElfImage& image, const Program& program, const Options& options);

// Writes the files into the folder, removing earlier generated files of the
// same prefix that the new set no longer has.
void writeOutput(const std::filesystem::path& folder, const std::vector<OutputFile>& files, const Options& options);

// The whole pipeline: read, analyze, emit.
std::vector<OutputFile> translateElf(const std::filesystem::path& elf, const Options& options);

}  // namespace xlat
