#include "tools/gateway_commands.h"

namespace belvarin::api {

void register_gateway_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::rec;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;

  r.add({"gateway_address_query", {rec("credentials", "GatewayConsoleCredentials"), req("requestId", T::Text)}, A,
         not_available()});
  r.add({"gateway_address_cancel", {req("requestId", T::Text)}, S, not_available()});
  r.add({"gateway_address_credentials_load", {}, A, not_available()});
  r.add({"gateway_address_credentials_save", {rec("credentials", "GatewayConsoleCredentials")}, A, not_available()});
  r.add({"gateway_address_credentials_clear", {}, A, not_available()});
}

}  // namespace belvarin::api
