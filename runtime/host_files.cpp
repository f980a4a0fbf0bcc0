// Opening host files by path on every platform.
#include "io_paths.h"

namespace vantorra {

std::FILE* openHostFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into
        // another wide character.
        wideMode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* openHostFile(const std::string& pathText, const char* mode) {
#if defined(_WIN32)
    // Built from char8_t, the path decodes the bytes as UTF-8, then goes to the wide-character
    // overload.
    return openHostFile(std::filesystem::path(std::u8string(pathText.begin(), pathText.end())), mode);
#else
    return std::fopen(pathText.c_str(), mode);
#endif
}

}  // namespace vantorra
