#pragma once
// A scriptable Bluetooth LE platform, in process: adapters (none, several,
// powered off, a state query that fails or never answers), advertisers whose
// name and signal change, devices with a GATT table and an MTU, and per
// operation delays, failures and hangs.
//
// It keeps QtBluetooth's life cycle where the link depends on it: the
// services of a device exist only from a discovery on the current connection
// until that connection ends; after it every use of them fails. A GATT step
// that has not answered (a scripted hang) ends with an error when the
// connection goes down, whether by a disconnect, a lost link, a restart of the
// device or a controller error. A device may bridge its UART service
// to a byte stream (a pseudo-terminal with the device emulator behind it):
// writes to its write-side characteristic go out on the stream, and what
// comes back is notified on its notify side in pieces of at most MTU - 3.
//
// Selected only by tests and by the test-only start-up setting
// BELVARIN_TEST_BLUETOOTH (a scenario file, see load_fake_ble_scenario).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bluetooth/ble_platform.h"

namespace corvexa {

// How one scripted operation answers.
struct FakeBleOp {
  enum class Mode { Succeed, Fail, Hang } mode = Mode::Succeed;
  std::string error;
  int delay_ms = 0;
  // Applies to the next `times` calls (negative: every call), then the
  // operation succeeds again.
  int times = -1;

  static FakeBleOp fail(std::string text, int times = -1) { return {Mode::Fail, std::move(text), 0, times}; }
  static FakeBleOp hang(int times = -1) { return {Mode::Hang, {}, 0, times}; }
  static FakeBleOp delay(int ms, int times = -1) { return {Mode::Succeed, {}, ms, times}; }
};

class FakeBleDevice;

class FakeNotificationStream final : public BleNotificationStream {
 public:
  void start(std::function<void(BleNotification)> on_value, std::function<void()> on_end) override;
  void cancel() override;
  void deliver(const BleNotification& n);
  void end();
  bool active() const;

 private:
  mutable std::mutex mutex_;
  std::function<void(BleNotification)> on_value_;
  std::function<void()> on_end_;
  bool cancelled_ = false, ended_ = false;
};

class FakeBleDevice final : public BlePeripheral, public std::enable_shared_from_this<FakeBleDevice> {
 public:
  explicit FakeBleDevice(std::string address, std::string name = {}, std::optional<std::int16_t> rssi = std::nullopt);
  ~FakeBleDevice() override;

  // The usual UART service: FFE0 with FFE1 (write, write without response)
  // and FFE2 (notify).
  static std::vector<BleService> uart_table();

  // What a step waiting on a connection that goes down ends with.
  static constexpr const char* kLinkLostText = "Remote device disconnected";
  // What every use of a service that a disconnect invalidated ends with.
  static constexpr const char* kInvalidServiceText = "OperationError: the service is no longer valid";

  // Script. The GATT table the device offers; a discovery on a connection
  // makes it known for that connection only.
  void set_services(std::vector<BleService> services);
  void set_mtu(int mtu);
  void set_name(std::optional<std::string> name);
  void set_rssi(std::optional<std::int16_t> rssi);
  void script(const std::string& operation, FakeBleOp op);  // connect, disconnect, is_connected, discover,
                                                            // subscribe, notifications, write, read, properties
  void set_read_value(QByteArray value);
  // While set, the platform keeps reporting the device connected after a disconnect.
  void set_stays_connected(bool stays);
  // A notification from the device on `characteristic` (default: FFE2 of FFE0).
  void notify(QByteArray value, std::string characteristic = "0000ffe2-0000-1000-8000-00805f9b34fb",
              std::string service = "0000ffe0-0000-1000-8000-00805f9b34fb");
  // The device goes away: not connected, its services invalid, its
  // notification streams end, every waiting step fails with kLinkLostText.
  void drop_link();
  // The device restarts (its firmware, or a power cycle): the link drops as
  // above and the device comes back with `services` (its table so far when
  // empty), ready for a new connection.
  void restart(std::vector<BleService> services = {});
  // The controller reports an error: the link drops and every waiting step
  // fails with `text` at once.
  void controller_error(const std::string& text);
  // Steps waiting for an answer (scripted hangs of connect, discover,
  // subscribe, write and read) that have not ended yet.
  int waiting_steps() const;
  // Discoveries made (each one on a connection).
  int discoveries() const;
  // Writes go to this as well (the UART bridge).
  void on_write(std::function<void(QByteArray)> sink);
  // Bridges the UART service to the byte stream at `path` (a pseudo-terminal):
  // false when it cannot be opened. `interval_ms` spaces the notifications.
  bool bridge_uart(const std::string& path, int interval_ms = 0);

  // What happened.
  struct Write {
    std::string characteristic;
    QByteArray value;
    bool with_response;
  };
  std::vector<Write> writes() const;
  int calls(const std::string& operation) const;
  bool connected() const { return connected_.load(); }
  int active_streams() const;

  // BlePeripheral
  std::string address() const override { return address_; }
  BleFuture<std::optional<BlePeripheralProperties>> properties() override;
  BleDone connect() override;
  BleDone disconnect() override;
  BleFuture<bool> is_connected() override;
  std::vector<BleService> services() override;
  BleDone discover_services() override;
  BleDone subscribe(const BleCharacteristic& characteristic) override;
  Expected<std::shared_ptr<BleNotificationStream>, std::string> notifications() override;
  BleDone write(const BleCharacteristic& characteristic, QByteArray value, bool with_response) override;
  BleFuture<QByteArray> read(const BleCharacteristic& characteristic) override;
  int mtu() override;

 private:
  // The scripted outcome of one call: nothing (go on), or the failure text;
  // `hang` set when the call must never answer.
  std::optional<std::string> take(const std::string& operation, bool& hang, int& delay_ms);
  // Ends the connection: see drop_link and controller_error.
  void link_down(const std::string& reason);
  // Whether `c` belongs to a service discovered on the current connection.
  bool service_valid(const BleCharacteristic& c) const;
  template <class T>
  std::shared_future<T> answer(const std::string& operation, std::function<T()> on_success,
                               std::function<T(const std::string&)> on_failure);

  const std::string address_;
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
  std::optional<std::int16_t> rssi_;
  std::vector<BleService> table_;
  bool known_ = false;  // discovered on the current connection
  int discoveries_ = 0;
  // Waiting steps: each ends with the text it is given.
  std::uint64_t next_step_ = 0;
  std::map<std::uint64_t, std::function<void(const std::string&)>> waiting_;
  int mtu_ = 23;
  QByteArray read_value_;
  bool stays_connected_ = false;
  std::atomic<bool> connected_{false};
  std::map<std::string, FakeBleOp> ops_;
  std::map<std::string, int> calls_;
  std::vector<Write> writes_;
  std::vector<std::shared_ptr<FakeNotificationStream>> streams_;
  std::set<std::string> subscribed_;
  std::function<void(QByteArray)> write_sink_;
  // The UART bridge.
  int uart_fd_ = -1;
  std::thread uart_reader_;
  std::atomic<bool> uart_stop_{false};
};

class FakeBleEvents final : public BleEventStream {
 public:
  std::optional<BleScanEvent> next(std::chrono::milliseconds limit) override;
  void push(BleScanEvent e);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<BleScanEvent> events_;
};

class FakeBleAdapter final : public BleAdapter {
 public:
  // The power state the adapter answers; nullopt with `state_op` scripts failures and hangs.
  void set_state(BleCentralState state) { state_ = state; }
  void script(const std::string& operation, FakeBleOp op);  // state, events, start_scan, stop_scan, peripherals
  // A device in range: reported when a scan runs (and at once when one runs now).
  void advertise(std::shared_ptr<FakeBleDevice> device);
  // Its name or signal changed while advertising: an Updated event.
  void update(const std::string& id);
  // It went away: a Disconnected event; a connect no longer finds it.
  void vanish(const std::string& id);
  // A device this adapter has seen already (as after a scan), without a scan.
  void remember(std::shared_ptr<FakeBleDevice> device);
  bool scanning() const { return scanning_.load(); }
  int calls(const std::string& operation) const;

  BleFuture<BleCentralState> central_state() override;
  Expected<std::shared_ptr<BleEventStream>, std::string> events() override;
  BleDone start_scan() override;
  BleDone stop_scan() override;
  Expected<std::vector<BlePeripheralPtr>, std::string> peripherals() override;
  Expected<BlePeripheralPtr, std::string> peripheral(const std::string& id) override;

 private:
  std::optional<std::string> take(const std::string& operation, bool& hang);
  void publish(BleScanEvent e);

  mutable std::mutex mutex_;
  std::atomic<BleCentralState> state_{BleCentralState::PoweredOn};
  std::map<std::string, FakeBleOp> ops_;
  std::map<std::string, int> calls_;
  std::vector<std::shared_ptr<FakeBleDevice>> in_range_;
  std::vector<std::shared_ptr<FakeBleDevice>> seen_;
  std::vector<std::weak_ptr<FakeBleEvents>> listeners_;
  std::atomic<bool> scanning_{false};
};

class FakeBlePlatform final : public BlePlatform {
 public:
  void add_adapter(std::shared_ptr<FakeBleAdapter> adapter);
  void remove_adapters();
  void fail_listing(std::optional<std::string> text) { listing_error_ = std::move(text); }
  int listings() const { return listings_.load(); }

  Expected<std::vector<BleAdapterPtr>, std::string> adapters() override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeBleAdapter>> adapters_;
  std::optional<std::string> listing_error_;
  std::atomic<int> listings_{0};
};

// Reads a scenario file (JSON):
//   {"adapters": [{"state": "on"|"off"|"unknown"}],            default: one adapter, on
//    "devices": [{"address": "C8:47:8C:01:2A:F0", "name": "K-VAK-1", "rssi": -60,
//                 "mtu": 23, "uart": "/dev/pts/N", "notify_interval_ms": 0,
//                 "known": true}]}                            known: seen without a scan
// Every device advertises; one with "uart" is bridged to that stream.
Expected<std::shared_ptr<FakeBlePlatform>, std::string> load_fake_ble_scenario(const std::string& path);

}  // namespace corvexa
