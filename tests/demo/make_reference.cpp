// Writes the model's picture of the demo at a given time as a PPM file:
//   demo_reference <t> <out.ppm>
// tests/demo/reference/frame-0.ppm is its output for t = 0.
#include <cstdio>
#include <fstream>
#include <string>

#include "scene_model.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: demo_reference <t> <out.ppm>\n", stderr);
        return 2;
    }
    demo_model::Ambiguity ambiguity;
    const auto picture = demo_model::renderFrame(static_cast<std::uint32_t>(std::stoul(argv[1])), &ambiguity);
    std::ofstream(argv[2], std::ios::binary) << demo_model::toPpm(picture);
    std::printf("ambiguous pixels: coverage=%d colour=%d\n", ambiguity.coverage, ambiguity.colour);
    return 0;
}
