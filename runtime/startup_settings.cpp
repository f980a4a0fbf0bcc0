/*
 * Turns the command line and two environment variables into the paths and options a run starts
 * with. parseCommandLine checks the arguments and returns either a filled CommandLine with code 0
 * or no value with code 2, after printing the reason. applyHostPathSettings then takes the disc
 * image and writes it, with the host folders, into the runtime's paths.
 */
#include "startup_settings.h"

#include <cstdio>
#include <system_error>

#include "host_platform.h"

namespace vantorra {

namespace {

bool isRegularFile(const std::string& path) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

CommandLineResult fail(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    return CommandLineResult{std::nullopt, 2};
}

}  // namespace

std::filesystem::path absoluteOf(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path result = std::filesystem::absolute(path, ec);
    // Falls back to the path as given if it cannot be made absolute.
    return ec ? path : result;
}

std::optional<std::uint32_t> parseUnsignedDecimal(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps the 64-bit value from wrapping on long input; 4294967295
        // passes and 4294967296 is refused.
        if (value > 0xFFFF'FFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

CommandLineResult parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // The probe switch counts only as the first argument, and its limit is
    // checked before anything else.
    if (args.size() >= 2) {
        const std::string& first = args[1];
        if (first == "--probe") {
            cl.probe = true;
        } else if (first.rfind("--probe=", 0) == 0) {
            const std::optional<std::uint32_t> limit = parseUnsignedDecimal(first.substr(8));
            if (!limit || *limit < 2) {
                return fail(kInvalidProbeLimitText);
            }
            cl.probe = true;
            cl.dispatchLimit = *limit;
        }
    }
    // With the probe switch the executable is argument 2, otherwise 1. One optional disc image may
    // follow, so args holds three or four entries with the switch and two or three without.
    const std::size_t exeIndex = cl.probe ? 2 : 1;
    if (args.size() != exeIndex + 1 && args.size() != exeIndex + 2) {
        return fail(kUsageText);
    }
    if (!isRegularFile(args[exeIndex])) {
        return fail(kUsageText);
    }
    if (args.size() == exeIndex + 2) {
        if (!isRegularFile(args[exeIndex + 1])) {
            return fail(kUsageText);
        }
        cl.discImage = std::filesystem::path(args[exeIndex + 1]);
    }
    cl.executable = absoluteOf(args[exeIndex]);
    return CommandLineResult{cl, 0};
}

bool applyHostPathSettings(PS2Runtime::IoPaths& paths, const std::optional<std::filesystem::path>& discImage) {
    if (discImage) {
        paths.discImagePath = absoluteOf(*discImage);
    }
    if (auto localAppData = host::readEnvPath("LOCALAPPDATA")) {
        paths.memoryCardRoot = *localAppData / kSaveFolderName / "Saves";
    }
    if (auto romver = host::readEnvPath("ZARN_ROMVER")) {
        const std::filesystem::path romverPath = absoluteOf(*romver);
        std::error_code ec;
        const bool regular = std::filesystem::is_regular_file(romverPath, ec);
        const std::uintmax_t size = regular ? std::filesystem::file_size(romverPath, ec) : 0;
        // The size is queried only for a regular file, and it must be exactly 16 bytes. On
        // failure, paths set earlier in this function stay changed.
        if (!regular || ec || size != 16) {
            std::fputs(kBadRomverText, stderr);
            std::fflush(stderr);
            return false;
        }
        paths.romverPath = romverPath;
    }
    return true;
}

}  // namespace vantorra
