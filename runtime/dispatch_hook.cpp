/*
 * Runs at each EE dispatch to keep the VIF1 channel and the timed services moving, and logs the
 * milestones of a run. operator() only counts the dispatch when nothing can be due; otherwise it
 * prints traces, reads the clock, may call service(), advances VIF1 and then handles the lines,
 * exports and stop tied to the count. service() plays the scheduled pad input and does the
 * periodic pad and SPU2 work. Progress lives in the DispatchHookState given to the constructor,
 * from which printProbeSummary later derives its 0 or 1 result.
 */
#include "dispatch_hook.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "capped_log.h"
#include "ee_vif1.h"
#include "probe_wrappers.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "ps2_syscalls.h"
#include "ps2_write_watch.h"

namespace vantorra {

namespace {

// Guest addresses of this game that the traces watch.
constexpr std::uint32_t kTimer0MilestonePc = 0x3B3118;
constexpr std::uint32_t kOzmWaitPc = 0x2B8DD0;
constexpr std::uint32_t kOzmWaitPacketWord = 0x4CBFC0;
constexpr std::uint32_t kIpuWaitPc = 0x3C9E58;
// A dispatch count, not an address: with traceBootStack set, the write watch's line counter
// restarts at dispatch 61440.
constexpr std::uint32_t kBootStackResetDispatch = 0xF000;

std::string dec(std::uint64_t v) { return std::to_string(v); }

// FNV-1a over little-endian 64-bit words: a fingerprint of a guest memory for
// comparing runs, not a checksum anything relies on. A word of zero only
// multiplies by the prime, so an all-zero 4 KiB block (most of RAM in a short
// run) multiplies by the prime to the 512th at once: the same value without
// the 512 dependent multiplies.
constexpr std::uint64_t kFnvPrime = 0x0000'0100'0000'01B3u;
// Must stay a multiple of 8, since allZero() and the hash loops step through a block in 64-bit
// words.
constexpr std::uint64_t kBlockBytes = 4096;

// Square-and-multiply. Products wrap modulo 2^64 just as the hash's own do, which is what makes
// the shortcut exact. For exponent 512 the base is squared nine times and then multiplied in once.
constexpr std::uint64_t power(std::uint64_t base, std::uint64_t exponent) {
    std::uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base *= base) {
        if ((exponent & 1) != 0) {
            result *= base;
        }
    }
    return result;
}
constexpr std::uint64_t kZeroBlockFactor = power(kFnvPrime, kBlockBytes / 8);

bool allZero(const std::uint8_t* bytes) {
    std::uint64_t any = 0;
    for (std::uint64_t i = 0; i < kBlockBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        any |= word;
    }
    return any == 0;
}

// A null buffer gives the start value. The size is consumed in whole blocks, then whole words; a
// tail shorter than 8 bytes does not enter the hash.
std::uint64_t memoryHash(const std::uint8_t* bytes, std::uint64_t size) {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325u;
    if (bytes == nullptr) {
        return h;
    }
    std::uint64_t i = 0;
    for (; i + kBlockBytes <= size; i += kBlockBytes) {
        if (allZero(bytes + i)) {
            h *= kZeroBlockFactor;
            continue;
        }
        for (std::uint64_t j = i; j < i + kBlockBytes; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + j, sizeof(word));
            h = (h ^ word) * kFnvPrime;
        }
    }
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        h = (h ^ word) * kFnvPrime;
    }
    return h;
}

}  // namespace

DispatchHook::DispatchHook(PS2Runtime& runtime, zarn::vu::EeVif1& vif1, const ProbeSettings& settings,
                           DispatchHookState& state, ClockFn clock, TickFn vblankTick)
    : m_runtime(runtime), m_vif1(vif1), m_settings(settings), m_state(state), m_clock(std::move(clock)),
      m_vblankTick(std::move(vblankTick)) {
    // Both callables are invoked without a test later on, so empty ones get their defaults here.
    if (!m_clock) {
        m_clock = [] { return Clock::now(); };
    }
    if (!m_vblankTick) {
        m_vblankTick = [] { return ps2_syscalls::GetCurrentVSyncTick(); };
    }
}

// framePath must hold a value, as it is dereferenced here. A failed export does not stop the run,
// but the flag stays set and makes printProbeSummary return 1.
void DispatchHook::exportFrame(const std::string& suffix, const std::string& failureLine) {
    if (!exportProbeFrame(m_runtime.gs(), probeFrameName(*m_settings.framePath, suffix))) {
        writeLine(stderr, failureLine);
        m_state.probeFailure = true;
    }
}

void DispatchHook::service() {
    DispatchHookState& s = m_state;
    const auto& schedule = m_settings.schedule;
    // A step starts only when the previous hold is over, and at most one starts per service, so
    // steps that fell due together are played one after another.
    if (s.holdCountdown == 0 && s.nextStep < schedule.size() && s.dispatchCount >= schedule[s.nextStep].dispatch) {
        const ProbePadStep step = schedule[s.nextStep++];
        // Exported before the override is set, so the picture shows the state without this input.
        if (m_settings.framePath && !m_settings.framePath->empty()) {
            exportFrame(m_settings.padStepsGiven ? ".before-input-" + dec(step.dispatch) + ".ppm" : ".before-start.ppm",
                        "Could not export the GS frame before the pad input");
        }
        s.currentMask = step.mask;
        ps2_stubs::setPadOverrideState(static_cast<std::uint16_t>(step.mask & 0xFFFF), 128, 128, 128, 128);
        s.pressDispatch = s.dispatchCount;
        s.holdCountdown = kPressServices;
        s.pressTick = m_vblankTick();
        ++s.pressesStarted;
        writeLine(stdout, "[probe:pad] mask=" + hex(s.currentMask) + " pressed at dispatch " + dec(s.dispatchCount));
    }
    ps2_stubs::publishSifPadFrames(m_runtime);
    // The hold ends once both limits are met. The countdown falls by one per service, beginning
    // with the one that pressed, but waits at 1 until holdDispatches have passed: pressed at
    // dispatch 5000 with a hold of 1000, it cannot release before dispatch 6000.
    if (s.holdCountdown != 0 &&
        (s.holdCountdown > 1 || s.dispatchCount - s.pressDispatch >= m_settings.holdDispatches)) {
        if (--s.holdCountdown == 0) {
            ps2_stubs::clearPadOverrideState();
            writeLine(stdout, "[probe:pad] mask=" + hex(s.currentMask) + " released at dispatch " + dec(s.dispatchCount));
        }
    }
    ps2_stubs::servicePalOzmSpu2Transfer();
    // The clock is read again, so the period runs from the end of this work and a late service is
    // not made up for.
    s.nextService = m_clock() + kServicePeriod;
}

// The first dispatch count above `count` at which a line, an export or the
// dispatch limit can fall due.
std::uint32_t DispatchHook::nextCountedDispatch(std::uint32_t count) const {
    const DispatchHookState& s = m_state;
    // Gives a multiple strictly above count: with stride 4096, 4095 gives 4096 and 4096 gives
    // 8192. The 64-bit product is capped, so a count near the top cannot wrap to a small value.
    // stride must not be 0.
    const auto nextMultiple = [count](std::uint32_t stride) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>((std::uint64_t{count} / stride + 1) * stride,
                                                                   0xFFFF'FFFFu));
    };
    std::uint32_t next = 0xFFFF'FFFFu;
    if (s.probe) {
        // Covers dispatches 1 to 8, each 4096th and the limit. Once the limit is reached, count +
        // 1 sends each later dispatch through the full path, where the stop is requested again.
        next = std::min({next, count < 8 ? count + 1 : next, nextMultiple(4096),
                         count < s.dispatchLimit ? s.dispatchLimit : count + 1});
    }
    if (m_settings.traceBootStack && count < kBootStackResetDispatch) {
        next = std::min(next, kBootStackResetDispatch);
    }
    if (m_settings.frameStride != 0 && count < s.dispatchLimit) {
        next = std::min(next, nextMultiple(m_settings.frameStride));
    }
    return next;
}

void DispatchHook::operator()(std::uint32_t pc) {
    DispatchHookState& s = m_state;
    PS2Memory& memory = m_runtime.memory();

    // Nearly every dispatch has nothing to do here: the clock is not due for
    // a read, the VIF1 channel is idle, no milestone can be reached, no trace
    // watches this pc and no counted line falls on this dispatch. Such a
    // dispatch only counts.
    if (s.dispatchCount + 1 < s.quietBelow && s.clockCountdown > 1 && m_vif1.idle() &&
        (s.firstPath2 || m_vif1.path2_packets() == 0) && (s.firstGsWrite || memory.gsWriteCount() == 0) &&
        (s.firstVifActivity || memory.vifWriteCount() == 0) &&
        (!s.probe || s.timer0Printed || pc != kTimer0MilestonePc) && (!m_settings.traceOzmWait || pc != kOzmWaitPc) &&
        (s.pressesStarted == 0 || s.vblankCapturesRemaining == 0)) [[likely]] {
        // The condition above has to mirror each trigger in the rest of this method, or a quiet
        // dispatch would skip it. With quietBelow at 4096, dispatch 4095 can leave here and 4096
        // cannot. The countdown was above 1, so it does not reach 0.
        --s.clockCountdown;
        ++s.dispatchCount;
        return;
    }

    if (s.probe && !s.timer0Printed && pc == kTimer0MilestonePc) {
        s.timer0Printed = true;
        writeLine(stderr, "[bootstrap:timer0] mode=" + hex(memory.readIORegister(0x1000'0010)) +
                              " count=" + hex(memory.readIORegister(0x1000'0000)) +
                              " compare=" + hex(memory.readIORegister(0x1000'0020)));
    }

    if (m_settings.traceOzmWait && pc == kOzmWaitPc) {
        const std::uint32_t packet = diagnosticRead32(memory, kOzmWaitPacketWord).value_or(0) & 0x1FFF'FFFF;
        // The upper bound leaves 64 bytes before the end of 32 MiB (0x1FF'FFC0 + 0x40 =
        // 0x200'0000), enough for the reads at +0x10 and +0x20. A zero or unreadable pointer is
        // not followed.
        const bool followable = packet >= 1 && packet <= 0x1FF'FFC0;
        const std::uint32_t flags = followable ? diagnosticRead32(memory, packet + 0x10).value_or(0) : 0;
        // A guest spinning at this address yields one line per change of packet or flags.
        // operation is not compared.
        if (!s.waitTraceSeen || packet != s.lastWaitPacket || flags != s.lastWaitFlags) {
            s.waitTraceSeen = true;
            s.lastWaitPacket = packet;
            s.lastWaitFlags = flags;
            const std::uint32_t operation = followable ? diagnosticRead32(memory, packet + 0x20).value_or(0) : 0;
            writeLine(stderr, "[bootstrap:ozm-wait] packet=" + hex(packet) + " flags=" + hex(flags) +
                                  " operation=" + hex(operation));
        }
    }

    if (--s.clockCountdown == 0) {
        const Clock::time_point now = m_clock();
        // Tests average time per dispatch * kClockStride < kClockSlip without a division. If one
        // dispatch took 10 us and kClockStride were 16, the next 16 would be expected to take 160
        // us; when that is below kClockSlip, the clock is left unread for that long. The first
        // read has no interval, so the stride stays 1.
        const bool shortDispatches =
            s.clockRead && (now - s.lastClockRead) * kClockStride < kClockSlip * s.clockStride;
        s.clockStride = shortDispatches ? kClockStride : 1;
        s.clockCountdown = s.clockStride;
        s.clockRead = true;
        s.lastClockRead = now;
        if (now >= s.nextService) {
            service();
        }
    }

    // An idle channel (the usual case between transfers) is not walked.
    const zarn::vu::AdvanceResult result =
        m_vif1.idle() ? zarn::vu::AdvanceResult{} : m_vif1.advance(kMaxTagsPerDispatch, kMaxMicroStepsPerDispatch);

    if (!s.vu1Launched && result.dma && result.dma->vif && result.dma->vif->status == 2) {
        s.vu1Launched = true;
        // The low 16 bits of the VIF code are a program address in 8-byte instructions: 0x10
        // becomes byte address 0x80.
        const std::uint32_t code = result.dma->vif->code;
        writeLine(stdout, "[bootstrap] first VU1 program launched by EE PC " + hex(pc) + " VIF=" + hex(code) +
                              " VU=" + hex(static_cast<std::uint64_t>(code & 0xFFFF) * 8));
    }
    const bool stopped = result.channel_status == 2 || (result.dma && result.dma->status == 8) ||
                         (result.step && result.step->status != 0 && result.step->status != 1);
    // Latched, so only the first stop is reported, with the channel registers as they stand after
    // the advance.
    if (!s.vifStopped && stopped) {
        s.vifStopped = true;
        std::string line = "[bootstrap] VIF1/VU stopped at EE PC " + hex(pc) +
                           " CHCR=" + hex(memory.readIORegister(0x1000'9000)) +
                           " MADR=" + hex(memory.readIORegister(0x1000'9010)) +
                           " QWC=" + hex(memory.readIORegister(0x1000'9020)) +
                           " TADR=" + hex(memory.readIORegister(0x1000'9030)) +
                           " channel=" + dec(result.channel_status);
        if (result.dma) {
            line += " DMA=" + dec(result.dma->status) + " tag=" + hex(result.dma->last_tag_address);
            if (result.dma->vif) {
                line += " VIF=" + dec(result.dma->vif->status) + " command=" + hex(result.dma->vif->code);
            }
        }
        if (result.step) {
            line += " VU=" + dec(result.step->status) + " address=" + hex(result.step->pc);
        }
        writeLine(stderr, line);
    }
    // In this and the next two lines the PC is that of the dispatch which first notices the
    // activity, not necessarily of the code that caused it.
    if (!s.firstPath2 && m_vif1.path2_packets() != 0) {
        s.firstPath2 = true;
        writeLine(stdout, "[bootstrap] first VIF1 GIF path 2 packet submitted by EE PC " + hex(pc));
    }
    if (!s.firstGsWrite && memory.gsWriteCount() != 0) {
        s.firstGsWrite = true;
        writeLine(stdout, "[bootstrap] first GS write observed by EE PC " + hex(pc));
    }
    if (!s.firstVifActivity &&
        (memory.vifWriteCount() != 0 || result.channel_status == 3 || result.channel_status == 4)) {
        s.firstVifActivity = true;
        writeLine(stdout, "[bootstrap] first VIF1 activity observed by EE PC " + hex(pc));
    }

    // service() above saw the count without this dispatch; from here on it is included, so the
    // first one is number 1.
    if (s.dispatchCount++ == 0) {
        writeLine(stdout, "[bootstrap] first EE dispatch " + hex(pc));
    }
    const std::uint32_t count = s.dispatchCount;
    if (s.probe && (count <= 8 || count % 4096 == 0)) {
        writeLine(stdout, "[bootstrap] dispatch " + dec(count) + " PC " + hex(pc));
    }
    // Gives the write watch its whole line cap again. The equality test relies on
    // nextCountedDispatch() returning this count, so that the quick path cannot step over it.
    if (m_settings.traceBootStack && count == kBootStackResetDispatch) {
        g_ps2PathWatchLogCount.reset();
    }
    // A sample, not a trace: the PC has to match on a dispatch that is a multiple of 4096.
    // Registers that cannot be read print as 0x0.
    if (s.probe && pc == kIpuWaitPc && count % 4096 == 0) {
        writeLine(stderr, "[probe:ipu-wait] cmd=" + hex(diagnosticRead64(memory, 0x1000'2000).value_or(0)) +
                              " ctrl=" + hex(diagnosticRead32(memory, 0x1000'2010).value_or(0)) +
                              " bp=" + hex(diagnosticRead32(memory, 0x1000'2020).value_or(0)) +
                              " chcr=" + hex(diagnosticRead32(memory, 0x1000'B400).value_or(0)) +
                              " madr=" + hex(diagnosticRead32(memory, 0x1000'B410).value_or(0)) +
                              " qwc=" + hex(diagnosticRead32(memory, 0x1000'B420).value_or(0)) +
                              " dstat=" + hex(diagnosticRead32(memory, 0x1000'E010).value_or(0)) +
                              " d_enable=" + hex(diagnosticRead32(memory, 0x1000'F520).value_or(0)));
    }
    if (m_settings.frameStride != 0 && count < s.dispatchLimit && count % m_settings.frameStride == 0) {
        writeLine(stdout, "[probe:checkpoint] dispatch=" + dec(count) + " pc=" + hex(pc));
        exportFrame(".dispatch-" + dec(count) + ".ppm", "Could not export the GS frame at dispatch " + dec(count));
    }
    if (s.pressesStarted > 0 && s.vblankCapturesRemaining > 0) {
        const std::uint64_t tick = m_vblankTick();
        // pressTick doubles as the last captured tick, so the tick of the press itself is skipped
        // and a later tick gives one frame however many dispatches it spans. Ticks that pass
        // between two dispatches are not captured.
        if (tick != s.pressTick) {
            s.pressTick = tick;
            writeLine(stdout, "[probe:vblank] tick=" + dec(tick) + " dispatch=" + dec(count) + " pc=" + hex(pc));
            exportFrame(".vblank-" + dec(tick) + ".ppm", "Could not export the GS frame at VBlank " + dec(tick));
            --s.vblankCapturesRemaining;
        }
    }
    if (s.probe && count >= s.dispatchLimit) {
        m_runtime.requestStop();
    }
    // Must follow the increment: it is computed from the new count and bounds how many dispatches
    // may leave early.
    s.quietBelow = nextCountedDispatch(count);
}

int printProbeSummary(PS2Runtime& runtime, const ProbeSettings& settings, const DispatchHookState& state) {
    PS2Memory& memory = runtime.memory();
    const GSRegisters& gs = memory.gs();
    writeLine(stdout, "[bootstrap] GS register writes: " + dec(memory.gsWriteCount()) + " PMODE=" + hex(gsPrivLoad(gs.pmode)) +
                          " SMODE2=" + hex(gsPrivLoad(gs.smode2)) + " DISPFB1=" + hex(gsPrivLoad(gs.dispfb1)) +
                          " DISPLAY1=" + hex(gsPrivLoad(gs.display1)) + " DISPFB2=" + hex(gsPrivLoad(gs.dispfb2)) +
                          " DISPLAY2=" + hex(gsPrivLoad(gs.display2)));
    writeLine(stdout, "[bootstrap] EE dispatch boundary calls: " + dec(state.dispatchCount));
    writeLine(stdout, "[probe:hash] rdram=" + hex(memoryHash(memory.getRDRAM(), memory.rdramSize())) +
                          " gs=" + hex(memoryHash(memory.getGSVRAM(), PS2Memory::kGsVramSize)));
    if (settings.framePath) {
        if (!exportProbeFrame(runtime.gs(), *settings.framePath)) {
            std::fputs("Could not export the GS probe frame\n", stderr);
            std::fflush(stderr);
            return 1;
        }
    }
    if (state.vblankCapturesRemaining > 0) {
        writeLine(stderr, "Probe ended with " + dec(state.vblankCapturesRemaining) + " VBlank captures remaining");
    }
    // A run is incomplete when it ended below its dispatch limit, an export failed, captures
    // remain or a pad step never started. A step that started but was still held counts as done.
    const bool incomplete = state.dispatchCount < state.dispatchLimit || state.probeFailure ||
                            state.vblankCapturesRemaining > 0 || state.nextStep < settings.schedule.size();
    return incomplete ? 1 : 0;
}

}  // namespace vantorra
