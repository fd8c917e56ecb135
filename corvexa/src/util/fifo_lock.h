#pragma once
// Locks whose waiters are served strictly in order of arrival. std::mutex and
// std::shared_mutex make no such promise, and a writer queued behind a stream
// of readers must not starve (nor may a send overtake an earlier one).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvexa {

// Reader-writer lock: consecutive readers at the head of the queue enter
// together; a waiting writer holds back every reader that arrives after it.
class FifoRwLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // How many callers are queued (diagnostics and tests).
  std::size_t waiters();

 private:
  struct Waiter {
    bool writer;
    bool granted = false;
  };
  void enqueue_and_wait(bool writer);
  void dispatch_locked();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Waiter*> queue_;
  int readers_ = 0;
  bool writer_ = false;
};

// Plain exclusive lock with a ticket queue.
class FifoMutex {
 public:
  void lock();
  void unlock();
  // Takes the lock only when nobody holds it and nobody waits.
  bool try_lock();
  std::size_t waiters();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace corvexa
