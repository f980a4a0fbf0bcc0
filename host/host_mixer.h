// The sound mix both back ends play: the streams and one-shot sounds of the
// host layer, kept in memory and summed into 16-bit stereo device buffers.
// The back end owns the device; it calls mixInto from its playback thread
// and hands decoded sounds to addSound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorra::host::mixer {

// Marks the device open at `sampleRate` frames per second (or closed, which
// also drops every stream and sound).
void setDeviceOpen(bool open, unsigned sampleRate);
bool deviceOpen();
unsigned deviceRate();

// Fills `samples` interleaved stereo values with the next frames of every
// playing stream and sound, clamped to 16 bits.
void mixInto(std::int16_t* out, std::size_t samples);

// Registers a sound of interleaved stereo frames at the device rate; 0 when
// it holds no frames.
int addSound(std::vector<std::int16_t> samples);

}  // namespace vantorra::host::mixer
