#include "core/log.h"

#include "core/paths.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace belvarin::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnTarget = "app_lib::log";

std::tm local_tm(std::time_t t) {
  std::tm out{};
#ifdef Q_OS_WIN
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

std::tm utc_tm(std::time_t t) {
  std::tm out{};
#ifdef Q_OS_WIN
  gmtime_s(&out, &t);
#else
  gmtime_r(&t, &out);
#endif
  return out;
}

std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string local_date_now() {
  return format_tm(local_tm(std::time(nullptr)), "%Y-%m-%d");
}

std::string utc_stamp(std::chrono::system_clock::time_point tp) {
  return format_tm(utc_tm(std::chrono::system_clock::to_time_t(tp)), "%Y-%m-%d_%H-%M-%S");
}

std::string error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A plain rename replaces an existing target on POSIX, which would silently
// destroy a rotated file when two rotations share a name.
bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
#ifdef Q_OS_WIN
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
#else
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    ec = std::error_code(err, std::generic_category());
    return false;
  }
  // The file system does not know the flag: check, then rename.
#endif
  if (fs::exists(fs::symlink_status(to, ec))) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  ec.clear();
  fs::rename(from, to, ec);
  return !ec;
#endif
}

std::FILE* open_append(const fs::path& p) {
#ifdef Q_OS_WIN
  return _wfopen(p.c_str(), L"ab");
#else
  return std::fopen(p.c_str(), "ab");
#endif
}

bool ends_with_line_feed(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in.seekg(-1, std::ios::end)) return true;
  char c = 0;
  return !in.get(c) || c == '\n';
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::string_view localTime, Level level, std::string_view target, std::string_view message) {
  const std::string_view name = level_name(level);
  const bool frontEnd = target.starts_with("webview:");
  std::string line;
  line.reserve(localTime.size() + name.size() + target.size() + message.size() + 8);
  line += '[';
  line += localTime;
  line += "][";
  line += name;
  line += ']';
  if (!frontEnd) {
    line += '[';
    line += target;
    line += ']';
  }
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

std::string local_time_now() {
  return format_tm(local_tm(std::time(nullptr)), "%Y-%m-%d %H:%M:%S");
}

// --- DailyLogFile --------------------------------------------------------------

DailyLogFile::DailyLogFile(std::uint64_t maxFileBytes, Clock clock, std::size_t maxPendingBytes)
    : maxFileBytes_(maxFileBytes),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      maxPendingBytes_(maxPendingBytes) {}

DailyLogFile::~DailyLogFile() {
  std::lock_guard lock(mutex_);
  close_locked();
}

std::optional<std::string> DailyLogFile::open(const fs::path& folder, const std::string& baseName) {
  std::lock_guard lock(mutex_);
  close_locked();
  configured_ = false;
  lastWriteFailed_ = false;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "Failed to create the log directory " + paths::display(folder) + ": " + ec.message();
  const fs::path path = folder / (baseName + ".log");
  file_ = open_append(path);
  if (file_ == nullptr) return "Failed to open the log file " + paths::display(path) + ": " + error_text(errno);
  folder_ = folder;
  baseName_ = baseName;
  configured_ = true;
  size_ = fs::file_size(path, ec);
  if (ec) size_ = 0;

  std::string failure;
  if (size_ >= maxFileBytes_ && !rotate_locked(failure)) report_locked(failure, {});
  flush_pending_locked();
  return std::nullopt;
}

void DailyLogFile::append(std::string line) {
  std::lock_guard lock(mutex_);
  pendingBytes_ += line.size();
  pending_.push_back(std::move(line));
  if (flush_pending_locked()) return;
  // Bounded only after a failed attempt, so nothing is dropped on the write
  // that succeeds again. The newest record always stays.
  while (pendingBytes_ > maxPendingBytes_ && pending_.size() > 1) {
    pendingBytes_ -= pending_.front().size();
    pending_.pop_front();
    ++dropped_;
  }
}

fs::path DailyLogFile::file_path() const {
  std::lock_guard lock(mutex_);
  return folder_ / (baseName_ + ".log");
}

std::size_t DailyLogFile::pending_records() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool DailyLogFile::flush_pending_locked() {
  if (!configured_) return false;
  if (pending_.empty() && dropped_ == 0) return true;

  std::string failure;
  const auto put = [&](const std::string& line) {
    if (!ensure_open_locked(failure)) return false;
    if (size_ > 0 && size_ + line.size() > maxFileBytes_ && !rotate_locked(failure)) return false;
    return write_locked(line, failure);
  };

  if (dropped_ > 0) {
    const std::string notice =
        format_line(local_time_now(), Level::Warn, kOwnTarget,
                    std::to_string(dropped_) + " log records were dropped while the log file could not be written");
    if (!put(notice)) {
      report_locked(failure, pending_.empty() ? std::string_view{} : std::string_view(pending_.back()));
      return false;
    }
    dropped_ = 0;
  }
  while (!pending_.empty()) {
    if (!put(pending_.front())) {
      report_locked(failure, pending_.back());
      return false;
    }
    pendingBytes_ -= pending_.front().size();
    pending_.pop_front();
  }
  return true;
}

bool DailyLogFile::ensure_open_locked(std::string& failure) {
  if (file_ != nullptr) return true;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  const fs::path path = folder_ / (baseName_ + ".log");
  file_ = open_append(path);
  if (file_ == nullptr) {
    failure = "cannot open " + paths::display(path) + ": " + error_text(errno);
    return false;
  }
  size_ = fs::file_size(path, ec);
  if (ec) size_ = 0;
  // A write that failed half-way may have left the start of a line behind;
  // the retried line must not be glued to it.
  if (lastWriteFailed_ && size_ > 0 && !ends_with_line_feed(path)) {
    if (std::fputc('\n', file_) != EOF && std::fflush(file_) == 0) ++size_;
  }
  lastWriteFailed_ = false;
  return true;
}

bool DailyLogFile::rotate_locked(std::string& failure) {
  close_locked();
  const fs::path current = folder_ / (baseName_ + ".log");
  const fs::path rotated = folder_ / (baseName_ + "_" + utc_stamp(clock_()) + ".log");

  std::error_code ec;
  // Another process appending to the same day's file may rotate at the same
  // moment, so a free name is only ever claimed by a rename that refuses to
  // replace.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (fs::exists(fs::symlink_status(rotated, ec))) {
      bool moved = false;
      for (unsigned n = 0; n < 100000 && !moved; ++n) {
        fs::path aside = rotated;
        aside += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
        if (rename_no_replace(rotated, aside, ec)) {
          moved = true;
        } else if (ec != std::errc::file_exists) {
          failure = "cannot rename " + paths::display(rotated) + " to " + paths::display(aside) + ": " + ec.message();
          return false;
        }
      }
      if (!moved) {
        failure = "no free name to move " + paths::display(rotated) + " aside";
        return false;
      }
    }
    if (rename_no_replace(current, rotated, ec)) {
      return ensure_open_locked(failure);
    }
    if (ec != std::errc::file_exists) {
      failure = "cannot rename " + paths::display(current) + " to " + paths::display(rotated) + ": " + ec.message();
      return false;
    }
  }
  failure = "cannot rotate " + paths::display(current) + ": the rotated name stays taken";
  return false;
}

bool DailyLogFile::write_locked(std::string_view text, std::string& failure) {
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_);
  if (written == text.size() && std::fflush(file_) == 0) {
    size_ += text.size();
    return true;
  }
  failure = "cannot write " + paths::display(folder_ / (baseName_ + ".log")) + ": " + error_text(errno ? errno : EIO);
  lastWriteFailed_ = true;
  close_locked();
  return false;
}

void DailyLogFile::close_locked() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void DailyLogFile::report_locked(std::string_view failure, std::string_view record) {
  std::string text = "belvarin: log file: ";
  text += failure;
  if (!record.empty()) {
    text += "; kept for the next attempt: ";
    text += record;
    if (text.back() != '\n') text += '\n';
  } else {
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// --- process-wide log ----------------------------------------------------------

namespace {

// Never destroyed: threads and static destructors may still log while the
// process ends.
DailyLogFile& process_log() {
  static DailyLogFile* file = new DailyLogFile();
  return *file;
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Level level = Level::Info;
  switch (type) {
    case QtDebugMsg: return;
    case QtInfoMsg: level = Level::Info; break;
    case QtWarningMsg: level = Level::Warn; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = Level::Error; break;
  }
  std::string_view category = context.category != nullptr ? context.category : "";
  if (category.empty() || category == "default") category = "qt";
  write(level, category, message.toStdString());
}

}  // namespace

std::optional<std::string> start(const fs::path& folder) {
  return process_log().open(folder, local_date_now());
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Debug || level == Level::Trace) return;
  process_log().append(format_line(local_time_now(), level, target, message));
}

void install_qt_message_handler() {
  qInstallMessageHandler(&qt_message_handler);
}

}  // namespace belvarin::logging
