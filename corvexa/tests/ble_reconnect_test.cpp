// The Bluetooth LE link against a platform double as strict as QtBluetooth:
// services belong to one connection and fail every use after it ends, and a
// step that waits ends when the connection does. Reconnects after the user's
// Disconnect, after a lost link and after a restart of the device; every
// injected error ending the connect with its own text (not the manager's
// time-out) and leaving no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <mutex>
#include <thread>

#include "bluetooth/ble_link.h"
#include "bluetooth/fake_platform.h"
#include "log_capture.h"
#include "manager/transport_manager.h"
#include "pty_pair.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::LogCapture;
using corvexa::test::wait_for;

namespace {

// Runs a TransportManager over a BleLink on a fake platform and judges it by returned error texts,
// the fake device's counters, captured log lines and the process's thread count. A Rig builds that
// chain around one device the adapter already knows, and a Seen collects what the transport's
// callbacks deliver. The usual path is connect through the manager, then round_trip, which needs
// the transport that connect left there. Table-driven tests build a new Rig for each case, so
// counts and scripted errors don't carry over.
const std::string kAddress = "C8:47:8C:01:2A:F0";
const std::string kPlatform = "corvexa::bluetooth::platforms::windows";

// Bounds scaled down 20 times, except the manager's connect bound: a step
// that ends by its error must never be mistaken for one cut by the bound.
BleTimings scaled() {
  BleTimings t;
  t.scale = 0.05;
  // Given unscaled, because the scale still applies to it: 200000 x 0.05 = 10000 ms.
  t.write_ms = 200000;  // 10 s: a write ends by its own error, never by this bound
  return t;
}

// Threads of this process.
int threads() {
  // Counts the entries of /proc/self/task, where Linux keeps one directory per thread; names
  // starting with a dot ("." and "..") are skipped. The result is 0 if the directory can't be
  // opened.
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TransportConfig bluetooth() {
  TransportConfig c;
  c.source = DataSource::Bluetooth;
  c.bluetooth = BluetoothConnectConfig{kAddress, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  return c;
}

// Callbacks can arrive while the test polls, so each access takes the mutex. Both callbacks
// capture this, so a Seen has to stay alive as long as they may be called.
struct Seen {
  std::mutex m;
  QByteArray data;
  std::vector<bool> status;
  OnData on_data() {
    return [this](QByteArray d, std::int64_t, std::uint32_t) {
      std::lock_guard lk(m);
      // Chunks are joined without their boundaries, so a comparison doesn't depend on how a
      // payload was split; the time and the id are ignored.
      data += d;
    };
  }
  OnStatus on_status() {
    return [this](bool c) {
      std::lock_guard lk(m);
      status.push_back(c);
    };
  }
  QByteArray received() {
    std::lock_guard lk(m);
    return data;
  }
  bool lost() {
    std::lock_guard lk(m);
    // Only the latest status counts: {true, false} is lost, while {true} and an empty history are
    // not.
    return !status.empty() && !status.back();
  }
};

// The manager is declared last and so destroyed first, while the link, device and platform it
// works on are still held here.
struct Rig {
  std::shared_ptr<FakeBlePlatform> platform = std::make_shared<FakeBlePlatform>();
  std::shared_ptr<FakeBleAdapter> adapter = std::make_shared<FakeBleAdapter>();
  std::shared_ptr<FakeBleDevice> device = std::make_shared<FakeBleDevice>(kAddress, "K-VAK-1", -60);
  std::shared_ptr<BleLink> link;
  std::unique_ptr<TransportManager> manager;

  explicit Rig(std::chrono::milliseconds connect_bound = 30s) {
    platform->add_adapter(adapter);
    adapter->remember(device);
    link = BleLink::create(platform, scaled());
    TransportManagerOptions o;
    o.bluetooth = link;
    // Not touched by the scale in scaled(). The default of 30 s leaves a failing step time to
    // report its own error; a short bound makes the cut itself testable.
    o.bluetooth_connect_timeout = connect_bound;
    o.bluetooth_cleanup_timeout = 5s;
    o.close_timeout = 5s;
    manager = std::make_unique<TransportManager>(o);
  }
  std::string connect() {
    auto r = manager->connect(bluetooth());
    // Success becomes an empty string, so a failed comparison with "" prints the transport's error
    // text.
    return r ? fmt_transport_error(*r) : std::string();
  }
  // The link's traffic both ways, through the manager's transport.
  void round_trip(Seen& seen, const QByteArray& out, const QByteArray& in) {
    auto t = manager->read()->get(DataSource::Bluetooth);
    ASSERT_NE(t, nullptr);
    // Attaching the callbacks starts the read loop. The transport counts as connected only after
    // the loop's first status check, and a send before that is refused, hence the wait below.
    t->connect(seen.on_data(), seen.on_status());
    ASSERT_TRUE(wait_for([&] { return t->is_connected(); }));
    // Taken as a difference, so writes recorded before this call don't matter. Exactly one more is
    // expected, so out must be short enough not to be split into several writes.
    const auto before = device->writes().size();
    ASSERT_EQ(manager->send_data(out, DataSource::Bluetooth), std::nullopt);
    ASSERT_EQ(device->writes().size(), before + 1);
    EXPECT_EQ(device->writes().back().value, out);
    device->notify(in);
    // Compares everything the Seen has collected, so each call needs a fresh one.
    ASSERT_TRUE(wait_for([&] { return seen.received() == in; }));
  }
};

bool logged(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Checks the double by itself, with no link or manager, because the reconnect tests prove
// something only if stale services really fail.
TEST(BleStrictDouble, ServicesOfAnEndedConnectionFailEveryUse) {
  FakeBleDevice device(kAddress);
  ASSERT_EQ(device.connect().get(), std::nullopt);
  EXPECT_TRUE(device.services().empty()) << "nothing is known before a discovery";
  ASSERT_EQ(device.discover_services().get(), std::nullopt);
  const auto table = device.services();
  ASSERT_EQ(table.size(), 1u);
  // Copies that outlive the connection: the same two are used after the drop, where they must
  // fail, and again after the second discovery, where they must work.
  const BleCharacteristic tx = table[0].characteristics[0], rx = table[0].characteristics[1];
  ASSERT_EQ(device.subscribe(rx).get(), std::nullopt);

  device.drop_link();
  ASSERT_EQ(device.connect().get(), std::nullopt);
  EXPECT_TRUE(device.services().empty()) << "the table went with the connection";
  EXPECT_EQ(device.subscribe(rx).get(), FakeBleDevice::kInvalidServiceText);
  EXPECT_EQ(device.write(tx, "x", true).get(), FakeBleDevice::kInvalidServiceText);
  EXPECT_EQ(device.read(rx).get().error(), FakeBleDevice::kInvalidServiceText);
  // A refused write is not recorded, so the writes the device lists are ones it accepted.
  EXPECT_TRUE(device.writes().empty());

  // A discovery on the new connection makes them usable again.
  ASSERT_EQ(device.discover_services().get(), std::nullopt);
  EXPECT_EQ(device.subscribe(rx).get(), std::nullopt);
  EXPECT_EQ(device.write(tx, "x", true).get(), std::nullopt);
  EXPECT_EQ(device.discoveries(), 2);
}

// Each case ends a working link in its own way, then demands the same result from a second
// connect: a new discovery and identical traffic.
TEST(BleReconnect, EveryReconnectDiscoversAgainAndCarriesTheSameTraffic) {
  struct Case {
    const char* how;
    std::function<void(Rig&)> end_link;
  };
  const Case cases[] = {
      {"the user's Disconnect", [](Rig& r) { ASSERT_EQ(r.manager->disconnect(DataSource::Bluetooth), std::nullopt); }},
      {"a lost link", [](Rig& r) { r.device->drop_link(); }},
      {"a restart of the device", [](Rig& r) {
         // It comes back with its services in another order: only a new
         // discovery can know that.
         auto table = FakeBleDevice::uart_table();
         // Moves the table's existing entries back by one, so a position remembered from the first
         // connection would now point at the inserted service, which has no characteristics.
         table.insert(table.begin(), BleService{"0000180f-0000-1000-8000-00805f9b34fb", {}});
         r.device->restart(table);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Rig rig;
    LogCapture logs;
    ASSERT_EQ(rig.connect(), "");
    Seen first;
    rig.round_trip(first, "\x01\x02", "answer");

    c.end_link(rig);
    // A close the user asked for reports no false status, so waiting for one would run out. The
    // case's name is the switch here: changing it in the table means changing it here too.
    if (std::string(c.how) != "the user's Disconnect") {
      ASSERT_TRUE(wait_for([&] { return first.lost(); })) << "the read loop reports the link lost";
    }
    EXPECT_FALSE(rig.device->connected());
    EXPECT_TRUE(rig.device->services().empty());

    ASSERT_EQ(rig.connect(), "");
    Seen second;
    rig.round_trip(second, "\x01\x02", "answer");
    EXPECT_EQ(second.received(), first.received());
    // One discovery for each of the two connects; a reused table would leave this at 1.
    EXPECT_EQ(rig.device->discoveries(), 2);
    // The first connection's notification stream must be gone; if it lingered, the count would be
    // 2.
    EXPECT_EQ(rig.device->active_streams(), 1);
    const auto lines = logs.lines(kPlatform);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO|BLE desktop connect: discover_services start"), 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("using cached services") != std::string::npos; }),
              0);
    ASSERT_EQ(rig.manager->disconnect(DataSource::Bluetooth), std::nullopt);
  }
}

TEST(BleReconnect, ALinkStillUpKeepsItsServices) {
  // Connected at the platform level with its services discovered (an earlier
  // attempt got that far, and nothing has ended the connection since).
  Rig rig;
  // Goes straight to the device, past the link and the manager, so the link itself starts with
  // nothing while the platform is already connected.
  ASSERT_EQ(rig.device->connect().get(), std::nullopt);
  ASSERT_EQ(rig.device->discover_services().get(), std::nullopt);
  LogCapture logs;
  ASSERT_EQ(rig.connect(), "");
  EXPECT_TRUE(logged(logs.lines(kPlatform), "INFO|BLE desktop connect: using cached services=1"));
  // Still the one made directly above; the manager's connect added none.
  EXPECT_EQ(rig.device->discoveries(), 1);
  Seen seen;
  rig.round_trip(seen, "q", "r");
}

TEST(BleConnectErrors, EachErrorEndsTheConnectWithItsTextAndLeavesNothingBehind) {
  // How each error comes: scripted into the step, or raised while the step waits.
  struct Case {
    const char* what;
    std::function<void(FakeBleDevice&)> script;
    // Runs on a second thread, because the test's own thread is blocked inside connect by then.
    std::function<void(FakeBleDevice&)> while_waiting;  // null: nothing waits
    std::string expected;
  };
  const Case cases[] = {
      {"discovery refused", [](FakeBleDevice& d) { d.script("discover", FakeBleOp::fail("GATT error 0x85", 1)); }, nullptr,
       "Discover services error: GATT error 0x85"},
      {"subscription refused", [](FakeBleDevice& d) { d.script("subscribe", FakeBleOp::fail("DescriptorWriteError", 1)); },
       nullptr, "Subscribe error: DescriptorWriteError"},
      {"controller error while connecting", [](FakeBleDevice& d) { d.script("connect", FakeBleOp::hang(1)); },
       [](FakeBleDevice& d) { d.controller_error("ConnectionError"); }, "Connect error: ConnectionError"},
      {"controller error while discovering", [](FakeBleDevice& d) { d.script("discover", FakeBleOp::hang(1)); },
       [](FakeBleDevice& d) { d.controller_error("UnknownRemoteDeviceError"); },
       "Discover services error: UnknownRemoteDeviceError"},
      {"controller error while subscribing", [](FakeBleDevice& d) { d.script("subscribe", FakeBleOp::hang(1)); },
       [](FakeBleDevice& d) { d.controller_error("RemoteHostClosedError"); }, "Subscribe error: RemoteHostClosedError"},
      {"device gone while subscribing", [](FakeBleDevice& d) { d.script("subscribe", FakeBleOp::hang(1)); },
       [](FakeBleDevice& d) { d.drop_link(); }, "Subscribe error: Remote device disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Taken after the Rig is built but before the raiser and the connect, so threads the Rig
    // itself started are not counted as left behind.
    const int baseline = threads();
    c.script(*rig.device);
    std::thread raiser;
    if (c.while_waiting) {
      raiser = std::thread([&] {
        // The error is raised only once a step is really waiting; sooner, it would not meet the
        // step it is meant to end. If none waits within 20 s, nothing is raised.
        if (wait_for([&] { return rig.device->waiting_steps() == 1; }, 20s)) c.while_waiting(*rig.device);
      });
    }
    // The manager's prefix is followed by the failing step's own text, so a connect cut by the
    // time-out, which has a different text, fails here.
    EXPECT_EQ(rig.connect(), "连接失败: " + c.expected);
    // Must come before the thread count, which would include the raiser, and before the locals it
    // captures by reference go away. Refused steps start no raiser.
    if (raiser.joinable()) raiser.join();
    EXPECT_EQ(rig.manager->read()->get(DataSource::Bluetooth), nullptr);
    const auto v = rig.link->state_view();
    EXPECT_TRUE(!v.device && !v.rx && !v.tx && !v.reader);
    EXPECT_FALSE(rig.device->connected());
    EXPECT_EQ(rig.device->waiting_steps(), 0);
    // Polled, since a finishing thread may stay listed for a moment.
    EXPECT_TRUE(wait_for([&] { return threads() <= baseline; })) << threads() << " threads, " << baseline << " before";

    // The next connect works.
    ASSERT_EQ(rig.connect(), "");
    Seen seen;
    rig.round_trip(seen, "again", "fine");
    ASSERT_EQ(rig.manager->disconnect(DataSource::Bluetooth), std::nullopt);
  }
}

TEST(BleConnectErrors, AWriteErrorEndsTheSendWithItsText) {
  struct Case {
    const char* what;
    std::function<void(FakeBleDevice&)> script;
    std::function<void(FakeBleDevice&)> while_waiting;
    std::string expected;
  };
  const Case cases[] = {
      {"write refused", [](FakeBleDevice& d) { d.script("write", FakeBleOp::fail("CharacteristicWriteError", 1)); }, nullptr,
       "Send data error: CharacteristicWriteError"},
      {"controller error while writing", [](FakeBleDevice& d) { d.script("write", FakeBleOp::hang(1)); },
       [](FakeBleDevice& d) { d.controller_error("RemoteHostClosedError"); }, "Send data error: RemoteHostClosedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_EQ(rig.connect(), "");
    // Scripted after the connect, so only the send meets the error.
    c.script(*rig.device);
    std::thread raiser;
    if (c.while_waiting) {
      raiser = std::thread([&] {
        if (wait_for([&] { return rig.device->waiting_steps() == 1; }, 20s)) c.while_waiting(*rig.device);
      });
    }
    // Sent through the link rather than the manager, so the text comes back without a manager's
    // prefix.
    EXPECT_EQ(rig.link->send_data("frame"), c.expected);
    if (raiser.joinable()) raiser.join();
    EXPECT_EQ(rig.device->waiting_steps(), 0);
    EXPECT_FALSE(rig.link->state_view().tx) << "a failed write clears the link";
  }
}

TEST(BleConnectErrors, AConnectCutAtItsBoundLeavesNoThreadBehind) {
  Rig rig(600ms);  // the manager's 12 s, scaled
  const int baseline = threads();
  // No raiser here: the step hangs until the manager's bound of 600 ms (12 s x 0.05) runs out and
  // its clean-up closes the link.
  rig.device->script("connect", FakeBleOp::hang(1));
  EXPECT_EQ(rig.connect(), "连接失败: 蓝牙连接超时(600ms)");
  // The manager's clean-up closed the link; the step that waited has ended
  // and its thread with it.
  EXPECT_TRUE(wait_for([&] { return rig.device->waiting_steps() == 0; }));
  EXPECT_TRUE(wait_for([&] { return threads() <= baseline; })) << threads() << " threads, " << baseline << " before";
  // The same manager is used, so this connect has to finish within 600 ms as well.
  ASSERT_EQ(rig.connect(), "");
  Seen seen;
  rig.round_trip(seen, "x", "y");
  ASSERT_EQ(rig.manager->disconnect(DataSource::Bluetooth), std::nullopt);
}
