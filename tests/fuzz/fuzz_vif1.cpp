// VIF1 code streams as the memory-side parser takes them: every command,
// unpack format and mask, with DIRECT packets going on to the GS.
#include <cstdint>

#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantorra::fuzz::Machine& m = vantorra::fuzz::machine();
    m.memory.writeIORegister(0x1000'3C10, 1);  // VIF1_FBRST: reset the block
    m.gs.reset();
    m.memory.processVIF1Data(data, static_cast<std::uint32_t>(size));
    m.arbiter.drain();
    return 0;
}
