// The printf family's caps and destinations, and the host file streams over
// a temporary host root: handles, device paths (an escaping path opens
// nothing), transfers bounded by the guest region, and every error line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capped_log.h"
#include "libc_test_support.h"
#include "ps2_printf.h"

namespace {

namespace fs = std::filesystem;
using libc_test::GuestFixture;
using libc_test::setReg;
namespace st = ps2_stubs;

// Exercises the guest libc handlers from the outside. Inputs are placed in guest memory and
// argument registers, a handler runs, and the test compares v0, the guest bytes, the host files
// and the captured stdout or stderr. Most calls go through the base fixture's call(), which
// presets v0 to a marker. A test that needs a null rdram or runtime loads the registers itself.
// The stream tests also swap the runtime's static I/O paths for a temporary tree and put them back
// afterwards. Later steps in a test often reuse strings, registers or files left by earlier ones,
// so their order matters.
constexpr std::uint32_t kFormat = 0x0010'0000;
// Several expected error lines spell these addresses out (0x110000 is kDest, 0x100000 is kFormat),
// so moving a buffer means editing those texts too. The gaps leave room for the longest strings
// placed here.
constexpr std::uint32_t kDest = 0x0011'0000;
constexpr std::uint32_t kStr = 0x0012'0000;
constexpr std::uint32_t kPath = 0x0013'0000;
constexpr std::uint32_t kMode = 0x0013'1000;
// A multiple of 8, so a double after one 32-bit argument sits at offset 8, with the word at offset
// 4 skipped.
constexpr std::uint32_t kVaList = 0x0014'0000;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string rather than an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LibcOutputTest : public GuestFixture {};

TEST_F(LibcOutputTest, PrintfReturnsTheCappedLengthAndWritesToStdout) {
    putString(kFormat, "n=%d,%s");
    putString(kStr, "ab");
    // gtest allows one stdout capture at a time, so each capture is read back before the next one
    // starts.
    testing::internal::CaptureStdout();
    setReg(ctx, 4, kFormat);
    setReg(ctx, 5, 42);
    setReg(ctx, 6, kStr);
    setReg(ctx, 2, 0);
    st::printf(rdram, &ctx, &runtime);
    EXPECT_EQ(getRegU32(&ctx, 2), 7u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=42,ab");

    // 3,000 characters: the text is cut at 2,048.
    putString(kFormat, "%3000d");
    // The value 1 is right-aligned after 2,999 spaces, so the cut at 2,048 drops the digit and
    // leaves nothing but spaces.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(&st::printf, kFormat, 1), 2048u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), 2048u);
    EXPECT_EQ(out.find_first_not_of(' '), std::string::npos);

    // printf_r: the format in a1, arguments from a2.
    putString(kFormat, "%s|%d");
    testing::internal::CaptureStdout();
    // 0xDEAD sits in a0 and must have no effect. kStr still holds "ab" from the first step, which
    // makes the text four characters long.
    EXPECT_EQ(call(&st::printf_r, 0xDEAD, kFormat, kStr, 5), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab|5");

    // scePrintf: the same text, and v0 left alone.
    putString(kFormat, "tty %x");
    testing::internal::CaptureStdout();
    // The marker that call() put in v0 must come back. A handler that returned the length would
    // give 8 here.
    EXPECT_EQ(call(&st::scePrintf, kFormat, 0xBEEF), kV0Marker);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tty beef");
    testing::internal::CaptureStdout();
    // A null format prints nothing and also leaves v0 alone, whereas printf and printf_r below
    // report it and return -1.
    EXPECT_EQ(call(&st::scePrintf, 0), kV0Marker);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(callS(&st::printf, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "printf error: Invalid format string address provided: 0x0\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(callS(&st::printf_r, 9, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "printf_r error: Invalid format string address provided: 0x0\n");
}

// The format is read from guest memory up to 1,024 bytes: a directive after
// that is not part of it.
TEST_F(LibcOutputTest, FormatIsReadUpTo1024Bytes) {
    // Bytes 1021..1023 are "%d%": the 7, then a lone percent sign at the end.
    putString(kFormat, std::string(1021, 'f') + "%d%d" + std::string(50, 'g'));
    // The result is the full formatted length, 1021 + 1 + 1 = 1023, although a size of 100 lets 99
    // characters and the NUL be stored.
    EXPECT_EQ(call(&st::snprintf, kDest, 100, kFormat, 7), 1023u);
    EXPECT_EQ(getString(kDest), std::string(99, 'f'));
    setReg(ctx, 6, kFormat);
    // The stored text is too short to show the end of the format, so the formatter is called
    // directly. First slot 3 is a3, which still holds the 7 passed to snprintf above.
    ASSERT_EQ(formatPs2StringWithArgs(rdram, &ctx, &runtime, readPs2CStringBounded(rdram, &runtime, kFormat, 1024).c_str(), 3).substr(1021), "7%");
    putString(kFormat, std::string(1100, 'a'));
    // With size 0 the return value alone shows the cut: 1,100 characters were placed and 1,024 are
    // counted.
    EXPECT_EQ(call(&st::snprintf, kDest, 0, kFormat), 1024u);
}

TEST_F(LibcOutputTest, SprintfFamilyCapsAndStores) {
    // sprintf: 300 characters store 255 and the NUL; the byte after stays.
    putString(kFormat, "%300s");
    putString(kStr, "x");
    // The filler makes untouched bytes visible. Without it, a store past the cap could go
    // unnoticed.
    std::memset(host(kDest), 0x7E, 300);
    // sprintf returns the capped count, 255. snprintf below returns the length the text would have
    // had without its size limit.
    EXPECT_EQ(call(&st::sprintf, kDest, kFormat, kStr), 255u);
    EXPECT_EQ(getString(kDest).size(), 255u);
    EXPECT_EQ(host(kDest)[255], 0);
    EXPECT_EQ(host(kDest)[256], 0x7E);

    putString(kFormat, "%d-%s");
    EXPECT_EQ(call(&st::sprintf, kDest, kFormat, 12, kStr), 4u);
    EXPECT_EQ(getString(kDest), "12-x");

    // snprintf: size 0 stores nothing, 1 stores a NUL, 5 four characters.
    putString(kFormat, "hello %s!!");
    putString(kStr, "you");
    std::memset(host(kDest), 0x7E, 16);
    // "hello you!!" is 6 + 3 + 2 = 11 characters, and that count is returned for size 0 and size 1
    // alike.
    EXPECT_EQ(call(&st::snprintf, kDest, 0, kFormat, kStr), 11u);
    EXPECT_EQ(host(kDest)[0], 0x7E);
    EXPECT_EQ(call(&st::snprintf, kDest, 1, kFormat, kStr), 11u);
    EXPECT_EQ(host(kDest)[0], 0);
    EXPECT_EQ(host(kDest)[1], 0x7E);
    putString(kFormat, "hello world");
    EXPECT_EQ(call(&st::snprintf, kDest, 5, kFormat), 11u);
    // Six raw bytes are compared with an explicit length, because getString would stop at the NUL
    // and hide whether byte 5 kept its filler.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kDest)), 6), std::string("hell\0\x7E", 6));
    EXPECT_EQ(call(&st::snprintf, kDest, 100, kFormat), 11u);
    EXPECT_EQ(getString(kDest), "hello world");
    // Arguments start at a3 and continue in t0..t3, then on the stack.
    putString(kFormat, "%d %d %d %d %d %d");
    // Registers 8 to 11 are t0 to t3. Each gets its own number as its value, so a skipped or
    // repeated register shows up in the text.
    for (int r = 8; r < 12; ++r) {
        setReg(ctx, r, static_cast<std::uint32_t>(r));
    }
    // The sixth value is past the last argument register, so it is read from the first stack slot
    // at sp+16.
    put32(kStack + 16, 99);
    EXPECT_EQ(call(&st::snprintf, kDest, 64, kFormat, 5), 14u);
    EXPECT_EQ(getString(kDest), "5 8 9 10 11 99");

    // vsprintf: the guest va_list in a2, a double at the next multiple of 8.
    putString(kFormat, "%d %.2f %s");
    // Layout: 3 at offset 0, padding at 4, the double at 8 with its low word first, and the string
    // pointer at 16. Reading the double at offset 4 would garble both it and the string.
    put32(kVaList, 3);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(0.5);
    put32(kVaList + 8, static_cast<std::uint32_t>(bits));
    put32(kVaList + 12, static_cast<std::uint32_t>(bits >> 32));
    put32(kVaList + 16, kStr);
    EXPECT_EQ(call(&st::vsprintf, kDest, kFormat, kVaList), 10u);
    EXPECT_EQ(getString(kDest), "3 0.50 you");
    putString(kFormat, "%400d");
    // The va_list still begins with 3, so this is 400 characters cut to 255, the same cap as
    // sprintf.
    EXPECT_EQ(call(&st::vsprintf, kDest, kFormat, kVaList), 255u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(callS(&st::sprintf, kDest, 0), -1);
    EXPECT_EQ(callS(&st::snprintf, kDest, 8, 0), -1);
    EXPECT_EQ(callS(&st::vsprintf, kDest, 0, kVaList), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sprintf error: Invalid format address provided. Dest: 0x110000, Format: 0x0\n"
              "snprintf error: Invalid address provided or size is zero. Dest: 0x110000, Format: 0x0, Size: 8\n"
              "vsprintf error: Invalid address provided. Dest: 0x110000, Format: 0x0\n");
}

// Stores go through PS2Memory when the direct pointer fails; with neither
// the store fails and says so.
TEST_F(LibcOutputTest, StoreFailureLines) {
    putString(kFormat, "abc");
    // A copy of the format where the handler finds it without rdram.
    setReg(ctx, 4, kDest);
    setReg(ctx, 5, kFormat);
    // call() passes the fixture's rdram, so the registers are loaded by hand to run with a null
    // one. Both reading the format and storing the text then depend on the runtime.
    st::sprintf(nullptr, &ctx, &runtime);
    EXPECT_EQ(getRegU32(&ctx, 2), 3u);
    EXPECT_EQ(getString(kDest), "abc");

    testing::internal::CaptureStderr();
    setReg(ctx, 4, kDest);
    setReg(ctx, 5, kFormat);
    st::sprintf(nullptr, &ctx, nullptr);  // no format text either: the empty text cannot be stored
    EXPECT_EQ(static_cast<std::int32_t>(getRegU32(&ctx, 2)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sprintf error: Failed to write destination buffer at 0x110000\n");
}

TEST_F(LibcOutputTest, PutsWritesTheStringAndANewline) {
    putString(kStr, "abc");
    testing::internal::CaptureStdout();
    // Success is 0, not a character count.
    EXPECT_EQ(call(&st::puts, kStr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc\n");
    // A string that reaches the end of the scratchpad ends there.
    std::memset(scratchpad + 0x3FFD, 'e', 3);
    // Scratchpad address 0x70003FFD leaves three bytes before the end. A reader that carried on
    // into RAM offset 0 would print this Z after "eee".
    rdram[0] = 'Z';
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(&st::puts, 0x7000'3FFD), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eee\n");
    setReg(ctx, 4, kStr);
    testing::internal::CaptureStderr();
    // Without rdram this fails even though a runtime is given, unlike sprintf above, which falls
    // back to it.
    st::puts(nullptr, &ctx, &runtime);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "puts error: Invalid address provided: 0x120000\n");
    EXPECT_EQ(static_cast<std::int32_t>(getRegU32(&ctx, 2)), -1);
}

// Gives each stream test an empty host root and disc root of its own, and removes both when the
// test ends.
class LibcStreamTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // The paths are static state shared by the whole process. They are saved before being
        // replaced, because otherwise later tests would keep pointing at a deleted directory.
        saved = PS2Runtime::getIoPaths();
        // The process id separates test processes running at once, and the test name separates
        // tests within one process.
        root = fs::temp_directory_path() / ("vantorra_sdk_libc_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same process id and test name. An old file
        // could make an exclusive creation fail.
        fs::remove_all(root);
        fs::create_directories(root / "host");
        fs::create_directories(root / "disc");
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = root / "host";
        paths.hostRoot = root / "host";
        paths.cdRoot = root / "disc";
        PS2Runtime::setIoPaths(paths);
    }
    void TearDown() override {
        PS2Runtime::setIoPaths(saved);
        // The error_code overload reports failure without throwing, so a cleanup problem does not
        // fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Returns the guest handle, or 0 when nothing was opened. Each call overwrites the strings at
    // kPath and kMode.
    std::uint32_t open(const std::string& path, const std::string& mode) {
        putString(kPath, path);
        putString(kMode, mode);
        return call(&st::fopen, kPath, kMode);
    }

    PS2Runtime::IoPaths saved;
    fs::path root;
};

TEST_F(LibcStreamTest, HandlesCountUpAndAreNotReused) {
    // Counts are compared with this starting value, so the test does not assume that no other
    // stream is open.
    const std::uint32_t before = st::openGuestStreamCount();
    const std::uint32_t h1 = open("host0:one.txt", "w");
    const std::uint32_t h2 = open("host0:two.txt", "w");
    ASSERT_NE(h1, 0u);
    EXPECT_EQ(h2, h1 + 1);
    EXPECT_EQ(call(&st::fclose, h1), 0u);
    const std::uint32_t h3 = open("host0:three.txt", "w");
    // h1 has been closed by now, yet its number is not handed out again. A stale handle therefore
    // cannot reach a newer file.
    EXPECT_EQ(h3, h2 + 1);
    EXPECT_EQ(st::openGuestStreamCount(), before + 2);
    EXPECT_EQ(call(&st::fclose, h2), 0u);
    EXPECT_EQ(call(&st::fclose, h3), 0u);
    EXPECT_TRUE(fs::exists(root / "host" / "one.txt"));
    EXPECT_TRUE(fs::exists(root / "host" / "three.txt"));

    testing::internal::CaptureStderr();
    // Closing handle 0 succeeds silently, while closing h1 a second time is an error. The capture
    // spans both calls and must hold just the second one's line.
    EXPECT_EQ(call(&st::fclose, 0), 0u);
    EXPECT_EQ(callS(&st::fclose, h1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ps2_stub fclose error: Invalid file handle " +
                                                          vantorra::hex(h1) + "\n");
}

// Guest paths go through the device layer: host0: under the host root,
// device-less ones under the disc root; a path that would leave its root,
// and a mode outside the C standard's, open nothing.
TEST_F(LibcStreamTest, PathsMapThroughTheGuestDevices) {
    {
        // The temporary stream is destroyed at the end of the statement, which writes the text out
        // before the guest opens the file.
        std::ofstream(root / "disc" / "DATA.BIN") << "disc bytes";
    }
    // The backslash and the ";1" suffix are not part of the host name: this must find
    // disc/DATA.BIN.
    const std::uint32_t disc = open("cdrom0:\\DATA.BIN;1", "rb");
    ASSERT_NE(disc, 0u);
    EXPECT_EQ(call(&st::fread, kDest, 1, 10, disc), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host(kDest)), 10), "disc bytes");
    call(&st::fclose, disc);

    // The first two rows fail on the path. The four ok.txt rows have a valid path and fail on the
    // mode alone: an extra option, an unknown letter, x without w, and a doubled b. The last row
    // is well formed but names a missing file.
    const struct {
        const char* path;
        const char* mode;
        const char* error;
    } refused[] = {
        {"host0:../escaped.txt", "w", "the path names no file under the guest's device roots"},
        {"../../escaped.txt", "w", "the path names no file under the guest's device roots"},
        {"host0:ok.txt", "w,ccs=UTF-8", "Invalid argument"},
        {"host0:ok.txt", "re", "Invalid argument"},
        {"host0:ok.txt", "rx", "Invalid argument"},
        {"host0:ok.txt", "wbb", "Invalid argument"},
        {"host0:missing/none.txt", "r", "No such file or directory"},
    };
    for (const auto& row : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(row.path, row.mode), 0u) << row.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ps2_stub fopen error: Failed to open '") +
                                                              row.path + "' with mode '" + row.mode +
                                                              "'. Error: " + row.error + "\n");
    }
    // These are the two places the escaping paths would reach: one level above the host root, and
    // two levels above the disc root.
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "host" / "ok.txt"));
    // Every mode of the C standard is taken; exclusive creation refuses an
    // existing file.
    for (const char* mode : {"w", "wb", "w+", "w+b", "wb+", "a", "ab", "a+", "a+b", "r", "rb", "r+", "r+b", "rb+"}) {
        const std::uint32_t h = open("host0:ok.txt", mode);
        EXPECT_NE(h, 0u) << mode;
        call(&st::fclose, h);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(open("host0:ok.txt", "wx"), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("File exists"), std::string::npos);
    const std::uint32_t fresh = open("host0:fresh.txt", "w+bx");
    EXPECT_NE(fresh, 0u);
    call(&st::fclose, fresh);

    setReg(ctx, 4, kPath);
    setReg(ctx, 5, kMode);
    testing::internal::CaptureStderr();
    st::fopen(nullptr, &ctx, &runtime);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fopen error: Invalid address provided for path or mode. Path: 0x130000 (host ptr valid: 0), Mode: "
              "0x131000 (host ptr valid: 0)\n");
    EXPECT_EQ(getRegU32(&ctx, 2), 0u);
}

TEST_F(LibcStreamTest, ReadWriteSeekTellFlush) {
    const std::uint32_t h = open("host0:data.bin", "w+b");
    ASSERT_NE(h, 0u);
    // The largest value is 63 * 3 = 189, so no byte wraps and all 64 differ. A transfer from the
    // wrong offset would fail the comparison.
    for (int i = 0; i < 64; ++i) {
        host(kDest)[i] = static_cast<std::uint8_t>(i * 3);
    }
    EXPECT_EQ(call(&st::fwrite, kDest, 4, 16, h), 16u);
    EXPECT_EQ(call(&st::ftell, h), 64u);
    // Whence 2 counts from the end: 64 - 10 = 54. The offset travels as an unsigned word and must
    // be taken as signed.
    EXPECT_EQ(call(&st::fseek, h, static_cast<std::uint32_t>(-10), 2), 0u);
    EXPECT_EQ(call(&st::ftell, h), 54u);
    EXPECT_EQ(call(&st::fseek, h, 8, 0), 0u);
    // Whence 1 counts from the current position, so 8 + 8 gives the 16 checked next.
    EXPECT_EQ(call(&st::fseek, h, 8, 1), 0u);
    EXPECT_EQ(call(&st::ftell, h), 16u);
    std::memset(host(kStr), 0, 64);
    EXPECT_EQ(call(&st::fread, kStr, 8, 10, h), 6u);  // 48 bytes left: six whole elements
    EXPECT_EQ(std::memcmp(host(kStr), host(kDest) + 16, 48), 0);
    EXPECT_EQ(call(&st::fflush, h), 0u);
    // Handle 0 is accepted by fflush and gives success, whereas the unknown handle below gives -1.
    EXPECT_EQ(call(&st::fflush, 0), 0u);

    // Transfers stop at the end of the buffer's region: 16 scratchpad bytes
    // are left, so only 16 one-byte elements move and RAM offset 0 stays.
    EXPECT_EQ(call(&st::fseek, h, 0, 0), 0u);
    rdram[0] = 0x55;
    EXPECT_EQ(call(&st::fread, 0x7000'3FF0, 1, 64, h), 16u);
    EXPECT_EQ(std::memcmp(scratchpad + 0x3FF0, host(kDest), 16), 0);
    EXPECT_EQ(rdram[0], 0x55);
    EXPECT_EQ(call(&st::ftell, h), 16u);
    // Elements that do not fit whole are not moved: 3 elements of 8 bytes
    // with 20 bytes of room are 2.
    EXPECT_EQ(call(&st::fwrite, 0x01FF'FFECu, 8, 3, h), 2u);
    EXPECT_EQ(call(&st::ftell, h), 32u);
    EXPECT_EQ(call(&st::fclose, h), 0u);
    // The second write replaced bytes 16 to 31 inside the existing 64, so the file did not grow.
    EXPECT_EQ(fs::file_size(root / "host" / "data.bin"), 64u);

    const std::uint32_t unknown = 0x7FFF'0000u;
    testing::internal::CaptureStderr();
    EXPECT_EQ(callS(&st::fseek, unknown, 0, 0), -1);
    EXPECT_EQ(callS(&st::ftell, unknown), -1);
    EXPECT_EQ(callS(&st::fflush, unknown), -1);
    // fread and fwrite report failure as 0 elements, not -1. Their line shows every argument, so
    // the bad handle and the zero count are both visible.
    EXPECT_EQ(callS(&st::fread, kDest, 1, 0, unknown), 0);
    EXPECT_EQ(callS(&st::fwrite, kDest, 0, 5, unknown), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fseek error: Invalid file handle 0x7fff0000\n"
              "ftell error: Invalid file handle 0x7fff0000\n"
              "fflush error: Invalid file handle 0x7fff0000\n"
              "fread error: Invalid arguments. Ptr: 0x110000 (host ptr valid: 1), Handle: 0x7fff0000 (file valid: "
              "0), Size: 1, Count: 0\n"
              "fwrite error: Invalid arguments. Ptr: 0x110000 (host ptr valid: 1), Handle: 0x7fff0000 (file valid: "
              "0), Size: 0, Count: 5\n");

    const std::uint32_t again = open("host0:data.bin", "rb");
    testing::internal::CaptureStderr();
    // The handle is valid here, so the whence value is what gets refused; 0, 1 and 2 are the
    // accepted ones above.
    EXPECT_EQ(callS(&st::fseek, again, 0, 3), -1);
    EXPECT_EQ(callS(&st::fread, kDest, 1, 0, again), 0);  // count 0
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fseek error: Invalid whence value: 3\n"
              "fread error: Invalid arguments. Ptr: 0x110000 (host ptr valid: 1), Handle: " + vantorra::hex(again) +
                  " (file valid: 1), Size: 1, Count: 0\n");
    call(&st::fclose, again);
}

TEST_F(LibcStreamTest, FprintfAndVfprintfWriteTheWholeText) {
    const std::uint32_t h = open("host0:log.txt", "w");
    ASSERT_NE(h, 0u);
    putString(kFormat, "%s=%d;");
    putString(kStr, "hp");
    EXPECT_EQ(call(&st::fprintf, h, kFormat, kStr, 77), 6u);
    // Placed 0x100 bytes on, which keeps the first format intact at kFormat, the address used
    // again in the error cases.
    putString(kFormat + 0x100, "%300d|");  // not cut: 301 characters
    put32(kVaList, 5);
    // 299 spaces, the 5 from the va_list and the bar make 301, well past the 255 where vsprintf
    // stops.
    EXPECT_EQ(call(&st::vfprintf, h, kFormat + 0x100, kVaList), 301u);
    // Closing comes before slurp so that buffered text has reached the file.
    call(&st::fclose, h);
    const std::string text = slurp(root / "host" / "log.txt");
    EXPECT_EQ(text, "hp=77;" + std::string(299, ' ') + "5|");

    testing::internal::CaptureStderr();
    // Unlike fclose and fflush, fprintf treats handle 0 as an error.
    EXPECT_EQ(callS(&st::fprintf, 0, kFormat), -1);
    EXPECT_EQ(callS(&st::vfprintf, h, kFormat, kVaList), -1);  // closed
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fprintf error: Invalid file handle or format address. Handle: 0x0 (file valid: 0), Format: 0x100000\n"
              "vfprintf error: Invalid file handle or format address. Handle: " + vantorra::hex(h) +
                  " (file valid: 0), Format: 0x100000\n");
}

}  // namespace
