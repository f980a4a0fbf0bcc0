// sceCdSearchIsoFile against xorriso's listing: every file under every path
// spelling, the refusals, the "NAME." record rule, and damaged images
// (records of bad lengths, loops, truncation) that fail without a crash.
#include "cd_test_support.h"

namespace cd_test {
namespace {

using namespace ps2_stubs;

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}
std::string backslashes(std::string s) {
    for (char& c : s) {
        if (c == '/') {
            c = '\\';
        }
    }
    return s;
}

// The spellings of an ISO path ("/DATA/FILE.BIN") that all find the file.
std::vector<std::string> spellings(const std::string& isoPath) {
    const std::string rel = isoPath.substr(1);
    return {
        "cdrom0:\\" + backslashes(rel) + ";1",
        "CDROM0:" + lower(isoPath),
        "cdrom:" + isoPath + ";1",
        "cdRom0:/" + rel,
        rel,
        isoPath,
        lower(rel) + ";12",
        "\\/ \t" + rel + " \r\n",
    };
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
void setLe32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// Byte offset, in the image, of the directory record named `name` (its ISO
// name without version) in the directory at `extent`/`length`.
std::size_t recordOffset(const std::string& img, std::uint32_t extent, std::uint32_t length, const std::string& name) {
    for (std::uint32_t off = 0; off < length; off += kSector) {
        const std::size_t sector = (std::size_t{extent} * kSector) + off;
        for (std::size_t pos = 0; pos < kSector && img[sector + pos] != 0;) {
            const auto len = static_cast<unsigned char>(img[sector + pos]);
            const auto nameLen = static_cast<unsigned char>(img[sector + pos + 32]);
            std::string n = img.substr(sector + pos + 33, nameLen);
            n = n.substr(0, n.find(';'));
            if (n == name) {
                return sector + pos;
            }
            pos += len;
        }
    }
    ADD_FAILURE() << "no record " << name;
    return 0;
}

class CdSearchTest : public CdTest {
public:
    // The image as bytes, with the root directory's extent and length.
    void loadImage() {
        img = ddSectors(disc().image, 0, disc().totalSectors);
        rootRecord = 16 * kSector + 156;
        rootExtent = le32(img, rootRecord + 2);
        rootLength = le32(img, rootRecord + 10);
    }
    // Writes the patched bytes as this test's image and makes it the disc.
    void usePatched() {
        // A fresh name each time: the drive caches an image's size by path.
        const fs::path patched = scratch / ("patched" + std::to_string(++patchCount) + ".iso");
        writeBytes(patched, img);
        useSources(patched, scratch / "root");
    }
    // The data-length field of the DATA folder's record, and its extent.
    std::size_t dataRecord() { return recordOffset(img, rootExtent, rootLength, "DATA"); }

    std::string img;
    std::size_t rootRecord = 0;
    std::uint32_t rootExtent = 0;
    std::uint32_t rootLength = 0;
    int patchCount = 0;
};

TEST_F(CdSearchTest, EveryFileUnderEverySpellingMatchesXorriso) {
    ASSERT_GE(disc().files.size(), 125u);
    loadImage();
    ASSERT_GT(le32(img, recordOffset(img, rootExtent, rootLength, "BIGDIR") + 10), 2 * kSector)
        << "BIGDIR's records span several sectors";
    std::size_t mismatches = 0;
    for (const IsoFile& f : disc().files) {
        const std::string leaf = f.path.substr(f.path.rfind('/') + 1);
        for (const std::string& spelling : spellings(f.path)) {
            const Found found = search(sceCdSearchIsoFile, spelling);
            const bool ok = found.v0 == 1 && found.lbn == f.lba && found.size == f.size &&
                            upper(found.name) == leaf.substr(0, 15);
            if (!ok && ++mismatches <= 5) {
                ADD_FAILURE() << spelling << ": v0=" << found.v0 << " lbn=" << found.lbn << " size=" << found.size
                              << " name=" << found.name << " (xorriso: lba=" << f.lba << " size=" << f.size << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(CdSearchTest, ResultNameIsCutTo15Bytes) {
    const Found found = search(sceCdSearchIsoFile, "DATA/SUB/TWENTY_BYTE_NAME.BIN;1");
    ASSERT_EQ(found.v0, 1);
    EXPECT_EQ(found.name, "TWENTY_BYTE_NAM");
    EXPECT_EQ(rdram[kResultAddress + 23], 0);
    EXPECT_EQ(ram(kResultAddress + 24, 8), std::string(8, '\0'));
}

TEST_F(CdSearchTest, RefusedPathsLeaveTheRecordAlone) {
    const char* paths[] = {
        "DATA",                   // a folder
        "DATA/SUB/",              // a folder, with a separator
        "DATA/../SYSTEM.CNF",     // ".." component
        "DATA/./FILE.BIN",        // "." component
        "DATA/FILE.BIN/X",        // through a file
        "DATA/MISSING.BIN",       // no such file
        "DATA/FILE.BI",           // a prefix of a name
        "host0:DATA/FILE.BIN",    // another drive
        "cdrom0:",                // nothing after the prefix
        "",                       // empty
        "DATA/FILE.BIN;A",        // not a version suffix: the name is FILE.BIN;A
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const Found found = search(sceCdSearchIsoFile, path);
        EXPECT_EQ(found.v0, 0);
        EXPECT_EQ(ram(kResultAddress, 32), std::string(32, '\xCC'));
    }
}

// A name without extension recorded as "NOEXT." is found as NOEXT. only.
TEST_F(CdSearchTest, TrailingDotRecordRule) {
    const std::vector<IsoFile> dotted = reportLba(disc().dotted, true);
    std::uint32_t noextLba = 0;
    for (const IsoFile& f : dotted) {
        if (f.path == "/NOEXT") {
            noextLba = f.lba;
        }
    }
    ASSERT_NE(noextLba, 0u);
    useSources(disc().dotted, scratch / "root");
    EXPECT_EQ(search(sceCdSearchIsoFile, "NOEXT").v0, 0);
    const Found withDot = search(sceCdSearchIsoFile, "NOEXT.;1");
    EXPECT_EQ(withDot.v0, 1);
    EXPECT_EQ(withDot.lbn, noextLba);
    EXPECT_EQ(withDot.size, 100u);
    EXPECT_EQ(withDot.name, "NOEXT.");
    EXPECT_EQ(search(sceCdSearchIsoFile, "data/sub/readme.").v0, 1);
    // The image made with -d records the same file without the dot.
    useSources(disc().image, scratch / "root");
    EXPECT_EQ(search(sceCdSearchIsoFile, "NOEXT").v0, 1);
    EXPECT_EQ(search(sceCdSearchIsoFile, "NOEXT.").v0, 0);
}

TEST_F(CdSearchTest, SearchKeepsErrorAndPosition) {
    EXPECT_EQ(call(sceCdRead, {static_cast<std::uint32_t>(disc().totalSectors), 1, kBufferAddress, 0}), 0);
    ASSERT_EQ(call(sceCdSeek, {77}), 1);
    EXPECT_EQ(search(sceCdSearchIsoFile, "SYSTEM.CNF").v0, 1);
    EXPECT_EQ(call(sceCdGetError), -1);
    EXPECT_EQ(call(sceCdGetReadPos), 77);
}

TEST_F(CdSearchTest, ResultRecordOutsideRamIsNotWritten) {
    EXPECT_EQ(call(sceCdSearchIsoFile, {kMainRam - 16, str("SYSTEM.CNF")}), 0);
}

TEST_F(CdSearchTest, NoDiscOrTooSmallDisc) {
    useSources({}, scratch / "root");
    EXPECT_EQ(search(sceCdSearchIsoFile, "SYSTEM.CNF").v0, 0);
    const fs::path small = scratch / "small.iso";
    writeBytes(small, ddSectors(disc().image, 0, 16));
    useSources(small, scratch / "root");
    EXPECT_EQ(search(sceCdSearchIsoFile, "SYSTEM.CNF").v0, 0);
    useSources(scratch / "missing.iso", scratch / "root");
    EXPECT_EQ(search(sceCdSearchIsoFile, "SYSTEM.CNF").v0, 0);
}

// Each damage fails the searches it lies on, and none crashes.
TEST_F(CdSearchTest, DamagedImages) {
    struct Case {
        const char* what;
        void (*patch)(CdSearchTest&);
        const char* path;
    };
    const Case cases[] = {
        {"record of length 33 before the wanted one",
         [](CdSearchTest& t) { t.img[recordOffset(t.img, t.rootExtent, t.rootLength, "BIGDIR")] = 33; },
         "SYSTEM.CNF"},
        {"name length past the record",
         [](CdSearchTest& t) {
             const std::size_t r = recordOffset(t.img, t.rootExtent, t.rootLength, "BIGDIR");
             t.img[r + 32] = static_cast<char>(static_cast<unsigned char>(t.img[r]) - 32);
         },
         "SYSTEM.CNF"},
        {"record running past the directory's length",
         [](CdSearchTest& t) { setLe32(t.img, t.rootRecord + 10, static_cast<std::uint32_t>(t.dataRecord() % kSector + 40)); },
         "DATA/FILE.BIN"},
        {"directory extent past the disc",
         [](CdSearchTest& t) { setLe32(t.img, t.dataRecord() + 2, static_cast<std::uint32_t>(t.img.size() / kSector)); },
         "DATA/FILE.BIN"},
        {"directory length past the disc",
         [](CdSearchTest& t) { setLe32(t.img, t.dataRecord() + 10, 0xFFFF'F000u); },
         "DATA/FILE.BIN"},
        {"file past the disc",
         [](CdSearchTest& t) {
             setLe32(t.img, recordOffset(t.img, t.rootExtent, t.rootLength, "LAST.BIN") + 10, 0x7FFF'FFFFu);
         },
         "LAST.BIN"},
        {"multi-extent file",
         [](CdSearchTest& t) { t.img[recordOffset(t.img, t.rootExtent, t.rootLength, "LAST.BIN") + 25] |= '\x80'; },
         "LAST.BIN"},
        {"interleaved file",
         [](CdSearchTest& t) { t.img[recordOffset(t.img, t.rootExtent, t.rootLength, "LAST.BIN") + 27] = 1; },
         "LAST.BIN"},
        {"bad volume descriptor", [](CdSearchTest& t) { t.img[16 * kSector + 1] = 'X'; }, "SYSTEM.CNF"},
        {"truncated inside the directories", [](CdSearchTest& t) { t.img.resize(std::size_t{t.rootExtent} * kSector); },
         "SYSTEM.CNF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadImage();
        ASSERT_EQ(search(sceCdSearchIsoFile, c.path).v0, 1) << "the undamaged image finds it";
        c.patch(*this);
        usePatched();
        const Found found = search(sceCdSearchIsoFile, c.path);
        EXPECT_EQ(found.v0, 0);
        EXPECT_EQ(ram(kResultAddress, 32), std::string(32, '\xCC'));
        useSources(disc().image, scratch / "root");
    }
}

// Seeded random damage to the volume descriptor and directory sectors: every
// search ends, and what it finds lies inside the disc.
TEST_F(CdSearchTest, RandomDamageNeverEscapesTheDisc) {
    loadImage();
    const std::string pristine = img;
    std::uint32_t firstFile = 0xFFFF'FFFF;
    for (const IsoFile& f : disc().files) {
        if (f.size != 0) {
            firstFile = std::min(firstFile, f.lba);
        }
    }
    std::mt19937 rng(2604);
    const char* paths[] = {"SYSTEM.CNF", "DATA/SUB/DEEP.DAT", "BIGDIR/ENTRY_NUMBER_117.DAT"};
    for (int round = 0; round < 60; ++round) {
        img = pristine;
        const int flips = 1 + static_cast<int>(rng() % 16);
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = 16 * kSector + rng() % ((firstFile - 16) * kSector);
            img[at] = static_cast<char>(rng());
        }
        usePatched();
        for (const char* path : paths) {
            const Found found = search(sceCdSearchIsoFile, path);
            if (found.v0 == 1) {
                EXPECT_LE(std::uint64_t{found.lbn} * kSector + found.size, img.size()) << "round " << round;
            } else {
                EXPECT_EQ(ram(kResultAddress, 32), std::string(32, '\xCC'));
            }
        }
        std::error_code ec;
        fs::remove(scratch / ("patched" + std::to_string(patchCount) + ".iso"), ec);
    }
}

// A folder record pointing back at the root: the walk follows the path's
// components only, so it ends, here at the root's own file.
TEST_F(CdSearchTest, LoopInTheTreeEnds) {
    loadImage();
    const std::size_t data = dataRecord();
    setLe32(img, data + 2, rootExtent);
    setLe32(img, data + 10, rootLength);
    usePatched();
    const Found found = search(sceCdSearchIsoFile, "DATA/DATA/DATA/DATA/SYSTEM.CNF");
    useSources(disc().image, scratch / "root");
    const Found direct = search(sceCdSearchIsoFile, "SYSTEM.CNF");
    EXPECT_EQ(found.v0, 1);
    EXPECT_EQ(found.lbn, direct.lbn);
}

}  // namespace
}  // namespace cd_test
