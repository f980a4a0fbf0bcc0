// Guest descriptors over host files: numbering, what each open-flag
// combination does to the file (checked by its bytes afterwards), seeking,
// the VAG capture, the stubs' forwarders and status calls, the directory
// calls, and bad descriptors, addresses and lengths.
#include <cstdlib>

#include "fileio_test_support.h"

namespace {

using namespace fileio_test;

// Taken before any test runs: the descriptor counter's starting value.
const std::int32_t kFirstFdOfProcess = ps2_syscalls::g_nextFd;
// On for the whole process: the switch is read once, at the first open.
const bool kTraceCdReads = (::setenv("ZARN_TRACE_CD_READS", "1", 1), true);

std::vector<std::uint8_t> countingBytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

TEST_F(FileIoTest, DescriptorsStartAtThreeAndAreNeverReused) {
    EXPECT_EQ(kFirstFdOfProcess, 3);
    writeText(host / "a.txt", "a");
    const std::int32_t next = ps2_syscalls::g_nextFd;
    const std::int32_t first = open("host0:a.txt", 1);
    const std::int32_t second = open("host0:a.txt", 1);
    EXPECT_EQ(first, next);
    EXPECT_EQ(second, next + 1);
    EXPECT_EQ(close(first), 0);
    const std::int32_t third = open("host0:a.txt", 1);
    EXPECT_EQ(third, next + 2);  // the closed number is not handed out again
    close(second);
    close(third);
    // A failed open takes no number.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open("host0:missing.txt", 1), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ps2_syscalls::g_nextFd, next + 3);
}

TEST(FioMode, FlagsToHostModes) {
    struct Case {
        std::uint32_t flags;
        const char* mode;
    };
    const Case cases[] = {
        {0x001, "rb"},  {0x000, "rb"},   {0x201, "rb"},   {0x002, "r+b"}, {0x102, "ab"},  {0x302, "ab"},
        {0x702, "ab"},  {0x602, "wb"},   {0x202, "wbx"},  {0x402, "r+b"}, {0x003, "r+b"}, {0x403, "r+b"},
        {0x103, "r+b"}, {0x203, "r+b"},  {0x303, "a+b"},  {0x603, "w+b"}, {0x703, "w+b"},
        {0xF8001, "rb"},  // unknown bits are ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ps2_syscalls::translateFioMode(c.flags), c.mode) << std::hex << c.flags;
    }
}

// Each flag combination on an existing and on a missing file: open, seek to
// 2, write "XY", close; then the file's bytes.
TEST_F(FileIoTest, OpenFlagsGiveTheirHostBehaviour) {
    struct Case {
        std::uint32_t flags;
        bool exists;
        bool opens;
        bool writes;
        const char* after;  // file content afterwards; nullptr: no file
    };
    const Case cases[] = {
        {0x001, true, true, false, "abcdef"},     // read only: writes fail
        {0x001, false, false, false, nullptr},
        {0x000, true, true, false, "abcdef"},
        {0x002, true, true, true, "abXYef"},      // write, no create: update in place
        {0x002, false, false, false, nullptr},
        {0x102, true, true, true, "abcdefXY"},    // append: the seek does not matter
        {0x102, false, true, true, "XY"},
        {0x602, true, true, true, "\0\0XY"},      // create + truncate
        {0x602, false, true, true, "\0\0XY"},
        {0x202, true, false, false, "abcdef"},    // exclusive create: the file exists
        {0x202, false, true, true, "\0\0XY"},
        {0x003, true, true, true, "abXYef"},      // read-write
        {0x003, false, false, false, nullptr},
        {0x403, true, true, true, "abXYef"},      // truncate without create is ignored
        {0x203, true, true, true, "abXYef"},      // read-write create keeps and updates
        {0x203, false, true, true, "\0\0XY"},
        {0x303, true, true, true, "abcdefXY"},    // ... unless it appends
        {0x603, true, true, true, "\0\0XY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << (c.exists ? " existing" : " missing"));
        const fs::path file = host / "f.bin";
        fs::remove(file);
        if (c.exists) {
            writeText(file, "abcdef");
        }
        testing::internal::CaptureStderr();
        const std::int32_t fd = open("host0:f.bin", c.flags);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd >= 3, c.opens);
        if (fd >= 3) {
            EXPECT_EQ(seek(fd, 2, 0), 2);
            EXPECT_EQ(writeGuestText(fd, "XY"), c.writes ? 2 : -1);
            EXPECT_EQ(close(fd), 0);
        } else {
            EXPECT_NE(err.find("fioOpen error: fopen failed for '" + file.string() + "': "), std::string::npos) << err;
        }
        if (c.after == nullptr) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            const std::string expected(c.after, c.after[0] == '\0' ? 4 : std::strlen(c.after));
            EXPECT_EQ(readText(file), expected);
        }
    }
}

TEST_F(FileIoTest, ReadAfterWriteOnOneDescriptor) {
    const std::int32_t fd = open("host0:rw.bin", 0x603);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(writeGuestText(fd, "0123456789"), 10);
    EXPECT_EQ(seek(fd, 3, 0), 3);
    EXPECT_EQ(read(fd, kBufferAddress + 0x100, 4), 4);
    EXPECT_EQ(std::memcmp(rdram + kBufferAddress + 0x100, "3456", 4), 0);
    EXPECT_EQ(read(fd, kBufferAddress + 0x100, 100), 3);  // short at the end: a success
    EXPECT_EQ(read(fd, kBufferAddress + 0x100, 100), 0);
    EXPECT_EQ(close(fd), 0);
}

TEST_F(FileIoTest, SeekWithEveryWhence) {
    writeBytes(host / "s.bin", countingBytes(100, 1));
    const std::int32_t fd = open("host0:s.bin", 1);
    ASSERT_GE(fd, 3);
    struct Case {
        std::int32_t offset, whence, result;
    };
    const Case cases[] = {
        {10, 0, 10}, {5, 1, 15}, {-5, 1, 10}, {-16, 2, 84}, {0, 2, 100}, {200, 0, 200}, {0, 1, 200}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seek(fd, c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
    }
    EXPECT_EQ(seek(fd, -16, 2), 84);
    EXPECT_EQ(read(fd, kBufferAddress, 4), 4);
    EXPECT_EQ(std::memcmp(rdram + kBufferAddress, countingBytes(100, 1).data() + 84, 4), 0);

    const std::string fdText = std::to_string(fd);
    const struct {
        std::int32_t offset, whence;
        std::string line;
    } bad[] = {
        {0, 3, "fioLseek error: Invalid whence value 3 for fd " + fdText + "\n"},
        {0, -1, "fioLseek error: Invalid whence value -1 for fd " + fdText + "\n"},
        {-1, 0, "fioLseek error: fseek failed for fd " + fdText + ": " + std::strerror(EINVAL) + "\n"},
    };
    for (const auto& b : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(seek(fd, b.offset, b.whence), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), b.line);
    }
    EXPECT_EQ(seek(fd, 0, 1), 88);  // the failed seeks left the position alone
    close(fd);
}

// Bad descriptors, addresses and lengths: each gives -1 (and its line where
// there is one), nothing is written outside the guest buffer's memory.
TEST_F(FileIoTest, BadDescriptorsAndBuffers) {
    struct Case {
        const char* what;
        std::int32_t (*run)(FileIoTest&);
        std::int32_t result;
        const char* line;
    };
    const Case cases[] = {
        {"read, unknown fd", [](FileIoTest& t) { return t.read(99, kBufferAddress, 4); }, -1,
         "fioRead error: Invalid file descriptor 99\n"},
        {"read, closed fd", [](FileIoTest& t) { return t.read(1, kBufferAddress, 4); }, -1,
         "fioRead error: Invalid file descriptor 1\n"},
        {"close, negative fd", [](FileIoTest& t) { return t.close(-5); }, -1,
         "fioClose warning: Invalid PS2 file descriptor -5\n"},
        {"seek, unknown fd", [](FileIoTest& t) { return t.seek(77, 0, 0); }, -1,
         "fioLseek error: Invalid file descriptor 77\n"},
        {"write, unknown fd", [](FileIoTest& t) { return t.write(77, kBufferAddress, 4); }, -1, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(*this), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
    }

    writeBytes(host / "big.bin", countingBytes(256, 3));
    const std::int32_t fd = open("host0:big.bin", 1);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read(fd, kBufferAddress, 0), 0);
    // A buffer at the end of main RAM or of the scratchpad takes what fits.
    EXPECT_EQ(read(fd, 0x1FF'FFF0, 64), 16);
    EXPECT_EQ(std::memcmp(rdram + 0x1FF'FFF0, countingBytes(256, 3).data(), 16), 0);
    std::uint8_t* scratchpad = runtime.memory().getScratchpad();
    EXPECT_EQ(read(fd, 0x7000'3FF8, 64), 8);
    EXPECT_EQ(std::memcmp(scratchpad + 0x3FF8, countingBytes(256, 3).data() + 16, 8), 0);
    EXPECT_EQ(read(fd, 0xA1FF'FFF8u, 0xFFFF'FFFFu), 8);  // the uncached mirror of the last 8 bytes
    // Without guest memory no buffer resolves.
    testing::internal::CaptureStderr();
    R5900Context ctx;
    ps2_syscalls::setRegU32(&ctx, 4, static_cast<std::uint32_t>(fd));
    ps2_syscalls::setRegU32(&ctx, 5, kBufferAddress);
    ps2_syscalls::setRegU32(&ctx, 6, 4);
    ps2_syscalls::fioRead(nullptr, &ctx, &runtime);
    EXPECT_EQ(static_cast<std::int32_t>(getRegU32(&ctx, 2)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fioRead error: Invalid buffer address for fd " + std::to_string(fd) + "\n");
    close(fd);

    // A write from the end of RAM writes only what lies inside it.
    std::memcpy(rdram + 0x1FF'FFFC, "TAIL", 4);
    const std::int32_t out = open("host0:tail.bin", 0x602);
    EXPECT_EQ(write(out, 0x1FF'FFFC, 1000), 4);
    close(out);
    EXPECT_EQ(readText(host / "tail.bin"), "TAIL");

    // A path with no terminator before the end of RAM is not read past it.
    std::memset(rdram + 0x1FF'FF00, 'A', 0x100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(&ps2_syscalls::fioOpen, 0x1FF'FF00, 1), -1);
    EXPECT_EQ(call(&ps2_syscalls::fioMkdir, 0x1FF'FF00), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fioOpen error: Invalid path address\nfioMkdir error: Invalid path address\n");
}

// ---- VAG capture ------------------------------------------------------------------

std::vector<std::uint8_t> vagFile(std::size_t size, const char* magic = "VAGp") {
    std::vector<std::uint8_t> bytes = countingBytes(size, 7);
    std::memcpy(bytes.data(), magic, 4);
    return bytes;
}

// A VAG file read in 16 KiB chunks and closed after 100 KiB: the capture
// holds exactly the bytes read, with the first chunk's address, and goes to
// the audio backend once, at close.
TEST_F(FileIoTest, VagReadInChunksIsHandedOverOnceAtClose) {
    const std::vector<std::uint8_t> file = vagFile(160 * 1024);
    writeBytes(disc / "SE.VAG", file);
    const std::int32_t fd = open("cdrom0:\\SE.VAG;1", 1);
    ASSERT_GE(fd, 3);
    constexpr std::uint32_t kChunk = 16 * 1024;
    constexpr std::uint32_t kFirst = 0x40'0000;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; total < 100 * 1024; ++i) {
        const std::uint32_t n = std::min<std::uint32_t>(kChunk, 100 * 1024 - total);
        ASSERT_EQ(read(fd, kFirst + i * 0x1'0000, n), static_cast<std::int32_t>(n));
        total += n;
    }
    {
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_vagAccumMutex);
        ASSERT_EQ(ps2_syscalls::g_vagAccum.count(fd), 1u);
        const ps2_syscalls::VagAccumEntry& entry = ps2_syscalls::g_vagAccum.at(fd);
        EXPECT_EQ(entry.guestAddress, kFirst);
        EXPECT_EQ(entry.bytes, std::vector<std::uint8_t>(file.begin(), file.begin() + 100 * 1024));
    }
    const std::uint64_t before = ps2_syscalls::vagCaptureHandOverCount();
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(ps2_syscalls::vagCaptureHandOverCount(), before + 1);
    std::lock_guard<std::mutex> lock(ps2_syscalls::g_vagAccumMutex);
    EXPECT_EQ(ps2_syscalls::g_vagAccum.count(fd), 0u);
}

// What is not handed over: a capture under 48 bytes, a file without the
// magic, a first read under 4 bytes. A capture can begin at a later read, and
// the reversed magic counts.
TEST_F(FileIoTest, VagCaptureRules) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::uint32_t> reads;
        std::size_t captured;  // bytes in the capture before close
        std::size_t handedOver;
    };
    std::vector<std::uint8_t> later = countingBytes(256, 1);
    std::memcpy(later.data() + 8, "VAGp", 4);
    const Case cases[] = {
        {"32 bytes read", vagFile(4096), {32}, 32, 0},
        {"47 bytes read", vagFile(4096), {40, 7}, 47, 0},
        {"48 bytes read", vagFile(4096), {48}, 48, 1},
        {"reversed magic", vagFile(4096, "pGAV"), {1024}, 1024, 1},
        {"no magic", countingBytes(4096, 1), {1024}, 0, 0},
        {"magic split over two short reads", vagFile(4096), {2, 2, 1024}, 0, 0},
        {"magic at the second read", later, {8, 200}, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(host / "v.bin", c.file);
        const std::int32_t fd = open("host0:v.bin", 1);
        std::uint32_t at = kBufferAddress;
        for (std::uint32_t n : c.reads) {
            ASSERT_EQ(read(fd, at, n), static_cast<std::int32_t>(n));
            at += n;
        }
        {
            std::lock_guard<std::mutex> lock(ps2_syscalls::g_vagAccumMutex);
            auto it = ps2_syscalls::g_vagAccum.find(fd);
            EXPECT_EQ(it == ps2_syscalls::g_vagAccum.end() ? 0 : it->second.bytes.size(), c.captured);
        }
        const std::uint64_t before = ps2_syscalls::vagCaptureHandOverCount();
        close(fd);
        EXPECT_EQ(ps2_syscalls::vagCaptureHandOverCount() - before, c.handedOver);
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_vagAccumMutex);
        EXPECT_EQ(ps2_syscalls::g_vagAccum.count(fd), 0u);
    }
}

// A read that would take the capture past 16 MiB is left out of it; a later
// smaller one that fits still joins.
TEST_F(FileIoTest, VagCaptureStopsAtSixteenMiB) {
    constexpr std::uint32_t kLimit = 0x100'0000;
    writeBytes(host / "huge.vag", vagFile(kLimit + 0x2'0000));
    const std::int32_t fd = open("host0:huge.vag", 1);
    ASSERT_EQ(read(fd, 0x10'0000, kLimit - 0x100), static_cast<std::int32_t>(kLimit - 0x100));
    ASSERT_EQ(read(fd, 0x10'0000, 0x1'0000), 0x1'0000);
    ASSERT_EQ(read(fd, 0x10'0000, 0x100), 0x100);
    {
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_vagAccumMutex);
        EXPECT_EQ(ps2_syscalls::g_vagAccum.at(fd).bytes.size(), kLimit);
    }
    const std::uint64_t before = ps2_syscalls::vagCaptureHandOverCount();
    close(fd);
    EXPECT_EQ(ps2_syscalls::vagCaptureHandOverCount(), before + 1);
}

// ---- the stubs' forwarders and status calls ---------------------------------------

TEST_F(FileIoTest, StubForwardersReachTheFileLayer) {
    putString(kPathAddress, "host0:stub.bin");
    const std::int32_t fd = call(&ps2_stubs::sceOpen, kPathAddress, 0x602);
    ASSERT_GE(fd, 3);
    std::memcpy(rdram + kBufferAddress, "forwarded", 9);
    EXPECT_EQ(call(&ps2_stubs::write, fd, kBufferAddress, 9), 9);
    EXPECT_EQ(call(&ps2_stubs::sceLseek, fd, 0, 0), 0);
    EXPECT_EQ(call(&ps2_stubs::sceClose, fd), 0);
    const std::int32_t again = call(&ps2_stubs::open, kPathAddress, 1);
    EXPECT_EQ(call(&ps2_stubs::lseek, again, 4, 0), 4);
    EXPECT_EQ(call(&ps2_stubs::sceRead, again, kBufferAddress + 0x40, 16), 5);
    EXPECT_EQ(call(&ps2_stubs::read, again, kBufferAddress + 0x40, 16), 0);
    EXPECT_EQ(call(&ps2_stubs::close, again), 0);
    EXPECT_EQ(std::memcmp(rdram + kBufferAddress + 0x40, "arded", 5), 0);
    EXPECT_EQ(readText(host / "stub.bin"), "forwarded");
    EXPECT_EQ(call(&ps2_stubs::sceWrite, again, kBufferAddress, 1), -1);  // closed
}

TEST_F(FileIoTest, StatusCalls) {
    for (auto handler : {&ps2_stubs::stat, &ps2_stubs::fstat}) {
        std::memset(rdram + kBufferAddress, 0xEE, 160);
        putString(kPathAddress, "host0:missing.bin");
        EXPECT_EQ(call(handler, kPathAddress, kBufferAddress), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(rdram + kBufferAddress, rdram + kBufferAddress + 128),
                  std::vector<std::uint8_t>(128, 0));
        EXPECT_EQ(rdram[kBufferAddress + 128], 0xEE);
        EXPECT_EQ(call(handler, kPathAddress, 0x1FF'FFC0), -1);  // 128 bytes do not fit
    }
    std::memset(rdram + kBufferAddress, 0xEE, 8);
    struct Case {
        std::uint32_t command, argument;
        std::int32_t result;
        bool zeroed;
    };
    const Case cases[] = {
        {1, kBufferAddress, 0, true},
        {1, 0, 0, false},
        {2, kBufferAddress, 0, false},
        {1, 0x1FF'FFFE, -1, false},  // the word does not fit
    };
    for (const Case& c : cases) {
        std::memset(rdram + kBufferAddress, 0xEE, 4);
        EXPECT_EQ(call(&ps2_stubs::sceIoctl, 3, c.command, c.argument), c.result);
        std::uint32_t word = 0;
        std::memcpy(&word, rdram + kBufferAddress, 4);
        EXPECT_EQ(word, c.zeroed ? 0u : 0xEEEE'EEEEu);
    }
    for (auto handler : {&ps2_stubs::sceFsInit, &ps2_stubs::sceFsReset, &ps2_stubs::cvFsSetDefDev}) {
        EXPECT_EQ(call(handler, 1, 2, 3), 0);
    }
    // The file-system lock calls are not implemented: the reporter names them
    // and ends the calling guest thread.
    testing::internal::CaptureStderr();
    EXPECT_THROW(call(&ps2_stubs::sceFsSemInit), std::runtime_error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("name=sceFsSemInit"), std::string::npos);
}

// ---- directory calls -------------------------------------------------------------

TEST_F(FileIoTest, DirectoryCalls) {
    const auto run = [this](void (*handler)(std::uint8_t*, R5900Context*, PS2Runtime*), const std::string& guest) {
        putString(kPathAddress, guest);
        return call(handler, kPathAddress, kBufferAddress);
    };
    EXPECT_EQ(run(&ps2_syscalls::fioMkdir, "host0:saves"), 0);
    EXPECT_TRUE(fs::is_directory(host / "saves"));
    EXPECT_EQ(run(&ps2_syscalls::fioMkdir, "host0:saves"), 0);  // already there
    writeText(host / "saves" / "a.dat", "a");

    testing::internal::CaptureStderr();
    EXPECT_EQ(run(&ps2_syscalls::fioRmdir, "host0:saves"), -1);  // not empty
    EXPECT_EQ(run(&ps2_syscalls::fioMkdir, "host0:no/such/parent"), -1);
    EXPECT_EQ(run(&ps2_syscalls::fioRemove, "host0:saves/missing"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fioRmdir error: remove failed for '" + (host / "saves").string() + "': "), std::string::npos);
    EXPECT_NE(err.find("fioMkdir error: create_directory failed for '" + (host / "no/such/parent").string() + "': "),
              std::string::npos);
    EXPECT_NE(err.find("fioRemove error: remove failed for '" + (host / "saves/missing").string() + "': "),
              std::string::npos);

    EXPECT_EQ(run(&ps2_syscalls::fioRemove, "host0:saves\\a.dat"), 0);
    EXPECT_FALSE(fs::exists(host / "saves" / "a.dat"));
    EXPECT_EQ(run(&ps2_syscalls::fioRmdir, "host0:saves"), 0);
    EXPECT_FALSE(fs::exists(host / "saves"));

    EXPECT_EQ(run(&ps2_syscalls::fioChdir, "mc0:"), 0);
    EXPECT_EQ(fs::current_path(), card);

    // Status queries are not answered, the buffer is left alone.
    std::memset(rdram + kBufferAddress, 0xEE, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(&ps2_syscalls::fioGetstat, "host0:anything"), -1);
    EXPECT_EQ(run(&ps2_syscalls::fioGetstat, "rom0:OSDSYS"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fioGetstat error: Bad path translate\n");
    EXPECT_EQ(rdram[kBufferAddress], 0xEE);

    const struct {
        void (*handler)(std::uint8_t*, R5900Context*, PS2Runtime*);
        const char* line;
    } untranslatable[] = {
        {&ps2_syscalls::fioMkdir, "fioMkdir error: Failed to translate path 'rom0:x'\n"},
        {&ps2_syscalls::fioChdir, "fioChdir error: Failed to translate path 'rom0:x'\n"},
        {&ps2_syscalls::fioRmdir, "fioRmdir error: Failed to translate path 'rom0:x'\n"},
        {&ps2_syscalls::fioRemove, "fioRemove error: Path translate fail\n"},
    };
    for (const auto& u : untranslatable) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(u.handler, "rom0:x"), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), u.line);
    }
}

// With ZARN_TRACE_CD_READS set, opening a movie file says so.
TEST_F(FileIoTest, TraceLinesForMovieOpens) {
    ASSERT_TRUE(kTraceCdReads);
    writeText(disc / "MOVIE" / "OPEN.PSS", "m");
    writeText(disc / "DATA.BIN", "d");
    testing::internal::CaptureStderr();
    const std::int32_t movie = open("cdrom0:\\MOVIE\\OPEN.PSS;1", 1);
    const std::int32_t data = open("cdrom0:\\DATA.BIN;1", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cd:pss-open] " + (disc / "MOVIE/OPEN.PSS").string() + "\n");
    close(movie);
    close(data);
}

}  // namespace
