// The disc servers over the disc drive: initialisation, the S-commands and
// the file search, against an ISO 9660 image that xorriso makes from a folder
// tree. The search's LBN and size, read back through the drive into guest
// RAM, give the host file's bytes (cmp); the extracted-folder road of the
// same file goes through the file server.
#include "sif_test_support.h"

namespace {

using namespace sif_test;

constexpr std::uint32_t kCdScmdServer = 0x8000'0593;
constexpr std::uint32_t kCdSearchServer = 0x8000'0597;
constexpr std::uint32_t kSearchRecord = 0x10'6300;

class DiscServersTest : public SifTest {
public:
    void SetUp() override {
        SifTest::SetUp();
        tree = top / "tree";
        file = patternFile(tree / "DATA" / "FILE.BIN", 5 * 2048 + 777);
        patternFile(tree / "OTHER.DAT", 100);
        image = top / "disc.iso";
        const std::string command = "xorriso -as mkisofs -quiet -iso-level 2 -o '" + image.string() + "' '" +
                                    tree.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        paths.discImagePath = image;
        PS2Runtime::setIoPaths(paths);
        ps2_stubs::resetCdDriveState();
        ASSERT_NE(sifInit(), 0u);
    }

    static std::vector<std::uint8_t> patternFile(const fs::path& path, std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 31 + (i >> 11)) & 0xFF);
        }
        writeBytes(path, bytes);
        return bytes;
    }

    // The 296-byte search request: the name at +36, the record address at +292.
    std::vector<std::uint8_t> searchRequest(const std::string& name, std::uint32_t record) {
        std::vector<std::uint8_t> send(296, 0);
        std::memcpy(send.data() + 36, name.data(), std::min<std::size_t>(name.size(), 255));
        std::memcpy(send.data() + 292, &record, 4);
        return send;
    }

    fs::path tree, image;
    std::vector<std::uint8_t> file;
};

TEST_F(DiscServersTest, InitAndSCommands) {
    const std::uint32_t init = bind(kCdInitServer);
    ASSERT_NE(init, 0u);
    EXPECT_EQ(init % 64, 0u);
    testing::internal::CaptureStderr();
    guest.words(kReceive, {7, 7, 7, 7});
    EXPECT_NE(rpc(init, CallArgs{0, 0, 0, 16}, wordsAsBytes({0})), 0u);
    EXPECT_EQ(receiveWord(0), 1u);
    EXPECT_EQ(receiveWord(1), 0u);
    EXPECT_EQ(receiveWord(3), 0u);
    // Receive size 0 is served without writing; other sizes are refused.
    EXPECT_NE(rpc(init, CallArgs{0, 0, 0, 0}, wordsAsBytes({0})), 0u);
    EXPECT_EQ(rpc(init, CallArgs{0, 0, 0, 8}, wordsAsBytes({0})), 0u);
    EXPECT_EQ(rpc(init, CallArgs{1, 0, 0, 16}, wordsAsBytes({0})), 0u);  // function 1
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sif:cdinit] mode=0 result=1"), std::string::npos) << err;

    const std::uint32_t scmd = bind(kCdScmdServer);
    ASSERT_NE(scmd, 0u);
    testing::internal::CaptureStderr();
    EXPECT_NE(rpc(scmd, CallArgs{3, 0, 0, 4}, {}), 0u);
    EXPECT_EQ(receiveWord(), 0x14u);  // a DVD: the image's volume descriptor reads
    EXPECT_NE(rpc(scmd, CallArgs{0x22, 0, 0, 4}, wordsAsBytes({2})), 0u);
    EXPECT_EQ(receiveWord(), 1u);
    EXPECT_NE(rpc(scmd, CallArgs{0x22, 0, 0, 4}, wordsAsBytes({5})), 0u);
    EXPECT_EQ(receiveWord(), 0u);  // modes other than 1 and 2 are not passed on
    EXPECT_EQ(rpc(scmd, CallArgs{9, 0, 0, 4}, {}), 0u);
    testing::internal::GetCapturedStderr();
}

TEST_F(DiscServersTest, SearchFindsTheFileInTheImageAndItsSectorsReadBack) {
    const std::uint32_t search = bind(kCdSearchServer);
    ASSERT_NE(search, 0u);
    testing::internal::CaptureStderr();
    EXPECT_NE(rpc(search, CallArgs{0, 0, 0, 4}, searchRequest("\\DATA\\FILE.BIN;1", kSearchRecord)), 0u);
    EXPECT_EQ(receiveWord(), 1u);
    const std::uint32_t lbn = guest.word(kSearchRecord);
    const std::uint32_t size = guest.word(kSearchRecord + 4);
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kSearchRecord + 8)), "FILE.BIN");  // no version suffix

    // What the guest's disc library then does: read the sectors by LBN.
    const std::uint32_t sectors = (size + 2047) / 2048;
    EXPECT_EQ(call(&ps2_stubs::sceCdRead, lbn, sectors, kData, 0), 1u);
    const fs::path dumped = top / "from-image.bin";
    writeBytes(dumped, std::vector<std::uint8_t>(rdram + kData, rdram + kData + size));
    EXPECT_EQ(std::system(("cmp -s '" + dumped.string() + "' '" + (tree / "DATA" / "FILE.BIN").string() + "'").c_str()),
              0);

    // Names that find nothing, and requests that are not served.
    EXPECT_NE(rpc(search, CallArgs{0, 0, 0, 4}, searchRequest("\\DATA\\NONE.BIN;1", kSearchRecord)), 0u);
    EXPECT_EQ(receiveWord(), 0u);
    EXPECT_NE(rpc(search, CallArgs{0, 0, 0, 4}, searchRequest("", kSearchRecord)), 0u);
    EXPECT_EQ(receiveWord(), 0u);
    EXPECT_NE(rpc(search, CallArgs{0, 0, 0, 4}, searchRequest("\\OTHER.DAT;1", 0x1FF'FFF0)), 0u);
    EXPECT_EQ(receiveWord(), 0u);  // the record would leave RAM: no search
    std::vector<std::uint8_t> unterminated = searchRequest(std::string(255, 'A'), kSearchRecord);
    unterminated[36 + 255] = 'A';
    EXPECT_NE(rpc(search, CallArgs{0, 0, 0, 4}, unterminated), 0u);
    EXPECT_EQ(receiveWord(), 0u);
    EXPECT_EQ(rpc(search, CallArgs{0, 0, 0, 4}, std::vector<std::uint8_t>(292, 0)), 0u);  // short request
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sif:cdsearch] \\DATA\\FILE.BIN;1 found=1"), std::string::npos) << err;
}

// The same file from the extracted folder: open, read, close through the
// file server, and the guest buffer equals the host file.
TEST_F(DiscServersTest, FileServerReadsTheExtractedFolder) {
    const std::string extract = "xorriso -osirrox on -indev '" + image.string() + "' -extract / '" + disc.string() +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(extract.c_str()), 0);
    const std::uint32_t block = bind(kFileServer);
    ASSERT_NE(block, 0u);
    testing::internal::CaptureStderr();
    ASSERT_NE(rpc(block, CallArgs{0, 0, 0, 4}, fileOpenRequest(1, "cdrom0:\\DATA\\FILE.BIN;1")), 0u);
    const std::uint32_t fd = receiveWord();
    ASSERT_NE(rpc(block, CallArgs{2, 0, 0, 4}, fileReadRequest(fd, kData, 0x10'0000, kBlock8)), 0u);
    EXPECT_EQ(receiveWord(), file.size());
    ASSERT_NE(rpc(block, CallArgs{1, 0, 0, 4}, fileCloseRequest(fd)), 0u);
    EXPECT_EQ(receiveWord(), 0u);
    testing::internal::GetCapturedStderr();
    const fs::path dumped = top / "from-folder.bin";
    writeBytes(dumped, std::vector<std::uint8_t>(rdram + kData, rdram + kData + file.size()));
    EXPECT_EQ(std::system(("cmp -s '" + dumped.string() + "' '" + (disc / "DATA" / "FILE.BIN").string() + "'").c_str()),
              0);
}

}  // namespace
