// The entry program: turns the command line and a few environment settings
// into one configured run of the guest game, then hands control to
// PS2Runtime::run. It runs on the main thread, which becomes the present loop.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dispatch_hook.h"
#include "ee_vif1.h"
#include "probe_settings.h"
#include "ps2_registry.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "startup_settings.h"

namespace {

// The GIF path 1 sink handed to the VIF1 bridge: every kick goes to the
// memory as one path 1 packet, drained at once.
class RuntimeGif final : public zarn::vu::GifPath1 {
public:
    explicit RuntimeGif(PS2Memory& memory) : m_memory(memory) {}
    ~RuntimeGif() override = default;

    bool submit(std::span<const std::array<std::uint32_t, 4>> quadwords) override {
        m_memory.submitGifPacket(GifPathId::Path1, reinterpret_cast<const std::uint8_t*>(quadwords.data()),
                                 static_cast<std::uint32_t>(quadwords.size() * 16), true, false);
        return true;
    }

private:
    PS2Memory& m_memory;
};

}  // namespace

int main(int argc, char** argv) {
    // 1-3. Run mode, arguments, the absolute executable path.
    const vantorra::CommandLineResult parsed =
        vantorra::parseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (!parsed.commandLine) {
        return parsed.exitCode;
    }
    const vantorra::CommandLine& cl = *parsed.commandLine;

    // 4-5. The runtime. A window that fails to open adds no line of ours.
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize(vantorra::kWindowTitle, cl.probe)) {
        return 1;
    }

    // 6-7. The GIF path 1 sink and the VIF1 bridge; from here on the VIF1 DMA
    // registers belong to the bridge.
    auto gifSink = std::make_unique<RuntimeGif>(runtime->memory());
    auto vif1 = std::make_unique<zarn::vu::EeVif1>(runtime->memory(), gifSink.get());

    // 8. Every translated function.
    registerAllFunctions(*runtime);

    // The hook state and the probe settings outlive the run, and stay alive
    // for a GameThread the run may have had to detach.
    static vantorra::ProbeSettings probeSettings;
    static vantorra::DispatchHookState hookState;
    const vantorra::EnvReader env = vantorra::processEnvironment();

    // 9. Probe mode: trace wrappers and the write-watch address.
    if (cl.probe) {
        if (const int code = vantorra::applyProbeLoadSettings(*runtime, probeSettings, env); code != 0) {
            return code;
        }
    }

    // 10. The guest executable; the loader prints its own reason.
    if (!runtime->loadELF(cl.executable.string())) {
        return 1;
    }

    // 11. Host paths chosen by the command line and the environment.
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (!vantorra::applyHostPathSettings(paths, cl.discImage)) {
        return 2;
    }
    PS2Runtime::setIoPaths(paths);

    // 12. Probe mode: the pad schedule and frame exports.
    if (cl.probe) {
        if (const int code = vantorra::readProbeRunSettings(probeSettings, cl.dispatchLimit, env); code != 0) {
            return code;
        }
    }

    // 13. The dispatch hook, first service due now.
    hookState.probe = cl.probe;
    hookState.dispatchLimit = cl.dispatchLimit;
    hookState.currentMask = probeSettings.padMask;
    hookState.vblankCapturesRemaining = probeSettings.vblankFrames;
    hookState.nextService = vantorra::DispatchHookState::Clock::now();
    runtime->setDispatchHook(vantorra::DispatchHook(*runtime, *vif1, probeSettings, hookState));

    // 14. The run: returns once the window closed, no thread runs guest code
    // any more, or the probe limit was reached.
    runtime->run();

    // 15-16. No hook survives the run, and no scripted press stays held. A
    // detached GameThread may still be inside the hook: it keeps it.
    if (!runtime->leftThreadsRunning()) {
        runtime->setDispatchHook({});
    }
    if (hookState.holdCountdown != 0) {
        ps2_stubs::clearPadOverrideState();
    }

    // 17. The probe summary decides the exit code.
    const int exitCode = cl.probe ? vantorra::printProbeSummary(*runtime, probeSettings, hookState) : 0;

    // A thread the run had to detach may still reach the runtime and the
    // bridge: end the process without destroying what it can touch.
    if (runtime->leftThreadsRunning()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    }

    // 18. Tear-down in order: the path copy, the bridge, then the runtime.
    vif1.reset();
    gifSink.reset();
    runtime.reset();
    return exitCode;
}
