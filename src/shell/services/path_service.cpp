// The path resolver and path text operations.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <filesystem>

#include "core/paths.h"
#include "shell/services/service_host.h"

namespace belvarin::shell {
namespace fs = std::filesystem;
namespace {

// make_preferred changes the path in place, hence the copy. It turns "/" into "\" on Windows and
// changes nothing elsewhere.
std::string text(const fs::path& p) { return paths::display(fs::path(p).make_preferred()); }

// Goes through UTF-16 because a path built from narrow text on Windows would be read in the system
// code page, which garbles UTF-8 names.
fs::path from_text(const std::string& s) { return fs::path(QString::fromStdString(s).toStdU16String()); }

// Qt reports a location it cannot determine as an empty string; nullopt keeps that from passing as
// a relative path.
std::optional<fs::path> standard(QStandardPaths::StandardLocation location) {
  const QString dir = QStandardPaths::writableLocation(location);
  if (dir.isEmpty()) return std::nullopt;
  return fs::path(dir.toStdU16String());
}

// Drops the error text: callers here only need to know that there is no folder.
std::optional<fs::path> expected(Expected<fs::path> v) {
  if (!v) return std::nullopt;
  return *v;
}

CommandResult path_arg_error(const char* command) {
  return CommandResult::failure(std::string("invalid args `path` for command ") + command + ": expected a string");
}

}  // namespace

// Maps a base folder number to its path. The numbers are the callers' contract, so they must not
// be renumbered; one without a case, such as 9 or 19, gives nullopt.
std::optional<fs::path> default_base_directory(int directory) {
  const auto roaming = expected(paths::config_dir());
  const auto local = expected(paths::local_data_dir());
  switch (directory) {
    case 1: return standard(QStandardPaths::MusicLocation);
    case 2: return standard(QStandardPaths::GenericCacheLocation);
    // The application's own folder lies directly in the wanted one, so its parent is the answer:
    // "/u/cfg/app" gives "/u/cfg".
    case 3: return roaming ? std::optional(roaming->parent_path()) : std::nullopt;
    case 4: return roaming ? std::optional(roaming->parent_path()) : std::nullopt;
    case 5: return local ? std::optional(local->parent_path()) : std::nullopt;
    case 6: return standard(QStandardPaths::DocumentsLocation);
    case 7: return standard(QStandardPaths::DownloadLocation);
    case 8: return standard(QStandardPaths::PicturesLocation);
    case 10: return standard(QStandardPaths::MoviesLocation);
    case 11: return expected(paths::resource_dir());
    case 12: return standard(QStandardPaths::TempLocation);
    case 13: return roaming;  // application configuration
    case 14: return roaming;  // application data: the same folder
    case 15: return local;    // application local data
    case 16: return local;    // application cache: the same folder
    case 17: return expected(paths::log_dir());
    case 18: return standard(QStandardPaths::DesktopLocation);
    case 20: return standard(QStandardPaths::FontsLocation);
    case 21: return standard(QStandardPaths::HomeLocation);
    case 22: return standard(QStandardPaths::RuntimeLocation);
    default: return std::nullopt;
  }
}

void install_path_service(ServiceHost& host) {
  host.add_sync("path", "resolve_directory", [&host](const ServiceCall& call) {
    const Json& d = call.args.value("directory", Json());
    if (!d.is_number_integer()) return CommandResult::failure("invalid args `directory` for command resolve_directory");
    // An unset resolver and a number it does not know end in the same "unknown path" error.
    const auto base = host.env().baseDirectory ? host.env().baseDirectory(d.get<int>()) : std::nullopt;
    if (!base) return CommandResult::failure("unknown path");
    fs::path out = *base;
    // Appending an empty path would add a trailing separator, so an empty one is skipped.
    if (auto p = text_arg(call.args, "path"); p && !p->empty()) out /= from_text(*p);
    return CommandResult::success(text(out));
  });
  host.add_sync("path", "join", [](const ServiceCall& call) {
    const Json& parts = call.args.value("paths", Json());
    if (!parts.is_array()) return CommandResult::failure("invalid args `paths` for command join");
    fs::path out;
    for (const auto& p : parts) {
      if (!p.is_string()) return CommandResult::failure("invalid args `paths` for command join");
      const std::string s = p.get<std::string>();
      // An empty part would leave a trailing separator, as "a" / "" is "a/".
      if (!s.empty()) out /= from_text(s);
    }
    // Normalizing works on the text alone: "a/b" and "../c" give "a/c", with no look at the disk
    // and no link followed.
    return CommandResult::success(text(out.lexically_normal()));
  });
  host.add_sync("path", "normalize", [](const ServiceCall& call) {
    const auto p = text_arg(call.args, "path");
    if (!p) return path_arg_error("normalize");
    // lexically_normal leaves an empty path empty, so the "." is supplied here.
    if (p->empty()) return CommandResult::success(".");
    fs::path n = from_text(*p).lexically_normal();
    // lexically_normal keeps a trailing separator: "/a/b/" has no filename, and its parent path is
    // "/a/b". The root has no filename either and must stay as it is.
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return CommandResult::success(text(n));
  });
  host.add_sync("path", "resolve", [](const ServiceCall& call) {
    const Json& parts = call.args.value("paths", Json());
    if (!parts.is_array()) return CommandResult::failure("invalid args `paths` for command resolve");
    // Starts from the process's current folder, and an absolute part discards what came before it:
    // "/a", "b", "/c", "d" give "/c/d". Unlike join, parts that are not strings are skipped, not
    // refused.
    fs::path out = fs::current_path();
    for (const auto& p : parts) {
      if (p.is_string() && !p.get<std::string>().empty()) out /= from_text(p.get<std::string>());
    }
    return CommandResult::success(text(out.lexically_normal()));
  });
  host.add_sync("path", "dirname", [](const ServiceCall& call) {
    const auto p = text_arg(call.args, "path");
    if (!p) return path_arg_error("dirname");
    // A bare name such as "a.txt" has an empty parent and fails, while the root is its own parent
    // and succeeds.
    const fs::path parent = from_text(*p).parent_path();
    if (parent.empty()) return CommandResult::failure("Couldn't get the parent directory");
    return CommandResult::success(text(parent));
  });
  host.add_sync("path", "extname", [](const ServiceCall& call) {
    const auto p = text_arg(call.args, "path");
    if (!p) return path_arg_error("extname");
    // Only the last extension counts, with its dot, which substr drops below: "a.tar.gz" gives
    // "gz". A name like ".profile" has no extension and takes the error path.
    const std::string ext = paths::display(from_text(*p).extension());
    if (ext.empty()) return CommandResult::failure("Couldn't get the extension of the file");
    return CommandResult::success(ext.substr(1));
  });
  host.add_sync("path", "basename", [](const ServiceCall& call) {
    const auto p = text_arg(call.args, "path");
    if (!p) return path_arg_error("basename");
    // A path that ends in a separator has an empty filename, so "/a/b/" is an error here.
    std::string name = paths::display(from_text(*p).filename());
    if (name.empty()) return CommandResult::failure("Couldn't get the basename");
    // The name must be longer than the suffix, which keeps the subtraction from wrapping and the
    // result from being empty. "a.txt" with ".txt" compares from index 1 and becomes "a"; a file
    // named just ".txt" keeps its name.
    if (auto ext = text_arg(call.args, "ext"); ext && !ext->empty() && name.size() > ext->size() &&
                                               name.compare(name.size() - ext->size(), ext->size(), *ext) == 0) {
      name.resize(name.size() - ext->size());
    }
    return CommandResult::success(name);
  });
  host.add_sync("path", "is_absolute", [](const ServiceCall& call) {
    const auto p = text_arg(call.args, "path");
    if (!p) return path_arg_error("is_absolute");
    // The platform's rule applies: on Windows "/a" has no drive and is not absolute, elsewhere it
    // is.
    return CommandResult::success(from_text(*p).is_absolute());
  });
}

}  // namespace belvarin::shell
