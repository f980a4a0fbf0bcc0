// Analysis, emission and the generated tree: labels, registry invariants,
// refusal of untranslatable words, and that generated/corpus matches what
// the translator makes of the committed ELFs today.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <set>
#include <sstream>

#include "guest_run.h"
#include "translator.h"

namespace {

using translator_test::elfPath;
using translator_test::sourcePath;

// A minimal EXEC image: one executable segment of the given words at base.
std::vector<std::uint8_t> makeElf(const std::vector<std::uint32_t>& words, std::uint32_t base) {
    std::vector<std::uint8_t> file(52 + 32, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "\x7F" "ELF\x01\x01\x01", 7);
    put16(16, 2);            // EXEC
    put16(18, 8);            // MIPS
    put32(20, 1);
    put32(24, base);         // entry
    put32(28, 52);           // phoff
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52 + 0, 1);        // PT_LOAD
    put32(52 + 4, 84);       // offset
    put32(52 + 8, base);
    put32(52 + 12, base);
    put32(52 + 16, static_cast<std::uint32_t>(words.size() * 4));
    put32(52 + 20, static_cast<std::uint32_t>(words.size() * 4));
    put32(52 + 24, 5);       // R X
    for (std::uint32_t w : words) {
        const std::size_t at = file.size();
        file.resize(at + 4);
        put32(at, w);
    }
    return file;
}

std::vector<xlat::OutputFile> translateWords(const std::vector<std::uint32_t>& words) {
    const xlat::ElfImage image = xlat::parseElf(makeElf(words, 0x100000));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    return xlat::emitProgram(image, program, {});
}

constexpr std::uint32_t kNop = 0x00000000;
constexpr std::uint32_t kJrRa = 0x03E00008;

// An unknown word and a known word without a translation both stop the
// translator with the address and the word.
TEST(TranslatorErrors, UntranslatableWordNamesAddressAndWord) {
    struct Case {
        std::uint32_t word;
        const char* text;
    } cases[] = {
        {0x4C000000u, "not an R5900 instruction"},  // COP3
        {0x41000001u, "bc0f"},                       // COP0 condition branch
        {0x4008C000u, "mfbpc"},                      // debug register: not modelled
    };
    for (const Case& c : cases) {
        try {
            translateWords({0x24020001u, c.word, kNop, kJrRa, kNop});
            ADD_FAILURE() << "no error for word " << std::hex << c.word;
        } catch (const xlat::TranslationError& e) {
            EXPECT_EQ(e.address(), 0x100004u);
            EXPECT_EQ(e.word(), c.word);
            const std::string what = e.what();
            EXPECT_NE(what.find("0x00100004"), std::string::npos) << what;
            EXPECT_NE(what.find(c.text), std::string::npos) << what;
        }
    }
}

// The command itself: an untranslatable word ends it with status 1 and the
// address on standard error, and no files are written.
TEST(TranslatorErrors, CommandStopsWithTheAddress) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "translator_cli";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> elf = makeElf({0x24020001u, kNop, 0x4C000000u, kJrRa, kNop}, 0x100000);
    {
        std::ofstream out(dir / "bad.elf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
    }
    const std::string cmd = std::string(VANTORRA_TRANSLATE) + " '" + (dir / "bad.elf").string() + "' '" +
                            (dir / "out").string() + "' 2> '" + (dir / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(dir / "err.txt");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("0x00100008 (word 0x4C000000)"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(TranslatorErrors, BranchInDelaySlotIsRefused) {
    // beq zero,zero,+2 with a jr in its slot.
    EXPECT_THROW(translateWords({0x10000002u, kJrRa, kNop, kNop, kJrRa, kNop}), xlat::TranslationError);
}

TEST(TranslatorErrors, UnreachableGarbageIsNotEmitted) {
    // Data after the return is never reached, so it does not stop the translator.
    EXPECT_NO_THROW(translateWords({kJrRa, kNop, 0x4C000000u, 0xFFFFFFFFu}));
}

TEST(ElfReader, RejectsMalformedFiles) {
    std::vector<std::uint8_t> good = makeElf({kJrRa, kNop}, 0x100000);
    EXPECT_NO_THROW(xlat::parseElf(good));
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 60);
    EXPECT_THROW(xlat::parseElf(truncated), std::runtime_error);
    std::vector<std::uint8_t> notMips = good;
    notMips[18] = 3;
    EXPECT_THROW(xlat::parseElf(notMips), std::runtime_error);
    std::vector<std::uint8_t> pastEnd = good;
    const std::uint32_t hugeSize = 0x100000;
    std::memcpy(pastEnd.data() + 52 + 16, &hugeSize, 4);
    std::memcpy(pastEnd.data() + 52 + 20, &hugeSize, 4);
    EXPECT_THROW(xlat::parseElf(pastEnd), std::runtime_error);
}

// Labels of a real program: call return addresses and backward targets are
// resume labels, the branch into a delay slot makes a slot label, and the
// registry holds every start and label once.
TEST(TranslatorAnalysis, LabelsOfTheSlotLabelProgram) {
    const xlat::ElfImage image = xlat::readElf(elfPath("slot_label"));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    const xlat::Symbol* main = image.findSymbol("main");
    const xlat::Symbol* top = image.findSymbol("top");
    const xlat::Symbol* slot = image.findSymbol("slot");
    ASSERT_TRUE(main && top && slot);
    const int index = program.functionStartingAt(main->value);
    ASSERT_GE(index, 0);
    const xlat::Function& f = program.functions[static_cast<std::size_t>(index)];
    EXPECT_EQ(f.slotLabels, std::set<std::uint32_t>{slot->value});
    EXPECT_EQ(f.resumeLabels, std::set<std::uint32_t>{top->value});
    EXPECT_TRUE(f.jumpLabels.count(slot->value));
    EXPECT_FALSE(f.isEmitted(slot->value));  // its code lives in the branch's slot test
    EXPECT_NO_THROW(xlat::checkRegistryInvariants(program));
    // The emitted slot test: entered at the slot, the slot runs on its own.
    const auto files = xlat::emitProgram(image, program, {});
    char test[64];
    std::snprintf(test, sizeof test, "if (gr->pc == 0x%Xu) {", slot->value);
    EXPECT_NE(files[1].text.find(test), std::string::npos) << files[1].text;
}

TEST(TranslatorAnalysis, CrtStartHasTheCallReturnAsResumeLabel) {
    const xlat::ElfImage image = xlat::readElf(elfPath("arith"));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    const int start = program.functionStartingAt(image.entry);
    ASSERT_GE(start, 0);
    const xlat::Function& f = program.functions[static_cast<std::size_t>(start)];
    bool found = false;
    for (std::uint32_t a = f.start; a < f.end; a += 4) {
        if (f.at(a).op == xlat::Op::JAL) {
            EXPECT_TRUE(f.resumeLabels.count(a + 8)) << std::hex << a;
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(TranslatorAnalysis, RegistryInvariantsCatchDuplicates) {
    const xlat::ElfImage image = xlat::readElf(elfPath("control"));
    xlat::Program program = xlat::analyzeProgram(image, {});
    ASSERT_GE(program.functions.size(), 2u);
    xlat::Program broken = program;
    broken.functions[0].resumeLabels.insert(broken.functions[1].start);
    EXPECT_THROW(xlat::checkRegistryInvariants(broken), std::runtime_error);
    broken = program;
    broken.functions[1].resumeLabels.insert(broken.functions[1].start);
    EXPECT_THROW(xlat::checkRegistryInvariants(broken), std::runtime_error);
}

// Without symbols, discovery from the entry point, call targets and code
// address constants finds every function the symbol table names that is
// called, and the output still builds the same registry shape.
TEST(TranslatorAnalysis, StrippedDiscoveryFindsCalledFunctions) {
    const xlat::ElfImage image = xlat::readElf(elfPath("control"));
    xlat::Options stripped;
    stripped.ignoreSymbols = true;
    const std::vector<std::uint32_t> starts = xlat::discoverFunctionStarts(image, stripped);
    const std::set<std::uint32_t> found(starts.begin(), starts.end());
    EXPECT_TRUE(found.count(image.entry));
    for (const char* name : {"main", "fib", "ackermann"}) {
        const xlat::Symbol* s = image.findSymbol(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_TRUE(found.count(s->value)) << name;
    }
    // The function-pointer table of control.c holds code addresses as data.
    for (const char* name : {"op_add", "op_xor", "op_mul", "op_rot"}) {
        const xlat::Symbol* s = image.findSymbol(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_TRUE(found.count(s->value)) << name;
    }
    EXPECT_NO_THROW(xlat::analyzeProgram(image, stripped));
}

// An extra start splits the function that held it; the first part now falls
// off its end into the new function. A start off the code is refused.
TEST(TranslatorAnalysis, ExtraStartsAddFunctions) {
    const xlat::ElfImage image = xlat::readElf(elfPath("slot_label"));
    const xlat::Symbol* main = image.findSymbol("main");
    const xlat::Symbol* done = image.findSymbol("done");
    ASSERT_TRUE(main && done);
    xlat::Options options;
    options.extraStarts = {done->value};
    const xlat::Program program = xlat::analyzeProgram(image, options);
    const int first = program.functionStartingAt(main->value);
    const int second = program.functionStartingAt(done->value);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(program.functions[static_cast<std::size_t>(first)].end, done->value);
    options.extraStarts = {done->value + 2};
    EXPECT_THROW(xlat::analyzeProgram(image, options), std::runtime_error);
    options.extraStarts = {0x0400'0000u};
    EXPECT_THROW(xlat::analyzeProgram(image, options), std::runtime_error);
}

TEST(TranslatorEmission, RegistryListsStartsThenLabels) {
    const xlat::ElfImage image = xlat::readElf(elfPath("slot_label"));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    const auto files = xlat::emitProgram(image, program, {});
    const auto registry = std::find_if(files.begin(), files.end(),
                                       [](const xlat::OutputFile& f) { return f.name == "translated_registry.cpp"; });
    ASSERT_NE(registry, files.end());
    std::size_t calls = 0;
    for (std::size_t at = 0; (at = registry->text.find("registerFunction(", at)) != std::string::npos; ++at) {
        ++calls;
    }
    std::size_t expected = program.functions.size();
    for (const xlat::Function& f : program.functions) {
        expected += f.resumeLabels.size();
    }
    EXPECT_EQ(calls, expected);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// generated/corpus is what the translator makes of guest/bin today; when this
// fails, run `cmake --build build --target vantorra_regenerate`.
TEST(GeneratedTree, CorpusTranslationIsCurrent) {
    const std::filesystem::path corpus = sourcePath("generated/corpus");
    std::size_t programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("guest/bin"))) {
        if (entry.path().extension() != ".elf") {
            continue;
        }
        const std::string name = entry.path().stem().string();
        xlat::Options options;
        options.namespaceName = name;
        const auto files = xlat::translateElf(entry.path(), options);
        std::set<std::string> expected;
        for (const xlat::OutputFile& f : files) {
            expected.insert(f.name);
            EXPECT_EQ(readFile(corpus / name / f.name), f.text) << name << "/" << f.name << " is stale";
        }
        std::set<std::string> present;
        if (std::filesystem::is_directory(corpus / name)) {
            for (const auto& file : std::filesystem::directory_iterator(corpus / name)) {
                // The VU1 catalog beside the translation is the catalog generator's (tests/vu1).
                if (file.path().filename() != "vu1_catalog.cpp") {
                    present.insert(file.path().filename().string());
                }
            }
        }
        EXPECT_EQ(present, expected) << name << ": generated files differ from the translator's set";
        ++programs;
    }
    EXPECT_GE(programs, 7u);
}

}  // namespace
