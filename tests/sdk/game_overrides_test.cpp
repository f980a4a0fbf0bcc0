// The override registry: the built-in rules for the other title (through the
// real executable load), the matching rules of registered descriptors, the
// CRC-32 against Python's zlib, and the failure and refusal lines.
//
// The registry lives for the whole process and never forgets a descriptor, so
// every descriptor registered here names an executable of its own (or counts
// only), and tests stay independent of their order.
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ps2_compat_layouts.h"
#include "ps2_runtime.h"
#include "sdk/ps2_game_overrides.h"
#include "sdk/ps2_mpeg.h"

namespace {

namespace fs = std::filesystem;
namespace go = ps2_game_overrides;

// One counter per test callback.
std::array<int, 16> g_applied{};

template <int N>
void countApply(PS2Runtime&) {
    ++g_applied[N];
}

// Indices into g_applied.
enum Counter {
    kCatchAll,
    kEmptyName,
    kEntryRule,
    kCrcCheck,
    kCrcCheckWrong,
    kFixtureRule,
    kFixtureWrong,
    kUnreadableA,
    kUnreadableB,
    kUnreadableNoCrc,
    kCaseRule,
    kHighByteRule,
    kTrailingSeparator,
    kRegistersLate,
    kLate,
};

void registersLate(PS2Runtime&) {
    ++g_applied[kRegistersLate];
    if (g_applied[kRegistersLate] == 1) {
        go::registerDescriptor({"late", "late_rule.elf", 0, 0, &countApply<kLate>});
    }
}

const PS2SoundDriverCompatLayout kGravoSoundDriver = [] {
    PS2SoundDriverCompatLayout l{};
    l.checksumTableA = 0x1E0EF10;
    l.checksumTableB = 0x1E0EF20;
    l.altChecksumTableA = 0x1E1EF10;
    l.altChecksumTableB = 0x1E1EF20;
    l.busyFlagAddr = 0x1E212C8;
    l.completionCallbacks = {0x2EAC20, 0x2EAC30, 0x2FAC20, 0x2FAC30};
    l.clearBusyCallbacks = {0x2EAC30, 0x2FAC30};
    return l;
}();

constexpr PS2DtxCompatLayout kGravoDtx{0x7D000000, 0x1F18000, 0x1F1FF00, 32, 0x34FED0, 0x34FFD0, 0x2FABC0};
constexpr PS2MpegCompatLayout kGravoMpeg{0x1E27140, 0x1E271E8, 0x1E21914, 1, 0, 2, 3, 3};

void expectDefaultLayouts() {
    const PS2DtxCompatLayout dtx = ps2_syscalls::getDtxCompatLayout();
    EXPECT_EQ(dtx, PS2DtxCompatLayout{});
    EXPECT_EQ(dtx.urpcObjectStride, 32u);
    EXPECT_FALSE(dtx.isConfigured());
    EXPECT_EQ(ps2_syscalls::getSoundDriverCompatLayout(), PS2SoundDriverCompatLayout{});
    const PS2MpegCompatLayout mpeg = ps2_stubs::getMpegCompatLayout();
    EXPECT_EQ(mpeg, (PS2MpegCompatLayout{0, 0, 0, 1, 0, 2, 3, 3}));
}

void expectGravoLayouts() {
    EXPECT_EQ(ps2_syscalls::getSoundDriverCompatLayout(), kGravoSoundDriver);
    EXPECT_EQ(ps2_syscalls::getDtxCompatLayout(), kGravoDtx);
    EXPECT_EQ(ps2_stubs::getMpegCompatLayout(), kGravoMpeg);
}

// Runs Python's zlib.crc32 over a file: the reference the registry's
// checksum is held to.
std::uint32_t pythonCrc32(const fs::path& path) {
    const std::string command =
        "python3 -c \"import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))\" '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3";
        return 0;
    }
    char line[64] = {};
    const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
    const int status = pclose(pipe);
    if (!got || status != 0) {
        ADD_FAILURE() << "python3 zlib.crc32 failed";
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(line));
}

class GameOverridesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vantorra_overrides_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        ps2_syscalls::clearSoundDriverCompatLayout();
        ps2_syscalls::clearDtxCompatLayout();
        ps2_stubs::clearMpegCompatLayout();
    }

    fs::path writeFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Applies the rules as an executable load does; returns standard error.
    std::string apply(const std::string& path, std::uint32_t entry = 0x100000) {
        ::testing::internal::CaptureStderr();
        go::applyMatching(runtime, path, entry);
        return ::testing::internal::GetCapturedStderr();
    }

    PS2Runtime runtime;
    fs::path dir;
};

// The other title's executable, loaded from any folder under any letter case,
// installs all three layouts; the same file under this game's name gets the
// defaults, and so does every load after it.
TEST_F(GameOverridesTest, OtherTitlesExecutableInstallsItsLayoutsThroughTheLoader) {
    ASSERT_TRUE(runtime.initialize("overrides-test", true));
    const fs::path demo = fs::path(VANTORRA_SOURCE_DIR) / "guest/demo/demo.elf";
    const std::vector<std::uint8_t> image = [&] {
        std::ifstream in(demo, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_FALSE(image.empty());

    struct Case {
        const char* relative;
        bool other;  // the other title's name
    };
    const Case cases[] = {
        {"tzol_731.46", true},
        {"disc/TZOL_731.46", true},               // upper case, in a folder
        {"a/b/c/Tzol_731.46", true},              // mixed case, deeper
        {"SKZR_418.07", false},                   // this game
        {"tzol_731.46.bak", false},               // a longer name
        {"tzol_731.46_dir/SKZR_418.07", false},   // the name only as a folder
        {"again/tzol_731.46", true},
        {"SLUS_000.00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const fs::path path = writeFile(c.relative, image);
        ASSERT_TRUE(runtime.loadELF(path.string()));
        if (c.other) {
            expectGravoLayouts();
        } else {
            expectDefaultLayouts();
        }
    }
}

// Host paths with either separator, handed straight to the registry.
TEST_F(GameOverridesTest, FileNameIsTakenAfterEitherSeparator) {
    const struct {
        const char* path;
        bool other;
    } cases[] = {
        {"C:\\Games\\TZOL_731.46", true},
        {"/mnt/disc\\sub/tzol_731.46", true},
        {"tzol_731.46\\SKZR_418.07", false},
        {"tzol_731.46/", false},  // ends in a separator: compared as a whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(apply(c.path), "");
        if (c.other) {
            expectGravoLayouts();
        } else {
            expectDefaultLayouts();
        }
    }
}

TEST_F(GameOverridesTest, DescriptorMatchingRules) {
    static const bool registered = [] {
        go::registerDescriptor({"catch-all", nullptr, 0, 0, &countApply<kCatchAll>});
        go::registerDescriptor({"empty name", "", 0, 0, &countApply<kEmptyName>});
        go::registerDescriptor({"case", "Case_Rule.ELF", 0, 0, &countApply<kCaseRule>});
        // 0xC9 and 0xE9 are upper and lower case E-acute in Latin-1: not ASCII,
        // so they do not fold.
        go::registerDescriptor({"high byte", "caf\xC9.elf", 0, 0, &countApply<kHighByteRule>});
        go::registerDescriptor({"trailing", "games/DirRule/", 0, 0, &countApply<kTrailingSeparator>});
        go::registerDescriptor({"registers", "registers_late.elf", 0, 0, &registersLate});
        return true;
    }();
    ASSERT_TRUE(registered);
    g_applied.fill(0);

    struct Case {
        const char* path;
        Counter counter;
        int applied;  // how often that rule ran for this path
    };
    const Case cases[] = {
        {"x/case_rule.elf", kCaseRule, 1},         // differs only in ASCII case
        {"x/CASE_RULE.elf", kCaseRule, 1},
        {"x/case_rule.el", kCaseRule, 0},          // one byte shorter
        {"x/caf\xC9.elf", kHighByteRule, 1},       // the same bytes
        {"x/caf\xE9.elf", kHighByteRule, 0},       // differs above 0x7F
        {"x/CAF\xC9.ELF", kHighByteRule, 1},       // ASCII part folded
        {"games/dirrule/", kTrailingSeparator, 1}, // the whole path, case folded
        {"other/dirrule/", kTrailingSeparator, 0},
        {"dirrule", kTrailingSeparator, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int before = g_applied[c.counter];
        const int catchAllBefore = g_applied[kCatchAll];
        const int emptyBefore = g_applied[kEmptyName];
        EXPECT_EQ(apply(c.path), "");
        EXPECT_EQ(g_applied[c.counter] - before, c.applied);
        // Rules without a name, entry or checksum apply at every load.
        EXPECT_EQ(g_applied[kCatchAll] - catchAllBefore, 1);
        EXPECT_EQ(g_applied[kEmptyName] - emptyBefore, 1);
    }

    // A rule registered by an apply callback takes part from the next load on.
    apply("registers_late.elf");
    EXPECT_EQ(g_applied[kRegistersLate], 1);
    EXPECT_EQ(g_applied[kLate], 0);
    apply("late_rule.elf");
    EXPECT_EQ(g_applied[kLate], 1);
}

// An entry point that differs skips the rule before its file is read: no
// checksum is attempted, so a missing file says nothing.
TEST_F(GameOverridesTest, EntryPointIsTestedBeforeTheFileIsRead) {
    static const bool registered = [] {
        go::registerDescriptor({"entry", "entry_rule.elf", 0x00100008, 0x12345678, &countApply<kEntryRule>});
        return true;
    }();
    ASSERT_TRUE(registered);
    g_applied[kEntryRule] = 0;
    const std::string missing = (dir / "entry_rule.elf").string();
    EXPECT_EQ(apply(missing, 0x00200000), "");
    EXPECT_EQ(apply(missing, 0x00100009), "");
    EXPECT_EQ(apply(missing, 0x00100008), "[game_overrides] failed to compute CRC32 for '" + missing + "'\n");
    EXPECT_EQ(g_applied[kEntryRule], 0);
}

// With an executable that cannot be opened, the failure line is written once
// for the load, both checksum rules are skipped, and the rule without a
// checksum still applies.
TEST_F(GameOverridesTest, UnreadableExecutableSkipsEveryChecksumRuleWithOneLine) {
    static const bool registered = [] {
        go::registerDescriptor({"crc a", "unreadable.elf", 0, 0x11111111, &countApply<kUnreadableA>});
        go::registerDescriptor({"no crc", "unreadable.elf", 0, 0, &countApply<kUnreadableNoCrc>});
        go::registerDescriptor({"crc b", "unreadable.elf", 0, 0x22222222, &countApply<kUnreadableB>});
        return true;
    }();
    ASSERT_TRUE(registered);
    g_applied.fill(0);
    const std::string path = (dir / "nowhere" / "unreadable.elf").string();
    const std::string line = "[game_overrides] failed to compute CRC32 for '" + path + "'\n";
    EXPECT_EQ(apply(path), line);
    EXPECT_EQ(apply(path), line);  // once per load, again at the next load
    EXPECT_EQ(g_applied[kUnreadableA], 0);
    EXPECT_EQ(g_applied[kUnreadableB], 0);
    EXPECT_EQ(g_applied[kUnreadableNoCrc], 2);
}

// The check value of CRC-32 ("123456789" gives 0xCBF43926), and a fixture of
// 10,007 seeded random bytes (two whole 4,096-byte blocks and a partial one)
// whose checksum Python's zlib computes.
TEST_F(GameOverridesTest, ChecksumRulesMatchTheStandardCrc32) {
    const std::string check = "123456789";
    const fs::path checkPath = writeFile("crc_check.bin", std::vector<std::uint8_t>(check.begin(), check.end()));
    EXPECT_EQ(pythonCrc32(checkPath), 0xCBF43926u);

    std::mt19937 random(35);
    std::vector<std::uint8_t> fixture(10'007);
    for (std::uint8_t& byte : fixture) {
        byte = static_cast<std::uint8_t>(random());
    }
    const fs::path fixturePath = writeFile("crc_fixture.bin", fixture);
    const std::uint32_t fixtureCrc = pythonCrc32(fixturePath);
    ASSERT_NE(fixtureCrc, 0u);

    static bool registered = false;
    if (!registered) {
        registered = true;
        go::registerDescriptor({"check", "crc_check.bin", 0, 0xCBF43926, &countApply<kCrcCheck>});
        go::registerDescriptor({"check wrong", "crc_check.bin", 0, 0xCBF43927, &countApply<kCrcCheckWrong>});
        go::registerDescriptor({"fixture", "crc_fixture.bin", 0, fixtureCrc, &countApply<kFixtureRule>});
        go::registerDescriptor({"fixture wrong", "crc_fixture.bin", 0, fixtureCrc ^ 0x8000'0000u,
                                &countApply<kFixtureWrong>});
    }
    g_applied.fill(0);
    EXPECT_EQ(apply(checkPath.string()), "");
    EXPECT_EQ(apply(fixturePath.string()), "");
    EXPECT_EQ(g_applied[kCrcCheck], 1);
    EXPECT_EQ(g_applied[kCrcCheckWrong], 0);
    EXPECT_EQ(g_applied[kFixtureRule], 1);
    EXPECT_EQ(g_applied[kFixtureWrong], 0);
}

TEST_F(GameOverridesTest, DescriptorWithoutApplyIsRefused) {
    ::testing::internal::CaptureStderr();
    go::registerDescriptor({"no apply", "refused.elf", 0, 0, nullptr});
    go::AutoRegister registrar({"no apply either", "", 0, 0, nullptr});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] ignoring descriptor with null apply callback.\n"
              "[game_overrides] ignoring descriptor with null apply callback.\n");
    // The registry is as it was: a load that the refused rules would match
    // runs the built-in and counting rules only, without touching a null
    // callback.
    EXPECT_EQ(apply("refused.elf"), "");
    expectDefaultLayouts();
}

// Installing one title's layouts and loading another executable resets them.
TEST_F(GameOverridesTest, EveryLoadStartsFromTheDefaultLayouts) {
    ps2_syscalls::setSoundDriverCompatLayout(kGravoSoundDriver);
    ps2_syscalls::setDtxCompatLayout(kGravoDtx);
    ps2_stubs::setMpegCompatLayout(kGravoMpeg);
    expectGravoLayouts();
    apply("SKZR_418.07");
    expectDefaultLayouts();
}

}  // namespace
