// The memory-side VIF1 parser. Not built yet.
#include "ps2_memory.h"

#include "capped_log.h"

void PS2Memory::resetVifBlocks() {}

void PS2Memory::processVIF1Data(const std::uint8_t*, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2Memory::processVIF1Data");
}

void PS2Memory::processVIF1Data(std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2Memory::processVIF1Data");
}

// No DIRECT image transfer can be left unfinished while the parser is not
// built, so there is nothing to forget.
void PS2Memory::clearVif1DirectContinuation() {}
