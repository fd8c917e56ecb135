#include "shell/webdriver/window_capture.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent>

#include "shell/shell_window.h"

namespace belvarin::shell::webdriver {
namespace {

// The view is taken once it has gone some six frames (at 60 Hz) without
// painting, so that Chromium's latest frame has arrived even on a busy
// machine; an animated page is taken as it is after a while.
constexpr int kPaintQuietMs = 100;
constexpr int kPaintWaitLimitMs = 1000;

// What the user sees is what the display shows: a visible window is taken
// from the screen. The render widget's own grab() (the view's grab() shows
// nothing of the page) can lag one frame behind a page that changed without
// painting again, so it is only the fall-back for windows no screen shows
// (hidden windows, the offscreen platform).
QImage grabPage(ShellWindow* w) {
  QImage image;
  if (w->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    if (QScreen* screen = w->screen()) image = screen->grabWindow(w->winId()).toImage();
  }
  if (image.isNull() || image.size().isEmpty()) {
    if (QWidget* surface = w->focusProxy()) image = surface->grab().toImage();
  }
  return image;
}

// Calls `then` once `widget` has gone `quietMs` without painting, or after `limitMs`.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* widget, int quietMs, int limitMs, std::function<void()> then)
      : QObject(widget), quietMs_(quietMs), then_(std::move(then)) {
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, [this]() { done(); });
    quiet_.start(quietMs_);
    QTimer::singleShot(limitMs, this, [this]() { done(); });
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) quiet_.start(quietMs_);
    return false;
  }

 private:
  void done() {
    if (fired_) return;
    fired_ = true;
    deleteLater();
    then_();
  }

  int quietMs_;
  QTimer quiet_;
  std::function<void()> then_;
  bool fired_ = false;
};

}  // namespace

void capture_png(ShellWindow* window, QObject* context, std::function<void(const QByteArray& png)> done) {
  QPointer<ShellWindow> w(window);
  QPointer<QObject> owner(context);
  QWidget* surface = w->focusProxy() ? w->focusProxy() : w.data();
  new PaintWatch(surface, kPaintQuietMs, kPaintWaitLimitMs, [w, owner, done]() {
    if (!owner) return;
    if (!w) return done({});
    const QImage image = grabPage(w);
    if (image.isNull()) return done({});
    // Encoding takes tens of milliseconds, too long for the event loop.
    auto* watcher = new QFutureWatcher<QByteArray>(owner);
    QObject::connect(watcher, &QFutureWatcher<QByteArray>::finished, owner, [watcher, done]() {
      watcher->deleteLater();
      done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([image]() {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      return image.save(&buffer, "PNG") ? png : QByteArray();
    }));
  });
}

}  // namespace belvarin::shell::webdriver
