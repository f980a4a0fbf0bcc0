// The guest heap and the handler stacks. The heap is a first-fit list of
// blocks in ascending address order that always tiles [base, limit) of main
// RAM exactly: allocation splits a free block in place, freeing merges free
// neighbours. Handler and callback stacks are carved downward from 0x1FC0000
// and never given back. Every result is a physical main-RAM address, 0 on
// failure; every sum that could pass 32 bits is formed in 64. The heap stays
// below 0x1A00000, where the IOP heap window of the SIF side begins.
#include <algorithm>
#include <cstring>

#include "ps2_runtime.h"

namespace {
// The largest multiple of 16 that 32 bits can hold. Larger requests are refused before any
// rounding is done on them.
constexpr std::uint32_t kMaxGuestAllocation = 0xFFFF'FFF0;
// Keeps the low 25 bits, the offset within 32 MiB, so a mirrored address such as 0x80100000 names
// the same byte as 0x100000.
constexpr std::uint32_t kRamOffsetMask = 0x1FF'FFFF;
constexpr std::uint32_t kDefaultHeapBase = 0x10'0000;
}  // namespace

// ---- pure helpers --------------------------------------------------------------

std::uint32_t PS2Runtime::alignGuestHeapValue(std::uint32_t value, std::uint32_t alignment) {
    if (alignment == 0) {
        return value;
    }
    // Saturates instead of wrapping: 0xFFFFFFF8 aligned to 16 gives 0xFFFFFFFF, which is not
    // aligned but fails the callers' range checks, where a wrapped 0 would look like a low
    // address. The mask below works only for powers of two.
    if (value > 0xFFFF'FFFFu - (alignment - 1)) {
        return 0xFFFF'FFFFu;
    }
    return (value + alignment - 1) & ~(alignment - 1);
}

// A power of two shares no bit with its predecessor: 32 & 31 is 0, while 24 & 23 is 16 and is
// rejected.
bool PS2Runtime::isGuestHeapAlignmentValid(std::uint32_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

// Zero and non-powers of two fall back to the default, and smaller powers are raised to it, so the
// result can always be used in mask arithmetic.
std::uint32_t PS2Runtime::normalizeGuestHeapAlignment(std::uint32_t alignment) {
    if (!isGuestHeapAlignmentValid(alignment)) {
        return kGuestHeapDefaultAlignment;
    }
    return std::max(alignment, kGuestHeapDefaultAlignment);
}

std::uint32_t PS2Runtime::clampGuestHeapBase(std::uint32_t address) {
    // Addresses outside RAM are folded into it before the clamp, so 0x80100000 becomes 0x100000.
    if (address >= PS2_RAM_SIZE) {
        address &= kRamOffsetMask;
    }
    return std::min(address, kGuestHeapLimit);
}

std::uint32_t PS2Runtime::clampGuestHeapLimit(std::uint32_t address) {
    // Zero means "as far as possible". Unlike the base, a limit is not folded: a mirrored address
    // is simply too large and selects the full limit.
    return (address != 0 && address <= kGuestHeapLimit) ? address : kGuestHeapLimit;
}

// ---- block list (m_heapMutex held) -------------------------------------------------

void PS2Runtime::resetGuestHeapLocked(std::uint32_t base, std::uint32_t limit) {
    std::uint32_t b = alignGuestHeapValue(clampGuestHeapBase(base), kGuestHeapDefaultAlignment);
    std::uint32_t l = clampGuestHeapLimit(limit);
    const std::uint32_t suggested = m_suggestedHeapBase != 0 ? m_suggestedHeapBase : kDefaultHeapBase;
    if (b == 0) {
        b = alignGuestHeapValue(clampGuestHeapBase(suggested), kGuestHeapDefaultAlignment);
    }
    // An empty or inverted range drops both requested bounds, not just the base, and retries with
    // the suggested base and the full limit.
    if (b >= l) {
        b = alignGuestHeapValue(clampGuestHeapBase(suggested), kGuestHeapDefaultAlignment);
        l = kGuestHeapLimit;
    }
    // The suggested base can itself lie at the limit, for instance after a very large image. The
    // heap is then empty but still counts as initialized, and allocations return 0.
    if (b >= l) {
        b = 0;
        l = 0;
    }
    // Earlier allocations are forgotten here; their addresses no longer match a used block until
    // the new list hands them out again.
    m_heapBlocks.clear();
    if (b < l) {
        m_heapBlocks.push_back(GuestHeapBlock{b, l - b, true});
    }
    m_heapBase = b;
    m_heapLimit = l;
    m_heapInitialized = true;
}

void PS2Runtime::ensureGuestHeapInitializedLocked() {
    if (!m_heapInitialized) {
        resetGuestHeapLocked(m_suggestedHeapBase != 0 ? m_suggestedHeapBase : kDefaultHeapBase, kGuestHeapLimit);
    }
}

std::ptrdiff_t PS2Runtime::findGuestHeapBlockIndexLocked(std::uint32_t address) const {
    const std::uint32_t wanted = address & kRamOffsetMask;
    for (std::size_t i = 0; i < m_heapBlocks.size(); ++i) {
        // Only the exact start of a used block matches. A pointer into the middle of a block, or
        // to one already freed, gives -1.
        if (!m_heapBlocks[i].free && m_heapBlocks[i].address == wanted) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

std::uint32_t PS2Runtime::allocateGuestBlockLocked(std::uint32_t size, std::uint32_t alignment) {
    if (size == 0 || size > kMaxGuestAllocation) {
        return 0;
    }
    const std::uint32_t a = normalizeGuestHeapAlignment(alignment);
    // The size is rounded to the default alignment, not the requested one, so the block that
    // follows starts aligned without wasting a large alignment's worth of space.
    const std::uint32_t n = alignGuestHeapValue(size, kGuestHeapDefaultAlignment);
    for (std::size_t i = 0; i < m_heapBlocks.size(); ++i) {
        const GuestHeapBlock block = m_heapBlocks[i];
        if (!block.free) {
            continue;
        }
        const std::uint32_t p = alignGuestHeapValue(block.address, a);
        const std::uint64_t blockEnd = std::uint64_t{block.address} + block.size;
        if (p < block.address || std::uint64_t{p} + n > blockEnd) {
            continue;
        }
        // The pieces cover the old block exactly. With n = 0x20 and a = 0x40, a free block of
        // 0x100 bytes at 0x100010 becomes 0x30 free bytes, the used block at 0x100040 and 0xB0
        // free bytes at 0x100060.
        std::vector<GuestHeapBlock> pieces;
        if (p > block.address) {
            pieces.push_back(GuestHeapBlock{block.address, p - block.address, true});
        }
        pieces.push_back(GuestHeapBlock{p, n, false});
        const std::uint64_t rest = blockEnd - p - n;
        if (rest != 0) {
            pieces.push_back(GuestHeapBlock{p + n, static_cast<std::uint32_t>(rest), true});
        }
        m_heapBlocks.erase(m_heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        m_heapBlocks.insert(m_heapBlocks.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
        return p;
    }
    return 0;
}

void PS2Runtime::freeGuestBlockLocked(std::uint32_t address) {
    const std::ptrdiff_t index = findGuestHeapBlockIndexLocked(address);
    if (index < 0) {
        return;
    }
    m_heapBlocks[static_cast<std::size_t>(index)].free = true;
    coalesceGuestHeapLocked();
}

void PS2Runtime::coalesceGuestHeapLocked() {
    std::size_t i = 1;
    while (i < m_heapBlocks.size()) {
        GuestHeapBlock& previous = m_heapBlocks[i - 1];
        const GuestHeapBlock& current = m_heapBlocks[i];
        if (previous.free && current.free && std::uint64_t{previous.address} + previous.size == current.address) {
            // The index stays put after a merge, so the grown block is compared with its new
            // neighbour and a run of free blocks collapses in one pass.
            previous.size += current.size;
            m_heapBlocks.erase(m_heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// ---- public heap operations ------------------------------------------------------

void PS2Runtime::configureGuestHeap(std::uint32_t base, std::uint32_t limit) {
    std::lock_guard<std::mutex> lock(m_heapMutex);
    std::uint32_t v = alignGuestHeapValue(clampGuestHeapBase(base), kGuestHeapDefaultAlignment);
    if (v == 0) {
        v = m_suggestedHeapBase != 0 ? m_suggestedHeapBase : kDefaultHeapBase;
    }
    // Stored before the reset, which falls back on it: base 0x200000 with limit 0x180000 yields a
    // heap from 0x200000 to the full limit.
    m_suggestedHeapBase = v;
    resetGuestHeapLocked(v, limit);
}

std::uint32_t PS2Runtime::guestMalloc(std::uint32_t size, std::uint32_t alignment) {
    std::lock_guard<std::mutex> lock(m_heapMutex);
    ensureGuestHeapInitializedLocked();
    return allocateGuestBlockLocked(size, alignment);
}

std::uint32_t PS2Runtime::guestCalloc(std::uint32_t count, std::uint32_t size, std::uint32_t alignment) {
    // Formed in 64 bits because 0x10000 * 0x10000 would wrap to 0 in 32.
    const std::uint64_t total = std::uint64_t{count} * size;
    if (count == 0 || size == 0 || total > 0xFFFF'FFFFu) {
        return 0;
    }
    // guestMalloc releases the lock on return; the block is already marked used, so the clearing
    // below needs no lock.
    const std::uint32_t p = guestMalloc(static_cast<std::uint32_t>(total), alignment);
    std::uint8_t* rdram = m_memory.getRDRAM();
    const std::uint64_t offset = p & kRamOffsetMask;
    if (p != 0 && rdram != nullptr && offset + total <= std::min<std::uint64_t>(PS2_RAM_SIZE, m_memory.rdramSize())) {
        std::memset(rdram + offset, 0, static_cast<std::size_t>(total));
    }
    return p;
}

std::uint32_t PS2Runtime::guestRealloc(std::uint32_t address, std::uint32_t size, std::uint32_t alignment) {
    // This case and the zero-size one come before the lock, since guestMalloc and guestFree take
    // the same non-recursive mutex themselves.
    if (address == 0) {
        return guestMalloc(size, alignment);
    }
    if (size == 0) {
        guestFree(address);
        return 0;
    }
    if (size > kMaxGuestAllocation) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_heapMutex);
    ensureGuestHeapInitializedLocked();
    const std::uint32_t a = normalizeGuestHeapAlignment(alignment);
    const std::uint32_t n = alignGuestHeapValue(size, kGuestHeapDefaultAlignment);
    const std::ptrdiff_t found = findGuestHeapBlockIndexLocked(address);
    if (found < 0) {
        return 0;
    }
    const std::size_t index = static_cast<std::size_t>(found);
    // A copy, because the allocation further down can reshape the vector and would leave a
    // reference dangling.
    const GuestHeapBlock block = m_heapBlocks[index];

    // The alignment counts only when the block has to move; results found in place keep their
    // address.
    if (n == block.size) {
        return block.address;
    }
    if (n < block.size) {
        m_heapBlocks[index].size = n;
        m_heapBlocks.insert(m_heapBlocks.begin() + found + 1, GuestHeapBlock{block.address + n, block.size - n, true});
        // Joins the cut-off tail with a free block behind it.
        coalesceGuestHeapLocked();
        return block.address;
    }
    if (index + 1 < m_heapBlocks.size()) {
        GuestHeapBlock& next = m_heapBlocks[index + 1];
        const bool adjacent = std::uint64_t{block.address} + block.size == next.address;
        if (next.free && adjacent && std::uint64_t{block.size} + next.size >= n) {
            // Growth takes bytes from the front of the free neighbour: going from 0x40 to 0x60
            // beside 0x100 free bytes moves the neighbour up by 0x20 and leaves it 0xE0. An exact
            // fit removes it, so no zero-sized block remains.
            const std::uint32_t growth = n - block.size;
            m_heapBlocks[index].size = n;
            if (next.size == growth) {
                m_heapBlocks.erase(m_heapBlocks.begin() + found + 1);
            } else {
                next.address += growth;
                next.size -= growth;
            }
            return block.address;
        }
    }

    // The old block stays in use during the search, so the two cannot overlap, and on failure it
    // survives with its contents.
    const std::uint32_t moved = allocateGuestBlockLocked(size, a);
    if (moved == 0) {
        return 0;
    }
    std::uint8_t* rdram = m_memory.getRDRAM();
    const std::uint64_t k = std::min(block.size, size);
    const std::uint64_t from = block.address & kRamOffsetMask;
    const std::uint64_t to = moved & kRamOffsetMask;
    const std::uint64_t ramEnd = std::min<std::uint64_t>(PS2_RAM_SIZE, m_memory.rdramSize());
    if (rdram != nullptr && from + k <= ramEnd && to + k <= ramEnd) {
        std::memmove(rdram + to, rdram + from, static_cast<std::size_t>(k));
    }
    // Freed by address, not by index: a split earlier in the list may have shifted the old block's
    // position.
    freeGuestBlockLocked(block.address);
    return moved;
}

void PS2Runtime::guestFree(std::uint32_t address) {
    if (address == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_heapMutex);
    ensureGuestHeapInitializedLocked();
    freeGuestBlockLocked(address);
}

std::uint32_t PS2Runtime::guestHeapBase() {
    std::lock_guard<std::mutex> lock(m_heapMutex);
    // Before the first use of the heap this is the base planned for it, not an established one.
    return m_heapInitialized ? m_heapBase : m_suggestedHeapBase;
}

std::uint32_t PS2Runtime::guestHeapEnd() {
    std::lock_guard<std::mutex> lock(m_heapMutex);
    return m_heapLimit;
}

std::vector<PS2Runtime::GuestHeapBlock> PS2Runtime::guestHeapBlocks() {
    std::lock_guard<std::mutex> lock(m_heapMutex);
    return m_heapBlocks;
}

// ---- handler stacks ----------------------------------------------------------------

std::uint32_t PS2Runtime::reserveAsyncCallbackStack(std::uint32_t size, std::uint32_t alignment) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t a = normalizeGuestHeapAlignment(alignment);
    const std::uint32_t n = alignGuestHeapValue(size, kGuestHeapDefaultAlignment);
    if (n == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_stackCarveMutex);
    const std::uint32_t t = std::min(m_stackCarveTop, PS2_RAM_SIZE) & 0xFFFF'FFF0u;
    // Keeps t - n from wrapping below zero.
    if (n >= t) {
        return 0;
    }
    // Rounding down can only enlarge the stack. With t = 0x1FC0000, n = 0x1000 and a = 16, base is
    // 0x1FBF000, the returned pointer is 0x1FBFFF0 and the next stack ends at 0x1FBF000.
    const std::uint32_t base = (t - n) & ~(a - 1);
    // The floor keeps stacks out of the heap's range; a refused request leaves the top unchanged,
    // so a smaller one may still succeed.
    if (base < m_stackCarveFloor || base >= t) {
        return 0;
    }
    m_stackCarveTop = base;
    // The result is an initial stack pointer, not the base: stacks grow downward, and the 16 bytes
    // above it stay inside this reservation. The requested alignment applies to the base.
    return t - 16;
}
