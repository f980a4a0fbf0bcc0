// Sector reads from the image: guest RAM against dd, failures and their
// error, clipping at the end of RAM, the argument-order recovery, chained and
// streaming reads.
#include "cd_test_support.h"

namespace cd_test {
namespace {

using namespace ps2_stubs;

// Returns a reference into the shared disc listing. A missing path is a non-fatal failure, so the
// caller goes on with an empty record, which is static to keep the reference valid.
const IsoFile& fileNamed(const std::string& path) {
    for (const IsoFile& f : DiscFixture::get().files) {
        if (f.path == path) {
            return f;
        }
    }
    static const IsoFile none{};
    ADD_FAILURE() << "no file " << path << " in the image";
    return none;
}

class CdReadTest : public CdTest {};

// Each read goes to pre-filled guest RAM and is compared with the same sectors taken by ddSectors.
// The whole-image case works only while the image and one guard sector fit in guest RAM above
// kBufferAddress.
TEST_F(CdReadTest, ReadsMatchDd) {
    const IsoFile& deep = fileNamed("/DATA/SUB/DEEP.DAT");
    const IsoFile& file = fileNamed("/DATA/FILE.BIN");
    ASSERT_EQ(deep.blocks, 3u);
    struct Case {
        const char* what;
        std::uint64_t lbn;
        std::uint64_t count;
    };
    const std::uint64_t total = disc().totalSectors;
    const Case cases[] = {
        {"first sector", 0, 1},
        {"volume descriptor", 16, 1},
        {"last sector", total - 1, 1},
        {"last two sectors", total - 2, 2},
        {"multi-sector file", deep.lba, deep.blocks},
        {"cross-file", file.lba, 1 + deep.blocks + 1},
        {"whole image", 0, total},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(rdram + kBufferAddress, 0xAA, c.count * kSector + kSector);
        ASSERT_EQ(call(sceCdRead, {static_cast<std::uint32_t>(c.lbn), static_cast<std::uint32_t>(c.count),
                                   kBufferAddress, 0}),
                  1);
        EXPECT_TRUE(ram(kBufferAddress, c.count * kSector) == ddSectors(disc().image, c.lbn, c.count));
        // Nothing past the request is written.
        EXPECT_EQ(ram(kBufferAddress + c.count * kSector, kSector), std::string(kSector, '\xAA'));
        EXPECT_EQ(call(sceCdGetError), 0);
        EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), c.lbn + c.count);
    }
}

// A request that is only partly on the disc delivers nothing: at total - 1 with two sectors, even
// the valid first one comes back as zeros.
TEST_F(CdReadTest, ReadPastTheEndFailsAndZeroesOnlyTheRequest) {
    const std::uint32_t total = static_cast<std::uint32_t>(disc().totalSectors);
    struct Case {
        const char* what;
        std::uint32_t lbn;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"runs past the end", total - 1, 2},
        {"starts at the end", total, 1},
        {"LBN far away", 0x00F0'0000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(rdram + kBufferAddress, 0xAA, (c.count + 1) * kSector);
        EXPECT_EQ(call(sceCdRead, {c.lbn, c.count, kBufferAddress, 0}), 0);
        EXPECT_EQ(call(sceCdGetError), -1);
        EXPECT_EQ(ram(kBufferAddress, c.count * kSector), std::string(c.count * kSector, '\0'));
        EXPECT_EQ(ram(kBufferAddress + c.count * kSector, kSector), std::string(kSector, '\xAA'));
    }
}

// A count that cannot be a sector count (here a guest address) zeroes nothing.
TEST_F(CdReadTest, FailedReadWithGarbageCountLeavesRamAlone) {
    // 0x0040'0000 sectors are 8 GiB, more than guest RAM. Clearing by such a count would wipe
    // whatever follows the buffer, so the first MiB from it is checked.
    std::memset(rdram + kBufferAddress, 0xAA, 0x10'0000);
    EXPECT_EQ(call(sceCdRead, {0x0F00'0000, 0x0040'0000, kBufferAddress, 0}), 0);
    EXPECT_EQ(ram(kBufferAddress, 0x10'0000), std::string(0x10'0000, '\xAA'));
}

TEST_F(CdReadTest, ReadNearTheEndOfRamIsClipped) {
    const IsoFile& last = fileNamed("/LAST.BIN");
    ASSERT_EQ(last.blocks, 4u);
    std::memset(rdram, 0x55, kSector);
    // Of the 8,192 bytes asked for, only 2,148 fit before the end of RAM. The remaining 6,044 are
    // dropped and the call still returns 1.
    const std::uint32_t buffer = kMainRam - kSector - 100;
    ASSERT_EQ(call(sceCdRead, {last.lba, 4, buffer, 0}), 1);
    EXPECT_EQ(ram(buffer, kSector + 100), ddSectors(disc().image, last.lba, 4).substr(0, kSector + 100));
    // The transfer does not wrap to the start of RAM.
    EXPECT_EQ(ram(0, kSector), std::string(kSector, '\x55'));
    // Through a cached-segment address the same bytes land at the same place.
    std::memset(rdram + buffer, 0, kSector + 100);
    ASSERT_EQ(call(sceCdRead, {last.lba, 4, 0x8000'0000u | buffer, 0}), 1);
    EXPECT_EQ(ram(buffer, kSector + 100), ddSectors(disc().image, last.lba, 4).substr(0, kSector + 100));
}

TEST_F(CdReadTest, ZeroCountSucceedsWithoutTransfer) {
    std::memset(rdram + kBufferAddress, 0xAA, kSector);
    EXPECT_EQ(call(sceCdRead, {1234, 0, kBufferAddress, 0}), 1);
    EXPECT_EQ(ram(kBufferAddress, kSector), std::string(kSector, '\xAA'));
    // The position is set to the given LBN even though nothing is read.
    EXPECT_EQ(call(sceCdGetReadPos), 1234);
}

// Callers that pass (buffer, count, LBN): a0 is no LBN of the disc, so the
// other orders are tried and the first plausible one reads.
TEST_F(CdReadTest, ArgumentOrderRecovery) {
    const IsoFile& deep = fileNamed("/DATA/SUB/DEEP.DAT");
    std::memset(rdram + kBufferAddress, 0, 3 * kSector);
    // Taken as LBN, count, buffer, this would read at kBufferAddress, which is no sector of the
    // disc. Taken as buffer, count, LBN it is valid, so two sectors land at the buffer and the
    // position follows the recovered LBN, not a0.
    ASSERT_EQ(call(sceCdRead, {kBufferAddress, 2, deep.lba, 0}), 1);
    EXPECT_TRUE(ram(kBufferAddress, 2 * kSector) == ddSectors(disc().image, deep.lba, 2));
    EXPECT_EQ(ram(kBufferAddress + 2 * kSector, kSector), std::string(kSector, '\0'));
    EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), deep.lba + 2);
    // With a0 a real LBN nothing is reordered: the read as given fails.
    EXPECT_EQ(call(sceCdRead, {deep.lba, 0x0100'0000, kBufferAddress, 0}), 0);
}

TEST_F(CdReadTest, ReadIopmIsTheSameRead) {
    ASSERT_EQ(call(sceCdReadIOPm, {16, 2, kBufferAddress, 0}), 1);
    EXPECT_TRUE(ram(kBufferAddress, 2 * kSector) == ddSectors(disc().image, 16, 2));
}

// A chain is a list of four-word records, with LBN, count and buffer first, ended by a record
// whose LBN is 0xFFFF'FFFF. The words are copied as the host stores them, so the host must be
// little-endian like the guest.
TEST_F(CdReadTest, ReadChain) {
    const IsoFile& file = fileNamed("/DATA/FILE.BIN");
    const IsoFile& last = fileNamed("/LAST.BIN");
    constexpr std::uint32_t kChain = 0x0030'0000;
    const std::uint32_t records[][4] = {
        {file.lba, 2, kBufferAddress, 0},
        {last.lba, 4, kBufferAddress + 0x1'0000, 0},
        {0xFFFF'FFFF, 0, 0, 0},
    };
    std::memcpy(rdram + kChain, records, sizeof(records));
    ASSERT_EQ(call(sceCdReadChain, {kChain}), 1);
    EXPECT_TRUE(ram(kBufferAddress, 2 * kSector) == ddSectors(disc().image, file.lba, 2));
    EXPECT_TRUE(ram(kBufferAddress + 0x1'0000, 4 * kSector) == ddSectors(disc().image, last.lba, 4));
    EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), last.lba + 4);

    // A failing record ends the chain with 0.
    const std::uint32_t failing[][4] = {{file.lba, 1, kBufferAddress, 0},
                                        {static_cast<std::uint32_t>(disc().totalSectors), 1, kBufferAddress, 0},
                                        {0xFFFF'FFFF, 0, 0, 0}};
    std::memcpy(rdram + kChain, failing, sizeof(failing));
    EXPECT_EQ(call(sceCdReadChain, {kChain}), 0);
    // The first record was carried out, and the failing one left the position alone.
    EXPECT_EQ(call(sceCdGetReadPos), static_cast<std::int32_t>(file.lba + 1));
    // A chain that starts past the end of RAM does not resolve.
    EXPECT_EQ(call(sceCdReadChain, {kMainRam - 8}), 0);
}

// sceCdStRead takes no LBN: it reads from the current position, returns the number of sectors and
// moves on, so reads of 3 and then 1 cover four sectors of LAST.BIN. The fourth argument points to
// a word that gets 0 on success and -1 on failure.
TEST_F(CdReadTest, StreamingRead) {
    const IsoFile& last = fileNamed("/LAST.BIN");
    constexpr std::uint32_t kErrorWord = 0x0030'0000;
    setWord(kErrorWord, 0x1234'5678);
    ASSERT_EQ(call(sceCdStSeek, {last.lba}), 1);
    EXPECT_EQ(call(sceCdStRead, {3, kBufferAddress, 0, kErrorWord}), 3);
    EXPECT_EQ(word(kErrorWord), 0u);
    EXPECT_EQ(call(sceCdStRead, {1, kBufferAddress + 3 * kSector, 0, kErrorWord}), 1);
    EXPECT_TRUE(ram(kBufferAddress, 4 * kSector) == ddSectors(disc().image, last.lba, 4));
    EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), last.lba + 4);

    // A seek to one past the last sector is accepted; it is the read after it that fails.
    ASSERT_EQ(call(sceCdSeek, {static_cast<std::uint32_t>(disc().totalSectors)}), 1);
    EXPECT_EQ(call(sceCdStRead, {1, kBufferAddress, 0, kErrorWord}), 0);
    EXPECT_EQ(static_cast<std::int32_t>(word(kErrorWord)), -1);
    // A null error pointer is not written.
    setWord(0, 0x1234'5678);
    EXPECT_EQ(call(sceCdStRead, {1, kBufferAddress, 0, 0}), 0);
    // Address 0 is ordinary guest RAM, so a write through the null pointer would show here.
    EXPECT_EQ(word(0), 0x1234'5678u);
}

TEST_F(CdReadTest, TruncatedImageFailsReadsPastItsLastWholeSector) {
    const fs::path cut = scratch / "cut.iso";
    const std::string head = ddSectors(disc().image, 0, 20);
    // 20 * 2,048 + 100 bytes hold 20 whole sectors, so 19 is the last readable LBN and 20 fails
    // although 100 of its bytes are there.
    writeBytes(cut, head + std::string(100, 'x'));  // a partial sector does not count
    useSources(cut, scratch / "root");
    EXPECT_EQ(call(sceCdRead, {19, 1, kBufferAddress, 0}), 1);
    EXPECT_EQ(call(sceCdRead, {20, 1, kBufferAddress, 0}), 0);
    EXPECT_EQ(call(sceCdGetError), -1);
}

// With neither an image nor an installed index, the failure prints two lines: one with the LBN in
// hex and the count in decimal, and one with the pc of the request.
TEST_F(CdReadTest, NoSourceAtAllPrintsTheUnresolvedLine) {
    useSources({}, scratch / "root");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sceCdRead, {0x20, 3, kBufferAddress, 0}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sceCdRead unresolved LBN 0x20 sectors=3 (no mapped file and no configured CD image)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[sceCdRead] unresolved request pc=0x"), std::string::npos) << err;
    EXPECT_EQ(call(sceCdGetError), -1);
}

}  // namespace
}  // namespace cd_test

namespace cd_test {
namespace {

// The trace switch is read once per process, so the traced reads run in a
// fresh child process (a death test that exits normally).
TEST(CdTraceDeathTest, OneLinePerContiguousRun) {
    // The threadsafe style starts the test binary anew for the child, so the switch is read there
    // for the first time. The fast style only forks and would inherit a value already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path image = DiscFixture::get().image;
    // The child runs this line again, so the name carries its own process id.
    const fs::path log = fs::temp_directory_path() / ("vantorra_cd_trace_" + std::to_string(::getpid()));
    // The statement runs in the child, so the variable, the paths and the redirected stderr do not
    // reach other tests. The variable must be set before the first read. Sectors 16 and 17 print a
    // line, 18 continues them and prints none, and 40 starts a new run. The verdict travels in the
    // exit code, since stderr goes to the log.
    EXPECT_EXIT(
        {
            ::setenv("ZARN_TRACE_CD_READS", "", 1);
            PS2Runtime::IoPaths paths;
            paths.discImagePath = image;
            PS2Runtime::setIoPaths(paths);
            std::vector<std::uint8_t> buffer(4 * kSector);
            std::freopen(log.c_str(), "w", stderr);
            ps2_stubs::readCdSectors(16, 2, buffer.data(), 2 * kSector);
            ps2_stubs::readCdSectors(18, 1, buffer.data(), kSector);  // continues the run
            ps2_stubs::readCdSectors(40, 1, buffer.data(), kSector);
            std::fflush(stderr);
            const std::string text = vantorra::test::readWholeFile(log);
            std::error_code ec;
            fs::remove(log, ec);
            std::exit(text == "[cd:extent-read] lbn=16 sectors=2\n[cd:extent-read] lbn=40 sectors=1\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cd_test
