// Our guest C program guest/corpus/bind_calls.c, compiled by the cross
// toolchain and translated, run twice: as it is, and with the runtime's strlen
// and sprintf bound by name at its own two functions' addresses. It calls
// them directly and through a pointer and writes what they made to the serial
// port. The serial text must be the same both times and the same as its
// golden case's; the guest bodies' call counters show that the bound run
// never entered them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "ps2_game_overrides.h"
#include "ps2_runtime.h"
#include "translator_elf.h"

namespace bind_calls {
void registerAllFunctions(PS2Runtime& runtime);
}

namespace {

// The serial trace is read once per process, at the first serial byte: it is
// on before any test runs.
const bool kSerialTraceOn = [] {
    ::setenv("ZARN_TRACE_SERIAL", "1", 1);
    return true;
}();

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

// The serial text of a run's standard error: its runtime lines (a bracketed
// tag first) left out.
std::string serialText(const std::string& err) {
    std::istringstream in(err);
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("[")) {
            text += line + "\n";
        }
    }
    return text;
}

struct GuestRun {
    std::string serial;
    std::uint32_t exitCode = 0;
    std::uint32_t guestStrlenCalls = 0;
    std::uint32_t guestSprintfCalls = 0;
    std::array<std::uint32_t, 11> results{};
};

GuestRun runBindCalls(bool bindHandlers) {
    GuestRun run;
    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/bind_calls.elf");
    PS2Runtime runtime;
    EXPECT_TRUE(runtime.initialize("bind-calls-guest", true));
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    bind_calls::registerAllFunctions(runtime);
    const xlat::Symbol* strlenSymbol = image.findSymbol("strlen");
    const xlat::Symbol* sprintfSymbol = image.findSymbol("sprintf");
    EXPECT_TRUE(strlenSymbol != nullptr && sprintfSymbol != nullptr);
    if (strlenSymbol == nullptr || sprintfSymbol == nullptr) {
        return run;
    }
    // Both addresses hold a translated function before binding.
    EXPECT_TRUE(runtime.hasFunction(strlenSymbol->value));
    EXPECT_TRUE(runtime.hasFunction(sprintfSymbol->value));
    if (bindHandlers) {
        EXPECT_TRUE(ps2_game_overrides::bindAddressHandler(runtime, strlenSymbol->value, "strlen"));
        EXPECT_TRUE(ps2_game_overrides::bindAddressHandler(runtime, sprintfSymbol->value, "_sprintf"));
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
    run.serial = serialText(testing::internal::GetCapturedStderr());

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* strlenCalls = image.findSymbol("guest_strlen_calls");
    const xlat::Symbol* sprintfCalls = image.findSymbol("guest_sprintf_calls");
    const xlat::Symbol* results = image.findSymbol("results");
    EXPECT_TRUE(exitCode != nullptr && strlenCalls != nullptr && sprintfCalls != nullptr && results != nullptr);
    if (exitCode == nullptr || strlenCalls == nullptr || sprintfCalls == nullptr || results == nullptr) {
        return run;
    }
    run.exitCode = word(rdram, exitCode->value);
    run.guestStrlenCalls = word(rdram, strlenCalls->value);
    run.guestSprintfCalls = word(rdram, sprintfCalls->value);
    for (std::size_t i = 0; i < run.results.size(); ++i) {
        run.results[i] = word(rdram, results->value + 4 * static_cast<std::uint32_t>(i));
    }
    return run;
}

TEST(BindCallsGuestProgram, BoundHandlersReplaceTheGuestFunctionsAndTheSerialTextStays) {
    ASSERT_TRUE(kSerialTraceOn);
    const GuestRun translated = runBindCalls(false);
    const GuestRun bound = runBindCalls(true);

    const std::string expected =
        "signed -222 unsigned 177 |len=24\n"
        "hex b1d0c0de char q |len=19\n"
        "text [bound by name] 100% |len=25\n"
        "through a pointer: ptr-36 (6) |len=29\n"
        " |len=0\n";
    EXPECT_EQ(translated.serial, expected);
    EXPECT_EQ(bound.serial, translated.serial);
    // The golden case of the same program recorded the same text.
    std::ifstream golden(std::string(VANTORRA_SOURCE_DIR) + "/tests/golden/bind_calls/expected/serial.txt");
    ASSERT_TRUE(golden.is_open());
    EXPECT_EQ(serialText(std::string(std::istreambuf_iterator<char>(golden), {})), expected);

    EXPECT_EQ(translated.exitCode, 0u);
    EXPECT_EQ(bound.exitCode, 0u);
    EXPECT_EQ(bound.results, translated.results);
    EXPECT_EQ(translated.results[6], 6u);  // strlen("ptr-36") through the pointer
    // Six strlen and six sprintf calls, directly and through the pointer; the
    // bound run reached none of the guest bodies.
    EXPECT_EQ(translated.guestStrlenCalls, 6u);
    EXPECT_EQ(translated.guestSprintfCalls, 6u);
    EXPECT_EQ(bound.guestStrlenCalls, 0u);
    EXPECT_EQ(bound.guestSprintfCalls, 0u);
}

}  // namespace
