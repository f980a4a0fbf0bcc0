// Presenting the GS picture: the fit-to-window rectangle, the once-per-tick
// latch and the staging of the latched picture into the 640x512 texture.
#include <gtest/gtest.h>

#include <cstring>

#include "host_present.h"

namespace {

using vantorra::fitPictureInWindow;

TEST(PresentTest, PictureIsScaledToFitAndCentred) {
    struct Case {
        std::uint32_t w, h;
        int sw, sh;
        float x, y, width, height;
    };
    const Case cases[] = {
        {640, 448, 640, 448, 0, 0, 640, 448},
        // s = min(2.0, 1.607...): 1028.57 x 720, centred horizontally.
        {640, 448, 1280, 720, 125.714f, 0, 1028.571f, 720},
        {512, 448, 1280, 720, 228.571f, 0, 822.857f, 720},
        {640, 448, 640, 1000, 0, 276, 640, 448},
        // An empty picture counts as 1x1.
        {0, 0, 100, 50, 25, 0, 50, 50},
    };
    for (const Case& c : cases) {
        const auto r = fitPictureInWindow(c.w, c.h, c.sw, c.sh);
        EXPECT_NEAR(r.x, c.x, 1e-3) << c.w << "x" << c.h << " in " << c.sw << "x" << c.sh;
        EXPECT_NEAR(r.y, c.y, 1e-3);
        EXPECT_NEAR(r.width, c.width, 1e-3);
        EXPECT_NEAR(r.height, c.height, 1e-3);
    }
}

TEST(PresentTest, LatchHappensOnFirstPassThenOncePerTick) {
    vantorra::FrameLatchGate gate;
    EXPECT_TRUE(gate.shouldLatch(0));   // first pass, even at tick 0
    EXPECT_FALSE(gate.shouldLatch(0));  // same tick: upload only
    EXPECT_TRUE(gate.shouldLatch(1));
    EXPECT_FALSE(gate.shouldLatch(1));
    EXPECT_TRUE(gate.shouldLatch(5));
    EXPECT_TRUE(gate.shouldLatch(4));   // any change of tick latches
}

TEST(PresentTest, StagingCopiesRowsAndZeroesTheRest) {
    const std::uint32_t w = 512, h = 448;
    std::vector<std::uint8_t> picture(w * h * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::vector<std::uint8_t> staging(10, 0xEE);
    vantorra::stagePicture(picture, w, h, staging);
    ASSERT_EQ(staging.size(), 640u * 512 * 4);
    for (std::uint32_t y : {0u, 1u, 447u}) {
        EXPECT_EQ(std::memcmp(&staging[y * 2560], &picture[y * w * 4], w * 4), 0) << "row " << y;
        for (std::uint32_t x = w * 4; x < 2560; ++x) {
            ASSERT_EQ(staging[y * 2560 + x], 0) << "row " << y << " byte " << x;
        }
    }
    for (std::size_t i = 448 * 2560; i < staging.size(); ++i) {
        ASSERT_EQ(staging[i], 0);
    }

    // A picture wider and taller than the texture is clipped, and a buffer
    // shorter than width x height stops the copy early.
    std::vector<std::uint8_t> big(800 * 600 * 4, 9);
    vantorra::stagePicture(big, 800, 600, staging);
    EXPECT_EQ(staging[511 * 2560 + 2559], 9);
    std::vector<std::uint8_t> shortPicture(640 * 4 * 2, 5);
    vantorra::stagePicture(shortPicture, 640, 448, staging);
    EXPECT_EQ(staging[2560 + 4], 5);
    EXPECT_EQ(staging[2 * 2560], 0);
}

TEST(PresentTest, MagentaFillIsOpaque) {
    std::vector<std::uint8_t> staging;
    vantorra::fillMagenta(staging);
    ASSERT_EQ(staging.size(), 640u * 512 * 4);
    for (std::size_t i = 0; i < staging.size(); i += 4) {
        ASSERT_EQ(staging[i], 255);
        ASSERT_EQ(staging[i + 1], 0);
        ASSERT_EQ(staging[i + 2], 255);
        ASSERT_EQ(staging[i + 3], 255);
    }
}

}  // namespace
