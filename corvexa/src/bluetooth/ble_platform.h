#pragma once
// What a Bluetooth LE link needs of the platform, one level below the link:
// adapters and their power state, discovery events, the devices an adapter
// has seen, GATT connect, services, subscription, notifications, writes,
// reads and the MTU. Two implementations: QtBluetooth (qt_platform.h) and a
// scriptable in-process fake (fake_platform.h).
//
// Every slow operation answers a shared future made from a promise, so the
// link can bound each wait and walk away from one that never ends. An
// operation without a result answers an optional error text (nothing = done).
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/expected.h"

namespace corvexa {

using BleDone = std::shared_future<std::optional<std::string>>;
template <class T>
using BleFuture = std::shared_future<Expected<T, std::string>>;

template <class T>
std::shared_future<T> ble_ready(T value) {
  std::promise<T> p;
  p.set_value(std::move(value));
  return p.get_future().share();
}
inline BleDone ble_done(std::optional<std::string> error = std::nullopt) { return ble_ready(std::move(error)); }

// GATT characteristic property bits.
namespace ble_props {
constexpr std::uint8_t Broadcast = 0x01, Read = 0x02, WriteNoResponse = 0x04, Write = 0x08, Notify = 0x10,
                       Indicate = 0x20, SignedWrite = 0x40, Extended = 0x80;
}

struct BleCharacteristic {
  std::string uuid;          // 36 characters, lower case
  std::string service_uuid;  // the service it belongs to
  std::uint8_t properties = 0;
  bool operator==(const BleCharacteristic&) const = default;
};

struct BleService {
  std::string uuid;
  std::vector<BleCharacteristic> characteristics;
};

struct BleNotification {
  std::string characteristic_uuid;
  std::string service_uuid;
  QByteArray value;
};

// A device's notification stream. start() hands every value to `on_value`
// until the stream ends (then `on_end`, once) or cancel() is called; after
// cancel() returns no further call starts.
class BleNotificationStream {
 public:
  virtual ~BleNotificationStream() = default;
  virtual void start(std::function<void(BleNotification)> on_value, std::function<void()> on_end) = 0;
  virtual void cancel() = 0;
};

struct BlePeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;
  // "C8:47:8C:01:2A:F0": six upper-case bytes, most significant first.
  virtual std::string address() const = 0;
  virtual BleFuture<std::optional<BlePeripheralProperties>> properties() = 0;
  virtual BleDone connect() = 0;
  virtual BleDone disconnect() = 0;
  virtual BleFuture<bool> is_connected() = 0;
  // The services the platform currently holds for the device (possibly none).
  virtual std::vector<BleService> services() = 0;
  virtual BleDone discover_services() = 0;
  virtual BleDone subscribe(const BleCharacteristic& characteristic) = 0;
  virtual Expected<std::shared_ptr<BleNotificationStream>, std::string> notifications() = 0;
  virtual BleDone write(const BleCharacteristic& characteristic, QByteArray value, bool with_response) = 0;
  virtual BleFuture<QByteArray> read(const BleCharacteristic& characteristic) = 0;
  // The ATT MTU of the connection (23 until negotiated higher).
  virtual int mtu() = 0;
};
using BlePeripheralPtr = std::shared_ptr<BlePeripheral>;

enum class BleCentralState { PoweredOn, PoweredOff, Unknown };

struct BleScanEvent {
  enum class Kind { Discovered, Updated, Disconnected, Other };
  Kind kind = Kind::Other;
  std::string id;  // the peripheral's address text
};

// The adapter's event stream: next() waits up to `limit` for an event.
class BleEventStream {
 public:
  virtual ~BleEventStream() = default;
  virtual std::optional<BleScanEvent> next(std::chrono::milliseconds limit) = 0;
};

class BleAdapter {
 public:
  virtual ~BleAdapter() = default;
  virtual BleFuture<BleCentralState> central_state() = 0;
  virtual Expected<std::shared_ptr<BleEventStream>, std::string> events() = 0;
  virtual BleDone start_scan() = 0;
  virtual BleDone stop_scan() = 0;
  // Every device this adapter has seen in this process.
  virtual Expected<std::vector<BlePeripheralPtr>, std::string> peripherals() = 0;
  virtual Expected<BlePeripheralPtr, std::string> peripheral(const std::string& id) = 0;
};
using BleAdapterPtr = std::shared_ptr<BleAdapter>;

class BlePlatform {
 public:
  virtual ~BlePlatform() = default;
  virtual Expected<std::vector<BleAdapterPtr>, std::string> adapters() = 0;
};

}  // namespace corvexa
