#include "desktop/stop_signals.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/log.h"

namespace belvarin::desktop {

#ifndef Q_OS_WIN
namespace {

constexpr const char* kSignalsTarget = "app_lib::desktop";
// [0] is written by the handler, [1] read by the loop.
int signalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGTERM, SIGINT};
// Set once the loop has taken a stop. The orderly end then runs past the
// event loop, where nobody reads the pipe, so the handler itself must act on
// the next signal.
std::atomic<bool> stopUnderWay{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");

void on_signal(int number) {
  if (stopUnderWay.load()) {
    // A second signal while the orderly end is under way: the sender insists.
    static constexpr char kText[] = "belvarin: a second stop signal while stopping: ending at once\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    std::_Exit(128 + number);
  }
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing else is safe here; a full pipe already holds a stop.
  [[maybe_unused]] const auto n = ::write(signalPipe[0], &byte, 1);
  errno = saved;
}

const char* signal_name(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void(const char*)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    logging::warn(kSignalsTarget, std::string("SIGTERM and SIGINT keep their default action: no signal pipe: ") +
                               std::strerror(errno));
    return;
  }
  ::fcntl(signalPipe[0], F_SETFL, ::fcntl(signalPipe[0], F_GETFL) | O_NONBLOCK);
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this]() { readSignal(); });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kStopSignals) ::sigaction(s, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (signalPipe[0] < 0) return;
  // Past the event loop nobody would act on a signal: its default comes back.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) ::sigaction(s, &action, nullptr);
}

void StopSignals::readSignal() {
  unsigned char byte = 0;
  if (::read(signalPipe[1], &byte, 1) != 1) return;
  const char* name = signal_name(byte);
  if (stopUnderWay.exchange(true)) {
    // Two signals came before the loop read the first: the sender insists.
    logging::warn(kSignalsTarget, std::string(name) + " again while stopping: ending at once");
    logging::flush_all_held_back();
    std::_Exit(128 + byte);
  }
  logging::info(kSignalsTarget, std::string(name) + " received: closing the application");
  if (onStop_) onStop_(name);
}

#else

StopSignals::StopSignals(std::function<void(const char*)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {}
StopSignals::~StopSignals() = default;
void StopSignals::readSignal() {}

#endif

}  // namespace belvarin::desktop
