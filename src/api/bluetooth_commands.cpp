#include "api/bluetooth_commands.h"

namespace belvarin::api {

void register_bluetooth_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::opt;
  using arg::rec;
  using arg::req;
  constexpr Kind A = Kind::Async;

  r.add({"scan_bluetooth", {opt("durationSecs", T::U64)}, A, not_available()});
  r.add({"connect_bluetooth", {rec("config", "BluetoothConfigDto")}, A, not_available()});
  r.add({"stop_bluetooth_scan", {}, A, not_available()});
  r.add({"send_bluetooth_data", {req("data", T::Text), req("sendHex", T::Boolean)}, A, not_available()});
  r.add({"disconnect_bluetooth", {}, A, not_available()});
  r.add({"get_bluetooth_status", {}, A, not_available()});
  r.add({"scan_bluetooth_stream", {opt("durationSecs", T::U64)}, A, not_available()});
  r.add({"receive_bluetooth_data", {}, A, not_available()});
}

}  // namespace belvarin::api
