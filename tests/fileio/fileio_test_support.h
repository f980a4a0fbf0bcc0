// Shared fixture of the file-layer tests: a headless runtime, and a fresh
// temporary folder holding the host root ("host"), the disc root ("disc"),
// the memory-card root ("mc0") and a ROMVER file, made the process-wide host
// paths for the test and put back afterwards.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace fileio_test {

namespace fs = std::filesystem;

// Guest addresses the tests use for strings and buffers.
constexpr std::uint32_t kPathAddress = 0x20'0000;
// This sits 1 MiB above kPathAddress, so a path string placed there stays clear of the data
// buffer.
constexpr std::uint32_t kBufferAddress = 0x30'0000;

// A file that cannot be opened reads as an empty vector, the same answer an empty file gives. A
// test that must tell the two apart has to check the file itself.
inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const fs::path& path, const std::string& text) {
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Every path under a folder, as `find` lists it, sorted.
inline std::string findListing(const fs::path& folder) {
    // The C locale sorts by byte value, so listings taken before and after an action compare equal
    // whatever the user's locale or the order find walks in. The folder is put in single quotes,
    // so its name must not contain one.
    const std::string command = "find '" + folder.string() + "' | LC_ALL=C sort";
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
            out.append(chunk, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// GoogleTest builds a new object for each test, so the runtime and its guest memory start afresh.
// The I/O paths and the current folder belong to the process instead, which is why they are saved
// here and put back.
class FileIoTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("fileio-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        savedPaths = PS2Runtime::getIoPaths();
        savedCwd = fs::current_path();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Process id and test name keep test processes running side by side apart. Clearing the
        // folder first covers leftovers under a process id that has come round again.
        top = fs::temp_directory_path() / ("vantorra_fileio_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(top);
        // The roots lie two levels below top, so "../../victim.txt" from the host root still lands
        // inside top, where a listing of the tree shows it.
        base = top / "work";
        host = base / "host";
        disc = base / "disc";
        card = base / "mc0";
        fs::create_directories(host);
        fs::create_directories(disc);
        fs::create_directories(card);
        romver = base / "ROMVER";
        writeText(romver, "0160EC20010704\n");
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = base;
        paths.hostRoot = host;
        paths.cdRoot = disc;
        paths.memoryCardRoot = card;
        paths.romverPath = romver;
        PS2Runtime::setIoPaths(paths);
    }

    void TearDown() override {
        // The working folder goes back first, because a test may have moved into the tree that is
        // deleted below.
        fs::current_path(savedCwd);
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    // The copy includes the terminating zero, so "abcdef" takes seven bytes. There is no bounds
    // check: the caller picks an address with room before the end of guest memory.
    void putString(std::uint32_t address, const std::string& text) {
        std::memcpy(rdram + address, text.c_str(), text.size() + 1);
    }

    // Runs a guest-call handler with a0..a2 and answers v0 as a signed value.
    template <class Handler>
    std::int32_t call(Handler handler, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        // In the MIPS convention registers 4 to 6 are a0 to a2 and register 2 is v0. The context
        // lasts for one call, so nothing is handed from call to call through it.
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, a0);
        ps2_syscalls::setRegU32(&ctx, 5, a1);
        ps2_syscalls::setRegU32(&ctx, 6, a2);
        handler(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    }

    std::int32_t open(const std::string& guestPath, std::uint32_t flags) {
        putString(kPathAddress, guestPath);
        return call(&ps2_syscalls::fioOpen, kPathAddress, flags);
    }
    std::int32_t read(std::int32_t fd, std::uint32_t address, std::uint32_t count) {
        return call(&ps2_syscalls::fioRead, static_cast<std::uint32_t>(fd), address, count);
    }
    std::int32_t write(std::int32_t fd, std::uint32_t address, std::uint32_t count) {
        return call(&ps2_syscalls::fioWrite, static_cast<std::uint32_t>(fd), address, count);
    }
    // No terminator is copied, and the count is the text length: "new" asks for three bytes.
    // Whatever an earlier read left at kBufferAddress is overwritten.
    std::int32_t writeGuestText(std::int32_t fd, const std::string& text) {
        std::memcpy(rdram + kBufferAddress, text.data(), text.size());
        return write(fd, kBufferAddress, static_cast<std::uint32_t>(text.size()));
    }
    std::int32_t seek(std::int32_t fd, std::int32_t offset, std::int32_t whence) {
        return call(&ps2_syscalls::fioLseek, static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(whence));
    }
    std::int32_t close(std::int32_t fd) { return call(&ps2_syscalls::fioClose, static_cast<std::uint32_t>(fd)); }

    std::string translate(const std::string& guestPath, bool allowFallback = false) {
        return ps2_syscalls::translatePs2Path(guestPath.c_str(), allowFallback);
    }

    PS2Runtime runtime;
    // Points into memory held by runtime, so it is not freed here.
    std::uint8_t* rdram = nullptr;
    PS2Runtime::IoPaths savedPaths;
    fs::path savedCwd;
    fs::path top, base, host, disc, card, romver;
};

}  // namespace fileio_test
