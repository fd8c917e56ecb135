#pragma once
// The receive side of a serial link: a bounded queue of raw chunks filled by
// the port's I/O thread, and a loop on a thread of its own that cuts the bytes
// into lines, flushes an unterminated rest after a quiet 50 ms, and hands each
// piece to the data callback with a time stamp and a process-wide id. The
// optional received callback gets every batch of raw bytes the moment the
// loop takes it, before any line is cut from it, so a reader that frames the
// stream itself never waits for the quiet time. A CR at
// the very end of what has arrived is held back until the next chunk shows
// whether an LF follows (or the quiet-time flush hands it over), so CR LF stays
// one line end however the reads split it. A mark queued between the chunks is
// reached once everything queued ahead of it has been handed over, the rest
// still waiting for its line end included.
#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <atomic>

#include "link/transport.h"

namespace corvexa {

// A function called exactly once: by `call`, or else when the last owner lets
// go of it, so whoever waits for it is answered even when the link ends first.
class OnceCall {
 public:
  explicit OnceCall(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OnceCall() { call(); }
  OnceCall(const OnceCall&) = delete;
  OnceCall& operator=(const OnceCall&) = delete;
  void call() {
    if (auto fn = std::exchange(fn_, nullptr)) fn();
  }

 private:
  std::function<void()> fn_;
};
using OnceCallPtr = std::shared_ptr<OnceCall>;

class ChunkQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 100;
  explicit ChunkQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  enum class PushResult { Queued, Full, ReceiverGone };
  // Never waits: a full queue answers Full, and the producer waits for the
  // space callback before it tries again.
  PushResult try_push(QByteArray chunk);
  // Queues `rest` (when not empty) and then `mark`, whatever the room: the
  // loop reaches the mark once everything ahead of it is handed over. A queue
  // whose receiver is gone takes nothing (and the mark is called when dropped).
  PushResult push_mark(QByteArray rest, OnceCallPtr mark);
  // Closing the sending end: what is queued can still be taken, then Closed.
  void close_sender();
  // Closing the receiving end: later pushes fail at once, a waiting pop returns Stopped.
  void close_receiver();
  // Called (from the receiving thread, without locks held) whenever a pop
  // makes room after a push found the queue full.
  void set_space_callback(std::function<void()> callback);

  enum class PopResult { Chunk, Mark, Timeout, Closed, Stopped };
  // A mark at the front goes to `mark` (Mark); without one it is called here.
  PopResult pop(QByteArray& out, std::optional<std::chrono::steady_clock::time_point> deadline,
                OnceCallPtr* mark = nullptr);
  // Every chunk already queued up to the first mark, without waiting.
  std::deque<QByteArray> take_all();
  // Waits until the deadline or until the receiving end is closed; true at the deadline.
  bool sleep_until(std::chrono::steady_clock::time_point deadline);

  std::size_t size() const;

 private:
  void notify_space_if_needed(std::unique_lock<std::mutex>& lk);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  struct Item {
    QByteArray bytes;
    OnceCallPtr mark;  // set: a mark, no bytes
  };
  std::deque<Item> chunks_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool producer_waiting_ = false;
  std::function<void()> space_callback_;
};

struct ReceiveLoopOptions {
  std::chrono::milliseconds flush_interval{50};
  // A rest without any line end is handed over once it reaches this size, so a
  // device streaming without CR/LF cannot grow the buffer or one event without bound.
  std::size_t line_cap_bytes = 64 * 1024;
};

class ReceiveLoop {
 public:
  ReceiveLoop(std::shared_ptr<ChunkQueue> queue, OnData on_data, ReceiveLoopOptions options = {},
              OnReceived on_received = {});
  ~ReceiveLoop();  // stops and joins
  ReceiveLoop(const ReceiveLoop&) = delete;
  ReceiveLoop& operator=(const ReceiveLoop&) = delete;

  void start();
  // Ends the loop at the wait it is in (what is still buffered is discarded) and joins.
  void stop();
  // True once the loop ended because its queue closed (after handing over the rest).
  bool finished() const;

 private:
  // Owned jointly with the thread, so a loop stopped from inside its own
  // callback can finish its current step after the owner is gone.
  struct State {
    std::shared_ptr<ChunkQueue> queue;
    OnData on_data;
    OnReceived on_received;
    ReceiveLoopOptions options;
    std::atomic<bool> finished{false};
  };
  static void run(const std::shared_ptr<State>& state);
  static void hand_over(State& state, QByteArray piece);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Next value of the process-wide receive counter (first is 1; wraps to 0).
// The counter's lock is held while `deliver` runs, so ids reach consumers in order.
void with_next_rx_sequence(const std::function<void(std::uint32_t id)>& deliver);

}  // namespace corvexa
