// The runner end to end over a case folder of its own, with a stand-in for
// a Vantorra executable (a shell script printing the probe's summary lines,
// serial text and a 2x2 frame as the case's environment says): rebaselining
// writes the expectation, an unchanged run passes, and each kind of change
// fails with its report and, for a frame, readable result, expected and
// difference images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "golden_case.h"
#include "run_process.h"

namespace {

namespace fs = std::filesystem;
using vantorra::test::readWholeFile;
using vantorra::test::runProcess;
using vantorra::test::shellQuote;

// Stands in for the probe: the summary lines go to stdout, serial and not-built text to stderr.
// `${1#--probe=}` strips the option name from the first argument, so `--probe=10` prints 10 and
// the case's dispatch count shows up in the summary. PIXEL is spliced into the printf format
// itself, which is what turns its octal escapes into bytes; it follows nine zero bytes and so
// becomes the fourth, bottom-right pixel. HASH falls back to 1 and CODE to 0 when the case sets
// neither.
const char* const kFakeProbe = R"(#!/bin/sh
echo "[bootstrap] first EE dispatch 0x100000"
echo "[bootstrap] GS register writes: 1 PMODE=0x0"
echo "[bootstrap] EE dispatch boundary calls: ${1#--probe=}"
echo "[probe:hash] rdram=0x${HASH:-1} gs=0x2"
printf 'serial %s\n' "$SERIAL" >&2
echo "[not-built] something is not built yet" >&2
if [ -n "$ZARN_PROBE_FRAME" ]; then
  printf 'P6\n2 2\n255\n\000\000\000\000\000\000\000\000\000'"$PIXEL" > "$ZARN_PROBE_FRAME"
fi
exit ${CODE:-0}
)";

// Gives each test a fresh tree under root: cases/c1 with its case.conf, the fake script,
// programs.txt and, after a run, results. Tests drive it by rewriting case.conf and calling run().
class GoldenRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests in one process
        // share the path, so leftovers are removed before the tree is built.
        root = fs::temp_directory_path() / ("vantorra-golden-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cases" / "c1");
        const fs::path script = root / "fake-probe.sh";
        write(script, kFakeProbe);
        // The runner has to execute the script, and a file written through a stream has no execute
        // permission by default.
        fs::permissions(script, fs::perms::owner_all);
        write(root / "programs.txt", "fake " + script.string() + " /dev/null\n");
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    void setCase(const std::string& extra) {
        write(root / "cases" / "c1" / "case.conf",
              "program = fake\ndispatches = 10\nenv = SERIAL=hi\nenv = PIXEL=\\100\\100\\100\n" + extra);
    }
    // The paths are quoted for the shell, while args is appended as it stands and may hold options
    // or a case name.
    vantorra::test::ProcessResult run(const std::string& args) {
        return runProcess(std::string(GOLDEN_RUNNER) + " --cases " + shellQuote((root / "cases").string()) +
                          " --programs " + shellQuote((root / "programs.txt").string()) + " --results " +
                          shellQuote((root / "results").string()) + " " + args);
    }
    // Decodes through the external pngtopnm, so the images are read by something other than the
    // runner's own code. Each call overwrites decoded.ppm. A failed decode records a failure and
    // returns a default Picture, so check its size before indexing rgb.
    golden::Picture png(const fs::path& path) {
        const fs::path ppm = root / "decoded.ppm";
        EXPECT_EQ(std::system(("pngtopnm < " + shellQuote(path.string()) + " > " + shellQuote(ppm.string())).c_str()),
                  0);
        const auto p = golden::decodePpm(readWholeFile(ppm));
        EXPECT_TRUE(p) << path;
        return p.value_or(golden::Picture{});
    }
    fs::path root;
};

// The steps depend on their order: the first rebaseline writes the expectation that the later runs
// are compared with.
TEST_F(GoldenRunnerTest, RebaselineThenPassThenReportEachKindOfChange) {
    setCase("");
    const auto base = run("--rebaseline");
    ASSERT_EQ(base.exitCode, 0) << base.out << base.err;
    const fs::path expected = root / "cases" / "c1" / "expected";
    // The not-built line also went to stderr, yet it is not part of the serial expectation.
    EXPECT_EQ(readWholeFile(expected / "serial.txt"), "serial hi\n");
    // The first-dispatch line is left out of the summary, and the hash line goes to a file of its
    // own.
    EXPECT_EQ(readWholeFile(expected / "summary.txt"),
              "[bootstrap] GS register writes: 1 PMODE=0x0\n[bootstrap] EE dispatch boundary calls: 10\n");
    EXPECT_EQ(readWholeFile(expected / "hashes.txt"), "[probe:hash] rdram=0x1 gs=0x2\n");
    const golden::Picture frame = png(expected / "frame.png");
    ASSERT_EQ(frame.width, 2);
    // Index 9 is pixel 3 times 3 bytes, the red of the bottom-right pixel; octal 0100 is 64.
    EXPECT_EQ(frame.rgb[9], 0100);

    const auto same = run("");
    EXPECT_EQ(same.exitCode, 0) << same.out;
    EXPECT_NE(same.out.find("[golden] ok   c1"), std::string::npos) << same.out;

    // One pixel 3 levels off: a failure with its place, then images.
    write(root / "cases" / "c1" / "case.conf",
          "program = fake\ndispatches = 10\nenv = SERIAL=hi\nenv = PIXEL=\\103\\100\\100\n");
    const auto off = run("c1");
    EXPECT_EQ(off.exitCode, 1);
    // Red went from octal 100 to 103, hence the largest difference of 3; the fourth pixel of a 2x2
    // frame sits at x 1, y 1.
    EXPECT_NE(off.out.find("frame: 1 pixels differ by more than 0 (largest 3) within x 1..1, y 1..1"),
              std::string::npos)
        << off.out;
    const fs::path results = root / "results" / "c1";
    const golden::Picture diff = png(results / "frame.difference.png");
    // 2 x 2 pixels of 3 bytes; asserted because the indexing below needs them.
    ASSERT_EQ(diff.rgb.size(), 12u);
    EXPECT_EQ(diff.rgb[9], 255);
    EXPECT_EQ(diff.rgb[10], 0);
    EXPECT_EQ(diff.rgb[0], diff.rgb[1]);  // unchanged pixels stay grey
    EXPECT_LT(diff.rgb[0], 128);
    EXPECT_EQ(png(results / "frame.result.png").rgb[9], 0103);
    EXPECT_EQ(png(results / "frame.expected.png").rgb[9], 0100);

    // The same change within a stated tolerance passes.
    write(root / "cases" / "c1" / "case.conf",
          "program = fake\ndispatches = 10\nenv = SERIAL=hi\nenv = PIXEL=\\103\\100\\100\ntolerance = 3\n");
    // The tolerance is inclusive: a difference of 3 passes at 3.
    EXPECT_EQ(run("").exitCode, 0);

    // setCase also puts the pixel back to `\100`, so the serial text is the only difference left.
    setCase("env = SERIAL=ho\n");
    const auto serial = run("");
    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_NE(serial.out.find("serial text differs at line 1: expected \"serial hi\", got \"serial ho\""),
              std::string::npos)
        << serial.out;

    setCase("env = HASH=7\n");
    const auto hash = run("");
    EXPECT_EQ(hash.exitCode, 1);
    EXPECT_NE(hash.out.find("hashes text differs at line 1"), std::string::npos) << hash.out;

    setCase("dispatches = 11\n");
    const auto count = run("");
    EXPECT_EQ(count.exitCode, 1);
    EXPECT_NE(count.out.find("summary text differs at line 2"), std::string::npos) << count.out;

    setCase("env = CODE=1\n");
    const auto code = run("");
    EXPECT_EQ(code.exitCode, 1);
    EXPECT_NE(code.out.find("exit code 1, expected 0"), std::string::npos) << code.out;
    // A rebaseline does not hide a changed outcome.
    EXPECT_EQ(run("--rebaseline").exitCode, 1);

    setCase("frame = no\n");
    const auto noFrame = run("");
    EXPECT_EQ(noFrame.exitCode, 1);
    // frame.png is still in the expectation, so a run that yields no frame is a failure and not a
    // skipped comparison.
    EXPECT_NE(noFrame.out.find("frame: expected frame not exported by the run"), std::string::npos) << noFrame.out;
}

// Exit code 2 with a message on stderr marks a bad case file or case name; a case naming an
// unlisted program is a failed case instead, with exit code 1 and its message on stdout.
TEST_F(GoldenRunnerTest, BadCasesAndNamesAreUsageErrors) {
    setCase("colour = red\n");
    const auto bad = run("");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("c1/case.conf:5: unknown key \"colour\""), std::string::npos) << bad.err;
    setCase("");
    const auto unknown = run("nosuch");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("No golden case \"nosuch\""), std::string::npos) << unknown.err;
    setCase("program = other\n");
    const auto missing = run("--rebaseline");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("no program \"other\""), std::string::npos) << missing.out;
}

}  // namespace
