/*
 * Registers the gateway address commands: a query with its cancel, and the load, save and clear of
 * the stored console login. A record reader, registered along with them, lets the dispatcher
 * refuse a malformed `credentials` record before a handler runs, so the handlers convert that
 * argument without a check of their own. The handlers call into tools and turn the outcome into a
 * CommandResult.
 */
#include "tools/gateway_commands.h"

#include "safe_startup/korvanstep_safe_startup.h"
#include "tools/gateway_credentials.h"
#include "tools/gateway_query.h"

namespace belvarin::api {
namespace {

using tools::GatewayConsoleCredentials;

// The dispatcher has checked the record with the reader registered below.
GatewayConsoleCredentials credentials_of(const CommandCall& call) {
  return tools::read_gateway_credentials(call.arg("credentials")).value();
}

// A filled optional is the failure here: saving and clearing return nothing when they succeed.
CommandResult answer(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

}  // namespace

void register_gateway_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::rec;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;

  // Only the record's shape is checked here; a blank user name or an overlong password passes and
  // is refused later by validate_gateway_credentials.
  register_record_reader("GatewayConsoleCredentials", [](const Json& v) -> std::optional<std::string> {
    auto record = tools::read_gateway_credentials(v);
    if (record) return std::nullopt;
    return record.error();
  });

  // Asynchronous because the call blocks its thread for the whole query; the cancel below only
  // takes a short lock, so it can be synchronous.
  r.add({"gateway_address_query", {rec("credentials", "GatewayConsoleCredentials"), req("requestId", T::Text)}, A,
         [](const CommandCall& call) {
           auto report = tools::run_gateway_address_query(call.startup().is_production(), credentials_of(call),
                                                          call.text("requestId"));
           if (!report) return CommandResult::failure(report.error());
           return CommandResult::success(tools::to_json(*report));
         }});
  r.add({"gateway_address_cancel", {req("requestId", T::Text)}, S, [](const CommandCall& call) {
           tools::cancel_gateway_address_query(call.text("requestId"));
           return CommandResult::success();
         }});
  r.add({"gateway_address_credentials_load", {}, A, [](const CommandCall&) {
           auto stored = tools::load_gateway_credentials();
           if (!stored) return CommandResult::failure(stored.error());
           // No stored entry is a success without a value, which the caller can tell from a store
           // failure.
           if (!*stored) return CommandResult::success();
           const auto& c = **stored;
           Json j = Json::object();
           j["port"] = c.port;
           j["username"] = c.username;
           j["password"] = c.password;
           return CommandResult::success(std::move(j));
         }});
  r.add({"gateway_address_credentials_save", {rec("credentials", "GatewayConsoleCredentials")}, A,
         [](const CommandCall& call) { return answer(tools::save_gateway_credentials(credentials_of(call))); }});
  r.add({"gateway_address_credentials_clear", {}, A,
         [](const CommandCall&) { return answer(tools::clear_gateway_credentials()); }});
}

}  // namespace belvarin::api
