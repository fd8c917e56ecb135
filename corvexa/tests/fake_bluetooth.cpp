/*
 * Plays a Bluetooth link and its backend in memory: a test scripts the answers and triggers the
 * events. The backend keeps a shared pointer to each transport it hands out, and a transport
 * stores the callbacks given to connect, then runs them from deliver and drop_link on the calling
 * thread. Each object has its own mutex; callbacks are copied under it and run after it is
 * released, so they may call back into the transport. An outcome must be scripted before the call
 * it should affect.
 */
#include "fake_bluetooth.h"

namespace corvexa {

void FakeBluetoothTransport::connect(OnData on_data, OnStatus on_status, OnReceived on_received) {
  OnStatus report;
  {
    std::lock_guard lk(mutex_);
    ++connect_calls_;
    // A repeated connect is counted but keeps the first callbacks. Nothing resets started_, so a
    // fake cannot be started again after disconnect.
    if (started_) return;
    started_ = true;
    on_data_ = std::move(on_data);
    on_status_ = std::move(on_status);
    on_received_ = std::move(on_received);
    report = on_status_;
  }
  // Like the real transport, it reports the state it finds at its start.
  if (report) report(connected_.load());
}

TransportResult FakeBluetoothTransport::send(QByteArray data) {
  std::lock_guard lk(mutex_);
  // The data is recorded even when the scripted result is an error, so sent() lists attempts.
  sent_.push_back(std::move(data));
  return send_result_;
}

std::shared_future<void> FakeBluetoothTransport::disconnect() {
  ++disconnect_calls_;
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = done->get_future().share();
  std::lock_guard lk(mutex_);
  // A hanging disconnect leaves the link connected and its callbacks in place. The promise must be
  // kept: destroying it would make the future ready with a broken_promise error.
  if (disconnect_hangs_) {
    hung_.push_back(done);
    return f;
  }
  connected_ = false;
  on_data_ = nullptr;
  on_status_ = nullptr;
  on_received_ = nullptr;
  done->set_value();
  return f;
}

void FakeBluetoothTransport::set_send_result(TransportResult result) {
  std::lock_guard lk(mutex_);
  send_result_ = std::move(result);
}

void FakeBluetoothTransport::deliver(QByteArray data) {
  OnData cb;
  OnReceived raw;
  std::uint32_t id;
  {
    std::lock_guard lk(mutex_);
    cb = on_data_;
    raw = on_received_;
    id = ++counter_;
  }
  // The raw callback goes first because the bytes are moved into the other one.
  if (raw) raw(data);
  if (cb) cb(std::move(data), current_time_ms(), id);
}

void FakeBluetoothTransport::drop_link() {
  OnStatus cb;
  {
    std::lock_guard lk(mutex_);
    // The exchange lets only the call that finds the link up report it; after a disconnect or an
    // earlier drop nothing is sent.
    if (!connected_.exchange(false)) return;
    cb = on_status_;
  }
  if (cb) cb(false);
}

std::vector<QByteArray> FakeBluetoothTransport::sent() const {
  std::lock_guard lk(mutex_);
  return sent_;
}

void FakeBluetoothBackend::script_connect(Outcome outcome, std::string failure_text) {
  std::lock_guard lk(mutex_);
  connect_outcome_ = outcome;
  connect_text_ = std::move(failure_text);
}

void FakeBluetoothBackend::script_cleanup(Outcome outcome, std::string failure_text) {
  std::lock_guard lk(mutex_);
  cleanup_outcome_ = outcome;
  cleanup_text_ = std::move(failure_text);
}

// The caller must hold mutex_, since a hanging answer is added to hung_.
std::future<std::optional<std::string>> FakeBluetoothBackend::answer(Outcome outcome, const std::string& text) {
  switch (outcome) {
    case Outcome::Succeed: return settled_outcome(std::nullopt);
    case Outcome::Fail: return settled_outcome(text);
    case Outcome::Hang: break;
  }
  auto p = std::make_shared<std::promise<std::optional<std::string>>>();
  hung_.push_back(p);
  return p->get_future();
}

std::future<std::optional<std::string>> FakeBluetoothBackend::ble_desktop_connect(
    const std::string& device_id, const std::optional<std::string>&, const std::optional<std::string>&,
    const std::optional<std::string>&) {
  std::lock_guard lk(mutex_);
  ++connect_calls_;
  last_device_id_ = device_id;
  return answer(connect_outcome_, connect_text_);
}

std::future<std::optional<std::string>> FakeBluetoothBackend::disconnect_ble_device() {
  std::lock_guard lk(mutex_);
  ++cleanup_calls_;
  return answer(cleanup_outcome_, cleanup_text_);
}

TransportPtr FakeBluetoothBackend::bluetooth_transport_new() {
  auto t = std::make_shared<FakeBluetoothTransport>();
  std::lock_guard lk(mutex_);
  transports_.push_back(t);
  return t;
}

int FakeBluetoothBackend::connect_calls() const {
  std::lock_guard lk(mutex_);
  return connect_calls_;
}
int FakeBluetoothBackend::cleanup_calls() const {
  std::lock_guard lk(mutex_);
  return cleanup_calls_;
}
std::string FakeBluetoothBackend::last_device_id() const {
  std::lock_guard lk(mutex_);
  return last_device_id_;
}
std::vector<std::shared_ptr<FakeBluetoothTransport>> FakeBluetoothBackend::transports() const {
  std::lock_guard lk(mutex_);
  return transports_;
}

}  // namespace corvexa
