/*
 * Keeps the live link of each source in a registry and runs connect, disconnect, send and lookup
 * under one reader/writer lock. A connect closes the source's old link, calls the opener of its
 * kind and stores the transport it gets; that source then serves the calls that name none. The
 * registry itself closes nothing: close_locked does that and drops the entry once the close has
 * finished. A link lost on its own leaves through release_if_current instead.
 */
#include "manager/transport_manager.h"

#include "util/log.h"

namespace corvexa {

namespace {
void info(const std::string& m) { log_connect(LogLevel::Info, m); }
void error(const std::string& m) { log_connect(LogLevel::Error, m); }

std::string name_of(DataSource s) { return std::string(data_source_name(s)); }
}  // namespace

// ---- registry -------------------------------------------------------------

TransportPtr TransportRegistry::get(std::optional<DataSource> source) const {
  // A named source without a link gives null; it does not fall back to the active one.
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
  active_source_ = source;
}

void TransportRegistry::remove(DataSource source) {
  if (transports_.erase(source) == 0) return;
  // Keeps the rule that the active source has an entry or is empty. The lowest remaining source
  // takes over: with Bluetooth and WiFi left, Bluetooth becomes active.
  if (active_source_ == source) {
    if (transports_.empty())
      active_source_.reset();
    else
      active_source_ = transports_.begin()->first;
  }
}

bool TransportRegistry::remove_if_current(DataSource source, const std::weak_ptr<Transport>& reporter) {
  const auto it = transports_.find(source);
  if (it == transports_.end()) return false;
  // Two handles of one transport share a control block, so neither sorts before the other.
  const TransportPtr& current = it->second;
  // Owner comparison stays exact even when the reporter has since been freed.
  const bool same = !reporter.owner_before(current) && !current.owner_before(reporter);
  if (!same) return false;
  remove(source);
  return true;
}

// ---- manager --------------------------------------------------------------

TransportManager::TransportManager(TransportManagerOptions options)
    : options_(std::move(options)), openers_(std::move(options_.openers)) {
  // Openers passed in the options win over the defaults. options_ is declared before openers_, so
  // it is already filled when its map is moved out, and its other settings remain for the
  // defaults.
  if (!openers_.contains(DataSource::Serial)) openers_.emplace(DataSource::Serial, serial_link_opener(options_.serial));
  if (!openers_.contains(DataSource::Bluetooth))
    openers_.emplace(DataSource::Bluetooth, default_bluetooth_opener(options_.bluetooth));
}

LinkOpener TransportManager::default_bluetooth_opener(std::shared_ptr<BluetoothBackend> backend) const {
  return bluetooth_link_opener(std::move(backend),
                               {options_.bluetooth_connect_timeout, options_.bluetooth_cleanup_timeout});
}

TransportManager& TransportManager::global() {
  static TransportManager manager;
  return manager;
}

void TransportManager::set_bluetooth_backend(std::shared_ptr<BluetoothBackend> backend) {
  // connect reads openers_ under the same lock. A live Bluetooth link stays as it is; the new
  // backend counts from the next connect.
  Writer w(*this);
  openers_[DataSource::Bluetooth] = default_bluetooth_opener(std::move(backend));
}

// The caller must hold the writer lock. A source without a link counts as closed.
TransportResult TransportManager::close_locked(DataSource source) {
  TransportPtr transport = registry_.get(source);
  if (!transport) return std::nullopt;
  std::shared_future<void> closed = transport->disconnect();
  // After a time-out the entry stays, so a later disconnect or connect asks the same transport to
  // close again, and no second link is opened beside one that is still closing.
  if (closed.wait_for(options_.close_timeout) == std::future_status::ready) {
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
  // The old link goes first, and if it does not close, the connect ends here with that error. If
  // the opener fails later, the old link is already gone.
  if (registry_.get(config.source)) {
    if (auto failure = close_locked(config.source)) return failure;
  }
  const auto opener = openers_.find(config.source);
  if (opener == openers_.end()) return TransportError::other("暂不支持此数据源类型");
  auto opened = opener->second(config);
  if (!opened) return std::move(opened).error();
  registry_.insert(config.source, std::move(*opened));
  return std::nullopt;
}

TransportResult TransportManager::disconnect(std::optional<DataSource> source) {
  Writer w(*this);
  const auto target = source ? source : registry_.active_source();
  if (!target) {
    info("全部连接已断开");
    return std::nullopt;
  }
  return close_locked(*target);
}

TransportResult TransportManager::send_data(QByteArray data, std::optional<DataSource> source) {
  Reader r(*this);
  TransportPtr transport = registry_.get(source);
  // A link that is registered but down gives the same error as no link at all.
  if (!transport || !transport->is_connected()) return TransportError::not_initialized();
  // The read lock taken above keeps a connect or disconnect from removing the link between the
  // check and the end of the write.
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
    // The copy is taken before the removal, so erasing the entry does not drop the last reference
    // under the lock.
    dropped = registry_.get(source);
    removed = registry_.remove_if_current(source, reporter);
    // Here the entry, if there is one, is a newer link that the registry still holds. Letting go
    // under the lock means this copy cannot become its last owner.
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
