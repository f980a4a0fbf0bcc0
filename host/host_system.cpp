// The operating-system calls every back end shares: environment reads,
// thread names and the guest memories' blocks.
#include "host_platform.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace vantorra::host {

// ---- environment and threads ------------------------------------------------

#if defined(_WIN32)
namespace {
std::optional<std::wstring> readEnvWide(const char* name) {
    std::wstring wname(name, name + std::strlen(name));
    DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring value(needed, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    value.resize(got);
    return value;
}
}  // namespace

std::optional<std::string> readEnv(const char* name) {
    auto wide = readEnvWide(name);
    if (!wide) {
        return std::nullopt;
    }
    const std::u8string utf8 = std::filesystem::path(*wide).u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::optional<std::filesystem::path> readEnvPath(const char* name) {
    auto wide = readEnvWide(name);
    if (!wide || wide->empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(*wide);
}

#else
std::optional<std::string> readEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> readEnvPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

#endif

bool envPresent(const char* name) { return readEnv(name).has_value(); }

// ---- guest memories -------------------------------------------------------------

#if defined(_WIN32)
std::uint8_t* allocateZeroedBlock(std::size_t size) {
    // Committed pages read as zero and are backed on first touch.
    void* block = VirtualAlloc(nullptr, size != 0 ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return static_cast<std::uint8_t*>(block);
}

void freeZeroedBlock(std::uint8_t* block, std::size_t) {
    if (block != nullptr) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
}
#else
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t blockBytes(std::size_t size) { return size != 0 ? size : 1; }
}  // namespace

std::uint8_t* allocateZeroedBlock(std::size_t size) {
    const std::size_t bytes = blockBytes(size);
    if (bytes < kHugePage) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block);
    }
    // Huge pages need 2 MiB alignment: map one huge page more and give back
    // the unaligned ends.
    const std::size_t mapped = bytes + kHugePage;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        return nullptr;
    }
    auto* start = static_cast<std::uint8_t*>(area);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    auto* aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
    if (aligned != start) {
        munmap(start, static_cast<std::size_t>(aligned - start));
    }
    std::uint8_t* end = start + mapped;
    std::uint8_t* blockEnd = aligned + bytes;
    if (end != blockEnd) {
        munmap(blockEnd, static_cast<std::size_t>(end - blockEnd));
    }
#if defined(MADV_HUGEPAGE)
    madvise(aligned, bytes, MADV_HUGEPAGE);  // advice only: refused where unsupported
#endif
    // The pages are made now rather than at their first touch: zeroing a huge
    // page, or compacting memory for one, inside guest code stalls the guest
    // while it holds the guest execution lock, and a thread that has to wait
    // for the lock then moves where the guest is preempted. Kernels before
    // 5.14 refuse the request and make the pages at first touch.
#if defined(MADV_POPULATE_WRITE)
    madvise(aligned, bytes, MADV_POPULATE_WRITE);
#endif
    return aligned;
}

void freeZeroedBlock(std::uint8_t* block, std::size_t size) {
    if (block != nullptr) {
        munmap(block, blockBytes(size));
    }
}
#endif

}  // namespace vantorra::host

namespace ThreadNaming {
#if defined(_WIN32)
void SetCurrentThreadName(const char* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    const auto fn = kernel == nullptr ? nullptr
                                      : reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
                                            GetProcAddress(kernel, "SetThreadDescription")));
    if (fn != nullptr) {
        // Byte by byte: each byte of the name becomes one wide character.
        std::wstring wname;
        for (const char* c = name; *c != '\0'; ++c) {
            wname.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
        }
        fn(GetCurrentThread(), wname.c_str());
    }
}
#else
void SetCurrentThreadName(const char* name) {
    // Linux limits names to 15 characters plus the terminator.
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}
#endif
}  // namespace ThreadNaming
