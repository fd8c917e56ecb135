#include "core/file_replace.h"

#include <QSaveFile>

namespace belvarin {

Status replace_file(const std::filesystem::path& path, QByteArrayView data) {
  // QSaveFile writes a temporary file in the target's folder (so the rename
  // stays on one file system), keeps the target's permissions, flushes to the
  // disk on commit and renames only then; dropped uncommitted, it removes the
  // temporary file and leaves the target alone.
  QSaveFile file(QString::fromStdU16String(path.u16string()));
  if (!file.open(QIODevice::WriteOnly)) return Error{file.errorString().toStdString()};
  if (file.write(data.data(), data.size()) != data.size()) {
    const std::string why = file.errorString().toStdString();
    file.cancelWriting();
    return Error{why};
  }
  if (!file.commit()) return Error{file.errorString().toStdString()};
  return std::nullopt;
}

}  // namespace belvarin
