// Our threaded C programs, cross-compiled and translated, run under the
// runtime; the same C built for the host runs on host threads behind the same
// calls. Both must write the same serial text and leave the same results.
#include <gtest/gtest.h>

#include "guest_program.h"
#include "host_kernel.h"

extern "C" {
int host_thread_ring_main(void);
extern std::uint32_t host_thread_ring_results[64];
int host_sema_ring_main(void);
extern std::uint32_t host_sema_ring_results[64];
}

namespace thread_ring { void registerAllFunctions(PS2Runtime&); }
namespace sema_ring { void registerAllFunctions(PS2Runtime&); }

namespace {

struct Program {
    const char* name;
    void (*registry)(PS2Runtime&);
    int (*hostMain)();
    std::uint32_t* hostResults;
    const char* mustSay;  // a line the run must write, whichever build
};

const Program kPrograms[] = {
    {"thread_ring", &thread_ring::registerAllFunctions, &host_thread_ring_main, host_thread_ring_results,
     "done: 10000 hand-overs"},
    {"sema_ring", &sema_ring::registerAllFunctions, &host_sema_ring_main, host_sema_ring_results,
     "failures 0 ring empty, semaphores deleted\n"},
};

class ThreadedProgramTest : public ::testing::TestWithParam<Program> {};

TEST_P(ThreadedProgramTest, SerialOutputEqualsTheHostBuild) {
    const Program& p = GetParam();
    host_kernel::reset();
    const int hostStatus = p.hostMain();
    const std::string hostSerial = host_kernel::serialOutput();
    host_kernel::reset();
    EXPECT_NE(hostSerial.find(p.mustSay), std::string::npos) << hostSerial;

    const thread_test::ProgramRun guest = thread_test::runGuestProgram(p.name, p.registry);
    EXPECT_EQ(guest.exitCode, static_cast<std::uint32_t>(hostStatus));
    EXPECT_EQ(guest.serial, hostSerial);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(guest.results[i], p.hostResults[i]) << "results[" << i << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ThreadedProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
