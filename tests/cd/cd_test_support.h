// Shared fixture of the disc-drive tests. Once per test program a tree of
// files (nested folders, a folder with enough entries that its records span
// several sectors, names with and without extensions, sizes that do and do
// not fill their last sector) becomes two ISO 9660 images made by xorriso:
//   disc.iso    names without an extension recorded without a dot (-d);
//   dotted.iso  the same tree with mkisofs's default "NAME." records.
// The reference answers come from outside the drive: xorriso's report_lba
// listing (with Rock Ridge names off, so the ISO 9660 names show) and dd.
// The tree is also extracted by xorriso and described by an installed-disc
// index that the test script make_disc_index.py writes.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cd_drive.h"
#include "ps2_runtime.h"
#include "run_process.h"

namespace cd_test {

namespace fs = std::filesystem;
using Handler = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
using vantorra::test::shellQuote;

constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kPathAddress = 0x0010'0000;
constexpr std::uint32_t kResultAddress = 0x0010'1000;
constexpr std::uint32_t kBufferAddress = 0x0020'0000;
constexpr std::uint32_t kMainRam = 0x0200'0000;

// One file as xorriso reports it.
struct IsoFile {
    std::string path;  // "/DATA/FILE.BIN"
    std::uint32_t lba = 0;
    std::uint32_t blocks = 0;
    std::uint32_t size = 0;
};

inline std::string runOrDie(const std::string& command) {
    const vantorra::test::ProcessResult r = vantorra::test::runProcess(command);
    if (r.exitCode != 0) {
        ADD_FAILURE() << command << " failed (" << r.exitCode << "): " << r.err;
    }
    return r.out;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `count` sectors from `lbn` as dd reads them.
inline std::string ddSectors(const fs::path& image, std::uint64_t lbn, std::uint64_t count) {
    return runOrDie("dd if=" + shellQuote(image.string()) + " bs=2048 skip=" + std::to_string(lbn) +
                    " count=" + std::to_string(count) + " status=none");
}

// xorriso's listing of every file: LBA, blocks and size. With isoNames the
// Rock Ridge names are not read, so the paths are the ISO 9660 names.
inline std::vector<IsoFile> reportLba(const fs::path& image, bool isoNames) {
    const std::string out = runOrDie(std::string("xorriso ") + (isoNames ? "-read_fs norock " : "") + "-indev " +
                                     shellQuote(image.string()) + " -find / -exec report_lba 2>/dev/null");
    std::vector<IsoFile> files;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("File data lba:", 0) != 0) {
            continue;
        }
        IsoFile f;
        unsigned xt = 0;
        char path[1024] = {};
        if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %u , '%1023[^']'", &xt, &f.lba, &f.blocks,
                        &f.size, path) == 5) {
            f.path = path;
            files.push_back(f);
        }
    }
    return files;
}

// The images and folders every test of the program shares.
struct DiscFixture {
    fs::path top;
    fs::path tree;       // the source tree
    fs::path image;      // disc.iso
    fs::path dotted;     // dotted.iso
    fs::path installed;  // extracted files of disc.iso plus zarn-disc.index
    std::vector<IsoFile> files;  // disc.iso, ISO 9660 names
    std::uint64_t totalSectors = 0;

    static const DiscFixture& get() {
        static const DiscFixture fixture = make();
        // Destroyed before the fixture, at exit: the folder goes with it.
        static const struct Remover {
            fs::path top;
            ~Remover() {
                std::error_code ec;
                fs::remove_all(top, ec);
            }
        } remover{fixture.top};
        return fixture;
    }

private:
    static DiscFixture make() {
        DiscFixture d;
        d.top = fs::temp_directory_path() / ("vantorra_cd_" + std::to_string(::getpid()));
        fs::remove_all(d.top);
        d.tree = d.top / "tree";
        std::mt19937 rng(26);
        auto bytes = [&rng](std::size_t n) {
            std::string s(n, '\0');
            for (char& c : s) {
                c = static_cast<char>(rng() & 0xFF);
            }
            return s;
        };
        writeBytes(d.tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\nVER = 1.00\n");
        writeBytes(d.tree / "NOEXT", bytes(100));
        writeBytes(d.tree / "EMPTY.DAT", "");
        writeBytes(d.tree / "DATA" / "FILE.BIN", bytes(3000));
        writeBytes(d.tree / "DATA" / "SUB" / "DEEP.DAT", bytes(5000));
        writeBytes(d.tree / "DATA" / "SUB" / "TWENTY_BYTE_NAME.BIN", bytes(2048));
        writeBytes(d.tree / "DATA" / "SUB" / "README", bytes(17));
        for (int i = 0; i < 120; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "ENTRY_NUMBER_%03d.DAT", i);
            writeBytes(d.tree / "BIGDIR" / name, bytes(1 + static_cast<std::size_t>(i) * 97));
        }
        writeBytes(d.tree / "LAST.BIN", bytes(4 * 2048));

        d.image = d.top / "disc.iso";
        d.dotted = d.top / "dotted.iso";
        runOrDie("xorriso -as mkisofs -quiet -d -iso-level 2 -o " + shellQuote(d.image.string()) + " " +
                 shellQuote(d.tree.string()));
        runOrDie("xorriso -as mkisofs -quiet -iso-level 2 -o " + shellQuote(d.dotted.string()) + " " +
                 shellQuote(d.tree.string()));
        d.files = reportLba(d.image, true);
        d.totalSectors = fs::file_size(d.image) / kSector;

        d.installed = d.top / "installed";
        runOrDie("xorriso -osirrox on -indev " + shellQuote(d.image.string()) + " -extract / " +
                 shellQuote(d.installed.string()) + " 2>/dev/null");
        runOrDie("python3 " + shellQuote(std::string(VANTORRA_CD_TEST_DIR) + "/make_disc_index.py") + " " +
                 shellQuote(d.image.string()) + " " + shellQuote(d.installed.string()) + " " +
                 shellQuote((d.installed / "zarn-disc.index").string()));
        return d;
    }
};

class CdTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPaths = PS2Runtime::getIoPaths();
        ASSERT_TRUE(runtime.initialize("cd-test", true));
        rdram = runtime.memory().getRDRAM();
        ASSERT_NE(rdram, nullptr);
        ps2_stubs::resetCdDriveState();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch = disc().top / ("case_" + std::to_string(++caseCounter()) + "_" + name);
        fs::create_directories(scratch);
        useSources(disc().image, scratch / "empty-root");
    }

    void TearDown() override {
        ps2_stubs::resetCdDriveState();
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    static int& caseCounter() {
        static int counter = 0;
        return counter;
    }

    static const DiscFixture& disc() { return DiscFixture::get(); }

    // The disc image (empty for none) and the disc root folder.
    void useSources(const fs::path& image, const fs::path& cdRoot) {
        fs::create_directories(cdRoot);
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = cdRoot;
        paths.cdRoot = cdRoot;
        paths.hostRoot = cdRoot;
        paths.discImagePath = image;
        PS2Runtime::setIoPaths(paths);
    }

    void setReg(int n, std::uint32_t value) {
        ctx.r[n] = _mm_set_epi64x(0, static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    }

    std::int32_t call(Handler handler, std::initializer_list<std::uint32_t> args = {}) {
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
        setReg(2, 0xDEAD);
        handler(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    }

    std::uint32_t str(const std::string& text, std::uint32_t address = kPathAddress) {
        std::memcpy(rdram + address, text.c_str(), text.size() + 1);
        return address;
    }

    std::string ram(std::uint32_t address, std::size_t n) const {
        return std::string(reinterpret_cast<const char*>(rdram + address), n);
    }

    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }
    void setWord(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }

    // The found (LBN, size) or (0, 0) with v0 0; name receives the record's
    // name field.
    struct Found {
        std::int32_t v0 = 0;
        std::uint32_t lbn = 0;
        std::uint32_t size = 0;
        std::string name;
    };
    Found search(Handler handler, const std::string& path) {
        std::memset(rdram + kResultAddress, 0xCC, 32);
        Found f;
        f.v0 = call(handler, {kResultAddress, str(path)});
        f.lbn = word(kResultAddress);
        f.size = word(kResultAddress + 4);
        const char* name = reinterpret_cast<const char*>(rdram + kResultAddress + 8);
        f.name = std::string(name, ::strnlen(name, 16));
        return f;
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx{};
    fs::path scratch;
    PS2Runtime::IoPaths savedPaths;
};

}  // namespace cd_test
