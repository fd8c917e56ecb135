#include "tools/modbus_commands.h"

namespace belvarin::api {

void register_modbus_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::rec;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;

  // Modbus TCP
  r.add({"start_modbus_server", {req("port", T::U16)}, A, not_available()});
  r.add({"stop_modbus_server", {}, A, not_available()});
  r.add({"modbus_client_request", {rec("req", "ModbusRequest")}, A, not_available()});
  r.add({"set_modbus_server_data", {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, S,
         not_available()});
  r.add({"get_modbus_server_data", {}, S, not_available()});

  // Modbus RTU
  r.add({"start_modbus_rtu_server", {req("port", T::Text), req("baud", T::U32), req("unitId", T::U8)}, A,
         not_available()});
  r.add({"stop_modbus_rtu_server", {}, S, not_available()});
  r.add({"modbus_rtu_client_request", {rec("req", "ModbusRtuRequest")}, A, not_available()});
  r.add({"set_modbus_rtu_server_data",
         {req("regType", T::ModbusRegType), req("address", T::U16), req("value", T::U16)}, S, not_available()});
  r.add({"get_modbus_rtu_server_data", {}, S, not_available()});
}

}  // namespace belvarin::api
