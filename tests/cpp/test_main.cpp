// Serial links own worker threads with event loops, which need an application object.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "util/helper_threads.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // As the application does at its end: a link's helper threads are joined, not left running.
  corvexa::join_helper_threads();
  return failed;
}
