#pragma once
// The local browser-access service: while it runs, a browser on this computer
// loads the front-end over a loopback HTTP server and drives the application
// through it. Every call is handed to the main window as "browser-request"
// and answered when the window calls complete_browser_request; the service
// itself does no device work.
//
// Threads: start and stop run on worker threads, status and complete on the
// event loop, the HTTP server on a thread of its own. Lock order: the service
// mutex before the pending-map mutex; neither is held across a wait.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace belvarin {

class AppHandle;

// One file of the embedded front-end, looked up by its exact key.
struct PageAsset {
  std::string bytes;
  std::string contentType;
};
using PageAssetLookup = std::function<std::optional<PageAsset>(std::string_view key)>;

// How long a browser call waits for the main window's answer.
struct BrowserCallTimeouts {
  std::chrono::milliseconds standard{180'000};
  std::chrono::milliseconds writeConfig{360'000};
  std::chrono::milliseconds dtuRoundTest{1'800'000};
};

class BrowserService {
 public:
  struct Running;  // the live session; defined with the service itself

  explicit BrowserService(PageAssetLookup assets = {}, BrowserCallTimeouts timeouts = {});
  ~BrowserService();
  BrowserService(const BrowserService&) = delete;
  BrowserService& operator=(const BrowserService&) = delete;

  bool running() const;
  // {"running", "url"}: the URL carries the session's token in its fragment.
  Json status() const;
  // Starts a session, or answers the running one's status unchanged.
  Expected<Json> start(AppHandle& app);
  // Ends the session: every call still waiting is answered with the stop reply.
  Json stop();
  // The main window's page (re)loaded: its bridge is gone with its pending
  // calls, so every waiting call is answered with an error now instead of
  // holding the operation permit until its time-out. The session goes on.
  void fail_pending(const std::string& message);
  // Hands the main window's answer to the waiting call; unknown ids change nothing.
  void complete(const std::string& id, Json result);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Running> slot_;
  PageAssetLookup assets_;
  BrowserCallTimeouts timeouts_;
};

}  // namespace belvarin
