#pragma once
// Key order is visible in answers, events and files, so every JSON value of
// the application keeps insertion order.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace belvarin {
using Json = nlohmann::ordered_json;

// Deeper nesting than any document of the application needs. JSON from outside
// the process is measured against it before a value is built: a value nested
// a hundred thousand levels deep exhausts the stack when it is built, walked
// or destroyed.
inline constexpr int kMaxJsonDepth = 128;

// True when no bracket of `text` opens deeper than `limit`. Brackets inside
// strings do not count; malformed text is left for the parser to refuse.
inline bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

inline std::string json_too_deep_text(int limit = kMaxJsonDepth) {
  return "JSON nested deeper than " + std::to_string(limit) + " levels";
}

// Parses text from outside the process; malformed or too deeply nested text
// gives the discarded value, as Json::parse does without exceptions.
inline Json parse_json_or_discarded(std::string_view text) {
  if (!json_depth_within(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}
}  // namespace belvarin
