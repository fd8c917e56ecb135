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

// The pool object's first two bytes stand for its mutex: one for the
// hand-over of a task, one for the end of a task.
void* hand_over_of(QThreadPool& pool) { return reinterpret_cast<char*>(&pool); }
void* ends_of(QThreadPool& pool) { return reinterpret_cast<char*>(&pool) + 1; }

#ifdef BELVARIN_TSAN
void release(void* at) { __tsan_release(at); }
void acquire(void* at) { __tsan_acquire(at); }
#else
void release(void*) {}
void acquire(void*) {}
#endif

}  // namespace

void start_pool_task(QThreadPool& pool, std::function<void()> task) {
  void* handOver = hand_over_of(pool);
  void* ends = ends_of(pool);
  // The runnable is made before the mark: everything the worker reads of it
  // is written by then.
  QRunnable* runnable = QRunnable::create([task = std::move(task), handOver, ends]() mutable {
    acquire(handOver);
    {
      auto work = std::move(task);
      work();
    }
    release(ends);
  });
  release(handOver);
  pool.start(runnable);
}

void wait_for_pool_tasks(QThreadPool& pool) {
  pool.waitForDone();
  acquire(ends_of(pool));
}

}  // namespace belvarin::api
