// DmaSourceTag: the 128-bit tag of an EE DMA source chain, as the guest lays
// it out in main RAM or the scratchpad. The DMA controller's chain walker, the
// VIF1 bridge's walker and the DMA call replacements all read tags through
// this one view, so the field layout lives in exactly one place.
//
// Layout (16 bytes, little-endian, 16-byte aligned in guest memory):
//   bits   0-15  QWC   quadwords of data belonging to the tag
//   bits  16-25  -     reserved
//   bits  26-27  PCE   priority control (not acted on)
//   bits  28-30  ID    tag kind (DmaTagId)
//   bit   31     IRQ   interrupt request; ends the chain when CHCR.TIE is set
//   bits  32-62  ADDR  guest address of the data or of the next tag
//   bit   63     SPR   scratchpad flag (the walkers decide by ADDR alone)
//   bits 64-127  -     two VIF codes sent ahead of the data on VIF channels
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

enum class DmaTagId : std::uint8_t {
    Refe = 0,  // data at ADDR, chain ends after this tag
    Cnt = 1,   // data follows the tag, next tag follows the data
    Next = 2,  // data follows the tag, next tag at ADDR
    Ref = 3,   // data at ADDR, next tag follows this tag
    Refs = 4,  // as Ref (stall control not modelled)
    Call = 5,  // data follows the tag, next tag at ADDR, return address pushed
    Ret = 6,   // data follows the tag, next tag popped
    End = 7,   // data follows the tag, chain ends after this tag
};

struct DmaSourceTag {
    static constexpr std::uint32_t kBytes = 16;

    std::uint64_t low = 0;   // bytes 0-7: QWC, PCE, ID, IRQ, ADDR, SPR
    std::uint64_t high = 0;  // bytes 8-15: the two VIF codes

    static DmaSourceTag fromBytes(const std::uint8_t* bytes) {
        DmaSourceTag tag;
        std::memcpy(&tag.low, bytes, 8);
        std::memcpy(&tag.high, bytes + 8, 8);
        return tag;
    }

    static constexpr DmaSourceTag make(DmaTagId id, std::uint32_t qwc, std::uint32_t address, bool irq = false,
                                       std::uint64_t vifWords = 0) {
        DmaSourceTag tag;
        tag.low = (qwc & 0xFFFFu) | (std::uint64_t{static_cast<std::uint8_t>(id)} << 28) |
                  (std::uint64_t{irq} << 31) | (std::uint64_t{address} << 32);
        tag.high = vifWords;
        return tag;
    }

    constexpr std::uint32_t qwc() const { return static_cast<std::uint32_t>(low & 0xFFFF); }
    constexpr std::uint32_t pce() const { return static_cast<std::uint32_t>((low >> 26) & 3); }
    constexpr DmaTagId id() const { return static_cast<DmaTagId>((low >> 28) & 7); }
    constexpr bool irq() const { return ((low >> 31) & 1) != 0; }
    constexpr std::uint32_t address() const { return static_cast<std::uint32_t>((low >> 32) & 0x7FFF'FFFF); }
    constexpr bool spr() const { return ((low >> 63) & 1) != 0; }
    constexpr std::uint64_t vifWords() const { return high; }

    std::array<std::uint8_t, kBytes> bytes() const {
        std::array<std::uint8_t, kBytes> out{};
        std::memcpy(out.data(), &low, 8);
        std::memcpy(out.data() + 8, &high, 8);
        return out;
    }
};
static_assert(sizeof(DmaSourceTag) == DmaSourceTag::kBytes);
