/*
 * Puts tracing functions in front of selected guest functions by swapping entries in the runtime's
 * function table. Each install call saves the function found at an address in one process-wide set
 * of slots, then registers a wrapper there. When the guest reaches that address, the wrapper
 * copies the argument registers it needs, forwards to the saved function and prints a line to
 * standard error, before or after the call depending on which state it reports. Guest words go
 * through the diagnostic readers, which turn a throwing read into an empty result. Installation
 * must come first, since the wrappers call their slots without a null check.
 */
#include "probe_wrappers.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "capped_log.h"
#include "ps2_runtime.h"

namespace vantorra {

namespace {

// Guest functions of this game that the wrappers stand in front of.
constexpr std::uint32_t kReadResourceWord = 0x35BE08;
constexpr std::uint32_t kResumeResourceLoop = 0x351CB0;
// Compared with the return address rather than wrapped: it singles out the calls of
// kReadResourceWord that come from one call site.
constexpr std::uint32_t kResourceLoopReturn = 0x351CA4;
constexpr std::uint32_t kGetInfo = 0x3CCF50;
constexpr std::uint32_t kSelectFrame = 0x3D3C78;
constexpr std::uint32_t kSelectFrameResume = 0x3D3CB4;
constexpr std::uint32_t kOriginalRefill = 0x3C3848;
constexpr std::uint32_t kOriginalChDir = 0x3CD2F8;
constexpr std::uint32_t kMcInfoOut = 0x4DAFE8;
constexpr std::uint32_t kPadPacketA = 0x4DA4C0;
constexpr std::uint32_t kPadPacketB = 0x4DA540;
constexpr std::uint32_t kMcChdirPath = 0x4DB580;

// The wrapped functions, filled once on first installation.
struct Slots {
    GuestFunction readResourceWord = nullptr;
    GuestFunction resumeResourceLoop = nullptr;
    GuestFunction getInfo = nullptr;
    GuestFunction selectFrame = nullptr;
    GuestFunction originalRefill = nullptr;
    GuestFunction originalChDir = nullptr;
};
// One set serves the whole process, so wrappers installed on a second runtime still forward to the
// functions saved from the first.
Slots& slots() {
    static Slots s;
    return s;
}

// These four budgets are per thread, so each guest thread can print its own eight lines of each
// kind; the atomics below are shared by all threads.
thread_local std::uint32_t sampleCount = 0;
thread_local std::uint32_t largeSampleCount = 0;
thread_local std::uint32_t normalSamples = 0;
thread_local std::uint32_t largeSamples = 0;
std::atomic<std::uint32_t> mcInfoSamples{0};
std::atomic<std::uint32_t> refillSamples{0};
std::atomic<std::uint32_t> lastMask{0xFFFF};

u32 reg(const R5900Context* ctx, int n) { return getRegU32(ctx, n); }

std::string dec(std::uint64_t v) { return std::to_string(v); }

// A failed read prints as 0, just like a stored zero; the reader's own trace-read line, while its
// cap lasts, tells them apart.
std::string wordOr0(PS2Memory& memory, std::uint32_t address) {
    return dec(diagnosticRead32(memory, address).value_or(0));
}

void resourceCountWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const u32 ra = reg(ctx, 31), a0 = reg(ctx, 4), sp = reg(ctx, 29);
    std::optional<std::uint32_t> previous;
    const bool tracked = ra == kResourceLoopReturn;
    // The word below the caller's stack pointer is read before the call, which may overwrite it.
    // The lower bound keeps sp - 32 from wrapping below zero, and the upper one keeps it inside 32
    // MB.
    if (tracked && sp >= 0x20 && sp < 0x2000000) {
        previous = diagnosticRead32(runtime->memory(), sp - 32);
    }
    slots().readResourceWord(rdram, ctx, runtime);
    // A pc other than the return address means the function has not returned to its caller, so
    // register 2 can't be taken as its result.
    if (!tracked || ctx->pc != ra) {
        return;
    }
    const u32 count = reg(ctx, 2);
    // Ordinary and very large counts have separate budgets, so a run of small ones can't use up
    // the lines for a large one: 65536 goes to the first counter, 65537 to the second.
    std::uint32_t& counter = count <= 0x10000 ? sampleCount : largeSampleCount;
    if (counter >= 8) {
        return;
    }
    ++counter;
    std::string line = "[probe:resource-count] count=" + dec(count) + " stream=" + hex(a0) + " sp=" + hex(sp);
    if (previous) {
        line += " previous_slot=" + hex(*previous);
    }
    writeLine(stderr, line);
}

void resourceLoopWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const u32 remaining = reg(ctx, 16);
    std::uint32_t& counter = remaining <= 0x10000 ? normalSamples : largeSamples;
    if (counter < 8) {
        ++counter;
        writeLine(stderr, "[probe:resource-loop] remaining=" + dec(remaining) + " object=" + hex(reg(ctx, 19)) +
                              " sp=" + hex(reg(ctx, 29)));
    }
    slots().resumeResourceLoop(rdram, ctx, runtime);
}

void mcInfoWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const u32 a0 = reg(ctx, 4), ra = reg(ctx, 31);
    slots().getInfo(rdram, ctx, runtime);
    if (mcInfoSamples.fetch_add(1, std::memory_order_relaxed) >= 24) {
        return;
    }
    std::string line = "[probe:mc-info] packet=" + hex(a0) + " returned=" + (ctx->pc == ra ? "1" : "0");
    // Read after the call so that the words show what it left there. A nonzero word is also
    // followed as a pointer if its low 25 bits leave room for four bytes within 32 MB: 0x1FFFFFC
    // passes, 0x1FFFFFD doesn't.
    for (std::uint32_t offset : {0u, 4u, 8u}) {
        const std::uint32_t word = diagnosticRead32(runtime->memory(), kMcInfoOut + offset).value_or(0);
        line += " out=" + hex(word);
        if (word != 0 && (word & 0x1FFFFFF) <= 0x1FFFFFC) {
            line += ":" + hex(diagnosticRead32(runtime->memory(), word).value_or(0));
        }
    }
    writeLine(stderr, line);
}

void padSampledWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const u32 ra = reg(ctx, 31);
    slots().selectFrame(rdram, ctx, runtime);
    if (ctx->pc != ra) {
        return;
    }
    const u32 packet = reg(ctx, 2) & 0x1FFFFFF;
    if (packet != kPadPacketA && packet != kPadPacketB) {
        return;
    }
    // The mask is little-endian at bytes 2 and 3 of the packet: F7 FF gives 0xFFF7.
    const u32 mask = static_cast<u32>(rdram[packet + 2]) | (static_cast<u32>(rdram[packet + 3]) << 8);
    // Prints on a change only. The stored value starts at 0xFFFF, so a first sample of 0xFFFF
    // prints nothing.
    if (lastMask.exchange(mask) != mask) {
        writeLine(stderr, "[probe:pad-sampled] mask=" + hex(mask) + " caller=" + hex(ra) + " packet=" + hex(packet));
    }
}

void ipuRefillWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The budget counts calls, not lines, so a call whose pointers fail the range checks uses it
    // up too. Everything is read before forwarding and shows the state the refill starts from.
    if (refillSamples.fetch_add(1, std::memory_order_relaxed) < 512) {
        PS2Memory& memory = runtime->memory();
        const u32 decoder = reg(ctx, 6);
        // The upper bound keeps the furthest field read, at +0x1C4, inside 32 MB: 0x1FFFE38 +
        // 0x1C4 = 0x1FFFFFC, the last aligned word. The ring bound does the same for +8.
        const u32 ring = (decoder >= 1 && decoder <= 0x1FFFE38)
                             ? diagnosticRead32(memory, decoder + 4).value_or(0)
                             : 0;
        if (ring >= 1 && ring <= 0x1FFFFF4) {
            std::string line = "[ipu:guest-refill] ring_used=" + wordOr0(memory, ring) +
                               " ring_position=" + wordOr0(memory, ring + 4) +
                               " ring_capacity=" + wordOr0(memory, ring + 8) +
                               " source_remaining=" + wordOr0(memory, decoder + 0x1B8) +
                               " semaphore=" + wordOr0(memory, decoder + 0x1C4);
            for (std::uint32_t offset : {0u, 8u}) {
                const u32 pointer = diagnosticRead32(memory, decoder + offset).value_or(0);
                if (pointer >= 1 && pointer <= 0x1FFFFF4) {
                    line += " ring+" + dec(offset) + "_used=" + wordOr0(memory, pointer) + " ring+" + dec(offset) +
                            "_capacity=" + wordOr0(memory, pointer + 8);
                }
            }
            line += " audio_flags=" + wordOr0(memory, decoder + 0x174) + "/" + wordOr0(memory, decoder + 0x178) + "/" +
                    wordOr0(memory, decoder + 0x17C);
            writeLine(stderr, line);
        }
    }
    slots().originalRefill(rdram, ctx, runtime);
}

void mcChdirWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const u32 a0 = reg(ctx, 4), sp = reg(ctx, 29), ra = reg(ctx, 31);
    std::uint32_t pathBytes = 0;
    // Counts the nonzero bytes in the whole 1024-byte buffer without stopping at the first zero,
    // and does so before the call can change it.
    for (std::uint32_t i = 0; i < 1024; ++i) {
        if (rdram[kMcChdirPath + i] != 0) {
            ++pathBytes;
        }
    }
    slots().originalChDir(rdram, ctx, runtime);
    writeLine(stderr, "[probe:mc-chdir] destination=" + hex(a0) + " sp=" + hex(sp) + " expected_pc=" + hex(ra) +
                          " pc=" + hex(ctx->pc) + " path_bytes=" + dec(pathBytes));
}

// Remembers the function registered at `address` (once per process) and puts
// the wrapper in its place.
void wrap(PS2Runtime& runtime, std::uint32_t address, GuestFunction& slot, GuestFunction wrapper) {
    // On a repeated install the lookup would return the wrapper itself, and forwarding to it would
    // recurse without end.
    if (slot == nullptr) {
        slot = runtime.lookupFunction(address);
    }
    runtime.registerFunction(address, wrapper);
}

}  // namespace

namespace {

// Each caller passes its own lambda type, so the 32-bit and 64-bit readers get separate
// instantiations and separate caps on their error lines.
template <typename Read>
auto diagnosticRead(std::uint32_t address, Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const std::exception& e) {
        static CappedLine cap(8);
        writeCapped(cap, stderr, std::string("[probe:trace-read] address=") + hex(address) + " error=" + e.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint32_t> diagnosticRead32(PS2Memory& memory, std::uint32_t address) {
    return diagnosticRead(address, [&] { return memory.read32(address); });
}

std::optional<std::uint64_t> diagnosticRead64(PS2Memory& memory, std::uint32_t address) {
    return diagnosticRead(address, [&] { return memory.read64(address); });
}

void installResourceLoopWrappers(PS2Runtime& runtime) {
    if (runtime.hasFunction(kReadResourceWord)) {
        wrap(runtime, kReadResourceWord, slots().readResourceWord, &resourceCountWrapper);
    }
    if (runtime.hasFunction(kResumeResourceLoop)) {
        wrap(runtime, kResumeResourceLoop, slots().resumeResourceLoop, &resourceLoopWrapper);
    }
}

void installMcInfoWrapper(PS2Runtime& runtime) {
    if (runtime.hasFunction(kGetInfo)) {
        wrap(runtime, kGetInfo, slots().getInfo, &mcInfoWrapper);
    }
}

void installPadReadWrapper(PS2Runtime& runtime) {
    if (runtime.hasFunction(kSelectFrame)) {
        wrap(runtime, kSelectFrame, slots().selectFrame, &padSampledWrapper);
        // Both entry points share one wrapper, which forwards to the function saved for
        // kSelectFrame; whatever was registered at the resume address is not kept.
        runtime.registerFunction(kSelectFrameResume, &padSampledWrapper);
    }
}

// An unregistered address looks up as the default function, which is wrapped
// all the same.
void installIpuRefillWrapper(PS2Runtime& runtime) {
    wrap(runtime, kOriginalRefill, slots().originalRefill, &ipuRefillWrapper);
}

void installMcChdirWrapper(PS2Runtime& runtime) {
    const GuestFunction found = runtime.lookupFunction(kOriginalChDir);
    if (runtime.hasFunction(kOriginalChDir)) {
        // On a second install `found` is already the wrapper, so the slot keeps the function saved
        // the first time.
        if (slots().originalChDir == nullptr) {
            slots().originalChDir = found;
        }
        runtime.registerFunction(kOriginalChDir, &mcChdirWrapper);
    }
}

}  // namespace vantorra
