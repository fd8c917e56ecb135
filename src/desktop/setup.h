#pragma once
// The setup step: runs once when the event loop starts, after the declared
// windows exist and before any command is delivered. Always reports success.
#include <filesystem>

#include "api/app_handle.h"
#include "core/result.h"

namespace belvarin::desktop {

void app_setup(AppHandle& app, bool safeBound);

// Copies <resource dir>/resources into <config dir>/resources when the latter
// is missing. The copy is built in a temporary sibling folder and renamed into
// place only when complete, so an interrupted copy is retried at the next start.
Status initialize_app_resources(AppHandle& app);

Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace belvarin::desktop
