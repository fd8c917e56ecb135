/*
 * Resolves paths, then reads, lists, creates, replaces and removes what they name, with one
 * implementation for POSIX and one for Windows. On POSIX the file operations go through
 * open_parent, whose walk opens folder after folder from the root; the last system call is then
 * made relative to that folder's descriptor. The Windows half works on whole paths and leaves the
 * folder descriptor empty. A whole-file replacement runs as StagedFile::begin, write_all and
 * commit, and dropping the object before commit discards the staged file. An empty Status means
 * success.
 */
#include "core/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <fstream>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace belvarin::files {
namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path (Linux: 40).
constexpr int kMaxLinks = 40;

Error errno_error(int error) { return Error{error_text(error)}; }

// Splits a path into its components without the root. The empty component that a trailing slash
// produces is dropped, so "/a/b/" and "/a/b" both give "a" and "b"; "." and ".." are kept for the
// caller to deal with.
std::vector<std::string> parts_of(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    const std::string text = part.string();
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

// The name is the target's with a leading dot, eight random characters and ".part", for example
// ".x.conf.k3v09qab.part". It can still collide with an existing file, so begin creates it with an
// exclusive open.
std::string staged_name(const std::string& name) {
  // One generator per thread, so concurrent replacements need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kDigits[random() % 36];
  return "." + name + "." + suffix + ".part";
}

}  // namespace

std::string error_text(int error) {
  // An open with O_NOFOLLOW reports a link as ELOOP, whose system text speaks of too many levels
  // and would mislead here.
  if (error == ELOOP) return "is a symbolic link";
  return std::generic_category().message(error);
}

// Works through a queue of components, with `done` as the link-free part so far; a link's target
// is put at the front of the queue. For "/a/l/x" with l pointing to "../b", `done` is "/a" when l
// is met, the queue becomes "..", "b", "x", and the result is "/b/x".
Expected<fs::path> resolve_links(const fs::path& path) {
  if (!path.is_absolute()) return Error{"not an absolute path"};
  fs::path done = path.root_path();
  std::deque<std::string> todo;
  for (const auto& part : parts_of(path)) todo.push_back(part);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // `done` holds no link, so its parent is the real one.
      if (done != done.root_path()) done = done.parent_path();
      continue;
    }
    fs::path next = done / name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (!ec && fs::is_symlink(status)) {
      // Counts links over the whole path, not per component: the 41st one ends the call, which is
      // also how a loop of links terminates.
      if (++links > kMaxLinks) return Error{"too many levels of symbolic links"};
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return Error{ec.message()};
      const auto targetParts = parts_of(target);
      todo.insert(todo.begin(), targetParts.begin(), targetParts.end());
      // An absolute target starts again from its root. A relative one continues from `done`, which
      // is still the folder holding the link because the link's own name was not appended.
      if (target.is_absolute()) done = target.root_path();
      continue;
    }
    // What does not exist (or cannot be looked at) is taken as written; the
    // work on it then fails or creates it, never through a link.
    done = std::move(next);
  }
  return done;
}

Status replace_whole(const fs::path& path, QByteArrayView data) {
  auto staged = StagedFile::begin(path);
  if (!staged) return Error{staged.error()};
  // A Status that tests true holds an error. Returning here destroys `staged` uncommitted, which
  // removes the partly written file and leaves the target alone.
  if (auto failed = write_all(staged.value().fd(), data.data(), static_cast<std::size_t>(data.size()))) return failed;
  return staged.value().commit();
}

// Lets begin hand its local object out. The staged file changes owner with the move, so the source
// is marked done; otherwise its destructor could remove the file the new object is still writing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      parent_(std::move(other.parent_)),
      staged_(std::move(other.staged_)),
      file_(std::move(other.file_)),
      done_(other.done_) {
  other.done_ = true;
}

// The old descriptor moves into `gone` and is closed when that leaves scope, after the new one is
// in place. Assigning an empty Fd is therefore how this code closes a descriptor early.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Fd gone(release());
    fd_ = other.release();
  }
  return *this;
}

#ifndef _WIN32

namespace {

#ifdef O_PATH
// A folder only passed through needs no read permission, as in a path lookup.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH, passing through a folder does require read permission on it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Repeats an open that a signal interrupted. A failure returns -1 with errno set, which callers
// must read before another call overwrites it; `mode` matters only when the flags create a file.
int retry_open(int dirfd, const char* name, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder opened with O_NOFOLLOW fails on a link as on a file ("not a
// directory"); say which it was.
int refusal(int dirfd, const char* name, int error) {
  struct stat st {};
  if ((error == ENOTDIR || error == ELOOP) && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return ELOOP;
  return error;
}

// Enters every folder of `path` but its last `keep` components, from the
// root, without following a link; `create` makes the missing ones.
Expected<Fd> walk(const fs::path& given, std::size_t keep, bool create = false) {
  std::error_code ec;
  // A relative path is taken from the current directory, since the walk below always begins at
  // "/".
  const fs::path path = given.is_absolute() ? given : fs::absolute(given, ec);
  if (ec) return Error{ec.message()};
  const auto parts = parts_of(path);
  // The root has no components, so with `keep` of 1 it is refused as an invalid argument.
  if (parts.size() < keep) return errno_error(EINVAL);
  Fd folder(retry_open(AT_FDCWD, "/", kFolderFlags));
  if (!folder) return errno_error(errno);
  // For "/a/b/c" and `keep` of 1 this opens a and b and leaves c to the caller. Adding `keep` to
  // i, rather than subtracting it from the size, keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + keep < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    Fd next(retry_open(folder.get(), name, kFolderFlags));
    if (!next && errno == ENOENT && create) {
      // EEXIST means the folder appeared after the failed open. It is simply opened again, and
      // that open still refuses a link or a plain file.
      if (::mkdirat(folder.get(), name, 0777) != 0 && errno != EEXIST) return errno_error(errno);
      next = Fd(retry_open(folder.get(), name, kFolderFlags));
    }
    if (!next) return errno_error(refusal(folder.get(), name, errno));
    // The previous folder is closed only now, because opening the next one needed its descriptor.
    folder = std::move(next);
  }
  return folder;
}

// Whole milliseconds, the rest cut off: 2 s and 345678901 ns give 2345.
std::int64_t millis(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Removes `name` in `dirfd` and, for a folder, all it holds first.
int remove_tree(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // The lookup does not follow links, so a link to a folder counts as a non-folder here and is
  // unlinked itself.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
  const int fd = retry_open(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refusal(dirfd, name, errno);
  // On success the stream owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // The names are collected before anything is removed, because removing entries during readdir
  // leaves it unspecified which of the remaining ones are reported.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  int error = 0;
  for (const auto& n : names) {
    // An entry that has meanwhile vanished is no error. Another failure does not stop the loop:
    // the remaining entries are still tried, and the first error is the one reported.
    if (const int e = remove_tree(::dirfd(dir), n.c_str()); e != 0 && e != ENOENT && error == 0) error = e;
  }
  ::closedir(dir);
  if (error != 0) return error;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take fewer bytes than offered, so the loop advances by what was accepted until
// nothing is left. On an error, the part already written stays in the file.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// For "/etc/app/x.conf" this gives the open folder /etc/app and the name "x.conf". The last
// component itself is not looked at, so it may be missing or a link.
Expected<Parent> open_parent(const fs::path& path) {
  const auto parts = parts_of(path);
  if (parts.empty()) return errno_error(EINVAL);
  auto folder = walk(path, 1);
  if (!folder) return Error{folder.error()};
  return Parent{std::move(folder).value(), parts.back()};
}

Expected<Fd> open_file(const fs::path& path, int flags, unsigned mode) {
  auto parent = open_parent(path);
  if (!parent) return Error{parent.error()};
  Fd fd(retry_open(parent->folder.get(), parent->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return errno_error(errno);
  return fd;
}

Expected<Fd> open_regular(const fs::path& path, int flags, unsigned mode) {
  // Not held by a FIFO without its other end while its kind is looked at.
  auto fd = open_file(path, flags | O_NONBLOCK, mode);
  if (!fd) return fd;
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be used
  // even if the name has since been given to another.
  if (::fstat(fd->get(), &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Expected<Fd> open_regular_for_reading(const fs::path& path) { return open_regular(path, O_RDONLY); }

namespace {
// Up to `size` bytes, 0 at the end, -1 with errno on failure.
long read_some(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}
}  // namespace

Expected<EntryInfo> entry_info(const fs::path& path) {
  auto parent = open_parent(path);
  EntryInfo info;
  if (!parent) return Error{parent.error()};
  struct stat st {};
  if (::fstatat(parent->folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a missing last component counts as "does not exist" and returns the default info; a
    // missing folder on the way has already failed in open_parent.
    if (errno == ENOENT) return info;
    return errno_error(errno);
  }
  info.exists = true;
  info.isFile = S_ISREG(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.size = info.isFile ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.mode = st.st_mode;
  info.mtimeMs = millis(st.st_mtim);
  info.atimeMs = millis(st.st_atim);
  info.ctimeMs = millis(st.st_ctim);
  return info;
}

Expected<std::vector<DirEntry>> list_folder(const fs::path& path) {
  auto parent = open_parent(path);
  int fd = -1;
  if (parent) {
    // Opened for reading rather than with kFolderFlags, since an O_PATH descriptor cannot be used
    // to list entries.
    fd = retry_open(parent->folder.get(), parent->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_error(refusal(parent->folder.get(), parent->name.c_str(), errno));
  } else if (path == path.root_path()) {
    // The root has no parent to be opened from, so open_parent refuses it and it is opened
    // directly.
    fd = retry_open(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error(errno);
  } else {
    return Error{parent.error()};
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return errno_error(error);
  }
  std::vector<DirEntry> out;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry{e->d_name};
    struct stat st {};
    // An entry that cannot be examined, for instance because it was just removed, stays in the
    // list with its three kind flags false.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isFile = S_ISREG(st.st_mode);
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.isSymlink = S_ISLNK(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

Status make_folder(const fs::path& path, bool recursive) {
  auto parent = recursive ? [&]() -> Expected<Parent> {
    // The walk makes the folders above the last component and fails on a path with no components,
    // so back() below always has an element. The last folder is made by the shared mkdirat.
    auto folder = walk(path, 1, true);
    if (!folder) return Error{folder.error()};
    return Parent{std::move(folder).value(), parts_of(path).back()};
  }()
                          : open_parent(path);
  if (!parent) return Error{parent.error()};
  if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) == 0) return std::nullopt;
  const int error = errno;
  struct stat st {};
  // With `recursive`, a folder that is already there is success; a file or a link of that name is
  // still an error. Without it, an existing entry always fails.
  if (recursive && error == EEXIST && ::fstatat(parent->folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return std::nullopt;
  return errno_error(error);
}

Status remove_entry(const fs::path& path, bool recursive) {
  auto parent = open_parent(path);
  if (!parent) return Error{parent.error()};
  const char* name = parent->name.c_str();
  if (recursive) {
    if (const int error = remove_tree(parent->folder.get(), name)) return errno_error(error);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstatat(parent->folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno);
  // unlinkat removes a folder only with AT_REMOVEDIR, and then only an empty one.
  if (::unlinkat(parent->folder.get(), name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return errno_error(errno);
  return std::nullopt;
}

Status rename_entry(const fs::path& from, const fs::path& to) {
  auto source = open_parent(from);
  if (!source) return Error{source.error()};
  auto target = open_parent(to);
  if (!target) return Error{target.error()};
  // Both names are relative to their already opened folders. An existing file at the target is
  // replaced, and a move to another file system fails, as there is no copying fallback.
  if (::renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) != 0)
    return errno_error(errno);
  return std::nullopt;
}

Status truncate_file(const fs::path& path, std::uint64_t length) {
  // O_NONBLOCK keeps the open of a FIFO without a reader from waiting; the kind is then checked on
  // the descriptor before the length is changed. A length past the end extends the file with zero
  // bytes.
  auto fd = open_file(path, O_WRONLY | O_NONBLOCK);
  if (!fd) return Error{fd.error()};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  if (::ftruncate(fd->get(), static_cast<off_t>(length)) != 0) return errno_error(errno);
  return std::nullopt;
}

Expected<StagedFile> StagedFile::begin(const fs::path& target) {
  StagedFile staged;
  auto parent = open_parent(target);
  if (!parent) return Error{parent.error()};
  staged.target_ = target;
  staged.parent_ = std::move(parent).value();
  // The new file takes an existing target's permissions; a new one the usual
  // permissions less the umask.
  unsigned mode = 0666;
  struct stat st {};
  const bool present = ::fstatat(staged.parent_.folder.get(), staged.parent_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (present && S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  // Only a name collision leads to another try, with a fresh name, up to 16 in all. errno survives
  // the assignment because file_ holds no descriptor yet, so nothing is closed in between.
  for (int attempt = 0; attempt < 16 && !staged.file_; ++attempt) {
    staged.staged_ = staged_name(staged.parent_.name);
    staged.file_ = Fd(retry_open(staged.parent_.folder.get(), staged.staged_.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!staged.file_ && errno != EEXIST) return errno_error(errno);
  }
  if (!staged.file_) return errno_error(EEXIST);
  // The mode given to open is reduced by the umask, so the old permissions are set explicitly. The
  // mask strips the file type: 0100640 becomes 0640. A failure here is ignored and the replacement
  // goes on.
  if (present && S_ISREG(st.st_mode)) (void)::fchmod(staged.file_.get(), st.st_mode & 07777);
  return staged;
}

StagedFile::~StagedFile() { discard(); }

// Shared by the destructor and the failure paths of commit; done_ makes a second call do nothing.
// An object that never got as far as a name or an open folder has nothing to remove.
void StagedFile::discard() {
  if (done_ || staged_.empty() || !parent_.folder) return;
  done_ = true;
  file_ = Fd();
  ::unlinkat(parent_.folder.get(), staged_.c_str(), 0);
}

Status StagedFile::commit() {
  if (done_ || !file_) return Error{"the staged file is gone"};
  // The content must be on disk before the rename; otherwise a power loss could leave the target's
  // name on a file whose data never arrived. errno is saved first because discard makes system
  // calls of its own.
  if (::fsync(file_.get()) != 0) {
    const int error = errno;
    discard();
    return errno_error(error);
  }
  file_ = Fd();
  if (::renameat(parent_.folder.get(), staged_.c_str(), parent_.folder.get(), parent_.name.c_str()) != 0) {
    const int error = errno;
    discard();
    return errno_error(error);
  }
  // From here on the staged name no longer exists, and the destructor must not try to remove it.
  done_ = true;
  // The rename itself reaches the disk with the folder.
  Fd folder(retry_open(parent_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder was reopened for reading because an O_PATH descriptor cannot be synced. The result
  // is ignored, since the new content is already in place under the target's name.
  if (folder) (void)::fsync(folder.get());
  return std::nullopt;
}

#else  // _WIN32

Fd::~Fd() {
  if (fd_ >= 0) ::_close(fd_);
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // _write returns an int, so a piece is limited to 2^30 bytes, which fits; 3 GiB takes at least
    // three rounds.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int n = ::_write(fd, data, chunk);
    if (n < 0) return errno_error(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The folder descriptor stays empty here, so callers can use only the name and must keep the full
// path for the work itself.
Expected<Parent> open_parent(const fs::path& path) {
  if (!path.has_filename()) return errno_error(EINVAL);
  return Parent{Fd(), path.filename().string()};
}

Expected<Fd> open_file(const fs::path& path, int flags, unsigned mode) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) return errno_error(ELOOP);
  // _O_BINARY stops the C runtime from translating line ends, which would change the bytes read
  // and written.
  Fd fd(::_wopen(path.c_str(), flags | _O_BINARY, static_cast<int>(mode)));
  if (!fd) return errno_error(errno);
  return fd;
}

Expected<Fd> open_regular(const fs::path& path, int flags, unsigned mode) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A path that does not exist passes this check, so that flags which create the file can still
  // work.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) return Error{"not a regular file"};
  return open_file(path, flags, mode);
}

Expected<Fd> open_regular_for_reading(const fs::path& path) { return open_regular(path, _O_RDONLY); }

namespace {
long read_some(int fd, char* buffer, std::size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
}  // namespace

Expected<EntryInfo> entry_info(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  EntryInfo info;
  // A failed lookup is reported as "does not exist" rather than as an error. The three times are
  // not filled in on this platform and stay 0.
  if (ec || !fs::exists(status)) return info;
  info.exists = true;
  info.isFile = fs::is_regular_file(status);
  info.isDirectory = fs::is_directory(status);
  info.isSymlink = fs::is_symlink(status);
  info.size = info.isFile ? fs::file_size(path, ec) : 0;
  info.mode = static_cast<unsigned>(status.permissions());
  return info;
}

Expected<std::vector<DirEntry>> list_folder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) return errno_error(ELOOP);
  fs::directory_iterator it(path, ec);
  if (ec) return Error{ec.message()};
  std::vector<DirEntry> out;
  for (const auto& e : it) {
    const auto s = e.symlink_status(ec);
    out.push_back({e.path().filename().string(), fs::is_regular_file(s), fs::is_directory(s), fs::is_symlink(s)});
  }
  return out;
}

Status make_folder(const fs::path& path, bool recursive) {
  std::error_code ec;
  if (recursive) fs::create_directories(path, ec);
  else fs::create_directory(path, ec);
  if (ec) return Error{ec.message()};
  return std::nullopt;
}

Status remove_entry(const fs::path& path, bool recursive) {
  std::error_code ec;
  // remove returns false without an error when nothing was there; that case is turned into an
  // error of its own.
  if (recursive) fs::remove_all(path, ec);
  else if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return Error{ec.message()};
  return std::nullopt;
}

Status rename_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Error{ec.message()};
  return std::nullopt;
}

Status truncate_file(const fs::path& path, std::uint64_t length) {
  std::error_code ec;
  // resize_file would follow a link and change the file behind it, so a link is refused first.
  if (fs::is_symlink(fs::symlink_status(path, ec))) return errno_error(ELOOP);
  fs::resize_file(path, length, ec);
  if (ec) return Error{ec.message()};
  return std::nullopt;
}

Expected<StagedFile> StagedFile::begin(const fs::path& target) {
  StagedFile staged;
  staged.target_ = target;
  staged.parent_ = Parent{Fd(), target.filename().string()};
  staged.staged_ = staged_name(staged.parent_.name);
  // Created in the target's own folder, so the rename in commit stays on one volume; the exclusive
  // flag refuses a name already in use.
  staged.file_ = Fd(::_wopen((target.parent_path() / staged.staged_).c_str(),
                             _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE));
  if (!staged.file_) return errno_error(errno);
  return staged;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (done_ || staged_.empty()) return;
  done_ = true;
  // Closed before the removal, because Windows does not delete a file that is still open this way.
  // A failed removal is ignored.
  file_ = Fd();
  std::error_code ec;
  fs::remove(target_.parent_path() / staged_, ec);
}

Status StagedFile::commit() {
  if (done_ || !file_) return Error{"the staged file is gone"};
  const int flushed = ::_commit(file_.get());
  // Closed before the rename for the same reason as in discard: the open handle would block it.
  file_ = Fd();
  if (flushed != 0) {
    const int error = errno;
    discard();
    return errno_error(error);
  }
  std::error_code ec;
  fs::rename(target_.parent_path() / staged_, target_, ec);
  if (ec) {
    discard();
    return Error{ec.message()};
  }
  done_ = true;
  return std::nullopt;
}

#endif

// Reads up to 64 KiB at a time until a read returns 0, without relying on a size asked for
// beforehand. With full reads, 150000 bytes arrive as 65536, 65536 and 18928. A read error drops
// what was gathered so far.
Expected<QByteArray> read_regular_file(const fs::path& path) {
  auto fd = open_regular_for_reading(path);
  if (!fd) return Error{fd.error()};
  QByteArray out;
  char buffer[1 << 16];
  for (;;) {
    const long n = read_some(fd->get(), buffer, sizeof buffer);
    if (n < 0) return errno_error(errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<qsizetype>(n));
  }
}

}  // namespace belvarin::files
