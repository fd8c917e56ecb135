/*
 * Simulates Bluetooth LE adapters and devices in memory, with outcomes that a test scripts under
 * an operation's name. Device calls that return a future pass through answer(), which asks take_op
 * for the scripted outcome and hands back a future that is ready, delayed or left waiting until
 * link_down ends it. Using a characteristic needs a connect and then a discovery, and link_down
 * undoes both. Scans on an adapter queue events into the streams its listeners hold. The mutexes
 * are not recursive, so device and adapter code copies what it needs under the lock and calls out
 * after releasing it.
 */
#include "bluetooth/fake_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "link/types.h"

namespace corvexa {

namespace {

// Answers `value` after `delay_ms` (at once when 0), from a thread of its own.
// Left detached on purpose: it owns everything it touches (the promise's
// shared state and its own copy of the value, plain data), and no lock, log
// or object of the link, so it cannot use anything after it is destroyed;
// joining it would only stretch the shutdown by a test's scripted delay.
template <class T>
std::shared_future<T> later(T value, int delay_ms) {
  if (delay_ms <= 0) return ble_ready(std::move(value));
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future().share();
  // The thread shares ownership of the promise, so the state outlives this function and the caller
  // may drop its future before the delay is over.
  std::thread([p, value = std::move(value), delay_ms]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    p->set_value(std::move(value));
  }).detach();
  return f;
}

// A future that never becomes ready; its promise lives for the process.
template <class T>
std::shared_future<T> never() {
  // Kept past the end of main: a promise destroyed at exit would wake its
  // waiters with a broken-promise error.
  static auto* m = new std::mutex;
  // Both statics exist once per T. Storing shared_ptr<void> still destroys nothing early, because
  // the pointer keeps the real type's deleter.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  auto p = std::make_shared<std::promise<T>>();
  std::lock_guard lk(*m);
  kept->push_back(p);
  return p->get_future().share();
}

// Runs with the lock that guards both maps held by the caller. Counts the call whatever its
// outcome, and sets both out-parameters on every path, so callers may leave them uninitialised.
std::optional<std::string> take_op(std::map<std::string, FakeBleOp>& ops, std::map<std::string, int>& calls,
                                   const std::string& operation, bool& hang, int& delay_ms) {
  ++calls[operation];
  hang = false;
  delay_ms = 0;
  auto it = ops.find(operation);
  if (it == ops.end()) return std::nullopt;
  // Copied first because the next line may erase the entry. With times = 2 the first call leaves
  // 1, the second reaches 0 and removes the script, and the third finds nothing and succeeds. A
  // negative count is never decremented.
  FakeBleOp op = it->second;
  if (it->second.times > 0 && --it->second.times == 0) ops.erase(it);
  delay_ms = op.delay_ms;
  switch (op.mode) {
    case FakeBleOp::Mode::Succeed: return std::nullopt;
    case FakeBleOp::Mode::Hang: hang = true; return std::nullopt;
    case FakeBleOp::Mode::Fail: return op.error;
  }
  return std::nullopt;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// ---- notification stream ----------------------------------------------------------

void FakeNotificationStream::start(std::function<void(BleNotification)> on_value, std::function<void()> on_end) {
  // Nothing is replayed: a value delivered before this call found no callback and was dropped.
  std::lock_guard lk(mutex_);
  on_value_ = std::move(on_value);
  on_end_ = std::move(on_end);
}

// Waits for a callback running on another thread, since deliver() and end() hold the mutex across
// theirs. For the same reason it must not be called from inside one of those callbacks. Clearing
// the functions also releases whatever they captured.
void FakeNotificationStream::cancel() {
  std::lock_guard lk(mutex_);
  cancelled_ = true;
  on_value_ = nullptr;
  on_end_ = nullptr;
}

void FakeNotificationStream::deliver(const BleNotification& n) {
  std::lock_guard lk(mutex_);  // held across the call: after cancel() no call starts
  if (!cancelled_ && !ended_ && on_value_) on_value_(n);
}

void FakeNotificationStream::end() {
  std::lock_guard lk(mutex_);
  if (ended_ || cancelled_) return;
  // Set before the callback, so a second end() returns early and on_end_ runs at most once.
  ended_ = true;
  if (on_end_) on_end_();
}

bool FakeNotificationStream::active() const {
  std::lock_guard lk(mutex_);
  return !cancelled_ && !ended_;
}

// ---- device ---------------------------------------------------------------------------

FakeBleDevice::FakeBleDevice(std::string address, std::string name, std::optional<std::int16_t> rssi)
    : address_(std::move(address)), rssi_(rssi), table_(uart_table()) {
  // An empty name leaves name_ unset, so properties() reports no name instead of an empty one.
  if (!name.empty()) name_ = std::move(name);
}

FakeBleDevice::~FakeBleDevice() {
  // The order matters: the reader uses both this object and the descriptor, so it is told to stop
  // and joined before the descriptor is closed. Closing first could let the number be reused while
  // the thread still polls it. An idle reader notices the flag when its 50 ms poll returns.
  uart_stop_ = true;
  if (uart_reader_.joinable()) uart_reader_.join();
  if (uart_fd_ >= 0) ::close(uart_fd_);
}

std::vector<BleService> FakeBleDevice::uart_table() {
  const std::string svc = "0000ffe0-0000-1000-8000-00805f9b34fb";
  // Each characteristic repeats the service UUID because service_valid matches a characteristic on
  // both UUIDs.
  return {{svc,
           {{"0000ffe1-0000-1000-8000-00805f9b34fb", svc, ble_props::Write | ble_props::WriteNoResponse},
            {"0000ffe2-0000-1000-8000-00805f9b34fb", svc, ble_props::Notify | ble_props::Read}}}};
}

void FakeBleDevice::set_services(std::vector<BleService> services) {
  std::lock_guard lk(mutex_);
  table_ = std::move(services);
}
void FakeBleDevice::set_mtu(int mtu) {
  std::lock_guard lk(mutex_);
  mtu_ = mtu;
}
void FakeBleDevice::set_name(std::optional<std::string> name) {
  std::lock_guard lk(mutex_);
  name_ = std::move(name);
}
void FakeBleDevice::set_rssi(std::optional<std::int16_t> rssi) {
  std::lock_guard lk(mutex_);
  rssi_ = rssi;
}
void FakeBleDevice::script(const std::string& operation, FakeBleOp op) {
  std::lock_guard lk(mutex_);
  // Replaces an earlier script for the same operation, along with what was left of its count.
  ops_[operation] = std::move(op);
}
void FakeBleDevice::set_read_value(QByteArray value) {
  std::lock_guard lk(mutex_);
  read_value_ = std::move(value);
}
void FakeBleDevice::set_stays_connected(bool stays) {
  std::lock_guard lk(mutex_);
  stays_connected_ = stays;
}
void FakeBleDevice::on_write(std::function<void(QByteArray)> sink) {
  std::lock_guard lk(mutex_);
  write_sink_ = std::move(sink);
}

void FakeBleDevice::notify(QByteArray value, std::string characteristic, std::string service) {
  std::vector<std::shared_ptr<FakeNotificationStream>> streams;
  {
    std::lock_guard lk(mutex_);
    if (!connected_) return;
    // Delivery works on a copy outside the lock, so a receiver may call back into the device, for
    // example to write a reply. The copy also keeps each stream alive if link_down empties
    // streams_ meanwhile.
    streams = streams_;
  }
  const BleNotification n{std::move(characteristic), std::move(service), std::move(value)};
  for (const auto& s : streams) s->deliver(n);
}

void FakeBleDevice::drop_link() { link_down(kLinkLostText); }

void FakeBleDevice::restart(std::vector<BleService> services) {
  {
    std::lock_guard lk(mutex_);
    // The table is replaced before the link goes down, so whoever reconnects in response to the
    // drop already discovers the new one.
    if (!services.empty()) table_ = std::move(services);
  }
  link_down(kLinkLostText);
}

void FakeBleDevice::controller_error(const std::string& text) { link_down(text); }

// Clears the connection state in one locked step, then tells the streams and the waiting steps.
// Someone woken here who calls the device again therefore sees it disconnected and needs a fresh
// connect and discovery.
void FakeBleDevice::link_down(const std::string& reason) {
  std::vector<std::shared_ptr<FakeNotificationStream>> streams;
  std::map<std::uint64_t, std::function<void(const std::string&)>> waiting;
  {
    std::lock_guard lk(mutex_);
    connected_ = false;
    stays_connected_ = false;
    known_ = false;
    streams.swap(streams_);
    subscribed_.clear();
    // Swapping empties the map under the lock, so two drops at the same time cannot end one step
    // twice; a second set_value on a promise would throw.
    waiting.swap(waiting_);
  }
  for (const auto& s : streams) s->end();
  for (auto& [id, end] : waiting) end(reason);
}

// Called with mutex_ held, and takes no lock itself. UUIDs are compared without regard to case,
// and both the service and the characteristic must be in the table.
bool FakeBleDevice::service_valid(const BleCharacteristic& c) const {
  if (!connected_ || !known_) return false;
  const std::string service = lower(c.service_uuid), uuid = lower(c.uuid);
  for (const auto& s : table_) {
    if (lower(s.uuid) != service) continue;
    for (const auto& ch : s.characteristics)
      if (lower(ch.uuid) == uuid) return true;
  }
  return false;
}

int FakeBleDevice::waiting_steps() const {
  std::lock_guard lk(mutex_);
  return static_cast<int>(waiting_.size());
}

int FakeBleDevice::discoveries() const {
  std::lock_guard lk(mutex_);
  return discoveries_;
}

std::vector<FakeBleDevice::Write> FakeBleDevice::writes() const {
  std::lock_guard lk(mutex_);
  return writes_;
}
int FakeBleDevice::calls(const std::string& operation) const {
  std::lock_guard lk(mutex_);
  auto it = calls_.find(operation);
  // Looked up with find because operator[] would insert an entry and cannot be used on a const
  // map.
  return it == calls_.end() ? 0 : it->second;
}
int FakeBleDevice::active_streams() const {
  std::lock_guard lk(mutex_);
  // Takes each stream's mutex while holding the device's, so the lock order here is device first,
  // then stream.
  return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return s->active(); }));
}

// Picks the outcome under the lock, then runs on_success or on_failure after releasing it, because
// most success functions lock mutex_ themselves. The success function runs at the time of the call
// and only its result is delayed: a connect scripted with 100 ms sets connected_ immediately,
// while its future becomes ready 100 ms later.
template <class T>
std::shared_future<T> FakeBleDevice::answer(const std::string& operation, std::function<T()> on_success,
                                            std::function<T(const std::string&)> on_failure) {
  // The GATT steps: one left waiting ends when its connection does, as Qt's do.
  static const std::set<std::string> gatt = {"connect", "discover", "subscribe", "write", "read"};
  bool hang;
  int delay;
  std::optional<std::string> failure;
  {
    std::lock_guard lk(mutex_);
    failure = take_op(ops_, calls_, operation, hang, delay);
    if (hang && gatt.contains(operation)) {
      auto p = std::make_shared<std::promise<T>>();
      // Registered in the same locked section that consumed the script, so a link_down on another
      // thread comes either wholly before or wholly after. The callback holds the promise and a
      // copy of on_failure, which turns the reason into the operation's own result type.
      waiting_.emplace(next_step_++, [p, on_failure](const std::string& text) { p->set_value(on_failure(text)); });
      return p->get_future().share();
    }
  }
  // Reached by hangs outside the GATT set, such as disconnect or is_connected; a drop of the link
  // does not end these.
  if (hang) return never<T>();
  if (failure) return later<T>(on_failure(*failure), delay);
  return later<T>(on_success(), delay);
}

BleFuture<std::optional<BlePeripheralProperties>> FakeBleDevice::properties() {
  using R = Expected<std::optional<BlePeripheralProperties>, std::string>;
  return answer<R>(
      "properties",
      [this]() -> R {
        std::lock_guard lk(mutex_);
        return std::optional<BlePeripheralProperties>(BlePeripheralProperties{name_, rssi_});
      },
      [](const std::string& e) -> R { return unexpected(e); });
}

BleDone FakeBleDevice::connect() {
  return answer<std::optional<std::string>>(
      "connect",
      [this]() -> std::optional<std::string> {
        connected_ = true;
        return std::nullopt;
      },
      [](const std::string& e) -> std::optional<std::string> { return e; });
}

BleDone FakeBleDevice::disconnect() {
  return answer<std::optional<std::string>>(
      "disconnect",
      [this]() -> std::optional<std::string> {
        bool stays;
        {
          std::lock_guard lk(mutex_);
          // Read in a scope of its own because drop_link locks mutex_ again. When the flag is set,
          // the call reports success while the connection, its streams and its discovered services
          // stay as they are.
          stays = stays_connected_;
        }
        if (!stays) drop_link();
        return std::nullopt;
      },
      [](const std::string& e) -> std::optional<std::string> { return e; });
}

BleFuture<bool> FakeBleDevice::is_connected() {
  using R = Expected<bool, std::string>;
  return answer<R>(
      "is_connected", [this]() -> R { return connected_.load(); }, [](const std::string& e) -> R { return unexpected(e); });
}

std::vector<BleService> FakeBleDevice::services() {
  std::lock_guard lk(mutex_);
  // Empty until a discovery has succeeded on the present connection, and empty again once it ends.
  return connected_ && known_ ? table_ : std::vector<BleService>{};
}

BleDone FakeBleDevice::discover_services() {
  {
    std::lock_guard lk(mutex_);
    if (!connected_) {
      // Counted by hand because this refusal returns before take_op runs. It also leaves a
      // scripted outcome unspent for the next call that gets through. The refusals in subscribe,
      // write and read work the same way.
      ++calls_["discover"];
      return ble_done("device not connected");
    }
  }
  return answer<std::optional<std::string>>(
      "discover",
      [this]() -> std::optional<std::string> {
        std::lock_guard lk(mutex_);
        // Checked again because the lock was released after the first test, and the link may have
        // dropped in between.
        if (!connected_) return std::string(kLinkLostText);
        known_ = true;
        ++discoveries_;
        return std::nullopt;
      },
      [](const std::string& e) -> std::optional<std::string> { return e; });
}

BleDone FakeBleDevice::subscribe(const BleCharacteristic& c) {
  {
    std::lock_guard lk(mutex_);
    if (!service_valid(c)) {
      ++calls_["subscribe"];
      return ble_done(kInvalidServiceText);
    }
  }
  return answer<std::optional<std::string>>(
      "subscribe",
      [this, c]() -> std::optional<std::string> {
        std::lock_guard lk(mutex_);
        // Same second check as in discovery: a drop since the first one would have invalidated the
        // service.
        if (!service_valid(c)) return std::string(kInvalidServiceText);
        subscribed_.insert(lower(c.uuid));
        return std::nullopt;
      },
      [](const std::string& e) -> std::optional<std::string> { return e; });
}

Expected<std::shared_ptr<BleNotificationStream>, std::string> FakeBleDevice::notifications() {
  bool hang;
  int delay;
  std::lock_guard lk(mutex_);
  // Calls take_op directly, not answer(), because the result is returned at once and mutex_ is
  // already held here.
  if (auto failure = take_op(ops_, calls_, "notifications", hang, delay)) return unexpected(*failure);
  auto s = std::make_shared<FakeNotificationStream>();
  if (!connected_) {
    s->end();  // the stream of a connection that has ended carries nothing
    return std::shared_ptr<BleNotificationStream>(s);
  }
  streams_.push_back(s);
  return std::shared_ptr<BleNotificationStream>(s);
}

// Length is tested before validity, so an overlong value gets the length error even when the
// service is invalid too. Only then is the script consulted, and a successful write is recorded
// and passed to the sink.
BleDone FakeBleDevice::write(const BleCharacteristic& c, QByteArray value, bool with_response) {
  std::function<void(QByteArray)> sink;
  {
    std::lock_guard lk(mutex_);
    // The platform refuses a write longer than the connection carries.
    if (value.size() > mtu_ - 3) {
      // The 3 bytes are ATT's opcode and attribute handle. At an MTU of 23, a value of 20 bytes
      // passes and one of 21 is refused.
      ++calls_["write"];
      return ble_done("The attribute value length is invalid for the operation");
    }
    if (!service_valid(c)) {
      ++calls_["write"];
      return ble_done(kInvalidServiceText);
    }
    // Copied so that it runs without the lock: the UART sink can block while the terminal is full,
    // and the reader thread needs mutex_ to notify.
    sink = write_sink_;
  }
  auto done = answer<std::optional<std::string>>(
      "write", []() -> std::optional<std::string> { return std::nullopt; },
      [](const std::string& e) -> std::optional<std::string> { return e; });
  // A zero wait only polls, so a hung write cannot block the caller here. An empty optional means
  // success. The future is shared, so reading it leaves the result available to the caller.
  if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !done.get()) {
    {
      std::lock_guard lk(mutex_);
      writes_.push_back({c.uuid, value, with_response});
    }
    if (sink) sink(value);
  }
  return done;
}

BleFuture<QByteArray> FakeBleDevice::read(const BleCharacteristic& c) {
  using R = Expected<QByteArray, std::string>;
  {
    std::lock_guard lk(mutex_);
    if (!service_valid(c)) {
      ++calls_["read"];
      return ble_ready(R(unexpected(std::string(kInvalidServiceText))));
    }
  }
  return answer<R>(
      "read",
      [this]() -> R {
        std::lock_guard lk(mutex_);
        return read_value_;
      },
      [](const std::string& e) -> R { return unexpected(e); });
}

int FakeBleDevice::mtu() {
  std::lock_guard lk(mutex_);
  return mtu_;
}

// May be called once per device: assigning to uart_reader_ while it still holds a thread would
// terminate the process. It also takes over the write sink, replacing one set through on_write.
bool FakeBleDevice::bridge_uart(const std::string& path, int interval_ms) {
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal. O_NONBLOCK makes
  // reads and writes return EAGAIN, which both loops below handle with poll.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    // Raw mode turns off echo, line buffering and newline translation, which would alter binary
    // data. If the path is not a terminal, tcgetattr fails and this is skipped.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  uart_fd_ = fd;
  on_write([fd](QByteArray bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      // May accept only part of the data, so the loop advances by n and goes on until nothing is
      // left.
      const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
      if (n > 0) {
        p += n;
        left -= n;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // A real error abandons the rest of the value. A full buffer or an interrupted call
        // instead waits up to 50 ms for room and tries again.
        return;
      } else {
        pollfd w{fd, POLLOUT, 0};
        ::poll(&w, 1, 50);
      }
    }
  });
  std::weak_ptr<FakeBleDevice> weak = weak_from_this();
  uart_reader_ = std::thread([this, fd, interval_ms] {
    char buf[4096];
    while (!uart_stop_) {
      pollfd r{fd, POLLIN, 0};
      const int ready = ::poll(&r, 1, 50);
      // Covers the timeout and an interrupted poll; both go back to test uart_stop_.
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        QByteArray got(buf, n);
        // At least 1, since a step of 0 would never end the loop below. With an MTU of 23 a piece
        // is 20 bytes, so 45 bytes read go out as 20, 20 and 5; mid() shortens the last one.
        const int piece = std::max(1, mtu() - 3);
        for (qsizetype at = 0; at < got.size(); at += piece) {
          notify(got.mid(at, piece));
          if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Reached only with end of file or a real error. Reading before looking at a hangup means
      // that bytes still buffered are notified before the link drops.
      if ((r.revents & (POLLHUP | POLLERR)) || n == 0 || n < 0) {
        // The far end of the UART is gone: the device has dropped out of range.
        drop_link();
        return;
      }
    }
  });
  return true;
}

// ---- adapter ---------------------------------------------------------------------------

std::optional<BleScanEvent> FakeBleEvents::next(std::chrono::milliseconds limit) {
  std::unique_lock lk(mutex_);
  // Returns at once when an event is already queued. The predicate is tested again after each
  // wake-up, so a spurious one does not look like a timeout.
  if (!cv_.wait_for(lk, limit, [&] { return !events_.empty(); })) return std::nullopt;
  auto e = events_.front();
  events_.pop_front();
  return e;
}

void FakeBleEvents::push(BleScanEvent e) {
  {
    std::lock_guard lk(mutex_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void FakeBleAdapter::script(const std::string& operation, FakeBleOp op) {
  std::lock_guard lk(mutex_);
  ops_[operation] = std::move(op);
}

int FakeBleAdapter::calls(const std::string& operation) const {
  std::lock_guard lk(mutex_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<std::string> FakeBleAdapter::take(const std::string& operation, bool& hang) {
  int delay;
  std::lock_guard lk(mutex_);
  return take_op(ops_, calls_, operation, hang, delay);
}

void FakeBleAdapter::publish(BleScanEvent e) {
  std::vector<std::shared_ptr<FakeBleEvents>> to;
  {
    std::lock_guard lk(mutex_);
    // Listeners are held weakly, so a stream its owner has dropped simply stops receiving. The
    // pointers locked here keep the others alive until the pushes below, which run without the
    // adapter's lock.
    for (auto& w : listeners_)
      if (auto l = w.lock()) to.push_back(l);
  }
  for (auto& l : to) l->push(e);
}

void FakeBleAdapter::advertise(std::shared_ptr<FakeBleDevice> device) {
  const std::string id = device->address();
  {
    std::lock_guard lk(mutex_);
    in_range_.push_back(device);
    // Without a scan the device is only noted as in range; the next start_scan reports it.
    if (!scanning_) return;
    if (std::none_of(seen_.begin(), seen_.end(), [&](const auto& d) { return d->address() == id; }))
      seen_.push_back(device);
  }
  // Sent after the device has entered seen_, so a listener acting on the event can already find it
  // through peripheral(). It must also follow the unlock, since publish takes the same mutex.
  publish({BleScanEvent::Kind::Discovered, id});
}

void FakeBleAdapter::update(const std::string& id) {
  if (scanning_) publish({BleScanEvent::Kind::Updated, id});
}

void FakeBleAdapter::vanish(const std::string& id) {
  {
    std::lock_guard lk(mutex_);
    // Removed from both lists before the event goes out. The device object itself is untouched:
    // someone who still holds it keeps it, and its connection is not dropped here.
    std::erase_if(in_range_, [&](const auto& d) { return d->address() == id; });
    std::erase_if(seen_, [&](const auto& d) { return d->address() == id; });
  }
  publish({BleScanEvent::Kind::Disconnected, id});
}

void FakeBleAdapter::remember(std::shared_ptr<FakeBleDevice> device) {
  std::lock_guard lk(mutex_);
  seen_.push_back(std::move(device));
}

BleFuture<BleCentralState> FakeBleAdapter::central_state() {
  bool hang;
  auto failure = take("state", hang);
  if (hang) return never<Expected<BleCentralState, std::string>>();
  if (failure) return ble_ready(Expected<BleCentralState, std::string>(unexpected(*failure)));
  return ble_ready(Expected<BleCentralState, std::string>(state_.load()));
}

Expected<std::shared_ptr<BleEventStream>, std::string> FakeBleAdapter::events() {
  bool hang;
  if (auto failure = take("events", hang)) return unexpected(*failure);
  auto e = std::make_shared<FakeBleEvents>();
  // Locked only now because take() above locks the same mutex. The new stream receives events
  // published from here on, with no earlier ones replayed.
  std::lock_guard lk(mutex_);
  listeners_.push_back(e);
  return std::shared_ptr<BleEventStream>(e);
}

BleDone FakeBleAdapter::start_scan() {
  bool hang;
  // A scripted failure returns before scanning_ is set, so the adapter does not count as scanning.
  if (auto failure = take("start_scan", hang)) return ble_done(*failure);
  std::vector<std::string> found;
  {
    std::lock_guard lk(mutex_);
    scanning_ = true;
    for (const auto& d : in_range_) {
      // Devices seen before are reported again on each scan; only the entry in seen_ is kept from
      // doubling. The ids are collected because publish needs the lock released.
      found.push_back(d->address());
      if (std::none_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s->address() == d->address(); }))
        seen_.push_back(d);
    }
  }
  for (const auto& id : found) publish({BleScanEvent::Kind::Discovered, id});
  return ble_done();
}

BleDone FakeBleAdapter::stop_scan() {
  bool hang;
  auto failure = take("stop_scan", hang);
  // Cleared even if the scripted answer is a failure or a hang, so scanning() turns false in both
  // cases.
  scanning_ = false;
  if (hang) return never<std::optional<std::string>>();
  return ble_done(failure);
}

Expected<std::vector<BlePeripheralPtr>, std::string> FakeBleAdapter::peripherals() {
  bool hang;
  if (auto failure = take("peripherals", hang)) return unexpected(*failure);
  std::lock_guard lk(mutex_);
  return std::vector<BlePeripheralPtr>(seen_.begin(), seen_.end());
}

Expected<BlePeripheralPtr, std::string> FakeBleAdapter::peripheral(const std::string& id) {
  // Searches only seen_: a device in range is not found until a scan or remember() has put it
  // there. The call takes no script and is not counted.
  std::lock_guard lk(mutex_);
  for (const auto& d : seen_)
    if (d->address() == id) return BlePeripheralPtr(d);
  return unexpected("peripheral " + id + " not found");
}

// ---- platform -----------------------------------------------------------------------------

void FakeBlePlatform::add_adapter(std::shared_ptr<FakeBleAdapter> adapter) {
  std::lock_guard lk(mutex_);
  adapters_.push_back(std::move(adapter));
}
void FakeBlePlatform::remove_adapters() {
  std::lock_guard lk(mutex_);
  adapters_.clear();
}

Expected<std::vector<BleAdapterPtr>, std::string> FakeBlePlatform::adapters() {
  // Counts attempts, including those that then fail with listing_error_.
  ++listings_;
  std::lock_guard lk(mutex_);
  if (listing_error_) return unexpected(*listing_error_);
  return std::vector<BleAdapterPtr>(adapters_.begin(), adapters_.end());
}

// Unreadable files, broken JSON and values of the wrong type all come back as an error text. The
// second try block is needed because the typed lookups throw as well, for instance when a device
// has no address.
Expected<std::shared_ptr<FakeBlePlatform>, std::string> load_fake_ble_scenario(const std::string& path) {
  std::ifstream in(path);
  if (!in) return unexpected("cannot read " + path);
  Json doc;
  try {
    doc = Json::parse(in);
  } catch (const std::exception& e) {
    return unexpected(path + ": " + e.what());
  }
  auto platform = std::make_shared<FakeBlePlatform>();
  try {
    // The default applies only when the key is missing. An explicit empty array gives a platform
    // without adapters.
    const Json adapters = doc.value("adapters", Json::array({Json::object({{"state", "on"}})}));
    std::vector<std::shared_ptr<FakeBleAdapter>> made;
    for (const auto& a : adapters) {
      auto adapter = std::make_shared<FakeBleAdapter>();
      const std::string state = a.value("state", "on");
      // Any text other than "off" and "unknown" counts as powered on.
      adapter->set_state(state == "off" ? BleCentralState::PoweredOff
                         : state == "unknown" ? BleCentralState::Unknown
                                              : BleCentralState::PoweredOn);
      platform->add_adapter(adapter);
      made.push_back(adapter);
    }
    for (const auto& d : doc.value("devices", Json::array())) {
      std::optional<std::int16_t> rssi;
      // Left unset when missing, so properties() can report that no signal strength is known.
      if (d.contains("rssi")) rssi = d.at("rssi").get<std::int16_t>();
      auto device = std::make_shared<FakeBleDevice>(d.at("address").get<std::string>(), d.value("name", ""), rssi);
      device->set_mtu(d.value("mtu", 23));
      if (d.contains("uart") && !device->bridge_uart(d.at("uart").get<std::string>(), d.value("notify_interval_ms", 0)))
        return unexpected("cannot open " + d.at("uart").get<std::string>());
      // Without an adapter there is nothing to hold the device, so it is destroyed at the end of
      // this round, though a bad "uart" path has still been reported. Otherwise all devices go to
      // the first adapter, even when several are listed.
      if (made.empty()) continue;
      made.front()->advertise(device);
      if (d.value("known", false)) made.front()->remember(device);
    }
  } catch (const std::exception& e) {
    return unexpected(path + ": " + e.what());
  }
  return platform;
}

}  // namespace corvexa
