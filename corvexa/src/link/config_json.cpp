/*
 * Turns JSON text into a tree that keeps repeated object keys, and reads the transport settings
 * out of such a tree, answering bad input with an error text. The parser reports events, from
 * which a handler builds the nodes; a tree can also be made from an already parsed value. The
 * record readers give a field list and an assign callback to one shared routine, which accepts
 * objects and arrays and stops at the first failure. Errors from nested records travel up
 * unchanged, so the caller sees the innermost cause.
 */
#include "link/config_json.h"

#include <limits>
#include <optional>

namespace corvexa {

JsonNode::JsonNode() = default;
JsonNode::JsonNode(const JsonNode&) = default;
JsonNode::JsonNode(JsonNode&&) noexcept = default;
JsonNode& JsonNode::operator=(const JsonNode&) = default;
JsonNode& JsonNode::operator=(JsonNode&&) noexcept = default;
JsonNode::~JsonNode() = default;

// Recurses once per nesting level. A Json object has already merged repeated keys, so a tree made
// here holds each key once; only parse_json_keep_duplicates() can show repeats.
JsonNode JsonNode::from(const Json& value) {
  JsonNode n;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: n.kind = Kind::Null; break;
    case Json::value_t::boolean: n.kind = Kind::Boolean; n.boolean = value.get<bool>(); break;
    case Json::value_t::number_integer: n.kind = Kind::Signed; n.signed_value = value.get<std::int64_t>(); break;
    case Json::value_t::number_unsigned:
      n.kind = Kind::Unsigned;
      n.unsigned_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float: n.kind = Kind::Float; n.float_value = value.get<double>(); break;
    case Json::value_t::string: n.kind = Kind::String; n.string = value.get<std::string>(); break;
    // The bytes are not carried over: binary becomes an empty array, the same as in the parser's
    // handler below.
    case Json::value_t::binary: n.kind = Kind::Array; break;
    case Json::value_t::array:
      n.kind = Kind::Array;
      for (const auto& item : value) n.items.push_back(from(item));
      break;
    case Json::value_t::object:
      n.kind = Kind::Object;
      for (auto it = value.begin(); it != value.end(); ++it) n.members.emplace_back(it.key(), from(it.value()));
      break;
  }
  return n;
}

// Searches from the back, so the last of several equal keys wins: for {"a":1,"a":2} the key a
// gives 2. The pointer leads into members and is good until that changes; an absent key gives
// null.
const JsonNode* JsonNode::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

namespace {

// Builds the tree during the parse. A value goes into the innermost open container, the top of
// stack_, or becomes root when none is open. Since stack_ holds pointers into root, the handler
// must stay in place until the parse ends.
class KeepDuplicatesSax : public nlohmann::json_sax<Json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return put(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  // The parser uses this for negative numbers and number_unsigned for the other whole ones: -5
  // arrives here, 5 there. A whole number too large for 64 bits arrives as a float, which the
  // integer readers below refuse.
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Signed;
    n.signed_value = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_value = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.float_value = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.string = v;
    return put(std::move(n));
  }
  bool binary(binary_t&) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    return put(std::move(n));
  }
  bool start_object(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    // Held until the value arrives. For {"a":{"b":1}} the inner object is placed under a before b
    // comes in, so one pending key is enough at any depth.
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  JsonNode* place(JsonNode&& n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::Object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(n));
      return &parent->members.back().second;
    }
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool put(JsonNode&& n) {
    place(std::move(n));
    return true;
  }
  // Children are appended only to the innermost open container, so pointers
  // to the containers on the stack stay valid.
  bool open(JsonNode&& n) {
    stack_.push_back(place(std::move(n)));
    return true;
  }

  std::vector<JsonNode*> stack_;
  std::string pending_key_;
};

std::string describe(const JsonNode& v) {
  switch (v.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case JsonNode::Kind::Signed: return "integer `" + std::to_string(v.signed_value) + "`";
    case JsonNode::Kind::Unsigned: return "integer `" + std::to_string(v.unsigned_value) + "`";
    // Written by Json because std::to_string would give 1.500000 for 1.5; the string case below
    // gains its quotes and escapes the same way.
    case JsonNode::Kind::Float: return "floating point `" + Json(v.float_value).dump() + "`";
    case JsonNode::Kind::String: return "string " + Json(v.string).dump();
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type(const JsonNode& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Only the two integer kinds pass, whatever the value: with max 255, the number 256 gives "invalid
// value: integer `256`, expected u8", while 1.0 gives "invalid type: floating point `1.0`,
// expected u8".
Expected<std::uint64_t> read_unsigned(const JsonNode& v, std::uint64_t max, std::string_view expected) {
  if (v.kind == JsonNode::Kind::Unsigned) {
    if (v.unsigned_value > max)
      return unexpected("invalid value: " + describe(v) + ", expected " + std::string(expected));
    return v.unsigned_value;
  }
  if (v.kind == JsonNode::Kind::Signed) {
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (v.signed_value < 0 || static_cast<std::uint64_t>(v.signed_value) > max)
      return unexpected("invalid value: " + describe(v) + ", expected " + std::string(expected));
    return static_cast<std::uint64_t>(v.signed_value);
  }
  return unexpected(invalid_type(v, expected));
}

Expected<std::uint8_t> read_u8(const JsonNode& v) {
  auto r = read_unsigned(v, 0xFF, "u8");
  if (!r) return unexpected(std::move(r).error());
  return static_cast<std::uint8_t>(*r);
}

Expected<std::uint32_t> read_u32(const JsonNode& v) {
  auto r = read_unsigned(v, 0xFFFF'FFFFULL, "u32");
  if (!r) return unexpected(std::move(r).error());
  return static_cast<std::uint32_t>(*r);
}

Expected<std::string> read_string(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::String) return unexpected(invalid_type(v, "a string"));
  return v.string;
}

Expected<std::optional<std::string>> read_optional_string(const JsonNode& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Reads a record from an object (by field name) or an array (by position).
// `assign(index, value)` reads one field; the first failure ends the reading.
template <std::size_t N, class Assign>
std::optional<std::string> read_record(const JsonNode& v, const std::array<const char*, N>& fields,
                                       std::string_view struct_name, std::array<bool, N>& seen, Assign assign) {
  // Keys that match no field are skipped without an error. The index passed to assign is the
  // position in `fields`, so the caller's switch must follow the order of its list.
  if (v.kind == JsonNode::Kind::Object) {
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != fields[i]) continue;
        // Tested before assign, so a repeat is refused even when both values are equal. This can
        // only trigger on a tree that kept the repeats.
        if (seen[i]) return duplicate(fields[i]);
        seen[i] = true;
        if (auto err = assign(i, value)) return err;
        break;
      }
    }
    return std::nullopt;
  }
  // An array must hold all N elements, with null for an optional one that has no value. Three
  // valid items for the five fields of SerialConfig give "invalid length 3, expected struct
  // SerialConfig with 5 elements".
  if (v.kind == JsonNode::Kind::Array) {
    const std::string expected = std::string(struct_name) + " with " + std::to_string(N) + " elements";
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.items.size()) return invalid_length(i, expected);
      seen[i] = true;
      if (auto err = assign(i, v.items[i])) return err;
    }
    // Checked last: the first N fields are read before a surplus is reported, so a bad field among
    // them is named first.
    if (v.items.size() > N) return invalid_length(v.items.size(), "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(v, struct_name);
}

template <class T>
std::optional<std::string> take(Expected<T> r, T& into) {
  if (!r) return std::move(r).error();
  into = std::move(*r);
  return std::nullopt;
}

}  // namespace

// The whole text must be one JSON value; an empty text, or anything but white space after the
// value, is a failure.
Expected<JsonNode> parse_json_keep_duplicates(std::string_view text) {
  KeepDuplicatesSax sax;
  const bool ok = nlohmann::json::sax_parse(text, &sax);
  if (!ok) return unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return std::move(sax.root);
}

// Two limits apply in turn. 300 already fails as a u8; a number that fits but that
// data_source_from_number() does not accept, such as 4, gives "invalid value: 4, expected one of:
// 0, 1, 2, 3".
Expected<DataSource> read_data_source(const JsonNode& value) {
  auto n = read_u8(value);
  if (!n) return unexpected(std::move(n).error());
  if (auto s = data_source_from_number(*n)) return *s;
  return unexpected("invalid value: " + std::to_string(*n) + ", expected one of: 0, 1, 2, 3");
}

// All five fields are required. The order of kFields fixes three things at once: the switch cases,
// the positions in the array form and which missing field is reported first.
Expected<SerialConfig> read_serial_config(const JsonNode& value) {
  static constexpr std::array<const char*, 5> kFields{"port", "baud", "data_bits", "stop_bits", "parity_bits"};
  SerialConfig cfg;
  std::array<bool, 5> seen{};
  auto err = read_record(value, kFields, "struct SerialConfig", seen,
                         [&](std::size_t i, const JsonNode& v) -> std::optional<std::string> {
                           switch (i) {
                             case 0: return take(read_string(v), cfg.port);
                             case 1: return take(read_u32(v), cfg.baud);
                             case 2: return take(read_u8(v), cfg.data_bits);
                             case 3: return take(read_u8(v), cfg.stop_bits);
                             default: return take(read_u8(v), cfg.parity_bits);
                           }
                         });
  if (err) return unexpected(std::move(*err));
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return unexpected(missing(kFields[i]));
  return cfg;
}

// Only device_id is required. An optional field may be left out or null in an object, but the
// array form needs all five places filled.
Expected<BluetoothConnectConfig> read_bluetooth_connect_config(const JsonNode& value) {
  static constexpr std::array<const char*, 5> kFields{"device_id", "device_name", "service_uuid",
                                                      "rx_characteristic_uuid", "tx_characteristic_uuid"};
  BluetoothConnectConfig cfg;
  std::array<bool, 5> seen{};
  auto err = read_record(value, kFields, "struct BluetoothConnectConfig", seen,
                         [&](std::size_t i, const JsonNode& v) -> std::optional<std::string> {
                           switch (i) {
                             case 0: return take(read_string(v), cfg.device_id);
                             case 1: return take(read_optional_string(v), cfg.device_name);
                             case 2: return take(read_optional_string(v), cfg.service_uuid);
                             case 3: return take(read_optional_string(v), cfg.rx_characteristic_uuid);
                             default: return take(read_optional_string(v), cfg.tx_characteristic_uuid);
                           }
                         });
  if (err) return unexpected(std::move(*err));
  if (!seen[0]) return unexpected(missing(kFields[0]));
  return cfg;
}

// Only source is required, and a section given as null counts as left out. A null still marks the
// field as seen, so a null serial followed by a second serial is a duplicate.
Expected<TransportConfig> read_transport_config(const JsonNode& value) {
  static constexpr std::array<const char*, 3> kFields{"source", "serial", "bluetooth"};
  TransportConfig cfg;
  std::array<bool, 3> seen{};
  auto err = read_record(
      value, kFields, "struct TransportConfig", seen, [&](std::size_t i, const JsonNode& v) -> std::optional<std::string> {
        switch (i) {
          case 0: return take(read_data_source(v), cfg.source);
          case 1: {
            if (v.is_null()) return std::nullopt;
            if (v.kind != JsonNode::Kind::Object && v.kind != JsonNode::Kind::Array)
              return invalid_type(v, "struct SerialConfig");
            auto s = read_serial_config(v);
            if (!s) return std::move(s).error();
            cfg.serial = std::move(*s);
            return std::nullopt;
          }
          default: {
            if (v.is_null()) return std::nullopt;
            if (v.kind != JsonNode::Kind::Object && v.kind != JsonNode::Kind::Array)
              return invalid_type(v, "struct BluetoothConnectConfig");
            auto b = read_bluetooth_connect_config(v);
            if (!b) return std::move(b).error();
            cfg.bluetooth = std::move(*b);
            return std::nullopt;
          }
        }
      });
  if (err) return unexpected(std::move(*err));
  if (!seen[0]) return unexpected(missing(kFields[0]));
  return cfg;
}

// With key config and command connect, a missing port reads: invalid args `config` for command
// `connect`: missing field `port`.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view failure) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(failure);
}

}  // namespace corvexa
