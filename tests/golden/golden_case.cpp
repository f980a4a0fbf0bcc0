/*
 * Holds the pure half of the golden runner: text and bytes come in as strings, and a case's
 * settings, environment, pictures and comparison results go out, with no file opened here. A case
 * starts in parseCaseConfig, whose CaseConfig then feeds runEnvironment and supplies the tolerance
 * and ignore list to the comparisons. Picture bytes pass through decodePpm before compareFrames or
 * differenceImage can index them, since both trust rgb to hold width * height * 3 bytes. The text
 * functions reduce a run's output to the lines worth keeping, and firstDifference then words the
 * first mismatch. No state is shared between calls, so cases can be handled on several threads at
 * once.
 */
#include "golden_case.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace golden {

namespace {

// Carriage return counts as blank, so a file with CRLF line ends parses like one with plain
// newlines. Text made of blanks alone gives an empty string, which parseCaseConfig relies on to
// skip such lines.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The whole text has to be one number: for "20x" from_chars stops at the x, so ptr is not last and
// the result is false. Leading blanks, a plus sign and values too large for T fail too, as does a
// minus sign when T is unsigned. Since out may already hold 20 in that example, the caller must
// drop it on failure.
template <typename T>
bool parseNumber(const std::string& text, T& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && !text.empty();
}

bool parseBool(const std::string& text, bool& out) {
    if (text == "yes") {
        out = true;
        return true;
    }
    if (text == "no") {
        out = false;
        return true;
    }
    return false;
}

// Starts with everything off, so the words given are the complete list and not additions to the
// defaults. "exit" is accepted but sets no flag, which gives a case a way to say that no output is
// compared; an empty list is refused instead. After a false return out may be partly filled.
bool parseCompare(const std::string& text, Compare& out) {
    out = Compare{false, false, false, false};
    std::istringstream words(text);
    bool any = false;
    for (std::string word; words >> word;) {
        any = true;
        if (word == "frames") {
            out.frames = true;
        } else if (word == "serial") {
            out.serial = true;
        } else if (word == "summary") {
            out.summary = true;
        } else if (word == "hashes") {
            out.hashes = true;
        } else if (word != "exit") {
            return false;
        }
    }
    return any;
}

// With a start position of 0, rfind can match at index 0 and nowhere else, so a long line is not
// searched through.
bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

}  // namespace

// Stops at the first bad line and returns no config then, so half-filled settings cannot escape. A
// repeated key overwrites the earlier value, except env and serial_ignore, which add an entry each
// time. Conditions that involve a missing key or two keys wait until the loop is over, because
// keys may come in any order.
ParseResult parseCaseConfig(const std::string& name, const std::string& text) {
    CaseConfig config;
    config.name = name;
    bool haveDispatches = false;
    std::istringstream in(text);
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's place in the file.
        ++number;
        // The comment is cut off before the line is split, so no value can contain '#'. Without
        // one, find gives npos and substr keeps the whole line.
        const std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty()) {
            continue;
        }
        const auto fail = [&](const std::string& why) {
            return ParseResult{std::nullopt, name + "/case.conf:" + std::to_string(number) + ": " + why};
        };
        // The first '=' splits the line and later ones stay in the value: "env = A=b=c" gives the
        // key env and the value A=b=c.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            return fail("expected key = value");
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        bool ok = true;
        if (key == "program") {
            config.program = value;
            ok = !value.empty();
        } else if (key == "dispatches") {
            ok = parseNumber(value, config.dispatches) && config.dispatches >= 2;
            haveDispatches = ok;
        } else if (key == "frame") {
            ok = parseBool(value, config.frame);
        } else if (key == "frame_stride") {
            // Zero is the stored default for "off", so writing it out is refused; leaving the key
            // out is the way to switch it off. The pad hold and vblank keys follow the same rule.
            ok = parseNumber(value, config.frameStride) && config.frameStride != 0;
        } else if (key == "pad_steps") {
            config.padSteps = value;
            ok = !value.empty();
        } else if (key == "pad_hold_dispatches") {
            ok = parseNumber(value, config.padHoldDispatches) && config.padHoldDispatches != 0;
        } else if (key == "vblank_frames") {
            ok = parseNumber(value, config.vblankFrames) && config.vblankFrames != 0;
        } else if (key == "env") {
            // Splits the value again at its own first '=', so A=b=c sets A to b=c. An empty value
            // such as "A=" is allowed, but a separator at position 0 would leave the variable
            // without a name.
            const auto sep = value.find('=');
            ok = sep != std::string::npos && sep != 0;
            if (ok) {
                config.env.emplace_back(value.substr(0, sep), value.substr(sep + 1));
            }
        } else if (key == "exit_code") {
            // An exit status read back with WEXITSTATUS has eight bits, so a larger or negative
            // expectation could never be met.
            ok = parseNumber(value, config.exitCode) && config.exitCode >= 0 && config.exitCode <= 255;
        } else if (key == "tolerance") {
            ok = parseNumber(value, config.tolerance) && config.tolerance >= 0 && config.tolerance <= 255;
        } else if (key == "timeout") {
            ok = parseNumber(value, config.timeoutSeconds) && config.timeoutSeconds != 0;
        } else if (key == "compare") {
            ok = parseCompare(value, config.compare);
        } else if (key == "sanitized_compare") {
            // The optional must hold a Compare before it can be dereferenced for parseCompare to
            // fill. Having a value at all is what marks the key as given, even when its flags all
            // end up off.
            config.sanitizedCompare.emplace();
            ok = parseCompare(value, *config.sanitizedCompare);
        } else if (key == "serial_ignore") {
            // An empty prefix would match every line and blank out the serial text, hence the
            // check. The value has been trimmed, so a prefix cannot end in a space.
            config.serialIgnore.push_back(value);
            ok = !value.empty();
        } else {
            return fail("unknown key \"" + key + "\"");
        }
        if (!ok) {
            return fail("bad value \"" + value + "\" for " + key);
        }
    }
    if (config.program.empty()) {
        return {std::nullopt, name + "/case.conf: no program"};
    }
    if (!haveDispatches) {
        return {std::nullopt, name + "/case.conf: no dispatches (at least 2)"};
    }
    // Checkpoint frames go together with the final one; this can be judged only here because frame
    // may be set after frame_stride.
    if (config.frameStride != 0 && !config.frame) {
        return {std::nullopt, name + "/case.conf: frame_stride needs frame = yes"};
    }
    return {config, ""};
}

// Settings left at zero or empty are not passed at all, so the probe sees those variables as this
// function leaves them: absent. The result is an ordered list in which a name may occur twice.
std::vector<std::pair<std::string, std::string>> runEnvironment(const CaseConfig& config,
                                                                 const std::filesystem::path& framePath) {
    std::vector<std::pair<std::string, std::string>> env = {{"ZARN_TRACE_SERIAL", "1"}};
    if (config.frame) {
        env.emplace_back("ZARN_PROBE_FRAME", framePath.string());
    }
    if (config.frameStride != 0) {
        env.emplace_back("ZARN_PROBE_FRAME_STRIDE", std::to_string(config.frameStride));
    }
    if (!config.padSteps.empty()) {
        env.emplace_back("ZARN_PROBE_PAD_STEPS", config.padSteps);
    }
    if (config.padHoldDispatches != 0) {
        env.emplace_back("ZARN_PROBE_PAD_HOLD_DISPATCHES", std::to_string(config.padHoldDispatches));
    }
    if (config.vblankFrames != 0) {
        env.emplace_back("ZARN_PROBE_VBLANK_FRAMES", std::to_string(config.vblankFrames));
    }
    // The case's own variables go last so that a reader who assigns in order, as the runner does,
    // lets them override the ones above.
    env.insert(env.end(), config.env.begin(), config.env.end());
    return env;
}

std::optional<Picture> decodePpm(const std::string& bytes) {
    // Header: "P6" (or "P5", grey, which pngtopnm gives for a grey PNG),
    // whitespace-separated width, height, maxval, one
    // whitespace byte, then the samples. Comments are not expected here.
    std::size_t pos = 0;
    // Stops on the whitespace after a word without consuming it. That matters after maxval, where
    // exactly one byte separates the header from the samples. The four calls below have to stay in
    // this order, as they share pos.
    const auto token = [&]() -> std::optional<std::string> {
        while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) {
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) {
            ++pos;
        }
        if (begin == pos) {
            return std::nullopt;
        }
        return bytes.substr(begin, pos - begin);
    };
    const auto magic = token();
    const auto w = token();
    const auto h = token();
    const auto maxval = token();
    Picture picture;
    const bool grey = magic && *magic == "P5";
    // The tests for missing tokens come before the dereferences and rely on short-circuiting. The
    // limit of 8192 a side keeps the sample count at no more than 201,326,592, so a forged or
    // damaged header cannot ask for a huge buffer.
    if (!magic || (*magic != "P6" && !grey) || !w || !h || !maxval || *maxval != "255" || pos >= bytes.size() ||
        !parseNumber(*w, picture.width) || !parseNumber(*h, picture.height) || picture.width <= 0 ||
        picture.height <= 0 || picture.width > 8192 || picture.height > 8192) {
        return std::nullopt;
    }
    // Skips one byte and no more: a first sample of 0x20 or 0x0A looks like whitespace but belongs
    // to the picture.
    ++pos;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    // Neither missing nor surplus bytes are accepted. A 3x2 P6 needs exactly 18 after the header,
    // a P5 of that size needs 6.
    if (bytes.size() - pos != (grey ? pixels : pixels * 3)) {
        return std::nullopt;
    }
    if (grey) {
        picture.rgb.reserve(pixels * 3);
        for (std::size_t i = pos; i < bytes.size(); ++i) {
            picture.rgb.insert(picture.rgb.end(), 3, static_cast<std::uint8_t>(bytes[i]));
        }
    } else {
        picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    }
    return picture;
}

std::string encodePpm(const Picture& picture) {
    std::string out = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    out.append(picture.rgb.begin(), picture.rgb.end());
    return out;
}

// On a size mismatch it returns with pixels still 0, so a caller has to look at sizeDiffers as
// well before calling two pictures equal.
FrameDifference compareFrames(const Picture& expected, const Picture& result, int tolerance) {
    FrameDifference d;
    if (expected.width != result.width || expected.height != result.height) {
        d.sizeDiffers = true;
        return d;
    }
    // Left and top start one past the picture and right and bottom at -1, so the first differing
    // pixel sets all four sides.
    d.left = expected.width;
    d.top = expected.height;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * expected.width + x) * 3;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(expected.rgb[i + c]) - int(result.rgb[i + c])));
            }
            // Taken before the tolerance test, so largest also reports differences that were
            // accepted.
            d.largest = std::max(d.largest, worst);
            if (worst > tolerance) {
                ++d.pixels;
                d.left = std::min(d.left, x);
                d.top = std::min(d.top, y);
                d.right = std::max(d.right, x);
                d.bottom = std::max(d.bottom, y);
            }
        }
    }
    // Takes back the starting values, which would otherwise read as a position outside the
    // picture. Right and bottom stay -1, which marks the box as empty.
    if (d.pixels == 0) {
        d.left = d.top = 0;
    }
    return d;
}

Picture differenceImage(const Picture& expected, const Picture& result, int tolerance) {
    Picture out;
    out.width = std::max(expected.width, result.width);
    out.height = std::max(expected.height, result.height);
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
    const auto inside = [](const Picture& p, int x, int y) { return x < p.width && y < p.height; };
    FrameDifference box;
    box.left = out.width;
    box.top = out.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t* px = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
            const bool inE = inside(expected, x, y);
            const bool inR = inside(result, x, y);
            if (!inE || !inR) {
                // The buffer was filled with zeros, so setting the blue channel alone gives pure
                // blue.
                px[2] = 255;
                continue;
            }
            // Each picture is indexed with its own width, because the rows have different lengths
            // when the sizes differ.
            const std::uint8_t* e = &expected.rgb[(static_cast<std::size_t>(y) * expected.width + x) * 3];
            const std::uint8_t* r = &result.rgb[(static_cast<std::size_t>(y) * result.width + x) * 3];
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(e[c]) - int(r[c])));
            }
            if (worst > tolerance) {
                px[0] = 255;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            } else {
                // The weights add up to 1000, so luma stays within 0 to 255 and the result within
                // 24 to 87. White gives 24 + 63 = 87 and black 24, dark enough for the marks to
                // stand out.
                const int luma = (299 * e[0] + 587 * e[1] + 114 * e[2]) / 1000;
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(24 + luma / 4);
            }
        }
    }
    // A yellow frame a few pixels outside the changed pixels, so that even
    // a single changed pixel is easy to find.
    if (box.right >= 0) {
        // The box still has right = -1 when nothing turned red, and no frame is drawn then. A
        // single pixel at (6, 4) gives x from 3 to 9 and y from 1 to 7. Red pixels all lie inside
        // the box, so the frame cannot paint over one.
        const int x0 = box.left - 3, x1 = box.right + 3, y0 = box.top - 3, y1 = box.bottom + 3;
        const auto mark = [&](int x, int y) {
            // The margin can reach past the picture for a change near its edge; those points are
            // dropped, and the rest of the frame still shows.
            if (x >= 0 && y >= 0 && x < out.width && y < out.height) {
                std::uint8_t* px = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
                px[0] = px[1] = 255;
                px[2] = 0;
            }
        };
        for (int x = x0; x <= x1; ++x) {
            mark(x, y0);
            mark(x, y1);
        }
        for (int y = y0; y <= y1; ++y) {
            mark(x0, y);
            mark(x1, y);
        }
    }
    return out;
}

std::string serialText(const std::string& standardError, const std::vector<std::string>& ignore) {
    std::string out;
    std::size_t pos = 0;
    while (pos < standardError.size()) {
        std::size_t end = standardError.find('\n', pos);
        // Takes the newline along with its line, so a last line without one is kept exactly as it
        // was, and that difference stays visible to firstDifference.
        end = end == std::string::npos ? standardError.size() : end + 1;
        const std::string line = standardError.substr(pos, end - pos);
        const bool ignored = std::any_of(ignore.begin(), ignore.end(),
                                         [&](const std::string& prefix) { return startsWith(line, prefix); });
        if (!ignored && !startsWith(line, "[not-built] ")) {
            out += line;
        }
        pos = end;
    }
    return out;
}

std::string summaryText(const std::string& standardOutput) {
    std::string out;
    std::istringstream in(standardOutput);
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, "[bootstrap] GS register writes: ") ||
            startsWith(line, "[bootstrap] EE dispatch boundary calls: ")) {
            // getline drops the newline and this puts one back, so the last line ends in a newline
            // even if the output was cut off before it.
            out += line + "\n";
        }
    }
    return out;
}

std::string hashText(const std::string& standardOutput) {
    std::string out;
    std::istringstream in(standardOutput);
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, "[probe:hash] ")) {
            out += line + "\n";
        }
    }
    return out;
}

std::string firstDifference(const std::string& expected, const std::string& result) {
    if (expected == result) {
        return "";
    }
    std::istringstream e(expected);
    std::istringstream r(result);
    for (int line = 1;; ++line) {
        std::string le;
        std::string lr;
        const bool he = static_cast<bool>(std::getline(e, le));
        const bool hr = static_cast<bool>(std::getline(r, lr));
        // Both texts ran out with no unequal line, yet they are not equal, so what differs is the
        // newline at the very end, as with "a\n" against "a". Because equal texts returned
        // earlier, the loop always ends here or at the test below.
        if (!he && !hr) {
            return "line endings differ";
        }
        if (!he || !hr || le != lr) {
            return "line " + std::to_string(line) + ": expected " + (he ? "\"" + le + "\"" : "end of text") +
                   ", got " + (hr ? "\"" + lr + "\"" : "end of text");
        }
    }
}

}  // namespace golden
