#pragma once
// Short-lived helper threads (a Bluetooth connect or close waited on through a
// future, the reaping of a serial thread stopped from its own callback) that
// the process joins before it ends. A detached thread could still be running
// when the shutdown has destroyed the link, the log or a lock it uses; one
// started here is waited for, in order, after the links have closed.
#include <functional>
#include <thread>

namespace corvexa {

// Runs `work` on a thread of its own. Finished helpers are reaped by the next
// start, so a long session does not collect threads.
void run_helper(std::function<void()> work);

// Takes over a thread that cannot be joined where it is told to stop (the
// caller is that thread, in one of its own callbacks); it is joined at the
// end. The thread must have been told to stop.
void adopt_helper(std::thread thread);

// Joins every helper, those started while it waits too. Called once nothing
// that starts helpers runs any more; every helper's work is bounded.
void join_helper_threads();

}  // namespace corvexa
