#pragma once
// Reading one declared argument out of the request's JSON object, with the
// reader messages the front-end has always seen (they name the expected type
// the way the original JSON reader did, e.g. "expected struct SerialConfig").
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/json.h"

namespace belvarin::api {

enum class ArgType {
  Text,
  Boolean,
  U8,
  U16,
  U32,
  U64,
  Bytes,
  DataSource,
  Record,        // a JSON object read by its owner's record reader
  ModbusRegType,
  TextArray,
  U32Array,
  Any,
};

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
  const char* record = nullptr;  // for Record: "TransportConfig", ...
};

// The three shapes of a declared argument, as the registering files write them.
namespace arg {
inline ArgSpec req(const char* key, ArgType type) { return {key, type, false, nullptr}; }
inline ArgSpec opt(const char* key, ArgType type) { return {key, type, true, nullptr}; }
inline ArgSpec rec(const char* key, const char* record) { return {key, ArgType::Record, false, record}; }
}  // namespace arg

// A record reader checks a JSON value for its record and answers the reader's
// message on failure. Owners of records register stricter readers; the default
// only requires an object.
using RecordReader = std::function<std::optional<std::string>(const Json&)>;
void register_record_reader(const std::string& record, RecordReader reader);

// The display of an unexpected JSON value, as in `invalid type: string "x", ...`.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, const std::string& expected);

// Checks `value` against `spec`; nullopt when it is acceptable.
std::optional<std::string> check_arg(const ArgSpec& spec, const Json& value);

}  // namespace belvarin::api
