#pragma once
// The shell's services as the front-end calls them: "plugin:<service>|<command>"
// keys, each checked against the access policy before it runs. Services reach
// the rest of the shell only through ShellEnvironment, so they can be driven
// without windows in tests.
#include <QList>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/command.h"
#include "core/json.h"
#include "shell/acl/access_policy.h"

class QWidget;

namespace belvarin::shell {

class DialogService;
class ShellWindow;
class Updater;

// Handles of things a page holds across calls (open files, downloaded update
// packages, line readers). Ids count up from 1 and are never reused.
class ResourceTable {
 public:
  struct Resource {
    virtual ~Resource() = default;
    // Completes what the handle did when the page closes it; the error text on failure.
    virtual std::optional<std::string> finish() { return std::nullopt; }
  };
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

// What the services need of the running application.
struct ShellEnvironment {
  std::string productName;
  std::string version;
  std::string identifier;
  FolderVariables folders;
  // A base folder by the shell's directory number (13 the application
  // configuration folder, 15 the application local data folder, ...).
  std::function<std::optional<std::filesystem::path>(int)> baseDirectory;
  // Runs blocking work (file access, network set-up) off the event loop.
  std::function<void(std::function<void()>)> spawn;
  // Runs `fn` on the event loop (queued).
  std::function<void(std::function<void()>)> onLoop;
  // Sends an event to every page (or to one window's pages).
  std::function<void(const std::string& event, const Json& payload, const std::optional<QString>& window)> sendEvent;
  // Hands a URL to the system's default handler.
  std::function<bool(const QUrl&)> openUrl;
  // The windows; null when absent.
  std::function<ShellWindow*(const QString& label)> window;
  std::function<QList<ShellWindow*>()> windows;
  std::function<bool(const QString& label)> closeWindow;
  // Ends the process and starts the program again.
  std::function<void()> restart;
  DialogService* dialogs = nullptr;
  Updater* updater = nullptr;
};

// One call: the caller, its arguments and the scope the policy granted it.
struct ServiceCall {
  Caller caller;
  std::string key;
  Json args;
  ResolvedScope scope;
};

using Reply = std::function<void(CommandResult)>;
using ServiceCommand = std::function<void(const ServiceCall& call, Reply reply)>;

class ServiceHost {
 public:
  ServiceHost(const AccessPolicy& policy, ShellEnvironment env);
  ~ServiceHost();

  // Registers the command `name` of `service`.
  void add(const std::string& service, const std::string& name, ServiceCommand command);
  // A synchronous command: its answer is the reply.
  void add_sync(const std::string& service, const std::string& name, std::function<CommandResult(const ServiceCall&)> body);

  // Checks the call against the policy, then runs it. `reply` is called
  // exactly once, possibly from another thread.
  void call(const Caller& caller, const std::string& key, Json args, Reply reply);

  ShellEnvironment& env() { return env_; }
  ResourceTable& resources() { return resources_; }
  PathScope& paths() { return paths_; }

 private:
  const AccessPolicy& policy_;
  ShellEnvironment env_;
  ResourceTable resources_;
  PathScope paths_;
  std::map<std::string, ServiceCommand> commands_;
};

// Installs every service of the shell into `host`.
void install_services(ServiceHost& host);

// Each service's own installer (one per file under services/).
void install_app_service(ServiceHost& host);
void install_clipboard_service(ServiceHost& host);
void install_dialog_service(ServiceHost& host);
void install_event_service(ServiceHost& host);
void install_fs_service(ServiceHost& host);
void install_log_service(ServiceHost& host);
void install_opener_service(ServiceHost& host);
void install_os_service(ServiceHost& host);
void install_path_service(ServiceHost& host);
void install_process_service(ServiceHost& host);
void install_resources_service(ServiceHost& host);
void install_updater_service(ServiceHost& host);
void install_webview_service(ServiceHost& host);
void install_window_service(ServiceHost& host);
void install_automation_service(ServiceHost& host);
// Services a desktop build of this program has no use for (menus, tray,
// haptics, images): they answer that the operation is not supported.
void install_unsupported_services(ServiceHost& host);

// Argument helpers shared by the services.
std::optional<std::string> text_arg(const Json& args, const char* key);
std::string unsupported_text(const std::string& key);

// The folder behind the shell's directory number on this system, from the
// per-user folders of the application identifier and the user's standard
// folders; nothing for a number without a folder here.
std::optional<std::filesystem::path> default_base_directory(int directory);

}  // namespace belvarin::shell
