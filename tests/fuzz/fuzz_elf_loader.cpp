// The runtime's ELF loader on arbitrary files: every header, program-header
// table and segment layout is either loaded or refused with its line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ps2_runtime.h"

namespace {

// A fresh runtime now and then: every load adds a module entry.
PS2Runtime& runtime() {
    static std::unique_ptr<PS2Runtime> instance;
    static unsigned uses = 0;
    if (!instance || ++uses % 512 == 0) {
        instance = std::make_unique<PS2Runtime>();
        if (!instance->initialize("fuzz", true)) {
            std::abort();
        }
    }
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loader reads a path; the input lives in an anonymous in-memory file.
    static const int fd = ::memfd_create("fuzz.elf", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        (size != 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    runtime().loadELF(path);
    return 0;
}
