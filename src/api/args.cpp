/*
 * Checks one JSON argument against its declared type and answers nothing when it fits, or an error
 * text when it does not. The entry point picks a check by type; scalar and array checks share the
 * same range test and wording helpers. Records go through readers kept in a process-wide table
 * under a mutex, so a record's reader has to be registered before its fields can be checked.
 */
#include "api/args.h"

#include <limits>
#include <mutex>

namespace belvarin::api {
namespace {

std::mutex& readersMutex() {
  static std::mutex m;
  return m;
}
// Callers hold readersMutex while they use the map. Being a local static, it is built on first
// use, so registration works even during static initialization.
std::map<std::string, RecordReader>& readers() {
  static std::map<std::string, RecordReader> r;
  return r;
}

std::string integerText(const Json& v) {
  // Unsigned values are read as such, since those above the signed 64-bit maximum would print as
  // negative numbers.
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

// Unsigned range check shared by u8..u64 and the elements of arrays.
std::optional<std::string> checkUnsigned(const Json& v, std::uint64_t max, const char* name) {
  // True for signed and unsigned integers but not for floats, so 1.0 is refused as a wrong type
  // rather than converted.
  if (!v.is_number_integer()) return invalid_type(v, name);
  if (v.is_number_unsigned()) {
    // The signed branch tests for a negative value before casting; -1 cast to unsigned would
    // become 18446744073709551615 and pass as u64.
    if (v.get<std::uint64_t>() <= max) return std::nullopt;
  } else if (v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
    return std::nullopt;
  }
  // For example, 300 checked as u8 gives "invalid value: integer `300`, expected u8".
  return "invalid value: integer `" + integerText(v) + "`, expected " + name;
}

std::optional<std::string> checkArray(const Json& v, const std::function<std::optional<std::string>(const Json&)>& elem) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    // Stops at the first bad element and returns its error as it is, without the position. An
    // empty array passes.
    if (auto err = elem(e)) return err;
  }
  return std::nullopt;
}

}  // namespace

void register_record_reader(const std::string& record, RecordReader reader) {
  std::lock_guard lock(readersMutex());
  // Registering the same record name again replaces the earlier reader.
  readers()[record] = std::move(reader);
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + integerText(v) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() adds the quotes and escapes, so a line break inside the string cannot split the
    // message.
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, const std::string& expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + expected;
}

// Null is refused for every type except Any, because each of the others first tests for its own
// JSON kind.
std::optional<std::string> check_arg(const ArgSpec& spec, const Json& v) {
  constexpr auto u8max = std::numeric_limits<std::uint8_t>::max();
  constexpr auto u16max = std::numeric_limits<std::uint16_t>::max();
  constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  switch (spec.type) {
    case ArgType::Text: return v.is_string() ? std::nullopt : std::optional(invalid_type(v, "a string"));
    case ArgType::Boolean: return v.is_boolean() ? std::nullopt : std::optional(invalid_type(v, "a boolean"));
    case ArgType::U8: return checkUnsigned(v, u8max, "u8");
    case ArgType::U16: return checkUnsigned(v, u16max, "u16");
    case ArgType::U32: return checkUnsigned(v, u32max, "u32");
    case ArgType::U64: return checkUnsigned(v, u64max, "u64");
    case ArgType::Bytes: return checkArray(v, [&](const Json& e) { return checkUnsigned(e, u8max, "u8"); });
    case ArgType::TextArray:
      return checkArray(v, [](const Json& e) {
        return e.is_string() ? std::nullopt : std::optional(invalid_type(e, "a string"));
      });
    case ArgType::U32Array: return checkArray(v, [&](const Json& e) { return checkUnsigned(e, u32max, "u32"); });
    case ArgType::DataSource: {
      if (!v.is_number_integer()) return invalid_type(v, "DataSource");
      // Read by its stored signedness, because a huge unsigned value taken as signed could wrap
      // around.
      const bool inRange = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 3
                                                  : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 3);
      if (inRange) return std::nullopt;
      return "invalid value: " + integerText(v) + ", expected one of: 0, 1, 2, 3";
    }
    case ArgType::ModbusRegType: {
      if (!v.is_string()) return invalid_type(v, "string or map");
      const auto s = v.get<std::string>();
      if (s == "Coil" || s == "DiscreteInput" || s == "InputRegister" || s == "HoldingRegister") return std::nullopt;
      return "unknown variant `" + s + "`, expected one of `Coil`, `DiscreteInput`, `InputRegister`, `HoldingRegister`";
    }
    case ArgType::Record: {
      const std::string name = spec.record ? spec.record : "record";
      RecordReader reader;
      {
        std::lock_guard lock(readersMutex());
        auto it = readers().find(name);
        // The reader is copied out and run after the lock is released. A reader that checks a
        // nested record comes back here, and locking this mutex twice on one thread is not
        // allowed.
        if (it != readers().end()) reader = it->second;
      }
      // A record may also come as the array of its fields in order; only a
      // record's own reader knows its fields.
      if (!v.is_object() && !(reader && v.is_array())) return invalid_type(v, "struct " + name);
      // Without a registered reader, an object is accepted with its fields unchecked, while an
      // array has already been refused above.
      return reader ? reader(v) : std::nullopt;
    }
    case ArgType::Any: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace belvarin::api
