// The audio backend and the sound-driver model.
#include "ps2_audio_backend.h"
#include "ps2_stubs.h"

PS2AudioBackend::~PS2AudioBackend() { stopAll(); }

// No sound is ever started yet, so there is nothing to stop.
void PS2AudioBackend::stopAll() {}

namespace ps2_stubs {

void resetAudioStubState() {}

// No guest sound driver can register a PCM stream yet.
bool pullPalOzmPcmBlock(PS2Runtime&, std::uint32_t, std::uint32_t, std::uint8_t*) { return false; }

bool servicePalOzmSpu2Transfer() { return false; }

}  // namespace ps2_stubs
