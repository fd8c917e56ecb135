#pragma once
// Tasks on a Qt thread pool whose hand-over and end the thread checker can
// see. The pool hands a task to its worker, and lets waitForDone learn of its
// end, under its own mutex; Qt comes from the distribution without the
// checker's instrumentation, so under the checker that order is invisible:
// what the starting thread wrote before the start looks raced by the worker
// that reads it, and what a finished task touched looks raced by the thread
// that frees it after the wait. The marks state the pool's own order, no
// more (each start before its own run, every end of a pool before the return
// of its wait); without the checker they are nothing.
#include <QThreadPool>
#include <functional>

namespace belvarin::api {

// Starts `task` on `pool`. What the task captured is destroyed inside it,
// before its end is marked.
void start_pool_task(QThreadPool& pool, std::function<void()> task);

// Waits until `pool` has no task left; what those tasks did is ordered
// before the return.
void wait_for_pool_tasks(QThreadPool& pool);

// Short tasks of the command layer that must not take a command thread (the
// attachment of a read loop, the release of a closed link), on Qt's global
// pool; the shutdown waits for them after the command tasks.
inline void start_background_task(std::function<void()> task) {
  start_pool_task(*QThreadPool::globalInstance(), std::move(task));
}
inline void wait_for_background_tasks() { wait_for_pool_tasks(*QThreadPool::globalInstance()); }

}  // namespace belvarin::api
