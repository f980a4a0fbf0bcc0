// The guest store watch: every guest store passes it before memory changes.
#pragma once

#include <cstdint>

struct R5900Context;

void ps2TraceGuestWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t low,
                        std::uint64_t high, const char* operation, const R5900Context* ctx);
