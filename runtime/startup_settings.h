// The entry program's settings: the command line and the environment values
// that pick the host paths. Kept apart from main() so each rule can be checked
// on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ps2_runtime.h"

namespace vantorra {

inline constexpr const char* kUsageText =
    "Usage: Vantorra.exe [--probe[=dispatches]] <extracted/SKZR_418.07> [original.iso]\n";
inline constexpr const char* kInvalidProbeLimitText = "Invalid probe dispatch limit\n";
inline constexpr const char* kBadRomverText = "ZARN_ROMVER must point to an extracted 16-byte ROMVER file\n";
inline constexpr const char* kWindowTitle = "Krellmaw - Zarn of Oskel";
inline constexpr const char* kSaveFolderName = "Vantorra";

struct CommandLine {
    bool probe = false;
    std::uint32_t dispatchLimit = 2;
    std::filesystem::path executable;  // absolute, not normalised
    std::optional<std::filesystem::path> discImage;
};

// The parsed command line, or the exit code after the message was printed
// (2 for a bad probe limit or a usage error).
struct CommandLineResult {
    std::optional<CommandLine> commandLine;
    int exitCode = 0;
};

CommandLineResult parseCommandLine(const std::vector<std::string>& args);

// An unsigned decimal number that uses up the whole text.
std::optional<std::uint32_t> parseUnsignedDecimal(const std::string& text);

// Applies the disc image argument, LOCALAPPDATA and ZARN_ROMVER to the paths.
// False after printing the ROMVER message (the caller exits with 2).
bool applyHostPathSettings(PS2Runtime::IoPaths& paths, const std::optional<std::filesystem::path>& discImage);

std::filesystem::path absoluteOf(const std::filesystem::path& path);

}  // namespace vantorra
