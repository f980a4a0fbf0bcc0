// Code regions and the guest write watch. Not built yet: nothing is tracked
// and the watch is never armed.
#include "ps2_memory.h"
#include "ps2_write_watch.h"

void PS2Memory::resetCodeRegions() {}

void PS2Memory::markModified(std::uint32_t, std::uint32_t) {}

void ps2TraceGuestWrite(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t, const char*,
                        const R5900Context*) {}
