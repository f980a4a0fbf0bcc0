// Our guest C program guest/corpus/font_vu0.c, compiled by the cross
// toolchain and translated, with the font and VU0 handlers bound at its stub
// functions: arguments as its compiler passes them (a fifth argument on the
// stack, a float in an integer register, a float result in f0), the font
// settings at its own gp, and the packet it sends itself over the GIF DMA
// channel. The displayed picture must be the script's reference picture.
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gs.h"
#include "ps2_font.h"
#include "ps2_memory.h"
#include "ps2_vu0_library.h"
#include "probe_settings.h"
#include "sdk_vu0font_fixture.h"
#include "translator_elf.h"

namespace font_vu0 {
void registerAllFunctions(PS2Runtime& runtime);
}

namespace {

using namespace sdk_vu0font_test;
namespace st = ps2_stubs;

constexpr std::uint32_t kFontFile = 0x00C0'0000;  // FONT_FILE of the program

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using FontGuestProgram = Fixture;

TEST_F(FontGuestProgram, DrawsTheReferencePictureAndComputesVectors) {
#ifndef VANTORRA_FONT_SCENE_DIR
    GTEST_SKIP() << "python3 was not found at configure time: no font scene";
#else
    const std::filesystem::path dir = VANTORRA_FONT_SCENE_DIR;
    const std::vector<std::uint8_t> fontFile = readFile(dir / "scene.font");
    const std::vector<std::uint8_t> reference = readFile(dir / "reference.ppm");
    ASSERT_FALSE(fontFile.empty());
    ASSERT_FALSE(reference.empty());

    const xlat::ElfImage image = xlat::readElf(std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/font_vu0.elf");
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    font_vu0::registerAllFunctions(runtime);
    const struct {
        const char* symbol;
        GuestFunction handler;
    } bindings[] = {
        {"sceeFontInit", &st::sceeFontInit},           {"sceeFontLoadFont", &st::sceeFontLoadFont},
        {"sceeFontSetColour", &st::sceeFontSetColour}, {"sceeFontPrintfAt", &st::sceeFontPrintfAt},
        {"sceVu0ScaleVector", &st::sceVu0ScaleVector}, {"sceVu0InnerProduct", &st::sceVu0InnerProduct},
        {"sceVu0ApplyMatrix", &st::sceVu0ApplyMatrix}, {"sceVu0FTOI4Vector", &st::sceVu0FTOI4Vector},
    };
    for (const auto& b : bindings) {
        const xlat::Symbol* symbol = image.findSymbol(b.symbol);
        ASSERT_NE(symbol, nullptr) << b.symbol;
        runtime.registerFunction(symbol->value, b.handler);
    }
    for (const xlat::Segment& s : image.segments) {
        std::memset(rdram + (s.vaddr & 0x1FF'FFFFu), 0, s.memSize);
        std::memcpy(rdram + (s.vaddr & 0x1FF'FFFFu), s.bytes.data(), s.bytes.size());
    }
    std::memcpy(host(kFontFile), fontFile.data(), fontFile.size());

    // The display the program draws into, with its background (as in the
    // script): frame 0 shown at 128 x 64.
    GSRegisters& regs = runtime.memory().gs();
    regs.pmode = 1;
    regs.dispfb1 = 0x1400;
    regs.display1 = std::uint64_t{127} << 32 | std::uint64_t{63} << 44;
    GS& gs = runtime.gs();
    gs.writeRegister(0x4C, std::uint64_t{10} << 16);
    gs.writeRegister(0x18, 0x6C00ull | 0x7000ull << 32);
    gs.writeRegister(0x40, 0x1FF'0000'027F'0000ull);
    gs.writeRegister(0x00, 6);
    gs.writeRegister(0x01, 0x80'5A28'14ull);
    gs.writeRegister(0x05, 0x6C00ull | 0x7000ull << 16);
    gs.writeRegister(0x05, (0x6C00ull + 128 * 16) | (0x7000ull + 64 * 16) << 16);

    ctx.pc = image.entry;
    setReg(29, 0x1FF'FFF0, 0);
    runtime.dispatchLoop(rdram, &ctx);

    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    const xlat::Symbol* results = image.findSymbol("results");
    const xlat::Symbol* vecA = image.findSymbol("vec_a");
    const xlat::Symbol* vecB = image.findSymbol("vec_b");
    const xlat::Symbol* matrix = image.findSymbol("matrix");
    const xlat::Symbol* vecOut = image.findSymbol("vec_out");
    const xlat::Symbol* ivecOut = image.findSymbol("ivec_out");
    ASSERT_TRUE(exitCode && results && vecA && vecB && matrix && vecOut && ivecOut);
    EXPECT_EQ(get32(exitCode->value), 0u);
    const auto result = [&](int i) { return get32(results->value + 4 * i); };
    EXPECT_EQ(result(0), 0x3004u);
    EXPECT_EQ(result(1), 0x1000u + (fontFile.size() > 16 ? get<std::uint32_t>(kFontFile + 12) / 128 : 0));
    EXPECT_EQ(result(2), 13u + 2 * 5);

    // The probe frame is the script's picture.
    const std::filesystem::path frame =
        std::filesystem::temp_directory_path() / ("vantorra_font_guest_" + std::to_string(std::random_device{}()) + ".ppm");
    ::testing::internal::CaptureStdout();
    const bool exported = vantorra::exportProbeFrame(gs, frame);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(exported);
    const std::vector<std::uint8_t> got = readFile(frame);
    std::filesystem::remove(frame);
    EXPECT_TRUE(got == reference) << "the guest's picture differs from the reference";

    // VU0: the scale came in a2 (this calling convention passes a float
    // after two pointers in an integer register), the dot product in f0.
    const auto a = get<std::array<float, 4>>(vecA->value);
    const auto b = get<std::array<float, 4>>(vecB->value);
    const auto m = get<std::array<float, 16>>(matrix->value);
    const auto scaled = get<std::array<float, 4>>(vecOut->value);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(scaled[i]), std::bit_cast<std::uint32_t>(a[i] * 2.5f)) << i;
    }
    const float dot = ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
    EXPECT_EQ(result(3), std::bit_cast<std::uint32_t>(dot));
    const auto apply = [&](const std::array<float, 4>& v) {
        std::array<float, 4> out;
        for (int j = 0; j < 4; ++j) {
            out[j] = ((m[j] * v[0] + m[4 + j] * v[1]) + m[8 + j] * v[2]) + m[12 + j] * v[3];
        }
        return out;
    };
    const auto once = apply(a), twice = apply(once);
    EXPECT_EQ((get<std::array<float, 4>>(vecOut->value + 16)), once);
    EXPECT_EQ((get<std::array<float, 4>>(vecOut->value + 32)), twice);
    const auto ints = get<std::array<std::int32_t, 4>>(ivecOut->value);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ints[i], st::vu0FloatToInt(twice[i] * 16.0f)) << i;
    }
#endif
}

}  // namespace
