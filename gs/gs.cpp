#include "gs.h"

#include "capped_log.h"

void GS::init(std::uint8_t* vram, std::uint32_t vramSize, GSRegisters* privRegs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_vram = vram;
    m_vramSize = vramSize;
    m_privRegs = privRegs;
    ++m_initCount;
}

void GS::processGIFPacket(const std::uint8_t*, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "GS::processGIFPacket");
}

void GS::writeRegister(std::uint8_t, std::uint64_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "GS::writeRegister");
}

void GS::latchHostPresentationFrame() {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "GS::latchHostPresentationFrame");
}

// Nothing is ever latched until the display latch exists.
bool GS::copyLatchedHostPresentationFrame(std::vector<std::uint8_t>&, std::uint32_t& width,
                                          std::uint32_t& height, std::uint32_t*, std::uint32_t*, bool*) {
    width = 0;
    height = 0;
    return false;
}
