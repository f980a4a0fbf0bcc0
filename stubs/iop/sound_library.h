// The game's sound library on the host: the sound-library RPC server
// (RpcSoundServer.cpp, index 9 of the host server table) with its sixteen PCM
// stream records and working tables, and the bridge to the guest's own
// EE-side sound server (SoundBridge.cpp) that the PCM pump pulls blocks from.
//
// The guest registers its EE server in its own RPC library's queues; the
// host walks them from a root word in guest memory:
//   server-queue record, 24 bytes: +8 first server record, +20 next queue
//   server record, 60 bytes:       +0 id, +4 function, +8 buffer, +56 next
// A PCM pull is the 24-byte request {callback, PCM buffer, 1, 0, userdata,
// 1024} copied to the server's buffer; the 12-byte reply's word 0 is 1 when
// the guest wrote a planar block (256 left, then 256 right s16 samples).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host_rpc.h"

class PS2Runtime;

namespace ps2_stubs {

// Game profile: the guest's sound server, its thread and its RPC queues.
constexpr std::uint32_t kOzmEeServerId = 0x8000'0605;
constexpr std::uint32_t kOzmRpcQueueRootAddress = 0x4D'F3E8;
constexpr std::uint32_t kOzmEeServerFunction = 0x2B'91A8;
constexpr std::uint32_t kOzmEeServerBuffer = 0x4D'4000;
constexpr std::uint32_t kOzmSoundThreadIdAddress = 0x47'16BC;
constexpr std::uint32_t kOzmSoundThreadEntry = 0x2B'9218;

// Bridge operations.
constexpr std::uint32_t kOzmPcmPullOp = 0x180'0FEB;
constexpr std::uint32_t kOzmShortRequestOp = 0x140'0FEA;

constexpr std::uint32_t kOzmPcmBlockBytes = 1024;
constexpr std::uint32_t kOzmStreamHandleBase = 0x2000'0000;
constexpr std::size_t kOzmPcmStreamCount = 16;
constexpr std::size_t kOzmTableCount = 9;

// Dispatches one guest call of the bridge may run before it is given up: a
// server that never returns cannot hold the guest execution lock forever.
// Translated loops come back to the dispatcher every hundred back-edges, so
// this is some 26 million loop passes, far beyond a block's work.
constexpr std::uint32_t kOzmEeCallStepLimit = 1u << 18;

struct PalOzmPcmStream {
    std::uint32_t callback = 0;  // guest fill function; 0 = free record
    std::uint32_t userdata = 0;
    bool active = false;
};

// Under g_sifCmdStateMutex.
extern std::array<PalOzmPcmStream, kOzmPcmStreamCount> g_ozmPcmStreams;
extern std::array<std::uint32_t, kOzmTableCount> g_ozmTables;

// Index 9 of the host server table: its receive-size rules (false after the
// failure report), then the call.
bool prepareSoundLibraryReceive(HostRpcCall& call);
bool serveSoundLibrary(HostRpcCall& call);

// The caller holds g_sifCmdStateMutex. 0, 3 (tables) or 0x302 (configuration
// text unterminated).
std::uint32_t preparePalOzmTables(std::uint8_t* rdram, PS2Runtime* runtime, std::span<const std::uint8_t, 312> config);
// Empties the PCM streams and frees the tables; the caller holds
// g_sifCmdStateMutex.
void releasePalOzmTables();
// Empties the PCM streams and forgets the tables without freeing them (the
// heap itself is emptied by the caller); the caller holds g_sifCmdStateMutex.
void dropPalOzmStateLocked();

// The guest address of the first registered EE server record with the id, or 0.
std::uint32_t findPalEeRpcServer(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t serverId);
// The first 24 bytes of the game sound server's buffer when the record is that
// server, else null.
std::uint8_t* palOzmEeBuffer(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record);

// Runs the guest sound server for one request; true when it returned and the
// 12-byte reply was copied.
bool callPalOzmEe(PS2Runtime& runtime, std::uint32_t operation, std::uint32_t stackPointer,
                  std::span<const std::uint8_t> request, std::span<std::uint8_t> reply);

}  // namespace ps2_stubs
