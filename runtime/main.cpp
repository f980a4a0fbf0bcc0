// The entry program: turns the command line and a few environment settings
// into one configured run of the guest game, then hands control to
// PS2Runtime::run. It runs on the main thread, which becomes the present loop.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "ee_vif1.h"
#include "host_platform.h"
#include "ps2_registry.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"

namespace {

constexpr const char* kWindowTitle = "Krellmaw - Zarn of Oskel";
constexpr const char* kSaveFolderName = "Vantorra";
constexpr const char* kUsage = "Usage: Vantorra.exe [--probe[=dispatches]] <extracted/SKZR_418.07> [original.iso]\n";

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

// An unsigned decimal number that uses up the whole text.
std::optional<std::uint32_t> parseDispatchLimit(const std::string& text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFF'FFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool isRegularFile(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::filesystem::path absoluteOf(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path result = std::filesystem::absolute(path, ec);
    return ec ? path : result;
}

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Run mode: "--probe" or "--probe=N", only as the first argument.
    bool probe = false;
    std::uint32_t dispatchLimit = 2;
    if (argc >= 2) {
        const std::string first = argv[1];
        if (first == "--probe") {
            probe = true;
        } else if (first.rfind("--probe=", 0) == 0) {
            const std::optional<std::uint32_t> limit = parseDispatchLimit(first.substr(8));
            if (!limit || *limit < 2) {
                std::fputs("Invalid probe dispatch limit\n", stderr);
                return 2;
            }
            probe = true;
            dispatchLimit = *limit;
        }
    }

    // 2. Argument count and the two files.
    const int exeIndex = probe ? 2 : 1;
    if (argc != exeIndex + 1 && argc != exeIndex + 2) {
        return usage();
    }
    if (!isRegularFile(argv[exeIndex])) {
        return usage();
    }
    const bool hasDiscImage = argc == exeIndex + 2;
    if (hasDiscImage && !isRegularFile(argv[exeIndex + 1])) {
        return usage();
    }

    // 3. The executable path, made absolute (not normalised).
    const std::filesystem::path elfPath = absoluteOf(argv[exeIndex]);
    (void)dispatchLimit;

    // 4-5. The runtime. A window that fails to open adds no line of ours.
    auto runtime = std::make_unique<PS2Runtime>();
    if (!runtime->initialize(kWindowTitle, probe)) {
        return 1;
    }

    // 6-7. The GIF path 1 sink and the VIF1 bridge.
    auto gifSink = std::make_unique<RuntimeGif>(runtime->memory());
    auto vif1 = std::make_unique<zarn::vu::EeVif1>(runtime->memory(), gifSink.get());

    // 8. Every translated function.
    registerAllFunctions(*runtime);

    // 10. The guest executable; the loader prints its own reason.
    if (!runtime->loadELF(elfPath.string())) {
        return 1;
    }

    // 11. Host paths chosen by the command line and the environment.
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (hasDiscImage) {
        paths.cdImage = absoluteOf(argv[exeIndex + 1]);
    }
    if (auto localAppData = vantorra::host::readEnvPath("LOCALAPPDATA")) {
        paths.mcRoot = *localAppData / kSaveFolderName / "Saves";
    }
    if (auto romver = vantorra::host::readEnvPath("ZARN_ROMVER")) {
        const std::filesystem::path romverPath = absoluteOf(*romver);
        std::error_code ec;
        const bool regular = std::filesystem::is_regular_file(romverPath, ec);
        const std::uintmax_t size = regular ? std::filesystem::file_size(romverPath, ec) : 0;
        if (!regular || ec || size != 16) {
            std::fputs("ZARN_ROMVER must point to an extracted 16-byte ROMVER file\n", stderr);
            return 2;
        }
        paths.romverPath = romverPath;
    }
    PS2Runtime::setIoPaths(paths);

    // 14. The run: returns once the window closed, no thread runs guest code
    // any more, or the probe limit was reached.
    runtime->run();

    // 15. No hook survives the run.
    runtime->setDispatchHook({});

    // 18. Tear-down in order: the bridge, then the runtime.
    vif1.reset();
    gifSink.reset();
    runtime.reset();
    return 0;
}
