/*
 * Works out where the application's per-user folders and its executable live, and turns paths into
 * display text. A per-user lookup starts from a base folder, whose two lookup functions are chosen
 * per platform at compile time, and then appends the identifier. A base that cannot be found
 * travels up as an Error, so callers must test the result before using it. Nothing is cached or
 * created here.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>
#include <system_error>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the other two build on it.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace belvarin::paths {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownPath = "unknown path";

#ifdef Q_OS_WIN

Expected<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    // The caller has to release the buffer even when the call fails, and CoTaskMemFree accepts
    // null, so both failure cases can share this exit.
    CoTaskMemFree(raw);
    return Error{kUnknownPath};
  }
  fs::path folder(raw);
  CoTaskMemFree(raw);
  return folder;
}

Expected<fs::path> roaming_base() { return known_folder(FOLDERID_RoamingAppData); }
Expected<fs::path> local_base() { return known_folder(FOLDERID_LocalAppData); }

#else

// The XDG base-directory rules: the variable when it holds an absolute path,
// otherwise the default below the home folder.
Expected<fs::path> xdg_base(const char* variable, const char* homeRelative) {
  // An empty or relative value counts as unset: with HOME=/home/u, XDG_CONFIG_HOME=cfg still gives
  // /home/u/.config.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Error{kUnknownPath};
  return fs::path(home) / homeRelative;
}

Expected<fs::path> roaming_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
Expected<fs::path> local_base() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

#endif

Expected<fs::path> with_identifier(Expected<fs::path> base) {
  if (!base) return base;
  return base.value() / kIdentifier;
}

}  // namespace

Expected<fs::path> config_dir() { return with_identifier(roaming_base()); }

Expected<fs::path> local_data_dir() { return with_identifier(local_base()); }

Expected<fs::path> log_dir() {
  auto base = local_data_dir();
  if (!base) return base;
  return base.value() / "logs";
}

Expected<fs::path> resource_dir() {
  // applicationDirPath needs a live application object; without one, or with an empty answer, the
  // operating system is asked below.
  if (QCoreApplication::instance() != nullptr) {
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) {
#ifdef Q_OS_WIN
      return fs::path(dir.toStdWString());
#else
      return fs::path(QFile::encodeName(dir).toStdString());
#endif
    }
  }
#ifdef Q_OS_WIN
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{std::error_code(static_cast<int>(GetLastError()), std::system_category()).message()};
    // A truncated path returns the full buffer size, so only a smaller count means it fitted. A
    // 300-character path first returns 260, the buffer doubles to 520, and the second call returns
    // 300.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code ec;
  // The error_code overload reports an unreadable link through ec instead of throwing, which keeps
  // failures inside Expected.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.message()};
  return exe.parent_path();
#endif
}

std::string display(const fs::path& p) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(p.native()).toStdString();
#else
  // File names are bytes here; whatever is not UTF-8 becomes U+FFFD.
  return QString::fromUtf8(p.native().data(), static_cast<qsizetype>(p.native().size())).toStdString();
#endif
}

}  // namespace belvarin::paths
