// The file system, within the granted path scopes. Every path is checked
// after links are resolved (PathScope), so a link inside an allowed folder
// cannot lead outside it. The work runs off the event loop.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/file_replace.h"
#include "core/paths.h"
#include "shell/services/service_host.h"

namespace belvarin::shell {
namespace fs = std::filesystem;
namespace {

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }
std::string shown(const fs::path& p) { return paths::display(fs::path(p).make_preferred()); }

struct FileResource : ResourceTable::Resource {
  std::mutex mutex;
  // A QSaveFile when the open replaces the file whole: the file changes only
  // when the page closes the handle, and a handle dropped unclosed (a page
  // that reloads or fails mid-stream) leaves the old file.
  std::unique_ptr<QFileDevice> device;
  QFileDevice& file() { return *device; }

  std::optional<std::string> finish() override {
    std::lock_guard lock(mutex);
    auto* staged = dynamic_cast<QSaveFile*>(device.get());
    if (!staged || !staged->isOpen() || staged->commit()) return std::nullopt;
    return "failed to write file at path: " + shown(fs::path(staged->fileName().toStdU16String())) +
           " with error: " + staged->errorString().toStdString();
  }
};

struct LineReader : ResourceTable::Resource {
  std::mutex mutex;
  QFile file;
  explicit LineReader(const QString& path) : file(path) {}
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

  // Resolves and checks against the call's scope.
  Expected<fs::path> allowed(const Json& value, const Json& options, const char* baseKey = "baseDir") const {
    auto p = resolve(value, options, baseKey);
    if (!p) return p;
    if (!host_.paths().allows(call_.scope, *p)) return Error{forbidden_path_text(shown(*p))};
    return p;
  }

 private:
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

Json file_info(const fs::path& p, bool followLinks) {
  std::error_code ec;
  const fs::file_status st = followLinks ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) throw std::runtime_error("failed to get metadata of path: " + shown(p) + ": No such file or directory");
  const QFileInfo info(qpath(p));
  Json out;
  out["isFile"] = fs::is_regular_file(st);
  out["isDirectory"] = fs::is_directory(st);
  out["isSymlink"] = fs::is_symlink(st);
  out["size"] = fs::is_regular_file(st) ? static_cast<std::uint64_t>(info.size()) : 0;
  out["mtime"] = millis(info.lastModified());
  out["atime"] = millis(info.lastRead());
  out["birthtime"] = millis(info.birthTime());
  out["readonly"] = (st.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
                    fs::perms::none;
  out["mode"] = static_cast<unsigned>(st.permissions());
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

// Opens `f` (at `p`) for reading. A FIFO holds the open until some writer
// comes, and a device node may never end: either would hold a worker for
// good, so only a regular file is opened.
void open_for_reading(QFile& f, const fs::path& p) {
  std::error_code ec;
  const fs::file_status status = fs::status(p, ec);
  const auto failed = [&](const std::string& why) {
    throw std::runtime_error("failed to open file at path: " + shown(p) + " with error: " + why);
  };
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) failed("not a regular file");
  if (!f.open(QIODevice::ReadOnly)) failed(f.errorString().toStdString());
}

QByteArray read_all(const fs::path& p) {
  QFile f(qpath(p));
  open_for_reading(f, p);
  return f.readAll();
}

[[noreturn]] void write_failed(const fs::path& p, const std::string& why) {
  throw std::runtime_error("failed to write file at path: " + shown(p) + " with error: " + why);
}

// The conditions of `createNew` and `create: false`, for a write that does not
// open the target itself.
void check_presence(const fs::path& p, const Json& options, bool createByDefault) {
  std::error_code ec;
  const bool present = fs::exists(p, ec);
  if (flag(options, "createNew") && present) write_failed(p, std::make_error_code(std::errc::file_exists).message());
  if (!flag(options, "create", createByDefault) && !flag(options, "createNew") && !present)
    write_failed(p, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// An append adds to the file in place (a log); every other write replaces the
// file whole, so a failure or a kill half-way leaves the old file.
void write_all(const fs::path& p, const QByteArray& data, const Json& options) {
  if (!flag(options, "append")) {
    check_presence(p, options, true);
    if (auto failed = replace_file(p, data)) write_failed(p, failed->text);
    return;
  }
  QFile f(qpath(p));
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append;
  if (flag(options, "createNew")) mode |= QIODevice::NewOnly;
  if (!flag(options, "create", true)) mode |= QIODevice::ExistingOnly;
  if (!f.open(mode) || f.write(data) != data.size()) write_failed(p, f.errorString().toStdString());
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

fs::path need(Expected<fs::path> p) {
  if (!p) throw std::runtime_error(p.error());
  return *p;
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
    return bytes_json(read_all(need(p.allowed(path_value_of(c.args), options_of(c.args)))));
  });
  // The page decodes the bytes with the encoding it asked for.
  add_blocking(host, "read_text_file", [](const ServiceCall& c, const Paths& p) {
    return bytes_json(read_all(need(p.allowed(path_value_of(c.args), options_of(c.args)))));
  });
  add_blocking(host, "read_text_file_lines", [&host](const ServiceCall& c, const Paths& p) {
    const fs::path path = need(p.allowed(path_value_of(c.args), options_of(c.args)));
    auto reader = std::make_shared<LineReader>(qpath(path));
    open_for_reading(reader->file, path);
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
    const fs::path path = need(p.allowed(path_value_of(c.args), options_of(c.args)));
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) throw std::runtime_error("failed to read directory at path: " + shown(path) + " with error: " + ec.message());
    Json entries = Json::array();
    for (const auto& e : it) {
      std::error_code e1, e2, e3;
      entries.push_back(Json{{"name", paths::display(e.path().filename())},
                             {"isFile", e.is_regular_file(e1)},
                             {"isDirectory", e.is_directory(e2)},
                             {"isSymlink", e.is_symlink(e3)}});
    }
    return entries;
  });
  add_blocking(host, "exists", [](const ServiceCall& c, const Paths& p) {
    std::error_code ec;
    return Json(fs::exists(need(p.allowed(path_value_of(c.args), options_of(c.args))), ec));
  });
  add_blocking(host, "stat", [](const ServiceCall& c, const Paths& p) {
    return file_info(need(p.allowed(path_value_of(c.args), options_of(c.args))), true);
  });
  add_blocking(host, "lstat", [](const ServiceCall& c, const Paths& p) {
    // The link itself is described, but the check is on where it leads.
    return file_info(need(p.allowed(path_value_of(c.args), options_of(c.args))), false);
  });
  add_blocking(host, "fstat", [&host](const ServiceCall& c, const Paths&) {
    auto f = resource<FileResource>(host, c.args);
    std::lock_guard lock(f->mutex);
    return file_info(f->file());
  });

  auto open = [&host](const fs::path& path, const Json& o) {
    auto f = std::make_shared<FileResource>();
    QIODevice::OpenMode mode;
    const bool append = flag(o, "append");
    const bool read = flag(o, "read", !flag(o, "write") && !append);
    if (read) mode |= QIODevice::ReadOnly;
    if (flag(o, "write") || append) mode |= QIODevice::WriteOnly;
    if (append) mode |= QIODevice::Append;
    if (flag(o, "truncate")) mode |= QIODevice::Truncate;
    // A write-only open that discards the old content is a replacement: it is staged.
    const bool replaces = !read && !append && (mode & QIODevice::Truncate);
    if (replaces) {
      check_presence(path, o, false);
      f->device = std::make_unique<QSaveFile>(qpath(path));
      mode = QIODevice::WriteOnly;
    } else {
      f->device = std::make_unique<QFile>(qpath(path));
      if (flag(o, "createNew")) mode |= QIODevice::NewOnly;
      else if (!flag(o, "create") && (mode & QIODevice::WriteOnly)) mode |= QIODevice::ExistingOnly;
    }
    if (!f->file().open(mode)) {
      throw std::runtime_error("failed to open file at path: " + shown(path) + " with error: " +
                               f->file().errorString().toStdString());
    }
    return Json(host.resources().add(f));
  };
  add_blocking(host, "open", [open](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    return open(need(p.allowed(path_value_of(c.args), o)), o);
  });
  add_blocking(host, "create", [open](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    return open(need(p.allowed(path_value_of(c.args), o)), Json{{"write", true}, {"create", true}, {"truncate", true}});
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
    const fs::path path = need(p.allowed(path_value_of(c.args), options_of(c.args)));
    const qint64 len = c.args.value("len", Json(0)).get<qint64>();
    QFile f(qpath(path));
    if (!f.resize(len)) throw std::runtime_error("failed to truncate file at path: " + shown(path));
    return Json(nullptr);
  });
  auto write_file = [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const fs::path path = need(p.allowed(path_value_of(c.args), o));
    const auto data = data_arg(c.args, "data");
    if (!data) throw std::runtime_error("invalid args `data` for command " + c.key);
    write_all(path, *data, o);
    return Json(nullptr);
  };
  add_blocking(host, "write_file", write_file);
  add_blocking(host, "write_text_file", write_file);
  add_blocking(host, "mkdir", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const fs::path path = need(p.allowed(path_value_of(c.args), o));
    std::error_code ec;
    if (flag(o, "recursive")) fs::create_directories(path, ec);
    else fs::create_directory(path, ec);
    if (ec) throw std::runtime_error("failed to create directory at path: " + shown(path) + " with error: " + ec.message());
    return Json(nullptr);
  });
  add_blocking(host, "remove", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const fs::path path = need(p.allowed(path_value_of(c.args), o));
    std::error_code ec;
    if (flag(o, "recursive")) fs::remove_all(path, ec);
    else if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) throw std::runtime_error("failed to remove path: " + shown(path) + " with error: " + ec.message());
    return Json(nullptr);
  });
  add_blocking(host, "rename", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const fs::path from = need(p.allowed(c.args.value("oldPath", Json()), o, "oldPathBaseDir"));
    const fs::path to = need(p.allowed(c.args.value("newPath", Json()), o, "newPathBaseDir"));
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw std::runtime_error("failed to rename old path: " + shown(from) + " to new path: " + shown(to) + " with error: " + ec.message());
    return Json(nullptr);
  });
  add_blocking(host, "copy_file", [](const ServiceCall& c, const Paths& p) {
    const Json o = options_of(c.args);
    const fs::path from = need(p.allowed(c.args.value("fromPath", Json()), o, "fromPathBaseDir"));
    const fs::path to = need(p.allowed(c.args.value("toPath", Json()), o, "toPathBaseDir"));
    // The copy replaces the target whole, like every other write.
    const auto failed = [&](const QString& why) {
      throw std::runtime_error("failed to copy file from path: " + shown(from) + " to path: " + shown(to) +
                               " with error: " + why.toStdString());
    };
    QFile source(qpath(from));
    if (!source.open(QIODevice::ReadOnly)) failed(source.errorString());
    QSaveFile target(qpath(to));
    if (!target.open(QIODevice::WriteOnly)) failed(target.errorString());
    while (!source.atEnd()) {
      const QByteArray chunk = source.read(1 << 20);
      if (chunk.isEmpty() && source.error() != QFileDevice::NoError) failed(source.errorString());
      if (target.write(chunk) != chunk.size()) failed(target.errorString());
    }
    if (!target.commit()) failed(target.errorString());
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
