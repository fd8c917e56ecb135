#include "shell/shell_window.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include "core/log.h"
#include "shell/app_scheme.h"
#include "shell/ipc_bridge.h"

namespace belvarin::shell {

QUrl page_url(const WindowDeclaration& decl) {
  QString page = QString::fromStdString(decl.page);
  if (!page.startsWith('/')) page.prepend('/');
  QUrl url;
  url.setScheme(decl.secureScheme ? kSecureAppScheme : kAppScheme);
  url.setHost(kAppHost);
  url.setPath(page);
  return url;
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (is_app_origin(url)) return true;
  const QString scheme = url.scheme();
  if (isMainFrame && (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")) {
    QDesktopServices::openUrl(url);
  }
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  // New windows are never opened inside the application; links meant for them
  // reach acceptNavigationRequest of a throw-away page that hands them on.
  auto* sink = new AppPage(profile(), this);
  connect(sink, &QWebEnginePage::loadStarted, sink, &QObject::deleteLater);
  return sink;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  // Console output is the page's own debugging channel; only errors are worth
  // keeping in the daily log.
  if (level == ErrorMessageLevel) {
    logging::warn("webview", (message + " (" + source + ":" + QString::number(line) + ")").toStdString());
  }
}

ShellWindow::ShellWindow(const WindowDeclaration& decl, QWebEngineProfile* profile)
    : label_(QString::fromStdString(decl.label)), page_(new AppPage(profile, this)) {
  setPage(page_);
  setWindowTitle(QString::fromStdString(decl.title));
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  page_->setBackgroundColor(Qt::transparent);
  setContextMenuPolicy(Qt::NoContextMenu);
  resize(decl.width, decl.height);
  if (decl.minWidth > 0) setMinimumSize(decl.minWidth, decl.minHeight);
  if (!decl.resizable) setFixedSize(decl.width, decl.height);
  if (decl.centered) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(decl.width / 2, decl.height / 2));
    }
  }
  settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings()->setAttribute(QWebEngineSettings::ShowScrollBars, true);
}

void ShellWindow::attachBridge(IpcBridge* bridge) {
  bridge_ = bridge;
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("belvarinIpc"), bridge);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
}

}  // namespace belvarin::shell
