#pragma once
// A declared window: a frameless, transparent top-level web view whose page
// stays inside the application's origin.
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/app_context.h"

class QWebChannel;

namespace belvarin::shell {

class IpcBridge;

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // A view never leaves the app origin: web and mail links go to the system
  // handler, everything else is refused.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
};

class ShellWindow : public QWebEngineView {
  Q_OBJECT
 public:
  ShellWindow(const WindowDeclaration& decl, QWebEngineProfile* profile);

  const QString& label() const { return label_; }
  AppPage* appPage() const { return page_; }
  void attachBridge(IpcBridge* bridge);
  IpcBridge* bridge() const { return bridge_; }

 private:
  QString label_;
  AppPage* page_;
  QWebChannel* channel_ = nullptr;
  IpcBridge* bridge_ = nullptr;
};

QUrl page_url(const WindowDeclaration& decl);

}  // namespace belvarin::shell
