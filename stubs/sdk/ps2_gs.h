// GS library replacements: the vertical-blank entry points and the state the
// library keeps for them. sceGsSyncV waits for the next vertical blank and
// answers its interlace field; sceGsSyncVCallback registers the one guest
// function that the vertical-blank worker runs at every tick through
// dispatchGsSyncVCallback (declared with the core's calls in ps2_stubs.h).
#pragma once

#include <array>
#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// The GS parameter block: interlace, output mode, field/frame mode and a
// constant 3. Guarded by the guest execution lock.
extern std::array<std::uint8_t, 4> g_gparam;

void sceGsSyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncVCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Makes the current vertical-blank tick the base of the field parity.
void resetGsSyncVState();
// The interlace field (0 or 1) of a tick: the first tick after the base is 0.
int getGsSyncVFieldForTick(std::uint64_t tick);

}  // namespace ps2_stubs
