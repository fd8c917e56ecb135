// Window operations on a declared window, addressed by its label (the
// calling window when none is given). Sizes and positions cross the bridge in
// physical pixels unless a value is tagged {"Logical": ...}.
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "core/log.h"
#include "shell/services/service_host.h"
#include "shell/shell_window.h"

namespace belvarin::shell {
namespace {

// lround yields whole numbers for the page and rounds halves away from zero: 100.5 becomes 101 and
// -0.5 becomes -1.
Json point(qreal x, qreal y) { return Json{{"x", std::lround(x)}, {"y", std::lround(y)}}; }
Json size(qreal w, qreal h) { return Json{{"width", std::lround(w)}, {"height", std::lround(h)}}; }

// Describes a screen in physical pixels, or gives null when there is none. The screen's own ratio
// multiplies its origin as well as its size, so an origin of 1920 at ratio 1.5 is reported as
// 2880; monitor_from_point scales in the same way and must stay in step.
Json monitor(const QScreen* screen) {
  if (screen == nullptr) return nullptr;
  const qreal s = screen->devicePixelRatio();
  const QRect g = screen->geometry();
  const QRect a = screen->availableGeometry();
  return Json{{"name", screen->name().toStdString()},
              {"scaleFactor", s},
              {"position", point(g.x() * s, g.y() * s)},
              {"size", size(g.width() * s, g.height() * s)},
              {"workArea", {{"position", point(a.x() * s, a.y() * s)}, {"size", size(a.width() * s, a.height() * s)}}}};
}

// {"Logical": {...}} or {"Physical": {...}} (or a bare object, physical) as
// logical coordinates of `window`.
std::optional<QPointF> logical(const Json& value, const char* a, const char* b, qreal scale) {
  // An untagged value is read directly and counts as physical; a tag moves `inner` to the object
  // below it, and "Logical" wins if both tags are present.
  const Json* inner = &value;
  bool physical = true;
  if (value.is_object() && value.contains("Logical")) {
    inner = &value["Logical"];
    physical = false;
  } else if (value.is_object() && value.contains("Physical")) {
    inner = &value["Physical"];
  }
  if (!inner->is_object() || !(*inner)[a].is_number() || !(*inner)[b].is_number()) return std::nullopt;
  const qreal x = (*inner)[a].get<double>(), y = (*inner)[b].get<double>();
  // NaN compares false with everything, so it would slip past the callers' range checks and reach
  // the rounding.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // Only physical values are divided: 1200 by 900 at scale 1.5 becomes 800 by 600, while a logical
  // pair passes through unchanged. For sizes, x carries the width and y the height.
  return physical ? QPointF(x / scale, y / scale) : QPointF(x, y);
}

using WindowBody = std::function<CommandResult(ShellWindow& window, const ServiceCall& call)>;

// Wraps a window command so that `body` runs only with an existing window. Commands that ignore
// the window, such as available_monitors, therefore also fail when the label matches none.
void add_window(ServiceHost& host, const char* name, WindowBody body) {
  host.add_sync("window", name, [&host, body = std::move(body)](const ServiceCall& call) {
    // A label that is missing or not text falls back to the caller's own window.
    const QString label = QString::fromStdString(text_arg(call.args, "label").value_or(call.caller.window.toStdString()));
    ShellWindow* window = host.env().window ? host.env().window(label) : nullptr;
    if (window == nullptr) return CommandResult::failure("window not found");
    return body(*window, call);
  });
}

CommandResult ok() { return CommandResult::success(); }

}  // namespace

void install_window_service(ServiceHost& host) {
  add_window(host, "scale_factor", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.scaleFactor()); });
  add_window(host, "inner_size", [](ShellWindow& w, const ServiceCall&) {
    const qreal s = w.scaleFactor();
    return CommandResult::success(size(w.width() * s, w.height() * s));
  });
  add_window(host, "outer_size", [](ShellWindow& w, const ServiceCall&) {
    const qreal s = w.scaleFactor();
    // frameGeometry() includes the title bar and borders, which width() and height() in inner_size
    // leave out.
    const QRect f = w.frameGeometry();
    return CommandResult::success(size(f.width() * s, f.height() * s));
  });
  add_window(host, "inner_position", [](ShellWindow& w, const ServiceCall&) {
    const qreal s = w.scaleFactor();
    // Maps the client area's top left corner to the screen, so the frame is not counted.
    const QPoint p = w.mapToGlobal(QPoint(0, 0));
    return CommandResult::success(point(p.x() * s, p.y() * s));
  });
  add_window(host, "outer_position", [](ShellWindow& w, const ServiceCall&) {
    const qreal s = w.scaleFactor();
    const QRect f = w.frameGeometry();
    return CommandResult::success(point(f.x() * s, f.y() * s));
  });
  add_window(host, "set_size", [](ShellWindow& w, const ServiceCall& call) {
    const auto v = logical(call.args.value("value", Json()), "width", "height", w.scaleFactor());
    // Zero is refused here, although set_min_size accepts it.
    if (!v || v->x() <= 0 || v->y() <= 0) return CommandResult::failure("invalid args `value` for command set_size");
    // A maximized or full-screen window has to return to its normal state first, so that the new
    // size applies to the normal window.
    if (w.isMaximized() || w.isFullScreen()) w.showNormal();
    w.resize(qRound(v->x()), qRound(v->y()));
    return ok();
  });
  add_window(host, "set_min_size", [](ShellWindow& w, const ServiceCall& call) {
    const Json value = call.args.value("value", Json());
    // A null or absent value removes the minimum; it is not an error.
    if (value.is_null()) {
      w.setMinimumSize(0, 0);
      return ok();
    }
    const auto v = logical(value, "width", "height", w.scaleFactor());
    if (!v || v->x() < 0 || v->y() < 0) return CommandResult::failure("invalid args `value` for command set_min_size");
    // Rounds up so the minimum never falls below the request: 1001 physical pixels at scale 1.5
    // are 667.33 logical, and 667 would give only 1000.5, so 668 is used.
    w.setMinimumSize(qCeil(v->x()), qCeil(v->y()));
    return ok();
  });
  add_window(host, "set_position", [](ShellWindow& w, const ServiceCall& call) {
    const auto v = logical(call.args.value("value", Json()), "x", "y", w.scaleFactor());
    // Negative coordinates are accepted, since a screen may lie to the left of or above the
    // primary one. The move places the frame's corner, the same point outer_position reports.
    if (!v) return CommandResult::failure("invalid args `value` for command set_position");
    w.move(qRound(v->x()), qRound(v->y()));
    return ok();
  });
  add_window(host, "minimize", [](ShellWindow& w, const ServiceCall&) {
    w.showMinimized();
    return ok();
  });
  add_window(host, "unmaximize", [](ShellWindow& w, const ServiceCall&) {
    // The test matters because showNormal() would also end full screen or restore a minimized
    // window.
    if (w.isMaximized()) w.showNormal();
    return ok();
  });
  // Shared by the two toggle commands below. Restoring works for any maximized window, but
  // maximizing needs both declaration flags; without them the call changes nothing and still
  // succeeds.
  auto toggle = [](ShellWindow& w, const ServiceCall&) {
    if (w.isMaximized()) {
      w.showNormal();
    } else if (w.declaration().resizable && w.declaration().maximizable) {
      w.showMaximized();
    }
    return ok();
  };
  add_window(host, "toggle_maximize", toggle);
  add_window(host, "internal_toggle_maximize", toggle);
  add_window(host, "set_fullscreen", [](ShellWindow& w, const ServiceCall& call) {
    const Json v = call.args.value("value", Json());
    // Only a real JSON boolean passes; 1, "true" or a missing value is refused.
    if (!v.is_boolean()) return CommandResult::failure("invalid args `value` for command set_fullscreen");
    // Turning full screen off touches only a window that is in full screen, so a maximized window
    // stays maximized.
    if (v.get<bool>()) {
      w.showFullScreen();
    } else if (w.isFullScreen()) {
      w.showNormal();
    }
    return ok();
  });
  add_window(host, "set_always_on_top", [](ShellWindow& w, const ServiceCall& call) {
    const Json v = call.args.value("value", Json());
    if (!v.is_boolean()) return CommandResult::failure("invalid args `value` for command set_always_on_top");
    w.setAlwaysOnTop(v.get<bool>());
    return ok();
  });
  add_window(host, "set_close_guard", [](ShellWindow& w, const ServiceCall& call) {
    const Json v = call.args.value("value", Json());
    if (!v.is_boolean()) return CommandResult::failure("invalid args `value` for command set_close_guard");
    w.setCloseGuard(v.get<bool>());
    return ok();
  });
  add_window(host, "start_dragging", [](ShellWindow& w, const ServiceCall&) {
    // Without a window manager (a bare X server) there is nobody to move the
    // window; the press then simply does nothing.
    if (!w.windowHandle() || !w.windowHandle()->startSystemMove()) {
      logging::debug("app_lib::shell", "the window system did not start a move");
    }
    return ok();
  });
  add_window(host, "close", [&host](ShellWindow& w, const ServiceCall&) {
    // The queued task keeps the label rather than the window, which may already be gone when the
    // task runs. The success reply therefore does not say that the window has closed.
    const QString label = w.label();
    // Closing destroys the window and its page: finish this delivery first.
    host.env().onLoop([&host, label]() {
      if (host.env().closeWindow) host.env().closeWindow(label);
    });
    return ok();
  });
  add_window(host, "is_always_on_top", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.alwaysOnTop()); });
  add_window(host, "is_maximized", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isMaximized()); });
  add_window(host, "is_minimized", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isMinimized()); });
  add_window(host, "is_fullscreen", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isFullScreen()); });
  add_window(host, "is_visible", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isVisible()); });
  add_window(host, "is_focused", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isActiveWindow()); });
  add_window(host, "is_enabled", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.isEnabled()); });
  // This query and the next four answer from the window's declaration, not from the live widget;
  // toggle_maximize relies on the same flags.
  add_window(host, "is_decorated", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.declaration().decorations); });
  add_window(host, "is_resizable", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.declaration().resizable); });
  add_window(host, "is_maximizable", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.declaration().maximizable); });
  add_window(host, "is_minimizable", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.declaration().minimizable); });
  add_window(host, "is_closable", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.declaration().closable); });
  add_window(host, "title", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(w.windowTitle().toStdString()); });
  add_window(host, "theme", [](ShellWindow& w, const ServiceCall&) {
    // The theme is derived from the palette's background: lightness runs from 0 to 255, so a grey
    // of 32 counts as dark and white as light.
    const QColor window = w.palette().color(QPalette::Window);
    return CommandResult::success(window.lightness() < 128 ? "dark" : "light");
  });
  add_window(host, "current_monitor", [](ShellWindow& w, const ServiceCall&) { return CommandResult::success(monitor(w.screen())); });
  add_window(host, "primary_monitor", [](ShellWindow&, const ServiceCall&) {
    return CommandResult::success(monitor(QGuiApplication::primaryScreen()));
  });
  add_window(host, "available_monitors", [](ShellWindow&, const ServiceCall&) {
    // Lists the screens in Qt's order, each scaled by its own ratio.
    Json all = Json::array();
    for (const QScreen* s : QGuiApplication::screens()) all.push_back(monitor(s));
    return CommandResult::success(all);
  });
  add_window(host, "monitor_from_point", [](ShellWindow&, const ServiceCall& call) {
    const Json x = call.args.value("x", Json()), y = call.args.value("y", Json());
    if (!x.is_number() || !y.is_number()) return CommandResult::failure("invalid args for command monitor_from_point");
    for (const QScreen* s : QGuiApplication::screens()) {
      // The point arrives in physical pixels, so each screen is scaled before the test. A 1920 by
      // 1080 screen at ratio 1.5 spans 2880 by 1620, and x = 2000 falls inside it.
      const qreal k = s->devicePixelRatio();
      const QRectF physical(s->geometry().x() * k, s->geometry().y() * k, s->geometry().width() * k, s->geometry().height() * k);
      // QRectF counts its edges as inside, so a point on a border shared by two screens goes to
      // the first one in the list.
      if (physical.contains(x.get<double>(), y.get<double>())) return CommandResult::success(monitor(s));
    }
    // A point outside all screens is a valid question, answered with null.
    return CommandResult::success(nullptr);
  });
  add_window(host, "cursor_position", [](ShellWindow& w, const ServiceCall&) {
    const QPoint p = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(p);
    // The cursor may be on a screen with another ratio than the window's, so the screen under it
    // decides; the window's scale serves only when no screen contains the point.
    const qreal s = screen ? screen->devicePixelRatio() : w.scaleFactor();
    return CommandResult::success(point(p.x() * s, p.y() * s));
  });
  host.add_sync("window", "get_all_windows", [&host](const ServiceCall&) {
    // Registered directly on the host because it needs no target window; without a window list the
    // answer is an empty array.
    Json labels = Json::array();
    if (host.env().windows) {
      for (ShellWindow* w : host.env().windows()) labels.push_back(w->label().toStdString());
    }
    return CommandResult::success(labels);
  });
  // Mobile systems only.
  for (const char* name : {"activity_name", "scene_identifier"}) {
    // Registering these names gives permitted callers a "not supported" answer instead of the "not
    // found" one for unknown keys.
    host.add_sync("window", name, [](const ServiceCall& call) { return CommandResult::failure(unsupported_text(call.key)); });
  }
}

}  // namespace belvarin::shell
