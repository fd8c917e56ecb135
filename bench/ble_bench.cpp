// A 200-byte batch reply over a Bluetooth LE link with a 20-byte MTU payload
// (MTU 23): ten notifications, spaced at a few notification intervals, from
// the first notification until the last byte is handed to on_data. Printed
// against the smallest read-class time-out a reply on this link gets
// (360 ms), as a ratio, beside the figure of a loop that hands on one chunk
// per 30 ms pass (10 x 30 ms). No assertions.
#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bluetooth/ble_link.h"
#include "bluetooth/fake_platform.h"

using namespace corvexa;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr double kReadClassMs = 360.0;
  constexpr int kReply = 200, kRounds = 20;
  auto platform = std::make_shared<FakeBlePlatform>();
  auto adapter = std::make_shared<FakeBleAdapter>();
  auto device = std::make_shared<FakeBleDevice>("C8:47:8C:01:2A:F0", "bench");
  platform->add_adapter(adapter);
  adapter->remember(device);
  device->set_mtu(23);
  auto link = BleLink::create(platform);
  if (auto err = link->connect(device->address(), {}, {}, {})) {
    std::fprintf(stderr, "connect: %s\n", err->c_str());
    return 1;
  }
  auto transport = link->bluetooth_transport_new();
  std::mutex m;
  std::condition_variable cv;
  int received = 0;
  transport->connect(
      [&](QByteArray d, std::int64_t, std::uint32_t) {
        std::lock_guard lk(m);
        received += static_cast<int>(d.size());
        cv.notify_all();
      },
      [](bool) {});
  while (!transport->is_connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("200-byte reply, MTU 23 (20-byte notifications), %d rounds each\n", kRounds);
  std::printf("one chunk per 30 ms pass would need %.0f ms: %.2f of the %.0f ms read class\n", 10 * 30.0,
              300.0 / kReadClassMs, kReadClassMs);
  for (double interval : {0.0, 7.5, 15.0, 30.0}) {
    double worst = 0, sum = 0;
    for (int r = 0; r < kRounds; ++r) {
      {
        std::lock_guard lk(m);
        received = 0;
      }
      const auto start = Clock::now();
      for (int at = 0; at < kReply; at += 20) {
        device->notify(QByteArray(20, 'x'));
        if (interval > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                                     static_cast<int>((at / 20 + 1) * interval * 1000)));
      }
      const auto sent = Clock::now();
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return received >= kReply; });
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const double after = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      (void)after;
      worst = std::max(worst, ms);
      sum += ms;
    }
    const double air = interval * 10;
    std::printf("notification interval %4.1f ms (air time %5.1f ms): mean %6.1f ms, worst %6.1f ms, "
                "worst/read class %.3f\n",
                interval, air, sum / kRounds, worst, worst / kReadClassMs);
  }
  transport->disconnect().wait();
  return 0;
}
