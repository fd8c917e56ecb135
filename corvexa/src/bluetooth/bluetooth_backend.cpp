/*
 * Runs a Bluetooth connect as one bounded sequence over whichever backend it is given: start the
 * attempt, wait for its outcome, then either fetch a transport or clean up and answer an error. A
 * time-out and a reported failure share the same clean-up path and differ only in their texts. The
 * opener returned at the end carries the backend and the limits, so a caller supplies just the
 * configuration.
 */
#include "bluetooth/bluetooth_backend.h"

#include <exception>

#include "util/log.h"

namespace corvexa {

namespace {
// Keeps an absent value apart from an empty one in the log: None against Some("").
std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : std::string("None");
}

template <class T>
bool wait_bounded(std::future<T>& f, std::chrono::milliseconds limit) {
  // True means get() will not block. A deferred future never becomes ready here, so it counts as
  // timed out.
  return f.wait_for(limit) == std::future_status::ready;
}

void cleanup_after_failure(BluetoothBackend& backend, std::chrono::milliseconds limit) {
  auto cleanup = backend.disconnect_ble_device();
  // The clean-up's own error text is not read; the caller gets the connect failure instead.
  if (!wait_bounded(cleanup, limit))
    log_connect(LogLevel::Warn, "蓝牙失败后清理超时(" + std::to_string(limit.count()) + "ms)");
}

Expected<TransportPtr, TransportError> open_bluetooth_link(BluetoothBackend& backend, const BluetoothLinkOptions& options,
                                                           const TransportConfig& config) {
  log_connect(LogLevel::Info, "蓝牙连接开始");
  if (!config.bluetooth) return unexpected(TransportError::connection_failed("Missing bluetooth config"));
  const BluetoothConnectConfig& b = *config.bluetooth;
  log_connect(LogLevel::Info, "蓝牙参数 device_id=" + b.device_id + " service_uuid=" + optional_text(b.service_uuid) +
                                  " rx=" + optional_text(b.rx_characteristic_uuid) +
                                  " tx=" + optional_text(b.tx_characteristic_uuid));

  std::optional<std::string> failure;
  bool timed_out = false;
  {
    auto attempt =
        backend.ble_desktop_connect(b.device_id, b.service_uuid, b.rx_characteristic_uuid, b.tx_characteristic_uuid);
    if (!wait_bounded(attempt, options.connect_timeout)) {
      timed_out = true;
    } else {
      try {
        // get() rethrows an exception stored in the promise, including the broken-promise error
        // when a backend drops it unset.
        failure = attempt.get();
      } catch (const std::exception& e) {
        failure = std::string(e.what());
      }
    }
  }  // an attempt still under way is abandoned here

  if (!timed_out && !failure) {
    TransportPtr transport = backend.bluetooth_transport_new();
    if (!transport) return unexpected(TransportError::connection_failed("No Bluetooth adapters found"));
    log_connect(LogLevel::Info, "蓝牙连接成功");
    return transport;
  }
  const std::string limit = std::to_string(options.connect_timeout.count());
  // Without a time-out, failure is set here, so dereferencing it is valid.
  if (timed_out)
    log_connect(LogLevel::Error, "蓝牙连接超时(" + limit + "ms)");
  else
    log_connect(LogLevel::Error, "蓝牙底层连接失败: " + *failure);
  // With the default limits the two waits add up to at most 12000 + 3500 = 15500 ms.
  cleanup_after_failure(backend, options.cleanup_timeout);
  return unexpected(TransportError::connection_failed(timed_out ? "蓝牙连接超时(" + limit + "ms)" : *failure));
}
}  // namespace

std::future<std::optional<std::string>> NoAdapterBluetoothBackend::ble_desktop_connect(
    const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
    const std::optional<std::string>&) {
  return settled_outcome(std::string("No Bluetooth adapters found"));
}

std::future<std::optional<std::string>> NoAdapterBluetoothBackend::disconnect_ble_device() {
  return settled_outcome(std::nullopt);
}

LinkOpener bluetooth_link_opener(std::shared_ptr<BluetoothBackend> backend, BluetoothLinkOptions options) {
  // Guarantees the dereference in the opener below.
  if (!backend) backend = std::make_shared<NoAdapterBluetoothBackend>();
  // Shared ownership keeps the backend alive as long as any copy of the opener.
  return [backend = std::move(backend), options](const TransportConfig& config) {
    return open_bluetooth_link(*backend, options, config);
  };
}

}  // namespace corvexa
