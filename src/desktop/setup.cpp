#include "desktop/setup.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"

namespace belvarin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::desktop";

// Fills each "{}" of `pattern` with the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

Error fs_error(const fs::path& p, const std::error_code& ec) {
  return Error{paths::display(p) + ": " + ec.message()};
}

// Exists when its file-system information can be read; a file counts as well
// as a folder, and a dangling link does not.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

void app_setup(AppHandle& app, bool safeBound) {
  if (safeBound) {
    // The harness must find the interface visible without waiting for the
    // page's own start-up handshake.
    if (app.has_window("main")) {
      if (auto err = app.show_window("main")) {
        logging::warn(kTarget, fill("Failed to show the Korvanstep main window: {}", {err->text}));
      }
    }
    if (app.has_window("waiting_window")) {
      if (auto err = app.close_window("waiting_window")) {
        logging::warn(kTarget, fill("Failed to close the Korvanstep waiting window: {}", {err->text}));
      }
    }
  }
  if (auto err = initialize_app_resources(app)) {
    logging::error(kTarget, fill("Failed to initialize app resources: {}", {err->text}));
  }
}

Status initialize_app_resources(AppHandle& app) {
  auto configDir = app.config_dir();
  if (!configDir) return Error{configDir.error()};
  const fs::path& config = configDir.value();

  if (!path_exists(config)) {
    std::error_code ec;
    fs::create_directories(config, ec);
    if (ec) return fs_error(config, ec);
    logging::info(kTarget, fill("Created config directory: {}", {paths::display(config)}));
  }

  auto resourceDir = app.resource_dir();
  if (!resourceDir) return Error{resourceDir.error()};
  const fs::path source = resourceDir.value() / "resources";
  const fs::path target = config / "resources";

  if (!path_exists(source)) {
    logging::warn(kTarget, fill("Bundled resources directory not found: {}", {paths::display(source)}));
    return std::nullopt;
  }
  if (path_exists(target)) {
    logging::info(kTarget,
                  fill("Resources directory already exists at {}, skipping copy.", {paths::display(target)}));
    return std::nullopt;
  }

  logging::info(kTarget, fill("Resources directory not found! Copying full resources folder from {} to {}",
                              {paths::display(source), paths::display(target)}));

  // Later starts skip the copy once "resources" exists, so it must only ever
  // appear complete: the tree is built beside it and renamed into place. A
  // partial folder left by a crash is thrown away rather than trusted.
  const fs::path partial = config / "resources.partial";
  Status result;
  std::error_code ec;
  fs::remove_all(partial, ec);
  if (ec) {
    result = fs_error(partial, ec);
  } else {
    result = copy_dir_recursive(source, partial);
    if (!result) {
      fs::rename(partial, target, ec);
      if (ec) result = fs_error(target, ec);
    }
  }
  if (result) {
    fs::remove_all(partial, ec);
    logging::error(kTarget, fill("Failed to copy resources directory: {}", {result->text}));
  }
  return result;
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fs_error(target, ec);

  fs::directory_iterator it(source, ec);
  if (ec) return fs_error(source, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    // Only a real folder is descended into; a link, even to a folder, is
    // copied as a file through to what it points at.
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return fs_error(from, ec);
    if (fs::is_directory(own)) {
      if (auto err = copy_dir_recursive(from, to)) return err;
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fs_error(from, ec);
    }
  }
  if (ec) return fs_error(source, ec);
  return std::nullopt;
}

}  // namespace belvarin::desktop
