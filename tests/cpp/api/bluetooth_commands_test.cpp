// The Bluetooth commands through the real dispatcher and transport manager,
// over the scriptable Bluetooth platform (bounds scaled down 20 times) and
// over the real QtBluetooth platform, which finds no adapter on this machine.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <thread>

#include "api/app_handle.h"
#include "api/bluetooth_commands.h"
#include "api/dispatcher.h"
#include "api/transport_commands.h"
#include "bluetooth/fake_platform.h"
#include "bluetooth/qt_platform.h"
#include "manager/transport_manager.h"
#include "pty_pair.h"
#include "recording_app.h"
#include "safe_startup/korvanstep_safe_startup.h"

using namespace belvarin;
using belvarin::test::RecordingApp;
using corvexa::test::wait_for;

namespace {

// The one address the fake adapter knows from the start. Tests that need an unknown device use
// another.
const std::string kAddress = "C8:47:8C:01:2A:F0";

// A whole command stack around one Bluetooth link, built anew for each test. Asynchronous tasks
// run inline on the calling thread, so a command has answered by the time call() returns. What the
// link reports by itself, such as data or a lost connection, still arrives later and has to be
// awaited with wait_for.
struct Rig {
  explicit Rig(std::shared_ptr<corvexa::BlePlatform> platform = nullptr) {
    // No platform given selects the scriptable one. With a platform passed in, fake and adapter
    // stay null and must not be used by the test, and device exists but is attached to nothing.
    if (!platform) {
      fake = std::make_shared<corvexa::FakeBlePlatform>();
      adapter = std::make_shared<corvexa::FakeBleAdapter>();
      fake->add_adapter(adapter);
      // Puts the device in the adapter's cache, so that a connect finds it without a scan before
      // it.
      adapter->remember(device);
      platform = fake;
    }
    corvexa::BleTimings t;
    // A twentieth of the normal length: a bound of 20 s would last 1 s.
    t.scale = 0.05;
    link = corvexa::BleLink::create(platform, t);
    corvexa::TransportManagerOptions o;
    // The manager and the Bluetooth commands must share this one link. With two links, a connect
    // made through one would be invisible to the other.
    o.bluetooth = link;
    // No test here waits these bounds out: they only cap a connect or close
    // that works, which a busy machine can slow far past the product's own
    // bounds scaled down.
    o.bluetooth_connect_timeout = std::chrono::seconds(10);
    o.bluetooth_cleanup_timeout = std::chrono::seconds(10);
    o.close_timeout = std::chrono::seconds(10);
    manager = std::make_unique<corvexa::TransportManager>(o);
    services = api::make_transport_services(*manager);
    api::CommandRegistry registry;
    api::register_transport_commands(registry, services);
    api::register_bluetooth_commands(registry, services, link);
    // The last argument runs each task at once instead of queueing it. call() depends on this, as
    // it returns its local result straight after dispatch. The null handle is the browser service,
    // which no command registered here is given.
    dispatcher = std::make_unique<api::Dispatcher>(CommandHandles{&app, &gate, nullptr}, std::move(registry),
                                                   [](std::function<void()> t) { t(); });
  }
  ~Rig() {
    // Disconnects while the dispatcher, manager and link are all still alive, since members are
    // destroyed only after this body ends.
    call("disconnect_bluetooth", Json::object());
    // Tasks left on Qt's global pool must finish before the members they may use, such as app, are
    // gone.
    QThreadPool::globalInstance()->waitForDone();
  }
  // dispatch's own result is dropped, so a name that is not registered yields a default
  // CommandResult rather than an error text.
  CommandResult call(const std::string& name, Json args) {
    CommandResult out;
    dispatcher->dispatch({name, std::move(args), false}, [&](CommandResult r) { out = std::move(r); });
    return out;
  }
  // Folds both outcomes into one string so that a test can compare either in a line. A null value
  // reads "ok: null", and a string value keeps its JSON quotes, as in "ok: \"0AFF\"".
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    return r.ok ? "ok: " + r.value.dump() : r.error;
  }

  // app and gate are handed to the dispatcher by address. Declared first, they are destroyed last
  // and outlive everything that points at them.
  RecordingApp app;
  safe_startup::KorvanstepSerialStartup gate{safe_startup::SafeSerialMode{}};
  std::shared_ptr<corvexa::FakeBlePlatform> fake;
  std::shared_ptr<corvexa::FakeBleAdapter> adapter;
  std::shared_ptr<corvexa::FakeBleDevice> device = std::make_shared<corvexa::FakeBleDevice>(kAddress, "K-VAK-1", -60);
  std::shared_ptr<corvexa::BleLink> link;
  std::unique_ptr<corvexa::TransportManager> manager;
  std::shared_ptr<api::TransportServices> services;
  std::unique_ptr<api::Dispatcher> dispatcher;
};

// Without an argument service_uuid is an explicit null. A test may pass a blank string instead to
// reach the same defaults.
Json config(Json uuid = nullptr) {
  return {{"device_id", kAddress}, {"service_uuid", uuid}};
}

}  // namespace

// Covers three levels of failure: the argument is missing, it has the wrong shape, or a field
// inside it is wrong. A list is accepted as a shape of its own and is judged by its length, while
// a plain string is refused as no struct at all.
TEST(BluetoothCommands, ArgumentErrors) {
  Rig rig;
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"connect_bluetooth", Json::object(),
       "invalid args `config` for command `connect_bluetooth`: command connect_bluetooth missing required key config"},
      {"connect_bluetooth", {{"config", {{"service_uuid", nullptr}}}},
       "invalid args `config` for command `connect_bluetooth`: missing field `device_id`"},
      {"connect_bluetooth", {{"config", Json::array({kAddress})}},
       "invalid args `config` for command `connect_bluetooth`: invalid length 1, expected struct BluetoothConfigDto "
       "with 4 elements"},
      {"connect_bluetooth", {{"config", {{"device_id", 5}}}},
       "invalid args `config` for command `connect_bluetooth`: invalid type: integer `5`, expected a string"},
      {"connect_bluetooth", {{"config", "C8"}},
       "invalid args `config` for command `connect_bluetooth`: invalid type: string \"C8\", expected struct "
       "BluetoothConfigDto"},
      {"scan_bluetooth", {{"durationSecs", -1}},
       "invalid args `durationSecs` for command `scan_bluetooth`: invalid value: integer `-1`, expected u64"},
      {"scan_bluetooth_stream", {{"durationSecs", 1.5}},
       "invalid args `durationSecs` for command `scan_bluetooth_stream`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"send_bluetooth_data", {{"data", "01"}},
       "invalid args `sendHex` for command `send_bluetooth_data`: command send_bluetooth_data missing required key "
       "sendHex"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.error(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  // The device is in the cache and could be connected, so a count of 0 shows that the refusals
  // came before the link was asked.
  EXPECT_EQ(rig.device->calls("connect"), 0);
}

// Calls the reader directly, without a Rig. A UUID made only of white space, including the wide
// space U+3000, counts as absent, but a value with any other character keeps its spaces: " x "
// stays " x ", and so does the device_id " AA ". The list form needs all four places, with null
// for those not given.
TEST(BluetoothCommands, ConfigDtoReading) {
  struct Case {
    const char* json;
    std::string expected;  // device|service|rx|tx ("-" when absent), or the error
  } cases[] = {
      {R"({"device_id":"AA","device_id":"BB"})", "duplicate field `device_id`"},
      {R"({"device_id":"AA","service_uuid":"   ","extra":1})", "AA|-|-|-"},
      {R"({"device_id":" AA ","service_uuid":"\u3000\t","rx_characteristic_uuid":" x "})", " AA |-| x |-"},
      {R"(["AA",null,null,"0000ffe1-0000-1000-8000-00805f9b34fb"])", "AA|-|-|0000ffe1-0000-1000-8000-00805f9b34fb"},
      {R"(["AA",null,null])", "invalid length 3, expected struct BluetoothConfigDto with 4 elements"},
      {R"({"device_id":"AA","tx_characteristic_uuid":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    // An ordinary parse would keep only "BB" in the first case, and the repeat could no longer be
    // seen. This parser keeps both.
    auto node = corvexa::parse_json_keep_duplicates(c.json);
    ASSERT_TRUE(node) << c.json;
    auto r = api::read_bluetooth_config_dto(*node);
    std::string got;
    if (!r) {
      got = r.error();
    } else {
      auto o = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
      got = r->device_id + "|" + o(r->service_uuid) + "|" + o(r->rx_characteristic_uuid) + "|" +
            o(r->tx_characteristic_uuid);
    }
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

TEST(BluetoothCommands, AConfigThatNamedAFieldTwiceIsRefusedWithoutTouchingTheLink) {
  // As the shell hands it on: the parsed arguments keep the last device_id,
  // and the repeat is noted beside them.
  Rig rig;
  // The last member pairs the argument's name with the field repeated somewhere inside it.
  api::Request request{"connect_bluetooth", {{"config", {{"device_id", kAddress}}}}, false, {{"config", "device_id"}}};
  CommandResult out;
  ASSERT_TRUE(rig.dispatcher->dispatch(std::move(request), [&](CommandResult r) { out = std::move(r); }));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "invalid args `config` for command `connect_bluetooth`: duplicate field `device_id`");
  EXPECT_EQ(rig.device->calls("connect"), 0);
  // The same arguments without the note connect, so the note alone caused the refusal.
  EXPECT_EQ(rig.error("connect_bluetooth", {{"config", {{"device_id", kAddress}}}}), "ok: null");
}

TEST(BluetoothCommands, ConnectReceiveSendAndALostLink) {
  Rig rig;
  // This address was never remembered or advertised, so the connect fails at the cache lookup and
  // leaves no transport behind, as the send after it shows.
  EXPECT_EQ(rig.error("connect_bluetooth", {{"config", {{"device_id", "00:11:22:33:44:55"}}}}),
            "连接失败: Device 00:11:22:33:44:55 not found in adapter cache. Please scan first and retry");
  EXPECT_EQ(rig.error("send_bluetooth_data", {{"data", "01"}, {"sendHex", true}}), "传输层未初始化");

  // Blank UUIDs count as not given: the defaults apply.
  ASSERT_EQ(rig.error("connect_bluetooth", {{"config", config("   ")}}), "ok: null");
  ASSERT_TRUE(wait_for([&] { return rig.call("get_bluetooth_status", Json::object()).value == true; }));
  // The loop marks the link up before its report goes out.
  ASSERT_TRUE(wait_for([&] { return !rig.app.named("transport_status").empty(); }));
  // Source 1 stands for Bluetooth here, and the received data below carries the same number.
  EXPECT_EQ(rig.app.named("transport_status").at(0).dump(), R"({"connected":true,"source":1})");

  // Hex input may hold spaces and lower case: "ce de 01" becomes three bytes. "CEDE0" has five
  // digits and is refused whole, with no partial write. With sendHex false the text goes out as
  // its own bytes. That leaves two writes from three calls.
  EXPECT_EQ(rig.error("send_bluetooth_data", {{"data", "ce de 01"}, {"sendHex", true}}), "ok: null");
  EXPECT_EQ(rig.error("send_bluetooth_data", {{"data", "CEDE0"}, {"sendHex", true}}), "Invalid hex: Odd number of digits");
  EXPECT_EQ(rig.error("send_bluetooth_data", {{"data", "abc"}, {"sendHex", false}}), "ok: null");
  const auto writes = rig.device->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].value, QByteArray("\xCE\xDE\x01", 3));
  EXPECT_EQ(writes[1].value, QByteArray("abc"));
  EXPECT_TRUE(rig.app.named("transport_data").empty());  // this command echoes nothing

  // The explicit length keeps the trailing zero byte. Without it QByteArray would stop at the zero
  // and hold two bytes.
  rig.device->notify(QByteArray("\xCE\xDE\x00", 3));
  ASSERT_TRUE(wait_for([&] { return rig.app.named("bluetooth_data").size() == 1; }));
  // One notification is reported twice: as bare hex under bluetooth_data, and as a record with
  // source, id and direction under transport_data.
  EXPECT_EQ(rig.app.named("bluetooth_data")[0], "CEDE00");
  const auto data = rig.app.named("transport_data").at(0);
  EXPECT_EQ(data["source"], 1);
  EXPECT_EQ(data["hex"], "CEDE00");
  EXPECT_EQ(data["id"], 0);
  EXPECT_EQ(data["direction"], "rx");

  // The command's own receive step reads the characteristic when nothing is queued.
  rig.device->set_read_value(QByteArray("\x0a\xff", 2));
  EXPECT_EQ(rig.error("receive_bluetooth_data", Json::object()), "ok: \"0AFF\"");

  // The far end breaks the connection here, with no disconnect command involved. The event and the
  // removal of the transport from the manager are awaited separately, as neither is taken to imply
  // the other.
  rig.device->drop_link();
  ASSERT_TRUE(wait_for([&] { return rig.app.named("bluetooth_disconnect").size() == 1; }));
  ASSERT_TRUE(wait_for([&] { return rig.manager->read()->get(corvexa::DataSource::Bluetooth) == nullptr; }));
  // Leaves time for a second event to turn up, so that the count of 1 below means the loss was
  // reported once and not merely once so far.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.app.named("bluetooth_disconnect").size(), 1u);
  EXPECT_EQ(rig.call("get_bluetooth_status", Json::object()).value, false);
  EXPECT_EQ(rig.error("receive_bluetooth_data", Json::object()), "No connected device");
}

TEST(BluetoothCommands, DisconnectEmitsEvenWhenIdleAndScansReport) {
  Rig rig;
  EXPECT_EQ(rig.error("disconnect_bluetooth", Json::object()), "ok: null");
  EXPECT_EQ(rig.app.named("bluetooth_disconnect").size(), 1u);

  rig.adapter->advertise(rig.device);
  // The name is given with spaces around it, and the report below must hold it trimmed.
  rig.adapter->advertise(std::make_shared<corvexa::FakeBleDevice>("0A:00:00:00:00:01", " Room ", -75));
  auto list = rig.call("scan_bluetooth", {{"durationSecs", 1}});
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value.size(), 2u);
  // Room comes first although it was advertised second and has the weaker signal, so the list is
  // in neither of those orders.
  EXPECT_EQ(list.value[0].dump(), R"({"name":"Room","id":"0A:00:00:00:00:01","address":"0A:00:00:00:00:01","rssi":-75,"services":[]})");

  // The stream reports while it runs, not only at its end: it is stopped
  // after its first report, and still ends with a last one. (Bounded by its
  // duration instead, a busy machine could let it end before any tick.)
  CommandResult streamed;
  // Needs a thread of its own: tasks run inline, so this call blocks until the scan ends, and the
  // stop has to come from elsewhere.
  std::thread scan([&] { streamed = rig.call("scan_bluetooth_stream", {{"durationSecs", 300}}); });
  // Kept in a variable and asserted only after the join. A failed ASSERT returns from the test at
  // once, and destroying a thread that is still joinable ends the whole process.
  const bool reported = wait_for([&] { return !rig.app.named("bluetooth_scan_update").empty(); });
  EXPECT_EQ(rig.error("stop_bluetooth_scan", Json::object()), "ok: null");
  scan.join();
  ASSERT_TRUE(reported);
  ASSERT_TRUE(streamed.ok) << streamed.error;
  EXPECT_TRUE(streamed.value.is_null());
  const auto updates = rig.app.named("bluetooth_scan_update");
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates.back().size(), 2u);
  EXPECT_EQ(updates.back()[1]["name"], "K-VAK-1");
  // Stopping when no scan runs is a success, not an error.
  EXPECT_EQ(rig.error("stop_bluetooth_scan", Json::object()), "ok: null");
}

// The same commands with no radio behind them. Whatever needs an adapter fails with one common
// text, which connect puts behind its own prefix, while stop, status and disconnect still succeed.
TEST(BluetoothCommands, RealPlatformWithoutAdapter) {
  Rig rig(corvexa::make_qt_ble_platform());
  EXPECT_EQ(rig.error("scan_bluetooth", Json::object()), "No Bluetooth adapters found");
  EXPECT_EQ(rig.error("scan_bluetooth_stream", {{"durationSecs", 10}}), "No Bluetooth adapters found");
  EXPECT_EQ(rig.error("connect_bluetooth", {{"config", config()}}), "连接失败: No Bluetooth adapters found");
  EXPECT_EQ(rig.error("stop_bluetooth_scan", Json::object()), "ok: null");
  EXPECT_EQ(rig.error("get_bluetooth_status", Json::object()), "ok: false");
  EXPECT_EQ(rig.error("receive_bluetooth_data", Json::object()), "No connected device");
  EXPECT_EQ(rig.error("send_bluetooth_data", {{"data", "01"}, {"sendHex", true}}), "传输层未初始化");
  EXPECT_EQ(rig.error("disconnect_bluetooth", Json::object()), "ok: null");
}
