// Golden runs: one case is a probe run of a bundled guest program (its
// folder's case.conf) and what that run must leave behind (its folder's
// expected/). This header holds the parts the runner and its tests share:
// reading a case, pictures, their comparison and difference image, and the
// text a run's output is reduced to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace golden {

// What a case compares; each can be switched off for a run whose result
// depends on host timing in that respect.
struct Compare {
    bool frames = true;
    bool serial = true;
    bool summary = true;
    bool hashes = true;
};

struct CaseConfig {
    std::string name;
    std::string program;                 // a name from the program table
    std::uint32_t dispatches = 0;        // the probe's dispatch limit
    bool frame = true;                   // export the final frame
    std::uint32_t frameStride = 0;       // checkpoint exports, 0 for none
    std::string padSteps;                // "dispatch:mask,...", empty for none
    std::uint32_t padHoldDispatches = 0;
    std::uint32_t vblankFrames = 0;
    std::vector<std::pair<std::string, std::string>> env;
    int exitCode = 0;
    int tolerance = 0;                   // largest accepted per-channel difference
    unsigned timeoutSeconds = 60;
    Compare compare;
    // What a sanitizer build compares instead, for a case whose dispatch
    // count only an ordinary build holds (the instrumented threads contend
    // for the guest lock, which moves where a boot ends).
    std::optional<Compare> sanitizedCompare;
    // Lines of standard error that start with one of these are left out of
    // the serial text (a case whose guest threads make some line timing-bound).
    std::vector<std::string> serialIgnore;
};

// Parses case.conf text: "key = value" lines, '#' comments. Returns the
// config or an error naming the line.
struct ParseResult {
    std::optional<CaseConfig> config;
    std::string error;
};
ParseResult parseCaseConfig(const std::string& name, const std::string& text);

// The environment a case's run gets on top of the runner's own.
std::vector<std::pair<std::string, std::string>> runEnvironment(const CaseConfig& config,
                                                                 const std::filesystem::path& framePath);

// An RGB8 picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Picture&) const = default;
};

// Binary P6 with maxval 255, what the probe writes and pngtopnm gives; a
// binary P5 of the same depth (pngtopnm's form of a grey picture) reads as
// the same grey in all three channels.
std::optional<Picture> decodePpm(const std::string& bytes);
std::string encodePpm(const Picture& picture);

struct FrameDifference {
    bool sizeDiffers = false;
    std::uint64_t pixels = 0;    // pixels with a channel beyond the tolerance
    int largest = 0;             // largest channel difference seen
    int left = 0, top = 0, right = -1, bottom = -1;  // bounding box of those pixels
};
FrameDifference compareFrames(const Picture& expected, const Picture& result, int tolerance);

// The difference image: pixels within the tolerance as a dim grey copy of
// the expected picture, pixels beyond it in full red inside a yellow frame
// drawn three pixels outside them, so a change shows where it is against
// the scene. Pictures of different sizes give the larger extent, the part
// only one covers in blue.
Picture differenceImage(const Picture& expected, const Picture& result, int tolerance);

// The serial text of a run: standard error with the serial port traced,
// without the "[not-built]" placeholder lines, which say what the system
// lacks rather than what the guest did, and without the lines that start
// with one of `ignore`.
std::string serialText(const std::string& standardError, const std::vector<std::string>& ignore = {});

// The run's summary: the probe's closing GS register and dispatch count
// lines.
std::string summaryText(const std::string& standardOutput);

// The probe's RAM and GS memory hash line.
std::string hashText(const std::string& standardOutput);

// The first line where two texts differ, 1-based, with both lines, for a
// report; empty when they are equal.
std::string firstDifference(const std::string& expected, const std::string& result);

}  // namespace golden
