/*
 * Gets log records from callers and from Qt into one daily file. A record passes the throttle
 * first, which admits it or only counts it; admitted records are formatted and queued in the file
 * object, which writes its queue front to back, rotating the file at its size limit and pruning
 * the folder. The throttle's mutex is taken before the file's, and the file object never calls
 * back into the throttle, so the two cannot deadlock. Methods ending in _locked expect the file's
 * mutex to be held already. Lines logged before start() wait in the queue until it opens a file.
 */
#include "core/log.h"

#include "core/paths.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <regex>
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

// Fills a caller-owned struct instead of the C library's shared one, so threads can format times
// at once. The Windows and POSIX calls take their arguments in opposite order.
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

// strftime answers 0 when the result does not fit, which gives an empty string here; a longer
// pattern must stay under 64 bytes with its terminator.
std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string local_date_now() {
  return format_tm(local_tm(std::time(nullptr)), "%Y-%m-%d");
}

// Names rotated files, so it has no colons, which Windows forbids in file names, and its digits,
// dashes and underscore must keep matching the pattern in prune_folder_locked(). One-second
// resolution means two rotations within a second get the same name, which rotate_locked()
// resolves.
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
  // The system category lets the Windows code compare equal to std::errc::file_exists, the test
  // rotate_locked() uses to tell a taken name from a real failure.
  ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
#else
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  // These three mean the flag is unsupported and lead to the fallback below; another error, such
  // as a taken name, is the final answer.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    ec = std::error_code(err, std::generic_category());
    return false;
  }
  // The file system does not know the flag: check, then rename.
#endif
  // symlink_status does not follow links, so a dangling link at the target counts as taken too.
  if (fs::exists(fs::symlink_status(to, ec))) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  ec.clear();
  fs::rename(from, to, ec);
  return !ec;
#endif
}

// Binary mode keeps Windows from turning each line feed into two bytes, which would make size_
// fall behind the real file size. The wide call is needed there because native paths are wide
// strings.
std::FILE* open_append(const fs::path& p) {
#ifdef Q_OS_WIN
  return _wfopen(p.c_str(), L"ab");
#else
  return std::fopen(p.c_str(), "ab");
#endif
}

// An empty or unreadable file answers true, as the seek to its last byte fails; the caller then
// adds no line feed.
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
  // Reached only by a value outside the enumerators.
  return "INFO";
}

std::string format_line(std::string_view localTime, Level level, std::string_view target, std::string_view message) {
  const std::string_view name = level_name(level);
  const bool frontEnd = target.starts_with("webview:");
  std::string line;
  // The 8 covers the fixed characters of the longer form: five brackets in front of and between
  // the fields, one closing the target, a space and the line feed.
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

DailyLogFile::DailyLogFile(std::uint64_t maxFileBytes, Clock clock, std::size_t maxPendingBytes,
                           std::uint64_t maxFolderBytes)
    : maxFileBytes_(maxFileBytes),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      maxPendingBytes_(maxPendingBytes),
      maxFolderBytes_(maxFolderBytes) {}

DailyLogFile::~DailyLogFile() {
  std::lock_guard lock(mutex_);
  close_locked();
}

// configured_ stays false until the file is open, so after a failure lines keep collecting in
// memory. An already full file is rotated before the pending lines go out, so they land in the new
// one. A failed rotation is only reported to stderr; the answer is still success, because the file
// itself could be opened.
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
  // The file may hold lines from an earlier run of the same day, and those count towards the size
  // limit.
  size_ = fs::file_size(path, ec);
  if (ec) size_ = 0;

  std::string failure;
  if (size_ >= maxFileBytes_ && !rotate_locked(failure)) report_locked(failure, {});
  prune_folder_locked();
  flush_pending_locked();
  return std::nullopt;
}

// The line joins the back of the queue before anything is written, so older lines that failed go
// out ahead of it.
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
  // Before open() this is no failure worth reporting; the false answer makes append() apply its
  // memory bound.
  if (!configured_) return false;
  if (pending_.empty() && dropped_ == 0) return true;

  std::string failure;
  const auto put = [&](const std::string& line) {
    if (!ensure_open_locked(failure)) return false;
    // Rotates before a line that would pass the limit: with 20,971,450 bytes in the file and a
    // limit of 20,971,520, a line of 100 bytes goes to a new file. An empty file takes a line of
    // whatever length, since rotating could not make more room.
    if (size_ > 0 && size_ + line.size() > maxFileBytes_ && !rotate_locked(failure)) return false;
    return write_locked(line, failure);
  };

  // The dropped records are older than those still queued, so their count goes first. It is reset
  // only after the notice is written; otherwise the loss would go unrecorded.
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
      // Shows the newest record, the one just handed in; the older ones were queued by earlier
      // calls.
      report_locked(failure, pending_.back());
      return false;
    }
    // A line leaves the queue only after it was written, so a failure leaves it at the front for
    // the next attempt.
    pendingBytes_ -= pending_.front().size();
    pending_.pop_front();
  }
  return true;
}

// Reopens the file after a rotation or a failed write closed it. The folder is created again in
// case it was removed meanwhile; an error there shows up as a failed open. The size is read anew,
// because another process may have appended.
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

// Closes the file first, as Windows refuses to rename it while this stream is open, then reopens
// the plain name as a new file. On failure the file stays closed, and the next write attempt goes
// through ensure_open_locked().
bool DailyLogFile::rotate_locked(std::string& failure) {
  close_locked();
  const fs::path current = folder_ / (baseName_ + ".log");
  const fs::path rotated = folder_ / (baseName_ + "_" + utc_stamp(clock_()) + ".log");

  std::error_code ec;
  // Another process appending to the same day's file may rotate at the same
  // moment, so a free name is only ever claimed by a rename that refuses to
  // replace.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // A file already holding the rotated name is moved to ".bak", then ".bak.1", ".bak.2" and so
    // on, until a free name is found. Only a taken name leads to the next number; another error
    // ends the rotation.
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
      if (!ensure_open_locked(failure)) return false;
      prune_folder_locked();
      return true;
    }
    // A taken name here means someone claimed it after the check above, so the next round moves
    // that file aside as well.
    if (ec != std::errc::file_exists) {
      failure = "cannot rename " + paths::display(current) + " to " + paths::display(rotated) + ": " + ec.message();
      return false;
    }
  }
  failure = "cannot rotate " + paths::display(current) + ": the rotated name stays taken";
  return false;
}

// Adds up the log files and removes the oldest until the total fits. With a limit of 104,857,600,
// five full files of 20,971,520 and a current one of 1,000 bytes make 104,858,600; removing one
// leaves 83,887,080, and the loop stops.
void DailyLogFile::prune_folder_locked() {
  // Only our own files: the day's files, their rotations and the ones a
  // clash of rotated names moved aside. Anything else in the folder stays.
  static const std::regex ours(R"(\d{4}-\d{2}-\d{2}(_[0-9_-]+)?\.log(\.bak(\.\d+)?)?)");
  struct Old {
    fs::path path;
    fs::file_time_type time;
    std::uint64_t bytes;
  };
  const fs::path current = folder_ / (baseName_ + ".log");
  std::vector<Old> old;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // Kept apart from ec, which ends the loop: an entry that cannot be read is skipped and the
    // rest are still visited.
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || !std::regex_match(p.filename().string(), ours)) continue;
    const std::uint64_t bytes = it->file_size(entryError);
    if (entryError) continue;
    total += bytes;
    // The current file counts towards the total but is never a candidate for removal.
    if (p.filename() == current.filename()) continue;
    const auto time = it->last_write_time(entryError);
    if (entryError) continue;
    old.push_back({p, time, bytes});
  }
  // A listing that broke off gives an incomplete picture, so nothing is deleted on the strength of
  // it.
  if (ec || total <= maxFolderBytes_) return;
  std::sort(old.begin(), old.end(), [](const Old& a, const Old& b) {
    // Files with equal times go by name, where the stamp puts the earlier rotation first.
    return a.time != b.time ? a.time < b.time : a.path.filename() < b.path.filename();
  });
  std::vector<std::string> notices;
  for (const Old& o : old) {
    if (total <= maxFolderBytes_) break;
    std::error_code removeError;
    if (fs::remove(o.path, removeError)) {
      total -= o.bytes;
      notices.push_back("removed the old log file " + paths::display(o.path) + " (" + std::to_string(o.bytes) +
                        " bytes): the log folder is kept under " + std::to_string(maxFolderBytes_) + " bytes");
    } else if (removeError) {
      notices.push_back("cannot remove the old log file " + paths::display(o.path) + ": " + removeError.message());
    }
  }
  // After a failed rotation in open() there is no stream to write the notices to.
  if (file_ == nullptr) return;
  std::string failure;
  for (const std::string& n : notices) {
    // Written directly, not through append(), which would lock the mutex again; skipping the size
    // check also keeps a notice from starting another rotation.
    if (!write_locked(format_line(local_time_now(), Level::Info, kOwnTarget, n), failure)) {
      report_locked(failure, {});
      return;
    }
  }
}

bool DailyLogFile::write_locked(std::string_view text, std::string& failure) {
  // A short write need not set errno, so it is cleared here and EIO stands in when it is still
  // zero.
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_);
  // Flushing after each line makes a full disk show up on the line it concerns, while that line is
  // still queued.
  if (written == text.size() && std::fflush(file_) == 0) {
    size_ += text.size();
    return true;
  }
  failure = "cannot write " + paths::display(folder_ / (baseName_ + ".log")) + ": " + error_text(errno ? errno : EIO);
  lastWriteFailed_ = true;
  // Closing forces the next attempt through ensure_open_locked(), which reads the real size and
  // ends a half-written line.
  close_locked();
  return false;
}

void DailyLogFile::close_locked() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

// Goes to stderr because the log itself is what failed, and append() would wait for the mutex held
// here.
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

// --- LogThrottle -----------------------------------------------------------------

namespace {

constexpr std::size_t kKindPrefixBytes = 64;
constexpr std::size_t kHeldLineBytes = 300;

std::string clock_text(std::chrono::system_clock::time_point tp) {
  return format_tm(local_tm(std::chrono::system_clock::to_time_t(tp)), "%H:%M:%S");
}

// At most `bytes` bytes, never ending inside a UTF-8 sequence.
std::string cut_text(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // Bytes of the form 10xxxxxx continue a character. If a two-byte character fills bytes 299 and
  // 300, a cut at 300 would split it, so the cut moves back to 299.
  std::size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

}  // namespace

LogThrottle::LogThrottle(Limits limits, Clock clock)
    : limits_(limits), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

// "port 3 failed" and "port 4 failed" both give the prefix "port ", so they share one kind.
// Messages that begin with a digit have an empty prefix and share a kind per level and target. The
// prefix may end inside a UTF-8 character, which is harmless in a lookup key.
std::string LogThrottle::kind_of(Level level, std::string_view target, std::string_view message) {
  std::string kind(level_name(level));
  kind += '|';
  kind += target;
  kind += '|';
  std::size_t n = 0;
  while (n < message.size() && n < kKindPrefixBytes) {
    const char c = message[n];
    if (c >= '0' && c <= '9') break;
    ++n;
  }
  kind += message.substr(0, n);
  return kind;
}

// Closes an interval that is over, finds or creates the line's kind, then tests the limits.
// Counters rise only for admitted lines, so of 1,000 equal Info lines in one interval the default
// limits let 50 through and count 950.
bool LogThrottle::admit(Level level, std::string_view target, std::string_view message, std::vector<Line>& due) {
  const auto now = clock_();
  // A clock set back starts a fresh interval too.
  if (open_ && (now >= start_ + limits_.interval || now < start_)) close_interval(due);
  if (!open_) {
    open_ = true;
    start_ = now;
  }
  const std::string key = kind_of(level, target, message);
  auto it = kinds_.find(key);
  if (it == kinds_.end()) {
    // Caps the memory that ever-changing messages can take. Kinds already known go on as before;
    // lines of new ones are only counted together.
    if (kinds_.size() >= limits_.maxKinds) {
      ++heldUntracked_;
      return false;
    }
    it = kinds_.emplace(key, Kind{level, std::string(target), 0, {}, 0, {}}).first;
    order_.push_back(key);
  }
  Kind& kind = it->second;
  const auto hold = [&kind, message] {
    ++kind.held;
    // Four bytes more than are shown, so that cut_text() can tell the line was longer and look at
    // the byte after the cut.
    kind.lastHeld.assign(message.substr(0, kHeldLineBytes + 4));
    return false;
  };
  if (kind.written >= limits_.perKind || written_ >= limits_.total) return hold();
  if (level == Level::Warn || level == Level::Error) {
    // The same warning again and again often differs only in a counter, a
    // baud rate or an attempt number: those count as repeats too.
    std::string text;
    // "timeout at 9600" and "timeout at 115200" both become "timeout at ", so by default five of
    // them are written between them and the sixth is held.
    text.reserve(message.size());
    for (const char c : message) {
      if (c < '0' || c > '9') text += c;
    }
    const std::size_t hash = std::hash<std::string>{}(text);
    auto seen = std::find_if(kind.repeats.begin(), kind.repeats.end(), [hash](const auto& r) { return r.first == hash; });
    // By default each new entry goes with a line written, so the list never outgrows perKind, 50,
    // and a linear search will do.
    if (seen == kind.repeats.end()) seen = kind.repeats.insert(kind.repeats.end(), {hash, 0});
    if (seen->second >= limits_.perRepeat) return hold();
    ++seen->second;
  }
  ++kind.written;
  ++written_;
  return true;
}

std::vector<LogThrottle::Line> LogThrottle::take_due(bool all) {
  std::vector<Line> out;
  if (!open_) return out;
  const auto now = clock_();
  if (all || now >= start_ + limits_.interval || now < start_) close_interval(out);
  return out;
}

// Turns the counters into summary lines and resets them all; the next admit() opens a new
// interval.
void LogThrottle::close_interval(std::vector<Line>& out) {
  // The earlier of now and the interval's planned end: with a start at 12:00:00 and a timer firing
  // at 12:00:25, the text says 12:00:10, while an early close at process end shows the actual
  // time.
  const std::string span = "between " + clock_text(start_) + " and " +
                           clock_text(std::min(clock_(), start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(limits_.interval)));
  // The map has no useful order, so order_ gives it. Both are filled and cleared together, so at()
  // finds each key.
  for (const std::string& key : order_) {
    const Kind& kind = kinds_.at(key);
    if (kind.held == 0) continue;
    out.push_back({kind.level, kind.target,
                   std::to_string(kind.held) + (kind.held == 1 ? " more line" : " more lines") + " like this " + span +
                       " not written; the last: " + cut_text(kind.lastHeld, kHeldLineBytes)});
  }
  if (heldUntracked_ > 0) {
    out.push_back({Level::Warn, std::string(kOwnTarget),
                   std::to_string(heldUntracked_) + " lines of other kinds " + span + " not written"});
  }
  kinds_.clear();
  order_.clear();
  written_ = 0;
  heldUntracked_ = 0;
  open_ = false;
}

// --- process-wide log ----------------------------------------------------------

namespace {

// Never destroyed: threads and static destructors may still log while the
// process ends.
DailyLogFile& process_log() {
  static DailyLogFile* file = new DailyLogFile();
  return *file;
}

struct ProcessThrottle {
  std::mutex mutex;
  LogThrottle throttle;
};

ProcessThrottle& process_throttle() {
  static ProcessThrottle* throttle = new ProcessThrottle();
  return *throttle;
}

// Goes straight to the file, past the throttle, so a count can never be held back itself. The time
// stamp is that of writing; the span is in the message.
void append_held(const std::vector<LogThrottle::Line>& lines) {
  for (const auto& l : lines) process_log().append(format_line(local_time_now(), l.level, l.target, l.message));
}

// Qt debug messages end here. A fatal one is logged as an error, and Qt itself ends the process
// after the handler returns. Qt's unnamed category, "default", becomes "qt" to be recognisable as
// a target.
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

// The date is taken once, so a process running past midnight stays in the file of its start day,
// and its rotated files carry that date too.
std::optional<std::string> start(const fs::path& folder) {
  return process_log().open(folder, local_date_now());
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Debug || level == Level::Trace) return;
  auto& t = process_throttle();
  // One lock around the decision and the append keeps the counts in order
  // with the lines they follow.
  std::lock_guard lock(t.mutex);
  std::vector<LogThrottle::Line> due;
  const bool admitted = t.throttle.admit(level, target, message, due);
  // Counts of the ended interval go in before the line that opened the new one.
  append_held(due);
  if (admitted) process_log().append(format_line(local_time_now(), level, target, message));
}

void flush_held_back() {
  auto& t = process_throttle();
  std::lock_guard lock(t.mutex);
  append_held(t.throttle.take_due());
}

// Meant for the end of the process: it closes the running interval early, so a later write()
// starts with fresh limits.
void flush_all_held_back() {
  auto& t = process_throttle();
  std::lock_guard lock(t.mutex);
  append_held(t.throttle.take_due(true));
}

// Replaces Qt's own handler, so Qt messages no longer reach its default output.
void install_qt_message_handler() {
  qInstallMessageHandler(&qt_message_handler);
}

}  // namespace belvarin::logging
