// The override registry and its built-in rules. Every executable load starts
// from the default compatibility layouts (sound driver, DTX, MPEG), so a rule
// applied for one executable never leaks into the next; then each registered
// descriptor whose name, entry point and checksum tests pass runs its apply
// callback. The three built-in rules are for one other title, recognised by
// its executable's file name alone; this game's executable matches none.
// An apply callback may bind a host handler at a guest address by its name
// (bindAddressHandler, over the name tables of ps2_runtime_calls.h); of the
// built-in ones only the bundled demo's does.
#include "ps2_game_overrides.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "capped_log.h"
#include "ps2_compat_layouts.h"
#include "ps2_mpeg.h"
#include "ps2_runtime.h"
#include "ps2_runtime_calls.h"

namespace ps2_game_overrides {

namespace {

// Both statics come into being on first use: registration may run from the
// static initialiser of any source file, before or after this one's.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Descriptor>& descriptorRegistry() {
    static std::vector<Descriptor> registry;
    return registry;
}

// The text after the last "/" or "\"; the whole path when that is empty.
std::string basenameFromPath(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        return path;
    }
    std::string name = path.substr(separator + 1);
    return name.empty() ? path : name;
}

// Only A to Z fold (the C locale's tolower); other bytes compare exactly.
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return false;
        }
    }
    return true;
}

// CRC-32 of IEEE 802.3 (zlib's): reflected polynomial 0xEDB88320, a byte at a
// time through a table made by the compiler.
constexpr std::uint32_t kCrc32Polynomial = 0xEDB8'8320u;

constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? kCrc32Polynomial ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = makeCrc32Table();
static_assert(kCrc32Table[1] == 0x7707'3096u && kCrc32Table[255] == 0x2D02'EF8Du);

// Feeds bytes into a running value; no inversion here.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc = kCrc32Table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

// CRC-32 of the whole file. False (out untouched) when it cannot be opened; a
// read error ends the file like its end does.
bool computeFileCrc32(const std::string& path, std::uint32_t& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    constexpr std::size_t kBlockBytes = 4096;
    std::array<char, kBlockBytes> block{};
    std::uint32_t crc = 0xFFFF'FFFFu;
    while (file.good()) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = file.gcount();
        if (got <= 0) {
            break;
        }
        crc = crc32Update(crc, reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(got));
    }
    out = ~crc;
    return true;
}

// The kernel's handler when the name is one of the system-call names, else the
// SDK replacement's; the stub lookup starts again from the caller's own text.
std::optional<ps2_runtime_calls::Handler> resolveHandlerByName(std::string_view name) {
    if (const std::string_view canonical = ps2_runtime_calls::resolveSyscallName(name); !canonical.empty()) {
        if (const ps2_runtime_calls::Handler handler = ps2_runtime_calls::syscallHandlerFor(canonical)) {
            return handler;
        }
    }
    const std::string_view canonical = ps2_runtime_calls::resolveStubName(name);
    if (canonical.empty()) {
        return std::nullopt;
    }
    if (const ps2_runtime_calls::Handler handler = ps2_runtime_calls::stubHandlerFor(canonical)) {
        return handler;
    }
    return std::nullopt;
}

// ---- the built-in rules: another title's middleware ---------------------------------

void applyGravoSoundDriverCompat(PS2Runtime&) {
    PS2SoundDriverCompatLayout layout{};
    layout.checksumTableA = 0x1E0'EF10;
    layout.checksumTableB = 0x1E0'EF20;
    layout.altChecksumTableA = 0x1E1'EF10;
    layout.altChecksumTableB = 0x1E1'EF20;
    layout.busyFlagAddr = 0x1E2'12C8;
    layout.completionCallbacks = {0x2E'AC20, 0x2E'AC30, 0x2F'AC20, 0x2F'AC30};
    layout.clearBusyCallbacks = {0x2E'AC30, 0x2F'AC30};
    ps2_syscalls::setSoundDriverCompatLayout(layout);
}

void applyGravoDtxCompat(PS2Runtime&) {
    PS2DtxCompatLayout layout{};
    layout.rpcServerId = 0x7D00'0000;  // an RPC server id, not an address
    layout.urpcObjectBase = 0x1F1'8000;
    layout.urpcObjectLimit = 0x1F1'FF00;
    layout.urpcObjectStride = 32;
    layout.urpcFunctionTable = 0x34'FED0;
    layout.urpcObjectTable = 0x34'FFD0;
    layout.urpcDispatcher = 0x2F'ABC0;
    ps2_syscalls::setDtxCompatLayout(layout);
}

void applyGravoMpegCompat(PS2Runtime&) {
    PS2MpegCompatLayout layout{};
    layout.mpegObject = 0x1E2'7140;
    layout.finishTarget0 = 0x1E2'71E8;
    layout.finishTarget1 = 0x1E2'1914;
    layout.syntheticFrames = 1;
    layout.reserved0 = 0;
    layout.reserved1 = 2;
    layout.finishValue0 = 3;
    layout.finishValue1 = 3;
    ps2_stubs::setMpegCompatLayout(layout);
}

constexpr const char* kGravoElfName = "tzol_731.46";

const Descriptor kPs2OverrideDesc_310{"GRAVO sound-driver compat", kGravoElfName, 0, 0, &applyGravoSoundDriverCompat};
const AutoRegister kPs2OverrideReg_310{kPs2OverrideDesc_310};
const Descriptor kPs2OverrideDesc_311{"GRAVO DTX compat", kGravoElfName, 0, 0, &applyGravoDtxCompat};
const AutoRegister kPs2OverrideReg_311{kPs2OverrideDesc_311};
const Descriptor kPs2OverrideDesc_312{"GRAVO MPEG compat", kGravoElfName, 0, 0, &applyGravoMpegCompat};
const AutoRegister kPs2OverrideReg_312{kPs2OverrideDesc_312};

// ---- the bundled demo (guest/demo) ------------------------------------------------

// The demo calls the disc and memory-card library at fixed addresses with no
// code of its own behind them (guest/demo/demo_library.h); the library calls'
// handlers, bound there by name, stand in for those entries.
void applyDemoLibrary(PS2Runtime& runtime) {
    constexpr std::uint32_t kBase = 0x00F0'0000;
    constexpr std::array<std::string_view, 7> kEntries = {"sceCdRead",  "sceMcOpen",  "sceMcClose", "sceMcRead",
                                                          "sceMcWrite", "sceMcMkdir", "sceMcSync"};
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        bindAddressHandler(runtime, kBase + static_cast<std::uint32_t>(0x10 * i), kEntries[i]);
    }
}

const Descriptor kDemoLibraryDesc{"bundled demo library", "demo.elf", 0, 0, &applyDemoLibrary};
const AutoRegister kDemoLibraryReg{kDemoLibraryDesc};

}  // namespace

void registerDescriptor(const Descriptor& descriptor) {
    if (descriptor.apply == nullptr) {
        vantorra::writeLine(stderr, "[game_overrides] ignoring descriptor with null apply callback.");
        return;
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    descriptorRegistry().push_back(descriptor);
}

AutoRegister::AutoRegister(const Descriptor& descriptor) { registerDescriptor(descriptor); }

bool bindAddressHandler(PS2Runtime& runtime, std::uint32_t address, std::string_view name) {
    if (const std::optional<ps2_runtime_calls::Handler> handler = resolveHandlerByName(name)) {
        runtime.registerFunction(address, *handler);
        return true;
    }
    std::string line = "[game_overrides] unresolved handler '";
    line += name;
    line += "' for address ";
    line += vantorra::hex(address);
    vantorra::writeLine(stderr, line);
    return false;
}

void applyMatching(PS2Runtime& runtime, const std::string& elfPath, std::uint32_t entry) {
    ps2_syscalls::clearSoundDriverCompatLayout();
    ps2_syscalls::clearDtxCompatLayout();
    ps2_stubs::clearMpegCompatLayout();

    // The callbacks run on a copy without the lock, so one may register more
    // rules (they take part from the next load on).
    std::vector<Descriptor> rules;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        rules = descriptorRegistry();
    }
    if (rules.empty()) {
        return;
    }
    const std::string fileName = basenameFromPath(elfPath);

    enum class FileCheck { NotAttempted, Ok, Failed };
    FileCheck fileCheck = FileCheck::NotAttempted;
    std::uint32_t checksum = 0;

    for (const Descriptor& rule : rules) {
        if (rule.apply == nullptr) {
            continue;
        }
        if (rule.elfName != nullptr && rule.elfName[0] != '\0' && !equalsIgnoreCaseAscii(rule.elfName, fileName)) {
            continue;
        }
        if (rule.entryPoint != 0 && rule.entryPoint != entry) {
            continue;
        }
        if (rule.crc32 != 0) {
            if (fileCheck == FileCheck::NotAttempted) {
                if (computeFileCrc32(elfPath, checksum)) {
                    fileCheck = FileCheck::Ok;
                } else {
                    fileCheck = FileCheck::Failed;
                    vantorra::writeLine(stderr, "[game_overrides] failed to compute CRC32 for '" + elfPath + "'");
                }
            }
            if (fileCheck == FileCheck::Failed || checksum != rule.crc32) {
                continue;
            }
        }
        rule.apply(runtime);
    }
}

}  // namespace ps2_game_overrides
