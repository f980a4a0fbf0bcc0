// What the RPC client (RPC.cpp), the sound-driver service (RpcSoundDriver.cpp)
// and the DTX emulation (RpcDtx.cpp) share: the two layouts, the state they
// reset in each other, the guest-to-guest copy and the completion signal.
#pragma once

#include <cstdint>
#include <mutex>

#include "ps2_compat_layouts.h"

namespace ps2_syscalls {

extern std::mutex g_dtx_rpc_mutex;
extern PS2DtxCompatLayout g_dtxCompatLayout;                  // guarded by g_dtx_rpc_mutex
extern PS2SoundDriverCompatLayout g_soundDriverCompatLayout;  // guarded by g_rpc_mutex

// Empties the DTX tables; the caller holds g_dtx_rpc_mutex.
void resetDtxTablesLocked();
// Forgets that the sound driver's work area was cleared; the caller holds
// g_rpc_mutex.
void clearSoundDriverWorkAreaReadyLocked();

// The DTX service's answer to a call on its server (create and destroy a
// transfer, URPC commands). True when handled; resultAddr is then the
// receive address.
bool serveDtxRpcCall(std::uint8_t* rdram, std::uint32_t function, std::uint32_t sendAddr, std::uint32_t sendSize,
                     std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr);

// The most send or receive data one call moves: larger sizes are cut.
constexpr std::uint64_t kRpcCopyLimit = 0x10'0000;

// Guest-to-guest copy, byte by byte, stopping at the first byte that does not
// map; sizes above kRpcCopyLimit are cut (with a capped line).
void rpcCopyToRdram(std::uint8_t* rdram, std::uint32_t dst, std::uint32_t src, std::uint64_t size);

// Adds one to the count of semaphore `id` below its maximum and wakes one
// waiter; false for ids 0 and 0x10000 and above, unknown, deleted or full
// semaphores.
bool signalRpcCompletionSema(std::uint32_t id);

}  // namespace ps2_syscalls

namespace ps2_syscalls {

// True when a call takes its five further arguments from the stack words at
// sp+16..sp+32 rather than from t0..t3 and sp+0.
bool rpcChooseStackArgSet(const PS2DtxCompatLayout& dtx, std::uint32_t serverId, std::uint32_t function,
                          std::uint32_t t3, bool registerPlausible, bool stackPlausible, bool registerDtxShape,
                          bool stackDtxShape, std::uint32_t stackEndFunction);

// Length in bytes (opcode included) of a sound-driver command; 0 ends the
// stream.
std::uint32_t soundDriverCommandLength(std::uint8_t opcode);

}  // namespace ps2_syscalls
