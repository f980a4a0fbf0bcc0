// ps2_stubs: the host side of the I/O processor's services and the SDK call
// replacements, as far as the runtime core calls them.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

void resetSifState();
void resetAudioStubState();
void resetGsSyncVCallbackState();
void resetMpegStubState();

bool pullPalOzmPcmBlock(PS2Runtime& runtime, std::uint32_t stackTop, std::uint32_t pcmBufferAddr,
                        std::uint8_t* block1024);
void publishSifPadFrames(PS2Runtime& runtime);
bool servicePalOzmSpu2Transfer();

// The GS library's vertical-blank callback: runs the guest's registered
// callback once for the tick (0: the current tick); the caller holds the guest
// execution lock.
void dispatchGsSyncVCallback(std::uint8_t* rdram, PS2Runtime* runtime, std::uint64_t tick);

// SIF DMA and register system calls (guest-call handlers).
void sceSifStopDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifDmaStat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetReg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetReg(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The unimplemented-call reporter. Every handler that stands for a guest
// function the system does not implement calls TODO_NAMED with its own name:
// the first eight calls of a name print a two-line warning on standard error
// and throw std::runtime_error, the ninth prints a suppression notice, and from
// the ninth on v0 becomes -1. A null name, and TODO, report as "unknown".
void TODO_NAMED(const char* name, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TODO(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void setPadOverrideState(std::uint16_t buttons, std::uint8_t rx, std::uint8_t ry, std::uint8_t lx, std::uint8_t ly);
void clearPadOverrideState();

}  // namespace ps2_stubs

namespace ps2_game_overrides {

// Applies every per-game rule matching the loaded executable.
void applyMatching(PS2Runtime& runtime, const char* executablePath, std::uint32_t entryPoint);

}  // namespace ps2_game_overrides
