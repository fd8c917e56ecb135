/*
 * Checks how the capabilities in a new-session request are matched, which yields either the
 * session's time-outs or a failure with an error code and a message. A table of small requests
 * covers the choice between alternatives and the errors, and a second test uses very large lists
 * to show that the check for names in both lists stays fast. Both call match_capabilities directly
 * with JSON bodies, without a server or a browser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/webdriver/capabilities.h"

namespace belvarin::shell::webdriver {
namespace {

// Appends straight to the underlying member list, because inserting through the object would
// search all earlier keys each time. This is valid only because the counter makes every key
// different.
Json wide(const std::string& prefix, int keys) {
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  for (int i = 0; i < keys; ++i) members.emplace_back(prefix + std::to_string(i), i);
  return object;
}

TEST(WebDriverCapabilities, TheFirstMatchingAlternativeGivesTheTimeouts) {
  struct Case {
    const char* what;
    Json body;
    std::string error;    // empty: matched
    std::string message;  // the start of the failure's message
    // Used only by rows that match. Rows that expect a failure leave it at its default.
    qint64 scriptMs = kDefaultScriptTimeoutMs;
  };
  // In the third row "chrome" does not fit, so the second alternative supplies the 7 ms. A name in
  // both lists is an invalid argument even when the two values are equal, as in the fourth row.
  const std::vector<Case> cases = {
      {"nothing asked", Json::object(), "", "", kDefaultScriptTimeoutMs},
      {"time-outs shared by all",
       {{"capabilities", {{"alwaysMatch", {{"timeouts", {{"script", 5}}}}}}}}, "", "", 5},
      {"the second alternative matches",
       {{"capabilities", {{"firstMatch", {{{"browserName", "chrome"}}, {{"browserName", kBrowserName}, {"timeouts", {{"script", 7}}}}}}}}},
       "", "", 7},
      {"a capability in both lists",
       {{"capabilities", {{"alwaysMatch", {{"browserName", kBrowserName}}}, {"firstMatch", {{{"browserName", kBrowserName}}}}}}},
       "invalid argument", "capability browserName appears in alwaysMatch and firstMatch"},
      {"no alternative matches", {{"capabilities", {{"alwaysMatch", {{"acceptInsecureCerts", true}}}}}},
       "session not created", "no capabilities match: insecure certificates"},
      {"time-outs that are no object", {{"capabilities", {{"alwaysMatch", {{"timeouts", nullptr}}}}}},
       "invalid argument", "timeouts must be an object"},
      {"capabilities that are no object", {{"capabilities", 1}}, "invalid argument", "capabilities must be"},
  };
  for (const auto& c : cases) {
    const auto matched = match_capabilities(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Timeouts>(matched)) << c.what << ": " << std::get<Failure>(matched).message;
      EXPECT_EQ(std::get<Timeouts>(matched).scriptMs, c.scriptMs) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Failure>(matched)) << c.what;
    EXPECT_EQ(std::get<Failure>(matched).error, c.error) << c.what;
    // rfind with position 0 looks only at the start, so this is a prefix test and the rest of the
    // message may vary.
    EXPECT_EQ(std::get<Failure>(matched).message.rfind(c.message, 0), 0u) << std::get<Failure>(matched).message;
  }
}

TEST(WebDriverCapabilities, ManyCapabilitiesInBothListsAreMatchedOnce) {
  // A walk of one list per key of the other took the product of their lengths.
  Json body = {{"capabilities", {{"alwaysMatch", wide("a", 100'000)}, {"firstMatch", Json::array({wide("f", 100'000)})}}}};
  // The two lists share no name. Comparing each key with each other one would take 100'000 *
  // 100'000, or ten thousand million, steps.
  EXPECT_TRUE(std::holds_alternative<Timeouts>(match_capabilities(body)));
  // Repeats the last key of alwaysMatch at the end of the alternative, so the clash is found only
  // if both lists are covered completely.
  body["capabilities"]["firstMatch"][0]["a99999"] = 1;
  const auto clash = match_capabilities(body);
  ASSERT_TRUE(std::holds_alternative<Failure>(clash));
  EXPECT_EQ(std::get<Failure>(clash).message, "capability a99999 appears in alwaysMatch and firstMatch");
}

}  // namespace
}  // namespace belvarin::shell::webdriver
