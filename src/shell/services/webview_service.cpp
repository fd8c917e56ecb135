// Web views: each declared window holds one, under the window's label.
#include "shell/services/service_host.h"
#include "shell/shell_window.h"

namespace belvarin::shell {
namespace {

// Resolves the web view a call is about: the "label" argument if it is text, otherwise the calling
// web view. The result is null when no window has that label or the environment offers no lookup,
// so callers must test it.
ShellWindow* target(ServiceHost& host, const ServiceCall& call) {
  const QString label = QString::fromStdString(text_arg(call.args, "label").value_or(call.caller.webview.toStdString()));
  return host.env().window ? host.env().window(label) : nullptr;
}

}  // namespace

void install_webview_service(ServiceHost& host) {
  host.add_sync("webview", "get_all_webviews", [&host](const ServiceCall&) {
    Json all = Json::array();
    // Without a window list the answer is an empty array, not a failure.
    if (host.env().windows) {
      for (ShellWindow* w : host.env().windows()) {
        all.push_back(Json{{"label", w->label().toStdString()}, {"windowLabel", w->label().toStdString()}});
      }
    }
    return CommandResult::success(all);
  });
  // The web view fills its window's client area.
  host.add_sync("webview", "webview_position", [&host](const ServiceCall& call) {
    if (!target(host, call)) return CommandResult::failure("webview not found");
    return CommandResult::success(Json{{"x", 0}, {"y", 0}});
  });
  host.add_sync("webview", "webview_size", [&host](const ServiceCall& call) {
    ShellWindow* w = target(host, call);
    if (!w) return CommandResult::failure("webview not found");
    const qreal s = w->scaleFactor();
    // Qt gives the size in logical pixels, while the page expects physical ones: a width of 800 at
    // scale 1.25 is reported as 1000.
    return CommandResult::success(Json{{"width", qRound(w->width() * s)}, {"height", qRound(w->height() * s)}});
  });
  host.add_sync("webview", "internal_toggle_devtools", [&host](const ServiceCall& call) {
    ShellWindow* w = target(host, call);
    if (!w) return CommandResult::failure("webview not found");
    w->toggleDevTools();
    return CommandResult::success();
  });
}

}  // namespace belvarin::shell
