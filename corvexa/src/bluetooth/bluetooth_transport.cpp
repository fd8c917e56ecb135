#include "bluetooth/bluetooth_transport.h"

#include "bluetooth/ble_link.h"
#include "util/helper_threads.h"

namespace corvexa {

BluetoothTransport::BluetoothTransport(std::shared_ptr<BleLink> link) : link_(std::move(link)) {}

BluetoothTransport::~BluetoothTransport() {
  // Dropping the object does not close the link, but its loop ends with it:
  // the loop calls its owner's callbacks, which must not outlive the owner.
  state_->running.store(false);
  state_->generation.fetch_add(1);
  std::lock_guard lk(mutex_);
  finish_loop();
}

// Waits for the loop to leave (it looks at its generation at least once per
// pass). From the loop's own thread, in a callback, it can only be let go.
void BluetoothTransport::finish_loop() {
  if (!loop_.joinable()) return;
  if (loop_.get_id() == std::this_thread::get_id()) {
    // It leaves at its next look at the generation; the end of the process
    // joins it, so it never runs past the link and the log it uses.
    adopt_helper(std::move(loop_));
  } else {
    loop_.join();
  }
}

void BluetoothTransport::connect(OnData on_data, OnStatus on_status, OnReceived on_received) {
  if (state_->running.exchange(true)) return;
  std::lock_guard lk(mutex_);
  // A read loop may attach after a close that ran between its lookup of this
  // transport and this call (a disconnect right after a connect). A loop
  // started then would report a loss nobody had, hand its owner's callbacks
  // on past the close, and share the link's notifications with the link's
  // next transport.
  if (closed_) {
    state_->running.store(false);
    return;
  }
  const std::uint64_t generation = state_->generation.load();
  finish_loop();  // an earlier loop has ended or is ending
  loop_ = std::thread(&BluetoothTransport::read_loop, link_, state_, generation, std::move(on_data),
                      std::move(on_status), std::move(on_received));
}

void BluetoothTransport::read_loop(std::shared_ptr<BleLink> link, std::shared_ptr<State> state,
                                   std::uint64_t generation, OnData on_data, OnStatus on_status,
                                   OnReceived on_received) {
  const auto live = [&] { return state->generation.load() == generation; };
  bool last = link->connection_status();
  if (!live()) return;
  state->connected.store(last);
  if (on_status) on_status(last);
  const auto pass = link->timings()(link->timings().loop_pass_ms);
  auto next_check = std::chrono::steady_clock::now() + pass;
  while (last && state->running.load() && live()) {
    // Every chunk waiting now goes on in this pass, oldest first: a burst of
    // small notifications must not queue up behind a fixed pace.
    for (auto& chunk : link->take_notifications(pass)) {
      if (!live()) return;
      const std::uint32_t id = state->message_counter.fetch_add(1);
      // A notification is handed over whole, so the raw bytes and the record are the same chunk.
      if (on_received) on_received(chunk);
      if (on_data) on_data(std::move(chunk), current_time_ms(), id);
    }
    if (!live()) return;
    if (std::chrono::steady_clock::now() < next_check) continue;
    next_check = std::chrono::steady_clock::now() + pass;
    const bool now = link->connection_status();
    if (!live()) return;
    if (now != last) {
      last = now;
      state->connected.store(now);
      if (on_status) on_status(now);
    }
  }
  if (live()) state->running.store(false);
}

TransportResult BluetoothTransport::send(QByteArray data) {
  if (auto err = link_->send_data(std::move(data))) return TransportError::send_failed(*err);
  return std::nullopt;
}

std::shared_future<void> BluetoothTransport::disconnect() {
  {
    std::lock_guard lk(mutex_);
    closed_ = true;
    state_->running.store(false);
    state_->generation.fetch_add(1);
    finish_loop();
  }
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = done->get_future().share();
  auto link = link_;
  auto state = state_;
  run_helper([link, state, done] {
    auto closing = link->disconnect_ble_device();
    if (closing.wait_for(link->timings()(link->timings().close_ms)) != std::future_status::ready) {
      log_line(log_ble_transport(), LogLevel::Warn, "BluetoothTransport: disconnect timeout(2500ms), force close state");
      // The platform close goes on by itself; the link state must not wait for it.
      link->clear_stale_state();
    }
    state->connected.store(false);
    done->set_value();
  });
  return f;
}

}  // namespace corvexa
