// The host RPC servers' shared view of one request: HostRpc.cpp recognises a
// bind or call packet, finds its send data and receive buffer and hands the
// call to the server of its index (RpcFileServer.cpp, RpcDiscServers.cpp,
// RpcIopServers.cpp, RpcPadServers.cpp, RpcSoundServer.cpp).
//
// RPC request packet, 64 bytes (u32 words) at the source of the batch's last
// transfer:
//   w0  low byte: packet size 0x40      w8  bind: server id; call: function
//   w2  command 0x80000009 / 0x8000000A w9  call: send size
//   w4  record id (echoed)              w10 call: receive buffer address
//   w5  request record (echoed)         w11 call: receive size
//   w6  RPC id (echoed)                 w12 call: mode (0: no end packet, index 9)
//   w7  client record, 40 bytes         w13 call: server block address
// RPC end packet, 64 bytes at the SIF init reply address:
//   w0 0x40, w2 0x80000008, w4..w7 request w4..w7, w8 request command,
//   w9 server block, w10 block + 0x100 (receive buffer), others 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "sif.h"

namespace ps2_stubs {

struct HostRpcPacket {
    std::array<std::uint32_t, 16> w{};
};
static_assert(sizeof(HostRpcPacket) == 64);

constexpr std::uint32_t kRpcPacketSize = 64;
constexpr std::uint32_t kRpcClientRecordSize = 40;
constexpr std::uint32_t kRpcServerDataBytes = 0x100;
constexpr std::uint32_t kRpcReceiveBufferBytes = 2048;

enum HostRpcIndex : std::size_t {
    kRpcFileIo = 0,
    kRpcCdInit = 1,
    kRpcCdScmd = 2,
    kRpcIopHeap = 3,
    kRpcLoadFile = 4,
    kRpcPadman = 5,
    kRpcPadman2 = 6,
    kRpcMcserv = 7,
    kRpcCdSearch = 8,
    kRpcSoundLibrary = 9,
};

struct HostRpcService {
    std::uint32_t serverId;
    const char* tag;
    std::uint32_t blockBytes;
};

// The server table; the index is used throughout.
inline constexpr std::array<HostRpcService, kHostRpcServerCount> hostRpcServices{{
    {0x8000'0001, "[sif:fileio]", 2304},
    {0x8000'0592, "[sif:cdinit]", 272},
    {0x8000'0593, "[sif:cdscmd]", 272},
    {0x8000'0003, "[sif:iop-heap]", 272},
    {0x8000'0006, "[sif:loadfile]", 2304},
    {0x8000'0100, "[sif:padman]", 2304},
    {0x8000'0101, "[sif:padman]", 2304},
    {0x8000'0400, "[sif:mcserv]", 2304},
    {0x8000'0597, "[sif:cdsearch]", 2304},
    {0x8000'0604, "[sif:libozms2]", 2304},
}};

// One call as the servers see it.
struct HostRpcCall {
    std::uint8_t* rdram = nullptr;
    PS2Runtime* runtime = nullptr;
    std::size_t index = 0;
    HostRpcPacket packet;
    std::uint32_t function = 0;       // w8
    std::uint32_t sendSize = 0;       // w9
    const std::uint8_t* send = nullptr;  // null: no send data
    std::uint32_t sendAddress = 0;    // EE source of the send data
    std::uint32_t receiveSize = 0;    // w11
    std::uint8_t* receive = nullptr;  // the resolved receive buffer, or null
    std::uint32_t receiveLength = 0;  // bytes of it that may be written
    const char* reject = nullptr;     // why a server refused, for the diagnostic
    std::size_t transferCount = 0;    // transfers in the batch

    // Writes at most the resolved length of the receive buffer.
    void reply(const void* bytes, std::uint32_t count) const {
        if (receive != nullptr) {
            std::memcpy(receive, bytes, count < receiveLength ? count : receiveLength);
        }
    }
    void replyWord(std::uint32_t value) const { reply(&value, 4); }
    bool fail(const char* why) {
        reject = why;
        return false;
    }
};

// Runs a guest-call handler as a service in a fresh register context with
// a0.. set from the arguments; answers its v0.
std::int32_t callHostService(SifHandler handler, std::uint8_t* rdram, PS2Runtime* runtime,
                             std::initializer_list<std::uint32_t> args);

bool serveFileIo(HostRpcCall& call);
bool serveCdInit(HostRpcCall& call);
bool serveCdScmd(HostRpcCall& call);
bool serveCdSearch(HostRpcCall& call);
bool serveIopHeap(HostRpcCall& call);
bool serveLoadFile(HostRpcCall& call);
bool servePad(HostRpcCall& call);
bool serveMcserv(HostRpcCall& call);
// The pad and card servers' line caps back to their first line (tests).
void resetPadAndCardServerLogs();

}  // namespace ps2_stubs
