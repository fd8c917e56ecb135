#pragma once
// The Bluetooth LE link kind: the backend seam (connect the device, clean up
// after a failed connect, make a transport over the connected device) and the
// kind's opener, which drives a backend with bounded waits. The futures must
// come from promises (std::async futures would block when the opener
// abandons a wait).
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "link/transport.h"

namespace corvexa {

// A backend answer that is already settled: nothing on success, or the
// failure text.
inline std::future<std::optional<std::string>> settled_outcome(std::optional<std::string> failure) {
  std::promise<std::optional<std::string>> p;
  p.set_value(std::move(failure));
  return p.get_future();
}

class BluetoothBackend {
 public:
  virtual ~BluetoothBackend() = default;
  // Ready with nothing on success, or with the failure text.
  virtual std::future<std::optional<std::string>> ble_desktop_connect(
      const std::string& device_id, const std::optional<std::string>& service_uuid,
      const std::optional<std::string>& rx_characteristic_uuid,
      const std::optional<std::string>& tx_characteristic_uuid) = 0;
  virtual std::future<std::optional<std::string>> disconnect_ble_device() = 0;
  virtual TransportPtr bluetooth_transport_new() = 0;
};

// Stands in until a real backend is installed: every connect fails with
// "No Bluetooth adapters found".
class NoAdapterBluetoothBackend final : public BluetoothBackend {
 public:
  std::future<std::optional<std::string>> ble_desktop_connect(const std::string&, const std::optional<std::string>&,
                                                              const std::optional<std::string>&,
                                                              const std::optional<std::string>&) override;
  std::future<std::optional<std::string>> disconnect_ble_device() override;
  TransportPtr bluetooth_transport_new() override { return nullptr; }
};

struct BluetoothLinkOptions {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds cleanup_timeout{3500};
};

// The Bluetooth kind's opener: "Missing bluetooth config" without the
// configuration's member; otherwise connects through `backend` (nothing means
// NoAdapterBluetoothBackend) within the connect time-out, cleans up within
// the clean-up time-out after a failure, and answers the backend's transport.
LinkOpener bluetooth_link_opener(std::shared_ptr<BluetoothBackend> backend, BluetoothLinkOptions options = {});

}  // namespace corvexa
