// The host end of SIF, shared by the SIF system calls (SIF.cpp) and the host
// RPC servers (HostRpc.cpp and the server files beside it).
//
// No IOP program runs: the guest's SIF DMA batches are inspected on the host,
// RPC packets go to the host servers, two system packets (IOP reset, SIF
// init) are answered here, and every other transfer is a copy inside guest
// memory. IOP addresses are guest main-RAM addresses; every one the host hands
// out lies in the IOP heap window 0x1A00000..0x1F00000.
//
// Lock order: the guest execution lock, then g_sifCmdStateMutex, then
// g_sifHeapMutex (or the pad, memory-card and sound-model locks the module
// initialisers take); g_sifDmaTransferMutex is taken alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// The guest's SIF DMA record, read from guest memory (little-endian):
//   +0  u32 source       EE address of the data
//   +4  u32 destination  IOP address (a guest address here)
//   +8  i32 size         bytes; 0 or less: the record is ignored
//   +12 u32 attributes   0x40 marks the transfer of a SIF command packet
struct Ps2SifDmaTransfer {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::int32_t size = 0;
    std::uint32_t attributes = 0;
};
static_assert(sizeof(Ps2SifDmaTransfer) == 16);

constexpr std::uint32_t kSifDmaAttrCommand = 0x40;
constexpr std::uint32_t kSifDmaMaxRecords = 32;
constexpr std::int32_t kSifDmaMaxSize = 0x200'0000;

// SIF command ids.
constexpr std::uint32_t kSifCmdSetSreg = 0x8000'0001;
constexpr std::uint32_t kSifCmdInit = 0x8000'0002;
constexpr std::uint32_t kSifCmdIopReset = 0x8000'0003;
constexpr std::uint32_t kSifCmdRpcEnd = 0x8000'0008;
constexpr std::uint32_t kSifCmdRpcBind = 0x8000'0009;
constexpr std::uint32_t kSifCmdRpcCall = 0x8000'000A;

// SIF register ids with names.
constexpr std::uint32_t kSifRegBootStatus = 4;
constexpr std::uint32_t kSifRegMainAddr = 0x8000'0000;
constexpr std::uint32_t kSifRegSubAddr = 0x8000'0001;
constexpr std::uint32_t kSifRegMsCom = 0x8000'0002;
constexpr std::uint32_t kSifBootStatusSeed = 0x2'0000;
constexpr std::uint32_t kSifBootStatusAfterReset = 0x6'0000;

// The IOP heap window.
constexpr std::uint32_t kIopHeapBase = 0x1A0'0000;
constexpr std::uint32_t kIopHeapEnd = 0x1F0'0000;
constexpr std::uint32_t kIopHeapMaxRequest = kIopHeapEnd - kIopHeapBase;  // 5 MiB

constexpr std::size_t kHostRpcServerCount = 10;

// ---- state under g_sifCmdStateMutex -----------------------------------------------

extern std::mutex g_sifCmdStateMutex;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifRegs;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifSregs;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifCmdHandlers;
extern std::uint32_t g_sifCmdBuffer;
extern std::uint32_t g_sifSysCmdBuffer;
extern bool g_iopBootPending;
extern std::uint32_t g_sifInitReplyAddress;
extern std::array<std::uint32_t, kHostRpcServerCount> g_hostRpcServers;
extern bool g_sio2Loaded;
extern bool g_padmanLoaded;
extern bool g_mcmanLoaded;
extern bool g_mcservLoaded;
extern bool g_libsdLoaded;
extern bool g_ozmLoaded;

// ---- IOP heap (g_sifHeapMutex) -------------------------------------------------------

extern std::mutex g_sifHeapMutex;
extern std::map<std::uint32_t, std::uint32_t> g_sifHeapAllocations;  // start -> size

constexpr std::uint32_t alignIopHeapSize(std::uint32_t size) { return (size + 63u) & ~63u; }
std::uint32_t allocateSifHeapBlock(std::uint32_t size);  // 0 when nothing fits
bool freeSifHeapBlock(std::uint32_t address);
void resetSifHeap();

// ---- guest ranges ---------------------------------------------------------------------

bool isCopyableGuestAddress(std::uint32_t address);
bool canCopyGuestByteRange(const std::uint8_t* rdram, std::uint32_t a, std::uint32_t b, std::uint32_t count);
// One block move (memmove semantics) once both ranges pass the check.
bool copyGuestByteRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t count);
// Host memory of `size` bytes of main RAM at a guest address (its low 29 bits
// as a physical address, nonzero, the whole range inside main RAM), or null.
std::uint8_t* rpcEeRange(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t size);
// The word at sp + offset, 0 when it is not in guest memory (one definition
// serves every stubs file; it lives beside the GS library's callers).
std::uint32_t readStackU32(const std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t offset);

// ---- the host RPC servers (HostRpc.cpp) ------------------------------------------------------

// No value: not a batch for the host servers. true: answered. false: the
// batch was recognised but could not be answered (the SIF DMA call fails).
std::optional<bool> handleHostRpc(std::uint8_t* rdram, PS2Runtime* runtime,
                                  std::span<const Ps2SifDmaTransfer> transfers);

// The seeding step; the caller holds g_sifCmdStateMutex.
void seedSifStateLocked();

// ---- the other sceSif entries (bound by name) ----------------------------------------------

using SifHandler = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
void sceSifAddCmdHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRemoveCmdHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifAllocIopHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifAllocSysMemory(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifFreeIopHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifFreeSysMemory(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadIopHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadFileReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifExecRequest(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifExitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetNextRequest(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRpcLoop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifWriteBackDCache(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifInitCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifIsAliveIop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRebootIop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifResetIop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSyncIop(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifExitCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifInitIopHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetDataTable(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetCmdBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetSysCmdBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetSreg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetSreg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetIopAddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetIopAddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetOtherData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCmdIntrHdlr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCheckStatRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void isceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void isceSifSetDChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The pad calls the SIF side makes (the pad model, Pad.cpp).
void setSio2Started(bool started);
void scePadInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
