// Probe mode's settings: read from the environment in a fixed order, each
// validated with its own message, kept for the dispatch hook and the summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PS2Runtime;
class GS;

namespace vantorra {

// One scripted pad input: at the first 60 Hz service at or after `dispatch`,
// the buttons are forced to the active-low `mask`.
struct ProbePadStep {
    std::uint32_t dispatch = 0;
    std::uint32_t mask = 0;
};

struct ProbeSettings {
    bool traceOzmWait = false;
    bool traceBootStack = false;
    std::uint32_t padMask = 0xFFF7;
    std::vector<ProbePadStep> schedule;
    bool padStepsGiven = false;
    std::optional<std::filesystem::path> framePath;
    std::uint32_t frameStride = 0;
    std::uint32_t holdDispatches = 0;
    std::uint32_t vblankFrames = 0;
};

// Reads one environment value; empty optional when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader processEnvironment();

// A whole unsigned 32-bit number in the given base (10 or 16), no sign, no
// prefix.
bool parseProbeNumber(const std::string& text, std::uint32_t& result, int base);

// Before loading: the trace wrappers and the write-watch address. Returns 0,
// or 2 after printing the message of an invalid setting.
int applyProbeLoadSettings(PS2Runtime& runtime, ProbeSettings& settings, const EnvReader& env);

// After the host paths: the wait trace, the pad schedule and the frame export
// settings. Returns 0, or 2 after printing the message of the first invalid one.
int readProbeRunSettings(ProbeSettings& settings, std::uint32_t dispatchLimit, const EnvReader& env);

// Writes the GS's displayed picture as a P6 PPM file and prints its
// "[probe:frame]" line; false when there is no picture or the file failed.
bool exportProbeFrame(GS& gs, const std::filesystem::path& path);

// The frame path with its last extension replaced by `suffix` (which begins
// with a dot).
std::filesystem::path probeFrameName(const std::filesystem::path& framePath, const std::string& suffix);

}  // namespace vantorra
