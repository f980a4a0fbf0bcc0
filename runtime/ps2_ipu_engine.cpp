// The image processing unit. Not built yet: the FIFO takes nothing, no
// command runs, and every engine verb the register side calls reports that
// once.
#include "ps2_memory.h"

#include "capped_log.h"

namespace {
void notBuilt(vantorra::CappedLine& cap, const char* what) { vantorra::reportNotBuilt(cap, what); }
}  // namespace

bool PS2Memory::ipuPushInputQuadword(const std::uint8_t*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "the IPU input FIFO");
    return false;
}

void PS2Memory::serviceIpuCommand() {}

bool PS2Memory::ipuVariableLengthCommandPending() const { return false; }

std::uint32_t PS2Memory::ipuInputFifoBytes() const { return 0; }

std::uint32_t PS2Memory::ipuBitPointer() const { return 0; }

bool PS2Memory::ipuCommandPending() const { return false; }

std::uint32_t PS2Memory::ipuDecodedBlockCount() const { return 0; }

void PS2Memory::ipuClearInput(std::uint32_t) {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU input FIFO reset");
}

void PS2Memory::ipuDropPendingCommand() {}

void PS2Memory::ipuSetThresholds(std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU colour-conversion thresholds");
}

void PS2Memory::ipuBeginIntraBlock(std::optional<std::int32_t>) {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU block decoder");
}

void PS2Memory::ipuBeginColourConversion(std::uint32_t) {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU colour conversion");
}

void PS2Memory::ipuStartCommand(std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU command engine");
}

void PS2Memory::refillIpuInputFromDma() {
    static vantorra::CappedLine cap(4);
    notBuilt(cap, "the IPU input DMA channel");
}

void PS2Memory::resetIpu() {}
