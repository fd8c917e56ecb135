#pragma once
// The daily log file: one file per start day, whole lines from every thread,
// Info and above only. Targets are module paths such as "app_lib::desktop".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace belvarin::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::uint64_t kMaxFileBytes = 20'971'520;
// The whole log folder; the oldest files go first. Five full files: a device
// that chatters all day must not fill the disk.
inline constexpr std::uint64_t kMaxFolderBytes = 104'857'600;

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// log_line_format with the clock injected: "[time][LEVEL][target] message\n",
// or "[time][LEVEL] message\n" when the target's first 8 bytes are "webview:".
std::string format_line(std::string_view localTime, Level level, std::string_view target, std::string_view message);

// Local time now as "%Y-%m-%d %H:%M:%S".
std::string local_time_now();

// Opens "<local date>.log" in `folder` (created with its parents) as the
// process-wide log. Answers the error text when the folder or file cannot be
// made; start-up treats that as fatal.
std::optional<std::string> start(const std::filesystem::path& folder);

// Records below Info are dropped before formatting. Safe from any thread.
void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

// Writes the counts of lines held back in an interval that has ended; the
// shell calls it on a timer so that a flood that stopped is still counted.
void flush_held_back();
// The same for the current interval as well, at the end of the process.
void flush_all_held_back();

// Routes qDebug/qInfo/qWarning/qCritical into the log (target = the Qt category).
void install_qt_message_handler();

// The file behind start() and write(). Exposed so that the size limit and the
// clock of the rotated names can be chosen, which the rotation tests need;
// program code logs through write().
//
// Every line is written whole, in the order handed in, under one mutex. A line
// that cannot be written stays pending and goes out before the next one at the
// next attempt; the pending text is bounded, the oldest records giving way, and
// the number lost is recorded once writing works again. Before open() lines
// wait in memory under the same bound.
class DailyLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t kMaxPendingBytes = 1'048'576;

  // `clock` names the moment of a rotation; empty means the system clock.
  // `maxFolderBytes` bounds the log files of the folder together (this
  // file included): after an open and after each rotation the oldest go.
  explicit DailyLogFile(std::uint64_t maxFileBytes = kMaxFileBytes, Clock clock = {},
                        std::size_t maxPendingBytes = kMaxPendingBytes, std::uint64_t maxFolderBytes = kMaxFolderBytes);
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Opens "<baseName>.log" in `folder` (created with its parents) for
  // appending, then writes whatever is pending. Answers the error text when the
  // folder or the file cannot be made. A second call moves to the new file.
  std::optional<std::string> open(const std::filesystem::path& folder, const std::string& baseName);

  // `line` is one formatted record ending in a line feed.
  void append(std::string line);

  std::filesystem::path file_path() const;
  std::size_t pending_records() const;

 private:
  bool flush_pending_locked();
  bool ensure_open_locked(std::string& failure);
  bool rotate_locked(std::string& failure);
  void prune_folder_locked();
  bool write_locked(std::string_view text, std::string& failure);
  void close_locked();
  void report_locked(std::string_view failure, std::string_view record);

  const std::uint64_t maxFileBytes_;
  const Clock clock_;
  const std::size_t maxPendingBytes_;
  const std::uint64_t maxFolderBytes_;

  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  std::string baseName_;
  bool configured_ = false;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  bool lastWriteFailed_ = false;
  std::deque<std::string> pending_;
  std::size_t pendingBytes_ = 0;
  std::uint64_t dropped_ = 0;
};

// Holds back floods before they reach the file. In each interval a kind of
// line (level, target and the message up to its first digit) is written at
// most `perKind` times, a warning or error with the same text (numbers
// aside) at most `perRepeat` times, and all lines together at most `total` times; past
// `maxKinds` kinds the rest is held back as well. A device's ordinary
// exchange stays far below these; a flood of frames or a port failing in a
// loop does not. What was held back is counted, and the count, with the last
// such line, is written once the interval has ended.
struct ThrottleLimits {
  std::chrono::milliseconds interval{10'000};
  std::size_t perKind = 50;
  std::size_t perRepeat = 5;
  std::size_t total = 400;
  std::size_t maxKinds = 256;
};

class LogThrottle {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Limits = ThrottleLimits;
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };

  explicit LogThrottle(Limits limits = {}, Clock clock = {});

  // Whether the record goes to the file now. Counts of an interval that has
  // ended come first, into `due`.
  bool admit(Level level, std::string_view target, std::string_view message, std::vector<Line>& due);
  // The counts of an interval that has ended; with `all`, of the current one
  // too (at the end of the process).
  std::vector<Line> take_due(bool all = false);

  static std::string kind_of(Level level, std::string_view target, std::string_view message);

 private:
  struct Kind {
    Level level;
    std::string target;
    std::size_t written = 0;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;  // text's hash, times written
    std::uint64_t held = 0;
    std::string lastHeld;
  };
  void close_interval(std::vector<Line>& out);

  const Limits limits_;
  const Clock clock_;
  std::chrono::system_clock::time_point start_{};
  bool open_ = false;
  std::unordered_map<std::string, Kind> kinds_;
  std::vector<std::string> order_;  // kinds in the order first seen
  std::size_t written_ = 0;
  std::uint64_t heldUntracked_ = 0;
};

}  // namespace belvarin::logging
