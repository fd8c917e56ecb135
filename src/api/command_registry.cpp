#include "api/command_registry.h"

#include <algorithm>
#include <stdexcept>

namespace belvarin::api {
namespace {

std::size_t positionOf(std::string_view name) {
  const auto& names = command_names();
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = {
      "get_log_dir",
      "window_start",
      "get_platform",
      "get_config_dir",
      "scan_bluetooth",
      "transport_send",
      "get_serial_ports",
      "transport_status",
      "parse_ota_v1_file",
      "connect_bluetooth",
      "transport_connect",
      "parse_ota_v1_bytes",
      "stop_modbus_server",
      "open_log_dir_native",
      "stop_bluetooth_scan",
      "send_bluetooth_data",
      "start_modbus_server",
      "stop_browser_service",
      "disconnect_bluetooth",
      "get_bluetooth_status",
      "transport_disconnect",
      "start_browser_service",
      "scan_bluetooth_stream",
      "modbus_client_request",
      "gateway_address_query",
      "browser_service_status",
      "open_config_dir_native",
      "read_ota_package_bytes",
      "calculate_gateway_load",
      "receive_bluetooth_data",
      "set_modbus_server_data",
      "get_modbus_server_data",
      "get_modbus_server_status",
      "stop_modbus_rtu_server",
      "gateway_address_cancel",
      "start_modbus_rtu_server",
      "complete_browser_request",
      "cancel_serial_auto_detect",
      "modbus_rtu_client_request",
      "get_serial_connection_info",
      "set_modbus_rtu_server_data",
      "get_modbus_rtu_server_data",
      "get_modbus_rtu_server_status",
      "verify_engineering_password",
      "change_engineering_password",
      "scan_serial_auto_detect_stream",
      "gateway_address_credentials_load",
      "gateway_address_credentials_save",
      "get_korvanstep_safe_serial_status",
      "gateway_address_credentials_clear",
      "revoke_korvanstep_safe_serial_connect",
      "authorize_korvanstep_safe_serial_connect",
  };
  return names;
}

void CommandRegistry::add(CommandSpec spec) {
  const std::size_t position = positionOf(spec.name);
  if (position == command_names().size()) {
    throw std::logic_error("command " + spec.name + " is not in the list of command names");
  }
  if (find(spec.name) != nullptr) throw std::logic_error("command " + spec.name + " is registered twice");
  if (!spec.body) throw std::logic_error("command " + spec.name + " has no body");
  const auto at = std::find_if(rows_.begin(), rows_.end(),
                               [&](const CommandSpec& row) { return positionOf(row.name) > position; });
  rows_.insert(at, std::move(spec));
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace belvarin::api
