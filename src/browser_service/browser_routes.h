#pragma once
// The two routes of a browser-access session: POST /api/call relays a call to
// the main window; everything else serves the browser page and the embedded
// front-end's static files. Both run on the session's server thread.
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "browser_service/browser_service.h"
#include "http/http_endpoint.h"

namespace belvarin::browser {

// Hands the main window a browser page's call to run and complete.
inline constexpr const char* kBrowserRequestEvent = "browser-request";

struct PendingRequest {
  bool holdsPermit = false;
  std::shared_ptr<http::HttpReply> reply;
};

// What the routes share with the service for as long as a request runs.
struct SessionShared {
  AppHandle* app = nullptr;
  std::string token;    // 64 lower-case hexadecimal characters
  std::string address;  // "127.0.0.1:<port>"
  PageAssetLookup assets;
  BrowserCallTimeouts timeouts;
  std::atomic<bool> permitTaken{false};  // one non-exempt call at a time
  std::mutex pendingMutex;
  std::unordered_map<std::string, PendingRequest> pending;
  std::atomic<bool> accepting{true};
  QObject* serverContext = nullptr;  // lives on the server thread; replies are sent there

  void releasePermit() { permitTaken.store(false); }
  // Sends `value` (a JSON reply, status 200) on the server thread.
  void deliver(std::shared_ptr<http::HttpReply> reply, const Json& value);
};

// Answers one request of the session.
void route(const std::shared_ptr<SessionShared>& shared, const http::HttpRequest& request,
           std::shared_ptr<http::HttpReply> reply);

// The answer to a request that its head alone decides (a wrong method or
// content type, a body over the 1 MiB limit, a call without the session's
// key), or nothing when its body is to be read.
std::optional<http::EarlyAnswer> atHead(const SessionShared& shared, const http::HttpRequest& head,
                                        qsizetype declaredLength);

inline constexpr qsizetype kMaxCallBody = 1024 * 1024;

// Exposed for tests: the access check of the call route.
bool accessAllowed(const SessionShared& shared, const http::HttpRequest& request);
// Which embedded key a page request names, or nothing (404).
std::optional<std::string> pageKey(const QByteArray& path);

}  // namespace belvarin::browser
