// Receive path figures on a pseudo-terminal, through the real transport,
// read loop and event records:
//   latency: time from a byte written on the far end to its transport_data
//            record (p50/p95 over many single-line round trips);
//   soak:    short lines streamed for a while (default 60 s) with the link
//            set to 921,600 baud: lines lost or reordered, records per second
//            and resident memory at the start and the end.
// Usage: belvarin_transport_bench [soak seconds]
#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "api/app_handle.h"
#include "api/read_loop.h"
#include "pty_pair.h"
#include "manager/transport_manager.h"

using namespace belvarin;
using Clock = std::chrono::steady_clock;

namespace {

class TimingApp : public AppHandle {
 public:
  bool has_window(const std::string&) override { return false; }
  Status show_window(const std::string&) override { return std::nullopt; }
  Status close_window(const std::string&) override { return std::nullopt; }
  Status open_with_system(const std::string&) override { return std::nullopt; }
  Expected<std::filesystem::path> config_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> log_dir() override { return std::filesystem::path("/tmp"); }
  Expected<std::filesystem::path> resource_dir() override { return std::filesystem::path("/tmp"); }
  void emit_event(const std::string& event, const Json& payload) override {
    if (event != "transport_data") return;
    std::lock_guard lock(mutex);
    // Checked as they arrive, so the bench itself keeps no growing state.
    for (const auto& seg : payload["segments"]) {
      const std::string text = seg["text"].get<std::string>();
      if (text.rfind("line ", 0) != 0) continue;
      const long n = std::atol(text.c_str() + 5);
      if (n != expectNext) ++reordered;
      expectNext = n + 1;
      ++lines;
    }
    lastAt = Clock::now();
    ++records;
  }
  std::mutex mutex;
  long expectNext = 0, reordered = 0, lines = 0;
  Clock::time_point lastAt;
  std::atomic<long> records{0};
};

long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  const int soakSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  corvexa::test::PtyPair pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "socat pseudo-terminals unavailable\n");
    return 1;
  }
  corvexa::TransportManager manager;
  api::ReadLoops loops(manager);
  TimingApp app;
  corvexa::TransportConfig config;
  config.source = corvexa::DataSource::Serial;
  config.serial = corvexa::SerialConfig{pty.device(), 921600, 8, 1, 0};
  if (auto err = manager.connect(config)) {
    std::fprintf(stderr, "connect failed: %s\n", corvexa::fmt_transport_error(*err).c_str());
    return 1;
  }
  loops.run_read_loop(corvexa::DataSource::Serial, app);

  // Latency: one short line at a time.
  std::vector<double> latencies;
  for (int i = 0; i < 300; ++i) {
    const long before = app.records.load();
    const auto sent = Clock::now();
    pty.write(QByteArray("ping ") + QByteArray::number(i) + "\r\n");
    while (app.records.load() == before && Clock::now() - sent < std::chrono::seconds(2)) std::this_thread::yield();
    std::lock_guard lock(app.mutex);
    latencies.push_back(std::chrono::duration<double, std::milli>(app.lastAt - sent).count());
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("byte-to-transport_data latency over %zu lines: p50 %.3f ms, p95 %.3f ms, max %.3f ms\n",
              latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100],
              latencies.back());

  // Soak: a steady stream of numbered short lines.
  const long rssStart = residentKb();
  const auto start = Clock::now();
  long sentLines = 0;
  // 921,600 baud carries about 92 kB/s; 24-byte lines paced to ~3,800 lines/s.
  const auto perBatch = std::chrono::milliseconds(10);
  while (Clock::now() - start < std::chrono::seconds(soakSeconds)) {
    QByteArray batch;
    for (int k = 0; k < 38; ++k) batch += QByteArray("line ") + QByteArray::number(sentLines++).rightJustified(12, '0') + "\r\n";
    pty.write(batch);
    std::this_thread::sleep_for(perBatch);
  }
  const auto sendEnd = Clock::now();
  while (Clock::now() - sendEnd < std::chrono::seconds(10)) {
    {
      std::lock_guard lock(app.mutex);
      if (app.lines >= sentLines) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  long lost = 0, reordered = 0;
  {
    std::lock_guard lock(app.mutex);
    lost = sentLines - app.lines;
    reordered = app.reordered;
  }
  const double secs = std::chrono::duration<double>(sendEnd - start).count();
  std::printf("soak %.0f s at 921600 baud framing: %ld lines sent (%.0f lines/s), %ld lost, %ld out of order, "
              "resident memory %ld kB -> %ld kB\n",
              secs, sentLines, sentLines / secs, lost, reordered, rssStart, residentKb());
  manager.disconnect(corvexa::DataSource::Serial);
  QThreadPool::globalInstance()->waitForDone();
  return 0;
}
