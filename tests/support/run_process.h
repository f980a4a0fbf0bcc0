// Runs a command line in a shell, capturing its standard output, standard
// error and exit code; the tests drive the real Vantorra executable with it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vantorra::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Single-quotes a word for the shell.
inline std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// `command` is a shell command line; `env` is prefixed as-is (e.g. "A=1 B=2").
inline ProcessResult runProcess(const std::string& command, const std::string& env = "") {
    static int counter = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vantorra-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    const std::filesystem::path outPath = dir / "out.txt";
    const std::filesystem::path errPath = dir / "err.txt";
    const std::string full = "(" + (env.empty() ? "" : "env " + env + " ") + command + ") </dev/null >" +
                             shellQuote(outPath.string()) + " 2>" + shellQuote(errPath.string());
    const int status = std::system(full.c_str());
    ProcessResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace vantorra::test
