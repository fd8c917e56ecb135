#include "serial/receive_loop.h"

#include "util/helper_threads.h"
#include "util/log.h"

namespace corvexa {

ChunkQueue::PushResult ChunkQueue::try_push(QByteArray chunk) {
  {
    std::lock_guard lk(mutex_);
    if (receiver_closed_) return PushResult::ReceiverGone;
    if (chunks_.size() >= capacity_) {
      producer_waiting_ = true;
      return PushResult::Full;
    }
    chunks_.push_back(Item{std::move(chunk), nullptr});
  }
  cv_.notify_all();
  return PushResult::Queued;
}

ChunkQueue::PushResult ChunkQueue::push_mark(QByteArray rest, OnceCallPtr mark) {
  {
    std::lock_guard lk(mutex_);
    if (receiver_closed_) return PushResult::ReceiverGone;
    if (!rest.isEmpty()) chunks_.push_back(Item{std::move(rest), nullptr});
    chunks_.push_back(Item{QByteArray(), std::move(mark)});
  }
  cv_.notify_all();
  return PushResult::Queued;
}

void ChunkQueue::close_sender() {
  {
    std::lock_guard lk(mutex_);
    sender_closed_ = true;
  }
  cv_.notify_all();
}

void ChunkQueue::close_receiver() {
  std::deque<Item> dropped;
  {
    std::lock_guard lk(mutex_);
    receiver_closed_ = true;
    dropped.swap(chunks_);
    space_callback_ = nullptr;
  }
  cv_.notify_all();
  // Marks among them are called as they go: outside the lock, as they may report.
  dropped.clear();
}

void ChunkQueue::set_space_callback(std::function<void()> callback) {
  std::lock_guard lk(mutex_);
  space_callback_ = std::move(callback);
}

void ChunkQueue::notify_space_if_needed(std::unique_lock<std::mutex>& lk) {
  if (!producer_waiting_ || chunks_.size() >= capacity_ || !space_callback_) return;
  producer_waiting_ = false;
  auto cb = space_callback_;
  lk.unlock();
  cb();
  lk.lock();
}

ChunkQueue::PopResult ChunkQueue::pop(QByteArray& out,
                                      std::optional<std::chrono::steady_clock::time_point> deadline,
                                      OnceCallPtr* mark) {
  std::unique_lock lk(mutex_);
  auto ready = [&] { return receiver_closed_ || !chunks_.empty() || sender_closed_; };
  for (;;) {
    if (deadline) {
      if (!cv_.wait_until(lk, *deadline, ready)) return PopResult::Timeout;
    } else {
      cv_.wait(lk, ready);
    }
    if (receiver_closed_) return PopResult::Stopped;
    if (chunks_.empty()) return PopResult::Closed;
    Item item = std::move(chunks_.front());
    chunks_.pop_front();
    notify_space_if_needed(lk);
    if (!item.mark) {
      out = std::move(item.bytes);
      return PopResult::Chunk;
    }
    if (mark) {
      *mark = std::move(item.mark);
      return PopResult::Mark;
    }
    // A taker that knows no marks: everything ahead of it has been taken.
    lk.unlock();
    item.mark->call();
    lk.lock();
  }
}

std::deque<QByteArray> ChunkQueue::take_all() {
  std::unique_lock lk(mutex_);
  std::deque<QByteArray> all;
  while (!chunks_.empty() && !chunks_.front().mark) {
    all.push_back(std::move(chunks_.front().bytes));
    chunks_.pop_front();
  }
  notify_space_if_needed(lk);
  return all;
}

bool ChunkQueue::sleep_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mutex_);
  return !cv_.wait_until(lk, deadline, [&] { return receiver_closed_; });
}

std::size_t ChunkQueue::size() const {
  std::lock_guard lk(mutex_);
  return chunks_.size();
}

namespace {
std::mutex g_rx_sequence_mutex;
std::uint32_t g_rx_sequence = 0;
}  // namespace

void with_next_rx_sequence(const std::function<void(std::uint32_t)>& deliver) {
  std::lock_guard lk(g_rx_sequence_mutex);
  ++g_rx_sequence;  // unsigned: wraps to 0 after 4294967295
  deliver(g_rx_sequence);
}

ReceiveLoop::ReceiveLoop(std::shared_ptr<ChunkQueue> queue, OnData on_data, ReceiveLoopOptions options,
                         OnReceived on_received)
    : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
  state_->on_data = std::move(on_data);
  state_->on_received = std::move(on_received);
  state_->options = options;
}

ReceiveLoop::~ReceiveLoop() { stop(); }

void ReceiveLoop::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([state = state_] { run(state); });
}

void ReceiveLoop::stop() {
  state_->queue->close_receiver();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Stopped from its own callback: it ends at its next wait, and the end of
  // the process joins it.
  else if (thread_.joinable()) adopt_helper(std::move(thread_));
}

bool ReceiveLoop::finished() const { return state_->finished.load(); }

void ReceiveLoop::hand_over(State& state, QByteArray piece) {
  if (!state.on_data) return;
  with_next_rx_sequence([&](std::uint32_t id) { state.on_data(std::move(piece), current_time_ms(), id); });
}

void ReceiveLoop::run(const std::shared_ptr<State>& shared) {
  State& st = *shared;
  using clock = std::chrono::steady_clock;
  QByteArray buffer;
  const auto cut_lines = [&] {
    qsizetype start = 0;
    while (start < buffer.size()) {
      qsizetype end = buffer.indexOf('\n', start);
      if (end < 0) end = buffer.indexOf('\r', start);
      if (end < 0) break;
      // A CR that ends the buffer may be the first half of a CR LF split
      // across reads: it waits for the next chunk, and the quiet-time flush
      // still hands it over as a line end when no LF follows. Cutting it at
      // once would leave the LF to arrive as a line of its own.
      if (buffer.at(end) == '\r' && end == buffer.size() - 1) break;
      hand_over(st, buffer.mid(start, end - start + 1));
      start = end + 1;
    }
    if (start > 0) buffer.remove(0, start);
    while (static_cast<std::size_t>(buffer.size()) >= st.options.line_cap_bytes) {
      const auto cap = static_cast<qsizetype>(st.options.line_cap_bytes);
      hand_over(st, buffer.left(cap));
      buffer.remove(0, cap);
    }
  };

  for (;;) {
    const auto deadline = clock::now() + st.options.flush_interval;
    QByteArray chunk;
    OnceCallPtr mark;
    const auto r = st.queue->pop(chunk, buffer.isEmpty() ? std::nullopt : std::optional(deadline), &mark);
    switch (r) {
      case ChunkQueue::PopResult::Mark:
        // Everything read before the mark was asked for goes now, a line
        // still waiting for its end included, as the quiet-time flush would.
        if (!buffer.isEmpty()) hand_over(st, std::exchange(buffer, QByteArray()));
        mark->call();
        break;
      case ChunkQueue::PopResult::Chunk: {
        const qsizetype held = buffer.size();
        buffer.append(chunk);
        for (auto& more : st.queue->take_all()) buffer.append(more);
        if (st.on_received) st.on_received(held == 0 ? buffer : buffer.sliced(held));
        cut_lines();
        break;
      }
      case ChunkQueue::PopResult::Timeout:
        hand_over(st, std::exchange(buffer, QByteArray()));
        break;
      case ChunkQueue::PopResult::Closed:
        if (!buffer.isEmpty()) {
          if (!st.queue->sleep_until(deadline)) return;  // stopped meanwhile
          hand_over(st, std::exchange(buffer, QByteArray()));
        }
        log_line(log_serial(), LogLevel::Error, "接收通道关闭");
        st.finished = true;
        return;
      case ChunkQueue::PopResult::Stopped:
        return;
    }
  }
}

}  // namespace corvexa
