#include "vu1_interpreter.h"

#include "capped_log.h"

void VU1Interpreter::reset() { ++m_resetCount; }

void VU1Interpreter::execute(std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, GS&, PS2Memory*,
                             std::uint32_t, std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "VU1Interpreter::execute");
}

void VU1Interpreter::resume(std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, GS&, PS2Memory*,
                            std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "VU1Interpreter::resume");
}
