// Loading a further executable into guest memory and recording I/O-processor
// modules. The cross-compiled images (fixtures/, make_fixtures.sh) are checked
// against what objcopy, readelf and nm say of them; crafted files cover every
// refusal; module buffer tags are checked against a Python FNV-1a.
#include <sstream>

#include "crafted_elf.h"
#include "fileio_test_support.h"

namespace {

using namespace fileio_test;
using namespace crafted_elf;

// Lies between the fixtures' area at 0x100000 and the module buffers from 0x400000, so those loads
// do not overwrite the record.
constexpr std::uint32_t kExecData = 0x28'0000;
// loadElf puts this and the stack value below into registers 28 and 29, so a record shows whether
// its gp came from the image or from the caller.
constexpr std::uint32_t kCallerGp = 0x0012'3450;
constexpr std::uint32_t kCallerSp = 0x01F0'0000;
// Being non-zero, the fill exposes both a zero fill that did not happen and a write that went too
// far.
constexpr std::uint8_t kFill = 0xCD;

fs::path fixture(const std::string& name) { return fs::path(VANTORRA_FILEIO_FIXTURES) / name; }

std::string firstLine(const fs::path& path) {
    std::istringstream in(readText(path));
    std::string line;
    std::getline(in, line);
    return line;
}

// Copied straight out of guest memory, so the four words must keep the order and the 16-byte size
// of the guest's record.
struct ExecRecord {
    std::uint32_t entry, gp, sp, zero;
};

class LoadingTest : public FileIoTest {
protected:
    // Does the work of call() by hand, because the loader also looks at gp and sp, which call()
    // does not set. Pass 0 as execData to ask for no record.
    std::int32_t loadElf(const std::string& guestPath, std::uint32_t execData = kExecData) {
        putString(kPathAddress, guestPath);
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, kPathAddress);
        ps2_syscalls::setRegU32(&ctx, 5, execData);
        ps2_syscalls::setRegU32(&ctx, 28, kCallerGp);
        ps2_syscalls::setRegU32(&ctx, 29, kCallerSp);
        ps2_syscalls::sceSifLoadElf(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    }

    // Reads kExecData whatever address the load was given, so it is meaningful after a successful
    // load that used the default.
    ExecRecord record() const {
        ExecRecord r;
        std::memcpy(&r, rdram + kExecData, sizeof(r));
        return r;
    }
};

// Both cross-compiled images: every segment where binutils puts it (main RAM
// from objcopy's flat image, the scratchpad section at offset 0, the .bss
// zero-filled), the entry from readelf, gp from the register information
// record where there is one and the caller's gp where there is none.
TEST_F(LoadingTest, CrossCompiledImageWithScratchpadSegment) {
    for (const char* name : {"loadable_reginfo", "loadable_plain"}) {
        SCOPED_TRACE(name);
        // Both images go through the same memory, so RAM, scratchpad and record are refilled each
        // round. Otherwise bytes left by the first image could satisfy the checks on the second.
        std::memset(rdram + 0x10'0000, kFill, 0x2000);
        std::memset(runtime.memory().getScratchpad(), kFill, 0x4000);
        std::memset(rdram + kExecData, kFill, 16);
        fs::copy_file(fixture(std::string(name) + ".elf"), host / "image.elf", fs::copy_options::overwrite_existing);

        ASSERT_EQ(loadElf("host0:image.elf"), 0);

        // Each main-RAM segment holds objcopy's bytes for its range and zeros
        // from its file size to its memory size; above the image nothing changed.
        const std::vector<std::uint8_t> ram = readBytes(fixture(std::string(name) + ".ram.bin"));
        std::istringstream segments(readText(fixture(std::string(name) + ".segments")));
        std::string vaddr, filesz, memsz;
        std::uint32_t imageEnd = 0;
        while (segments >> vaddr >> filesz >> memsz) {
            const std::uint32_t v = std::stoul(vaddr, nullptr, 16);
            const std::uint32_t f = std::stoul(filesz, nullptr, 16);
            const std::uint32_t m = std::stoul(memsz, nullptr, 16);
            // Scratchpad segments are not in the flat RAM image, and their addresses would index
            // far beyond rdram. Their bytes are compared separately after the loop.
            if (v >= 0x7000'0000) {
                continue;
            }
            // The flat image starts at 0x100000, so a segment at 0x100400 is found at offset 0x400
            // in it. This has to hold before memcmp reads the range, hence an assertion that ends
            // the test.
            ASSERT_LE(v - 0x10'0000 + f, ram.size());
            EXPECT_EQ(std::memcmp(rdram + v, ram.data() + (v - 0x10'0000), f), 0) << "segment at " << std::hex << v;
            for (std::uint32_t i = f; i < m; ++i) {
                ASSERT_EQ(rdram[v + i], 0) << "zero fill at " << std::hex << v + i;
            }
            imageEnd = std::max(imageEnd, v + m);
        }
        // imageEnd is the exclusive end of the highest RAM segment, whatever order the segments
        // are listed in, so this is the first byte the load must leave alone.
        EXPECT_EQ(rdram[imageEnd], kFill);
        const std::vector<std::uint8_t> spad = readBytes(fixture(std::string(name) + ".spad.bin"));
        ASSERT_EQ(spad.size(), 64u);
        const std::uint8_t* scratchpad = runtime.memory().getScratchpad();
        EXPECT_EQ(std::vector<std::uint8_t>(scratchpad, scratchpad + spad.size()), spad);
        EXPECT_EQ(scratchpad[spad.size()], kFill);

        const ExecRecord r = record();
        EXPECT_EQ(r.entry, std::stoul(firstLine(fixture(std::string(name) + ".entry")), nullptr, 16));
        const std::string gp = firstLine(fixture(std::string(name) + ".gp"));
        EXPECT_EQ(r.gp, gp == "none" ? kCallerGp : std::stoul(gp, nullptr, 16));
        EXPECT_EQ(r.sp, kCallerSp);
        // The record was filled with 0xCD beforehand, so a zero here shows that the loader wrote
        // the fourth word too.
        EXPECT_EQ(r.zero, 0u);
    }
}

// The section name selects nothing; without a record address the load
// still succeeds; a record address that cannot take 16 bytes gives -1 with
// the image in memory.
TEST_F(LoadingTest, SectionNamesAndRecordAddresses) {
    fs::copy_file(fixture("loadable_plain.elf"), disc / "SUB.ELF");
    const std::vector<std::uint8_t> ram = readBytes(fixture("loadable_plain.ram.bin"));
    for (const char* section : {"all", "text", "", "ALL"}) {
        SCOPED_TRACE(section);
        // Without the refill, the bytes loaded for the previous section name would pass the
        // comparison even if this load did nothing.
        std::memset(rdram + 0x10'0000, kFill, ram.size());
        putString(kPathAddress, "cdrom0:\\SUB.ELF;1");
        putString(kPathAddress + 0x100, section);
        EXPECT_EQ(call(&ps2_syscalls::SifLoadElfPart, kPathAddress, kPathAddress + 0x100, kExecData), 0);
        EXPECT_EQ(std::memcmp(rdram + 0x10'0000, ram.data(), ram.size()), 0);
    }
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadElfPart, kPathAddress, 0, 0), 0);  // section 0: all, no record

    std::memset(rdram + 0x10'0000, kFill, ram.size());
    // 0x1FFFFF8 plus 16 is 0x2000008, eight bytes past the end of the 32 MiB of RAM.
    EXPECT_EQ(loadElf("cdrom0:\\SUB.ELF;1", 0x1FF'FFF8), -1);
    EXPECT_EQ(std::memcmp(rdram + 0x10'0000, ram.data(), ram.size()), 0);
    EXPECT_EQ(loadElf("cdrom0:\\SUB.ELF;1", 0), 0);

    // Paths that give -1 without a line: none, empty, untranslatable.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadElf, 0, kExecData), -1);
    EXPECT_EQ(loadElf(""), -1);
    EXPECT_EQ(loadElf("rom0:OSDSYS"), -1);
    EXPECT_EQ(loadElf("host0:../../outside.elf"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The reason is compared literally with the loader's message, so a change of wording there has to
// be made here as well. The first field just labels the case in a failure report.
struct BadElf {
    const char* what;
    std::vector<std::uint8_t> bytes;  // empty: no file at all
    const char* reason;
};

std::vector<BadElf> badElfs() {
    const Segment plain = seg(0x10'0000, countingBytes(0x40, 1));
    std::vector<BadElf> cases;
    CraftedElf elf;
    elf.segments.push_back(plain);
    const std::vector<std::uint8_t> valid = elf.build();

    cases.push_back({"missing file", {}, "failed to open ELF"});
    // An ELF32 header is 52 bytes, so this file stops one byte short of it.
    cases.push_back({"51 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 51),
                     "failed to read ELF header"});
    CraftedElf e = elf;
    e.magic = {0x7F, 'E', 'L', 'G'};
    cases.push_back({"bad magic", e.build(), "not a MIPS executable ELF"});
    e = elf;
    e.machine = 3;
    cases.push_back({"x86 machine", e.build(), "not a MIPS executable ELF"});
    e = elf;
    e.type = 3;
    cases.push_back({"shared object", e.build(), "not a MIPS executable ELF"});
    e = CraftedElf{};
    e.segments.push_back(ofType(4, 0x10'0000, {}));  // skipped, then the table ends
    e.phnum = 3;
    std::vector<std::uint8_t> truncated = e.build();
    // Room for the 52-byte file header, one 32-byte program header and 8 bytes of the second. The
    // first entry can be read and is passed over as a note, and the failure comes on the next.
    truncated.resize(52 + 32 + 8);
    cases.push_back({"program headers cut short", truncated, "failed to read ELF program headers"});
    e = elf;
    e.segments[0].filesz = 0x41;
    e.segments[0].memsz = 0x40;
    cases.push_back({"filesz above memsz", e.build(), "ELF segment filesz > memsz"});
    e = CraftedElf{};
    // Starts inside the 16 KiB scratchpad at offset 0x3000 but ends at 0x5000, so checking the
    // start address alone would let it through.
    e.segments.push_back(seg(0x7000'3000, {}, 0x2000));
    cases.push_back({"scratchpad 12 KiB + 8 KiB", e.build(), "ELF scratchpad segment out of range"});
    e = CraftedElf{};
    e.segments.push_back(seg(0x1FF'FF00, {}, 0x200));
    cases.push_back({"past the end of RAM", e.build(), "ELF RDRAM segment out of range"});
    e = CraftedElf{};
    // In 32 bits, 0x100000 + 0xFFFFFFF0 wraps to 0xFFFF0, which looks like an address inside RAM.
    // The case holds the range check to arithmetic that does not wrap.
    e.segments.push_back(seg(0x10'0000, {}, 0xFFFF'FFF0u));
    cases.push_back({"memsz near 4 GiB", e.build(), "ELF RDRAM segment out of range"});
    e = CraftedElf{};
    e.segments.push_back(seg(0x1000'0000, {}, 0x10));
    cases.push_back({"I/O registers", e.build(), "ELF RDRAM segment out of range"});
    e = elf;
    e.segments[0].offset = 0x10000;
    cases.push_back({"payload beyond the file", e.build(), "failed to read ELF segment payload"});
    e = CraftedElf{};
    e.segments.push_back(ofType(4, 0x10'0000, countingBytes(0x10, 1)));
    e.segments.push_back(sizeless(0x20'0000, countingBytes(0x10, 1)));
    cases.push_back({"nothing loadable", e.build(), "ELF has no loadable segments"});
    e = CraftedElf{};
    // The expected reason spells out this address, so the two must change together.
    e.segments.push_back(seg(0xC000'0000u, countingBytes(0x10, 1)));
    cases.push_back({"TLB-mapped address", e.build(), "ELF segment address 0xc0000000 is not mapped"});
    return cases;
}

// Every malformed file answers -1 with its reason in the one failure line.
TEST_F(LoadingTest, MalformedExecutablesGiveTheirReasons) {
    for (const BadElf& c : badElfs()) {
        SCOPED_TRACE(c.what);
        const fs::path file = host / "bad.elf";
        // Removing the previous case's file keeps the cases independent of their order; the one
        // with no bytes needs the name to be absent.
        fs::remove(file);
        if (!c.bytes.empty()) {
            writeBytes(file, c.bytes);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadElf("host0:bad.elf"), -1);
        // The whole of standard error is compared, so an additional line fails the case as surely
        // as a missing one. The line shows both the guest path as given and the host path it
        // became.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SifLoadElfPart] failed path=\"host0:bad.elf\" host=\"" +
                                                                file.string() + "\" reason=" + c.reason + "\n");
    }
}

// A segment with 0x100 bytes in the file and 0x1000 in memory: the rest is
// zero, and nothing past memsz is touched.
TEST_F(LoadingTest, ZeroFillPastTheFileBytes) {
    CraftedElf elf;
    // The segment lands on kPathAddress, where loadElf has just put the path string. The
    // comparison below therefore also shows that the string was replaced by the image.
    elf.segments.push_back(seg(0x20'0000, countingBytes(0x100, 5), 0x1000));
    writeBytes(host / "fill.elf", elf.build());
    std::memset(rdram + 0x20'0000, kFill, 0x1100);
    ASSERT_EQ(loadElf("host0:fill.elf"), 0);
    EXPECT_EQ(std::memcmp(rdram + 0x20'0000, countingBytes(0x100, 5).data(), 0x100), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x20'0100, rdram + 0x20'1000), std::vector<std::uint8_t>(0xF00, 0));
    EXPECT_EQ(rdram[0x20'1000], kFill);
}

// A register information record found only through the section headers
// gives gp too; one shorter than 24 bytes is not a record.
TEST_F(LoadingTest, RegisterInformationFromTheSectionHeaders) {
    // The gp value is in the file in both rounds and only the size in the section header differs,
    // so with 20 the record must be turned down for its size and the caller's gp used.
    for (const std::uint32_t recordSize : {24u, 20u}) {
        SCOPED_TRACE(recordSize);
        CraftedElf elf;
        elf.segments.push_back(seg(0x10'0000, countingBytes(0x20, 1)));
        std::vector<std::uint8_t> bytes = elf.build();
        // Each offset is taken before the vector grows, so the record begins where the built image
        // ended and the section table begins right after the record.
        const auto recordAt = static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + 24, 0);
        put32(bytes, recordAt + 20, 0x0013'7FF0);  // ri_gp_value
        const auto table = static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + 2 * 40, 0);  // a null section, then .reginfo
        // Entry 1 starts 40 bytes into the table; within it, type is at 4, file offset at 16 and
        // size at 20. This type marks MIPS register information.
        put32(bytes, table + 40 + 4, 0x7000'0006);
        put32(bytes, table + 40 + 16, recordAt);
        put32(bytes, table + 40 + 20, recordSize);
        // Ties the table into the ELF header: its offset at 32, the entry size at 46 and the entry
        // count at 48. Without these the loader has no way to reach the record.
        put32(bytes, 32, table);
        put16(bytes, 46, 40);
        put16(bytes, 48, 2);
        writeBytes(host / "sections.elf", bytes);
        ASSERT_EQ(loadElf("host0:sections.elf"), 0);
        EXPECT_EQ(record().gp, recordSize == 24 ? 0x0013'7FF0u : kCallerGp);
    }
}

// ---- modules --------------------------------------------------------------------------

std::uint32_t refCount(std::int32_t id) {
    // Takes the module mutex itself, and a std::mutex cannot be locked twice by one thread, so do
    // not call this while holding it. An unknown id makes at() throw, which fails the test.
    std::lock_guard<std::mutex> lock(ps2_syscalls::g_sif_module_mutex);
    return ps2_syscalls::g_sif_modules_by_id.at(id).refCount;
}

TEST_F(LoadingTest, ModulePathsShareOneRecord) {
    EXPECT_EQ(ps2_syscalls::normalizeSifModulePathKey("host0:\\IOP\\A.IRX;1"), "host0:/iop/a.irx");
    // Leading slashes go when no device precedes them, whereas the slash after "host0:" in the
    // line above stays in the key.
    EXPECT_EQ(ps2_syscalls::normalizeSifModulePathKey("\\\\MODULES\\SIO2MAN.IRX;12"), "modules/sio2man.irx");
    const std::int32_t id = ps2_syscalls::trackSifModuleLoad("host0:\\IOP\\A.IRX;1");
    ASSERT_GT(id, 0);
    EXPECT_EQ(refCount(id), 1u);
    EXPECT_EQ(ps2_syscalls::trackSifModuleLoad("HOST0:/IOP/a.irx"), id);
    EXPECT_EQ(refCount(id), 2u);
    {
        // The lock covers the reference into the shared table and ends with this block, before the
        // next module call or refCount().
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_sif_module_mutex);
        const ps2_syscalls::SifModuleRecord& r = ps2_syscalls::g_sif_modules_by_id.at(id);
        EXPECT_EQ(r.path, "host0:\\IOP\\A.IRX;1");  // as first given
        EXPECT_EQ(r.key, "host0:/iop/a.irx");
        EXPECT_TRUE(r.loaded);
    }
    const std::int32_t other = ps2_syscalls::trackSifModuleLoad("host0:/iop/b.irx");
    // The next number in sequence shows that loading the first module again under another spelling
    // used up no id.
    EXPECT_EQ(other, id + 1);
    EXPECT_EQ(ps2_syscalls::trackSifModuleLoad(""), -1);
    EXPECT_EQ(ps2_syscalls::trackSifModuleLoad("///"), -1);  // empty key

    // Through the guest calls: the path read from guest memory.
    putString(kPathAddress, "host0:/IOP/B.IRX;1");
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadModule, kPathAddress), other);
    EXPECT_EQ(call(&ps2_syscalls::SifLoadModule, kPathAddress), other);
    // One direct load and two guest calls, spelled in another case and with a version suffix, add
    // up to three.
    EXPECT_EQ(refCount(other), 3u);
    putString(kPathAddress, "");
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadModule, kPathAddress), -1);
}

// FNV-1a over the first 2,048 bytes by Python, from the same bytes.
std::string pythonTag(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
    writeBytes(scratch, bytes);
    // Python integers do not overflow, so the script reduces modulo 2^64 where 64-bit unsigned
    // arithmetic wraps by itself. The format pads to 16 hex digits, keeping leading zeros.
    const std::string script =
        "import sys\n"
        "h = 0x14650FB0739D0383\n"
        "for b in open(sys.argv[1], 'rb').read()[:2048]:\n"
        "    h = ((h ^ b) * 0x100000001B3) % (1 << 64)\n"
        "print('iopbuf:fnv64:%016x' % h)\n";
    writeText(scratch.string() + ".py", script);
    const std::string command = "python3 '" + scratch.string() + ".py' '" + scratch.string() + "'";
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof(line), pipe) != nullptr) {
            out = line;
        }
        ::pclose(pipe);
    }
    // print ends its line with a newline, which the tag from the runtime does not have.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

TEST_F(LoadingTest, ModuleBuffersAreTaggedByTheirFirst2048Bytes) {
    const std::vector<std::uint8_t> image = countingBytes(4096, 11);
    std::vector<std::uint8_t> tailDiffers = image;
    // Offset 3000 lies beyond the 2,048 hashed bytes and offset 100 within them, so this copy must
    // share the original's tag and the next must not.
    tailDiffers[3000] ^= 0xFF;
    std::vector<std::uint8_t> headDiffers = image;
    headDiffers[100] ^= 0xFF;
    const std::uint32_t a = 0x40'0000, b = 0x50'0000, c = 0x60'0000, d = 0x70'0000;
    std::memcpy(rdram + a, image.data(), image.size());
    std::memcpy(rdram + b, image.data(), image.size());
    std::memcpy(rdram + c, tailDiffers.data(), tailDiffers.size());
    std::memcpy(rdram + d, headDiffers.data(), headDiffers.size());

    const std::string expected = pythonTag(image, top / "image.bin");
    // The prefix "iopbuf:fnv64:" has 13 characters and the hash 16 digits. If python3 could not
    // run, the text is empty and the test stops here with a clear message.
    ASSERT_EQ(expected.size(), 13u + 16u) << "python3 gave '" << expected << "'";
    EXPECT_EQ(ps2_syscalls::makeSifModuleBufferTag(rdram, a), expected);
    EXPECT_EQ(ps2_syscalls::makeSifModuleBufferTag(rdram, d), pythonTag(headDiffers, top / "head.bin"));

    const std::int32_t id = call(&ps2_syscalls::sceSifLoadModuleBuffer, a);
    ASSERT_GT(id, 0);
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadModuleBuffer, b), id);  // same image elsewhere
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadModuleBuffer, c), id);  // differs after 2,048 bytes
    EXPECT_EQ(refCount(id), 3u);
    const std::int32_t other = call(&ps2_syscalls::sceSifLoadModuleBuffer, d);
    EXPECT_GT(other, id);
    {
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_sif_module_mutex);
        EXPECT_EQ(ps2_syscalls::g_sif_modules_by_id.at(id).path, expected);
    }
    EXPECT_EQ(call(&ps2_syscalls::sceSifLoadModuleBuffer, 0), -1);

    // An image at the very end of RAM wraps to its start, as the hash reads it.
    std::memcpy(rdram + 0x1FF'FC00, image.data(), 0x400);
    std::memcpy(rdram, image.data() + 0x400, 0x400);
    EXPECT_EQ(ps2_syscalls::makeSifModuleBufferTag(rdram, 0x1FF'FC00),
              pythonTag(std::vector<std::uint8_t>(image.begin(), image.begin() + 2048), top / "wrap.bin"));

    // Zero length, guest address 0 and a null memory pointer each give a plain 0, not the hash's
    // starting value.
    EXPECT_EQ(ps2_syscalls::hashGuestBytesFnv1a64(rdram, a, 0), 0u);
    EXPECT_EQ(ps2_syscalls::hashGuestBytesFnv1a64(rdram, 0, 16), 0u);
    EXPECT_EQ(ps2_syscalls::hashGuestBytesFnv1a64(nullptr, a, 16), 0u);
}

TEST_F(LoadingTest, GuestStringsAreBoundedAndWrapInMainRam) {
    putString(kPathAddress, "abcdef");
    // The limit counts characters: four are returned although the terminator has not been reached.
    EXPECT_EQ(ps2_syscalls::readGuestCStringBounded(rdram, kPathAddress, 4), "abcd");
    EXPECT_EQ(ps2_syscalls::readGuestCStringBounded(rdram, kPathAddress, 100), "abcdef");
    EXPECT_EQ(ps2_syscalls::readGuestCStringBounded(rdram, 0, 100), "");
    EXPECT_EQ(ps2_syscalls::readGuestCStringBounded(rdram, kPathAddress, 0), "");
    std::memcpy(rdram + 0x1FF'FFFE, "xy", 2);
    // Two bytes, so the terminator goes to address 1. Reading from 0x1FFFFFE takes "x" and "y" at
    // the last two addresses, then "z" at 0, and stops at 1. Starting at address 0, as above,
    // counts as no string at all.
    std::memcpy(rdram, "z", 2);
    EXPECT_EQ(ps2_syscalls::readGuestCStringBounded(rdram, 0x1FF'FFFE, 100), "xyz");
}

}  // namespace
