// Events between pages and the native side. The page bridge keeps its own
// listeners, so listen and unlisten only hand out and take back ids.
#include <atomic>

#include "shell/services/service_host.h"

namespace belvarin::shell {
namespace {

// The target may be the label itself or an object with a "label". Anything else gives nullopt, the
// value that emit passes for an event without a target.
std::optional<QString> target_label(const Json& target) {
  if (target.is_string()) return QString::fromStdString(target.get<std::string>());
  if (target.is_object()) {
    if (auto label = text_arg(target, "label")) return QString::fromStdString(*label);
  }
  return std::nullopt;
}

}  // namespace

void install_event_service(ServiceHost& host) {
  host.add_sync("event", "emit", [&host](const ServiceCall& call) {
    const auto event = text_arg(call.args, "event");
    if (!event || event->empty()) return CommandResult::failure("invalid args `event` for command emit");
    // A missing payload goes out as JSON null; it is not an error.
    host.env().sendEvent(*event, call.args.value("payload", Json()), std::nullopt);
    return CommandResult::success();
  });
  host.add_sync("event", "emit_to", [&host](const ServiceCall& call) {
    const auto event = text_arg(call.args, "event");
    if (!event || event->empty()) return CommandResult::failure("invalid args `event` for command emit_to");
    const auto target = target_label(call.args.value("target", Json()));
    host.env().sendEvent(*event, call.args.value("payload", Json()), target);
    return CommandResult::success();
  });
  // Shared with the listen handler because it must outlive this function. fetch_add returns the
  // old value, so the first listen answers 1 and the next 2, and calls at the same moment still
  // get different ids.
  auto ids = std::make_shared<std::atomic<std::uint32_t>>(1);
  host.add_sync("event", "listen", [ids](const ServiceCall&) { return CommandResult::success(ids->fetch_add(1)); });
  // Nothing is stored per id, so this succeeds for an unknown id too, and a returned id is not
  // handed out again.
  host.add_sync("event", "unlisten", [](const ServiceCall&) { return CommandResult::success(); });
}

}  // namespace belvarin::shell
