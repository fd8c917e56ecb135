#include "shell/desktop_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "api/pool_tasks.h"
#include "core/log.h"
#include "core/paths.h"
#include "shell/app_scheme.h"
#include "shell/ipc_bridge.h"
#include "shell/services/dialogs.h"
#include "shell/services/service_host.h"
#include "shell/shell_window.h"
#include "shell/updater/updater.h"

namespace belvarin::shell {
namespace {

constexpr const char* kTarget = "app_lib::shell";
// Commands may wait on links and devices for seconds; a small machine must
// still serve quick commands while a few slow ones wait.
constexpr int kRuntimeThreads = 32;
constexpr const char* kResizedEvent = "window-resized";
constexpr const char* kCloseHeldEvent = "window-close-requested";
constexpr const char* kDragDropEvent = "drag-drop";
constexpr const char* kMainWindow = "main";

std::string commandError(const std::string& text) { return Json(text).dump(); }

std::filesystem::path folder_or_empty(Expected<std::filesystem::path> p) { return p ? *p : std::filesystem::path(); }

// Events waiting for the pages. Past either limit a producer off the loop
// waits for room: a serial link then stops reading and the device is held
// back by the port's own flow, so nothing is dropped and memory stays flat.
constexpr std::size_t kQueuedEventsMax = 16384;
constexpr std::size_t kQueuedBytesMax = 4 * 1024 * 1024;
// One batch carries at most this much. With two batches in flight, a batch's
// round trip to the page bounds the event rate: a line of two-byte records at
// 921,600 baud makes some 46,000 events a second, which batches of a thousand
// could not carry.
constexpr std::size_t kBatchEventsMax = 8192;
constexpr std::size_t kBatchBytesMax = 1024 * 1024;
// A batch is cut into lines of about this much, each a JSON array of its own
// (an entry never holds a raw line end), so that the page can parse and hand
// on a few at a time and answer a command between them.
constexpr std::size_t kBatchLineBytes = 32 * 1024;
// A batch up to this size rides inside the page's notice itself: fetching it
// from the scheme costs the page a request of its own (milliseconds), and a
// device's reply is one short event the protocol engine waits for.
constexpr std::size_t kInlineBatchBytesMax = 16 * 1024;
// A page that takes nothing for this long does not hold a producer any longer
// (a reloading or hung page must not freeze a link or its disconnect).
constexpr auto kStalledPagesLimit = std::chrono::milliseconds(2000);
// After a burst, freed heap goes back to the system once delivery is quiet.
constexpr int kTrimAfterBurstMs = 1000;
constexpr std::size_t kBurstBytes = 4 * 1024 * 1024;

}  // namespace

struct DesktopShell::EventQueue {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<QByteArray> entries;  // each one `[name,payload]`, UTF-8
  std::size_t bytes = 0;
  // A flush is posted or waits for a page's report; producers post none then.
  bool flushPending = false;
  std::uint64_t batchesTaken = 0;
  std::size_t deliveredSinceTrim = 0;
  bool trimPosted = false;
  QTimer* retry = nullptr;
};

DesktopShell::DesktopShell(const ApplicationContext& context) : context_(context), events_(std::make_unique<EventQueue>()) {
  runtime_.setMaxThreadCount(kRuntimeThreads);
  loopCalls_ = new QObject(this);
  events_->retry = new QTimer(this);
  events_->retry->setSingleShot(true);
  events_->retry->setInterval(static_cast<int>(kStalledPagesLimit.count()));
  connect(events_->retry, &QTimer::timeout, this, [this]() { flushEvents(); });
}

DesktopShell::~DesktopShell() {
  api::wait_for_pool_tasks(runtime_);
  // The commands' services (auto-detection among them) report through this
  // shell: they go while it is still whole, before its event queue.
  dispatcher_.reset();
}

template <class F>
auto DesktopShell::onLoop(F fn) -> decltype(fn()) {
  using Result = decltype(fn());
  if (QThread::currentThread() == thread()) return fn();
  auto served = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = served->get_future();
  {
    // The check and the post are one step against the loop's end: a request
    // posted just as the loop returned would otherwise wait for ever.
    std::lock_guard lock(loopMutex_);
    if (loopEnded_) return Result{};
    QMetaObject::invokeMethod(
        loopCalls_,
        [&fn, served]() {
          try {
            served->set_value(fn());
          } catch (...) {
            served->set_exception(std::current_exception());
          }
        },
        Qt::QueuedConnection);
  }
  return answer.get();
}

void DesktopShell::createServices() {
  const auto localData = folder_or_empty(paths::local_data_dir());
  updater_ = new Updater(updater_config_from_settings(context_.updaterSettings,
                                                      QString::fromStdString(context_.version),
                                                      localData.empty() ? localData : localData / "updates"),
                         this);
  dialogs_ = make_dialog_service();

  ShellEnvironment env;
  env.productName = context_.productName;
  env.version = context_.version;
  env.identifier = context_.identifier;
  env.folders.appData = folder_or_empty(paths::config_dir());
  env.folders.appConfig = env.folders.appData;
  env.folders.appLocalData = localData;
  env.folders.appCache = localData;
  env.folders.appLog = folder_or_empty(paths::log_dir());
  env.baseDirectory = default_base_directory;
  env.spawn = [this](std::function<void()> task) { api::start_pool_task(runtime_, std::move(task)); };
  env.onLoop = [this](std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  };
  env.sendEvent = [this](const std::string& event, const Json& payload, const std::optional<QString>& window) {
    const QString name = QString::fromStdString(event);
    const QString json = QString::fromStdString(payload.dump());
    const QString only = window.value_or(QString());
    QMetaObject::invokeMethod(this, [this, name, json, only]() { broadcast(name, json, only); }, Qt::QueuedConnection);
  };
  env.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  env.window = [this](const QString& label) { return window(label); };
  env.windows = [this]() { return windows(); };
  env.closeWindow = [this](const QString& label) { return !close_window(label.toStdString()).has_value(); };
  env.restart = [this]() { restart(); };
  env.dialogs = dialogs_.get();
  env.updater = updater_;
  services_ = std::make_unique<ServiceHost>(context_.policy, std::move(env));
  install_services(*services_);
}

void DesktopShell::createWindows() {
  if (!context_.icon.rgba.empty()) {
    const QImage image(context_.icon.rgba.data(), context_.icon.width, context_.icon.height, QImage::Format_RGBA8888);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  // One persistent profile: the front-end's settings live in local storage
  // and must survive restarts. The two origins keep separate storage in it.
  profile_ = new QWebEngineProfile(QStringLiteral("belvarin"), this);
  if (auto dir = paths::local_data_dir()) {
    profile_->setPersistentStoragePath(QString::fromStdString((*dir / "webview").string()));
    profile_->setCachePath(QString::fromStdString((*dir / "webview-cache").string()));
  }
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  scheme_ = new AppSchemeHandler(this);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_);
  profile_->installUrlSchemeHandler(kSecureAppScheme, scheme_);
  install_bridge_scripts(profile_);

  // Links the opener's rule hands on go through the opener's URL scope too.
  auto openExternal = [this](const QUrl& url) {
    const Caller caller{QStringLiteral("main"), QStringLiteral("main"), true};
    services_->call(caller, "plugin:opener|open_url", Json{{"url", url.toString(QUrl::FullyEncoded).toStdString()}},
                    [url](CommandResult r) {
                      if (!r.ok) logging::warn(kTarget, "link " + url.toDisplayString().toStdString() + ": " + r.error);
                    });
    return true;
  };

  for (const auto& decl : context_.windows) {
    if (!decl.createdAtStart) continue;
    auto* window = new ShellWindow(decl, profile_, openExternal);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    auto* bridge = new IpcBridge(
        window->label(), window->appPage(),
        [this](const QString& label, const QUrl& page, const QString& cmd, const QString& args,
               IpcBridge::Answer answer) { handleInvoke(label, page, cmd, args, std::move(answer)); },
        [this](const QString& event, const QString& payload) { broadcast(event, payload); },
        [this]() { flushEvents(); }, window);
    window->attachBridge(bridge);
    const QString label = window->label();
    connect(window, &ShellWindow::resized, this, [this, label](QSize size) {
      broadcast(QString::fromLatin1(kResizedEvent),
                QString::fromStdString(Json{{"label", label.toStdString()}, {"width", size.width()}, {"height", size.height()}}.dump()));
    });
    connect(window, &ShellWindow::closeHeld, this, [this, label]() {
      broadcast(QString::fromLatin1(kCloseHeldEvent), QString::fromStdString(Json{{"label", label.toStdString()}}.dump()));
    });
    connect(window, &ShellWindow::filesDropped, this, [this, label](const QStringList& paths, QPoint pos) {
      Json list = Json::array();
      for (const QString& p : paths) list.push_back(p.toStdString());
      broadcast(QString::fromLatin1(kDragDropEvent),
                QString::fromStdString(Json{{"paths", list}, {"position", {{"x", pos.x()}, {"y", pos.y()}}}}.dump()),
                label);
    });
    connect(window->appPage(), &QWebEnginePage::loadStarted, this, [this, label]() {
      if (pageLoadHook_) pageLoadHook_(label);
    });
    if (label == QLatin1String(kMainWindow)) {
      // The main window is the application: the windows that only serve its
      // start (the splash, which its page would close) go with it, or the
      // process would live on behind a splash that nothing closes any more.
      connect(window, &QObject::destroyed, this, [this]() {
        for (const auto& other : windows_) {
          if (other && other->label() != QLatin1String(kMainWindow)) other->close();
        }
      });
    }
    windows_.insert(label, window);
    window->load(page_url(decl));
    if (decl.visible) {
      window->show();
      if (decl.focus) window->activateWindow();
    }
  }
}

void DesktopShell::handleInvoke(const QString& label, const QUrl& page, const QString& cmd, const QString& argsJson,
                                std::function<void(bool, const QString&)> answer) {
  Json args;
  std::map<std::string, std::string> repeated;
  try {
    IpcArgs parsed = parse_ipc_args(argsJson.toStdString());
    args = std::move(parsed.args);
    repeated = std::move(parsed.repeatedKeys);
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

  const std::string name = cmd.toStdString();
  if (name.rfind("plugin:", 0) == 0) {
    // A repeated name would reach the service merged, as it would a command.
    if (!repeated.empty()) {
      const auto& [argument, key] = *repeated.begin();
      return respond(CommandResult::failure(
          api::invalid_args_text(argument, name.substr(name.find('|') + 1), "duplicate field `" + key + "`")));
    }
    // Shell services: only under the access policy.
    const Caller caller{label, label, is_app_origin(page)};
    services_->call(caller, name, std::move(args), respond);
    return;
  }
  // The application's own commands are outside the policy.
  api::Request request;
  request.name = name;
  request.args = std::move(args);
  request.repeatedKeys = std::move(repeated);
  if (!dispatcher_ || !dispatcher_->dispatch(std::move(request), respond)) {
    answer(false, QString::fromStdString(commandError(api::not_found_text(name))));
  }
}

void DesktopShell::broadcast(const QString& event, const QString& payloadJson, const QString& only) {
  for (const auto& w : windows_) {
    if (!w || !w->bridge()) continue;
    if (!only.isEmpty() && w->label() != only) continue;
    w->bridge()->deliverEvent(event, payloadJson);
  }
}

void DesktopShell::restart() {
  const QString program = QCoreApplication::applicationFilePath();
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  // The new process starts once this one has let go of its windows.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [program, arguments]() {
    if (!QProcess::startDetached(program, arguments)) logging::error(kTarget, "restart failed: cannot start the program");
  });
  logging::info(kTarget, "restarting");
  QCoreApplication::quit();
}

int DesktopShell::run() {
  createServices();
  createWindows();
  QTimer::singleShot(0, this, [this]() {
    if (setup_) setup_(*this);
  });
  const int code = QApplication::exec();
  end_loop();
  return code;
}

void DesktopShell::end_loop() {
  {
    std::lock_guard lock(loopMutex_);
    loopEnded_ = true;
  }
  // Requests posted before the end are waited for: serve them here.
  QCoreApplication::sendPostedEvents(loopCalls_, QEvent::MetaCall);
  events_->room.notify_all();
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
  std::string text = "[" + Json(event).dump() + "," + payload.dump() + "]";
  QByteArray entry = QByteArray::fromStdString(text);
  text = std::string();
  const std::size_t size = static_cast<std::size_t>(entry.size());
  auto& q = *events_;
  std::unique_lock lock(q.mutex);
  if (QThread::currentThread() != thread()) {
    auto seen = q.batchesTaken;
    auto since = std::chrono::steady_clock::now();
    while (!loopEnded_ && (q.entries.size() >= kQueuedEventsMax || q.bytes >= kQueuedBytesMax)) {
      q.room.wait_for(lock, std::chrono::milliseconds(50));
      const auto now = std::chrono::steady_clock::now();
      if (q.batchesTaken != seen) {
        seen = q.batchesTaken;
        since = now;
      } else if (now - since > kStalledPagesLimit) {
        break;
      }
    }
  }
  // Nobody delivers events once the loop has ended.
  if (loopEnded_) return;
  q.entries.push_back(std::move(entry));
  q.bytes += size;
  const bool post = !q.flushPending;
  q.flushPending = true;
  lock.unlock();
  if (post) QMetaObject::invokeMethod(this, [this]() { flushEvents(); }, Qt::QueuedConnection);
}

void DesktopShell::flushEvents() {
  auto& q = *events_;
  QList<IpcBridge*> bridges;
  for (const auto& w : windows_) {
    if (w && w->bridge()) bridges.append(w->bridge());
  }
  for (auto* b : bridges) {
    if (!b->readyForBatch()) {
      // The page's report resumes delivery; the timer covers a page that never reports.
      if (!q.retry->isActive()) q.retry->start();
      return;
    }
  }
  QByteArray batch;
  {
    std::lock_guard lock(q.mutex);
    if (q.entries.empty()) {
      q.flushPending = false;
      return;
    }
    std::size_t count = 0, bytes = 0, lineBytes = 0;
    batch.reserve(static_cast<qsizetype>(std::min(q.bytes, kBatchBytesMax) + 64));
    batch += '[';
    while (!q.entries.empty() && count < kBatchEventsMax && (count == 0 || bytes < kBatchBytesMax)) {
      QByteArray& e = q.entries.front();
      const std::size_t size = static_cast<std::size_t>(e.size());
      if (count > 0 && lineBytes >= kBatchLineBytes) {
        batch += "]\n[";
        lineBytes = 0;
      } else if (count > 0) {
        batch += ',';
      }
      batch += e;
      bytes += size;
      lineBytes += size;
      q.bytes -= size;
      q.entries.pop_front();
      ++count;
    }
    batch += ']';
    ++q.batchesTaken;
    q.deliveredSinceTrim += bytes;
  }
  q.room.notify_all();
  int readers = 0;
  for (auto* b : bridges) readers += b->takesBatches() ? 1 : 0;
  if (readers > 0 && static_cast<std::size_t>(batch.size()) <= kInlineBatchBytesMax) {
    const QString body = QString::fromUtf8(batch);
    for (auto* b : bridges) b->deliverBatch(QString(), body);
  } else if (readers > 0) {
    const QString key = scheme_->offerBatch(std::move(batch), readers);
    for (auto* b : bridges) b->deliverBatch(key);
  }
  batch = QByteArray();
  // Whatever is left goes as soon as a page has room; posting keeps command
  // answers, which are queued on the loop too, from waiting behind a backlog.
  QMetaObject::invokeMethod(this, [this]() { flushEvents(); }, Qt::QueuedConnection);
  bool trim = false;
  {
    std::lock_guard lock(q.mutex);
    trim = !q.trimPosted && q.deliveredSinceTrim >= kBurstBytes;
    if (trim) q.trimPosted = true;
  }
  if (trim) {
    QTimer::singleShot(kTrimAfterBurstMs, this, [this]() {
      auto& q = *events_;
      {
        std::lock_guard lock(q.mutex);
        q.trimPosted = false;
        // Still flowing: try again after the next quiet second.
        if (!q.entries.empty()) return;
        q.deliveredSinceTrim = 0;
      }
#if defined(__GLIBC__)
      malloc_trim(0);
#endif
    });
  }
}

Status DesktopShell::open_with_system(const std::string& pathOrUrl) {
  return onLoop([&]() -> Status {
    const QString text = QString::fromStdString(pathOrUrl);
    const QUrl url = QDir::isAbsolutePath(text) ? QUrl::fromLocalFile(text) : QUrl(text);
    if (!QDesktopServices::openUrl(url)) return Error{"the system could not open " + pathOrUrl};
    return std::nullopt;
  });
}

void DesktopShell::run_later(int delayMs, std::function<void()> task) {
  QMetaObject::invokeMethod(
      this,
      [this, delayMs, task = std::move(task)]() {
        // The task may block on the loop (window requests), so it runs on the runtime.
        QTimer::singleShot(delayMs, this, [this, task]() { api::start_pool_task(runtime_, task); });
      },
      Qt::QueuedConnection);
}

Expected<std::filesystem::path> DesktopShell::config_dir() { return paths::config_dir(); }

bool DesktopShell::page_may_read(const std::filesystem::path& path) {
  // The main window's page reads what its file commands may read: the
  // application's folders and the files its dialogs handed it.
  static const Caller kMainPage{QStringLiteral("main"), QStringLiteral("main"), true};
  const auto scope = authorize(context_.policy, "plugin:fs|read_file", kMainPage);
  return scope && services_ && services_->paths().allows(*scope, path);
}
Expected<std::filesystem::path> DesktopShell::log_dir() { return paths::log_dir(); }
Expected<std::filesystem::path> DesktopShell::resource_dir() { return paths::resource_dir(); }

}  // namespace belvarin::shell
