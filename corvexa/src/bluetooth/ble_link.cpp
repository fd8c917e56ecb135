/*
 * Holds one Bluetooth LE link over a platform object: connecting, receiving, sending, closing and
 * scanning. connect runs disconnect, finds the device in the adapter's list and hands it to
 * pipeline, which picks the TX and RX characteristics and starts a stream whose handler fills
 * queue_; receive_data and take_notifications draw on that queue. mutex_ guards the link's fields
 * and is released before the platform is asked to write, read or disconnect. epoch_, raised by
 * each disconnect, tells a connect attempt that it has lost the link. ble_desktop_connect and
 * disconnect_ble_device run the blocking calls through run_helper.
 */
#include "bluetooth/ble_link.h"

#include <algorithm>
#include <map>
#include <thread>

#include "bluetooth/bluetooth_transport.h"
#include "util/helper_threads.h"

namespace corvexa {

Q_LOGGING_CATEGORY(lcBlePlatform, "corvexa::bluetooth::platforms::windows", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBleTransport, "corvexa::transport::bluetooth_transport", QtInfoMsg)

const QLoggingCategory& log_ble_platform() { return lcBlePlatform(); }
const QLoggingCategory& log_ble_transport() { return lcBleTransport(); }

namespace {

using Clock = std::chrono::steady_clock;

void info(const std::string& m) { log_line(log_ble_platform(), LogLevel::Info, m); }
void warn(const std::string& m) { log_line(log_ble_platform(), LogLevel::Warn, m); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : std::string("None");
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A platform wait with a bound: nothing when the bound passed first.
template <class T>
std::optional<T> bounded(const std::shared_future<T>& f, std::chrono::microseconds limit) {
  // Waiting on an invalid future is undefined behaviour, so one without a state is treated like a
  // passed bound.
  if (!f.valid() || f.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return f.get();
}

// A step of the connect pipeline waits for the platform's answer only while
// the attempt still owns the link: a close that runs meanwhile (its caller
// gave up on the connect) ends the wait, so no thread stays behind on a step
// that will never answer. Nothing when the wait was given up.
template <class T, class StillOurs>
std::optional<T> await_step(const std::shared_future<T>& f, StillOurs still_ours) {
  constexpr auto slice = std::chrono::milliseconds(20);
  // Ownership is asked after each 20 ms slice without an answer, so an answer that is ready wins
  // even if a close has just run. pipeline therefore tests epoch_ again before it stores anything.
  while (f.wait_for(slice) != std::future_status::ready)
    if (!still_ours()) return std::nullopt;
  return f.get();
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::string property_text(std::uint8_t p) {
  static const std::pair<std::uint8_t, const char*> names[] = {
      {ble_props::Broadcast, "BROADCAST"}, {ble_props::Read, "READ"},
      {ble_props::WriteNoResponse, "WRITE_WITHOUT_RESPONSE"}, {ble_props::Write, "WRITE"},
      {ble_props::Notify, "NOTIFY"}, {ble_props::Indicate, "INDICATE"},
      {ble_props::SignedWrite, "AUTHENTICATED_SIGNED_WRITES"}, {ble_props::Extended, "EXTENDED_PROPERTIES"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (p & bit) out += (out.empty() ? "" : " | ") + std::string(name);
  return "{" + out + "}";
}

bool writable(std::uint8_t p) { return p & (ble_props::Write | ble_props::WriteNoResponse); }
bool notifying(std::uint8_t p) { return p & (ble_props::Notify | ble_props::Indicate); }

}  // namespace

Json to_json(const std::vector<BleDeviceInfo>& list) {
  Json out = Json::array();
  for (const auto& d : list) {
    Json o = Json::object();
    o["name"] = d.name;
    o["id"] = d.id;
    o["address"] = d.address;
    o["rssi"] = d.rssi;
    o["services"] = Json::array();
    out.push_back(std::move(o));
  }
  return out;
}

bool ble_uuid_matches(const std::string& uuid, const std::optional<std::string>& requested, const std::string& fallback) {
  return upper(uuid) == upper(requested ? *requested : fallback);
}

// A missing default service is no error: without a request all services become candidates, and
// pipeline looks for usable characteristics in them. A requested service that is absent fails the
// connect.
Expected<std::vector<BleService>, std::string> select_service_candidates(const std::vector<BleService>& services,
                                                                        const std::optional<std::string>& requested,
                                                                        const std::string& fallback) {
  std::vector<BleService> out;
  for (const auto& s : services)
    if (ble_uuid_matches(s.uuid, requested, fallback)) out.push_back(s);
  if (requested && out.empty()) return unexpected("Service UUID " + upper(*requested) + " not found");
  if (!requested && out.empty()) return services;
  return out;
}

// A BleLink must be owned by a shared_ptr: pipeline calls weak_from_this, and the calls that go
// through run_helper use shared_from_this, which throws for an object without such an owner.
std::shared_ptr<BleLink> BleLink::create(std::shared_ptr<BlePlatform> platform, BleTimings timings) {
  return std::shared_ptr<BleLink>(new BleLink(std::move(platform), timings));
}

BleLink::BleLink(std::shared_ptr<BlePlatform> platform, BleTimings timings)
    : platform_(std::move(platform)), timings_(timings) {}

// ---- adapter ------------------------------------------------------------------

Expected<BleAdapterPtr, std::string> BleLink::get_adapter() {
  {
    std::lock_guard lk(adapter_mutex_);
    if (adapter_) return adapter_;
  }
  // The lock is not held while the platform lists its adapters, so a slow listing does not block
  // stop_scan on adapter_mutex_. Only a found adapter is kept; after an error the next call lists
  // again.
  auto listed = platform_->adapters();
  if (!listed) return unexpected("Adapters error: " + listed.error());
  if (listed->empty()) return unexpected(std::string("No Bluetooth adapters found"));
  BleAdapterPtr first = listed->front();
  std::lock_guard lk(adapter_mutex_);
  adapter_ = first;
  return first;
}

std::optional<std::string> BleLink::check_adapter_state(const BleAdapterPtr& adapter) {
  auto state = bounded(adapter->central_state(), timings_(timings_.adapter_state_ms));
  if (!state) return "Bluetooth adapter state unavailable: timeout";
  if (!*state) return "Bluetooth adapter state unavailable: " + state->error();
  switch (**state) {
    case BleCentralState::PoweredOn: return std::nullopt;
    case BleCentralState::PoweredOff: return "Bluetooth powered off";
    case BleCentralState::Unknown: break;
  }
  return "Bluetooth adapter state unavailable: unknown";
}

// ---- connect --------------------------------------------------------------------

std::optional<std::string> BleLink::connect(const std::string& device_id,
                                            const std::optional<std::string>& service_uuid,
                                            const std::optional<std::string>& rx_uuid,
                                            const std::optional<std::string>& tx_uuid) {
  const auto start = Clock::now();
  info("BLE desktop connect begin: device_id=" + device_id + " service_uuid=" + optional_text(service_uuid) +
       " rx=" + optional_text(rx_uuid) + " tx=" + optional_text(tx_uuid));
  disconnect();
  info("BLE desktop connect: previous connection cleanup done");
  std::uint64_t epoch;
  {
    // Read after disconnect(), which raises epoch_ itself; a value taken before it would make this
    // attempt look abandoned from its first step.
    std::lock_guard lk(mutex_);
    epoch = epoch_;
  }
  auto adapter = get_adapter();
  if (!adapter) return adapter.error();
  info("BLE desktop connect: adapter ready");
  auto known = (*adapter)->peripherals();
  if (!known) return "Peripherals error: " + known.error();
  info("BLE desktop connect: adapter cache peripherals=" + std::to_string(known->size()));
  BlePeripheralPtr device;
  for (const auto& p : *known) {
    // device_id is matched exactly, case included, against the address and not against the
    // platform id that keys the scan's tables.
    if (p->address() == device_id) {
      device = p;
      break;
    }
  }
  info("BLE connect lookup elapsed=" + std::to_string(elapsed_ms(start)) + "ms");
  if (!device) return "Device " + device_id + " not found in adapter cache. Please scan first and retry";

  auto failure = pipeline(device, service_uuid, rx_uuid, tx_uuid, epoch);
  if (!failure) {
    info("BLE connect total elapsed=" + std::to_string(elapsed_ms(start)) + "ms");
    return std::nullopt;
  }
  warn("BLE connect pipeline failed, cleanup and return error: " + *failure);
  bool ours;
  {
    std::lock_guard lk(mutex_);
    ours = epoch_ == epoch;
    // A failure before pipeline stored the device leaves device_ empty. Putting it back under the
    // same lock as the epoch test lets disconnect() find the half-made connection and release it.
    if (ours && !device_) device_ = device;
  }
  if (ours) {
    disconnect();
  } else {
    // A close has run since this attempt began (its caller gave up on it):
    // the link belongs to whoever comes next, only this device is let go.
    (void)device->disconnect();
  }
  return failure;
}

// Returns nothing on success and leaves cleanup after a failure to connect(). The device is stored
// before subscribing, so a close from then on finds it, while an earlier close is noticed through
// epoch_.
std::optional<std::string> BleLink::pipeline(const BlePeripheralPtr& device,
                                             const std::optional<std::string>& service_uuid,
                                             const std::optional<std::string>& rx_uuid,
                                             const std::optional<std::string>& tx_uuid, std::uint64_t epoch) {
  const auto t0 = Clock::now();
  // The steps have no bound of their own (the manager's connect bound covers
  // them); a close by the manager after that bound ends whatever step waits.
  auto ours = [this, epoch] {
    std::lock_guard lk(mutex_);
    return epoch_ == epoch;
  };
  const std::string abandoned = "No connected device";
  info("BLE desktop connect: peripheral.connect start");
  // Two optionals are nested here: the outer one is empty when the wait was given up, the inner
  // one holds an error text when the platform refused.
  auto connected = await_step(device->connect(), ours);
  if (!connected) return abandoned;
  if (auto err = *connected) return "Connect error: " + *err;
  info("BLE connect elapsed=" + std::to_string(elapsed_ms(t0)) + "ms");

  const auto t1 = Clock::now();
  auto services = device->services();
  if (!services.empty()) {
    info("BLE desktop connect: using cached services=" + std::to_string(services.size()));
  } else {
    info("BLE desktop connect: discover_services start");
    auto discovered = await_step(device->discover_services(), ours);
    if (!discovered) return abandoned;
    if (auto err = *discovered) return "Discover services error: " + *err;
    services = device->services();
    info("BLE desktop connect: discover_services done services=" + std::to_string(services.size()));
  }
  info("BLE discover elapsed=" + std::to_string(elapsed_ms(t1)) + "ms");
  {
    std::vector<std::string> uuids;
    for (const auto& s : services) uuids.push_back(s.uuid);
    info("BLE services: " + quoted_list(uuids));
  }

  auto candidates = select_service_candidates(services, service_uuid, DEFAULT_SERVICE_UUID);
  if (!candidates) return candidates.error();
  info("BLE desktop connect: service candidates=" + std::to_string(candidates->size()));

  std::optional<BleCharacteristic> tx, rx;
  for (const auto& service : *candidates) {
    std::vector<std::string> described;
    for (const auto& c : service.characteristics) described.push_back(c.uuid + " " + property_text(c.properties));
    info("BLE service " + service.uuid + " characteristics: " + quoted_list(described));
    std::optional<BleCharacteristic> s_tx, s_rx;
    for (const auto& c : service.characteristics) {
      if (!s_tx && ble_uuid_matches(c.uuid, tx_uuid, DEFAULT_TX_CHARACTERISTIC_UUID)) s_tx = c;
      if (!s_rx && ble_uuid_matches(c.uuid, rx_uuid, DEFAULT_RX_CHARACTERISTIC_UUID)) s_rx = c;
    }
    // The choice by properties fills only a side for which no UUID was asked:
    // a requested characteristic is never swapped for another one.
    const bool fill_tx = !s_tx && !tx_uuid;
    const bool fill_rx = !s_rx && !rx_uuid;
    if (fill_tx || fill_rx) {
      for (const auto& c : service.characteristics) {
        if (fill_tx && !s_tx && writable(c.properties)) s_tx = c;
        if (fill_rx && !s_rx && notifying(c.properties)) s_rx = c;
        if ((s_tx || !fill_tx) && (s_rx || !fill_rx)) break;
      }
    }
    // Each side keeps its first find across the candidates, so TX and RX can come from different
    // services: if the first one offers only a writable characteristic and the second only a
    // notifying one, the link uses one from each.
    if (!tx) tx = s_tx;
    if (!rx) rx = s_rx;
    if (tx && rx) break;
  }
  if (!tx || !rx) return std::string("No TX/RX characteristic found");
  info("BLE TX characteristic: " + tx->uuid);
  info("BLE RX characteristic: " + rx->uuid);

  {
    std::lock_guard lk(mutex_);
    // Test and store share one lock hold, so a close either comes first and is seen here, or comes
    // later and finds device_ set.
    if (epoch_ != epoch) return std::string("No connected device");  // closed meanwhile
    device_ = device;
    rx_ = rx;
    tx_ = tx;
  }

  const auto t2 = Clock::now();
  info("BLE desktop connect: subscribe start rx=" + rx->uuid);
  auto subscribed = await_step(device->subscribe(*rx), ours);
  if (!subscribed) return abandoned;
  if (auto err = *subscribed) return "Subscribe error: " + *err;
  info("BLE desktop connect: notifications stream start");
  auto stream = device->notifications();
  if (!stream) return "Notify stream error: " + stream.error();

  std::shared_ptr<BleNotificationStream> previous;
  std::uint64_t id;
  {
    std::lock_guard lk(mutex_);
    // Cleared since the store above: a link that can never receive is no link.
    if (epoch_ != epoch || !rx_) {
      (*stream)->cancel();
      return std::string("No RX characteristic found");
    }
    if (!device_) {
      (*stream)->cancel();
      return std::string("No connected device");
    }
    previous = std::move(reader_);
    // Stored before start(), because the handler drops anything that arrives while reader_ is
    // empty. The new id shuts out handlers of earlier streams that are still running.
    reader_ = *stream;
    id = ++reader_id_;
  }
  if (previous) previous->cancel();
  // The link owns the stream through reader_, so a strong pointer in the handler could form a
  // cycle and keep both alive.
  std::weak_ptr<BleLink> weak = weak_from_this();
  const BleCharacteristic chosen = *rx;
  (*stream)->start(
      [weak, id, chosen](BleNotification n) {
        auto self = weak.lock();
        if (!self) return;
        // Only the chosen RX characteristic carries the device's byte stream.
        if (upper(n.characteristic_uuid) != upper(chosen.uuid) || upper(n.service_uuid) != upper(chosen.service_uuid))
          return;
        bool dropped = false;
        {
          std::lock_guard lk(self->mutex_);
          if (self->reader_id_ != id || !self->reader_) return;
          // The oldest chunk gives way: with a limit of 3 and A, B, C waiting, D leaves B, C, D.
          // queue_limit must be at least 1, since at zero pop_front would run on an empty queue.
          if (self->queue_.size() >= self->timings_.queue_limit) {
            self->queue_.pop_front();
            dropped = true;
          }
          self->queue_.push_back(std::move(n.value));
        }
        self->queued_.notify_all();
        if (dropped)
          warn("BLE notification queue full (" + std::to_string(self->timings_.queue_limit) +
               " chunks), oldest chunk dropped");
      },
      [] {});
  info("BLE subscribe elapsed=" + std::to_string(elapsed_ms(t2)) + "ms");
  return std::nullopt;
}

// ---- close and clearing ---------------------------------------------------------

void BleLink::clear_stale_state() {
  // Forgets the link without asking the peripheral to disconnect, and leaves epoch_ alone. The
  // stream is moved out and cancelled after the lock is released, because its handler takes mutex_
  // too. Raising reader_id_ keeps a handler that is already under way from adding to the emptied
  // queue.
  std::shared_ptr<BleNotificationStream> reader;
  {
    std::lock_guard lk(mutex_);
    device_.reset();
    rx_.reset();
    tx_.reset();
    reader = std::move(reader_);
    reader_.reset();
    ++reader_id_;
    queue_.clear();
  }
  if (reader) reader->cancel();
  queued_.notify_all();
}

void BleLink::disconnect() {
  BlePeripheralPtr device;
  {
    std::lock_guard lk(mutex_);
    // Raising the epoch first ends the await_step waits of a connect attempt in progress. Moving
    // device_ out means that a second close running at the same time has no device to disconnect
    // again.
    ++epoch_;
    device = std::move(device_);
    device_.reset();
  }
  // Emptied before the platform is asked, so a close that its caller stops
  // waiting for leaves no reader, queue or characteristic behind.
  clear_stale_state();
  if (device) {
    const auto attempt = timings_(timings_.disconnect_attempt_ms);
    auto first = bounded(device->disconnect(), attempt);
    // An empty first is a timeout, a set *first an error text; either one leads to a single retry.
    // Failures here are logged and not returned.
    if (!first || *first) {
      if (first)
        warn("Disconnect error, retrying once with timeout: " + **first);
      else
        warn("Disconnect timeout, retrying once with timeout");
      auto retry = bounded(device->disconnect(), attempt);
      if (!retry)
        warn("Disconnect retry timeout");
      else if (*retry)
        warn("Disconnect retry failed: " + **retry);
    }
    // Polls until the peripheral reports itself disconnected, the query fails or the window has
    // passed. The deadline is tested only between rounds, so a query begun just before it can run
    // past it by up to connection_query_ms.
    const auto deadline = Clock::now() + timings_(timings_.settle_window_ms);
    while (Clock::now() < deadline) {
      auto q = bounded(device->is_connected(), timings_(timings_.connection_query_ms));
      if (!q) {
        warn("is_connected check timeout during disconnect");
        break;
      }
      if (!*q) {
        warn("is_connected check failed during disconnect: " + q->error());
        break;
      }
      if (!**q) break;
      std::this_thread::sleep_for(timings_(timings_.settle_pause_ms));
    }
  }
  clear_stale_state();
}

bool BleLink::connection_status() {
  BlePeripheralPtr device;
  {
    std::lock_guard lk(mutex_);
    device = device_;
  }
  if (!device) return false;
  auto q = bounded(device->is_connected(), timings_(timings_.connection_query_ms));
  // Only a clear yes keeps the link. A timeout or an error of the query counts as a lost
  // connection, and the stored state is dropped without a disconnect call to the peripheral.
  if (q && *q && **q) return true;
  if (!q)
    warn("BLE get_connection_status timed out, clearing stale state");
  else if (!*q)
    warn("BLE get_connection_status failed, clearing state: " + q->error());
  else
    warn("BLE get_connection_status detected stale connection, clearing state");
  clear_stale_state();
  return false;
}

// ---- GATT ------------------------------------------------------------------------

std::optional<std::string> BleLink::send_data(QByteArray data) {
  BlePeripheralPtr device;
  std::optional<BleCharacteristic> tx;
  {
    std::lock_guard lk(mutex_);
    device = device_;
    tx = tx_;
  }
  if (!device) return std::string("No connected device");
  if (!tx) return std::string("No TX characteristic found");
  // A characteristic that supports both kinds of write is written without response; a response is
  // asked for only when WriteNoResponse is missing.
  const bool with_response = !(tx->properties & ble_props::WriteNoResponse);
  // One write carries at most MTU - 3 bytes; the device's UART bridge joins
  // the pieces back into the byte stream.
  const qsizetype piece = std::max(1, device->mtu() - 3);
  std::optional<std::string> failure;
  // With an MTU of 23 a piece is 20 bytes, so 45 bytes go out as 20, 20 and 5. The floor of 1
  // keeps the loop moving when the MTU is 3 or less. Empty data still makes one empty write, after
  // which the last break ends the loop.
  for (qsizetype at = 0; at < data.size() || (data.isEmpty() && at == 0); at += piece) {
    // The bound covers one piece, not the whole buffer, so three pieces may take up to three times
    // write_ms. Pieces sent before a failure stay sent.
    auto done = bounded(device->write(*tx, data.mid(at, piece), with_response), timings_(timings_.write_ms));
    if (!done) {
      failure = "timeout";
      break;
    }
    if (*done) {
      failure = **done;
      break;
    }
    if (data.isEmpty()) break;
  }
  if (!failure) return std::nullopt;
  warn("BLE send_data failed, clearing stale state: " + *failure);
  clear_stale_state();
  return "Send data error: " + *failure;
}

// Hands out queued notifications first, one per call, and reads the characteristic itself only
// when none is waiting. The read runs without mutex_, so the stream can go on filling the queue
// meanwhile.
BleReceived BleLink::receive_data() {
  BlePeripheralPtr device;
  std::optional<BleCharacteristic> rx;
  {
    std::lock_guard lk(mutex_);
    if (!queue_.empty()) {
      BleReceived r{BleReceived::Kind::Chunk, std::move(queue_.front()), {}};
      queue_.pop_front();
      return r;
    }
    device = device_;
    rx = rx_;
  }
  if (!device) return {BleReceived::Kind::Error, {}, "No connected device"};
  if (!rx) return {BleReceived::Kind::Error, {}, "No RX characteristic found"};
  auto read = bounded(device->read(*rx), timings_(timings_.read_ms));
  if (read && *read) return {BleReceived::Kind::Chunk, **read, {}};
  const std::string read_error = read ? read->error() : std::string("timeout");
  // A failed read alone does not end the link. Only a clear answer that the device is gone clears
  // the state and gives an error; when the query times out or fails, the link stays, unlike in
  // connection_status.
  auto q = bounded(device->is_connected(), timings_(timings_.connection_query_ms));
  if (!q) {
    warn("BLE receive_data read failed and is_connected timed out: " + read_error);
    return {};
  }
  if (!*q) {
    warn("BLE receive_data read failed and is_connected errored: read=" + read_error + ", is_connected=" + q->error());
    return {};
  }
  if (**q) return {};
  warn("BLE receive_data detected remote disconnect, clearing stale state");
  clear_stale_state();
  return {BleReceived::Kind::Error, {}, "Device disconnected"};
}

std::vector<QByteArray> BleLink::take_notifications(std::chrono::microseconds limit) {
  std::unique_lock lk(mutex_);
  // A limit of zero returns what is there at once. Empty chunks are dropped below but still end
  // this wait, so the result can be empty before the limit has passed.
  if (queue_.empty() && limit.count() > 0) queued_.wait_for(lk, limit, [&] { return !queue_.empty(); });
  std::vector<QByteArray> out;
  out.reserve(queue_.size());
  for (auto& c : queue_)
    if (!c.isEmpty()) out.push_back(std::move(c));
  queue_.clear();
  return out;
}

BleSlotView BleLink::state_view() const {
  std::lock_guard lk(mutex_);
  return {device_ != nullptr, rx_.has_value(), tx_.has_value(), reader_ != nullptr, queue_.size(), rx_, tx_};
}

// ---- scanning ---------------------------------------------------------------------

namespace {
struct ScanEntry {
  std::string id, name;
  std::optional<std::string> address;
  std::optional<std::int16_t> rssi;
  bool operator==(const ScanEntry&) const = default;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

std::vector<BleDeviceInfo> sorted_results(const std::map<std::string, ScanEntry>& entries) {
  // std::map orders its keys byte by byte already.
  std::vector<BleDeviceInfo> out;
  for (const auto& [id, e] : entries)
    out.push_back({trim(e.name), e.id, e.address.value_or(e.id), e.rssi.value_or(0)});
  return out;
}

// Two devices give, for instance, A|Lamp|-60;B|Unknown|0. The address is not part of it, so a
// change of address alone brings no new publish during the scan.
std::string signature(const std::vector<BleDeviceInfo>& list) {
  std::string s;
  for (std::size_t i = 0; i < list.size(); ++i)
    s += (i ? ";" : "") + list[i].id + "|" + list[i].name + "|" + std::to_string(list[i].rssi);
  return s;
}
}  // namespace

// Without publish the result is returned; with it, the lists go to the callback and the returned
// vector is empty. publish runs while scan_mutex_ is held, so it must not start a scan itself and
// wait for it.
Expected<std::vector<BleDeviceInfo>, std::string> BleLink::scan(
    std::optional<std::uint64_t> duration_secs, const std::function<void(const std::vector<BleDeviceInfo>&)>& publish) {
  // One scan at a time: two would start and stop the same adapter under each
  // other. A stop asked for while this one waited for its turn ends it too.
  const std::uint64_t stops_before = scan_stops_.load();
  ++scans_pending_;
  // Lowers the count on every way out, errors and exceptions included. Being declared before the
  // lock, it is destroyed after it, so the count drops once scan_mutex_ is free.
  struct Ended {
    std::atomic<int>& n;
    ~Ended() { --n; }
  } ended{scans_pending_};
  std::lock_guard one(scan_mutex_);
  const std::uint64_t secs =
      std::min<std::uint64_t>(duration_secs.value_or(timings_.scan_default_secs), timings_.scan_max_secs);
  // Sets the flag when a stop came in while this scan waited and otherwise clears one left by an
  // earlier scan. If stops_before was 4 and the counter is now 5, the loop below does not run.
  scan_stop_requested_.exchange(scan_stops_.load() != stops_before);
  auto adapter = get_adapter();
  if (!adapter) return unexpected(adapter.error());
  if (auto err = check_adapter_state(*adapter)) return unexpected(*err);
  (void)bounded((*adapter)->stop_scan(), timings_(timings_.adapter_state_ms));
  std::this_thread::sleep_for(timings_(timings_.scan_prestop_ms));
  // Opened before start_scan, so devices reported right after the start are not missed.
  auto events = (*adapter)->events();
  if (!events) return unexpected("Events stream error: " + events.error());
  if (auto err = (*adapter)->start_scan().get()) return unexpected("Start scan error: " + *err);

  const auto deadline = Clock::now() + timings_(secs * 1000.0);
  const auto tick = timings_(timings_.scan_tick_ms);
  auto next_tick = Clock::now() + tick;
  std::map<std::string, ScanEntry> entries;
  std::map<std::string, BlePeripheralPtr> peripherals;
  bool dirty = false;
  std::string last_signature;

  // Asks every held device for its properties and returns whether an entry changed. Each query may
  // wait adapter_state_ms, so with silent devices a refresh can outlast a tick.
  auto refresh = [&]() {
    bool changed = false;
    for (const auto& [id, handle] : peripherals) {
      const auto existing = entries.find(id);
      const std::string address = handle->address();
      ScanEntry candidate;
      auto props = bounded(handle->properties(), timings_(timings_.adapter_state_ms));
      // The three levels are the bound, the platform's error and absent properties; a miss at one
      // of them keeps the previous entry or, for a new device, gives Unknown.
      if (props && *props && **props) {
        const auto& p = ***props;
        const std::string name = trim(p.local_name.value_or(""));
        // A gap in fresh properties keeps the older value: an entry Lamp with -60 that now reports
        // a blank name and -70 becomes Lamp with -70.
        candidate = {id,
                     !name.empty() ? name : existing != entries.end() ? existing->second.name : "Unknown",
                     address,
                     p.rssi ? p.rssi : existing != entries.end() ? existing->second.rssi : std::nullopt};
      } else if (existing != entries.end()) {
        candidate = existing->second;
      } else {
        candidate = {id, "Unknown", address, std::nullopt};
      }
      if (existing != entries.end() && existing->second == candidate) continue;
      entries[id] = candidate;
      changed = true;
    }
    return changed;
  };

  auto take = [&](const BleScanEvent& event) {
    switch (event.kind) {
      case BleScanEvent::Kind::Discovered:
      case BleScanEvent::Kind::Updated: {
        auto handle = (*adapter)->peripheral(event.id);
        if (!handle) break;
        peripherals[event.id] = *handle;
        if (!entries.contains(event.id)) {
          entries[event.id] = {event.id, "Unknown", (*handle)->address(), std::nullopt};
          dirty = true;
        }
        break;
      }
      case BleScanEvent::Kind::Disconnected: {
        // The plus makes both erases run; a logical or would stop after the first success and
        // leave the entry listed.
        const bool held = peripherals.erase(event.id) + entries.erase(event.id) > 0;
        if (held) dirty = true;
        break;
      }
      case BleScanEvent::Kind::Other: break;
    }
  };

  while (!scan_stop_requested_.load()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= next_tick) {
      // Counted from the planned time, not from now, so after a slow refresh the missed ticks
      // follow at once until the plan is caught up.
      next_tick += tick;
      if (refresh()) dirty = true;
      if (!publish || !dirty) continue;
      auto list = sorted_results(entries);
      auto sig = signature(list);
      if (sig != last_signature) {
        publish(list);
        last_signature = std::move(sig);
      }
      dirty = false;
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(std::min(next_tick, deadline) - now);
    // Rounds up to whole milliseconds: 1500 microseconds wait as 2 ms. Cut down, a rest of 400
    // would become a wait of 0 and the loop would spin until the tick.
    auto event = (*events)->next(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                 std::chrono::milliseconds(wait.count() % 1000 ? 1 : 0));
    if (event) take(*event);
  }
  if (auto err = (*adapter)->stop_scan().get()) return unexpected("Stop scan error: " + *err);
  // What the adapter reported before the end counts even when the loop did
  // not come to read it in time (a busy machine can reach the deadline with
  // discoveries still queued).
  while (auto event = (*events)->next(std::chrono::milliseconds(0))) take(*event);
  // The last word carries the table as it stands now, not as of the last tick.
  refresh();
  auto list = sorted_results(entries);
  if (!publish) return list;
  // Sent even when nothing changed since the last publish, so the callback gets a closing list,
  // possibly an empty one.
  publish(list);
  return std::vector<BleDeviceInfo>{};
}

void BleLink::stop_scan() {
  // Two marks are needed: the flag ends the running scan, and the counter reaches a scan still
  // waiting for scan_mutex_, which resets the flag when its turn comes.
  ++scan_stops_;
  scan_stop_requested_.exchange(true);
  // Without the adapter lock: a running scan holds its own.
  BleAdapterPtr adapter;
  {
    std::lock_guard lk(adapter_mutex_);
    adapter = adapter_;
  }
  if (!adapter) {
    auto got = get_adapter();
    if (!got) return;
    adapter = *got;
  }
  (void)bounded(adapter->stop_scan(), timings_(timings_.adapter_state_ms));
}

// ---- the manager's seam -------------------------------------------------------------

std::future<std::optional<std::string>> BleLink::ble_desktop_connect(const std::string& device_id,
                                                                     const std::optional<std::string>& service_uuid,
                                                                     const std::optional<std::string>& rx,
                                                                     const std::optional<std::string>& tx) {
  // A promise cannot be copied; behind a shared_ptr it leaves the lambda copyable. Unlike one from
  // std::async, this future does not block when destroyed, so a caller may drop it while the
  // helper, which holds the link through self, finishes.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto f = done->get_future();
  run_helper([self = shared_from_this(), done, device_id, service_uuid, rx, tx] {
    std::optional<std::string> result;
    try {
      result = self->connect(device_id, service_uuid, rx, tx);
    } catch (const std::exception& e) {  // a platform that broke its promise
      result = std::string(e.what());
    }
    done->set_value(std::move(result));
  });
  return f;
}

// The future carries no error: a std::exception from the platform ends in a cleared link state and
// an empty result, so a ready future says only that the close is over.
std::future<std::optional<std::string>> BleLink::disconnect_ble_device() {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto f = done->get_future();
  run_helper([self = shared_from_this(), done] {
    try {
      self->disconnect();
    } catch (const std::exception&) {
      self->clear_stale_state();
    }
    done->set_value(std::nullopt);
  });
  return f;
}

TransportPtr BleLink::bluetooth_transport_new() { return std::make_shared<BluetoothTransport>(shared_from_this()); }

}  // namespace corvexa
