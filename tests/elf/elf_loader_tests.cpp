// The guest-executable loader and the host paths. A real image built by the
// cross toolchain is checked against objcopy's flat image and readelf's
// segment list; crafted files (built here, one table of broken ones) cover
// the address windows, the heap placement and every refusal.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crafted_elf.h"
#include "io_paths.h"
#include "ps2_runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace crafted_elf;

// Fill byte for main RAM and the scratchpad before a load. A byte that still holds it afterwards
// counts as unwritten, and because it is not zero, the loader's zero fill can be told apart from
// memory it left alone.
constexpr std::uint8_t kPattern = 0xCD;

// Gives an empty vector when the file cannot be opened, so a caller that needs the contents has to
// check for that itself.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder must already exist. Old contents are dropped, so one name can serve images of
// different lengths, and the stream closes on return, so all bytes are flushed before the loader
// opens the file.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own initialised runtime, patterned guest memory and temporary folder. The
// host paths are reached through static functions and outlive the runtime, so they are saved
// before the test body and put back after it.
class ElfLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to come first: the two memory pointers are taken from the runtime afterwards, and
        // the pattern is written last so that nothing done during initialisation overwrites it.
        ASSERT_TRUE(runtime.initialize("elf tests", true));
        // Process id plus test name keeps test processes that run side by side out of each other's
        // files.
        dir = fs::temp_directory_path() / (std::string("vantorra_elf_") + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ram = runtime.memory().getRDRAM();
        spr = runtime.memory().getScratchpad();
        std::memset(ram, kPattern, PS2_RAM_SIZE);
        std::memset(spr, kPattern, PS2Memory::kScratchpadSize);
        savedPaths = PS2Runtime::getIoPaths();
    }
    void TearDown() override {
        PS2Runtime::setIoPaths(savedPaths);
        std::error_code ec;
        // The error-code overload reports a failed removal through ec, so cleanup does not throw
        // out of TearDown.
        fs::remove_all(dir, ec);
    }

    // Loads the bytes from a file of that name; returns the result and keeps
    // the lines written to standard error.
    bool load(const std::vector<std::uint8_t>& bytes, const std::string& name = "game.elf") {
        const fs::path path = dir / name;
        writeFile(path, bytes);
        return loadPath(path.string());
    }
    bool loadPath(const std::string& path) {
        // Capture covers the load alone, so errors holds only what this call printed. It must be
        // ended by GetCapturedStderr before another capture can start.
        testing::internal::CaptureStderr();
        const bool ok = runtime.loadELF(path);
        std::istringstream text(testing::internal::GetCapturedStderr());
        // Each load replaces the lines of the one before; a test that loads twice has to check the
        // first result before the second load.
        errors.clear();
        for (std::string line; std::getline(text, line);) {
            errors.push_back(line);
        }
        return ok;
    }

    // Scans both memories in full, so it also catches a stray write far from the segment's
    // address. It only means something while no earlier load in the same test has succeeded.
    bool memoryUntouched() const {
        return std::all_of(ram, ram + PS2_RAM_SIZE, [](std::uint8_t b) { return b == kPattern; }) &&
               std::all_of(spr, spr + PS2Memory::kScratchpadSize, [](std::uint8_t b) { return b == kPattern; });
    }

    PS2Runtime runtime;
    fs::path dir;
    // Both pointers borrow the runtime's memory and are valid only after SetUp has initialised it.
    std::uint8_t* ram = nullptr;
    std::uint8_t* spr = nullptr;
    std::vector<std::string> errors;
    PS2Runtime::IoPaths savedPaths;
};

// ---- a real image -------------------------------------------------------------

struct ReferenceSegment {
    // Address, bytes taken from the file, and total bytes in memory; the part from filesz up to
    // memsz is expected to be zero.
    std::uint32_t vaddr, filesz, memsz;
    bool executable;
};

// Reads rows of four whitespace-separated columns, the first three in hexadecimal. Only a flag
// column of exactly "x" marks a segment executable. Reading stops at the first incomplete row, and
// a missing listing gives an empty vector, which the caller's count check catches.
std::vector<ReferenceSegment> referenceSegments(const fs::path& listing) {
    std::ifstream in(listing);
    std::vector<ReferenceSegment> segments;
    std::string vaddr, filesz, memsz, flags;
    while (in >> vaddr >> filesz >> memsz >> flags) {
        segments.push_back({static_cast<std::uint32_t>(std::stoul(vaddr, nullptr, 16)),
                            static_cast<std::uint32_t>(std::stoul(filesz, nullptr, 16)),
                            static_cast<std::uint32_t>(std::stoul(memsz, nullptr, 16)), flags == "x"});
    }
    return segments;
}

TEST_F(ElfLoaderTest, RealImageLandsWhereObjcopyPutsIt) {
    const fs::path fixtures = VANTORRA_ELF_FIXTURES;
    const std::vector<std::uint8_t> flat = readFile(fixtures / "program.bin");
    const auto segments = referenceSegments(fixtures / "program.segments");
    std::ifstream entryText(fixtures / "program.entry");
    std::string entryHex;
    entryText >> entryHex;
    const auto entry = static_cast<std::uint32_t>(std::stoul(entryHex, nullptr, 16));
    ASSERT_EQ(segments.size(), 2u);
    ASSERT_FALSE(flat.empty());

    // The image is loaded from a copy in the temporary folder because the module name and the host
    // roots come from the path given to the loader; both are checked below.
    const fs::path copy = dir / "SKZR_418.07";
    fs::copy_file(fixtures / "program.elf", copy);
    ASSERT_TRUE(loadPath(copy.string())) << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(errors.empty());

    // The flat image starts at the first listed segment, so a segment's bytes sit at its address
    // minus this base. This relies on the listing starting with the lowest segment.
    const std::uint32_t base = segments.front().vaddr;
    std::uint32_t end = 0;
    for (const ReferenceSegment& s : segments) {
        // Checked with ASSERT so that the memcmp on the next line cannot read beyond the flat
        // image.
        ASSERT_LE(s.vaddr - base + s.filesz, flat.size());
        EXPECT_EQ(std::memcmp(ram + s.vaddr, flat.data() + (s.vaddr - base), s.filesz), 0)
            << "segment at " << std::hex << s.vaddr;
        EXPECT_TRUE(std::all_of(ram + s.vaddr + s.filesz, ram + s.vaddr + s.memsz, [](std::uint8_t b) { return b == 0; }))
            << "zero fill at " << std::hex << s.vaddr;
        EXPECT_EQ(runtime.memory().isCodeAddress(s.vaddr), s.executable) << std::hex << s.vaddr;
        end = std::max(end, s.vaddr + s.memsz);
    }
    // Nothing outside the segments is written: the gap between them and the
    // bytes around the image keep the pattern.
    const ReferenceSegment& first = segments[0];
    // Together with the next check this needs a real gap between the two segments; if they
    // touched, these bytes would belong to a segment.
    EXPECT_EQ(ram[first.vaddr + first.memsz], kPattern);
    EXPECT_EQ(ram[segments[1].vaddr - 1], kPattern);
    EXPECT_EQ(ram[base - 1], kPattern);
    EXPECT_EQ(ram[end], kPattern);

    EXPECT_EQ(runtime.mainContext().pc, entry);
    EXPECT_EQ(runtime.sampledPc().load(), entry);

    ASSERT_EQ(runtime.loadedModules().size(), 1u);
    const PS2Runtime::LoadedModule& module = runtime.loadedModules()[0];
    EXPECT_EQ(module.name, "SKZR_418.07");
    EXPECT_EQ(module.base, base);
    // The module spans from the lowest address to the highest end, so the gap between the segments
    // counts towards its size.
    EXPECT_EQ(module.size, std::uint64_t{end - base});
    EXPECT_TRUE(module.loaded);

    // The heap starts one page above the image, 16-byte aligned.
    EXPECT_EQ(runtime.guestHeapBase(), (end + 0x1000 + 15) & ~15u);

    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    // The loader stores normalised paths, so the expected folder goes through the same function
    // before the comparison.
    const fs::path folder = vantorra::normalizeAbsolutePath(dir);
    EXPECT_EQ(paths.elfPath, folder / "SKZR_418.07");
    EXPECT_EQ(paths.baseDirectory, folder);
    EXPECT_EQ(paths.hostRoot, folder);
    EXPECT_EQ(paths.cdRoot, folder);
    EXPECT_EQ(paths.memoryCardRoot, folder / "mc0");
}

// ---- crafted images that load -------------------------------------------------

TEST_F(ElfLoaderTest, ScratchpadTakesExactlySixteenKiB) {
    // Tests both sides of the limit: 0x4000 bytes fill the scratchpad completely, and one byte
    // more is refused.
    CraftedElf elf;
    elf.segments.push_back(seg(0x7000'0000, countingBytes(0x4000, 3)));
    ASSERT_TRUE(load(elf.build()));
    EXPECT_EQ(std::memcmp(spr, countingBytes(0x4000, 3).data(), 0x4000), 0);
    // The segment's offset within its window is 0, so a loader that mistook the window for main
    // RAM could write here.
    EXPECT_EQ(ram[0], kPattern);

    elf.segments[0].bytes = countingBytes(0x4001, 3);
    EXPECT_FALSE(load(elf.build(), "big.elf"));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70000000 memsz=0x4001)."}));
}

// The kernel-segment mirror of the scratchpad is the scratchpad too.
TEST_F(ElfLoaderTest, ScratchpadMirrorLoadsIntoTheScratchpad) {
    CraftedElf elf;
    elf.segments.push_back(seg(0xF000'0100, countingBytes(0x80, 9)));
    ASSERT_TRUE(load(elf.build())) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(std::memcmp(spr + 0x100, countingBytes(0x80, 9).data(), 0x80), 0);
    // 0x100 is the address with only its low 25 bits kept, the place a plain main-RAM mask would
    // pick.
    EXPECT_EQ(ram[0x100], kPattern);
    EXPECT_EQ(ram[0x1F0'0100], kPattern);
    // A scratchpad-only image leaves the heap at its lowest start.
    EXPECT_EQ(runtime.guestHeapBase(), 0x101000u);
}

// 0x80200000 lands at RAM offset 0x200000. The program counter and the module base keep the mirror
// address, while the heap is placed by RAM offset: 0x200040 + 0x1000 = 0x201040, already 16-byte
// aligned. The entry point lies outside the segment and is still accepted.
TEST_F(ElfLoaderTest, KernelMirrorOfMainRamLoadsAtTheSameOffset) {
    CraftedElf elf;
    elf.entry = 0x8010'0000;
    elf.segments.push_back(seg(0x8020'0000, countingBytes(0x40, 1)));
    ASSERT_TRUE(load(elf.build()));
    EXPECT_EQ(std::memcmp(ram + 0x20'0000, countingBytes(0x40, 1).data(), 0x40), 0);
    EXPECT_EQ(runtime.mainContext().pc, 0x8010'0000u);
    EXPECT_EQ(runtime.loadedModules().at(0).base, 0x8020'0000u);
    EXPECT_EQ(runtime.loadedModules().at(0).size, 0x40u);
    EXPECT_EQ(runtime.guestHeapBase(), 0x201040u);
}

TEST_F(ElfLoaderTest, EmptySegmentsAreSkippedAndShortOnesZeroFilled) {
    CraftedElf elf;
    // The skipped segments lie above the one that loads, so counting either of them would stretch
    // the module size past the 0x100 checked at the end.
    elf.segments.push_back(sizeless(0x30'0000, countingBytes(0x10, 5)));
    elf.segments.push_back(seg(0x10'0000, {}, 0x100));
    elf.segments.push_back(ofType(4, 0x40'0000, countingBytes(0x10, 5)));  // PT_NOTE
    ASSERT_TRUE(load(elf.build()));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(std::all_of(ram + 0x10'0000, ram + 0x10'0100, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(ram[0x10'0100], kPattern);
    EXPECT_EQ(ram[0x30'0000], kPattern);
    EXPECT_EQ(ram[0x40'0000], kPattern);
    EXPECT_EQ(runtime.loadedModules().at(0).size, 0x100u);
}

// A file whose only loadable segment has no file bytes at all: the loader
// has nothing to copy and must only clear the memory.
TEST_F(ElfLoaderTest, BssOnlyImageLoadsAsZeroedMemory) {
    for (const std::uint32_t memsz : {0x1u, 0x40u, 0x1'0000u}) {
        SCOPED_TRACE(memsz);
        // The previous round left zeros here, so the pattern is renewed. 0x10001 bytes cover the
        // largest size plus the one guard byte checked after it.
        std::memset(ram + 0x10'0000, kPattern, 0x1'0001);
        CraftedElf elf;
        elf.segments.push_back(seg(0x10'0000, {}, memsz));
        ASSERT_TRUE(load(elf.build()));
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(std::all_of(ram + 0x10'0000, ram + 0x10'0000 + memsz, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(ram[0x10'0000 + memsz], kPattern);
        // Modules accumulate over the rounds, so the newest entry is the one to examine.
        ASSERT_FALSE(runtime.loadedModules().empty());
        EXPECT_EQ(runtime.loadedModules().back().size, memsz);
    }
}

// Entries larger than 32 bytes are allowed; only their first 32 are read.
TEST_F(ElfLoaderTest, LargerProgramHeaderEntriesLoad) {
    CraftedElf elf;
    // Two segments are needed to show the stride: the second entry starts 56 bytes after the
    // first, and a loader stepping by 32 would read it from the wrong place.
    elf.phentsize = 56;
    elf.segments.push_back(seg(0x10'0000, countingBytes(0x20, 2)));
    elf.segments.push_back(seg(0x10'1000, countingBytes(0x20, 4)));
    ASSERT_TRUE(load(elf.build()));
    EXPECT_EQ(std::memcmp(ram + 0x10'1000, countingBytes(0x20, 4).data(), 0x20), 0);
}

// The image ends at 0x80010, so one page above it would be only 0x81010. The heap starts at 1 MiB
// plus a page instead, the same place as for an image with nothing in main RAM.
TEST_F(ElfLoaderTest, LowImageStillGetsTheHeapAboveOneMiB) {
    CraftedElf elf;
    elf.segments.push_back(seg(0x8'0000, countingBytes(0x10, 2)));
    ASSERT_TRUE(load(elf.build()));
    EXPECT_EQ(runtime.guestHeapBase(), 0x101000u);
    EXPECT_EQ(runtime.guestHeapEnd(), kGuestHeapLimit);
}

// The image ends at 0x1FFF900, and a page above that is 0x2000900, beyond the heap limit. The base
// is held at the limit, which leaves no heap space below it.
TEST_F(ElfLoaderTest, ImageNearTheTopCapsTheHeapBase) {
    CraftedElf elf;
    elf.segments.push_back(seg(0x1FF'F800, {}, 0x100));
    ASSERT_TRUE(load(elf.build()));
    EXPECT_EQ(runtime.guestHeapBase(), kGuestHeapLimit);
}

// The handler stacks are carved downward from 0x1FC0000 and never below the
// floor the loader sets: at least 0x1F00000, above a heap that starts higher.
TEST_F(ElfLoaderTest, HandlerStackFloorFollowsTheHeapStart) {
    struct Case {
        std::uint32_t imageEnd;
        std::uint32_t largestStack;  // 0: nothing fits
    };
    // The largest stack is 0x1FC0000 minus the floor: 0x1FC0000 - 0x1F00000 = 0xC0000 for the low
    // image, and 0x1FC0000 - 0x1F40000 = 0x80000 for the second. In the third the floor lies above
    // the top.
    const Case cases[] = {
        {0x10'0000, 0xC'0000},    // low image: floor 0x1F00000
        {0x1F3'F000, 0x8'0000},   // heap start 0x1F40000 raises the floor
        {0x1FF'F800, 0},          // heap start 0x2000000: no room at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageEnd);
        // Each case needs its own runtime, because a successful reservation uses up stack space
        // and the heap placement is part of what is measured.
        PS2Runtime fresh;
        ASSERT_TRUE(fresh.initialize("elf tests", true));
        CraftedElf elf;
        elf.segments.push_back(seg(c.imageEnd - 0x100, {}, 0x100));
        const fs::path path = dir / "stack.elf";
        writeFile(path, elf.build());
        ASSERT_TRUE(fresh.loadELF(path.string()));
        if (c.largestStack == 0) {
            EXPECT_EQ(fresh.reserveAsyncCallbackStack(0x10, 16), 0u);
            continue;
        }
        // Asking for 16 bytes too many comes first and must return 0 without moving the top;
        // otherwise the exact fit on the next line would fail. The address returned there is
        // 0x1FC0000 - 0x10, so a stack pointer starts 16 bytes below the top.
        EXPECT_EQ(fresh.reserveAsyncCallbackStack(c.largestStack + 0x10, 16), 0u);
        EXPECT_EQ(fresh.reserveAsyncCallbackStack(c.largestStack, 16), 0x1FB'FFF0u);
    }
}

// A second load leaves an initialised heap alone but resets the handler
// stacks' top and floor.
TEST_F(ElfLoaderTest, SecondLoadKeepsAnInitialisedHeap) {
    CraftedElf low;
    low.segments.push_back(seg(0x10'0000, countingBytes(0x10, 1)));
    ASSERT_TRUE(load(low.build(), "first.elf"));
    // This initialises the heap, which is what makes the second load leave it where it is. The
    // reservation that follows lowers the stack top, so the reset can be observed.
    runtime.configureGuestHeap(0x30'0000, kGuestHeapHardLimit);
    EXPECT_NE(runtime.reserveAsyncCallbackStack(0x4000, 16), 0u);

    CraftedElf high;
    // Ends at 0x1F3F000, which would start a heap at 0x1F40000. The heap base stays at 0x300000,
    // yet the stack floor still follows the new image: 0xC0000 no longer fits and 0x80000 does.
    // That exact fit also shows that the 0x4000 bytes reserved earlier have been given back.
    high.segments.push_back(seg(0x1F3'EF00, {}, 0x100));
    ASSERT_TRUE(load(high.build(), "second.elf"));
    EXPECT_EQ(runtime.guestHeapBase(), 0x30'0000u);
    EXPECT_EQ(runtime.reserveAsyncCallbackStack(0xC'0000, 16), 0u);
    EXPECT_EQ(runtime.reserveAsyncCallbackStack(0x8'0000, 16), 0x1FB'FFF0u);
    EXPECT_EQ(runtime.loadedModules().size(), 2u);
}

// Only executable segments become translated-code regions.
TEST_F(ElfLoaderTest, ExecutableSegmentsBecomeCodeRegions) {
    CraftedElf elf;
    elf.segments.push_back(seg(0x10'0000, countingBytes(0x80, 1)));
    Segment data = seg(0x20'0000, countingBytes(0x40, 2));
    // Read and write without the execute bit. The first segment keeps the helper's default flags,
    // which the checks below expect to be executable.
    data.flags = 6;
    elf.segments.push_back(data);
    ASSERT_TRUE(load(elf.build()));
    const auto& regions = runtime.memory().codeRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].regionStart, 0x10'0000u);
    // The end is exclusive: 0x100000 + 0x80. The last instruction word inside the region is
    // therefore at 0x10007C.
    EXPECT_EQ(regions[0].regionEnd, 0x10'0080u);
    EXPECT_TRUE(runtime.memory().isCodeAddress(0x10'007C));
    EXPECT_FALSE(runtime.memory().isCodeAddress(0x20'0000));
}

TEST_F(ElfLoaderTest, ModuleNameIsTheTextAfterTheLastSeparator) {
    CraftedElf elf;
    elf.segments.push_back(seg(0x10'0000, countingBytes(0x10, 2)));
    // On a POSIX host a backslash is an ordinary filename character, so this is one file directly
    // in the temporary folder and no subfolders are needed. The loader still has to cut the name
    // at the last backslash.
    const fs::path file = dir / "a\\b\\GAME.ELF";
    writeFile(file, elf.build());
    ASSERT_TRUE(loadPath(file.string()));
    EXPECT_EQ(runtime.loadedModules().back().name, "GAME.ELF");

    const fs::path cwd = fs::current_path();
    // A relative path is needed to have no forward slash at all, leaving backslashes as the only
    // separators. The working directory belongs to the whole process, so it is put back
    // afterwards.
    fs::current_path(dir);
    ASSERT_TRUE(loadPath("a\\b\\GAME.ELF"));
    fs::current_path(cwd);
    EXPECT_EQ(runtime.loadedModules().back().name, "GAME.ELF");
    ASSERT_EQ(runtime.loadedModules().size(), 2u);
}

// ---- refusals -------------------------------------------------------------------

struct BadCase {
    const char* what;
    // The complete file image, already damaged, ready to be written to disk.
    std::vector<std::uint8_t> bytes;
    std::string line;  // "%s" stands for the file's path
};

// Builds on the default header, so a case that changes one field afterwards differs from a
// loadable file in that field alone.
CraftedElf oneSegment(Segment segment) {
    CraftedElf elf;
    elf.segments.push_back(std::move(segment));
    return elf;
}

// Each case starts again from a fresh image or segment, so damage does not carry over from one to
// the next and the expected line can be tied to a single cause. Cases that share a line show that
// different causes end in the same refusal.
std::vector<BadCase> badCases() {
    const Segment plain = seg(0x10'0000, countingBytes(0x40, 1));
    std::vector<BadCase> cases;

    std::vector<std::uint8_t> valid = oneSegment(plain).build();
    // A 32-bit ELF header is 52 bytes long, so this is the longest file that cannot hold one.
    cases.push_back({"51 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 51),
                     "ELF file is too small: %s"});

    CraftedElf elf = oneSegment(plain);
    elf.magic = {0x7F, 'E', 'L', 'G'};
    cases.push_back({"bad magic", elf.build(), "Invalid ELF magic number"});

    elf = oneSegment(plain);
    elf.fileClass = 2;
    cases.push_back({"64-bit class", elf.build(), "Unsupported ELF format (expected 32-bit little-endian)."});

    elf = oneSegment(plain);
    elf.data = 2;
    cases.push_back({"big-endian", elf.build(), "Unsupported ELF format (expected 32-bit little-endian)."});

    elf = oneSegment(plain);
    elf.machine = 3;
    cases.push_back({"x86 machine", elf.build(), "Not a MIPS executable ELF file"});

    elf = oneSegment(plain);
    elf.type = 3;
    cases.push_back({"shared object", elf.build(), "Not a MIPS executable ELF file"});

    elf = oneSegment(plain);
    // A 32-bit program header takes 32 bytes, so smaller entries cannot be read, whereas larger
    // ones are allowed.
    elf.phentsize = 16;
    cases.push_back({"16-byte entries", elf.build(), "Unsupported ELF program-header entry size: 16"});

    elf = oneSegment(plain);
    // Forty entries of 32 bytes would need 1280 bytes, far more than this small file has.
    elf.phnum = 40;
    cases.push_back({"table past the end", elf.build(), "ELF program-header table is out of range."});

    // With 32-bit sums 0xFFFFFFF0 + 32 wraps to 0x10 and would pass.
    elf = oneSegment(plain);
    elf.phoff = 0xFFFF'FFF0;
    cases.push_back({"table offset overflows 32 bits", elf.build(), "ELF program-header table is out of range."});

    Segment s = plain;
    // One byte more than the 0x40 the segment occupies in memory; copying it would write beyond
    // the segment's own range.
    s.filesz = 0x41;
    cases.push_back({"filesz > memsz", oneSegment(s).build(), "ELF segment 0 has filesz > memsz."});

    s = plain;
    s.offset = 0x60;
    cases.push_back({"segment past the end", oneSegment(s).build(), "ELF segment 0 exceeds file bounds."});

    s = plain;
    // In 32 bits 0xFFFFFFF0 + 0x40 wraps to 0x30, which would look like a range inside the file.
    s.offset = 0xFFFF'FFF0;
    cases.push_back({"segment offset overflows 32 bits", oneSegment(s).build(), "ELF segment 0 exceeds file bounds."});

    s = plain;
    // The segment begins inside main RAM and ends at 0x2000030, 0x30 bytes past the 32 MiB. It has
    // to be refused whole, without the first 16 bytes being written.
    s.vaddr = 0x1FF'FFF0;
    cases.push_back({"past the end of main RAM", oneSegment(s).build(),
                     "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1fffff0 memsz=0x40)."});

    // 0x1FFFF00 + 0xFFFFFF00 wraps to 0x1FFFE00 in 32 bits.
    s = seg(0x1FF'FF00, {}, 0xFFFF'FF00);
    cases.push_back({"memory size overflows 32 bits", oneSegment(s).build(),
                     "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1ffff00 memsz=0xffffff00)."});

    s = plain;
    // This address has no fixed mapping, so translation itself fails. The loader's line carries
    // the translation error's text after its own, and both parts are compared.
    s.vaddr = 0xC000'0000;
    cases.push_back({"unmapped TLB address", oneSegment(s).build(),
                     "Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: "
                     "0xc0000000"});

    elf = CraftedElf{};
    cases.push_back({"no program headers", elf.build(), "ELF contains no loadable PT_LOAD segments."});

    // Neither segment counts as loadable: one has another type and the other takes no memory. The
    // result is the same refusal as for a file with no program headers.
    elf = oneSegment(ofType(4, 0x10'0000, countingBytes(0x10, 1)));
    elf.segments.push_back(sizeless(0x20'0000, countingBytes(0x10, 1)));
    cases.push_back({"only empty or other segments", elf.build(), "ELF contains no loadable PT_LOAD segments."});
    return cases;
}

// One runtime serves all the cases, so the memory and module checks are cumulative: if one case
// writes something, the later ones fail too, and the first failing trace is the one to look at.
TEST_F(ElfLoaderTest, BrokenFilesAreRefusedWithTheirLineAndWriteNothing) {
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "bad.elf";
        std::string expected = c.line;
        // Only lines that name the file carry the placeholder; the path is known only here because
        // the temporary folder differs per test.
        if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, path.string());
        }
        EXPECT_FALSE(load(c.bytes, "bad.elf"));
        // Compares the whole list, so an extra line on standard error fails as well as a wrong
        // one.
        EXPECT_EQ(errors, std::vector<std::string>{expected});
        EXPECT_TRUE(memoryUntouched());
        EXPECT_TRUE(runtime.loadedModules().empty());
    }
}

TEST_F(ElfLoaderTest, MissingFileIsRefused) {
    const std::string path = (dir / "absent.elf").string();
    EXPECT_FALSE(loadPath(path));
    EXPECT_EQ(errors, std::vector<std::string>{"Failed to open ELF file: " + path});
    // The host paths are derived before the file is opened.
    EXPECT_EQ(PS2Runtime::getIoPaths().baseDirectory, vantorra::normalizeAbsolutePath(dir));
}

// The header is checked before the program counter is touched.
TEST_F(ElfLoaderTest, HeaderFailureLeavesTheProgramCounter) {
    // An arbitrary marker value. The crafted file has a different entry point, so a loader that
    // set the counter before rejecting the machine type would overwrite it.
    runtime.mainContext().pc = 0x1234;
    CraftedElf elf = oneSegment(seg(0x10'0000, countingBytes(0x10, 1)));
    elf.machine = 40;
    EXPECT_FALSE(load(elf.build()));
    EXPECT_EQ(runtime.mainContext().pc, 0x1234u);
}

// ---- host paths -------------------------------------------------------------------

TEST_F(ElfLoaderTest, SetIoPathsFillsTheRootsFromTheExecutable) {
    PS2Runtime::IoPaths paths;
    // Normalisation works on the text alone: "./" disappears and "bin/../" cancels out, without
    // any of these folders having to exist.
    paths.elfPath = "/games/zarn/./bin/../SKZR_418.07";
    paths.romverPath = "rom/ROMVER";
    PS2Runtime::setIoPaths(paths);
    const PS2Runtime::IoPaths set = PS2Runtime::getIoPaths();
    EXPECT_EQ(set.elfPath, fs::path("/games/zarn/SKZR_418.07"));
    EXPECT_EQ(set.baseDirectory, fs::path("/games/zarn"));
    EXPECT_EQ(set.hostRoot, fs::path("/games/zarn"));
    EXPECT_EQ(set.cdRoot, fs::path("/games/zarn"));
    EXPECT_EQ(set.memoryCardRoot, fs::path("/games/zarn/mc0"));
    EXPECT_TRUE(set.discImagePath.empty());
    // Stored exactly as given, still relative, unlike the disc image path, which is made absolute.
    EXPECT_EQ(set.romverPath, fs::path("rom/ROMVER"));
}

TEST_F(ElfLoaderTest, SetIoPathsMakesRelativePathsAbsolute) {
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = "here/.";
    paths.discImagePath = "disc.iso";
    PS2Runtime::setIoPaths(paths);
    const PS2Runtime::IoPaths set = PS2Runtime::getIoPaths();
    // Normalising "here/." leaves a trailing slash, and path comparison treats "here/" and "here"
    // as different, so the expected value is built in the same form.
    EXPECT_EQ(set.baseDirectory, (fs::current_path() / "here/").lexically_normal());
    EXPECT_EQ(set.discImagePath, fs::current_path() / "disc.iso");
    EXPECT_EQ(set.memoryCardRoot, set.baseDirectory / "mc0");
    EXPECT_TRUE(set.elfPath.empty());
}

// Roots that were set explicitly do not survive: all four are derived again from the new
// executable's folder. The disc image and ROMVER paths do not depend on the executable and stay.
TEST_F(ElfLoaderTest, ConfigureFromElfReplacesTheRootsAndKeepsTheImages) {
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = "/old";
    paths.hostRoot = "/old/host";
    paths.cdRoot = "/old/cd";
    paths.memoryCardRoot = "/old/cards";
    paths.discImagePath = "/discs/zarn.iso";
    paths.romverPath = "/rom/ROMVER";
    PS2Runtime::setIoPaths(paths);
    runtime.configureIoPathsFromElf("/new/game/SKZR_418.07");
    const PS2Runtime::IoPaths set = PS2Runtime::getIoPaths();
    EXPECT_EQ(set.elfPath, fs::path("/new/game/SKZR_418.07"));
    EXPECT_EQ(set.baseDirectory, fs::path("/new/game"));
    EXPECT_EQ(set.hostRoot, fs::path("/new/game"));
    EXPECT_EQ(set.cdRoot, fs::path("/new/game"));
    EXPECT_EQ(set.memoryCardRoot, fs::path("/new/game/mc0"));
    EXPECT_EQ(set.discImagePath, fs::path("/discs/zarn.iso"));
    EXPECT_EQ(set.romverPath, fs::path("/rom/ROMVER"));
}

TEST(NormalizeAbsolutePath, EmptyStaysEmptyAndOthersBecomeAbsolute) {
    // An empty path stands for one that is not set, as with the disc image above, so it must not
    // turn into the current directory.
    EXPECT_TRUE(vantorra::normalizeAbsolutePath({}).empty());
    EXPECT_EQ(vantorra::normalizeAbsolutePath("/a/b/../c/./d"), fs::path("/a/c/d"));
    EXPECT_EQ(vantorra::normalizeAbsolutePath("x/../y"), fs::current_path() / "y");
}

}  // namespace
