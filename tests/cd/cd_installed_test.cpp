// The installed disc: an index written by make_disc_index.py from the test
// image and its extracted files serves every sector with the image's bytes
// and gives the image's search results; every defect of the file gives the
// empty index.
#include "cd_test_support.h"

namespace cd_test {
namespace {

using namespace ps2_stubs;

// Builds a hand-made disc in the scratch folder, apart from the shared one. Its index file is a
// magic line, a line with total sectors, header sectors and entry count, one line per entry with
// LBN, size and path, and then the raw bytes of the header sectors. Text and raw bytes are made
// separately so that tests can damage either.
class CdInstalledTest : public CdTest {
protected:
    // A small index in this test's own root: files a.bin (3,000 bytes at LBN
    // 18) and b/c.bin (10 bytes at LBN 25) on a disc of 40 sectors.
    fs::path root() const { return scratch / "small"; }
    std::string headerImage(std::uint32_t sectors) const {
        std::string image(std::size_t{sectors} * kSector, '\0');
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<char>(i * 7 + 1);
        }
        return image;
    }
    // The sizes must agree with validText. 3,000 bytes are one full sector of 2,048 and 952 bytes
    // of a second, which gives the tests a zero-filled tail to look at.
    void writeSmallFiles() {
        std::string a(3000, '\0');
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<char>(i * 13 + 5);
        }
        writeBytes(root() / "a.bin", a);
        writeBytes(root() / "b" / "c.bin", "0123456789");
    }
    void writeIndex(const std::string& text) { writeBytes(root() / "zarn-disc.index", text); }
    // Sectors 0 to 17 are the header, 18 and 19 a.bin, 20 to 24 a gap, 25 b/c.bin, and 26 to 39
    // belong to no file. The magic line takes 16 bytes with its line feed, which
    // RandomDamageKeepsTheRules counts on.
    static std::string validText() { return "VANTORRA-DISC-1\n40 18 2\n18 3000 a.bin\n25 10 b/c.bin\n"; }
};

TEST_F(CdInstalledTest, ScriptIndexLoads) {
    const InstalledCdIndex index = loadInstalledCdIndex(disc().installed);
    EXPECT_EQ(index.totalSectors, disc().totalSectors);
    // Empty files have no sectors to serve, and the loaded index holds no entry for them.
    std::size_t nonEmpty = 0;
    for (const IsoFile& f : disc().files) {
        nonEmpty += f.size != 0 ? 1 : 0;
    }
    EXPECT_EQ(index.entries.size(), nonEmpty);
    EXPECT_GE(index.headerSectors, 18u);
}

TEST_F(CdInstalledTest, EverySectorMatchesTheImage) {
    useSources({}, disc().installed);
    const std::vector<std::uint8_t> image = readBytes(disc().image);
    const std::uint32_t total = static_cast<std::uint32_t>(disc().totalSectors);
    ASSERT_EQ(image.size(), std::size_t{total} * kSector);
    std::size_t mismatches = 0;
    // Runs of several lengths, so reads start and end everywhere: in the
    // header image, in files, in the tails of their last sectors, in gaps.
    for (const std::uint32_t run : {1u, 3u, 7u}) {
        for (std::uint32_t lbn = 0; lbn < total; lbn += run) {
            const std::uint32_t count = std::min(run, total - lbn);
            std::memset(rdram + kBufferAddress, 0xAA, std::size_t{count} * kSector);
            const std::int32_t v0 = call(sceCdRead, {lbn, count, kBufferAddress, 0});
            const bool same = std::memcmp(rdram + kBufferAddress, image.data() + std::size_t{lbn} * kSector,
                                          std::size_t{count} * kSector) == 0;
            // The short-circuit raises the count on bad reads alone. The first five are reported
            // one by one, the rest show in the total.
            if ((v0 != 1 || !same) && ++mismatches <= 5) {
                ADD_FAILURE() << "lbn " << lbn << " count " << count << ": v0=" << v0;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(call(sceCdRead, {total - 1, 2, kBufferAddress, 0}), 0);
    EXPECT_EQ(call(sceCdGetError), -1);
    EXPECT_EQ(call(sceCdGetDiskType), 0x14);
}

TEST_F(CdInstalledTest, SearchesGiveTheImageResults) {
    std::size_t mismatches = 0;
    for (const IsoFile& f : disc().files) {
        // f.path starts with a slash, which substr(1) drops: /DATA/FILE.BIN is also searched as
        // cdrom0:\DATA/FILE.BIN;1.
        for (const std::string& path : {f.path, "cdrom0:\\" + f.path.substr(1) + ";1"}) {
            useSources(disc().image, scratch / "root");
            const Found fromImage = search(sceCdSearchIsoFile, path);
            useSources({}, disc().installed);
            const Found fromIndex = search(sceCdSearchIsoFile, path);
            // Both searches must succeed, so two equal failures count as a mismatch.
            const bool same = fromImage.v0 == 1 && fromIndex.v0 == 1 && fromImage.lbn == fromIndex.lbn &&
                              fromImage.size == fromIndex.size && fromImage.name == fromIndex.name;
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << path << ": image v0=" << fromImage.v0 << " lbn=" << fromImage.lbn
                              << ", index v0=" << fromIndex.v0 << " lbn=" << fromIndex.lbn;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Every damaged file must give the empty index, recognised by totalSectors 0. The undamaged file
// is loaded first, so that a refusal cannot come from the helpers.
TEST_F(CdInstalledTest, EachDefectGivesTheEmptyIndex) {
    writeSmallFiles();
    const std::string header = headerImage(18);
    writeIndex(validText() + header);
    ASSERT_EQ(loadInstalledCdIndex(root()).totalSectors, 40u) << "the unchanged file is valid";

    struct Case {
        const char* what;
        std::string text;  // the lines
        // Bytes added to or cut from the 18-sector header image. The 17-sector case cuts 2,048 so
        // that the file length still fits its second line and the header count is the reason to
        // refuse.
        long trailerDelta = 0;
    };
    const std::string e = "18 3000 a.bin\n25 10 b/c.bin\n";
    // Some numbers sit just past a limit. 4294967336 is 2^32 + 40 and would pass as 40 if cut to
    // 32 bits. 268435456 is 0x1000'0000, where the pseudo LBNs above an installed disc begin. An
    // entry at 19 overlaps because a.bin fills 18 and 19, and 4,097 bytes at 39 need three sectors
    // where one is left.
    const Case cases[] = {
        {"CR LF line ends", "VANTORRA-DISC-1\r\n40 18 2\r\n18 3000 a.bin\r\n25 10 b/c.bin\r\n"},
        {"other magic", "VANTORRA-DISC-2\n40 18 2\n" + e},
        {"header of 17 sectors", "VANTORRA-DISC-1\n40 17 2\n" + e, -2048},
        {"header larger than the disc", "VANTORRA-DISC-1\n17 18 2\n" + e},
        {"disc reaching the pseudo LBNs", "VANTORRA-DISC-1\n268435456 18 2\n" + e},
        {"no entries", "VANTORRA-DISC-1\n40 18 0\n"},
        {"too many entries", "VANTORRA-DISC-1\n40 18 65537\n" + e},
        {"fewer entry lines than counted", "VANTORRA-DISC-1\n40 18 3\n" + e},
        {"number that does not parse", "VANTORRA-DISC-1\n40 1x8 2\n" + e},
        {"number past 32 bits", "VANTORRA-DISC-1\n4294967336 18 2\n" + e},
        {"second line missing a number", "VANTORRA-DISC-1\n40 18\n" + e},
        {"entry below the header", "VANTORRA-DISC-1\n40 18 2\n17 3000 a.bin\n25 10 b/c.bin\n"},
        {"overlapping entries", "VANTORRA-DISC-1\n40 18 2\n18 3000 a.bin\n19 10 b/c.bin\n"},
        {"descending entries", "VANTORRA-DISC-1\n40 18 2\n25 10 b/c.bin\n18 3000 a.bin\n"},
        {"entry past the disc", "VANTORRA-DISC-1\n40 18 2\n18 3000 a.bin\n39 4097 b/c.bin\n"},
        {"zero-size entry past the disc", "VANTORRA-DISC-1\n40 18 3\n" + e + "41 0 z.bin\n"},
        {"tab instead of the space", "VANTORRA-DISC-1\n40 18 2\n18 3000\ta.bin\n25 10 b/c.bin\n"},
        {"empty path", "VANTORRA-DISC-1\n40 18 2\n18 3000 \n25 10 b/c.bin\n"},
        {"backslash", "VANTORRA-DISC-1\n40 18 2\n18 3000 a.bin\n25 10 b\\c.bin\n"},
        {"colon", "VANTORRA-DISC-1\n40 18 2\n18 3000 c:a.bin\n25 10 b/c.bin\n"},
        {"tab in the path", "VANTORRA-DISC-1\n40 18 2\n18 3000 a\t.bin\n25 10 b/c.bin\n"},
        {"rooted path", "VANTORRA-DISC-1\n40 18 2\n18 3000 /a.bin\n25 10 b/c.bin\n"},
        {"dot-dot component", "VANTORRA-DISC-1\n40 18 2\n18 3000 b/../a.bin\n25 10 b/c.bin\n"},
        {"dot component", "VANTORRA-DISC-1\n40 18 2\n18 3000 ./a.bin\n25 10 b/c.bin\n"},
        {"escaping path", "VANTORRA-DISC-1\n40 18 2\n18 3000 ../a.bin\n25 10 b/c.bin\n"},
        {"one byte more", validText(), 1},
        {"one byte less", validText(), -1},
        {"no sector image", validText(), -18 * 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string trailer = header;
        if (c.trailerDelta > 0) {
            trailer.append(static_cast<std::size_t>(c.trailerDelta), 'x');
        } else {
            // Also the path for no change, where nothing is cut. The last case cuts all 36,864
            // bytes.
            trailer.resize(trailer.size() - static_cast<std::size_t>(-c.trailerDelta));
        }
        writeIndex(c.text + trailer);
        const InstalledCdIndex index = loadInstalledCdIndex(root());
        EXPECT_EQ(index.totalSectors, 0u);
        EXPECT_TRUE(index.entries.empty());
        EXPECT_TRUE(index.indexFile.empty());
    }
    // Garbage of every kind: no line feed at all, binary noise.
    writeIndex(std::string(200'000, 'V'));
    EXPECT_EQ(loadInstalledCdIndex(root()).totalSectors, 0u);
    // The magic line is intact this time, so the noise reaches the parsing of the second line. The
    // formula gives the same bytes in every run.
    std::string noise(100'000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    writeIndex("VANTORRA-DISC-1\n" + noise);
    EXPECT_EQ(loadInstalledCdIndex(root()).totalSectors, 0u);
    fs::remove(root() / "zarn-disc.index");
    EXPECT_EQ(loadInstalledCdIndex(root()).totalSectors, 0u);
}

// Seeded random damage to the text of a valid index: every load ends, and an
// index that loads keeps its rules (ascending entries inside the disc, paths
// inside the root).
TEST_F(CdInstalledTest, RandomDamageKeepsTheRules) {
    writeSmallFiles();
    const std::string text = validText();
    const std::string header = headerImage(18);
    // A fixed seed with plain remainders instead of a distribution: the standard fixes the output
    // of mt19937, so each run makes the same damage.
    std::mt19937 rng(2605);
    // Digits, separators, line ends and path characters, the ones that matter to the format. The
    // sizeof - 1 below leaves out the terminating zero.
    const char alphabet[] = "0123456789 \t\r\n/\\:.ab";
    for (int round = 0; round < 300; ++round) {
        std::string damaged = text;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // The first 16 bytes are the magic line, which stays whole so that the damage lands in
            // numbers and paths. Characters are replaced, not inserted, so the text keeps its
            // length.
            damaged[16 + rng() % (damaged.size() - 16)] = alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        writeIndex(damaged + header);
        const InstalledCdIndex index = loadInstalledCdIndex(root());
        if (index.totalSectors == 0) {
            continue;
        }
        // Kept in 64 bits so that LBN plus sector count cannot wrap. With the undamaged text it
        // goes 18, 20, 26: the second entry at 25 is not below 20, and 26 is within 40.
        std::uint64_t nextFree = index.headerSectors;
        for (const CdFileEntry& e : index.entries) {
            EXPECT_GE(e.baseLbn, nextFree) << damaged;
            nextFree = std::uint64_t{e.baseLbn} + e.sectorCount;
            EXPECT_LE(nextFree, index.totalSectors) << damaged;
            // A path outside the root comes out empty or starting with two dots. The comparison is
            // on names alone, so the files need not exist.
            const std::string rel = e.hostPath.lexically_relative(root()).generic_string();
            EXPECT_FALSE(rel.empty() || rel.rfind("..", 0) == 0) << damaged;
        }
        std::vector<std::uint8_t> buf(2 * kSector);
        // The results are ignored, as a damaged name may point to no file; the reads only have to
        // come back. The limit of 64 bounds the work when the damage makes the total large.
        for (std::uint32_t lbn = 0; lbn + 1 < index.totalSectors && lbn < 64; ++lbn) {
            readInstalledCdRange(index, lbn, 2, buf.data(), buf.size());
        }
    }
}

TEST_F(CdInstalledTest, ValidEdgeForms) {
    writeSmallFiles();
    // 18 header sectors on a disc of 18, and a zero-size entry at its end.
    writeIndex("VANTORRA-DISC-1\n18 18 1 trailing words\n18 0 empty.bin\n" + headerImage(18));
    // Words after the third number are ignored. An entry of size zero may sit at the very end of
    // the disc, and it is accepted without being listed.
    InstalledCdIndex index = loadInstalledCdIndex(root());
    EXPECT_EQ(index.totalSectors, 18u);
    EXPECT_TRUE(index.entries.empty());
    // Two spaces: the path starts with the second.
    writeIndex("VANTORRA-DISC-1\n40 18 1\n 18 3000  a.bin\n" + headerImage(18));
    // The space before the LBN is skipped, but after the size one space separates and the next
    // belongs to the name. No such file was written: loading does not need the listed files to
    // exist.
    index = loadInstalledCdIndex(root());
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0].hostPath, root() / " a.bin");
    EXPECT_EQ(index.entries[0].sectorCount, 2u);
    // Sector 0 begins right after the last line feed, here at byte 16 + 8 + 16 = 40.
    EXPECT_EQ(index.headerOffset, std::string("VANTORRA-DISC-1\n40 18 1\n 18 3000  a.bin\n").size());
}

TEST_F(CdInstalledTest, RangeReads) {
    writeSmallFiles();
    const std::string header = headerImage(18);
    writeIndex(validText() + header);
    const InstalledCdIndex index = loadInstalledCdIndex(root());
    ASSERT_EQ(index.totalSectors, 40u);
    const std::string a = vantorra::test::readWholeFile(root() / "a.bin");

    std::vector<std::uint8_t> buf(6 * kSector, 0xAA);
    auto text = [&buf](std::size_t from, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(buf.data()) + from, n);
    };
    // The header's last sector, then the first file: one call, two sources.
    ASSERT_TRUE(readInstalledCdRange(index, 17, 2, buf.data(), 2 * kSector));
    EXPECT_EQ(text(0, kSector), header.substr(17 * kSector));
    EXPECT_EQ(text(kSector, kSector), a.substr(0, kSector));
    // The file's last sector: its tail, then zeros; then the gap before b/c.bin.
    ASSERT_TRUE(readInstalledCdRange(index, 19, 3, buf.data(), 3 * kSector));
    EXPECT_EQ(text(0, 3000 - kSector), a.substr(kSector));
    // 952 bytes of a.bin are followed by 5,192 zeros: the rest of sector 19 and the whole of 20
    // and 21.
    EXPECT_EQ(text(3000 - kSector, 3 * kSector - (3000 - kSector)), std::string(3 * kSector - (3000 - kSector), '\0'));
    // From a gap into b/c.bin and past the disc's last listed file.
    ASSERT_TRUE(readInstalledCdRange(index, 24, 3, buf.data(), 3 * kSector));
    // The buffer still held a.bin's tail here, so the zeros of a gap must be written, not merely
    // skipped.
    EXPECT_EQ(text(0, kSector), std::string(kSector, '\0'));
    EXPECT_EQ(text(kSector, 10), "0123456789");
    EXPECT_EQ(text(kSector + 10, 2 * kSector - 10), std::string(2 * kSector - 10, '\0'));
    // A partial last sector of the request.
    ASSERT_TRUE(readInstalledCdRange(index, 18, 1, buf.data(), 100));
    EXPECT_EQ(text(0, 100), a.substr(0, 100));
    // Refusals: past the disc, more bytes than sectors, no destination.
    EXPECT_FALSE(readInstalledCdRange(index, 39, 2, buf.data(), 2 * kSector));
    EXPECT_FALSE(readInstalledCdRange(index, 0, 1, buf.data(), kSector + 1));
    EXPECT_FALSE(readInstalledCdRange(index, 0, 1, nullptr, kSector));
    // 0xFFFF'FFFF + 2 would wrap to 1 in 32 bits and look like a range inside the disc.
    EXPECT_FALSE(readInstalledCdRange(index, 0xFFFF'FFFF, 2, buf.data(), kSector));
    // A listed file missing on the host fails the reads that touch it only.
    fs::remove(root() / "b" / "c.bin");
    EXPECT_FALSE(readInstalledCdRange(index, 25, 1, buf.data(), kSector));
    EXPECT_TRUE(readInstalledCdRange(index, 18, 1, buf.data(), kSector));
}

}  // namespace
}  // namespace cd_test
