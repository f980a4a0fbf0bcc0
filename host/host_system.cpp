// The operating-system calls every back end shares: environment reads and
// thread names.
#include "host_platform.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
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
