// Host path helpers behind PS2Runtime::IoPaths, the process-wide record of
// where the guest's "host0:", "cdrom0:" and "mc0:" devices, the disc image and
// the ROMVER file live on the host.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vantorra {

// The absolute, lexically normal form of a path; an empty path stays empty.
// When the path cannot be made absolute it is only normalised.
std::filesystem::path normalizeAbsolutePath(const std::filesystem::path& path);

// fopen for host paths. A path held as text is the text std::filesystem::path
// gives (UTF-8 on Windows, where the C runtime's narrow fopen would read it in
// the ANSI code page): Windows opens it by its wide-character form.
std::FILE* openHostFile(const std::filesystem::path& path, const char* mode);
std::FILE* openHostFile(const std::string& pathText, const char* mode);

}  // namespace vantorra
