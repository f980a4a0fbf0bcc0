// The file I/O server (index 0): open, close, read and seek requests of the
// guest's file library, served through the kernel's file layer. Files are
// opened for reading only; read data lands directly in guest memory.
//
// Send data, u32 words from offset 0. A plain request starts with its own
// words; an extended one carries three leading words {semaphore id, status
// word address, 4} that make the host post the result into the status word
// and signal the semaphore:
//   open   plain 1028 bytes {flags, path[1024]}  extended 1048 {.., flags, .., path at +20}
//   close  plain 4 {fd}                         extended 20
//   read   plain 16 {fd, buffer, size, block8}   extended 32 {.., fd, buffer, size}
//   seek   plain 12 {fd, offset, whence}         extended 28
#include <algorithm>
#include <cstring>
#include <string>

#include "capped_log.h"
#include "host_rpc.h"
#include "ps2_stubs.h"
#include "ps2_syscalls.h"

namespace ps2_stubs {

namespace {

constexpr std::uint32_t kOpOpen = 0;
constexpr std::uint32_t kOpClose = 1;
constexpr std::uint32_t kOpRead = 2;
constexpr std::uint32_t kOpSeek = 4;
constexpr std::uint32_t kOpVersion = 255;
constexpr std::uint32_t kServerVersion = 0x3033'3432;  // "2430"
constexpr std::uint32_t kOpenFlagsServed = 0x1 | 0x8;
constexpr std::uint32_t kReadOnly = 1;

bool isExtended(std::uint32_t op, std::uint32_t sendSize) {
    return (op == kOpOpen && sendSize == 1048) || (op == kOpClose && sendSize == 20) ||
           (op == kOpRead && sendSize == 32) || (op == kOpSeek && sendSize == 28);
}

// The file library's call counter: only touched under the guest execution lock.
std::uint64_t g_fileIoCalls = 0;

}  // namespace

bool serveFileIo(HostRpcCall& call) {
    const std::uint32_t op = call.function;
    const std::uint32_t ss = call.sendSize;
    std::array<std::uint32_t, 8> w{};
    if (call.send != nullptr) {
        std::memcpy(w.data(), call.send, std::min<std::uint32_t>(ss, 32));
    }
    const bool extended = isExtended(op, ss);
    const std::uint32_t base = extended ? 3 : 0;
    std::uint8_t* status = extended && w[2] == 4 ? rpcEeRange(call.rdram, call.runtime, w[1], 4) : nullptr;
    std::int32_t v0 = -1;
    if (call.send != nullptr && (!extended || status != nullptr)) {
        if (op == kOpVersion && ss == 4) {
            v0 = static_cast<std::int32_t>(kServerVersion);
        } else if (op == kOpOpen) {
            const std::uint32_t flags = w[base];
            const std::uint32_t offset = extended ? 20 : 4;
            const bool terminated =
                ss > offset && std::memchr(call.send + offset, 0, ss - offset) != nullptr;
            if ((flags & ~kOpenFlagsServed) == 0 && terminated) {
                v0 = callHostService(&sceOpen, call.rdram, call.runtime, {call.sendAddress + offset, kReadOnly});
            }
        } else if (op == kOpClose && ss >= 4) {
            v0 = callHostService(&sceClose, call.rdram, call.runtime, {w[base]});
        } else if (op == kOpRead && ss >= 16) {
            const std::uint32_t fd = w[base];
            const std::uint32_t buffer = w[base + 1];
            const std::uint32_t size = w[base + 2];
            std::uint8_t* block = extended ? nullptr : rpcEeRange(call.rdram, call.runtime, w[3], 8);
            if ((extended || block != nullptr) && rpcEeRange(call.rdram, call.runtime, buffer, size) != nullptr) {
                if (block != nullptr) {
                    std::memset(block, 0, 8);
                }
                v0 = callHostService(&sceRead, call.rdram, call.runtime, {fd, buffer, size});
            }
        } else if (op == kOpSeek && ss >= 12) {
            v0 = callHostService(&sceLseek, call.rdram, call.runtime, {w[base], w[base + 1], w[base + 2]});
        }
    }
    std::uint32_t replyWord = static_cast<std::uint32_t>(v0);
    if (status != nullptr) {
        std::memcpy(status, &v0, 4);
        callHostService(&ps2_syscalls::iSignalSema, call.rdram, call.runtime, {w[0]});
        replyWord = 1;
    } else if (extended) {
        replyWord = 0;
    }
    call.replyWord(replyWord);
    if (++g_fileIoCalls <= 16) {
        vantorra::writeLine(stderr, "[sif:fileio] procedure=" + std::to_string(op) + " size=" + std::to_string(ss) +
                                        " result=" + vantorra::hex(static_cast<std::uint32_t>(v0)));
    }
    return true;
}

}  // namespace ps2_stubs
