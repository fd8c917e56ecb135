#pragma once
// What the manager needs of the Bluetooth LE side: connect the device, clean up
// after a failed connect, and make a transport over the connected device. The
// futures must come from promises (std::async futures would block when the
// manager abandons a wait).
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "transport/api.h"

namespace corvexa {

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

}  // namespace corvexa
