// Our guest C program guest/corpus/hostfiles.c, translated, with the file
// library's entry points bound to the host handlers: it writes a "host0:"
// file, patches it in place, reads parts back with seeks and lists what it
// read on the serial port. The host file afterwards holds exactly the bytes
// the program meant to write, and the serial listing matches the file.
#include <cstdlib>
#include <sstream>

#include "fileio_test_support.h"
#include "translator_elf.h"

namespace hostfiles {
void registerAllFunctions(PS2Runtime&);
}

namespace {

using namespace fileio_test;

// Serial bytes reach standard error only with the switch set; it is read at
// the first serial store of the process.
const bool kSerialTrace = (::setenv("ZARN_TRACE_SERIAL", "1", 1), true);

std::string hexBytes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < from + count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

TEST_F(FileIoTest, GuestProgramWritesSeeksAndReadsAHostFile) {
    ASSERT_TRUE(kSerialTrace);
    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/hostfiles.elf");
    hostfiles::registerAllFunctions(runtime);
    // What the handler binder does for these names: the host handler becomes
    // the function at the guest symbol's address.
    const struct {
        const char* symbol;
        void (*handler)(std::uint8_t*, R5900Context*, PS2Runtime*);
    } bindings[] = {
        {"sceOpen", &ps2_stubs::sceOpen},   {"sceClose", &ps2_stubs::sceClose}, {"sceRead", &ps2_stubs::sceRead},
        {"sceWrite", &ps2_stubs::sceWrite}, {"sceLseek", &ps2_stubs::sceLseek},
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
    R5900Context ctx;
    ctx.pc = image.entry;
    ctx.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);

    testing::internal::CaptureStderr();
    runtime.dispatchLoop(rdram, &ctx);
    const std::string serial = testing::internal::GetCapturedStderr();

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* written = image.findSymbol("written");
    const xlat::Symbol* results = image.findSymbol("results");
    ASSERT_TRUE(exitCode != nullptr && written != nullptr && results != nullptr);
    EXPECT_EQ(word(rdram, exitCode->value), 0u);

    // The file holds the bytes the program says it wrote, patch included.
    const std::vector<std::uint8_t> file = readBytes(host / "hostfiles.bin");
    const std::vector<std::uint8_t> intended(rdram + written->value, rdram + written->value + 96);
    EXPECT_EQ(file, intended);
    ASSERT_EQ(file.size(), 96u);
    EXPECT_EQ(std::string(file.begin() + 10, file.begin() + 15), "PATCH");

    // Results: descriptors, counts and positions of every call.
    const std::int32_t fd0 = static_cast<std::int32_t>(word(rdram, results->value));
    EXPECT_GE(fd0, 3);
    const std::uint32_t expected[] = {
        static_cast<std::uint32_t>(fd0), 40, 56, 0,                                  // create, two writes
        static_cast<std::uint32_t>(fd0 + 1), 10, 5, 0,                               // patch
        static_cast<std::uint32_t>(fd0 + 2), 8, 16, 88, 8, 4, 0, 96,                 // read back
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(word(rdram, results->value + 4 * static_cast<std::uint32_t>(i)), expected[i]) << "results[" << i << "]";
    }

    // The serial listing, worked out from the host file.
    const std::string listing = "hostfiles\nsize=96\nat8:" + hexBytes(file, 8, 16) + "\nend8:" + hexBytes(file, 88, 8) +
                                "\nback=84\nat84:" + hexBytes(file, 84, 4) + "\n";
    EXPECT_NE(serial.find(listing), std::string::npos) << serial;
}

}  // namespace
