// Menus, tray icons, haptics and shell-held images: the front-end draws its
// own menus and uses none of these, so they answer that they are not supported.
#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_unsupported_services(ServiceHost& host) {
  const std::pair<const char*, std::vector<const char*>> services[] = {
      {"haptics", {"impact_feedback", "notification_feedback", "selection_feedback", "vibrate"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
  };
  for (const auto& [service, commands] : services) {
    for (const char* command : commands) {
      host.add_sync(service, command, [](const ServiceCall& call) {
        return CommandResult::failure(unsupported_text(call.key));
      });
    }
  }
}

}  // namespace belvarin::shell
