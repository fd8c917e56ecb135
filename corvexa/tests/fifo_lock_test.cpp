/*
 * Checks that FifoRwLock and FifoMutex serve blocked threads in the order they arrived. The test
 * thread holds the lock, starts the others one at a time, and waits for waiters() to grow before
 * going on, which fixes the arrival order instead of leaving it to the scheduler. Threads note
 * their names while holding the lock, so the list read after the joins is the order of service.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "util/fifo_lock.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::wait_for;

namespace {
template <class Lock>
struct Arrivals {
  // Separate from the lock under test, so the list stays protected whatever that lock does.
  std::mutex m;
  std::vector<std::string> order;
  void note(const std::string& who) {
    std::lock_guard lk(m);
    order.push_back(who);
  }
};
}  // namespace

TEST(FifoRwLock, AWaitingWriterHoldsBackLaterReaders) {
  FifoRwLock lock;
  Arrivals<FifoRwLock> log;
  lock.lock_shared();  // a long send holds the read lock
  std::thread writer([&] {
    std::lock_guard g(lock);
    log.note("writer");
  });
  EXPECT_TRUE(wait_for([&] { return lock.waiters() == 1; }));
  // The lock is only held shared, so this reader could enter at once; it has to queue because the
  // writer came first.
  std::thread reader([&] {
    std::shared_lock g(lock);
    log.note("reader");
  });
  EXPECT_TRUE(wait_for([&] { return lock.waiters() == 2; }));
  EXPECT_TRUE(log.order.empty());
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(log.order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(FifoRwLock, ReadersShareAndWritersAreServedInArrivalOrder) {
  FifoRwLock lock;
  Arrivals<FifoRwLock> log;
  lock.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard g(lock);
      log.note("w" + std::to_string(i));
    });
    EXPECT_TRUE(wait_for([&] { return lock.waiters() == static_cast<std::size_t>(i + 1); }));
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.order, (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4"}));

  std::shared_lock a(lock);
  // Both are taken on one thread, so the test would hang here if readers excluded each other.
  std::shared_lock b(lock);  // two readers at once do not wait for each other
  SUCCEED();
}

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  FifoMutex mutex;
  Arrivals<FifoMutex> log;
  mutex.lock();
  EXPECT_FALSE(mutex.try_lock());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard g(mutex);
      log.note(std::to_string(i));
    });
    EXPECT_TRUE(wait_for([&] { return mutex.waiters() == static_cast<std::size_t>(i + 1); }));
  }
  mutex.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}
