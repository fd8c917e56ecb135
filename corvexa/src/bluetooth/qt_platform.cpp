#include "bluetooth/qt_platform.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QLowEnergyController>
#include <QLowEnergyService>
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
  QtBleThread() {
    thread_.setObjectName(QStringLiteral("bluetooth"));
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
  }
  QThread thread_;
  QObject* context_ = nullptr;
};

std::string address_text(const QBluetoothAddress& a) { return a.toString().toUpper().toStdString(); }
std::string uuid_text(const QBluetoothUuid& u) {
  return u.toString(QUuid::WithoutBraces).toLower().toStdString();
}

class QtEvents final : public BleEventStream {
 public:
  std::optional<BleScanEvent> next(std::chrono::milliseconds limit) override {
    std::unique_lock lk(mutex_);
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

// One remote device: its last discovery record and, once connected, its
// controller and services (all touched on the Bluetooth thread only).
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
  BleDone connect() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      if (!self->controller_) {
        QBluetoothDeviceInfo info;
        {
          std::lock_guard lk(self->mutex_);
          info = self->info_;
        }
        self->controller_ = QLowEnergyController::createCentral(info, self->local_, QtBleThread::get().context());
        QObject::connect(self->controller_, &QLowEnergyController::disconnected, self->controller_, [self] {
          self->connected_ = false;
          for (auto& s : self->streams_) s->end();
          self->streams_.clear();
        });
        QObject::connect(self->controller_, &QLowEnergyController::serviceDiscovered, self->controller_,
                         [self](const QBluetoothUuid& u) { self->discovered_.push_back(u); });
      }
      auto* c = self->controller_;
      auto once = std::make_shared<bool>(false);
      QObject::connect(c, &QLowEnergyController::connected, c, [self, p, once] {
        if (std::exchange(*once, true)) return;
        self->connected_ = true;
        p->set_value(std::nullopt);
      });
      QObject::connect(c, &QLowEnergyController::errorOccurred, c, [c, p, once](QLowEnergyController::Error) {
        if (std::exchange(*once, true)) return;
        p->set_value(c->errorString().toStdString());
      });
      c->connectToDevice();
    });
    return f;
  }
  BleDone disconnect() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      if (self->controller_ && self->controller_->state() != QLowEnergyController::UnconnectedState)
        self->controller_->disconnectFromDevice();
      p->set_value(std::nullopt);
    });
    return f;
  }
  BleFuture<bool> is_connected() override {
    auto p = std::make_shared<std::promise<Expected<bool, std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      p->set_value(self->controller_ != nullptr &&
                   self->controller_->state() != QLowEnergyController::UnconnectedState && self->connected_);
    });
    return f;
  }
  std::vector<BleService> services() override {
    std::lock_guard lk(mutex_);
    return table_;
  }
  BleDone discover_services() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
      auto* c = self->controller_;
      if (!c) return p->set_value(std::string("not connected"));
      self->discovered_.clear();
      QObject::connect(c, &QLowEnergyController::discoveryFinished, c, [self, p] { self->load_details(p); },
                       Qt::SingleShotConnection);
      c->discoverServices();
    });
    return f;
  }
  BleDone subscribe(const BleCharacteristic& ch) override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p, ch] {
      auto* s = self->service(ch.service_uuid);
      if (!s) return p->set_value(std::string("service not found"));
      const auto c = s->characteristic(QBluetoothUuid(QString::fromStdString(ch.uuid)));
      const auto cccd = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
      if (!cccd.isValid()) return p->set_value(std::string("no client characteristic configuration"));
      QObject::connect(s, &QLowEnergyService::descriptorWritten, s, [p](const QLowEnergyDescriptor&, const QByteArray&) {
        p->set_value(std::nullopt);
      }, Qt::SingleShotConnection);
      s->writeDescriptor(cccd, (ch.properties & ble_props::Notify) ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                                   : QLowEnergyCharacteristic::CCCDEnableIndication);
    });
    return f;
  }
  Expected<std::shared_ptr<BleNotificationStream>, std::string> notifications() override {
    auto stream = std::make_shared<QtNotifications>();
    auto self = shared_from_this();
    QtBleThread::get().post([self, stream] { self->streams_.push_back(stream); });
    return std::shared_ptr<BleNotificationStream>(stream);
  }
  BleDone write(const BleCharacteristic& ch, QByteArray value, bool with_response) override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p, ch, value, with_response] {
      auto* s = self->service(ch.service_uuid);
      if (!s) return p->set_value(std::string("service not found"));
      const auto c = s->characteristic(QBluetoothUuid(QString::fromStdString(ch.uuid)));
      if (with_response) {
        QObject::connect(s, &QLowEnergyService::characteristicWritten, s,
                         [p](const QLowEnergyCharacteristic&, const QByteArray&) { p->set_value(std::nullopt); },
                         Qt::SingleShotConnection);
        s->writeCharacteristic(c, value, QLowEnergyService::WriteWithResponse);
      } else {
        s->writeCharacteristic(c, value, QLowEnergyService::WriteWithoutResponse);
        p->set_value(std::nullopt);
      }
    });
    return f;
  }
  BleFuture<QByteArray> read(const BleCharacteristic& ch) override {
    auto p = std::make_shared<std::promise<Expected<QByteArray, std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p, ch] {
      auto* s = self->service(ch.service_uuid);
      if (!s) return p->set_value(unexpected(std::string("service not found")));
      QObject::connect(s, &QLowEnergyService::characteristicRead, s,
                       [p](const QLowEnergyCharacteristic&, const QByteArray& v) { p->set_value(v); },
                       Qt::SingleShotConnection);
      s->readCharacteristic(s->characteristic(QBluetoothUuid(QString::fromStdString(ch.uuid))));
    });
    return f;
  }
  int mtu() override {
    auto p = std::make_shared<std::promise<int>>();
    auto f = p->get_future();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] { p->set_value(self->controller_ ? self->controller_->mtu() : 23); });
    return f.wait_for(std::chrono::seconds(1)) == std::future_status::ready ? std::max(23, f.get()) : 23;
  }

 private:
  QLowEnergyService* service(const std::string& uuid) {
    auto it = services_.find(uuid);
    return it == services_.end() ? nullptr : it->second;
  }
  // Service details one after the other, then the table.
  void load_details(std::shared_ptr<std::promise<std::optional<std::string>>> p) {
    auto self = shared_from_this();
    if (discovered_.empty()) {
      std::vector<BleService> table;
      for (const auto& [uuid, s] : services_) {
        BleService svc{uuid, {}};
        for (const auto& c : s->characteristics())
          svc.characteristics.push_back({uuid_text(c.uuid()), uuid, static_cast<std::uint8_t>(c.properties())});
        table.push_back(std::move(svc));
      }
      std::lock_guard lk(mutex_);
      table_ = std::move(table);
      p->set_value(std::nullopt);
      return;
    }
    const QBluetoothUuid u = discovered_.front();
    discovered_.erase(discovered_.begin());
    QLowEnergyService* s = controller_->createServiceObject(u, controller_);
    if (!s) return load_details(p);
    services_[uuid_text(u)] = s;
    QObject::connect(s, &QLowEnergyService::characteristicChanged, s,
                     [self, u](const QLowEnergyCharacteristic& c, const QByteArray& v) {
                       for (auto& st : self->streams_) st->deliver({uuid_text(c.uuid()), uuid_text(u), v});
                     });
    QObject::connect(s, &QLowEnergyService::stateChanged, s, [self, s, p](QLowEnergyService::ServiceState st) {
      if (st == QLowEnergyService::RemoteServiceDiscovered) {
        QObject::disconnect(s, &QLowEnergyService::stateChanged, s, nullptr);
        self->load_details(p);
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
  bool connected_ = false;
  std::vector<QBluetoothUuid> discovered_;
  std::map<std::string, QLowEnergyService*> services_;
  std::vector<std::shared_ptr<QtNotifications>> streams_;
};

class QtAdapter final : public BleAdapter, public std::enable_shared_from_this<QtAdapter> {
 public:
  explicit QtAdapter(QBluetoothAddress address) : address_(address) {}

  BleFuture<BleCentralState> central_state() override {
    auto p = std::make_shared<std::promise<Expected<BleCentralState, std::string>>>();
    auto f = p->get_future().share();
    auto address = address_;
    QtBleThread::get().post([p, address] {
      QBluetoothLocalDevice local(address);
      if (!local.isValid()) return p->set_value(BleCentralState::Unknown);
      p->set_value(local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleCentralState::PoweredOff
                                                                              : BleCentralState::PoweredOn);
    });
    return f;
  }
  Expected<std::shared_ptr<BleEventStream>, std::string> events() override {
    auto e = std::make_shared<QtEvents>();
    std::lock_guard lk(mutex_);
    listeners_.push_back(e);
    return std::shared_ptr<BleEventStream>(e);
  }
  BleDone start_scan() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future().share();
    auto self = shared_from_this();
    QtBleThread::get().post([self, p] {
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
