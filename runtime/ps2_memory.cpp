// PS2Memory's buffers, address map, TLB and typed accesses. A typed access
// first checks alignment, then lets the GS privileged registers answer their
// own (untranslated) window, then translates the address and routes it down
// one ladder: scratchpad, main RAM, the EE I/O window, and nothing else (boot
// ROM, VU windows and unmapped addresses read 0 and drop writes). Buffer
// bounds are tested in 64 bits against the buffer actually allocated, so no
// guest address can reach past one.
#include "ps2_memory.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "capped_log.h"
#include "host_platform.h"

// loadLE and storeLE copy raw bytes between guest buffers and host values with no byte swapping,
// so a big-endian host would silently reverse each multi-byte access. Refusing to compile is the
// guard.
static_assert(std::endian::native == std::endian::little, "guest and host byte order must agree");

namespace {

constexpr std::uint32_t kRamWindowEnd = 0x0200'0000;    // physical main RAM: 0 .. 32 MiB
constexpr std::uint32_t kIoBase = 0x1000'0000;          // EE I/O registers
constexpr std::uint32_t kIoSize = 0x0001'0000;
constexpr std::uint32_t kIpuCommand = 0x1000'2000;      // IPU_CMD
constexpr std::uint32_t kIpuInputFifo = 0x1000'7010;    // IPU input FIFO
constexpr std::uint32_t kSerialTransmit = 0x1000'F180;  // EE serial transmit
constexpr std::uint32_t kGsCsr = 0x1200'1000;

// One unsigned comparison tests both ends of the window: an address below the base wraps to a huge
// value and fails. 0x1000F180 gives 0xF180 and passes, while 0x0FFFFFFC gives 0xFFFFFFFC and does
// not.
constexpr bool inIoWindow(std::uint32_t address) { return address - kIoBase < kIoSize; }

// Marked noreturn so that translateMapped can end in a call to it without returning a value.
[[noreturn]] void fail(const char* text, std::uint32_t address) {
    throw PS2Memory::AccessError(std::string(text) + vantorra::hex(address));
}

template <unsigned Bits>
void checkAligned(std::uint32_t address, const char* text) {
    // The mask is the access width in bytes minus one: 32 bits gives 3 and 128 bits gives 15, so
    // an address with one of those low bits set is rejected.
    if ((address & (Bits / 8 - 1)) != 0) {
        fail(text, address);
    }
}

// Offset + width compared with the buffer size, formed in 64 bits. The label
// is the access ("read32") and the buffer ("rdram").
void checkBounds(std::uint64_t offset, std::uint64_t width, std::uint64_t size, const char* op,
                 const char* buffer, std::uint32_t address) {
    // An access that ends exactly at the buffer's end passes. With 16 MiB of RAM, a 4-byte access
    // at offset 0x01000000 sums to 0x01000004 and throws, although the offset still lies inside
    // the 32 MiB RAM window.
    if (offset + width > size) {
        throw PS2Memory::AccessError(std::string(op) + " " + buffer + " out-of-bounds at address: " +
                                     vantorra::hex(address));
    }
}

template <typename T>
T loadLE(const std::uint8_t* base, std::uint64_t offset) {
    T value;
    // memcpy puts no alignment or aliasing demands on the byte buffer, so the same template serves
    // every width up to __m128i.
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

template <typename T>
void storeLE(std::uint8_t* base, std::uint64_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof(T));
}

bool serialTraceEnabled() {
    // The environment is consulted once, on the first call, so setting the variable later has no
    // effect. Its presence alone enables the trace, whatever its value.
    static const bool enabled = std::getenv("ZARN_TRACE_SERIAL") != nullptr;
    return enabled;
}

}  // namespace

template <typename T>
bool PS2Memory::loadBuffered(std::uint32_t address, bool scratch, std::uint32_t p, const char* op, T& out) {
    // The flag has to be tested before the range. For a scratchpad access p is an offset below
    // 0x4000, which would also pass the RAM test below and read the wrong buffer.
    if (scratch) {
        checkBounds(p, sizeof(T), kScratchpadSize, op, "scratchpad", address);
        out = loadLE<T>(m_scratchpad.get(), p);
        return true;
    }
    if (p < kRamWindowEnd) {
        checkBounds(p, sizeof(T), m_rdramSize, op, "rdram", address);
        out = loadLE<T>(m_rdram.get(), p);
        return true;
    }
    // False means that neither buffer owns the address and out was left unset, so callers may use
    // the value only when the result is true.
    return false;
}

template <typename T>
bool PS2Memory::storeBuffered(std::uint32_t address, bool scratch, std::uint32_t p, const char* op, T value) {
    // As in loadBuffered, the flag decides first, because a scratchpad offset looks the same as a
    // low RAM address.
    if (scratch) {
        checkBounds(p, sizeof(T), kScratchpadSize, op, "scratchpad", address);
        storeLE(m_scratchpad.get(), p, value);
        return true;
    }
    if (p < kRamWindowEnd) {
        // Word and wider stores into RAM may overwrite translated code.
        if (sizeof(T) >= 4) {
            markModified(address, sizeof(T));
        }
        checkBounds(p, sizeof(T), m_rdramSize, op, "rdram", address);
        storeLE(m_rdram.get(), p, value);
        return true;
    }
    return false;
}

PS2Memory::ZeroedBytes PS2Memory::allocateZeroed(std::uint64_t size) {
    std::uint8_t* bytes = vantorra::host::allocateZeroedBlock(static_cast<std::size_t>(size));
    // The host layer reports failure with null. Turning it into bad_alloc lets initialize handle
    // it in the same catch as a failed new.
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    // The deleter carries the block's size because freeZeroedBlock needs it again on release.
    return ZeroedBytes(bytes, FreeBytes{size});
}

void PS2Memory::FreeBytes::operator()(std::uint8_t* bytes) const {
    vantorra::host::freeZeroedBlock(bytes, static_cast<std::size_t>(size));
}

PS2Memory::PS2Memory() { ps2SetScratchpadHostPtr(nullptr); }

PS2Memory::~PS2Memory() { releaseBuffers(); }

// Can run repeatedly and on a partly built object, which is how initialize uses it both before
// starting and after a failure. It leaves the register state and the TLB entries alone.
void PS2Memory::releaseBuffers() {
    m_rdram.reset();
    // The size must fall to 0 together with the buffer: checkBounds then rejects each RAM access,
    // so none goes through the null pointer.
    m_rdramSize = 0;
    if (m_scratchpad) {
        // The published host pointer is withdrawn before the memory behind it is freed, so it
        // never refers to a released scratchpad.
        ps2SetScratchpadHostPtr(nullptr);
        m_scratchpad.reset();
    }
    m_gsVram.reset();
    m_vu1Code.reset();
    m_vu1Data.reset();
}

// May be called again to restart the machine. Earlier buffers are freed first, so pointers taken
// from getRDRAM and the other getters become invalid. An exception derived from std::exception
// while setting up is logged, what was allocated is released, and the result is false.
bool PS2Memory::initialize(std::uint64_t mainRamBytes) {
    releaseBuffers();
    ps2SetScratchpadHostPtr(nullptr);
    try {
        resetIoRegisters();
        resetDmaController();
        resetCodeRegions();
        resetGifPath3();

        m_rdram = allocateZeroed(mainRamBytes);
        // Recorded only once the allocation has succeeded. If it throws, the size stays at the 0
        // that releaseBuffers left.
        m_rdramSize = mainRamBytes;
        // The trailing parentheses value-initialise the array. Without them the scratchpad would
        // start with indeterminate bytes.
        m_scratchpad.reset(new std::uint8_t[kScratchpadSize]());
        ps2SetScratchpadHostPtr(m_scratchpad.get());

        // Default entries are invalid, so addresses that need the TLB miss until tlbWrite fills a
        // slot. Before this line has run the table is empty, and tlbRead and tlbWrite refuse every
        // index.
        m_tlbEntries.assign(kTlbEntryCount, TLBEntry{});

        resetIpu();

        m_gsRegisters = GSRegisters{};
        setGsVblankField(false);
        m_gsRegisters.dispfb1 = m_gsRegisters.dispfb2 = 0x1400;
        m_gsRegisters.display1 = m_gsRegisters.display2 = 0x1B'F27F'0000'0000ull;

        m_gsVram = allocateZeroed(kGsVramSize);
        m_vu1Code.reset(new std::uint8_t[kVu1CodeSize]());
        m_vu1Data.reset(new std::uint8_t[kVu1DataSize]());
        resetVifBlocks();
    } catch (const std::exception& e) {
        std::cerr << "Error initializing PS2 memory: " << e.what() << std::endl;
        releaseBuffers();
        return false;
    }
    return true;
}

void PS2Memory::setEeMmioHooks(EeMmioReadHook readHook, EeMmioWriteHook writeHook, bool keepsDStatIpuBits) {
    // Must be worked out before the move below, which may leave readHook empty and make this test
    // true by mistake. With no read hook the stored D_STAT bits are the answer, whatever the
    // caller passed.
    m_dStatIpuBitsStored = !readHook || keepsDStatIpuBits;
    m_eeMmioReadHook = std::move(readHook);
    m_eeMmioWriteHook = std::move(writeHook);
}

// ---- address translation and TLB ---------------------------------------------

std::uint32_t PS2Memory::translateAddress(std::uint32_t address) const {
    // Tested first because the result is an offset into the scratchpad rather than a physical
    // address. Callers that must tell the two apart ask isScratchpad about the untranslated
    // address.
    if (ps2IsScratchpadAddress(address)) {
        return ps2ScratchpadOffset(address);
    }
    if (address - 0x2000'0000u < 0x2000'0000u) {
        // Keeps 25 bits, so the whole 512 MiB range folds onto 32 MiB: 0x20100000 and 0x22100000
        // both give 0x00100000.
        return address & 0x01FF'FFFFu;  // uncached RAM mirrors
    }
    if (address - 0x8000'0000u < 0x4000'0000u) {
        // Dropping the top three bits gives the physical address. 0xB0001000 becomes 0x10001000,
        // which then lands in the I/O window.
        return address & 0x1FFF'FFFFu;  // kseg0 / kseg1
    }
    if (address < 0x8000'0000u) {
        return address;
    }
    // The tests above cover everything below 0xC0000000, so only addresses from there up depend on
    // the TLB.
    return translateMapped(address);
}

std::uint32_t PS2Memory::translateMapped(std::uint32_t address) const {
    for (const TLBEntry& entry : m_tlbEntries) {
        if (!entry.valid) {
            continue;
        }
        // Bits set in m are the offset inside the page; the others must match the entry. With
        // pageMask 0, m is 0xFFF: an entry with vpn 0xC0001000 and pfn 0x100 turns 0xC0001234 into
        // 0x00100234. If several valid entries match, the lowest index wins.
        const std::uint32_t m = (entry.pageMask & 0x01FF'E000u) | 0xFFFu;
        if ((address & ~m) == (entry.vpn & ~m)) {
            return (entry.pfn << 12) | (address & m);
        }
    }
    fail("TLB miss for address: ", address);
}

bool PS2Memory::tlbRead(std::uint32_t index, std::uint32_t& vpn, std::uint32_t& pfn, std::uint32_t& pageMask,
                        bool& valid) const {
    // A bad index returns false and leaves the four output arguments untouched.
    if (index >= m_tlbEntries.size()) {
        return false;
    }
    const TLBEntry& entry = m_tlbEntries[index];
    vpn = entry.vpn;
    pfn = entry.pfn;
    pageMask = entry.pageMask;
    valid = entry.valid;
    return true;
}

bool PS2Memory::tlbWrite(std::uint32_t index, std::uint32_t vpn, std::uint32_t pfn, std::uint32_t pageMask,
                         bool valid) {
    if (index >= m_tlbEntries.size()) {
        return false;
    }
    // Trimming on entry keeps the fields in the form the lookups expect. A pfn of at most 20 bits
    // can be shifted left by 12 without losing bits.
    m_tlbEntries[index] = TLBEntry{vpn & 0xFFFF'F000u, pfn & 0x000F'FFFFu, pageMask & 0x01FF'E000u, valid};
    return true;
}

// Applies the same match rule and lowest-index order as translateMapped, but reports a miss as -1
// where that one throws. It searches only the TLB, so an address that translateAddress resolves
// without it can still give -1.
std::int32_t PS2Memory::tlbProbe(std::uint32_t address) const {
    const std::uint32_t page = address & 0xFFFF'F000u;
    for (std::size_t i = 0; i < m_tlbEntries.size(); ++i) {
        const TLBEntry& entry = m_tlbEntries[i];
        if (!entry.valid) {
            continue;
        }
        const std::uint32_t m = ~((entry.pageMask & 0x01FF'E000u) | 0xFFFu);
        if ((page & m) == (entry.vpn & m)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// ---- typed reads ---------------------------------------------------------------

std::uint8_t PS2Memory::read8(std::uint32_t address) {
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (std::uint8_t value; loadBuffered(address, scratch, p, "read8", value)) {
        return value;
    }
    if (inIoWindow(p)) {
        // Registers are read as whole words and the wanted byte is shifted down. A read at
        // 0x10002006 fetches the word at 0x10002004 and shifts it right by 16.
        return static_cast<std::uint8_t>(readIORegister(p & ~3u) >> ((p & 3u) * 8));
    }
    return 0;
}

std::uint16_t PS2Memory::read16(std::uint32_t address) {
    checkAligned<16>(address, "Unaligned 16-bit read at address: ");
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (std::uint16_t value; loadBuffered(address, scratch, p, "read16", value)) {
        return value;
    }
    if (inIoWindow(p)) {
        return static_cast<std::uint16_t>(readIORegister(p & ~3u) >> ((p & 2u) * 8));
    }
    return 0;
}

std::uint32_t PS2Memory::read32(std::uint32_t address) {
    checkAligned<32>(address, "Unaligned 32-bit read at address: ");
    if (isGsPrivReg(address)) {
        std::uint64_t* reg = gsRegPtr(m_gsRegisters, address);
        // An address in the window with no register behind it reads 0. CSR is recognised by
        // pointer, so both of its halves come from readGsCsr and not from the stored field. The
        // shift below is 0 for the low half and 32 for the high half, at address + 4.
        const std::uint64_t value = reg == nullptr ? 0 : (reg == &m_gsRegisters.csr ? readGsCsr() : gsPrivLoad(*reg));
        return static_cast<std::uint32_t>(value >> ((address & 7u) * 8));
    }
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (std::uint32_t value; loadBuffered(address, scratch, p, "read32", value)) {
        return value;
    }
    if (inIoWindow(p)) {
        return readIORegister(p);
    }
    return 0;
}

std::uint64_t PS2Memory::read64(std::uint32_t address) {
    checkAligned<64>(address, "Unaligned 64-bit read at address: ");
    if (isGsPrivReg(address)) {
        std::uint64_t* reg = gsRegPtr(m_gsRegisters, address);
        return reg == nullptr ? 0 : (reg == &m_gsRegisters.csr ? readGsCsr() : gsPrivLoad(*reg));
    }
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (std::uint64_t value; loadBuffered(address, scratch, p, "read64", value)) {
        return value;
    }
    // This must precede the general I/O case, which would return stored words only. Bit 63 is
    // raised while a variable-length decode is pending, so a guest polling the 64-bit register
    // sees it as busy.
    if (p == kIpuCommand) {
        const std::uint64_t busy = ipuVariableLengthCommandPending() ? (1ull << 63) : 0;
        return static_cast<std::uint64_t>(readIORegister(kIpuCommand)) | busy;
    }
    if (inIoWindow(address)) {
        return static_cast<std::uint64_t>(storedIORegister(address)) |
               (static_cast<std::uint64_t>(storedIORegister(address + 4)) << 32);
    }
    const std::uint64_t low = read32(address);
    const std::uint64_t high = read32(address + 4);
    return low | (high << 32);
}

__m128i PS2Memory::read128(std::uint32_t address) {
    checkAligned<128>(address, "Unaligned 128-bit read at address: ");
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (__m128i value; loadBuffered(address, scratch, p, "read128", value)) {
        return value;
    }
    return _mm_setzero_si128();
}

// ---- typed writes --------------------------------------------------------------

void PS2Memory::write8(std::uint32_t address, std::uint8_t value) {
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (storeBuffered(address, scratch, p, "write8", value)) {
        return;
    }
    if (inIoWindow(p)) {
        if (p == kSerialTransmit && serialTraceEnabled()) {
            std::fputc(static_cast<char>(value), stderr);
            std::fflush(stderr);
        }
        const std::uint32_t word = p & ~3u;
        const unsigned shift = (p & 3u) * 8;
        // The neighbouring bytes come from the stored word, because readIORegister could return a
        // computed value or cause side effects. With 0x11223344 stored, writing 0xAA at byte 1
        // sends 0x1122AA44 to writeIORegister as a full word write.
        const std::uint32_t merged = (storedIORegister(word) & ~(0xFFu << shift)) |
                                     (static_cast<std::uint32_t>(value) << shift);
        writeIORegister(word, merged);
    }
}

void PS2Memory::write16(std::uint32_t address, std::uint16_t value) {
    checkAligned<16>(address, "Unaligned 16-bit write at address: ");
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (storeBuffered(address, scratch, p, "write16", value)) {
        return;
    }
    if (inIoWindow(p)) {
        const std::uint32_t word = p & ~3u;
        const unsigned shift = (p & 2u) * 8;
        const std::uint32_t merged = (storedIORegister(word) & ~(0xFFFFu << shift)) |
                                     (static_cast<std::uint32_t>(value) << shift);
        writeIORegister(word, merged);
    }
}

void PS2Memory::write32(std::uint32_t address, std::uint32_t value) {
    checkAligned<32>(address, "Unaligned 32-bit write at address: ");
    if (isGsPrivReg(address)) {
        std::uint64_t* reg = gsRegPtr(m_gsRegisters, address);
        if (reg == nullptr) {
            return;
        }
        // One atomic read-modify-write of the whole register (see gsPrivLoad).
        gsPrivUpdate(*reg, [address, value](std::uint64_t old) {
            if (address == kGsCsr) {
                // Bits 0 and 1 (SIGNAL, FINISH) are write-one-to-clear.
                const std::uint32_t oldLow = static_cast<std::uint32_t>(old);
                // With both flags set, writing 1 leaves 2: SIGNAL is cleared and FINISH survives.
                // Only the low word gets this treatment; a write to address + 4 takes the last
                // branch and replaces the upper half.
                const std::uint32_t low = (value & ~3u) | (oldLow & 3u & ~value);
                return (old & 0xFFFF'FFFF'0000'0000ull) | low;
            }
            if ((address & 4u) == 0) {
                return (old & 0xFFFF'FFFF'0000'0000ull) | value;
            }
            return (old & 0x0000'0000'FFFF'FFFFull) | (static_cast<std::uint64_t>(value) << 32);
        });
        // Only writes that reach a register are counted, since an address without one has already
        // returned above.
        m_gsWriteCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (storeBuffered(address, scratch, p, "write32", value)) {
        return;
    }
    if (inIoWindow(p)) {
        writeIORegister(p, value);
    }
}

void PS2Memory::write64(std::uint32_t address, std::uint64_t value) {
    checkAligned<64>(address, "Unaligned 64-bit write at address: ");
    if (isGsPrivReg(address)) {
        std::uint64_t* reg = gsRegPtr(m_gsRegisters, address);
        if (reg == nullptr) {
            return;
        }
        if (reg == &m_gsRegisters.csr) {
            // Bits 0 and 1 start from the old value and lose those written as 1, so old 3 with
            // value 2 leaves 1. The other 62 bits come from the new value. A plain store would set
            // the flags that the guest meant to clear.
            gsPrivUpdate(*reg, [value](std::uint64_t old) { return ((old & 3u) | (value & ~3ull)) & ~(value & 3u); });
        } else {
            gsPrivStore(*reg, value);
        }
        m_gsWriteCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (storeBuffered(address, scratch, p, "write64", value)) {
        return;
    }
    // Outside the buffers a doubleword becomes two word writes, low half first. Each can trigger
    // its register's side effects, so the order is visible to the device.
    write32(address, static_cast<std::uint32_t>(value));
    write32(address + 4, static_cast<std::uint32_t>(value >> 32));
}

void PS2Memory::write128(std::uint32_t address, __m128i value) {
    checkAligned<128>(address, "Unaligned 128-bit write at address: ");
    const bool scratch = isScratchpad(address);
    const std::uint32_t p = translateAddress(address);
    if (storeBuffered(address, scratch, p, "write128", value)) {
        return;
    }
    if (p == kIpuInputFifo) {
        std::uint8_t bytes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
        // When the FIFO is full the quadword is dropped and the command is not serviced. Otherwise
        // the new data may be what a pending command was waiting for, so it is serviced at once.
        if (ipuPushInputQuadword(bytes)) {
            serviceIpuCommand();
        }
        return;
    }
    // Any other target receives two doublewords, low half first. Each goes through write64 from
    // the start, including its check for the GS privileged registers.
    write64(address, static_cast<std::uint64_t>(_mm_cvtsi128_si64(value)));
    write64(address + 8, static_cast<std::uint64_t>(_mm_extract_epi64(value, 1)));
}
