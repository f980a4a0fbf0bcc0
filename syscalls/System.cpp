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
#include <string>
#include <system_error>

#include "ps2_kernel.h"

namespace ps2_syscalls {

namespace {

using vantorra::hex;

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

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// ---- boot modes ----------------------------------------------------------------------

std::uint32_t allocBootModeAddr(std::uint8_t* rdram, std::uint64_t size) {
    if (rdram == nullptr) {
        return 0;
    }
    const std::uint64_t rounded = (size + 15) & ~std::uint64_t{15};
    if (g_bootmode_pool_offset + rounded > kBootModePoolSize) {
        return 0;
    }
    const std::uint32_t address = kBootModeBase + g_bootmode_pool_offset;
    g_bootmode_pool_offset += static_cast<std::uint32_t>(rounded);
    rpcZeroRdram(rdram, address, rounded);
    return address;
}

// Boot-mode entry: word 0 = value count << 24 | mode << 16 | parameter, then
// the value words.
std::uint32_t createBootModeEntry(std::uint8_t* rdram, std::uint8_t mode, std::uint16_t parameter,
                                  std::uint8_t valueCount, const std::uint32_t* values, std::uint8_t given) {
    const std::uint32_t words = std::max<std::uint32_t>(given, 1);
    const std::uint32_t address = allocBootModeAddr(rdram, 4 + 4 * static_cast<std::uint64_t>(words));
    if (address == 0 || guestSpan(rdram, address, 4 + 4 * static_cast<std::uint64_t>(words)) == nullptr) {
        return 0;
    }
    writeGuestU32(rdram, address, (static_cast<std::uint32_t>(valueCount) << 24) |
                                      (static_cast<std::uint32_t>(mode) << 16) | parameter);
    for (std::uint32_t i = 0; i < words; ++i) {
        writeGuestU32(rdram, address + 4 + 4 * i, (values != nullptr && i < given) ? values[i] : 0);
    }
    return address;
}

void ensureBootModeTable(std::uint8_t* rdram) {
    std::lock_guard<std::mutex> lock(g_bootmode_mutex);
    if (g_bootmode_initialized) {
        return;
    }
    g_bootmode_pool_offset = 0;
    g_bootmode_addresses.clear();
    constexpr std::uint8_t kModes[] = {1, 3, 4, 5, 6, 7};
    const std::uint32_t zero = 0;
    for (std::uint8_t mode : kModes) {
        const std::uint8_t count = (mode == 3 || mode == 5) ? 1 : 0;
        g_bootmode_addresses[mode] = createBootModeEntry(rdram, mode, 0, count, &zero, 1);
    }
    g_bootmode_initialized = true;
}

// ---- rings ------------------------------------------------------------------------------

// The RPC packet and server rings' indices.
std::mutex g_rpc_ring_mutex;

std::uint32_t takeRingSlot(std::uint8_t* rdram, std::uint32_t& index, std::uint32_t base, std::uint32_t slots,
                           std::uint32_t slotSize) {
    if (rdram == nullptr) {
        return 0;
    }
    std::uint32_t address = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_ring_mutex);
        address = base + slotSize * (index % slots);
        ++index;
    }
    rpcZeroRdram(rdram, address, slotSize);
    return address;
}

// ---- TLS ------------------------------------------------------------------------------

std::uint32_t allocTlsAddr(std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_tls_mutex);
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
constexpr OsdField kAudioMode{0, 1};
constexpr OsdField kScreenType{1, 2};
constexpr OsdField kVideoOutput{3, 1};
constexpr OsdField kJapanese{4, 1};
constexpr OsdField kDriverByte{5, 8};
constexpr OsdField kVersion{13, 3};
constexpr OsdField kLanguage{16, 5};
constexpr OsdField kTimezone{21, 11};

constexpr std::uint32_t field(std::uint32_t word, OsdField f) { return (word >> f.shift) & ((1u << f.width) - 1); }
constexpr std::uint32_t place(std::uint32_t value, OsdField f) { return (value & ((1u << f.width) - 1)) << f.shift; }

struct OsdConfig {
    std::uint32_t audioMode, screenType, videoOutput, japanese, driverByte, version, language;
    std::int32_t timezone;
};

std::uint32_t packOsdConfig(const OsdConfig& c) {
    return place(c.audioMode, kAudioMode) | place(c.screenType, kScreenType) | place(c.videoOutput, kVideoOutput) |
           place(c.japanese, kJapanese) | place(c.driverByte, kDriverByte) | place(c.version, kVersion) |
           place(c.language, kLanguage) | place(static_cast<std::uint32_t>(c.timezone), kTimezone);
}

std::int32_t decodeTimezoneOffset(std::uint32_t word) {
    const std::uint32_t raw = field(word, kTimezone);
    return (raw & 0x400) != 0 ? static_cast<std::int32_t>(raw) - 0x800 : static_cast<std::int32_t>(raw);
}

std::int32_t clampTimezoneOffset(std::int32_t minutes) { return std::clamp(minutes, -1024, 1023); }

std::uint32_t sanitizeOsdConfigRaw(std::uint32_t word) {
    OsdConfig c{field(word, kAudioMode), field(word, kScreenType), field(word, kVideoOutput), field(word, kJapanese),
                field(word, kDriverByte), field(word, kVersion),    field(word, kLanguage),    decodeTimezoneOffset(word)};
    if (c.screenType > 2) {
        c.screenType = 0;
    }
    if (c.version > 2) {
        c.version = 1;
    }
    c.timezone = clampTimezoneOffset(c.timezone);
    return packOsdConfig(c);
}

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

void ensureOsdConfigInitialized() {
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    if (g_osd_config_initialized) {
        return;
    }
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
    bool alias;
};

std::string samples(const std::vector<FindSample>& list, bool withKind) {
    if (list.empty()) {
        return " none";
    }
    std::string out;
    for (const FindSample& s : list) {
        out += " [" + hex(s.address) + "]=" + hex(s.word);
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
    std::uint64_t alignedStart = 0;
    std::uint32_t alignedEnd = 0;
    std::uint32_t value = 0;
    std::uint32_t key = 0;
    std::uint32_t result = 0;
    std::uint64_t scanned = 0;
    bool allZero = true;
    bool aborted = false;
    std::uint32_t abortedAt = 0;
    std::vector<FindSample> first;
    std::vector<FindSample> nonZero;
    std::vector<FindSample> matches;
};

// Hits and misses are capped apart: a hit is a search that found a match.
void logFindAddressDiagnostics(const FindAddressSearch& search) {
    const bool hit = !search.matches.empty();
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

std::uint32_t normalizeKernelAlias(std::uint32_t value) {
    return (value >= 0x8000'0000u && value < 0xC000'0000u) ? (value & 0x1FFF'FFFFu) : value;
}

std::uint32_t computeBuiltinFindAddressResult(const std::uint8_t* rdram, std::uint32_t start, std::uint32_t end,
                                              std::uint32_t value) {
    const std::uint64_t alignedStart = (static_cast<std::uint64_t>(start) + 3) & ~std::uint64_t{3};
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
    std::uint32_t top = getRegU32(ctx, 29);
    if (stack == 0xFFFF'FFFFu) {
        top = (static_cast<std::int32_t>(stackSize) <= 0 || stackSize >= kMemorySize) ? kMemorySize
                                                                                       : kMemorySize - stackSize;
    } else if (stack != 0) {
        top = static_cast<std::int32_t>(stackSize) <= 0 ? stack : stack + stackSize;
    }

    const std::uint32_t block = args & 0x1FF'FFFFu;
    if (runtime != nullptr && rdram != nullptr && block != 0) {
        const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        bool fromDisc = !paths.discImagePath.empty();
        if (!fromDisc && !paths.cdRoot.empty()) {
            std::error_code ec;
            fromDisc = std::filesystem::is_regular_file(paths.cdRoot / "SYSTEM.CNF", ec) && !ec;
        }
        if (fromDisc && !paths.elfPath.empty()) {
            const std::string name = "cdrom0:\\" + paths.elfPath.filename().string() + ";1";
            const std::uint64_t size = 16 + name.size() + 1;
            if (block + size <= kMemorySize) {
                std::uint8_t* out = guestSpan(rdram, block, size);
                if (out != nullptr) {
                    const std::uint32_t words[4] = {1, block + 16, 0, 0};
                    std::memcpy(out, words, sizeof(words));
                    std::memcpy(out + 16, name.c_str(), name.size() + 1);
                }
            }
        }
    }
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
    if (size != 0 && base < kMemorySize) {
        limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(base) + size, kMemorySize);
    }
    if (envSet("ZARN_TRACE_DISPATCH")) {
        vantorra::writeLine(stderr, "[heap:setup] base=" + hex(base) + " size=" + hex(size) + " limit=" + hex(limit));
    }
    runtime->configureGuestHeap(base, static_cast<std::uint32_t>(limit));
    setReturnU32(ctx, runtime->guestHeapBase());
}

void EndOfHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t a0 = getRegU32(ctx, 4);
    if (runtime == nullptr) {
        setReturnU32(ctx, a0);
        return;
    }
    const std::uint32_t end = runtime->guestHeapEnd();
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

void Deci2Call(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, -1); }

// ---- boot modes, TLS, exit handlers ------------------------------------------------------------

void QueryBootMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    ensureBootModeTable(rdram);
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
    word = sanitizeOsdConfigRaw(word);
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        g_osd_config_raw = word;
        g_osd_config_initialized = true;
    }
    setReturnS32(ctx, 0);
}

void GetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    if (guestSpan(rdram, address, 4) == nullptr) {
        vantorra::writeLine(stderr, "PS2 GetOsdConfigParam error: Invalid parameter address: " + hex(address));
        setReturnS32(ctx, -1);
        return;
    }
    ensureOsdConfigInitialized();
    std::uint32_t word = 0;
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        word = g_osd_config_raw;
    }
    writeGuestU32(rdram, address, word);
    setReturnS32(ctx, 0);
}

void GetRomName(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = getRegU32(ctx, 4);
    const std::uint32_t size = getRegU32(ctx, 5);
    std::uint8_t* buffer = guestSpan(rdram, address, std::max<std::uint32_t>(size, 1));
    if (buffer == nullptr) {
        vantorra::writeLine(stderr, "GetRomName error: Invalid buffer address");
        setReturnS32(ctx, -1);
        return;
    }
    if (size == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const std::size_t length = std::min<std::size_t>(std::strlen(kRomName), size - 1);
    std::memset(buffer, 0, size);
    std::memcpy(buffer, kRomName, length);
    setReturnS32(ctx, static_cast<std::int32_t>(length));
}

}  // namespace ps2_syscalls
