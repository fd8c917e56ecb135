#pragma once
// The application scheme: every request of a web view to the app origin is
// answered from the embedded asset table.
#include <QWebEngineUrlSchemeHandler>
#include <string>

namespace belvarin::shell {

// `main` is served under the plain scheme, `waiting_window` under the secure
// one, so the two pages have different origins and share no storage.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kSecureAppScheme = "apps";
inline constexpr const char* kAppHost = "localhost";

// Must run before the application object exists.
void register_app_schemes();

// Pages of the application's own origins: the two schemes on the reserved
// host, nothing else (no port, no credentials).
bool is_app_origin(const QUrl& url);

// The part of an app-origin URL after the origin, still percent-encoded,
// without query and fragment; empty for any other URL.
std::string request_path(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace belvarin::shell
