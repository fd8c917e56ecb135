/*
 * Registers the browser-access commands and the event that carries browser requests to the main
 * window. The handlers keep no state of their own and pass straight through to the object behind
 * call.state().
 */
#include "browser_service/browser_service_commands.h"

#include "browser_service/browser_routes.h"
#include "browser_service/browser_service.h"

namespace belvarin::api {

void register_browser_service_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;
  r.add_event(browser::kBrowserRequestEvent);

  r.add({"start_browser_service", {}, A, [](const CommandCall& call) {
           // A start that fails hands its error to the caller as a command failure; the other
           // three handlers have no failure branch.
           auto status = call.state().start(call.app());
           return status ? CommandResult::success(*status) : CommandResult::failure(status.error());
         }});
  r.add({"stop_browser_service", {}, A,
         [](const CommandCall& call) { return CommandResult::success(call.state().stop()); }});
  r.add({"browser_service_status", {}, S,
         [](const CommandCall& call) { return CommandResult::success(call.state().status()); }});
  r.add({"complete_browser_request", {req("id", T::Text), req("result", T::Any)}, S, [](const CommandCall& call) {
           call.state().complete(call.text("id"), call.arg("result"));
           return CommandResult::success();
         }});
}

}  // namespace belvarin::api
