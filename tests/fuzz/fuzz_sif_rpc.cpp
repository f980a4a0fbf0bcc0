// SIF RPC as the guest makes it, both ways the runtime answers it:
//
//   - bind and call packets in SIF DMA batches, as our guest programs' own RPC
//     clients and the game's IOP libraries send them: the host recognises the
//     packet, finds the send data and the receive buffer and hands the call
//     to the file, disc, IOP-heap, module-loading, pad, memory-card and
//     sound-library servers, which decode the request;
//   - the SDK's client calls sceSifBindRpc and sceSifCallRpc on client
//     records in guest RAM, answered by the host's IOP front (the sound
//     driver's command streams, the sound library's remote server) or, for
//     other servers, by the copy rules of the client.
//
// Input: one byte choosing which of the six modules are loaded (bits 0-5,
// through the module-loading server, as the guest loads them) and whether the
// guest's EE sound server is registered in its RPC queues (bit 6), then
// operations, each an opcode byte and its fields:
//   host bind    u8 server (index into the host table; 10: a u32 id follows)
//   host call    u8 server, u32 function, u16 send size, u16 receive size,
//                u8 flags (see HostCallFlag), [u32 receive address],
//                u16 n and n bytes of send data
//   kernel bind  u8 client slot, u32 server id
//   kernel call  u8 flags (see KernelCallFlag; bits 0-1 the client slot),
//                u32 function, mode, send size, receive size (8 bits of each,
//                all of the send sizes when the opcode byte is
//                kKernelCallFullSendSizes), end function, end parameter,
//                [5 u32 stack words: the other argument set], [u32 send
//                address], [u32 receive address], u16 n and n bytes of send
//                data
// The opcode byte modulo 4 is the operation.
// A host call binds its server first when the run has not bound it yet, and
// takes the server block from the bind's end packet, as a guest client does.
//
// Each run starts from fresh SIF state and empty RPC tables; the harness
// zeroes its own areas and what the batches it sent could have copied.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_sif.h"
#include "host_rpc.h"
#include "sound_library.h"

namespace {

namespace ps = ps2_stubs;

// Guest RAM of the harness (physical addresses): the SIF side's packets and
// buffers, then the kernel client's records.
constexpr std::uint32_t kArea = 0x0010'0000;
constexpr std::uint32_t kAreaBytes = 0x1'0000;
constexpr std::uint32_t kReply = 0x0010'0000;     // EE receive buffer (end packets)
constexpr std::uint32_t kPacket = 0x0010'0040;    // bind and call packets
constexpr std::uint32_t kTable = 0x0010'0080;     // SIF DMA records
constexpr std::uint32_t kClient = 0x0010'0100;    // client record of the packets
constexpr std::uint32_t kRequest = 0x0010'0140;   // request record of the packets
constexpr std::uint32_t kReceive = 0x0010'1000;   // receive buffer
constexpr std::uint32_t kSend = 0x0010'2000;      // send data
constexpr std::uint32_t kKernelClients = 0x0010'8000;  // four client records, 64 bytes apart
constexpr std::uint32_t kKernelSend = 0x0010'9000;
constexpr std::uint32_t kKernelReceive = 0x0010'A000;
constexpr std::uint32_t kKernelStack = 0x0010'F000;
constexpr std::uint32_t kSendRoom = 0x1000;
constexpr std::uint32_t kIopCommandArea = 0x01EF'F000;
// The kernel client's server records (a ring of 512 records of 128 bytes).
constexpr std::uint32_t kKernelServers = 0x01F1'0000;
constexpr std::uint32_t kKernelServersBytes = 512 * 128;
constexpr std::uint32_t kEndOfRam = 0x0200'0000;
// The guest's EE sound server as its RPC library registers it: the queue root
// word, one queue record and the server record.
constexpr std::uint32_t kSoundQueue = ps::kOzmRpcQueueRootAddress + 0x18;
constexpr std::uint32_t kSoundServer = ps::kOzmRpcQueueRootAddress + 0x38;
constexpr std::uint32_t kSoundRecordsBytes = 0x38 + 64;

constexpr std::size_t kMaxOperations = 24;

enum Operation : std::uint8_t { kHostBind, kHostCall, kKernelBind, kKernelCall, kOperationCount };

enum HostCallFlag : std::uint8_t {
    kReceiveChoice = 0x03,  // 0 kReceive, 1 none, 2 four bytes before the end of RAM, 3 a u32 follows
    kModeZero = 0x04,       // w12 0: no end packet where the server allows it
    kNoSendTransfer = 0x08,
    kShortSendTransfer = 0x10,  // one byte shorter than the send size
    kWrongBlock = 0x20,         // w13 names no server block
    kChainResult = 0x40,        // send word 0 := the previous call's receive word 0
    kSendElsewhere = 0x80,      // the send data aimed past the receive buffer
};

enum KernelCallFlag : std::uint8_t {
    kSlot = 0x03,
    kNoSendAddress = 0x04,
    kNoReceiveAddress = 0x08,
    kStackArguments = 0x10,
    kRawSendAddress = 0x20,
    kRawReceiveAddress = 0x40,
};

// A kernel call's sizes are cut to 8 bits, as most calls' are; its send sizes
// are taken as given when its opcode byte is this one. The client copies and
// clears receive buffers of up to 1 MiB byte by byte, and such calls in every
// other run would take most of the time.
constexpr std::uint8_t kKernelCallFullSendSizes = 0xFF;

constexpr std::array<const char*, 6> kModulePaths = {
    "cdrom0:\\SIO2MAN.IRX;1", "cdrom0:\\PADMAN.IRX;1",  "cdrom0:\\MCMAN.IRX;1",
    "cdrom0:\\MCSERV.IRX;1",  "cdrom0:\\LIBSD.IRX;1",   "cdrom0:\\LIBOZMS2.IRX;1",
};

void put32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(rdram + address, &value, 4);
}
std::uint32_t get32(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + address, 4);
    return value;
}

class Run {
public:
    Run(vantorra::fuzz::SifHost& host, vantorra::fuzz::Input& in) : m_host(host), m_rdram(host.rdram), m_in(in) {}

    void start() {
        {
            std::lock_guard<std::mutex> lock(ps2_syscalls::g_rpc_mutex);
            ps2_syscalls::g_rpc_clients.clear();
            ps2_syscalls::g_rpc_servers.clear();
            ps2_syscalls::g_rpc_server_index = 0;
            ps2_syscalls::g_rpc_next_id = 1;
        }
        // The SIF init packet: end packets come to kReply.
        const std::uint32_t init[5] = {20, 0, ps::kSifCmdInit, 0, kReply};
        std::memcpy(m_rdram + kPacket, init, sizeof init);
        setDma({{kPacket, kIopCommandArea, 20, ps::kSifDmaAttrCommand}});

        const auto modules = m_in.take<std::uint8_t>();
        if ((modules & 0x40u) != 0) {
            put32(m_rdram, ps::kOzmRpcQueueRootAddress, kSoundQueue);
            put32(m_rdram, kSoundQueue + 8, kSoundServer);
            put32(m_rdram, kSoundServer, ps::kOzmEeServerId);
            put32(m_rdram, kSoundServer + 4, ps::kOzmEeServerFunction);
            put32(m_rdram, kSoundServer + 8, ps::kOzmEeServerBuffer);
        }
        for (std::size_t i = 0; i < kModulePaths.size(); ++i) {
            if ((modules & (1u << i)) != 0) {
                std::array<std::uint8_t, 512> send{};
                std::memcpy(send.data() + 8, kModulePaths[i], std::strlen(kModulePaths[i]));
                std::memcpy(m_rdram + kSend, send.data(), send.size());
                hostCall(ps::kRpcLoadFile, 0, 512, 8, kReceive, 1, false, 0);
            }
        }
    }

    void operate() {
        for (std::size_t n = 0; n < kMaxOperations && m_in.size() != 0; ++n) {
            const auto opcode = m_in.take<std::uint8_t>();
            switch (opcode % kOperationCount) {
                case kHostBind: {
                    const std::size_t index = m_in.take<std::uint8_t>() % (ps::kHostRpcServerCount + 1);
                    const std::uint32_t id = index < ps::kHostRpcServerCount ? ps::hostRpcServices[index].serverId
                                                                              : m_in.take<std::uint32_t>();
                    bindHost(id);
                    break;
                }
                case kHostCall:
                    hostCallFromInput();
                    break;
                case kKernelBind: {
                    const std::uint32_t client = kKernelClients + 64 * (m_in.take<std::uint8_t>() & 3u);
                    m_host.call(&ps::sceSifBindRpc, {client, m_in.take<std::uint32_t>(), 0});
                    break;
                }
                case kKernelCall:
                    kernelCallFromInput(opcode == kKernelCallFullSendSizes);
                    break;
            }
        }
    }

    // Zeroes the harness's areas and what the batches could have copied.
    void finish() {
        std::memset(m_rdram + kArea, 0, kAreaBytes);
        std::memset(m_rdram + kIopCommandArea, 0, 64);
        std::memset(m_rdram + kKernelServers, 0, kKernelServersBytes);
        std::memset(m_rdram + ps::kOzmRpcQueueRootAddress, 0, kSoundRecordsBytes);
        for (const auto& [address, size] : m_written) {
            if (std::uint8_t* p = ps2_syscalls::guestSpan(m_rdram, address, size)) {
                std::memset(p, 0, size);
            }
        }
    }

private:
    struct Record {
        std::uint32_t source, destination;
        std::int32_t size;
        std::uint32_t attributes;
    };

    void setDma(std::initializer_list<Record> records) {
        std::uint32_t count = 0;
        for (const Record& r : records) {
            const std::uint32_t words[4] = {r.source, r.destination, static_cast<std::uint32_t>(r.size),
                                            r.attributes};
            std::memcpy(m_rdram + kTable + 16 * count++, words, sizeof words);
            if (r.size > 0) {
                m_written.emplace_back(r.destination, static_cast<std::uint32_t>(r.size));
            }
        }
        m_host.call(&ps::sceSifSetDma, {kTable, count});
    }

    void header(std::uint32_t command) {
        std::memset(m_rdram + kPacket, 0, ps::kRpcPacketSize);
        const std::uint32_t words[8] = {ps::kRpcPacketSize, 0, command, 0, 0x11, kRequest, 0x22, kClient};
        std::memcpy(m_rdram + kPacket, words, sizeof words);
        std::memset(m_rdram + kReply, 0, ps::kRpcPacketSize);
    }

    bool endPacketCame() const { return get32(m_rdram, kReply + 8) == ps::kSifCmdRpcEnd; }

    // A bind packet; the server block from its end packet, or 0.
    std::uint32_t bindHost(std::uint32_t serverId) {
        header(ps::kSifCmdRpcBind);
        put32(m_rdram, kPacket + 32, serverId);
        setDma({{kPacket, kIopCommandArea, 64, ps::kSifDmaAttrCommand}});
        const std::uint32_t block = endPacketCame() ? get32(m_rdram, kReply + 36) : 0;
        for (std::size_t i = 0; i < ps::kHostRpcServerCount; ++i) {
            if (ps::hostRpcServices[i].serverId == serverId) {
                m_blocks[i] = block;
            }
        }
        return block;
    }

    // One call as the guest's client sends it: the send data aimed at the
    // server's receive buffer, then the call packet, in one batch.
    void hostCall(std::size_t index, std::uint32_t function, std::uint32_t sendSize, std::uint32_t receiveSize,
                  std::uint32_t receive, std::uint32_t mode, bool wrongBlock, std::uint8_t flags) {
        if (m_blocks[index] == 0) {
            bindHost(ps::hostRpcServices[index].serverId);
        }
        const std::uint32_t block = m_blocks[index];
        header(ps::kSifCmdRpcCall);
        const std::uint32_t words[6] = {function, sendSize, receive, receiveSize, mode, wrongBlock ? block + 64 : block};
        std::memcpy(m_rdram + kPacket + 32, words, sizeof words);
        const Record packet{kPacket, kIopCommandArea, 64, ps::kSifDmaAttrCommand};
        if (sendSize == 0 || (flags & kNoSendTransfer) != 0) {
            setDma({packet});
        } else {
            const std::uint32_t target = block + ps::kRpcServerDataBytes + ((flags & kSendElsewhere) != 0 ? 16 : 0);
            const std::uint32_t bytes = (flags & kShortSendTransfer) != 0 ? sendSize - 1 : (sendSize + 15) & ~15u;
            setDma({{kSend, target, static_cast<std::int32_t>(bytes), 0}, packet});
        }
        m_lastResult = get32(m_rdram, kReceive);
    }

    // n bytes of data from the input at address (at most room).
    void takeData(std::uint32_t address, std::uint32_t room) {
        const std::size_t n = std::min<std::size_t>({m_in.take<std::uint16_t>(), room, m_in.size()});
        std::memcpy(m_rdram + address, m_in.data(), n);
        m_in = vantorra::fuzz::Input(m_in.data() + n, m_in.size() - n);
    }

    void hostCallFromInput() {
        const std::size_t index = m_in.take<std::uint8_t>() % ps::kHostRpcServerCount;
        const auto function = m_in.take<std::uint32_t>();
        const auto sendSize = m_in.take<std::uint16_t>();
        const auto receiveSize = m_in.take<std::uint16_t>();
        const auto flags = m_in.take<std::uint8_t>();
        std::uint32_t receive = kReceive;
        switch (flags & kReceiveChoice) {
            case 1:
                receive = 0;
                break;
            case 2:
                receive = kEndOfRam - 4;
                break;
            case 3:
                receive = m_in.take<std::uint32_t>();
                break;
        }
        std::memset(m_rdram + kSend, 0, kSendRoom);
        takeData(kSend, kSendRoom);
        if ((flags & kChainResult) != 0) {
            put32(m_rdram, kSend, m_lastResult);
        }
        std::memset(m_rdram + kReceive, 0xFF, 16);
        hostCall(index, function, sendSize, receiveSize, receive, (flags & kModeZero) != 0 ? 0 : 1,
                 (flags & kWrongBlock) != 0, flags);
    }

    void kernelCallFromInput(bool fullSendSizes) {
        const auto flags = m_in.take<std::uint8_t>();
        const std::uint32_t client = kKernelClients + 64 * (flags & kSlot);
        const auto function = m_in.take<std::uint32_t>();
        const auto mode = m_in.take<std::uint32_t>();
        const std::uint32_t sendMask = fullSendSizes ? 0xFFFF'FFFFu : 0xFFu;
        const std::uint32_t sendSize = m_in.take<std::uint32_t>() & sendMask;
        const std::uint32_t receiveSize = m_in.take<std::uint32_t>() & 0xFFu;
        const auto endFunction = m_in.take<std::uint32_t>();
        const auto endParam = m_in.take<std::uint32_t>();
        std::array<std::uint32_t, 5> stack{};
        if ((flags & kStackArguments) != 0) {
            for (std::uint32_t& word : stack) {
                word = m_in.take<std::uint32_t>();
            }
            stack[0] &= sendMask;
            stack[2] &= 0xFFu;
        }
        std::uint32_t send = (flags & kNoSendAddress) != 0 ? 0 : kKernelSend;
        std::uint32_t receive = (flags & kNoReceiveAddress) != 0 ? 0 : kKernelReceive;
        if ((flags & kRawSendAddress) != 0) {
            send = m_in.take<std::uint32_t>();
        }
        if ((flags & kRawReceiveAddress) != 0) {
            receive = m_in.take<std::uint32_t>();
        }
        std::memset(m_rdram + kKernelSend, 0, kSendRoom);
        takeData(kKernelSend, kSendRoom);
        put32(m_rdram, kKernelStack, endParam);
        std::memcpy(m_rdram + kKernelStack + 16, stack.data(), sizeof stack);

        R5900Context ctx;
        const std::uint32_t registers[8] = {client, function, mode, send, sendSize, receive, receiveSize, endFunction};
        for (int i = 0; i < 8; ++i) {
            ps2_syscalls::setRegU32(&ctx, 4 + i, registers[i]);
        }
        ps2_syscalls::setRegU32(&ctx, 29, kKernelStack);
        ps2_syscalls::sceSifCallRpc(m_rdram, &ctx, &m_host.runtime);
        // The receive buffers either argument set names.
        m_written.emplace_back(receive, receiveSize);
        m_written.emplace_back(stack[1], stack[2]);
    }

    vantorra::fuzz::SifHost& m_host;
    std::uint8_t* m_rdram;
    vantorra::fuzz::Input& m_in;
    std::array<std::uint32_t, ps::kHostRpcServerCount> m_blocks{};
    std::uint32_t m_lastResult = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantorra::fuzz::SifHost& host = vantorra::fuzz::SifHost::instance();
    static const bool rpcReady = [&] {
        host.call(&ps2_syscalls::SifInitRpc, {});
        return true;
    }();
    (void)rpcReady;
    host.reset();
    vantorra::fuzz::Input in(data, size);
    Run run(host, in);
    run.start();
    run.operate();
    run.finish();
    return 0;
}
