// The host loop: one run of the guest program. The main thread presents the
// GS picture in the window (or only waits when headless), the GameThread runs
// the dispatch loop, the PCM pump feeds the audio stream, and shutdown brings
// every thread down within fixed time-outs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capped_log.h"
#include "host_platform.h"
#include "host_present.h"
#include "pcm_pump.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "ps2_syscalls.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One guest allocation of this size serves the PCM pump for the whole run; run passes its start,
// and a stack top inside it, to each block pull.
constexpr std::uint32_t kPcmAreaBytes = 0x4400;
// The stack top lies 0x10 bytes below the end of the area (0x4400 - 0x43F0), and because the area
// is allocated with an alignment of 16 it is a multiple of 16 too.
constexpr std::uint32_t kPcmStackTopOffset = 0x43F0;

// Kept across runs, like the presentation tick it guards.
vantorra::FrameLatchGate& latchGate() {
    static vantorra::FrameLatchGate gate;
    return gate;
}

// Refreshes the texture from the GS; width and height receive the size of the
// picture the texture now holds.
void UploadFrame(vantorra::host::Texture texture, PS2Runtime& runtime, std::uint32_t& width, std::uint32_t& height,
                 std::vector<std::uint8_t>& picture, std::vector<std::uint8_t>& staging) {
    // The gate only decides whether a new frame is latched. The copy below runs on every call, so
    // a window redrawing faster than the gate opens shows the last latched frame again.
    if (latchGate().shouldLatch(ps2_syscalls::GetCurrentVSyncTick())) {
        runtime.gs().latchHostPresentationFrame();
    }
    std::uint32_t w = 0, h = 0;
    if (runtime.gs().copyLatchedHostPresentationFrame(picture, w, h)) {
        // The texture keeps the fixed size it was created with in run, so width and height must go
        // back to the caller: they say how much of it, from the top left corner, to draw.
        vantorra::stagePicture(picture, w, h, staging);
        vantorra::host::updateTexture(texture, staging.data());
        width = w;
        height = h;
        return;
    }
    // With no latched picture to copy, the texture turns magenta at the default display size, and
    // the caller can draw it like any other frame.
    vantorra::fillMagenta(staging);
    vantorra::host::updateTexture(texture, staging.data());
    width = vantorra::kDefaultDisplayWidth;
    height = vantorra::kDefaultDisplayHeight;
}

// Body of the GameThread. The flag comes as a shared_ptr by value because run may detach this
// thread after a time-out and return; a reference to a local of run would then dangle. Both catch
// clauses are needed since an exception leaving a thread function ends the whole process.
void gameThreadMain(PS2Runtime* runtime, std::shared_ptr<std::atomic<bool>> done) {
    ThreadNaming::SetCurrentThreadName("GameThread");
    R5900Context& ctx = runtime->mainContext();
    try {
        runtime->dispatchLoop(runtime->memory().getRDRAM(), &ctx);
    } catch (const std::exception& e) {
        vantorra::writeLine(stderr, "Error during program execution at EE PC " + vantorra::hex(ctx.pc) + " RA " +
                                        vantorra::hex(getRegU32(&ctx, 31)) + ": " + e.what());
    } catch (...) {
        vantorra::writeLine(stderr, "Error during program execution: unknown exception");
    }
    // The count drops before the flag is set, and the flag is stored with release: once run reads
    // it as true with acquire, this thread is no longer in g_activeThreads.
    g_activeThreads.fetch_sub(1, std::memory_order_relaxed);
    done->store(true, std::memory_order_release);
}

// Polls every millisecond until `done` or the time-out; true when done.
template <typename Pred>
bool waitFor(std::chrono::milliseconds timeout, Pred done) {
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a time-out of 0.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

void PS2Runtime::run() {
    // Run start.
    m_stopRequested.store(false, std::memory_order_relaxed);
    // State left by an earlier run is cleared here, before this run starts any thread that could
    // use it.
    ps2_syscalls::SetGuestCrtMode(0);
    ps2_stubs::resetSifState();
    ps2_syscalls::resetSoundDriverRpcState();
    ps2_stubs::resetAudioStubState();
    ps2_stubs::resetGsSyncVCallbackState();
    ps2_stubs::resetMpegStubState();
    std::uint8_t* rdram = m_memory.getRDRAM();
    ps2_syscalls::initializeGuestKernelState(rdram);

    // The program starts with zero in its first two argument registers (r4, r5) and its stack
    // pointer (r29) at 0x1FFFFF0, 16 bytes below the 32 MB mark 0x2000000. The first argument of
    // _mm_set_epi64x is the upper half.
    m_cpuContext.r[4] = _mm_setzero_si128();
    m_cpuContext.r[5] = _mm_setzero_si128();
    m_cpuContext.r[29] = _mm_set_epi64x(0, 0x1FFFFF0);
    // Seeds the samples from the starting registers, so that a trace line printed before their
    // next update shows the entry state.
    m_sampledPc.store(m_cpuContext.pc, std::memory_order_relaxed);
    m_sampledRa.store(getRegU32(&m_cpuContext, 31), std::memory_order_relaxed);
    m_sampledSp.store(getRegU32(&m_cpuContext, 29), std::memory_order_relaxed);
    m_sampledGp.store(getRegU32(&m_cpuContext, 28), std::memory_order_relaxed);

    const bool hasWindow = vantorra::host::isWindowReady();
    vantorra::host::Texture texture{};
    if (hasWindow) {
        texture = vantorra::host::loadTexture(vantorra::kPresentTextureWidth, vantorra::kPresentTextureHeight);
        std::vector<std::uint8_t> blank(vantorra::kPresentTextureWidth * vantorra::kPresentTextureHeight * 4, 0);
        vantorra::host::updateTexture(texture, blank.data());
    }

    // The pump and everything it captures stay alive as long as its thread.
    std::unique_ptr<vantorra::PcmPump> pump;
    // Declared after the pump and so destroyed before it: the destructor requests a stop and joins
    // while the pump its thread points to still exists.
    std::jthread pumpThread;
    // A result of 0 is not fatal: the run goes on without a pump, and shutdown skips both the join
    // and the free.
    const std::uint32_t pcmArea = guestMalloc(kPcmAreaBytes, 16);
    if (pcmArea != 0) {
        const bool audioReady = vantorra::host::isAudioDeviceReady();
        const bool trace = !hasWindow && vantorra::host::envPresent("ZARN_TRACE_OZM_PCM");
        const std::uint32_t stackTop = pcmArea + kPcmStackTopOffset;
        pump = std::make_unique<vantorra::PcmPump>(
            [this, stackTop, pcmArea](std::uint8_t* block) {
                return ps2_stubs::pullPalOzmPcmBlock(*this, stackTop, pcmArea, block);
            },
            [this] { return isStopRequested(); }, audioReady, trace);
        pumpThread = std::jthread([p = pump.get()](std::stop_token stop) {
            ThreadNaming::SetCurrentThreadName("PcmPump");
            p->run(stop);
        });
    }

    // Must be set before the thread starts. Stored afterwards, it could overwrite the decrement of
    // a game thread that ended at once, and the present loop would go on waiting for it.
    g_activeThreads.store(1, std::memory_order_relaxed);
    auto gameDone = std::make_shared<std::atomic<bool>>(false);
    std::thread gameThread(gameThreadMain, this, gameDone);
    ps2_syscalls::EnsureVSyncWorkerRunning(rdram, this);

    const bool sampling = vantorra::host::envPresent("ZARN_TRACE_GUEST_WAIT");
    auto nextSample = Clock::now() + 5s;

    // Present loop.
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> staging;
    // The loop outlives the game thread while other guest threads are still counted; it ends when
    // the count reaches 0 or a stop is requested.
    while (!isStopRequested() && g_activeThreads.load(std::memory_order_relaxed) > 0) {
        if (sampling && Clock::now() >= nextSample) {
            vantorra::writeLine(stderr, "[guest:sample] pc=" + vantorra::hex(m_sampledPc.load()) +
                                            " ra=" + vantorra::hex(m_sampledRa.load()) +
                                            " threads=" + std::to_string(g_activeThreads.load()));
            // Adding to the planned time rather than to the current one keeps the samples five
            // seconds apart on average, whatever the loop's own delay.
            nextSample += 5s;
        }
        if (!hasWindow) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        std::uint32_t width = vantorra::kDefaultDisplayWidth;
        std::uint32_t height = vantorra::kDefaultDisplayHeight;
        UploadFrame(texture, *this, width, height, picture, staging);
        vantorra::host::beginDrawing();
        vantorra::host::clearBackgroundBlack();
        // The window size is asked for again on each frame, so a resize takes effect with the next
        // one.
        const auto dest = vantorra::fitPictureInWindow(width, height, vantorra::host::screenWidth(),
                                                       vantorra::host::screenHeight());
        // At least 1 in each direction, so the source rectangle is never empty.
        const float fw = static_cast<float>(std::max<std::uint32_t>(1, width));
        const float fh = static_cast<float>(std::max<std::uint32_t>(1, height));
        vantorra::host::drawTexture(texture, {0, 0, fw, fh}, {dest.x, dest.y, dest.width, dest.height});
        vantorra::host::endDrawing();
        if (vantorra::host::windowShouldClose()) {
            requestStop();
            break;
        }
    }

    // Shutdown.
    requestStop();
    // std::thread has no timed join, so the flag stands in for one. It is read again below, so a
    // thread finishing just after the two seconds is still joined.
    waitFor(2000ms, [&] { return gameDone->load(std::memory_order_acquire); });
    if (gameThread.joinable()) {
        if (gameDone->load(std::memory_order_acquire)) {
            gameThread.join();
        } else {
            vantorra::writeLine(stderr, "[run] game thread did not stop within timeout; detaching");
            gameThread.detach();
            m_leftThreadsRunning.store(true, std::memory_order_relaxed);
        }
    }
    // A game thread detached above is still counted here until it ends. With the second stop
    // request, the waits for guest threads add up to about 2 + 1 + 1 = 4 seconds at worst.
    auto noGuestThreads = [] { return g_activeThreads.load(std::memory_order_relaxed) < 1; };
    if (!waitFor(1000ms, noGuestThreads) && g_activeThreads.load(std::memory_order_relaxed) > 0) {
        requestStop();
        waitFor(1000ms, noGuestThreads);
    }
    if (g_activeThreads.load(std::memory_order_relaxed) != 0) {
        vantorra::writeLine(stderr,
                            "[run] guest host threads did not stop within timeout; detaching remaining worker threads");
        ps2_syscalls::detachAllGuestHostThreads();
        m_leftThreadsRunning.store(true, std::memory_order_relaxed);
    } else {
        ps2_syscalls::joinAllGuestHostThreads();
    }
    // The block count is read only after the join, when the pump thread can no longer change it.
    if (pumpThread.joinable()) {
        pumpThread.request_stop();
        pumpThread.join();
        if (!hasWindow) {
            vantorra::writeLine(stdout, "[probe:pcm] transferred_blocks=" + std::to_string(pump->transferredBlocks()));
        }
    }
    // Freed only after the pump thread is joined, since its pulls use this area.
    if (pcmArea != 0) {
        guestFree(pcmArea);
    }
    // The texture goes first, while the window it was made for is still open.
    if (hasWindow) {
        vantorra::host::unloadTexture(texture);
        vantorra::host::closeWindow();
    }
    const std::int32_t left = g_activeThreads.load(std::memory_order_relaxed);
    if (left > 0) {
        vantorra::writeLine(stderr, "[run] warning: " + std::to_string(left) +
                                        " guest worker thread(s) still active during shutdown.");
    }
}
