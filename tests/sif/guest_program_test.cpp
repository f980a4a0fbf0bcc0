// Our guest C program guest/corpus/sif_fileread.c, translated: with a
// minimal RPC client of its own it binds the file server over SIF DMA, reads
// a disc file in chunks and prints its size and checksums on the serial
// port. They match the host file's, computed here.
#include <cstdio>
#include <sstream>

#include "sif_test_support.h"
#include "translator_elf.h"

namespace sif_fileread {
void registerAllFunctions(PS2Runtime&);
}

namespace {

using namespace sif_test;

// Serial bytes reach standard error only with the switch set; it is read at
// the first serial store of the process.
const bool kSerialTrace = (::setenv("ZARN_TRACE_SERIAL", "1", 1), true);

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

std::string expectedLine(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t sum = 0;
    std::uint32_t fnv = 2166136261u;
    for (std::uint8_t b : bytes) {
        sum += b;
        fnv = (fnv ^ b) * 16777619u;
    }
    char line[96];
    std::snprintf(line, sizeof(line), "sif_fileread size=%08x sum=%016llx fnv=%08x\n",
                  static_cast<unsigned>(bytes.size()), static_cast<unsigned long long>(sum), fnv);
    return line;
}

class GuestSifProgramTest : public SifTest {};

TEST_F(GuestSifProgramTest, ReadsADiscFileThroughSifDmaAndPrintsItsChecksum) {
    ASSERT_TRUE(kSerialTrace);
    // A size that ends inside a chunk, so the last read is short.
    std::vector<std::uint8_t> bytes(8192 * 5 + 1234);
    std::uint32_t x = 99;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    writeBytes(disc / "DATA" / "FILE.BIN", bytes);

    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/sif_fileread.elf");
    sif_fileread::registerAllFunctions(runtime);
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    R5900Context ctx;
    ctx.pc = image.entry;
    ctx.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);

    testing::internal::CaptureStderr();
    runtime.dispatchLoop(rdram, &ctx);
    const std::string err = testing::internal::GetCapturedStderr();

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    ASSERT_NE(exitCode, nullptr);
    EXPECT_EQ(word(rdram, exitCode->value), 0u) << err;
    // Serial bytes and the host's own lines share standard error: find the line.
    EXPECT_NE(err.find(expectedLine(bytes)), std::string::npos) << err;
    EXPECT_NE(err.find("[sif:fileio] bound EE client"), std::string::npos);
}

}  // namespace
