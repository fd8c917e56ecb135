/*
 * Keeps at most one transport per data source and routes connect, send and disconnect calls to it.
 * A connect first closes the transport already registered for its source, then opens a new one and
 * registers it, which also makes that source the active one, used when a call names none. Connects
 * and disconnects hold the writer guard for their whole duration, waits included, so sends and
 * status queries wait meanwhile. A transport that does not close in time stays registered and
 * makes the new connect fail. The free functions at the end forward to one process-wide manager.
 */
#include "transport/manager.h"

#include <QString>

#include "util/log.h"

namespace corvexa {

namespace {
const std::string kPrefix = "TransportManager: ";

void info(const std::string& m) { log_line(log_manager(), LogLevel::Info, kPrefix + m); }
void warn(const std::string& m) { log_line(log_manager(), LogLevel::Warn, kPrefix + m); }
void error(const std::string& m) { log_line(log_manager(), LogLevel::Error, kPrefix + m); }

// The quotes keep an empty string, logged as Some(""), apart from a missing value, logged as None.
std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : std::string("None");
}

std::string name_of(DataSource s) { return std::string(data_source_name(s)); }

// A transport whose open fails is dropped here and never reaches the registry; the caller gets
// only the error text.
Expected<TransportPtr> open_serial_default(const SerialPortState& state, const SerialTransportOptions& options) {
  auto transport = SerialTransport::create(state, options);
  if (auto failure = transport->open()) return unexpected(std::move(*failure));
  return TransportPtr(std::move(transport));
}

// Only `ready` counts as success: a timeout gives false, and so does a deferred future, which
// wait_for does not start. The future is not consumed, so the caller can still call get() on it.
template <class T>
bool wait_bounded(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}
}  // namespace

// ---- registry -------------------------------------------------------------

TransportPtr TransportRegistry::get(std::optional<DataSource> source) const {
  // A named source never falls back to the active one: asking for Bluetooth while only Serial is
  // registered gives null.
  const auto key = source ? source : active_source_;
  if (!key) return nullptr;
  const auto it = transports_.find(*key);
  return it == transports_.end() ? nullptr : it->second;
}

bool TransportRegistry::is_connected(std::optional<DataSource> source) const {
  const auto t = get(source);
  return t && t->is_connected();
}

void TransportRegistry::insert(DataSource source, TransportPtr transport) {
  transports_[source] = std::move(transport);
  // The newest registration takes over as the default target, even when another source is still
  // connected.
  active_source_ = source;
}

void TransportRegistry::remove(DataSource source) {
  if (transports_.erase(source) == 0) return;
  // Removing an inactive source leaves the default target alone. Removing the active one hands the
  // role to the first entry left: with Serial and Bluetooth registered and Bluetooth active,
  // removing Bluetooth makes Serial active.
  if (active_source_ == source) {
    if (transports_.empty())
      active_source_.reset();
    else
      active_source_ = transports_.begin()->first;
  }
}

// Lets a transport report its own end without harming a successor: if the source has been
// reconnected meanwhile, the late report matches nothing, returns false and leaves the new
// transport registered.
bool TransportRegistry::remove_if_current(DataSource source, const std::weak_ptr<Transport>& reporter) {
  const auto it = transports_.find(source);
  if (it == transports_.end()) return false;
  const TransportPtr& current = it->second;
  // Owner comparison stays exact even when the reporter has since been freed.
  const bool same = !reporter.owner_before(current) && !current.owner_before(reporter);
  if (!same) return false;
  remove(source);
  return true;
}

// ---- manager --------------------------------------------------------------

TransportManager::TransportManager(TransportManagerOptions options) : options_(std::move(options)) {
  if (!options_.bluetooth) options_.bluetooth = std::make_shared<NoAdapterBluetoothBackend>();
  if (!options_.open_serial) {
    // The lambda captures its own copy of the serial options, so it does not depend on this
    // object.
    const SerialTransportOptions serial = options_.serial;
    options_.open_serial = [serial](const SerialPortState& state) { return open_serial_default(state, serial); };
  }
}

TransportManager& TransportManager::global() {
  static TransportManager manager;
  return manager;
}

void TransportManager::set_bluetooth_backend(std::shared_ptr<BluetoothBackend> backend) {
  // The writer guard keeps the backend from being swapped in the middle of a Bluetooth connect.
  // Null restores the no-adapter backend, so the connect code can use the pointer unchecked.
  Writer w(*this);
  options_.bluetooth = backend ? std::move(backend) : std::make_shared<NoAdapterBluetoothBackend>();
}

// The caller must already hold the writer guard. A source with nothing registered counts as
// closed, so disconnecting twice succeeds.
TransportResult TransportManager::close_locked(DataSource source) {
  TransportPtr transport = registry_.get(source);
  if (!transport) return std::nullopt;
  std::shared_future<void> closed = transport->disconnect();
  if (closed.wait_for(options_.close_timeout) == std::future_status::ready) {
    // The entry goes only after the close has finished. On a timeout it stays, so a later connect
    // or disconnect for this source finds the same transport and tries to close it again.
    registry_.remove(source);
    info(name_of(source) + " 连接已断开");
    return std::nullopt;
  }
  const std::string text = name_of(source) + " close timeout(" + std::to_string(options_.close_timeout.count()) +
                           "ms); transport remains owned";
  error(text);
  return TransportError::other(text);
}

TransportResult TransportManager::connect(const TransportConfig& config) {
  Writer w(*this);
  // This runs before the config is checked, so a config rejected below has still ended the
  // previous connection of that source.
  if (registry_.get(config.source)) {
    if (auto failure = close_locked(config.source)) return failure;
  }
  switch (config.source) {
    case DataSource::Serial: return connect_serial_locked(config);
    case DataSource::Bluetooth: return connect_bluetooth_locked(config);
    case DataSource::WiFi:
    case DataSource::Http: break;
  }
  return TransportError::other("暂不支持此数据源类型");
}

TransportResult TransportManager::connect_serial_locked(const TransportConfig& config) {
  if (!config.serial) return TransportError::connection_failed("Missing serial config");
  const SerialConfig& s = *config.serial;
  // Trimming serves only this test for a blank name; the port name is passed on as written.
  if (QString::fromStdString(s.port).trimmed().isEmpty())
    return TransportError::connection_failed("串口端口不能为空");
  SerialPortState state{s.port, s.baud, s.data_bits, s.stop_bits, s.parity_bits, false};
  auto opened = options_.open_serial(state);
  if (!opened) return TransportError::connection_failed(std::move(opened).error());
  registry_.insert(DataSource::Serial, std::move(*opened));
  info("串口连接成功");
  return std::nullopt;
}

TransportResult TransportManager::connect_bluetooth_locked(const TransportConfig& config) {
  info("蓝牙连接开始");
  if (!config.bluetooth) return TransportError::connection_failed("Missing bluetooth config");
  const BluetoothConnectConfig& b = *config.bluetooth;
  info("蓝牙参数 device_id=" + b.device_id + " service_uuid=" + optional_text(b.service_uuid) +
       " rx=" + optional_text(b.rx_characteristic_uuid) + " tx=" + optional_text(b.tx_characteristic_uuid));

  std::optional<std::string> failure;
  bool timed_out = false;
  {
    auto attempt = options_.bluetooth->ble_desktop_connect(b.device_id, b.service_uuid, b.rx_characteristic_uuid,
                                                           b.tx_characteristic_uuid);
    if (!wait_bounded(attempt, options_.bluetooth_connect_timeout)) {
      timed_out = true;
    } else {
      // get() rethrows an exception stored by the backend. Turning it into text sends it down the
      // same path as a reported failure, cleanup included.
      try {
        failure = attempt.get();
      } catch (const std::exception& e) {
        failure = std::string(e.what());
      }
    }
  }  // an attempt still under way is abandoned here

  if (!timed_out && !failure) {
    TransportPtr transport = options_.bluetooth->bluetooth_transport_new();
    if (!transport) return TransportError::connection_failed("No Bluetooth adapters found");
    registry_.insert(DataSource::Bluetooth, std::move(transport));
    info("蓝牙连接成功");
    return std::nullopt;
  }
  const std::string limit = std::to_string(options_.bluetooth_connect_timeout.count());
  if (timed_out)
    error("蓝牙连接超时(" + limit + "ms)");
  else
    error("蓝牙底层连接失败: " + *failure);
  cleanup_after_bluetooth_failure();
  return TransportError::connection_failed(timed_out ? "蓝牙连接超时(" + limit + "ms)" : *failure);
}

// Bounded as well, because the writer guard is still held. The result of the cleanup is not read:
// only slowness is logged, and the caller still gets the original connect error.
void TransportManager::cleanup_after_bluetooth_failure() {
  auto cleanup = options_.bluetooth->disconnect_ble_device();
  if (!wait_bounded(cleanup, options_.bluetooth_cleanup_timeout))
    warn("蓝牙失败后清理超时(" + std::to_string(options_.bluetooth_cleanup_timeout.count()) + "ms)");
}

TransportResult TransportManager::disconnect(std::optional<DataSource> source) {
  Writer w(*this);
  // Without a source this ends just the active connection, after which another registered one may
  // become active.
  const auto target = source ? source : registry_.active_source();
  if (!target) {
    info("全部连接已断开");
    return std::nullopt;
  }
  return close_locked(*target);
}

TransportResult TransportManager::send_data(QByteArray data, std::optional<DataSource> source) {
  // Held until send() returns, so a disconnect cannot remove the transport in the middle of the
  // call.
  Reader r(*this);
  TransportPtr transport = registry_.get(source);
  if (!transport || !transport->is_connected()) return TransportError::not_initialized();
  return transport->send(std::move(data));
}

std::optional<DataSource> TransportManager::active_source() {
  Reader r(*this);
  return registry_.active_source();
}

bool TransportManager::is_connected(std::optional<DataSource> source) {
  Reader r(*this);
  return registry_.is_connected(source);
}

bool TransportManager::release_if_current(DataSource source, const std::weak_ptr<Transport>& reporter) {
  TransportPtr dropped;  // released after the lock, so a closing port never runs under it
  bool removed = false;
  {
    Writer w(*this);
    dropped = registry_.get(source);
    removed = registry_.remove_if_current(source, reporter);
    // On a mismatch the registry still holds this transport, so letting go of the copy here does
    // not destroy it.
    if (!removed) dropped.reset();
  }
  return removed;
}

TransportResult transport_manager_connect(const TransportConfig& config) {
  return TransportManager::global().connect(config);
}
TransportResult transport_manager_disconnect(std::optional<DataSource> source) {
  return TransportManager::global().disconnect(source);
}
TransportResult transport_send_data(QByteArray data, std::optional<DataSource> source) {
  return TransportManager::global().send_data(std::move(data), source);
}
std::optional<DataSource> transport_active_source() { return TransportManager::global().active_source(); }
bool transport_is_connected(std::optional<DataSource> source) { return TransportManager::global().is_connected(source); }

}  // namespace corvexa
