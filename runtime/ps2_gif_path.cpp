// The memory's GIF entry: every path's packets pass here on their way to the
// arbiter. Path 3 masking is not built yet.
#include "ps2_memory.h"

#include "capped_log.h"

void PS2Memory::resetGifPath3() {}

void PS2Memory::submitGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool drain,
                                bool directHl) {
    if (data == nullptr || size < 16 || m_gifArbiter == nullptr) {
        return;
    }
    m_gifArbiter->submit(path, data, size, directHl);
    if (drain) {
        m_gifArbiter->drain();
    }
}

void PS2Memory::setPath3Masked(bool) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PATH3 masking");
}

void PS2Memory::flushMaskedPath3Packets(bool) {}
