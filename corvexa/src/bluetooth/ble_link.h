#pragma once
// The process's one Bluetooth LE link over a BlePlatform: the cached adapter,
// the link state (device, notify-side RX and write-side TX characteristics,
// the notification reader and its queue), the connect pipeline, the close and
// stale-state clearing, GATT writes and reads, and scanning.
//
// All link state sits behind one mutex that is only ever held for a copy or
// an assignment, never across a platform wait, so no two holds can wait on
// each other. Every platform wait is bounded (BleTimings); the bounds scale
// together so tests can run them in milliseconds.
//
// Every operation blocks its caller: run them on worker threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_platform.h"
#include "bluetooth/bluetooth_backend.h"
#include "link/types.h"
#include "util/log.h"

namespace corvexa {

struct BleTimings {
  // Every bound below is multiplied by it; 1 in the product.
  double scale = 1.0;
  int adapter_state_ms = 2000;
  int disconnect_attempt_ms = 2000;
  int settle_window_ms = 1200;
  int connection_query_ms = 300;
  int settle_pause_ms = 80;
  int write_ms = 3000;  // per GATT write
  int read_ms = 1000;   // per GATT read
  int close_ms = 2500;  // the transport's close
  int loop_pass_ms = 30;
  int scan_tick_ms = 200;
  int scan_prestop_ms = 100;
  int scan_default_secs = 3;
  int scan_max_secs = 300;
  // Notification chunks kept waiting at most; beyond it the oldest goes.
  std::size_t queue_limit = 4096;

  std::chrono::microseconds operator()(double ms) const {
    return std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0 * scale));
  }
};

inline constexpr const char* DEFAULT_SERVICE_UUID = "0000FFE0-0000-1000-8000-00805F9B34FB";
inline constexpr const char* DEFAULT_TX_CHARACTERISTIC_UUID = "0000FFE1-0000-1000-8000-00805F9B34FB";
inline constexpr const char* DEFAULT_RX_CHARACTERISTIC_UUID = "0000FFE2-0000-1000-8000-00805F9B34FB";

const QLoggingCategory& log_ble_platform();   // "corvexa::bluetooth::platforms::windows"
const QLoggingCategory& log_ble_transport();  // "corvexa::transport::bluetooth_transport"

// One scan result: JSON {name, id, address, rssi, services}.
struct BleDeviceInfo {
  std::string name;
  std::string id;
  std::string address;
  std::int16_t rssi = 0;
};
Json to_json(const std::vector<BleDeviceInfo>& list);

// One receive step of the command: a chunk, nothing, or an error text.
struct BleReceived {
  enum class Kind { Chunk, Nothing, Error } kind = Kind::Nothing;
  QByteArray chunk;
  std::string error;
};

// What the link holds, for tests and status displays.
struct BleSlotView {
  bool device = false, rx = false, tx = false, reader = false;
  std::size_t queued = 0;
  std::optional<BleCharacteristic> rx_characteristic, tx_characteristic;
};

bool ble_uuid_matches(const std::string& uuid, const std::optional<std::string>& requested, const std::string& fallback);
Expected<std::vector<BleService>, std::string> select_service_candidates(const std::vector<BleService>& services,
                                                                        const std::optional<std::string>& requested,
                                                                        const std::string& fallback);

class BleLink final : public BluetoothBackend, public std::enable_shared_from_this<BleLink> {
 public:
  static std::shared_ptr<BleLink> create(std::shared_ptr<BlePlatform> platform, BleTimings timings = {});

  const BleTimings& timings() const { return timings_; }

  // Adapter access: the first adapter listed is kept for the rest of the process.
  Expected<BleAdapterPtr, std::string> get_adapter();
  std::optional<std::string> check_adapter_state(const BleAdapterPtr& adapter);

  // ble_desktop_connect, run on the caller's thread. Nothing on success.
  std::optional<std::string> connect(const std::string& device_id, const std::optional<std::string>& service_uuid,
                                     const std::optional<std::string>& rx_uuid,
                                     const std::optional<std::string>& tx_uuid);
  // ble_disconnect: always succeeds; the link state is empty afterwards.
  void disconnect();
  void clear_stale_state();
  // get_connection_status
  bool connection_status();

  std::optional<std::string> send_data(QByteArray data);
  // The command's receive step: the oldest queued chunk, else one GATT read.
  BleReceived receive_data();
  // The read loop's step: every queued chunk in arrival order (never an
  // empty one), without touching the device. Waits up to `limit` for the
  // first when none is queued.
  std::vector<QByteArray> take_notifications(std::chrono::microseconds limit);

  // Scanning: one scan at a time (a second waits for the first). `publish`
  // null: the list scan, answering the list; else the streaming scan, which
  // emits the list on change and once at the end, answering an empty list.
  Expected<std::vector<BleDeviceInfo>, std::string> scan(
      std::optional<std::uint64_t> duration_secs,
      const std::function<void(const std::vector<BleDeviceInfo>&)>& publish = nullptr);
  void stop_scan();
  // Scans entered and not yet ended, the running one and those waiting for
  // their turn: what a stop asked for now will end.
  int scans_pending() const { return scans_pending_.load(); }

  BleSlotView state_view() const;

  // BluetoothBackend: the manager's opener drives the link through these.
  std::future<std::optional<std::string>> ble_desktop_connect(const std::string& device_id,
                                                              const std::optional<std::string>& service_uuid,
                                                              const std::optional<std::string>& rx,
                                                              const std::optional<std::string>& tx) override;
  std::future<std::optional<std::string>> disconnect_ble_device() override;
  TransportPtr bluetooth_transport_new() override;

 private:
  BleLink(std::shared_ptr<BlePlatform> platform, BleTimings timings);
  std::optional<std::string> pipeline(const BlePeripheralPtr& device, const std::optional<std::string>& service_uuid,
                                      const std::optional<std::string>& rx_uuid,
                                      const std::optional<std::string>& tx_uuid, std::uint64_t epoch);

  std::shared_ptr<BlePlatform> platform_;
  BleTimings timings_;

  std::mutex adapter_mutex_;
  BleAdapterPtr adapter_;

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  BlePeripheralPtr device_;
  std::optional<BleCharacteristic> rx_, tx_;
  std::shared_ptr<BleNotificationStream> reader_;
  std::uint64_t reader_id_ = 0;
  std::deque<QByteArray> queue_;
  // Moves on with every close, so a connect abandoned by its caller cannot
  // store its link over a later one.
  std::uint64_t epoch_ = 0;

  std::mutex scan_mutex_;
  std::atomic<bool> scan_stop_requested_{false};
  std::atomic<std::uint64_t> scan_stops_{0};
  std::atomic<int> scans_pending_{0};
};

}  // namespace corvexa
