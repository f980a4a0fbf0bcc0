// GuestFunctionTable: the map from guest addresses to translated functions.
// Every dispatch and every indirect guest call looks an address up here, so it
// is an open-addressing table with linear probing over one flat array of
// {address, function} slots: a multiplicative hash of the address picks the
// first slot, and a lookup is usually one cache line. The table is filled at
// start-up (registration may replace an entry) and only read afterwards, so
// it needs no deletion and no lock; a slot whose function is null is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PS2Runtime;
struct R5900Context;

using GuestFunction = void (*)(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

class GuestFunctionTable {
public:
    // Adds or replaces the entry of `address`. A null function stores nothing:
    // lookups must never hand out a null function.
    void insert(std::uint32_t address, GuestFunction function) {
        if (function == nullptr) {
            return;
        }
        if ((m_count + 1) * 2 > m_slots.size()) {
            grow();
        }
        Slot& slot = m_slots[probe(address)];
        if (slot.function == nullptr) {
            slot.address = address;
            ++m_count;
        }
        slot.function = function;
    }

    // The function of `address`, or null when it has none.
    GuestFunction find(std::uint32_t address) const {
        if (m_slots.empty()) {
            return nullptr;
        }
        return m_slots[probe(address)].function;
    }

    bool contains(std::uint32_t address) const { return find(address) != nullptr; }
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Makes room for `count` entries without growing on the way.
    void reserve(std::size_t count) {
        while (count * 2 > m_slots.size()) {
            grow();
        }
    }

    void clear() {
        m_slots.clear();
        m_mask = 0;
        m_shift = 32;
        m_count = 0;
    }

private:
    struct Slot {
        std::uint32_t address = 0;
        GuestFunction function = nullptr;
    };

    // Fibonacci hashing: the top bits of address * 2^32/phi. Translated
    // addresses are word-aligned and clustered; the multiply spreads them.
    std::size_t home(std::uint32_t address) const {
        return static_cast<std::size_t>((address * 0x9E37'79B1u) >> m_shift) & m_mask;
    }

    // The slot holding `address`, or the empty slot where it would go. The
    // load factor stays at or below one half, so an empty slot always exists.
    std::size_t probe(std::uint32_t address) const {
        std::size_t index = home(address);
        while (m_slots[index].function != nullptr && m_slots[index].address != address) {
            index = (index + 1) & m_mask;
        }
        return index;
    }

    void grow() {
        const std::size_t capacity = m_slots.empty() ? kInitialCapacity : m_slots.size() * 2;
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < capacity) {
            ++bits;
        }
        m_shift = 32 - bits;
        for (const Slot& slot : old) {
            if (slot.function != nullptr) {
                m_slots[probe(slot.address)] = slot;
            }
        }
    }

    static constexpr std::size_t kInitialCapacity = 1024;

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    unsigned m_shift = 32;
    std::size_t m_count = 0;
};
