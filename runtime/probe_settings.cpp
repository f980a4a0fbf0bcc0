/*
 * Turns environment variables into probe settings in two passes, and saves GS pictures as image
 * files. The first pass installs trace wrappers and sets the watch address; the second fills the
 * pad schedule, hold time and frame exports, checking later values against earlier ones, so the
 * order of its blocks matters. Both return 0, or 2 after a message on stderr, and whatever was
 * stored before a failure stays stored.
 */
#include "probe_settings.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "capped_log.h"
#include "gs.h"
#include "host_platform.h"
#include "probe_wrappers.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace vantorra {

namespace {

// This lies 512 bytes below the end of 32 MiB RAM, and is also the highest address
// ZARN_PROBE_WATCH_ADDRESS accepts.
constexpr std::uint32_t kBootStackWatchAddress = 0x1FFFE00;

// The 2 travels back through the settings functions to main, which returns it as the exit code.
int invalid(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    return 2;
}

// Absent and malformed text both give nullopt, so callers test the variable itself first to tell a
// missing setting from a bad one.
std::optional<std::uint32_t> wholeNumber(const std::optional<std::string>& text, int base) {
    std::uint32_t value = 0;
    if (!text || !parseProbeNumber(*text, value, base)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

EnvReader processEnvironment() {
    return [](const char* name) { return host::readEnv(name); };
}

// Accepts bare digits only, with no sign, space or 0x prefix, and leaves result untouched on
// failure.
bool parseProbeNumber(const std::string& text, std::uint32_t& result, int base) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0 || digit >= base) {
            return false;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps value within 32 bits before the next multiply, so the
        // 64-bit product cannot wrap. "4294967295" passes; "4294967296" fails on its last digit.
        if (value > 0xFFFF'FFFFull) {
            return false;
        }
    }
    result = static_cast<std::uint32_t>(value);
    return true;
}

int applyProbeLoadSettings(PS2Runtime& runtime, ProbeSettings& settings, const EnvReader& env) {
    // Only the presence of a value counts here, not its text, so "0" also turns the trace on.
    if (env("ZARN_TRACE_PAL_RESOURCE_LOOP")) {
        installResourceLoopWrappers(runtime);
    }
    if (env("ZARN_TRACE_PAL_MC_INFO")) {
        installMcInfoWrapper(runtime);
    }
    if (env("ZARN_TRACE_PAL_PAD_READ")) {
        installPadReadWrapper(runtime);
    }
    if (env("ZARN_TRACE_IPU_RESUME")) {
        installIpuRefillWrapper(runtime);
    }
    settings.traceBootStack = env("ZARN_TRACE_BOOT_STACK").has_value();
    if (settings.traceBootStack) {
        ps2SetPathWatchAddr(kBootStackWatchAddress);
    }
    if (auto watch = env("ZARN_PROBE_WATCH_ADDRESS")) {
        std::string digits = *watch;
        // The number parser refuses a prefix, so it is cut off first; a bare "0x" leaves empty
        // text, which is refused below.
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits = digits.substr(2);
        }
        std::uint32_t address = 0;
        // Boot-stack tracing sets its address through the same call, so asking for both is an
        // error rather than letting the later one win.
        if (settings.traceBootStack || !parseProbeNumber(digits, address, 16) || address > kBootStackWatchAddress) {
            return invalid(
                "ZARN_PROBE_WATCH_ADDRESS needs a hexadecimal EE RAM address and cannot be combined with "
                "ZARN_TRACE_BOOT_STACK\n");
        }
        ps2SetPathWatchAddr(address);
    }
    if (env("ZARN_TRACE_MC_CHDIR")) {
        installMcChdirWrapper(runtime);
    }
    return 0;
}

int readProbeRunSettings(ProbeSettings& settings, std::uint32_t dispatchLimit, const EnvReader& env) {
    settings.traceOzmWait = env("ZARN_TRACE_OZM_WAIT").has_value();

    const auto startAtText = env("ZARN_PROBE_START_AT");
    std::optional<std::uint32_t> startAt;
    if (startAtText) {
        startAt = wholeNumber(startAtText, 10);
        // The threshold must lie from 1 to dispatchLimit - 1.
        if (!startAt || *startAt == 0 || *startAt >= dispatchLimit) {
            return invalid("Invalid Start-button probe threshold\n");
        }
    }
    if (const auto maskText = env("ZARN_PROBE_PAD_MASK")) {
        const auto mask = wholeNumber(maskText, 16);
        // In an active-low mask a clear bit is a press: FFF7 clears bit 3, while FFFF would press
        // nothing and is refused.
        if (!startAt || !mask || *mask >= 0xFFFF) {
            return invalid("ZARN_PROBE_PAD_MASK needs an active-low 16-bit hexadecimal mask and ZARN_PROBE_START_AT\n");
        }
        settings.padMask = *mask;
    }
    if (startAt) {
        // Without ZARN_PROBE_PAD_MASK this step uses the mask that settings already held on entry.
        settings.schedule = {ProbePadStep{*startAt, settings.padMask}};
    }

    if (const auto steps = env("ZARN_PROBE_PAD_STEPS")) {
        settings.padStepsGiven = true;
        if (steps->empty() || startAt) {
            return invalid("ZARN_PROBE_PAD_STEPS needs dispatch:mask pairs and replaces ZARN_PROBE_START_AT\n");
        }
        // The list is built apart and moved into settings only when every pair has passed.
        std::vector<ProbePadStep> schedule;
        std::size_t begin = 0;
        while (true) {
            const std::size_t comma = steps->find(',', begin);
            // "100:FFF7,250:BFFF" gives steps at dispatches 100 and 250. A trailing comma leaves
            // an empty last piece, which has no colon and fails the whole list.
            const std::string piece = steps->substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
            const std::size_t colon = piece.find(':');
            ProbePadStep step;
            // The colon test comes first because the substr calls depend on it, and step's fields
            // are compared only after both have parsed. Strictly rising dispatches also rule out
            // duplicates.
            const bool ok = colon != std::string::npos && parseProbeNumber(piece.substr(0, colon), step.dispatch, 10) &&
                            parseProbeNumber(piece.substr(colon + 1), step.mask, 16) && step.dispatch != 0 &&
                            step.dispatch < dispatchLimit && step.mask <= 0xFFFE &&
                            (schedule.empty() || step.dispatch > schedule.back().dispatch);
            if (!ok) {
                return invalid("Invalid probe pad schedule. Use increasing dispatches and active-low hexadecimal masks.\n");
            }
            schedule.push_back(step);
            if (comma == std::string::npos) {
                break;
            }
            begin = comma + 1;
        }
        settings.schedule = std::move(schedule);
    }

    if (const auto frame = env("ZARN_PROBE_FRAME"); frame && !frame->empty()) {
        // Environment text is UTF-8 here (the host layer reads it as wide
        // characters where the platform has them).
        settings.framePath = std::filesystem::path(std::u8string(frame->begin(), frame->end()));
    }
    if (const auto strideText = env("ZARN_PROBE_FRAME_STRIDE")) {
        const auto stride = wholeNumber(strideText, 10);
        // The frame path must already be read by now, since a stride without a file to write is
        // refused.
        if (!stride || *stride == 0 || !settings.framePath) {
            return invalid("ZARN_PROBE_FRAME_STRIDE needs a positive dispatch interval and ZARN_PROBE_FRAME\n");
        }
        settings.frameStride = *stride;
    }
    if (const auto holdText = env("ZARN_PROBE_PAD_HOLD_DISPATCHES")) {
        const auto hold = wholeNumber(holdText, 10);
        // The empty test guards back(). Steps accepted above lie below dispatchLimit, so the
        // subtraction does not wrap: a last step at 900 with a limit of 1000 allows holds of 1 to
        // 99.
        if (!hold || *hold == 0 || settings.schedule.empty() ||
            *hold >= dispatchLimit - settings.schedule.back().dispatch) {
            return invalid("ZARN_PROBE_PAD_HOLD_DISPATCHES needs a positive duration within the probe limit\n");
        }
        settings.holdDispatches = *hold;
    }
    if (const auto vblankText = env("ZARN_PROBE_VBLANK_FRAMES")) {
        const auto frames = wholeNumber(vblankText, 10);
        if (!frames || *frames == 0 || settings.schedule.empty() || !settings.framePath) {
            return invalid("ZARN_PROBE_VBLANK_FRAMES needs a positive count, a pad input and ZARN_PROBE_FRAME\n");
        }
        settings.vblankFrames = *frames;
    }
    return 0;
}

// The old extension is dropped and the suffix is appended without a separator, so it must bring
// its own: "out/shot.ppm" with "_100.ppm" gives "out/shot_100.ppm".
std::filesystem::path probeFrameName(const std::filesystem::path& framePath, const std::string& suffix) {
    std::filesystem::path name = framePath;
    name.replace_extension();
    name += suffix;
    return name;
}

bool exportProbeFrame(GS& gs, const std::filesystem::path& path) {
    gs.latchHostPresentationFrame();
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0, displayBase = 0, sourceBase = 0;
    bool preferred = false;
    // The exact size check lets the loop below read whole four-byte pixels without going past the
    // end.
    if (!gs.copyLatchedHostPresentationFrame(rgba, width, height, &displayBase, &sourceBase, &preferred) ||
        width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        return false;
    }
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Alpha is dropped because a binary PPM holds three bytes per pixel.
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        // Closing flushes buffered bytes, so a write that fails only at that point still shows in
        // the test that follows.
        out.close();
        if (!out) {
            return false;
        }
    }
    writeLine(stdout, "[probe:frame] " + std::to_string(width) + "x" + std::to_string(height) +
                          " display_fbp=" + hex(displayBase) + " source_fbp=" + hex(sourceBase) +
                          " preferred_source=" + (preferred ? "1" : "0"));
    return true;
}

}  // namespace vantorra
