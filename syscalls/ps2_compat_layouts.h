// Compatibility layouts for other titles' I/O-processor middleware: where a
// guest's DTX remote-object service and its sound driver keep their state in
// guest memory. The per-title override rules install them at every
// executable load (stubs/sdk/game_overrides.cpp); the RPC client and the
// sound-driver service read them during the run. Both are plain values,
// copied in and out under their locks; all zero (the DTX stride aside) means
// "no layout".
#pragma once

#include <array>
#include <cstdint>

// The DTX remote-object service of a title.
//
//   offset  field
//   0x00    rpcServerId        RPC server id of the DTX service; 0 = off
//   0x04    urpcObjectBase     first guest address handed out as a URPC handle
//   0x08    urpcObjectLimit    end (exclusive) of the handle range
//   0x0C    urpcObjectStride   bytes between handles (32 when cleared)
//   0x10    urpcFunctionTable  64 guest function addresses, one per command
//   0x14    urpcObjectTable    parallel table of 64 words
//   0x18    urpcDispatcher     guest function that runs a known command
struct PS2DtxCompatLayout {
    std::uint32_t rpcServerId = 0;
    std::uint32_t urpcObjectBase = 0;
    std::uint32_t urpcObjectLimit = 0;
    std::uint32_t urpcObjectStride = 32;
    std::uint32_t urpcFunctionTable = 0;
    std::uint32_t urpcObjectTable = 0;
    std::uint32_t urpcDispatcher = 0;

    static constexpr std::uint32_t kUrpcFirstFunction = 1024;
    static constexpr std::uint32_t kUrpcLastFunction = 1279;

    constexpr bool isConfigured() const { return rpcServerId != 0; }
    constexpr bool isUrpcRpc(std::uint32_t serverId, std::uint32_t function) const {
        return isConfigured() && serverId == rpcServerId && function >= kUrpcFirstFunction &&
               function <= kUrpcLastFunction;
    }
    constexpr bool hasUrpcTables() const { return urpcFunctionTable != 0 && urpcObjectTable != 0; }
    constexpr bool hasUrpcObjectRange() const {
        return urpcObjectBase != 0 && urpcObjectBase < urpcObjectLimit && urpcObjectStride != 0;
    }
    constexpr bool operator==(const PS2DtxCompatLayout&) const = default;
};
static_assert(sizeof(PS2DtxCompatLayout) == 28);

// The sound driver of a title.
//
//   offset  field
//   0x00    checksumTableA         5 signed 16-bit check values (first choice)
//   0x04    checksumTableB         4 signed 16-bit check values (first choice)
//   0x08    altChecksumTableA      second choice for table A
//   0x0C    altChecksumTableB      second choice for table B
//   0x10    busyFlagAddr           guest word cleared after a clear-busy callback
//   0x14    completionCallbacks[4] end callbacks that signal the client
//   0x24    clearBusyCallbacks[2]  end callbacks that clear the busy word
struct PS2SoundDriverCompatLayout {
    std::uint32_t checksumTableA = 0;
    std::uint32_t checksumTableB = 0;
    std::uint32_t altChecksumTableA = 0;
    std::uint32_t altChecksumTableB = 0;
    std::uint32_t busyFlagAddr = 0;
    std::array<std::uint32_t, 4> completionCallbacks{};
    std::array<std::uint32_t, 2> clearBusyCallbacks{};

    constexpr bool hasChecksumTables() const {
        return checksumTableA != 0 || checksumTableB != 0 || altChecksumTableA != 0 || altChecksumTableB != 0;
    }
    // Zero entries never match.
    constexpr bool matchesCompletionCallback(std::uint32_t address) const {
        for (std::uint32_t entry : completionCallbacks) {
            if (entry != 0 && entry == address) {
                return true;
            }
        }
        return false;
    }
    constexpr bool matchesClearBusyCallback(std::uint32_t address) const {
        for (std::uint32_t entry : clearBusyCallbacks) {
            if (entry != 0 && entry == address) {
                return true;
            }
        }
        return false;
    }
    constexpr bool operator==(const PS2SoundDriverCompatLayout&) const = default;
};
static_assert(sizeof(PS2SoundDriverCompatLayout) == 44);

namespace ps2_syscalls {

// Installs or clears the DTX layout (under the RPC table lock and the DTX
// lock, taken together).
void setDtxCompatLayout(const PS2DtxCompatLayout& layout);
void clearDtxCompatLayout();
// A copy of the current DTX layout.
PS2DtxCompatLayout getDtxCompatLayout();

// Installs or zeroes the sound-driver layout (under the RPC table lock).
void setSoundDriverCompatLayout(const PS2SoundDriverCompatLayout& layout);
void clearSoundDriverCompatLayout();
// A copy of the current sound-driver layout.
PS2SoundDriverCompatLayout getSoundDriverCompatLayout();

}  // namespace ps2_syscalls

class PS2Runtime;

namespace ps2_syscalls {

// ---- services that the layouts switch on (RPC.cpp, RpcSoundDriver.cpp, RpcDtx.cpp) ----

// The sound driver's remote calls: server 0 function 0 (a command stream
// parsed into the status block) and server 1 functions 18 and 19 (where the
// status block and the buffer table lie). resultAddr and signalNow are set
// to 0 and false first. False for every other call.
bool handleSoundDriverRpcService(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t serverId,
                                 std::uint32_t function, std::uint32_t sendAddr, std::uint32_t sendSize,
                                 std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr,
                                 bool& signalNow);

// Called by the SIF host side around its copy of I/O-processor memory to the
// EE: the first fills the status block's check values when the read is
// exactly the status block; the second has no effect.
void prepareSoundDriverStatusTransfer(std::uint8_t* rdram, std::uint32_t srcAddr, std::uint32_t size);
void finalizeSoundDriverStatusTransfer(std::uint8_t* rdram, std::uint32_t srcAddr, std::uint32_t dstAddr,
                                       std::uint32_t size);

// The DTX streaming hook of the SIF host side: called by sceSifSetDma after
// each single transfer it has copied (EE source, IOP destination, size in
// bytes). A transfer that is the EE buffer of a created DTX transfer object
// is acknowledged and its records applied; every other transfer, and every
// transfer while no DTX layout is installed, is left alone.
void noteDtxSifDmaTransfer(std::uint8_t* rdram, std::uint32_t srcAddr, std::uint32_t dstAddr, std::uint32_t size);

}  // namespace ps2_syscalls
