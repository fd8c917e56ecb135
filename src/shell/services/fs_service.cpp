// The file system, within the granted path scopes. Every path is resolved
// (each symbolic link on it replaced by where it leads, a dangling one too)
// and checked, and the work then runs on the resolved path without following
// any link (core/file_access.h): a link inside an allowed folder cannot lead
// outside it, neither at the check nor after it. The work runs off the event
// loop.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/file_access.h"
#include "core/paths.h"
#include "shell/services/service_host.h"

namespace belvarin::shell {
namespace fs = std::filesystem;
namespace {

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

struct FileResource : ResourceTable::Resource {
  std::mutex mutex;
  // Set when the open replaces the file whole: the file changes only when
  // the page closes the handle, and a handle dropped unclosed (a page that
  // reloads or fails mid-stream) leaves the old file.
  std::optional<files::StagedFile> staged;
  std::string shownPath;
  QFile device;
  QFileDevice& file() { return device; }

  std::optional<std::string> finish() override {
    std::lock_guard lock(mutex);
    if (!staged) return std::nullopt;
    device.flush();
    device.close();
    auto failed = staged->commit();
    staged.reset();
    if (!failed) return std::nullopt;
    return "failed to write file at path: " + shownPath + " with error: " + failed->text;
  }
};

struct LineReader : ResourceTable::Resource {
  std::mutex mutex;
  QFile file;
};

Json bytes_json(const QByteArray& bytes) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(bytes.size()));
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Page data: a list of byte values, a text (UTF-8) or base64 in "body".
std::optional<QByteArray> data_arg(const Json& args, const char* key) {
  if (auto body = text_arg(args, "body")) return QByteArray::fromBase64(QByteArray::fromStdString(*body));
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_string()) return QByteArray::fromStdString(it->get<std::string>());
  if (!it->is_array()) return std::nullopt;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(it->size()));
  for (const auto& b : *it) {
    if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) return std::nullopt;
    out.append(static_cast<char>(b.get<int>()));
  }
  return out;
}

// A path argument as the page gave it (for messages) and as it really is.
struct Target {
  fs::path given;
  fs::path real;
  std::string shown() const { return paths::display(fs::path(given).make_preferred()); }
};

class Paths {
 public:
  Paths(ServiceHost& host, const ServiceCall& call) : host_(host), call_(call) {}

  // The absolute path that a path argument names: a path text, a "file:" URL,
  // or a path relative to the base folder that the options name.
  Expected<fs::path> resolve(const Json& value, const Json& options, const char* baseKey = "baseDir") const {
    if (!value.is_string()) return Error{"invalid args `path`: expected a string"};
    QString text = QString::fromStdString(value.get<std::string>());
    if (text.startsWith(QStringLiteral("file:"))) {
      const QUrl url(text);
      if (!url.isLocalFile()) return Error{"invalid file URL: " + text.toStdString()};
      text = url.toLocalFile();
    }
    fs::path p(text.toStdU16String());
    if (p.is_absolute()) return p;
    const Json base = options.is_object() ? options.value(baseKey, Json()) : Json();
    if (!base.is_number_integer()) return Error{forbidden_path_text(text.toStdString())};
    const auto folder = host_.env().baseDirectory ? host_.env().baseDirectory(base.get<int>()) : std::nullopt;
    if (!folder) return Error{"unknown path"};
    return *folder / p;
  }

  // The file the path leads to, every link on the way resolved, checked
  // against the call's scope.
  Target allowed(const Json& value, const Json& options, const char* baseKey = "baseDir") const {
    const fs::path given = need(resolve(value, options, baseKey));
    // The check is on the very path the work then uses: a link put on the way
    // since it was resolved makes that work fail rather than lead elsewhere.
    Target t{given, PathScope::canonical(given)};
    if (!host_.paths().allows(call_.scope, t.real)) throw std::runtime_error(forbidden_path_text(t.shown()));
    return t;
  }

  // The entry the path names itself (a link as the link): for a rename, a
  // removal, an lstat. Both the entry and where it leads must be in scope, so
  // a link that leaves the scope is refused whether its target exists or not.
  Target allowed_entry(const Json& value, const Json& options, const char* baseKey = "baseDir") const {
    const fs::path given = need(resolve(value, options, baseKey));
    Target t{given, PathScope::canonical_entry(given)};
    if (!host_.paths().allows_entry(call_.scope, t.real) || !host_.paths().allows(call_.scope, t.real))
      throw std::runtime_error(forbidden_path_text(t.shown()));
    return t;
  }

 private:
  static fs::path need(Expected<fs::path> p) {
    if (!p) throw std::runtime_error(p.error());
    return *p;
  }

  ServiceHost& host_;
  const ServiceCall& call_;
};

Json options_of(const Json& args) {
  // Raw-body calls carry their options as JSON text in a header.
  if (auto it = args.find("headers"); it != args.end() && it->is_object()) {
    if (auto o = text_arg(*it, "options")) {
      Json parsed = parse_json_or_discarded(*o);
      return parsed.is_discarded() ? Json::object() : parsed;
    }
  }
  const Json o = args.value("options", Json::object());
  return o.is_object() ? o : Json::object();
}

Json path_value_of(const Json& args) {
  if (auto it = args.find("headers"); it != args.end() && it->is_object()) {
    if (auto p = text_arg(*it, "path")) return QUrl::fromPercentEncoding(QByteArray::fromStdString(*p)).toStdString();
  }
  return args.value("path", Json());
}

bool flag(const Json& options, const char* key, bool fallback = false) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::int64_t millis(const QDateTime& t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; }

Json file_info(const Target& t, const fs::path& entry) {
  auto info = files::entry_info(entry);
  if (!info) throw std::runtime_error("failed to get metadata of path: " + t.shown() + ": " + info.error());
  if (!info->exists) throw std::runtime_error("failed to get metadata of path: " + t.shown() + ": No such file or directory");
  Json out;
  out["isFile"] = info->isFile;
  out["isDirectory"] = info->isDirectory;
  out["isSymlink"] = info->isSymlink;
  out["size"] = info->size;
  out["mtime"] = info->mtimeMs;
  out["atime"] = info->atimeMs;
  out["birthtime"] = info->isSymlink ? info->ctimeMs : millis(QFileInfo(qpath(entry)).birthTime());
  out["readonly"] = (info->mode & 0222) == 0;
  out["mode"] = info->mode;
  return out;
}

Json file_info(QFileDevice& file) {
  const QFileInfo info(file);
  Json out;
  out["isFile"] = info.isFile();
  out["isDirectory"] = info.isDir();
  out["isSymlink"] = info.isSymLink();
  out["size"] = static_cast<std::uint64_t>(file.size());
  out["mtime"] = millis(info.lastModified());
  out["atime"] = millis(info.lastRead());
  out["birthtime"] = millis(info.birthTime());
  out["readonly"] = !info.isWritable();
  out["mode"] = static_cast<unsigned>(file.permissions());
  return out;
}

[[noreturn]] void open_failed(const Target& t, const std::string& why) {
  throw std::runtime_error("failed to open file at path: " + t.shown() + " with error: " + why);
}

// A FIFO holds the open until some writer comes, and a device node may never
// end: either would hold a worker for good, so only a regular file is read.
files::Fd open_for_reading(const Target& t) {
  auto fd = files::open_regular_for_reading(t.real);
  if (!fd) open_failed(t, fd.error());
  return std::move(fd).value();
}

QByteArray read_all(const Target& t) {
  auto bytes = files::read_regular_file(t.real);
  if (!bytes) open_failed(t, bytes.error());
  return std::move(bytes).value();
}

[[noreturn]] void write_failed(const Target& t, const std::string& why) {
  throw std::runtime_error("failed to write file at path: " + t.shown() + " with error: " + why);
}

bool present(const fs::path& real) {
  auto info = files::entry_info(real);
  return info && info->exists;
}

// The conditions of `createNew` and `create: false`, for a write that does not
// open the target itself.
void check_presence(const Target& t, const Json& options, bool createByDefault) {
  const bool there = present(t.real);
  if (flag(options, "createNew") && there) write_failed(t, std::make_error_code(std::errc::file_exists).message());
  if (!flag(options, "create", createByDefault) && !flag(options, "createNew") && !there)
    write_failed(t, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// An append adds to the file in place (a log); every other write replaces the
// file whole, so a failure or a kill half-way leaves the old file.
void write_all(const Target& t, const QByteArray& data, const Json& options) {
  if (!flag(options, "append")) {
    check_presence(t, options, true);
    // The checked path itself: no link on it is followed, not even a folder's.
    if (auto failed = files::replace_whole(t.real, data)) write_failed(t, failed->text);
    return;
  }
  int flags = O_WRONLY | O_APPEND;
  if (flag(options, "createNew")) flags |= O_CREAT | O_EXCL;
  else if (flag(options, "create", true)) flags |= O_CREAT;
  auto fd = files::open_file(t.real, flags);
  if (!fd) write_failed(t, fd.error());
  if (auto failed = files::write_all(fd->get(), data.constData(), static_cast<std::size_t>(data.size())))
    write_failed(t, failed->text);
}

std::uint32_t rid_arg(const Json& args) {
  Json v = args.value("rid", Json());
  if (v.is_null()) {
    if (auto it = args.find("headers"); it != args.end() && it->is_object()) v = it->value("rid", Json());
  }
  if (v.is_string()) return static_cast<std::uint32_t>(std::stoul(v.get<std::string>()));
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<std::uint32_t>();
  throw std::runtime_error("invalid args `rid`: expected a number");
}

// Registers a command whose body runs off the event loop; an exception is the
// command's error text.
void add_blocking(ServiceHost& host, const char* name, std::function<Json(const ServiceCall&, const Paths&)> body) {
  host.add("fs", name, [&host, body = std::move(body)](const ServiceCall& call, Reply reply) {
    host.env().spawn([&host, call, body, reply]() {
      try {
        const Paths paths(host, call);
        reply(CommandResult::success(body(call, paths)));
      } catch (const std::exception& e) {
        reply(CommandResult::failure(e.what()));
      }
    });
  });
}

template <class T>
std::shared_ptr<T> resource(ServiceHost& host, const Json& args) {
  auto r = host.resources().get_as<T>(rid_arg(args));
  if (!r) throw std::runtime_error("resource id " + std::to_string(rid_arg(args)) + " is invalid");
  return r;
}

}  // namespace

void install_fs_service(ServiceHost& host) {
  add_blocking(host, "read_file", [](const ServiceCall& c, const Paths& p) {
    return bytes_json(read_all(p.allowed(path_value_of(c.args), options_of(c.args))));
  });
  // The page decodes the bytes with the encoding it asked for.
  add_blocking(host, "read_text_file", [](const ServiceCall& c, const Paths& p) {
    return bytes_json(read_all(p.allowed(path_value_of(c.args), options_of(c.args))));
  });
  add_blocking(host, "read_text_file_lines", [&host](const ServiceCall& c, const Paths& p) {
    const Target t = p.allowed(path_value_of(c.args), options_of(c.args));
    auto reader = std::make_shared<LineReader>();
    files::Fd fd = open_for_reading(t);
    if (!reader->file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
      open_failed(t, reader->file.errorString().toStdString());
    fd.release();
    return Json(host.resources().add(reader));
  });
  // The next line without its line end, or null after the last one.
  add_blocking(host, "read_text_file_lines_next", [&host](const ServiceCall& c, const Paths&) {
    auto reader = resource<LineReader>(host, c.args);
    std::lock_guard lock(reader->mutex);
    if (reader->file.atEnd()) {
      host.resources().close(rid_arg(c.args));
      return Json(nullptr);
    }
    QByteArray line = reader->file.readLine();
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return Json(line.toStdString());
  });
  add_blocking(host, "read_dir", [](const ServiceCall& c, const Paths& p) {
    const Target t = p.allowed(path_value_of(c.args), options_of(c.args));
    auto listed = files::list_folder(t.real);
    if (!listed) throw std::runtime_error("failed to read directory at path: " + t.shown() + " with error: " + listed.error());
    Json entries = Json::array();
    for (const auto& e : *listed) {
      entries.push_back(Json{{"name", paths::display(fs::path(e.name))},
                             {"isFile", e.isFile},
                             {"isDirectory", e.isDirectory},
                             {"isSymlink", e.isSymlink}});
    }
    return entries;
  });
  add_blocking(host, "exists", [](const ServiceCall& c, const Paths& p) {
    return Json(present(p.allowed(path_value_of(c.args), options_of(c.args)).real));
  });
  add_blocking(host, "stat", [](const ServiceCall& c, const Paths& p) {
    const Target t = p.allowed(path_value_of(c.args), options_of(c.args));
    return file_info(t, t.real);
  });
  add_blocking(host, "lstat", [](const ServiceCall& c, const Paths& p) {
    // The link itself is described; it and where it leads must both be in scope.
    const Target t = p.allowed_entry(path_value_of(c.args), options_of(c.args));
    return file_info(t, t.real);
  });
  add_blocking(host, "fstat", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    std::lock_guard lock(f->mutex);
    return file_info(f->file());
  });

  auto open = [&host](const Target& t, const Json& o) {
    auto f = std::make_shared<FileResource>();
    f->shownPath = t.shown();
    const bool append = flag(o, "append");
    const bool read = flag(o, "read", !flag(o, "write") && !append);
    const bool write = flag(o, "write") || append;
    QIODevice::OpenMode mode;
    if (read) mode |= QIODevice::ReadOnly;
    if (write) mode |= QIODevice::WriteOnly;
    if (append) mode |= QIODevice::Append;
    // A write-only open that discards the old content is a replacement: it is staged.
    const bool replaces = !read && !append && flag(o, "truncate");
    files::Fd fd;
    if (replaces) {
      check_presence(t, o, false);
      auto staged = files::StagedFile::begin(t.real);
      if (!staged) open_failed(t, staged.error());
      f->staged.emplace(std::move(staged).value());
      if (!f->device.open(f->staged->fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        open_failed(t, f->device.errorString().toStdString());
      return Json(host.resources().add(f));
    }
    if (!write) {
      fd = open_for_reading(t);
    } else {
      int flags = read ? O_RDWR : O_WRONLY;
      if (append) flags |= O_APPEND;
      if (flag(o, "truncate")) flags |= O_TRUNC;
      if (flag(o, "createNew")) flags |= O_CREAT | O_EXCL;
      else if (flag(o, "create")) flags |= O_CREAT;
      auto opened = files::open_regular(t.real, flags);
      if (!opened) open_failed(t, opened.error());
      fd = std::move(opened).value();
    }
    if (!f->device.open(fd.get(), mode, QFileDevice::AutoCloseHandle))
      open_failed(t, f->device.errorString().toStdString());
    fd.release();
    return Json(host.resources().add(f));
  };
  add_blocking(host, "open", [open](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    return open(p.allowed(path_value_of(c.args), o), o);
  });
  add_blocking(host, "create", [open](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    return open(p.allowed(path_value_of(c.args), o), Json{{"write", true}, {"create", true}, {"truncate", true}});
  });
  add_blocking(host, "read", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    const Json len = c.args.value("len", Json(65536));
    std::lock_guard lock(f->mutex);
    return bytes_json(f->file().read(len.is_number_unsigned() ? len.get<qint64>() : 65536));
  });
  add_blocking(host, "write", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    const auto data = data_arg(c.args, "data");
    if (!data) throw std::runtime_error("invalid args `data` for command write");
    std::lock_guard lock(f->mutex);
    const qint64 n = f->file().write(*data);
    if (n < 0) throw std::runtime_error("failed to write: " + f->file().errorString().toStdString());
    return Json(n);
  });
  add_blocking(host, "seek", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    const qint64 offset = c.args.value("offset", Json(0)).get<qint64>();
    const int whence = c.args.value("whence", Json(0)).get<int>();
    std::lock_guard lock(f->mutex);
    const qint64 base = whence == 1 ? f->file().pos() : whence == 2 ? f->file().size() : 0;
    if (base + offset < 0 || !f->file().seek(base + offset)) throw std::runtime_error("failed to seek");
    return Json(f->file().pos());
  });
  add_blocking(host, "ftruncate", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    const qint64 len = c.args.value("len", Json(0)).get<qint64>();
    std::lock_guard lock(f->mutex);
    if (!f->file().resize(len)) throw std::runtime_error("failed to truncate: " + f->file().errorString().toStdString());
    return Json(nullptr);
  });
  add_blocking(host, "truncate", [](const ServiceCall& c, const Paths& p) {
    const Target t = p.allowed(path_value_of(c.args), options_of(c.args));
    const qint64 len = c.args.value("len", Json(0)).get<qint64>();
    if (len < 0) throw std::runtime_error("failed to truncate file at path: " + t.shown());
    if (auto failed = files::truncate_file(t.real, static_cast<std::uint64_t>(len)))
      throw std::runtime_error("failed to truncate file at path: " + t.shown() + " with error: " + failed->text);
    return Json(nullptr);
  });
  auto write_file = [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const Target t = p.allowed(path_value_of(c.args), o);
    const auto data = data_arg(c.args, "data");
    if (!data) throw std::runtime_error("invalid args `data` for command " + c.key);
    write_all(t, *data, o);
    return Json(nullptr);
  };
  add_blocking(host, "write_file", write_file);
  add_blocking(host, "write_text_file", write_file);
  add_blocking(host, "mkdir", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const Target t = p.allowed(path_value_of(c.args), o);
    if (auto failed = files::make_folder(t.real, flag(o, "recursive")))
      throw std::runtime_error("failed to create directory at path: " + t.shown() + " with error: " + failed->text);
    return Json(nullptr);
  });
  add_blocking(host, "remove", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    // A link is removed as the link; a folder's content never through a link in it.
    const Target t = p.allowed_entry(path_value_of(c.args), o);
    if (auto failed = files::remove_entry(t.real, flag(o, "recursive")))
      throw std::runtime_error("failed to remove path: " + t.shown() + " with error: " + failed->text);
    return Json(nullptr);
  });
  add_blocking(host, "rename", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const Target from = p.allowed_entry(c.args.value("oldPath", Json()), o, "oldPathBaseDir");
    const Target to = p.allowed_entry(c.args.value("newPath", Json()), o, "newPathBaseDir");
    if (auto failed = files::rename_entry(from.real, to.real))
      throw std::runtime_error("failed to rename old path: " + from.shown() + " to new path: " + to.shown() +
                               " with error: " + failed->text);
    return Json(nullptr);
  });
  add_blocking(host, "copy_file", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const Target from = p.allowed(c.args.value("fromPath", Json()), o, "fromPathBaseDir");
    const Target to = p.allowed(c.args.value("toPath", Json()), o, "toPathBaseDir");
    // The copy replaces the target whole, like every other write.
    const auto failed = [&](const std::string& why) {
      throw std::runtime_error("failed to copy file from path: " + from.shown() + " to path: " + to.shown() +
                               " with error: " + why);
    };
    auto source = files::open_regular_for_reading(from.real);
    if (!source) failed(source.error());
    auto target = files::StagedFile::begin(to.real);
    if (!target) failed(target.error());
    QFile in;
    if (!in.open(source->get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) failed(in.errorString().toStdString());
    while (!in.atEnd()) {
      const QByteArray chunk = in.read(1 << 20);
      if (chunk.isEmpty() && in.error() != QFileDevice::NoError) failed(in.errorString().toStdString());
      if (auto e = files::write_all(target->fd(), chunk.constData(), static_cast<std::size_t>(chunk.size())))
        failed(e->text);
    }
    if (auto e = target.value().commit()) failed(e->text);
    return Json(nullptr);
  });
  // Nothing in the front-end watches files.
  for (const char* name : {"watch", "unwatch"}) {
    host.add_sync("fs", name, [](const ServiceCall& call) { return CommandResult::failure(unsupported_text(call.key)); });
  }
}

void install_resources_service(ServiceHost& host) {
  // Closing may complete a staged write (a flush to the disk): off the event loop.
  host.add("resources", "close", [&host](const ServiceCall& call, Reply reply) {
    host.env().spawn([&host, call, reply]() {
      const Json v = call.args.value("rid", Json());
      if (!v.is_number_integer()) return reply(CommandResult::failure("invalid args `rid` for command close"));
      const auto rid = v.get<std::uint32_t>();
      const auto resource = host.resources().get(rid);
      if (!resource || !host.resources().close(rid))
        return reply(CommandResult::failure("resource id " + std::to_string(rid) + " is invalid"));
      if (auto failed = resource->finish()) return reply(CommandResult::failure(*failed));
      reply(CommandResult::success());
    });
  });
}

}  // namespace belvarin::shell
