#include "firmware/firmware_commands.h"

namespace belvarin::api {

void register_firmware_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::opt;
  using arg::req;
  constexpr Kind S = Kind::Sync;

  r.add({"parse_ota_v1_file", {req("path", T::Text), opt("protocolCfgVersion", T::U32)}, S, not_available()});
  r.add({"parse_ota_v1_bytes", {req("bytes", T::Bytes), req("fileName", T::Text)}, S, not_available()});
  r.add({"read_ota_package_bytes", {req("path", T::Text)}, S, not_available()});
}

}  // namespace belvarin::api
