// PS2AudioBackend: plays the guest's one-shot sounds on the host audio device.
#pragma once

#include <atomic>

class PS2AudioBackend {
public:
    PS2AudioBackend() = default;
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    void setAudioReady(bool ready) { m_ready.store(ready, std::memory_order_relaxed); }
    bool isAudioReady() const { return m_ready.load(std::memory_order_relaxed); }
    void stopAll();

private:
    std::atomic<bool> m_ready{false};
};
