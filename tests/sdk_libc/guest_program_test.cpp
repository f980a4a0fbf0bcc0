// Our guest C program guest/corpus/libc_calls.c, compiled by the cross
// toolchain and translated, with the C-library handlers bound at its
// library functions' addresses: the texts it formats (register arguments, a
// double and a 64-bit value in even pairs, a va_list its own compiler built),
// the string, block and heap results, rand, float math, and a host file it
// writes with fprintf and reads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ps2_libc.h"
#include "ps2_runtime.h"
#include "translator_elf.h"

namespace libc_calls {
void registerAllFunctions(PS2Runtime& runtime);
}

namespace {

namespace fs = std::filesystem;
namespace st = ps2_stubs;

// The mask keeps the low 25 bits, an offset within 32 MiB, so a mirrored address reads the same
// word: 0x20100000 becomes 0x00100000.
std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

// Loads the ELF's segments into guest RAM, runs the guest from its entry point, then checks what
// it left in its results and text arrays, on stdout and in the host file.
TEST(LibcGuestProgram, FormatsStringsHeapMathAndAHostFile) {
    // The process id keeps test processes running at the same time apart. A directory left under
    // the same name is removed first, so an old file can't satisfy the checks below.
    const fs::path root = fs::temp_directory_path() / ("vantorra_libc_calls_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // The paths are static, shared by every runtime in the process, so the old ones are kept here
    // and put back at the end.
    const PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = root;
    paths.hostRoot = root;
    PS2Runtime::setIoPaths(paths);

    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/libc_calls.elf");
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.initialize("libc-calls-guest", true));
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    libc_calls::registerAllFunctions(runtime);
    // What binding by name does: the handler takes the guest function's
    // address. The float stubs carry the C names of the float functions.
    const struct {
        const char* symbol;
        GuestFunction handler;
    } bindings[] = {
        {"sprintf", &st::sprintf}, {"snprintf", &st::snprintf}, {"vsprintf", &st::vsprintf},
        {"printf", &st::printf},   {"strlen", &st::strlen},     {"strcpy", &st::strcpy},
        {"strcat", &st::strcat},   {"strcmp", &st::strcmp},     {"strchr", &st::strchr},
        {"memcpy", &st::memcpy},   {"memset", &st::memset},     {"memcmp", &st::memcmp},
        {"malloc", &st::malloc},   {"free", &st::free},         {"srand", &st::srand},
        {"rand", &st::rand},       {"sqrtf", &st::sqrt},        {"floorf", &st::floor},
        {"sinf", &st::sin},        {"fopen", &st::fopen},       {"fclose", &st::fclose},
        {"fprintf", &st::fprintf}, {"fread", &st::fread},
    };
    // Runs after registerAllFunctions, so the handler is the last function registered at each of
    // these addresses.
    for (const auto& b : bindings) {
        const xlat::Symbol* symbol = image.findSymbol(b.symbol);
        ASSERT_NE(symbol, nullptr) << b.symbol;
        runtime.registerFunction(symbol->value, b.handler);
    }
    // Zeroes the whole memSize before copying the file's bytes. Where memSize is larger than the
    // bytes stored, the tail stays zero, as the guest's uninitialised data requires.
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    R5900Context ctx;
    ctx.pc = image.entry;
    // The stack starts 16 bytes below the 32 MiB end of RAM, on a 16-byte boundary.
    ctx.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    // Capture covers only the guest's run, so the exact comparison of out below sees just what is
    // printed during it.
    testing::internal::CaptureStdout();
    runtime.dispatchLoop(rdram, &ctx);
    const std::string out = testing::internal::GetCapturedStdout();

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* results = image.findSymbol("results");
    const xlat::Symbol* text = image.findSymbol("text");
    ASSERT_TRUE(exitCode != nullptr && results != nullptr && text != nullptr);
    EXPECT_EQ(word(rdram, exitCode->value), 0u);
    // results holds 32-bit words, so result(3) reads 12 bytes past the symbol.
    auto result = [&](int i) { return word(rdram, results->value + 4 * i); };
    // Each text slot is 128 bytes and is read up to its NUL, so textAt(4) starts at offset 512.
    auto textAt = [&](int i) { return std::string(reinterpret_cast<const char*>(rdram + text->value + 128 * i)); };

    EXPECT_EQ(textAt(0), "-54|guest");
    EXPECT_EQ(result(0), 9u);
    EXPECT_EQ(textAt(1), "2.500");
    EXPECT_EQ(result(1), 5u);
    EXPECT_EQ(textAt(2), "123456789abcdef");
    EXPECT_EQ(textAt(3), "trunc");
    // The count is the full formatted length, 14, although only the five characters of "trunc"
    // were stored.
    EXPECT_EQ(result(3), 14u);
    EXPECT_EQ(textAt(4), "7 va 1.25 -5 abc q|    r|");
    EXPECT_EQ(result(4), 25u);

    EXPECT_EQ(result(5), 9u);
    EXPECT_EQ(textAt(5), "abcdef");
    EXPECT_EQ(result(6), 0u);
    EXPECT_EQ(result(7), 3u);
    EXPECT_EQ(result(8), 0u);
    // Words are read unsigned, so the cast is needed to compare with the byte difference, -1.
    EXPECT_EQ(static_cast<std::int32_t>(result(9)), 0x5A - 0x5B);
    EXPECT_NE(result(10), 0u);
    EXPECT_EQ(result(10) % 16, 0u);
    EXPECT_EQ(result(11), result(10));  // the freed block is handed out again

    // The rand handler draws from the host generator masked to 15 bits, so reseeding with 36
    // replays the guest's sequence. This has to come after the guest's run, since both share one
    // generator state, and the two draws must stay in order.
    std::srand(36);
    const std::uint32_t r1 = static_cast<std::uint32_t>(std::rand() & 0x7FFF);
    const std::uint32_t r2 = static_cast<std::uint32_t>(std::rand() & 0x7FFF);
    // Float results are compared as bit patterns, so they must match the host's exactly.
    EXPECT_EQ(result(12), r1);
    EXPECT_EQ(result(13), r2);
    EXPECT_EQ(result(14), std::bit_cast<std::uint32_t>(::sqrtf(2.0f)));
    EXPECT_EQ(result(15), std::bit_cast<std::uint32_t>(-2.0f));
    EXPECT_EQ(result(16), std::bit_cast<std::uint32_t>(::sinf(0.5f)));

    EXPECT_NE(result(17), 0u);
    EXPECT_EQ(result(18), 8u);
    EXPECT_EQ(result(19), 0u);
    EXPECT_EQ(result(20), 8u);
    EXPECT_EQ(result(21), 0u);
    EXPECT_EQ(textAt(6), "line 36\n");
    // Reads the file through the host, independently of the guest's own fread. Binary mode keeps
    // the newline as written, and the text is 8 bytes long.
    std::ifstream file(root / "libc_calls.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "line 36\n");
    // Nine is the length of "printf=5\n", newline included.
    EXPECT_EQ(result(22), 9u);
    EXPECT_EQ(out, "printf=5\n");

    PS2Runtime::setIoPaths(saved);
    // With an error code, remove_all reports a failed cleanup there instead of throwing, so it
    // can't fail the test.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
