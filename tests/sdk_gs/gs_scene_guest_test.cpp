// Our guest program gs_scene (guest/corpus/gs_scene.c), compiled by the cross
// toolchain and translated: drawn through the GS library, the GIF packet
// builder and the DMA channel library bound at the addresses of its stand-in
// functions, it gives the same probe frame as the same picture drawn through
// packets it builds by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gs.h"
#include "probe_settings.h"
#include "ps2_runtime.h"
#include "sdk/ps2_dma_library.h"
#include "sdk/ps2_gs_library.h"
#include "sdk/ps2_packet_builders.h"
#include "translator_elf.h"

namespace gs_scene {
void registerAllFunctions(PS2Runtime& runtime);
}

namespace {

struct Binding {
    const char* name;
    GuestFunction handler;
};

// The table holds names but no addresses: runScene looks each name up in the guest ELF, so
// relinking the guest needs no change here. A name that the ELF lacks fails the test under that
// name.
const Binding kBindings[] = {
    {"sceGsResetGraph", &ps2_stubs::sceGsResetGraph},
    {"sceGsSetDefDBuffDc", &ps2_stubs::sceGsSetDefDBuffDc},
    {"sceGsSwapDBuffDc", &ps2_stubs::sceGsSwapDBuffDc},
    {"sceGsSetDefLoadImage", &ps2_stubs::sceGsSetDefLoadImage},
    {"sceGsExecLoadImage", &ps2_stubs::sceGsExecLoadImage},
    {"sceGsSyncPath", &ps2_stubs::sceGsSyncPath},
    {"sceGifPkInit", &ps2_stubs::sceGifPkInit},
    {"sceGifPkCnt", &ps2_stubs::sceGifPkCnt},
    {"sceGifPkOpenGifTag", &ps2_stubs::sceGifPkOpenGifTag},
    {"sceGifPkAddGsAD", &ps2_stubs::sceGifPkAddGsAD},
    {"sceGifPkCloseGifTag", &ps2_stubs::sceGifPkCloseGifTag},
    {"sceGifPkRefLoadImage", &ps2_stubs::sceGifPkRefLoadImage},
    {"sceGifPkEnd", &ps2_stubs::sceGifPkEnd},
    {"sceGifPkTerminate", &ps2_stubs::sceGifPkTerminate},
    {"sceDmaSend", &ps2_stubs::sceDmaSend},
    {"sceDmaSync", &ps2_stubs::sceDmaSync},
};

// What one run leaves behind for comparison. The exit code starts at 0xFFFFFFFF, so a run that
// stops before the guest has stored its own code cannot pass for a successful one, which gives 0.
struct SceneRun {
    std::vector<std::uint8_t> frame;
    std::string probeFrame;  // the probe harness's PPM of the picture
    std::uint32_t width = 0, height = 0;
    std::uint32_t results[16] = {};
    std::uint32_t exitCode = 0xFFFF'FFFF;
    GSRegisters display{};
};

// The mask keeps the low 25 bits, an offset into 32 MB, so 0x80100000 reads the same word as
// 0x00100000.
std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & 0x1FF'FFFFu), 4);
    return value;
}

SceneRun runScene(std::uint32_t mode) {
    const std::string elf = std::string(VANTORRA_SOURCE_DIR) + "/guest/bin/gs_scene.elf";
    const xlat::ElfImage image = xlat::readElf(elf);
    SceneRun run;

    PS2Runtime runtime;
    EXPECT_TRUE(runtime.initialize("gs-scene-guest", true));
    // This state is not part of the runtime object made above, so it is reset before every run and
    // the second run does not inherit what the first left.
    ps2_stubs::resetDmaStubState();
    gs_scene::registerAllFunctions(runtime);
    if (mode == 1) {
        for (const Binding& b : kBindings) {
            const xlat::Symbol* symbol = image.findSymbol(b.name);
            EXPECT_NE(symbol, nullptr) << b.name;
            if (symbol != nullptr) {
                runtime.registerFunction(symbol->value, b.handler);
            }
        }
    }
    EXPECT_TRUE(runtime.loadELF(elf));
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    const xlat::Symbol* modeSymbol = image.findSymbol("scene_mode");
    EXPECT_NE(modeSymbol, nullptr);
    if (modeSymbol == nullptr) {
        return run;
    }
    // The mode is written after loadELF, which fills guest memory from the file, and before the
    // dispatch loop, so the guest finds it on its first read. The symbol's value is used as a
    // plain RDRAM offset.
    std::memcpy(rdram + modeSymbol->value, &mode, 4);

    R5900Context& ctx = runtime.mainContext();
    ctx.pc = image.entry;
    // Register 29 is the stack pointer: 16 bytes below the 32 MB top at 0x02000000, and on a
    // 16-byte boundary. Register 31, the return address, is zero since the entry point has no
    // guest caller.
    ctx.r[29] = _mm_set_epi64x(0, 0x01FF'FFF0);
    ctx.r[31] = _mm_setzero_si128();
    runtime.dispatchLoop(rdram, &ctx);

    const xlat::Symbol* results = image.findSymbol("results");
    const xlat::Symbol* exitCode = image.findSymbol("guest_exit_code");
    // If either symbol is missing, the results stay zero and the exit code keeps its starting
    // value, which the test's first assertions then report.
    if (results != nullptr && exitCode != nullptr) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            run.results[i] = readWord(rdram, results->value + 4 * i);
        }
        run.exitCode = readWord(rdram, exitCode->value);
    }
    run.display = runtime.memory().gs();
    GS& gs = runtime.gs();
    // The mode is part of the file name, so the two runs do not write the same picture file.
    const std::filesystem::path ppm =
        std::filesystem::path(::testing::TempDir()) / ("gs_scene_mode" + std::to_string(mode) + ".ppm");
    EXPECT_TRUE(vantorra::exportProbeFrame(gs, ppm));
    std::ifstream in(ppm, std::ios::binary);
    run.probeFrame.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(ppm);
    // The copy below reads the latched frame, so the latch has to come first.
    gs.latchHostPresentationFrameAtTick(0);
    EXPECT_TRUE(gs.copyLatchedHostPresentationFrame(run.frame, run.width, run.height));
    return run;
}

// Four bytes a pixel, row by row: at width 640, pixel (5, 5) starts at byte (5 * 640 + 5) * 4 =
// 12820. There is no range check, so x and y must lie inside the frame.
std::uint32_t pixelAt(const SceneRun& run, std::uint32_t x, std::uint32_t y) {
    std::uint32_t value = 0;
    std::memcpy(&value, &run.frame[(static_cast<std::size_t>(y) * run.width + x) * 4], 4);
    return value;
}

TEST(GsSceneGuest, SdkCallsGiveTheFrameOfHandBuiltPackets) {
    const SceneRun sdk = runScene(1);
    const SceneRun hand = runScene(2);
    // Both runs must have finished before anything is compared; two unfinished runs could agree on
    // an empty picture.
    ASSERT_EQ(sdk.exitCode, 0u);
    ASSERT_EQ(hand.exitCode, 0u);

    // What the SDK calls answered.
    EXPECT_EQ(sdk.results[0], 0u);                // sceGsResetGraph
    EXPECT_EQ(sdk.results[1], 0u);                // sceGsSetDefDBuffDc
    EXPECT_EQ(sdk.results[2], 1u);                // sceGsSwapDBuffDc(0)
    EXPECT_EQ(sdk.results[4], 0u);                // sceGsExecLoadImage
    EXPECT_EQ(sdk.results[5] % 16, 0u);           // sceGifPkTerminate: aligned
    EXPECT_EQ(sdk.results[6], 0u);                // sceDmaSend
    EXPECT_EQ(sdk.results[7], 0u);                // blocking sceDmaSync
    EXPECT_EQ(sdk.results[8], 0u);                // sceGsSyncPath(0)
    EXPECT_EQ(sdk.results[9], 0u);                // sceGsSwapDBuffDc(1)

    EXPECT_EQ(sdk.display.pmode, hand.display.pmode);
    EXPECT_EQ(sdk.display.dispfb1, hand.display.dispfb1);
    EXPECT_EQ(sdk.display.display1, hand.display.display1);
    EXPECT_EQ(sdk.display.dispfb2, hand.display.dispfb2);
    EXPECT_EQ(sdk.display.display2, hand.display.display2);

    EXPECT_EQ(sdk.probeFrame.rfind("P6", 0), 0u);
    // The pixels alone take 640 * 448 * 3 = 860160 bytes, and the header comes on top, hence
    // strictly greater.
    EXPECT_GT(sdk.probeFrame.size(), 640u * 448u * 3u);
    // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both
    // pictures.
    EXPECT_TRUE(sdk.probeFrame == hand.probeFrame) << "the probe frames differ";

    // These are assertions because the loop below indexes both frames with the first one's width
    // and height.
    ASSERT_EQ(sdk.width, hand.width);
    ASSERT_EQ(sdk.height, hand.height);
    EXPECT_EQ(sdk.width, 640u);
    EXPECT_EQ(sdk.height, 448u);
    ASSERT_EQ(sdk.frame.size(), hand.frame.size());
    std::size_t mismatches = 0;
    // Both loop conditions test the count, so a wholly different picture reports four pixels and
    // not thousands.
    for (std::uint32_t y = 0; y < sdk.height && mismatches < 4; ++y) {
        for (std::uint32_t x = 0; x < sdk.width && mismatches < 4; ++x) {
            if (pixelAt(sdk, x, y) != pixelAt(hand, x, y)) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): sdk " << std::hex << pixelAt(sdk, x, y)
                              << " hand " << pixelAt(hand, x, y);
            }
        }
    }

    // The picture is really there: the cleared background, both sprites where
    // they overlap the green wins, and both images.
    EXPECT_EQ(pixelAt(sdk, 5, 5) & 0xFFFFFF, 0u);
    // The mask drops the top byte, so these checks look at colour alone.
    EXPECT_EQ(pixelAt(sdk, 310, 210) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixelAt(sdk, 400, 290) & 0xFFFFFF, 0x00FF00u);
    // Image 1 has its corner at (64, 48). Its pixel (3, 2) is 24 in the low byte, 16 in the next
    // and 0x40 in the third: 0x401018.
    EXPECT_EQ(pixelAt(sdk, 64 + 3, 48 + 2) & 0xFFFFFF, (3u * 8) | (2u * 8) << 8 | 0x40u << 16);
    EXPECT_EQ(pixelAt(sdk, 200, 80) & 0xFFFFFF, 0u);  // image 2, pixel 0: 0 * 0x01030507
    // Pixel 1 of image 2 is 1 * 0x01030507, and the mask takes off the leading 01.
    EXPECT_EQ(pixelAt(sdk, 201, 80) & 0xFFFFFF, 0x030507u);
}

}  // namespace
