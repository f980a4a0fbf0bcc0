// The host RPC servers' protocol: recognising the guest's bind and call
// packets, the server blocks, the send-data search, the receive-size rules,
// and the RPC end packet posted into the EE receive buffer that the guest's
// SIF init packet announced. The servers themselves are in the Rpc*.cpp files.
#include <cstring>
#include <string>

#include "capped_log.h"
#include "host_rpc.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "sound_library.h"

namespace ps2_stubs {

// Runs a guest-style handler from host code. The arguments go into consecutive registers from 4
// (a0) up, so a fifth one lands in register 8 and none goes on a stack; the result is register 2
// (v0) read as signed.
std::int32_t callHostService(SifHandler handler, std::uint8_t* rdram, PS2Runtime* runtime,
                             std::initializer_list<std::uint32_t> args) {
    R5900Context ctx;
    int reg = 4;
    for (std::uint32_t a : args) {
        ps2_syscalls::setRegU32(&ctx, reg++, a);
    }
    handler(rdram, &ctx, runtime);
    return static_cast<std::int32_t>(getRegU32(&ctx, 2));
}

namespace {

using Server = bool (*)(HostRpcCall&);
// Indexed by the same number as hostRpcServices and g_hostRpcServers, so the order has to follow
// the kRpc constants. Raising kHostRpcServerCount without adding an entry leaves a null pointer
// here that answer would call.
constexpr std::array<Server, kHostRpcServerCount> kServers = {
    &serveFileIo, &serveCdInit, &serveCdScmd, &serveIopHeap, &serveLoadFile,
    &servePad, &servePad, &serveMcserv, &serveCdSearch, &serveSoundLibrary,
};

// Expects g_sifCmdStateMutex to be held. A false makes handleHostRpc treat the packet as not its
// own, so no rejection is logged.
bool moduleAllowsLocked(std::size_t index) {
    switch (index) {
        case kRpcPadman:
        case kRpcPadman2:
            return g_padmanLoaded;
        case kRpcMcserv:
            return g_mcservLoaded;
        case kRpcSoundLibrary:
            return g_ozmLoaded;
        default:
            return true;
    }
}

// The receive buffer's resolved length for a call with a nonzero receive size.
std::uint32_t receiveLengthFor(std::size_t index, std::uint32_t receiveSize) {
    if (index == kRpcCdInit) {
        return 16;
    }
    if (index == kRpcMcserv && receiveSize == 12) {
        return 12;
    }
    // Relies on the numeric order of the kRpc constants: the 128-byte form is open only to servers
    // placed after kRpcLoadFile.
    if (index > kRpcLoadFile && receiveSize == 128) {
        return 128;
    }
    if (index == kRpcLoadFile && receiveSize == 8) {
        return 8;
    }
    // Other sizes shrink to one word: a load-file call asking for 8 gets 8, but one asking for 64
    // gets 4.
    return 4;
}

// A recognised request that could not be answered: the guest's caller would
// wait for an end packet that never comes, so say so.
void reportRejected(const HostRpcPacket& p, std::size_t index, const char* why) {
    static vantorra::CappedLine cap(32, 256);
    vantorra::writeCapped(cap, stderr,
                          "[sif:rpc] rejected " + std::string(hostRpcServices[index].tag) + " command=" +
                              vantorra::hex(p.w[2]) + " function=" + std::to_string(p.w[8]) +
                              " reason=" + (why != nullptr ? why : "refused"));
}

// Words 4 to 7 are echoed from the request, word 7 being the client record address; word 8 names
// the command being answered, bind or call.
void postEndPacket(std::uint8_t* reply, const HostRpcPacket& request, std::uint32_t block) {
    HostRpcPacket end;
    end.w[0] = kRpcPacketSize;
    end.w[2] = kSifCmdRpcEnd;
    for (int i = 4; i <= 7; ++i) {
        end.w[i] = request.w[i];
    }
    end.w[8] = request.w[2];
    end.w[9] = block;
    end.w[10] = block + kRpcServerDataBytes;
    std::memcpy(reply, end.w.data(), kRpcPacketSize);
}

// True means the request was answered, false that it was recognised but refused. The block is the
// copy taken by handleHostRpc, and 0 means the server has none yet.
bool answer(std::uint8_t* rdram, PS2Runtime* runtime, std::span<const Ps2SifDmaTransfer> transfers,
            const HostRpcPacket& p, std::size_t index, std::uint32_t replyAddress, std::uint32_t block) {
    const bool isBind = p.w[2] == kSifCmdRpcBind;
    // Resolved before any server runs, so a call that has nowhere to send its end packet is
    // refused without side effects.
    std::uint8_t* reply = replyAddress != 0 ? rpcEeRange(rdram, runtime, replyAddress, kRpcPacketSize) : nullptr;
    if (reply == nullptr) {
        reportRejected(p, index, "no-reply-address");
        return false;
    }
    if (rpcEeRange(rdram, runtime, p.w[7], kRpcClientRecordSize) == nullptr) {
        reportRejected(p, index, "bad-client-record");
        return false;
    }
    if (isBind) {
        if (block == 0) {
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            // Tested again under the lock, because handleHostRpc released it after copying the
            // block and another bind may have allocated since. Later binds share the same block.
            if (g_hostRpcServers[index] == 0) {
                g_hostRpcServers[index] = allocateSifHeapBlock(hostRpcServices[index].blockBytes);
            }
            block = g_hostRpcServers[index];
        }
        if (block == 0) {
            reportRejected(p, index, "no-server-block");
            return false;
        }
        vantorra::writeLine(stderr, std::string(hostRpcServices[index].tag) + " bound EE client " +
                                        vantorra::hex(p.w[7]));
        postEndPacket(reply, p, block);
        return true;
    }

    HostRpcCall call;
    call.rdram = rdram;
    call.runtime = runtime;
    call.index = index;
    call.packet = p;
    call.function = p.w[8];
    call.sendSize = p.w[9];
    call.receiveSize = p.w[11];
    call.transferCount = transfers.size();
    // The send data: another transfer of the batch aimed at the receive
    // buffer, read where the guest keeps it.
    const std::uint32_t receiveBuffer = block + kRpcServerDataBytes;
    // The last transfer is the call packet itself and is left out. The subtraction needs a
    // non-empty batch, which handleHostRpc has checked.
    for (const Ps2SifDmaTransfer& t : transfers.first(transfers.size() - 1)) {
        if (t.destination == receiveBuffer && t.size > 0 && static_cast<std::uint32_t>(t.size) >= call.sendSize &&
            call.sendSize <= kRpcReceiveBufferBytes) {
            call.send = rpcEeRange(rdram, runtime, t.source, call.sendSize);
            call.sendAddress = t.source;
            break;
        }
    }
    // The sound library's receive rules, with its own failure report.
    if (index == kRpcSoundLibrary && !prepareSoundLibraryReceive(call)) {
        return false;
    }
    if (index == kRpcCdInit) {
        // This server may be called with no receive buffer or with exactly 16 bytes; the other
        // servers, apart from the sound library, need at least 4.
        if (call.receiveSize != 0 && call.receiveSize != 16) {
            reportRejected(p, index, "receive-size");
            return false;
        }
    } else if (index != kRpcSoundLibrary && call.receiveSize < 4) {
        reportRejected(p, index, "receive-size");
        return false;
    }
    if (call.receiveSize != 0 && index != kRpcSoundLibrary) {
        call.receiveLength = receiveLengthFor(index, call.receiveSize);
        call.receive = rpcEeRange(rdram, runtime, p.w[10], call.receiveLength);
        if (call.receive == nullptr) {
            reportRejected(p, index, "receive-address");
            return false;
        }
    }
    // The server runs before the end packet is posted, so its results are in place when the guest
    // sees the call complete.
    if (!kServers[index](call)) {
        if (index != kRpcSoundLibrary) {  // it reported its own failure
            reportRejected(p, index, call.reject);
        }
        return false;
    }
    // With word 12 zero, a sound library call gets no end packet; the word at byte 16 of its
    // 20-byte request record is cleared instead.
    if (index == kRpcSoundLibrary && p.w[12] == 0) {
        std::uint8_t* request = rpcEeRange(rdram, runtime, p.w[5], 20);
        if (request == nullptr) {
            reportRejected(p, index, "bad-request-record");
            return false;
        }
        std::memset(request + 16, 0, 4);
        return true;
    }
    postEndPacket(reply, p, block);
    return true;
}

}  // namespace

// An empty result means the batch is not for these servers and nothing was changed; otherwise the
// value is the outcome of answer.
std::optional<bool> handleHostRpc(std::uint8_t* rdram, PS2Runtime* runtime,
                                  std::span<const Ps2SifDmaTransfer> transfers) {
    if (runtime == nullptr || transfers.empty()) {
        return std::nullopt;
    }
    const Ps2SifDmaTransfer& last = transfers.back();
    if (last.size != static_cast<std::int32_t>(kRpcPacketSize) || (last.attributes & kSifDmaAttrCommand) == 0) {
        return std::nullopt;
    }
    const std::uint8_t* source = rpcEeRange(rdram, runtime, last.source, kRpcPacketSize);
    if (source == nullptr) {
        return std::nullopt;
    }
    HostRpcPacket p;
    std::memcpy(p.w.data(), source, kRpcPacketSize);
    const bool isBind = p.w[2] == kSifCmdRpcBind;
    // Only the low byte of word 0 is compared with the packet size; the higher bits may hold
    // anything.
    if ((p.w[0] & 0xFF) != kRpcPacketSize || (!isBind && p.w[2] != kSifCmdRpcCall)) {
        return std::nullopt;
    }
    // A bind names the service by id in word 8, a call names the server block in word 13. Zero is
    // refused because unbound servers have block 0 and would match it.
    const std::uint32_t key = isBind ? p.w[8] : p.w[13];
    if (key == 0) {
        return std::nullopt;
    }
    std::size_t index = kHostRpcServerCount;
    std::uint32_t replyAddress = 0;
    std::uint32_t block = 0;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        for (std::size_t i = 0; i < kHostRpcServerCount; ++i) {
            if ((isBind ? hostRpcServices[i].serverId : g_hostRpcServers[i]) == key) {
                index = i;
                break;
            }
        }
        if (index == kHostRpcServerCount || !moduleAllowsLocked(index)) {
            return std::nullopt;
        }
        // Copied under the lock and used after it is released, since answer locks the same
        // non-recursive mutex for a bind.
        replyAddress = g_sifInitReplyAddress;
        block = g_hostRpcServers[index];
    }
    return answer(rdram, runtime, transfers, p, index, replyAddress, block);
}

}  // namespace ps2_stubs
