/*
 * Declares both fakes as implementations of Transport and BluetoothBackend, so the code under test
 * reaches them through its usual interfaces. A test scripts outcomes, lets that code connect, then
 * picks a transport from transports() to deliver data or drop the link, and finally checks the
 * counters and recorded sends. Flags and counters read without a lock are atomic; the other state
 * is guarded by the object's mutex.
 */
#pragma once
// A scriptable Bluetooth LE backend and transport, so the manager's and the
// read loop's Bluetooth paths can be driven without an adapter.
#include <atomic>
#include <mutex>
#include <vector>

#include "bluetooth/bluetooth_backend.h"

namespace corvexa {

class FakeBluetoothTransport final : public Transport, public std::enable_shared_from_this<FakeBluetoothTransport> {
 public:
  void connect(OnData on_data, OnStatus on_status, OnReceived on_received = {}) override;
  TransportResult send(QByteArray data) override;
  std::shared_future<void> disconnect() override;
  bool is_connected() const override { return connected_.load(); }

  // Script.
  void set_send_result(TransportResult result);
  // Affects later disconnect calls only; a future that already hangs stays unready.
  void set_disconnect_hangs(bool hangs) { disconnect_hangs_ = hangs; }
  // Hands `data` to on_data with the transport's own counter as id.
  void deliver(QByteArray data);
  // The link drops by itself: connected false, on_status(false) once.
  void drop_link();

  std::vector<QByteArray> sent() const;
  // Counts repeated calls too, even those that changed nothing.
  int connect_calls() const { return connect_calls_.load(); }
  int disconnect_calls() const { return disconnect_calls_.load(); }

 private:
  mutable std::mutex mutex_;
  OnData on_data_;
  OnStatus on_status_;
  OnReceived on_received_;
  bool started_ = false;
  // A new fake is connected before connect is called, and once this turns false nothing sets it
  // back.
  std::atomic<bool> connected_{true};
  std::atomic<bool> disconnect_hangs_{false};
  std::atomic<int> connect_calls_{0};
  std::atomic<int> disconnect_calls_{0};
  std::uint32_t counter_ = 0;
  TransportResult send_result_;
  std::vector<QByteArray> sent_;
  // Keeps the promises of hanging disconnects alive as long as the fake, so their futures stay
  // pending.
  std::vector<std::shared_ptr<std::promise<void>>> hung_;
};

class FakeBluetoothBackend final : public BluetoothBackend {
 public:
  // Hang gives a future that stays pending while the backend lives.
  enum class Outcome { Succeed, Fail, Hang };

  // The outcome stays in force for all later calls until it is scripted again; the text matters
  // only for Fail.
  void script_connect(Outcome outcome, std::string failure_text = {});
  void script_cleanup(Outcome outcome, std::string failure_text = {});

  std::future<std::optional<std::string>> ble_desktop_connect(const std::string& device_id,
                                                              const std::optional<std::string>& service_uuid,
                                                              const std::optional<std::string>& rx,
                                                              const std::optional<std::string>& tx) override;
  std::future<std::optional<std::string>> disconnect_ble_device() override;
  TransportPtr bluetooth_transport_new() override;

  int connect_calls() const;
  int cleanup_calls() const;
  std::string last_device_id() const;
  // The transports handed out, newest last.
  std::vector<std::shared_ptr<FakeBluetoothTransport>> transports() const;

 private:
  // Needs mutex_ to be held by the caller.
  std::future<std::optional<std::string>> answer(Outcome outcome, const std::string& text);

  mutable std::mutex mutex_;
  Outcome connect_outcome_ = Outcome::Succeed;
  std::string connect_text_;
  Outcome cleanup_outcome_ = Outcome::Succeed;
  std::string cleanup_text_;
  int connect_calls_ = 0;
  int cleanup_calls_ = 0;
  std::string last_device_id_;
  std::vector<std::shared_ptr<FakeBluetoothTransport>> transports_;
  std::vector<std::shared_ptr<std::promise<std::optional<std::string>>>> hung_;
};

}  // namespace corvexa
