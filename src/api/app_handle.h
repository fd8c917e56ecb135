#pragma once
// What command bodies and the setup step may ask of the running application.
// The desktop shell implements it; tests use a fake. Safe to call from any
// thread: window requests are carried out on the event loop.
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace belvarin {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Window requests by label ("main", "waiting_window"). A window that does
  // not exist is no failure: these answer true when it was found.
  virtual bool has_window(const std::string& label) = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status close_window(const std::string& label) = 0;

  // Emits an application event to every window (and later the browser bridge).
  virtual void emit_event(const std::string& event, const Json& payload) = 0;

  // Hands a folder or URL to the system's default handler; waits until the
  // system has taken the request.
  virtual Status open_with_system(const std::string& pathOrUrl) = 0;

  // Runs `task` on the event loop after `delayMs`; nobody waits for it.
  virtual void run_later(int delayMs, std::function<void()> task) { task(); }

  // Whether the page may read the file at `path` (absolute) with the native
  // commands that read a file it names: a file that a file dialog of this run
  // handed it, or one inside the application's own folders, where every link
  // on the way has been followed. No page file is granted by default.
  virtual bool page_may_read(const std::filesystem::path& path) {
    (void)path;
    return false;
  }

  // Folders from the path resolver.
  virtual Expected<std::filesystem::path> config_dir() = 0;
  virtual Expected<std::filesystem::path> log_dir() = 0;
  virtual Expected<std::filesystem::path> resource_dir() = 0;
};

}  // namespace belvarin
