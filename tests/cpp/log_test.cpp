/*
 * Exercises the logging code from the outside in three stages: the text of one line, the file that
 * stores lines, and the process-wide log that also receives Qt messages. The file tests share a
 * pattern: make a temporary folder, open a log there under a day name, append records of known
 * size, then compare the files on disk byte for byte. A fixed clock makes rotated names
 * predictable and forces name collisions. The helpers at the top build records, list folders and
 * read files back.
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

// Binary mode keeps every byte as stored, so comparisons are exact down to the line feeds. A
// missing file yields an empty string rather than an exception, so a comparison with non-empty
// text simply fails.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Directory iteration has no specified order, hence the sort. Subfolders are not entered, and a
// folder that does not exist throws.
std::vector<fs::path> log_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A record of exactly `bytes` bytes, line feed included.
std::string record(char fill, std::size_t bytes) { return std::string(bytes - 1, fill) + '\n'; }

// 2025-03-01 06:05:09 UTC
std::chrono::system_clock::time_point fixed_clock() {
  // Never advances, so every rotation in a test asks for the same suffix, "_2025-03-01_06-05-09".
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 6h + 5min + 9s;
}

// Owns a temporary folder that is deleted with the object. Tests declare it before the log, so the
// log is destroyed first and the folder goes after it.
class TempFolder {
 public:
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
  // used in a constructor.
  TempFolder() { EXPECT_TRUE(dir_.isValid()); }
  fs::path path() const { return fs::path(dir_.path().toStdString()); }

 private:
  QTemporaryDir dir_;
};

// --- line format -----------------------------------------------------------------

struct FormatCase {
  // Only printed when the case fails, to tell which row it was.
  const char* name;
  Level level;
  const char* target;
  const char* message;
  const char* expected;
};

// A target that starts with exactly "webview:" loses its bracket, whatever follows the colon; any
// other target is printed in full. So "webview:" alone gives "[WARN] w", while "webview" without
// the colon keeps "[webview]". An empty message still leaves the space before the line feed.
TEST(LogLineFormat, FormsAndLevelNames) {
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
  // regex_match must cover the whole string, so a trailing fraction or zone suffix would fail.
  EXPECT_TRUE(std::regex_match(local_time_now(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

// --- the file: opening, rotation, failures ------------------------------------------

TEST(LogFile, LinesWaitForOpenAndRunsOfOneDayShareTheFile) {
  TempFolder tmp;
  // Neither level exists yet, so open has to create both.
  const fs::path folder = tmp.path() / "a" / "logs";
  {
    // The inner scopes end each log's life before the next step, so the second log meets a file
    // left by a finished run and must append to it, not truncate it.
    DailyLogFile log;
    log.append("early one\n");
    log.append("early two\n");
    EXPECT_EQ(log.pending_records(), 2u);
    ASSERT_EQ(log.open(folder, "2025-03-01"), std::nullopt);
    EXPECT_EQ(log.pending_records(), 0u);
    log.append("first run\n");
  }
  {
    DailyLogFile log;
    ASSERT_EQ(log.open(folder, "2025-03-01"), std::nullopt);
    log.append("second run\n");
  }
  EXPECT_EQ(read_text(folder / "2025-03-01.log"), "early one\nearly two\nfirst run\nsecond run\n");
}

TEST(LogFile, OpenFailsWhenTheFolderCannotBeMade) {
  TempFolder tmp;
  // The temporary stream closes at the end of this statement, leaving a regular file where a
  // parent folder would be needed.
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

  // A single line feed: 100 + 1 = 101 bytes passes the limit, so the full file is moved aside
  // first and this record starts the new one.
  log.append(record('c', 1));
  const fs::path rotated = tmp.path() / "2025-03-01_2025-03-01_06-05-09.log";
  // The log is still open here, so this also requires that append has handed its bytes to the file
  // by the time it returns.
  EXPECT_EQ(read_text(rotated), record('a', 60) + record('b', 40));
  EXPECT_EQ(read_text(tmp.path() / "2025-03-01.log"), record('c', 1));
}

// Open is stricter than append: a file may be filled to exactly 100 bytes, but one found at 100
// bytes is rotated at once, leaving an empty live file.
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
  // Each append from here on rotates, since 120 + 10, 10 + 120 and 120 + 10 all exceed 50. The
  // newest rotated file takes the plain name and pushes the previous holder to the first free
  // ".bak" name, so x ends in ".bak", a in ".bak.1" and y under the plain name.
  log.append(record('a', 10));
  log.append(record('y', 120));
  log.append(record('b', 10));

  const fs::path rotated = tmp.path() / "d_2025-03-01_06-05-09.log";
  // The += works on a temporary copy, so `rotated` itself stays unchanged for the next checks.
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
  // Two records of 15 bytes exceed the limit of 20, so each append after the first rotates. The
  // first rotation finds ".bak" taken and moves "old" to ".bak.1"; the next two move records 1 and
  // 2 to ".bak.2" and ".bak.3".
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
  // 60 + 60 passes the limit of 100, so this append needs a rotation, which cannot succeed now.
  // The record must show up on stderr and also stay queued.
  log.append(record('b', 60));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find(std::string(59, 'b')), std::string::npos) << report;
  EXPECT_EQ(log.pending_records(), 1u);

  fs::remove(folder);
  fs::create_directory(folder);
  // No second open is needed: append retries by itself and writes the queued record before the new
  // one, keeping their order.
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
  // The last argument bounds the bytes kept while writes fail. Two 40-byte records fit in 100, a
  // third would make 120, so the oldest is dropped each time: after four appends, records 3 and 4
  // remain and two are counted as lost.
  DailyLogFile log(kMaxFileBytes, fixed_clock, 100);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);

  testing::internal::CaptureStderr();
  const std::string lines[] = {record('1', 40), record('2', 40), record('3', 40), record('4', 40)};
  for (const auto& l : lines) log.append(l);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find(std::string(39, '4')), std::string::npos) << report;
  EXPECT_EQ(log.pending_records(), 2u);

  // Removes the link, not the device, so the next append can create a regular file under the same
  // name.
  fs::remove(file);
  log.append(record('5', 40));
  const std::string text = read_text(file);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[WARN\]\[app_lib::log\] 2 log records were dropped[^\n]*\n)")))
      << text;
  EXPECT_TRUE(text.ends_with(lines[2] + lines[3] + record('5', 40))) << text;
  // Four line feeds: one notice about the drops, then records 3, 4 and 5.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(LogFile, LinesFromManyThreadsStayWholeAndInOrderPerThread) {
  TempFolder tmp;
  DailyLogFile log(4096, fixed_clock);
  ASSERT_EQ(log.open(tmp.path(), "d"), std::nullopt);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the log is
    // shared by reference.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        // The whole line goes in as one append, the unit that must not be split or mixed with
        // another thread's text.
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
  // Stops at the first unused number, so it relies on the numbers having no gaps; the size
  // comparison below would expose a file it missed.
  for (int n = 1; fs::exists(fs::path(rotated) += ".bak." + std::to_string(n)); ++n) {
    order.push_back(fs::path(rotated) += ".bak." + std::to_string(n));
  }
  if (fs::exists(rotated)) order.push_back(rotated);
  order.push_back(tmp.path() / "d.log");
  // The 1200 lines take 57 to 59 bytes each, about 70 KB against a limit of 4096, so many
  // rotations must have happened.
  EXPECT_GT(order.size(), 2u);
  EXPECT_EQ(order.size(), log_files(tmp.path()).size());

  std::vector<int> next(kThreads, 0);
  // The back-reference demands 39 more copies of the captured letter, 40 in total, so a line
  // mixing two threads' fill does not match.
  const std::regex shape(R"(thread (\d) line (\d+) ([a-d])\3{39})");
  for (const auto& p : order) {
    std::istringstream in(read_text(p));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      const int t = std::stoi(m[1]);
      // Lines of different threads may interleave freely, but each thread's own numbers must rise
      // by one, across file boundaries too.
      EXPECT_EQ(std::stoi(m[2]), next[t]) << line;
      next[t] = std::stoi(m[2]) + 1;
    }
  }
  // Catches lines lost at the end of a thread's run, which the step-by-step check cannot notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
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
  qInfo("qt info %d", 1);
  qWarning("qt warning");
  qCCritical(testCategory, "qt critical");
  qDebug("qt debug");
  // Restores Qt's default handler, so later messages no longer go to this log.
  qInstallMessageHandler(nullptr);

  const auto files = log_files(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));
  // Records logged by earlier tests before any start() come first.
  const std::string text = read_text(files[0]);
  const std::string ts = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])";
  // The expected lines must be adjacent, so a debug or trace record written between them would
  // break the match. Messages without a category of their own appear under "qt", while a named
  // category supplies its own name as the target.
  EXPECT_TRUE(std::regex_search(text, std::regex(ts + R"(\[ERROR\]\[app_lib::api\] an error\n)" +  //
                                                ts + R"(\[WARN\]\[app_lib::api\] a warning\n)" +   //
                                                ts + R"(\[INFO\] from the page\n)" +               //
                                                ts + R"(\[INFO\]\[qt\] qt info 1\n)" +             //
                                                ts + R"(\[WARN\]\[qt\] qt warning\n)" +            //
                                                ts + R"(\[ERROR\]\[belvarin\.logtest\] qt critical\n$)")))
      << text;
}

}  // namespace
