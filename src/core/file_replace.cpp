#include "core/file_replace.h"

#include "core/file_access.h"

namespace belvarin {

Status replace_file(const std::filesystem::path& path, QByteArrayView data) {
  // The new content is written beside the target (so the rename stays on one
  // file system), reaches the disk and only then is renamed over it; a
  // failure on the way removes it and leaves the target alone. A link named
  // as the target is replaced, never followed out to where it points.
  auto staged = files::StagedFile::begin(path);
  if (!staged) return Error{staged.error()};
  if (auto failed = files::write_all(staged.value().fd(), data.data(), static_cast<std::size_t>(data.size()))) return failed;
  return staged.value().commit();
}

}  // namespace belvarin
