#pragma once
// Strict reading of the connect configurations from JSON, with the exact
// failure texts the commands pass on ("missing field `port`", "duplicate
// field `source`", "invalid type: string \"1\", expected u8", ...).
//
// Duplicate keys only exist in the raw text (every JSON library merges them
// when it builds its tree), so the readers work on JsonNode, which keeps every
// member in order. Parse argument text with parse_json_keep_duplicates, or
// wrap an already parsed value with JsonNode::from.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/types.h"
#include "util/expected.h"

namespace corvexa {

struct JsonNode {
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string string;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in text order, repeats kept

  // Special members out of line: the member vectors hold this very type, and
  // some compilers reject them inline, before the type is complete.
  JsonNode();
  JsonNode(const JsonNode&);
  JsonNode(JsonNode&&) noexcept;
  JsonNode& operator=(const JsonNode&);
  JsonNode& operator=(JsonNode&&) noexcept;
  ~JsonNode();

  static JsonNode from(const Json& value);
  // The last member named `key` (what a merging parser would have kept), or null.
  const JsonNode* find(std::string_view key) const;
  bool is_null() const { return kind == Kind::Null; }
};

// Parses JSON text without merging repeated keys. The error is the parser's message.
Expected<JsonNode> parse_json_keep_duplicates(std::string_view text);

// Failure texts follow the templates "invalid type: {}, expected {}",
// "invalid value: {}, expected {}", "missing field `{}`", "duplicate field `{}`",
// "invalid length {}, expected {}".
Expected<DataSource> read_data_source(const JsonNode& value);
Expected<SerialConfig> read_serial_config(const JsonNode& value);
Expected<BluetoothConnectConfig> read_bluetooth_connect_config(const JsonNode& value);
Expected<TransportConfig> read_transport_config(const JsonNode& value);

inline Expected<SerialConfig> read_serial_config(const Json& value) { return read_serial_config(JsonNode::from(value)); }
inline Expected<TransportConfig> read_transport_config(const Json& value) {
  return read_transport_config(JsonNode::from(value));
}
inline Expected<DataSource> read_data_source(const Json& value) { return read_data_source(JsonNode::from(value)); }

// "invalid args `{key}` for command `{command}`: {failure}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view failure);

}  // namespace corvexa
