// PS2AudioBackend: VAG samples the guest reads, kept as 16-bit PCM by the
// guest address they were read to, and played as one-shot host sounds.
//
// The file layer hands every captured VAG file over on close
// (onVagTransferFromBuffer); the I/O-processor sound library's remote commands
// reach onSoundCommand through ps2_iop_audio::handleLibSdRpc and can play a
// stored sample. Playing goes through the host layer's one-shot sounds: at
// most four at once, a sample longer than five seconds plays alone, and a
// sample that is still playing is not started again. The guest's continuous
// sound does not pass through here (that is the PCM pump's stream).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class PS2Runtime;

class PS2AudioBackend {
public:
    struct DecodedSample {
        std::vector<std::int16_t> pcm;  // mono
        std::uint32_t sampleRate = 44100;
    };

    // Sample keys are guest addresses masked into main RAM.
    static constexpr std::uint32_t kAddressMask = 0x1FF'FFFF;
    static constexpr std::size_t kRecentSamples = 32;
    static constexpr std::size_t kMaxTrackedSounds = 4;
    // Samples longer than this many seconds stop every other sound first.
    static constexpr std::uint32_t kExclusiveSeconds = 5;
    // Bound on the PCM bytes held in the sample tables (stored samples and
    // the recent copies together); the oldest samples make room.
    static constexpr std::uint64_t kDefaultSampleStoreLimit = 64ull << 20;
    static constexpr std::uint32_t kLibSdServerId = 0x8000'0701;

    PS2AudioBackend();
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    // Whether the host audio device is open; nothing plays while it is not.
    void setAudioReady(bool ready) { audioReady.store(ready, std::memory_order_relaxed); }
    bool isAudioReady() const { return audioReady.load(std::memory_order_relaxed); }

    // The file layer's entry: a whole VAG file captured from a guest read
    // (its bytes and their count) and the guest address it was read to. It is
    // decoded now and stored under that address, replacing an older sample
    // there. Files that are not VAG are ignored.
    void onVagTransferFromBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t guestAddress);
    // The same for a VAG file lying in guest main RAM at guestAddress.
    void onVagTransfer(const std::uint8_t* rdram, std::uint32_t guestAddress, std::uint32_t size);

    // A sound-device remote command; writes no reply.
    void onSoundCommand(std::uint32_t serverId, std::uint32_t command, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::uint32_t replySize);

    void play(std::uint32_t address, float pitch, float volume, std::uint32_t voice);
    void stopAll();
    void stop(std::uint32_t address);

    // Inspection, for the start trace and tests.
    bool hasSample(std::uint32_t address) const;
    DecodedSample sample(std::uint32_t address) const;
    std::uint32_t lastStoredAddress() const;
    std::vector<std::uint32_t> recentSampleAddresses() const;
    // Addresses of the tracked sounds, oldest first (finished ones included
    // until the next start prunes them).
    std::vector<std::uint32_t> trackedSoundAddresses() const;
    std::size_t playingSoundCount() const;
    std::uint64_t storedSampleBytes() const;
    void setSampleStoreLimit(std::uint64_t bytes);

    struct Impl;

private:
    void storeSample(std::uint32_t key, DecodedSample&& decoded, bool addToRecent);
    void dropOldestUntilWithinLimit(std::uint32_t newestKey);
    // Both expect `mutex` to be held.
    void playDecodedSample(std::uint32_t address, DecodedSample& decoded, float pitch, float volume, bool exclusive);
    void pruneFinishedSounds();

    std::unique_ptr<Impl> impl;
    std::atomic<bool> audioReady{false};
    std::uint32_t lastSampleAddress = 0;
    std::vector<DecodedSample> recentSamples;
    std::vector<std::uint32_t> recentAddresses;
    std::unordered_map<std::uint32_t, DecodedSample> samples;
    mutable std::mutex mutex;
};

// The WAV image of 16-bit mono PCM: a 44-byte RIFF header and the samples,
// little-endian. Empty when the data would not fit a WAV's 32-bit sizes.
std::vector<std::uint8_t> buildWavFromPcm(const std::int16_t* samples, std::uint64_t count, std::uint32_t sampleRate);

namespace ps2_iop_audio {

// The I/O-processor sound library's remote calls: forwarded to the runtime's
// audio backend; nothing without a runtime.
void handleLibSdRpc(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t command, const std::uint8_t* sendData,
                    std::uint32_t sendSize, std::uint8_t* receiveBuffer, std::uint32_t receiveSize);

}  // namespace ps2_iop_audio
