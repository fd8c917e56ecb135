// Auto-detection time for silent ports against the sum of the probe's waits
// (settle, reply time-outs and retry pauses per rate), and the time from a
// cancel to the search's complete event. Prints figures; no assertions.
//
//   corvexa_auto_detect_bench [--ports N] [--bauds 115200,9600,...] [--concurrency C]
//
// The ports are socat pseudo-terminal pairs with nothing answering on the far
// end. Ports the OS lists besides them are probed too and reported separately.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probe/auto_detect.h"
#include "pty_pair.h"
#include "serial/ports.h"

namespace {

using Clock = std::chrono::steady_clock;

// Filled by the message handler on whichever thread logs, and read by main() after the search, so
// both sides take the mutex. The keys are port names as they appear in the log text.
struct ProbeTimes {
  std::mutex mutex;
  std::map<std::string, Clock::time_point> started;
  std::map<std::string, Clock::time_point> finished;
};
ProbeTimes g_times;

// Takes its timings from the log: the two prefixes must match the logged text exactly, or main()
// reports "no timing" for the port. While this handler is installed, Qt messages that match
// neither prefix are dropped instead of printed.
void on_message(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
  if (!ctx.category || std::string(ctx.category) != "corvexa::serial") return;
  const std::string text = msg.toStdString();
  const auto now = Clock::now();
  static const std::string start = "auto-detect probe start: port=";
  static const std::string done = "auto-detect probe complete without match: port=";
  std::lock_guard lk(g_times.mutex);
  if (text.rfind(start, 0) == 0) {
    const std::string rest = text.substr(start.size());
    // The port name is what stands between the prefix and " bauds=". emplace() keeps the first
    // time stored for a port, so the second search in main() cannot overwrite figures from the
    // first.
    g_times.started.emplace(rest.substr(0, rest.find(" bauds=")), now);
  } else if (text.rfind(done, 0) == 0) {
    g_times.finished.emplace(text.substr(done.size()), now);
  }
}

// What the event callback has seen, keyed by session id, so that the full search and the cancelled
// one stay apart. Guarded by the mutex; `cv` is notified after each event.
struct Session {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::uint64_t, Clock::time_point> completed;
  std::map<std::uint64_t, std::size_t> listed;
};

// Empty parts are dropped, so "115200,,9600" gives two rates. toUInt() turns text that is not a
// number into 0, which is still added to the list.
std::vector<std::uint32_t> parse_bauds(const std::string& text) {
  std::vector<std::uint32_t> out;
  for (const QString& part : QString::fromStdString(text).split(',', Qt::SkipEmptyParts))
    out.push_back(part.trimmed().toUInt());
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int ports = 4;
  std::optional<std::vector<std::uint32_t>> bauds;
  std::uint64_t concurrency = 4;
  // Arguments are read as key and value pairs. A last key without a value is ignored, and an
  // unknown key is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--ports") ports = std::atoi(argv[i + 1]);
    if (key == "--bauds") bauds = parse_bauds(argv[i + 1]);
    if (key == "--concurrency") concurrency = std::strtoull(argv[i + 1], nullptr, 10);
  }

  std::vector<std::unique_ptr<corvexa::test::PtyPair>> pairs;
  std::vector<int> keep_open;  // the port side stays alive between the probe's opens
  std::vector<std::string> names;
  QStringList extra;
  for (int i = 0; i < ports; ++i) {
    pairs.push_back(std::make_unique<corvexa::test::PtyPair>());
    if (!pairs.back()->ok()) {
      std::fprintf(stderr, "socat pseudo-terminal pair failed\n");
      return 1;
    }
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting. A failed open leaves -1 in the list, which the
    // closing loop skips.
    keep_open.push_back(::open(pairs.back()->device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    names.push_back(pairs.back()->device());
    extra << QString::fromStdString(names.back());
  }
  // The variable has to be set before the search starts, since it is how the pseudo-terminals get
  // among the extra serial ports.
  qputenv(corvexa::kExtraSerialPortsEnv, extra.join(QDir::listSeparator()).toUtf8());

  QCoreApplication app(argc, argv);
  // Installed before the first start(), so that no probe's start line is missed.
  qInstallMessageHandler(on_message);

  Session session;
  corvexa::SerialAutoDetect detect([&session](const std::string& event, const nlohmann::ordered_json& payload) {
    const auto id = payload["sessionId"].get<std::uint64_t>();
    std::lock_guard lk(session.mutex);
    if (event == corvexa::kAutoDetectPortsEvent) session.listed[id] = payload["ports"].size();
    if (event == corvexa::kAutoDetectCompleteEvent) session.completed[id] = Clock::now();
    session.cv.notify_all();
  });
  const auto wait_complete = [&session](std::uint64_t id) {
    std::unique_lock lk(session.mutex);
    // The predicate looks at the stored result, so a complete event that arrives before this wait
    // begins is not lost. There is no time-out: the wait ends only when this session's complete
    // event comes.
    session.cv.wait(lk, [&] { return session.completed.count(id) != 0; });
    return session.completed[id];
  };

  corvexa::SerialConfig config;
  config.baud = 115200;
  // Built from the same baud rate, list and concurrency that start() is given, so the computed
  // floor and the measured search share their inputs.
  const std::vector<std::uint32_t> rates = corvexa::auto_detect_baud_candidates(config.baud, bauds);
  const std::size_t cap = corvexa::auto_detect_concurrency(concurrency);

  // What one silent port must cost at least: per rate three attempts of
  // settle + reply time-out, with a retry pause between them.
  double per_port = 0;
  double timeouts_only = 0;
  for (const std::uint32_t b : rates) {
    const double t = std::chrono::duration<double>(corvexa::probe_timeout_for_baud(b)).count();
    timeouts_only += 3 * t;
    // With a reply time-out of 0.2 s, one rate costs 3 x 0.34 + 2 x 0.012 = 1.044 s, of which 0.6
    // s is time-outs alone.
    per_port += 3 * (0.140 + t) + 2 * 0.012;
  }

  // 1. A full search over silent ports.
  const auto t0 = Clock::now();
  const std::uint64_t id = detect.start(config, names, bauds, concurrency);
  const auto end = wait_complete(id);

  std::size_t listed = 0;
  {
    std::lock_guard lk(session.mutex);
    listed = session.listed[id];
  }
  Clock::time_point ours_done = t0;
  double slowest_port = 0;
  double port_sum = 0;
  {
    std::lock_guard lk(g_times.mutex);
    for (const auto& n : names) {
      // Both times are looked up with count() first, because operator[] on a missing port would
      // insert an empty time and yield a meaningless duration.
      if (!g_times.finished.count(n) || !g_times.started.count(n)) {
        std::fprintf(stderr, "no timing for %s\n", n.c_str());
        continue;
      }
      const double s = seconds(g_times.finished[n] - g_times.started[n]);
      port_sum += s;
      slowest_port = std::max(slowest_port, s);
      ours_done = std::max(ours_done, g_times.finished[n]);
    }
  }
  // Division rounded up: with a cap of 4, four ports make one wave and five make (5 + 3) / 4 = 2.
  const std::size_t waves = (names.size() + cap - 1) / cap;
  std::printf("silent pseudo-terminal ports: %zu (the search listed %zu), concurrency %zu, %zu rates %s\n",
              names.size(), listed, cap, rates.size(), corvexa::format_baud_list(rates).c_str());
  std::printf("per port, reply time-outs alone (3 per rate):      %7.3f s\n", timeouts_only);
  std::printf("per port, settle + time-outs + pauses (the floor): %7.3f s\n", per_port);
  std::printf("per port, measured: mean %.3f s, slowest %.3f s  (mean / floor = %.3f)\n", port_sum / names.size(),
              slowest_port, (port_sum / names.size()) / per_port);
  std::printf("our ports done after %.3f s; %zu wave(s) x floor = %.3f s  (ratio %.3f)\n", seconds(ours_done - t0), waves,
              waves * per_port, seconds(ours_done - t0) / (waves * per_port));
  // This end time also covers ports the OS lists, so it can be later than `ours_done`, which looks
  // only at the pseudo-terminals.
  std::printf("whole search (every listed port) to complete event: %.3f s\n", seconds(end - t0));

  // 2. A cancel while every slot is busy probing.
  const std::uint64_t again = detect.start(config, names, std::nullopt, concurrency);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Read before cancel() is called, so time spent inside the call counts towards the figure.
  const auto cancel_at = Clock::now();
  detect.cancel();
  const auto cancelled = wait_complete(again);
  std::printf("cancel to complete event (every port closed): %.1f ms\n",
              std::chrono::duration<double, std::milli>(cancelled - cancel_at).count());

  for (const int fd : keep_open)
    if (fd >= 0) ::close(fd);
  return 0;
}
