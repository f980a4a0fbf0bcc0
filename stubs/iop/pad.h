// The console pad model: the pad library's per-port state, the scripted
// override of the probe harness, the SIO2 poll that answers a DualShock reply
// from the sampled input, and the pad frames that the host writes into the
// guest's pad DMA areas 60 times a second (publishSifPadFrames, called by the
// dispatch hook). The pad server (RpcPadServers.cpp) registers those areas.
// Only port 0, slot 0 carries a pad.
//
// Button word: 16 bits, active-low (a pressed button clears its bit), low
// byte first in replies and frames:
//   0x0001 Select  0x0010 Up     0x0100 L2  0x1000 Triangle
//   0x0002 L3      0x0020 Right  0x0200 R2  0x2000 Circle
//   0x0004 R3      0x0040 Down   0x0400 L1  0x4000 Cross
//   0x0008 Start   0x0080 Left   0x0800 R1  0x8000 Square
// Stick bytes: 0 full left/up, 0x80 centre, 0xFF full right/down.
//
// Pad frame, 128 bytes (two per 256-byte area; publication n writes the half
// at (n & 1) * 128). For port 0 slot 0 with the SIO2 started:
//   0 0            1 0x73 (slot mode nonzero) / 0x41   2..3 buttons
//   4..7 rightX, rightY, leftX, leftY   40..45 the slot's actuator bytes
//   80 4   82 7   88..91 publication counter (u32 LE)   96 8 / 4 (mode)
//   100 2  101 = byte 1  102 3  103 1  104 2  105 mode  106 2
//   109 mode  110 mode lock  112 6 (stable); all other bytes 0.
// Every other registered slot, and port 0 slot 0 before the SIO2 starts,
// gets zeros and the counter.
//
// Lock order: the guest execution lock, g_sifCmdStateMutex, g_padStateMutex
// (held only to read or copy state, never while sampling), then
// g_padOverrideMutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

namespace pad_button {
constexpr std::uint16_t kSelect = 0x0001, kL3 = 0x0002, kR3 = 0x0004, kStart = 0x0008;
constexpr std::uint16_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
constexpr std::uint16_t kL2 = 0x0100, kR2 = 0x0200, kL1 = 0x0400, kR1 = 0x0800;
constexpr std::uint16_t kTriangle = 0x1000, kCircle = 0x2000, kCross = 0x4000, kSquare = 0x8000;
}  // namespace pad_button

// One input sample.
struct PadInputState {
    std::uint16_t buttons = 0xFFFF;
    std::uint8_t rightX = 0x80;
    std::uint8_t rightY = 0x80;
    std::uint8_t leftX = 0x80;
    std::uint8_t leftY = 0x80;
};

// The pad library's view of one port.
struct PadPortState {
    bool open = false;
    bool analog = true;
    bool pressMode = false;
    std::uint16_t buttonMask = 0xFFFF;
    std::uint32_t dmaAddress = 0;
    std::uint32_t reqState = 0;
};

// One registered pad DMA area, index port * 4 + slot (kept by the pad server;
// read by the publication). Guarded by g_sifCmdStateMutex.
struct PadRpcSlot {
    std::uint32_t dmaArea = 0;  // 0: the slot is not open
    std::uint8_t mode = 1;      // 1 analog, 0 digital
    std::uint8_t modeLock = 0;  // 0..3
    std::array<std::uint8_t, 6> actuatorAlign{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

constexpr std::size_t kPadRpcSlotCount = 8;
constexpr std::uint32_t kPadDmaAreaBytes = 256;
constexpr std::uint32_t kPadFrameBytes = 128;
constexpr std::uint32_t kPadStatusBytes = 32;
constexpr std::uint32_t kPadStateStable = 6;

extern std::mutex g_padStateMutex;
extern std::array<PadPortState, 2> g_padPorts;  // g_padStateMutex
extern bool g_sio2Started;                      // g_padStateMutex
extern std::mutex g_padOverrideMutex;
extern bool g_padOverrideEnabled;               // g_padOverrideMutex
extern PadInputState g_padOverrideState;        // g_padOverrideMutex
extern std::array<PadRpcSlot, kPadRpcSlotCount> g_padDmaAreas;  // g_sifCmdStateMutex
extern std::uint32_t g_padDmaFrame;                             // g_sifCmdStateMutex

// All eight slots back to their defaults and the frame counter to 0; the
// caller holds g_sifCmdStateMutex.
void resetPadRpcSlotsLocked();
// Both port records to their defaults; the caller holds g_padStateMutex.
void resetPadStateLocked();

// Writes one frame into every registered area; the caller holds
// g_sifCmdStateMutex.
void publishPadFramesLocked(std::uint8_t* rdram, PS2Runtime& runtime);
// The SIO2 poll of the pad's standard command (at least 9 bytes, 01 42 ...):
// false for any port but 0, a bad command, a short reply or a stopped SIO2.
bool sio2PollPad(PS2Runtime* runtime, std::uint32_t port, std::span<const std::uint8_t> command,
                 std::span<std::uint8_t> reply);
// The forced state while the override is on, else the pad backend's answer.
PadInputState samplePadInput(int port, int slot, PS2Runtime* runtime, bool analog);
// The 32-byte pad library status of an open port; false without a buffer or
// for a port that is not open.
bool readPadPortData(int port, int slot, PS2Runtime* runtime, std::uint8_t* buffer);

void setSio2Started(bool started);
void setPadOverrideState(std::uint16_t buttons, std::uint8_t leftX, std::uint8_t leftY, std::uint8_t rightX,
                         std::uint8_t rightY);
void clearPadOverrideState();

// The pad library's calls (guest-call handlers).
void scePadInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInit2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadPortOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadPortClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetState(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetReqState(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetReqState(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetButtonMask(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetButtonInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetMainMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadEnterPressMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadExitPressMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoPressMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoAct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadInfoComb(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetDmaStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetFrameCount(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetModVersion(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetPortMax(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadGetSlotMax(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetActAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetActDirect(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetVrefParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadSetWarningLevel(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadReqIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadStateIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PadSyncCallback(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// For tests: the scePadGetFrameCount counter back to 0 and the "[padread]"
// line count back to 0.
void resetPadCountersForTests();

}  // namespace ps2_stubs
