// A font of our own, written by make_font_scene.py in the font file format,
// loaded with sceeFontLoadFont and drawn with sceeFontPrintfAt through the GIF
// DMA channel: the probe frame of the display must equal, byte for byte, the
// picture the script renders from the font's own data. The scene constants
// are the script's.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gs.h"
#include "ps2_font.h"
#include "ps2_memory.h"
#include "probe_settings.h"
#include "sdk_vu0font_fixture.h"

namespace {

using namespace sdk_vu0font_test;

constexpr std::uint32_t kScreenW = 128, kScreenH = 64;
constexpr std::uint32_t kTextX = 6, kTextY = 4;
constexpr std::uint32_t kVerticalShift = 0;
constexpr std::uint32_t kSpaceAdvance = 5 * 16;
constexpr std::uint32_t kColour = 0xFF40'C0F0;  // R F0, G C0, B 40, A FF
constexpr std::uint64_t kBackground = 0x80'5A28'14;  // R 20, G 40, B 90, A 0x80

constexpr std::uint32_t kGp = 0x00A0'8000;
constexpr std::uint32_t kFontFile = kArena;
constexpr std::uint32_t kFormat = 0x00A8'0000;
constexpr std::uint32_t kPacket = 0x00A9'0000;
constexpr std::uint32_t kPaletteBlock = 0x3000;
constexpr std::uint32_t kTextureBlock = 0x1000;
constexpr std::uint32_t kReturnAddress = 0x0010'5678;

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FontSceneTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        setReg(28, kGp);
    }

    // Frame buffer 0 (640 wide, PSMCT32) shown at 128 x 64 on circuit 1,
    // the drawing window at (0x6C0, 0x700), the background a flat sprite.
    void setUpDisplay() {
        GSRegisters& regs = runtime.memory().gs();
        regs.pmode = 1;
        regs.dispfb1 = 0x1400;
        regs.display1 = std::uint64_t{kScreenW - 1} << 32 | std::uint64_t{kScreenH - 1} << 44;
        GS& gs = runtime.gs();
        gs.writeRegister(0x4C, std::uint64_t{10} << 16);             // FRAME_1
        gs.writeRegister(0x18, 0x6C00ull | 0x7000ull << 32);          // XYOFFSET_1
        gs.writeRegister(0x40, 0x1FF'0000'027F'0000ull);              // SCISSOR_1
        gs.writeRegister(0x00, 6);                                    // PRIM sprite
        gs.writeRegister(0x01, kBackground);                          // RGBAQ
        gs.writeRegister(0x05, 0x6C00ull | 0x7000ull << 16);
        gs.writeRegister(0x05, (0x6C00ull + kScreenW * 16) | (0x7000ull + kScreenH * 16) << 16);
    }

    void sendOverGif(std::uint32_t address, std::uint32_t qwc) {
        PS2Memory& memory = runtime.memory();
        memory.writeIORegister(0x1000'A010, address);
        memory.writeIORegister(0x1000'A020, qwc);
        memory.writeIORegister(0x1000'A000, 0x101);
        memory.processPendingTransfers();
    }
};

TEST_F(FontSceneTest, PrintfAtDrawsTheScriptsReferencePicture) {
#ifndef VANTORRA_FONT_SCENE_DIR
    GTEST_SKIP() << "python3 was not found at configure time: no font scene";
#else
    const std::filesystem::path dir = VANTORRA_FONT_SCENE_DIR;
    const std::vector<std::uint8_t> font = readFile(dir / "scene.font");
    const std::vector<std::uint8_t> reference = readFile(dir / "reference.ppm");
    ASSERT_GT(font.size(), 16u + 8208u);
    ASSERT_FALSE(reference.empty());
    std::memcpy(host(kFontFile), font.data(), font.size());

    setUpDisplay();
    call(ps2_stubs::sceeFontInit, {kPaletteBlock, kScreenW, kScreenH, kVerticalShift});
    EXPECT_EQ(v0(), static_cast<std::int32_t>(kPaletteBlock + 4));
    call(ps2_stubs::sceeFontSetColour, {kColour});
    call(ps2_stubs::sceeFontLoadFont, {kFontFile, 0, kSpaceAdvance, kTextureBlock});
    std::int32_t imageSize = 0;
    std::memcpy(&imageSize, font.data() + 12, 4);
    EXPECT_EQ(v0(), static_cast<std::int32_t>(kTextureBlock) + imageSize / 128);

    const char format[] = "Ab %d!\xE9";
    std::memcpy(host(kFormat), format, sizeof(format));
    put32(kStack + 16, 7);  // the caller's further argument
    setReg(31, kReturnAddress);
    call(ps2_stubs::sceeFontPrintfAt, {kPacket, kTextX, kTextY, kFormat});
    EXPECT_EQ(ctx.pc, kReturnAddress);
    EXPECT_EQ(getRegU32(&ctx, 29), kStack);
    // Five glyphs: A, b, 7, ! and 0xE9 (the space draws nothing).
    ASSERT_EQ(v0(), 13 + 2 * 5);
    sendOverGif(kPacket, static_cast<std::uint32_t>(v0()));

    const std::filesystem::path frame =
        std::filesystem::temp_directory_path() / ("vantorra_font_scene_" + std::to_string(std::random_device{}()) + ".ppm");
    ::testing::internal::CaptureStdout();
    const bool exported = vantorra::exportProbeFrame(runtime.gs(), frame);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(exported);
    const std::vector<std::uint8_t> got = readFile(frame);
    std::filesystem::remove(frame);
    ASSERT_EQ(got.size(), reference.size());
    std::size_t first = got.size();
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != reference[i]) {
            first = std::min(first, i);
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first differing byte " << first;
    // The picture holds text, not only the background.
    std::size_t textBytes = 0;
    const std::size_t header = reference.size() - kScreenW * kScreenH * 3;
    for (std::size_t i = header; i + 2 < reference.size(); i += 3) {
        textBytes += reference[i] != 20 || reference[i + 1] != 40 || reference[i + 2] != 90;
    }
    EXPECT_GT(textBytes, 100u);
#endif
}

}  // namespace
