// The decoder's mnemonics against binutils: every word of every committed
// guest ELF, and a table of assembled R5900-only forms, must decode to the
// name `mipsel-linux-gnu-objdump -d -m mips:5900 -M no-aliases` prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

#include "guest_run.h"
#include "r5900_decoder.h"

namespace {

bool haveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Disassembled {
    std::uint32_t address;
    std::uint32_t word;
    std::string mnemonic;
};

std::vector<Disassembled> objdump(const std::string& path) {
    const std::string cmd = "mipsel-linux-gnu-objdump -d -m mips:5900 -M no-aliases '" + path + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<Disassembled> out;
    if (pipe == nullptr) {
        return out;
    }
    static const std::regex line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+))");
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::cmatch m;
        if (std::regex_search(buf, m, line)) {
            out.push_back({static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16)),
                           static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16)), m[3].str()});
        }
    }
    pclose(pipe);
    return out;
}

TEST(Decoder, MatchesObjdumpOnEveryCorpusWord) {
    if (!haveTool("mipsel-linux-gnu-objdump")) {
        GTEST_SKIP() << "mipsel-linux-gnu-objdump not installed";
    }
    std::size_t words = 0;
    for (const auto& entry : std::filesystem::directory_iterator(translator_test::sourcePath("guest/bin"))) {
        if (entry.path().extension() != ".elf") {
            continue;
        }
        for (const Disassembled& d : objdump(entry.path().string())) {
            const xlat::Instruction in = xlat::decode(d.word, d.address);
            // guest_sqrtf's SQRT.S (operand in ft, the R5900 form) is a
            // generic coprocessor word to binutils.
            if (in.mnemonic() == "sqrt.s" && d.mnemonic == "c1") {
                ++words;
                continue;
            }
            EXPECT_EQ(in.mnemonic(), d.mnemonic)
                << entry.path().filename().string() << " at " << std::hex << d.address << " word " << d.word;
            ++words;
        }
    }
    EXPECT_GT(words, 1000u);
}

// R5900-only forms the C corpus does not produce, assembled by binutils.
TEST(Decoder, MatchesObjdumpOnAssembledR5900Forms) {
    if (!haveTool("mipsel-linux-gnu-as") || !haveTool("mipsel-linux-gnu-objdump")) {
        GTEST_SKIP() << "binutils for mipsel not installed";
    }
    const std::string source = translator_test::sourcePath("tests/translator/r5900_forms.s");
    const std::string object = testing::TempDir() + "/r5900_forms.o";
    const std::string cmd = "mipsel-linux-gnu-as -march=r5900 -mabi=32 '" + source + "' -o '" + object + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto listing = objdump(object);
    ASSERT_GT(listing.size(), 150u);
    for (const Disassembled& d : listing) {
        EXPECT_EQ(xlat::decode(d.word, d.address).mnemonic(), d.mnemonic) << std::hex << d.word;
    }
}

// Seeded random words, weighted toward the opcode groups with sub-tables:
// every word decodes to the instruction binutils sees, and a word binutils
// calls data (or a generic coprocessor operation, or the JALX the R5900 does
// not have) is no instruction for the decoder either.
TEST(Decoder, RandomWordsMatchObjdump) {
    if (!haveTool("mipsel-linux-gnu-as") || !haveTool("mipsel-linux-gnu-objdump")) {
        GTEST_SKIP() << "binutils for mipsel not installed";
    }
    std::mt19937 random(20261219);
    const std::uint32_t groups[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x1C};
    const std::string source = testing::TempDir() + "/random_words.s";
    const std::string object = testing::TempDir() + "/random_words.o";
    {
        std::ofstream out(source);
        out << ".set noreorder\n.text\n";
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t primary = (i & 1) != 0 ? groups[random() % 6] : random() % 64;
            char line[32];
            const auto word = static_cast<std::uint32_t>((primary << 26) | (random() & 0x03FF'FFFFu));
            std::snprintf(line, sizeof line, ".word 0x%08x\n", word);
            out << line;
        }
    }
    const std::string cmd = "mipsel-linux-gnu-as -march=r5900 -mabi=32 '" + source + "' -o '" + object + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto listing = objdump(object);
    ASSERT_EQ(listing.size(), 20000u);
    std::size_t mismatches = 0;
    for (const Disassembled& d : listing) {
        std::string expected = d.mnemonic;
        if (expected == ".word" || expected == "c0" || expected == "c1" || expected == "c2" || expected == "jalx") {
            expected = "(invalid)";
        }
        const std::string decoded = xlat::decode(d.word, d.address).mnemonic();
        // SQRT.S with its operand in ft, as the R5900 reads it, is a generic
        // coprocessor word to binutils, which puts the operand in fs.
        if (decoded == "sqrt.s" && d.mnemonic == "c1") {
            continue;
        }
        if (decoded != expected && ++mismatches <= 20) {
            ADD_FAILURE() << std::hex << d.word << ": decoder " << decoded << ", objdump " << d.mnemonic;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Decoder, BranchTargetsAndFlow) {
    const xlat::Instruction jal = xlat::decode(0x0C040010u, 0x100000u);  // jal 0x100040
    EXPECT_EQ(jal.op, xlat::Op::JAL);
    EXPECT_EQ(jal.branchTarget(), 0x100040u);
    EXPECT_EQ(jal.flow(), xlat::Flow::Call);
    const xlat::Instruction back = xlat::decode(0x1500FFFEu, 0x100568u);  // bnez t0, -2
    EXPECT_EQ(back.branchTarget(), 0x100564u);
    EXPECT_EQ(back.flow(), xlat::Flow::Branch);
    EXPECT_EQ(xlat::decode(0x5440FFFFu, 0x100000u).flow(), xlat::Flow::BranchLikely);  // bnel
    EXPECT_EQ(xlat::decode(0x03E00008u, 0).flow(), xlat::Flow::JumpReg);
    EXPECT_EQ(xlat::decode(0x0040F809u, 0).flow(), xlat::Flow::CallReg);
    EXPECT_TRUE(xlat::decode(0x04110001u, 0).linksRa());  // bal
}

}  // namespace
