// Guest records of the SDK replacements: a handler reads or writes a guest
// record as one little-endian byte block, and only when every byte of it lies
// in one mapped region (main RAM or the scratchpad). Anything else counts as
// unmapped, so a record that runs off the end of a region is never half
// written.
#pragma once

#include <cstdint>
#include <cstring>

#include "guest_pointers.h"

namespace ps2_stubs {

// Host pointer to size bytes at address when they all lie in one mapped
// region; null otherwise (and for size 0 a pointer is still checked).
inline std::uint8_t* guestRecordPtr(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    if (rdram == nullptr) {
        return nullptr;
    }
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    const std::uint64_t limit = inScratchpad ? 0x4000u : 0x200'0000u;
    if (offset + size > limit) {
        return nullptr;
    }
    return getMemPtr(rdram, address);
}

inline const std::uint8_t* guestRecordConstPtr(const std::uint8_t* rdram, std::uint32_t address,
                                               std::uint64_t size) {
    return guestRecordPtr(const_cast<std::uint8_t*>(rdram), address, size);
}

template <typename T>
bool readGuestRecord(const std::uint8_t* rdram, std::uint32_t address, T& out) {
    const std::uint8_t* p = guestRecordConstPtr(rdram, address, sizeof(T));
    if (p == nullptr) {
        return false;
    }
    std::memcpy(&out, p, sizeof(T));
    return true;
}

template <typename T>
bool writeGuestRecord(std::uint8_t* rdram, std::uint32_t address, const T& value) {
    std::uint8_t* p = guestRecordPtr(rdram, address, sizeof(T));
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, &value, sizeof(T));
    return true;
}

}  // namespace ps2_stubs
