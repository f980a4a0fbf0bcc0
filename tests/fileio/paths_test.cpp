// Guest device paths to host paths: the device table, the spelling rules
// (backslashes, version suffixes, leading slashes, letter case), the ROMVER
// file, the ROM-relative fallbacks, and the refusal of every path that would
// leave its root, checked against what `find` sees on disk afterwards.
#include "fileio_test_support.h"

namespace {

using namespace fileio_test;
using ps2_syscalls::normalizePs2PathSuffix;
using ps2_syscalls::stripIsoVersionSuffix;
using ps2_syscalls::toLowerAscii;

TEST(PathSpelling, VersionSuffixesAndSlashes) {
    struct Case {
        const char* in;
        const char* stripped;
        const char* normalised;
    };
    const Case cases[] = {
        {"\\DATA\\FILE.BIN;1", "\\DATA\\FILE.BIN", "DATA/FILE.BIN"},
        {"DATA/FILE.BIN;123", "DATA/FILE.BIN", "DATA/FILE.BIN"},
        {"FILE.BIN;A", "FILE.BIN;A", "FILE.BIN;A"},      // not digits: kept
        {"FILE.BIN;1A", "FILE.BIN;1A", "FILE.BIN;1A"},    // digits then a letter: kept
        {"FILE.BIN;", "FILE.BIN;", "FILE.BIN;"},          // nothing after ";": kept
        {"A;1;2", "A;1;2", "A;1;2"},                      // only the first ";" counts
        {"///\\x", "///\\x", "x"},                        // every leading slash goes
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stripIsoVersionSuffix(c.in), c.stripped) << c.in;
        EXPECT_EQ(normalizePs2PathSuffix(c.in), c.normalised) << c.in;
    }
    EXPECT_EQ(toLowerAscii("HOST0:\\Ab\xC4Z"), "host0:\\ab\xC4z");  // bytes above 0x7F kept
}

TEST_F(FileIoTest, DeviceTable) {
    const auto under = [](const fs::path& root, const char* rel) { return (root / rel).lexically_normal().string(); };
    struct Case {
        const char* guest;
        std::string host;
    };
    const Case cases[] = {
        {"cdrom0:\\DATA\\FILE.BIN;1", under(disc, "DATA/FILE.BIN")},
        {"cdrom:DATA/A.DAT", under(disc, "DATA/A.DAT")},
        {"cdrom:/DATA/FILE.BIN", under(disc, "DATA/FILE.BIN")},
        {"CDROM0:\\\\DATA\\FILE.BIN", under(disc, "DATA/FILE.BIN")},  // prefix in any case
        {"cdrom0:\\DATA\\FILE.BIN;A", under(disc, "DATA/FILE.BIN;A")},
        {"\\SYSTEM.CNF;1", under(disc, "SYSTEM.CNF")},
        {"/DATA//X.BIN", under(disc, "DATA/X.BIN")},
        {"DATA/FILE.BIN", under(disc, "DATA/FILE.BIN")},              // no device: disc root
        {"mc1:SAVE/x", under(disc, "mc1:SAVE/x")},                    // other devices: folders
        {"cdfs:A", under(disc, "cdfs:A")},
        {"host0:save.dat", under(host, "save.dat")},
        {"host:a\\B.txt", under(host, "a/B.txt")},                    // remainder keeps its case
        {"HOST0:Dir/File", under(host, "Dir/File")},
        {"host0:/tmp/x", under(host, "tmp/x")},                       // leading slash: still under the root
        {"host0:", host.lexically_normal().string()},
        {"host0:a/./b/../c", under(host, "a/c")},
        {"mc0:SAVEDATA/icon.sys", under(card, "SAVEDATA/icon.sys")},
        {"mc0:", card.lexically_normal().string()},
        {"rom0:romver", romver.string()},
        {"ROM0:ROMVER", romver.string()},
        {"rom0:OSDSYS", ""},
        {"C:\\x\\y.bin", ""},                                         // host drive letters are refused
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate(c.guest), c.host) << c.guest;
        EXPECT_EQ(translate(c.guest, true), c.host) << c.guest << " with fallbacks";
    }
    EXPECT_EQ(ps2_syscalls::translatePs2Path(nullptr), "");
}

// Roots not configured fall back: host root to the base folder, the disc
// root to the host root, the card root to "mc0" in the base folder.
TEST_F(FileIoTest, ConfiguredRootsFallBack) {
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = base;
    PS2Runtime::setIoPaths(paths);  // fills the roots from the base folder
    EXPECT_EQ(ps2_syscalls::getConfiguredHostRoot(), base);
    EXPECT_EQ(ps2_syscalls::getConfiguredCdRoot(), base);
    EXPECT_EQ(ps2_syscalls::getConfiguredMcRoot(), base / "mc0");
    EXPECT_EQ(translate("rom0:romver"), "");  // no ROMVER file configured
}

// "../rom/x" read with fallbacks: "rom" inside the root, then the "rom"
// folder beside it, then the disc root's folder for the extension, then the
// path beside the root whether or not it exists.
TEST_F(FileIoTest, RomRelativeFallbackOrder) {
    const fs::path inside = host / "rom" / "sky.vk";
    const fs::path beside = base / "rom" / "sky.vk";
    const fs::path byExtension = disc / "rom" / "models" / "sky.vk";
    struct Case {
        std::vector<fs::path> present;
        bool allowFallback;
        fs::path expected;
        const char* why;
    };
    const Case cases[] = {
        {{inside, beside, byExtension}, true, inside, "inside the root first"},
        {{inside}, false, inside, "inside the root also without fallbacks"},
        {{beside, byExtension}, true, beside, "beside the root before the extension folder"},
        {{byExtension}, true, byExtension, "the extension folder"},
        {{byExtension}, false, beside, "no extension folder without fallbacks"},
        {{}, true, beside, "nothing present: beside the root"},
    };
    for (const Case& c : cases) {
        for (const fs::path& p : c.present) {
            writeText(p, "x");
        }
        EXPECT_EQ(translate("host0:../rom/sky.vk", c.allowFallback), c.expected.lexically_normal().string()) << c.why;
        for (const fs::path& p : c.present) {
            fs::remove(p);
        }
    }
    // The extension picks the folder: textures for .rgb, fonts for .vkf;
    // others have none.
    writeText(disc / "rom" / "textures" / "t.rgb", "x");
    writeText(disc / "rom" / "fonts" / "f.VKF", "x");
    writeText(disc / "rom" / "models" / "m.bin", "x");
    EXPECT_EQ(translate("host0:../rom/t.rgb", true), (disc / "rom/textures/t.rgb").string());
    EXPECT_EQ(translate("host0:../rom/f.VKF", true), (disc / "rom/fonts/f.VKF").string());
    EXPECT_EQ(translate("host0:../rom/m.bin", true), (base / "rom/m.bin").string());
    // Under the disc root too, and from a subfolder name only the file name counts.
    writeText(disc / "rom" / "models" / "deep.vk", "x");
    EXPECT_EQ(translate("cdrom0:..\\rom\\sub\\deep.vk;1", true), (disc / "rom/models/deep.vk").string());
}

// Opening for writing never takes the extension fallback.
TEST_F(FileIoTest, RomRelativeWriteIgnoresTheExtensionFallback) {
    writeText(disc / "rom" / "textures" / "x.rgb", "disc");
    fs::create_directories(base / "rom");
    const std::int32_t fd = open("host0:../rom/x.rgb", 0x602);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(writeGuestText(fd, "new"), 3);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(readText(base / "rom" / "x.rgb"), "new");
    EXPECT_EQ(readText(disc / "rom" / "textures" / "x.rgb"), "disc");
    // With the file inside the root, that one is written.
    writeText(host / "rom" / "x.rgb", "old");
    const std::int32_t again = open("host0:../rom/x.rgb", 0x602);
    EXPECT_EQ(writeGuestText(again, "in"), 2);
    close(again);
    EXPECT_EQ(readText(host / "rom" / "x.rgb"), "in");
}

// No guest path creates, changes or removes anything outside its root. Each
// one is tried as a create, a directory, a removal and a read; `find` over
// the whole temporary tree sees nothing new and nothing gone.
TEST_F(FileIoTest, EscapingPathsTouchNothingOutsideTheirRoot) {
    writeText(base / "victim.txt", "keep");
    writeText(top / "victim.txt", "keep");
    const char* const escaping[] = {
        "host0:../victim.txt",
        "host0:..\\victim.txt",
        "host:a/../../victim.txt",
        "host0:a\\b\\..\\..\\..\\victim.txt",
        "host0:../../victim.txt",
        "host0:..",
        "host0:../rom/../victim.txt",         // leaves the ROM folder beside the root
        "host0:../rom/../../victim.txt",
        "host0:/../victim.txt",
        "cdrom0:\\..\\victim.txt;1",
        "cdrom:../escape.bin",
        "mc0:../victim.txt",
        "mc0:..",
        "\\..\\victim.txt",
        "/../../victim.txt",
        "../escape.bin",
        "cdfs:/../../victim.txt",
        "C:\\victim.txt",
        "c:/escape.bin",
    };
    const std::string before = findListing(top);
    for (const char* guest : escaping) {
        SCOPED_TRACE(guest);
        EXPECT_EQ(translate(guest, true), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(guest, 0x602), -1);
        EXPECT_EQ(open(guest, 0x203), -1);
        EXPECT_EQ(open(guest, 0x1), -1);
        putString(kPathAddress, guest);
        EXPECT_EQ(call(&ps2_syscalls::fioMkdir, kPathAddress), -1);
        EXPECT_EQ(call(&ps2_syscalls::fioRemove, kPathAddress), -1);
        EXPECT_EQ(call(&ps2_syscalls::fioRmdir, kPathAddress), -1);
        EXPECT_EQ(call(&ps2_syscalls::fioChdir, kPathAddress), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("fioOpen error: Failed to translate path '" + std::string(guest) + "'"), std::string::npos);
        EXPECT_NE(err.find("fioRemove error: Path translate fail"), std::string::npos);
    }
    EXPECT_EQ(findListing(top), before);
    EXPECT_EQ(fs::current_path(), savedCwd);
    EXPECT_EQ(readText(base / "victim.txt"), "keep");

    // The one way above a root: the ROM folder beside the host root.
    fs::create_directories(base / "rom");
    const std::int32_t fd = open("host0:../rom/allowed.bin", 0x602);
    EXPECT_GE(fd, 3);
    close(fd);
    EXPECT_TRUE(fs::is_regular_file(base / "rom" / "allowed.bin"));
}

// "rom0:romver" reads the ROMVER file; any other flags fail without a line;
// other "rom0:" names do not translate.
TEST_F(FileIoTest, RomverOpensForReadingOnly) {
    const std::int32_t fd = open("rom0:romver", 1);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read(fd, kBufferAddress, 64), 15);
    EXPECT_EQ(std::memcmp(rdram + kBufferAddress, "0160EC20010704\n", 15), 0);
    close(fd);
    struct Case {
        const char* guest;
        std::uint32_t flags;
        const char* line;  // expected standard error
    };
    const Case cases[] = {
        {"rom0:romver", 2, ""},
        {"rom0:ROMVER", 0x601, ""},
        {"rom0:romver", 3, ""},
        {"rom0:OSDSYS", 1, "fioOpen error: Failed to translate path 'rom0:OSDSYS'\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(c.guest, c.flags), -1) << c.guest;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.guest;
    }
    EXPECT_EQ(readText(romver), "0160EC20010704\n");
}

}  // namespace
