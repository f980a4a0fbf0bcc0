// Host path helpers behind PS2Runtime::IoPaths, the process-wide record of
// where the guest's "host0:", "cdrom0:" and "mc0:" devices, the disc image and
// the ROMVER file live on the host.
#pragma once

#include <filesystem>

namespace vantorra {

// The absolute, lexically normal form of a path; an empty path stays empty.
// When the path cannot be made absolute it is only normalised.
std::filesystem::path normalizeAbsolutePath(const std::filesystem::path& path);

}  // namespace vantorra
