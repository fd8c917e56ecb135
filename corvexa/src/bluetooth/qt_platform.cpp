/*
 * Runs Bluetooth LE scanning and GATT traffic over Qt, behind the Ble interfaces. An operation is
 * posted as a task to one shared Bluetooth thread and the caller gets a future at once. Scan
 * results flow from the discovery agent into the adapter's map of known devices and its event
 * streams. Connecting, discovering, subscribing, reading and writing each become a step, whose
 * future is set by a Qt signal, an error, a lost link or a timer. Characteristics can be used only
 * after a connect and a service discovery. Waiting on such a future from the Bluetooth thread
 * would block the very task that answers it.
 */
#include "bluetooth/qt_platform.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaEnum>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace corvexa {

namespace {

// The thread the Qt Bluetooth objects live on.
class QtBleThread {
 public:
  static QtBleThread& get() {
    // Never destroyed: a running QThread must not be destroyed at exit.
    static auto* t = new QtBleThread;
    return *t;
  }
  QObject* context() { return context_; }
  // Runs `task` on the Bluetooth thread.
  void post(std::function<void()> task) { QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection); }

 private:
  // The object is created here and then handed over, since Qt lets only an object's own thread
  // move it elsewhere. Tasks posted before the new thread's event loop runs stay queued, and they
  // run in the order in which they were posted.
  QtBleThread() {
    thread_.setObjectName(QStringLiteral("bluetooth"));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
  }
  QThread thread_;
  QObject* context_ = nullptr;
};

// Upper-case text of the address. QtAdapter uses it as the key of known_, so peripheral() needs an
// id in exactly this form.
std::string address_text(const QBluetoothAddress& a) { return a.toString().toUpper().toStdString(); }
// Lower-case without braces. services_ is keyed by this text and the service table carries it, so
// a BleCharacteristic taken from the table finds its service again, while another spelling of the
// same UUID does not.
std::string uuid_text(const QBluetoothUuid& u) {
  return u.toString(QUuid::WithoutBraces).toLower().toStdString();
}

class QtEvents final : public BleEventStream {
 public:
  std::optional<BleScanEvent> next(std::chrono::milliseconds limit) override {
    std::unique_lock lk(mutex_);
    // The predicate keeps a spurious wake-up from reaching front() on an empty queue. When the
    // limit passes with nothing queued the answer is nullopt, while an event already waiting is
    // returned at once.
    if (!cv_.wait_for(lk, limit, [&] { return !events_.empty(); })) return std::nullopt;
    auto e = events_.front();
    events_.pop_front();
    return e;
  }
  void push(BleScanEvent e) {
    {
      std::lock_guard lk(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<BleScanEvent> events_;
};

// Hands characteristic values to callbacks. Both callbacks run on the Bluetooth thread with mutex_
// held: once cancel() returns, neither is running nor will run again, but a callback must not call
// start() or cancel() on its own stream, as the mutex is not recursive.
class QtNotifications final : public BleNotificationStream {
 public:
  void start(std::function<void(BleNotification)> on_value, std::function<void()> on_end) override {
    std::lock_guard lk(mutex_);
    on_value_ = std::move(on_value);
    on_end_ = std::move(on_end);
  }
  void cancel() override {
    std::lock_guard lk(mutex_);
    on_value_ = nullptr;
    on_end_ = nullptr;
    done_ = true;
  }
  void deliver(const BleNotification& n) {
    std::lock_guard lk(mutex_);
    if (!done_ && on_value_) on_value_(n);
  }
  void end() {
    std::lock_guard lk(mutex_);
    // done_ is shared with cancel(), so the end callback runs at most once and not after a cancel.
    if (done_) return;
    done_ = true;
    if (on_end_) on_end_();
  }

 private:
  std::mutex mutex_;
  std::function<void(BleNotification)> on_value_;
  std::function<void()> on_end_;
  bool done_ = false;
};

// The error text of a controller or service error: Qt's own text where it
// gives one, else the error's name.
template <class E>
std::string error_text(E error, const QString& qt_text) {
  if (!qt_text.isEmpty()) return qt_text.toStdString();
  const char* key = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(error));
  return key ? std::string(key) : "error " + std::to_string(static_cast<int>(error));
}

// What a step waiting on a connection that goes down ends with.
constexpr const char* kLinkLost = "Remote device disconnected";
// Every step answers within this, whatever Qt does: a controller or service
// that neither succeeds nor reports an error cannot keep a caller waiting.
constexpr int kStepBackstopMs = 20000;

// One waiting step (connect, discovery, subscription, write, read). It ends
// once: by its success signal, by an error signal of its service or of the
// controller, by the connection going down, or by the backstop. Bluetooth
// thread only.
class QtStep {
 public:
  virtual ~QtStep() = default;
  virtual void fail(const std::string& text) = 0;
  QLowEnergyService* service = nullptr;  // the service it waits on, if any
};

template <class T>
class QtStepOf final : public QtStep {
 public:
  explicit QtStepOf(std::function<T(const std::string&)> as_failure) : as_failure_(std::move(as_failure)) {}
  // Call it once per step: a promise gives out its future a single time. The task may already have
  // set the value on the Bluetooth thread by then; the shared state keeps it.
  std::shared_future<T> future() { return promise_.get_future().share(); }
  // The signal connections that answer it; cut when it ends.
  void hold(QMetaObject::Connection c) { links_.push_back(std::move(c)); }
  // The first caller wins and later ones return at once, since setting a promise twice throws. The
  // connections are cut because their lambdas own the step: otherwise a later signal would still
  // reach it, and the step would live as long as the sender.
  void finish(T value) {
    if (done_) return;
    done_ = true;
    for (auto& c : links_) QObject::disconnect(c);
    links_.clear();
    promise_.set_value(std::move(value));
    // The registry may hold the last reference: nothing of this object is
    // touched after the call.
    auto end = std::move(on_end);
    if (end) end();
  }
  void fail(const std::string& text) override { finish(as_failure_(text)); }
  bool done() const { return done_; }
  std::function<void()> on_end;

 private:
  std::promise<T> promise_;
  std::function<T(const std::string&)> as_failure_;
  std::vector<QMetaObject::Connection> links_;
  bool done_ = false;
};

using DoneStep = QtStepOf<std::optional<std::string>>;
using ReadStep = QtStepOf<Expected<QByteArray, std::string>>;

// One remote device: its last discovery record and, while connected, its
// controller and the service objects of the current connection. Qt
// invalidates those objects when the connection ends, so they are dropped
// then and the next connection discovers again.
class QtPeripheral final : public BlePeripheral, public std::enable_shared_from_this<QtPeripheral> {
 public:
  QtPeripheral(QBluetoothDeviceInfo info, QBluetoothAddress local) : info_(std::move(info)), local_(local) {}

  void refresh(const QBluetoothDeviceInfo& info) {
    std::lock_guard lk(mutex_);
    info_ = info;
  }
  std::string address() const override {
    std::lock_guard lk(mutex_);
    return address_text(info_.address());
  }
  BleFuture<std::optional<BlePeripheralProperties>> properties() override {
    std::lock_guard lk(mutex_);
    BlePeripheralProperties p;
    if (!info_.name().isEmpty()) p.local_name = info_.name().toStdString();
    if (info_.rssi() != 0) p.rssi = info_.rssi();
    return ble_ready(Expected<std::optional<BlePeripheralProperties>, std::string>(std::optional(p)));
  }
  // Ends at once if the link is up. A call made while an earlier attempt is still pending replaces
  // the controller, and the earlier step fails with kLinkLost.
  BleDone connect() override {
    auto step = done_step();
    auto self = shared_from_this();
    QtBleThread::get().post([self, step] {
      if (self->link_up()) return step->finish(std::nullopt);  // still up: its services stay valid
      self->fresh_controller();
      auto* c = self->controller_;
      step->hold(QObject::connect(c, &QLowEnergyController::connected, c, [step] { step->finish(std::nullopt); }));
      // The step is registered before connectToDevice(), so an error that Qt raises during that
      // call already finds it in steps_. The other operations keep the same order: hold, open,
      // then start.
      self->open(step);
      c->connectToDevice();
    });
    return step->future();
  }
  BleDone disconnect() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      if (self->controller_ && self->controller_->state() != QLowEnergyController::UnconnectedState)
        self->controller_->disconnectFromDevice();
      // Whatever Qt reports later, this connection and its services are over.
      self->link_down("Disconnected");
      // Set after the teardown, without waiting for Qt to report the disconnect: when the future
      // is ready, the table is empty and the streams have ended.
      p->set_value(std::nullopt);
    });
    return f;
  }
  BleFuture<bool> is_connected() override {
    auto p = std::make_shared<std::promise<Expected<bool, std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] { p->set_value(self->link_up()); });
    return f;
  }
  std::vector<BleService> services() override {
    std::lock_guard lk(mutex_);
    return table_;
  }
  BleDone discover_services() override {
    auto step = done_step();
    auto self = shared_from_this();
    QtBleThread::get().post([self, step] {
      auto* c = self->controller_;
      if (!self->link_up()) return step->fail("not connected");
      // load_details() builds the table from everything in services_, so objects left there would
      // appear in the new one.
      self->drop_services();
      self->discovered_.clear();
      step->hold(QObject::connect(c, &QLowEnergyController::discoveryFinished, c,
                                  [self, step] { self->load_details(step); }));
      self->open(step);
      c->discoverServices();
    });
    return step->future();
  }
  BleDone subscribe(const BleCharacteristic& ch) override {
    auto step = done_step();
    auto self = shared_from_this();
    QtBleThread::get().post([self, step, ch] {
      auto found = self->usable_characteristic(ch);
      if (!found) return step->fail(found.error());
      const auto [s, c] = *found;
      const auto cccd = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
      if (!cccd.isValid()) return step->fail(std::string("no client characteristic configuration"));
      step->service = s;
      step->hold(QObject::connect(s, &QLowEnergyService::descriptorWritten, s,
                                  [step](const QLowEnergyDescriptor&, const QByteArray&) { step->finish(std::nullopt); }));
      self->open(step);
      // Notification is chosen when the characteristic offers it, also where it offers indication
      // too; only without the Notify flag is indication asked for.
      s->writeDescriptor(cccd, (ch.properties & ble_props::Notify) ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                                   : QLowEnergyCharacteristic::CCCDEnableIndication);
    });
    return step->future();
  }
  // A stream belongs to one connection and gets the values of every service, each tagged with its
  // characteristic and service UUID, so the consumer filters. It covers no later connection:
  // link_down() ends it and drops it from streams_.
  Expected<std::shared_ptr<BleNotificationStream>, std::string> notifications() override {
    auto stream = std::make_shared<QtNotifications>();
    auto self = shared_from_this();
    QtBleThread::get().post([self, stream] {
      if (!self->link_up()) return stream->end();
      self->streams_.push_back(stream);
    });
    return std::shared_ptr<BleNotificationStream>(stream);
  }
  BleDone write(const BleCharacteristic& ch, QByteArray value, bool with_response) override {
    auto step = done_step();
    auto self = shared_from_this();
    QtBleThread::get().post([self, step, ch, value, with_response] {
      auto found = self->usable_characteristic(ch);
      if (!found) return step->fail(found.error());
      const auto [s, c] = *found;
      // Without response there is nothing to wait for: the step ends as soon as the call to Qt
      // returns, which says nothing about arrival at the device.
      if (!with_response) {
        s->writeCharacteristic(c, value, QLowEnergyService::WriteWithoutResponse);
        return step->finish(std::nullopt);
      }
      step->service = s;
      step->hold(QObject::connect(s, &QLowEnergyService::characteristicWritten, s,
                                  [step](const QLowEnergyCharacteristic&, const QByteArray&) { step->finish(std::nullopt); }));
      self->open(step);
      s->writeCharacteristic(c, value, QLowEnergyService::WriteWithResponse);
    });
    return step->future();
  }
  BleFuture<QByteArray> read(const BleCharacteristic& ch) override {
    auto step = std::make_shared<ReadStep>([](const std::string& e) { return Expected<QByteArray, std::string>(unexpected(e)); });
    auto self = shared_from_this();
    QtBleThread::get().post([self, step, ch] {
      auto found = self->usable_characteristic(ch);
      if (!found) return step->fail(found.error());
      const auto [s, c] = *found;
      step->service = s;
      step->hold(QObject::connect(s, &QLowEnergyService::characteristicRead, s,
                                  [step](const QLowEnergyCharacteristic&, const QByteArray& v) { step->finish(v); }));
      self->open(step);
      s->readCharacteristic(c);
    });
    return step->future();
  }
  // Blocks the caller for up to one second. 23 is both the floor and the answer when there is no
  // controller or no reply in time: a controller value of 247 gives 247, and -1 gives 23.
  int mtu() override {
    auto p = std::make_shared<std::promise<int>>();
    auto f = p->get_future();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] { p->set_value(self->controller_ ? self->controller_->mtu() : 23); });
    return f.wait_for(std::chrono::seconds(1)) == std::future_status::ready ? std::max(23, f.get()) : 23;
  }

 private:
  static std::shared_ptr<DoneStep> done_step() {
    return std::make_shared<DoneStep>([](const std::string& e) { return std::optional<std::string>(e); });
  }

  // ConnectingState and ClosingState do not count as up, so an operation started then fails at
  // once rather than waiting on a link that cannot carry it.
  bool link_up() const {
    if (!controller_) return false;
    const auto st = controller_->state();
    return st == QLowEnergyController::ConnectedState || st == QLowEnergyController::DiscoveringState ||
           st == QLowEnergyController::DiscoveredState;
  }

  // Registers a waiting step until it ends, with its backstop.
  template <class T>
  void open(const std::shared_ptr<QtStepOf<T>>& step) {
    if (step->done()) return;
    const std::uint64_t id = next_step_++;
    steps_[id] = step;
    // A weak reference, because steps_ owns the step and the step owns on_end: a strong one would
    // close a circle for as long as the step waits.
    std::weak_ptr<QtPeripheral> weak = weak_from_this();
    step->on_end = [weak, id] {
      if (auto self = weak.lock()) self->steps_.erase(id);
    };
    // The timer is not cancelled when the step ends. It holds the step weakly, so an ended step
    // can go before the 20 seconds are over, and fail() on an ended one that is still there does
    // nothing.
    std::weak_ptr<QtStepOf<T>> w = step;
    QTimer::singleShot(kStepBackstopMs, QtBleThread::get().context(), [w] {
      if (auto s = w.lock()) s->fail("timed out");
    });
  }

  // Ends every waiting step (all of them, or those waiting on `only`).
  void fail_steps(const std::string& text, QLowEnergyService* only = nullptr) {
    // Copied out first, since each fail() runs on_end, which erases from steps_ and would break a
    // loop over the map. The copies also keep the steps alive meanwhile.
    std::vector<std::shared_ptr<QtStep>> ending;
    for (const auto& [id, s] : steps_)
      if (!only || s->service == only) ending.push_back(s);
    for (auto& s : ending) s->fail(text);
  }

  // A new controller for each connection: one whose connection has ended
  // carries nothing worth keeping.
  void fresh_controller() {
    // The old connection is wound up before its signals are cut, so its steps and streams get
    // their end. After the cut, late signals of the old controller cannot touch the state of the
    // new one.
    if (controller_) {
      link_down(kLinkLost);
      QObject::disconnect(controller_, nullptr, nullptr, nullptr);
      controller_->deleteLater();
      controller_ = nullptr;
    }
    QBluetoothDeviceInfo info;
    {
      std::lock_guard lk(mutex_);
      info = info_;
    }
    controller_ = QLowEnergyController::createCentral(info, local_, QtBleThread::get().context());
    auto self = shared_from_this();
    auto* c = controller_;
    QObject::connect(c, &QLowEnergyController::disconnected, c, [self] { self->link_down(kLinkLost); });
    QObject::connect(c, &QLowEnergyController::errorOccurred, c, [self, c](QLowEnergyController::Error e) {
      // Any controller error ends the step that waits; one that leaves the
      // controller unconnected ends the connection too.
      const std::string text = error_text(e, c->errorString());
      self->fail_steps(text);
      if (c->state() == QLowEnergyController::UnconnectedState) self->link_down(text);
    });
    QObject::connect(c, &QLowEnergyController::serviceDiscovered, c,
                     [self](const QBluetoothUuid& u) { self->discovered_.push_back(u); });
  }

  // The connection is over: waiting steps end with `reason`, the streams end,
  // and the service objects of the connection go.
  void link_down(const std::string& reason) {
    // This may run twice for one loss, from an error and from the disconnected signal; the second
    // run finds the lists empty and has nothing to end.
    fail_steps(reason);
    for (auto& s : streams_) s->end();
    streams_.clear();
    drop_services();
    discovered_.clear();
  }

  // Signals are cut before deleteLater(), since the objects live on until the event loop comes
  // round and could otherwise still call into this device. Deferred deletion matters as well
  // because link_down() can run inside a signal of the controller that owns them.
  void drop_services() {
    for (auto& [uuid, s] : services_) {
      QObject::disconnect(s, nullptr, nullptr, nullptr);
      s->deleteLater();
    }
    services_.clear();
    std::lock_guard lk(mutex_);
    table_.clear();
  }

  // A service object of the current connection that Qt still holds valid.
  QLowEnergyService* usable_service(const std::string& uuid) {
    auto it = services_.find(uuid);
    if (it == services_.end() || !link_up()) return nullptr;
    return it->second->state() == QLowEnergyService::RemoteServiceDiscovered ? it->second : nullptr;
  }

  // The characteristic `ch` names and its service, both of the current
  // connection, or why they cannot be used.
  Expected<std::pair<QLowEnergyService*, QLowEnergyCharacteristic>, std::string> usable_characteristic(
      const BleCharacteristic& ch) {
    auto* s = usable_service(ch.service_uuid);
    if (!s) return unexpected(std::string("OperationError: the service is no longer valid"));
    const auto c = s->characteristic(QBluetoothUuid(QString::fromStdString(ch.uuid)));
    if (!c.isValid()) return unexpected(std::string("characteristic not found"));
    return std::pair{s, c};
  }

  // Service details one after the other, then the table.
  void load_details(const std::shared_ptr<DoneStep>& step) {
    // Each call takes one UUID off discovered_, and the state change that reports its details
    // calls this again. With services A and B it runs three times: for A, for B, then with an
    // empty list, which builds the table and ends the step. The one backstop of the step spans the
    // whole chain.
    if (step->done()) return;
    auto self = shared_from_this();
    if (discovered_.empty()) {
      std::vector<BleService> table;
      for (const auto& [uuid, s] : services_) {
        BleService svc{uuid, {}};
        for (const auto& c : s->characteristics())
          svc.characteristics.push_back({uuid_text(c.uuid()), uuid, static_cast<std::uint8_t>(c.properties())});
        table.push_back(std::move(svc));
      }
      {
        std::lock_guard lk(mutex_);
        table_ = std::move(table);
      }
      // The table is in place before the step ends, so a caller woken by the future finds it in
      // services().
      step->finish(std::nullopt);
      return;
    }
    const QBluetoothUuid u = discovered_.front();
    discovered_.erase(discovered_.begin());
    QLowEnergyService* s = controller_->createServiceObject(u, controller_);
    if (!s) return load_details(step);
    services_[uuid_text(u)] = s;
    step->service = s;
    QObject::connect(s, &QLowEnergyService::characteristicChanged, s,
                     [self, u](const QLowEnergyCharacteristic& c, const QByteArray& v) {
                       for (auto& st : self->streams_) st->deliver({uuid_text(c.uuid()), uuid_text(u), v});
                     });
    // This connection outlasts discovery: a later read, write or subscription that fails on this
    // service ends here, without touching steps that wait on other services.
    QObject::connect(s, &QLowEnergyService::errorOccurred, s, [self, s](QLowEnergyService::ServiceError e) {
      self->fail_steps(error_text(e, QString()), s);
    });
    QObject::connect(s, &QLowEnergyService::stateChanged, s, [self, s, step](QLowEnergyService::ServiceState st) {
      if (st == QLowEnergyService::InvalidService) {
        self->fail_steps("OperationError: the service is no longer valid", s);
      } else if (st == QLowEnergyService::RemoteServiceDiscovered && step->service == s) {
        // Cleared before moving on; together with the test above, this keeps a repeated state
        // report of the same service from advancing the chain twice.
        step->service = nullptr;
        self->load_details(step);
      }
    });
    s->discoverDetails();
  }

  mutable std::mutex mutex_;
  QBluetoothDeviceInfo info_;
  QBluetoothAddress local_;
  std::vector<BleService> table_;
  // Bluetooth thread only.
  QLowEnergyController* controller_ = nullptr;
  std::vector<QBluetoothUuid> discovered_;
  std::map<std::string, QLowEnergyService*> services_;
  std::vector<std::shared_ptr<QtNotifications>> streams_;
  std::map<std::uint64_t, std::shared_ptr<QtStep>> steps_;
  std::uint64_t next_step_ = 0;
};

// One host adapter with the devices seen through it. known_ keeps a device for the adapter's
// lifetime and updates it in place, so a pointer handed out earlier stays the same object, with
// its connection, when the device is seen again.
class QtAdapter final : public BleAdapter, public std::enable_shared_from_this<QtAdapter> {
 public:
  explicit QtAdapter(QBluetoothAddress address) : address_(address) {}

  BleFuture<BleCentralState> central_state() override {
    auto p = std::make_shared<std::promise<Expected<BleCentralState, std::string>>>();
    auto f = p->get_future().share();
    auto address = address_;
    QtBleThread::get().post([p, address] {
      QBluetoothLocalDevice local(address);
      // An address without a local adapter gives Unknown. Otherwise only HostPoweredOff counts as
      // off; HostConnectable and HostDiscoverable both count as on.
      if (!local.isValid()) return p->set_value(BleCentralState::Unknown);
      p->set_value(local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleCentralState::PoweredOff
                                                                              : BleCentralState::PoweredOn);
    });
    return f;
  }
  Expected<std::shared_ptr<BleEventStream>, std::string> events() override {
    auto e = std::make_shared<QtEvents>();
    std::lock_guard lk(mutex_);
    // Held weakly: a consumer stops listening by dropping its stream. The stream carries events
    // from now on; devices seen before are in peripherals().
    listeners_.push_back(e);
    return std::shared_ptr<BleEventStream>(e);
  }
  BleDone start_scan() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      // Created on first use and inside the task, so that the agent lives on the Bluetooth thread;
      // later scans use it again with its connections in place.
      if (!self->agent_) {
        self->agent_ = new QBluetoothDeviceDiscoveryAgent(self->address_, QtBleThread::get().context());
        self->agent_->setLowEnergyDiscoveryTimeout(0);
        QObject::connect(self->agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, self->agent_,
                         [self](const QBluetoothDeviceInfo& i) { self->seen(i, BleScanEvent::Kind::Discovered); });
        QObject::connect(self->agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, self->agent_,
                         [self](const QBluetoothDeviceInfo& i, QBluetoothDeviceInfo::Fields) {
                           self->seen(i, BleScanEvent::Kind::Updated);
                         });
      }
      self->agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
      if (self->agent_->error() != QBluetoothDeviceDiscoveryAgent::NoError)
        return p->set_value(self->agent_->errorString().toStdString());
      p->set_value(std::nullopt);
    });
    return f;
  }
  BleDone stop_scan() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      if (self->agent_ && self->agent_->isActive()) self->agent_->stop();
      p->set_value(std::nullopt);
    });
    return f;
  }
  Expected<std::vector<BlePeripheralPtr>, std::string> peripherals() override {
    std::lock_guard lk(mutex_);
    std::vector<BlePeripheralPtr> out;
    for (const auto& [id, p] : known_) out.push_back(p);
    return out;
  }
  Expected<BlePeripheralPtr, std::string> peripheral(const std::string& id) override {
    std::lock_guard lk(mutex_);
    auto it = known_.find(id);
    if (it == known_.end()) return unexpected("peripheral " + id + " not found");
    return BlePeripheralPtr(it->second);
  }

 private:
  void seen(const QBluetoothDeviceInfo& info, BleScanEvent::Kind kind) {
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
    const std::string id = address_text(info.address());
    std::vector<std::shared_ptr<QtEvents>> to;
    {
      std::lock_guard lk(mutex_);
      auto it = known_.find(id);
      if (it == known_.end())
        known_.emplace(id, std::make_shared<QtPeripheral>(info, address_));
      else
        it->second->refresh(info);
      for (auto& w : listeners_)
        if (auto l = w.lock()) to.push_back(l);
    }
    // Pushed after mutex_ is released, with the streams kept alive by `to`. The device is already
    // in known_ by then, so peripheral(id) succeeds for a consumer that reacts to the event.
    for (auto& l : to) l->push({kind, id});
  }

  QBluetoothAddress address_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<QtPeripheral>> known_;
  std::vector<std::weak_ptr<QtEvents>> listeners_;
  QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;  // Bluetooth thread only
};

class QtPlatform final : public BlePlatform {
 public:
  // Makes new adapter objects on each call, and each starts with no known devices, so a caller
  // must keep the one it scans with. A host without Bluetooth hardware gives an empty list, not an
  // error.
  Expected<std::vector<BleAdapterPtr>, std::string> adapters() override {
    std::vector<BleAdapterPtr> out;
    for (const auto& host : QBluetoothLocalDevice::allDevices())
      out.push_back(std::make_shared<QtAdapter>(host.address()));
    return out;
  }
};

}  // namespace

std::shared_ptr<BlePlatform> make_qt_ble_platform() { return std::make_shared<QtPlatform>(); }

}  // namespace corvexa
