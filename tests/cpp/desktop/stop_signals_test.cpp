// SIGTERM and SIGINT as the application takes them, in a child process of
// their own (the handlers are process-wide).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>
#include <cstdlib>
#include <string>

#include "desktop/stop_signals.h"

namespace {

using belvarin::desktop::StopSignals;

// Runs the event loop until the stop has run or a generous bound has passed.
bool loop_until(const bool& done) {
  const QDeadlineTimer bound(30000);
  while (!done && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done;
}

// The first signal is the event loop's stop, named; the next one ends the
// process at once, also once no event loop is left to read it (the orderly
// end runs past the loop), with the exit code a shell gives a signal's end.
TEST(StopSignalsDeathTest, TheFirstSignalStopsOnTheLoopAndTheNextEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int second : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          bool stopped = false;
          std::string name;
          StopSignals handlers([&](const char* signalName) {
            stopped = true;
            name = signalName;
          });
          std::raise(SIGTERM);
          if (!loop_until(stopped)) std::_Exit(2);
          if (name != "SIGTERM") std::_Exit(3);
          std::raise(second);  // the loop does not run again
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + second), "a second stop signal while stopping")
        << "second signal " << second;
  }
}

}  // namespace
