// Runs every golden case (or the named ones) in parallel and compares what
// each run leaves behind with its expected/ folder; with --rebaseline it
// makes what the runs left behind the new expectation instead.
//
//   golden_runner [--rebaseline] [--jobs N] [--cases DIR] [--programs FILE]
//                 [--results DIR] [case...]
//
// A failing case keeps its run in the results folder: standard output and
// error, and for each differing frame <frame>.result.png, .expected.png and
// .difference.png.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "golden_case.h"
#include "sanitized_build.h"

// POSIX leaves it to the program to declare this variable; runProbe copies the inherited
// environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace golden;

// One row of the program table. The child changes to its work folder before execve, so a relative
// path here would be looked up from that folder.
struct Program {
    fs::path executable;
    fs::path elf;
};

// The three paths default to macros set by the build and can be replaced on the command line. An
// empty names list means all cases.
struct Options {
    bool rebaseline = false;
    unsigned jobs = 6;
    fs::path cases = GOLDEN_CASES_DIR;
    fs::path programs = GOLDEN_PROGRAMS_FILE;
    fs::path results = GOLDEN_RESULTS_DIR;
    std::vector<std::string> names;
};

using vantorra::test::kSanitized;

// Starts as a success, and checks only ever clear ok, so a later check that passes cannot hide an
// earlier failure. Notes are not limited to failures: a rebaseline uses them to say what it wrote.
struct Outcome {
    bool ok = true;
    std::vector<std::string> notes;
    double seconds = 0;
};

// A file that cannot be opened reads as empty and raises no error. A missing expected text is
// therefore compared as an empty one, and a missing frame fails later in decodePpm.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing first flushes the buffer, so a full disk that shows up only at that point still
    // makes the result false.
    out.close();
    return static_cast<bool>(out);
}

// Inside single quotes the shell leaves everything alone but the quote itself, so that one is
// closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// PNG through netpbm's converters.
bool ppmToPng(const fs::path& ppm, const fs::path& png) {
    // The shell creates the target before the converter starts, so a failed conversion can leave
    // an empty file behind; the return value tells, not the file's presence.
    const std::string cmd = "pnmtopng < " + shellQuote(ppm.string()) + " > " + shellQuote(png.string()) +
                            " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

bool writePng(const Picture& picture, const fs::path& png) {
    // The intermediate file sits next to the target, with frame.result.png going through
    // frame.result.tmp.ppm. The ".tmp." in the name keeps framesIn from taking it for a frame the
    // run exported.
    const fs::path ppm = fs::path(png).replace_extension(".tmp.ppm");
    const bool ok = writeFile(ppm, encodePpm(picture)) && ppmToPng(ppm, png);
    std::error_code ec;
    fs::remove(ppm, ec);
    return ok;
}

// The scratch path is chosen by the caller and has to be unique among the cases running at the
// same time. An empty result covers both a converter that failed and output that decodePpm
// refuses.
std::optional<Picture> readPng(const fs::path& png, const fs::path& scratch) {
    const std::string cmd = "pngtopnm < " + shellQuote(png.string()) + " > " + shellQuote(scratch.string()) +
                            " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        return std::nullopt;
    }
    auto picture = decodePpm(readFile(scratch));
    std::error_code ec;
    fs::remove(scratch, ec);
    return picture;
}

std::map<std::string, Program> readProgramTable(const fs::path& path) {
    std::map<std::string, Program> table;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        std::string exe;
        std::string elf;
        // Needs three words separated by blanks, so paths with spaces do not work here and shorter
        // lines are passed over. A name that appears twice keeps its last row.
        if (words >> name >> exe >> elf) {
            table[name] = {exe, elf};
        }
    }
    return table;
}

// An exitCode of -1 stands for a run that was not started or did not exit by itself. A case can
// expect only 0 to 255, so -1 never matches.
struct RunResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs the program with the case's environment added to ours, in the
// case's results folder, standard output and error to files there.
RunResult runProbe(const Program& program, const CaseConfig& config, const fs::path& work) {
    // Keyed by name so that each variable is passed once. The inherited values go in first and
    // those from runEnvironment replace them, so a variable set in the caller's shell cannot
    // override the case.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : runEnvironment(config, work / "frame.ppm")) {
        env[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) {
        envText.push_back(key + "=" + value);
    }
    // These are bare pointers into envText, so they are taken only after that vector is complete;
    // adding a string later could move the others and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(e.data());
    }
    // execve finds the end of the list by a null pointer, here as in argv.
    envp.push_back(nullptr);
    std::string exe = program.executable.string();
    std::string probe = "--probe=" + std::to_string(config.dispatches);
    std::string elf = program.elf.string();
    std::vector<char*> argv = {exe.data(), probe.data(), elf.data(), nullptr};
    const std::string workText = work.string();
    const std::string outPath = (work / "stdout.txt").string();
    const std::string errPath = (work / "stderr.txt").string();

    RunResult result;
    // All strings and arrays are built before this point. Other workers may be inside the
    // allocator when the process is copied, so the child must not allocate; it makes plain system
    // calls until execve replaces it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves through _exit, which does not flush output buffers copied from the
        // parent. Status 126 means this set-up failed and 127 that execve did, and both reach the
        // parent as ordinary exit codes.
        if (in < 0 || out < 0 || err < 0 || ::chdir(workText.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Without a child there is nothing to wait for; the default -1 and empty texts go back and
    // count as a wrong exit code.
    if (pid < 0) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG returns at once while the child runs, which lets the loop watch the deadline
        // between sleeps of 10 ms. Waiting for this pid alone keeps the workers from collecting
        // each other's children.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // After the kill a blocking wait collects the child, so no zombie is left and status is
        // filled in before it is used below.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code and gives -1. It may also exit by itself just
    // before the kill arrives, so timedOut and not the code is what tells of a timeout.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Frames by their name stem ("frame", "frame.dispatch-1000", ...).
std::map<std::string, fs::path> framesIn(const fs::path& folder, const std::string& extension) {
    std::map<std::string, fs::path> frames;
    std::error_code ec;
    // With an error code passed in, a folder that is missing or cannot be opened gives an empty
    // map instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame", 0) == 0 && entry.path().extension() == extension &&
            name.find(".tmp.") == std::string::npos) {
            // stem() removes the last extension only, so frame.dispatch-1000.ppm and
            // frame.dispatch-1000.png share one key. That is how a run's frame finds its expected
            // picture.
            frames[entry.path().stem().string()] = entry.path();
        }
    }
    return frames;
}

std::string lastLines(const std::string& text, int count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::string out;
    // With 10 lines and a count of 6 it starts at index 4. The comparison comes first because the
    // subtraction is unsigned and would wrap around for a text with fewer lines.
    for (std::size_t i = lines.size() > std::size_t(count) ? lines.size() - count : 0; i < lines.size(); ++i) {
        out += "\n      | " + lines[i];
    }
    return out;
}

// Matches the two sets of frames in both directions: one that is expected but absent fails, and so
// does one that nobody expected. It goes on after a failure, so one run reports all the frames
// that are wrong.
void compareFramesOf(const CaseConfig& config, const fs::path& work, const fs::path& expected, Outcome& o) {
    const auto produced = framesIn(work, ".ppm");
    const auto wanted = framesIn(expected, ".png");
    for (const auto& [stem, path] : wanted) {
        if (!produced.count(stem)) {
            o.ok = false;
            o.notes.push_back(stem + ": expected frame not exported by the run");
        }
    }
    for (const auto& [stem, path] : produced) {
        const auto want = wanted.find(stem);
        if (want == wanted.end()) {
            o.ok = false;
            o.notes.push_back(stem + ": the run exported a frame the case does not expect (" + path.string() + ")");
            continue;
        }
        const auto result = decodePpm(readFile(path));
        const auto expect = readPng(want->second, work / (stem + ".tmp.expected.ppm"));
        if (!result || !expect) {
            o.ok = false;
            // If both pictures are unreadable the run's own file is named. The netpbm hint appears
            // only when the expected PNG failed, as the run's frame is read without a converter.
            o.notes.push_back(stem + ": cannot read " + (!result ? path.string() : want->second.string()) +
                              (!expect ? " (is netpbm installed?)" : ""));
            continue;
        }
        const FrameDifference d = compareFrames(*expect, *result, config.tolerance);
        // Both conditions are needed, because pictures of different size come back with a pixel
        // count of 0.
        if (!d.sizeDiffers && d.pixels == 0) {
            continue;
        }
        o.ok = false;
        const fs::path base = work / stem;
        // The case has already failed here, so the results of these three writes are not looked
        // at; they serve the person reading the report.
        writePng(*result, base.string() + ".result.png");
        writePng(*expect, base.string() + ".expected.png");
        writePng(differenceImage(*expect, *result, config.tolerance), base.string() + ".difference.png");
        std::ostringstream note;
        if (d.sizeDiffers) {
            note << stem << ": size " << result->width << "x" << result->height << ", expected " << expect->width
                 << "x" << expect->height;
        } else {
            note << stem << ": " << d.pixels << " pixels differ by more than " << config.tolerance << " (largest "
                 << d.largest << ") within x " << d.left << ".." << d.right << ", y " << d.top << ".." << d.bottom;
        }
        note << "\n      see " << base.string() << ".{result,expected,difference}.png";
        o.notes.push_back(note.str());
    }
}

// The name in what serves both the note and the saved file, so "serial" gives serial.result.txt in
// the work folder. The text saved is the reduced one that was compared, not the raw output.
void compareText(const std::string& what, const std::string& expectedText, const std::string& result,
                 const fs::path& work, Outcome& o) {
    const std::string diff = firstDifference(expectedText, result);
    if (diff.empty()) {
        return;
    }
    o.ok = false;
    const fs::path saved = work / (what + ".result.txt");
    writeFile(saved, result);
    o.notes.push_back(what + " text differs at " + diff + "\n      see " + saved.string());
}

Outcome rebaseline(const CaseConfig& config, const RunResult& run, const fs::path& work, const fs::path& expected) {
    Outcome o;
    // Checked before anything is deleted, so a run that crashed or hung leaves the old expectation
    // untouched.
    if (run.timedOut || run.exitCode != config.exitCode) {
        o.ok = false;
        o.notes.push_back("not rebaselined: exit code " + std::to_string(run.exitCode) +
                          (run.timedOut ? " (timed out)" : "") + ", case.conf says exit_code = " +
                          std::to_string(config.exitCode) + lastLines(run.err, 6));
        return o;
    }
    std::error_code ec;
    // The whole folder goes, so a frame the run no longer exports or a text the case no longer
    // compares does not stay behind as a stale expectation.
    fs::remove_all(expected, ec);
    // Leaves the case without a folder, which runCase accepts because it asks for one only when
    // some output is compared.
    if (!config.compare.frames && !config.compare.serial && !config.compare.summary && !config.compare.hashes) {
        o.notes.push_back("nothing to rebaseline: the case compares only the exit code");
        return o;
    }
    fs::create_directories(expected);
    if (config.compare.serial) {
        // Stored in the same reduced form that runCase compares, with the same ignore list. After
        // a change to serial_ignore the stored text may no longer match until it is made again.
        writeFile(expected / "serial.txt", serialText(run.err, config.serialIgnore));
    }
    if (config.compare.summary) {
        writeFile(expected / "summary.txt", summaryText(run.out));
    }
    if (config.compare.hashes) {
        writeFile(expected / "hashes.txt", hashText(run.out));
    }
    if (config.compare.frames) {
        for (const auto& [stem, path] : framesIn(work, ".ppm")) {
            if (!ppmToPng(path, expected / (stem + ".png"))) {
                o.ok = false;
                o.notes.push_back(stem + ": pnmtopng failed (is netpbm installed?)");
            }
        }
    }
    o.notes.push_back("rebaselined into " + expected.string());
    return o;
}

// Runs on a worker thread. The arguments are read only, and files are written in folders named
// after the case, so two workers do not meet. The checks build on each other: the program has to
// be known before the old results are cleared, and the run has to be over before anything is
// compared.
Outcome runCase(const Options& options, const std::map<std::string, Program>& programs, const CaseConfig& config) {
    const auto start = std::chrono::steady_clock::now();
    Outcome o;
    const auto program = programs.find(config.program);
    if (program == programs.end()) {
        o.ok = false;
        o.notes.push_back("no program \"" + config.program + "\" in " + options.programs.string());
        return o;
    }
    const fs::path work = options.results / config.name;
    const fs::path expected = options.cases / config.name / "expected";
    std::error_code ec;
    // Frames from an earlier run would otherwise be picked up by framesIn and counted as exported
    // by this one.
    fs::remove_all(work, ec);
    fs::create_directories(work);

    const RunResult run = runProbe(program->second, config, work);
    if (options.rebaseline) {
        o = rebaseline(config, run, work, expected);
    } else {
        // Asked first because a killed run has the exit code -1 as well, and the timeout is the
        // more useful message. In both cases the comparisons below still take place, so the report
        // also shows how far the output got.
        if (run.timedOut) {
            o.ok = false;
            o.notes.push_back("timed out after " + std::to_string(config.timeoutSeconds) + " s");
        } else if (run.exitCode != config.exitCode) {
            o.ok = false;
            o.notes.push_back("exit code " + std::to_string(run.exitCode) + ", expected " +
                              std::to_string(config.exitCode) + lastLines(run.err, 6));
        }
        const bool comparesFiles =
            config.compare.frames || config.compare.serial || config.compare.summary || config.compare.hashes;
        // A case that compares nothing but its exit code has no such folder, so its absence is a
        // failure only when there is something to read from it.
        if (comparesFiles && !fs::is_directory(expected)) {
            o.ok = false;
            o.notes.push_back("no expected/ folder: rebaseline this case");
        } else if (comparesFiles) {
            if (config.compare.frames) {
                compareFramesOf(config, work, expected, o);
            }
            if (config.compare.serial) {
                compareText("serial", readFile(expected / "serial.txt"), serialText(run.err, config.serialIgnore), work, o);
            }
            if (config.compare.summary) {
                compareText("summary", readFile(expected / "summary.txt"), summaryText(run.out), work, o);
            }
            if (config.compare.hashes) {
                compareText("hashes", readFile(expected / "hashes.txt"), hashText(run.out), work, o);
            }
        }
    }
    // Covers the comparison and picture conversion as well as the run itself.
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

// Returns 2, the status main also gives for bad cases or tables, so that 1 is left to mean that
// cases ran and failed.
int usage() {
    std::cerr << "Usage: golden_runner [--rebaseline] [--jobs N] [--cases DIR] [--programs FILE] "
                 "[--results DIR] [case...]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i forward so that the loop does not read the value as an argument of its own; an
        // option at the end of the line gives null.
        const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--rebaseline") {
            options.rebaseline = true;
        } else if (arg == "--jobs" || arg == "--cases" || arg == "--programs" || arg == "--results") {
            const char* value = next();
            if (value == nullptr) {
                return usage();
            }
            if (arg == "--jobs") {
                // atoi gives 0 for text that is no number, and max turns that and negative values
                // into one worker.
                options.jobs = static_cast<unsigned>(std::max(1, std::atoi(value)));
            } else if (arg == "--cases") {
                options.cases = value;
            } else if (arg == "--programs") {
                options.programs = value;
            } else {
                options.results = value;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            options.names.push_back(arg);
        }
    }

    // Every folder with a case.conf is a case.
    std::vector<CaseConfig> cases;
    // Filled with every case folder, selected or not and readable or not, so the check of the
    // names below reports just those that do not exist.
    std::set<std::string> found;
    std::vector<fs::path> folders;
    std::error_code ec;
    // A cases folder that cannot be opened gives an empty list here and ends in the "No golden
    // cases" message.
    for (const auto& entry : fs::directory_iterator(options.cases, ec)) {
        if (entry.is_directory() && fs::exists(entry.path() / "case.conf")) {
            folders.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting gives the report the same order on each run.
    std::sort(folders.begin(), folders.end());
    bool configError = false;
    for (const fs::path& folder : folders) {
        const std::string name = folder.filename().string();
        found.insert(name);
        if (!options.names.empty() &&
            std::find(options.names.begin(), options.names.end(), name) == options.names.end()) {
            continue;
        }
        // Comes after the name filter, so a mistake in one case does not stop a run of another
        // that was asked for by name.
        ParseResult parsed = parseCaseConfig(name, readFile(folder / "case.conf"));
        if (!parsed.config) {
            std::cerr << parsed.error << "\n";
            configError = true;
            continue;
        }
        // Swapped in once here, so the rest of the runner looks at compare alone. A rebaseline
        // keeps the full list even in a sanitizer build: it deletes the whole expected folder, and
        // a shorter list would lose the files it leaves out.
        if (kSanitized && parsed.config->sanitizedCompare && !options.rebaseline) {
            parsed.config->compare = *parsed.config->sanitizedCompare;
        }
        cases.push_back(*parsed.config);
    }
    for (const std::string& name : options.names) {
        if (!found.count(name)) {
            std::cerr << "No golden case \"" << name << "\" in " << options.cases.string() << "\n";
            configError = true;
        }
    }
    // All faulty cases and unknown names have been printed by now. Stopping before the first run
    // means that no expectation is replaced while part of the request is invalid.
    if (configError) {
        return 2;
    }
    if (cases.empty()) {
        std::cerr << "No golden cases in " << options.cases.string() << "\n";
        return 2;
    }
    const auto programs = readProgramTable(options.programs);
    if (programs.empty()) {
        std::cerr << "No programs in " << options.programs.string() << "\n";
        return 2;
    }

    // Every program should have a case; say which have none.
    if (options.names.empty()) {
        // Skipped when cases are named, since programs outside that selection would all seem to
        // have none.
        std::set<std::string> covered;
        for (const CaseConfig& c : cases) {
            covered.insert(c.program);
        }
        for (const auto& [name, program] : programs) {
            if (!covered.count(name)) {
                std::cout << "[golden] warning: no case runs program \"" << name << "\"; add "
                          << (options.cases / name / "case.conf").string() << " and run golden_runner --rebaseline "
                          << name << "\n";
            }
        }
    }

    const auto start = std::chrono::steady_clock::now();
    // Sized in advance, so each worker writes to an element of its own and the vector never moves;
    // that is why no lock is needed.
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<std::size_t> nextCase{0};
    std::vector<std::thread> workers;
    const unsigned jobs = std::min<unsigned>(options.jobs, static_cast<unsigned>(cases.size()));
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            // fetch_add hands out each index once, so a free worker takes the next case and a slow
            // one holds up nobody else. Each worker stops at its first index past the end, and the
            // counter may go beyond the size by one per worker.
            for (std::size_t i; (i = nextCase.fetch_add(1)) < cases.size();) {
                outcomes[i] = runCase(options, programs, cases[i]);
            }
        });
    }
    // Nothing reads outcomes before all the workers are done, and the threads must be joined
    // before their vector is destroyed.
    for (std::thread& t : workers) {
        t.join();
    }

    std::size_t failed = 0;
    // Printed from one thread after the runs, in the order of the sorted cases, so lines do not
    // mix and do not depend on which case finished first.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        failed += o.ok ? 0 : 1;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", o.seconds);
        std::cout << (o.ok ? "[golden] ok   " : "[golden] FAIL ") << cases[i].name << " (" << seconds << ")\n";
        for (const std::string& note : o.notes) {
            std::cout << "    " << note << "\n";
        }
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char summary[160];
    std::snprintf(summary, sizeof summary, "[golden] %zu of %zu cases %s in %.2f s with %u jobs\n",
                  cases.size() - failed, cases.size(), options.rebaseline ? "rebaselined" : "passed", total, jobs);
    std::cout << summary;
    if (failed != 0 && !options.rebaseline) {
        std::cout << "[golden] results in " << options.results.string()
                  << "; after checking a change is intended: golden_runner --rebaseline <case>\n";
    }
    // A rebaseline that refused a case or could not convert a frame also ends in 1, though without
    // the hint above.
    return failed == 0 ? 0 : 1;
}
