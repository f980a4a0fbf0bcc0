// The entry program's command line: exit codes and exact texts, driven through
// the real executable, plus the parser's own edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_process.h"
#include "startup_settings.h"

namespace {

using vantorra::test::runProcess;
using vantorra::test::shellQuote;

// Rejected command lines run as separate processes and are judged by exit code, stderr and stdout,
// while accepted ones go straight to parseCommandLine so that the parsed fields can be inspected.
// The fixture supplies a real file and a real folder, because the outcome depends on what a path
// points to. The file holds plain text, so a path is accepted here without being a valid ELF. The
// decimal parser behind no fixture is tested by itself with accepted and refused texts.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests in one
        // process share the name, so TearDown has to empty it for the next.
        m_dir = std::filesystem::temp_directory_path() / ("vantorra-cl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_file = (m_dir / "game.elf").string();
        std::ofstream(m_file) << "not an elf";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    std::string m_file;
};

constexpr const char* kUsage =
    "Usage: Vantorra.exe [--probe[=dispatches]] <extracted/SKZR_418.07> [original.iso]\n";

TEST_F(CommandLineTest, RejectedArgumentsPrintTheirTextAndExitTwo) {
    const std::string f = shellQuote(m_file);
    const std::string folder = shellQuote(m_dir.string());
    struct Case {
        std::string args;
        const char* text;
    };
    const Case cases[] = {
        {"", kUsage},
        {"--probe", kUsage},
        {f + " " + f + " " + f, kUsage},  // three paths
        {f + " " + folder, kUsage},        // a folder as disc image
        {"--probex " + f, kUsage},         // taken as a path, which is no file
        {"missing.elf", kUsage},
        {"--probe=1 " + f, "Invalid probe dispatch limit\n"},
        {"--probe= " + f, "Invalid probe dispatch limit\n"},
        {"--probe=12x " + f, "Invalid probe dispatch limit\n"},
        {"--probe=-5 " + f, "Invalid probe dispatch limit\n"},
        {"--probe=+5 " + f, "Invalid probe dispatch limit\n"},
        {"--probe=4294967296 " + f, "Invalid probe dispatch limit\n"},
        // The limit is checked before the arguments are counted.
        {"--probe=1", "Invalid probe dispatch limit\n"},
        {"--probe=1 a b c d", "Invalid probe dispatch limit\n"},
    };
    for (const Case& c : cases) {
        // The arguments are joined into one command string: paths were quoted beforehand, while
        // the spaces between them still separate arguments.
        const auto result = runProcess(std::string(VANTORRA_EXE) + " " + c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args;
        EXPECT_EQ(result.err, c.text) << c.args;
        EXPECT_EQ(result.out, "") << c.args;
    }
}

TEST_F(CommandLineTest, ParserAcceptsProbeForms) {
    auto parse = [&](std::vector<std::string> args) { return vantorra::parseCommandLine(args); };

    auto plain = parse({"Vantorra", m_file});
    ASSERT_TRUE(plain.commandLine);
    EXPECT_FALSE(plain.commandLine->probe);
    EXPECT_TRUE(plain.commandLine->executable.is_absolute());
    EXPECT_FALSE(plain.commandLine->discImage);

    auto probe = parse({"Vantorra", "--probe", m_file, m_file});
    ASSERT_TRUE(probe.commandLine);
    EXPECT_TRUE(probe.commandLine->probe);
    // A bare --probe carries no number and yields a limit of 2.
    EXPECT_EQ(probe.commandLine->dispatchLimit, 2u);
    EXPECT_TRUE(probe.commandLine->discImage);

    // 4294967295 is 2^32 - 1, the largest accepted limit; the table above refuses the next number.
    auto limit = parse({"Vantorra", "--probe=4294967295", m_file});
    ASSERT_TRUE(limit.commandLine);
    EXPECT_EQ(limit.commandLine->dispatchLimit, 4294967295u);
}

TEST(UnsignedDecimalTest, WholeTextOnly) {
    EXPECT_EQ(vantorra::parseUnsignedDecimal("0"), 0u);
    EXPECT_EQ(vantorra::parseUnsignedDecimal("007"), 7u);
    EXPECT_EQ(vantorra::parseUnsignedDecimal("4294967295"), 4294967295u);
    // The twenty nines exceed even 64 bits, so overflow has to be refused there as well as just
    // past 32 bits.
    for (const char* bad : {"", " 5", "5 ", "4294967296", "99999999999999999999", "0x10", "+1", "-1"}) {
        EXPECT_FALSE(vantorra::parseUnsignedDecimal(bad)) << bad;
    }
}

}  // namespace
