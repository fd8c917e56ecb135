#pragma once
// Key order is visible in answers, events and files, so every JSON value of
// the application keeps insertion order.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace belvarin {
using Json = nlohmann::ordered_json;

// Deeper nesting than any document of the application needs. JSON from outside
// the process is refused at the first level past it, before that level is
// built: a value nested a hundred thousand levels deep exhausts the stack when
// it is built, walked or destroyed.
inline constexpr int kMaxJsonDepth = 128;

inline std::string json_too_deep_text(int limit = kMaxJsonDepth) {
  return "JSON nested deeper than " + std::to_string(limit) + " levels";
}

// One step of the way from the top of a document down to a value: an
// object's key or an array's index.
using JsonStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonStep>;

// Told of each key that an object repeats, with the way to that object (empty
// for the top-level object). Answering false refuses the document with
// "duplicate field `<key>`"; answering true goes on, and the later value
// replaces the earlier one in the earlier one's place.
using JsonRepeatedKey = std::function<bool(const JsonPath& object, const std::string& key)>;

// Reads JSON text from outside the process in time proportional to its size.
// The library's own reader inserts each key of an object by searching the
// keys before it (the ordered object is a list), so a body of many keys cost
// time growing with the square of their number; this reader finds a key
// through a hash table of its object's members once they are more than a
// few, and keeps the keys in the order they came. Nesting deeper than `maxDepth` is refused before it is
// built. Fails with the parser's own description, json_too_deep_text(), or
// the duplicate text.
Expected<Json> read_outside_json(std::string_view text, const JsonRepeatedKey& onRepeat = {},
                                 int maxDepth = kMaxJsonDepth);

// The same reader where a repeated key keeps its last value (as the library
// does) and a failure gives the discarded value.
inline Json parse_json_or_discarded(std::string_view text) {
  auto read = read_outside_json(text);
  return read ? std::move(read).value() : Json(Json::value_t::discarded);
}

// Refuses every repeated key.
inline bool refuse_repeated_key(const JsonPath&, const std::string&) { return false; }

}  // namespace belvarin
