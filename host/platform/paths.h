// Where the host keeps its files on this platform.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vl::platform {

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Fails with "unknown path" when neither can be resolved.
Result<std::filesystem::path> roaming_data_dir();

// The system temporary folder.
std::filesystem::path temp_dir();

}  // namespace vl::platform
