#pragma once
// One gateway console query on a serial line: it keeps serial auto-detection
// and the device links off the port, opens it at the console's fixed 57600
// 8N1, logs in (typing each credential at most once, with two wake-up
// carriage returns for a silent console), types the inventory script in small
// pieces while it collects the reply, and parses the marked block.
//
// A shell found already open is never used: it is left with `exit` and the
// credentials of this query are typed at the login prompt that follows. Only
// a console that opens a shell again without asking for anything (one with
// no login at all) is used as it is, and the report then says that the
// credentials were not checked. Whatever the outcome (report, refusal,
// cancel, deadline), a console that answered at all is left logged out:
// whatever runs is interrupted, every shell is left with `exit`, and the
// session waits (for a few seconds at most) for the login prompt to return.
//
// Threading: the session runs on the calling worker thread from start to end
// and blocks it (the query command's task); the port lives on that thread.
// Every wait is bounded by the query's stop signal: when the caller cancels or
// the overall deadline passes, the query ends at its next check (within a few
// tens of milliseconds); the logout that follows has a bound of its own, and
// then the port is closed and the auto-detect lock released, as on every
// other way out.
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
// The prompt on the last line of cleaned console text, failure phrases
// notwithstanding.
std::optional<ConsolePrompt> console_prompt_of_last_line(std::string_view cleaned);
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
  // Leaving the console: how long to let it finish what it prints before
  // interrupting, how long to wait for each answer, and the bound of it all.
  std::chrono::milliseconds logoutSettle{1000};
  std::chrono::milliseconds logoutWait{3000};
  std::chrono::milliseconds logoutBudget{12000};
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
