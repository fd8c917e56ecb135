#include "shell/shell_window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWindow>

#ifdef Q_OS_WIN
#include <dwmapi.h>
#pragma comment(lib, "dwmapi.lib")
#endif

#include "core/log.h"
#include "shell/app_scheme.h"
#include "shell/ipc_bridge.h"

namespace belvarin::shell {
namespace {

// How close to a border of a frameless, resizable window a press resizes it.
constexpr int kResizeBorder = 5;

bool hands_to_system(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace

QUrl page_url(const WindowDeclaration& decl) {
  QString page = QString::fromStdString(decl.page);
  if (!page.startsWith('/')) page.prepend('/');
  QUrl url;
  url.setScheme(decl.secureScheme ? kSecureAppScheme : kAppScheme);
  url.setHost(kAppHost);
  url.setPath(page);
  return url;
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&)> openExternal)
    : QWebEnginePage(profile, parent), openExternal_(std::move(openExternal)) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (is_app_origin(url)) return true;
  // Documents that take their creator's origin.
  if (!isMainFrame && (url == QUrl(QStringLiteral("about:blank")) || url == QUrl(QStringLiteral("about:srcdoc")))) {
    return true;
  }
  if (isMainFrame && type == NavigationTypeLinkClicked && hands_to_system(url) && openExternal_) openExternal_(url);
  logging::warn("app_lib::shell", "navigation to " + url.toDisplayString().toStdString() + " refused");
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  // New windows are never opened inside the application: the address a new
  // window would show goes to the system handler (web and mail links only).
  auto* sink = new QWebEnginePage(profile(), this);
  connect(sink, &QWebEnginePage::urlChanged, sink, [sink, open = openExternal_](const QUrl& url) {
    if (hands_to_system(url) && open) open(url);
    sink->deleteLater();
  });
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

ShellWindow::ShellWindow(const WindowDeclaration& decl, QWebEngineProfile* profile,
                         std::function<bool(const QUrl&)> openExternal)
    : decl_(decl), label_(QString::fromStdString(decl.label)), page_(new AppPage(profile, this, openExternal)) {
  setPage(page_);
  setWindowTitle(QString::fromStdString(decl.title));
  setWindowFlag(Qt::FramelessWindowHint, !decl.decorations);
  setWindowFlag(Qt::WindowStaysOnTopHint, decl.alwaysOnTop);
  if (decl.transparent) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    page_->setBackgroundColor(Qt::transparent);
  }
  setAttribute(Qt::WA_ShowWithoutActivating, !decl.focus);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(true);
  resize(decl.width, decl.height);
  if (decl.minWidth > 0 || decl.minHeight > 0) setMinimumSize(decl.minWidth, decl.minHeight);
  if (!decl.resizable) setFixedSize(decl.width, decl.height);
  if (decl.centered) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - decl.width) / 2, area.y() + (area.height() - decl.height) / 2);
    }
  }
  QWebEngineSettings* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, decl.javascript);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::ShowScrollBars, true);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, decl.focus);
#ifdef Q_OS_WIN
  if (decl.shadow && !decl.decorations) {
    // A one-pixel frame extended into the client area gives a frameless
    // window the system's drop shadow back.
    const MARGINS margins{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(reinterpret_cast<HWND>(winId()), &margins);
  }
#endif
}

ShellWindow::~ShellWindow() {
  // A page answers every script still waiting on it as it goes, with no
  // value. Left to the widget's own teardown, those answers would arrive when
  // only the QWidget part of this window is left, yet a QPointer to it is
  // still set. The page goes here instead, while the window is whole and says
  // that it is closing.
  closing_ = true;
  if (devTools_) devTools_->close();
  delete page_;
  page_ = nullptr;
}

void ShellWindow::attachBridge(IpcBridge* bridge) {
  bridge_ = bridge;
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("belvarinIpc"), bridge);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
}

qreal ShellWindow::scaleFactor() const {
  if (const QWindow* w = windowHandle()) return w->devicePixelRatio();
  return devicePixelRatioF();
}

bool ShellWindow::alwaysOnTop() const {
  if (const QWindow* w = windowHandle()) return w->flags().testFlag(Qt::WindowStaysOnTopHint);
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void ShellWindow::setAlwaysOnTop(bool on) {
  // Through the native window: changing a visible widget's flags would hide it.
  if (QWindow* w = windowHandle()) {
    w->setFlag(Qt::WindowStaysOnTopHint, on);
  } else {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
  }
}

void ShellWindow::toggleDevTools() {
  if (devTools_) {
    devTools_->close();
    return;
  }
  auto* view = new QWebEngineView();
  view->setAttribute(Qt::WA_DeleteOnClose, true);
  view->setWindowTitle(windowTitle() + QStringLiteral(" - DevTools"));
  view->page()->setInspectedPage(page_);
  view->resize(900, 600);
  view->show();
  devTools_ = view;
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  const qreal scale = scaleFactor();
  emit resized(QSize(qRound(width() * scale), qRound(height() * scale)));
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (closeGuard_ && event->spontaneous()) {
    event->ignore();
    emit closeHeld();
    return;
  }
  QWebEngineView::closeEvent(event);
}

void ShellWindow::childEvent(QChildEvent* event) {
  QWebEngineView::childEvent(event);
  // The page's render widget receives the mouse: watch it for resizing at
  // the borders and for zoom gestures.
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

Qt::Edges ShellWindow::edgesAt(const QPoint& pos) const {
  Qt::Edges edges;
  if (!decl_.resizable || decl_.decorations || isMaximized() || isFullScreen()) return edges;
  if (pos.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  if (pos.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->buttons() != Qt::NoButton || widget == nullptr) break;
      const Qt::Edges edges = edgesAt(widget->mapTo(this, me->position().toPoint()));
      const bool diagonal = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
      const bool anti = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
      if (diagonal) widget->setCursor(Qt::SizeFDiagCursor);
      else if (anti) widget->setCursor(Qt::SizeBDiagCursor);
      else if (edges & (Qt::LeftEdge | Qt::RightEdge)) widget->setCursor(Qt::SizeHorCursor);
      else if (edges & (Qt::TopEdge | Qt::BottomEdge)) widget->setCursor(Qt::SizeVerCursor);
      else if (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() >= Qt::SizeVerCursor &&
               widget->cursor().shape() <= Qt::SizeFDiagCursor) {
        widget->unsetCursor();
      }
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton || widget == nullptr) break;
      const Qt::Edges edges = edgesAt(widget->mapTo(this, me->position().toPoint()));
      if (edges && windowHandle() && windowHandle()->startSystemResize(edges)) return true;
      break;
    }
    case QEvent::Wheel: {
      // Page zoom by keys and wheel is off: whatever the engine did with a
      // Ctrl+wheel is undone.
      if (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier) {
        QTimer::singleShot(0, this, [this]() {
          if (page_->zoomFactor() != 1.0) page_->setZoomFactor(1.0);
        });
      }
      break;
    }
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

// With the native drop handler on, dropped files become shell events and the
// page does not see them; otherwise the page gets the standard HTML events.
void ShellWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (decl_.dragDropHandler && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
    return;
  }
  QWebEngineView::dragEnterEvent(event);
}

void ShellWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (decl_.dragDropHandler && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
    return;
  }
  QWebEngineView::dragMoveEvent(event);
}

void ShellWindow::dropEvent(QDropEvent* event) {
  if (decl_.dragDropHandler && event->mimeData()->hasUrls()) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
      if (url.isLocalFile()) paths << url.toLocalFile();
    }
    const qreal scale = scaleFactor();
    const QPoint pos = event->position().toPoint();
    event->acceptProposedAction();
    emit filesDropped(paths, QPoint(qRound(pos.x() * scale), qRound(pos.y() * scale)));
    return;
  }
  QWebEngineView::dropEvent(event);
}

}  // namespace belvarin::shell
