#include "browser_service/browser_service_commands.h"

#include "browser_service/browser_service.h"

namespace belvarin::api {

void register_browser_service_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;

  r.add({"start_browser_service", {}, A, not_available()});
  r.add({"stop_browser_service", {}, A, not_available()});
  r.add({"browser_service_status", {}, S, [](const CommandCall& call) {
           Json status = Json::object();
           status["running"] = call.state().running();
           status["url"] = nullptr;
           return CommandResult::success(status);
         }});
  r.add({"complete_browser_request", {req("id", T::Text), req("result", T::Any)}, S,
         [](const CommandCall&) { return CommandResult::success(); }});
}

}  // namespace belvarin::api
