#include "ps2_memory.h"

#include <cstring>
#include <iostream>
#include <new>

PS2Memory::PS2Memory() = default;

PS2Memory::~PS2Memory() { releaseBuffers(); }

void PS2Memory::releaseBuffers() {
    m_rdram.reset();
    m_rdramSize = 0;
    m_scratchpad.reset();
    m_gsVram.reset();
    m_vu1Code.reset();
    m_vu1Data.reset();
}

bool PS2Memory::initialize(std::uint64_t mainRamBytes) {
    releaseBuffers();
    try {
        m_rdram.reset(new std::uint8_t[mainRamBytes]());
        m_rdramSize = mainRamBytes;
        m_scratchpad.reset(new std::uint8_t[kScratchpadSize]());
        resetIoRegisters();
        resetDmaController();
        resetGifPath3();
        resetCodeRegions();
        resetIpu();
        m_gsRegisters = GSRegisters{};
        m_gsRegisters.dispfb1 = m_gsRegisters.dispfb2 = 0x1400;
        m_gsRegisters.display1 = m_gsRegisters.display2 = 0x1BF27F00000000ull;
        m_gsVram.reset(new std::uint8_t[kGsVramSize]());
        m_vu1Code.reset(new std::uint8_t[kVu1CodeSize]());
        m_vu1Data.reset(new std::uint8_t[kVu1DataSize]());
        resetVifBlocks();
    } catch (const std::exception& e) {
        std::cerr << "Error initializing PS2 memory: " << e.what() << std::endl;
        releaseBuffers();
        return false;
    }
    return true;
}

void PS2Memory::setEeMmioHooks(EeMmioReadHook readHook, EeMmioWriteHook writeHook) {
    m_eeMmioReadHook = std::move(readHook);
    m_eeMmioWriteHook = std::move(writeHook);
}
