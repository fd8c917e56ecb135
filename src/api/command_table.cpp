/*
 * Holds a fixed table of commands and routes requests through it to bodies supplied at
 * construction. dispatch looks up the row, then runs it on the calling thread or hands it to the
 * spawner; run does the same work in both cases: check the arguments in row order, apply the port
 * list rule, find the body by name and call it. The table is built once and never changes, so
 * pointers to its rows stay valid for spawned tasks. A row without a body is still a known command
 * and answers with a failure.
 */
#include "api/command_table.h"

#include <exception>

#include "safe_startup/korvanstep_safe_startup.h"

namespace belvarin::api {
namespace {

// These bounds must match the table: get_log_dir has 11 characters and
// authorize_korvanstep_safe_serial_connect has 40. A new row outside the range would never be
// found until they are widened.
constexpr std::size_t kShortestName = 11;
constexpr std::size_t kLongestName = 40;

using T = ArgType;
constexpr Kind S = Kind::Sync;
constexpr Kind A = Kind::Async;
constexpr unsigned APP = AppHandleBit;
constexpr unsigned APPKEY = AppKeyAppBit;
constexpr unsigned ST = StartupBit;
constexpr unsigned STATE = StateBit;

ArgSpec req(const char* key, ArgType t) { return {key, t, false, nullptr}; }
ArgSpec opt(const char* key, ArgType t) { return {key, t, true, nullptr}; }
ArgSpec rec(const char* key, const char* record) { return {key, T::Record, false, record}; }

// Rows run from the shortest name to the longest and are filled by position: name, arguments,
// handle bits, kind, owner, then the optional waitsOnSystem. The order of the arguments matters
// too, because it decides which error is reported when several are wrong.
std::vector<CommandSpec> buildTable() {
  return {
      {"get_log_dir", {}, APP, S, 1},
      {"window_start", {}, APP, A, 1},
      {"get_platform", {}, NoHandles, S, 1},
      {"get_config_dir", {}, APP, S, 1},
      {"scan_bluetooth", {opt("durationSecs", T::U64)}, NoHandles, A, 4},
      {"transport_send", {req("data", T::Text), req("sendHex", T::Boolean), opt("source", T::DataSource)}, APP | ST, A, 3},
      {"get_serial_ports", {}, ST, S, 3, true},
      {"transport_status", {opt("source", T::DataSource)}, NoHandles, A, 3},
      {"parse_ota_v1_file", {req("path", T::Text), opt("protocolCfgVersion", T::U32)}, NoHandles, S, 8},
      {"connect_bluetooth", {rec("config", "BluetoothConfigDto")}, APP, A, 4},
      {"transport_connect", {rec("config", "TransportConfig")}, APP | ST, A, 3},
      {"parse_ota_v1_bytes", {req("bytes", T::Bytes), req("fileName", T::Text)}, NoHandles, S, 8},
      {"stop_modbus_server", {}, NoHandles, A, 9},
      {"open_log_dir_native", {}, APP, S, 1},
      {"stop_bluetooth_scan", {}, NoHandles, A, 4},
      {"send_bluetooth_data", {req("data", T::Text), req("sendHex", T::Boolean)}, NoHandles, A, 4},
      {"start_modbus_server", {req("port", T::U16)}, APP, A, 9},
      {"stop_browser_service", {}, APPKEY, A, 10},
      {"disconnect_bluetooth", {}, APP, A, 4},
      {"get_bluetooth_status", {}, NoHandles, A, 4},
      {"transport_disconnect", {opt("source", T::DataSource)}, ST, A, 3},
      {"start_browser_service", {}, APPKEY, A, 10},
      {"scan_bluetooth_stream", {opt("durationSecs", T::U64)}, APP, A, 4},
      {"modbus_client_request", {rec("req", "ModbusRequest")}, NoHandles, A, 9},
      {"gateway_address_query", {rec("credentials", "GatewayConsoleCredentials"), req("requestId", T::Text)}, ST, A, 9},
      {"browser_service_status", {}, STATE, S, 10},
      {"open_config_dir_native", {}, APP, S, 1},
      {"read_ota_package_bytes", {req("path", T::Text)}, NoHandles, S, 8},
      {"calculate_gateway_load", {rec("config", "GatewayLoadInput")}, NoHandles, S, 9},
      {"receive_bluetooth_data", {}, NoHandles, A, 4},
      {"set_modbus_server_data", {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, NoHandles, S, 9},
      {"get_modbus_server_data", {}, NoHandles, S, 9},
      {"stop_modbus_rtu_server", {}, NoHandles, S, 9},
      {"gateway_address_cancel", {req("requestId", T::Text)}, NoHandles, S, 9},
      {"start_modbus_rtu_server", {req("port", T::Text), req("baud", T::U32), req("unitId", T::U8)}, APP | ST, A, 9},
      {"complete_browser_request", {req("id", T::Text), req("result", T::Any)}, STATE, S, 10},
      {"cancel_serial_auto_detect", {}, NoHandles, S, 3},
      {"modbus_rtu_client_request", {rec("req", "ModbusRtuRequest")}, ST, A, 9},
      {"get_serial_connection_info", {}, NoHandles, A, 3},
      {"set_modbus_rtu_server_data", {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, NoHandles, S, 9},
      {"get_modbus_rtu_server_data", {}, NoHandles, S, 9},
      {"scan_serial_auto_detect_stream",
       {rec("config", "SerialConfig"), opt("preferredPorts", T::TextArray), opt("preferredBauds", T::U32Array),
        opt("maxConcurrency", T::U64)},
       APP | ST, S, 3},
      {"gateway_address_credentials_load", {}, NoHandles, A, 9},
      {"gateway_address_credentials_save", {rec("credentials", "GatewayConsoleCredentials")}, NoHandles, A, 9},
      {"get_korvanstep_safe_serial_status", {}, ST, S, 1},
      {"gateway_address_credentials_clear", {}, NoHandles, A, 9},
      {"revoke_korvanstep_safe_serial_connect", {}, ST, S, 1},
      {"authorize_korvanstep_safe_serial_connect", {}, ST, S, 1},
  };
}

std::string invalidArgs(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built on first use; the language makes that initialisation happen once even when several
  // threads arrive together.
  static const std::vector<CommandSpec> table = buildTable();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // Turns away names that cannot match without scanning, such as an empty one or one of 41
  // characters. The comparison after it is exact and case-sensitive.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& spec : command_table()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Dispatcher::Dispatcher(CommandHandles handles, CommandBodies bodies, Spawner spawn)
    : handles_(handles), bodies_(std::move(bodies)), spawn_(std::move(spawn)) {}

// Stops at the first argument that fails, so the body sees either a complete set or nothing. Keys
// the row does not declare are dropped, since only declared ones are copied into `args`.
CommandResult Dispatcher::run(const CommandSpec& spec, const Request& request) const {
  const std::string name = spec.name;
  Json args = Json::object();
  for (const auto& a : spec.args) {
    // Tested inside the loop, so a command that declares no arguments still runs when the request
    // carries raw bytes.
    if (request.bytesPayload) {
      return CommandResult::failure(invalidArgs(
          a.key, name, "command " + name + " expected a value for key " + a.key + " but the IPC call used a bytes payload"));
    }
    const Json* value = nullptr;
    // Arguments that are not an object are treated as having no keys: required ones are reported
    // missing and optional ones become null.
    if (request.args.is_object()) {
      auto it = request.args.find(a.key);
      if (it != request.args.end()) value = &*it;
    }
    // Null means absent only for an optional argument. For a required one it goes on to check_arg,
    // which gives the verdict instead of the "missing required key" text.
    if (value == nullptr || (a.optional && value->is_null())) {
      if (!a.optional) {
        return CommandResult::failure(invalidArgs(a.key, name, "command " + name + " missing required key " + a.key));
      }
      // Stored explicitly because CommandCall looks keys up with at(), which expects every
      // declared key to exist.
      args[a.key] = nullptr;
      continue;
    }
    if (auto reason = check_arg(a, *value)) return CommandResult::failure(invalidArgs(a.key, name, *reason));
    args[a.key] = *value;
  }

  // The one rule of the table that no body owns: outside production mode the
  // port list is never consulted.
  if (name == "get_serial_ports" && handles_.startup && !handles_.startup->is_production()) {
    return CommandResult::success(Json::array());
  }

  auto body = bodies_.find(name);
  if (body == bodies_.end()) {
    return CommandResult::failure("command " + name + " is not available in this version");
  }
  // Keeps a throwing body from escaping into the caller or the async runtime; the second handler
  // covers thrown values that are not std::exception.
  try {
    return body->second(CommandCall(name, std::move(args), handles_));
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("internal error in ") + name + ": " + e.what());
  } catch (...) {
    return CommandResult::failure("internal error in " + name);
  }
}

bool Dispatcher::dispatch(Request request, Responder respond) const {
  const CommandSpec* spec = find_command(request.name);
  if (spec == nullptr) return false;
  // get_serial_ports is the row this second test is for: it is declared Sync but goes to the
  // spawner because it sets waitsOnSystem.
  if (spec->kind == Kind::Sync && !spec->waitsOnSystem) {
    respond(run(*spec, request));
    return true;
  }
  // The request and responder move into the task because this call returns before it has to run.
  // The task also uses `this`, so the dispatcher must outlive what it spawns.
  spawn_([this, spec, request = std::move(request), respond = std::move(respond)]() {
    respond(run(*spec, request));
  });
  return true;
}

}  // namespace belvarin::api
