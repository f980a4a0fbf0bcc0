// The committed instruction words are what the cross assembler makes of the
// tests' texts today (skipped where the toolchain is not installed).
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AssembledWords, CommittedTableIsCurrent) {
    if (std::system("command -v mipsel-linux-gnu-as >/dev/null 2>&1 && command -v mipsel-linux-gnu-objcopy >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cross toolchain not installed";
    }
    const std::filesystem::path here = SEMANTICS_SOURCE_DIR;
    const std::filesystem::path fresh = std::filesystem::temp_directory_path() / ("vantorra_assembled_words_" + std::to_string(::getpid()) + ".inc");
    const std::string command = "sh '" + (here / "assemble_words.sh").string() + "' '" + fresh.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(slurp(fresh), slurp(here / "assembled_words.inc")) << "run tests/semantics/assemble_words.sh";
    std::filesystem::remove(fresh);
}

}  // namespace
