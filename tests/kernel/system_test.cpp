// Start-up and system information services, each as a table where it can be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel_test_support.h"

using namespace kernel_test;
namespace ks = ps2_syscalls;

namespace {

// Drives kernel services by syscall number and compares the returned registers, guest RAM and
// captured stderr with expected values. Every call made through the helper starts from a new
// register context, so whatever carries from one call to the next lives in the runtime, in guest
// RAM or in the ps2_syscalls globals. Steps inside a test are therefore ordered: a set comes
// before the get that checks it. Process-wide settings that a test changes, such as the I/O paths
// and TZ, are put back afterwards.
struct Result {
    std::uint32_t v0;
    std::uint32_t v1;
};

// Arguments travel in registers 4 to 7 with the stack pointer in 29, and the answer is read from 2
// and 3. The signed number is cast to unsigned, so -113 reaches the dispatcher as 0xFFFFFF8F. An
// undispatched number fails the test without stopping it.
Result call(PS2Runtime* runtime, std::uint8_t* rdram, std::int32_t number, std::uint32_t a0 = 0,
            std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0, std::uint32_t sp = 0x1FF'0000) {
    R5900Context ctx;
    setReg(ctx, 4, a0);
    setReg(ctx, 5, a1);
    setReg(ctx, 6, a2);
    setReg(ctx, 7, a3);
    setReg(ctx, 29, sp);
    EXPECT_TRUE(ks::dispatchNumericSyscall(static_cast<std::uint32_t>(number), rdram, &ctx, runtime));
    return {reg(ctx, 2), reg(ctx, 3)};
}

class KernelSystemTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The paths are static to PS2Runtime and outlive the fixture's runtime, so each test keeps
        // a copy to restore in TearDown; otherwise one test's disc folder would still be set for
        // the next.
        savedPaths = PS2Runtime::getIoPaths();
    }
    void TearDown() override {
        PS2Runtime::setIoPaths(savedPaths);
        KernelTest::TearDown();
    }
    PS2Runtime::IoPaths savedPaths;
};

// The process id keeps test processes running at once out of each other's folders, and removing
// first clears leftovers of an earlier run. The caller deletes the folder when done.
std::filesystem::path freshFolder(const char* name) {
    auto folder = std::filesystem::temp_directory_path() /
                  (std::string("vantorra-kernel-") + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

TEST_F(KernelSystemTest, SetupThreadStackTops) {
    struct Case {
        std::uint32_t stack, size, sp, top;
    };
    // A stack of 0xFFFFFFFF places the stack at the end of RAM: 0x2000000 - 0x10000 = 0x1FF0000. A
    // real block grows down from its end: 0x1000000 + 0x8000 = 0x1008000.
    const Case cases[] = {
        {0xFFFF'FFFF, 0x10000, 0, 0x1FF'0000},      // size below the end of RAM
        {0xFFFF'FFFF, 0, 0, 0x200'0000},            // no size: the end of RAM
        {0xFFFF'FFFF, 0x8000'0000, 0, 0x200'0000},  // a negative size
        {0xFFFF'FFFF, 0x200'0000, 0, 0x200'0000},   // all of RAM or more
        {0x100'0000, 0x8000, 0, 0x100'8000},        // a block: its end
        {0x100'0008, 0, 0, 0x100'0000},             // a block without size, rounded down
        {0, 0x1000, 0x1FF'0123, 0x1FF'0120},        // none: the current sp, rounded down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(&runtime, rdram, 60, 0, c.stack, c.size, 0, c.sp).v0, c.top)
            << std::hex << c.stack << " " << c.size;
    }
    // Called directly because the helper returns only registers 2 and 3, while this checks that
    // the first argument ends up in register 28.
    R5900Context ctx;
    setReg(ctx, 4, 0x0012'3400);
    ks::SetupThread(rdram, &ctx, &runtime);
    EXPECT_EQ(reg(ctx, 28), 0x0012'3400u);
}

TEST_F(KernelSystemTest, SetupThreadWritesArgvWhenBootedFromDisc) {
    const auto folder = freshFolder("argv");
    std::ofstream(folder / "SKZR_418.07") << "elf";
    PS2Runtime::IoPaths paths;
    paths.elfPath = folder / "SKZR_418.07";
    paths.cdRoot = folder;
    PS2Runtime::setIoPaths(paths);

    // No SYSTEM.CNF and no disc image: not booted from disc, nothing written.
    writeWord(rdram, 0x1F'FFF0, 0xEEEE'EEEE);
    // The stack pointer aims at the marker word, so an argument block written by mistake would
    // overwrite it.
    call(&runtime, rdram, 60, 0, 0xFFFF'FFFF, 0x10000, 0x1F'FFF0);
    EXPECT_EQ(readWord(rdram, 0x1F'FFF0), 0xEEEE'EEEEu);

    std::ofstream(folder / "SYSTEM.CNF") << "BOOT2 = cdrom0:\\SKZR_418.07;1\n";
    // The stack pointer is now the kernel-segment alias of 0x1FFFF0, and the block must land at
    // the folded address. The returned top still comes from the stack and size arguments, not from
    // this pointer.
    EXPECT_EQ(call(&runtime, rdram, 60, 0, 0xFFFF'FFFF, 0x10000, 0x801F'FFF0).v0, 0x1FF'0000u);
    // The block is four words: the count 1, a pointer to the string, then two zeros. The string
    // follows directly, at 0x1FFFF0 + 16 = 0x200000.
    EXPECT_EQ(readWord(rdram, 0x1F'FFF0), 1u);
    EXPECT_EQ(readWord(rdram, 0x1F'FFF4), 0x20'0000u);
    EXPECT_EQ(readWord(rdram, 0x1F'FFF8), 0u);
    EXPECT_EQ(readWord(rdram, 0x1F'FFFC), 0u);
    const std::string expected = "cdrom0:\\SKZR_418.07;1";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + 0x20'0000)), expected);

    // A block that would reach past 32 MiB is not written.
    writeWord(rdram, 0x1FF'FFF0, 0xEEEE'EEEE);
    // The four words alone would end exactly at 0x2000000, leaving no room for the string. The
    // marker must survive, so the count is not written either.
    call(&runtime, rdram, 60, 0, 0, 0, 0x1FF'FFF0);
    EXPECT_EQ(readWord(rdram, 0x1FF'FFF0), 0xEEEE'EEEEu);
    std::filesystem::remove_all(folder);
}

TEST_F(KernelSystemTest, HeapMemoryAndFixedAnswers) {
    const std::uint32_t base = call(&runtime, rdram, 61, 0x40'0000, 0).v0;
    EXPECT_EQ(base, 0x40'0000u);
    EXPECT_EQ(runtime.guestHeapBase(), base);
    EXPECT_EQ(call(&runtime, rdram, 62).v0, runtime.guestHeapEnd());
    EXPECT_EQ(call(&runtime, rdram, 127).v0, 0x200'0000u);
    EXPECT_EQ(call(&runtime, rdram, 124).v0, 0xFFFF'FFFFu);
    // Without a runtime there is no heap to ask, and both heap calls hand back their first
    // argument.
    EXPECT_EQ(call(nullptr, rdram, 61, 0x1234, 0).v0, 0x1234u);
    EXPECT_EQ(call(nullptr, rdram, 62, 0x5678).v0, 0x5678u);
}

TEST_F(KernelSystemTest, BootModeEntries) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t address;
        std::uint32_t word0;
    };
    // The first word holds the mode in bits 16 to 23 and the number of value words above it, so
    // mode 3 with one value gives 0x01030000. Entries start on 16-byte steps.
    const Case cases[] = {
        {1, 0x1F3'0000, 0x0001'0000},
        {3, 0x1F3'0010, 0x0103'0000},    // one value word given
        {4, 0x1F3'0020, 0x0004'0000},
        {5, 0x1F3'0030, 0x0105'0000},
        {7, 0x1F3'0050, 0x0007'0000},
        {2, 0, 0},                        // no such mode
        {0x103, 0x1F3'0010, 0x0103'0000},  // only the low byte counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(&runtime, rdram, 90, c.mode).v0, c.address) << "mode " << c.mode;
        if (c.address != 0) {
            EXPECT_EQ(readWord(rdram, c.address), c.word0);
            EXPECT_EQ(readWord(rdram, c.address + 4), 0u);
        }
    }
}

TEST_F(KernelSystemTest, TlsRingHandsOutZeroedBlocksPerThread) {
    const std::int32_t savedId = ks::g_currentThreadId;
    ks::g_currentThreadId = 1000;
    const std::uint32_t first = call(&runtime, rdram, 91).v0;
    EXPECT_GE(first, 0x1F2'0000u);
    EXPECT_LT(first, 0x1F3'0000u);
    EXPECT_EQ(call(&runtime, rdram, 91).v0, first);  // kept by its record
    writeWord(rdram, first + 8, 0x1234'5678);
    // Ids 1000 to 1255 make 256 records with one slot each. The repeated call for id 1000 must not
    // use up a slot, or the ring would come round one id early.
    for (std::int32_t id = 1001; id < 1256; ++id) {
        ks::g_currentThreadId = id;
        call(&runtime, rdram, 91);
    }
    ks::g_currentThreadId = 1256;  // the 257th record comes round to the same slot
    EXPECT_EQ(call(&runtime, rdram, 91).v0, first);
    EXPECT_EQ(readWord(rdram, first + 8), 0u);
    ks::g_currentThreadId = savedId;
}

TEST_F(KernelSystemTest, RpcRingsComeRoundZeroed) {
    struct Ring {
        std::uint32_t (*take)(std::uint8_t*);
        std::uint32_t base, slots, size;
    };
    const Ring rings[] = {
        {&ks::rpcAllocPacketAddr, 0x1F0'0000, 1024, 64},
        {&ks::rpcAllocServerAddr, 0x1F1'0000, 512, 128},
    };
    for (const Ring& r : rings) {
        // Earlier calls may have moved the ring's cursor, so the test accepts any starting slot
        // and allows for the second one wrapping to the base.
        const std::uint32_t first = r.take(rdram);
        ASSERT_GE(first, r.base);
        ASSERT_LT(first, r.base + r.slots * r.size);
        const std::uint32_t second = r.take(rdram);
        EXPECT_EQ(second, first + r.size == r.base + r.slots * r.size ? r.base : first + r.size);
        // Marks the slot's last word, so that clearing only the front of a reused slot would show.
        writeWord(rdram, first + r.size - 4, 0xFFFF'FFFF);
        // Starts at 2 because two slots are already taken; after this loop exactly one full round
        // is used and the next take returns to the first.
        for (std::uint32_t i = 2; i < r.slots; ++i) {
            r.take(rdram);
        }
        EXPECT_EQ(r.take(rdram), first);
        EXPECT_EQ(readWord(rdram, first + r.size - 4), 0u);
    }
    EXPECT_EQ(ks::rpcAllocPacketAddr(nullptr), 0u);
}

namespace {

std::uint32_t osdWithZone(std::int32_t minutes) {
    // The zone is an 11-bit two's complement field in bits 21 to 31. For -300 minutes it is 2048 -
    // 300 = 0x6D4, giving 0xDA812011 for the whole word.
    return 0x0001'2011u | ((static_cast<std::uint32_t>(minutes) & 0x7FF) << 21);
}

std::uint32_t osdUnder(PS2Runtime* runtime, std::uint8_t* rdram, const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    {
        std::lock_guard<std::mutex> lock(ks::g_osd_mutex);
        // Clearing the flag makes the next read derive the word from the new zone instead of
        // keeping the one already set up.
        ks::g_osd_config_initialized = false;
    }
    EXPECT_EQ(call(runtime, rdram, 75, 0x10'0000).v0, 0u);
    return readWord(rdram, 0x10'0000);
}

}  // namespace

TEST_F(KernelSystemTest, OsdConfigurationWordByTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string savedZone = saved != nullptr ? saved : "";
    EXPECT_EQ(osdUnder(&runtime, rdram, "UTC"), 0x0001'2011u);
    // POSIX zone strings count westward, so the sign is reversed: UTC-1 is +60 minutes. UTC-20
    // would be +1200, beyond the field's largest positive value, 1023.
    EXPECT_EQ(osdUnder(&runtime, rdram, "UTC-1"), osdWithZone(60));     // one hour east
    EXPECT_EQ(osdUnder(&runtime, rdram, "EST5"), osdWithZone(-300));    // five hours west
    EXPECT_EQ(osdUnder(&runtime, rdram, "UTC-20"), osdWithZone(1023));  // clamped

    // Every bit set: each field as the sanitising keeps it.
    writeWord(rdram, 0x10'0004, 0xFFFF'FFFF);
    EXPECT_EQ(call(&runtime, rdram, 74, 0x10'0004).v0, 0u);
    EXPECT_EQ(call(&runtime, rdram, 75, 0x10'0008).v0, 0u);
    // The result is 0xFFFF3FF9: of all the bits set, only 1, 2, 14 and 15 come back clear.
    const std::uint32_t expected = 1u | (0u << 1) | (1u << 3) | (1u << 4) | (0xFFu << 5) | (1u << 13) |
                                   (0x1Fu << 16) | (0x7FFu << 21);
    EXPECT_EQ(readWord(rdram, 0x10'0008), expected);

    // A word that does not fit inside guest memory fails.
    testing::internal::CaptureStderr();
    // Four bytes from 0x1FFFFFE run two past the end of RAM. The next address folds to 0x1FFFFFD
    // and runs one past, yet its message shows the address as given.
    EXPECT_EQ(call(&runtime, rdram, 75, 0x1FF'FFFE).v0, 0xFFFF'FFFFu);
    EXPECT_EQ(call(&runtime, rdram, 74, 0x81FF'FFFD).v0, 0xFFFF'FFFFu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PS2 GetOsdConfigParam error: Invalid parameter address: 0x1fffffe\n"), std::string::npos);
    EXPECT_NE(err.find("PS2 SetOsdConfigParam error: Invalid parameter address: 0x81fffffd\n"), std::string::npos);

    if (savedZone.empty()) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", savedZone.c_str(), 1);
    }
    ::tzset();
}

TEST_F(KernelSystemTest, FindAddressHitAndMissReports) {
    writeWord(rdram, 0x10'0010, 0x8012'3456);  // a kernel-segment alias
    writeWord(rdram, 0x10'0018, 0x0012'3456);  // an exact match later on
    testing::internal::CaptureStderr();
    // The start rounds up to 0x100004 and the end is exclusive, so 0x1C bytes make 7 words. The
    // alias wins because it comes first, and the scan goes on to list the later exact match.
    const std::uint32_t hit = call(&runtime, rdram, 131, 0x10'0001, 0x10'0020, 0x0012'3456).v0;
    // Start equals end, so no word is scanned even though matches lie just below.
    const std::uint32_t miss = call(&runtime, rdram, 131, 0x10'0020, 0x10'0020, 0x0012'3456).v0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hit, 0x10'0010u);
    EXPECT_EQ(miss, 0u);
    EXPECT_NE(err.find("[FindAddress:hit] pc=0x0 start=0x100001 end=0x100020 alignedStart=0x100004 "
                       "alignedEnd=0x100020 target=0x123456 targetNorm=0x123456 result=0x100010 "
                       "scannedWords=7 allZero=false aborted=false\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  matches: [0x100010]=0x80123456(alias) [0x100018]=0x123456(exact)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[FindAddress:miss] pc=0x0 start=0x100020 end=0x100020 alignedStart=0x100020 "
                       "alignedEnd=0x100020 target=0x123456 targetNorm=0x123456 result=0x0 scannedWords=0 "
                       "allZero=true aborted=false\n  firstWords: none\n  nonZeroSample: none\n  matches: none\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(ks::computeBuiltinFindAddressResult(rdram, 0x10'0001, 0x10'0020, 0x0012'3456), 0x10'0010u);
}

TEST_F(KernelSystemTest, GsSettingsAndInterruptMask) {
    runtime.memory().gs().imr = 0x7F00;
    // The write returns the previous value, low half in v0 and high half in v1, which is why the
    // preset 0x7F00 comes back here and 0xFF00 only on the next read.
    Result put = call(&runtime, rdram, 113, 0xFF00, 0);
    EXPECT_EQ(put.v0, 0x7F00u);
    EXPECT_EQ(put.v1, 0u);
    EXPECT_EQ(call(&runtime, rdram, 112).v0, 0xFF00u);
    call(&runtime, rdram, -113, 0x1, 0x2);
    put = call(&runtime, rdram, -113, 0, 0);
    EXPECT_EQ(put.v0, 0x1u);
    EXPECT_EQ(put.v1, 0x2u);
    EXPECT_EQ(call(&runtime, rdram, -112).v0, 0u);
    EXPECT_EQ(call(nullptr, rdram, 112).v0, 0u);

    runtime.memory().gs().pmode = 0;
    // Arguments 1 and 1 around the mode set the two low bits of smode2, giving 3. Mode 3 selects a
    // period of 20,000 (1,000,000 / 50) and mode 2 below 16,667 (1,000,000 / 60, rounded).
    EXPECT_EQ(call(&runtime, rdram, 2, 1, 3, 1).v0, 0u);
    EXPECT_EQ(runtime.memory().gs().smode2, 3u);
    EXPECT_EQ(runtime.memory().gs().pmode & 1, 1u);
    EXPECT_EQ(ks::guestVblankPeriod(), 20'000u);
    runtime.memory().gs().pmode = 2;
    call(&runtime, rdram, 2, 0, 2, 0);
    EXPECT_EQ(runtime.memory().gs().pmode, 2u);  // a read circuit is on already
    EXPECT_EQ(runtime.memory().gs().smode2, 0u);
    EXPECT_EQ(ks::guestVblankPeriod(), 16'667u);
}

TEST_F(KernelSystemTest, RomNameAndExitHandlers) {
    struct Case {
        std::uint32_t address, size;
        std::int32_t result;
        const char* text;
    };
    // The size includes the terminator while the result does not: 5 bytes hold "ROMV" and return
    // 4, and 12 bytes just fit the 11 characters.
    const Case cases[] = {
        {0x10'0000, 5, 4, "ROMV"},
        {0x10'0100, 12, 11, "ROMVER 0100"},
        {0x10'0200, 64, 11, "ROMVER 0100"},
        {0x10'0300, 0, 0, ""},
        {0x1FF'FFF8, 16, -1, nullptr},  // runs past the end of guest memory
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        R5900Context ctx;
        setReg(ctx, 4, c.address);
        setReg(ctx, 5, c.size);
        ks::GetRomName(rdram, &ctx, &runtime);
        EXPECT_EQ(static_cast<std::int32_t>(reg(ctx, 2)), c.result) << "size " << c.size;
        if (c.text != nullptr && c.size != 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + c.address)), c.text);
        }
    }
    // Exact equality shows that the out-of-range buffer reports once and that the zero-size call
    // stays silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GetRomName error: Invalid buffer address\n");

    R5900Context ctx;
    // No handler address has been set in the context, so registration is refused.
    ks::RegisterExitHandler(rdram, &ctx, &runtime);
    EXPECT_EQ(reg(ctx, 2), 0xFFFF'FFFFu);
    setReg(ctx, 4, 0x0020'0000);
    setReg(ctx, 5, 9);
    ks::RegisterExitHandler(rdram, &ctx, &runtime);
    EXPECT_EQ(reg(ctx, 2), 0u);
    std::lock_guard<std::mutex> lock(ks::g_exit_handler_mutex);
    // Handlers are kept per thread id. A size of one also shows that the refused registration
    // stored nothing, and the assertion guards the indexing below.
    ASSERT_EQ(ks::g_exit_handlers[ks::g_currentThreadId].size(), 1u);
    EXPECT_EQ(ks::g_exit_handlers[ks::g_currentThreadId][0].arg, 9u);
}
