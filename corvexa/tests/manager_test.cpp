// The manager's paths with scripted transports and a scripted Bluetooth backend.
#include <gtest/gtest.h>

#include <thread>

#include "fake_bluetooth.h"
#include "log_capture.h"
#include "pty_pair.h"
#include "manager/transport_manager.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::LogCapture;
using corvexa::test::wait_for;

namespace {

// LogCapture::lines filters by this category and cuts it off, so the expected lines begin with the
// level.
const std::string kManager = "corvexa::transport::manager";

// Wires a manager to fakes. The opener captures `this`, so a Fixture must stay where it was built.
// The manager is declared last and therefore destroyed first, while the members its opener uses
// still exist.
struct Fixture {
  std::shared_ptr<FakeBluetoothBackend> ble = std::make_shared<FakeBluetoothBackend>();
  std::vector<SerialConfig> opened;
  std::vector<std::shared_ptr<FakeBluetoothTransport>> serial_transports;  // fakes stand in for serial links
  // Read at each open, so a test can let one connect succeed and make a later one fail.
  std::optional<std::string> open_failure;
  std::unique_ptr<TransportManager> manager;

  Fixture() {
    TransportManagerOptions o;
    // Short limits keep the hanging cases quick. They also appear in the expected texts, such as
    // `300ms` for a close and `200ms` for the Bluetooth clean-up, so both must change together.
    o.close_timeout = 300ms;
    o.bluetooth_connect_timeout = 300ms;
    o.bluetooth_cleanup_timeout = 200ms;
    o.bluetooth = ble;
    // The real serial opener (its checks run) over a scripted open step.
    o.openers[DataSource::Serial] = serial_link_opener({}, [this](const SerialConfig& s) -> Expected<TransportPtr> {
      // Recorded before the failure check, so `opened` counts failed attempts as well.
      opened.push_back(s);
      if (open_failure) return unexpected("打开串口失败: " + *open_failure);
      auto t = std::make_shared<FakeBluetoothTransport>();
      serial_transports.push_back(t);
      return TransportPtr(t);
    });
    manager = std::make_unique<TransportManager>(std::move(o));
  }
};

TransportConfig serial(std::string port = "COM3") {
  TransportConfig c;
  c.source = DataSource::Serial;
  c.serial = SerialConfig{std::move(port), 115200, 8, 1, 0};
  return c;
}

// rx is left empty while the service and tx are set, so the logged parameters show both the None
// and the Some form.
TransportConfig bluetooth() {
  TransportConfig c;
  c.source = DataSource::Bluetooth;
  c.bluetooth = BluetoothConnectConfig{"AA:BB", "name", "svc", std::nullopt, "tx"};
  return c;
}

// A TransportResult holds a value only on failure, so an empty one means success.
std::string display(const TransportResult& r) { return r ? fmt_transport_error(*r) : "ok"; }

}  // namespace

// None of these configurations reaches the open step or leaves an active source behind.
TEST(Manager, ConnectFailuresTable) {
  struct Case {
    const char* name;
    TransportConfig config;
    const char* expected;
  };
  // The serial part stays filled in, which shows that the source alone decides which opener is
  // looked up.
  TransportConfig wifi = serial();
  wifi.source = DataSource::WiFi;
  TransportConfig http;
  http.source = DataSource::Http;
  // The source keeps its default, and the expected text shows that this is Serial.
  TransportConfig no_serial;
  TransportConfig no_ble;
  no_ble.source = DataSource::Bluetooth;
  // The blank port ends in a character outside ASCII, so a check for ASCII blanks alone would let
  // it through.
  const Case cases[] = {
      {"wifi", wifi, "其他错误: 暂不支持此数据源类型"},
      {"http", http, "其他错误: 暂不支持此数据源类型"},
      {"no serial config", no_serial, "连接失败: Missing serial config"},
      {"blank port", serial(" \t\xE3\x80\x80"), "连接失败: 串口端口不能为空"},
      {"no bluetooth config", no_ble, "连接失败: Missing bluetooth config"},
  };
  for (const auto& c : cases) {
    // A fresh Fixture for each row keeps one failure from influencing the next.
    Fixture f;
    EXPECT_EQ(display(f.manager->connect(c.config)), c.expected) << c.name;
    EXPECT_TRUE(f.opened.empty()) << c.name;
    EXPECT_EQ(f.manager->active_source(), std::nullopt) << c.name;
  }
}

TEST(Manager, SerialConnectPassesThePortUntrimmedAndOpenFailuresThrough) {
  Fixture f;
  LogCapture logs;
  ASSERT_EQ(display(f.manager->connect(serial(" com3 "))), "ok");
  ASSERT_EQ(f.opened.size(), 1u);
  // The blank check must not alter the port: ` com3 ` reaches the open step with both spaces.
  EXPECT_EQ(f.opened[0], (SerialConfig{" com3 ", 115200, 8, 1, 0}));
  EXPECT_EQ(f.manager->active_source(), DataSource::Serial);
  EXPECT_EQ(logs.lines(kManager), std::vector<std::string>{"INFO|TransportManager: 串口连接成功"});

  // A failed reopen after the old link was closed leaves no serial link.
  f.open_failure = "No such file or directory";
  // The message is built in two layers: the open step supplies the part from `打开串口失败` on, and the
  // leading `连接失败` is added around it.
  EXPECT_EQ(display(f.manager->connect(serial())), "连接失败: 打开串口失败: No such file or directory");
  EXPECT_EQ(f.serial_transports[0]->disconnect_calls(), 1);
  EXPECT_EQ(f.manager->active_source(), std::nullopt);
  EXPECT_FALSE(f.manager->is_connected(std::nullopt));
}

// A link kind is nothing but its opener: the manager closes the kind's old
// link, runs the opener and registers what it answers, whatever the kind.
TEST(Manager, AnyKindOpensThroughTheOpenerItIsGiven) {
  // The opener captures this by reference, so it is declared before the manager and outlives it.
  std::vector<TransportConfig> seen;
  // The same fake is returned for both successful opens, so its counter shows the close made
  // between them.
  auto wifi_link = std::make_shared<FakeBluetoothTransport>();
  TransportManagerOptions o;
  o.openers[DataSource::WiFi] = [&](const TransportConfig& c) -> Expected<TransportPtr, TransportError> {
    seen.push_back(c);
    // The current call is already in `seen`, so it is the third connect that fails.
    if (seen.size() == 3) return unexpected(TransportError::connection_failed("no network"));
    return TransportPtr(wifi_link);
  };
  TransportManager manager(std::move(o));
  TransportConfig wifi = serial();
  wifi.source = DataSource::WiFi;
  ASSERT_EQ(display(manager.connect(wifi)), "ok");
  EXPECT_EQ(manager.active_source(), DataSource::WiFi);
  ASSERT_EQ(display(manager.connect(wifi)), "ok");
  EXPECT_EQ(wifi_link->disconnect_calls(), 1);  // the old link of the kind went first
  EXPECT_EQ(display(manager.connect(wifi)), "连接失败: no network");
  // The old link was closed before the opener ran, so its failure leaves no link of this kind.
  EXPECT_EQ(manager.active_source(), std::nullopt);
  EXPECT_EQ(seen, (std::vector<TransportConfig>{wifi, wifi, wifi}));
  TransportConfig http;
  // No opener was registered for this source, which gives the unsupported-type error even though
  // the manager works for WiFi.
  http.source = DataSource::Http;
  EXPECT_EQ(display(manager.connect(http)), "其他错误: 暂不支持此数据源类型");
}

TEST(Manager, CloseTimeoutKeepsTheOldTransportOwned) {
  Fixture f;
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");
  // From here on the registered link never finishes closing, so a reconnect waits out the 300ms
  // limit and gives up before opening anything.
  f.serial_transports[0]->set_disconnect_hangs(true);
  LogCapture logs;
  EXPECT_EQ(display(f.manager->connect(serial())), "其他错误: Serial close timeout(300ms); transport remains owned");
  EXPECT_EQ(f.opened.size(), 1u);  // nothing new was opened
  EXPECT_EQ(f.manager->active_source(), DataSource::Serial);
  // The first timeout did not make the manager forget the link: an explicit disconnect tries again
  // and fails the same way.
  EXPECT_EQ(display(f.manager->disconnect(DataSource::Serial)),
            "其他错误: Serial close timeout(300ms); transport remains owned");
  EXPECT_EQ(logs.lines(kManager),
            (std::vector<std::string>{"ERROR|TransportManager: Serial close timeout(300ms); transport remains owned",
                                      "ERROR|TransportManager: Serial close timeout(300ms); transport remains owned"}));
  auto r = f.manager->read();
  // Comparing pointers proves that it is still the same transport, not merely some link of that
  // kind.
  EXPECT_EQ(r->get(DataSource::Serial), f.serial_transports[0]);
}

TEST(Manager, BluetoothOutcomes) {
  {
    Fixture f;
    LogCapture logs;
    ASSERT_EQ(display(f.manager->connect(bluetooth())), "ok");
    EXPECT_EQ(f.ble->last_device_id(), "AA:BB");
    EXPECT_EQ(f.manager->active_source(), DataSource::Bluetooth);
    EXPECT_EQ(logs.lines(kManager),
              (std::vector<std::string>{
                  "INFO|TransportManager: 蓝牙连接开始",
                  "INFO|TransportManager: 蓝牙参数 device_id=AA:BB service_uuid=Some(\"svc\") rx=None tx=Some(\"tx\")",
                  "INFO|TransportManager: 蓝牙连接成功"}));
  }
  {
    Fixture f;
    f.ble->script_connect(FakeBluetoothBackend::Outcome::Fail, "No Bluetooth adapters found");
    // The clean-up failure must not hide the cause: the returned error and the last log line both
    // carry the connect failure.
    f.ble->script_cleanup(FakeBluetoothBackend::Outcome::Fail, "ignored");
    LogCapture logs;
    EXPECT_EQ(display(f.manager->connect(bluetooth())), "连接失败: No Bluetooth adapters found");
    EXPECT_EQ(f.ble->cleanup_calls(), 1);
    EXPECT_EQ(logs.lines(kManager).back(), "ERROR|TransportManager: 蓝牙底层连接失败: No Bluetooth adapters found");
  }
  {
    // With both steps hanging, the connect limit runs out first and the clean-up limit after it,
    // about 500ms in total. The caller gets the connect timeout, while the clean-up timeout is
    // only logged as a warning.
    Fixture f;
    f.ble->script_connect(FakeBluetoothBackend::Outcome::Hang);
    f.ble->script_cleanup(FakeBluetoothBackend::Outcome::Hang);
    LogCapture logs;
    EXPECT_EQ(display(f.manager->connect(bluetooth())), "连接失败: 蓝牙连接超时(300ms)");
    const auto lines = logs.lines(kManager);
    // Guards the index below, which would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ERROR|TransportManager: 蓝牙连接超时(300ms)");
    EXPECT_EQ(lines.back(), "WARN|TransportManager: 蓝牙失败后清理超时(200ms)");
    EXPECT_EQ(f.manager->active_source(), std::nullopt);
  }
}

TEST(Manager, ActiveSourceFollowsRegistrationsAndRemovals) {
  Fixture f;
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");
  ASSERT_EQ(display(f.manager->connect(bluetooth())), "ok");
  // The link registered last becomes the active one, so sends without a source go to Bluetooth.
  EXPECT_EQ(f.manager->active_source(), DataSource::Bluetooth);
  EXPECT_EQ(display(f.manager->send_data("x", std::nullopt)), "ok");
  EXPECT_EQ(f.ble->transports().back()->sent().size(), 1u);

  // Disconnecting the active source makes the other one active.
  EXPECT_EQ(display(f.manager->disconnect(std::nullopt)), "ok");
  EXPECT_EQ(f.manager->active_source(), DataSource::Serial);
  EXPECT_EQ(display(f.manager->send_data("y", std::nullopt)), "ok");
  EXPECT_EQ(f.serial_transports[0]->sent().size(), 1u);

  // A source without a transport disconnects silently.
  LogCapture logs;
  // Bluetooth was removed by the disconnect above, so there is nothing to close here and nothing
  // is logged.
  EXPECT_EQ(display(f.manager->disconnect(DataSource::Bluetooth)), "ok");
  EXPECT_TRUE(logs.lines(kManager).empty());
  // Only Serial is left, yet both calls answer ok, and together they log exactly the two lines
  // expected below.
  EXPECT_EQ(display(f.manager->disconnect(std::nullopt)), "ok");
  EXPECT_EQ(display(f.manager->disconnect(std::nullopt)), "ok");
  EXPECT_EQ(logs.lines(kManager), (std::vector<std::string>{"INFO|TransportManager: Serial 连接已断开",
                                                             "INFO|TransportManager: 全部连接已断开"}));
  EXPECT_EQ(display(f.manager->send_data("z", std::nullopt)), "传输层未初始化");
  EXPECT_FALSE(f.manager->is_connected(std::nullopt));
}

// Three different causes are covered: the transport's own error passes through with its text,
// while a source without a transport and a registered link that is down both give the same
// uninitialised error.
TEST(Manager, SendRefusesADownLinkAndPassesTransportErrors) {
  Fixture f;
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");
  auto t = f.serial_transports[0];
  t->set_send_result(TransportError::send_failed("write timeout"));
  EXPECT_EQ(display(f.manager->send_data("a", DataSource::Serial)), "发送失败: write timeout");
  EXPECT_EQ(display(f.manager->send_data("a", DataSource::Bluetooth)), "传输层未初始化");
  // The link stays registered but now reports itself disconnected, and that is enough to refuse
  // the send.
  t->drop_link();
  EXPECT_EQ(display(f.manager->send_data("a", DataSource::Serial)), "传输层未初始化");
}

TEST(Manager, ReleaseAfterALostLinkOnlyRemovesTheReporter) {
  Fixture f;
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");
  // Held weakly, as a late report from a lost link would be, so it can outlive the transport it
  // refers to.
  std::weak_ptr<Transport> old_link = f.serial_transports[0];
  ASSERT_EQ(display(f.manager->connect(bluetooth())), "ok");
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");  // reconnect: a new serial link
  ASSERT_EQ(f.serial_transports.size(), 2u);
  // The manager closed and replaced the old link, so these were the last owners the test kept. The
  // new link survives because the manager owns it.
  f.serial_transports.clear();  // the old one is now gone entirely

  // An expired reporter must not match the link that took its place; otherwise a late report would
  // tear down a working connection.
  EXPECT_FALSE(f.manager->release_if_current(DataSource::Serial, old_link));
  EXPECT_TRUE(f.manager->is_connected(DataSource::Serial));
  EXPECT_EQ(f.manager->active_source(), DataSource::Serial);

  TransportPtr current;
  {
    auto r = f.manager->read();
    current = r->get(DataSource::Serial);
  }
  EXPECT_TRUE(f.manager->release_if_current(DataSource::Serial, current));
  EXPECT_EQ(f.manager->active_source(), DataSource::Bluetooth);
  // `current` still points to a living transport, but it is no longer registered, so a second
  // release does nothing.
  EXPECT_FALSE(f.manager->release_if_current(DataSource::Serial, current));
}

TEST(Manager, AWaitingConnectHoldsBackLaterQueries) {
  Fixture f;
  ASSERT_EQ(display(f.manager->connect(serial())), "ok");
  // The connect hangs until its 300ms limit; the clean-up keeps its default outcome and succeeds
  // at once.
  f.ble->script_connect(FakeBluetoothBackend::Outcome::Hang);
  std::thread connecting([&] { f.manager->connect(bluetooth()); });
  // The fake counts the call on entry, so a count of 1 means the connecting thread is already
  // inside the attempt when the query below starts.
  ASSERT_TRUE(wait_for([&] { return f.ble->connect_calls() == 1; }));
  // A status query that arrives during the connect waits for it: the hung
  // attempt's clean-up runs under the connect's lock, so it is done by the
  // time the query answers. (Whether the connecting thread has returned yet
  // is not known: it may still be on its way out after the lock.)
  const bool up = f.manager->is_connected(DataSource::Serial);
  EXPECT_EQ(f.ble->cleanup_calls(), 1);
  // The failed Bluetooth attempt leaves the serial link of the same manager untouched.
  EXPECT_TRUE(up);
  connecting.join();
}
