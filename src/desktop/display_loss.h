#pragma once
// The end of the display. When the connection to the X server breaks (the
// server ended, as at the end of a session), Qt's X11 plugin reports it and
// then calls exit(): the static objects of the process are destroyed while
// the workers, the web engine's threads and the links' threads still run and
// use them. The report comes first, on the thread that found the break, so
// the application can end its work in order there instead and leave the
// process without running exit()'s destructors.
#include <functional>

namespace belvarin::desktop {

// Calls `onLost` on the thread that reports the broken connection, before
// the plugin would end the process; `onLost` must not return. Chains to the
// message handler installed before it. Main thread, once, before the loop.
void on_display_loss(std::function<void()> onLost);

// Whether `message` is the X11 plugin's report of a broken connection.
bool is_display_loss_report(const char* message);

}  // namespace belvarin::desktop
