#include "core/file_replace.h"

#include "core/file_access.h"

#include <system_error>

namespace belvarin {

Status replace_file(const std::filesystem::path& path, QByteArrayView data) {
  // The new content is written beside the target (so the rename stays on one
  // file system), reaches the disk and only then is renamed over it; a
  // failure on the way removes it and leaves the target alone. The folders
  // are the caller's, links among them included (a configuration folder that
  // is a link to another disk); a link named as the target itself is
  // replaced, never followed out to where it points.
  std::error_code ec;
  const std::filesystem::path target = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) return Error{ec.message()};
  auto folder = files::resolve_links(target.parent_path());
  if (!folder) return Error{folder.error()};
  return files::replace_whole(folder.value() / target.filename(), data);
}

}  // namespace belvarin
