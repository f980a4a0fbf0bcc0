// Writes the model's picture of the demo at a given time as a PPM file, for
// the level file given and the save runs found (0: no save):
//   demo_reference <t> <LEVEL.DAT> <save runs> <out.ppm>
// tests/demo/reference/frame-0.ppm is its output for t = 0 with
// guest/demo/DATA/LEVEL.DAT and no save: the first frame of a first run.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "scene_model.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: demo_reference <t> <LEVEL.DAT> <save runs> <out.ppm>\n", stderr);
        return 2;
    }
    std::ifstream level(argv[2], std::ios::binary);
    const std::string levelBytes((std::istreambuf_iterator<char>(level)), std::istreambuf_iterator<char>());
    const auto runs = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const demo_model::World world = demo_model::worldOf(levelBytes, runs != 0, runs);
    demo_model::Ambiguity ambiguity;
    const auto picture =
        demo_model::renderFrame(static_cast<std::uint32_t>(std::stoul(argv[1])), world, &ambiguity);
    std::ofstream(argv[4], std::ios::binary) << demo_model::toPpm(picture);
    std::printf("ambiguous pixels: coverage=%d colour=%d\n", ambiguity.coverage, ambiguity.colour);
    return 0;
}
