#pragma once
// What a new session asks for and the time-outs it keeps: pure functions over
// request bodies, run on the endpoint's reader threads as well as on the
// window's thread.
#include <QtGlobal>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "shell/webdriver/page_answer.h"

namespace belvarin::shell::webdriver {

inline constexpr const char* kBrowserName = "belvarin";
#if defined(Q_OS_WIN)
inline constexpr const char* kPlatformName = "windows";
#elif defined(Q_OS_MACOS)
inline constexpr const char* kPlatformName = "mac";
#else
inline constexpr const char* kPlatformName = "linux";
#endif

inline constexpr qint64 kDefaultScriptTimeoutMs = 30'000;
inline constexpr qint64 kDefaultPageLoadTimeoutMs = 300'000;
inline constexpr qint64 kMaxSafeInteger = 9'007'199'254'740'991;

struct Timeouts {
  std::optional<qint64> scriptMs = kDefaultScriptTimeoutMs;  // none: scripts may run for ever
  qint64 pageLoadMs = kDefaultPageLoadTimeoutMs;
  qint64 implicitMs = 0;

  Json toJson() const {
    return Json{
        {"implicit", implicitMs}, {"pageLoad", pageLoadMs}, {"script", scriptMs ? Json(*scriptMs) : Json(nullptr)}};
  }
};

// `v` as an integer from `low` to `high`, or nothing (a fraction, out of range, no number).
std::optional<qint64> integer_in(const Json& v, qint64 low, qint64 high);

// Takes the time-outs of `given` into `into`, all or none; answers what is wrong.
std::optional<std::string> apply_timeouts(const Json& given, Timeouts& into);

// Reads the capabilities of a new session's body: the time-outs of the first
// alternative that matches, or why none does ("invalid argument" or
// "session not created"). In time proportional to the body, however many
// capabilities it names.
std::variant<Failure, Timeouts> match_capabilities(const Json& body);

}  // namespace belvarin::shell::webdriver
