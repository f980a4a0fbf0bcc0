// The DMA controller. Not built yet.
#include "ps2_memory.h"

#include "capped_log.h"

void PS2Memory::resetDmaController() {}

void PS2Memory::processPendingTransfers() {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2Memory::processPendingTransfers");
}
