// Start-up and system information services: the main thread's stack and
// heap, the memory size, the boot-mode table, thread-local storage blocks,
// the OSD configuration word, the ROM name, a search of kernel memory, the
// GS display-mode and interrupt-mask settings the kernel owns, and the
// per-thread exit handlers. The kernel keeps what it hands to the guest in
// fixed rings above the heap:
//
//   0x1F00000..0x1F0FFFF  RPC packets         1024 x 64 bytes
//   0x1F10000..0x1F1FFFF  RPC server records   512 x 128 bytes
//   0x1F20000..0x1F2FFFF  thread TLS blocks    256 x 256 bytes
//   0x1F30000..0x1F30FFF  boot-mode entries   4 KiB in 16-byte granules
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ps2_kernel.h"

namespace ps2_syscalls {

namespace {

using vantorra::hex;

// Each ring fills its window exactly: 1024 slots of 64 bytes make 0x10000 bytes and end where the
// server ring begins. Raising a slot count or size here means moving the bases that follow, or
// neighbouring rings overlap.
constexpr std::uint32_t kRpcPacketBase = 0x1F0'0000;
constexpr std::uint32_t kRpcPacketSlots = 1024;
constexpr std::uint32_t kRpcPacketSize = 64;
constexpr std::uint32_t kRpcServerBase = 0x1F1'0000;
constexpr std::uint32_t kRpcServerSlots = 512;
constexpr std::uint32_t kRpcServerSize = 128;
constexpr std::uint32_t kTlsBase = 0x1F2'0000;
constexpr std::uint32_t kTlsSlots = 256;
constexpr std::uint32_t kTlsBlockSize = 256;
constexpr std::uint32_t kBootModeBase = 0x1F3'0000;
constexpr std::uint32_t kBootModePoolSize = 0x1000;
constexpr std::uint32_t kMemorySize = 0x200'0000;
constexpr const char* kRomName = "ROMVER 0100";

// Only the variable's presence counts, so setting it to 0 still turns the option on.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// ---- boot modes ----------------------------------------------------------------------

std::uint32_t allocBootModeAddr(std::uint8_t* rdram, std::uint64_t size) {
    // Address 0 is the failure value of the allocators here, and their callers test for it or pass
    // it on to the guest.
    if (rdram == nullptr) {
        return 0;
    }
    // Rounds up to the 16-byte granule: an entry of 8 bytes takes 16, and one of 20 bytes takes
    // 32.
    const std::uint64_t rounded = (size + 15) & ~std::uint64_t{15};
    // A request that does not fit leaves the offset alone, so a smaller one can still succeed
    // afterwards. The pool is only ever advanced; entries are not freed one by one.
    if (g_bootmode_pool_offset + rounded > kBootModePoolSize) {
        return 0;
    }
    const std::uint32_t address = kBootModeBase + g_bootmode_pool_offset;
    g_bootmode_pool_offset += static_cast<std::uint32_t>(rounded);
    // The whole rounded size is cleared, so the padding after the entry's last word also reads as
    // zero.
    rpcZeroRdram(rdram, address, rounded);
    return address;
}

// Boot-mode entry: word 0 = value count << 24 | mode << 16 | parameter, then
// the value words.
std::uint32_t createBootModeEntry(std::uint8_t* rdram, std::uint8_t mode, std::uint16_t parameter,
                                  std::uint8_t valueCount, const std::uint32_t* values, std::uint8_t given) {
    // At least one value word is reserved and written even when no values are given, so a reader
    // can load the word after the header of any entry.
    const std::uint32_t words = std::max<std::uint32_t>(given, 1);
    const std::uint32_t address = allocBootModeAddr(rdram, 4 + 4 * static_cast<std::uint64_t>(words));
    if (address == 0 || guestSpan(rdram, address, 4 + 4 * static_cast<std::uint64_t>(words)) == nullptr) {
        return 0;
    }
    // The count in the top byte is the caller's valueCount, not the number of words stored. Mode 3
    // with count 1 and parameter 0 gives 0x01030000, while mode 4 gives 0x00040000 although a zero
    // word follows it too.
    writeGuestU32(rdram, address, (static_cast<std::uint32_t>(valueCount) << 24) |
                                      (static_cast<std::uint32_t>(mode) << 16) | parameter);
    for (std::uint32_t i = 0; i < words; ++i) {
        // The index test keeps the read inside the caller's array; words beyond it, or all of them
        // when values is null, become 0.
        writeGuestU32(rdram, address + 4 + 4 * i, (values != nullptr && i < given) ? values[i] : 0);
    }
    return address;
}

// Builds the table once, under the lock, on the first query. Callers must not already hold
// g_bootmode_mutex, because a std::mutex cannot be locked twice by one thread.
void ensureBootModeTable(std::uint8_t* rdram) {
    std::lock_guard<std::mutex> lock(g_bootmode_mutex);
    if (g_bootmode_initialized) {
        return;
    }
    // The pool restarts from its base, so the addresses depend only on the order of the modes
    // below.
    g_bootmode_pool_offset = 0;
    g_bootmode_addresses.clear();
    constexpr std::uint8_t kModes[] = {1, 3, 4, 5, 6, 7};
    const std::uint32_t zero = 0;
    for (std::uint8_t mode : kModes) {
        const std::uint8_t count = (mode == 3 || mode == 5) ? 1 : 0;
        // Each entry is 8 bytes rounded to 16, so with a valid memory pointer mode 1 sits at
        // 0x1F30000, mode 3 at 0x1F30010 and mode 7 at 0x1F30050.
        g_bootmode_addresses[mode] = createBootModeEntry(rdram, mode, 0, count, &zero, 1);
    }
    g_bootmode_initialized = true;
}

// ---- rings ------------------------------------------------------------------------------

// The RPC packet and server rings' indices.
std::mutex g_rpc_ring_mutex;

// Hands out slots in turn and never waits for one to be released. With 1024 packet slots the
// 1025th call returns the first address again and clears it, so a slot's contents last only until
// the ring comes round.
std::uint32_t takeRingSlot(std::uint8_t* rdram, std::uint32_t& index, std::uint32_t base, std::uint32_t slots,
                           std::uint32_t slotSize) {
    if (rdram == nullptr) {
        return 0;
    }
    std::uint32_t address = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_ring_mutex);
        // The index itself keeps counting and only the remainder picks the slot. Both slot counts
        // are powers of two, so the sequence stays unbroken even when an unsigned 32-bit counter
        // wraps to 0.
        address = base + slotSize * (index % slots);
        ++index;
    }
    // Clearing is done after the lock is released; the address was fixed under it, so the next
    // caller already gets a different slot.
    rpcZeroRdram(rdram, address, slotSize);
    return address;
}

// ---- TLS ------------------------------------------------------------------------------

std::uint32_t allocTlsAddr(std::uint8_t* rdram) {
    // The null test comes before the index moves, so a failed call uses up no block.
    if (rdram == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_tls_mutex);
    // Blocks are reused in order after 256 allocations. Slot 3, for example, is at 0x1F20300, and
    // handing it out again wipes what the earlier owner kept there.
    const std::uint32_t slot = g_tls_index % kTlsSlots;
    ++g_tls_index;
    const std::uint32_t address = kTlsBase + kTlsBlockSize * slot;
    rpcZeroRdram(rdram, address, kTlsBlockSize);
    return address;
}

// ---- OSD configuration ------------------------------------------------------------------

// Field layout of the OSD configuration word: {shift, width}.
struct OsdField {
    std::uint32_t shift;
    std::uint32_t width;
};
// The eight fields lie end to end and their widths add up to 32, so unpacking and repacking a word
// loses no bit. Widening one field means shifting all those above it.
constexpr OsdField kAudioMode{0, 1};
constexpr OsdField kScreenType{1, 2};
constexpr OsdField kVideoOutput{3, 1};
constexpr OsdField kJapanese{4, 1};
constexpr OsdField kDriverByte{5, 8};
constexpr OsdField kVersion{13, 3};
constexpr OsdField kLanguage{16, 5};
constexpr OsdField kTimezone{21, 11};

// The mask is built with a 32-bit shift, so a width must stay below 32; the widest field here has
// 11 bits.
constexpr std::uint32_t field(std::uint32_t word, OsdField f) { return (word >> f.shift) & ((1u << f.width) - 1); }
// Excess high bits of the value are dropped so that they cannot spill into the next field. Range
// checks therefore have to happen before packing.
constexpr std::uint32_t place(std::uint32_t value, OsdField f) { return (value & ((1u << f.width) - 1)) << f.shift; }

struct OsdConfig {
    std::uint32_t audioMode, screenType, videoOutput, japanese, driverByte, version, language;
    // Minutes relative to UTC, signed here but stored as 11-bit two's complement in the packed
    // word.
    std::int32_t timezone;
};

// The cast keeps the two's complement pattern of a negative offset and place trims it to 11 bits:
// -60 becomes 0x7C4, which decodeTimezoneOffset turns back into -60.
std::uint32_t packOsdConfig(const OsdConfig& c) {
    return place(c.audioMode, kAudioMode) | place(c.screenType, kScreenType) | place(c.videoOutput, kVideoOutput) |
           place(c.japanese, kJapanese) | place(c.driverByte, kDriverByte) | place(c.version, kVersion) |
           place(c.language, kLanguage) | place(static_cast<std::uint32_t>(c.timezone), kTimezone);
}

std::int32_t decodeTimezoneOffset(std::uint32_t word) {
    const std::uint32_t raw = field(word, kTimezone);
    // Bit 10 is the sign of the 11-bit value. A raw 0x7C4 is 1988, and subtracting 2048 gives -60;
    // a raw 0x03C has the bit clear and stays 60.
    return (raw & 0x400) != 0 ? static_cast<std::int32_t>(raw) - 0x800 : static_cast<std::int32_t>(raw);
}

// These bounds are the range of an 11-bit signed field. Without the limit, packing 1024 would keep
// only the sign bit and read back as -1024.
std::int32_t clampTimezoneOffset(std::int32_t minutes) { return std::clamp(minutes, -1024, 1023); }

// Unpacks a word supplied by the guest, replaces out-of-range fields and packs it again. Fields
// without a check pass through unchanged.
std::uint32_t sanitizeOsdConfigRaw(std::uint32_t word) {
    OsdConfig c{field(word, kAudioMode), field(word, kScreenType), field(word, kVideoOutput), field(word, kJapanese),
                field(word, kDriverByte), field(word, kVersion),    field(word, kLanguage),    decodeTimezoneOffset(word)};
    // Two bits can hold 0 to 3, but only 0 to 2 are accepted; 3 falls back to 0.
    if (c.screenType > 2) {
        c.screenType = 0;
    }
    // The three-bit field can reach 7; values 3 to 7 become 1, the same version the defaults use.
    if (c.version > 2) {
        c.version = 1;
    }
    c.timezone = clampTimezoneOffset(c.timezone);
    return packOsdConfig(c);
}

// The plain localtime returns a shared static buffer, so the platform's re-entrant form fills the
// caller's own. The two forms take their arguments in opposite order and report success
// differently, which this wrapper evens out.
bool localtimeSafe(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

bool gmtimeSafe(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return gmtime_s(&out, &t) == 0;
#else
    return gmtime_r(&t, &out) != nullptr;
#endif
}

// Gets the offset by converting the same instant to local and to UTC fields, then reading both
// back as local time. In a zone one hour ahead of UTC, without summer time, the UTC fields read
// back 3600 seconds early, and the difference gives 60. A zone five hours behind gives -300. Any
// conversion failure yields 0, which means UTC.
std::int32_t getTimezoneOffsetMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (!localtimeSafe(now, local) || !gmtimeSafe(now, utc)) {
        return 0;
    }
    const std::time_t localSeconds = std::mktime(&local);
    const std::time_t utcSeconds = std::mktime(&utc);
    if (localSeconds == static_cast<std::time_t>(-1) || utcSeconds == static_cast<std::time_t>(-1)) {
        return 0;
    }
    return static_cast<std::int32_t>(static_cast<long long>(localSeconds - utcSeconds) / 60);
}

// Fills in the defaults once, unless a guest has already set the word. The lock is taken and
// released inside, so callers lock g_osd_mutex only afterwards.
void ensureOsdConfigInitialized() {
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    if (g_osd_config_initialized) {
        return;
    }
    // The initialisers follow the field order of OsdConfig: audio mode, Japanese flag, version and
    // language are 1, and the rest but the time zone are 0. With an offset of 60 minutes the word
    // is 0x07812011.
    g_osd_config_raw = packOsdConfig({1, 0, 0, 1, 0, 1, 1, clampTimezoneOffset(getTimezoneOffsetMinutes())});
    g_osd_config_initialized = true;
}

// ---- FindAddress ----------------------------------------------------------------------------

vantorra::CappedLine g_findHits(16);
vantorra::CappedLine g_findMisses(128);
std::atomic<bool> g_heapTraceRead{false};
std::atomic<bool> g_heapTraceOn{false};
vantorra::CappedLine g_heapLimitLog(12);

struct FindSample {
    std::uint32_t address;
    std::uint32_t word;
    // True when the word equals the target only after both are reduced to physical addresses. It
    // has meaning in the matches list alone; the other lists store false.
    bool alias;
};

std::string samples(const std::vector<FindSample>& list, bool withKind) {
    if (list.empty()) {
        return " none";
    }
    std::string out;
    for (const FindSample& s : list) {
        out += " [" + hex(s.address) + "]=" + hex(s.word);
        // The suffix is printed just for matches, since the other samples were not compared for
        // kind.
        if (withKind) {
            out += s.alias ? "(alias)" : "(exact)";
        }
    }
    return out;
}

// One FindAddress search as its report shows it.
struct FindAddressSearch {
    std::uint32_t pc = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // Held in 64 bits because rounding up can pass the 32-bit range: a start of 0xFFFFFFFD becomes
    // 0x100000000 and the scan is empty, where a 32-bit sum would wrap to 0.
    std::uint64_t alignedStart = 0;
    std::uint32_t alignedEnd = 0;
    std::uint32_t value = 0;
    std::uint32_t key = 0;
    std::uint32_t result = 0;
    // Counts words read successfully, so the word that ended an aborted search is not included.
    std::uint64_t scanned = 0;
    // Stays true when nothing was scanned, so it has to be read together with the scanned count.
    bool allZero = true;
    bool aborted = false;
    std::uint32_t abortedAt = 0;
    std::vector<FindSample> first;
    std::vector<FindSample> nonZero;
    std::vector<FindSample> matches;
};

// Hits and misses are capped apart: a hit is a search that found a match.
void logFindAddressDiagnostics(const FindAddressSearch& search) {
    // The match list decides, not the result, because a match at address 0 also has result 0.
    const bool hit = !search.matches.empty();
    // The limit is checked before any text is built, so once it is reached a search no longer pays
    // for formatting.
    if (!(hit ? g_findHits : g_findMisses).admit()) {
        return;
    }
    std::string line = std::string("[FindAddress:") + (hit ? "hit" : "miss") + "] pc=" + hex(search.pc) +
                       " start=" + hex(search.start) + " end=" + hex(search.end) +
                       " alignedStart=" + hex(search.alignedStart) + " alignedEnd=" + hex(search.alignedEnd) +
                       " target=" + hex(search.value) + " targetNorm=" + hex(search.key) +
                       " result=" + hex(search.result) + " scannedWords=" + std::to_string(search.scanned) +
                       " allZero=" + (search.allZero ? "true" : "false") +
                       " aborted=" + (search.aborted ? "true" : "false");
    if (search.aborted) {
        line += " abortedAddr=" + hex(search.abortedAt);
    }
    vantorra::writeLine(stderr, line);
    vantorra::writeLine(stderr, "  firstWords:" + samples(search.first, false));
    vantorra::writeLine(stderr, "  nonZeroSample:" + samples(search.nonZero, false));
    vantorra::writeLine(stderr, "  matches:" + samples(search.matches, true));
}

}  // namespace

std::uint32_t rpcAllocPacketAddr(std::uint8_t* rdram) {
    return takeRingSlot(rdram, g_rpc_packet_index, kRpcPacketBase, kRpcPacketSlots, kRpcPacketSize);
}

std::uint32_t rpcAllocServerAddr(std::uint8_t* rdram) {
    return takeRingSlot(rdram, g_rpc_server_index, kRpcServerBase, kRpcServerSlots, kRpcServerSize);
}

// Removes the segment bits from the unmapped kernel ranges: 0x80012340 and 0xA0012340 both become
// 0x00012340. Addresses below 0x80000000 or from 0xC0000000 up are returned as they are, so they
// match only themselves or an alias that reduces to them.
std::uint32_t normalizeKernelAlias(std::uint32_t value) {
    return (value >= 0x8000'0000u && value < 0xC000'0000u) ? (value & 0x1FFF'FFFFu) : value;
}

// Gives the address FindAddress would return, without the report, and can therefore stop at the
// first match. The end is exclusive. A result of 0 means no match, an unreadable word before one,
// or a match at address 0.
std::uint32_t computeBuiltinFindAddressResult(const std::uint8_t* rdram, std::uint32_t start, std::uint32_t end,
                                              std::uint32_t value) {
    const std::uint64_t alignedStart = (static_cast<std::uint64_t>(start) + 3) & ~std::uint64_t{3};
    // Rounding the end down keeps a partial last word out: an end of 0x1007 becomes 0x1004, so the
    // word at 0x1000 is the last one read.
    const std::uint64_t alignedEnd = end & ~std::uint32_t{3};
    const std::uint32_t key = normalizeKernelAlias(value);
    for (std::uint64_t address = alignedStart; address < alignedEnd; address += 4) {
        std::uint32_t word = 0;
        if (!readGuestU32(rdram, static_cast<std::uint32_t>(address), word)) {
            return 0;
        }
        if (word == value || normalizeKernelAlias(word) == key) {
            return static_cast<std::uint32_t>(address);
        }
    }
    return 0;
}

// Searches the guest range for a word equal to the target or naming the same physical address
// through another kernel segment. The scan goes on after the first match to gather samples for the
// report, so its cost follows the length of the range.
void FindAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    FindAddressSearch search;
    search.pc = ctx->pc;
    search.start = getRegU32(ctx, 4);
    search.end = getRegU32(ctx, 5);
    search.value = getRegU32(ctx, 6);
    search.alignedStart = (static_cast<std::uint64_t>(search.start) + 3) & ~std::uint64_t{3};
    search.alignedEnd = search.end & ~std::uint32_t{3};
    search.key = normalizeKernelAlias(search.value);

    for (std::uint64_t address = search.alignedStart; address < search.alignedEnd; address += 4) {
        std::uint32_t word = 0;
        if (!readGuestU32(rdram, static_cast<std::uint32_t>(address), word)) {
            // A match found before the unreadable word is still returned; only the rest of the
            // range is given up.
            search.aborted = true;
            search.abortedAt = static_cast<std::uint32_t>(address);
            break;
        }
        ++search.scanned;
        const std::uint32_t at = static_cast<std::uint32_t>(address);
        if (search.first.size() < 8) {
            search.first.push_back({at, word, false});
        }
        if (word != 0) {
            search.allZero = false;
            if (search.nonZero.size() < 8) {
                search.nonZero.push_back({at, word, false});
            }
        }
        const bool exact = word == search.value;
        if (exact || normalizeKernelAlias(word) == search.key) {
            // The first match wins. The list test is needed as well as the zero test, since a
            // first match at address 0 leaves result at 0 and a later one would otherwise replace
            // it.
            if (search.result == 0 && search.matches.empty()) {
                search.result = at;
            }
            if (search.matches.size() < 4) {
                search.matches.push_back({at, word, !exact});
            }
        }
    }
    setReturnU32(ctx, search.result);
    logFindAddressDiagnostics(search);
}

// ---- stack, heap and memory ---------------------------------------------------------------------

void SetupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t gp = getRegU32(ctx, 4);
    const std::uint32_t stack = getRegU32(ctx, 5);
    const std::uint32_t stackSize = getRegU32(ctx, 6);
    const std::uint32_t args = getRegU32(ctx, 7);
    if (gp != 0) {
        setRegU32(ctx, 28, gp);
    }
    // With a stack argument of 0 the caller's present stack pointer is kept.
    std::uint32_t top = getRegU32(ctx, 29);
    // A stack of -1 asks for placement at the end of memory. A size of 0x10000 gives 0x1FF0000; a
    // size that is zero, negative as a signed number or at least the whole memory gives 0x2000000.
    if (stack == 0xFFFF'FFFFu) {
        top = (static_cast<std::int32_t>(stackSize) <= 0 || stackSize >= kMemorySize) ? kMemorySize
                                                                                       : kMemorySize - stackSize;
    } else if (stack != 0) {
        // An explicit stack grows down from its far end: base 0x1000000 with size 0x4000 gives
        // 0x1004000. A size of zero or below means the address already is the top.
        top = static_cast<std::int32_t>(stackSize) <= 0 ? stack : stack + stackSize;
    }

    // Keeps the low 25 bits, so an address in any segment alias becomes an offset into the 32 MiB
    // of main memory.
    const std::uint32_t block = args & 0x1FF'FFFFu;
    if (runtime != nullptr && rdram != nullptr && block != 0) {
        const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        bool fromDisc = !paths.discImagePath.empty();
        if (!fromDisc && !paths.cdRoot.empty()) {
            std::error_code ec;
            // The error_code form is used so that a missing or unreadable directory counts as "no
            // disc" instead of throwing out of the system call.
            fromDisc = std::filesystem::is_regular_file(paths.cdRoot / "SYSTEM.CNF", ec) && !ec;
        }
        if (fromDisc && !paths.elfPath.empty()) {
            const std::string name = "cdrom0:\\" + paths.elfPath.filename().string() + ";1";
            // Four header words, the path and its terminator. For MAIN.ELF the path has 18
            // characters, so the block takes 35 bytes.
            const std::uint64_t size = 16 + name.size() + 1;
            if (block + size <= kMemorySize) {
                std::uint8_t* out = guestSpan(rdram, block, size);
                if (out != nullptr) {
                    // Lays out an argument count of 1, a pointer to the string right behind the
                    // header, a null that ends the pointer list, and a zero word.
                    const std::uint32_t words[4] = {1, block + 16, 0, 0};
                    std::memcpy(out, words, sizeof(words));
                    std::memcpy(out + 16, name.c_str(), name.size() + 1);
                }
            }
        }
    }
    // The top is rounded down to 16 bytes, the alignment that quadword stack accesses need.
    setReturnU32(ctx, top & ~0xFu);
}

void SetupHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t base = getRegU32(ctx, 4);
    const std::uint32_t size = getRegU32(ctx, 5);
    if (runtime == nullptr) {
        setReturnU32(ctx, base);
        return;
    }
    std::uint64_t limit = kMemorySize;
    // A size of 0 leaves the heap open to the end of memory, as does a base beyond it.
    if (size != 0 && base < kMemorySize) {
        // The sum is made in 64 bits because a size of 0xFFFFFFFF is possible: from base 0x100000
        // a 32-bit sum would wrap to 0xFFFFF, below the base, while here it is capped at
        // 0x2000000.
        limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(base) + size, kMemorySize);
    }
    if (envSet("ZARN_TRACE_DISPATCH")) {
        vantorra::writeLine(stderr, "[heap:setup] base=" + hex(base) + " size=" + hex(size) + " limit=" + hex(limit));
    }
    runtime->configureGuestHeap(base, static_cast<std::uint32_t>(limit));
    // The base is read back from the runtime after the configuration, so the guest sees the one
    // actually in force.
    setReturnU32(ctx, runtime->guestHeapBase());
}

void EndOfHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t a0 = getRegU32(ctx, 4);
    if (runtime == nullptr) {
        setReturnU32(ctx, a0);
        return;
    }
    const std::uint32_t end = runtime->guestHeapEnd();
    // The first caller alone looks at the environment; later calls use the stored flag, which
    // keeps this frequently usable call cheap.
    if (!g_heapTraceRead.exchange(true)) {
        g_heapTraceOn = envSet("ZARN_TRACE_DISPATCH");
    }
    if (g_heapTraceOn.load() && g_heapLimitLog.admit()) {
        vantorra::writeLine(stderr, "[heap:limit] limit=" + hex(end) + " a0=" + hex(a0) +
                                        " proposed=" + hex(getRegU32(ctx, 16)));
    }
    setReturnU32(ctx, end);
}

void GetMemorySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, kMemorySize); }

// Every request gets -1 and no argument is read.
void Deci2Call(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, -1); }

// ---- boot modes, TLS, exit handlers ------------------------------------------------------------

void QueryBootMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // This call takes and releases the same mutex that is locked below, so it has to come first.
    ensureBootModeTable(rdram);
    // Only the low byte selects the mode, so 0x103 asks for mode 3. A mode outside the table, such
    // as 2, yields 0.
    const std::uint8_t mode = static_cast<std::uint8_t>(getRegU32(ctx, 4) & 0xFF);
    std::lock_guard<std::mutex> lock(g_bootmode_mutex);
    auto it = g_bootmode_addresses.find(mode);
    setReturnU32(ctx, it != g_bootmode_addresses.end() ? it->second : 0);
}

void GetThreadTLS(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    auto record = ensureCurrentThreadInfo(ctx);
    if (!record || rdram == nullptr) {
        setReturnU32(ctx, 0);
        return;
    }
    // The block is allocated on a thread's first request and its address kept in the thread's
    // record, so later calls return the same block without clearing it.
    if (record->tlsAddr == 0) {
        record->tlsAddr = allocTlsAddr(rdram);
    }
    setReturnU32(ctx, record->tlsAddr);
}

void RegisterExitHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t func = getRegU32(ctx, 4);
    if (func == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(g_exit_handler_mutex);
    // Handlers are kept per calling thread in the order registered. Registering the same function
    // twice adds two entries, each with its own argument.
    g_exit_handlers[g_currentThreadId].push_back({func, getRegU32(ctx, 5)});
    setReturnS32(ctx, 0);
}

// ---- GS settings ---------------------------------------------------------------------------------

void GsSetCrt(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t interlace = getRegU32(ctx, 4);
    const std::uint32_t mode = getRegU32(ctx, 5);
    const std::uint32_t fieldFrame = getRegU32(ctx, 6);
    if (runtime != nullptr) {
        SetGuestCrtMode(mode);
        GSRegisters& gs = runtime->memory().gs();
        // The present loop latches these registers on its own thread.
        gsPrivStore(gs.smode2, (interlace & 1) | ((fieldFrame & 1) << 1));
        // The low two bits enable the two read circuits. If both are off, circuit 1 is switched on
        // so that there is a picture; a choice the guest has already made is left alone.
        gsPrivUpdate(gs.pmode, [](std::uint64_t pmode) { return (pmode & 3) == 0 ? pmode | 1 : pmode; });
    }
    setReturnS32(ctx, 0);
}

void SetGsCrt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsSetCrt(rdram, ctx, runtime); }

void GsSetVideoMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { static_cast<void>(getRegU32(ctx, 4)); }

void GsGetIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU64(ctx, runtime != nullptr ? gsPrivLoad(runtime->memory().gs().imr) : 0);
}

void iGsGetIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsGetIMR(rdram, ctx, runtime); }

void GsPutIMR(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint64_t value = getRegU32(ctx, 4) | (static_cast<std::uint64_t>(getRegU32(ctx, 5)) << 32);
    std::uint64_t previous = 0;
    if (runtime != nullptr) {
        // Reading the old mask and storing the new one is a single atomic step, so no other
        // thread's store can slip in between and go unreported. Relaxed order suffices for that,
        // but it orders no other memory access.
        previous = std::atomic_ref<std::uint64_t>(runtime->memory().gs().imr).exchange(value, std::memory_order_relaxed);
    }
    setReturnU64(ctx, previous);
}

void iGsPutIMR(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsPutIMR(rdram, ctx, runtime); }

// ---- OSD configuration and ROM name ------------------------------------------------------------------

void SetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    std::uint32_t word = 0;
    if (!readGuestU32(rdram, address, word)) {
        vantorra::writeLine(stderr, "PS2 SetOsdConfigParam error: Invalid parameter address: " + hex(address));
        setReturnS32(ctx, -1);
        return;
    }
    // The word is cleaned before it is stored, so a later read can return something other than
    // what the guest wrote.
    word = sanitizeOsdConfigRaw(word);
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        g_osd_config_raw = word;
        // Marking the word as set keeps ensureOsdConfigInitialized from replacing it with the host
        // defaults.
        g_osd_config_initialized = true;
    }
    setReturnS32(ctx, 0);
}

void GetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    // The destination is checked first, so a bad address fails without initialising the
    // configuration.
    if (guestSpan(rdram, address, 4) == nullptr) {
        vantorra::writeLine(stderr, "PS2 GetOsdConfigParam error: Invalid parameter address: " + hex(address));
        setReturnS32(ctx, -1);
        return;
    }
    ensureOsdConfigInitialized();
    std::uint32_t word = 0;
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        // The word is copied under the lock and written to the guest after it, which keeps the
        // lock short.
        word = g_osd_config_raw;
    }
    writeGuestU32(rdram, address, word);
    setReturnS32(ctx, 0);
}

void GetRomName(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    const std::uint32_t size = getRegU32(ctx, 5);
    // A size of 0 is checked as one byte, so a bad address is reported even when nothing is to be
    // written.
    std::uint8_t* buffer = guestSpan(rdram, address, std::max<std::uint32_t>(size, 1));
    if (buffer == nullptr) {
        vantorra::writeLine(stderr, "GetRomName error: Invalid buffer address");
        setReturnS32(ctx, -1);
        return;
    }
    // Must return before the subtraction below, where a size of 0 would wrap to the largest
    // unsigned value.
    if (size == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // One byte is kept for the terminator. The name has 11 characters: a 32-byte buffer returns
    // 11, and an 8-byte buffer gets the first 7 and returns 7.
    const std::size_t length = std::min<std::size_t>(std::strlen(kRomName), size - 1);
    // Clearing the whole buffer supplies the terminator and leaves no old bytes behind a short
    // name.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, kRomName, length);
    setReturnS32(ctx, static_cast<std::int32_t>(length));
}

}  // namespace ps2_syscalls

// ---- executable and module loading ----------------------------------------------------------
//
// A further EE executable is copied into guest memory and its entry, gp and
// sp reported in the guest's execution record; nothing runs. I/O-processor
// modules are only recorded: the host answers their services, so a load is a
// registry entry keyed by the normalised path (or, for an image in guest
// memory, by a hash of its first 2,048 bytes).

namespace ps2_syscalls {

namespace {

constexpr std::size_t kElfPathLimit = 252;
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kRegInfoSize = 24;
// The file's first four bytes, 0x7F then "ELF", as le32 reads them.
constexpr std::uint32_t kElfMagic = 0x464C'457F;
constexpr std::uint16_t kElfTypeExecutable = 2;
constexpr std::uint16_t kElfMachineMips = 8;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtMipsRegInfo = 0x7000'0000;
constexpr std::uint32_t kShtMipsRegInfo = 0x7000'0006;
constexpr std::uint64_t kMainRamSize = 0x200'0000;
constexpr std::uint64_t kScratchpadSize = 0x4000;
constexpr std::uint32_t kModuleTagBytes = 2048;
constexpr std::uint64_t kFnvSeed = 0x1465'0FB0'739D'0383ull;
constexpr std::uint64_t kFnvPrime = 0x100'0000'01B3ull;

vantorra::CappedLine g_elfLoadFailures(16);

// Building values byte by byte works at any alignment and on a host of either byte order.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Program header i of the table described by the file header.
bool readProgramHeader(std::istream& in, const std::uint8_t* header, std::uint32_t i, std::uint8_t* out) {
    // Table start plus index times the entry size, both taken from the file header. A table at 52
    // with 32-byte entries puts entry 1 at 84. The sum is 64-bit, so a large offset does not wrap.
    const std::uint64_t offset = le32(header + 28) + static_cast<std::uint64_t>(i) * le16(header + 42);
    return readFileBlockAt(in, offset, out, kProgramHeaderSize);
}

// The caller must have checked that memSize is at least fileSize and that the destination holds
// memSize bytes; otherwise the subtraction below wraps and the clear runs far past the target.
bool readSegment(std::istream& in, std::uint32_t fileOffset, std::uint32_t fileSize, std::uint32_t memSize,
                 std::uint8_t* destination) {
    // A segment with no file data is valid, but readFileBlockAt refuses a count of 0, so the read
    // is skipped.
    if (fileSize != 0 && !readFileBlockAt(in, fileOffset, destination, fileSize)) {
        return false;
    }
    // The part beyond the file data is the program's zero-initialised storage: 0x800 file bytes in
    // a 0x1000-byte segment leave 0x800 bytes to clear.
    std::memset(destination + fileSize, 0, memSize - fileSize);
    return true;
}

}  // namespace

std::string readGuestCStringBounded(const std::uint8_t* rdram, std::uint32_t address, std::size_t max) {
    std::string text;
    if (rdram == nullptr || address == 0 || max == 0) {
        return text;
    }
    for (std::size_t i = 0; i < max; ++i) {
        // The mask is applied to each byte, so a string that runs over the end of main memory
        // continues at offset 0 instead of reading outside it. Without a terminator the text ends
        // after max characters.
        const char c = static_cast<char>(rdram[(address + i) & 0x1FF'FFFFu]);
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

// Lower-casing makes two spellings of a path that differ only in case share one registry entry.
std::string normalizeSifModulePathKey(const std::string& path) { return toLowerAscii(normalizePs2PathSuffix(path)); }

std::int32_t trackSifModuleLoad(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    const std::string key = normalizeSifModulePathKey(path);
    if (key.empty()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_sif_module_mutex);
    // A repeated load adds a reference and returns the existing id. If the path is known but its
    // record is gone, control falls through and a new id takes over the path.
    if (auto known = g_sif_module_id_by_path.find(key); known != g_sif_module_id_by_path.end()) {
        if (auto record = g_sif_modules_by_id.find(known->second); record != g_sif_modules_by_id.end()) {
            record->second.loaded = true;
            ++record->second.refCount;
            return record->second.id;
        }
    }
    // Ids start at 1 because the callers treat 0 and negative numbers as failure.
    if (g_next_sif_module_id < 1) {
        g_next_sif_module_id = 1;
    }
    const std::int32_t id = g_next_sif_module_id++;
    g_sif_module_id_by_path[key] = id;
    // The record keeps the path as given beside its key, and starts loaded with one reference.
    g_sif_modules_by_id[id] = SifModuleRecord{id, path, key, 1, true};
    return id;
}

std::uint64_t hashGuestBytesFnv1a64(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count) {
    if (rdram == nullptr || address == 0 || count == 0) {
        return 0;
    }
    std::uint64_t hash = kFnvSeed;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each byte is mixed in before the multiplication, and the product wraps at 64 bits by
        // design, so the order of the bytes affects the result. The mask wraps the address as in
        // readGuestCStringBounded.
        hash = (hash ^ rdram[(address + i) & 0x1FF'FFFFu]) * kFnvPrime;
    }
    return hash;
}

// Turns an image in memory into a registry name that trackSifModuleLoad can treat like a path.
// Images whose first 2048 bytes agree get the same tag, wherever they lie.
std::string makeSifModuleBufferTag(const std::uint8_t* rdram, std::uint32_t address) {
    char tag[40];
    // Needs 30 bytes: 13 for the prefix, 16 hexadecimal digits and the terminator.
    std::snprintf(tag, sizeof(tag), "iopbuf:fnv64:%016llx",
                  static_cast<unsigned long long>(hashGuestBytesFnv1a64(rdram, address, kModuleTagBytes)));
    return tag;
}

bool readFileBlockAt(std::istream& in, std::uint64_t offset, void* destination, std::size_t count) {
    if (destination == nullptr || count == 0) {
        return false;
    }
    // Seeking does not clear a failure left by an earlier short read, so after one false result
    // further calls on the same stream fail too. The callers here give up at the first failure.
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) {
        return false;
    }
    in.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
    // A block cut off by the end of the file counts as a failure, though the destination may
    // already hold its first part.
    return in.gcount() == static_cast<std::streamsize>(count);
}

// Looks for the register-information record through the program headers first and the section
// headers second. On false, gp keeps the caller's value.
bool tryExtractElfGpValue(std::istream& in, const std::uint8_t* header, std::uint32_t& gp) {
    std::uint8_t regInfo[kRegInfoSize];
    const std::uint16_t programHeaders = le16(header + 44);
    for (std::uint32_t i = 0; i < programHeaders; ++i) {
        std::uint8_t ph[kProgramHeaderSize];
        if (!readProgramHeader(in, header, i, ph)) {
            return false;
        }
        if (le32(ph + 0) == kPtMipsRegInfo && le32(ph + 16) >= kRegInfoSize) {
            if (!readFileBlockAt(in, le32(ph + 4), regInfo, kRegInfoSize)) {
                return false;
            }
            // The gp value is the record's last word, after five 32-bit register masks.
            gp = le32(regInfo + 20);
            return true;
        }
    }
    // A file stripped of its section table has a count of 0 here and simply reports no gp value.
    const std::uint16_t sections = le16(header + 48);
    for (std::uint32_t j = 0; j < sections; ++j) {
        std::uint8_t sh[kSectionHeaderSize];
        const std::uint64_t offset = le32(header + 32) + static_cast<std::uint64_t>(j) * le16(header + 46);
        if (!readFileBlockAt(in, offset, sh, kSectionHeaderSize)) {
            return false;
        }
        if (le32(sh + 4) == kShtMipsRegInfo && le32(sh + 20) >= kRegInfoSize) {
            if (!readFileBlockAt(in, le32(sh + 16), regInfo, kRegInfoSize)) {
                return false;
            }
            gp = le32(regInfo + 20);
            return true;
        }
    }
    return false;
}

// The section name selects nothing: every loadable segment is loaded.
bool loadElfIntoGuestMemory(const std::string& hostPath, std::uint8_t* rdram, PS2Runtime* runtime,
                            const std::string&, GuestExecData& out, std::string& reason) {
    if (rdram == nullptr || hostPath.empty()) {
        reason = "invalid path or RDRAM pointer";
        return false;
    }
    std::ifstream in(hostPath, std::ios::binary);
    if (!in.is_open()) {
        reason = "failed to open ELF";
        return false;
    }
    std::uint8_t header[kElfHeaderSize];
    if (!readFileBlockAt(in, 0, header, kElfHeaderSize)) {
        reason = "failed to read ELF header";
        return false;
    }
    // The magic is tested first, so the other two fields are read only from something that is an
    // ELF file.
    if (le32(header) != kElfMagic || le16(header + 18) != kElfMachineMips || le16(header + 16) != kElfTypeExecutable) {
        reason = "not a MIPS executable ELF";
        return false;
    }
    bool anyLoaded = false;
    const std::uint16_t programHeaders = le16(header + 44);
    for (std::uint32_t i = 0; i < programHeaders; ++i) {
        std::uint8_t ph[kProgramHeaderSize];
        if (!readProgramHeader(in, header, i, ph)) {
            reason = "failed to read ELF program headers";
            return false;
        }
        const std::uint32_t type = le32(ph + 0);
        const std::uint32_t fileOffset = le32(ph + 4);
        const std::uint32_t vaddr = le32(ph + 8);
        const std::uint32_t fileSize = le32(ph + 16);
        const std::uint32_t memSize = le32(ph + 20);
        // Empty segments are passed over and do not count as loaded, so a file with nothing else
        // is refused after the loop.
        if (type != kPtLoad || memSize == 0) {
            continue;
        }
        anyLoaded = true;
        // This must come before any readSegment call, which relies on it for its subtraction.
        if (memSize < fileSize) {
            reason = "ELF segment filesz > memsz";
            return false;
        }
        // Both scratchpad windows (0x70000000 and its 0xF0000000 alias) land
        // in the scratchpad, never in main RAM.
        if (runtime != nullptr && ps2IsScratchpadAddress(vaddr)) {
            const std::uint32_t offset = ps2ScratchpadOffset(vaddr);
            std::uint8_t* scratchpad = runtime->memory().getScratchpad();
            // Ending exactly at the limit is allowed: offset 0x3000 with 0x1000 bytes fits, and
            // one byte more does not. The 64-bit sum keeps a huge size from wrapping past the
            // test.
            if (scratchpad == nullptr || offset + static_cast<std::uint64_t>(memSize) > kScratchpadSize) {
                reason = "ELF scratchpad segment out of range";
                return false;
            }
            if (!readSegment(in, fileOffset, fileSize, memSize, scratchpad + offset)) {
                reason = "failed to read ELF segment payload";
                return false;
            }
            continue;
        }
        // The plain mask stands only when there is no runtime; otherwise the address translation
        // below replaces it.
        std::uint32_t target = vaddr & 0x1FF'FFFFu;
        if (runtime != nullptr) {
            // A TLB-mapped address no entry covers cannot be placed.
            try {
                target = runtime->memory().translateAddress(vaddr);
            } catch (const std::exception&) {
                reason = "ELF segment address " + hex(vaddr) + " is not mapped";
                return false;
            }
        }
        // Checked on the translated address and against the size in memory, not in the file, since
        // the zeroed tail is written as well.
        if (target + static_cast<std::uint64_t>(memSize) > kMainRamSize) {
            reason = "ELF RDRAM segment out of range";
            return false;
        }
        if (!readSegment(in, fileOffset, fileSize, memSize, rdram + target)) {
            reason = "failed to read ELF segment payload";
            return false;
        }
    }
    if (!anyLoaded) {
        reason = "ELF has no loadable segments";
        return false;
    }
    // The result is filled in only after every segment has loaded. A failure leaves it untouched,
    // though segments copied before the failure stay in guest memory.
    out = GuestExecData{le32(header + 24), 0, 0, 0};
    std::uint32_t gp = 0;
    // A missing gp value is not an error; it stays 0 and runSifLoadElfPart then supplies the
    // caller's.
    if (tryExtractElfGpValue(in, header, gp)) {
        out.gp = gp;
    }
    return true;
}

// Shared by the ELF load calls: resolves the guest path, loads the segments, then reports entry,
// gp and sp. It returns 0 on success and -1 on failure, leaving the caller to put that in the
// return register.
std::int32_t runSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                               std::uint32_t pathAddress, const std::string& section, std::uint32_t execDataAddress) {
    if (rdram == nullptr || ctx == nullptr) {
        return -1;
    }
    const std::string guest = readGuestCStringBounded(rdram, pathAddress, kElfPathLimit);
    if (guest.empty()) {
        return -1;
    }
    const std::string host = translatePs2Path(guest.c_str());
    if (host.empty()) {
        return -1;
    }
    GuestExecData exec;
    std::string reason;
    if (!loadElfIntoGuestMemory(host, rdram, runtime, section, exec, reason)) {
        vantorra::writeCapped(g_elfLoadFailures, stderr,
                              "[SifLoadElfPart] failed path=\"" + guest + "\" host=\"" + host + "\" reason=" + reason);
        return -1;
    }
    if (exec.gp == 0) {
        exec.gp = getRegU32(ctx, 28);
    }
    // The file names no stack, so the caller's current stack pointer is reported.
    exec.sp = getRegU32(ctx, 29);
    // A null record address is allowed: the program is loaded and only the report is left out.
    if (execDataAddress == 0) {
        return 0;
    }
    std::uint8_t* record = guestSpan(rdram, execDataAddress, sizeof(GuestExecData));
    // The segments are already in memory at this point, so -1 here means the report failed, not
    // the load.
    if (record == nullptr) {
        return -1;
    }
    const std::uint32_t words[4] = {exec.entry, exec.gp, exec.sp, 0};
    std::memcpy(record, words, sizeof(words));
    return 0;
}

void SifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The section name is the second argument, which moves the record address to the third;
    // sceSifLoadElf has no section and takes the record second.
    std::string section = readGuestCStringBounded(rdram, getRegU32(ctx, 5), kElfPathLimit);
    if (section.empty()) {
        section = "all";
    }
    setReturnS32(ctx, runSifLoadElfPart(rdram, ctx, runtime, getRegU32(ctx, 4), section, getRegU32(ctx, 6)));
}

void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SifLoadElfPart(rdram, ctx, runtime);
}

void sceSifLoadElf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, runSifLoadElfPart(rdram, ctx, runtime, getRegU32(ctx, 4), "all", getRegU32(ctx, 5)));
}

void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    SifLoadModule(rdram, ctx, runtime);
}

// The image is neither copied nor examined beyond its hash.
void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    if (rdram == nullptr || address == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    // Loading the same image again, even from another address, returns the same id and adds a
    // reference.
    const std::int32_t id = trackSifModuleLoad(makeSifModuleBufferTag(rdram, address));
    setReturnS32(ctx, id > 0 ? id : -1);
}

}  // namespace ps2_syscalls
