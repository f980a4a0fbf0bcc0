// The bundled demo end to end: the first frame of a probe run against the
// committed picture of the independent scene model, exactly, with memory
// hashes that repeat from run to run; later frames of a longer run and of the
// real window against the model's frames; the window's exit key; the README's
// main command with and without a display; and the committed translation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "run_process.h"
#include "scene_model.h"
#include "xvfb.h"
#include "sanitized_build.h"

namespace {

namespace fs = std::filesystem;

using vantorra::test::kSanitized;
using demo_model::Picture;
using vantorra::test::readWholeFile;
using vantorra::test::runProcess;
using vantorra::test::shellQuote;

const fs::path kSource = VANTORRA_SOURCE_DIR;
const std::string kDemo = (kSource / "guest/demo/demo.elf").string();
const fs::path kReference = kSource / "tests/demo/reference/frame-0.ppm";
const fs::path kBuildDir = fs::path(VANTORRA_EXE).parent_path().parent_path();

// A folder of its own for one test, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::string& name)
        : m_path(fs::temp_directory_path() / ("vantorra-demo-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string lineStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return line;
        }
    }
    return "";
}

// Until the software rasterizer is built, primitives draw nothing: the tests
// that compare pictures say so and stop there.
bool rasterizerBuilt() {
    static const bool built = [] {
        TempDir card("raster-card");
        const auto run = runProcess(std::string(VANTORRA_EXE) + " --probe=1030 " + kDemo,
                                    "LOCALAPPDATA=" + shellQuote(card.path().string()));
        return run.err.find("[not-built] GSRasterizer::drawPrimitive") == std::string::npos;
    }();
    return built;
}

// The time in the scene's period whose model frame is closest to each
// picture, with that distance (mean absolute difference per channel).
struct Match {
    std::uint32_t t = 0;
    double distance = 1e9;
};
std::vector<Match> closestFrames(const std::vector<Picture>& pictures, const demo_model::World& world) {
    std::vector<Match> best(pictures.size());
    for (std::uint32_t t = 0; t < demo_model::kPeriod; ++t) {
        const Picture model = demo_model::renderFrame(t, world);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const double d = demo_model::meanAbsoluteDifference(model, pictures[i]);
            if (d < best[i].distance) {
                best[i] = {t, d};
            }
        }
    }
    return best;
}

bool toolsPresent(const char* tools) {
    return std::system(("for t in " + std::string(tools) + "; do command -v $t >/dev/null 2>&1 || exit 1; done")
                           .c_str()) == 0;
}

// ---- the model ------------------------------------------------------------------

const fs::path kDiscFolder = kSource / "guest/demo/DATA";

demo_model::World firstRunWorld() {
    return demo_model::worldOf(readWholeFile(kDiscFolder / "LEVEL.DAT"), false, 0);
}

// The committed reference is the model's picture of a first run's first
// frame, and no pixel of that picture lies on a rounding boundary of the
// drawing rules, so any faithful rasterizer must produce it bit for bit.
TEST(DemoModelTest, CommittedReferenceIsTheModelsFirstFrame) {
    demo_model::Ambiguity ambiguity;
    const Picture first = demo_model::renderFrame(0, firstRunWorld(), &ambiguity);
    EXPECT_EQ(ambiguity.coverage, 0);
    EXPECT_EQ(ambiguity.colour, 0);
    Picture reference;
    ASSERT_TRUE(demo_model::fromPpm(readWholeFile(kReference), reference)) << kReference;
    EXPECT_TRUE(first == reference) << "regenerate with demo_reference 0 guest/demo/DATA/LEVEL.DAT 0 " << kReference;
}

TEST(DemoModelTest, TheSceneMovesAndRepeatsAfterItsPeriod) {
    const demo_model::World w = firstRunWorld();
    EXPECT_TRUE(demo_model::renderFrame(7, w) == demo_model::renderFrame(7 + demo_model::kPeriod, w));
    EXPECT_GT(demo_model::meanAbsoluteDifference(demo_model::renderFrame(7, w), demo_model::renderFrame(8, w)), 0.1);
}

// ---- probe runs ------------------------------------------------------------------

// The dispatches of the boot: the disc files, the save, the first frame. The
// run stops before the first wait for a vertical blank, so it is the same in
// every run.
constexpr unsigned kBootDispatches = 1030;
// Without its disc files the demo's boot is this short.
constexpr unsigned kBareBootDispatches = 24;
// A checkpoint just after the boot, then a few seconds of frames (about two
// dispatches a frame).
constexpr unsigned kCheckpointDispatches = 1040;
constexpr unsigned kLongRunDispatches = 1400;

// A disc root folder of its own for the demo: its ELF, the disc files and
// the sound modules unless the run reads an image, and (through LOCALAPPDATA)
// memory card 0 in "Vantorra/Saves" beside them.
struct DemoFolder {
    DemoFolder(const std::string& name, bool withDiscFiles) : dir(name) {
        fs::copy_file(kDemo, dir.path() / "demo.elf");
        if (withDiscFiles) {
            fs::copy(kDiscFolder, dir.path() / "DATA", fs::copy_options::recursive);
            for (const char* module : {"LIBSD.IRX", "LIBOZMS2.IRX", "SIO2MAN.IRX", "PADMAN.IRX"}) {
                fs::copy_file(kSource / "guest/demo" / module, dir.path() / module);
            }
        }
    }
    fs::path elf() const { return dir.path() / "demo.elf"; }
    fs::path save() const { return dir.path() / "Vantorra/Saves/ZDEMO/SAVE.DAT"; }
    TempDir dir;
};

struct DemoRun {
    vantorra::test::ProcessResult result;
    Picture frame;
    bool frameRead = false;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// A probe run of the folder's demo; `image` is the disc image, if any. The
// frame is the last one displayed; the CPU time is the run's own.
DemoRun runDemo(const DemoFolder& folder, unsigned dispatches, const std::string& image = "",
                const std::string& env = "") {
    const fs::path frame = folder.dir.path() / "frame.ppm";
    fs::remove(frame);
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    DemoRun run;
    run.result = runProcess(std::string(VANTORRA_EXE) + " --probe=" + std::to_string(dispatches) + " " +
                                shellQuote(folder.elf().string()) + (image.empty() ? "" : " " + shellQuote(image)),
                            "ZARN_TRACE_SERIAL=1 LOCALAPPDATA=" + shellQuote(folder.dir.path().string()) +
                                " ZARN_PROBE_FRAME=" + shellQuote(frame.string()) + " " + env);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_CHILDREN, &after);
    run.cpuSeconds = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
    run.frameRead = demo_model::fromPpm(readWholeFile(frame), run.frame);
    return run;
}

// What a save holds after the given run: "ZDEMOSAV", the runs, the level
// file's FNV-1a checksum.
std::string expectedSave(std::uint32_t runs) {
    std::uint32_t fnv = 2166136261u;
    for (unsigned char c : readWholeFile(kDiscFolder / "LEVEL.DAT")) {
        fnv = (fnv ^ c) * 16777619u;
    }
    std::string bytes = "ZDEMOSAV";
    for (std::uint32_t v : {runs, fnv}) {
        for (int i = 0; i < 4; ++i) {
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    }
    return bytes;
}

TEST(DemoProbeTest, FirstFrameEqualsTheReferenceAndTheHashesRepeat) {
    std::string hashes[2];
    std::string frames[2];
    for (int run = 0; run < 2; ++run) {
        DemoFolder folder("golden-" + std::to_string(run), true);
        const DemoRun r = runDemo(folder, kBootDispatches);
        ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
        EXPECT_NE(r.result.out.find("[bootstrap] EE dispatch boundary calls: " + std::to_string(kBootDispatches) +
                                    "\n"),
                  std::string::npos)
            << r.result.out;
        EXPECT_NE(r.result.out.find("[probe:frame] 640x448 display_fbp=0x0 source_fbp=0x0 preferred_source=0\n"),
                  std::string::npos)
            << r.result.out;
        EXPECT_NE(r.result.out.find("SMODE2=0x3 DISPFB1=0x1400 DISPLAY1=0x1bf9ff0183227c"), std::string::npos)
            << r.result.out;
        hashes[run] = lineStartingWith(r.result.out, "[probe:hash] rdram=0x");
        frames[run] = readWholeFile(folder.dir.path() / "frame.ppm");
    }
    ASSERT_NE(hashes[0], "");
    if (kSanitized) {
        // The sanitizer builds run so slowly that other threads contend for
        // the guest lock during the boot, which moves its dispatch count.
        GTEST_SKIP() << "the boot's dispatch count is not held in a sanitizer build";
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(frames[0], frames[1]);
    if (!rasterizerBuilt()) {
        GTEST_SKIP() << "the GS rasterizer is not built yet: the frame holds no primitives";
    }
    EXPECT_TRUE(frames[0] == readWholeFile(kReference)) << "the probe frame differs from " << kReference;
}

// The disc files through the file server from the disc root folder, and the
// same files from the image that xorriso made at build time through the disc
// drive: the same bytes, the same first frame.
TEST(DemoProbeTest, TheDiscImageAndTheExtractedFolderGiveTheSameFrame) {
    const std::string image = VANTORRA_DEMO_DISC_IMAGE;
    if (!fs::exists(image)) {
        GTEST_SKIP() << "no disc image (xorriso missing at build time)";
    }
    DemoFolder extracted("from-folder", true);
    DemoFolder bare("from-image", false);
    // A sanitizer build's boot may take more dispatches (see above): its runs
    // go on past the boot and compare what they read, not their frames.
    const unsigned dispatches = kSanitized ? 2 * kLongRunDispatches : kBootDispatches;
    // On a heavily loaded machine another guest thread can wait for the guest
    // lock during one run's boot, which moves the dispatch its frame is drawn
    // at: the pair runs again, up to three times. Different files or a
    // different drawing from the image differ every time.
    DemoRun a, b;
    for (int attempt = 0; attempt < 3; ++attempt) {
        a = runDemo(extracted, dispatches);
        b = runDemo(bare, dispatches, image);
        if (kSanitized || !(a.frameRead && b.frameRead) || a.frame == b.frame) {
            break;
        }
    }
    ASSERT_EQ(a.result.exitCode, 0) << a.result.err;
    ASSERT_EQ(b.result.exitCode, 0) << b.result.err;
    EXPECT_NE(a.result.err.find("[demo] disc files from the disc root folder\n"), std::string::npos) << a.result.err;
    EXPECT_NE(b.result.err.find("[demo] disc files from the disc image\n"), std::string::npos) << b.result.err;
    for (const char* file : {"[demo] DATA\\ORB.TEX size=4096 fnv=", "[demo] DATA\\LEVEL.DAT size=32 fnv=",
                             "[demo] DATA\\TONE.PCM size=96000 fnv="}) {
        const std::string line = lineStartingWith(a.result.err, file);
        EXPECT_NE(line, "") << a.result.err;
        EXPECT_EQ(line, lineStartingWith(b.result.err, file));
    }
    ASSERT_TRUE(a.frameRead && b.frameRead);
    if (kSanitized) {
        GTEST_SKIP() << "the boot's dispatch count is not held in a sanitizer build";
    }
    EXPECT_TRUE(a.frame == b.frame) << "the image's frame differs from the folder's";
    // Without the disc files nothing is textured and no player is drawn.
    DemoFolder none("no-disc", false);
    const DemoRun c = runDemo(none, kBareBootDispatches);
    ASSERT_TRUE(c.frameRead) << c.result.err;
    EXPECT_NE(c.result.err.find("[demo] DATA\\LEVEL.DAT not found\n"), std::string::npos) << c.result.err;
    EXPECT_FALSE(c.frame == a.frame);
}

// The save on memory card 0: a first run finds none and writes one; the next
// run reads it, shows the green badge with one run, and counts itself. The
// runs go on past the boot (in a slow build the boot may take a few more
// dispatches), so their frames are frames of the scene at some time.
TEST(DemoProbeTest, TheSaveIsWrittenAndTheNextRunReadsItBack) {
    DemoFolder folder("save", true);
    // Contended for the guest lock all the time, a sanitizer build's boot may
    // take half as many dispatches again.
    const unsigned pastBoot = kSanitized ? 2 * kLongRunDispatches : kCheckpointDispatches + 60;
    const DemoRun first = runDemo(folder, pastBoot);
    ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
    EXPECT_NE(first.result.err.find("[demo] no save on memory card 0\n"), std::string::npos) << first.result.err;
    EXPECT_NE(first.result.err.find("[demo] save written: runs=1\n"), std::string::npos) << first.result.err;
    EXPECT_EQ(readWholeFile(folder.save()), expectedSave(1));

    const DemoRun second = runDemo(folder, pastBoot);
    ASSERT_EQ(second.result.exitCode, 0) << second.result.err;
    EXPECT_NE(second.result.err.find("[demo] save found on memory card 0: runs=1\n"), std::string::npos)
        << second.result.err;
    EXPECT_EQ(readWholeFile(folder.save()), expectedSave(2));
    ASSERT_TRUE(first.frameRead && second.frameRead);
    if (!rasterizerBuilt()) {
        GTEST_SKIP() << "the GS rasterizer is not built yet";
    }
    const std::string level = readWholeFile(kDiscFolder / "LEVEL.DAT");
    const demo_model::World none = demo_model::worldOf(level, false, 0);
    const demo_model::World found = demo_model::worldOf(level, true, 1);
    EXPECT_LT(closestFrames({first.frame}, none)[0].distance, 0.05);
    EXPECT_LT(closestFrames({second.frame}, found)[0].distance, 0.05);
    EXPECT_GT(closestFrames({second.frame}, none)[0].distance, 0.05) << "the badge did not change";
}

// A longer run: the demo waits for each vertical blank, so which frames the
// checkpoints catch depends on time, but each is a frame of the scene, and
// they are not all the same. While it waits, it uses next to no CPU.
TEST(DemoProbeTest, CheckpointFramesOfALongerRunAreFramesOfTheScene) {
    if (!rasterizerBuilt()) {
        GTEST_SKIP() << "the GS rasterizer is not built yet";
    }
    DemoFolder folder("checkpoints", true);
    // A sanitizer build's boot may take more dispatches (see above): its
    // checkpoint comes well past the boot.
    const unsigned checkpoint = kSanitized ? 2 * kLongRunDispatches : kCheckpointDispatches;
    const unsigned limit = kSanitized ? checkpoint + 800 : kLongRunDispatches;
    const DemoRun run = runDemo(folder, limit, "", "ZARN_PROBE_FRAME_STRIDE=" + std::to_string(checkpoint));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<Picture> pictures(1);
    const std::string name = "frame.dispatch-" + std::to_string(checkpoint) + ".ppm";
    ASSERT_TRUE(demo_model::fromPpm(readWholeFile(folder.dir.path() / name), pictures[0])) << name;
    ASSERT_TRUE(run.frameRead);
    pictures.push_back(run.frame);
    std::set<std::uint32_t> times;
    for (const Match& m : closestFrames(pictures, firstRunWorld())) {
        EXPECT_LT(m.distance, 0.05) << "t=" << m.t;
        times.insert(m.t);
    }
    EXPECT_GE(times.size(), 2u);
    const double perWallSecond = run.cpuSeconds / run.wallSeconds;
    std::printf("[demo] %.2f CPU seconds in %.2f s: %.3f CPU seconds per wall second\n", run.cpuSeconds,
                run.wallSeconds, perWallSecond);
    RecordProperty("cpu_seconds_per_wall_second", std::to_string(perWallSecond));
    // A demo that polled for the blank would keep a core busy (1.0 and more).
    // Sanitizer builds draw many times slower and are not held to it.
    if (!kSanitized) {
        EXPECT_LT(perWallSecond, 0.75);
    }
}

// ---- the pad -------------------------------------------------------------------------

// A scripted pad schedule: Right twice, then Down, each press a step of 16
// pixels for the player. Which frame the run ends on follows the clock, but
// it is a frame of the scene with the player moved by exactly those steps,
// and not one with the player where it started.
TEST(DemoPadTest, ScriptedPressesMoveThePlayerWhereTheModelSays) {
    if (!rasterizerBuilt()) {
        GTEST_SKIP() << "the GS rasterizer is not built yet";
    }
    DemoFolder folder("pad", true);
    // Right is bit 5 and Down bit 6 of the active-low button word.
    const DemoRun run = runDemo(folder, 1600, "", "ZARN_PROBE_PAD_STEPS=1100:FFDF,1250:FFDF,1400:FFBF");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("[demo] pad 1 open\n"), std::string::npos) << run.result.err;
    const demo_model::World start = firstRunWorld();
    demo_model::World moved = start;
    moved.playerX += 32;
    moved.playerY += 16;
    const std::string last = "[demo] player x=" + std::to_string(moved.playerX) + " y=" +
                             std::to_string(moved.playerY) + "\n";
    EXPECT_NE(run.result.err.find(last), std::string::npos) << run.result.err;
    ASSERT_TRUE(run.frameRead);
    const Match atMoved = closestFrames({run.frame}, moved)[0];
    const Match atStart = closestFrames({run.frame}, start)[0];
    EXPECT_LT(atMoved.distance, 0.05) << "t=" << atMoved.t;
    EXPECT_GT(atStart.distance, atMoved.distance + 0.05);
}

// ---- the sound -----------------------------------------------------------------------

// The demo's tone (DATA/TONE.PCM: 600 Hz at amplitude 8192 on both channels)
// reaches the speakers: its own EE sound server fills the PCM stream that the
// pump pulls, and SDL's disk audio driver captures what is played.
// One windowed run of three seconds with the disk audio driver: the report
// of tools/tone_power.py on its capture.
std::map<std::string, double> captureTone(const DemoFolder& folder, std::string& text) {
    const fs::path capture = folder.dir.path() / "capture.raw";
    fs::remove(capture);
    const auto run = runProcess("timeout --preserve-status -s TERM 3 " + std::string(VANTORRA_EXE) + " " +
                                    shellQuote(folder.elf().string()),
                                "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                                    shellQuote(capture.string()) + " ZARN_TRACE_SERIAL=1 LOCALAPPDATA=" +
                                    shellQuote(folder.dir.path().string()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("[demo] sound: start=0x00000000 stream=0x20000000\n"), std::string::npos) << run.err;
    const auto report = runProcess("python3 " + shellQuote((kSource / "tests/demo/tools/tone_power.py").string()) +
                                   " " + shellQuote(capture.string()));
    EXPECT_EQ(report.exitCode, 0) << report.err;
    text = report.out;
    std::map<std::string, double> r;
    std::istringstream in(report.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            r[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
        }
    }
    return r;
}

// The demo's tone (DATA/TONE.PCM: 600 Hz at amplitude 8192 on both channels)
// reaches the speakers: its own EE sound server fills the PCM stream that the
// pump pulls, and SDL's disk audio driver captures what is played. A machine
// too busy to schedule the pump in time leaves gaps: the tone is measured
// over the longest stretch without one, and such a run gets two more tries.
TEST(DemoSoundTest, TheDiskAudioCaptureHoldsTheDemosTone) {
    DemoFolder folder("sound", true);
    std::string text;
    std::map<std::string, double> r;
    // Half a second of sound without a gap at least (the run lasts three);
    // the sanitizer builds pull too slowly for that and are held to a tenth.
    const double stretch = kSanitized ? 4800 : 24000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = captureTone(folder, text);
        if (r["stretch_frames"] >= stretch) {
            break;
        }
    }
    // A sine of amplitude 8192 has power 8192^2 / 4 in this measure, on both
    // channels, and next to none off its frequency.
    EXPECT_GE(r["stretch_frames"], stretch) << text;
    for (const char* channel : {"left", "right"}) {
        const std::string c = channel;
        EXPECT_NEAR(r[c + "_600"], 8192.0 * 8192.0 / 4, 8192.0 * 8192.0 / 40) << text;
        EXPECT_GT(r[c + "_600"], 1000 * r[c + "_1000"]) << text;
    }
}

// ---- the window --------------------------------------------------------------------

class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
        m_pid = ::fork();
        if (m_pid == 0) {
            for (const std::string& e : env) {
                ::putenv(const_cast<char*>(e.c_str()));
            }
            const std::string out = (log.string() + ".out"), err = (log.string() + ".err");
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~RunningProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit code once the program ends within the time, else -1.
    int waitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool exited() const { return m_pid == -1; }

private:
    pid_t m_pid = -1;
};

std::string onDisplay(const std::string& display, const std::string& command) {
    const auto result = runProcess(command, "DISPLAY=" + display);
    return result.exitCode == 0 ? result.out : "";
}

// The id of the window titled as the game, waiting up to a minute for it
// (two in a sanitizer build).
std::string findWindow(const std::string& display) {
    // A loaded machine can take many seconds to start the program and map
    // its window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSanitized ? 120 : 60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string id = onDisplay(display, "xdotool search --name 'Krellmaw - Zarn of Oskel'");
        if (!id.empty()) {
            return id.substr(0, id.find('\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// The window's contents on screen, scaled back to 640x448 by point sampling.
bool grabWindow(const std::string& display, const std::string& id, const fs::path& file, Picture& picture) {
    const std::string geometry = onDisplay(display, "xdotool getwindowgeometry --shell " + id);
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream in(geometry);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") x = value;
        if (key == "Y") y = value;
        if (key == "WIDTH") w = value;
        if (key == "HEIGHT") h = value;
    }
    if (w == 0 || h == 0) {
        return false;
    }
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    const auto grab = runProcess("import -display " + display + " -window root " + shellQuote(file.string() + ".png") +
                                 " && convert " + shellQuote(file.string() + ".png") + " -crop " + crop +
                                 " +repage -sample 640x448! -depth 8 " + shellQuote(file.string()));
    return grab.exitCode == 0 && demo_model::fromPpm(readWholeFile(file), picture);
}

TEST(DemoWindowTest, TheWindowShowsTheSceneScaledAnimatesAndEscapeEndsTheRun) {
    if (!vantorra::test::Xvfb::available() || !toolsPresent("xdotool import convert")) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    }
    DemoFolder folder("window", true);
    const TempDir& dir = folder.dir;
    vantorra::test::Xvfb xvfb("1280x960x24");
    ASSERT_NE(xvfb.display(), "") << "Xvfb did not start";
    RunningProgram game({VANTORRA_EXE, folder.elf().string()},
                        {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                         "LOCALAPPDATA=" + dir.path().string()},
                        dir.path() / "game");
    const std::string id = findWindow(xvfb.display());
    ASSERT_NE(id, "") << "no window appeared\n" << readWholeFile(dir.path() / "game.err");
    // One and a half times the picture's size: the present loop scales it up.
    runProcess("xdotool windowsize " + id + " 960 672", "DISPLAY=" + xvfb.display());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<Picture> shots(2);
    ASSERT_TRUE(grabWindow(xvfb.display(), id, dir.path() / "a.ppm", shots[0]));
    // A slow build (a sanitizer's) may still be starting the scene: the first
    // shot is taken again, for up to ten seconds, until it shows a frame.
    if (rasterizerBuilt()) {
        for (int retry = 0; retry < 40 && closestFrames({shots[0]}, firstRunWorld())[0].distance >= 2.0; ++retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ASSERT_TRUE(grabWindow(xvfb.display(), id, dir.path() / "a.ppm", shots[0]));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(grabWindow(xvfb.display(), id, dir.path() / "b.ppm", shots[1]));

    runProcess("xdotool windowfocus --sync " + id + " key Escape", "DISPLAY=" + xvfb.display());
    EXPECT_EQ(game.waitExit(std::chrono::seconds(10)), 0) << readWholeFile(dir.path() / "game.err");

    if (!rasterizerBuilt()) {
        GTEST_SKIP() << "the GS rasterizer is not built yet: the window shows no primitives";
    }
    EXPECT_GT(demo_model::meanAbsoluteDifference(shots[0], shots[1]), 0.1) << "the picture did not change";
    const auto matches = closestFrames(shots, firstRunWorld());
    for (const Match& m : matches) {
        EXPECT_LT(m.distance, 2.0) << "t=" << m.t;
    }
    EXPECT_NE(matches[0].t, matches[1].t);
}

// ---- the README's main command -----------------------------------------------------

// Memory card 0 of these runs goes into the test's folder (LOCALAPPDATA).
std::string demoCommandEnv(const fs::path& frame) {
    return "VANTORRA_SKIP_BUILD=1 LOCALAPPDATA=" + shellQuote(frame.parent_path().string()) +
           " VANTORRA_BUILD_DIR=" + shellQuote(kBuildDir.string()) +
           " VANTORRA_DEMO_DISPATCHES=1100 VANTORRA_DEMO_FRAME=" + shellQuote(frame.string());
}

TEST(DemoCommandTest, WithoutADisplayTheCommandRunsAHeadlessProbeAndSaysWhereTheFrameIs) {
    TempDir dir("command");
    const fs::path frame = dir.path() / "frame.ppm";
    const auto result = runProcess("bash " + shellQuote((kSource / "tools/demo.sh").string()),
                                   "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + demoCommandEnv(frame));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("[demo] no display found: running headless (--probe=1100)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[demo] the last displayed frame was written to " + frame.string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(fs::file_size(frame), 15u + 640u * 448u * 3u);
}

TEST(DemoCommandTest, WithADisplayTheCommandOpensTheWindow) {
    if (!vantorra::test::Xvfb::available() || !toolsPresent("xdotool")) {
        GTEST_SKIP() << "Xvfb or xdotool missing";
    }
    TempDir dir("command-window");
    vantorra::test::Xvfb xvfb;
    ASSERT_NE(xvfb.display(), "") << "Xvfb did not start";
    RunningProgram script({"bash", (kSource / "tools/demo.sh").string()},
                          {"DISPLAY=" + xvfb.display(), "SDL_AUDIODRIVER=dummy", "VANTORRA_SKIP_BUILD=1",
                           "LOCALAPPDATA=" + dir.path().string(),
                           "VANTORRA_BUILD_DIR=" + kBuildDir.string()},
                          dir.path() / "script");
    const std::string id = findWindow(xvfb.display());
    ASSERT_NE(id, "") << readWholeFile(dir.path() / "script.err");
    // A key sent while the window is still being mapped can be lost: press
    // Escape again until the program has gone, for up to 20 s.
    int exitCode = -1;
    bool gone = false;
    for (int press = 0; press < 10 && !gone; ++press) {
        runProcess("xdotool windowfocus --sync " + id + " key Escape", "DISPLAY=" + xvfb.display());
        exitCode = script.waitExit(std::chrono::seconds(2));
        gone = script.exited();
    }
    EXPECT_TRUE(gone) << readWholeFile(dir.path() / "script.err");
    EXPECT_EQ(exitCode, 0) << readWholeFile(dir.path() / "script.err");
}

// ---- the translation ------------------------------------------------------------------

TEST(DemoTranslationTest, CommittedTranslationIsWhatTheTranslatorMakesOfTheCommittedElf) {
    TempDir dir("translation");
    const auto result = runProcess(std::string(VANTORRA_TRANSLATE_EXE) + " " + kDemo + " " +
                                   shellQuote(dir.path().string()) + " --namespace demo");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::set<std::string> made, committed;
    for (const auto& e : fs::directory_iterator(dir.path())) made.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(kSource / "generated/demo")) {
        // The VU1 catalog beside the translation is the catalog generator's (tests/vu1).
        if (e.path().filename() != "vu1_catalog.cpp") committed.insert(e.path().filename().string());
    }
    EXPECT_EQ(made, committed);
    for (const std::string& name : made) {
        EXPECT_TRUE(readWholeFile(dir.path() / name) == readWholeFile(kSource / "generated/demo" / name)) << name;
    }
}

}  // namespace
