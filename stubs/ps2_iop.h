// ps2_iop: the I/O processor's state as the host keeps it.
#pragma once

#include <cstdint>

class ps2_iop {
public:
    ps2_iop() { reset(); }
    void init(std::uint8_t* rdram) { m_rdram = rdram; }
    void reset() {}
    std::uint8_t* rdram() const { return m_rdram; }

private:
    std::uint8_t* m_rdram = nullptr;
};
