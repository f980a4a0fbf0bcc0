// The boot trace of register writes: with ZARN_TRACE_GS_BOOT set, the first
// 20 writes of the process are traced and no more. The switch is read once
// per process, so the check runs this test program again as a child with the
// variable set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gs.h"

namespace {

TEST(GsBootTrace, ChildWritesRegisters) {
    if (std::getenv("VANTORRA_GS_TRACE_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of TracesExactlyTwentyWrites";
    }
    GS gs;
    for (int i = 0; i < 50; ++i) {
        gs.writeRegister(0x01, static_cast<std::uint64_t>(i));
    }
}

TEST(GsBootTrace, TracesExactlyTwentyWrites) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        GTEST_SKIP() << "cannot find this test program to run it again";
    }
    const auto log = std::filesystem::temp_directory_path() /
                     ("vantorra_gs_trace_" + std::to_string(reinterpret_cast<std::uintptr_t>(&ec)) + ".txt");
    const std::string cmd = "VANTORRA_GS_TRACE_CHILD=1 ZARN_TRACE_GS_BOOT=1 '" + self.string() +
                            "' --gtest_filter=GsBootTrace.ChildWritesRegisters >/dev/null 2>'" + log.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(log);
    std::string line;
    int traced = 0;
    std::string first;
    while (std::getline(in, line)) {
        if (line.rfind("[gs:boot] ", 0) == 0) {
            if (traced == 0) {
                first = line;
            }
            ++traced;
        }
    }
    std::filesystem::remove(log);
    EXPECT_EQ(traced, 20);
    EXPECT_EQ(first, "[gs:boot] reg=0x1 value=0x0");
}

}  // namespace
