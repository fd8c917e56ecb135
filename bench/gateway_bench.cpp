// The gateway console query against the host's real shell behind a socat
// pseudo-terminal (the tests' console front in "shell" and "login" modes):
// time from the query to the parsed report, against the sum of the session's
// own waits (the 140 ms settle, 5 ms after each 32-byte piece of the script,
// 20 ms after each line). Prints figures; no assertions.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "tools/gateway_query.h"

// Handed to posix_spawnp() so that socat runs with this process's environment.
extern char** environ;

namespace {

using namespace std::chrono;
using belvarin::tools::GatewayConsoleCredentials;

struct Console {
  pid_t pid = -1;
  std::string dir, port;
  // Starts socat with a pseudo-terminal linked at `port` on one side and the Python console on the
  // other. That side gets its own session and controlling terminal, as a login shell would expect.
  explicit Console(const char* mode) {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/belvarin-gwbench-XXXXXX";
    dir = mkdtemp(tmpl);
    port = dir + "/console";
    const std::string record = dir + "/typed";
    const std::string a = "pty,raw,echo=0,link=" + port;
    const std::string b = std::string("EXEC:/usr/bin/python3 ") + BELVARIN_GATEWAY_CONSOLE + " " + mode +
                          " root s3cret " + record + ",pty,setsid,ctty,stderr";
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // Waits for the console's ready file, for at most 1000 x 5 ms, about 5 s of sleep.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record + ".ready"); ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  ~Console() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
  }
};

// Adds up the waits line by line. A 70-byte line goes out in (70 + 31) / 32 = 3 pieces, so it adds
// 3 x 5 + 20 = 35 ms. The LF is not counted in the length, and each line, the last included, has
// to end in one for the loop to advance.
double waits_ms() {
  const std::string script = belvarin::tools::gateway_inventory_script(std::string(32, '0'));
  double total = 140;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t lf = script.find('\n', start);
    const std::size_t len = lf - start;
    total += 5.0 * double((len + 31) / 32) + 20.0;
    start = lf + 1;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // At least one run is made, even when the argument is 0 or not a number.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double waits = waits_ms();
  std::printf("sum of the session's own waits: %.0f ms\n", waits);
  for (const char* mode : {"shell", "login"}) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      // Each run gets a new console, built before the clock starts, so the start of socat and
      // Python is not timed.
      Console console(mode);
      const auto start = steady_clock::now();
      const auto report = belvarin::tools::run_gateway_address_query(true, {console.port, "root", "s3cret"},
                                                                     "bench-" + std::to_string(i));
      const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
      if (!report.ok()) {
        std::printf("%s run %d failed: %s\n", mode, i, report.error().c_str());
        // A failed run adds no time, so the figures cover successful runs only and a mode with
        // none prints no summary.
        continue;
      }
      times.push_back(ms);
    }
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: with four runs, the third
    // smallest.
    const double median = times[times.size() / 2];
    std::printf("%-6s runs=%zu median=%.0f ms min=%.0f ms max=%.0f ms ratio(median/waits)=%.2f\n", mode, times.size(),
                median, times.front(), times.back(), median / waits);
  }
  return 0;
}
