// The committed instruction words are what the cross assembler makes of
// instructions.txt today; without the toolchain the check is skipped.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>

#include "semantics_test_util.h"

namespace {

// Reassembles instructions.txt into a temporary header and compares it byte for byte with the
// committed one. Both are read whole in binary mode, so line endings count as differences too.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool haveCrossToolchain() {
    return std::system("command -v mipsel-linux-gnu-as >/dev/null 2>&1 && "
                       "command -v mipsel-linux-gnu-objdump >/dev/null 2>&1") == 0;
}

TEST(AssembledFixtures, CommittedWordsMatchTheAssembler) {
    if (!haveCrossToolchain()) {
        GTEST_SKIP() << "mipsel-linux-gnu-as is not installed";
    }
    const std::filesystem::path dir = VANTORRA_MMI_FIXTURE_DIR;
    // The random suffix keeps test runs that share the temporary directory from overwriting each
    // other's output.
    const std::filesystem::path fresh =
        std::filesystem::temp_directory_path() / ("vantorra_mmi_words_" + std::to_string(std::random_device{}()) + ".h");
    const std::string command = "sh '" + (dir / "assemble.sh").string() + "' '" + (dir / "instructions.txt").string() +
                                "' '" + fresh.string() + "'";
    // An assertion, so that a failing script ends the test here, before its output is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string assembled = readFile(fresh);
    // The text is already in memory, so the file can go before the comparison, whichever way that
    // ends.
    std::filesystem::remove(fresh);
    EXPECT_EQ(assembled, readFile(dir / "instruction_words.h"))
        << "run tests/semantics_mmi/fixtures/assemble.sh and commit instruction_words.h";
}

}  // namespace
