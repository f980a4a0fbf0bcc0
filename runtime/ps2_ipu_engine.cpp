// The image processing unit. Not built yet: the FIFO takes nothing.
#include "ps2_memory.h"

#include "capped_log.h"

bool PS2Memory::ipuPushInputQuadword(const std::uint8_t*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "the IPU input FIFO");
    return false;
}

void PS2Memory::serviceIpuCommand() {}

bool PS2Memory::ipuVariableLengthCommandPending() const { return false; }

void PS2Memory::resetIpu() {}
