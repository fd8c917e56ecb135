// The Bluetooth transport over the link and the scriptable platform (bounds
// scaled down 20 times): the read loop's ids, bursts and status reports, the
// bounded close, and the manager's connect through the Bluetooth opener,
// including a device whose UART runs over a pseudo-terminal.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "bluetooth/ble_link.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/fake_platform.h"
#include "ble_rig.h"
#include "log_capture.h"
#include "manager/transport_manager.h"
#include "pty_pair.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::kBleScale;
using corvexa::test::LogCapture;
using corvexa::test::PtyPair;
using corvexa::test::wait_for;

namespace {

const std::string kAddress = "C8:47:8C:01:2A:F0";

struct Seen {
  std::mutex m;
  std::vector<std::pair<QByteArray, std::uint32_t>> data;
  std::vector<bool> status;
  OnData on_data() {
    return [this](QByteArray d, std::int64_t time_ms, std::uint32_t id) {
      EXPECT_GT(time_ms, 0);
      std::lock_guard lk(m);
      data.push_back({std::move(d), id});
    };
  }
  OnStatus on_status() {
    return [this](bool c) {
      std::lock_guard lk(m);
      status.push_back(c);
    };
  }
  std::size_t chunks() {
    std::lock_guard lk(m);
    return data.size();
  }
  std::vector<bool> statuses() {
    std::lock_guard lk(m);
    return status;
  }
};

struct Rig : corvexa::test::FakeBleRig {
  Rig() : FakeBleRig(kAddress) {}
  TransportPtr connected() {
    EXPECT_EQ(link->connect(kAddress, {}, {}, {}), std::nullopt);
    return link->bluetooth_transport_new();
  }
};

TransportConfig bluetooth(std::string id = kAddress) {
  TransportConfig c;
  c.source = DataSource::Bluetooth;
  c.bluetooth = BluetoothConnectConfig{std::move(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  return c;
}

}  // namespace

TEST(BluetoothTransport, HandsOnABurstInOrderWithIdsAndReportsTheLossOnce) {
  Rig rig;
  auto t = rig.connected();
  EXPECT_FALSE(t->is_connected());  // until the first status check
  Seen seen;
  t->connect(seen.on_data(), seen.on_status());
  ASSERT_TRUE(wait_for([&] { return t->is_connected(); }));
  // A second connect keeps the first callbacks.
  Seen other;
  t->connect(other.on_data(), other.on_status());

  for (int i = 0; i < 10; ++i) rig.device->notify(QByteArray(20, static_cast<char>('a' + i)));
  ASSERT_TRUE(wait_for([&] { return seen.chunks() == 10; }));
  {
    std::lock_guard lk(seen.m);
    for (std::uint32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(seen.data[i].second, i);
      EXPECT_EQ(seen.data[i].first, QByteArray(20, static_cast<char>('a' + i)));
    }
  }
  rig.device->notify("k");
  ASSERT_TRUE(wait_for([&] { return seen.chunks() == 11; }));
  EXPECT_EQ(rig.device->calls("read"), 0);  // the loop never reads the characteristic

  rig.device->drop_link();
  ASSERT_TRUE(wait_for([&] { return seen.statuses().size() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen.statuses(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(t->is_connected());
  EXPECT_TRUE(other.statuses().empty());
  EXPECT_EQ(other.chunks(), 0u);
}

TEST(BluetoothTransport, NoLinkAtTheStartIsReportedOnceAndEndsTheLoop) {
  Rig rig;
  auto t = rig.link->bluetooth_transport_new();
  Seen seen;
  t->connect(seen.on_data(), seen.on_status());
  ASSERT_TRUE(wait_for([&] { return seen.statuses().size() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen.statuses(), std::vector<bool>{false});
}

TEST(BluetoothTransport, DisconnectStopsTheCallbacksAndClearsEvenWhenTheCloseHangs) {
  for (bool hangs : {false, true}) {
    Rig rig;
    auto t = rig.connected();
    Seen seen;
    t->connect(seen.on_data(), seen.on_status());
    ASSERT_TRUE(wait_for([&] { return t->is_connected(); }));
    if (hangs) rig.device->script("disconnect", FakeBleOp::hang());
    rig.device->set_stays_connected(hangs);
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    auto closed = t->disconnect();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kBleScale;
    rig.device->notify("after");
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(seen.statuses(), std::vector<bool>{true});  // no false for a requested close
    EXPECT_EQ(seen.chunks(), 0u);
    EXPECT_FALSE(t->is_connected());
    const auto v = rig.link->state_view();
    EXPECT_TRUE(!v.device && !v.rx && !v.tx && !v.reader && v.queued == 0) << hangs;
    const auto warned = logs.lines("corvexa::transport::bluetooth_transport");
    if (hangs) {
      // Waited the close bound out, then cut (the warning), instead of the 5.5 s a full close may take.
      EXPECT_GE(took, 2400);
      EXPECT_EQ(warned, std::vector<std::string>{"WARN|BluetoothTransport: disconnect timeout(2500ms), force close state"});
    } else {
      EXPECT_TRUE(warned.empty());
    }
  }
}

TEST(BluetoothTransport, AReadLoopAttachingAfterTheCloseStartsNothing) {
  // The command layer attaches its read loop from a task of its own, so a
  // disconnect can close the transport between the loop's lookup and its
  // attach. The link may be up again by then, for the link's next transport.
  Rig rig;
  auto closed = rig.connected();
  ASSERT_EQ(closed->disconnect().wait_for(2s), std::future_status::ready);
  auto next = rig.connected();
  Seen late;
  closed->connect(late.on_data(), late.on_status());
  Seen seen;
  next->connect(seen.on_data(), seen.on_status());
  ASSERT_TRUE(wait_for([&] { return next->is_connected(); }));
  for (int i = 0; i < 5; ++i) rig.device->notify(QByteArray(1, static_cast<char>('a' + i)));
  ASSERT_TRUE(wait_for([&] { return seen.chunks() == 5; }));
  rig.device->drop_link();
  ASSERT_TRUE(wait_for([&] { return seen.statuses().size() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(late.statuses().empty());
  EXPECT_EQ(late.chunks(), 0u);
  EXPECT_FALSE(closed->is_connected());
}

TEST(BluetoothManager, ConnectsThroughTheOpenerWithinItsBound) {
  Rig rig;
  TransportManagerOptions o;
  o.bluetooth = rig.link;
  // A bound no connect of the test device comes near, even on a loaded machine;
  // the cut itself is shown below with a short one.
  o.bluetooth_connect_timeout = 30s;
  o.bluetooth_cleanup_timeout = 175ms;
  o.close_timeout = 175ms;
  TransportManager m(o);

  EXPECT_EQ(fmt_transport_error(*m.connect(bluetooth("00:00:00:00:00:00"))),
            "连接失败: Device 00:00:00:00:00:00 not found in adapter cache. Please scan first and retry");
  ASSERT_EQ(m.connect(bluetooth()), std::nullopt);
  EXPECT_EQ(m.send_data("x", DataSource::Bluetooth).has_value(), true);  // not connected until the loop's first check
  auto t = m.read()->get(DataSource::Bluetooth);
  Seen seen;
  t->connect(seen.on_data(), seen.on_status());
  ASSERT_TRUE(wait_for([&] { return m.is_connected(DataSource::Bluetooth); }));
  EXPECT_EQ(m.send_data(QByteArray(45, 'z'), DataSource::Bluetooth), std::nullopt);
  EXPECT_EQ(rig.device->writes().size(), 3u);
  // A send naming another source never lands on this link.
  EXPECT_EQ(fmt_transport_error(*m.send_data("x", DataSource::Serial)), "传输层未初始化");
  EXPECT_EQ(m.disconnect(DataSource::Bluetooth), std::nullopt);
  EXPECT_FALSE(rig.device->connected());

  // A connect that never ends is cut at its bound and cleaned up.
  o.bluetooth_connect_timeout = 600ms;  // 12 s scaled
  TransportManager bounded(o);
  rig.device->script("connect", FakeBleOp::hang());
  EXPECT_EQ(fmt_transport_error(*bounded.connect(bluetooth())), "连接失败: 蓝牙连接超时(600ms)");
  EXPECT_EQ(bounded.read()->get(DataSource::Bluetooth), nullptr);
}

TEST(BluetoothManager, AUartDeviceOverAPseudoTerminal) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig;
  ASSERT_TRUE(rig.device->bridge_uart(pty.device()));
  auto t = rig.connected();
  Seen seen;
  t->connect(seen.on_data(), seen.on_status());
  ASSERT_TRUE(wait_for([&] { return t->is_connected(); }));
  QByteArray frame;
  for (int i = 0; i < 50; ++i) frame.append(static_cast<char>(i));
  ASSERT_EQ(t->send(frame), std::nullopt);
  EXPECT_EQ(pty.read(50), frame);
  // The device's answer comes back in notifications of at most MTU - 3 bytes.
  pty.write(frame);
  auto received = [&] {
    std::lock_guard lk(seen.m);
    QByteArray all;
    for (const auto& [chunk, id] : seen.data) {
      EXPECT_LE(chunk.size(), 20);
      all += chunk;
    }
    return all;
  };
  ASSERT_TRUE(wait_for([&] { return received().size() >= 50; }));
  EXPECT_EQ(received(), frame);
}
