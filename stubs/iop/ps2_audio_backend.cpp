// The audio backend: VAG capture and decoding, the sample tables, the
// sound-device remote command and one-shot playback through the host layer.
#include "ps2_audio_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "capped_log.h"
#include "host_platform.h"
#include "ps2_runtime.h"
#include "ps2_vag.h"

namespace host = vantorra::host;

// State kept beside the header's sample tables: the host sounds started so far and the bookkeeping
// that lets stored samples be dropped oldest first. The code below reads and changes it with the
// backend's mutex held. Transfers fill the sample tables, and play turns one entry into a host
// sound listed in tracked.
struct PS2AudioBackend::Impl {
    struct TrackedSound {
        // The host sound is a plain handle, so an entry must be stopped and unloaded before it is
        // erased; erasing alone would leave the sound loaded.
        host::Sound sound;
        std::uint32_t address = 0;
    };
    std::vector<TrackedSound> tracked;  // oldest first

    // Arrival order of the stored samples and the recent copies, so the
    // oldest can make room when the tables reach their byte limit.
    std::uint64_t nextSequence = 1;
    // sampleSequence (address to sequence) and samplesByAge (sequence to address) are inverses of
    // each other and change together. The ordered map puts the oldest stored sample at begin().
    std::unordered_map<std::uint32_t, std::uint64_t> sampleSequence;
    std::map<std::uint64_t, std::uint32_t> samplesByAge;
    // Runs parallel to recentSamples and recentAddresses: entry i of all three describes the same
    // copy, so they are pushed and erased together.
    std::vector<std::uint64_t> recentSequence;
    // PCM bytes of the sample map and the recent copies together. A sample captured from a buffer
    // sits in both and counts twice.
    std::uint64_t storedBytes = 0;
    std::uint64_t storeLimit = kDefaultSampleStoreLimit;
    vantorra::CappedLine storeFullLine{1};
    vantorra::CappedLine tooLargeLine{4};
};

namespace {

constexpr std::uint32_t kMainRamBytes = 0x200'0000;
// Larger than any table size, so in play it fails the recent-copy lookup and the last stored
// sample is used instead.
constexpr std::uint32_t kNoVoice = 0xFFFF'FFFF;
constexpr std::uint32_t kMaxVoice = 24;
constexpr std::uint32_t kMinSampleAddress = 0x1000;
constexpr std::uint32_t kMinCommandBytes = 20;

std::uint64_t pcmBytes(const PS2AudioBackend::DecodedSample& s) { return std::uint64_t{s.pcm.size()} * sizeof(std::int16_t); }

// memcpy allows an unaligned source. The bytes are taken in host order, so the result is the
// little-endian value on a little-endian host.
std::uint32_t readLe32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

std::uint16_t readLe16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Shifting out the low byte first gives the same file bytes whatever the host's byte order.
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

// RIFF layout, all little-endian:
//   0 "RIFF"  4 u32 36 + data   8 "WAVE"  12 "fmt "  16 u32 16  20 u16 1 (PCM)
//  22 u16 1 channel  24 u32 rate  28 u32 rate * 2  32 u16 2  34 u16 16 bits
//  36 "data"  40 u32 data bytes  44 samples
std::vector<std::uint8_t> buildWavFromPcm(const std::int16_t* samples, std::uint64_t count, std::uint32_t sampleRate) {
    constexpr std::uint64_t kHeader = 44;
    const std::uint64_t dataBytes = count * sizeof(std::int16_t);
    // The RIFF size field holds 36 + data bytes in 32 bits, so at most 2,147,483,629 samples fit.
    // Dividing the limit instead of multiplying the count keeps a huge count from wrapping past
    // the test. A null pointer is accepted only with a count of 0, which gives a bare 44-byte
    // header; an empty vector means failure.
    if (count > (0xFFFF'FFFFull - (kHeader - 8)) / sizeof(std::int16_t) || (count != 0 && samples == nullptr)) {
        return {};
    }
    std::vector<std::uint8_t> wav;
    wav.reserve(static_cast<std::size_t>(kHeader + dataBytes));
    putTag(wav, "RIFF");
    putLe32(wav, static_cast<std::uint32_t>(36 + dataBytes));
    putTag(wav, "WAVE");
    putTag(wav, "fmt ");
    putLe32(wav, 16);
    putLe16(wav, 1);
    putLe16(wav, 1);
    putLe32(wav, sampleRate);
    putLe32(wav, sampleRate * 2);
    putLe16(wav, 2);
    putLe16(wav, 16);
    putTag(wav, "data");
    putLe32(wav, static_cast<std::uint32_t>(dataBytes));
    // The header is complete here, so at is 44 and sample i lands at 44 + 2 * i. A sample of -2
    // becomes 0xFFFE and is stored as FE FF.
    const std::size_t at = wav.size();
    wav.resize(static_cast<std::size_t>(kHeader + dataBytes));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        wav[at + 2 * i] = static_cast<std::uint8_t>(v);
        wav[at + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return wav;
}

// Constructor and destructor are defined here because the unique_ptr needs the complete Impl type
// to create and destroy it.
PS2AudioBackend::PS2AudioBackend() : impl(std::make_unique<Impl>()) {}

PS2AudioBackend::~PS2AudioBackend() {
    if (impl) {
        stopAll();
    }
}

// ---- samples ------------------------------------------------------------------

void PS2AudioBackend::onVagTransferFromBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t guestAddress) {
    if (data == nullptr || size < ps2_vag::kHeaderBytes) {
        return;
    }
    DecodedSample decoded;
    // Preset so that the sample has a usable rate if decode leaves the reference untouched.
    decoded.sampleRate = ps2_vag::kDefaultSampleRate;
    if (!ps2_vag::decode(data, size, decoded.pcm, decoded.sampleRate)) {
        return;
    }
    // Decoding is finished before the lock is taken, so a long sample does not hold up playback or
    // queries.
    std::lock_guard<std::mutex> lock(mutex);
    // Masking makes address aliases share one entry: 0x20101000 and 0x00101000 both give key
    // 0x101000.
    storeSample(guestAddress & kAddressMask, std::move(decoded), true);
}

void PS2AudioBackend::onVagTransfer(const std::uint8_t* rdram, std::uint32_t guestAddress, std::uint32_t size) {
    const std::uint32_t key = guestAddress & kAddressMask;
    // The range must end within the 32 MB of main RAM: key 0x1FFFFF0 with size 0x40 ends at
    // 0x2000030 and is refused. The 64-bit sum cannot wrap for a very large size.
    if (rdram == nullptr || size < ps2_vag::kHeaderBytes || std::uint64_t{key} + size > kMainRamBytes) {
        return;
    }
    DecodedSample decoded;
    decoded.sampleRate = ps2_vag::kDefaultSampleRate;
    if (!ps2_vag::decode(rdram + key, size, decoded.pcm, decoded.sampleRate)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A sample read from guest memory is found by address only; it gets no recent copy and so
    // cannot be picked by voice number.
    storeSample(key, std::move(decoded), false);
}

// Stores one decoded sample under its masked address, replacing an earlier one there, then trims
// the tables. The caller holds the mutex.
void PS2AudioBackend::storeSample(std::uint32_t key, DecodedSample&& decoded, bool addToRecent) {
    Impl& s = *impl;
    const std::uint64_t bytes = pcmBytes(decoded);
    // Both copies have to fit: 1,000 samples take 2,000 bytes, or 4,000 with a recent copy. The
    // test precedes every change, so a refused sample leaves an older one at the same address in
    // place.
    const std::uint64_t needed = addToRecent ? bytes * 2 : bytes;
    if (needed > s.storeLimit) {
        if (s.tooLargeLine.admit()) {
            vantorra::writeLine(stderr, "[audio:vag] sample not kept key=" + vantorra::hex(key) + " bytes=" +
                                            vantorra::hex(needed) + " limit=" + vantorra::hex(s.storeLimit));
        }
        return;
    }
    const std::uint64_t sequence = s.nextSequence++;
    // A replaced sample gives back its bytes and its old age entry. A stale age entry would make
    // the trimming drop the new sample as if it were the old one. Recent copies of the replaced
    // sample stay.
    if (auto old = samples.find(key); old != samples.end()) {
        s.storedBytes -= pcmBytes(old->second);
        s.samplesByAge.erase(s.sampleSequence[key]);
    }
    if (addToRecent) {
        // This has to copy, because the original is moved into the sample map further down.
        recentSamples.push_back(decoded);
        recentAddresses.push_back(key);
        s.recentSequence.push_back(sequence);
        s.storedBytes += bytes;
        if (recentSamples.size() > kRecentSamples) {
            s.storedBytes -= pcmBytes(recentSamples.front());
            recentSamples.erase(recentSamples.begin());
            recentAddresses.erase(recentAddresses.begin());
            s.recentSequence.erase(s.recentSequence.begin());
        }
    }
    s.storedBytes += bytes;
    samples[key] = std::move(decoded);
    s.sampleSequence[key] = sequence;
    s.samplesByAge[sequence] = key;
    // Set before trimming; since the newest key is never dropped, this address keeps naming a
    // stored sample from the first store on.
    lastSampleAddress = key;
    dropOldestUntilWithinLimit(key);
}

// Drops the oldest stored samples and recent copies, never the newest one,
// until the tables fit their limit.
void PS2AudioBackend::dropOldestUntilWithinLimit(std::uint32_t newestKey) {
    Impl& s = *impl;
    if (s.storedBytes <= s.storeLimit) {
        return;
    }
    if (s.storeFullLine.admit()) {
        vantorra::writeLine(stderr, "[audio:vag] sample store full limit=" + vantorra::hex(s.storeLimit) +
                                        ", dropping the oldest samples");
    }
    while (s.storedBytes > s.storeLimit) {
        // At least one recent copy is kept, whatever its size.
        const bool haveRecent = recentSamples.size() > 1;
        auto oldestStored = s.samplesByAge.begin();
        // The newest key has the highest sequence, so finding it at the front means that it is the
        // only stored sample left.
        const bool haveStored = oldestStored != s.samplesByAge.end() && oldestStored->second != newestKey;
        if (!haveRecent && !haveStored) {
            // Ends the loop when just the newest sample and at most one recent copy remain, even
            // if a small limit is still exceeded; without it the loop would never finish.
            break;
        }
        // The older of the two candidates goes first. A buffer capture gives both its copies the
        // same sequence, and on such a tie the stored one is dropped before the recent one.
        if (haveRecent && (!haveStored || s.recentSequence.front() < oldestStored->first)) {
            s.storedBytes -= pcmBytes(recentSamples.front());
            recentSamples.erase(recentSamples.begin());
            recentAddresses.erase(recentAddresses.begin());
            s.recentSequence.erase(s.recentSequence.begin());
        } else {
            const std::uint32_t key = oldestStored->second;
            s.storedBytes -= pcmBytes(samples[key]);
            samples.erase(key);
            s.sampleSequence.erase(key);
            s.samplesByAge.erase(oldestStored);
        }
    }
}

bool PS2AudioBackend::hasSample(std::uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    return samples.count(address & kAddressMask) != 0;
}

// Returns a copy, which stays valid after the lock is released even if the entry is later dropped.
// An unknown address gives a default sample.
PS2AudioBackend::DecodedSample PS2AudioBackend::sample(std::uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = samples.find(address & kAddressMask);
    return it != samples.end() ? it->second : DecodedSample{};
}

std::uint32_t PS2AudioBackend::lastStoredAddress() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastSampleAddress;
}

std::vector<std::uint32_t> PS2AudioBackend::recentSampleAddresses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recentAddresses;
}

// May include sounds that have already ended, since finished entries are removed only when a later
// play reaches the pruning step.
std::vector<std::uint32_t> PS2AudioBackend::trackedSoundAddresses() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::uint32_t> out;
    for (const Impl::TrackedSound& t : impl->tracked) {
        out.push_back(t.address);
    }
    return out;
}

std::size_t PS2AudioBackend::playingSoundCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count_if(impl->tracked.begin(), impl->tracked.end(),
                                                  [](const Impl::TrackedSound& t) { return host::isSoundPlaying(t.sound); }));
}

std::uint64_t PS2AudioBackend::storedSampleBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return impl->storedBytes;
}

void PS2AudioBackend::setSampleStoreLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    impl->storeLimit = bytes;
    // A lowered limit takes effect at once instead of at the next transfer.
    dropOldestUntilWithinLimit(lastSampleAddress);
}

// ---- the sound-device remote command ---------------------------------------------

// Data words (little-endian u32 unless noted):
//   0 voice (fallback)  4 voice  8 u16 pitch (4096 = unchanged)
//  12, 16, 20, 24 candidate sample addresses, the first in 0x1000..0x1FFFFFF
void PS2AudioBackend::onSoundCommand(std::uint32_t serverId, std::uint32_t command, const std::uint8_t* data,
                                     std::uint32_t size, std::uint8_t* /*reply*/, std::uint32_t /*replySize*/) {
    // Accepts 0x8010 exactly, or any command whose second byte is 0x81: 0x8100 to 0x81FF, with the
    // upper 16 bits ignored.
    const bool playCommand = command == 0x8010 || ((command >> 8) & 0xFF) == 0x81;
    // The 20-byte minimum covers the voice words, the pitch and the candidates at 12 and 16, so
    // only the later candidates depend on the size check in the loop.
    if (serverId != kLibSdServerId || !playCommand || data == nullptr || size < kMinCommandBytes) {
        return;
    }
    std::uint32_t voice = kNoVoice;
    if (const std::uint32_t w1 = readLe32(data + 4); w1 < kMaxVoice) {
        voice = w1;
    } else if (const std::uint32_t w0 = readLe32(data); w0 < kMaxVoice) {
        voice = w0;
    }
    std::uint32_t address = 0;
    bool found = false;
    for (std::uint32_t offset = 12; offset <= 24 && !found; offset += 4) {
        if (std::uint64_t{offset} + 4 <= size) {
            const std::uint32_t candidate = readLe32(data + offset);
            // Candidates are not masked here: a value outside the range is skipped as not being an
            // address, and the next word is tried.
            if (candidate >= kMinSampleAddress && candidate <= kAddressMask) {
                address = candidate;
                found = true;
            }
        }
    }
    if (!found) {
        // The lock is confined to this block because play takes the same non-recursive mutex;
        // holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        address = lastSampleAddress;
    }
    float pitch = 1.0f;
    // A zero rate keeps the pitch at 1.0 and avoids a division by zero.
    if (const std::uint16_t rate = readLe16(data + 8); rate != 0) {
        pitch = 4096.0f / static_cast<float>(rate);
    }
    play(address, pitch, 1.0f, voice);
}

// ---- playback -----------------------------------------------------------------------

void PS2AudioBackend::play(std::uint32_t address, float pitch, float volume, std::uint32_t voice) {
    // Held until the sound has started, because chosen points into the tables and a concurrent
    // transfer could erase or move the entry.
    std::lock_guard<std::mutex> lock(mutex);
    DecodedSample* chosen = nullptr;
    std::uint32_t chosenAddress = 0;
    if (auto it = samples.find(address & kAddressMask); it != samples.end()) {
        chosen = &it->second;
        // The address of the sample really chosen is passed on, not the one asked for, so two
        // unknown addresses that fall back to the same sample count as one sound.
        chosenAddress = it->first;
    } else if (voice < recentSamples.size() && voice < recentAddresses.size()) {
        // The voice number serves as an index into the recent copies, 0 being the oldest, and is
        // consulted only when the address has no stored sample.
        chosen = &recentSamples[voice];
        chosenAddress = recentAddresses[voice];
    } else if (auto last = samples.find(lastSampleAddress); last != samples.end()) {
        chosen = &last->second;
        chosenAddress = last->first;
    }
    if (chosen == nullptr || chosen->pcm.empty()) {
        return;
    }
    // Samples are mono, so count over rate is the length in seconds at normal pitch. One longer
    // than kExclusiveSeconds silences the others; one of exactly that length does not.
    const bool exclusive = std::uint64_t{chosen->pcm.size()} > std::uint64_t{chosen->sampleRate} * kExclusiveSeconds;
    playDecodedSample(chosenAddress, *chosen, pitch, volume, exclusive);
}

void PS2AudioBackend::playDecodedSample(std::uint32_t address, DecodedSample& decoded, float pitch, float volume,
                                        bool exclusive) {
    if (!isAudioReady() || decoded.pcm.empty()) {
        return;
    }
    // Finished sounds go first, so that they do not use up places under the tracking limit.
    pruneFinishedSounds();
    std::vector<Impl::TrackedSound>& tracked = impl->tracked;
    for (const Impl::TrackedSound& t : tracked) {
        if (t.address == address && host::isSoundPlaying(t.sound)) {
            return;  // still playing: left alone, not restarted
        }
    }
    // Runs before the new sound is loaded, so the others stay stopped even if loading then fails.
    if (exclusive) {
        for (auto it = tracked.begin(); it != tracked.end();) {
            if (host::isSoundPlaying(it->sound)) {
                host::stopSound(it->sound);
                host::unloadSound(it->sound);
                it = tracked.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Leaves room for one more entry by cutting off the oldest sounds, even while they are
    // playing.
    while (tracked.size() >= kMaxTrackedSounds) {
        host::stopSound(tracked.front().sound);
        host::unloadSound(tracked.front().sound);
        tracked.erase(tracked.begin());
    }
    const std::vector<std::uint8_t> wav = buildWavFromPcm(decoded.pcm.data(), decoded.pcm.size(), decoded.sampleRate);
    if (wav.empty()) {
        return;
    }
    const host::Sound sound = host::loadSoundFromWav(wav);
    if (sound.id == 0) {
        return;  // unreadable or without frames
    }
    // Pitch and volume are set before the start so that the first audible frames already have
    // them.
    host::setSoundPitch(sound, pitch);
    host::setSoundVolume(sound, volume);
    tracked.push_back({sound, address});
    host::playSound(sound);
}

// Treats every tracked sound that is not playing as finished. That holds because an entry is added
// and started under one lock, so none is seen here before its start. The caller holds the mutex.
void PS2AudioBackend::pruneFinishedSounds() {
    std::vector<Impl::TrackedSound>& tracked = impl->tracked;
    for (auto it = tracked.begin(); it != tracked.end();) {
        if (!host::isSoundPlaying(it->sound)) {
            host::unloadSound(it->sound);
            it = tracked.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes the mutex itself, so it must not be called from code that already holds it.
void PS2AudioBackend::stopAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Impl::TrackedSound& t : impl->tracked) {
        host::stopSound(t.sound);
        host::unloadSound(t.sound);
    }
    impl->tracked.clear();
}

// Sounds end by themselves; there is no per-address stop.
void PS2AudioBackend::stop(std::uint32_t /*address*/) {}

namespace ps2_iop_audio {

// Passes the call on unfiltered; onSoundCommand checks the server id, command and size. It ignores
// the receive buffer, so nothing is written there.
void handleLibSdRpc(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t command, const std::uint8_t* sendData,
                    std::uint32_t sendSize, std::uint8_t* receiveBuffer, std::uint32_t receiveSize) {
    if (runtime == nullptr) {
        return;
    }
    runtime->audioBackend().onSoundCommand(serverId, command, sendData, sendSize, receiveBuffer, receiveSize);
}

}  // namespace ps2_iop_audio
