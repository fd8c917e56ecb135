/*
 * Binds the page's Modbus commands to the two slaves and their clients: arguments are narrowed to
 * protocol widths, handed to a store, server or client function, and the optional error or client
 * outcome is folded into a CommandResult. A client request arrives as one JSON record, so a reader
 * registered under the record's name checks presence, type and range first, and the command body
 * then extracts the fields without checks of its own. Each slave has its own store, which the data
 * commands read and write without starting or stopping a server.
 */
#include "tools/modbus_commands.h"

#include <optional>

#include "safe_startup/korvanstep_safe_startup.h"
#include "tools/modbus/client.h"
#include "tools/modbus/register_store.h"
#include "tools/modbus/rtu_server.h"
#include "tools/modbus/tcp_server.h"

namespace belvarin::api {
namespace {

namespace mb = tools::modbus;

// Only the presence of a string decides: no string is success without a value, and even an empty
// one would be a failure.
CommandResult answer(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

// The refusal is tested first, so a response held beside one is not reported.
CommandResult answer(const mb::ClientOutcome& outcome) {
  return outcome.refusal ? CommandResult::failure(*outcome.refusal) : CommandResult::success(outcome.response);
}

// The fields of a client request record, in the order they are read.
struct Field {
  const char* key;
  ArgType type;
};

// Returns the first failure in table order, or null when the record can be used. With the TCP
// table, {"host":5} is answered for host's type, not for the missing port. Keys outside the table
// are ignored, apart from "values".
std::optional<std::string> readRecord(const Json& v, const std::vector<Field>& fields) {
  if (!v.is_object()) return invalid_type(v, "a map");
  for (const auto& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end()) return std::string("missing field `") + f.key + "`";
    // The range must be settled here: get<std::uint8_t>() in the command bodies converts without a
    // range check and would turn 256 into 0.
    if (auto err = check_arg({f.key, f.type}, *it)) return err;
  }
  // Absent and null both mean no values. exchangeOf repeats this condition, so the two must change
  // together.
  if (auto it = v.find("values"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return invalid_type(*it, "a sequence");
    for (const auto& e : *it) {
      // [1, 70000] fails at its second element. The element count is not compared with quantity
      // here.
      if (auto err = check_arg({"values", ArgType::U16}, e)) return err;
    }
  }
  return std::nullopt;
}

// Here port is text naming a serial device, while in the TCP table it is a number. The order of
// the rows decides which error is reported first.
const std::vector<Field>& rtuFields() {
  static const std::vector<Field> f = {{"port", ArgType::Text},          {"baud", ArgType::U32},
                                       {"unit_id", ArgType::U8},         {"function_code", ArgType::U8},
                                       {"address", ArgType::U16},        {"quantity", ArgType::U16}};
  return f;
}

const std::vector<Field>& tcpFields() {
  static const std::vector<Field> f = {{"host", ArgType::Text},          {"port", ArgType::U16},
                                       {"unit_id", ArgType::U8},         {"function_code", ArgType::U8},
                                       {"address", ArgType::U16},        {"quantity", ArgType::U16}};
  return f;
}

// Expects a record that has passed readRecord, since at() throws on a missing key. Both tables
// carry these three fields, so TCP and RTU share it.
mb::ExchangeRequest exchangeOf(const Json& req) {
  mb::ExchangeRequest r;
  r.functionCode = req.at("function_code").get<std::uint8_t>();
  r.address = req.at("address").get<std::uint16_t>();
  r.quantity = req.at("quantity").get<std::uint16_t>();
  // A null must be skipped, because converting it to a vector would throw. r.values then keeps its
  // default.
  if (auto it = req.find("values"); it != req.end() && !it->is_null()) r.values = it->get<std::vector<std::uint16_t>>();
  return r;
}

// The casts lose nothing because both callers declare address and value as U16: 65535 passes, and
// 70000 is refused before the body runs.
CommandResult setData(mb::RegisterStore& store, const CommandCall& call) {
  const auto type = mb::reg_type_from_name(call.text("regType"));
  if (!type) return CommandResult::failure("unknown variant `" + call.text("regType") + "`");
  store.set(*type, static_cast<std::uint16_t>(call.unsigned_int("address")),
            static_cast<std::uint16_t>(call.unsigned_int("value")));
  return CommandResult::success();
}

}  // namespace

void register_modbus_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::rec;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;
  // The name must match the second argument of rec() in the command's row below, which is how the
  // row finds its reader.
  register_record_reader("ModbusRequest", [](const Json& v) { return readRecord(v, tcpFields()); });
  register_record_reader("ModbusRtuRequest", [](const Json& v) { return readRecord(v, rtuFields()); });
  r.add_event(mb::kTcpServerUpdateEvent);
  r.add_event(mb::kRtuServerUpdateEvent);

  // Modbus TCP
  r.add({"start_modbus_server", {req("port", T::U16)}, A, [](const CommandCall& call) {
           return answer(mb::start_tcp_server(call.app(), static_cast<std::uint16_t>(call.unsigned_int("port"))));
         }});
  r.add({"stop_modbus_server", {}, A, [](const CommandCall&) { return answer(mb::stop_tcp_server()); }});
  r.add({"modbus_client_request", {rec("req", "ModbusRequest")}, A, [](const CommandCall& call) {
           const Json& q = call.arg("req");
           return answer(mb::tcp_client_request(q.at("host").get<std::string>(), q.at("port").get<std::uint16_t>(),
                                                q.at("unit_id").get<std::uint8_t>(), exchangeOf(q)));
         }});
  r.add({"set_modbus_server_data", {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, S,
         [](const CommandCall& call) { return setData(*mb::tcp_store(), call); }});
  r.add({"get_modbus_server_data", {}, S,
         [](const CommandCall&) { return CommandResult::success(mb::tcp_store()->snapshot()); }});
  r.add({"get_modbus_server_status", {}, A, [](const CommandCall&) {
           // Read once, so running and port describe the same moment even if a stop runs
           // alongside.
           const std::uint16_t port = mb::tcp_server_port();
           return CommandResult::success(Json{{"running", port != 0}, {"port", port}});
         }});

  // Modbus RTU
  r.add({"start_modbus_rtu_server", {req("port", T::Text), req("baud", T::U32), req("unitId", T::U8)}, A,
         [](const CommandCall& call) {
           return answer(mb::start_rtu_server(call.app(), call.startup().is_production(), call.text("port"),
                                              static_cast<std::uint32_t>(call.unsigned_int("baud")),
                                              static_cast<std::uint8_t>(call.unsigned_int("unitId"))));
         }});
  r.add({"stop_modbus_rtu_server", {}, S, [](const CommandCall&) { return answer(mb::stop_rtu_server()); }});
  r.add({"modbus_rtu_client_request", {rec("req", "ModbusRtuRequest")}, A, [](const CommandCall& call) {
           const Json& q = call.arg("req");
           return answer(mb::rtu_client_request(call.startup().is_production(), q.at("port").get<std::string>(),
                                                q.at("baud").get<std::uint32_t>(), q.at("unit_id").get<std::uint8_t>(),
                                                exchangeOf(q)));
         }});
  r.add({"set_modbus_rtu_server_data",
         {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, S,
         [](const CommandCall& call) { return setData(*mb::rtu_store(), call); }});
  r.add({"get_modbus_rtu_server_data", {}, S,
         [](const CommandCall&) { return CommandResult::success(mb::rtu_store()->snapshot()); }});
  r.add({"get_modbus_rtu_server_status", {}, A, [](const CommandCall&) {
           const auto status = mb::rtu_server_status();
           // With no server the answer holds running alone, unlike the TCP status, which then
           // still carries a port of 0.
           if (!status) return CommandResult::success(Json{{"running", false}});
           return CommandResult::success(
               Json{{"running", true}, {"port", status->port}, {"baud", status->baud}, {"unitId", status->unitId}});
         }});
}

}  // namespace belvarin::api
