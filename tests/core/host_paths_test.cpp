// The environment settings that choose host paths at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "startup_settings.h"

namespace {

// Each test sets environment variables, calls applyHostPathSettings on a fresh IoPaths, and checks
// the result and the fields it filled. The environment belongs to the whole process, so the
// fixture clears both variables before and after each test; otherwise the caller's shell or an
// earlier test could decide the outcome. They are cleared, not restored, so a value set before the
// run is gone afterwards.
class HostPathSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("vantorra-paths-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("ZARN_ROMVER");
    }
    void TearDown() override {
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("ZARN_ROMVER");
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path fileOfSize(const char* name, std::size_t size) {
        const auto path = m_dir / name;
        // The temporary stream closes at the end of this statement, so the file has its full size
        // before anyone looks at it.
        std::ofstream(path, std::ios::binary) << std::string(size, 'R');
        return path;
    }

    std::filesystem::path m_dir;
};

TEST_F(HostPathSettingsTest, RomverMustBeExactlySixteenBytes) {
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // The sizes on either side of 16 catch a check that tests only a minimum or only a maximum.
    for (const Case& c : {Case{15, false}, Case{16, true}, Case{17, false}}) {
        const auto file = fileOfSize(("romver" + std::to_string(c.size)).c_str(), c.size);
        ::setenv("ZARN_ROMVER", file.c_str(), 1);
        PS2Runtime::IoPaths paths;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vantorra::applyHostPathSettings(paths, std::nullopt), c.accepted) << c.size;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.accepted) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(paths.romverPath, file);
        } else {
            EXPECT_EQ(err, "ZARN_ROMVER must point to an extracted 16-byte ROMVER file\n");
        }
    }
    // A folder and a missing file are refused the same way.
    for (const auto& bad : {m_dir, m_dir / "missing"}) {
        ::setenv("ZARN_ROMVER", bad.c_str(), 1);
        PS2Runtime::IoPaths paths;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(vantorra::applyHostPathSettings(paths, std::nullopt));
        // The text is dropped, but the call is still needed: GoogleTest allows one stderr capture
        // at a time, and the next round starts another.
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(HostPathSettingsTest, EmptyValuesAreIgnored) {
    ::setenv("ZARN_ROMVER", "", 1);
    ::setenv("LOCALAPPDATA", "", 1);
    PS2Runtime::IoPaths paths;
    // The preset value shows that an empty LOCALAPPDATA leaves the field alone rather than
    // clearing it or building a path from nothing.
    paths.memoryCardRoot = "/derived/mc0";
    EXPECT_TRUE(vantorra::applyHostPathSettings(paths, std::nullopt));
    EXPECT_EQ(paths.memoryCardRoot, "/derived/mc0");
    EXPECT_TRUE(paths.romverPath.empty());
}

TEST_F(HostPathSettingsTest, LocalAppDataAndDiscImagePickTheirFolders) {
    ::setenv("LOCALAPPDATA", "/home/user/AppData/Local", 1);
    PS2Runtime::IoPaths paths;
    EXPECT_TRUE(vantorra::applyHostPathSettings(paths, std::filesystem::path("disc.iso")));
    EXPECT_EQ(paths.memoryCardRoot, std::filesystem::path("/home/user/AppData/Local") / "Vantorra" / "Saves");
    // A relative name comes back absolute, so a later change of working directory cannot redirect
    // it.
    EXPECT_TRUE(paths.discImagePath.is_absolute());
    EXPECT_EQ(paths.discImagePath.filename(), "disc.iso");
}

}  // namespace
