// The sound mix shared by the back ends, and the stream and sound calls of
// the host layer that only touch it.
#include "host_mixer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "host_platform.h"

namespace vantorra::host {

namespace {

// Keeps queued streams and decoded sounds in one state behind one mutex, and sums the playing ones
// into the device's buffers. Callers hold small handles whose id is looked up in the maps on each
// call, so an id that has been removed is simply ignored. The back end opens the state, adds
// sounds, and then pulls output through mixInto, which drains stream queues and advances sound
// positions. Because the playback thread takes the same mutex, work done under it delays the sound
// output.
struct AudioState {
    std::mutex mutex;
    bool ready = false;
    unsigned rate = 0;
    // One stream at a time is enough for this system; sounds mix into it.
    struct StreamSlot {
        unsigned framesPerUpdate = 0;
        // Interleaved values still to be played, oldest at the front; mixInto removes what it has
        // mixed.
        std::vector<std::int16_t> queue;
        bool playing = false;
    };
    std::map<int, StreamSlot> streams;
    struct SoundSlot {
        std::vector<std::int16_t> samples;  // interleaved stereo at the device rate
        double position = 0.0;              // in frames; advances by `pitch` per output frame
        float pitch = 1.0f;
        float volume = 1.0f;
        bool playing = false;
    };
    std::map<int, SoundSlot> sounds;
    // Streams and sounds draw from the same counter, which starts at 1 so that 0 can mean no
    // sound.
    int nextId = 1;
};

AudioState& audioState() {
    // Constructed on first use, which C++ makes thread-safe, so both the playback thread and
    // callers may get here first.
    static AudioState state;
    return state;
}

// Adds one sound's next frames to the mix. Pitch resamples (a pitch of 2
// plays twice as fast, for half as long), reading between frames linearly;
// the sound stops after its last frame.
void mixSound(AudioState::SoundSlot& sound, std::vector<std::int32_t>& mix) {
    const std::size_t frames = sound.samples.size() / 2;
    const std::size_t outFrames = mix.size() / 2;
    // A pitch of zero or below would stop the position or move it backwards, so such a sound plays
    // at normal speed.
    const double step = sound.pitch > 0.0f ? static_cast<double>(sound.pitch) : 1.0;
    for (std::size_t f = 0; f < outFrames; ++f) {
        if (sound.position >= static_cast<double>(frames)) {
            sound.playing = false;
            return;
        }
        const std::size_t at = static_cast<std::size_t>(sound.position);
        const double frac = sound.position - static_cast<double>(at);
        // The last frame has no successor and is blended with itself, which keeps the read inside
        // samples.
        const std::size_t next = at + 1 < frames ? at + 1 : at;
        for (std::size_t c = 0; c < 2; ++c) {
            const double a = sound.samples[at * 2 + c];
            const double b = sound.samples[next * 2 + c];
            // With pitch 1.5 the second output frame reads position 1.5, halfway between frames 1
            // and 2: values 100 and 200 give 150, or 75 at volume 0.5.
            mix[f * 2 + c] += static_cast<std::int32_t>(std::lround((a + (b - a) * frac) * sound.volume));
        }
        sound.position += step;
    }
    // A sound that ends exactly with this buffer is marked stopped now, not one buffer later.
    if (sound.position >= static_cast<double>(frames)) {
        sound.playing = false;
    }
}

}  // namespace

namespace mixer {

void setDeviceOpen(bool open, unsigned sampleRate) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    as.ready = open;
    as.rate = open ? sampleRate : 0;
    // Closing empties both maps, so handles from before the close no longer match anything. The id
    // counter goes on, and a later device does not reuse their ids.
    if (!open) {
        as.streams.clear();
        as.sounds.clear();
    }
}

bool deviceOpen() {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    return as.ready;
}

unsigned deviceRate() {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    return as.rate;
}

void mixInto(std::int16_t* out, std::size_t count) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    // The sums are 32 bits wide so that loud sources can exceed the 16-bit range until the final
    // clamp. Adding 30000, 10000 and -20000 gives 20000, where clamping after each step would give
    // 12767.
    std::vector<std::int32_t> mix(count, 0);
    for (auto& [id, stream] : as.streams) {
        if (!stream.playing) {
            continue;
        }
        // A stream that has run short adds what it has; the rest of the buffer gets silence from
        // it, and it stays marked as playing.
        const std::size_t n = std::min(count, stream.queue.size());
        for (std::size_t i = 0; i < n; ++i) {
            mix[i] += stream.queue[i];
        }
        stream.queue.erase(stream.queue.begin(), stream.queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (auto& [id, sound] : as.sounds) {
        if (!sound.playing) {
            continue;
        }
        mixSound(sound, mix);
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
    }
}

int addSound(std::vector<std::int16_t> samples) {
    if (samples.size() < 2) {
        return 0;  // a sound without frames is no sound
    }
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    const int id = as.nextId++;
    as.sounds[id].samples = std::move(samples);
    return id;
}

}  // namespace mixer

bool isAudioDeviceReady() { return mixer::deviceOpen(); }

AudioStream loadAudioStream(unsigned sampleRate, unsigned channels, unsigned framesPerUpdate) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    const int id = as.nextId++;
    as.streams[id].framesPerUpdate = framesPerUpdate;
    return AudioStream{id, sampleRate, channels, framesPerUpdate};
}

void unloadAudioStream(AudioStream stream) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    as.streams.erase(stream.id);
}

void playAudioStream(AudioStream stream) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.streams.find(stream.id);
    if (it != as.streams.end()) {
        it->second.playing = true;
    }
}

bool isAudioStreamProcessed(AudioStream stream) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.streams.find(stream.id);
    if (it == as.streams.end()) {
        return false;
    }
    // Two updates in flight, as a double-buffered stream keeps them.
    return it->second.queue.size() < static_cast<std::size_t>(it->second.framesPerUpdate) * 2 * 2;
}

void updateAudioStream(AudioStream stream, const std::int16_t* interleaved, unsigned frames) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.streams.find(stream.id);
    if (it != as.streams.end()) {
        // The samples are copied, so the caller may reuse its buffer after the call. One frame is
        // two values, hence frames * 2.
        it->second.queue.insert(it->second.queue.end(), interleaved, interleaved + frames * 2);
    }
}

void playSound(Sound sound) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.sounds.find(sound.id);
    if (it != as.sounds.end()) {
        // stopSound leaves the position where it was, so the rewind here is what makes each start
        // begin at the first frame.
        it->second.position = 0.0;
        it->second.playing = true;
    }
}

void stopSound(Sound sound) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.sounds.find(sound.id);
    if (it != as.sounds.end()) {
        it->second.playing = false;
    }
}

bool isSoundPlaying(Sound sound) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.sounds.find(sound.id);
    return it != as.sounds.end() && it->second.playing;
}

void setSoundPitch(Sound sound, float pitch) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.sounds.find(sound.id);
    if (it != as.sounds.end()) {
        // Takes effect from the next mixed buffer, even in the middle of a sound, because mixSound
        // reads the pitch anew on each call.
        it->second.pitch = pitch;
    }
}

void setSoundVolume(Sound sound, float volume) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    auto it = as.sounds.find(sound.id);
    if (it != as.sounds.end()) {
        it->second.volume = volume;
    }
}

void unloadSound(Sound sound) {
    AudioState& as = audioState();
    std::lock_guard<std::mutex> lock(as.mutex);
    as.sounds.erase(sound.id);
}

}  // namespace vantorra::host
