// The pad server (indexes 5 and 6) and the memory-card server (index 7).
//
// The pad server registers the guest's pad DMA areas, into which the pad
// frames are then written every 1/60 s, and keeps the per-slot mode bytes the
// frames report. Pad request, 128 bytes (32 u32 words, the call's send data,
// written back whole into the receive buffer):
//   w0 command   w1 port   w2 slot   w3 mode (command 6), result on return
//   w4 argument: area address (commands 1, 16), mode lock (command 6)
//   w5 cleared by command 1   bytes 12..17 actuator alignment (command 8)
//
// The memory-card server answers the card-information and change-directory
// requests from the card folders (MemoryCard.cpp):
//   function 1, 48 bytes: w1 port, w2 slot, w3 want format, w4 want free,
//     w5 want type, w7 address of the 192-byte result block (w0 type,
//     w1 free space, w36 format flag, the rest 0)
//   function 12, 1044 bytes: w0 port, w1 slot, w4 address of a 1024-byte
//     buffer for the new current folder (0: none), path from offset 20
// Its reply is the first 4 or 12 bytes of a result triple.
#include <algorithm>
#include <cstring>
#include <string>

#include "capped_log.h"
#include "host_rpc.h"
#include "memory_card.h"
#include "pad.h"
#include "ps2_runtime.h"

namespace ps2_stubs {

namespace {

// servePad demands this length for both the send data and the receive buffer, so the local copy,
// the word indexes 0..31 and the reply rest on one constant.
constexpr std::uint32_t kPadRequestBytes = 128;
constexpr std::uint32_t kPadFunction = 1;

// Values of request word 0. A number outside this list reaches the default branch of
// padCommandResult and is answered with result 0; it does not fail the call.
enum PadCommand : std::uint32_t {
    kPadOpen = 1,
    kPadSetMainMode = 6,
    kPadSetActAlign = 8,
    kPadGetPortMax = 12,
    kPadGetSlotMax = 13,
    kPadClose = 14,
    kPadEnd = 15,
    kPadInitCommand = 16,
    kPadGetModuleVersion = 18,
};

vantorra::CappedLine g_padServerLog(16);
vantorra::CappedLine g_mcServerLog(16);

// The index counts 4-byte words, so index 7 reads bytes 28..31. memcpy keeps the read valid at an
// unaligned address. The caller must have checked the buffer's length first.
std::uint32_t word(const std::uint8_t* bytes, std::size_t index) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes + 4 * index, 4);
    return v;
}

void setWord(std::uint8_t* bytes, std::size_t index, std::uint32_t v) { std::memcpy(bytes + 4 * index, &v, 4); }

// Returns the value for word 3 of the reply. A result of 0 is an ordinary refusal the guest gets
// to see, whereas `failed` makes servePad drop the reply and fail the whole call. The request is
// servePad's copy and is edited in place, so a word changed here goes back with the reply.
std::uint32_t padCommandResult(HostRpcCall& call, std::uint8_t* request, bool& failed) {
    const std::uint32_t command = word(request, 0);
    const std::uint32_t port = word(request, 1);
    const std::uint32_t slot = word(request, 2);
    const std::uint32_t argument = word(request, 4);
    PS2Runtime& runtime = *call.runtime;
    switch (command) {
        case kPadOpen: {
            // Two ports of four slots share one table at index port * 4 + slot: port 1, slot 3 is
            // entry 7. The area must start on a 64-byte boundary.
            if (port > 1 || slot > 3 || argument == 0 || argument % 64 != 0) {
                return 0;
            }
            // Resolved before the record is touched, so an address outside RAM leaves an earlier
            // registration of the slot as it was.
            std::uint8_t* area = rpcEeRange(call.rdram, call.runtime, argument, kPadDmaAreaBytes);
            if (area == nullptr) {
                return 0;
            }
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            std::memset(area, 0, kPadDmaAreaBytes);
            // A fresh record comes first, so mode, mode lock and actuator alignment from an
            // earlier open do not carry over.
            g_padDmaAreas[port * 4 + slot] = PadRpcSlot{};
            g_padDmaAreas[port * 4 + slot].dmaArea = argument;
            // The area was just cleared; publishing at once, still under the lock, saves the guest
            // from reading zeros until the next periodic frame.
            publishPadFramesLocked(call.rdram, runtime);
            setWord(request, 5, 0);
            return 1;
        }
        case kPadSetMainMode:
        case kPadSetActAlign: {
            // Opening takes eight port and slot pairs, but these two commands work for port 0,
            // slot 0 alone, which is entry 0 of the table.
            if (port != 0 || slot != 0) {
                return 0;
            }
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            PadRpcSlot& record = g_padDmaAreas[0];
            // A zero area address marks a slot that is not open; nothing is stored for it.
            if (record.dmaArea == 0) {
                return 0;
            }
            if (command == kPadSetMainMode) {
                const std::uint32_t mode = word(request, 3);
                // Both values are tested before either is stored, so a refused request changes
                // neither byte, and the casts to 8 bits below lose nothing.
                if (mode > 1 || argument > 3) {
                    return 0;
                }
                record.mode = static_cast<std::uint8_t>(mode);
                record.modeLock = static_cast<std::uint8_t>(argument);
            } else {
                // These six bytes are word 3 and the first half of word 4, which is why command 8
                // must not be range-checked as a mode and a lock. In the reply the result
                // overwrites the first four of them.
                std::copy(request + 12, request + 18, record.actuatorAlign.begin());
            }
            publishPadFramesLocked(call.rdram, runtime);
            return 1;
        }
        case kPadGetPortMax:
            return static_cast<std::uint32_t>(callHostService(&scePadGetPortMax, call.rdram, call.runtime, {}));
        case kPadGetSlotMax:
            return static_cast<std::uint32_t>(callHostService(&scePadGetSlotMax, call.rdram, call.runtime, {port}));
        case kPadClose:
            // Closing a slot that was not open also answers 1, since the record is simply reset.
            if (port <= 1 && slot <= 3) {
                std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
                g_padDmaAreas[port * 4 + slot] = PadRpcSlot{};
                return 1;
            }
            return 0;
        case kPadEnd: {
            {
                // The inner block ends the lock before the host service runs: the mutex is not
                // recursive, and the service stays free to take it.
                std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
                g_padDmaAreas.fill(PadRpcSlot{});
            }
            return static_cast<std::uint32_t>(callHostService(&scePadEnd, call.rdram, call.runtime, {}));
        }
        case kPadInitCommand: {
            std::uint8_t* area = nullptr;
            // Address 0 is allowed here and means there is no area to clear. A non-zero address
            // outside RAM is the one case that sets `failed`.
            if (argument != 0) {
                area = rpcEeRange(call.rdram, call.runtime, argument, kPadDmaAreaBytes);
                if (area == nullptr) {
                    failed = true;
                    return 0;
                }
            }
            {
                // Clearing the area and resetting the records happen under one lock, so a
                // publisher that holds the same lock cannot write a frame in between.
                std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
                if (area != nullptr) {
                    std::memset(area, 0, kPadDmaAreaBytes);
                }
                resetPadRpcSlotsLocked();
            }
            return static_cast<std::uint32_t>(callHostService(&scePadInit, call.rdram, call.runtime, {}));
        }
        case kPadGetModuleVersion:
            return 0x403;
        default:
            return 0;
    }
}

}  // namespace

void resetPadAndCardServerLogs() {
    g_padServerLog.reset();
    g_mcServerLog.reset();
}

bool servePad(HostRpcCall& call) {
    // This check is what makes the fixed-size copy and the word reads below valid.
    if (call.index != kRpcPadman || call.function != kPadFunction || call.sendSize != kPadRequestBytes ||
        call.receiveSize != kPadRequestBytes || call.send == nullptr) {
        return call.fail("unsupported-call");
    }
    std::uint8_t request[kPadRequestBytes];
    // The command works on a copy, because clearing a pad area could otherwise wipe request words
    // that are still needed if the two overlap in guest memory.
    std::memcpy(request, call.send, kPadRequestBytes);
    bool failed = false;
    const std::uint32_t result = padCommandResult(call, request, failed);
    if (failed) {
        return call.fail("bad-area");
    }
    // Stored after the command has run, since command 6 reads its mode from the same word.
    setWord(request, 3, result);
    call.reply(request, kPadRequestBytes);
    vantorra::writeCapped(g_padServerLog, stderr,
                          "[sif:padman] operation=" + vantorra::hex(word(request, 0)) +
                              " result=" + vantorra::hex(result) + " port=" + vantorra::hex(word(request, 1)) +
                              " slot=" + vantorra::hex(word(request, 2)) + " arg4=" + vantorra::hex(word(request, 4)));
    return true;
}

bool serveMcserv(HostRpcCall& call) {
    if (call.receiveSize != 4 && call.receiveSize != 12) {
        return call.fail("receive-size");
    }
    // A request that matches no branch below keeps -1 and is still answered. Function 1 with a
    // 12-byte receive buffer, for example, gets -1, 0, 0 and not a failed call.
    std::int32_t triple[3] = {-1, 0, 0};
    if (call.function == 254 && call.receiveSize == 12) {
        triple[0] = 0;
        triple[1] = 0x20F;
        triple[2] = 0x220;
    } else if (call.function == 1 && call.receiveSize == 4 && call.send != nullptr && call.sendSize == 48) {
        // Resolved before the card is queried, so a bad address fails the call with no work done.
        std::uint8_t* block = rpcEeRange(call.rdram, call.runtime, word(call.send, 7), 192);
        if (block == nullptr) {
            return call.fail("bad-info-block");
        }
        const MemoryCardInfo info = queryMemoryCardInfo(static_cast<std::int32_t>(word(call.send, 1)),
                                                        static_cast<std::int32_t>(word(call.send, 2)));
        std::uint8_t out[192] = {};
        // A field the guest did not ask for is reported as 0. The block is built locally and
        // copied whole, so the words without a value reach the guest as zeros; word 36 lies at
        // byte 144.
        setWord(out, 0, word(call.send, 5) != 0 ? static_cast<std::uint32_t>(info.cardType) : 0);
        setWord(out, 1, word(call.send, 4) != 0 ? static_cast<std::uint32_t>(info.freeClusters) : 0);
        setWord(out, 36, word(call.send, 3) != 0 ? static_cast<std::uint32_t>(info.formatted) : 0);
        std::memcpy(block, out, sizeof(out));
        triple[0] = info.result;
    } else if (call.function == 12 && call.receiveSize == 4 && call.send != nullptr && call.sendSize == 1044) {
        const char* path = reinterpret_cast<const char*>(call.send + 20);
        // The path field runs from offset 20 to the end of the send data, 20 + 1024 = 1044, so the
        // search stays inside it.
        const void* end = std::memchr(path, 0, 1024);
        if (end == nullptr) {
            return call.fail("unterminated-path");
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - path);
        const std::uint32_t bufferAddress = word(call.send, 4);
        std::uint8_t* buffer = nullptr;
        if (bufferAddress != 0) {
            // Checked before the directory changes: a bad buffer address must not leave the card
            // in a new folder while the call fails.
            buffer = rpcEeRange(call.rdram, call.runtime, bufferAddress, 1024);
            if (buffer == nullptr) {
                return call.fail("bad-directory-buffer");
            }
        }
        std::string current;
        triple[0] = changeMemoryCardDirectory(static_cast<std::int32_t>(word(call.send, 0)),
                                              static_cast<std::int32_t>(word(call.send, 1)),
                                              std::string(path, length), current);
        if (buffer != nullptr) {
            // Clearing first and copying at most 1023 bytes keeps a final zero. A 1500-byte folder
            // name would arrive as its first 1023 bytes and the terminator.
            std::memset(buffer, 0, 1024);
            std::memcpy(buffer, current.data(), std::min<std::size_t>(current.size(), 1023));
        }
    }
    // The receive size picks how much goes out: 4 bytes send the result alone, 12 the whole
    // triple.
    call.reply(triple, call.receiveSize);
    vantorra::writeCapped(g_mcServerLog, stderr,
                          "[sif:mcserv] operation=" + vantorra::hex(call.function) +
                              " receive=" + std::to_string(call.receiveSize) + " result=" + std::to_string(triple[0]));
    return true;
}

}  // namespace ps2_stubs
