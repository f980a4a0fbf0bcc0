// Probe trace wrappers: registered in place of a few guest functions of this
// game, they print what those functions were asked and answered, then leave
// the context exactly as the wrapped function left it.
#pragma once

#include <cstdint>
#include <optional>

class PS2Memory;
class PS2Runtime;

namespace vantorra {

void installResourceLoopWrappers(PS2Runtime& runtime);
void installMcInfoWrapper(PS2Runtime& runtime);
void installPadReadWrapper(PS2Runtime& runtime);
void installIpuRefillWrapper(PS2Runtime& runtime);
void installMcChdirWrapper(PS2Runtime& runtime);

// A 32-bit guest read for diagnostics: an unaligned or unmapped address is
// reported on standard error (capped) and yields nothing, never an exception
// into the guest's run.
std::optional<std::uint32_t> diagnosticRead32(PS2Memory& memory, std::uint32_t address);
std::optional<std::uint64_t> diagnosticRead64(PS2Memory& memory, std::uint32_t address);

}  // namespace vantorra
