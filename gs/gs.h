// GS: the Graphics Synthesizer model. It owns no memory: the runtime binds it
// to the 4 MiB local memory and to the privileged register block held by
// PS2Memory. GIF packets arrive whole through processGIFPacket; the present
// loop latches the displayed picture into a 640x512 RGBA host frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "gs_registers.h"

class GS {
public:
    GS() = default;

    void init(std::uint8_t* vram, std::uint32_t vramSize, GSRegisters* privRegs);
    void processGIFPacket(const std::uint8_t* data, std::uint32_t size);
    void writeRegister(std::uint8_t regAddr, std::uint64_t value);

    void latchHostPresentationFrame();
    bool copyLatchedHostPresentationFrame(std::vector<std::uint8_t>& rgba, std::uint32_t& width,
                                          std::uint32_t& height, std::uint32_t* displayBase = nullptr,
                                          std::uint32_t* sourceBase = nullptr,
                                          bool* usedPreferredSource = nullptr);

    std::recursive_mutex& mutex() { return m_mutex; }
    std::uint8_t* vram() const { return m_vram; }
    std::uint32_t vramSize() const { return m_vramSize; }
    GSRegisters* privRegs() const { return m_privRegs; }
    std::uint64_t initCount() const { return m_initCount; }

private:
    std::recursive_mutex m_mutex;
    std::uint8_t* m_vram = nullptr;
    std::uint32_t m_vramSize = 0;
    GSRegisters* m_privRegs = nullptr;
    std::uint64_t m_initCount = 0;
};
