// PS2Memory: the guest machine's memory side. It owns the host buffers that
// stand for the console's memories (main RAM, scratchpad, GS local memory, VU1
// code and data), the TLB, and the devices behind the EE's I/O window. The
// typed reads and writes route one guest access to the right memory or device;
// translated code reaches them only for addresses PS2Runtime::isSpecialAddress
// sends to the slow path.
#pragma once

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <immintrin.h>

#include "ee_io_registers.h"
#include "gif_arbiter.h"
#include "gs_registers.h"
#include "guest_pointers.h"
#include "io_register_file.h"
#include "ps2_timer0.h"

class PS2Memory {
public:
    using Vu1MscalCallback = std::function<void(std::uint32_t startAddress, std::uint32_t itop)>;
    using Vu1MscntCallback = std::function<void(std::uint32_t itop)>;
    using EeMmioReadHook = std::function<std::optional<std::uint32_t>(std::uint32_t address, std::uint32_t stored)>;
    using EeMmioWriteHook = std::function<bool(std::uint32_t address, std::uint32_t value)>;

    static constexpr std::uint32_t kScratchpadSize = 0x4000;
    static constexpr std::uint32_t kGsVramSize = 0x400000;
    static constexpr std::uint32_t kVu1CodeSize = 0x4000;
    static constexpr std::uint32_t kVu1DataSize = 0x4000;

    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // ---- buffers, address map, TLB and typed access ----------------------
    static constexpr std::uint32_t kTlbEntryCount = 48;

    // The failure of a typed access or of an address translation: a TLB miss,
    // an unaligned access or an access past a buffer. The runtime's slow
    // paths turn it into a guest address error.
    class AccessError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // One TLB entry: the page address (EntryHi with the low 12 bits clear),
    // the 20-bit page frame number and PageMask bits 13..24.
    struct TLBEntry {
        std::uint32_t vpn = 0;
        std::uint32_t pfn = 0;
        std::uint32_t pageMask = 0;
        bool valid = false;
    };

    bool initialize(std::uint64_t mainRamBytes);

    std::uint8_t* getRDRAM() { return m_rdram.get(); }
    const std::uint8_t* getRDRAM() const { return m_rdram.get(); }
    std::uint64_t rdramSize() const { return m_rdramSize; }
    std::uint8_t* getScratchpad() { return m_scratchpad.get(); }
    std::uint8_t* getGSVRAM() { return m_gsVram.get(); }
    std::uint8_t* getVU1Code() { return m_vu1Code.get(); }
    std::uint8_t* getVU1Data() { return m_vu1Data.get(); }
    std::uint32_t tlbEntryCount() const { return static_cast<std::uint32_t>(m_tlbEntries.size()); }

    bool isScratchpad(std::uint32_t address) const { return ps2IsScratchpadAddress(address); }
    // Virtual to physical; a scratchpad address gives its scratchpad offset.
    // Throws AccessError on a TLB miss.
    std::uint32_t translateAddress(std::uint32_t address) const;

    bool tlbRead(std::uint32_t index, std::uint32_t& vpn, std::uint32_t& pfn, std::uint32_t& pageMask,
                 bool& valid) const;
    bool tlbWrite(std::uint32_t index, std::uint32_t vpn, std::uint32_t pfn, std::uint32_t pageMask, bool valid);
    std::int32_t tlbProbe(std::uint32_t address) const;

    // Typed guest accesses; each throws AccessError on failure and then
    // leaves memory unchanged.
    std::uint8_t read8(std::uint32_t address);
    std::uint16_t read16(std::uint32_t address);
    std::uint32_t read32(std::uint32_t address);
    std::uint64_t read64(std::uint32_t address);
    __m128i read128(std::uint32_t address);
    void write8(std::uint32_t address, std::uint8_t value);
    void write16(std::uint32_t address, std::uint16_t value);
    void write32(std::uint32_t address, std::uint32_t value);
    void write64(std::uint32_t address, std::uint64_t value);
    void write128(std::uint32_t address, __m128i value);

    // ---- I/O register file, timer 0 and GS privileged registers ----------
    GSRegisters& gs() { return m_gsRegisters; }
    const GSRegisters& gs() const { return m_gsRegisters; }
    // keepsDStatIpuBits: the read hook answers D_STAT with the stored IPU
    // channel bits (3, 4, 19, 20) unchanged, so dStatIpuCompletionBits stays
    // the answer a read would give.
    void setEeMmioHooks(EeMmioReadHook readHook, EeMmioWriteHook writeHook, bool keepsDStatIpuBits = false);
    std::uint32_t readIORegister(std::uint32_t address);
    void writeIORegister(std::uint32_t address, std::uint32_t value);
    // The word last stored at an I/O address (0 when never stored): no hook,
    // no computed value, no side effect.
    std::uint32_t storedIORegister(std::uint32_t address) const;
    std::uint64_t readGsCsr() const;
    void setGsVblankField(bool field) { m_gsVblankField.store(field, std::memory_order_relaxed); }
    bool gsVblankField() const { return m_gsVblankField.load(std::memory_order_relaxed); }
    std::uint64_t gsWriteCount() const { return m_gsWriteCount.load(std::memory_order_relaxed); }
    std::uint64_t vifWriteCount() const { return m_vifWriteCount.load(std::memory_order_relaxed); }
    // The channels of D_STAT whose status and mask bits are both set, among
    // the IPU channels 3 and 4: kept beside the register at every change, so
    // the dispatch loop's completion check is one load.
    std::uint32_t dStatIpuCompletionBits() const { return m_dStatIpuCompletion.load(std::memory_order_relaxed); }
    // False while a read hook that may answer D_STAT otherwise is installed:
    // then only a read tells.
    bool dStatIpuBitsStored() const { return m_dStatIpuBitsStored; }
    // Counts timer 0 up to the bus tick; the caller holds timer0Mutex().
    void updateTimer0(std::uint64_t busTick);
    std::mutex& timer0Mutex() { return m_timer0Mutex; }
    // The clock timer 0 counts from; an empty source restores the host clock.
    using BusTickSource = std::function<std::uint64_t()>;
    void setBusTickSource(BusTickSource source);
    std::uint64_t currentBusTick() const;
    using Vif1RegisterBlock = std::array<std::uint32_t, ee_io::kVif1RegisterCount>;
    Vif1RegisterBlock& vif1Registers() { return m_vif1Registers; }
    const Vif1RegisterBlock& vif1Registers() const { return m_vif1Registers; }

    // ---- DMA controller ---------------------------------------------------
    // Transfers run when their channel starts, so there is nothing to poll:
    // this does nothing and nothing calls it.
    void pollDmaRegisters() {}

    // One transfer queued by a GIF or VIF1 channel start: a block of guest
    // memory (normal mode) or the bytes a chain walk gathered.
    struct PendingTransfer {
        bool fromScratchpad = false;
        std::uint32_t madr = 0;
        std::uint32_t qwc = 0;
        std::vector<std::uint8_t> data;
    };
    // Chain walk budgets: tags per walk, and bytes gathered per walk (a
    // looping chain with large tags would otherwise ask for gigabytes).
    static constexpr std::uint32_t kMaxChainTags = 4096;
    static constexpr std::uint64_t kMaxChainGatherBytes = 32ull << 20;

    // What one walk of a source chain gathered and where it left the
    // channel's tag address, address stack and stack depth.
    struct ChainWalk {
        std::vector<std::uint8_t> data;
        std::uint32_t tadr = 0;
        std::uint32_t asr0 = 0;
        std::uint32_t asr1 = 0;
        std::uint32_t depth = 0;
        std::uint32_t tags = 0;          // tags read
        bool gatherLimitReached = false;
        bool loopDetected = false;  // came back to a tag in the same state
    };
    // Walks a GIF or VIF1 source chain over guest memory without touching
    // the channel registers.
    ChainWalk walkSourceChain(const ee_io::DmaChannelInfo& channel, std::uint32_t chcr, std::uint32_t tadr,
                              std::uint32_t asr0, std::uint32_t asr1);
    void processPendingTransfers();
    void raiseDStatChannel(std::uint32_t channel);
    const std::vector<PendingTransfer>& pendingGifTransfers() const { return m_pendingGifTransfers; }
    const std::vector<PendingTransfer>& pendingVif1Transfers() const { return m_pendingVif1Transfers; }

    // ---- GIF path arbitration ---------------------------------------------
    void setGifArbiter(GifArbiter* arbiter) { m_gifArbiter = arbiter; }
    GifArbiter* gifArbiter() const { return m_gifArbiter; }
    void submitGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool drain,
                         bool directHl);
    void setPath3Masked(bool masked);
    bool path3Masked() const { return m_path3Masked; }
    void flushMaskedPath3Packets(bool drain);
    std::size_t heldPath3Packets() const { return m_maskedPath3Packets.size(); }
    // Path 3 conveniences: a RAM span given by physical offset and quadword
    // count, or bytes; both drain.
    void processGIFPacket(std::uint32_t ramOffset, std::uint32_t qwc);
    void processGIFPacket(const std::uint8_t* data, std::uint32_t size);
    // Path 3 packets held while masked are bounded; past this many bytes the
    // newest are dropped with a line.
    static constexpr std::uint64_t kMaxHeldPath3Bytes = 32ull << 20;

    // ---- memory-side VIF1 parser -------------------------------------------
    void setVu1MscalCallback(Vu1MscalCallback cb) { m_vu1Mscal = std::move(cb); }
    void setVu1MscntCallback(Vu1MscntCallback cb) { m_vu1Mscnt = std::move(cb); }
    bool hasVu1Callbacks() const { return static_cast<bool>(m_vu1Mscal) && static_cast<bool>(m_vu1Mscnt); }
    void processVIF1Data(const std::uint8_t* data, std::uint32_t size);
    void processVIF1Data(std::uint32_t ramOffset, std::uint32_t size);
    // Forgets a DIRECT image transfer left unfinished (VIF1 FBRST reset).
    void clearVif1DirectContinuation();
    // Quadwords of IMAGE data a DIRECT still owes the GIF.
    std::uint32_t pendingVif1ImageQwc() const { return m_pendingImageQwc; }

    // ---- image processing unit --------------------------------------------
    // Appends one quadword to the IPU input FIFO; false (nothing stored) when
    // it already holds 128 bytes.
    bool ipuPushInputQuadword(const std::uint8_t* bytes16);
    void serviceIpuCommand();
    // True while a VDEC or FDEC command (codes 3 and 4) is pending.
    bool ipuVariableLengthCommandPending() const;
    // The engine state the register side reads and resets.
    std::uint32_t ipuInputFifoBytes() const;
    std::uint32_t ipuBitPointer() const;
    bool ipuCommandPending() const;
    std::uint32_t ipuDecodedBlockCount() const;
    // Empties the input FIFO, sets the bit pointer and drops the pending
    // command (BCLR, and the IPU_CTRL reset with bit pointer 0).
    void ipuClearInput(std::uint32_t bitPointer);
    void ipuDropPendingCommand();
    void ipuSetThresholds(std::uint32_t th0, std::uint32_t th1);
    // BDEC start: resets the block decoder's progress; fills the three DC
    // predictors when a value is given.
    void ipuBeginIntraBlock(std::optional<std::int32_t> dcPredictorFill);
    // CSC start: resets the output count and the conversion fill.
    void ipuBeginColourConversion(std::uint32_t macroblocks);
    // Advances the bit pointer, makes the value the pending command and
    // services it at once.
    void ipuStartCommand(std::uint32_t command, std::uint32_t bitAdvance);
    // Moves quadwords from the to-IPU channel into the input FIFO.
    void refillIpuInputFromDma();
    // Drops fully consumed quadwords from the FIFO head, then refills.
    void releaseIpuInputQuadwords();
    // `count` (<= 32) bits from bit offset `start` of the FIFO, most
    // significant first; bits past the FIFO's end read as 0.
    std::uint32_t peekIpuBits(std::uint32_t start, std::uint32_t count) const;
    // Moves the part of a `total`-byte result not yet sent to the from-IPU
    // channel, in whole quadwords as far as the channel allows.
    void transferIpuOutputToDma(const std::uint8_t* data, std::uint64_t total);
    void serviceIpuIntraBlock(std::uint32_t command);
    void serviceIpuCsc();
    // The quantiser matrices as SETIQ loaded them (zigzag order) and the
    // SETVQ colour table.
    const std::array<std::uint8_t, 64>& ipuIntraMatrix() const { return m_ipuIntraMatrix; }
    const std::array<std::uint8_t, 64>& ipuNonIntraMatrix() const { return m_ipuNonIntraMatrix; }
    const std::array<std::uint8_t, 32>& ipuColourTable() const { return m_ipuColourTable; }

    // ---- code regions and write watch ---------------------------------------
    // One executable range with a modified flag per 32-bit word from its
    // start: flag i covers [regionStart + 4i, regionStart + 4i + 4).
    struct CodeRegion {
        std::uint32_t regionStart = 0;
        std::uint32_t regionEnd = 0;
        std::vector<bool> modifiedWords;
    };

    void registerCodeRegion(std::uint32_t start, std::uint32_t end);
    void markModified(std::uint32_t address, std::uint32_t size);
    bool isCodeModified(std::uint32_t address, std::uint32_t size) const;
    void clearModifiedFlag(std::uint32_t address, std::uint32_t size);
    bool isCodeAddress(std::uint32_t address) const;
    static bool isAddressInRegion(std::uint32_t address, const CodeRegion& region) {
        return region.regionStart <= address && address < region.regionEnd;
    }
    const std::vector<CodeRegion>& codeRegions() const { return m_codeRegions; }

private:
    void releaseBuffers();
    // The main-RAM or scratchpad part of a typed access: true when the
    // translated address lands in one of them (bounds checked in 64 bits).
    template <typename T>
    bool loadBuffered(std::uint32_t address, bool scratch, std::uint32_t p, const char* op, T& out);
    template <typename T>
    bool storeBuffered(std::uint32_t address, bool scratch, std::uint32_t p, const char* op, T value);
    // Device resets run by initialize(), each defined beside its device.
    void resetIoRegisters();
    void resetDmaController();
    void resetGifPath3();
    void resetVifBlocks();
    void resetIpu();
    void resetCodeRegions();

    // buffers, address map, TLB and typed access
    // Main RAM and GS memory come zeroed from the system (host layer): pages
    // are backed on first touch, so start-up neither clears 36 MiB nor faults
    // every page in.
    struct FreeBytes {
        // The block's size, for freeZeroedBlock. No default member initialiser:
        // unique_ptr needs the deleter default-constructible inside this class.
        std::uint64_t size;
        void operator()(std::uint8_t* bytes) const;
    };
    using ZeroedBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;
    static ZeroedBytes allocateZeroed(std::uint64_t size);
    ZeroedBytes m_rdram;
    std::uint64_t m_rdramSize = 0;
    std::unique_ptr<std::uint8_t[]> m_scratchpad;
    ZeroedBytes m_gsVram;
    std::unique_ptr<std::uint8_t[]> m_vu1Code;
    std::unique_ptr<std::uint8_t[]> m_vu1Data;
    std::vector<TLBEntry> m_tlbEntries;
    // The TLB walk of translateAddress, for 0xC0000000 and above.
    std::uint32_t translateMapped(std::uint32_t address) const;

    // I/O register file, timer 0 and GS privileged registers
    std::uint32_t readUnhookedIORegister(std::uint32_t address);
    std::uint32_t readIpuRegister(std::uint32_t address, std::uint32_t stored) const;
    void writeGsPrivRegister(std::uint32_t address, std::uint32_t value);
    void writeIpuRegister(std::uint32_t address, std::uint32_t value);
    void writeIpuCommand(std::uint32_t value);
    void writeVif1Register(std::uint32_t address, std::uint32_t value);
    void traceIpuRegisterWrite(std::uint32_t address, std::uint32_t value);

    GSRegisters m_gsRegisters{};
    EeMmioReadHook m_eeMmioReadHook;
    bool m_dStatIpuBitsStored = true;
    EeMmioWriteHook m_eeMmioWriteHook;
    std::atomic<bool> m_gsVblankField{false};
    std::atomic<std::uint64_t> m_gsWriteCount{0};
    std::atomic<std::uint64_t> m_vifWriteCount{0};
    std::atomic<std::uint32_t> m_dStatIpuCompletion{0};
    IoRegisterFile m_ioRegisters;
    BusTickSource m_busTickSource;
    Timer0 m_timer0;
    std::mutex m_timer0Mutex;
    Vif1RegisterBlock m_vif1Registers{};

    // DMA controller
    // The memory a DMA address resolves to: main RAM or the scratchpad, the
    // offset into it, and its size.
    struct DmaSpan {
        std::uint8_t* base = nullptr;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        bool scratchpad = false;
    };
    std::optional<DmaSpan> locateDmaMemory(std::uint32_t address);
    void startDmaChannel(std::uint32_t chcrAddress);
    void walkDmaChain(const ee_io::DmaChannelInfo& channel);
    void writeIpuChcr(std::uint32_t address, std::uint32_t value);
    void writeDStat(std::uint32_t value);
    // Keeps dStatIpuCompletionBits in step with a new D_STAT value.
    void noteDStat(std::uint32_t dstat) {
        constexpr std::uint32_t kIpuChannels = (1u << 3) | (1u << 4);
        m_dStatIpuCompletion.store(dstat & (dstat >> 16) & kIpuChannels, std::memory_order_relaxed);
    }
    void writeDEnableW(std::uint32_t value);
    std::vector<PendingTransfer> m_pendingGifTransfers;
    std::vector<PendingTransfer> m_pendingVif1Transfers;
    // The buffer of the last chain transfer sent, kept for the next walk so
    // steady per-frame chains gather without reallocating.
    std::vector<std::uint8_t> m_chainGatherSpare;

    // GIF path arbitration
    GifArbiter* m_gifArbiter = nullptr;
    bool m_path3Masked = false;
    std::vector<std::vector<std::uint8_t>> m_maskedPath3Packets;
    std::uint64_t m_maskedPath3Bytes = 0;

    // memory-side VIF1 parser
    // One UNPACK at position p of a span; returns the position after its data.
    std::uint64_t unpackVif1(std::uint32_t codeBits, const std::uint8_t* data, std::uint64_t p, std::uint64_t end);
    Vu1MscalCallback m_vu1Mscal;
    Vu1MscntCallback m_vu1Mscnt;
    std::uint32_t m_pendingImageQwc = 0;
    bool m_pendingImageDirectHl = false;

    // image processing unit
    void serviceIpuSetTable(std::uint32_t command);
    void serviceIpuFieldDecode(std::uint32_t command);
    void finishIpuIntraBlock(std::uint32_t command);
    static constexpr std::uint32_t kIpuFifoCapacity = 128;
    // The FIFO's bytes lie at m_ipuFifo[m_ipuFifoStart ...]: consumed
    // quadwords leave by moving the start, and the held bytes move back to
    // the front only when new ones would not fit behind them.
    static constexpr std::uint32_t kIpuFifoBacking = 2048;
    static constexpr std::uint32_t kIpuMacroblockSamples = 384;
    static constexpr std::uint32_t kIpuCscInputBytes = 384;
    static constexpr std::uint32_t kIpuCscOutputBytes = 1024;
    std::uint8_t* ipuFifoRoom(std::uint32_t incoming);
    const std::uint8_t* ipuFifoHead() const { return m_ipuFifo.data() + m_ipuFifoStart; }
    // (eight spare bytes let a 64-bit load start at any held byte)
    std::array<std::uint8_t, kIpuFifoBacking + 8> m_ipuFifo{};
    std::uint32_t m_ipuFifoStart = 0;
    std::uint32_t m_ipuFifoBytes = 0;
    std::uint32_t m_ipuBitPointer = 0;
    std::optional<std::uint32_t> m_ipuPendingCommand;
    std::array<std::uint8_t, 64> m_ipuIntraMatrix{};
    std::array<std::uint8_t, 64> m_ipuNonIntraMatrix{};
    std::array<std::uint8_t, 32> m_ipuColourTable{};
    std::uint16_t m_ipuTh0 = 0;
    std::uint16_t m_ipuTh1 = 0;
    std::array<std::int32_t, 3> m_ipuDcPredictors{128, 128, 128};
    std::array<std::int32_t, 64> m_ipuCoefficients{};
    // Since the block's coefficients were last cleared: a bit per row of
    // them written to, and the XOR of every value written (each position is
    // written at most once a block, so its low bit is the sum's parity).
    std::uint8_t m_ipuCoefficientRows = 0;
    std::uint32_t m_ipuCoefficientParity = 0;
    std::array<std::uint16_t, kIpuMacroblockSamples> m_ipuMacroblock{};
    std::uint32_t m_ipuBlockIndex = 0;
    std::uint32_t m_ipuScanPosition = 0;
    std::uint64_t m_ipuOutputBytesSent = 0;
    std::array<std::uint8_t, kIpuCscInputBytes> m_ipuCscInput{};
    std::array<std::uint8_t, kIpuCscOutputBytes> m_ipuCscOutput{};
    std::uint64_t m_ipuCscInputFill = 0;
    std::uint32_t m_ipuCscMacroblocksLeft = 0;
    std::uint32_t m_ipuCscMacroblockCount = 0;

    // code regions and write watch
    std::vector<CodeRegion> m_codeRegions;
};
