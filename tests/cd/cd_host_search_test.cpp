// sceCdSearchFile on a disc root folder: exact, case-blind, leaf-name and
// loose-key look-ups, stable pseudo LBNs whose reads give the file's bytes
// then zeros, pseudo LBNs kept clear of real disc sectors, the refusals and
// the capped failure lines.
#include "cd_test_support.h"

namespace cd_test {
namespace {

using namespace ps2_stubs;

class CdHostSearchTest : public CdTest {
protected:
    void SetUp() override {
        CdTest::SetUp();
        discRoot = scratch / "disc";
        writeBytes(discRoot / "data" / "stage001.bin", pattern(3000, 1));
        writeBytes(discRoot / "Movies" / "Intro.PSS", pattern(5000, 2));
        writeBytes(discRoot / "other" / "deep" / "leaf_only.bin", pattern(10, 3));
        writeBytes(discRoot / "tiny.bin", "T");
        writeBytes(discRoot / "empty.bin", "");
        writeBytes(scratch / "outside.bin", "outside");
        useSources({}, discRoot);
    }

    static std::string pattern(std::size_t n, int seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = static_cast<char>(i * 31 + static_cast<std::size_t>(seed) * 17 + 1);
        }
        return s;
    }

    // Reads `count` sectors of a found file.
    std::string readFound(const Found& f, std::uint32_t count) {
        std::memset(rdram + kBufferAddress, 0xAA, std::size_t{count} * kSector);
        EXPECT_EQ(call(sceCdRead, {f.lbn, count, kBufferAddress, 0}), 1);
        return ram(kBufferAddress, std::size_t{count} * kSector);
    }

    fs::path discRoot;
};

TEST_F(CdHostSearchTest, FindsFilesByLooseNames) {
    struct Case {
        const char* guestPath;
        const char* hostFile;  // relative to the disc root
        const char* name;      // the result's name field
    };
    const Case cases[] = {
        {"data/stage001.bin", "data/stage001.bin", "stage001.bin"},             // exact
        {"cdrom0:\\MOVIES\\INTRO.PSS;1", "Movies/Intro.PSS", "INTRO.PSS"},      // letter case
        {"DATA\\STAGE01.BIN;1", "data/stage001.bin", "STAGE01.BIN"},            // loose key: leading zeros
        {"Data/Stage0001.Bin", "data/stage001.bin", "Stage0001.Bin"},           // loose key again
        {"ELSEWHERE/LEAF_ONLY.BIN", "other/deep/leaf_only.bin", "LEAF_ONLY.BIN"},  // leaf index
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guestPath);
        const std::string bytes = vantorra::test::readWholeFile(discRoot / c.hostFile);
        const Found f = search(sceCdSearchFile, c.guestPath);
        ASSERT_EQ(f.v0, 1);
        EXPECT_EQ(f.size, bytes.size());
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), f.lbn);
        EXPECT_EQ(call(sceCdGetError), 0);
        const std::uint32_t sectors = static_cast<std::uint32_t>((bytes.size() + kSector - 1) / kSector);
        const std::string read = readFound(f, sectors + 1);
        EXPECT_TRUE(read.substr(0, bytes.size()) == bytes);
        EXPECT_EQ(read.substr(bytes.size()), std::string(read.size() - bytes.size(), '\0'));
    }
}

TEST_F(CdHostSearchTest, PseudoLbnsAreStable) {
    const Found tiny = search(sceCdSearchFile, "TINY.BIN");
    ASSERT_EQ(tiny.v0, 1);
    EXPECT_EQ(tiny.lbn, 0x0010'0000u);
    // One sector for one byte, one free sector, then the next file.
    const Found empty = search(sceCdSearchFile, "empty.bin");
    ASSERT_EQ(empty.v0, 1);
    EXPECT_EQ(empty.lbn, 0x0010'0002u);
    EXPECT_EQ(empty.size, 0u);
    // An empty file still takes a sector.
    const Found stage = search(sceCdSearchFile, "data/stage001.bin");
    EXPECT_EQ(stage.lbn, 0x0010'0004u);
    // The same key again: the same registration.
    EXPECT_EQ(search(sceCdSearchFile, "cdrom0:\\TINY.BIN;1").lbn, tiny.lbn);
    // Another key for the same host file: a registration of its own.
    const Found again = search(sceCdSearchFile, "DATA/STAGE01.BIN");
    EXPECT_EQ(again.lbn, 0x0010'0007u);  // after two sectors and a free one
    EXPECT_EQ(readFound(again, 2), readFound(stage, 2));
    // The free sector between two files serves nothing.
    EXPECT_EQ(call(sceCdRead, {tiny.lbn + 1, 1, kBufferAddress, 0}), 0);
}

TEST_F(CdHostSearchTest, PseudoLbnsStartAboveAnInstalledDisc) {
    useSources({}, disc().installed);
    const Found f = search(sceCdSearchFile, "system.cnf");
    ASSERT_EQ(f.v0, 1);
    EXPECT_EQ(f.lbn, 0x1000'0000u);
    EXPECT_EQ(readFound(f, 1).substr(0, 5), "BOOT2");
    // The installed disc's own sectors are still there.
    EXPECT_EQ(call(sceCdGetDiskType), 0x14);
}

// An image of more than 0x00100000 sectors (sparse): pseudo LBNs begin past
// its last sector, so both stay readable.
TEST_F(CdHostSearchTest, PseudoLbnsStartAboveALargeImage) {
    const fs::path big = scratch / "big.iso";
    constexpr std::uint64_t kBigSectors = 0x0010'0010;
    {
        std::ofstream out(big, std::ios::binary);
        out << ddSectors(disc().image, 0, disc().totalSectors);
    }
    fs::resize_file(big, kBigSectors * kSector);
    useSources(big, discRoot);
    const Found f = search(sceCdSearchFile, "tiny.bin");
    ASSERT_EQ(f.v0, 1);
    EXPECT_GE(f.lbn, kBigSectors);
    EXPECT_EQ(readFound(f, 1).substr(0, 2), std::string("T\0", 2));
    EXPECT_EQ(call(sceCdRead, {0x0010'0000, 1, kBufferAddress, 0}), 1);
    EXPECT_EQ(ram(kBufferAddress, kSector), std::string(kSector, '\0'));
}

TEST_F(CdHostSearchTest, PathsOutsideTheRootAreRefused) {
    const char* paths[] = {"../outside.bin", "data/../../outside.bin", "host0:outside.bin", "C:/outside.bin",
                           "missing.bin"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        const Found f = search(sceCdSearchFile, path);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.v0, 0);
        EXPECT_EQ(ram(kResultAddress, 32), std::string(32, '\xCC'));
        EXPECT_EQ(call(sceCdGetError), -1);
    }
}

TEST_F(CdHostSearchTest, FailureLinesAreCapped) {
    auto failures = [this](const std::string& path, int times) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < times; ++i) {
            EXPECT_EQ(search(sceCdSearchFile, path).v0, 0);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::size_t lines = 0;
        for (std::size_t at = err.find("sceCdSearchFile failed: "); at != std::string::npos;
             at = err.find("sceCdSearchFile failed: ", at + 1)) {
            ++lines;
        }
        return std::make_pair(lines, err);
    };
    const auto [twenty, err] = failures("NOPE.BIN", 20);
    EXPECT_EQ(twenty, 16u);
    EXPECT_NE(err.find("sceCdSearchFile failed: NOPE.BIN (root: " + discRoot.string() + ", repeat=16)"),
              std::string::npos)
        << err;
    // Another failing path in between restarts the count.
    EXPECT_EQ(failures("OTHER.BIN", 1).first, 1u);
    EXPECT_EQ(failures("NOPE.BIN", 3).first, 3u);

    const std::uint8_t emptyPath[16] = {0, 1, 0x2F, 0, 0xAB};
    std::memcpy(rdram + kPathAddress, emptyPath, sizeof(emptyPath));
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sceCdSearchFile, {kResultAddress, kPathAddress}), 0);
    EXPECT_EQ(search(sceCdSearchFile, "cdrom0:/ \t").v0, 0);
    const std::string empties = testing::internal::GetCapturedStderr();
    EXPECT_NE(empties.find("[sceCdSearchFile] empty path at 0x100000 preview=0 1 2f 0 ab 0 0 0 0 0 0 0 0 0 0 0 ra=0x"),
              std::string::npos)
        << empties;
    EXPECT_NE(empties.find("sceCdSearchFile failed: cdrom0:/ \t (normalized path is empty, root: " +
                           discRoot.string() + ")"),
              std::string::npos)
        << empties;
    EXPECT_EQ(call(sceCdGetError), -1);
}

TEST(CdLooseKeyTest, Keys) {
    struct Case {
        const char* in;
        const char* key;
    };
    const Case numeric[] = {
        {"007", "7"}, {"000", "0"}, {"10", "10"}, {"A01B002", "a1b2"}, {"STAGE001.BIN;1", "stage1.bin"},
        {"FILE.BIN;A", "file.bin;a"}, {"X\\Y0", "x/y0"},
    };
    for (const Case& c : numeric) {
        EXPECT_EQ(normalizeCdLooseNumericKey(c.in), c.key) << c.in;
    }
    const Case relative[] = {
        {"DATA01/STAGE001.BIN;1", "data01/stage1.bin"},  // folder numbers stay
        {"cdrom0:\\A\\B\\C007", "a/b/c7"},
        {"Top.Bin", "top.bin"},
        {"  ", ""},  // no key
    };
    for (const Case& c : relative) {
        EXPECT_EQ(cdLoosePathKeyFromRelative(c.in), c.key) << c.in;
    }
    EXPECT_EQ(sanitizeForLog(std::string("a\x01\tb\x7F\xFFz\n", 8)), "a.\tb..z\n");
}

}  // namespace
}  // namespace cd_test
