// The hand translation of guest/asm/form_cases.s run through the real
// dispatch loop, and its functions called directly for the edge cases of the
// translated form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "form_cases.h"
#include "listing.h"
#include "ps2_guest_helpers.h"
#include "ps2_registry.h"

namespace {

// Checks translated functions in two ways: main runs through the dispatch loop and leaves numbered
// results in guest memory, and single functions are called directly with chosen registers and pc.
// Each fixture test gets its own runtime with the whole table registered, and the guest code runs
// mostly on a new host thread so that no preemption count carries over. The last tests hold the
// table against the labels derived from the disassembly, and that disassembly against a new build.
// A change to the guest program therefore reaches the expected numbers, the registry and the
// listing together.
constexpr std::uint32_t kResults = 0x0018'0000u;
// Sixteen bytes below the end of the 32 MiB main RAM at 0x02000000, so the pointer stays 16-byte
// aligned and inside RAM.
constexpr std::uint32_t kStackTop = 0x01FF'FFF0u;

// Thread-local state (preemption counter, dispatch history) starts fresh.
void onFreshThread(const std::function<void()>& body) {
    // The join comes before the return, so body may capture the caller's locals by reference. A
    // failing ASSERT inside body leaves only body, and the calling test goes on after it.
    std::thread thread(body);
    thread.join();
}

// Owns the runtime, while ctx and rdram are plain pointers into it that SetUp fills. They hold
// only as long as the runtime member lives, which is one test.
class TranslatedForm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.initialize("translated form tests", true));
        registerAllFunctions(runtime);
        ctx = &runtime.mainContext();
        rdram = runtime.memory().getRDRAM();
        setReg(29, kStackTop);
        // A zero return address makes main's final JR leave pc at 0, which ends the dispatch loop.
        // Tests that call a function directly put another value here.
        setReg(31, 0);
    }

    // _mm_set_epi64x takes the high half first, so value lands in the low 64 bits, the half that
    // reg reads back.
    void setReg(int n, std::uint64_t value) { Ps2SetGprLow64(ctx, n, _mm_set_epi64x(0, static_cast<std::int64_t>(value))); }
    std::uint64_t reg(int n) const { return Ps2ExtractEpi64(ctx->r[n], 0); }
    std::uint32_t word(std::uint32_t address) const { return Ps2FastRead32(rdram, address); }
    // Slots are 32-bit words, so slot 12 lies at 0x180030. The tests read extra cells by byte
    // offset from kResults instead, such as 0x100 for the loop's prologue count.
    std::uint32_t result(int n) const { return word(kResults + 4 * n); }

    // Runs main through the dispatch loop; returns every dispatched pc.
    std::vector<std::uint32_t> runMain() {
        std::vector<std::uint32_t> dispatched;
        // The hook holds a reference to the local vector, so it has to be cleared before this
        // method returns, or a later dispatch would write to a dead object.
        runtime.setDispatchHook([&](std::uint32_t pc) { dispatched.push_back(pc); });
        ctx->pc = 0x100000u;
        // Capture covers the whole process, so it also takes what the dispatch thread prints. It
        // has to end after the join for the text to be complete.
        testing::internal::CaptureStderr();
        onFreshThread([&] { runtime.dispatchLoop(rdram, ctx); });
        stderrText = testing::internal::GetCapturedStderr();
        runtime.setDispatchHook(nullptr);
        return dispatched;
    }

    PS2Runtime runtime;
    R5900Context* ctx = nullptr;
    std::uint8_t* rdram = nullptr;
    std::string stderrText;
};

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST_F(TranslatedForm, WholeProgramThroughTheDispatchLoop) {
    const auto dispatched = runMain();
    struct Expect {
        int slot;
        std::uint32_t value;
        const char* what;
    };
    // Slot 12 is left out because it is checked below with the scratchpad. Some values can be
    // worked out by hand: leaf_add adds 100, so 5 gives 105 in slot 0, and slot 3 holds 5! = 120.
    const Expect table[] = {
        {0, 105, "JAL with a non-NOP delay slot and the post-call check"},
        {1, 1, "the translated callee when no handler replaces it"},
        {2, 500, "a loop preempted at its back edge, resumed at its head"},
        {3, 120, "recursive JAL inside one host call"},
        {4, 107, "tail jump to another function"},
        {5, 211, "JR to an own label, JALR through 0, to an own label, to another function"},
        {6, 27, "ordinary and likely branches, a0 = 1"},
        {7, 101, "ordinary and likely branches, a0 = 0"},
        {8, 1011, "a branch to a delay slot runs it as an ordinary instruction"},
        {9, 111, "the same branch with its slot run as a slot"},
        {10, 43, "fall-off end continues in the next function"},
        {11, 58, "SYSCALL, BREAK and an overflowing ADDI continue with the next instruction"},
        {13, 1101, "a call whose return address is a resume label"},
        {14, 1005, "a jump to another function's resume label"},
    };
    for (const Expect& e : table) {
        EXPECT_EQ(result(e.slot), e.value) << e.what;
    }
    EXPECT_EQ(ctx->pc, 0u) << "main returned through ra = 0";
    EXPECT_EQ(reg(29), kStackTop) << "every frame popped";
    EXPECT_EQ(word(kResults + 0x100), 1u) << "the loop's prologue ran once, however often it was resumed";
    // The expected value is the address of the JALR plus 8, so this call sits at 0x10017c.
    EXPECT_EQ(word(kResults + 0x104), 0x100184u) << "JALR through 0 still writes the return register";
    EXPECT_EQ(word(kResults + 0x108), 0x1001a4u) << "JALR to an own label still writes the return register";
    EXPECT_EQ(word(kResults + 0x200), 0x1234u) << "main RAM through the fast path";
    // The scratchpad starts at 0x70000000. Cutting 0x70000004 down to a 32 MiB offset gives 4, so
    // a store that wrongly took the main RAM path would show up in these first 16 bytes.
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[i], 0) << "a scratchpad store reached main RAM at offset " << i;
    }
    EXPECT_EQ(result(12), 0x1235u) << "the scratchpad through the slow path";
    // The guest is little-endian, so the lowest byte of 0x1234 comes first in memory and reads as
    // 0x34.
    EXPECT_EQ(Ps2FastRead8(rdram, kResults + 0x204), 0x34u) << "the byte read back from the scratchpad";
    EXPECT_EQ(runtime.Load32(rdram, ctx, 0x7000'0004u), 0x1234u);

    // Re-entries through the table: the loop head (at least twice), the
    // function after the fall-off end, and main at the return address behind it.
    EXPECT_EQ(dispatched.front(), 0x100000u);
    // The first entry to the loop goes through its function's start, so each dispatch of 0x1000f0
    // is a resumption after a preemption. Two of them show that the loop can be preempted again
    // after it has been resumed.
    EXPECT_GE(std::count(dispatched.begin(), dispatched.end(), 0x1000f0u), 2);
    // When falls_off runs past its end, the host call returns with pc at 0x10022c instead of
    // main's return address, so main has to return as well. The loop then dispatches after_fall,
    // whose own return brings main back at 0x10008c.
    EXPECT_TRUE(contains(dispatched, 0x10022cu));
    EXPECT_TRUE(contains(dispatched, 0x10008cu));
    EXPECT_NE(stderrText.find("[dispatch:pc-zero]"), std::string::npos);
    EXPECT_EQ(stderrText.find("Warning: Function at address"), std::string::npos) << stderrText;

    // The last exception recorded: the BREAK in the delay slot of the branch at 0x100260.
    EXPECT_EQ(ctx->cop0Epc, 0x100260u);
    // Bits 2 to 6 of Cause hold the exception code, and 9 is a breakpoint. Bit 31 marks an
    // exception in a delay slot, in which case EPC names the branch, so the BREAK itself is at
    // 0x100264. Bit 1 of Status is EXL, the exception level.
    EXPECT_EQ((ctx->cop0Cause >> 2) & 31u, 9u);
    EXPECT_NE(ctx->cop0Cause & 0x8000'0000u, 0u);
    EXPECT_NE(ctx->cop0Status & 2u, 0u);
    EXPECT_EQ(ctx->inDelaySlot, 0);
}

// A guest-call handler registered at a function start replaces the
// translated callee; one that leaves pc alone continues at the return address.
TEST_F(TranslatedForm, HandlerAtACalleeStartTakesPrecedence) {
    // SetUp has already registered the translated function at this address, so this later
    // registration has to win. The handler sets only v0, which turns slot 1 from 1 into 77.
    runtime.registerFunction(0x1000d4u, [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        c->r[2] = _mm_set_epi64x(0, 77);
    });
    runMain();
    EXPECT_EQ(result(1), 77u);
    EXPECT_EQ(result(2), 500u) << "execution went on after the handler";
    EXPECT_EQ(ctx->pc, 0u);
}

// Plays the part of the dispatch loop by hand: it calls the function again for as long as pc comes
// back as the loop head, and stops once pc equals the made-up return address.
TEST_F(TranslatedForm, PreemptedLoopResumesAtItsHead) {
    onFreshThread([&] {
        setReg(4, 1000);
        setReg(31, 0x0012'3450u);
        ctx->pc = 0x1000dcu;
        int calls = 0;
        do {
            sub_001000DC_0x1000dc(rdram, ctx, &runtime);
            ++calls;
            if (ctx->pc != 0x0012'3450u) {
                ASSERT_EQ(ctx->pc, 0x1000f0u) << "a preempted loop leaves pc at its head";
            }
        } while (ctx->pc == 0x1000f0u && calls < 100);
        // Ten calls mean at least nine preemptions, since each call but the last ended at the loop
        // head.
        EXPECT_GE(calls, 10);
        EXPECT_EQ(reg(2), 2000u);
        EXPECT_EQ(word(kResults + 0x100), 1u) << "re-entry at the label skips the code before it";
    });
}

// One direct call: a0, v0 and pc go in, and pc and v0 are compared afterwards. The entry pc is
// separate from the function because a resume label or an unknown address may be passed to the
// same pointer.
struct DirectCase {
    const char* what;
    GuestFunction function;
    std::uint32_t entryPc;
    std::uint64_t a0, v0;
    std::uint32_t expectPc;
    std::uint64_t expectV0;
};

TEST_F(TranslatedForm, DirectCallsOfSingleFunctions) {
    // No function is registered at this address. That does no harm, because the function is called
    // directly and the value is only compared with pc, not dispatched.
    constexpr std::uint32_t ra = 0x0012'3450u;
    const DirectCase table[] = {
        {"JR ra returns with pc = ra", &sub_001000CC_0x1000cc, 0x1000ccu, 5, 0, ra, 105},
        {"an entry pc that is no label starts at the first instruction", &sub_001000CC_0x1000cc, 0x999u, 1, 0, ra, 101},
        {"a function without a final jump returns with the next start", &sub_00100228_0x100228, 0x100228u, 0, 0, 0x10022cu, 42},
        {"entering at a resume label skips what precedes it", &sub_001002A0_0x1002a0, 0x1002b0u, 0, 3, ra, 1003},
        {"a tail call returns what the callee left", &sub_00100148_0x100148, 0x100148u, 9, 0, ra, 109},
        {"a likely branch not taken skips its slot", &sub_001001CC_0x1001cc, 0x1001ccu, 1, 0, ra, 27},
    };
    for (const DirectCase& c : table) {
        SCOPED_TRACE(c.what);
        onFreshThread([&] {
            setReg(4, c.a0);
            setReg(2, c.v0);
            setReg(31, ra);
            // resumable's frame as its prologue would have built it.
            setReg(29, kStackTop - 16);
            // Entry at 0x1002b0 skips the prologue that would have saved ra, so the epilogue would
            // otherwise load whatever the stack held. The other cases get the same frame and
            // return to the same address.
            Ps2FastWrite32(rdram, kStackTop - 16, ra);
            ctx->pc = c.entryPc;
            c.function(rdram, ctx, &runtime);
            EXPECT_EQ(ctx->pc, c.expectPc);
            EXPECT_EQ(reg(2), c.expectV0);
        });
    }
}

// SYSCALL, BREAK and ADDI overflow: the runtime moves pc to a vector, the
// next instruction's pc store takes it back; the ADDI destination keeps 55.
TEST_F(TranslatedForm, TrapsContinueWithTheNextInstruction) {
    onFreshThread([&] {
        setReg(31, 0x0012'3450u);
        ctx->pc = 0x100238u;
        // The captured text is thrown away; this only keeps the runtime's messages about the traps
        // out of the test output.
        testing::internal::CaptureStderr();
        sub_00100238_0x100238(rdram, ctx, &runtime);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->pc, 0x0012'3450u);
        EXPECT_EQ(reg(9), 55u) << "an overflowing ADDI leaves its destination";
        EXPECT_EQ(reg(2), 58u);
        EXPECT_EQ(reg(13), 58u);
    });
}

// The SDK's interrupt routines: DI and EI switch only EIE, and the DI loop
// ends after its first pass because nothing sets EIE again.
TEST_F(TranslatedForm, InterruptDisableAndEnableRoutines) {
    struct Case {
        GuestFunction function;
        std::uint32_t start;
        std::uint32_t statusBefore;
        std::uint64_t result;
        std::uint32_t statusAfter;
    };
    // EIE is bit 16, 0x00010000. Both routines return whether it was set before the call:
    // 0x00010013 gives 1 and becomes 0x00000013, while a second disable gives 0 and changes
    // nothing. The low bits 0x13 have to survive in each disable case.
    const Case table[] = {
        {&sub_001002D0_0x1002d0, 0x1002d0u, 0x0001'0013u, 1, 0x0000'0013u},
        {&sub_001002D0_0x1002d0, 0x1002d0u, 0x0000'0013u, 0, 0x0000'0013u},
        {&sub_00100308_0x100308, 0x100308u, 0x0000'0000u, 0, 0x0001'0000u},
        {&sub_00100308_0x100308, 0x100308u, 0x0001'0000u, 1, 0x0001'0000u},
    };
    for (const Case& c : table) {
        onFreshThread([&] {
            ctx->cop0Status = c.statusBefore;
            setReg(31, 0x0012'3450u);
            ctx->pc = c.start;
            c.function(rdram, ctx, &runtime);
            // The disable routine has a resume label at 0x1002e4 for its backward branch, so
            // ending at ra after a single call shows that the loop was not left there.
            EXPECT_EQ(ctx->pc, 0x0012'3450u) << "one call, no preemption";
            EXPECT_EQ(reg(2), c.result);
            EXPECT_EQ(ctx->cop0Status, c.statusAfter);
        });
    }
}

// A BREAK that is the last instruction ends the function at the next address.
TEST_F(TranslatedForm, BreakAsTheLastInstruction) {
    // MIPS does not update EPC while EXL is set, so Status starts at zero. The EXL check at the
    // end then also proves that this BREAK set the bit.
    ctx->cop0Status = 0;
    ctx->pc = 0x100320u;
    sub_00100320_0x100320(rdram, ctx, &runtime);
    EXPECT_EQ(ctx->pc, 0x100328u);
    // This BREAK is not in a delay slot, so EPC is its own address, 0x100324, and the function
    // ends 4 bytes later at the next start.
    EXPECT_EQ(ctx->cop0Epc, 0x100324u);
    EXPECT_EQ((ctx->cop0Cause >> 2) & 31u, 9u);
    EXPECT_NE(ctx->cop0Status & 2u, 0u);
}

// ---- registry ------------------------------------------------------------------

const std::vector<formtest::ListedFunction>& listing() {
    // The listing is parsed on first use and kept for the life of the program, so the returned
    // reference stays valid and the tests share one copy.
    static const auto functions = formtest::readListing(std::string(GUEST_ASM_DIR) + "/form_cases.dis");
    return functions;
}

// Walks the listing and looks up each instruction address: starts and labels have to be present,
// the others absent.
TEST_F(TranslatedForm, RegistryHoldsEveryStartAndResumeLabel) {
    const auto& functions = listing();
    ASSERT_EQ(functions.size(), 19u);
    std::size_t entries = 0;
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(runtime.hasFunction(f.start));
        const GuestFunction own = runtime.lookupFunction(f.start);
        ++entries;
        for (std::uint32_t label : f.resumeLabels) {
            EXPECT_TRUE(runtime.hasFunction(label)) << std::hex << label;
            EXPECT_EQ(runtime.lookupFunction(label), own) << "label 0x" << std::hex << label << " maps to its function";
            ++entries;
        }
        // Addresses inside the function that are neither start nor label are absent.
        for (const auto& insn : f.code) {
            if (insn.address != f.start && f.resumeLabels.count(insn.address) == 0) {
                EXPECT_FALSE(runtime.hasFunction(insn.address)) << std::hex << insn.address;
            }
        }
    }
    // The walk covers only addresses in the listing, so the total count is what catches an entry
    // outside it. The fixed 41 on the next line catches a change in the listing or in the label
    // rules that the registry happens to follow.
    EXPECT_EQ(runtime.functionCount(), entries) << "nothing else is registered";
    EXPECT_EQ(entries, 19u + 22u);
}

TEST(TranslatedFormRegistry, InvariantsOfTheDerivedEntries) {
    const auto& functions = listing();
    // The first loop collects the starts of all functions before any label is checked, so a label
    // that hits the start of a later function is found too.
    std::set<std::uint32_t> starts;
    std::set<std::uint32_t> all;
    for (const auto& f : functions) {
        EXPECT_TRUE(starts.insert(f.start).second) << "duplicate start";
        EXPECT_TRUE(all.insert(f.start).second);
    }
    std::set<GuestFunction> pointers;
    PS2Runtime runtime;
    registerAllFunctions(runtime);
    for (const auto& f : functions) {
        EXPECT_TRUE(pointers.insert(runtime.lookupFunction(f.start)).second) << "one translated function per start";
        for (std::uint32_t label : f.resumeLabels) {
            EXPECT_EQ(starts.count(label), 0u) << "a label equals a start";
            EXPECT_GT(label, f.start);
            EXPECT_LT(label, f.end);
            EXPECT_TRUE(all.insert(label).second) << "duplicate address";
        }
    }
}

// The committed disassembly is what the cross toolchain makes of the source.
TEST(TranslatedFormListing, CommittedDisassemblyIsCurrent) {
    if (std::system("command -v mipsel-linux-gnu-as >/dev/null 2>&1 && command -v mipsel-linux-gnu-ld >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cross toolchain not installed";
    }
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantorra_form_cases_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string command = "sh '" + std::string(GUEST_ASM_DIR) + "/build_form_cases.sh' '" + dir.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened
    // comes back as an empty string.
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // EXPECT rather than ASSERT lets the test go on to delete the directory when the files differ.
    EXPECT_EQ(slurp(dir / "form_cases.dis"), slurp(std::filesystem::path(GUEST_ASM_DIR) / "form_cases.dis"))
        << "run guest/asm/build_form_cases.sh";
    std::filesystem::remove_all(dir);
}

}  // namespace
