#include "api/pool_tasks.h"

#include <QRunnable>

#if defined(__SANITIZE_THREAD__)
#define BELVARIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BELVARIN_TSAN 1
#endif
#endif
#ifdef BELVARIN_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace belvarin::api {
namespace {

// The pool object's address stands for its mutex where the tasks' ends are
// concerned (waitForDone returns after every end).
void* ends_of(QThreadPool& pool) { return &pool; }

#ifdef BELVARIN_TSAN
void release(void* at) { __tsan_release(at); }
void acquire(void* at) { __tsan_acquire(at); }
#else
void release(void*) {}
void acquire(void*) {}
#endif

// The task's own runnable, so that its first step is the mark: nothing the
// starting thread wrote (the runnable, the task and what it captured) is read
// on the worker before it. The sync address is the runnable's own, which the
// worker has without reading memory.
class MarkedTask final : public QRunnable {
 public:
  MarkedTask(std::function<void()> task, void* ends) : task_(std::move(task)), ends_(ends) {}
  void run() override {
    acquire(this);
    {
      auto work = std::move(task_);
      work();
    }
    release(ends_);
  }

 private:
  std::function<void()> task_;
  void* ends_;
};

}  // namespace

void start_pool_task(QThreadPool& pool, std::function<void()> task) {
  auto* runnable = new MarkedTask(std::move(task), ends_of(pool));
  release(runnable);
  pool.start(runnable);
}

void wait_for_pool_tasks(QThreadPool& pool) {
  pool.waitForDone();
  acquire(ends_of(pool));
}

}  // namespace belvarin::api
