// The I/O register file. Not built yet: plain storage without routing.
#include "ps2_memory.h"

#include "capped_log.h"

std::uint32_t PS2Memory::readIORegister(std::uint32_t address) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2Memory::readIORegister at " + vantorra::hex(address));
    return 0;
}

void PS2Memory::writeIORegister(std::uint32_t address, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2Memory::writeIORegister at " + vantorra::hex(address));
}

std::uint64_t PS2Memory::readGsCsr() const { return m_gsRegisters.csr; }

void PS2Memory::resetIoRegisters() {}
