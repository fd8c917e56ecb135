/*
 * Drives the log from its smallest part to the process-wide one: the text of a line, the day's
 * file with its rotation and failures, the folder's size bound, the throttle that holds back
 * floods, and last the way from start() and Qt's message handler into a file. The file tests pass
 * in small limits and a fixed clock, so it is known beforehand which record rotates the file and
 * what the rotated file is called. Results are read back from a temporary folder. The throttle is
 * asked directly, with a clock the test moves by hand.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace belvarin::logging;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A missing file reads as "" just like an empty
// one, so a test that must tell the two apart needs another check, such as fs::file_size, which
// throws for a missing file.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> log_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  // directory_iterator gives no fixed order; sorting lets a test compare the result with a list.
  std::sort(out.begin(), out.end());
  return out;
}

// A record of exactly `bytes` bytes, line feed included.
std::string record(char fill, std::size_t bytes) { return std::string(bytes - 1, fill) + '\n'; }

// 2025-03-01 06:05:09 UTC
std::chrono::system_clock::time_point fixed_clock() {
  // The tests expect this time in rotated names as 06-05-09. Since it never moves, a second
  // rotation in the same test asks for a name that is already taken.
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 6h + 5min + 9s;
}

class TempFolder {
 public:
  // A constructor cannot use ASSERT_TRUE, which returns from the function it stands in, so a
  // failure here is recorded and the test runs on.
  TempFolder() { EXPECT_TRUE(dir_.isValid()); }
  fs::path path() const { return fs::path(dir_.path().toStdString()); }

 private:
  // Deletes the folder with its contents when destroyed. Tests declare the TempFolder before the
  // DailyLogFile, so the log is destroyed first and the folder after it.
  QTemporaryDir dir_;
};

// --- line format -----------------------------------------------------------------

struct FormatCase {
  const char* name;
  Level level;
  const char* target;
  const char* message;
  const char* expected;
};

TEST(LogLineFormat, FormsAndLevelNames) {
  // A target that starts with "webview:" is left out of the line, along with its brackets. The
  // comparison is exact: "webview" without the colon, another case, or the prefix further inside
  // keeps the target. An empty message still leaves the space after the last bracket.
  const FormatCase cases[] = {
      {"native info", Level::Info, "app_lib::desktop", "start......",
       "[2025-03-01 10:00:00][INFO][app_lib::desktop] start......\n"},
      {"front-end with call site", Level::Error, "webview:src/pages/Home.vue:12", "boom",
       "[2025-03-01 10:00:00][ERROR] boom\n"},
      {"bare webview is 7 bytes", Level::Info, "webview", "no site", "[2025-03-01 10:00:00][INFO][webview] no site\n"},
      {"webview: alone is the short form", Level::Warn, "webview:", "w", "[2025-03-01 10:00:00][WARN] w\n"},
      {"prefix is case-sensitive", Level::Info, "WebView:x", "m", "[2025-03-01 10:00:00][INFO][WebView:x] m\n"},
      {"webview later in target", Level::Info, "a::webview:", "m", "[2025-03-01 10:00:00][INFO][a::webview:] m\n"},
      {"debug name", Level::Debug, "corvexa::transport::manager", "d",
       "[2025-03-01 10:00:00][DEBUG][corvexa::transport::manager] d\n"},
      {"trace name", Level::Trace, "t", "", "[2025-03-01 10:00:00][TRACE][t] \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line("2025-03-01 10:00:00", c.level, c.target, c.message), c.expected) << c.name;
  }
}

TEST(LogLineFormat, LocalTimeHasNoFractionOrZone) {
  EXPECT_TRUE(std::regex_match(local_time_now(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

// --- the file: opening, rotation, failures ------------------------------------------

TEST(LogFile, LinesWaitForOpenAndRunsOfOneDayShareTheFile) {
  TempFolder tmp;
  // Neither "a" nor "logs" exists yet, so open() has to create both levels.
  const fs::path folder = tmp.path() / "a" / "logs";
  {
    DailyLogFile log;
    log.append("early one\n");
    log.append("early two\n");
    // Before open() there is no file to write to; the two records wait in memory and must reach
    // the file ahead of "first run".
    EXPECT_EQ(log.pending_records(), 2u);
    ASSERT_EQ(log.open(folder, "2025-03-01"), std::nullopt);
    EXPECT_EQ(log.pending_records(), 0u);
    log.append("first run\n");
  }
  {
    // The first log went out of scope with its block, so this one stands for a second run of the
    // program on the same day. It must append, not truncate.
    DailyLogFile log;
    ASSERT_EQ(log.open(folder, "2025-03-01"), std::nullopt);
    log.append("second run\n");
  }
  EXPECT_EQ(read_text(folder / "2025-03-01.log"), "early one\nearly two\nfirst run\nsecond run\n");
}

TEST(LogFile, OpenFailsWhenTheFolderCannotBeMade) {
  TempFolder tmp;
  // The temporary stream is closed at the end of the statement, so the file exists before open()
  // runs. A regular file in the path stops the folder's creation even for root, which missing
  // permissions would not.
  std::ofstream(tmp.path() / "blocker") << "x";
  DailyLogFile log;
  EXPECT_NE(log.open(tmp.path() / "blocker" / "logs", "2025-03-01"), std::nullopt);
}

TEST(LogFile, RotatesOnlyWhenTheNextLineWouldPassTheLimit) {
  TempFolder tmp;
  DailyLogFile log(100, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "2025-03-01"), std::nullopt);
  log.append(record('a', 60));
  log.append(record('b', 40));  // exactly 100 bytes: still fits
  EXPECT_EQ(log_files(tmp.path()).size(), 1u);

  log.append(record('c', 1));
  // The name is the day given to open(), then the clock's date and time. The day comes from the
  // caller and the stamp from the clock, so they are independent; later tests simply use "d" as
  // the day.
  const fs::path rotated = tmp.path() / "2025-03-01_2025-03-01_06-05-09.log";
  EXPECT_EQ(read_text(rotated), record('a', 60) + record('b', 40));
  EXPECT_EQ(read_text(tmp.path() / "2025-03-01.log"), record('c', 1));
}

// A file of exactly 100 bytes has no room for another record, so open() moves it away at once and
// starts an empty one instead of waiting for the first append.
TEST(LogFile, FileAlreadyAtTheLimitIsRotatedAtOpen) {
  TempFolder tmp;
  std::ofstream(tmp.path() / "2025-03-01.log", std::ios::binary) << record('o', 100);
  DailyLogFile log(100, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "2025-03-01"), std::nullopt);
  EXPECT_EQ(read_text(tmp.path() / "2025-03-01_2025-03-01_06-05-09.log"), record('o', 100));
  EXPECT_EQ(fs::file_size(tmp.path() / "2025-03-01.log"), 0u);
}

TEST(LogFile, LineLongerThanTheLimitIsWrittenWholeIntoAFreshFile) {
  TempFolder tmp;
  DailyLogFile log(50, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);
  log.append(record('x', 120));  // empty file: no rotation, written whole
  EXPECT_EQ(log_files(tmp.path()).size(), 1u);
  // Three rotations follow, all wanting the same name. At 'a' the file of 'x' takes it. At 'y'
  // that file moves to ".bak" and 'a' takes the name. At 'b' the ".bak" is taken, so 'a' moves to
  // ".bak.1" and 'y' takes the name.
  log.append(record('a', 10));
  log.append(record('y', 120));
  log.append(record('b', 10));

  const fs::path rotated = tmp.path() / "d_2025-03-01_06-05-09.log";
  // += joins the text to the file name without a separator, where / would make a child path. It
  // changes the path in place, hence the copy of rotated.
  EXPECT_EQ(read_text(fs::path(rotated) += ".bak"), record('x', 120));
  EXPECT_EQ(read_text(fs::path(rotated) += ".bak.1"), record('a', 10));
  EXPECT_EQ(read_text(rotated), record('y', 120));
  EXPECT_EQ(read_text(tmp.path() / "d.log"), record('b', 10));
}

TEST(LogFile, RotationsWithinOneSecondNeverOverwrite) {
  TempFolder tmp;
  const fs::path rotated = tmp.path() / "d_2025-03-01_06-05-09.log";
  // A rotated file and its first ".bak" left by an earlier process.
  std::ofstream(rotated, std::ios::binary) << "old\n";
  std::ofstream(fs::path(rotated) += ".bak", std::ios::binary) << "older\n";

  DailyLogFile log(20, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);
  // Two records make 30 bytes against a limit of 20, so records 2, 3 and 4 each rotate. The first
  // rotation finds both the plain name and ".bak" taken and moves "old" to ".bak.1"; the next two
  // continue with ".bak.2" and ".bak.3".
  const std::string lines[] = {record('1', 15), record('2', 15), record('3', 15), record('4', 15)};
  for (const auto& l : lines) log.append(l);

  EXPECT_EQ(read_text(fs::path(rotated) += ".bak"), "older\n");
  EXPECT_EQ(read_text(fs::path(rotated) += ".bak.1"), "old\n");
  EXPECT_EQ(read_text(fs::path(rotated) += ".bak.2"), lines[0]);
  EXPECT_EQ(read_text(fs::path(rotated) += ".bak.3"), lines[1]);
  EXPECT_EQ(read_text(rotated), lines[2]);
  EXPECT_EQ(read_text(tmp.path() / "d.log"), lines[3]);
  EXPECT_EQ(log_files(tmp.path()).size(), 6u);
}

TEST(LogFile, FailedRotationKeepsTheLineUntilTheFolderIsBack) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "logs";
  DailyLogFile log(100, fixed_clock);
  ASSERT_EQ(log.open(folder, "d"), std::nullopt);
  log.append(record('a', 60));

  // A regular file where the folder was: the rename and the reopen both fail.
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  testing::internal::CaptureStderr();
  // 60 + 60 passes the limit of 100, so this append has to rotate, which cannot work now. The
  // record must turn up on stderr and also stay pending for a later attempt.
  log.append(record('b', 60));
  const std::string report = testing::internal::GetCapturedStderr();
  // 59 letters, because the record's 60th byte is its line feed.
  EXPECT_NE(report.find(std::string(59, 'b')), std::string::npos) << report;
  EXPECT_EQ(log.pending_records(), 1u);

  fs::remove(folder);
  fs::create_directory(folder);
  // The next append is what triggers the new attempt. The kept 'b' record goes first, and 60 + 30
  // bytes fit in one file, so no rotation mixes into the expected text.
  log.append(record('c', 30));
  EXPECT_EQ(log.pending_records(), 0u);
  EXPECT_EQ(read_text(folder / "d.log"), record('b', 60) + record('c', 30));
}

TEST(LogFile, FailedWritesKeepTheNewestRecordsAndCountTheDropped) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  TempFolder tmp;
  const fs::path file = tmp.path() / "d.log";
  // Every write to the day's file ends in "no space left on device".
  fs::create_symlink("/dev/full", file);
  // The third argument bounds the bytes held in memory after failed writes. With 40-byte records
  // two fit in 100 bytes (80) and a third would not (120), so the oldest gives way: of four
  // records, 3 and 4 stay.
  DailyLogFile log(kMaxFileBytes, fixed_clock, 100);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);

  testing::internal::CaptureStderr();
  const std::string lines[] = {record('1', 40), record('2', 40), record('3', 40), record('4', 40)};
  for (const auto& l : lines) log.append(l);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find(std::string(39, '4')), std::string::npos) << report;
  EXPECT_EQ(log.pending_records(), 2u);

  // Removes the link, not the device behind it. The next append must open the path anew, or it
  // would go on writing to the full device.
  fs::remove(file);
  log.append(record('5', 40));
  const std::string text = read_text(file);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[WARN\]\[app_lib::log\] 2 log records were dropped[^\n]*\n)")))
      << text;
  EXPECT_TRUE(text.ends_with(lines[2] + lines[3] + record('5', 40))) << text;
  // One line for the dropped count and the records 3, 4 and 5.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(LogFile, LinesFromManyThreadsStayWholeAndInOrderPerThread) {
  TempFolder tmp;
  // The 1200 lines have 57 to 59 bytes each, about 70 KB together, so a limit of 4096 forces many
  // rotations while the threads are writing.
  DailyLogFile log(4096, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs; log is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.append("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'a' + t) + "\n");
      }
    });
  }
  for (auto& th : threads) th.join();

  // Oldest first: every ".bak.N" precedes the plain rotated name, which
  // precedes the live file.
  std::vector<fs::path> order;
  const fs::path rotated = tmp.path() / "d_2025-03-01_06-05-09.log";
  if (fs::exists(fs::path(rotated) += ".bak")) order.push_back(fs::path(rotated) += ".bak");
  for (int n = 1; fs::exists(fs::path(rotated) += ".bak." + std::to_string(n)); ++n) {
    order.push_back(fs::path(rotated) += ".bak." + std::to_string(n));
  }
  if (fs::exists(rotated)) order.push_back(rotated);
  order.push_back(tmp.path() / "d.log");
  EXPECT_GT(order.size(), 2u);
  EXPECT_EQ(order.size(), log_files(tmp.path()).size());

  // The line number expected next from each thread. It carries over from file to file, so a line
  // lost or swapped during a rotation shows up as a gap. Nothing is assumed about how the threads
  // interleave.
  std::vector<int> next(kThreads, 0);
  // Group 3 takes one letter and \3{39} demands 39 more of the same, the 40 that were written. A
  // line cut short or mixed with another thread's does not match.
  const std::regex shape(R"(thread (\d) line (\d+) ([a-d])\3{39})");
  for (const auto& p : order) {
    std::istringstream in(read_text(p));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      const int t = std::stoi(m[1]);
      EXPECT_EQ(std::stoi(m[2]), next[t]) << line;
      next[t] = std::stoi(m[2]) + 1;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// --- the folder's bound -------------------------------------------------------------

// Writes `bytes` bytes into `name` and dates it `age` back from now.
void old_file(const fs::path& folder, const std::string& name, std::size_t bytes, std::chrono::hours age) {
  // The stream must be closed before the date is set below, since writing the bytes would renew
  // the file's time.
  std::ofstream(folder / name, std::ios::binary) << std::string(bytes, 'o');
  fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
}

TEST(LogFolder, OldestOwnFilesGoUntilTheFolderFitsItsBound) {
  TempFolder tmp;
  const fs::path folder = tmp.path();
  old_file(folder, "2025-02-27.log", 100, 72h);
  old_file(folder, "2025-02-27_2025-02-27_08-00-00.log", 100, 80h);  // older than its day's file
  old_file(folder, "2025-02-28.log", 100, 48h);
  old_file(folder, "2025-02-28_2025-02-28_09-00-00.log.bak.1", 100, 50h);
  old_file(folder, "notes.txt", 500, 200h);       // not ours: stays, and does not count
  old_file(folder, "2025-03-01.log", 50, 1h);     // today's file: never removed
  {
    // The last argument is the folder's bound, 160 bytes here. The file limit of 1000 keeps
    // rotation out of this test, so the removals come from open() alone.
    DailyLogFile log(1000, fixed_clock, DailyLogFile::kMaxPendingBytes, 160);
    ASSERT_EQ(log.open(folder, "2025-03-01"), std::nullopt);
  }
  // Two of the old 100-byte files would already make 200 bytes, so just one may stay, the newest
  // by its write time. Going by name would give another result: "2025-02-28.log" sorts before its
  // ".bak.1" file but is two hours younger.
  const std::vector<fs::path> expected = {folder / "2025-02-28.log", folder / "2025-03-01.log", folder / "notes.txt"};
  EXPECT_EQ(log_files(folder), expected);
  const std::string today = read_text(folder / "2025-03-01.log");
  for (const char* gone : {"2025-02-27_2025-02-27_08-00-00.log", "2025-02-27.log", "2025-02-28_2025-02-28_09-00-00.log.bak.1"}) {
    // Each removal is itself logged, with the full path, into today's file.
    EXPECT_NE(today.find(std::string("removed the old log file ") + (folder / gone).string()), std::string::npos)
        << gone << " in " << today;
  }
}

TEST(LogFolder, EveryRotationKeepsTheFolderWithinItsBound) {
  TempFolder tmp;
  int second = 0;
  // Each rotation gets a name of its own.
  DailyLogFile log(100, [&second] { return fixed_clock() + std::chrono::seconds(second++); },
                   DailyLogFile::kMaxPendingBytes, 350);
  ASSERT_EQ(log.open(tmp.path(), "2025-03-01"), std::nullopt);
  // Sums what the folder holds besides the live file. The name is compared in full, because
  // rotated files begin with the same day.
  const auto rotated_bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& f : log_files(tmp.path())) {
      if (f.filename() != "2025-03-01.log") total += fs::file_size(f);
    }
    return total;
  };
  for (int i = 0; i < 40; ++i) {
    log.append(record(static_cast<char>('a' + i % 26), 50));
    // The day's file is the one that grows; the rest never passes the bound.
    ASSERT_LE(rotated_bytes(), 350u) << "after record " << i;
  }
  EXPECT_GE(log_files(tmp.path()).size(), 2u);
  // Record 39 was the last one, and 39 % 26 is 13, so its letter is 'n'. It must still be in the
  // live file, which the bound may not remove.
  EXPECT_NE(read_text(tmp.path() / "2025-03-01.log").find(record('a' + 39 % 26, 50)), std::string::npos);
}

// --- held-back floods ---------------------------------------------------------------

struct ThrottleStep {
  Level level;
  const char* target;
  std::string message;
};

struct ThrottleCase {
  const char* name;
  std::vector<ThrottleStep> lines;  // all within one interval
  // How many of the lines are let through at once.
  std::size_t written;
  std::vector<std::string> counts;  // the held-back lines' counts, as written after the interval
};

std::vector<ThrottleStep> repeated(ThrottleStep step, int times) { return std::vector<ThrottleStep>(times, step); }

// The messages differ only from the number onward, so they share one kind: "a " with 2 times gives
// "a 0 len=20" and "a 1 len=20".
std::vector<ThrottleStep> numbered(const char* target, const std::string& prefix, int times) {
  std::vector<ThrottleStep> out;
  for (int i = 0; i < times; ++i) out.push_back({Level::Info, target, prefix + std::to_string(i) + " len=20"});
  return out;
}

std::vector<ThrottleStep> joined(std::vector<ThrottleStep> a, const std::vector<ThrottleStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// open_failures(14, 3) gives 42 different texts, with rates from 1200 to 16800. The "0" of ttyS0
// is their first digit and comes before the rate, so they count as one kind.
std::vector<ThrottleStep> open_failures(int rates, int attempts) {
  std::vector<ThrottleStep> out;
  for (int r = 0; r < rates; ++r) {
    for (int a = 1; a <= attempts; ++a) {
      out.push_back({Level::Warn, "corvexa::serial",
                     "auto-detect open failed: port=ttyS0 baud=" + std::to_string(1200 * (r + 1)) +
                         " attempt=" + std::to_string(a) + " err=Device or resource busy"});
    }
  }
  return out;
}

std::vector<ThrottleStep> kinds(const std::string& letters, int each) {
  std::vector<ThrottleStep> out;
  for (char k : letters) {
    auto more = numbered("t", std::string(1, k) + " ", each);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// An interval of 10 s; 10 lines a kind, the same warning 3 times, 40 lines in all, 8 kinds.
const LogThrottle::Limits kSmall{10s, 10, 3, 40, 8};

TEST(LogThrottle, FloodsAreCountedNotWritten) {
  // The numbers follow from kSmall. The 42 failed opens are one warning kind: 3 pass, 39 are
  // counted. Four info and four error lines of one text pass as 4 + 3. In the last case a to d use
  // up the total of 40, so the ten lines of e are held back although e is below its own limit.
  const ThrottleCase cases[] = {
      {"a vanished port's warning, 36 times",
       repeated({Level::Warn, "corvexa::serial", "Serial read failed: port=/dev/ttyUSB0 err=No such device"}, 36), 3,
       {"WARN|corvexa::serial|33 more lines like this"}},
      {"a port that cannot be opened, at every rate and attempt", open_failures(14, 3), 3,
       {"WARN|corvexa::serial|39 more lines like this"}},
      {"a frame per line, 500 frames", numbered("webview:receive", "[Handler] DataPush received, seq=", 500), 10,
       {"INFO|webview:receive|490 more lines like this"}},
      {"identical info lines are a kind like any other", repeated({Level::Info, "t", "[RX] reply"}, 12), 10,
       {"INFO|t|2 more lines like this"}},
      {"two kinds below the limit", kinds("ab", 10), 20, {}},
      {"the same text at another level is another kind",
       joined(repeated({Level::Info, "t", "same"}, 4), repeated({Level::Error, "t", "same"}, 4)), 7,
       {"ERROR|t|1 more line like this"}},
      {"a repeated warning between others", joined(joined(repeated({Level::Warn, "t", "lost"}, 3), kinds("a", 3)),
                                                   repeated({Level::Warn, "t", "lost"}, 1)),
       6, {"WARN|t|1 more line like this"}},
      {"all kinds together", kinds("abcde", 10), 40, {"INFO|t|10 more lines like this"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = fixed_clock();
    // The clock reads the local variable by reference, so adding to now moves the throttle's time
    // without any waiting. now must be declared first so that it outlives the throttle.
    LogThrottle throttle(kSmall, [&now] { return now; });
    std::size_t written = 0;
    std::vector<LogThrottle::Line> due;
    for (const auto& l : c.lines) written += throttle.admit(l.level, l.target, l.message, due) ? 1 : 0;
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(due.empty());
    now += 9s;
    EXPECT_TRUE(throttle.take_due().empty()) << "counts wait for the interval's end";
    // Exactly 10 s after the first line the interval is over; at 9 s it was not.
    now += 1s;
    std::vector<std::string> counts;
    for (const auto& d : throttle.take_due()) {
      counts.push_back(std::string(level_name(d.level)) + "|" + d.target + "|" + d.message);
    }
    ASSERT_EQ(counts.size(), c.counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(counts[i].rfind(c.counts[i], 0), 0u) << counts[i];
      // The count line quotes the last message that was held back. In the cases with a count, the
      // last line is a held-back one, so lines.back() is the text to look for.
      EXPECT_NE(counts[i].find("; the last: " + c.lines.back().message), std::string::npos) << counts[i];
    }
    // A new interval lets the kind through again.
    EXPECT_TRUE(throttle.admit(c.lines.back().level, c.lines.back().target, c.lines.back().message, due));
  }
}

TEST(LogThrottle, ManyKindsAreBoundedAndTheEndOfTheProcessCountsTheOpenInterval) {
  auto now = fixed_clock();
  LogThrottle throttle({10s, 10, 3, 40, 4}, [&now] { return now; });
  std::vector<LogThrottle::Line> due;
  std::size_t written = 0;
  for (int i = 0; i < 30; ++i) {
    // The name is built from three characters: "kaa" to "kza", then "kab" and so on, 30 names
    // without a digit and so 30 kinds.
    const std::string name = {'k', static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26)};
    written += throttle.admit(Level::Warn, "t", name, due) ? 1 : 0;
  }
  // Only four kinds may be tracked here. The other 26 lines are refused, though the total of 40 is
  // far off, and counted together.
  EXPECT_EQ(written, 4u);
  now += 3s;
  EXPECT_TRUE(throttle.admit(Level::Warn, "t", "kaa", due));
  EXPECT_TRUE(throttle.admit(Level::Warn, "t", "kaa", due));
  // "kaa" passed once in the loop and twice just now, which makes its limit of 3 for a warning.
  EXPECT_FALSE(throttle.admit(Level::Warn, "t", "kaa", due));
  EXPECT_TRUE(due.empty());
  // Nothing follows: the end of the process still counts what was held back.
  const auto last = throttle.take_due(true);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].message.rfind("1 more line like this", 0), 0u) << last[0].message;
  EXPECT_EQ(last[1].message.rfind("26 lines of other kinds", 0), 0u) << last[1].message;
  // Handing the counts out clears them, so a second call at the end reports nothing twice.
  EXPECT_TRUE(throttle.take_due(true).empty());
  // The next line of an ended interval brings that interval's counts first.
  now += 1s;
  throttle.admit(Level::Warn, "t", "kaa", due);
  // Together with the line above, six lines of "kaa": three pass and three are held back. This
  // works only because take_due(true) also ended the old interval; otherwise the earlier three
  // would still count.
  for (int i = 0; i < 5; ++i) throttle.admit(Level::Warn, "t", "kaa", due);
  now += 10s;
  // Here admit() does two things: it lets the new line through and puts the ended interval's count
  // into due, for the caller to write first.
  EXPECT_TRUE(throttle.admit(Level::Warn, "t", "kaa", due));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].message.rfind("3 more lines like this", 0), 0u) << due[0].message;
}

TEST(LogThrottle, KindIsTheMessageUpToItsFirstDigit) {
  const std::pair<const char*, const char*> cases[] = {
      {"serial auto detect probe failed: port=/dev/ttyS4 err=x", "serial auto detect probe failed: port=/dev/ttyS"},
      {"[RX] 解析指令: 传感器数据 帧长:20B (传感器数据)", "[RX] 解析指令: 传感器数据 帧长:"},
      {"Checksum failed. Calc: 12, Recv: 34", "Checksum failed. Calc: "},
      {"0x12 first", ""},
      {"a message without any digit that runs on past the sixty-four bytes of a kind",
       "a message without any digit that runs on past the sixty-four byt"},
  };
  // The kind is level, target and text up to the first digit, cut at 64 bytes of message; the
  // "WARN|t|" in front is not part of the 64. A message that starts with a digit leaves an empty
  // text, so such messages share one kind per level and target.
  for (const auto& [message, kind] : cases) {
    EXPECT_EQ(LogThrottle::kind_of(Level::Warn, "t", message), std::string("WARN|t|") + kind) << message;
  }
}

// --- the process-wide log ------------------------------------------------------------

Q_LOGGING_CATEGORY(testCategory, "belvarin.logtest")

TEST(LogProcess, WritesInfoAndAboveIncludingQtMessages) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "logs";
  ASSERT_EQ(start(folder), std::nullopt);
  install_qt_message_handler();

  error("app_lib::api", "an error");
  warn("app_lib::api", "a warning");
  info("webview:src/main.ts:3", "from the page");
  debug("app_lib::api", "a debug record");
  write(Level::Trace, "app_lib::api", "a trace record");
  // The messages without a category are written under the target "qt", while testCategory's own
  // name becomes the target of its record.
  qInfo("qt info %d", 1);
  qWarning("qt warning");
  qCCritical(testCategory, "qt critical");
  qDebug("qt debug");
  // Puts Qt's default handler back, so messages from later tests do not go to this log.
  qInstallMessageHandler(nullptr);

  const auto files = log_files(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));
  // Records logged by earlier tests before any start() come first.
  const std::string text = read_text(files[0]);
  const std::string ts = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])";
  // One expression covers the six lines without a gap and ends in $. A debug or trace record
  // between them, or the last qDebug after them, would break the match, so their absence is
  // checked too.
  EXPECT_TRUE(std::regex_search(text, std::regex(ts + R"(\[ERROR\]\[app_lib::api\] an error\n)" +  //
                                                ts + R"(\[WARN\]\[app_lib::api\] a warning\n)" +   //
                                                ts + R"(\[INFO\] from the page\n)" +               //
                                                ts + R"(\[INFO\]\[qt\] qt info 1\n)" +             //
                                                ts + R"(\[WARN\]\[qt\] qt warning\n)" +            //
                                                ts + R"(\[ERROR\]\[belvarin\.logtest\] qt critical\n$)")))
      << text;
}

}  // namespace
