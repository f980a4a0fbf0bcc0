// The bridge to the guest's EE-side sound server, and the PCM pull on top of
// it. On the console the IOP half of the game's sound driver calls that
// server over SIF; here the host finds the server record in the guest's own
// RPC queues and runs the server function as translated code, in a fresh
// register context, holding the guest execution lock until it returns. The
// PCM pump thread pulls one 256-frame block at a time through it, on behalf
// of the first active PCM stream of the sound-library server.
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "capped_log.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "sound_library.h"

namespace ps2_stubs {

namespace {

// Both record sizes end with the link word that the walk in findPalEeRpcServer follows: offset 20
// plus 4 bytes gives 24 for a queue, offset 56 plus 4 gives 60 for a server.
constexpr std::uint32_t kQueueRecordBytes = 24;
constexpr std::uint32_t kServerRecordBytes = 60;
// Guest memory may hold a circular list, so this bound makes the walk end after at most 32 * 32 =
// 1024 server records.
constexpr std::uint32_t kWalkLimit = 32;  // queue records, and server records per queue
constexpr std::uint32_t kPullRequestBytes = 24;
constexpr std::uint32_t kShortRequestBytes = 20;
constexpr std::uint32_t kReplyBytes = 12;
constexpr std::uint32_t kShortRequestMaxCount = 0x4000;
constexpr std::uint32_t kGuestStackBytes = 0x200;

vantorra::CappedLine g_stepLimitLog(4, 256);
vantorra::CappedLine g_guestFaultLog(4, 256);

std::uint32_t loadWord(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// An address that does not resolve reads as 0, which the list walk takes as the end of a list.
std::uint32_t guestWord(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address) {
    const std::uint8_t* p = rpcEeRange(rdram, runtime, address, 4);
    return p != nullptr ? loadWord(p) : 0;
}

// The sizes must match exactly because callPalOzmEe copies by them: 24 or 20 request bytes into a
// guest buffer checked for 24, and 12 bytes out to the reply.
bool requestAccepted(std::uint32_t operation, std::span<const std::uint8_t> request, std::size_t replySize) {
    if (replySize != kReplyBytes) {
        return false;
    }
    if (operation == kOzmPcmPullOp) {
        return request.size() == kPullRequestBytes;
    }
    if (operation == kOzmShortRequestOp) {
        if (request.size() != kShortRequestBytes) {
            return false;
        }
        // The count is the last of the five request words. It is unsigned, so 0 and 0xFFFFFFFF
        // both fall outside 1 to 0x4000.
        const std::uint32_t count = loadWord(request.data() + 16);
        return count >= 1 && count <= kShortRequestMaxCount;
    }
    return false;
}

}  // namespace

// Returns the guest address of the first record whose leading word equals serverId, or 0 when the
// lists end or the walk limit is reached first.
std::uint32_t findPalEeRpcServer(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t serverId) {
    std::uint32_t queue = guestWord(rdram, runtime, kOzmRpcQueueRootAddress);
    for (std::uint32_t q = 0; q < kWalkLimit; ++q) {
        if (queue == 0 || rpcEeRange(rdram, runtime, queue, kQueueRecordBytes) == nullptr) {
            break;
        }
        // A queue holds its first server at offset 8. Each record is range-checked before its
        // fields are used, so a bad link ends that list instead of being followed.
        std::uint32_t server = guestWord(rdram, runtime, queue + 8);
        for (std::uint32_t s = 0; s < kWalkLimit; ++s) {
            if (server == 0 || rpcEeRange(rdram, runtime, server, kServerRecordBytes) == nullptr) {
                break;
            }
            if (guestWord(rdram, runtime, server) == serverId) {
                return server;
            }
            server = guestWord(rdram, runtime, server + 56);
        }
        queue = guestWord(rdram, runtime, queue + 20);
    }
    return 0;
}

// The record must name exactly the function and buffer that callPalOzmEe uses as constants, and
// the function must exist as translated code. Otherwise the result is null and nothing is written
// to guest memory.
std::uint8_t* palOzmEeBuffer(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t record) {
    const std::uint8_t* r = rpcEeRange(rdram, runtime, record, 12);
    if (r == nullptr || runtime == nullptr || !runtime->hasFunction(kOzmEeServerFunction) ||
        loadWord(r + 4) != kOzmEeServerFunction || loadWord(r + 8) != kOzmEeServerBuffer) {
        return nullptr;
    }
    return rpcEeRange(rdram, runtime, kOzmEeServerBuffer, kPullRequestBytes);
}

// The reply is written only on success; every false return leaves it untouched, although the guest
// buffer may already have changed.
bool callPalOzmEe(PS2Runtime& runtime, std::uint32_t operation, std::uint32_t stackPointer,
                  std::span<const std::uint8_t> request, std::span<std::uint8_t> reply) {
    // Refusals that need no guest state come before the lock.
    if (!requestAccepted(operation, request, reply.size())) {
        return false;
    }
    PS2Runtime::GuestExecutionScope guest(&runtime);
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    // The stack grows downwards, so the range checked lies below the pointer: 0x1000 needs 0xE00
    // to 0xFFF. The lower bound is tested first to keep the subtraction from wrapping.
    if (rdram == nullptr || stackPointer < kGuestStackBytes || (stackPointer & 15u) != 0 ||
        rpcEeRange(rdram, &runtime, stackPointer - kGuestStackBytes, kGuestStackBytes) == nullptr) {
        return false;
    }
    std::uint8_t* buffer = palOzmEeBuffer(rdram, &runtime, findPalEeRpcServer(rdram, &runtime, kOzmEeServerId));
    if (buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, request.data(), request.size());

    // Under the MIPS calling convention registers 4 to 6 carry the first three arguments and 29 is
    // the stack pointer.
    R5900Context ctx;
    ctx.pc = kOzmEeServerFunction;
    ps2_syscalls::setRegU32(&ctx, 4, operation);
    ps2_syscalls::setRegU32(&ctx, 5, kOzmEeServerBuffer);
    ps2_syscalls::setRegU32(&ctx, 6, static_cast<std::uint32_t>(request.size()));
    ps2_syscalls::setRegU32(&ctx, 29, stackPointer);
    std::uint32_t steps = 0;
    try {
        // Each dispatch leaves the next address in ctx.pc, and 0 means the server function has
        // returned. A stop request leaves it nonzero, which the check after the loop turns into a
        // failure.
        while (ctx.pc != 0 && !runtime.isStopRequested()) {
            if (!runtime.hasFunction(ctx.pc)) {
                return false;
            }
            // Exactly kOzmEeCallStepLimit dispatches may run; the next is refused, so a guest loop
            // that keeps dispatching cannot hold the execution lock forever.
            if (++steps > kOzmEeCallStepLimit) {
                vantorra::writeCapped(g_stepLimitLog, stderr,
                                      "[sif:ozm-ee] guest sound server gave up after " +
                                          std::to_string(kOzmEeCallStepLimit) + " dispatches pc=" +
                                          vantorra::hex(ctx.pc) + " operation=" + vantorra::hex(operation));
                return false;
            }
            runtime.lookupFunction(ctx.pc)(rdram, &ctx, &runtime);
        }
    } catch (const std::exception& e) {
        // A guest fault ends this call only; the pump thread carries on.
        vantorra::writeCapped(g_guestFaultLog, stderr,
                              "[sif:ozm-ee] guest sound server stopped at pc=" + vantorra::hex(ctx.pc) + ": " +
                                  e.what());
        return false;
    }
    // Register 2 holds the return value. The server must hand back the address of the shared
    // buffer, since the reply is read from there.
    if (ctx.pc != 0 || getRegU32(&ctx, 2) != kOzmEeServerBuffer) {
        return false;
    }
    std::memcpy(reply.data(), buffer, kReplyBytes);
    return true;
}

bool pullPalOzmPcmBlock(PS2Runtime& runtime, std::uint32_t stackTop, std::uint32_t pcmBufferAddr,
                        std::uint8_t* block1024) {
    {
        // This early look spares an idle pump the wait for the guest lock. The mutex is released
        // before that lock is requested, so the two are never taken in the opposite order to the
        // one used below.
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        bool anyActive = false;
        for (const PalOzmPcmStream& s : g_ozmPcmStreams) {
            anyActive = anyActive || s.active;
        }
        if (!anyActive) {
            return false;
        }
    }
    // callPalOzmEe opens a second scope while this one is held, so the scope has to allow nesting
    // on one thread.
    PS2Runtime::GuestExecutionScope guest(&runtime);
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    const std::uint8_t* destination = rpcEeRange(rdram, &runtime, pcmBufferAddr, kOzmPcmBlockBytes);
    if (destination == nullptr || pcmBufferAddr == 0 || (pcmBufferAddr & 15u) != 0) {
        return false;
    }
    // The streams are scanned again because they may have changed during the wait for the guest
    // lock. Copying the entry lets the mutex go before guest code runs.
    PalOzmPcmStream stream;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        for (const PalOzmPcmStream& s : g_ozmPcmStreams) {
            if (s.callback != 0 && s.active) {
                stream = s;
                break;
            }
        }
    }
    if (stream.callback == 0) {
        return false;
    }
    // Six words of 4 bytes make the 24 that requestAccepted demands for a pull.
    const std::array<std::uint32_t, 6> words = {stream.callback, pcmBufferAddr, 1, 0, stream.userdata,
                                                kOzmPcmBlockBytes};
    std::array<std::uint8_t, kPullRequestBytes> request{};
    std::memcpy(request.data(), words.data(), request.size());
    std::array<std::uint8_t, kReplyBytes> reply{};
    if (!callPalOzmEe(runtime, kOzmPcmPullOp, stackTop, request, reply) || loadWord(reply.data()) != 1) {
        return false;
    }
    // The guest lock is still held here, so the block is copied before other guest code can run
    // and overwrite it. On any earlier return block1024 keeps its old contents.
    std::memcpy(block1024, destination, kOzmPcmBlockBytes);
    return true;
}

}  // namespace ps2_stubs
