// A small guest-side packet builder for the SIF tests: what the guest's SIF
// command and RPC libraries write into EE memory before the SIF DMA system
// call, built from the packet layouts alone.
//
//   SIF DMA record (16 bytes): source, destination, size, attributes (0x40:
//   the transfer carries a command packet).
//   Command header (16 bytes): size in the low byte of word 0, word 2 the
//   command id, word 3 an option word.
//   SIF init packets: 20 bytes, option 0, word 4 the EE receive buffer; 16
//   bytes, option 1 (ask for software register 0).
//   IOP reset packet (104 bytes): header, word 4 argument length, word 5
//   flag, the argument text from +24 (at most 80 bytes).
//   RPC bind/call packets (64 bytes): words 4..7 record id, request record,
//   RPC id, client record; bind: word 8 server id; call: word 8 function,
//   9 send size, 10 receive buffer, 11 receive size, 12 mode, 13 server block.
//   RPC end packet (64 bytes): word 2 0x80000008, words 4..7 echoed, word 8
//   the request's command, word 9 the server block, word 10 block + 0x100.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sif_test {

constexpr std::uint32_t kCmdInit = 0x8000'0002;
constexpr std::uint32_t kCmdReset = 0x8000'0003;
constexpr std::uint32_t kCmdEnd = 0x8000'0008;
constexpr std::uint32_t kCmdBind = 0x8000'0009;
constexpr std::uint32_t kCmdCall = 0x8000'000A;
constexpr std::uint32_t kAttrCommand = 0x40;

struct DmaRecord {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::int32_t size = 0;
    std::uint32_t attributes = 0;
};

// Little-endian words and bytes into guest RAM (physical addresses).
struct GuestWriter {
    std::uint8_t* rdram = nullptr;

    void word(std::uint32_t address, std::uint32_t value) const { std::memcpy(rdram + address, &value, 4); }
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t v = 0;
        std::memcpy(&v, rdram + address, 4);
        return v;
    }
    void words(std::uint32_t address, const std::vector<std::uint32_t>& values) const {
        std::memcpy(rdram + address, values.data(), 4 * values.size());
    }
    void bytes(std::uint32_t address, const void* data, std::size_t count) const {
        std::memcpy(rdram + address, data, count);
    }
    void text(std::uint32_t address, const std::string& s) const { bytes(address, s.c_str(), s.size() + 1); }
    void records(std::uint32_t address, const std::vector<DmaRecord>& list) const {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const DmaRecord& r = list[i];
            words(address + 16 * static_cast<std::uint32_t>(i),
                  {r.source, r.destination, static_cast<std::uint32_t>(r.size), r.attributes});
        }
    }
};

// The 20-byte init packet that announces the EE receive buffer.
inline std::vector<std::uint32_t> initAnnouncePacket(std::uint32_t receiveBuffer) {
    return {20, 0, kCmdInit, 0, receiveBuffer};
}
// The 16-byte init packet that asks for software register 0.
inline std::vector<std::uint32_t> initSregPacket() { return {16, 0, kCmdInit, 1}; }

// The 104-byte IOP reset packet.
inline std::array<std::uint8_t, 104> iopResetPacket(const std::string& argument, std::uint32_t flag) {
    std::array<std::uint8_t, 104> p{};
    const std::uint32_t head[6] = {104, 0, kCmdReset, 0, static_cast<std::uint32_t>(argument.size()), flag};
    std::memcpy(p.data(), head, sizeof(head));
    std::memcpy(p.data() + 24, argument.data(), std::min<std::size_t>(argument.size(), 80));
    return p;
}

struct RpcIds {
    std::uint32_t recordId = 0x11;
    std::uint32_t request = 0;  // EE address of the request record
    std::uint32_t rpcId = 0x22;
    std::uint32_t client = 0;   // EE address of the 40-byte client record
};

inline std::vector<std::uint32_t> bindPacket(const RpcIds& ids, std::uint32_t serverId) {
    std::vector<std::uint32_t> p(16, 0);
    p[0] = 64;
    p[2] = kCmdBind;
    p[4] = ids.recordId;
    p[5] = ids.request;
    p[6] = ids.rpcId;
    p[7] = ids.client;
    p[8] = serverId;
    return p;
}

struct CallArgs {
    std::uint32_t function = 0;
    std::uint32_t sendSize = 0;
    std::uint32_t receiveBuffer = 0;
    std::uint32_t receiveSize = 0;
    std::uint32_t mode = 1;
    std::uint32_t block = 0;
};

inline std::vector<std::uint32_t> callPacket(const RpcIds& ids, const CallArgs& a) {
    std::vector<std::uint32_t> p(16, 0);
    p[0] = 64;
    p[2] = kCmdCall;
    p[4] = ids.recordId;
    p[5] = ids.request;
    p[6] = ids.rpcId;
    p[7] = ids.client;
    p[8] = a.function;
    p[9] = a.sendSize;
    p[10] = a.receiveBuffer;
    p[11] = a.receiveSize;
    p[12] = a.mode;
    p[13] = a.block;
    return p;
}

// File server send data, the plain forms of the file library.
inline std::vector<std::uint8_t> fileOpenRequest(std::uint32_t flags, const std::string& path) {
    std::vector<std::uint8_t> d(1028, 0);
    std::memcpy(d.data(), &flags, 4);
    std::memcpy(d.data() + 4, path.data(), std::min<std::size_t>(path.size(), 1023));
    return d;
}

inline std::vector<std::uint8_t> wordsAsBytes(const std::vector<std::uint32_t>& w) {
    std::vector<std::uint8_t> d(4 * w.size());
    std::memcpy(d.data(), w.data(), d.size());
    return d;
}

inline std::vector<std::uint8_t> fileReadRequest(std::uint32_t fd, std::uint32_t buffer, std::uint32_t size,
                                                 std::uint32_t block8) {
    return wordsAsBytes({fd, buffer, size, block8});
}
inline std::vector<std::uint8_t> fileCloseRequest(std::uint32_t fd) { return wordsAsBytes({fd}); }
inline std::vector<std::uint8_t> fileSeekRequest(std::uint32_t fd, std::int32_t offset, std::uint32_t whence) {
    return wordsAsBytes({fd, static_cast<std::uint32_t>(offset), whence});
}

}  // namespace sif_test
