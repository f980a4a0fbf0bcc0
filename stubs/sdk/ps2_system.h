// Small SDK entries answered without a model behind them: fixed results and
// the stop request (System.cpp), and the remote-procedure-call packet calls
// (RPC.cpp), debug-channel calls (Deci2.cpp) and TTY entries (TTY.cpp) that
// the system does not implement, which report themselves through
// ps2_stubs::TODO_NAMED. None reads its guest arguments or keeps state.
#pragma once

#include <cstdint>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Fixed results (v0).
void builtin_set_imask(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);  // 0
void sceIDC(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);             // 0
void sceSDC(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);             // 0
void getpid(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);             // 1
void sceDevVif0Reset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);    // 0
void sceDevVu0Reset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);     // 0
// Requests a stop of the runtime (when there is one) and returns 0 to the
// guest, which runs on until the dispatch loop and the kernel waits see the
// stop flag. The exit status is not used.
void exit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Reported as unimplemented.
void sceSetBrokenLink(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSetPtm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcFreePacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetFPacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetFPacket2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2Open(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2Close(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2Poll(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ReqSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ExLock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ExUnLock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ExSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ExRecv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDeci2ExReqSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceResetttyinit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceTtyInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceTtyHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceTtyRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceTtyWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
