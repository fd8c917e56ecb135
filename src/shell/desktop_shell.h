#pragma once
// Belvarin's desktop shell on Qt WebEngine: the declared windows, the app
// scheme, the IPC bridge and the application handle given to commands.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "api/app_handle.h"
#include "api/dispatcher.h"
#include "shell/app_context.h"

class QWebEngineProfile;

namespace belvarin::shell {

class ShellWindow;
class AppSchemeHandler;
class DialogService;
class ServiceHost;
class Updater;

class DesktopShell : public QObject, public AppHandle {
  Q_OBJECT
 public:
  using SetupStep = std::function<void(AppHandle&)>;

  explicit DesktopShell(const ApplicationContext& context);
  ~DesktopShell() override;

  void set_dispatcher(std::unique_ptr<api::Dispatcher> dispatcher) { dispatcher_ = std::move(dispatcher); }
  void set_setup_step(SetupStep step) { setup_ = std::move(step); }
  // Called with a window's label whenever its page starts (re)loading.
  void set_page_load_hook(std::function<void(const QString&)> hook) { pageLoadHook_ = std::move(hook); }
  // The async runtime that commands run on.
  QThreadPool& runtime() { return runtime_; }

  // Creates the declared windows, runs the setup step once the event loop
  // starts and then runs the loop. Answers the loop's exit code once the loop
  // has ended: from then on a window request made off the loop answers at
  // once (nothing would serve it) and events are dropped. Tasks on the
  // runtime may still run; the owner stops the workers they wait on, then
  // waits for the runtime (the destructor does too).
  int run();
  // What the end of the loop does, for an end that cannot return to the loop
  // (the display went away): window requests from then on answer at once and
  // events are dropped. Main thread only; run() calls it too.
  void end_loop();

  // The live declared windows, in declaration order (closed ones are gone).
  QList<ShellWindow*> windows() const;
  ShellWindow* window(const QString& label) const;
  const ApplicationContext& context() const { return context_; }

  // AppHandle
  bool has_window(const std::string& label) override;
  Status show_window(const std::string& label) override;
  Status close_window(const std::string& label) override;
  void emit_event(const std::string& event, const Json& payload) override;
  Status open_with_system(const std::string& pathOrUrl) override;
  void run_later(int delayMs, std::function<void()> task) override;
  Expected<std::filesystem::path> config_dir() override;
  Expected<std::filesystem::path> log_dir() override;
  Expected<std::filesystem::path> resource_dir() override;
  bool page_may_read(const std::filesystem::path& path) override;

 private:
  void createServices();
  void createWindows();
  void handleInvoke(const QString& label, const QUrl& page, const QString& cmd, const QString& argsJson,
                    std::function<void(bool, const QString&)> answer);
  // To every window's pages, or to the pages of the window `only`.
  void broadcast(const QString& event, const QString& payloadJson, const QString& only = {});
  void restart();
  // Sends the next batch of queued events to the pages that have room for it.
  void flushEvents();
  // Runs `fn` on the event-loop thread and waits for it when called elsewhere.
  template <class F>
  auto onLoop(F fn) -> decltype(fn());

  const ApplicationContext& context_;
  std::unique_ptr<api::Dispatcher> dispatcher_;
  SetupStep setup_;
  std::function<void(const QString&)> pageLoadHook_;
  QThreadPool runtime_;
  QWebEngineProfile* profile_ = nullptr;
  AppSchemeHandler* scheme_ = nullptr;
  QMap<QString, QPointer<ShellWindow>> windows_;
  std::unique_ptr<DialogService> dialogs_;
  Updater* updater_ = nullptr;
  std::unique_ptr<ServiceHost> services_;
  // Window requests from workers are posted to this object and waited for;
  // when the loop ends, the requests already posted are served from here.
  QObject* loopCalls_ = nullptr;
  std::mutex loopMutex_;  // orders a posted request against the loop's end
  std::atomic<bool> loopEnded_{false};
  // Events on their way to the pages: bounded, so a producer off the loop
  // waits (and with it the link it reads) while the pages fall behind.
  struct EventQueue;
  std::unique_ptr<EventQueue> events_;
};

}  // namespace belvarin::shell
