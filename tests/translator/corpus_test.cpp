// The differential corpus: each C program runs translated under the runtime
// and natively on the host; both must leave the same result words and the
// same status. Assembly programs are checked against their known values.
#include <gtest/gtest.h>

#include "guest_run.h"

extern "C" {
int host_arith_main(void);
extern std::uint32_t host_arith_results[64];
int host_control_main(void);
extern std::uint32_t host_control_results[64];
int host_structs_main(void);
extern std::uint32_t host_structs_results[64];
int host_strings_main(void);
extern std::uint32_t host_strings_results[64];
int host_floats_main(void);
extern std::uint32_t host_floats_results[64];
int host_bench_main(void);
extern std::uint32_t host_bench_results[64];
int host_switch_table_main(void);
extern std::uint32_t host_switch_table_results[64];
int host_computed_goto_main(void);
extern std::uint32_t host_computed_goto_results[64];
}

namespace arith { void registerAllFunctions(PS2Runtime&); }
namespace control { void registerAllFunctions(PS2Runtime&); }
namespace structs { void registerAllFunctions(PS2Runtime&); }
namespace strings { void registerAllFunctions(PS2Runtime&); }
namespace floats { void registerAllFunctions(PS2Runtime&); }
namespace bench { void registerAllFunctions(PS2Runtime&); }
namespace switch_table { void registerAllFunctions(PS2Runtime&); }
namespace computed_goto { void registerAllFunctions(PS2Runtime&); }
namespace slot_label { void registerAllFunctions(PS2Runtime&); }
namespace slot_reentry { void registerAllFunctions(PS2Runtime&); }
namespace vector_forms { void registerAllFunctions(PS2Runtime&); }
namespace cross_branches { void registerAllFunctions(PS2Runtime&); }
namespace word_forms { void registerAllFunctions(PS2Runtime&); }

namespace {

using translator_test::runGuest;

struct CProgram {
    const char* name;
    translator_test::Registry registry;
    int (*hostMain)();
    std::uint32_t* hostResults;
};

const CProgram kCPrograms[] = {
    {"arith", &arith::registerAllFunctions, &host_arith_main, host_arith_results},
    {"control", &control::registerAllFunctions, &host_control_main, host_control_results},
    {"structs", &structs::registerAllFunctions, &host_structs_main, host_structs_results},
    {"strings", &strings::registerAllFunctions, &host_strings_main, host_strings_results},
    {"floats", &floats::registerAllFunctions, &host_floats_main, host_floats_results},
    {"bench", &bench::registerAllFunctions, &host_bench_main, host_bench_results},
    {"switch_table", &switch_table::registerAllFunctions, &host_switch_table_main, host_switch_table_results},
    {"computed_goto", &computed_goto::registerAllFunctions, &host_computed_goto_main, host_computed_goto_results},
};

class CorpusTest : public ::testing::TestWithParam<CProgram> {};

TEST_P(CorpusTest, TranslatedGuestMatchesHostBuild) {
    const CProgram& p = GetParam();
    const int hostStatus = p.hostMain();
    const translator_test::GuestRun guest = runGuest(p.name, p.registry);
    EXPECT_EQ(guest.exitCode, static_cast<std::uint32_t>(hostStatus));
    for (std::size_t i = 0; i < translator_test::kResultWords; ++i) {
        EXPECT_EQ(guest.results[i], p.hostResults[i]) << p.name << " results[" << i << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusTest, ::testing::ValuesIn(kCPrograms),
                         [](const ::testing::TestParamInfo<CProgram>& info) { return std::string(info.param.name); });

// A branch into another branch's delay slot enters through the slot test: the
// slot runs once on its own, then as the loop's slot three times.
TEST(AssemblyCorpus, BranchIntoDelaySlotRunsTheSlotTest) {
    const translator_test::GuestRun run = runGuest("slot_label", &slot_label::registerAllFunctions);
    EXPECT_EQ(run.results[0], 4u);
    EXPECT_EQ(run.results[1], 0u);
    EXPECT_EQ(run.exitCode, 0u);
}

// The slot test fires only when control arrives at the slot: with a lone load
// before the branch, every trip through the loop still runs the branch.
TEST(AssemblyCorpus, SlotTestIgnoresTripsThroughTheLoop) {
    const translator_test::GuestRun run = runGuest("slot_reentry", &slot_reentry::registerAllFunctions);
    EXPECT_EQ(run.results[0], 5u);
    EXPECT_EQ(run.exitCode, 0u);
}

// 128-bit, multimedia, pipeline-1 and VU0 forms wired to their helpers with
// the right fields: each group of words is a value worked out by hand.
TEST(AssemblyCorpus, VectorFormsGiveTheirKnownValues) {
    const translator_test::GuestRun run = runGuest("vector_forms", &vector_forms::registerAllFunctions);
    struct Group {
        std::size_t first;
        std::array<std::uint32_t, 4> words;
        const char* what;
    } groups[] = {
        {0, {11, 22, 33, 44}, "paddw"},
        {4, {9, 18, 27, 36}, "psubw"},
        {8, {1, 10, 2, 20}, "pextlw"},
        {12, {3, 4, 30, 40}, "pcpyud"},
        {16, {16, 32, 48, 64}, "psllw 4"},
        {20, {0x3FC00000, 0x40200000, 0x40A00000, 0x40400000}, "vadd"},
        {24, {0x3F000000, 0x3F800000, 0x3FC00000, 0x40000000}, "vmulx"},
        {28, {0x3FC00000, 0x40200000, 0x40A00000, 0x40400000}, "qmfc2"},
        {32, {0x3F800000, 0x40000000, 0x40400000, 0x40800000}, "qmtc2 + vitof0"},
        {36, {0x3FC00000, 0x40A00000, 0x41700000, 0x41400000}, "vmula + vmadd"},
        {40, {0x40000000, 0x40800000, 0x40C00000, 0x41000000}, "vdiv + vmulq"},
        {44, {10, 10, 0, 0}, "mult1 + mflo1"},
        {48, {0x40200000, 0x40800000, 0x41000000, 0x41000000}, "vadd.xz keeps y and w"},
    };
    for (const Group& g : groups) {
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(run.results[g.first + i], g.words[i]) << g.what << " word " << i;
        }
    }
}

// Linking branches call when taken and only write ra when not; a conditional
// branch into another function is a tail call when taken.
TEST(AssemblyCorpus, LinkingAndCrossFunctionBranches) {
    const translator_test::GuestRun run = runGuest("cross_branches", &cross_branches::registerAllFunctions);
    EXPECT_EQ(run.results[0], 15u);   // bgezal taken
    EXPECT_EQ(run.results[1], 9u);    // bltzal taken
    EXPECT_EQ(run.results[2], 9u);    // bltzal not taken
    EXPECT_EQ(run.results[3], 101u);  // bgtz into another function
}

// A word load's doubleword is its sign extension from either path, and MULT
// takes its factors' words whatever their upper halves hold, also after a
// join of a word load with a 64-bit result.
TEST(AssemblyCorpus, WordFormsSignExtendTheirWords) {
    const translator_test::GuestRun run = runGuest("word_forms", &word_forms::registerAllFunctions);
    const std::uint32_t expected[] = {
        0xFFFF'FFFFu, 0xFFFF'FFFFu,  // upper words of the inline and the out-of-line load
        0x7FFF'FFFDu, 0x0000'0001u,  // 0x80000001 * -3 after the loads
        0xFFFF'FFF1u, 0xFFFF'FFFFu,  // 5 * -3, the 5 from 0x7_00000005
        0x7FFF'FFFDu, 0x0000'0001u,  // after the join, from the 64-bit path
        0x7FFF'FFFDu, 0x0000'0001u,  // and from the word load
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(run.results[i], expected[i]) << "results[" << i << "]";
    }
}

}  // namespace
