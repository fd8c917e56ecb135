#pragma once
// Writing a file so that whoever reads it, or a kill or power loss at any
// moment, finds either the old content or the new one, never a mix or a
// truncated file: the new content goes to a file beside the target, reaches
// the disk, and is then renamed over it.
#include <QByteArrayView>
#include <filesystem>

#include "core/result.h"

namespace belvarin {

// On failure the target is unchanged and the error is the system's reason.
Status replace_file(const std::filesystem::path& path, QByteArrayView data);

}  // namespace belvarin
