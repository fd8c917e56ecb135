#include "util/helper_threads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace corvexa {
namespace {

struct Helper {
  std::thread thread;
  // Set by the helper as its last step; null for an adopted thread, whose end
  // nobody is told of.
  std::shared_ptr<std::atomic<bool>> done;
};

struct Registry {
  std::mutex mutex;
  std::list<Helper> helpers;
};

// Never destroyed: a helper may still be registered while static objects end.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Takes the finished helpers out of the list; the caller joins them without
// the lock (their last step is behind them, so each join is immediate).
// Adopted threads wait for the end: joining one here could hold a caller for
// the rest of that thread's current pass. They are rare (a stop from inside a
// callback), so the list stays short.
std::list<Helper> take_finished(Registry& r, bool all) {
  std::list<Helper> out;
  const auto self = std::this_thread::get_id();
  for (auto it = r.helpers.begin(); it != r.helpers.end();) {
    const bool finished = all || (it->done ? it->done->load() : false);
    if (finished && it->thread.get_id() != self) {
      auto next = std::next(it);
      out.splice(out.end(), r.helpers, it);
      it = next;
    } else {
      ++it;
    }
  }
  return out;
}

void join(std::list<Helper>& helpers) {
  for (auto& h : helpers) {
    if (h.thread.joinable()) h.thread.join();
  }
}

}  // namespace

void run_helper(std::function<void()> work) {
  auto& r = registry();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Helper> finished;
  {
    std::lock_guard lk(r.mutex);
    finished = take_finished(r, false);
    r.helpers.push_back(Helper{std::thread([work = std::move(work), done]() mutable {
                                 work();
                                 work = nullptr;  // what it captured goes before the thread is reported done
                                 done->store(true);
                               }),
                               done});
  }
  join(finished);
}

void adopt_helper(std::thread thread) {
  if (!thread.joinable()) return;
  auto& r = registry();
  std::lock_guard lk(r.mutex);
  r.helpers.push_back(Helper{std::move(thread), nullptr});
}

void join_helper_threads() {
  auto& r = registry();
  for (;;) {
    std::list<Helper> all;
    {
      std::lock_guard lk(r.mutex);
      all = take_finished(r, true);
    }
    if (all.empty()) return;
    join(all);
  }
}

}  // namespace corvexa
