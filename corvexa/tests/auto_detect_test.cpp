// Auto-detection against pseudo-terminal ports, each with a small device on
// its far end that answers the identity and model queries as a script says.
#include "probe/auto_detect.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <QDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "log_capture.h"
#include "pty_pair.h"
#include "serial/port_reservation.h"
#include "serial/ports.h"

namespace corvexa {
namespace {

using namespace std::chrono_literals;
using test::wait_for;
using Json = nlohmann::ordered_json;

// Left at its defaults, a script describes a device that answers identity queries at whatever rate
// the port has, starting with the first one, reports no type and gives no reply to model queries.
struct DeviceScript {
  bool silent = false;
  QByteArray dev_eui;  // 8 bytes
  // When empty, the 0x03 item is left out of the identity reply altogether, not sent as zero.
  std::optional<std::uint8_t> type;
  // When empty, model queries are read and dropped, which makes the prober live with an identity
  // reply alone.
  std::optional<std::string> model;
  // Must be a termios constant such as B9600, because answers() compares it with what
  // cfgetospeed() returns.
  speed_t only_at = 0;  // answer only while the port is set to this rate (0: any)
  int answer_from = 1;  // the first identity query that gets an answer
  QByteArray junk;      // sent ahead of every reply
};

DeviceScript silent_device() {
  DeviceScript s;
  s.silent = true;
  return s;
}

// The DevEUI is given as 16 hex digits, which fromHex turns into the 8 raw bytes that
// identity_reply() sends.
DeviceScript answering(const char* dev_eui_hex, std::optional<std::uint8_t> type, std::optional<std::string> model) {
  DeviceScript s;
  s.dev_eui = QByteArray::fromHex(dev_eui_hex);
  s.type = type;
  s.model = std::move(model);
  return s;
}

// Takes the script by value, so the change touches a copy and the result can be passed straight to
// a FakeDevice constructor.
template <class Change>
DeviceScript with(DeviceScript s, Change change) {
  change(s);
  return s;
}

// The far end of one pseudo-terminal pair.
class FakeDevice {
 public:
  explicit FakeDevice(DeviceScript script) : script_(std::move(script)) {
    // A second handle on the port's own side lets the device see the rate the
    // probe set (pseudo-terminals carry the setting, not the timing), and keeps
    // the terminal alive between the probe's opens.
    tty_fd_ = ::open(pair_.device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // Started last, because run() reaches tty_fd_ through answers() and the descriptor has to be
    // in place before the thread can read it.
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the flag ends the loop, the join proves the thread is done with tty_fd_,
  // and the descriptor is closed after that. The pair itself goes later, with the members, when no
  // thread uses it.
  ~FakeDevice() {
    stop_ = true;
    thread_.join();
    if (tty_fd_ >= 0) ::close(tty_fd_);
  }
  bool ok() const { return pair_.ok() && tty_fd_ >= 0; }
  const std::string& port() const { return pair_.device(); }
  // Counts the queries that arrived, answered or not, so a test can prove that a port got no frame
  // by expecting 0.
  int identity_queries() const { return identity_queries_; }

 private:
  // Plays the device until stop_ is set. Bytes collect in one buffer, so a query split over
  // several reads is still recognised once its last byte is in, and several queries in one read
  // are handled in the order they came.
  void run() {
    // Queries are matched byte for byte, so a change in the frames the prober sends must be made
    // here too. The identity query is 13 bytes long, a length the vanishing-port test relies on.
    static const QByteArray identity = QByteArray::fromHex("CEDEFF06021100020300EBECED");
    static const QByteArray model = QByteArray::fromHex("CEDE0209000BECED");
    QByteArray in;
    char buf[256];
    while (!stop_) {
      pollfd p{pair_.peer_fd(), POLLIN, 0};
      // The 20 ms limit bounds how long the destructor waits in join(). A time-out and a failed
      // poll are treated alike: check stop_ and try again.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(pair_.peer_fd(), buf, sizeof buf);
      // A failed or empty read does not end the thread, since the port may be closed and opened
      // again between probes.
      if (n <= 0) continue;
      in.append(buf, n);
      for (;;) {
        const qsizetype at_identity = in.indexOf(identity);
        const qsizetype at_model = in.indexOf(model);
        // Takes whichever query stands first in the buffer. Handling a later one first would erase
        // the earlier one with it, because the removal cuts from the start of the buffer through
        // the end of the match.
        if (at_identity >= 0 && (at_model < 0 || at_identity < at_model)) {
          in.remove(0, at_identity + identity.size());
          // Counted before the decision to answer. With answer_from = 3, the first two queries
          // raise the count to 1 and 2 and get nothing, and the third makes it 3 and is answered.
          ++identity_queries_;
          if (answers() && identity_queries_ >= script_.answer_from) pair_.write(script_.junk + identity_reply());
        } else if (at_model >= 0) {
          in.remove(0, at_model + model.size());
          if (answers() && script_.model) pair_.write(script_.junk + model_reply());
        } else {
          // What remains holds no complete query; it is kept, as it may be the start of one.
          break;
        }
      }
    }
  }

  // Decides for both kinds of query. The rate is read afresh at the moment of the reply, so a
  // device tied to one rate stays quiet until the probe has moved the port to it.
  bool answers() const {
    if (script_.silent) return false;
    if (script_.only_at == 0) return true;
    termios t{};
    // If the settings can't be read, the device stays quiet instead of answering at an unknown
    // rate.
    return ::tcgetattr(tty_fd_, &t) == 0 && cfgetospeed(&t) == script_.only_at;
  }

  // Builds the item list first, because its size goes in front of it as one byte. An 8-byte DevEUI
  // with its 0x11 tag makes 9; a type adds its 0x03 tag and one value byte, giving 11.
  QByteArray identity_reply() const {
    QByteArray items = QByteArray(1, '\x11') + script_.dev_eui;
    if (script_.type) items += QByteArray(1, '\x03') + QByteArray(1, static_cast<char>(*script_.type));
    return build_probe_frame(0xFF, QByteArray(1, static_cast<char>(items.size())) + items);
  }
  // Dereferences the model without a check; run() calls it only after testing that the script has
  // one.
  QByteArray model_reply() const {
    QByteArray text = QByteArray::fromStdString(*script_.model);
    // Pads with zero bytes to 8, so "RX-96" gets three. The min keeps the count from going
    // negative for a longer text, which is then sent at its full length.
    text.append(8 - std::min<qsizetype>(text.size(), 8), '\0');
    return build_probe_frame(0x09, text);
  }

  DeviceScript script_;
  test::PtyPair pair_;
  int tty_fd_ = -1;
  // Atomic, like the query counter below, because the test thread and the device thread both touch
  // it without a lock.
  std::atomic<bool> stop_{false};
  std::atomic<int> identity_queries_{0};
  std::thread thread_;
};

// Lists the devices' ports through the extra-ports variable for as long as it lives.
class ExtraPorts {
 public:
  // The variable belongs to the whole process, so this object must exist before start() is called
  // and outlive the search that should see these ports.
  explicit ExtraPorts(const std::vector<std::string>& ports) {
    const QByteArray old = qgetenv(kExtraSerialPortsEnv);
    // A null value means the variable was not set at all, which differs from set but empty; the
    // destructor needs the difference to put back the exact earlier state.
    had_ = !old.isNull();
    old_ = old;
    QStringList list;
    for (const auto& p : ports) list << QString::fromStdString(p);
    qputenv(kExtraSerialPortsEnv, list.join(QDir::listSeparator()).toUtf8());
  }
  ~ExtraPorts() {
    if (had_)
      qputenv(kExtraSerialPortsEnv, old_);
    else
      qunsetenv(kExtraSerialPortsEnv);
  }

 private:
  bool had_ = false;
  QByteArray old_;
};

struct Event {
  std::string name;
  Json payload;
  // Stays empty when the recorder was given no ports to watch, so a loop over it then checks
  // nothing.
  std::map<std::string, bool> reserved_at_emit;  // for the watched ports
};

// Collects events; at each event it also notes which watched ports were held.
class Recorder {
 public:
  explicit Recorder(std::vector<std::string> watched = {}) : watched_(std::move(watched)) {}
  // The returned function keeps a pointer to this recorder. The tests therefore declare the
  // recorder before the detector, so that it is destroyed after it.
  AutoDetectEmit sink() {
    return [this](const std::string& name, const Json& payload) {
      Event e{name, payload, {}};
      // Asked inside the emit call itself. Looking from the test thread later could miss a port
      // that was still held when the event went out and was released just after.
      for (const auto& p : watched_) e.reserved_at_emit[p] = is_port_reserved(p);
      std::lock_guard lk(mutex_);
      events_.push_back(std::move(e));
    };
  }
  // Returns copies in the order of arrival, so a test can look at them without the lock while more
  // events come in. It relies on a sessionId being in each payload, since a const lookup of a
  // missing key is undefined in this JSON library.
  std::vector<Event> of(std::uint64_t session) {
    std::lock_guard lk(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.payload["sessionId"] == session) out.push_back(e);
    return out;
  }
  std::vector<Event> all() {
    std::lock_guard lk(mutex_);
    return events_;
  }
  // Written to be polled from wait_for. Once it is true the complete event is already stored, with
  // its reservation snapshot, so the test can read it at once.
  bool completed(std::uint64_t session) {
    for (const auto& e : of(session))
      if (e.name == kAutoDetectCompleteEvent) return true;
    return false;
  }

 private:
  std::vector<std::string> watched_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Counts the lines that contain the text, not its occurrences, so an expectation may quote just
// the part of a line that matters.
std::size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

SerialConfig config_at(std::uint32_t baud) {
  SerialConfig c;
  c.baud = baud;
  return c;
}

// A ceiling for a search that never ends, not an expected duration; the waits stop as soon as
// their condition holds.
constexpr auto kLimit = std::chrono::milliseconds(60000);

TEST(AutoDetect, FindsEachDeviceAtItsRate) {
  test::LogCapture logs;
  FakeDevice silent(silent_device());
  // The search tries 115200 first and gets nothing from this device, so a candidate at 9600 shows
  // that the probe really moved on to the next rate.
  FakeDevice at9600(with(answering("0011223344556677", 7, "RX-96"), [](DeviceScript& s) { s.only_at = B9600; }));
  // Silent for two queries and answering the third, it must still be found at the first rate,
  // which tests the repeat attempts.
  FakeDevice third(with(answering("A1A2A3A4A5A6A7A8", 2, "T3"), [](DeviceScript& s) { s.answer_from = 3; }));
  // No model reply; junk ahead of the frame and the end pair EC ED inside the DevEUI.
  FakeDevice no_model(with(answering("01ECED0203040506", 4, std::nullopt),
                           [](DeviceScript& s) { s.junk = QByteArray::fromHex("00FFCEEC41"); }));
  // It would answer if it were asked, so its absence from the results can only come from its port
  // being taken.
  FakeDevice held_elsewhere(answering("FFFFFFFFFFFFFFFF", 1, "X"));
  for (const FakeDevice* d : {&silent, &at9600, &third, &no_model, &held_elsewhere}) ASSERT_TRUE(d->ok());

  const std::vector<std::string> ours{silent.port(), at9600.port(), third.port(), no_model.port(),
                                      held_elsewhere.port()};
  ExtraPorts extra(ours);
  // Kept in a local for the rest of the test, so the reservation lasts through the search and can
  // still be checked at the end.
  auto held = open_serial_port(SerialConfig{held_elsewhere.port(), 9600, 8, 1, 0});
  ASSERT_TRUE(held) << held.error();

  Recorder rec(ours);
  std::uint64_t id = 0;
  {
    SerialAutoDetect detect(rec.sink());
    // With no concurrency given the search uses 4, as the start line in the log confirms below.
    id = detect.start(config_at(115200), ours, std::vector<std::uint32_t>{115200, 9600}, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return rec.completed(id); }, kLimit));
  }

  const auto events = rec.of(id);
  // The ports event and the complete event must be there before front, back and the loop between
  // them make sense.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, kAutoDetectPortsEvent);
  EXPECT_EQ(events.back().name, kAutoDetectCompleteEvent);
  // Comparing the dumped text also fixes the order of the keys and rules out extra ones, which a
  // lookup by key would let through.
  EXPECT_EQ(events.back().payload.dump(), Json({{"sessionId", id}, {"canceled", false}}).dump());
  // The machine may have serial ports of its own, so the list is checked for containing ours, not
  // for being equal to them.
  const auto listed = events.front().payload["ports"].get<std::vector<std::string>>();
  for (const auto& p : ours) EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end()) << p;

  // Keyed by port because four probes run side by side and their candidates may arrive in a
  // different order each time.
  std::map<std::string, Json> found;
  // Runs over the events strictly between the first and the last, all of which have to be
  // candidates.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, kAutoDetectCandidateEvent);
    found[events[i].payload["port"].get<std::string>()] = events[i].payload;
  }
  EXPECT_EQ(found.count(silent.port()), 0u);
  EXPECT_EQ(found.count(held_elsewhere.port()), 0u);
  auto expect_candidate = [&](const FakeDevice& d, const std::string& rest) {
    // A failed ASSERT leaves just this lambda. It also keeps the lookup below from inserting an
    // empty entry for a port that was not found.
    ASSERT_EQ(found.count(d.port()), 1u) << d.port();
    EXPECT_EQ(found[d.port()].dump(),
              R"({"sessionId":)" + std::to_string(id) + R"(,"port":")" + d.port() + R"(",)" + rest);
  };
  expect_candidate(at9600, R"("baud":9600,"dataBits":8,"stopBits":1,"parityBits":0,)"
                           R"("devEui":"0011223344556677","deviceType":7,"deviceModel":"RX-96"})");
  expect_candidate(third, R"("baud":115200,"dataBits":8,"stopBits":1,"parityBits":0,)"
                          R"("devEui":"A1A2A3A4A5A6A7A8","deviceType":2,"deviceModel":"T3"})");
  // Without a model reply the deviceModel key is missing from the payload; it is not sent as null.
  expect_candidate(no_model, R"("baud":115200,"dataBits":8,"stopBits":1,"parityBits":0,)"
                             R"("devEui":"01ECED0203040506","deviceType":4})");
  // Exactly three: once the device has answered, no further identity query is sent to it.
  EXPECT_EQ(third.identity_queries(), 3);
  EXPECT_EQ(held_elsewhere.identity_queries(), 0);

  const auto serial = logs.lines("corvexa::serial");
  EXPECT_EQ(count_with(serial, "INFO|auto-detect success: port=" + third.port() + " baud=115200 attempt=3 "), 1u);
  EXPECT_EQ(count_with(serial, "INFO|auto-detect success: port=" + no_model.port() +
                                   " baud=115200 attempt=1 dev_eui=01ECED0203040506 device_type=Some(4) "
                                   "device_model=None"),
            1u);
  EXPECT_EQ(count_with(serial, "INFO|auto-detect success: port=" + at9600.port() +
                                   " baud=9600 attempt=1 dev_eui=0011223344556677 device_type=Some(7) "
                                   "device_model=Some(\"RX-96\")"),
            1u);
  // The port held by another owner: three failed opens per rate, then given up.
  EXPECT_EQ(count_with(serial, "WARN|auto-detect open failed: port=" + held_elsewhere.port() + " baud="), 6u);
  // Attempts start again at 1 for each rate, so a third attempt at 9600, the second rate, is
  // logged a single time: the last of the six failures.
  EXPECT_EQ(
      count_with(serial, "WARN|auto-detect open failed: port=" + held_elsewhere.port() + " baud=9600 attempt=3 err="),
      1u);
  // A port that could not be opened ends with the same line as one that never answered.
  for (const auto* d : {&silent, &held_elsewhere})
    EXPECT_EQ(count_with(serial, "INFO|auto-detect probe complete without match: port=" + d->port()), 1u);
  EXPECT_EQ(
      count_with(serial, "INFO|auto-detect probe start: port=" + silent.port() + " bauds=[115200, 9600] fmt=8-1-0"),
      1u);

  const auto api = logs.lines("app_lib::api");
  // The given ports are logged in the order of the request. The expected text stops within the
  // list, after the third port.
  EXPECT_EQ(
      count_with(api, "INFO|serial auto-detect start: session=" + std::to_string(id) + " concurrency=4 ports=[\"" +
                          silent.port() + "\", \"" + at9600.port() + "\", \"" + third.port()),
      1u);
  EXPECT_EQ(count_with(api, "bauds=[115200, 9600] formats=[(8, 1, 0)]"), 1u);
  EXPECT_EQ(count_with(api, "INFO|serial auto-detect candidate found: session=" + std::to_string(id) +
                                " port=" + at9600.port() + " baud=9600 fmt=8-1-0 dev_eui=0011223344556677"),
            1u);
  EXPECT_EQ(count_with(api, "INFO|serial auto-detect complete: session=" + std::to_string(id) + " canceled=false"), 1u);
  // Every probe released its port; the one held elsewhere is still held.
  for (const auto* d : {&silent, &at9600, &third, &no_model}) EXPECT_FALSE(is_port_reserved(d->port()));
  // A probe that failed to open the port must not release a reservation that belongs to someone
  // else.
  EXPECT_TRUE(is_port_reserved(held_elsewhere.port()));
}

TEST(AutoDetect, CancelClosesEveryPortBeforeComplete) {
  std::vector<std::unique_ptr<FakeDevice>> devices;
  std::vector<std::string> ours;
  for (int i = 0; i < 5; ++i) {
    devices.push_back(std::make_unique<FakeDevice>(silent_device()));
    ASSERT_TRUE(devices.back()->ok());
    ours.push_back(devices.back()->port());
  }
  ExtraPorts extra(ours);
  Recorder rec(ours);
  SerialAutoDetect detect(rec.sink());
  // Default rates: far longer than the test, so only the cancel ends it.
  const std::uint64_t id = detect.start(config_at(115200), ours, std::nullopt, 9);

  // Watch how many of the ports are open at once until the first four have all been opened.
  std::set<std::string> seen;
  std::size_t most_at_once = 0;
  // Collects ports over many samples, since a single look may not catch the four open together.
  // The highest number seen in one sample is kept apart, for the limit check.
  ASSERT_TRUE(wait_for(
      [&] {
        std::size_t now = 0;
        for (const auto& p : ours)
          if (is_port_reserved(p)) {
            ++now;
            seen.insert(p);
          }
        most_at_once = std::max(most_at_once, now);
        return seen.size() >= 4;
      },
      kLimit));
  EXPECT_LE(most_at_once, 4u);
  EXPECT_EQ(seen.count(ours[4]), 0u);  // the fifth waits for a free slot

  detect.cancel();
  ASSERT_TRUE(wait_for([&] { return rec.completed(id); }, kLimit));
  const auto events = rec.of(id);
  // Silent devices give no candidates, so the ports event and the complete event are all there is.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, kAutoDetectPortsEvent);
  EXPECT_EQ(events[1].name, kAutoDetectCompleteEvent);
  EXPECT_EQ(events[1].payload["canceled"], true);
  // Whoever gets the complete event may open a port right away, so every watched port must be free
  // by then.
  for (const auto& [port, reserved] : events[1].reserved_at_emit) EXPECT_FALSE(reserved) << port;
}

TEST(AutoDetect, NewStartWaitsForTheSupersededSession) {
  std::vector<std::unique_ptr<FakeDevice>> devices;
  std::vector<std::string> ours;
  for (int i = 0; i < 4; ++i) {
    devices.push_back(std::make_unique<FakeDevice>(silent_device()));
    ASSERT_TRUE(devices.back()->ok());
    ours.push_back(devices.back()->port());
  }
  ExtraPorts extra(ours);
  test::LogCapture logs;
  Recorder rec(ours);
  SerialAutoDetect detect(rec.sink());
  const std::uint64_t first = detect.start(config_at(115200), ours, std::nullopt, std::nullopt);
  // Four ports fit the default concurrency, so they can all be held together. Waiting for that
  // makes sure the first search really has something to give up when the second one starts.
  ASSERT_TRUE(wait_for(
      [&] { return std::all_of(ours.begin(), ours.end(), [](const std::string& p) { return is_port_reserved(p); }); },
      kLimit));

  // No rate to try: the second search lists the ports and ends without opening any.
  const std::uint64_t second = detect.start(config_at(0), ours, std::vector<std::uint32_t>{}, 1);
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(wait_for([&] { return rec.completed(second); }, kLimit));

  std::vector<std::pair<std::uint64_t, std::string>> order;
  // Uses the events of both sessions in arrival order, since the point is that the first search
  // completes before the second one reports its ports.
  for (const auto& e : rec.all()) order.emplace_back(e.payload["sessionId"].get<std::uint64_t>(), e.name);
  const std::vector<std::pair<std::uint64_t, std::string>> expected{{first, kAutoDetectPortsEvent},
                                                                    {first, kAutoDetectCompleteEvent},
                                                                    {second, kAutoDetectPortsEvent},
                                                                    {second, kAutoDetectCompleteEvent}};
  EXPECT_EQ(order, expected);
  const auto all = rec.all();
  // Nobody called cancel(); being replaced by a newer start is reported as canceled too, while the
  // second search, which ran out of work, is not.
  EXPECT_EQ(all[1].payload["canceled"], true);
  EXPECT_EQ(all[3].payload["canceled"], false);
  for (const auto& [port, reserved] : all[1].reserved_at_emit) EXPECT_FALSE(reserved) << port;
  // The second search never opened a port: every port ends with an empty rate list.
  const auto serial = logs.lines("corvexa::serial");
  for (const auto& p : ours) {
    EXPECT_EQ(count_with(serial, "INFO|auto-detect probe start: port=" + p + " bauds=[] fmt=8-1-0"), 1u);
    EXPECT_EQ(count_with(serial, "INFO|auto-detect probe complete without match: port=" + p), 1u);
  }
}

TEST(AutoDetect, OutsideProductionCompletesAtOnceWithoutPorts) {
  // This device would answer, so the zero query count at the end shows that no port was touched.
  FakeDevice device(answering("0011223344556677", 1, std::nullopt));
  ASSERT_TRUE(device.ok());
  ExtraPorts extra({device.port()});
  Recorder rec;
  SerialAutoDetect detect(rec.sink());

  const std::uint64_t a = detect.start(config_at(115200), std::nullopt, std::nullopt, std::nullopt, false);
  // Reported before start() returned, and nothing else.
  auto events = rec.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, kAutoDetectCompleteEvent);
  EXPECT_EQ(events[0].payload.dump(), Json({{"sessionId", a}, {"canceled", true}}).dump());

  // Cancelling with nothing running still uses up a session number but emits no event, which is
  // why just two events exist in the end.
  detect.cancel();
  const std::uint64_t b = detect.start(config_at(115200), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(b, a + 2);  // the cancel took a + 1
  // Gives any work left in the background the chance to report before the events are counted.
  detect.wait_idle();
  events = rec.all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload.dump(), Json({{"sessionId", b}, {"canceled", true}}).dump());
  EXPECT_EQ(device.identity_queries(), 0);
}

TEST(AutoDetect, ConcurrencyZeroProbesOnePortAtATime) {
  std::vector<std::unique_ptr<FakeDevice>> devices;
  std::vector<std::string> ours;
  for (int i = 0; i < 2; ++i) {
    devices.push_back(std::make_unique<FakeDevice>(silent_device()));
    ASSERT_TRUE(devices.back()->ok());
    ours.push_back(devices.back()->port());
  }
  ExtraPorts extra(ours);
  Recorder rec;
  SerialAutoDetect detect(rec.sink());
  // A concurrency of 0 has to behave as 1; taken literally, it would never start a probe.
  const std::uint64_t id = detect.start(config_at(115200), ours, std::vector<std::uint32_t>{115200}, 0);
  std::size_t most_at_once = 0;
  bool second_seen = false;
  wait_for(
      [&] {
        const bool a = is_port_reserved(ours[0]);
        const bool b = is_port_reserved(ours[1]);
        most_at_once = std::max<std::size_t>(most_at_once, std::size_t(a) + std::size_t(b));
        second_seen = second_seen || b;
        // Also stops when the search completes, so a second port that was never opened fails the
        // check below without waiting for the time limit.
        return second_seen || rec.completed(id);
      },
      kLimit);
  EXPECT_TRUE(second_seen);
  // The samples run up to the moment the second port is held, so a value of 1 means the first had
  // been released by then.
  EXPECT_EQ(most_at_once, 1u);
  detect.cancel();
  ASSERT_TRUE(wait_for([&] { return rec.completed(id); }, kLimit));
}

TEST(AutoDetect, PortVanishingMidProbeEndsOnlyThatProbe) {
  test::LogCapture logs;
  // A bare pair, not a FakeDevice, because the test itself reads the far end and then cuts it.
  auto vanishing = std::make_unique<test::PtyPair>();
  FakeDevice device(answering("1122334455667788", 3, "V"));
  ASSERT_TRUE(vanishing->ok() && device.ok());
  // Keep the vanishing port's own side open so only the far end goes away.
  const int keep = ::open(vanishing->device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ExtraPorts extra({vanishing->device(), device.port()});
  Recorder rec;
  SerialAutoDetect detect(rec.sink());
  // With a concurrency of 1 the healthy device waits behind the vanishing one, so finding it
  // proves that a failed probe frees its slot and the search goes on.
  const std::uint64_t id = detect.start(config_at(115200), std::vector<std::string>{vanishing->device(), device.port()},
                                        std::vector<std::uint32_t>{1200}, 1);
  // The identity query reaches the far end: the probe is now waiting (the
  // longest reply time-out, at 1200 baud) for a reply. Pull the wire.
  ASSERT_FALSE(vanishing->read(13).isEmpty());
  vanishing->kill_socat();
  ASSERT_TRUE(wait_for([&] { return rec.completed(id); }, kLimit));
  if (keep >= 0) ::close(keep);

  const auto events = rec.of(id);
  // Ports, one candidate, complete: the failed probe appears in the log but adds no event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, kAutoDetectCandidateEvent);
  EXPECT_EQ(events[1].payload["port"], device.port());
  EXPECT_EQ(count_with(logs.lines("app_lib::api"), "WARN|serial auto detect probe failed: "), 1u);
  EXPECT_FALSE(is_port_reserved(vanishing->device()));
}

// A port that has just appeared is probed on its own: the ports already
// looked at get no frame, and the ports event still lists all of them.
TEST(AutoDetect, ProbesOnlyThePreferredPortsWhenAsked) {
  FakeDevice known(answering("1111111111111111", 3, "OLD"));
  FakeDevice fresh(answering("2222222222222222", 4, "NEW"));
  ASSERT_TRUE(known.ok() && fresh.ok());
  ExtraPorts extra({known.port(), fresh.port()});
  Recorder rec;
  SerialAutoDetect detect(rec.sink());
  // The last argument limits the probing to the given ports; the one before it is the flag that
  // the outside-production test sets to false.
  const std::uint64_t id = detect.start(config_at(115200), std::vector<std::string>{fresh.port()},
                                        std::vector<std::uint32_t>{115200}, std::nullopt, true, true);
  ASSERT_TRUE(wait_for([&] { return rec.completed(id); }, kLimit));

  const auto events = rec.of(id);
  ASSERT_EQ(events.size(), 3u);
  const auto listed = events[0].payload["ports"].get<std::vector<std::string>>();
  // Being listed and being probed are separate: the known port is in the event although it gets no
  // query.
  EXPECT_NE(std::find(listed.begin(), listed.end(), known.port()), listed.end());
  EXPECT_EQ(events[1].name, kAutoDetectCandidateEvent);
  EXPECT_EQ(events[1].payload["port"], fresh.port());
  EXPECT_EQ(known.identity_queries(), 0);
}

}  // namespace
}  // namespace corvexa
