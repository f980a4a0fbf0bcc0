// The SIF remote-procedure-call client as the guest SDK's EE side sees it,
// and the IOP module registry's stop. Every call is answered on the calling
// thread before the handler returns: the client and server records in guest
// memory are filled as the SDK expects, the call is served by the host's IOP
// front (ps2_iop), by a guest server function registered on the EE, by the
// guest's URPC dispatcher or by the DTX emulation (RpcDtx.cpp), the reply is
// placed in the receive buffer and the end function runs.
//
// The middleware compatibility layouts live here beside the client that reads
// them: the override rules install them at each executable load, and the
// readers take a copy under the lock.
//
// Guest records (little-endian words at byte offsets):
//
//   client   0 packet  4 serial  8 semaphore  12 mode  16 function
//            20 server buffer  24 callback buffer  28 end function
//            32 end parameter  36 server record
//   server   0 id  4 function  8 buffer  12 size  16 callback function
//   (68 B)   20 callback buffer  24 callback size  28 client  32 packet
//            36 function  40 receive address  44 receive size
//            48 receive mode  52 request id  56 link  60 next  64 queue
//   queue    0 key  4 active  8 first server  12 start  16 end
//   (24 B)   20 next queue of the active chain
#include <algorithm>
#include <iostream>
#include <string>

#include "capped_log.h"
#include "ps2_iop.h"
#include "ps2_kernel.h"
#include "rpc_internal.h"

namespace ps2_syscalls {

// Guards the DTX layout and the DTX tables beside it.
std::mutex g_dtx_rpc_mutex;
// Changed with both g_rpc_mutex and g_dtx_rpc_mutex held, so either lock is enough for reading it.
PS2DtxCompatLayout g_dtxCompatLayout;
// Guarded by g_rpc_mutex, unlike the DTX layout, whose readers take g_dtx_rpc_mutex.
PS2SoundDriverCompatLayout g_soundDriverCompatLayout;

namespace {

using vantorra::hex;

namespace client_word {
constexpr std::uint32_t kPacket = 0;
constexpr std::uint32_t kSerial = 4;
// Both 0 and 0xFFFFFFFF mean that the client has no semaphore of its own; completionSemaphore then
// uses the end parameter.
constexpr std::uint32_t kSemaphore = 8;
constexpr std::uint32_t kMode = 12;
constexpr std::uint32_t kFunction = 16;
constexpr std::uint32_t kServerBuffer = 20;
constexpr std::uint32_t kCallbackBuffer = 24;
constexpr std::uint32_t kEndFunction = 28;
constexpr std::uint32_t kEndParam = 32;
constexpr std::uint32_t kServer = 36;
// The last word starts at 36, so the record ends at 40. This is the extent that recordMaps checks
// before the fields are used.
constexpr std::uint32_t kSize = 40;
}  // namespace client_word

namespace server_word {
constexpr std::uint32_t kId = 0;
constexpr std::uint32_t kFunction = 4;
constexpr std::uint32_t kBuffer = 8;
constexpr std::uint32_t kSize = 12;
constexpr std::uint32_t kCallback = 16;
constexpr std::uint32_t kCallbackBuffer = 20;
constexpr std::uint32_t kClient = 28;
constexpr std::uint32_t kPacket = 32;
constexpr std::uint32_t kCallFunction = 36;
constexpr std::uint32_t kRecvAddr = 40;
constexpr std::uint32_t kRecvSize = 44;
constexpr std::uint32_t kRecvMode = 48;
constexpr std::uint32_t kRequestId = 52;
constexpr std::uint32_t kLink = 56;
constexpr std::uint32_t kQueue = 64;
constexpr std::uint32_t kRecordSize = 68;
}  // namespace server_word

namespace queue_word {
constexpr std::uint32_t kKey = 0;
constexpr std::uint32_t kFirstServer = 8;
constexpr std::uint32_t kNext = 20;
constexpr std::uint32_t kRecordSize = 24;
}  // namespace queue_word

// The chains lie in guest memory, which the guest can change, so a damaged chain may loop. The
// limit ends such a walk instead of hanging the host.
constexpr std::uint32_t kChainWalkLimit = 1024;
constexpr std::uint32_t kModeNoWait = 0x1;
constexpr std::uint32_t kPlausibleSizeLimit = 0x2000000;
// Has this meaning only together with the DTX server id; rpcChooseStackArgSet tests both.
constexpr std::uint32_t kDtxCreateShapeFunction = 1058;
constexpr std::size_t kModulePathLimit = 260;

// Guest address of the first queue in the active chain, or 0 for none. The further links lie in
// guest memory, in word 20 of each queue record.
std::uint32_t g_rpc_active_queue = 0;  // guarded by g_rpc_mutex

vantorra::CappedLine g_copyClampLog(8);
vantorra::CappedLine g_unresolvedEndLog(32);

// A record maps when its whole extent lies in guest memory; address 0 is no
// record.
bool recordMaps(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    return address != 0 && guestSpan(rdram, address, size) != nullptr;
}

// An unreadable address gives 0, the same value as an empty field, so the callers' test for 0
// covers both cases.
std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    readGuestU32(rdram, address, value);
    return value;
}

// The address without its segment bits lies in 0x10000..0x1FFFFFF, or is 0.
constexpr bool plausibleAddress(std::uint32_t address) {
    // One subtraction and one comparison test both ends. 0x80100000 becomes 0x000F0000 and passes;
    // 0x8000 wraps to 0x1FFF8000 and is refused.
    return address == 0 || ((address - 0x10000u) & 0x1FFF'FFFFu) < 0x1FF'0000u;
}

// One possible reading of the last five arguments of a call. callRpc fills one set from registers
// and one from the stack, then lets rpcChooseStackArgSet pick between them.
struct RpcArgSet {
    std::uint32_t sendSize = 0;
    std::uint32_t recvAddr = 0;
    std::uint32_t recvSize = 0;
    std::uint32_t endFunction = 0;
    std::uint32_t endParam = 0;

    // Looks at the numbers alone and reads no guest memory. Zeros pass, so an empty set is
    // plausible too. endParam is not judged, because it may hold whatever the guest wants to hand
    // to its end function.
    constexpr bool plausible() const {
        return sendSize <= kPlausibleSizeLimit && recvSize <= kPlausibleSizeLimit && plausibleAddress(recvAddr) &&
               plausibleAddress(endFunction);
    }
    // A narrower test than plausible: a receive buffer must be given, with 4 to 64 bytes, and 12
    // to 4096 bytes must be sent. It decides between two sets that may both look plausible.
    constexpr bool dtxShape() const {
        return recvAddr != 0 && recvSize >= 4 && recvSize <= 64 && sendSize >= 12 && sendSize <= 4096;
    }
};

}  // namespace

// ---- argument-set choice ----------------------------------------------------------------

// Which of the two argument sets a call uses; also reachable from the tests.
bool rpcChooseStackArgSet(const PS2DtxCompatLayout& dtx, std::uint32_t serverId, std::uint32_t function,
                          std::uint32_t t3, bool registerPlausible, bool stackPlausible, bool registerDtxShape,
                          bool stackDtxShape, std::uint32_t stackEndFunction) {
    // For the DTX create call the shape may overrule a plausible register set. The stack set wins
    // when it alone has the shape; if both have it, the registers are kept.
    if (dtx.isConfigured() && serverId == dtx.rpcServerId && function == kDtxCreateShapeFunction && stackPlausible &&
        stackDtxShape && !registerDtxShape) {
        return true;
    }
    // Outside that case a plausible register set is used without looking further, and if neither
    // set is plausible the registers are used as well.
    if (!registerPlausible && stackPlausible) {
        const bool t3Address = t3 != 0 && plausibleAddress(t3);
        const bool stackEndAddress = stackEndFunction != 0 && plausibleAddress(stackEndFunction);
        // t3 is the register that the register set reads as its end function. With t3 = 0x200000
        // and a stack end function of 0 the registers are kept, since they alone name an end
        // function. With t3 = 0, or with 0x300000 as the stack's end function, the stack is used.
        return !(t3Address && !stackEndAddress);
    }
    return false;
}

// ---- shared helpers ---------------------------------------------------------------

void rpcCopyToRdram(std::uint8_t* rdram, std::uint32_t dst, std::uint32_t src, std::uint64_t size) {
    if (rdram == nullptr || size == 0) {
        return;
    }
    // An oversized copy is shortened, not refused: the first kRpcCopyLimit bytes are still
    // delivered.
    if (size > kRpcCopyLimit) {
        if (g_copyClampLog.admit()) {
            vantorra::writeLine(stderr, "[SifCallRpc] clamping copy size from " + std::to_string(size) + " to " +
                                            std::to_string(kRpcCopyLimit) + " bytes (dst=" + hex(dst) +
                                            " src=" + hex(src) + ")");
        }
        size = kRpcCopyLimit;
    }
    // Source and destination are checked byte by byte, so the copy stops at the first address that
    // does not map and the bytes before it stay written. The casts let the addresses wrap at 32
    // bits as guest addresses do.
    for (std::uint64_t i = 0; i < size; ++i) {
        const std::uint8_t* from = guestSpan(static_cast<const std::uint8_t*>(rdram),
                                             static_cast<std::uint32_t>(src + i), 1);
        std::uint8_t* to = guestSpan(rdram, static_cast<std::uint32_t>(dst + i), 1);
        if (from == nullptr || to == nullptr) {
            return;
        }
        *to = *from;
    }
}

bool signalRpcCompletionSema(std::uint32_t id) {
    // The id may come from an end parameter, which can be a pointer or some other value. Limiting
    // it to 1..0xFFFF keeps guest addresses from being looked up as semaphore ids.
    if (id == 0 || id >= 0x10000u) {
        return false;
    }
    auto sema = lookupSemaInfo(static_cast<std::int32_t>(id));
    if (!sema) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(sema->mutex);
        // A semaphore already at its maximum is left as it is and reported as not signalled, so
        // the count cannot pass maxCount.
        if (sema->deleted || sema->count >= sema->maxCount) {
            return false;
        }
        ++sema->count;
        // Notified under the semaphore's mutex, so a waiter cannot miss the new count between its
        // test and its sleep. One added count serves one waiter, so a wake-up of all is not
        // requested.
        notifyWaiters(*sema, false);
    }
    return true;
}

// ---- middleware compatibility layouts ----------------------------------------------

void setDtxCompatLayout(const PS2DtxCompatLayout& layout) {
    // Both locks are taken in one step, which avoids a deadlock over their order. The layout and
    // the DTX tables change together, so the tables never hold entries made under the previous
    // layout.
    std::scoped_lock lock(g_rpc_mutex, g_dtx_rpc_mutex);
    g_dtxCompatLayout = layout;
    resetDtxTablesLocked();
}

void clearDtxCompatLayout() {
    // A call already under way keeps the copy of the layout it took at its start.
    std::scoped_lock lock(g_rpc_mutex, g_dtx_rpc_mutex);
    g_dtxCompatLayout = PS2DtxCompatLayout{};
    resetDtxTablesLocked();
}

PS2DtxCompatLayout getDtxCompatLayout() {
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    return g_dtxCompatLayout;
}

void setSoundDriverCompatLayout(const PS2SoundDriverCompatLayout& layout) {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverCompatLayout = layout;
}

void clearSoundDriverCompatLayout() {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
}

// Takes g_rpc_mutex, which is not recursive, so the caller must not hold it.
PS2SoundDriverCompatLayout getSoundDriverCompatLayout() {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    return g_soundDriverCompatLayout;
}

// ---- client and server set-up ------------------------------------------------------

void SifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Both locks are needed because the RPC tables and the DTX tables are reset in the same call.
    std::scoped_lock lock(g_rpc_mutex, g_dtx_rpc_mutex);
    if (runtime != nullptr) {
        runtime->iop().init(rdram);
    }
    // The guest may initialise more than once. A later call keeps the servers and bound clients,
    // while the DTX tables and the sound driver's ready state below are reset each time.
    if (!g_rpc_initialized) {
        g_rpc_servers.clear();
        g_rpc_clients.clear();
        g_rpc_next_id = 1;
        g_rpc_server_index = 0;
        g_rpc_active_queue = 0;
        g_rpc_initialized = true;
    }
    resetDtxTablesLocked();
    clearSoundDriverWorkAreaReadyLocked();
    setReturnS32(ctx, 0);
}

// Binding succeeds even when no server with this id is registered: the client is given an empty
// server record, and SifRegisterRpc points it at the real one later. The guest therefore has no
// need to repeat the bind until a server appears.
void SifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t client = getRegU32(ctx, 4);
    const std::uint32_t serverId = getRegU32(ctx, 5);
    const std::uint32_t mode = getRegU32(ctx, 6);
    // Checked before the first write, so a bad client address leaves guest memory and the tables
    // unchanged.
    if (!recordMaps(rdram, client, client_word::kSize)) {
        setReturnS32(ctx, -1);
        return;
    }
    for (std::uint32_t offset = client_word::kFunction; offset <= client_word::kServer; offset += 4) {
        writeGuestU32(rdram, client + offset, 0);
    }
    writeGuestU32(rdram, client + client_word::kPacket, 0);
    // No semaphore yet, so completionSemaphore falls back to the end parameter until the guest
    // stores an id here.
    writeGuestU32(rdram, client + client_word::kSemaphore, 0xFFFF'FFFFu);
    writeGuestU32(rdram, client + client_word::kMode, mode);

    std::uint32_t server = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        writeGuestU32(rdram, client + client_word::kSerial, static_cast<std::uint32_t>(g_rpc_next_id++));
        if (auto it = g_rpc_servers.find(serverId); it != g_rpc_servers.end()) {
            server = it->second.serverAddr;
        }
        // Replaces an earlier entry for the same client address, so binding again also clears its
        // busy state.
        g_rpc_clients[client] = RpcClientState{false, 0, serverId};
    }
    // The new record is zeroed, so its function word is 0. callRpc then calls no guest server
    // function and leaves the request to the host's IOP front or the DTX emulation.
    if (server == 0) {
        server = rpcAllocServerAddr(rdram);
        rpcZeroRdram(rdram, server, server_word::kRecordSize);
        writeGuestU32(rdram, server + server_word::kId, serverId);
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_rpc_servers[serverId] = RpcServerState{serverId, server};
    }
    writeGuestU32(rdram, client + client_word::kServer, server);
    // The server address may fail to map; the client then gets 0 for both buffers.
    const bool serverMaps = recordMaps(rdram, server, server_word::kRecordSize);
    writeGuestU32(rdram, client + client_word::kServerBuffer, serverMaps ? readWord(rdram, server + server_word::kBuffer) : 0);
    writeGuestU32(rdram, client + client_word::kCallbackBuffer,
                  serverMaps ? readWord(rdram, server + server_word::kCallbackBuffer) : 0);
    setReturnS32(ctx, 0);
}

void SifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t server = getRegU32(ctx, 4);
    const std::uint32_t serverId = getRegU32(ctx, 5);
    const std::uint32_t function = getRegU32(ctx, 6);
    const std::uint32_t buffer = getRegU32(ctx, 7);
    const std::uint32_t sp = getRegU32(ctx, 29);
    std::uint32_t callback = 0;
    std::uint32_t callbackBuffer = 0;
    std::uint32_t queue = 0;
    // The first four arguments come in registers 4 to 7 and the rest from the stack, starting at
    // sp + 16. A word that cannot be read stays 0, which means none.
    readGuestU32(rdram, sp + 16, callback);
    readGuestU32(rdram, sp + 20, callbackBuffer);
    readGuestU32(rdram, sp + 24, queue);
    if (!recordMaps(rdram, server, server_word::kRecordSize)) {
        setReturnS32(ctx, -1);
        return;
    }
    writeGuestU32(rdram, server + server_word::kId, serverId);
    writeGuestU32(rdram, server + server_word::kFunction, function);
    writeGuestU32(rdram, server + server_word::kBuffer, buffer);
    writeGuestU32(rdram, server + server_word::kSize, 0);
    writeGuestU32(rdram, server + server_word::kCallback, callback);
    writeGuestU32(rdram, server + server_word::kCallbackBuffer, callbackBuffer);
    // Clears the ten words from 24 to 60. The link at 56 is among them, so the record can go in as
    // the last one of its queue.
    for (std::uint32_t offset = 24; offset <= 60; offset += 4) {
        writeGuestU32(rdram, server + offset, 0);
    }
    writeGuestU32(rdram, server + server_word::kQueue, queue);

    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    // A server without a usable queue is still registered by id below; it is just not linked into
    // a chain.
    if (queue != 0 && recordMaps(rdram, queue, queue_word::kRecordSize)) {
        const std::uint32_t first = readWord(rdram, queue + queue_word::kFirstServer);
        if (first == 0) {
            writeGuestU32(rdram, queue + queue_word::kFirstServer, server);
        } else {
            std::uint32_t at = first;
            // Looks for the end of the chain and appends the server there. The walk also stops
            // when it meets the server itself, so a record is not linked twice or to itself.
            for (std::uint32_t walked = 0; walked < kChainWalkLimit && at != server; ++walked) {
                if (!recordMaps(rdram, at, server_word::kRecordSize)) {
                    break;
                }
                const std::uint32_t link = readWord(rdram, at + server_word::kLink);
                if (link == 0) {
                    writeGuestU32(rdram, at + server_word::kLink, server);
                    break;
                }
                at = link;
            }
        }
    }
    // Replaces the entry that SifBindRpc may have made for this id with its empty record.
    g_rpc_servers[serverId] = RpcServerState{serverId, server};
    // Clients that bound before the server existed still hold the address of the empty record, so
    // their server and buffer words are brought up to date. A client record that no longer maps is
    // passed over.
    for (const auto& [clientAddr, state] : g_rpc_clients) {
        if (state.serverId != serverId || !recordMaps(rdram, clientAddr, client_word::kSize)) {
            continue;
        }
        writeGuestU32(rdram, clientAddr + client_word::kServer, server);
        writeGuestU32(rdram, clientAddr + client_word::kServerBuffer, buffer);
        writeGuestU32(rdram, clientAddr + client_word::kCallbackBuffer, callbackBuffer);
    }
    setReturnS32(ctx, 0);
}

// Returns 1 while a call for this client is in progress. As callRpc finishes the work before it
// returns, the guest can see this from another thread or from a server or end function run inside
// the call. An unknown client counts as idle.
void SifCheckStatRpc(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t client = getRegU32(ctx, 4);
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const auto it = g_rpc_clients.find(client);
    setReturnS32(ctx, it != g_rpc_clients.end() && it->second.busy ? 1 : 0);
}

void SifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t queue = getRegU32(ctx, 4);
    const std::uint32_t threadId = getRegU32(ctx, 5);
    if (!recordMaps(rdram, queue, queue_word::kRecordSize)) {
        setReturnS32(ctx, -1);
        return;
    }
    writeGuestU32(rdram, queue + queue_word::kKey, threadId);
    // Clears the five words from 4 to 20, next pointer included, before the queue is appended to
    // the chain.
    for (std::uint32_t offset = 4; offset < queue_word::kRecordSize; offset += 4) {
        writeGuestU32(rdram, queue + offset, 0);
    }
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    if (g_rpc_active_queue == 0) {
        g_rpc_active_queue = queue;
    } else {
        std::uint32_t at = g_rpc_active_queue;
        // Appends at the end of the chain, and stops without a change when the queue is found
        // there already.
        for (std::uint32_t walked = 0; walked < kChainWalkLimit && at != queue; ++walked) {
            if (!recordMaps(rdram, at, queue_word::kRecordSize)) {
                break;
            }
            const std::uint32_t next = readWord(rdram, at + queue_word::kNext);
            if (next == 0) {
                writeGuestU32(rdram, at + queue_word::kNext, queue);
                break;
            }
            at = next;
        }
    }
    setReturnS32(ctx, 0);
}

// Returns the queue's address when it was taken out of the active chain and 0 when it was not
// found. The removed record itself is not written to and keeps its old next word.
void SifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t queue = getRegU32(ctx, 4);
    if (queue == 0) {
        setReturnU32(ctx, 0);
        return;
    }
    // A record that does not map has no successor, so removing it ends the chain at that point.
    const auto nextOf = [rdram](std::uint32_t record) {
        return recordMaps(rdram, record, queue_word::kRecordSize) ? readWord(rdram, record + queue_word::kNext) : 0;
    };
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    if (g_rpc_active_queue == 0) {
        setReturnU32(ctx, 0);
        return;
    }
    if (g_rpc_active_queue == queue) {
        g_rpc_active_queue = nextOf(queue);
        setReturnU32(ctx, queue);
        return;
    }
    std::uint32_t at = g_rpc_active_queue;
    for (std::uint32_t walked = 0; walked < kChainWalkLimit && at != 0; ++walked) {
        if (!recordMaps(rdram, at, queue_word::kRecordSize)) {
            break;
        }
        const std::uint32_t next = readWord(rdram, at + queue_word::kNext);
        if (next == queue) {
            // Joins the two neighbours: in a chain A, B, C, removing B makes A point to C.
            writeGuestU32(rdram, at + queue_word::kNext, nextOf(queue));
            setReturnU32(ctx, queue);
            return;
        }
        at = next;
    }
    setReturnU32(ctx, 0);
}

// Changes the queue's chain and the removed server's link, nothing else. The entry in
// g_rpc_servers stays, so clients bound to the id still reach the record.
void SifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t server = getRegU32(ctx, 4);
    const std::uint32_t queue = getRegU32(ctx, 5);
    if (server == 0 || !recordMaps(rdram, queue, queue_word::kRecordSize)) {
        setReturnU32(ctx, 0);
        return;
    }
    const auto linkOf = [rdram](std::uint32_t record) {
        return recordMaps(rdram, record, server_word::kRecordSize) ? readWord(rdram, record + server_word::kLink)
                                                                   : 0;
    };
    const auto clearLink = [rdram](std::uint32_t record) {
        if (recordMaps(rdram, record, server_word::kRecordSize)) {
            writeGuestU32(rdram, record + server_word::kLink, 0);
        }
    };
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const std::uint32_t first = readWord(rdram, queue + queue_word::kFirstServer);
    if (first == server) {
        // The link must be read before clearLink sets it to 0, or the servers behind this one
        // would be lost from the chain.
        writeGuestU32(rdram, queue + queue_word::kFirstServer, linkOf(server));
        clearLink(server);
        setReturnU32(ctx, server);
        return;
    }
    std::uint32_t at = first;
    for (std::uint32_t walked = 0; walked < kChainWalkLimit && at != 0; ++walked) {
        if (!recordMaps(rdram, at, server_word::kRecordSize)) {
            break;
        }
        const std::uint32_t link = readWord(rdram, at + server_word::kLink);
        if (link == server) {
            // The same order as for the first server: the predecessor takes over the link, then
            // the removed record's link is cleared.
            writeGuestU32(rdram, at + server_word::kLink, linkOf(server));
            clearLink(server);
            setReturnU32(ctx, server);
            return;
        }
        at = link;
    }
    setReturnU32(ctx, 0);
}

// ---- the call -------------------------------------------------------------------------

namespace {

// Holds the recursive call lock for one call. A thread that finds it taken by
// another thread gives the guest execution lock up while it waits, so that a
// call whose server function blocks can still finish, and takes the guest
// lock back once it holds the call lock.
class RpcCallLock {
public:
    explicit RpcCallLock(PS2Runtime* runtime) {
        // On a recursive mutex a nested call by the owner normally succeeds at once, so the guest
        // lock is not given up in the middle of its own call.
        if (!g_sif_call_rpc_mutex.try_lock()) {
            PS2Runtime::GuestExecutionReleaseScope released(runtime);
            g_sif_call_rpc_mutex.lock();
        }
    }
    // Runs during unwinding as well, so an exception that leaves a guest function, such as a
    // thread exit, does not leave the call lock held.
    ~RpcCallLock() { g_sif_call_rpc_mutex.unlock(); }
    RpcCallLock(const RpcCallLock&) = delete;
    RpcCallLock& operator=(const RpcCallLock&) = delete;
};

// With 0xFFFFFFFF in the client's word and an end parameter of 5 the result is 5. The value may
// still be no semaphore id at all; signalRpcCompletionSema checks that.
std::uint32_t completionSemaphore(const std::uint8_t* rdram, std::uint32_t client, std::uint32_t endParam) {
    const std::uint32_t word = readWord(rdram, client + client_word::kSemaphore);
    return (word == 0 || word == 0xFFFF'FFFFu) ? endParam : word;
}

// Gives 0 for a client that was never bound. It takes g_rpc_mutex itself, so callRpc must call it
// outside its own locked blocks.
std::uint32_t clientServerId(std::uint32_t client) {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const auto it = g_rpc_clients.find(client);
    return it != g_rpc_clients.end() ? it->second.serverId : 0;
}

// Picks the argument set, updates the client and server records, offers the call to the possible
// servers in turn, delivers the reply, then runs the end function. g_rpc_mutex is held for table
// access alone and not while guest functions run, because those may call back into these handlers.
void callRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    RpcCallLock callLock(runtime);

    const std::uint32_t client = getRegU32(ctx, 4);
    const std::uint32_t function = getRegU32(ctx, 5);
    const std::uint32_t mode = getRegU32(ctx, 6);
    const std::uint32_t sendAddr = getRegU32(ctx, 7);
    const std::uint32_t sp = getRegU32(ctx, 29);
    const auto stackWord = [rdram, sp](std::uint32_t offset) { return readWord(rdram, sp + offset); };
    // Two calling conventions are read side by side: one passes five arguments in registers 8 to
    // 11 and the stack word at sp, the other passes them on the stack from sp + 16.
    const RpcArgSet registerSet{getRegU32(ctx, 8), getRegU32(ctx, 9), getRegU32(ctx, 10), getRegU32(ctx, 11),
                                stackWord(0)};
    const RpcArgSet stackSet{stackWord(16), stackWord(20), stackWord(24), stackWord(28), stackWord(32)};

    const std::uint32_t boundServerId = clientServerId(client);
    // A copy lets the whole call work with one layout, without holding the DTX lock while guest
    // code runs.
    PS2DtxCompatLayout dtx;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        dtx = g_dtxCompatLayout;
    }
    const bool useStack =
        rpcChooseStackArgSet(dtx, boundServerId, function, getRegU32(ctx, 11), registerSet.plausible(),
                             stackSet.plausible(), registerSet.dtxShape(), stackSet.dtxShape(), stackSet.endFunction);
    const RpcArgSet& args = useStack ? stackSet : registerSet;

    // The one failure reported to the guest. Nothing has been written so far, neither to guest
    // memory nor to the tables.
    if (!recordMaps(rdram, client, client_word::kSize)) {
        setReturnS32(ctx, -1);
        return;
    }
    writeGuestU32(rdram, client + client_word::kFunction, function);
    writeGuestU32(rdram, client + client_word::kEndFunction, args.endFunction);
    writeGuestU32(rdram, client + client_word::kEndParam, args.endParam);
    writeGuestU32(rdram, client + client_word::kMode, mode);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // Creates an entry with the default server id when the client was never bound, so the busy
        // state is tracked for it as well.
        RpcClientState& state = g_rpc_clients[client];
        state.busy = true;
        state.rpcNumber = function;
        if (state.serverId != 0) {
            // The table has precedence over the word in guest memory, which may still name an
            // earlier record for this id.
            if (auto it = g_rpc_servers.find(state.serverId);
                it != g_rpc_servers.end() && it->second.serverAddr != 0 &&
                it->second.serverAddr != readWord(rdram, client + client_word::kServer)) {
                writeGuestU32(rdram, client + client_word::kServer, it->second.serverAddr);
            }
        }
    }
    const std::uint32_t serverId = clientServerId(client);
    const bool noWait = (mode & kModeNoWait) != 0;

    const std::uint32_t server = readWord(rdram, client + client_word::kServer);
    const bool serverMaps = recordMaps(rdram, server, server_word::kRecordSize);
    std::uint32_t serverFunction = 0;
    std::uint32_t serverBuffer = 0;
    if (serverMaps) {
        writeGuestU32(rdram, server + server_word::kClient, client);
        writeGuestU32(rdram, server + server_word::kPacket, readWord(rdram, client + client_word::kPacket));
        writeGuestU32(rdram, server + server_word::kCallFunction, function);
        writeGuestU32(rdram, server + server_word::kSize, args.sendSize);
        writeGuestU32(rdram, server + server_word::kRecvAddr, args.recvAddr);
        writeGuestU32(rdram, server + server_word::kRecvSize, args.recvSize);
        // The word is 0 only for a call that neither waits nor names an end function. Mode 1
        // without an end function gives 0; mode 0, or mode 1 with one, gives 1.
        writeGuestU32(rdram, server + server_word::kRecvMode, (noWait && args.endFunction == 0) ? 0 : 1);
        writeGuestU32(rdram, server + server_word::kRequestId, 0);
        serverFunction = readWord(rdram, server + server_word::kFunction);
        serverBuffer = readWord(rdram, server + server_word::kBuffer);
        // The data must be in the server's buffer before the guest function below runs, because
        // that function is given the buffer's address and not sendAddr.
        if (serverBuffer != 0 && sendAddr != 0 && args.sendSize != 0) {
            rpcCopyToRdram(rdram, serverBuffer, sendAddr, args.sendSize);
        }
    }

    bool handled = false;
    std::uint32_t result = 0;
    if (runtime != nullptr) {
        runtime->iop().init(rdram);
        bool signalNow = false;
        if (runtime->iop().handleRPC(runtime, serverId, function, sendAddr, args.sendSize, args.recvAddr,
                                     args.recvSize, result, signalNow)) {
            handled = true;
            // The front's request to signal is honoured for no-wait calls; in the other mode the
            // signal is left out here.
            if (signalNow && noWait) {
                signalRpcCompletionSema(completionSemaphore(rdram, client, args.endParam));
            }
        }
    }

    const bool urpc = dtx.isUrpcRpc(serverId, function);
    const std::uint32_t command = function & 0xFFu;
    bool guestKnowsCommand = false;
    // The table has 64 entries of four bytes, indexed by the low byte of the function number:
    // command 5 is read at offset 20. Higher commands count as unknown to the guest.
    if (urpc && dtx.hasUrpcTables() && command < 64) {
        guestKnowsCommand = readWord(rdram, dtx.urpcFunctionTable + command * 4) != 0;
    }
    const bool dtxServerCall = dtx.isConfigured() && serverId == dtx.rpcServerId;

    // Tried even when the host front has answered, and its outcome then replaces both handled and
    // result. A DTX call comes here only as a URPC command, and a URPC command only if the guest's
    // table has an entry for it.
    if (serverMaps && serverFunction != 0 && (!dtxServerCall || urpc) && (!urpc || guestKnowsCommand)) {
        std::uint32_t value = 0;
        handled = rpcInvokeFunction(rdram, ctx, runtime, serverFunction, function, serverBuffer, args.sendSize, 0,
                                    &value);
        result = value;
        // A server function that returns 0 names no reply address, so the reply is taken from its
        // own buffer or, without one, is assumed to be in the receive buffer already.
        if (handled && result == 0) {
            result = serverBuffer != 0 ? serverBuffer : args.recvAddr;
        }
    }
    // Used when no server function took the command. The dispatcher is given the send buffer, so a
    // return value of 0 means that the reply is found there.
    if (!handled && urpc && sendAddr != 0 && args.sendSize != 0 && guestKnowsCommand && dtx.urpcDispatcher != 0) {
        std::uint32_t value = 0;
        handled = rpcInvokeFunction(rdram, ctx, runtime, dtx.urpcDispatcher, function, sendAddr, args.sendSize, 0,
                                    &value);
        result = (handled && value == 0) ? sendAddr : value;
    }
    // Comes last, so the DTX emulation serves what neither the host front nor guest code has
    // handled.
    if (!handled && dtxServerCall) {
        handled = serveDtxRpcCall(rdram, function, sendAddr, args.sendSize, args.recvAddr, args.recvSize, result);
    }

    // result is the guest address of the reply. It is copied before the end function runs, since
    // that function may read the receive buffer.
    if (args.recvAddr != 0 && args.recvSize != 0) {
        if (handled) {
            // Nothing is copied when the reply is already in place or when no address was given.
            if (result != 0 && result != args.recvAddr) {
                rpcCopyToRdram(rdram, args.recvAddr, result, args.recvSize);
            }
        } else if (sendAddr != 0 && args.sendSize != 0 && sendAddr != args.recvAddr) {
            // An unanswered call gets its own send data back, limited to the shorter size. With 16
            // bytes sent and 64 expected, 16 are copied and the other 48 stay as they were.
            rpcCopyToRdram(rdram, args.recvAddr, sendAddr, std::min(args.sendSize, args.recvSize));
        } else {
            // With no separate send data to return, zeros keep the guest from taking old buffer
            // contents for a reply.
            rpcZeroRdram(rdram, args.recvAddr, args.recvSize);
        }
    }

    if (args.endFunction != 0) {
        bool ran = rpcInvokeFunction(rdram, ctx, runtime, args.endFunction, args.endParam, 0, 0, 0);
        // The second try uses the address 0x10000 lower, and only if the runtime has a function
        // there: 0x210000 is tried again as 0x200000.
        if (!ran && args.endFunction >= 0x10000u && runtime != nullptr &&
            runtime->hasFunction(args.endFunction - 0x10000u)) {
            ran = rpcInvokeFunction(rdram, ctx, runtime, args.endFunction - 0x10000u, args.endParam, 0, 0, 0);
        }
        const PS2SoundDriverCompatLayout soundDriver = getSoundDriverCompatLayout();
        // A known completion callback of the sound driver also gets its semaphore signalled by the
        // host, whether or not the guest function ran. The busy flag is cleared just for those
        // callbacks that the layout lists as clearing it.
        if (soundDriver.matchesCompletionCallback(args.endFunction)) {
            signalRpcCompletionSema(completionSemaphore(rdram, client, args.endParam));
            if (soundDriver.busyFlagAddr != 0 && soundDriver.matchesClearBusyCallback(args.endFunction)) {
                writeGuestU32(rdram, soundDriver.busyFlagAddr, 0);
            }
        }
        // The end function is what normally tells the guest that the call is over. If it could not
        // be run, the semaphore is signalled in its place, so a thread waiting on it can go on.
        if (!ran) {
            const std::uint32_t sema = completionSemaphore(rdram, client, args.endParam);
            const bool signalled = signalRpcCompletionSema(sema);
            if (g_unresolvedEndLog.admit()) {
                vantorra::writeLine(stderr, "[SifCallRpc] unresolved end callback endFunc=" + hex(args.endFunction) +
                                                " semaId=" + hex(sema) +
                                                " fallbackSignal=" + std::to_string(signalled ? 1 : 0));
            }
        }
    }

    {
        // Cleared after the end function, so SifCheckStatRpc still reports the client as busy
        // while that function runs.
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_rpc_clients[client].busy = false;
    }
    // Reports success even if nothing handled the call; the guest sees the difference in its
    // receive buffer alone.
    setReturnS32(ctx, 0);
}

}  // namespace

// Both names lead to the same routine, so nested calls share one lock whichever name the guest
// uses.
void SifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { callRpc(rdram, ctx, runtime); }
void sceSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { callRpc(rdram, ctx, runtime); }

// ---- commands and packets ----------------------------------------------------------------

// The command packet itself goes nowhere: only its extra data is delivered.
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t source = getRegU32(ctx, 7);
    const std::uint32_t sp = getRegU32(ctx, 29);
    // The destination and size are stack arguments. An unreadable stack gives 0 for them, and the
    // copy is then skipped.
    const std::uint32_t destination = readWord(rdram, sp + 16);
    const std::uint32_t size = readWord(rdram, sp + 20);
    if (size != 0 && source != 0 && destination != 0) {
        rpcCopyToRdram(rdram, destination, source, size);
    }
    // Returns 1 whether or not extra data was copied, so the guest takes the command as sent.
    setReturnS32(ctx, 1);
}

// Hands the guest its first argument back as the packet address; no packet is allocated.
void sceRpcGetPacket(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, getRegU32(ctx, 4)); }

// ---- module registry --------------------------------------------------------------------

// A module load only registers the module: the host answers its services.
void SifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The bound ends the read even if the guest string has no terminating zero.
    const std::string path = readGuestCStringBounded(rdram, getRegU32(ctx, 4), kModulePathLimit);
    const std::int32_t id = path.empty() ? -1 : trackSifModuleLoad(path);
    // An empty path and a failed registration both reach the guest as -1; valid module ids are
    // above 0.
    setReturnS32(ctx, id > 0 ? id : -1);
}

// The record stays registered, also at a count of 0.
void SifStopModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::int32_t id = static_cast<std::int32_t>(getRegU32(ctx, 4));
    const std::uint32_t resultAddr = getRegU32(ctx, 7);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(g_sif_module_mutex);
        if (auto it = g_sif_modules_by_id.find(id); id > 0 && it != g_sif_modules_by_id.end()) {
            SifModuleRecord& record = it->second;
            // The count stops at 0, so stopping a registered module once too often still succeeds.
            // A module loaded twice stays loaded after the first stop.
            if (record.refCount > 0) {
                --record.refCount;
            }
            record.loaded = record.refCount != 0;
            stopped = true;
        }
    }
    // The result word is optional and holds the same outcome as the return value. It is written
    // after the registry lock has been released.
    if (resultAddr != 0) {
        writeGuestU32(rdram, resultAddr, stopped ? 0u : 0xFFFF'FFFFu);
    }
    setReturnS32(ctx, stopped ? 0 : -1);
}

}  // namespace ps2_syscalls
