#pragma once
// One gateway console query on a serial line: it keeps serial auto-detection
// and the device links off the port, opens it at the console's fixed 57600
// 8N1, logs in (typing each credential at most once, with two wake-up
// carriage returns for a silent console), types the inventory script in small
// pieces while it collects the reply, and parses the marked block.
//
// Threading: the session runs on the calling worker thread from start to end
// and blocks it (the query command's task); the port lives on that thread.
// Every wait is bounded by the query's stop signal: when the caller cancels or
// the overall deadline passes, the session ends at its next check (within a
// few tens of milliseconds) without writing another byte, closes the port and
// releases the auto-detect lock, as on every other way out.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "tools/gateway_report.h"

namespace belvarin::tools {

// Prompt classification of the login phase.
enum class ConsolePrompt { Login, Password, Shell };
// The prompt at the end of the console's text, nothing when there is none,
// or the `loginFailed` error when a failure phrase appears anywhere.
Expected<std::optional<ConsolePrompt>> classify_console_prompt(std::string_view reply);

// The stop signal of one query: a cancel from another thread and an overall
// deadline. Once it has fired, `reason()` stays the same error text.
class GatewayQueryStop {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GatewayQueryStop(Clock::time_point deadline) : deadline_(deadline) {}

  void cancel();
  // Nothing while the query may go on; else the `cancelled` or `timeout` error.
  // When both have happened by the first look, either may be told.
  std::optional<std::string> reason();
  // Sleeps for `duration` unless the signal fires first; false when it fired.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point deadline_;
  bool cancelled_ = false;
  std::optional<std::string> reason_;
};

// The session's timings. The defaults are the console's; tests keep them.
struct GatewaySessionTimings {
  std::chrono::milliseconds loginWaitBeforeCredential{3000};
  std::chrono::milliseconds loginWaitAfterCredential{10000};
  std::chrono::milliseconds collectWait{8000};
  std::chrono::milliseconds openSettle{140};
  std::chrono::milliseconds piecePause{5};
  std::chrono::milliseconds linePause{20};
};

inline constexpr std::size_t kConsoleReadBytes = 2048;
inline constexpr std::size_t kConsoleReplyLimit = 131072;
inline constexpr std::size_t kScriptPieceBytes = 32;
inline constexpr int kConsoleWakeUps = 2;
inline constexpr int kConsoleBaud = 57600;

// The report, or an error text (the stop signal's when it fired).
Expected<GatewaySystemReport> gateway_address_session(const GatewayConsoleCredentials& credentials,
                                                      GatewayQueryStop& stop,
                                                      const GatewaySessionTimings& timings = {});

}  // namespace belvarin::tools
