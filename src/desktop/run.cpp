// Process start-up: the gate's binding, the shared states, the log, the setup
// step and the dispatcher, the application context on its own thread, then the
// shell's event loop until the application exits.
#include "desktop/run.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "api/dispatcher.h"
#include "api/pool_tasks.h"
#include "api/transport_commands.h"
#include "manager/transport_manager.h"
#include "browser_service/browser_service.h"
#include "core/log.h"
#include "core/paths.h"
#include "desktop/bluetooth_link.h"
#include "desktop/commands.h"
#include "desktop/config_check.h"
#include "desktop/display_loss.h"
#include "desktop/setup.h"
#include "desktop/stop_signals.h"
#include "desktop/webdriver_port.h"
#include "protocol/types/type_declaration_registry.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "shell/app_context.h"
#include "shell/app_scheme.h"
#include "shell/desktop_shell.h"
#include "shell/embedded_assets.h"
#include "shell/ipc_bridge.h"
#include "shell/webdriver/webdriver_server.h"
#include "tools/gateway_query.h"
#include "tools/modbus/rtu_server.h"
#include "tools/modbus/tcp_server.h"
#include "util/helper_threads.h"

namespace belvarin::desktop {
namespace {

constexpr int kFatalExitCode = 101;
// Test-only: how long a browser call waits for the main window, in ms.
constexpr const char* kTestBrowserTimeoutVariable = "BELVARIN_TEST_BROWSER_CALL_TIMEOUT_MS";
constexpr unsigned kContextStackBytes = 8u * 1024u * 1024u;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kFatalExitCode);
}

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

shell::ApplicationContext buildContextOnItsOwnThread() {
  std::optional<shell::ApplicationContext> context;
  bool failed = false;
  std::unique_ptr<QThread> thread(QThread::create([&]() {
    try {
      context = shell::build_app_context(assets::embeddedAssets());
    } catch (...) {
      failed = true;
    }
  }));
  thread->setObjectName(QStringLiteral("app-context"));
  thread->setStackSize(kContextStackBytes);
  errno = 0;
  thread->start();
  if (!thread->isRunning() && !thread->isFinished()) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(errno ? errno : EAGAIN));
  }
  thread->wait();
  if (failed || !context) fatal("the generated application context failed during creation");
  return std::move(*context);
}

// The browser-access service serves the embedded front-end by exact key; the
// media type comes from the same rule the web views use.
PageAssetLookup browser_page_assets() {
  return [](std::string_view key) -> std::optional<PageAsset> {
    auto bytes = assets::find_asset("/" + std::string(key));
    if (!bytes) return std::nullopt;
    std::string type = assets::media_type(key, *bytes);
    return PageAsset{std::move(*bytes), std::move(type)};
  };
}

// Tests shorten the browser calls' wait for the main window (every kind alike).
BrowserCallTimeouts browser_call_timeouts(const std::optional<std::string>& testMs) {
  BrowserCallTimeouts timeouts;
  if (!testMs) return timeouts;
  char* end = nullptr;
  const long long ms = std::strtoll(testMs->c_str(), &end, 10);
  if (end == testMs->c_str() || *end != '\0' || ms <= 0) return timeouts;
  timeouts.standard = timeouts.writeConfig = timeouts.dtuRoundTest = std::chrono::milliseconds(ms);
  return timeouts;
}

// Our additions to the web engine's flags; flags the user set stay, ours go
// after them, and where the user already chose a switch of ours we leave it.
//  - The main window stays hidden until its page asks to be shown, and
//    Chromium holds the timers of a hidden page to one wake-up a second: the
//    page's short pause before that request stretched to most of a second on
//    every start. A desktop tool also keeps polling its device while
//    minimised, as a browser tab need not.
//  - A device pouring data makes the page allocate many short-lived objects;
//    V8 then grew its young generation (the page's heap went from 9 to 35 MiB)
//    and kept it long after the burst. Two MiB semispaces take the same flood
//    at the same throughput; the IPC bridge asks for the full collection that
//    gives the rest back once a burst has ended (V8's hook, under our name).
void add_engine_flags() {
  struct Flag {
    const char* prefix;
    const char* value;
  };
  const QByteArray jsFlags =
      QByteArray("\"--js-flags=--max-semi-space-size=2 --expose-gc-as=") + shell::kCollectGarbageHook + '"';
  const Flag kFlags[] = {
      {"--disable-background-timer-throttling", "--disable-background-timer-throttling"},
      {"--js-flags", jsFlags.constData()},
  };
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const Flag& flag : kFlags) {
    if (flags.contains(flag.prefix)) continue;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag.value;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// With the web engine's GPU switched off, Chromium composes every frame in
// software and Qt Quick only has to put the finished image on screen; its
// OpenGL renderer then first builds a software GL context for each window
// (over a tenth of a second per window under Mesa's llvmpipe, paid by the
// splash and again when the main window is shown). Its software renderer
// draws the same image without one. A backend the user chose stays.
void match_quick_renderer_to_engine() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
  const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
  if (flags.contains("--disable-gpu")) qputenv("QT_QUICK_BACKEND", "software");
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // 1. The harness binding decides the mode before anything else exists.
  safe_startup::KorvanstepSerialStartup gate(safe_startup::parse_safe_start_args(args));
  const bool safeBound = gate.is_safe_bound();

  // 2-4. The application object and the shared states.
  shell::register_app_schemes();
  add_engine_flags();
  match_quick_renderer_to_engine();
  QApplication::setApplicationName(QStringLiteral("Belvarin"));
  QApplication::setApplicationVersion(QStringLiteral("26.10.16-951"));
  QApplication::setOrganizationDomain(QStringLiteral("kx.com"));
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  BrowserService browserService(browser_page_assets(), browser_call_timeouts(environment(kTestBrowserTimeoutVariable)));

  // 5. Services. The log first among the program's settings: without it the
  // application must not run.
  auto logFolder = paths::log_dir();
  if (!logFolder) fatal("error while running application: cannot resolve the log folder: " + logFolder.error());
  if (auto err = logging::start(*logFolder)) fatal("error while running application: " + *err);
  logging::install_qt_message_handler();
  // The counts of lines held back in a flood are written even when nothing
  // follows the flood.
  QTimer heldBackLines;
  QObject::connect(&heldBackLines, &QTimer::timeout, [] { logging::flush_held_back(); });
  heldBackLines.start(5000);
  // The automation endpoint drives the whole application without a login, so
  // it listens only when automation is asked for: the port variable is set or
  // the harness started us.
  const auto portVariable = environment(kWebDriverPortVariable);
  const bool automation =
      portVariable.has_value() ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--korvanstep-", 0) == 0; });
  const std::uint16_t webDriverPort = parse_webdriver_port(portVariable);

  // 8. The application context on a thread of its own.
  const shell::ApplicationContext context = buildContextOnItsOwnThread();

  shell::DesktopShell desktop(context);
  // 6. The setup step, with the safe-bound flag.
  desktop.set_setup_step([safeBound, &desktop](AppHandle& handle) {
    app_setup(handle, safeBound);
    // Damaged files of the configuration folder are named in the log, off the
    // window's thread (such a file can be large).
    if (auto folder = handle.config_dir()) {
      api::start_pool_task(desktop.runtime(), [folder = folder.value()]() { report_unusable_config_files(folder); });
    }
  });
  // The main window's bridge holds the relayed calls; a reload loses them.
  desktop.set_page_load_hook([&browserService](const QString& label) {
    if (label == QStringLiteral("main")) browserService.fail_pending("Main window reloaded");
  });
  // 7. The command dispatcher.
  auto transportServices = api::make_transport_services(corvexa::TransportManager::global());
  auto bluetoothLink = make_bluetooth_link(environment(kTestBluetoothVariable));
  corvexa::TransportManager::global().set_bluetooth_backend(bluetoothLink);
  QThreadPool* runtime = &desktop.runtime();
  desktop.set_dispatcher(std::make_unique<api::Dispatcher>(
      CommandHandles{&desktop, &gate, &browserService}, application_commands(transportServices, bluetoothLink),
      [runtime](std::function<void()> task) { api::start_pool_task(*runtime, std::move(task)); }));

  std::unique_ptr<shell::WebDriverServer> webDriver;
  if (automation) {
    webDriver = std::make_unique<shell::WebDriverServer>(desktop);
    if (!webDriver->listen(webDriverPort)) {
      logging::warn("app_lib::desktop", "WebDriver endpoint could not listen on 127.0.0.1:" + std::to_string(webDriverPort));
    }
  }

  // A stop signal takes the way of the window's close, so that everything
  // below the event loop runs as it does then.
  StopSignals stopSignals([&desktop](const char*) {
    if (desktop.close_window("main").has_value()) QCoreApplication::quit();
  });

  // The windows are closed. Every worker ends here, in order, while the shell
  // and the services it reports to still exist; nothing is left to a
  // destructor or to the end of the process, where the log, the transport
  // manager and the locks they use are already gone.
  enum class End { NotStarted, Running, Done };
  // Static: the display can go while the locals below are being destroyed.
  static std::atomic<End> end{End::NotStarted};
  const auto endTheWork = [&]() {
    End expected = End::NotStarted;
    if (!end.compare_exchange_strong(expected, End::Running)) return;
    // First what takes requests from outside: the automation endpoint hands
    // over the answers it has given, browser access answers its waiting calls.
    if (webDriver) webDriver->close();
    browserService.stop();
    // Then the field work: a gateway query and an auto-detection give up their
    // ports, and the links close last.
    tools::cancel_running_gateway_address_query();
    api::stop_transport_services(*transportServices);
    // The command tasks' waits have ended with what they waited on.
    api::wait_for_pool_tasks(desktop.runtime());
    // Then their short tasks on the side (a read loop's attachment, a closed
    // link's release), which hold the shell and the transport services.
    api::wait_for_background_tasks();
    // The Modbus slaves close their ports once no task is left that could
    // start one again.
    (void)tools::modbus::stop_rtu_server();  // answers a text when none runs
    (void)tools::modbus::stop_tcp_server();
    // Last the links' helpers (a Bluetooth connect or close, a serial thread's
    // reaping): each is bounded, and the tasks that started them are done.
    corvexa::join_helper_threads();
    logging::flush_all_held_back();
    logging::info("app_lib::desktop", "Belvarin stopped");
    end = End::Done;
  };

  // The display went away (the X server ended): Qt's X11 plugin would now
  // call exit(), whose destructors free what the still running workers use.
  // The work ends in order here instead, and the process leaves without
  // those destructors; the web engine's helpers end with their parent.
  QThread* mainThread = QThread::currentThread();
  on_display_loss([&, mainThread]() {
    if (QThread::currentThread() == mainThread) {
      if (end.load() == End::NotStarted) {
        logging::warn("app_lib::desktop", "the display went away: closing the application");
        desktop.end_loop();
        endTheWork();
      } else if (end.load() == End::Running) {
        // Reported from inside the orderly end itself: nothing below it can
        // finish now.
        logging::warn("app_lib::desktop", "the display went away while stopping: ending at once");
      }
      logging::flush_all_held_back();
      std::_Exit(0);
    }
    // Another thread found it first: the main thread learns of it too and
    // ends the work; this one waits for that, bounded.
    for (int i = 0; i < 200 && end.load() != End::Done; ++i) QThread::msleep(50);
    logging::flush_all_held_back();
    std::_Exit(0);
  });

  logging::info("app_lib::desktop", "Belvarin 26.10.16-951 starting");
  // The model types' declarations registered themselves before main; the count
  // in the log shows that the running program carries all of them.
  logging::info("app_lib::desktop",
                "model type declarations registered: " + std::to_string(types::registered_type_declarations()));
  // 9-10. The event loop until the application exits.
  desktop.run();
  endTheWork();
  return 0;
}

}  // namespace belvarin::desktop
