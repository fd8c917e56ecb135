/*
 * Checks the JSON of a new session and of time-out changes and turns it into Timeouts.
 * match_capabilities() tries the alternatives in order and hands the time-outs of the one that
 * fits to apply_timeouts(), which reads each number through integer_in(). A malformed request ends
 * the search at once, while an alternative that merely does not fit leaves its reason behind and
 * lets the next one try.
 */
#include "shell/webdriver/capabilities.h"

#include <cmath>
#include <unordered_set>

namespace belvarin::shell::webdriver {

std::optional<qint64> integer_in(const Json& v, qint64 low, qint64 high) {
  // JSON may write a whole number as a fraction: 5.0 is taken as 5, 5.5 is refused.
  if (v.is_number_float()) {
    // Range first: converting an out-of-range double is undefined.
    const double d = v.get<double>();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(d >= static_cast<double>(low) && d <= static_cast<double>(high)) || d != std::floor(d)) return std::nullopt;
    return static_cast<qint64>(d);
  }
  // Compared unsigned first, since a value above the signed range would turn negative in the cast.
  // `low` is not consulted here, so it must be zero or below.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<qint64>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) return std::nullopt;
  const qint64 n = v.get<qint64>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

std::optional<std::string> apply_timeouts(const Json& given, Timeouts& into) {
  if (!given.is_object()) return "timeouts must be an object";
  // Worked on as a copy: with {"implicit": 5, "pageLoad": -1} the second member is refused and
  // `into` keeps its old implicit time-out as well.
  Timeouts next = into;
  for (const auto& [key, value] : given.items()) {
    if (key != "script" && key != "pageLoad" && key != "implicit") return "unknown timeout " + key;
    // Null lifts the limit for scripts; for the other two it falls through to integer_in() and is
    // refused.
    if (key == "script" && value.is_null()) {
      next.scriptMs.reset();
      continue;
    }
    const auto ms = integer_in(value, 0, kMaxSafeInteger);
    if (!ms) return "timeout " + key + " must be an integer from 0 to 2^53 - 1";
    if (key == "script") next.scriptMs = *ms;
    if (key == "pageLoad") next.pageLoadMs = *ms;
    if (key == "implicit") next.implicitMs = *ms;
  }
  into = next;
  return std::nullopt;
}

std::variant<Failure, Timeouts> match_capabilities(const Json& body) {
  const auto invalid = [](std::string message) { return Failure{"invalid argument", std::move(message), ""}; };
  const auto given = body.find("capabilities");
  const Json requested = given != body.end() ? *given : Json::object();
  if (!requested.is_object()) return invalid("capabilities must be a JSON object");
  // Missing members get defaults under which the loop still runs once, over one empty alternative,
  // so a body without capabilities yields the default time-outs.
  const Json always = requested.value("alwaysMatch", Json::object());
  const Json first = requested.value("firstMatch", Json::array({Json::object()}));
  if (!always.is_object() || !first.is_array() || first.empty()) {
    return invalid("alwaysMatch must be an object and firstMatch a non-empty list of objects");
  }
  // Looked up by hash: both lists may be long, and a walk of one per key of the other costs their product.
  std::unordered_set<std::string> alwaysKeys;
  for (const auto& [key, value] : always.items()) alwaysKeys.insert(key);

  // Overwritten by each alternative that does not fit, so the final failure names the reason of
  // the last one.
  std::string mismatch = "no capabilities were given";
  for (const Json& alternative : first) {
    if (!alternative.is_object()) return invalid("firstMatch entries must be objects");
    for (const auto& [key, value] : alternative.items()) {
      if (alwaysKeys.count(key)) return invalid("capability " + key + " appears in alwaysMatch and firstMatch");
    }
    // The alternative's capabilities over the ones every alternative shares.
    const auto find = [&](const char* name) -> const Json* {
      if (const auto it = alternative.find(name); it != alternative.end()) return &*it;
      const auto it = always.find(name);
      return it != always.end() ? &*it : nullptr;
    };
    const auto capability = [&](const char* name) { return find(name) ? *find(name) : Json(nullptr); };
    const Json browser = capability("browserName");
    const Json platform = capability("platformName");
    if (!browser.is_null() && browser != kBrowserName) {
      mismatch = "browserName must be \"" + std::string(kBrowserName) + "\", not " + browser.dump();
      continue;
    }
    if (!platform.is_null() && platform != kPlatformName) {
      mismatch = "platformName must be \"" + std::string(kPlatformName) + "\", not " + platform.dump();
      continue;
    }
    if (capability("acceptInsecureCerts") == true) {
      mismatch = "insecure certificates are never accepted";
      continue;
    }
    Timeouts timeouts;
    // Found in the alternative or in alwaysMatch, not merged from both: the duplicate check above
    // has excluded a name standing in both.
    if (const Json* wanted = find("timeouts")) {
      if (auto error = apply_timeouts(*wanted, timeouts)) return invalid(*error);
    }
    return timeouts;
  }
  return Failure{"session not created", "no capabilities match: " + mismatch, ""};
}

}  // namespace belvarin::shell::webdriver
