// The stored values of the EE's I/O registers, looked up as a map of
// address to value is: find / end / insert_or_assign / operator[] / clear,
// with an entry present once it has been written. The registers of the
// 0x1000'0000 window (the timers, IPU, GIF, VIFs and DMA controller), which
// the IPU and DMA paths read and write on every step, sit in one flat table
// indexed by their word address; any other address goes to a hash map.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

class IoRegisterFile {
public:
    // `first` is the address once the entry is present (0 before: no window
    // address is 0), `second` the value.
    struct Entry {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
    };
    using iterator = Entry*;
    using const_iterator = const Entry*;

    IoRegisterFile() : m_window(std::make_unique<Entry[]>(kWindowWords)) {}

    Entry* find(std::uint32_t address) {
        if (inWindow(address)) {
            Entry& entry = m_window[windowSlot(address)];
            return entry.first == address ? &entry : nullptr;
        }
        const auto it = m_other.find(address);
        return it == m_other.end() ? nullptr : &it->second;
    }
    const Entry* find(std::uint32_t address) const { return const_cast<IoRegisterFile*>(this)->find(address); }
    Entry* end() { return nullptr; }
    const Entry* end() const { return nullptr; }

    std::uint32_t& operator[](std::uint32_t address) {
        Entry& entry = inWindow(address) ? m_window[windowSlot(address)] : m_other[address];
        entry.first = address;
        return entry.second;
    }
    void insert_or_assign(std::uint32_t address, std::uint32_t value) { (*this)[address] = value; }

    void clear() {
        for (std::uint32_t i = 0; i < kWindowWords; ++i) {
            m_window[i] = Entry{};
        }
        m_other.clear();
    }

private:
    static constexpr std::uint32_t kWindowBase = 0x1000'0000;
    static constexpr std::uint32_t kWindowBytes = 0x1'0000;
    static constexpr std::uint32_t kWindowWords = kWindowBytes / 4;

    static constexpr bool inWindow(std::uint32_t address) {
        return address - kWindowBase < kWindowBytes && (address & 3) == 0;
    }
    static constexpr std::uint32_t windowSlot(std::uint32_t address) { return (address - kWindowBase) / 4; }

    std::unique_ptr<Entry[]> m_window;
    std::unordered_map<std::uint32_t, Entry> m_other;
};
