// PS2AudioBackend: plays the guest's one-shot sounds on the host audio device.
#pragma once

#include <atomic>
#include <cstdint>

class PS2AudioBackend {
public:
    PS2AudioBackend() = default;
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    void setAudioReady(bool ready) { m_ready.store(ready, std::memory_order_relaxed); }
    bool isAudioReady() const { return m_ready.load(std::memory_order_relaxed); }
    void stopAll();

    // A VAG file the guest read through the kernel's file layer, handed over
    // when its descriptor closed: the bytes read and the guest address the
    // first of them went to.
    void onVagTransferFromBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t guestAddress);

private:
    std::atomic<bool> m_ready{false};
};
