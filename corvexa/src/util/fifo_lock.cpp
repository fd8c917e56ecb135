/*
 * Both locks keep arrival order under a short-held internal mutex: the reader-writer lock through
 * a queue of waiters that each arrival and release dispatches, the exclusive one through numbered
 * tickets.
 */
#include "util/fifo_lock.h"

namespace corvexa {

void FifoRwLock::enqueue_and_wait(bool writer) {
  std::unique_lock lk(mutex_);
  // Lives on this thread's stack; dispatch unlinks it before granting, so the queue keeps no
  // pointer to it after the return.
  Waiter self{writer};
  queue_.push_back(&self);
  dispatch_locked();
  cv_.wait(lk, [&] { return self.granted; });
}

// Needs mutex_ held. With R1, R2, W, R3 queued on a free lock, R1 and R2 enter, W stops the loop,
// and R3 waits behind it.
void FifoRwLock::dispatch_locked() {
  bool woke = false;
  while (!queue_.empty()) {
    Waiter* head = queue_.front();
    if (head->writer) {
      if (writer_ || readers_ > 0) break;
      writer_ = true;
      head->granted = true;
      queue_.pop_front();
      woke = true;
      break;
    }
    if (writer_) break;
    ++readers_;
    head->granted = true;
    queue_.pop_front();
    woke = true;
  }
  if (woke) cv_.notify_all();
}

void FifoRwLock::lock() { enqueue_and_wait(true); }
void FifoRwLock::lock_shared() { enqueue_and_wait(false); }

void FifoRwLock::unlock() {
  std::lock_guard lk(mutex_);
  writer_ = false;
  dispatch_locked();
}

void FifoRwLock::unlock_shared() {
  std::lock_guard lk(mutex_);
  --readers_;
  dispatch_locked();
}

std::size_t FifoRwLock::waiters() {
  std::lock_guard lk(mutex_);
  return queue_.size();
}

std::size_t FifoMutex::waiters() {
  std::lock_guard lk(mutex_);
  // Tickets handed out beyond the one being served.
  return static_cast<std::size_t>(next_ticket_ - serving_) - (next_ticket_ > serving_ ? 1 : 0);
}

void FifoMutex::lock() {
  std::unique_lock lk(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lk(mutex_);
    ++serving_;
  }
  // All are woken because only the thread with the matching ticket can go on.
  cv_.notify_all();
}

bool FifoMutex::try_lock() {
  std::lock_guard lk(mutex_);
  if (serving_ != next_ticket_) return false;
  ++next_ticket_;
  return true;
}

}  // namespace corvexa
