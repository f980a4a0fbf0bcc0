// Shared fixture of the memory-card tests: a headless runtime with its guest
// RAM, a fresh register context, and a temporary tree that stands in for the
// game's folder ("game", with a stand-in executable), a folder the card must
// never reach ("outside") and the card folders. snapshotTree() lists the whole
// tree with `find`, so a test can prove what changed and where.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "memory_card.h"
#include "ps2_runtime.h"
#include "run_process.h"

namespace memcard_test {

namespace fs = std::filesystem;

using Handler = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

// Guest addresses the tests use.
constexpr std::uint32_t kSyncCommand = 0x0008'0000;
constexpr std::uint32_t kSyncResult = 0x0008'0004;
constexpr std::uint32_t kStrings = 0x0009'0000;  // rotating string slots of 0x800 bytes
constexpr std::uint32_t kBuffer = 0x0010'0000;
constexpr std::uint32_t kTable = 0x0020'0000;
constexpr std::uint32_t kStack = 0x0030'0000;

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const fs::path& path) { return vantorra::test::readWholeFile(path); }

class MemoryCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPaths = PS2Runtime::getIoPaths();
        ASSERT_TRUE(runtime.initialize("memcard-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        std::string pattern = (fs::temp_directory_path() / "vantorra-memcard-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tmp = pattern;
        game = tmp / "game";
        outside = tmp / "outside";
        fs::create_directories(game / "data");
        fs::create_directories(outside / "inner");
        writeFile(game / "SKZR_418.07", "guest executable");
        writeFile(outside / "keep.txt", "outside file");
        writeFile(outside / "inner" / "deep.txt", "deeper");
        useRoot(game / "mc0");
        ps2_stubs::resetMemoryCardState();
    }

    void TearDown() override {
        ps2_stubs::resetMemoryCardState();
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }

    // Game folder as base, host and disc root; `root` as port 0.
    void useRoot(const fs::path& root) {
        PS2Runtime::IoPaths paths;
        paths.elfPath = game / "SKZR_418.07";
        paths.baseDirectory = game;
        paths.hostRoot = game;
        paths.cdRoot = game;
        paths.memoryCardRoot = root;
        PS2Runtime::setIoPaths(paths);
    }

    fs::path port0() const { return ps2_stubs::getMcRootPath(0); }
    fs::path port1() const { return ps2_stubs::getMcRootPath(1); }

    void setReg(int n, std::uint32_t value) {
        ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    }

    // Calls a handler with a0..a3 and answers v0.
    std::int32_t call(Handler handler, std::initializer_list<std::uint32_t> args) {
        int n = 4;
        for (std::uint32_t arg : args) {
            if (n > 7) {
                ADD_FAILURE() << "at most four arguments";
                break;
            }
            setReg(n++, arg);
        }
        for (; n <= 7; ++n) {
            setReg(n, 0);
        }
        setReg(29, kStack);
        handler(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    }

    // (command, result) as sceMcSync reports them.
    std::pair<std::int32_t, std::int32_t> sync() {
        writeWord(kSyncCommand, 0xDEAD'BEEF);
        writeWord(kSyncResult, 0xDEAD'BEEF);
        EXPECT_EQ(call(ps2_stubs::sceMcSync, {0, kSyncCommand, kSyncResult}), 1);
        return {static_cast<std::int32_t>(readWord(kSyncCommand)), static_cast<std::int32_t>(readWord(kSyncResult))};
    }

    // Runs an asynchronous call (v0 must be 0) and answers its outcome; the
    // command number sceMcSync reports must be `command`.
    std::int32_t outcome(Handler handler, std::initializer_list<std::uint32_t> args, std::int32_t command) {
        EXPECT_EQ(call(handler, args), 0);
        const auto [cmd, result] = sync();
        EXPECT_EQ(cmd, command);
        return result;
    }

    // Places a guest string; the slots rotate, so a call may take two.
    std::uint32_t str(const std::string& text) {
        const std::uint32_t address = kStrings + (nextString++ % 16) * 0x800;
        std::memcpy(rdram + address, text.c_str(), text.size() + 1);
        return address;
    }

    void writeWord(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    std::uint32_t readWord(std::uint32_t address) const {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }

    // Convenience wrappers over the card calls, each answering the outcome.
    std::int32_t open(int port, const std::string& name, std::uint32_t flags) {
        return outcome(ps2_stubs::sceMcOpen, {static_cast<std::uint32_t>(port), 0, str(name), flags}, 2);
    }
    std::int32_t close(std::int32_t fd) { return outcome(ps2_stubs::sceMcClose, {static_cast<std::uint32_t>(fd)}, 3); }
    std::int32_t write(std::int32_t fd, const std::string& bytes) {
        std::memcpy(rdram + kBuffer, bytes.data(), bytes.size());
        return outcome(ps2_stubs::sceMcWrite,
                       {static_cast<std::uint32_t>(fd), kBuffer, static_cast<std::uint32_t>(bytes.size())}, 6);
    }
    std::int32_t read(std::int32_t fd, std::uint32_t size) {
        return outcome(ps2_stubs::sceMcRead, {static_cast<std::uint32_t>(fd), kBuffer, size}, 5);
    }
    std::int32_t seek(std::int32_t fd, std::int32_t offset, std::uint32_t origin) {
        return outcome(ps2_stubs::sceMcSeek,
                       {static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(offset), origin}, 4);
    }
    std::int32_t mkdir(int port, const std::string& name) {
        return outcome(ps2_stubs::sceMcMkdir, {static_cast<std::uint32_t>(port), 0, str(name)}, 11);
    }
    std::int32_t remove(int port, const std::string& name) {
        return outcome(ps2_stubs::sceMcDelete, {static_cast<std::uint32_t>(port), 0, str(name)}, 15);
    }
    std::int32_t rename(int port, const std::string& from, const std::string& to) {
        const std::uint32_t a = str(from);
        const std::uint32_t b = str(to);
        return outcome(ps2_stubs::sceMcRename, {static_cast<std::uint32_t>(port), 0, a, b}, 19);
    }
    // Changes folder; `current` receives what the call wrote back.
    std::int32_t chdir(int port, const std::string& name, std::string* current = nullptr) {
        constexpr std::uint32_t kOut = 0x000A'0000;
        std::memset(rdram + kOut, 0x7F, 64);
        const std::int32_t result =
            outcome(ps2_stubs::sceMcChdir, {static_cast<std::uint32_t>(port), 0, str(name), kOut}, 12);
        if (current != nullptr) {
            *current = reinterpret_cast<const char*>(rdram + kOut);
        }
        return result;
    }
    std::int32_t format(int port) { return outcome(ps2_stubs::sceMcFormat, {static_cast<std::uint32_t>(port), 0}, 16); }
    std::int32_t unformat(int port) {
        return outcome(ps2_stubs::sceMcUnformat, {static_cast<std::uint32_t>(port), 0}, 17);
    }
    // Lists into the table at `table` with at most maxEntries records.
    std::int32_t getDir(int port, const std::string& name, std::int32_t maxEntries, std::uint32_t table = kTable) {
        writeWord(kStack + 16, static_cast<std::uint32_t>(maxEntries));
        writeWord(kStack + 20, table);
        return outcome(ps2_stubs::sceMcGetDir, {static_cast<std::uint32_t>(port), 0, str(name), 0}, 13);
    }

    // Every path under the temporary tree, with kind and size of files:
    // "path|kind|size" lines from find, sorted.
    std::set<std::string> snapshotTree() const {
        const auto result = vantorra::test::runProcess("find " + vantorra::test::shellQuote(tmp.string()) +
                                                       " -mindepth 1 -printf '%P|%y|%s\\n'");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::set<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            // Folder sizes depend on the file system: keep them out.
            if (line.find("|d|") != std::string::npos) {
                line = line.substr(0, line.find("|d|") + 3);
            }
            lines.insert(line);
        }
        return lines;
    }

    // Lines present in only one of the snapshots, each must lie under one of
    // the allowed folders (relative to the temporary tree).
    void expectChangesOnlyUnder(const std::set<std::string>& before, const std::set<std::string>& after,
                                const std::vector<std::string>& allowed) const {
        std::vector<std::string> changed;
        for (const std::string& line : before) {
            if (after.count(line) == 0) changed.push_back("- " + line);
        }
        for (const std::string& line : after) {
            if (before.count(line) == 0) changed.push_back("+ " + line);
        }
        int reported = 0;
        for (const std::string& change : changed) {
            const std::string path = change.substr(2, change.find('|') - 2);
            bool ok = false;
            for (const std::string& folder : allowed) {
                ok = ok || path.rfind(folder + "/", 0) == 0 || path == folder;
            }
            if (!ok && reported++ < 5) {
                ADD_FAILURE() << "change outside the card folders: " << change;
            }
        }
    }

    PS2Runtime::IoPaths savedPaths;
    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
    fs::path tmp;
    fs::path game;
    fs::path outside;
    std::uint32_t nextString = 0;
};

}  // namespace memcard_test
