// The disc servers: initialisation (index 1), S-commands (index 2) and the
// file search (index 8), answered by the disc drive's calls.
//
// File search send data, 296 bytes: the name at +36 (up to 256 bytes with its
// zero byte) and at +292 the EE address of the 32-byte result record the
// search fills.
#include <cstring>
#include <string>

#include "capped_log.h"
#include "cd_drive.h"
#include "host_rpc.h"
#include "ps2_stubs.h"

namespace ps2_stubs {

namespace {

// Turns remote calls for the disc into calls of the sceCd functions. Each server first checks the
// function number and the block sizes, and a mismatch ends in call.fail. Requests of the right
// shape get a reply even when their values are refused; that reply is then 0. The servers share no
// state but the two log caps, which belong to one server each.
constexpr std::uint32_t kScmdDiskType = 3;
constexpr std::uint32_t kScmdMediaMode = 0x22;
constexpr std::uint32_t kSearchSendSize = 296;
constexpr std::uint32_t kSearchNameOffset = 36;
constexpr std::uint32_t kSearchNameLimit = 256;
// Follows straight after the name: 36 + 256 = 292, and the 4-byte address ends at 296, the full
// send size.
constexpr std::uint32_t kSearchRecordOffset = 292;
constexpr std::uint32_t kSearchRecordSize = 32;

vantorra::CappedLine g_cdScmdLog(16);
vantorra::CappedLine g_cdSearchLog(24);

// Does no bounds check: the caller must already know that send is non-null and holds offset + 4
// bytes. The memcpy avoids an unaligned or aliased read.
std::uint32_t sendWord(const HostRpcCall& call, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, call.send + offset, 4);
    return v;
}

}  // namespace

bool serveCdInit(HostRpcCall& call) {
    if (call.function != 0 || call.send == nullptr || call.sendSize != 4) {
        return call.fail("arguments");
    }
    const std::uint32_t mode = sendWord(call, 0);
    const std::int32_t v0 = callHostService(&sceCdInit, call.rdram, call.runtime, {mode});
    const std::int32_t block[4] = {v0, 0, 0, 0};
    call.reply(block, sizeof(block));
    vantorra::writeLine(stderr, "[sif:cdinit] mode=" + std::to_string(mode) + " result=" + std::to_string(v0));
    return true;
}

bool serveCdScmd(HostRpcCall& call) {
    vantorra::writeCapped(g_cdScmdLog, stderr,
                          "[sif:cdscmd] procedure=" + std::to_string(call.function) + " send=" +
                              std::to_string(call.sendSize) + " receive=" + std::to_string(call.receiveSize));
    if (call.receiveSize != 4) {
        return call.fail("receive-size");
    }
    std::int32_t v0 = 0;
    if (call.function == kScmdDiskType && call.sendSize == 0) {
        v0 = callHostService(&sceCdGetDiskType, call.rdram, call.runtime, {});
    } else if (call.function == kScmdMediaMode && call.sendSize == 4 && call.send != nullptr) {
        const std::uint32_t mode = sendWord(call, 0);
        // Another mode does not reach the drive and is no failure of the call: v0 stays 0 and is
        // sent as the reply.
        if (mode == 1 || mode == 2) {
            v0 = callHostService(&sceCdMmode, call.rdram, call.runtime, {mode});
        }
    } else {
        return call.fail("function");
    }
    call.replyWord(static_cast<std::uint32_t>(v0));
    return true;
}

bool serveCdSearch(HostRpcCall& call) {
    if (call.function != 0 || call.send == nullptr || call.sendSize != kSearchSendSize || call.receiveSize != 4) {
        return call.fail("arguments");
    }
    const char* name = reinterpret_cast<const char*>(call.send + kSearchNameOffset);
    // Looks for the zero byte inside the name field only, so an unterminated name gives null here
    // and is never read as a string below.
    const void* end = std::memchr(name, 0, kSearchNameLimit);
    const std::uint32_t record = sendWord(call, kSearchRecordOffset);
    std::int32_t result = 0;
    // An empty name, where end equals name, is refused too, and the record's 32 bytes must resolve
    // in guest memory before the search may fill them.
    if (end != nullptr && end != name && rpcEeRange(call.rdram, call.runtime, record, kSearchRecordSize) != nullptr) {
        // The search takes guest addresses, so the name goes in as sendAddress + 36 and not as the
        // host pointer used for the check.
        result = callHostService(&sceCdSearchIsoFile, call.rdram, call.runtime,
                                 {record, call.sendAddress + kSearchNameOffset});
        vantorra::writeCapped(g_cdSearchLog, stderr,
                              "[sif:cdsearch] " + std::string(name) + " found=" + std::to_string(result));
    }
    call.replyWord(static_cast<std::uint32_t>(result));
    return true;
}

}  // namespace ps2_stubs
