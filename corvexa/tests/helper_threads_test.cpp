#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "util/helper_threads.h"

using namespace corvexa;
using namespace std::chrono_literals;

// The end of the process waits for every helper: those still running, one a
// helper starts while the join is under way, and a thread handed over from
// its own callback; what they captured is gone once the join returns.
TEST(HelperThreads, TheJoinWaitsForEveryHelperAndWhatTheyStart) {
  std::atomic<int> ended{0};
  auto captured = std::make_shared<int>(0);
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  run_helper([&ended, gate, captured] {
    gate.wait();
    std::this_thread::sleep_for(30ms);
    run_helper([&ended, captured] {
      std::this_thread::sleep_for(60ms);
      ++ended;
    });
    ++ended;
  });
  std::thread adopted([&ended, gate] {
    gate.wait();
    std::this_thread::sleep_for(40ms);
    ++ended;
  });
  adopt_helper(std::move(adopted));
  go.set_value();
  join_helper_threads();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(captured.use_count(), 1);
}

// Many short helpers in a long session: each start reaps the finished ones,
// and the last join still sees every one of them through.
TEST(HelperThreads, FinishedHelpersAreReapedAsNewOnesStart) {
  std::atomic<int> ended{0};
  for (int i = 0; i < 200; ++i) run_helper([&ended] { ++ended; });
  join_helper_threads();
  EXPECT_EQ(ended.load(), 200);
}
