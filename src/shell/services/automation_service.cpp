// The automation bridge: what the test harness asks of the page side while it
// drives the application through the WebDriver endpoint.
#include <QApplication>

#include "core/log.h"
#include "shell/services/service_host.h"
#include "shell/shell_window.h"

namespace belvarin::shell {

void install_automation_service(ServiceHost& host) {
  host.add_sync("automation", "get_active_window_label", [](const ServiceCall&) {
    if (auto* w = qobject_cast<ShellWindow*>(QApplication::activeWindow())) {
      return CommandResult::success(w->label().toStdString());
    }
    return CommandResult::success(nullptr);
  });
  host.add_sync("automation", "get_window_states", [&host](const ServiceCall&) {
    Json states = Json::array();
    if (host.env().windows) {
      for (ShellWindow* w : host.env().windows()) {
        states.push_back(Json{{"label", w->label().toStdString()},
                              {"visible", w->isVisible()},
                              {"focused", w->isActiveWindow()},
                              {"minimized", w->isMinimized()},
                              {"maximized", w->isMaximized()},
                              {"fullscreen", w->isFullScreen()},
                              {"width", w->width()},
                              {"height", w->height()}});
      }
    }
    return CommandResult::success(states);
  });
  host.add_sync("automation", "log_frontend", [](const ServiceCall& call) {
    logging::info("webview", text_arg(call.args, "message").value_or(""));
    return CommandResult::success();
  });
  // Scripts run through the WebDriver endpoint itself, not through a page.
  host.add_sync("automation", "execute", [](const ServiceCall& call) {
    return CommandResult::failure(unsupported_text(call.key));
  });
}

}  // namespace belvarin::shell
