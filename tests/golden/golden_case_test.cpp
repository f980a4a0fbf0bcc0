// The golden runner's pieces: reading a case, the run environment it gives
// the probe, pictures, their comparison under a tolerance, the difference
// image, and the texts a run is reduced to.
#include <gtest/gtest.h>

#include "golden_case.h"

namespace {

using namespace golden;

// One colour throughout, so a test can change single pixels through at() and know that nothing
// else differs.
Picture flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) {
        p.rgb.insert(p.rgb.end(), {r, g, b});
    }
    return p;
}

// Points at the red byte, with green at [1] and blue at [2]. Coordinates are not checked, and the
// pointer is lost once rgb is resized or reassigned.
std::uint8_t* at(Picture& p, int x, int y) { return &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3]; }

// The values differ from the defaults nearly throughout, so a key that was parsed but not stored
// shows up. The text also covers a full-line comment, a trailing comment, an empty env value and a
// value with a second '='.
TEST(GoldenConfigTest, ReadsEveryKey) {
    const ParseResult r = parseCaseConfig("c", R"(# a case
program = demo
dispatches = 5000   # limit
frame = yes
frame_stride = 1000
pad_steps = 100:FFF7,200:FFBF
pad_hold_dispatches = 50
vblank_frames = 2
env = ZARN_TRACE_OZM_WAIT=
env = A=b=c
exit_code = 1
tolerance = 3
timeout = 30
compare = frames exit
sanitized_compare = exit
)");
    // An assertion rather than an expectation, since the next line dereferences the config; on
    // failure it prints the parser's message.
    ASSERT_TRUE(r.config) << r.error;
    const CaseConfig& c = *r.config;
    EXPECT_EQ(c.program, "demo");
    EXPECT_EQ(c.dispatches, 5000u);
    EXPECT_EQ(c.frameStride, 1000u);
    EXPECT_EQ(c.padSteps, "100:FFF7,200:FFBF");
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.tolerance, 3);
    EXPECT_EQ(c.timeoutSeconds, 30u);
    EXPECT_TRUE(c.compare.frames);
    EXPECT_FALSE(c.compare.serial);
    EXPECT_FALSE(c.compare.summary);
    EXPECT_FALSE(c.compare.hashes);
    ASSERT_TRUE(c.sanitizedCompare);
    // A list of just "exit" must give a value that is present with all four flags off, which is
    // different from the key not being given.
    EXPECT_FALSE(c.sanitizedCompare->frames || c.sanitizedCompare->serial || c.sanitizedCompare->summary ||
                 c.sanitizedCompare->hashes);

    const auto env = runEnvironment(c, "/r/frame.ppm");
    // Vectors compare in order, so this also fixes the sequence: the settings the code knows
    // first, then the case's env entries as they stood in the file.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"ZARN_TRACE_SERIAL", "1"},           {"ZARN_PROBE_FRAME", "/r/frame.ppm"},
        {"ZARN_PROBE_FRAME_STRIDE", "1000"},  {"ZARN_PROBE_PAD_STEPS", "100:FFF7,200:FFBF"},
        {"ZARN_PROBE_PAD_HOLD_DISPATCHES", "50"}, {"ZARN_PROBE_VBLANK_FRAMES", "2"},
        {"ZARN_TRACE_OZM_WAIT", ""},          {"A", "b=c"},
    };
    EXPECT_EQ(env, want);
}

TEST(GoldenConfigTest, DefaultsExportOnlyTheFinalFrameAndCompareEverything) {
    const ParseResult r = parseCaseConfig("c", "program = arith\ndispatches = 2\nframe = no\n");
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->exitCode, 0);
    EXPECT_EQ(r.config->tolerance, 0);
    EXPECT_TRUE(r.config->compare.frames && r.config->compare.serial && r.config->compare.summary &&
                r.config->compare.hashes);
    const auto env = runEnvironment(*r.config, "f.ppm");
    // With frame = no and the rest left at zero or empty, only the serial trace variable remains;
    // the frame path handed in is not used.
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0].first, "ZARN_TRACE_SERIAL");
}

// Lines are counted from 1, and the errors about missing or conflicting keys have no line number,
// because they are found after the last line. "20x" covers a number with a tail, and 256 is the
// first value above the tolerance range.
TEST(GoldenConfigTest, RejectsBadCasesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"program = demo\ndispatches = 2\ncolour = red\n", "c/case.conf:3: unknown key \"colour\""},
        {"program = demo\ndispatches = 1\n", "c/case.conf:2: bad value \"1\" for dispatches"},
        {"program = demo\ndispatches = 20x\n", "c/case.conf:2: bad value \"20x\" for dispatches"},
        {"program = demo\ndispatches = 2\ntolerance = 256\n", "c/case.conf:3: bad value \"256\" for tolerance"},
        {"program = demo\ndispatches = 2\ncompare = frames pixels\n", "c/case.conf:3: bad value"},
        {"program = demo\ndispatches = 2\nenv = =x\n", "c/case.conf:3: bad value"},
        {"program = demo\ndispatches = 2\nsanitized_compare = most\n", "c/case.conf:3: bad value"},
        {"program = demo\nframe maybe\n", "c/case.conf:2: expected key = value"},
        {"dispatches = 2\n", "c/case.conf: no program"},
        {"program = demo\n", "c/case.conf: no dispatches"},
        {"program = demo\ndispatches = 9\nframe = no\nframe_stride = 3\n", "frame_stride needs frame = yes"},
    };
    for (const auto& c : cases) {
        const ParseResult r = parseCaseConfig("c", c.text);
        EXPECT_FALSE(r.config) << c.text;
        // Looks for the expected text anywhere in the message, so a row may give just the part
        // that matters.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

TEST(GoldenPictureTest, PpmRoundTripAndMalformedFiles) {
    Picture p = flat(3, 2, 1, 2, 3);
    // Makes the last pixel differ from the others, so a round trip that loses or moves samples
    // cannot pass by luck.
    at(p, 2, 1)[0] = 200;
    const std::string bytes = encodePpm(p);
    EXPECT_EQ(bytes.substr(0, 11), "P6\n3 2\n255\n");
    const auto back = decodePpm(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == p);
    // One byte short here and one byte over on the next line: the sample count has to be exact in
    // both directions.
    EXPECT_FALSE(decodePpm(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decodePpm(bytes + "x"));
    // The header is 11 bytes long, so substr(11) is the samples alone and each of these two files
    // has a single fault, first the maxval and then the magic.
    EXPECT_FALSE(decodePpm("P6\n3 2\n65535\n" + bytes.substr(11)));
    EXPECT_FALSE(decodePpm("P3\n3 2\n255\n" + bytes.substr(11)));
    EXPECT_FALSE(decodePpm(""));
    // The length 13 is the 11 header bytes plus two samples. Each grey sample has to come back
    // three times; the length 12 further down leaves one sample missing.
    const auto grey = decodePpm(std::string("P5\n2 1\n255\n\x10\xF0", 13));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->rgb, (std::vector<std::uint8_t>{0x10, 0x10, 0x10, 0xF0, 0xF0, 0xF0}));
    EXPECT_FALSE(decodePpm(std::string("P5\n2 1\n255\n\x10", 12)));
}

TEST(GoldenPictureTest, ToleranceBoundsThePerChannelDifference) {
    const Picture expected = flat(8, 6, 100, 100, 100);
    Picture result = expected;
    at(result, 2, 1)[1] = 103;  // +3 in green
    at(result, 5, 4)[2] = 97;   // -3 in blue
    // Both changes are 3, one up and one down, so a tolerance of 2 must catch them regardless of
    // sign. The box then runs from (2, 1) to (5, 4), the two changed pixels being its corners.
    const FrameDifference strict = compareFrames(expected, result, 2);
    EXPECT_FALSE(strict.sizeDiffers);
    EXPECT_EQ(strict.pixels, 2u);
    EXPECT_EQ(strict.largest, 3);
    EXPECT_EQ(strict.left, 2);
    EXPECT_EQ(strict.top, 1);
    EXPECT_EQ(strict.right, 5);
    EXPECT_EQ(strict.bottom, 4);
    // The tolerance is inclusive: a difference of exactly 3 passes at 3.
    EXPECT_EQ(compareFrames(expected, result, 3).pixels, 0u);
    EXPECT_EQ(compareFrames(expected, expected, 0).pixels, 0u);
    // Even a tolerance of 255, which accepts any colour, does not excuse a different size.
    EXPECT_TRUE(compareFrames(expected, flat(8, 5, 100, 100, 100), 255).sizeDiffers);
}

TEST(GoldenPictureTest, DifferenceImageMarksChangedPixelsRedOverADimScene) {
    Picture expected = flat(12, 9, 0, 0, 0);
    // The white corner is set before the copy, so it is the same in both pictures and tests the
    // dimming, not the marking.
    at(expected, 0, 0)[0] = at(expected, 0, 0)[1] = at(expected, 0, 0)[2] = 255;
    Picture result = expected;
    at(result, 6, 4)[0] = 255;
    Picture d = differenceImage(expected, result, 0);
    ASSERT_EQ(d.width, 12);
    ASSERT_EQ(d.height, 9);
    const auto is = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::uint8_t* px = at(d, x, y);
        return px[0] == r && px[1] == g && px[2] == b;
    };
    EXPECT_TRUE(is(6, 4, 255, 0, 0));
    // The frame three pixels out, and nothing between it and the pixel.
    EXPECT_TRUE(is(3, 1, 255, 255, 0));
    // The changed pixel is at (6, 4), so three pixels out gives the corners (3, 1) and (9, 7).
    EXPECT_TRUE(is(9, 7, 255, 255, 0));
    EXPECT_TRUE(is(3, 4, 255, 255, 0));
    // The line is one pixel wide: x = 4 is already inside it and x = 10 already outside.
    EXPECT_FALSE(is(4, 4, 255, 255, 0));
    EXPECT_FALSE(is(10, 4, 255, 255, 0));
    // Unchanged pixels are grey, dimmed so red stands out.
    const std::uint8_t* white = at(d, 0, 0);
    const std::uint8_t* black = at(d, 11, 8);
    EXPECT_EQ(white[0], white[1]);
    EXPECT_EQ(white[1], white[2]);
    EXPECT_GT(white[0], black[0]);
    // White comes out as 24 + 255 / 4 = 87 in whole numbers, well below the bound.
    EXPECT_LT(white[0], 128);
    // Equal pictures: no red, no frame.
    const Picture same = differenceImage(expected, expected, 0);
    // Red, yellow and blue all have unequal channels, so equal channels in each pixel rule out any
    // mark.
    for (std::size_t i = 0; i < same.rgb.size(); i += 3) {
        EXPECT_TRUE(same.rgb[i] == same.rgb[i + 1] && same.rgb[i + 1] == same.rgb[i + 2]) << i / 3;
    }

    // At tolerance 255 no pixel turns red, so no yellow frame is drawn that could cover the blue
    // column.
    Picture wider = differenceImage(expected, flat(13, 9, 0, 0, 0), 255);
    ASSERT_EQ(wider.width, 13);
    EXPECT_EQ(at(wider, 12, 1)[2], 255);  // only one picture covers this column
}

TEST(GoldenTextTest, SerialSummaryAndFirstDifference) {
    const std::string err =
        "[not-built] zarn::vu::EeVif1::advance is not built yet\nhello 01ff\n"
        "Warning: Function at address 0xf00000 not found\npartial";
    // The last line has no newline and must not gain one.
    EXPECT_EQ(serialText(err), "hello 01ff\nWarning: Function at address 0xf00000 not found\npartial");
    // Two prefixes at once, each of which removes its own line, on top of the placeholder that is
    // dropped in any case.
    EXPECT_EQ(serialText(err, {"Warning: Function", "hello"}), "partial");

    const std::string out =
        "[bootstrap] first EE dispatch 0x100000\n[bootstrap] dispatch 1 PC 0x100000\n"
        "[bootstrap] GS register writes: 8 PMODE=0xff25\n[bootstrap] EE dispatch boundary calls: 2\n"
        "[probe:hash] rdram=0x1 gs=0x2\n[probe:frame] 640x448 display_fbp=0x0\n";
    EXPECT_EQ(summaryText(out),
              "[bootstrap] GS register writes: 8 PMODE=0xff25\n[bootstrap] EE dispatch boundary calls: 2\n");
    EXPECT_EQ(hashText(out), "[probe:hash] rdram=0x1 gs=0x2\n");

    EXPECT_EQ(firstDifference("a\nb\n", "a\nb\n"), "");
    EXPECT_EQ(firstDifference("a\nb\n", "a\nc\n"), "line 2: expected \"b\", got \"c\"");
    EXPECT_EQ(firstDifference("a\n", "a\nextra\n"), "line 2: expected end of text, got \"extra\"");
    // Line by line these are the same, so the missing final newline has to be reported in words of
    // its own.
    EXPECT_EQ(firstDifference("a\n", "a"), "line endings differ");
}

}  // namespace
