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
}

namespace arith { void registerAllFunctions(PS2Runtime&); }
namespace control { void registerAllFunctions(PS2Runtime&); }
namespace structs { void registerAllFunctions(PS2Runtime&); }
namespace strings { void registerAllFunctions(PS2Runtime&); }
namespace floats { void registerAllFunctions(PS2Runtime&); }
namespace bench { void registerAllFunctions(PS2Runtime&); }
namespace slot_label { void registerAllFunctions(PS2Runtime&); }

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

}  // namespace
