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

// Translates the words and expects each text in the translated functions' file.
void expectCodeContains(const std::vector<std::uint32_t>& words, const std::vector<std::string>& expected) {
    const auto files = translateWords(words);
    const auto code = std::find_if(files.begin(), files.end(),
                                   [](const xlat::OutputFile& f) { return f.name == "translated_000.cpp"; });
    ASSERT_NE(code, files.end());
    for (const std::string& e : expected) {
        EXPECT_NE(code->text.find(e), std::string::npos) << e << "\nin\n" << code->text;
    }
}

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
        {0x46006004u, "guest_sqrtf"},                // sqrt.s $f0,$f12 as binutils puts it (fs)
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

// The compact forms: a load into r0 still performs its access, a pure result
// into r0 is dropped, and a result fixed at translation time is the
// sign-extended 64-bit constant.
TEST(TranslatorEmission, CompactFormsKeepR0AndConstantRules) {
    expectCodeContains({
        0x8C800000u,  // lw    $0, 0($4)
        0x24800001u,  // addiu $0, $4, 1
        0x3C028000u,  // lui   $2, 0x8000
        0x2403FFFFu,  // addiu $3, $0, -1
        0x34048000u,  // ori   $4, $0, 0x8000
        kJrRa, kNop,
    }, {
        "{ auto load0 = [gr, &runtime, &rdram]() { return r5900::load32Signed(rdram, gr, runtime, gr->v[4]); }; "
        "load0(); }",
        "gr->pc = 0x100004u;\n    gr->pc = 0x100008u;\n",  // addiu into r0: its pc store only
        "gr->v[2] = 0xFFFFFFFF80000000ull;",
        "gr->v[3] = 0xFFFFFFFFFFFFFFFFull;",
        "gr->v[4] = 0x8000ull;",
    });
}

// A resume label inside nested loops is entered through the head of each
// loop around it, outermost first, so that every loop keeps one entry.
TEST(TranslatorEmission, ResumeIntoANestedLoopPassesItsOuterHead) {
    expectCodeContains({
        0x24020003u,  // addiu $2, $0, 3
        0x24030005u,  // outer: addiu $3, $0, 5
        0x2463FFFFu,  // inner: addiu $3, $3, -1
        0x1460FFFEu,  // bne   $3, $0, inner
        0x00000000u,  // nop
        0x2442FFFFu,  // addiu $2, $2, -1
        0x1440FFFAu,  // bne   $2, $0, outer
        0x00000000u,  // nop
        kJrRa, kNop,
    }, {
        "case 0x100004u: goto L_00100004;",
        "case 0x100008u: resumeAt = 0x100008u; goto L_00100004;",
        "L_00100004:\n    if (resumeAt != 0) [[unlikely]] {\n        switch (resumeAt) {\n"
        "        case 0x100008u: resumeAt = 0; goto L_00100008;",
    });
}

// A base register that a 32-bit operation has just set in the same block
// reaches the compact forms as its low word plus the offset; any other base
// (a 64-bit result, a value from before the block, one set before a label)
// as its doubleword plus the sign-extended offset.
TEST(TranslatorEmission, FreshWordBasesPassTheirLowWord) {
    expectCodeContains({
        0x01221021u,  // addu  $2, $9, $2
        0x8C430000u,  // lw    $3, 0($2)
        0x00A6202Du,  // daddu $4, $5, $6
        0x8C870004u,  // lw    $7, 4($4)
        0x8D080008u,  // lw    $8, 8($8)
        0x254A0004u,  // addiu $10, $10, 4
        0xA147FFFDu,  // sb    $7, -3($10)
        0x256B0004u,  // addiu $11, $11, 4
        0x8D6C0000u,  // loop: lw $12, 0($11)
        0x1580FFFEu,  // bne   $12, $0, loop
        kNop, kJrRa, kNop,
    }, {
        "r5900::load32Signed(rdram, gr, runtime, std::uint64_t(std::uint32_t(gr->v[2]))); }; gr->v[3] =",
        "r5900::load32Signed(rdram, gr, runtime, gr->v[4] + 0x4ull); }; gr->v[7] =",
        "r5900::load32Signed(rdram, gr, runtime, gr->v[8] + 0x8ull); }; gr->v[8] =",
        "r5900::store8(rdram, gr, runtime, std::uint64_t(std::uint32_t(gr->v[10]) + 0xFFFFFFFDu), ",
        "r5900::load32Signed(rdram, gr, runtime, gr->v[11]); }; gr->v[12] =",
    });
}

// MULT takes the sign extensions of its factors' words: a register that a
// word load (or another 32-bit result) has set on every path there is its
// doubleword as it is, any other is extended from its word.
TEST(TranslatorEmission, MultFactorsKnownToBeWordExtensionsAreNotExtendedAgain) {
    expectCodeContains({
        0x8C820000u,  // lw    $2, 0($4)
        0x00451818u,  // mult  $3, $2, $5
        0x0003203Cu,  // dsll32 $4, $3, 0
        0x00823018u,  // mult  $6, $4, $2
        kJrRa, kNop,
    }, {
        "std::uint64_t(std::int64_t(gr->v[2]) * std::int64_t(std::int32_t(std::uint32_t(gr->v[5]))))",
        "std::uint64_t(std::int64_t(std::int32_t(std::uint32_t(gr->v[4]))) * std::int64_t(gr->v[2]))",
    });
}

// The registry is a table of {address, function} entries that one loop
// registers: every function start ascending, then each function's resume
// labels as a group, ascending within it, every entry naming its function.
TEST(TranslatorEmission, RegistryListsStartsThenLabels) {
    const xlat::ElfImage image = xlat::readElf(elfPath("slot_label"));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    const auto files = xlat::emitProgram(image, program, {});
    const auto registry = std::find_if(files.begin(), files.end(),
                                       [](const xlat::OutputFile& f) { return f.name == "translated_registry.cpp"; });
    ASSERT_NE(registry, files.end());
    std::vector<std::pair<std::uint32_t, std::string>> expected;
    for (const xlat::Function& f : program.functions) {
        expected.emplace_back(f.start, f.name);
    }
    std::size_t labels = 0;
    for (const xlat::Function& f : program.functions) {
        for (std::uint32_t l : f.resumeLabels) {
            expected.emplace_back(l, f.name);
            ++labels;
        }
    }
    ASSERT_GT(labels, 0u);
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::istringstream lines(registry->text);
    for (std::string text; std::getline(lines, text);) {
        unsigned address = 0;
        char name[128] = {};
        if (std::sscanf(text.c_str(), " {0x%Xu, &%127[A-Za-z0-9_]},", &address, name) == 2) {
            entries.emplace_back(address, name);
        }
    }
    EXPECT_EQ(entries, expected);
    // One registration, in a loop over the table.
    std::size_t calls = 0;
    for (std::size_t at = 0; (at = registry->text.find("registerFunction(", at)) != std::string::npos; ++at) {
        ++calls;
    }
    EXPECT_EQ(calls, 1u);
}

// The computed gotos of computed_goto.c: every label that only a constant in
// code names is a registered entry of its function (each starts the block
// returning one of the values written in the C), and every register jump
// whose targets the analysis knows lands on jump labels of its function.
TEST(TranslatorAnalysis, ComputedGotoLabelsAreEntries) {
    const xlat::ElfImage image = xlat::readElf(elfPath("computed_goto"));
    const xlat::Program program = xlat::analyzeProgram(image, {});
    struct Case {
        const char* function;
        std::size_t returns;    // labels that start a block returning a value of the C
        std::size_t jumps;      // register jumps other than returns
        std::size_t targets;    // distinct known targets of those jumps
        bool bounded;
    } cases[] = {
        {"pick", 3, 1, 3, true},     // the table is stored in the frame and read back
        {"machine", 0, 2, 3, true},  // the folded table: three label constants in registers; the states loop
        {"offset", 4, 1, 4, true},   // base label plus the four offsets of the data table
        {"span", 3, 2, 2, true},     // base label plus a difference of two labels
    };
    for (const Case& c : cases) {
        const xlat::Symbol* symbol = image.findSymbol(c.function);
        ASSERT_NE(symbol, nullptr) << c.function;
        const int index = program.functionStartingAt(symbol->value);
        ASSERT_GE(index, 0) << c.function;
        const xlat::Function& f = program.functions[static_cast<std::size_t>(index)];
        std::set<std::uint32_t> targets;
        std::size_t jumps = 0;
        for (const xlat::IndirectJump& j : program.indirectJumps) {
            if (!f.contains(j.address)) {
                continue;
            }
            ++jumps;
            EXPECT_EQ(j.bounded, c.bounded) << c.function << " jump at " << std::hex << j.address;
            EXPECT_TRUE(j.outside.empty()) << c.function;
            for (std::uint32_t t : j.targets) {
                EXPECT_TRUE(f.resumeLabels.count(t)) << c.function << " target " << std::hex << t;
                targets.insert(t);
            }
        }
        EXPECT_EQ(jumps, c.jumps) << c.function;
        EXPECT_EQ(targets.size(), c.targets) << c.function;
        // The labels the C names start blocks that produce a return value.
        std::size_t returnBlocks = 0;
        for (std::uint32_t l : f.resumeLabels) {
            EXPECT_TRUE(f.isEmitted(l)) << c.function << " label " << std::hex << l;
            for (std::uint32_t a = l; a < f.end && a < l + 16; a += 4) {
                const xlat::Instruction& in = f.at(a);
                if (in.op == xlat::Op::JR && in.rs == 31) {
                    ++returnBlocks;
                    break;
                }
            }
        }
        EXPECT_GE(returnBlocks, c.returns) << c.function;
    }
}

// One function of hand-assembled words at 0x100000, named by a symbol so
// that no constant is taken for a function start.
xlat::ElfImage oneFunction(const std::vector<std::uint32_t>& words) {
    xlat::ElfImage image = xlat::parseElf(makeElf(words, 0x100000));
    xlat::Symbol f;
    f.name = "f";
    f.value = 0x100000;
    f.function = true;
    image.symbols.push_back(f);
    return image;
}

// Which constants become labels, and how each register jump is classified.
TEST(TranslatorAnalysis, CodeBuiltConstantsAndRegisterJumps) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        std::set<std::uint32_t> labels;  // resume labels of the one function
        std::size_t jumps;
        bool bounded;
        std::vector<std::uint32_t> targets;
    } cases[] = {
        {"LUI before a branch, ADDIU in its delay slot",
         {0x3C020010u,  // lui v0, 0x10
          0x10800003u,  // beq a0, zero, 0x100014
          0x2442001Cu,  //  addiu v0, v0, 0x1c (slot)
          kJrRa, kNop,
          0x00400008u,  // 0x100014: jr v0
          kNop,
          0x24020007u,  // 0x10001C: addiu v0, zero, 7
          kJrRa, kNop},
         {0x10001Cu}, 1, true, {0x10001Cu}},
        {"a difference of two constants added back to the first",
         {0x3C030010u,  // lui v1, 0x10
          0x24630020u,  // addiu v1, v1, 0x20
          0x3C020010u,  // lui v0, 0x10
          0x24420028u,  // addiu v0, v0, 0x28
          0x00431023u,  // subu v0, v0, v1
          0x00621821u,  // addu v1, v1, v0
          0x00600008u,  // jr v1
          kNop,
          kJrRa, kNop,  // 0x100020
          0x24020003u,  // 0x100028: addiu v0, zero, 3
          kJrRa, kNop},
         {0x100020u, 0x100028u}, 1, true, {0x100028u}},
        {"a constant of an address a branch of the function reaches: a jump label only",
         {0x3C020010u,  // lui v0, 0x10
          0x24420018u,  // addiu v0, v0, 0x18
          0x10800003u,  // beq a0, zero, 0x100018
          kNop,
          0x00400008u,  // jr v0
          kNop,
          0x24020001u,  // 0x100018: addiu v0, zero, 1
          kJrRa, kNop},
         {}, 1, true, {0x100018u}},
        {"a table stored in the frame and read back through an index",
         {0x27BDFFF0u,  // addiu sp, sp, -16
          0x3C020010u,  // lui v0, 0x10
          0x2442002Cu,  // addiu v0, v0, 0x2c
          0xAFA20000u,  // sw v0, 0(sp)
          0x00042080u,  // sll a0, a0, 2
          0x03A42021u,  // addu a0, sp, a0
          0x8C820000u,  // lw v0, 0(a0)
          0x00400008u,  // jr v0
          kNop,
          kJrRa,
          0x27BD0010u,  //  addiu sp, sp, 16
          0x24020002u,  // 0x10002C: addiu v0, zero, 2
          kJrRa,
          0x27BD0010u},
         {0x10002Cu}, 1, true, {0x10002Cu}},
        {"the same with a store through an unknown pointer before the load",
         {0x27BDFFF0u, 0x3C020010u,
          0x24420030u,  // addiu v0, v0, 0x30
          0xAFA20000u,
          0xACA00000u,  // sw zero, 0(a1): may overwrite the table
          0x00042080u, 0x03A42021u, 0x8C820000u, 0x00400008u, kNop, kJrRa, 0x27BD0010u,
          0x24020002u,  // 0x100030
          kJrRa, 0x27BD0010u},
         {0x100030u}, 1, false, {}},
        {"a jump through a loaded word",
         {0x8C820000u,  // lw v0, 0(a0)
          0x00400008u,  // jr v0
          kNop, kJrRa, kNop},
         {}, 1, false, {}},
        {"a call through a loaded pointer",
         {0x8C820008u,  // lw v0, 8(a0)
          0x0040F809u,  // jalr v0
          kNop, kJrRa, kNop},
         {0x10000Cu}, 1, false, {}},  // the call's return address
        {"a constant that points at data kept among the code",
         {0x3C020010u,  // lui v0, 0x10
          0x24420010u,  // addiu v0, v0, 0x10
          kJrRa, kNop,
          0x4C000000u,  // 0x100010: not an instruction
          0xFFFFFFFFu},
         {}, 0, false, {}},
    };
    for (const Case& c : cases) {
        const xlat::ElfImage image = oneFunction(c.words);
        const xlat::Program program = xlat::analyzeProgram(image, {});
        ASSERT_EQ(program.functions.size(), 1u) << c.what;
        EXPECT_EQ(program.functions[0].resumeLabels, c.labels) << c.what;
        ASSERT_EQ(program.indirectJumps.size(), c.jumps) << c.what;
        if (c.jumps != 0) {
            EXPECT_EQ(program.indirectJumps[0].bounded, c.bounded) << c.what;
            EXPECT_EQ(program.indirectJumps[0].targets, c.targets) << c.what;
        }
        EXPECT_NO_THROW(xlat::emitProgram(image, program, {})) << c.what;
    }
}

// The report names the count and every jump whose targets are not bounded.
TEST(TranslatorAnalysis, IndirectJumpReport) {
    const xlat::ElfImage image = oneFunction({0x8C990004u, 0x0320F809u, kNop,  // lw t9, 4(a0); jalr t9
                                              0x8C820000u, 0x00400008u, kNop}); // lw v0, 0(a0); jr v0
    const xlat::Program program = xlat::analyzeProgram(image, {});
    const std::vector<std::string> lines = xlat::describeIndirectJumps(program);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "indirect jumps: 2 (jr 1, jalr 1); targets not bounded: 2");
    EXPECT_EQ(lines[1], "  0x00100004 jalr $25 in sub_00100000_0x100000: targets not bounded");
    EXPECT_EQ(lines[2], "  0x00100010 jr $2 in sub_00100000_0x100000: targets not bounded");
    const std::vector<std::string> capped = xlat::describeIndirectJumps(program, 1);
    ASSERT_EQ(capped.size(), 3u);
    EXPECT_EQ(capped[2], "  ... and 1 more");
}

// The command prints the count for each program it translates.
TEST(TranslatorErrors, CommandPrintsTheIndirectJumpCount) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "translator_report";
    std::filesystem::remove_all(dir);
    const std::string cmd = std::string(VANTORRA_TRANSLATE) + " '" + elfPath("computed_goto") + "' '" +
                            (dir / "out").string() + "' --namespace computed_goto > '" +
                            (dir.string() + ".txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir.string() + ".txt");
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("computed_goto.elf: indirect jumps: 6 (jr 6, jalr 0); targets not bounded: 0\n"),
              std::string::npos)
        << text;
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
