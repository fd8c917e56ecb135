#pragma once
// A declared window: a frameless, transparent top-level web view whose page
// stays inside the application's origin.
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/app_context.h"

class QWebChannel;

namespace belvarin::shell {

class IpcBridge;

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&)> openExternal);

 protected:
  // A view never leaves the app origin: clicked web and mail links go to the
  // system handler, every other navigation elsewhere is refused.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  std::function<bool(const QUrl&)> openExternal_;
};

class ShellWindow : public QWebEngineView {
  Q_OBJECT
 public:
  ShellWindow(const WindowDeclaration& decl, QWebEngineProfile* profile,
              std::function<bool(const QUrl&)> openExternal);
  ~ShellWindow() override;

  // True while the window is being destroyed: its page is going or gone, and
  // asking the view for its page now would make a new one. Code called back
  // by the page (script answers) looks here before it touches the window.
  bool closing() const { return closing_; }

  const QString& label() const { return label_; }
  const WindowDeclaration& declaration() const { return decl_; }
  AppPage* appPage() const { return page_; }
  void attachBridge(IpcBridge* bridge);
  IpcBridge* bridge() const { return bridge_; }

  // Physical pixels per logical pixel on the window's screen.
  qreal scaleFactor() const;
  bool alwaysOnTop() const;
  void setAlwaysOnTop(bool on);
  void toggleDevTools();
  // While set, a close asked for by the window system (its close button, a
  // key) is held and announced instead: the page asks the user first, and
  // closes by itself when the answer is yes. Closes made by code pass.
  void setCloseGuard(bool on) { closeGuard_ = on; }

 signals:
  void closeHeld();
  // The new client size in physical pixels.
  void resized(QSize physical);
  // Files dropped onto a window whose declaration turns dropped files into
  // shell events; positions in physical pixels.
  void filesDropped(QStringList paths, QPoint position);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Qt::Edges edgesAt(const QPoint& pos) const;

  WindowDeclaration decl_;
  QString label_;
  AppPage* page_;
  QWebChannel* channel_ = nullptr;
  IpcBridge* bridge_ = nullptr;
  QPointer<QWebEngineView> devTools_;
  bool closeGuard_ = false;
  bool closing_ = false;
};

QUrl page_url(const WindowDeclaration& decl);

}  // namespace belvarin::shell
