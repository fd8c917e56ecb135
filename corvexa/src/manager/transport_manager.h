#pragma once
// The process-wide owner of the live links: at most one transport per source,
// the active source, and one lock (served in arrival order) that orders every
// connect, disconnect, send and lookup. Connect and disconnect hold it for
// writing across their slow steps; sends and lookups hold it for reading.
//
// All operations block their caller (a serial connect takes at least the
// 140 ms settle): run them on worker threads, never on the GUI thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "bluetooth/bluetooth_backend.h"
#include "link/transport.h"
#include "serial/serial_transport.h"
#include "util/fifo_lock.h"

namespace corvexa {

struct TransportManagerOptions {
  std::chrono::milliseconds close_timeout{3500};
  // How each link kind is opened. A kind left out gets its default opener,
  // made from the settings below: Serial serial_link_opener(serial),
  // Bluetooth bluetooth_link_opener(bluetooth, the two Bluetooth time-outs).
  // WiFi and Http have none and answer "暂不支持此数据源类型".
  std::map<DataSource, LinkOpener> openers;
  SerialTransportOptions serial;
  std::shared_ptr<BluetoothBackend> bluetooth;  // default: NoAdapterBluetoothBackend
  std::chrono::milliseconds bluetooth_connect_timeout{12000};
  std::chrono::milliseconds bluetooth_cleanup_timeout{3500};
};

// The manager's content: only reachable through a Reader or Writer lock.
class TransportRegistry {
 public:
  // transport_manager_get: the source's transport, or the active source's when none is named.
  TransportPtr get(std::optional<DataSource> source) const;
  // transport_manager_is_connected
  bool is_connected(std::optional<DataSource> source) const;
  std::optional<DataSource> active_source() const { return active_source_; }
  // transport_manager_insert: replaces (without closing) and makes the source active.
  void insert(DataSource source, TransportPtr transport);
  // transport_manager_remove: drops the entry without closing it.
  void remove(DataSource source);
  // Removes the source's entry only if it is still `reporter` (the transport
  // that reported its link lost); a newer link of the source stays. True when removed.
  bool remove_if_current(DataSource source, const std::weak_ptr<Transport>& reporter);

 private:
  std::map<DataSource, TransportPtr> transports_;
  std::optional<DataSource> active_source_;
};

class TransportManager {
 public:
  explicit TransportManager(TransportManagerOptions options = {});
  TransportManager(const TransportManager&) = delete;
  TransportManager& operator=(const TransportManager&) = delete;

  // The process-wide manager, created on first use.
  static TransportManager& global();

  class Reader {
   public:
    explicit Reader(TransportManager& m) : m_(&m) { m_->lock_.lock_shared(); }
    ~Reader() { m_->lock_.unlock_shared(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    const TransportRegistry& operator*() const { return m_->registry_; }
    const TransportRegistry* operator->() const { return &m_->registry_; }

   private:
    TransportManager* m_;
  };
  class Writer {
   public:
    explicit Writer(TransportManager& m) : m_(&m) { m_->lock_.lock(); }
    ~Writer() { m_->lock_.unlock(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    TransportRegistry& operator*() const { return m_->registry_; }
    TransportRegistry* operator->() const { return &m_->registry_; }

   private:
    TransportManager* m_;
  };
  Reader read() { return Reader(*this); }
  Writer write() { return Writer(*this); }

  // transport_manager_connect: closes the source's old transport first, then
  // opens the new link and makes its source active.
  TransportResult connect(const TransportConfig& config);
  // transport_manager_disconnect: the named source, else the active one.
  TransportResult disconnect(std::optional<DataSource> source);
  // transport_send_data: the named source, else the active one; the read lock
  // is held across the transport's send (which bounds its own writes).
  TransportResult send_data(QByteArray data, std::optional<DataSource> source);
  // transport_active_source
  std::optional<DataSource> active_source();
  // transport_is_connected
  bool is_connected(std::optional<DataSource> source);
  // After a lost link: takes the write lock and removes the source's entry if
  // it is still the reporting transport. True when it removed it.
  bool release_if_current(DataSource source, const std::weak_ptr<Transport>& reporter);

  // Replaces the Bluetooth opener with one over `backend` (nothing: no adapter).
  void set_bluetooth_backend(std::shared_ptr<BluetoothBackend> backend);

 private:
  TransportResult close_locked(DataSource source);
  LinkOpener default_bluetooth_opener(std::shared_ptr<BluetoothBackend> backend) const;

  TransportManagerOptions options_;
  std::map<DataSource, LinkOpener> openers_;
  FifoRwLock lock_;
  TransportRegistry registry_;
};

// The operations under their own names, on the process-wide manager.
TransportResult transport_manager_connect(const TransportConfig& config);
TransportResult transport_manager_disconnect(std::optional<DataSource> source);
TransportResult transport_send_data(QByteArray data, std::optional<DataSource> source);
std::optional<DataSource> transport_active_source();
bool transport_is_connected(std::optional<DataSource> source);

}  // namespace corvexa
