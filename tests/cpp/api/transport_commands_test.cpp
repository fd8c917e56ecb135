// The transport commands through the real dispatcher: the safe start-up gate
// matrix, hex decoding, the transmit echo and the events of a lost link, with
// serial links on socat pseudo-terminals and a scripted Bluetooth backend.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <deque>
#include <future>
#include <thread>

#include "api/app_handle.h"
#include "api/dispatcher.h"
#include "api/transport_commands.h"
#include "fake_bluetooth.h"
#include "pty_pair.h"
#include "recording_app.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "manager/transport_manager.h"

using namespace belvarin;
using belvarin::test::RecordingApp;
using corvexa::test::PtyPair;
using corvexa::test::wait_for;
namespace gate = belvarin::safe_startup;

namespace {

// Drives the transport commands and checks their answers, the bytes on the line and the events
// that come out. Each test builds a Rig, which ties the gate, the manager, the services and a
// recording app to one dispatcher. Serial tests connect to the device side of a PtyPair and read
// or write its other end, while Bluetooth tests push chunks through the fake backend. A command's
// answer is there when call returns, but received data and link loss show up later as events, so
// tests poll for them with wait_for. Before feeding a link, they wait until its read loop is
// marked.
gate::SafeSerialMode boundTo(const std::string& port) {
  return {gate::SafeSerialMode::Kind::SafeBound, gate::SafeSerialBinding{port, 115200, 8, 1, "none", "none"}};
}

// Holds everything one test needs. With the default mode a serial connect works without any
// authorization; a test passes a mode of its own to put the gate in the way.
struct Rig {
  explicit Rig(gate::SafeSerialMode mode = {}) : gate(std::move(mode)) {
    corvexa::TransportManagerOptions options;
    // The manager and the test share this backend, which is how a test reaches the transport that
    // a connect made.
    options.bluetooth = bluetooth;
    options.close_timeout = std::chrono::milliseconds(3000);
    manager = std::make_unique<corvexa::TransportManager>(options);
    services = api::make_transport_services(*manager);
    api::CommandRegistry registry;
    api::register_transport_commands(registry, services);
    // The executor runs each task on the calling thread, so dispatch has delivered its result by
    // the time it returns. The call helper depends on that.
    dispatcher = std::make_unique<api::Dispatcher>(CommandHandles{&app, &gate, nullptr}, std::move(registry),
                                                   [](std::function<void()> t) { t(); });
  }
  // Closes both links first so that their loops can end, then waits for the pool. This runs before
  // any member is destroyed, so pool tasks finish while the app, services and manager still exist.
  ~Rig() {
    call("transport_disconnect", {{"source", 0}});
    call("transport_disconnect", {{"source", 1}});
    QThreadPool::globalInstance()->waitForDone();
  }
  // The callback writes to a local by reference, which holds only because the executor above works
  // inline. With a queued executor the answer would be returned empty and written too late. Each
  // call has its own result, so a second thread can call at the same time.
  CommandResult call(const std::string& name, Json args) {
    CommandResult out;
    dispatcher->dispatch({name, std::move(args), false}, [&](CommandResult r) { out = std::move(r); });
    return out;
  }
  // With the default baud these values agree with the binding that boundTo builds; the gate test
  // needs that for its exact match and passes 9600 to make a single field differ.
  Json serialConfig(const std::string& port, unsigned baud = 115200) {
    return {{"source", 0},
            {"serial", {{"port", port}, {"baud", baud}, {"data_bits", 8}, {"stop_bits", 1}, {"parity_bits", 0}}},
            {"bluetooth", nullptr}};
  }
  CommandResult connectSerial(const std::string& port, unsigned baud = 115200) {
    return call("transport_connect", {{"config", serialConfig(port, baud)}});
  }

  // Members are destroyed in reverse order: the dispatcher goes first, then services and manager,
  // and the app that receives the events last. Keep this order when adding a member.
  RecordingApp app;
  // The member hides the namespace alias of the same name, yet gate:: still finds the namespace,
  // since a name before :: is looked up among namespaces and types only.
  gate::KorvanstepSerialStartup gate;
  std::shared_ptr<corvexa::FakeBluetoothBackend> bluetooth = std::make_shared<corvexa::FakeBluetoothBackend>();
  std::unique_ptr<corvexa::TransportManager> manager;
  std::shared_ptr<api::TransportServices> services;
  std::unique_ptr<api::Dispatcher> dispatcher;
};

const Json kBluetoothConfig = {{"source", 1},
                               {"serial", nullptr},
                               {"bluetooth", {{"device_id", "AA:BB"}}}};

}  // namespace

// Spaces are dropped first, then the length is judged, then the digits from left to right. Other
// white space is not dropped and counts as an invalid character.
TEST(TransportSendHex, DecodesLikeTheOriginalDecoder) {
  // Positions count after the spaces are gone: "0 A 1 g" becomes "0A1g", so 'g' stands at 3, not
  // 6. In the last case the input is the two bytes C3 A9; the length is even, and the first byte
  // is reported as the character U+00C3, which is C3 83 in UTF-8.
  struct Case {
    std::string text;
    std::string hexOrError;
  } cases[] = {
      {"0a 0B", "0A0B"},
      {"", ""},
      {"  ", ""},
      {"ABC", "Invalid hex: Odd number of digits"},
      {"0A\r\n", "Invalid hex: Invalid character '\\r' at position 2"},
      {"0 A 1 g", "Invalid hex: Invalid character 'g' at position 3"},
      {"zz1", "Invalid hex: Odd number of digits"},  // length is judged before any digit
      {"0A\t1", "Invalid hex: Invalid character '\\t' at position 2"},
      {"\xC3\xA9", "Invalid hex: Invalid character '\xC3\x83' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = api::decode_send_hex(c.text);
    // Bytes and error text share one expected column. They can't be mistaken for each other,
    // because every error here starts with "Invalid hex".
    const std::string got = r ? r->toHex().toUpper().toStdString() : r.error();
    EXPECT_EQ(got, c.hexOrError) << c.text;
  }
}

TEST(TransportCommands, ProductionConnectSendEchoAndDisconnect) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig;
  auto r = rig.connectSerial(pty.device());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(rig.call("transport_status", {{"source", 0}}).value, true);
  // Port and baud stay null even while the link is up; the exact dump also pins the order of the
  // keys.
  EXPECT_EQ(rig.call("get_serial_connection_info", Json::object()).value.dump(),
            R"({"connected":true,"port":null,"baud":null})");

  // Neither this send nor its text names a source, so it goes to the one active link, the serial
  // one. With sendHex false the text leaves byte for byte, and its echo below is 41 54 0D 0A.
  ASSERT_TRUE(rig.call("transport_send", {{"data", "AT\r\n"}, {"sendHex", false}}).ok);
  ASSERT_TRUE(rig.call("transport_send", {{"data", "01 02"}, {"sendHex", true}, {"source", 0}}).ok);
  EXPECT_EQ(pty.read(6), QByteArray("AT\r\n\x01\x02", 6));
  auto echoes = rig.app.named("transport_data");
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0]["direction"], "tx");
  EXPECT_EQ(echoes[0]["hex"], "41540D0A");
  EXPECT_EQ(echoes[0]["source"], 0);
  // The two sends follow each other directly, so their record ids are consecutive.
  EXPECT_EQ(echoes[1]["id"].get<std::uint32_t>(), echoes[0]["id"].get<std::uint32_t>() + 1);
  EXPECT_EQ(echoes[1]["hex"], "0102");
  // Time is a number; the gap is counted within the echoes' own clock.
  EXPECT_TRUE(echoes[0]["time_ms"].is_number_integer());
  EXPECT_TRUE(echoes[0]["time_diff_ms"].is_null());
  EXPECT_TRUE(echoes[1]["time_diff_ms"].is_number_integer());
  EXPECT_GE(echoes[1]["time_ms"].get<std::int64_t>(), echoes[0]["time_ms"].get<std::int64_t>());

  // Received bytes come back as rx records from the read loop.
  ASSERT_TRUE(wait_for([&] { return rig.services->loops.marked(corvexa::DataSource::Serial); }));
  pty.write("\x1b[31mred\r\n");
  // Two transmit echoes plus one received record make three; the new one is at index 2.
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_data").size() == 3; }));
  auto rx = rig.app.named("transport_data")[2];
  EXPECT_EQ(rx["direction"], "rx");
  EXPECT_EQ(rx["segments"][0]["text"], "red");
  EXPECT_EQ(rx["segments"][0]["fg"], 31);
  // The segment names its bytes by range within the record's one hex, escape excluded.
  EXPECT_EQ(rx["hex"], "1B5B33316D7265640D0A");
  // The line is ten bytes: the colour escape takes 0 to 4, and "red" with its CR and LF takes 5 to
  // 9. The end is exclusive and the range covers the line end, though the text is only "red".
  EXPECT_EQ(rx["segments"][0]["start"], 5);
  EXPECT_EQ(rx["segments"][0]["end"], 10);
  EXPECT_FALSE(rx["segments"][0].contains("hex"));
  // The first received chunk has no gap: the transmit echoes before it keep a clock of their own.
  EXPECT_TRUE(rx["time_diff_ms"].is_null());
  EXPECT_TRUE(rx["time_ms"].is_number_integer());

  // A device frame has no line end: its record waits for the quiet time, its
  // raw bytes do not. Wherever a record stands among the events, the raw
  // bytes before it already hold everything the records so far hold.
  pty.write(QByteArray::fromHex("cede0201eced"));
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_data").size() == 4; }));
  std::string raw, records;
  for (const auto& [name, payload] : rig.app.events()) {
    if (name == corvexa::LISTEN_TRANSPORT_RECEIVED) {
      EXPECT_EQ(payload["source"], 0);
      // Collects the raw stream and the rx records side by side, in event order. The transmit
      // echoes carry the same event name and are kept out by their direction.
      raw += payload["hex"].get<std::string>();
    } else if (name == corvexa::LISTEN_TRANSPORT_NAME && payload["direction"] == "rx") {
      records += payload["hex"].get<std::string>();
      // If a record came too early, raw would be shorter than records and the two strings would
      // differ.
      EXPECT_EQ(raw.substr(0, records.size()), records) << "a record came before its raw bytes";
    }
  }
  EXPECT_EQ(raw, "1B5B33316D7265640D0A" "CEDE0201ECED");
  EXPECT_EQ(records, raw);

  // Without a source the disconnect applies to the serial link, as the status below confirms.
  ASSERT_TRUE(rig.call("transport_disconnect", Json::object()).ok);
  EXPECT_EQ(rig.call("transport_status", {{"source", 0}}).value, false);
}

TEST(TransportCommands, AReceiveMarkFollowsEveryRecordTheLinkHadReadAndCountsThem) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig;
  // Without a link the mark comes at once, counting nothing.
  ASSERT_TRUE(rig.call("transport_receive_mark", {{"mark", "before"}, {"source", 0}}).ok);
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_mark").size() == 1; }));
  EXPECT_EQ(rig.app.named("transport_mark")[0].dump(), R"({"source":0,"mark":"before","records":0,"bytes":0})");

  auto r = rig.connectSerial(pty.device());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(wait_for([&] { return rig.services->loops.marked(corvexa::DataSource::Serial); }));
  pty.write("one\ntwo\nhalf a line");
  // Only the two ended lines count here; the rest has no line end and is still held back when the
  // mark is asked for.
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_data").size() == 2; }));
  // The unended rest is received too: it goes out ahead of the mark, not after the quiet time.
  ASSERT_TRUE(rig.call("transport_receive_mark", {{"mark", "save-1"}}).ok);
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_mark").size() == 2; }));
  std::string ahead;
  for (const auto& [name, payload] : rig.app.events()) {
    // Stops at the mark, so a record sent after it would be missing from the comparison.
    if (name == "transport_mark" && payload["mark"] == "save-1") break;
    if (name == corvexa::LISTEN_TRANSPORT_NAME && payload["direction"] == "rx") ahead += payload["hex"].get<std::string>();
  }
  EXPECT_EQ(ahead, corvexa::bytes_to_hex(QByteArray("one\ntwo\nhalf a line")));
  // Three records: "one" and "two" with their line ends are 4 bytes each and "half a line" is 11,
  // so 4 + 4 + 11 = 19.
  EXPECT_EQ(rig.app.named("transport_mark")[1].dump(), R"({"source":0,"mark":"save-1","records":3,"bytes":19})");

  // The two lengths just outside the allowed range, 0 and 65.
  for (const std::string& bad : {std::string(), std::string(65, 'm')}) {
    const auto refused = rig.call("transport_receive_mark", {{"mark", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "mark must be 1 to 64 bytes");
  }
}

TEST(TransportCommands, SendWithoutAnyLinkResolvesToBluetoothAndEchoesNothing) {
  Rig rig;
  auto r = rig.call("transport_send", {{"data", "01"}, {"sendHex", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(rig.app.named("transport_data").empty());
  // Still no link, yet the answer is the decoding error: the hex is judged before the link is
  // needed.
  EXPECT_EQ(rig.call("transport_send", {{"data", "0A\r\n"}, {"sendHex", true}}).error,
            "Invalid hex: Invalid character '\\r' at position 2");
}

// Walks the gate through its states. Authorizing arms it, an exact connect moves it to connected,
// and a mismatch, a second connect or a serial disconnect puts it back to idle. Each authorization
// is spent by the next connect attempt, so the steps depend on their order.
TEST(TransportCommands, SafeBoundGateMatrix) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig(boundTo(pty.device()));

  // Idle: refused even with the exact binding, and nothing is opened.
  EXPECT_EQ(rig.connectSerial(pty.device()).error,
            "serial I/O is blocked until terminal.home.open-config authorizes the exact Korvanstep binding");
  EXPECT_EQ(rig.call("transport_status", {{"source", 0}}).value, false);
  // The gate is idle here too, but the answer names the absent serial configuration, so that is
  // checked ahead of the authorization.
  EXPECT_EQ(rig.call("transport_connect", {{"config", {{"source", 0}, {"serial", nullptr}, {"bluetooth", nullptr}}}}).error,
            "Korvanstep safe serial connection requires an explicit serial configuration");

  // Armed + another baud: differs, back to idle.
  ASSERT_TRUE(gate::authorize_safe_binding(rig.gate));
  // 9600 against the bound 115200; port and framing are the same, so the baud alone causes the
  // refusal.
  EXPECT_EQ(rig.connectSerial(pty.device(), 9600).error,
            "serial I/O binding differs from the authorized Korvanstep safe serial binding");
  EXPECT_EQ(gate::safe_serial_state(rig.gate), gate::SafeSerialConnection::Idle);

  // Armed + exact binding: connected, writes allowed.
  ASSERT_TRUE(gate::authorize_safe_binding(rig.gate));
  auto r = rig.connectSerial(pty.device());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(gate::safe_serial_state(rig.gate), gate::SafeSerialConnection::Connected);
  EXPECT_TRUE(rig.call("transport_send", {{"data", "01"}, {"sendHex", true}}).ok) << "no source: the active serial link";

  // A second connect is refused and drops the gate to idle; the link stays.
  EXPECT_EQ(rig.connectSerial(pty.device()).error,
            "serial I/O is blocked until terminal.home.open-config authorizes the exact Korvanstep binding");
  EXPECT_EQ(gate::safe_serial_state(rig.gate), gate::SafeSerialConnection::Idle);
  // Gate and link are separate: the port is still open, but with the gate idle the sends below are
  // refused.
  EXPECT_EQ(rig.call("transport_status", {{"source", 0}}).value, true);
  // Without a source the send resolves to the active serial link: gated too.
  EXPECT_EQ(rig.call("transport_send", {{"data", "01"}, {"sendHex", true}}).error,
            "serial write is blocked outside the authorized terminal.home.open-config flow");
  EXPECT_EQ(rig.call("transport_send", {{"data", "01"}, {"sendHex", true}, {"source", 0}}).error,
            "serial write is blocked outside the authorized terminal.home.open-config flow");

  // Disconnect revokes.
  ASSERT_TRUE(gate::authorize_safe_binding(rig.gate));
  ASSERT_TRUE(rig.call("transport_disconnect", {{"source", 1}}).ok);
  EXPECT_EQ(gate::safe_serial_state(rig.gate), gate::SafeSerialConnection::Armed) << "Bluetooth leaves the gate";
  ASSERT_TRUE(rig.call("transport_disconnect", Json::object()).ok);
  EXPECT_EQ(gate::safe_serial_state(rig.gate), gate::SafeSerialConnection::Idle);
}

TEST(TransportCommands, InvalidModeBlocksSerialButNeverBluetooth) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // An invalid mode has no binding to compare with, so a connect is told that it differs, not that
  // it must wait for authorization.
  Rig rig(gate::SafeSerialMode{gate::SafeSerialMode::Kind::Invalid, std::nullopt});
  EXPECT_EQ(rig.connectSerial(pty.device()).error,
            "serial I/O binding differs from the authorized Korvanstep safe serial binding");
  // No serial link is open either, but the gate's refusal comes first.
  EXPECT_EQ(rig.call("transport_send", {{"data", "01"}, {"sendHex", true}, {"source", 0}}).error,
            "serial write is blocked outside the authorized terminal.home.open-config flow");
  auto r = rig.call("transport_connect", {{"config", kBluetoothConfig}});
  ASSERT_TRUE(r.ok) << r.error;
  // Bluetooth is the only link up, so a send without a source goes there; the echo's source 1
  // confirms it.
  EXPECT_TRUE(rig.call("transport_send", {{"data", "0102"}, {"sendHex", true}}).ok);
  EXPECT_EQ(rig.app.named("transport_data").back()["source"], 1);
}

TEST(TransportCommands, LostLinkReportsThenReleasesOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig;
  ASSERT_TRUE(rig.connectSerial(pty.device()).ok);
  ASSERT_TRUE(wait_for([&] { return rig.services->loops.marked(corvexa::DataSource::Serial); }));
  // Ending socat takes the pseudo-terminal away, which the read loop sees as a lost link.
  pty.kill_socat();
  // This is the event, not the command of the same name. Waiting for at least two and then
  // draining the pool gives a surplus third one time to appear before the exact count.
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_status").size() >= 2; }));
  QThreadPool::globalInstance()->waitForDone();
  auto statuses = rig.app.named("transport_status");
  ASSERT_EQ(statuses.size(), 2u);
  // Both events say the same: one reports the loss, the other comes with the release. As there are
  // exactly two, the connect itself raised none.
  for (const auto& s : statuses) EXPECT_EQ(s.dump(), R"({"connected":false,"source":0})");
  EXPECT_EQ(rig.call("transport_status", {{"source", 0}}).value, false);
  EXPECT_FALSE(rig.services->loops.marked(corvexa::DataSource::Serial));
}

TEST(TransportCommands, AFrameWithAQuietTimeLeavesOnlyOnceTheLinkHasReceivedNothingThatLong) {
  using namespace std::chrono;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Rig rig;
  ASSERT_TRUE(rig.connectSerial(pty.device()).ok);
  ASSERT_TRUE(wait_for([&] { return rig.services->loops.marked(corvexa::DataSource::Serial); }));
  // Counts raw notifications rather than records, since a record without a line end is held for
  // the quiet time and would lag behind the bytes.
  const auto received = [&] { return rig.app.named(corvexa::LISTEN_TRANSPORT_RECEIVED).size(); };

  // Nothing received yet: nothing to be quiet after.
  ASSERT_TRUE(rig.call("transport_send", {{"data", "01"}, {"sendHex", true}, {"quietMs", 1000}}).ok);
  EXPECT_EQ(pty.read(1), QByteArray("\x01", 1));

  // A reply comes in; the next frame, asked to keep 200 ms of quiet, leaves no sooner.
  const auto replied = steady_clock::now();
  pty.write(QByteArray::fromHex("cede0201eced"));
  ASSERT_TRUE(wait_for([&] { return received() == 1; }));
  ASSERT_TRUE(rig.call("transport_send", {{"data", "02"}, {"sendHex", true}, {"quietMs", 200}, {"holdId", "p-1"}}).ok);
  EXPECT_GE(steady_clock::now() - replied, milliseconds(200));
  EXPECT_EQ(pty.read(1), QByteArray("\x02", 1));

  // A held frame is dropped by its id, whether the drop comes while it waits or before it is taken up.
  pty.write(QByteArray::fromHex("cede0201eced"));
  ASSERT_TRUE(wait_for([&] { return received() == 2; }));
  // A held send blocks its caller until the frame leaves or is dropped, so it runs on a second
  // thread while this one sends the drop.
  auto held = std::async(std::launch::async, [&] {
    return rig.call("transport_send", {{"data", "03"}, {"sendHex", true}, {"quietMs", 1000}, {"holdId", "p-2"}});
  });
  // Gives the send time to start waiting. If it were slower, the drop would still work, as the p-3
  // case below shows.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(rig.call("transport_drop_held", {{"holdId", "p-2"}}).ok);
  const CommandResult dropped = held.get();
  EXPECT_EQ(dropped.error, "held frame dropped");
  EXPECT_LT(steady_clock::now() - replied, seconds(5)) << "the drop ended the wait";
  // No frame has this id yet. The drop succeeds all the same and is remembered, so the send that
  // follows is refused.
  EXPECT_TRUE(rig.call("transport_drop_held", {{"holdId", "p-3"}}).ok);
  EXPECT_EQ(rig.call("transport_send", {{"data", "04"}, {"sendHex", true}, {"quietMs", 10}, {"holdId", "p-3"}}).error,
            "held frame dropped");
  // Another id is not touched; neither dropped frame reached the line.
  ASSERT_TRUE(rig.call("transport_send", {{"data", "05"}, {"sendHex", true}, {"quietMs", 10}, {"holdId", "p-4"}}).ok);
  // Bytes arrive in order, so reading 05 first proves that neither 03 nor 04 went out before it.
  EXPECT_EQ(pty.read(1), QByteArray("\x05", 1));

  // Out of range: refused before anything waits or leaves.
  EXPECT_EQ(rig.call("transport_send", {{"data", "06"}, {"sendHex", true}, {"quietMs", 1001}}).error,
            "quietMs must be at most 1000");
  EXPECT_EQ(rig.call("transport_send",
                     {{"data", "06"}, {"sendHex", true}, {"quietMs", 10}, {"holdId", std::string(65, 'x')}})
                .error,
            "holdId must be at most 64 bytes");
  // Listens for 200 ms, well beyond the 10 ms asked for, so a frame that was sent in spite of the
  // refusal would be seen.
  EXPECT_EQ(pty.read(1, milliseconds(200)), QByteArray());
}

TEST(TransportCommands, BluetoothChunksAlsoRaiseBluetoothData) {
  Rig rig;
  ASSERT_TRUE(rig.call("transport_connect", {{"config", kBluetoothConfig}}).ok);
  ASSERT_TRUE(wait_for([&] { return rig.services->loops.marked(corvexa::DataSource::Bluetooth); }));
  auto transports = rig.bluetooth->transports();
  ASSERT_FALSE(transports.empty());
  // Plays a notification from the device on the transport made last, the one this connect opened.
  transports.back()->deliver(QByteArray("\xCE\xDE", 2));
  // bluetooth_data is the last of the three events a chunk raises, so once it is there the other
  // two can be found just before it.
  ASSERT_TRUE(wait_for([&] { return !rig.app.named("bluetooth_data").empty(); }));
  // The payload is the bare hex string, not an object like the other events carry.
  EXPECT_EQ(rig.app.named("bluetooth_data")[0], "CEDE");
  auto events = rig.app.events();
  EXPECT_EQ(events[events.size() - 2].first, "transport_data");
  // The raw bytes for the device protocol come first, the same notification whole.
  EXPECT_EQ(events[events.size() - 3].first, corvexa::LISTEN_TRANSPORT_RECEIVED);
  EXPECT_EQ(events[events.size() - 3].second.dump(), R"({"source":1,"hex":"CEDE"})");
  transports.back()->drop_link();
  // The single disconnect event is checked right after this wait, so it has to be out by the time
  // the second status is.
  ASSERT_TRUE(wait_for([&] { return rig.app.named("transport_status").size() >= 2; }));
  EXPECT_EQ(rig.app.named("bluetooth_disconnect").size(), 1u);
}

TEST(TransportCommands, PortListChangesAreReportedOnceEachAfterTheFirstListing) {
  // Before the rig: its watcher lists through these until it ends.
  std::mutex mutex;
  std::vector<std::string> ports{"/dev/ttyS0"};
  int listings = 0;
  Rig rig;
  // Must be replaced before the first get_serial_ports call, because that call starts the watcher.
  // The lock is needed as the watcher lists from another thread while the test swaps the ports.
  rig.services->listPorts = [&] {
    std::lock_guard lock(mutex);
    ++listings;
    return ports;
  };
  const auto set = [&](std::vector<std::string> next) {
    std::lock_guard lock(mutex);
    ports = std::move(next);
  };
  const auto listed = [&] {
    std::lock_guard lock(mutex);
    return listings;
  };
  EXPECT_EQ(rig.call("get_serial_ports", Json::object()).value, Json::array({"/dev/ttyS0"}));
  // A second listing starts no second watcher.
  EXPECT_EQ(rig.call("get_serial_ports", Json::object()).value, Json::array({"/dev/ttyS0"}));
  set({"/dev/ttyS0", "/dev/ttyUSB0"});
  // The watcher lists at its own pace, hence the much longer limit than for the other waits.
  ASSERT_TRUE(wait_for([&] { return !rig.app.named(api::kSerialPortsChangedEvent).empty(); }, std::chrono::seconds(20)));
  // Unchanged listings in between report nothing.
  const int seen = listed();
  // Two more listings of the same ports must go by. A report from either would show up as an extra
  // entry in the final comparison.
  ASSERT_TRUE(wait_for([&] { return listed() >= seen + 2; }, std::chrono::seconds(20)));
  set({"/dev/ttyUSB0"});
  ASSERT_TRUE(wait_for([&] { return rig.app.named(api::kSerialPortsChangedEvent).size() >= 2; }, std::chrono::seconds(20)));
  // Stops the watcher first so that the list of events can't grow while it is compared.
  rig.services->portWatch->stop();
  // Each event carries the whole new list, not the difference: first both ports, then only the one
  // that remains.
  EXPECT_EQ(Json(rig.app.named(api::kSerialPortsChangedEvent)),
            Json::array({Json::array({"/dev/ttyS0", "/dev/ttyUSB0"}), Json::array({"/dev/ttyUSB0"})}));
}
