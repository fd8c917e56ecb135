#include "shell/desktop_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>

#include "core/log.h"
#include "core/paths.h"
#include "shell/app_scheme.h"
#include "shell/ipc_bridge.h"
#include "shell/shell_window.h"

namespace belvarin::shell {
namespace {

constexpr const char* kTarget = "app_lib::shell";
// Commands may wait on links and devices for seconds; a small machine must
// still serve quick commands while a few slow ones wait.
constexpr int kRuntimeThreads = 32;

std::string commandError(const std::string& text) { return Json(text).dump(); }

}  // namespace

DesktopShell::DesktopShell(const ApplicationContext& context) : context_(context) {
  runtime_.setMaxThreadCount(kRuntimeThreads);
}

DesktopShell::~DesktopShell() { runtime_.waitForDone(); }

template <class F>
auto DesktopShell::onLoop(F fn) -> decltype(fn()) {
  if (QThread::currentThread() == thread()) return fn();
  decltype(fn()) result{};
  // After the loop has ended nobody would serve the request.
  if (loopEnded_) return result;
  QMetaObject::invokeMethod(this, [&]() { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

void DesktopShell::createWindows() {
  // One persistent profile: the front-end's settings live in local storage
  // and must survive restarts.
  profile_ = new QWebEngineProfile(QStringLiteral("belvarin"), this);
  if (auto dir = paths::local_data_dir()) {
    profile_->setPersistentStoragePath(QString::fromStdString((*dir / "webview").string()));
    profile_->setCachePath(QString::fromStdString((*dir / "webview-cache").string()));
  }
  scheme_ = new AppSchemeHandler(this);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_);
  profile_->installUrlSchemeHandler(kSecureAppScheme, scheme_);
  install_bridge_scripts(profile_);

  for (const auto& decl : context_.windows) {
    auto* window = new ShellWindow(decl, profile_);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    auto* bridge = new IpcBridge(
        window->label(), window->appPage(),
        [this](const QString& label, const QString& cmd, const QString& args, IpcBridge::Answer answer) {
          handleInvoke(label, cmd, args, std::move(answer));
        },
        [this](const QString& event, const QString& payload) { broadcast(event, payload); }, window);
    window->attachBridge(bridge);
    windows_.insert(window->label(), window);
    window->load(page_url(decl));
    if (decl.visible) window->show();
  }
}

void DesktopShell::handleInvoke(const QString&, const QString& cmd, const QString& argsJson,
                                std::function<void(bool, const QString&)> answer) {
  api::Request request;
  request.name = cmd.toStdString();
  try {
    request.args = argsJson.isEmpty() ? Json::object() : Json::parse(argsJson.toStdString());
  } catch (const std::exception& e) {
    answer(false, QString::fromStdString(commandError(std::string("malformed IPC arguments: ") + e.what())));
    return;
  }
  QPointer<DesktopShell> self(this);
  auto respond = [self, answer](CommandResult r) {
    const QString json = QString::fromStdString(r.ok ? r.value.dump() : commandError(r.error));
    if (!self) return;
    // Asynchronous commands answer from a worker; the page is served on the loop.
    QMetaObject::invokeMethod(self, [answer, ok = r.ok, json]() { answer(ok, json); }, Qt::QueuedConnection);
  };
  if (!dispatcher_ || !dispatcher_->dispatch(std::move(request), respond)) {
    answer(false, QString::fromStdString(commandError(api::not_found_text(cmd.toStdString()))));
  }
}

void DesktopShell::broadcast(const QString& event, const QString& payloadJson) {
  for (const auto& w : windows_) {
    if (w && w->bridge()) w->bridge()->deliverEvent(event, payloadJson);
  }
}

int DesktopShell::run() {
  createWindows();
  QTimer::singleShot(0, this, [this]() {
    if (setup_) setup_(*this);
  });
  const int code = QApplication::exec();
  loopEnded_ = true;
  runtime_.waitForDone();
  return code;
}

QList<ShellWindow*> DesktopShell::windows() const {
  QList<ShellWindow*> out;
  for (const auto& decl : context_.windows) {
    if (auto w = windows_.value(QString::fromStdString(decl.label))) out.append(w);
  }
  return out;
}

ShellWindow* DesktopShell::window(const QString& label) const { return windows_.value(label).data(); }

bool DesktopShell::has_window(const std::string& label) {
  return onLoop([&]() { return !windows_.value(QString::fromStdString(label)).isNull(); });
}

Status DesktopShell::show_window(const std::string& label) {
  return onLoop([&]() -> Status {
    auto w = windows_.value(QString::fromStdString(label));
    if (!w) return Error{"window not found: " + label};
    w->show();
    w->raise();
    w->activateWindow();
    return std::nullopt;
  });
}

Status DesktopShell::close_window(const std::string& label) {
  return onLoop([&]() -> Status {
    const QString key = QString::fromStdString(label);
    auto w = windows_.value(key);
    if (!w) return Error{"window not found: " + label};
    windows_.remove(key);
    w->close();
    return std::nullopt;
  });
}

void DesktopShell::emit_event(const std::string& event, const Json& payload) {
  const QString name = QString::fromStdString(event);
  const QString json = QString::fromStdString(payload.dump());
  QMetaObject::invokeMethod(this, [this, name, json]() { broadcast(name, json); }, Qt::QueuedConnection);
}

Status DesktopShell::open_with_system(const std::string& pathOrUrl) {
  return onLoop([&]() -> Status {
    const QString text = QString::fromStdString(pathOrUrl);
    const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    if (!QDesktopServices::openUrl(url)) return Error{"the system could not open " + pathOrUrl};
    return std::nullopt;
  });
}

void DesktopShell::run_later(int delayMs, std::function<void()> task) {
  QMetaObject::invokeMethod(
      this,
      [this, delayMs, task = std::move(task)]() {
        // The task may block on the loop (window requests), so it runs on the runtime.
        QTimer::singleShot(delayMs, this, [this, task]() { runtime_.start(task); });
      },
      Qt::QueuedConnection);
}

Expected<std::filesystem::path> DesktopShell::config_dir() { return paths::config_dir(); }
Expected<std::filesystem::path> DesktopShell::log_dir() { return paths::log_dir(); }
Expected<std::filesystem::path> DesktopShell::resource_dir() { return paths::resource_dir(); }

}  // namespace belvarin::shell
