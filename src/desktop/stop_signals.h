#pragma once
// SIGTERM and SIGINT (a session ending, a service manager, Ctrl+C in a
// terminal) end the application the way closing its window does. The handler
// only writes the signal's number into a pipe; the event loop reads it and
// calls `onStop` there, never inside the handler. A further signal once the
// stop is under way ends the process at once (exit code 128 + the signal),
// also after the event loop has ended.
#include <QObject>
#include <functional>

namespace belvarin::desktop {

class StopSignals : public QObject {
 public:
  // `onStop` runs on the thread of the event loop with the signal's name.
  explicit StopSignals(std::function<void(const char* signalName)> onStop, QObject* parent = nullptr);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void readSignal();

  std::function<void(const char*)> onStop_;
};

}  // namespace belvarin::desktop
