/*
 * Turns the text a page script answered into a PageAnswer. The first character chooses the case,
 * the colon after it is required, and the rest is the payload. Text that does not fit the form
 * becomes a "javascript error" through unreadable(), so callers handle one kind of failure.
 */
#include "shell/webdriver/page_answer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace belvarin::shell::webdriver {
namespace {

PageResult unreadable(const std::string& why) {
  return {false, {}, std::nullopt, {"javascript error", "the page's answer could not be read: " + why, ""}};
}

// A member that is missing or not a string gives the fallback, so a page's odd error object cannot
// make the read throw.
std::string textMember(const Json& object, const char* key, const std::string& fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// JSON.stringify writes a lone surrogate as an escape, which is valid JSON
// text but no JSON reader of ours can hold it in UTF-8. Qt's reader checks
// the syntax without that limit.
bool validJsonText(const std::string& text) {
  QJsonParseError error{};
  // Qt's reader wants an array or object at the top, so a bare value such as 5 is wrapped as [5].
  QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"), &error);
  return error.error == QJsonParseError::NoError;
}

}  // namespace

PageAnswer read_page_answer(const std::string& text) {
  if (text.size() < 2 || text[1] != ':') return {unreadable("it has no kind"), std::nullopt};
  const std::string payload = text.substr(2);
  switch (text[0]) {
    case 'p':
      if (payload.empty()) return {unreadable("a pending answer without a job"), std::nullopt};
      // "p:7" gives the pending job "7"; the result beside it stays at its defaults and means
      // nothing.
      return {{}, payload};
    case 'v': {
      Json parsed = parse_json_or_discarded(payload);
      // "v:12" keeps "12" as raw text and 12 as the read value.
      if (!parsed.is_discarded()) return {{true, payload, std::move(parsed), {}}, std::nullopt};
      if (!validJsonText(payload)) return {unreadable("the value is not JSON"), std::nullopt};
      return {{true, payload, std::nullopt, {}}, std::nullopt};
    }
    case 'e': {
      const Json parsed = parse_json_or_discarded(payload);
      if (!parsed.is_object()) return {unreadable("the failure is not a JSON object"), std::nullopt};
      return {{false,
               {},
               std::nullopt,
               {textMember(parsed, "error", "unknown error"), textMember(parsed, "message", ""),
                textMember(parsed, "stacktrace", "")}},
              std::nullopt};
    }
    default:
      return {unreadable("unknown kind"), std::nullopt};
  }
}

}  // namespace belvarin::shell::webdriver
