#pragma once
// The per-user folders named after the application identifier. On Windows they
// are the known folders; elsewhere the XDG folders stand in for them.
#include <filesystem>

#include "core/result.h"

namespace belvarin::paths {

inline constexpr const char* kIdentifier = "com.kx.belvarin.windows";

// Roaming application data + identifier (XDG_CONFIG_HOME elsewhere).
Expected<std::filesystem::path> config_dir();
// Local application data + identifier (XDG_DATA_HOME elsewhere).
Expected<std::filesystem::path> local_data_dir();
// Local application data + identifier + "logs".
Expected<std::filesystem::path> log_dir();
// The folder of the running executable.
Expected<std::filesystem::path> resource_dir();

// A path as display text; characters without a Unicode form become U+FFFD.
std::string display(const std::filesystem::path& p);

}  // namespace belvarin::paths
