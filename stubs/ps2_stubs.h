// ps2_stubs: the host side of the I/O processor's services and the SDK call
// replacements, as far as the runtime core calls them.
#pragma once

#include <cstdint>

class PS2Runtime;

namespace ps2_stubs {

void resetSifState();
void resetAudioStubState();
void resetGsSyncVCallbackState();
void resetMpegStubState();

bool pullPalOzmPcmBlock(PS2Runtime& runtime, std::uint32_t stackTop, std::uint32_t pcmBufferAddr,
                        std::uint8_t* block1024);
void publishSifPadFrames(PS2Runtime& runtime);
bool servicePalOzmSpu2Transfer();

void setPadOverrideState(std::uint16_t buttons, std::uint8_t rx, std::uint8_t ry, std::uint8_t lx, std::uint8_t ly);
void clearPadOverrideState();

}  // namespace ps2_stubs

namespace ps2_game_overrides {

// Applies every per-game rule matching the loaded executable.
void applyMatching(PS2Runtime& runtime, const char* executablePath, std::uint32_t entryPoint);

}  // namespace ps2_game_overrides
