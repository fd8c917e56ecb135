// The Bluetooth LE link over the scriptable platform, with every bound scaled
// down 20 times: adapter access, the connect matrix, the close and its
// timings, stale-state clearing, GATT writes and reads, and scanning.
#include <gtest/gtest.h>

#include <thread>

#include "bluetooth/ble_link.h"
#include "bluetooth/fake_platform.h"
#include "ble_rig.h"
#include "log_capture.h"
#include "pty_pair.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::kBleScale;
using corvexa::test::LogCapture;
using corvexa::test::scaled_ble_timings;
using corvexa::test::wait_for;

namespace {

// Log target of the link; the tests filter the captured lines by it, so messages from other
// modules don't disturb the exact comparisons.
const std::string kPlatform = "corvexa::bluetooth::platforms::windows";
const std::string kAddress = "C8:47:8C:01:2A:F0";

// Milliseconds of the product, as they pass under the scaled clock.
auto real_ms(double product_ms) { return std::chrono::milliseconds(static_cast<int>(product_ms * kBleScale)); }

using Clock = std::chrono::steady_clock;
// Turns real time back into product time. At a scale of 1/20, 100 ms on the clock read as 2000, so
// the tests can state their bounds in the product's own numbers.
double elapsed_product_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count() / kBleScale;
}

// Puts a four-digit id into the Bluetooth base UUID: "ffe1" becomes
// 0000ffe1-0000-1000-8000-00805f9b34fb. The case of the digits is kept, which the case-insensitive
// rows depend on.
std::string svc(const std::string& short_id) { return "0000" + short_id + "-0000-1000-8000-00805f9b34fb"; }

struct Rig : corvexa::test::FakeBleRig {
  Rig() : FakeBleRig(kAddress) {}
  // An argument left out leaves that choice to the link. RX comes before TX, and as they share a
  // type the compiler won't notice a swap.
  std::optional<std::string> connect(std::optional<std::string> service = std::nullopt,
                                     std::optional<std::string> rx = std::nullopt,
                                     std::optional<std::string> tx = std::nullopt) {
    return link->connect(kAddress, service, rx, tx);
  }
};

// Includes the queue, so a link that dropped its device but kept old notifications does not count
// as empty.
bool all_empty(const BleSlotView& v) { return !v.device && !v.rx && !v.tx && !v.reader && v.queued == 0; }

}  // namespace

// ---- adapter ------------------------------------------------------------------

TEST(BleAdapter, FirstListedIsKeptForTheProcessAndFailuresKeepNothing) {
  Rig rig;
  auto second = std::make_shared<FakeBleAdapter>();
  // Listed after the rig's own adapter, it must never be the one chosen.
  rig.platform->add_adapter(second);
  auto a = rig.link->get_adapter();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get(), rig.adapter.get());
  // With the platform now empty, the second answer can come only from what the link remembered,
  // and the listing count of 1 confirms it.
  rig.platform->remove_adapters();
  auto again = rig.link->get_adapter();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), rig.adapter.get());
  EXPECT_EQ(rig.platform->listings(), 1);

  // A platform without adapters, used to show that neither an empty nor a failed listing is
  // remembered.
  auto none = std::make_shared<FakeBlePlatform>();
  auto link = BleLink::create(none, scaled_ble_timings());
  EXPECT_EQ(link->get_adapter().error(), "No Bluetooth adapters found");
  none->fail_listing("bluez gone");
  EXPECT_EQ(link->get_adapter().error(), "Adapters error: bluez gone");
  none->fail_listing(std::nullopt);
  none->add_adapter(rig.adapter);  // plugged in later
  EXPECT_TRUE(link->get_adapter());
  // One empty, one failed and one successful listing: the link asked again after each failure.
  EXPECT_EQ(none->listings(), 3);
}

TEST(BleAdapter, StateAnswers) {
  // A row sets either a state the adapter reports or a scripted outcome of the query. An empty
  // expectation means the adapter is ready.
  struct Case {
    std::optional<BleCentralState> state;
    std::optional<FakeBleOp> op;
    std::optional<std::string> expected;
  } cases[] = {
      {BleCentralState::PoweredOn, std::nullopt, std::nullopt},
      {BleCentralState::PoweredOff, std::nullopt, "Bluetooth powered off"},
      {BleCentralState::Unknown, std::nullopt, "Bluetooth adapter state unavailable: unknown"},
      {std::nullopt, FakeBleOp::fail("radio error"), "Bluetooth adapter state unavailable: radio error"},
      {std::nullopt, FakeBleOp::hang(), "Bluetooth adapter state unavailable: timeout"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.state) rig.adapter->set_state(*c.state);
    if (c.op) rig.adapter->script("state", *c.op);
    const auto start = Clock::now();
    EXPECT_EQ(rig.link->check_adapter_state(rig.adapter), c.expected);
    // An unanswered query waits out its bound, not less; the answer names the timeout.
    if (c.op && c.op->mode == FakeBleOp::Mode::Hang) {
      // Just under the product's bound, to leave room for rounding; the check catches a wait that
      // gives up early.
      EXPECT_GE(elapsed_product_ms(start), 1900);
    }
  }
}

// ---- connect -------------------------------------------------------------------

TEST(BleConnect, ChoosesServiceAndCharacteristics) {
  using P = std::uint8_t;
  const P W = ble_props::Write, WN = ble_props::WriteNoResponse, N = ble_props::Notify, I = ble_props::Indicate,
          R = ble_props::Read;
  // Expands the short ids of a row and gives each characteristic the UUID of the service that
  // holds it.
  auto service = [](const std::string& id, std::vector<std::pair<std::string, P>> chars) {
    BleService s{svc(id), {}};
    for (auto& [c, p] : chars) s.characteristics.push_back({svc(c), svc(id), p});
    return s;
  };
  // The request fields are in the order of connect(), RX before TX, but the expected text names TX
  // first. In the default row "ffe1/ffe2" therefore means writing to ffe1 and listening on ffe2.
  struct Case {
    const char* name;
    std::vector<BleService> table;
    std::optional<std::string> service, rx, tx;
    std::string expected;  // "TX/RX" short ids, or the error
  } cases[] = {
      {"defaults", {service("ffe0", {{"ffe1", W | WN}, {"ffe2", N}})}, {}, {}, {}, "ffe1/ffe2"},
      {"one characteristic both ways", {service("ffe0", {{"ffe1", W | N}})}, {}, {}, {}, "ffe1/ffe1"},
      {"no uart service: every service, by properties",
       {service("1800", {{"2a00", R}}), service("aaa0", {{"aaa1", R}, {"aaa2", WN}, {"aaa3", I}})},
       {}, {}, {}, "aaa2/aaa3"},
      {"write and notify in two services",
       {service("aaa0", {{"aaa1", W}}), service("bbb0", {{"bbb1", N}})}, {}, {}, {}, "aaa1/bbb1"},
      {"requested service missing",
       {service("ffe0", {{"ffe1", W}, {"ffe2", N}})}, svc("abcd"), {}, {},
       "Service UUID 0000ABCD-0000-1000-8000-00805F9B34FB not found"},
      {"requested service in either case", {service("abcd", {{"ffe1", W}, {"ffe2", N}})},
       "0000ABCD-0000-1000-8000-00805f9b34fb", {}, {}, "ffe1/ffe2"},
      {"short UUID never matches", {service("ffe0", {{"ffe1", W}, {"ffe2", N}})}, "FFE0", {}, {},
       "Service UUID FFE0 not found"},
      {"requested TX missing, FFE2 there", {service("ffe0", {{"ffe1", W}, {"ffe2", N}})}, {}, {}, svc("9999"),
       "No TX/RX characteristic found"},
      // A requested side is never filled by properties with another characteristic.
      {"requested TX missing, no FFE2", {service("ffe0", {{"ffe1", W}, {"ffe3", N}})}, {}, {}, svc("9999"),
       "No TX/RX characteristic found"},
      {"requested RX found, TX by default", {service("ffe0", {{"ffe1", W}, {"ffe4", N}})}, {}, svc("FFE4"), {},
       "ffe1/ffe4"},
      {"nothing writable", {service("ffe0", {{"ffe2", N}})}, {}, {}, {}, "No TX/RX characteristic found"},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Set before the connect, because that is when the link discovers the services.
    rig.device->set_services(c.table);
    auto err = rig.connect(c.service, c.rx, c.tx);
    auto v = rig.link->state_view();
    std::string got;
    if (err) {
      got = *err;
      // A failed choice happens after the device was already connected, so the link has to undo
      // that connection as well as its own state.
      EXPECT_TRUE(all_empty(v)) << c.name;
      EXPECT_FALSE(rig.device->connected()) << c.name;
    } else {
      // Cuts the short id back out of the full UUID: four characters from position 4 of
      // 0000ffe1-... give ffe1.
      got = v.tx_characteristic->uuid.substr(4, 4) + "/" + v.rx_characteristic->uuid.substr(4, 4);
      EXPECT_TRUE(v.device && v.reader) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(BleConnect, FailuresLeaveNothingBehind) {
  // The name of the platform call that is made to fail, in the order the connect goes through
  // them, with the error the caller should get.
  struct Case {
    const char* op;
    std::string expected;
  } cases[] = {
      {"connect", "Connect error: refused"},
      {"discover", "Discover services error: refused"},
      {"subscribe", "Subscribe error: refused"},
      {"notifications", "Notify stream error: refused"},
  };
  for (const auto& c : cases) {
    Rig rig;
    LogCapture logs;
    rig.device->script(c.op, FakeBleOp::fail("refused"));
    EXPECT_EQ(rig.connect(), c.expected) << c.op;
    EXPECT_TRUE(all_empty(rig.link->state_view())) << c.op;
    EXPECT_FALSE(rig.device->connected()) << c.op;
    // A stream left open would keep feeding a link that reports itself as not connected.
    EXPECT_EQ(rig.device->active_streams(), 0) << c.op;
    const auto lines = logs.lines(kPlatform);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN|BLE connect pipeline failed, cleanup and return error: " + c.expected),
              lines.end())
        << c.op;
  }
  Rig rig;
  // The address is compared as written, so the same one in lower case is not found.
  EXPECT_EQ(rig.link->connect("c8:47:8c:01:2a:f0", {}, {}, {}),
            "Device c8:47:8c:01:2a:f0 not found in adapter cache. Please scan first and retry");
  rig.adapter->script("peripherals", FakeBleOp::fail("cache"));
  EXPECT_EQ(rig.connect(), "Peripherals error: cache");
  // The rig's link still holds the adapter it listed earlier, so a new link is needed to see the
  // empty platform.
  rig.platform->remove_adapters();
  EXPECT_EQ(BleLink::create(rig.platform, scaled_ble_timings())->connect(kAddress, {}, {}, {}), "No Bluetooth adapters found");
}

TEST(BleConnect, LogsItsStepsAndUsesKnownServices) {
  Rig rig;
  // Still connected at the platform level with its services discovered: the
  // services of that connection are valid and used as they are.
  ASSERT_EQ(rig.device->connect().get(), std::nullopt);
  ASSERT_EQ(rig.device->discover_services().get(), std::nullopt);
  // Started after the two preparing calls, so the first captured line belongs to the connect under
  // test.
  LogCapture logs;
  ASSERT_EQ(rig.connect(), std::nullopt);
  const auto lines = logs.lines(kPlatform);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO|BLE desktop connect begin: device_id=" + kAddress + " service_uuid=None rx=None tx=None");
  // Compares whole lines, not parts of them, so a changed or longer message fails.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), "INFO|" + l) != lines.end(); };
  EXPECT_TRUE(has("BLE desktop connect: using cached services=1"));
  EXPECT_TRUE(has("BLE services: [\"0000ffe0-0000-1000-8000-00805f9b34fb\"]"));
  EXPECT_TRUE(has("BLE TX characteristic: 0000ffe1-0000-1000-8000-00805f9b34fb"));
  EXPECT_TRUE(has("BLE RX characteristic: 0000ffe2-0000-1000-8000-00805f9b34fb"));
  EXPECT_EQ(rig.device->calls("discover"), 1);  // only the one before the connect
}

TEST(BleConnect, SecondConnectLeavesOneReaderAndOnlyTheChosenCharacteristicIsQueued) {
  Rig rig;
  // Adds a second characteristic that can notify, to show that the link listens to the chosen one
  // and not to whatever the device sends.
  BleService extra{svc("180f"), {{svc("2a19"), svc("180f"), ble_props::Notify}}};
  auto table = FakeBleDevice::uart_table();
  table.push_back(extra);
  rig.device->set_services(table);
  ASSERT_EQ(rig.connect(), std::nullopt);
  // Connecting again without a disconnect must replace the first reader. With two of them, "frame"
  // below could be queued twice.
  ASSERT_EQ(rig.connect(), std::nullopt);
  EXPECT_EQ(rig.device->active_streams(), 1);
  rig.device->notify("battery", svc("2a19"), svc("180f"));
  rig.device->notify("frame");
  rig.device->notify("");  // an empty value never becomes a chunk
  auto chunks = rig.link->take_notifications(0us);
  // Three notifications went in and one comes out: the battery value came from another
  // characteristic and the last one was empty.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], QByteArray("frame"));
}

TEST(BleConnect, AClearingDuringTheSubscriptionFailsTheConnect) {
  Rig rig;
  // Stretches the subscription so that the clearing on the other thread falls inside it.
  rig.device->script("subscribe", FakeBleOp::delay(100));
  std::thread clearer([&] {
    // The RX characteristic is set once the link has made its choice, which here is before the
    // slow subscription ends.
    wait_for([&] { return rig.link->state_view().rx; });
    rig.link->clear_stale_state();
  });
  // After the subscription the link looks at its state again, finds RX gone and fails. Reporting
  // success would leave the caller with a connection that has no state behind it.
  EXPECT_EQ(rig.connect(), "No RX characteristic found");
  clearer.join();
  EXPECT_TRUE(all_empty(rig.link->state_view()));
  EXPECT_FALSE(rig.device->connected());
}

TEST(BleConnect, TheQueueIsBoundedAndDropsTheOldest) {
  Rig rig;
  BleTimings t = scaled_ble_timings();
  // The limit is part of the timings given at creation, so the test makes its own link instead of
  // using the rig's.
  t.queue_limit = 3;
  auto link = BleLink::create(rig.platform, t);
  ASSERT_EQ(link->connect(kAddress, {}, {}, {}), std::nullopt);
  LogCapture logs;
  for (char c : std::string("abcde")) rig.device->notify(QByteArray(1, c));
  auto chunks = link->take_notifications(0us);
  ASSERT_EQ(chunks.size(), 3u);
  // Five values against a limit of 3: d pushes out a, and e pushes out b. What remains is still in
  // order.
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], QByteArray("cde"));
  // One line for each dropped value, two in this run.
  EXPECT_EQ(logs.lines(kPlatform).size(), 2u);
}

// ---- close and clearing ------------------------------------------------------------

TEST(BleDisconnect, Timings) {
  // What each close waited for shows in the platform calls it made: a clean
  // close asks once whether the device is gone; only a device that stays
  // connected keeps the settle window's queries going. The lower bounds show
  // that no wait was cut short.
  struct Case {
    const char* name;
    std::optional<FakeBleOp> disconnect_op;
    bool stays_connected;
    std::vector<std::string> warnings;
    int disconnects;
    bool settles;  // queried the connection more than once
    double min_ms;  // product milliseconds
  } cases[] = {
      {"clean", std::nullopt, false, {}, 1, false, 0},
      {"first fails, retry succeeds", FakeBleOp::fail("busy", 1), false,
       {"Disconnect error, retrying once with timeout: busy"}, 2, false, 0},
      {"both unanswered", FakeBleOp::hang(), true,
       {"Disconnect timeout, retrying once with timeout", "Disconnect retry timeout"}, 2, true, 5100},
      {"still connected through the settle window", std::nullopt, true, {}, 1, true, 1150},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.connect(), std::nullopt);
    if (c.disconnect_op) rig.device->script("disconnect", *c.disconnect_op);
    // The platform keeps reporting the device as connected after the disconnect, which is what
    // makes the link wait through its settle window.
    rig.device->set_stays_connected(c.stays_connected);
    // Remembered beforehand so that calls made during the connect are not counted against the
    // close.
    const int disconnects_before = rig.device->calls("disconnect");
    const int queries_before = rig.device->calls("is_connected");
    LogCapture logs;
    const auto start = Clock::now();
    // Returns nothing even when both attempts go unanswered; the outcome shows in the warnings and
    // in the emptied state.
    rig.link->disconnect();
    EXPECT_GE(elapsed_product_ms(start), c.min_ms) << c.name;
    EXPECT_EQ(rig.device->calls("disconnect") - disconnects_before, c.disconnects) << c.name;
    const int queries = rig.device->calls("is_connected") - queries_before;
    if (c.settles) {
      EXPECT_GT(queries, 1) << c.name;
    } else {
      EXPECT_EQ(queries, 1) << c.name;
    }
    std::vector<std::string> warned;
    // Strips the five characters of "WARN|". An INFO line would lose its prefix the same way and
    // fail the comparison, so the close must log nothing beyond these warnings.
    for (const auto& l : logs.lines(kPlatform)) warned.push_back(l.substr(5));
    EXPECT_EQ(warned, c.warnings) << c.name;
    // Holds in all four cases, including the one where the device never answered: the link gives
    // up its state whatever the platform says.
    EXPECT_TRUE(all_empty(rig.link->state_view())) << c.name;
    EXPECT_EQ(rig.device->active_streams(), 0) << c.name;
  }
}

TEST(BleDisconnect, NothingHeldMeansNoPlatformRequest) {
  Rig rig;
  LogCapture logs;
  rig.link->disconnect();
  EXPECT_EQ(rig.device->calls("disconnect"), 0);
  EXPECT_TRUE(logs.lines(kPlatform).empty());
  EXPECT_FALSE(rig.link->connection_status());
}

TEST(BleStatus, ALostLinkIsClearedOnceWithOneWarning) {
  // Without a scripted query the link is really dropped; otherwise the query itself fails or hangs
  // while the device stays connected.
  struct Case {
    std::optional<FakeBleOp> query;
    std::string warning;
  } cases[] = {
      {std::nullopt, "WARN|BLE get_connection_status detected stale connection, clearing state"},
      {FakeBleOp::fail("gatt"), "WARN|BLE get_connection_status failed, clearing state: gatt"},
      {FakeBleOp::hang(), "WARN|BLE get_connection_status timed out, clearing stale state"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.connect(), std::nullopt);
    // Leaves a value in the queue, so the final check also shows that clearing throws away
    // notifications nobody has read.
    rig.device->notify("late");
    EXPECT_TRUE(rig.link->connection_status());
    if (c.query)
      rig.device->script("is_connected", *c.query);
    else
      rig.device->drop_link();
    LogCapture logs;
    EXPECT_FALSE(rig.link->connection_status());
    // The first call has emptied the state, so this one finds no device and has nothing to warn
    // about. A caller polling the status gets one message per lost link.
    EXPECT_FALSE(rig.link->connection_status());
    EXPECT_EQ(logs.lines(kPlatform), std::vector<std::string>{c.warning});
    EXPECT_TRUE(all_empty(rig.link->state_view()));
  }
}

// ---- GATT ----------------------------------------------------------------------------

TEST(BleSend, SplitsAtTheMtuInOrder) {
  // A piece is the MTU less the 3 bytes of the ATT write header: 23 leaves 20 and 185 leaves 182.
  // So 45 bytes at MTU 23 go out as 20, 20 and 5, and 200 bytes at MTU 185 as 182 and 18.
  struct Case {
    int mtu;
    int length;
    std::uint8_t props;
    std::vector<int> pieces;
    // A response is requested only when the characteristic lacks write without response; where
    // both are offered, the faster kind is used.
    bool with_response;
  } cases[] = {
      {23, 200, ble_props::Write | ble_props::WriteNoResponse, std::vector<int>(10, 20), false},
      {23, 20, ble_props::Write, {20}, true},
      {23, 45, ble_props::WriteNoResponse, {20, 20, 5}, false},
      {185, 200, ble_props::WriteNoResponse, {182, 18}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.device->set_mtu(c.mtu);
    rig.device->set_services({{svc("ffe0"),
                               {{svc("ffe1"), svc("ffe0"), c.props},
                                {svc("ffe2"), svc("ffe0"), ble_props::Notify}}}});
    ASSERT_EQ(rig.connect(), std::nullopt);
    QByteArray frame;
    // No byte value repeats within 200 bytes, so pieces that were swapped, lost or sent twice
    // would show in the joined result.
    for (int i = 0; i < c.length; ++i) frame.append(static_cast<char>(i));
    EXPECT_EQ(rig.link->send_data(frame), std::nullopt);
    QByteArray joined;
    std::vector<int> sizes;
    for (const auto& w : rig.device->writes()) {
      joined += w.value;
      sizes.push_back(static_cast<int>(w.value.size()));
      EXPECT_EQ(w.with_response, c.with_response);
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, frame);
  }
}

TEST(BleSend, AFailedOrUnansweredPieceFailsTheWholeWriteAndClearsTheLink) {
  struct Case {
    FakeBleOp op;
    std::string expected;
  } cases[] = {
      {FakeBleOp::fail("gatt 0x0e"), "Send data error: gatt 0x0e"},
      {FakeBleOp::hang(), "Send data error: timeout"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.connect(), std::nullopt);
    // Proves that the link can write, and that 20 bytes go through, before the failure is
    // scripted.
    ASSERT_EQ(rig.link->send_data(QByteArray(20, 'a')), std::nullopt);
    rig.device->script("write", c.op);
    LogCapture logs;
    const int writes_before = rig.device->calls("write");
    // At 20 bytes a piece, 60 bytes make three, which leaves two that must not follow the failed
    // one.
    EXPECT_EQ(rig.link->send_data(QByteArray(60, 'b')), c.expected);
    // The first of the three pieces failed: the rest were never tried.
    EXPECT_EQ(rig.device->calls("write") - writes_before, 1);
    // The log line carries just the reason; 17 is the length of "Send data error: ", which the
    // returned error puts in front of it.
    EXPECT_EQ(logs.lines(kPlatform),
              std::vector<std::string>{"WARN|BLE send_data failed, clearing stale state: " + c.expected.substr(17)});
    EXPECT_TRUE(all_empty(rig.link->state_view()));
    // The failed write has dropped the device, so the caller must connect again before it can
    // send.
    EXPECT_EQ(rig.link->send_data("x"), "No connected device");
  }
}

TEST(BleReceive, QueueFirstThenOneBoundedRead) {
  Rig rig;
  EXPECT_EQ(rig.link->receive_data().error, "No connected device");
  ASSERT_EQ(rig.connect(), std::nullopt);
  rig.device->notify("A");
  rig.device->notify("B");
  // Set while two notifications are waiting, to show that they are handed out first and that no
  // read happens until the queue is empty.
  rig.device->set_read_value("current");
  EXPECT_EQ(rig.link->receive_data().chunk, QByteArray("A"));
  EXPECT_EQ(rig.link->receive_data().chunk, QByteArray("B"));
  EXPECT_EQ(rig.device->calls("read"), 0);
  // With the queue empty, the link falls back to one read of the characteristic.
  auto r = rig.link->receive_data();
  EXPECT_EQ(r.kind, BleReceived::Kind::Chunk);
  EXPECT_EQ(r.chunk, QByteArray("current"));

  // An unreadable characteristic on a live link: nothing, silently.
  rig.device->script("read", FakeBleOp::fail("not permitted"));
  LogCapture logs;
  // A failed read alone does not mean the link is lost: the device is still connected, so the
  // state is kept and the caller just gets nothing.
  EXPECT_EQ(rig.link->receive_data().kind, BleReceived::Kind::Nothing);
  EXPECT_TRUE(logs.lines(kPlatform).empty());
  // A read that never answers is bounded too.
  rig.device->script("read", FakeBleOp::hang());
  EXPECT_EQ(rig.link->receive_data().kind, BleReceived::Kind::Nothing);

  rig.device->script("read", FakeBleOp::fail("gone"));
  // Again the read fails, but now the device is gone too. That turns a quiet "nothing" into an
  // error and clears the state.
  rig.device->drop_link();
  EXPECT_EQ(rig.link->receive_data().error, "Device disconnected");
  EXPECT_EQ(logs.lines(kPlatform).back(), "WARN|BLE receive_data detected remote disconnect, clearing stale state");
  // The disconnect is reported once; after that the link holds no device, as before the first
  // connect.
  EXPECT_EQ(rig.link->receive_data().error, "No connected device");
}

// ---- scanning ----------------------------------------------------------------------------

namespace {
// Writes a list as one string of id=name@signal entries, each followed by a space, so order and
// content are compared in one step.
std::string listed(const std::vector<BleDeviceInfo>& list) {
  std::string s;
  for (const auto& d : list) s += d.id + "=" + d.name + "@" + std::to_string(d.rssi) + " ";
  return s;
}
}  // namespace

TEST(BleScan, StreamsChangesSortedAndEndsWithTheCurrentTable) {
  Rig rig;
  // The spaces around the name are there to be trimmed. The device after it has no name and no
  // signal, which the list shows as "Unknown" and 0.
  auto a0 = std::make_shared<FakeBleDevice>("A0:00:00:00:00:01", "  Room sensor  ", -71);
  auto zero = std::make_shared<FakeBleDevice>("0A:00:00:00:00:02", "", std::nullopt);
  rig.adapter->advertise(a0);
  rig.adapter->advertise(zero);
  // Guards the strings in case the list is published from another thread than the test's.
  std::mutex m;
  std::vector<std::string> emitted;
  auto publish = [&](const std::vector<BleDeviceInfo>& list) {
    std::lock_guard lk(m);
    emitted.push_back(listed(list));
  };
  // A slower clock than the other tests: the changes must fall between ticks
  // even on a busy machine.
  BleTimings t;
  // At this scale the 2 s scan takes 500 ms of real time, so the changes at 175 and 350 ms both
  // fall inside it.
  t.scale = 0.25;
  auto link = BleLink::create(rig.platform, t);
  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(175));
    a0->set_rssi(-60);  // a changed signal is a new list
    std::this_thread::sleep_for(std::chrono::milliseconds(175));
    zero->set_name("K-VAK-2");  // found in the last moments: still in the final list
  });
  auto r = link->scan(2, publish);
  changer.join();
  ASSERT_TRUE(r);
  // A scan with a callback delivers its lists through it and returns an empty one.
  EXPECT_TRUE(r->empty());
  ASSERT_GE(emitted.size(), 3u);
  // The device advertised second comes first, so the list is sorted and not in the order of
  // discovery.
  EXPECT_EQ(emitted.front(), "0A:00:00:00:00:02=Unknown@0 A0:00:00:00:00:01=Room sensor@-71 ");
  EXPECT_EQ(emitted.back(), "0A:00:00:00:00:02=K-VAK-2@0 A0:00:00:00:00:01=Room sensor@-60 ");
  // Only changes go out.
  for (std::size_t i = 1; i + 1 < emitted.size(); ++i) EXPECT_NE(emitted[i], emitted[i - 1]);
  EXPECT_FALSE(rig.adapter->scanning());
}

TEST(BleScan, AnEmptyStreamEmitsOnceAndAStopEndsItWithinATick) {
  Rig rig;
  BleTimings t;
  t.scale = 0.25;  // room for a busy machine between the stop and the next tick
  auto link = BleLink::create(rig.platform, t);
  int emissions = 0;
  // Starts with one entry, so finding it empty afterwards proves that an empty list was really
  // delivered.
  std::vector<BleDeviceInfo> last{{"x", "x", "x", 1}};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    link->stop_scan();
  });
  const auto start = Clock::now();
  // A scan of the longest duration (75 s here): ending long before it, the stop ended it.
  auto r = link->scan(300, [&](const std::vector<BleDeviceInfo>& list) {
    ++emissions;
    last = list;
  });
  stopper.join();
  ASSERT_TRUE(r);
  // Several ticks pass before the stop, yet the unchanged empty table goes out a single time.
  EXPECT_EQ(emissions, 1);
  EXPECT_TRUE(last.empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

TEST(BleScan, ListScanFailuresAndTheDurationCap) {
  {
    Rig rig;
    rig.adapter->advertise(std::make_shared<FakeBleDevice>("11:22:33:44:55:66", "Sensor [2]", -80));
    // Without a callback, the devices come back as the result.
    auto r = rig.link->scan(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(listed(*r), "11:22:33:44:55:66=Sensor [2]@-80 ");
    // Fixes the JSON the caller receives, including the key order, the address repeated as id and
    // an empty services array.
    EXPECT_EQ(to_json(*r).dump(),
              R"([{"name":"Sensor [2]","id":"11:22:33:44:55:66","address":"11:22:33:44:55:66","rssi":-80,"services":[]}])");
  }
  struct Case {
    const char* op;
    FakeBleOp how;
    std::string expected;
  } cases[] = {
      {"events", FakeBleOp::fail("no stream"), "Events stream error: no stream"},
      {"start_scan", FakeBleOp::fail("busy"), "Start scan error: busy"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.adapter->script(c.op, c.how);
    // A duration of 0 is enough, since these failures come before any waiting.
    EXPECT_EQ(rig.link->scan(0).error(), c.expected);
  }
  {
    Rig rig;
    rig.adapter->set_state(BleCentralState::PoweredOff);
    EXPECT_EQ(rig.link->scan(0).error(), "Bluetooth powered off");
  }
  {
    // The first stop is asked before the scan and may fail; the last one may not.
    Rig rig;
    // Fails each stop, the one before the scan included. As that one is ignored, the error can
    // only come from the last.
    rig.adapter->script("stop_scan", FakeBleOp::fail("stuck"));
    int emissions = 0;
    EXPECT_EQ(rig.link->scan(0, [&](const auto&) { ++emissions; }).error(), "Stop scan error: stuck");
    // When the adapter could not be stopped, the error replaces the closing list.
    EXPECT_EQ(emissions, 0);
  }
  {
    // A huge duration is capped, not overflowed: a stop still ends it.
    Rig rig;
    std::thread stopper([&] {
      std::this_thread::sleep_for(real_ms(500));
      rig.link->stop_scan();
    });
    // Had the huge number wrapped around in the deadline arithmetic, the scan could end at once or
    // wait wrongly; here it has to run until it is stopped and still succeed.
    EXPECT_TRUE(rig.link->scan(std::numeric_limits<std::uint64_t>::max()));
    stopper.join();
  }
}

TEST(BleScan, WhatTheAdapterReportedCountsEvenWhenTheScanEndsBeforeReadingIt) {
  // A scan of no time reaches its end before it reads anything: as a scan
  // whose thread a busy machine held back past its deadline.
  Rig rig;
  rig.adapter->advertise(std::make_shared<FakeBleDevice>("11:22:33:44:55:66", "Sensor", -80));
  rig.adapter->advertise(std::make_shared<FakeBleDevice>("0A:00:00:00:00:01", "Room", -75));
  // The devices are already waiting in the event stream, so the scan has to empty it after the
  // deadline and before it builds the list.
  auto r = rig.link->scan(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(listed(*r), "0A:00:00:00:00:01=Room@-75 11:22:33:44:55:66=Sensor@-80 ");
  std::vector<std::string> emitted;
  auto streamed = rig.link->scan(0, [&](const std::vector<BleDeviceInfo>& list) { emitted.push_back(listed(list)); });
  ASSERT_TRUE(streamed);
  // One list and not two: with no time to stream changes, the closing list is the only one.
  EXPECT_EQ(emitted, std::vector<std::string>{"0A:00:00:00:00:01=Room@-75 11:22:33:44:55:66=Sensor@-80 "});
}

TEST(BleScan, OneScanAtATime) {
  // Two scans started together run one after the other: the second cannot
  // clear the first one's stop or stop the adapter under it.
  Rig rig;
  const auto start = Clock::now();
  std::thread a([&] { EXPECT_TRUE(rig.link->scan(1)); });
  std::thread b([&] { EXPECT_TRUE(rig.link->scan(1)); });
  a.join();
  b.join();
  // Two scans of one second each take at least 2000 ms one after the other; side by side they
  // would be done in about 1000.
  EXPECT_GE(elapsed_product_ms(start), 2000);
  EXPECT_EQ(rig.adapter->calls("start_scan"), 2);

  // A stop ends the running scan and the one waiting for its turn: two scans
  // of the longest duration (15 s here) end long before either could alone.
  const auto again = Clock::now();
  std::thread c([&] { EXPECT_TRUE(rig.link->scan(300)); });
  std::thread d([&] { EXPECT_TRUE(rig.link->scan(300)); });
  // Two calls to start_scan came from the part above, so a third means one scan is running, and
  // two pending means the other waits behind it. A stop sent earlier could miss one of them.
  ASSERT_TRUE(wait_for([&] { return rig.link->scans_pending() == 2 && rig.adapter->calls("start_scan") == 3; }));
  rig.link->stop_scan();
  c.join();
  d.join();
  EXPECT_EQ(rig.link->scans_pending(), 0);
  // Below the 15 s of a single scan, so this fails if the stop ended the running scan but let the
  // waiting one run its full time.
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(12));
}
