#include "browser_service/browser_service.h"

namespace belvarin::api {

void register_browser_service_commands(CommandBodies& bodies) {
  // Until the service itself exists it is always stopped: the status and the
  // completion of a (never) waiting request have their defined answers.
  bodies["browser_service_status"] = [](const CommandCall& call) {
    Json status = Json::object();
    status["running"] = call.state().running();
    status["url"] = nullptr;
    return CommandResult::success(status);
  };
  bodies["complete_browser_request"] = [](const CommandCall&) { return CommandResult::success(); };
}

}  // namespace belvarin::api
