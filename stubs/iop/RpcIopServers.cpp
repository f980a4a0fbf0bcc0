// The IOP heap server (index 3) and the module-loading server (index 4).
//
// A module load checks the requested module's file in the disc root (an IRX
// ELF header carrying the module's version and name at offset 140) and runs
// the host initialiser of the service the module stands for, once; modules
// that need another one load only after it.
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "capped_log.h"
#include "host_rpc.h"
#include "memory_card.h"
#include "ps2_runtime.h"
#include "ps2_spu2.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

namespace {

// Serves two remote servers: one hands out and frees IOP heap blocks, the other answers module
// loads. A load request's path is looked up in kModules, the matching file's header is compared
// with the entry, and then, under g_sifCmdStateMutex, the needed flag is tested, the initialiser
// run and the loaded flag set. The flags live outside this code and link the entries, so a guest
// has to load SIO2MAN before PADMAN or MCMAN, MCMAN before MCSERV, and LIBSD before LIBOZMS2.
constexpr std::uint32_t kHeapOpAllocate = 1;
constexpr std::uint32_t kHeapOpFree = 2;

vantorra::CappedLine g_iopHeapLog(12);
vantorra::CappedLine g_loadFileLog(12);

// The module table (game profile): requested path, host file, the signature
// at file offset 140 (version bytes and name), the module id, its loaded
// flag, the flag it needs and what its first load starts.
struct ModuleEntry {
    // Compared byte for byte with the guest's text, so case, the backslash and the ";1" all count.
    std::string_view requestedPath;
    const char* hostFile;
    std::string_view signature;
    std::int32_t id;
    bool* loaded;
    // Points at another entry's loaded flag; null means the module can load at any time.
    bool* needs;
    // Null when a first load has only the flag to set. It is called with g_sifCmdStateMutex held,
    // so it must not lock that mutex again.
    void (*initialise)(std::uint8_t*, PS2Runtime*);
};

using namespace std::string_view_literals;

void startSio2(std::uint8_t*, PS2Runtime*) { setSio2Started(true); }
void startPads(std::uint8_t* rdram, PS2Runtime* runtime) { callHostService(&scePadInit, rdram, runtime, {}); }
void startCards(std::uint8_t* rdram, PS2Runtime* runtime) { callHostService(&sceMcInit, rdram, runtime, {}); }
void startSound(std::uint8_t* rdram, PS2Runtime* runtime) { callHostService(&sceSdRemoteInit, rdram, runtime, {}); }

// The sv suffix keeps zero bytes in the signature's length: the closing \0 makes the whole name
// match, not just a prefix, and the LIBOZMS2 signature even starts with one. Without sv that view
// would be empty and match every file. A name starting with a hex digit would be swallowed by the
// \x escape before it.
const std::array<ModuleEntry, 6> kModules{{
    {"cdrom0:\\SIO2MAN.IRX;1", "SIO2MAN.IRX", "\x05\x02sio2man\0"sv, 0x100, &g_sio2Loaded, nullptr, &startSio2},
    {"cdrom0:\\PADMAN.IRX;1", "PADMAN.IRX", "\x03\x04padman\0"sv, 0x101, &g_padmanLoaded, &g_sio2Loaded, &startPads},
    {"cdrom0:\\MCMAN.IRX;1", "MCMAN.IRX", "\x20\x02mcman\0"sv, 0x102, &g_mcmanLoaded, &g_sio2Loaded, &startCards},
    {"cdrom0:\\MCSERV.IRX;1", "MCSERV.IRX", "\x0F\x02mcserv\0"sv, 0x103, &g_mcservLoaded, &g_mcmanLoaded, nullptr},
    {"cdrom0:\\LIBSD.IRX;1", "LIBSD.IRX", "\x04\x01Sound_Device_Library\0"sv, 0x104, &g_libsdLoaded, nullptr,
     &startSound},
    {"cdrom0:\\LIBOZMS2.IRX;1", "LIBOZMS2.IRX", "\x00\x02Tvex_IOP_Driver\0"sv, 0x105, &g_ozmLoaded, &g_libsdLoaded,
     nullptr},
}};

// Just reaches the end of the longest signature: 140 + 2 version bytes + 20 letters + 1 zero byte
// = 163. A longer signature needs a larger value, or the compare runs past the buffer.
constexpr std::size_t kModuleHeaderBytes = 163;
constexpr std::size_t kSignatureOffset = 140;
constexpr std::array<std::uint8_t, 7> kElfIdent = {0x7F, 'E', 'L', 'F', 1, 1, 1};
// The ELF type 0xFF80 and machine 8 (MIPS), each a little-endian half-word, found at offset 16.
constexpr std::array<std::uint8_t, 4> kIrxTypeAndMachine = {0x80, 0xFF, 0x08, 0x00};

bool moduleFilePasses(const ModuleEntry& m) {
    std::ifstream in(PS2Runtime::getIoPaths().cdRoot / m.hostFile, std::ios::binary);
    std::array<std::uint8_t, kModuleHeaderBytes> h{};
    // A file shorter than 163 bytes fails the read, so the compares below see only a full header.
    if (!in || !in.read(reinterpret_cast<char*>(h.data()), h.size())) {
        return false;
    }
    return std::memcmp(h.data(), kElfIdent.data(), kElfIdent.size()) == 0 &&
           std::memcmp(h.data() + 16, kIrxTypeAndMachine.data(), kIrxTypeAndMachine.size()) == 0 &&
           std::memcmp(h.data() + kSignatureOffset, m.signature.data(), m.signature.size()) == 0;
}

}  // namespace

bool serveIopHeap(HostRpcCall& call) {
    if (call.receiveSize != 4 || call.send == nullptr || call.sendSize != 4) {
        return call.fail("arguments");
    }
    std::uint32_t argument = 0;
    std::memcpy(&argument, call.send, 4);
    std::uint32_t result = 0;
    if (call.function == kHeapOpAllocate) {
        // An oversized request gets 0 without reaching the allocator.
        result = argument > kIopHeapMaxRequest ? 0 : allocateSifHeapBlock(argument);
    } else if (call.function == kHeapOpFree) {
        result = freeSifHeapBlock(argument) ? 0 : 0xFFFF'FFFFu;
    } else {
        return call.fail("function");
    }
    vantorra::writeCapped(g_iopHeapLog, stderr,
                          "[sif:iop-heap] procedure=" + std::to_string(call.function) + " result=" +
                              vantorra::hex(result));
    call.replyWord(result);
    return true;
}

bool serveLoadFile(HostRpcCall& call) {
    if (call.function == 255 && call.sendSize == 0 && call.receiveSize == 4) {
        call.replyWord(0x3033'3432);  // "2430"
        vantorra::writeLine(stderr, "[sif:loadfile] version=2430");
        return true;
    }
    if (call.receiveSize != 8) {
        return call.fail("receive-size");
    }
    std::array<std::int32_t, 2> result = {-1, 0};
    std::string path;
    // Any other function or size leaves path empty; no entry matches that, so the reply keeps its
    // -1.
    if (call.function == 0 && call.sendSize == 512 && call.send != nullptr) {
        const char* text = reinterpret_cast<const char*>(call.send + 8);
        const void* end = std::memchr(text, 0, 252);
        if (end != nullptr) {
            path.assign(text, static_cast<const char*>(end));
        }
    }
    for (const ModuleEntry& m : kModules) {
        if (m.requestedPath != path) {
            continue;
        }
        if (moduleFilePasses(m)) {
            // Taken after the file check, so disc reads happen outside the lock, and held until
            // the flag is set, so two loads cannot both run the initialiser.
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            if (m.needs == nullptr || *m.needs) {
                // A repeated load skips the start but still returns the id.
                if (!*m.loaded) {
                    if (m.initialise != nullptr) {
                        m.initialise(call.rdram, call.runtime);
                    }
                    *m.loaded = true;
                }
                result[0] = m.id;
            }
        }
        break;
    }
    vantorra::writeCapped(g_loadFileLog, stderr,
                          "[sif:loadfile] procedure=" + std::to_string(call.function) + " path=" + path +
                              " result=" + std::to_string(result[0]));
    call.reply(result.data(), 8);
    return true;
}

}  // namespace ps2_stubs
