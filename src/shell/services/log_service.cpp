// The front-end's records in the daily log: target "webview:" with the call
// site, or "webview" when the page gave none.
#include "core/log.h"
#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_log_service(ServiceHost& host) {
  host.add_sync("log", "log", [](const ServiceCall& call) {
    const Json& level = call.args.value("level", Json(3));
    const int n = level.is_number_integer() ? level.get<int>() : 3;
    const logging::Level lv = n <= 1   ? logging::Level::Trace
                              : n == 2 ? logging::Level::Debug
                              : n == 3 ? logging::Level::Info
                              : n == 4 ? logging::Level::Warn
                                       : logging::Level::Error;
    const auto location = text_arg(call.args, "location");
    const std::string target = location && !location->empty() ? "webview:" + *location : "webview";
    logging::write(lv, target, text_arg(call.args, "message").value_or(""));
    return CommandResult::success();
  });
}

}  // namespace belvarin::shell
