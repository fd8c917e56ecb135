#pragma once
// File access that a symbolic link cannot divert. A path is first resolved
// (every link replaced by where it points, also a link whose target does not
// exist yet), the caller checks the resolved path, and the work then runs on
// that path without following any link: each folder on the way is entered
// with O_NOFOLLOW, the last component is opened, created, renamed or removed
// relative to its folder's descriptor. A link that appears between the check
// and the work makes the work fail instead of leading elsewhere.
//
// Windows: links there need an administrator or developer mode to make, and
// its handles are not opened relative to a folder here; the same calls work
// on the resolved path (the check still sees through links, the work itself
// does not hold against one made between the two).
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace belvarin::files {

// The absolute `path` with every symbolic link on it resolved, dangling ones
// included, and "." and ".." taken out; what does not exist is taken as
// written. Fails on a loop of links.
Expected<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder that holds `path`'s last component, entered without following a
// link, and that component's name.
struct Parent {
  Fd folder;
  std::string name;
};
Expected<Parent> open_parent(const std::filesystem::path& path);

// Opens the file `path` (open(2) flags) without following a link anywhere on
// it. A link as the last component fails with "is a symbolic link".
Expected<Fd> open_file(const std::filesystem::path& path, int flags, unsigned mode = 0666);

// Opens a regular file as open_file does; anything else (a folder, a FIFO
// that would hold the open until the other end comes, a device) fails with
// "not a regular file".
Expected<Fd> open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0666);
Expected<Fd> open_regular_for_reading(const std::filesystem::path& path);

// The whole content of a regular file opened as above.
Expected<QByteArray> read_regular_file(const std::filesystem::path& path);

struct EntryInfo {
  bool exists = false;
  bool isFile = false;
  bool isDirectory = false;
  bool isSymlink = false;
  std::uint64_t size = 0;
  unsigned mode = 0;
  std::int64_t mtimeMs = 0, atimeMs = 0, ctimeMs = 0;
};
// What the last component of `path` is, the link itself when it is one.
Expected<EntryInfo> entry_info(const std::filesystem::path& path);

struct DirEntry {
  std::string name;
  bool isFile = false, isDirectory = false, isSymlink = false;
};
// The entries of the folder `path`, each described itself (a link as a link).
Expected<std::vector<DirEntry>> list_folder(const std::filesystem::path& path);

// Makes the folder `path`; with `recursive` also every missing one above it,
// entering each without following a link.
Status make_folder(const std::filesystem::path& path, bool recursive);

// Removes the last component of `path` (a link itself, never what it points
// at); with `recursive` a folder and everything in it, never leaving the tree
// through a link inside it.
Status remove_entry(const std::filesystem::path& path, bool recursive);

// Renames the last component of `from` to that of `to` (a link is moved or
// replaced as the link it is).
Status rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets the length of the regular file `path`.
Status truncate_file(const std::filesystem::path& path, std::uint64_t length);

// A replacement of a whole file: the new content goes to a file created beside
// the target, reaches the disk on commit and is renamed over the target only
// then. A link named as the target is replaced, never followed; an existing
// target's permissions are kept. Dropped uncommitted, the file beside is
// removed and the target stays as it was.
class StagedFile {
 public:
  static Expected<StagedFile> begin(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Where to write the new content.
  int fd() const { return file_.get(); }
  // Flushes and renames into place; afterwards fd() is closed.
  Status commit();

 private:
  StagedFile() = default;
  void discard();

  std::filesystem::path target_;
  Parent parent_;
  std::string staged_;
  Fd file_;
  bool done_ = false;
};

// Replaces the file `path` whole through a StagedFile: no link on the way is
// followed, and a link as the last component is replaced.
Status replace_whole(const std::filesystem::path& path, QByteArrayView data);

// Writes all of `data` to `fd`.
Status write_all(int fd, const char* data, std::size_t size);

// The system's text for an errno value.
std::string error_text(int error);

}  // namespace belvarin::files
