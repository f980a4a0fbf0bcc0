// The sound-library server (index 9): the EE half of the game's IOP sound
// library calls it. The host keeps sixteen PCM stream records for the PCM
// pump, reserves the library's working tables in the IOP heap, configures
// the SPU2 model at start and gives the other operations fixed answers. The
// sound itself comes from the guest's own EE sound server (SoundBridge.cpp),
// so the start operation waits for the guest's sound thread to register it.
//
// Library configuration block (the start's 312 bytes of send data): signed
// words at +8, +20, +24, +28, +32, +36 size the tables; +20 also decides
// whether the SPU2 boot blocks are uploaded; a zero byte must lie in
// +184..+311. Stream batch: sixteen 28-byte records from +1540, one per
// stream record; word 5 bit 0x1000 with word 1 bit 0x10000000 starts a stream.
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "capped_log.h"
#include "host_platform.h"
#include "ps2_runtime.h"
#include "ps2_spu2.h"
#include "ps2_syscalls.h"
#include "sound_library.h"

namespace ps2_stubs {

// Guarded by g_sifCmdStateMutex. A callback of 0 marks a free record, and a record's index plus
// kOzmStreamHandleBase is the handle the guest holds. pcmCreate fills a record, streamBatch makes
// it active, stateQuery reports it and a release empties it.
std::array<PalOzmPcmStream, kOzmPcmStreamCount> g_ozmPcmStreams{};
// IOP heap addresses of the library's tables, 0 where none is reserved. Guarded by the same mutex
// as the streams.
std::array<std::uint32_t, kOzmTableCount> g_ozmTables{};

namespace {

using vantorra::hex;

constexpr std::uint32_t kOpShutdown = 0x202;
constexpr std::uint32_t kOpMediaOpenA = 0x40'0A46;
constexpr std::uint32_t kOpMediaOpenB = 0x40'0A78;
constexpr std::uint32_t kOpMediaOpenC = 0x40'0A79;
constexpr std::uint32_t kOpPcmCreate = 0x700'0A7D;
constexpr std::uint32_t kOpStateQuery = 0x5'0F2E;
constexpr std::uint32_t kOpStreamBatch = 0x7C40'012F;
constexpr std::uint32_t kOpEffectClear = 0x40'0173;
constexpr std::uint32_t kOpOutputMode = 0x40'072C;
constexpr std::uint32_t kOpStreamRelease = 0x40'0082;
constexpr std::uint32_t kOpStreamCheck = 0x40'0685;
constexpr std::uint32_t kOpStart = 0x1380'0601;

constexpr std::uint32_t kPcmCreateBytes = 28;
constexpr std::uint32_t kStateBlockBytes = 1292;
constexpr std::uint32_t kBatchRecordBytes = 28;
constexpr std::uint32_t kBatchRecordsOffset = 1540;
constexpr std::uint32_t kBatchBytes = kBatchRecordsOffset + kOzmPcmStreamCount * kBatchRecordBytes;  // 1988
constexpr std::uint32_t kConfigBytes = 312;
// Upper limit for the sum of the nine tables: 5,242,880 bytes.
constexpr std::uint64_t kTablesMaxBytes = 0x50'0000;

// Second word of a media-open answer, and of a PCM create that yields no stream.
constexpr std::uint32_t kStatusNoMedium = 0xFFFF'FFFFu;
// Shared by media open and start: both need a zero byte within a fixed window of their send data.
constexpr std::uint32_t kStatusUnterminated = 0x302;
constexpr std::uint32_t kStatusNoStream = 0x303;
constexpr std::uint32_t kStartNoEeServer = 0x7000;
constexpr std::uint32_t kStartTables = 3;

vantorra::CappedLine g_startLog(8);

// The environment is read once, at the first call; a later change of the variable has no effect.
// Initialising the static is thread-safe in C++.
bool traceEnabled() {
    static const bool enabled = vantorra::host::envPresent("ZARN_TRACE_OZM_WAIT");
    return enabled;
}

// The caller builds the text before this test runs, so extra work done just for a trace, as in
// start, needs its own traceEnabled check.
void trace(const std::string& line) {
    if (traceEnabled()) {
        vantorra::writeLine(stderr, line);
    }
}

// The offset is in bytes, not words. The handler must have checked the send size before calling.
std::uint32_t sendWord(const HostRpcCall& call, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, call.send + offset, 4);
    return v;
}

// The span's fixed extent carries the 312-byte length in its type, so an offset up to 308 is in
// range.
std::int32_t signedWord(std::span<const std::uint8_t, kConfigBytes> config, std::uint32_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, config.data() + offset, 4);
    return v;
}

bool hasZeroByte(const std::uint8_t* bytes, std::size_t count) { return std::memchr(bytes, 0, count) != nullptr; }

// Logs the packet and hands back what call.fail returns, so a handler can leave with a single
// return statement.
bool failWith(HostRpcCall& call, const char* reason) {
    vantorra::writeLine(stderr, "[sif:ozm-dma] command=" + hex(call.function) + " ee_address=" + hex(call.sendAddress) +
                                    " ee_result=" + hex(call.packet.w[10]) + " size=" + std::to_string(call.sendSize) +
                                    " result_size=" + std::to_string(call.receiveSize) +
                                    " dma_status=0 reason=" + reason);
    return call.fail(reason);
}

bool sendIs(const HostRpcCall& call, std::uint32_t size) { return call.send != nullptr && call.sendSize == size; }

// Takes a packet with neither send data nor a result. The guest gets no answer block, just the
// completed call.
bool shutdown(HostRpcCall& call) {
    if (call.sendSize != 0 || call.receiveSize != 0) {
        return failWith(call, "invalid-shutdown-packet");
    }
    {
        // releasePalOzmTables empties the stream records too, so it needs this lock. Freeing the
        // blocks takes the heap mutex inside it; that nesting order, state first and heap second,
        // holds throughout.
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        releasePalOzmTables();
    }
    resetPalOzmSpu2();
    vantorra::writeLine(stderr, "[sif:libozms2] completed shutdown mode=" + std::to_string(call.packet.w[12]) +
                                    " packet=" + hex(call.packet.w[5]) + " client=" + hex(call.packet.w[7]));
    return true;
}

// No medium is ever opened: the second answer word is kStatusNoMedium in both outcomes, and the
// status tells the guest whether its name was well formed.
bool mediaOpen(HostRpcCall& call) {
    if (call.send == nullptr || call.sendSize == 0 || call.receiveSize != 8) {
        return failWith(call, "invalid-media-open-packet");
    }
    const bool first = call.function == kOpMediaOpenA;
    // The search for the terminator covers at most 128 bytes for the first operation and 127 for
    // the other two, and no more than was sent: a 40-byte packet is searched for 40 bytes.
    const std::uint32_t window = std::min<std::uint32_t>(call.sendSize, first ? 128 : 127);
    // Without a zero byte the status is 0x302 for all three operations; with one it is 0x300 for
    // the first and 0x301 for the others.
    const std::uint32_t status = !hasZeroByte(call.send, window) ? kStatusUnterminated : first ? 0x300 : 0x301;
    trace("[sif:ozm-media] command=" + hex(call.function) + " ee_address=" + hex(call.sendAddress) +
          " ee_result=" + hex(call.packet.w[10]) + " rpc_status=" + hex(status) +
          " size=" + std::to_string(call.sendSize) + " result_size=" + std::to_string(call.receiveSize));
    const std::array<std::uint32_t, 2> answer = {status, kStatusNoMedium};
    call.reply(answer.data(), 8);
    return true;
}

bool pcmCreate(HostRpcCall& call) {
    if (!sendIs(call, kPcmCreateBytes) || call.receiveSize != 8) {
        return failWith(call, "invalid-pcm-create-packet");
    }
    std::array<std::uint32_t, 7> w{};
    std::memcpy(w.data(), call.send, kPcmCreateBytes);
    // The binding names the seven words in packet order, so reordering these names would change
    // their meaning.
    const auto [callback, format, channels, frames, bytes, rate, userdata] = w;
    trace("[sif:ozm-pcm-create] callback=" + hex(callback) + " format=" + std::to_string(format) +
          " channels=" + std::to_string(channels) + " frames=" + std::to_string(frames) +
          " bytes=" + std::to_string(bytes) + " rate=" + std::to_string(rate) + " userdata=" + std::to_string(userdata));
    // The answer is narrowed in steps: 0x301 when the format or callback is not accepted, 0x303
    // when they are but no record is free, and 0 with a handle on success.
    std::array<std::uint32_t, 2> answer = {0x301, kStatusNoMedium};
    // One format is accepted. The callback must also be a function the runtime knows, which rules
    // out address values it could not call.
    if (format == 2 && channels == 2 && frames == 256 && bytes == kOzmPcmBlockBytes && rate == 48000 &&
        call.runtime != nullptr && call.runtime->hasFunction(callback)) {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        answer = {kStatusNoStream, kStatusNoMedium};
        // The first free record is taken: with records 0 and 1 in use the new stream is index 2
        // and its handle kOzmStreamHandleBase + 2. Search and claim share the lock, so two creates
        // cannot get the same record.
        for (std::size_t i = 0; i < g_ozmPcmStreams.size(); ++i) {
            if (g_ozmPcmStreams[i].callback == 0) {
                // A new stream is inactive; a later batch has to start it.
                g_ozmPcmStreams[i] = {callback, userdata, false};
                answer = {0, kOzmStreamHandleBase + static_cast<std::uint32_t>(i)};
                break;
            }
        }
    }
    call.reply(answer.data(), 8);
    return true;
}

// Answers a 1292-byte block that is zero except for the word at +8, where bit i stands for stream
// i. With streams 0 and 3 active that word is 9.
bool stateQuery(HostRpcCall& call) {
    if (call.sendSize != 0 || call.receiveSize != kStateBlockBytes) {
        return failWith(call, "invalid-state-query-packet");
    }
    std::array<std::uint8_t, kStateBlockBytes> block{};
    std::uint32_t activeBits = 0;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        for (std::size_t i = 0; i < g_ozmPcmStreams.size(); ++i) {
            if (g_ozmPcmStreams[i].active) {
                activeBits |= 1u << i;
            }
        }
    }
    std::memcpy(block.data() + 8, &activeBits, 4);
    call.reply(block.data(), kStateBlockBytes);
    return true;
}

// Two passes over the same sixteen records: the first just traces and needs no lock, the second
// changes the streams under it.
bool streamBatch(HostRpcCall& call) {
    if (!sendIs(call, kBatchBytes) || call.receiveSize != 0) {
        return failWith(call, "invalid-stream-batch-packet");
    }
    for (std::uint32_t i = 0; i < kOzmPcmStreamCount; ++i) {
        // Record 2 starts at 1540 + 2 * 28 = 1596, so its flags (word 5) are at 1616 and its value
        // (word 1) at 1600.
        const std::uint32_t at = kBatchRecordsOffset + kBatchRecordBytes * i;
        const std::uint32_t flags = sendWord(call, at + 20);
        if ((flags & 0x1010) != 0) {
            trace("[sif:ozm-pcm-control] slot=" + std::to_string(i) + " flags=" + hex(flags) +
                  " value=" + hex(sendWord(call, at + 4)));
        }
    }
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    for (std::uint32_t i = 0; i < kOzmPcmStreamCount; ++i) {
        const std::uint32_t at = kBatchRecordsOffset + kBatchRecordBytes * i;
        // A start needs a record that pcmCreate has filled, so bits set for an empty slot are
        // ignored. Nothing in a batch makes a stream inactive again; emptying the record does
        // that.
        if (g_ozmPcmStreams[i].callback != 0 && (sendWord(call, at + 20) & 0x1000) != 0 &&
            (sendWord(call, at + 4) & 0x1000'0000) != 0) {
            g_ozmPcmStreams[i].active = true;
        }
    }
    return true;
}

// Effect clear, output mode, stream release and stream check: four bytes of
// send data each.
bool fourByteOperation(HostRpcCall& call) {
    const bool release = call.function == kOpStreamRelease;
    const bool answers = call.function == kOpOutputMode || call.function == kOpStreamCheck;
    // Output mode and stream check must leave room for one answer word, while effect clear and
    // stream release must ask for none.
    if (!sendIs(call, 4) || call.receiveSize != (answers ? 4u : 0u)) {
        return failWith(call, call.function == kOpEffectClear || call.function == kOpOutputMode
                                  ? "invalid-output-packet"
                                  : "invalid-stream-packet");
    }
    const std::uint32_t word = sendWord(call, 0);
    if (call.function == kOpEffectClear) {
        clearPalOzmEffect();
    } else if (call.function == kOpOutputMode) {
        call.replyWord(setPalOzmOutputMode(word));
    } else if (release) {
        // The subtraction is unsigned, so a handle below the base wraps to a huge index and the
        // single comparison below refuses it along with those above the range. An unknown handle
        // is ignored and the call still succeeds.
        const std::uint32_t index = word - kOzmStreamHandleBase;
        if (index < kOzmPcmStreamCount) {
            std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
            g_ozmPcmStreams[index] = PalOzmPcmStream{};
        }
    } else {
        // What remains is the stream check, answered 0 whatever handle was sent.
        call.replyWord(0);
    }
    return true;
}

// The start: waits (giving the guest execution lock up 1 ms at a time) until
// the guest's sound thread has registered the EE sound server, then
// configures the SPU2 model and reserves the tables.
bool start(HostRpcCall& call) {
    if (!sendIs(call, kConfigBytes) || call.receiveSize != 4 || call.runtime == nullptr) {
        return failWith(call, "invalid-start-packet");
    }
    PS2Runtime& runtime = *call.runtime;
    // The guest execution lock is held while guest memory and the server list are read; the wait
    // loop below gives it up for short spells.
    PS2Runtime::GuestExecutionScope guest(&runtime);
    const auto began = std::chrono::steady_clock::now();
    // Looked up once before the loop, so a server that is already registered costs no wait.
    std::uint32_t peer = findPalEeRpcServer(call.rdram, &runtime, kOzmEeServerId);
    const std::uint8_t* threadWord = rpcEeRange(call.rdram, &runtime, kOzmSoundThreadIdAddress, 4);
    std::int32_t thread = 0;
    if (threadWord != nullptr) {
        std::memcpy(&thread, threadWord, 4);
    }
    // A sound thread that waits (a semaphore, the vertical blank, a sleep)
    // before it registers is still coming: only one that is gone, dormant or
    // never started ends the wait.
    while (peer == 0 && !runtime.isStopRequested() &&
           ps2_syscalls::isGuestThreadAwaitable(thread, kOzmSoundThreadEntry)) {
        {
            // The sound thread can run just while this scope is alive; without it the loop would
            // hold up the very thread it waits for. The inner block ends the scope, so the next
            // lookup has the execution lock again.
            PS2Runtime::GuestExecutionReleaseScope released(&runtime);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        peer = findPalEeRpcServer(call.rdram, &runtime, kOzmEeServerId);
    }
    // From here on the buffer decides: if it is null, the result stays 0x7000 and neither the SPU2
    // model nor the tables are touched.
    const std::uint8_t* buffer = palOzmEeBuffer(call.rdram, &runtime, peer);
    if (traceEnabled()) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
        const std::uint8_t* root = rpcEeRange(call.rdram, &runtime, kOzmRpcQueueRootAddress, 4);
        std::uint32_t queue = 0;
        if (root != nullptr) {
            std::memcpy(&queue, root, 4);
        }
        trace("[sif:ozm-bind] thread=" + std::to_string(thread) + " wait_us=" + std::to_string(waited) +
              " queue=" + hex(queue) + " peer=" + hex(peer));
    }
    std::uint32_t result = kStartNoEeServer;
    if (buffer != nullptr) {
        const std::span<const std::uint8_t, kConfigBytes> config(call.send, kConfigBytes);
        // Taken after the wait, because holding it during the loop would block guest threads that
        // need SIF state.
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // A second start would otherwise overwrite the table addresses and leave the old blocks
        // reserved in the heap. This also empties the stream records.
        releasePalOzmTables();
        initializePalOzmSpu2();
        // A zero at +20 skips the upload and counts as booted. If the upload is needed and fails,
        // the result is 3, the same as for tables that cannot be reserved.
        const bool booted = signedWord(config, 20) == 0 || uploadPalOzmBootBlocks();
        result = booted ? preparePalOzmTables(call.rdram, &runtime, config) : kStartTables;
        // The model was set up before the tables, so a failure has to undo it. The tables need no
        // undoing here: preparePalOzmTables frees what it had reserved.
        if (result != 0) {
            resetPalOzmSpu2();
        }
    }
    if (buffer != nullptr && traceEnabled()) {
        const OzmSpu2ControlState s = palOzmSpu2State();
        trace("[sif:libozms2] SPU2 control state configured, mixer=" + hex(s.cores[0].mixer) +
              " spdif=" + hex(s.spdif) + " sound RAM transfers=" + std::to_string(s.transferCount));
    }
    vantorra::writeCapped(g_startLog, stderr,
                          "[sif:libozms2] start packet received, EE peer=" + hex(peer) + " result=" + hex(result));
    call.replyWord(result);
    return true;
}

}  // namespace

// Forgets the addresses without freeing the blocks, for callers that drop the state as a whole.
// The caller holds g_sifCmdStateMutex.
void dropPalOzmStateLocked() {
    g_ozmPcmStreams.fill(PalOzmPcmStream{});
    g_ozmTables.fill(0);
}

// Unlike dropPalOzmStateLocked this gives the blocks back to the IOP heap. The caller holds
// g_sifCmdStateMutex. Setting an entry to 0 after freeing it makes a second call harmless.
void releasePalOzmTables() {
    g_ozmPcmStreams.fill(PalOzmPcmStream{});
    for (std::uint32_t& table : g_ozmTables) {
        if (table != 0) {
            freeSifHeapBlock(table);
            table = 0;
        }
    }
}

// Works out the nine sizes first and reserves second, so a refused configuration takes nothing
// from the heap. Returns 0, 0x302 for missing text termination or 3 for sizes or memory. The
// caller holds g_sifCmdStateMutex and has released the earlier tables.
std::uint32_t preparePalOzmTables(std::uint8_t* rdram, PS2Runtime* runtime, std::span<const std::uint8_t, 312> config) {
    // The window is the last 312 - 184 = 128 bytes.
    if (!hasZeroByte(config.data() + 184, kConfigBytes - 184)) {
        return kStatusUnterminated;
    }
    // Sizes in 64 bits: guest words near the 32-bit limits must not wrap
    // into small or positive sizes past the checks below.
    const std::int64_t m = std::max(signedWord(config, 24), signedWord(config, 28));
    const std::int64_t a = signedWord(config, 20);
    // With +20 = 4, +24 = 8, +28 = 5, +32 = 2, +36 = 0 and +8 = 1, m is 8 and a is 4. The sizes
    // are 96, 288, 448, 960, 248, 0, 48, 24 and 28, in total 2140 bytes. A negative m makes the
    // first size positive, but m * 120 stays negative and is refused below.
    const std::array<std::int64_t, kOzmTableCount> sizes = {
        (m < 0 ? -m : m) * 12,
        (m + 10) * 16,
        a * 112,
        m * 120,
        std::int64_t{signedWord(config, 32)} * 124,
        std::int64_t{signedWord(config, 36)} * 124,
        a >= 1 ? (a + 2) * 8 : 0,
        a >= 1 ? (a + 2) * 4 : 0,
        std::int64_t{signedWord(config, 8)} * 28,
    };
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) {
        // The running total stays within the limit, so a size that gets through also fits the
        // 32-bit cast further down.
        if (size < 0 || total + size > static_cast<std::int64_t>(kTablesMaxBytes)) {
            return kStartTables;
        }
        total += size;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // An empty table keeps address 0 and must not reach the failure test, where address 0
        // means the heap had no room.
        if (sizes[i] == 0) {
            continue;
        }
        const auto size = static_cast<std::uint32_t>(sizes[i]);
        g_ozmTables[i] = allocateSifHeapBlock(size);
        // A full heap and a block outside guest memory both end as a null pointer, so one test
        // covers them.
        std::uint8_t* memory = g_ozmTables[i] != 0 ? rpcEeRange(rdram, runtime, g_ozmTables[i], size) : nullptr;
        if (memory == nullptr) {
            // The address was stored before this test, so the release also frees the block that
            // could not be mapped, together with the tables reserved before it.
            releasePalOzmTables();
            return kStartTables;
        }
        // The heap hands out address ranges without clearing them, so old bytes could still be
        // there.
        std::memset(memory, 0, size);
    }
    trace("[sif:libozms2] reserved " + std::to_string(total) + " bytes of OZM tables");
    return 0;
}

// Resolves the guest's result buffer and stores pointer and length in the call, or accepts that
// there is none. Exact sizes are left to the handlers; this step makes sure the bytes to be
// written lie in RAM.
bool prepareSoundLibraryReceive(HostRpcCall& call) {
    const std::uint32_t f = call.function;
    const bool expectsNoResult = f == kOpShutdown || f == kOpStreamBatch || f == kOpEffectClear || f == kOpStreamRelease;
    if (expectsNoResult) {
        return call.receiveSize == 0 || failWith(call, "unexpected-result");
    }
    if (call.receiveSize < 4) {
        return failWith(call, "short-result");
    }
    // One word is the default, so a larger buffer is checked for its first 4 bytes unless its size
    // is one of those listed here: 1292 for the state query, 8 for PCM create and media open, 128
    // for any operation that gets this far.
    std::uint32_t length = 4;
    if (f == kOpStateQuery && call.receiveSize == kStateBlockBytes) {
        length = kStateBlockBytes;
    } else if ((f == kOpPcmCreate || f == kOpMediaOpenA || f == kOpMediaOpenB || f == kOpMediaOpenC) &&
               call.receiveSize == 8) {
        length = 8;
    } else if (call.receiveSize == 128) {
        length = 128;
    }
    call.receiveLength = length;
    // Packet word 10 is the guest address of the result.
    call.receive = rpcEeRange(call.rdram, call.runtime, call.packet.w[10], length);
    return call.receive != nullptr || failWith(call, "invalid-result-address");
}

bool serveSoundLibrary(HostRpcCall& call) {
    const HostRpcPacket& p = call.packet;
    if (call.function == kOpStreamRelease || call.function == kOpStreamCheck) {
        trace("[sif:ozm-packet] operation=" + hex(p.w[8]) + " server=" + hex(p.w[13]) + " client=" + hex(p.w[7]) +
              " mode=" + std::to_string(p.w[12]));
    }
    trace("[sif:libozms2] operation=" + hex(p.w[8]) + " send=" + std::to_string(call.sendSize) +
          " receive=" + std::to_string(call.receiveSize) + " mode=" + std::to_string(p.w[12]) +
          " transfers=" + std::to_string(call.transferCount));
    // The switch picks a handler by operation alone; each handler then checks the packet's sizes
    // itself. An operation not listed is logged and fails the call.
    switch (call.function) {
        case kOpShutdown:
            return shutdown(call);
        case kOpMediaOpenA:
        case kOpMediaOpenB:
        case kOpMediaOpenC:
            return mediaOpen(call);
        case kOpPcmCreate:
            return pcmCreate(call);
        case kOpStateQuery:
            return stateQuery(call);
        case kOpStreamBatch:
            return streamBatch(call);
        case kOpEffectClear:
        case kOpOutputMode:
        case kOpStreamRelease:
        case kOpStreamCheck:
            return fourByteOperation(call);
        case kOpStart:
            return start(call);
        default:
            return failWith(call, "unhandled-command");
    }
}

}  // namespace ps2_stubs
