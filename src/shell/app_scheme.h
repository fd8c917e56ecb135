#pragma once
// The application scheme: every request of a web view to the app origin is
// answered from the embedded asset table, but for the event batches the
// bridge offers its pages.
#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace belvarin::shell {

// `main` is served under the plain scheme, `waiting_window` under the secure
// one, so the two pages have different origins and share no storage.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kSecureAppScheme = "apps";
inline constexpr const char* kAppHost = "localhost";
// Where a page fetches a batch of events it has been told about.
inline constexpr const char* kBatchPath = "/__ipc/batch/";

// Must run before the application object exists.
void register_app_schemes();

// Pages of the application's own origins: the two schemes on the reserved
// host, nothing else (no port, no credentials).
bool is_app_origin(const QUrl& url);

// The part of an app-origin URL after the origin, still percent-encoded,
// without query and fragment; empty for any other URL.
std::string request_path(const QUrl& url);

// Also serves the event batches the bridge offers: a batch is fetched by the
// page rather than pushed through the web channel, because the channel's
// message handling in the page's process leaves megabytes of freed heap
// behind after a burst, while a fetched body is held in the engine's own
// allocator, which gives its memory back. All on the event-loop thread.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // A batch nobody fetched within this time is dropped (its page reloaded).
  // A page busy for a while (writing out a large log) fetches late but still
  // fetches, and what a dropped batch held is lost to it for good.
  static constexpr std::chrono::seconds kBatchKeptFor{120};

  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Keeps `body` for `readers` fetches of kBatchPath + the returned key.
  QString offerBatch(QByteArray body, int readers);

 private:
  void serveBatch(QWebEngineUrlRequestJob* job, const std::string& key);

  struct Offered {
    QByteArray body;
    int readers = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::uint64_t, Offered> batches_;
  std::uint64_t nextBatch_ = 1;
};

}  // namespace belvarin::shell
