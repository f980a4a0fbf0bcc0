// Our guest C program guest/corpus/discread.c, translated, with the disc
// library's entry points bound to the drive's handlers: it initialises the
// drive, finds DATA/SUB/DEEP.DAT by its ISO 9660 path, reads its sectors and
// checksums them, then reads past the end of the disc. Its answers must be
// xorriso's LBA and size and the checksum of the bytes dd reads.
#include "cd_test_support.h"
#include "translator_elf.h"

namespace discread {
void registerAllFunctions(PS2Runtime&);
}

namespace cd_test {
namespace {

std::uint32_t fnv1a(const std::string& bytes) {
    std::uint32_t sum = 2166136261u;
    for (const char c : bytes) {
        sum = (sum ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    return sum;
}

class CdGuestProgramTest : public CdTest {};

TEST_F(CdGuestProgramTest, GuestFindsAndReadsAFile) {
    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/discread.elf");
    discread::registerAllFunctions(runtime);
    // What the handler binder does for these names.
    const struct {
        const char* symbol;
        Handler handler;
    } bindings[] = {
        {"sceCdInit", &ps2_stubs::sceCdInit},         {"sceCdSearchIsoFile", &ps2_stubs::sceCdSearchIsoFile},
        {"sceCdRead", &ps2_stubs::sceCdRead},         {"sceCdGetError", &ps2_stubs::sceCdGetError},
        {"sceCdGetReadPos", &ps2_stubs::sceCdGetReadPos}, {"sceCdStatus", &ps2_stubs::sceCdStatus},
    };
    for (const auto& b : bindings) {
        const xlat::Symbol* symbol = image.findSymbol(b.symbol);
        ASSERT_NE(symbol, nullptr) << b.symbol;
        runtime.registerFunction(symbol->value, b.handler);
    }
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    R5900Context guest;
    guest.pc = image.entry;
    guest.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    testing::internal::CaptureStderr();
    runtime.dispatchLoop(rdram, &guest);
    testing::internal::GetCapturedStderr();

    IsoFile deep;
    for (const IsoFile& f : disc().files) {
        if (f.path == "/DATA/SUB/DEEP.DAT") {
            deep = f;
        }
    }
    ASSERT_EQ(deep.size, 5000u);
    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* results = image.findSymbol("results");
    ASSERT_TRUE(exitCode != nullptr && results != nullptr);
    EXPECT_EQ(word(exitCode->value), 0u);
    const std::uint32_t expected[] = {
        1,                                                         // sceCdInit(0)
        6,                                                         // sceCdStatus
        1,                                                         // found
        deep.lba,                                                  // its LBN
        deep.size,                                                 // its size
        1,                                                         // read
        0,                                                         // no error
        deep.lba + deep.blocks,                                    // read position
        fnv1a(ddSectors(disc().image, deep.lba, deep.blocks).substr(0, deep.size)),
        0,                                                         // read past the end fails
        static_cast<std::uint32_t>(-1),                            // with error -1
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(word(results->value + 4 * static_cast<std::uint32_t>(i)), expected[i]) << "results[" << i << "]";
    }
}

}  // namespace
}  // namespace cd_test
