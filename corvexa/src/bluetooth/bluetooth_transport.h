#pragma once
// The Bluetooth LE transport: the manager's handle on the process's one link
// (BleLink). Its read loop hands every queued notification chunk to on_data,
// each with its own id and in arrival order, and reports the link's status
// on every change; its close is bounded.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "link/transport.h"

namespace corvexa {

class BleLink;

class BluetoothTransport final : public Transport {
 public:
  explicit BluetoothTransport(std::shared_ptr<BleLink> link);
  ~BluetoothTransport() override;

  void connect(OnData on_data, OnStatus on_status, OnReceived on_received = {}) override;
  TransportResult send(QByteArray data) override;
  std::shared_future<void> disconnect() override;
  bool is_connected() const override { return state_->connected.load(); }

 private:
  struct State {
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::atomic<std::uint32_t> message_counter{0};
    // Moves on with every close, so a loop told to stop makes no further call.
    std::atomic<std::uint64_t> generation{0};
  };
  static void read_loop(std::shared_ptr<BleLink> link, std::shared_ptr<State> state, std::uint64_t generation,
                        OnData on_data, OnStatus on_status, OnReceived on_received);
  void finish_loop();  // with mutex_ held

  std::shared_ptr<BleLink> link_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex mutex_;
  std::thread loop_;
  bool closed_ = false;  // with mutex_ held; a closed transport never starts a loop again
};

}  // namespace corvexa
